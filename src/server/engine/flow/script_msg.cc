// The script service's request and reply (script_msg.h).
#include "server/engine/core/eng_util.h"
#include "server/engine/flow/script_msg.h"

#include <cstdio>
#include <cstring>

#include "common/runtime/qzerror.h"

namespace qzeng::flow {

namespace {

constexpr const char* kStatus = "JYTP/1.1 200 OK";
constexpr const char* kResult = "<QJSCRIPT><RESULT>";
constexpr const char* kTrue = "<QJSCRIPT><RESULT>TRUE</RESULT></QJSCRIPT>";
constexpr const char* kTransSeq = "<QJSCRIPT><TRANSSEQ>";
constexpr const char* kTransSeqEnd = "</TRANSSEQ></QJSCRIPT>";
constexpr std::size_t kTransListMax = 2000;

std::string Xml(const std::string& s) { return XmlEscaped(s, true); }

std::string CData(const std::string& s) {
  std::string out = "<![CDATA[";
  std::size_t from = 0;
  for (std::size_t at; (at = s.find("]]>", from)) != std::string::npos; from = at + 2) {
    out += s.substr(from, at + 2 - from) + "]]><![CDATA[";
  }
  return out + s.substr(from) + "]]>";
}

std::string Element(const char* name, const std::string& value) {
  return std::string("<") + name + ">" + Xml(value) + "</" + name + ">";
}

// The part of the reply after the success status that must open it; false
// without that status.
bool Body(const std::string& reply, std::string* body) {
  if (reply.compare(0, std::strlen(kStatus), kStatus) != 0) return false;
  *body = reply.substr(std::strlen(kStatus));
  return true;
}

}  // namespace

std::string BuildScriptRequest(const ScriptRequest& r) {
  std::string out = "GET / JYTP/1.0\n\n";
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?><QJScript><Header>";
  out += Element("VersionStamp", r.stamp);
  out += "<Language>java</Language>";
  out += Element("ServerIP", r.serverIP);
  out += Element("ServerPort", std::to_string(r.serverPort));
  out += Element("ServerID", r.serverID);
  out += Element("LoginID", r.loginID);
  out += Element("Password", r.password);
  out += Element("ProcessID", std::to_string(r.procID));
  out += Element("ActivitySeq", std::to_string(r.actSeq));
  out += Element("WorkitemSeq", std::to_string(r.witemSeq));
  out += Element("CondSeq", std::to_string(r.condSeq));
  out += "</Header>";
  out += Element("JavaImport", r.importList);
  out += "<JavaFunction>" + CData(r.function) + "</JavaFunction>";
  out += "<JavaCode>" + CData(r.code) + "</JavaCode></QJScript>";
  return out;
}

std::string WithoutPassword(const std::string& request) {
  const std::size_t open = request.find("<Password>");
  const std::size_t close = request.find("</Password>");
  if (open == std::string::npos || close == std::string::npos || close < open) return request;
  return request.substr(0, open + 10) + request.substr(close);
}

std::string ImportList(const char* szImport) {
  std::string out;
  if (szImport == nullptr) return out;
  const std::string text(szImport);
  for (std::size_t at = text.find("import"); at != std::string::npos; at = text.find("import", at)) {
    at += 6;
    const std::size_t end = text.find_first_of(";\r\n", at);
    out += text.substr(at, end == std::string::npos ? std::string::npos : end - at) + ",";
    if (end == std::string::npos) break;
    at = end;
  }
  return out;
}

std::string ScriptLiteral(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::uint32_t ReadScriptVerdict(const std::string& reply, UWORD* lpIsTrue) {
  std::string body;
  if (!Body(reply, &body)) return QZ_ERROR_JAVA_RUN;
  if (body.find(kResult) != std::string::npos) {
    *lpIsTrue = body.find(kTrue) != std::string::npos ? 1 : 0;
    return 0;
  }
  // An error report, with or without its message, is a failure: the
  // script did not decide.
  return QZ_ERROR_JAVA_RUN;
}

std::uint32_t ReadScriptTransList(const std::string& reply, std::string* lpList) {
  std::string body;
  lpList->clear();
  if (!Body(reply, &body)) return QZ_ERROR_JAVA_RUN;
  const std::size_t open = body.find(kTransSeq);
  if (open == std::string::npos) return QZ_ERROR_JAVA_RUN;
  const std::size_t from = open + std::strlen(kTransSeq);
  const std::size_t close = body.find(kTransSeqEnd, from);
  if (close == std::string::npos || close - from > kTransListMax) return QZ_ERROR_JAVA_RUN;
  *lpList = body.substr(from, close - from);
  return 0;
}

}  // namespace qzeng::flow
