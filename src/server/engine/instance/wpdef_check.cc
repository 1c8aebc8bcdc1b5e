// The consistency check of a definition's references: a list document
// naming applications, members, definitions, folders, job titles and
// global variables by id comes back with each of them marked "valid" or
// "invalid" by whether it exists on this server.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/data/xml_codec_util.h"
#include "server/engine/instance/call_frame.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::instance {
namespace {

// An id of a numeric kind: one to ten digits below 2^32.
bool IsNumberID(const std::string& id) {
  if (id.empty() || id.size() > 10) return false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoull(id) <= 0xFFFFFFFFull;
}

// The ids as a JSON array of texts, bound as one value of the pass's
// statement; never pasted into its text.
std::string JsonArray(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ",";
    out += "\"";
    for (unsigned char c : ids[i]) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      } else {
        out += static_cast<char>(c);
      }
    }
    out += "\"";
  }
  return out + "]";
}

struct Pass {
  const char* element;
  const char* env;  // App passes: the environment; others: null
  const QZQueryID* query;
  const char* table;
  bool numeric;
  bool withServer;
};

}  // namespace
}  // namespace qzeng::instance

std::uint32_t CQZEng::CheckConsistencyOfProcDef(const char* szXMLFile, char* szXMLFileResponse) {
  qzeng::instance::CCallFrame frame(this, "CheckConsistencyOfProcDef", 0, 1, 0);
  frame.Call("wCheckConsistencyOfProcDef", [&] { return wCheckConsistencyOfProcDef(szXMLFile, szXMLFileResponse); });
  return frame.End();
}

std::uint32_t CQZEng::wCheckConsistencyOfProcDef(const char* szXMLFile, char* szXMLFileResponse) {
  using namespace qzeng::instance;
  using qzeng::data::ElementsByName;
  using qzeng::data::GetAttribute;
  using qzeng::data::SameText;
  QZENG_TRACE(GetLogProcID(), "wCheckConsistencyOfProcDef() START\n");
  if (szXMLFile == nullptr || szXMLFileResponse == nullptr) return QZ_ERROR_INVALID_PARAM;
  szXMLFileResponse[0] = '\0';
  CEXMLFc codec;
  std::uint32_t rc = codec.CompXMLParse(szXMLFile);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CEXMLFc::CompXMLParse() = %d\n", static_cast<int>(rc));
    return rc;
  }
  const Pass passes[] = {
      {"App", "P", &qzq::QUERY_ENG_CHECK_APPS, "AppTmplt", true, true},
      {"App", "O", &qzq::QUERY_ENG_CHECK_APPS, "AppTmplt", true, true},
      {"Member", nullptr, &qzq::QUERY_ENG_CHECK_MEMBERS, "Member", false, false},
      {"Proc", nullptr, &qzq::QUERY_ENG_CHECK_PROCDEFS, "ProcDef", true, true},
      {"Folder", nullptr, &qzq::QUERY_ENG_CHECK_FOLDERS, "FldrList", true, true},
      {"JobTitle", nullptr, &qzq::QUERY_ENG_CHECK_JOBTITLES, "JobTitle", false, false},
      {"GRlvntData", nullptr, &qzq::QUERY_ENG_CHECK_GRLVNTDATA, "GRlvntData", true, true},
  };
  for (const Pass& pass : passes) {
    std::vector<std::string> ids;
    for (xercesc::DOMElement* element : ElementsByName(codec.GetDocument(), pass.element)) {
      if (pass.env != nullptr) {
        std::string env;
        if (!GetAttribute(element, "EnvType", &env) || !SameText(env.c_str(), pass.env)) continue;
      }
      std::string id;
      if (!GetAttribute(element, "ID", &id)) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "<%s> without ID: %d\n", pass.element, QZ_ERROR_XML_PARSE);
        return QZ_ERROR_XML_PARSE;
      }
      // An id that is no number never reaches the statement of a numeric
      // kind: it is simply not found.
      if (pass.numeric && !IsNumberID(id)) continue;
      if (qzeng::data::CheckParamText(id) != 0) continue;
      ids.push_back(id);
    }
    CEData found(this, pass.table);
    if (!ids.empty()) {
      std::vector<std::string> params;
      if (pass.withServer) params.emplace_back(GetSvrID());
      if (pass.env != nullptr) params.emplace_back(pass.env);
      params.push_back(JsonArray(ids));
      if ((rc = qzeng::data::ReadRows(this, &found, *pass.query, params)) != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "wDBExecute(%s) = %d\n", pass.query->pszName, static_cast<int>(rc));
        return rc;
      }
    } else {
      // Elements of the pass whose ids were all left out are marked too.
      bool any = false;
      for (xercesc::DOMElement* element : ElementsByName(codec.GetDocument(), pass.element)) {
        std::string env;
        any = any || pass.env == nullptr ||
              (GetAttribute(element, "EnvType", &env) && SameText(env.c_str(), pass.env));
      }
      if (!any) continue;
    }
    rc = codec.MarkNonexistentIDsInXML(pass.element, ids.empty() ? nullptr : &found, pass.env != nullptr ? pass.env[0] : 'O');
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "CEXMLFc::MarkNonexistentIDsInXML(%s) = %d\n", pass.element,
             static_cast<int>(rc));
      return rc;
    }
  }
  if ((rc = GetTempFileName(szXMLFileResponse, QZ_DELTYPE_NEVER)) != 0) return rc;
  if ((rc = codec.PrintXMLToFile(szXMLFileResponse)) != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CEXMLFc::PrintXMLToFile() = %d\n", static_cast<int>(rc));
    szXMLFileResponse[0] = '\0';
    return rc;
  }
  QZENG_TRACE(GetLogProcID(), "wCheckConsistencyOfProcDef() = 0 END\n");
  return 0;
}
