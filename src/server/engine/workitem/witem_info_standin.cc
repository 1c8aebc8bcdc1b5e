// The least form of the one-call work-item read until the work-item
// commands bring the real one: the session check, the read right, and the
// seven record sets of the instance database, each written as a plain XML
// document of its rows (the archive flag and the start mark of options bit
// 0 are not served here).
#include <cstdio>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/login_as.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/query/folder_auth.h"
#include "server/support/qzquery_ids.h"

namespace {

std::string Field(CEData& d, const char* name) {
  char* v = nullptr;
  std::string out;
  if (d.GetFData(name, &v) == 0 && v != nullptr) out = v;
  VyFree(v);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Escaped(const char* v) {
  std::string out;
  for (const char* p = v; p != nullptr && *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}

// The record set as a plain XML document under the root name, one element
// per row with the columns as attributes, or one space when it is empty
// and bBlankWhenEmpty.
std::uint32_t WriteSet(CEData& d, const char* root, bool bBlankWhenEmpty, std::string* path) {
  char name[257] = "";
  std::uint32_t rc = qxGetTmpFileName(name);
  if (rc != 0) return rc;
  *path = name;
  CDRecordSet* rs = d.GetDRecordSet();
  std::string text;
  if (bBlankWhenEmpty && (rs == nullptr || rs->GetRecordCount() == 0)) {
    text = " ";
  } else {
    text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + root + ">\n";
    for (std::uint32_t m = rs != nullptr ? rs->MoveFirst() : 1; m == 0 && !rs->GetEOF(); m = rs->MoveNext()) {
      text += "  <Row";
      for (unsigned long i = 0; i < rs->GetFields()->GetItemCount(); ++i) {
        CDField* f = rs->GetFields()->GetItemByIndex(i);
        const char* v = f->GetValue();
        if (v != nullptr) text += std::string(" ") + f->GetName() + "=\"" + Escaped(v) + "\"";
      }
      text += "/>\n";
    }
    text += std::string("</") + root + ">\n";
  }
  FILE* f = std::fopen(name, "w");
  if (f == nullptr) return QZ_CANNOT_WRITE_FILE;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok ? 0u : static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE);
}

}  // namespace

std::uint32_t CQZEng::GetWorkitemInfoEx(const char* szSessionInfo, const char* szUsrID, const char* szClientIP,
                                        const char* szSvrID, ULONG ulProcID, ULONG ulWitemSeq, ULONG,
                                        ULONG, char szFilePath[7][256]) {
  VY_CONNDATA id{};
  std::snprintf(id.szSvrID, sizeof id.szSvrID, "%s", szSvrID != nullptr ? szSvrID : "");
  std::snprintf(id.szUsrID, sizeof id.szUsrID, "%s", szUsrID != nullptr ? szUsrID : "");
  std::snprintf(id.szSessionInfo, sizeof id.szSessionInfo, "%s", szSessionInfo != nullptr ? szSessionInfo : "");
  std::uint32_t rc = uCheckLoginInfo(96174, &id, szClientIP);
  if (rc != 0) return rc;
  std::string paths[7];
  auto cleanup = [&] {
    for (const std::string& p : paths)
      if (!p.empty()) uUnlink(p.c_str());
  };
  try {
    rc = Start(0, 1, 0);
    const CN2S proc(ulProcID), witemSeq(ulWitemSeq);
    CEData procs(this, "Procs"), witem(this, "Witem"), vars(this, "RlvntData"), resp(this, "Resp"),
        apps(this, "WitemApp"), att(this, "Attach"), cmnt(this, "Cmnt");
    if (rc == 0) rc = procs.GetRecord(qzq::QUERY_ENG_GET_PROCS, GetSvrID(), proc.GetStr(), nullptr);
    if (rc == 0) rc = witem.GetRecord(qzq::QUERYID_GET_WITEM_BYID, GetSvrID(), proc.GetStr(), witemSeq.GetStr(), nullptr);
    if (rc == 0 && (witem.GetDRecordSet() == nullptr || witem.GetDRecordSet()->GetRecordCount() == 0)) {
      rc = QZ_ERROR_INVALID_WITEMSEQ;
    }
    std::string actSeq;
    if (rc == 0 && (rc = witem.MoveToPos(0)) == 0) {
      actSeq = Field(witem, "ActSeq");
      // Read right: a participant or past participant of the item, else the
      // view right on its instance.
      const std::string me = GetUsrID();
      if (Field(witem, "Prtcp") != me && Field(witem, "CmpltUsr") != me) {
        rc = wCheckUserAuthInst(this, ulProcID, nullptr, 0, AUTHID_ITEM_VIEW);
      }
    }
    if (rc == 0) rc = vars.GetRecord(qzq::QUERY_ENG_GET_RLVNTDATA, GetSvrID(), proc.GetStr(), nullptr);
    if (rc == 0) rc = resp.GetRecord(qzq::QUERY_GET_ACT_RESP, GetSvrID(), proc.GetStr(), actSeq.c_str(), nullptr);
    if (rc == 0) {
      rc = apps.GetRecord(qzq::QUERY_GET_WITEM_APPS, GetSvrID(), proc.GetStr(), witemSeq.GetStr(), GetUsrID(), nullptr);
    }
    if (rc == 0) rc = att.GetRecord(qzq::QUERY_GET_ATTACHMENTS, GetSvrID(), proc.GetStr(), nullptr);
    if (rc == 0) rc = cmnt.GetRecord(qzq::QUERY_GET_COMMENTS, GetSvrID(), proc.GetStr(), nullptr);
    CEData* sets[7] = {&procs, &witem, &vars, &resp, &apps, &att, &cmnt};
    const char* roots[7] = {"QZProcesses", "QZWorkitems", "QZRelData", "QZResponses",
                            "QZApplications", "QZAttachments", "QZComments"};
    for (int i = 0; rc == 0 && i < 7; ++i) rc = WriteSet(*sets[i], roots[i], i >= 2, &paths[i]);
    rc = End(rc, 0, 1, -1);
  } catch (...) {
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  if (rc != 0) {
    cleanup();
    return rc;
  }
  for (int i = 0; i < 7; ++i) std::snprintf(szFilePath[i], 256, "%s", paths[i].c_str());
  return 0;
}
