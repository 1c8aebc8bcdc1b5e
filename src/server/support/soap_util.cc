#include "server/support/soap_util.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/net/wire_transfer.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzutf8.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"
#include "server/support/xml_util.h"

namespace {

constexpr const char* kPrefix = "_qzxmlut";
constexpr const char* kDebugSwitch = "_DEBUG_QZXMLUT";
#define QZ_SOAP_BOUNDARY "MIME_boundary_F84482F7-4B3D-4087-82FC-AAA5AB4488A6"

// The path's last component (the whole text without '/').
const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool HasFault(const char* reply) {
  return std::strstr(reply, "<SOAP:Fault>") != nullptr || std::strstr(reply, "<SOAP-ENV:Fault>") != nullptr;
}

// Escapes the bytes of UTF-8 text for element content.
std::string Escape(const char* utf8) {
  std::string out;
  for (const char* p = utf8; *p; ++p) {
    switch (*p) {
      case '\n': out += "&#x0a;"; break;
      case '\r': out += "&#x0d;"; break;
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(*p);
    }
  }
  return out;
}

// CDATA content may not hold "]]>": such a run is split over two sections.
std::string CdataSafe(const std::string& text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t k; (k = text.find("]]>", from)) != std::string::npos; from = k + 3) {
    out += text.substr(from, k - from) + "]]]]><![CDATA[>";
  }
  return out + text.substr(from);
}

}  // namespace

CSOAPUtil::CSOAPUtil(UWORD uwUseServerTemp) : m_uwUseServerTemp(uwUseServerTemp) {
  fDebug = GetDebugFlag(kDebugSwitch);
}

CSOAPUtil::CSOAPUtil(const char* szSvrID, UWORD uwUseServerTemp) : CSOAPUtil(uwUseServerTemp) {
  if (Login(szSvrID) != 0) m_szSessionInfo[0] = '\0';
}

CSOAPUtil::~CSOAPUtil() {
  if (m_fp != nullptr) std::fclose(m_fp);
  if (m_szSoapMsgFile[0] != '\0' && m_bAutoUnlinkFile) ::unlink(m_szSoapMsgFile);
  VyFree(m_szCallbackSoapMsg);
}

std::uint32_t CSOAPUtil::SetAutoUnlinkFileDisable() {
  m_bAutoUnlinkFile = false;
  return 0;
}

std::uint32_t CSOAPUtil::GetFilePath(char* pszPath) const {
  std::memcpy(pszPath, m_szSoapMsgFile, sizeof m_szSoapMsgFile);
  return 0;
}

std::uint32_t CSOAPUtil::GetMIMEPartCount(ULONG* pulCount) const {
  *pulCount = static_cast<ULONG>(m_MIMEPart.size());
  return 0;
}

std::uint32_t CSOAPUtil::GetMIMEPartFilePath(ULONG lIndex, char* pszPath) const {
  if (lIndex >= m_MIMEPart.size()) return QZ_ERROR_SOAP_INVALID_PART_INDEX;
  std::snprintf(pszPath, sizeof m_MIMEPart[lIndex].szFileName, "%s", m_MIMEPart[lIndex].szFileName);
  return 0;
}

// Writing -----------------------------------------------------------------------

std::uint32_t CSOAPUtil::Write(const std::string& text) {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  if (m_ulWriteError != 0) return m_ulWriteError;
  return Keep(QZFileWrite(m_fp, text.data(), text.size()) ? 0u : static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
}

std::uint32_t CSOAPUtil::Keep(std::uint32_t rc) {
  if (rc != 0 && m_ulWriteError == 0) m_ulWriteError = rc;
  return rc;
}

// In UTF-8 mode the server's byte strings already are UTF-8; otherwise they
// are in the local code page and are converted through UTF-16.
std::uint32_t CSOAPUtil::WriteUTF8(const char* szValue, bool bEscape) {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  if (szValue == nullptr || *szValue == '\0') return 0;
  std::string utf8;
  if (CXMLUtil::NotDecodingASCII()) {
    utf8 = szValue;
  } else {
    const std::uint32_t ready = CXMLUtil::QZXMLInit();
    if (ready != 0) return ready;
    CXStr wide(szValue);
    char* bytes = nullptr;
    if (UniToUTF8(reinterpret_cast<const UWORD*>(wide.GetUni()), &bytes) != 0) return QZ_INSUFFICIENT_MEMORY;
    utf8 = bytes ? bytes : "";
    VyFree(bytes);
  }
  return Write(bEscape ? Escape(utf8.c_str()) : CdataSafe(utf8));
}

std::uint32_t CSOAPUtil::Create(bool bMIME) {
  if (m_fp != nullptr) {
    xERR(__FILE__, __LINE__, "CSOAPUtil::OpenFile (%lu) NOT NULL\n", static_cast<unsigned long>(QZ_CANNOT_OPEN_FILE));
    return QZ_CANNOT_OPEN_FILE;
  }
  char name[257] = "";
  const std::uint32_t named = m_uwUseServerTemp != 0 ? GetServerTempFileName(kPrefix, name)
                                                     : GetClientTempFileName(kPrefix, nullptr, name);
  // The file may carry a peer's login password: private to the owner.
  const int fd = named == 0 ? ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
  m_fp = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
  if (m_fp == nullptr) {
    if (fd >= 0) {
      ::close(fd);
      ::unlink(name);
    }
    xERR(__FILE__, __LINE__, "CSOAPUtil::OpenFile (%lu) [%s]\n", static_cast<unsigned long>(QZ_CANNOT_OPEN_FILE),
         name);
    return QZ_CANNOT_OPEN_FILE;
  }
  if (m_szSoapMsgFile[0] != '\0' && m_bAutoUnlinkFile) ::unlink(m_szSoapMsgFile);
  std::memcpy(m_szSoapMsgFile, name, sizeof m_szSoapMsgFile);
  m_ulContentID = 0;
  m_ulWriteError = 0;
  if (!bMIME) return 0;
  const std::uint32_t rc = Write(
      "MIME-Version: 1.0\r\n"
      "Content-Type: Multipart/Related; boundary=" QZ_SOAP_BOUNDARY "; type=text;xml; start=\"<wfileid0>\"\r\n"
      "Content-Description: Call Corvane server by SOAP protocol\r\n\r\n"
      "--" QZ_SOAP_BOUNDARY "\r\n"
      "Content-Type: text/xml; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: binary\r\n"
      "Content-ID: <wfileid0>\r\n\r\n");
  m_ulContentID = 1;
  return rc;
}

std::uint32_t CSOAPUtil::OpenFile() { return Create(false); }
std::uint32_t CSOAPUtil::OpenMIMEFile() { return Create(true); }

std::uint32_t CSOAPUtil::StartSOAPHeaderMsg(long /*lVersion*/) {
  return Write(
      "<?xml version=\"1.0\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n"
      "<SOAP-ENV:Header>\n");
}

std::uint32_t CSOAPUtil::StartSOAPMsg(const char* szSOAPMethodName, UWORD uwRespRequest) {
  std::uint32_t rc = StartSOAPHeaderMsg(11);
  if (rc == 0) rc = Write("<Version>1.0</Version>\n<WfTransport></WfTransport>\n");
  if (rc == 0) rc = Write(uwRespRequest == 1 ? "<Request ResponseRequired=\"Yes\"/>\n" : "<Request/>\n");
  if (rc == 0) rc = StartSOAPBodyMsg(szSOAPMethodName);
  return rc;
}

std::uint32_t CSOAPUtil::StartSOAPBodyMsg(const char* szSOAPMethodName) {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  std::snprintf(m_szSoapMethodName, sizeof m_szSoapMethodName, "%s", szSOAPMethodName ? szSOAPMethodName : "");
  return Write(std::string("</SOAP-ENV:Header><SOAP-ENV:Body><") + m_szSoapMethodName + ">\n");
}

std::uint32_t CSOAPUtil::AddSessionInfo() {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  if (m_szSessionInfo[0] == '\0') return QZ_ERROR_NO_SESSION_INFO;
  return Write(std::string("<SessionInfoXML>") + m_szSessionInfo + "</SessionInfoXML>\n");
}

std::uint32_t CSOAPUtil::AddMsg(QgSOAPEncodeEnum eEncode, const char* szTagName, const char* szValue) {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  const std::string tag = szTagName ? szTagName : "";
  std::uint32_t rc = Write("<" + tag + ">");
  if (rc == 0) rc = eEncode == eAscii ? Write(szValue ? szValue : "") : WriteUTF8(szValue, true);
  if (rc == 0) rc = Write("</" + tag + ">\n");
  return Keep(rc);  // the element may be open in the file
}

std::uint32_t CSOAPUtil::AddMsg(QgSOAPEncodeEnum eEncode, const char* szTagName, char bValue) {
  const char text[2] = {bValue, '\0'};
  return AddMsg(eEncode, szTagName, text);
}

std::uint32_t CSOAPUtil::AddMsg(QgSOAPEncodeEnum eEncode, const char* szTagName, ULONG ulValue) {
  return AddMsg(eEncode, szTagName, std::to_string(ulValue).c_str());
}

std::uint32_t CSOAPUtil::AddMsgCDATA(QgSOAPEncodeEnum eEncode, const char* szTagName, const char* szValue) {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  const std::string tag = szTagName ? szTagName : "";
  if (szValue == nullptr || *szValue == '\0') return Write("<" + tag + "></" + tag + ">\n");
  std::uint32_t rc = Write("<" + tag + "><![CDATA[");
  if (rc == 0) rc = eEncode == eAscii ? Write(CdataSafe(szValue)) : WriteUTF8(szValue, false);
  if (rc == 0) rc = Write("]]></" + tag + ">\n");
  return Keep(rc);  // the element may be open in the file
}

std::uint32_t CSOAPUtil::AddMsgCommon(const char* szMsg) { return Write(szMsg ? szMsg : ""); }

std::uint32_t CSOAPUtil::AddMsgFileID(const char* szTagName) {
  const std::uint32_t rc = Write(std::string("<") + (szTagName ? szTagName : "") + " href=\"cid:wfileid" +
                                 std::to_string(m_ulContentID) + "\"/>\r\n");
  if (rc == 0) ++m_ulContentID;
  return rc;
}

std::uint32_t CSOAPUtil::AddMsgFileIDByFilePath(const char* szTagName, const char* szFileName) {
  return Write(std::string("<") + (szTagName ? szTagName : "") + " href=\"cid:" +
               BaseName(szFileName ? szFileName : "") + "\"/>\r\n");
}

std::uint32_t CSOAPUtil::EndSOAPMsg() {
  const std::uint32_t rc =
      Write(std::string("</") + m_szSoapMethodName + "></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n\r\n");
  if (rc == 0) m_ulContentID = 1;
  return rc;
}

std::uint32_t CSOAPUtil::AddFileContent(const char* szFilePath, int bByName) {
  if (m_fp == nullptr) return QZ_CANNOT_WRITE_FILE;
  struct stat st;
  if (szFilePath == nullptr || ::stat(szFilePath, &st) != 0) {
    xERR(__FILE__, __LINE__, "File not found !! => [%s] error !!!\n", szFilePath ? szFilePath : "");
    return QZ_CANNOT_OPEN_FILE;
  }
  std::FILE* in = std::fopen(szFilePath, "rb");
  if (in == nullptr) return QZ_CANNOT_OPEN_FILE;
  std::string id;
  if (bByName) {
    id = BaseName(szFilePath);
  } else {
    id = "wfileid" + std::to_string(m_ulContentID++);
  }
  std::uint32_t rc = Write("--" QZ_SOAP_BOUNDARY "\r\nContent-Type: \"application/octet-stream\"\r\n"
                           "Content-Transfer-Encoding: binary\r\nContent-ID: <" +
                           id + ">\r\n\r\n");
  unsigned long long left = static_cast<unsigned long long>(st.st_size);
  char buf[4096];
  while (rc == 0 && left > 0) {
    const std::size_t want = left < sizeof buf ? static_cast<std::size_t>(left) : sizeof buf;
    const std::size_t got = std::fread(buf, 1, want, in);
    if (got != want) {
      rc = QZ_CANNOT_READ_FILE;
      break;
    }
    rc = Write(std::string(buf, got));
    left -= got;
  }
  std::fclose(in);
  if (rc == 0) rc = Write("\r\n\r\n");
  return Keep(rc);  // the part's head went in: a part cut anywhere spoils the file
}

std::uint32_t CSOAPUtil::CloseMIMEFile() {
  if (m_fp == nullptr) return QZ_CANNOT_CLOSE_FILE;
  const std::uint32_t rc = Write("--" QZ_SOAP_BOUNDARY "--\r\n");
  const std::uint32_t closed = CloseFile();
  return rc != 0 ? rc : closed;
}

std::uint32_t CSOAPUtil::CloseFile() {
  if (m_fp == nullptr) return QZ_CANNOT_CLOSE_FILE;
  const int r = std::fclose(m_fp);
  m_fp = nullptr;
  if (r != 0) Keep(QZ_CANNOT_WRITE_FILE);
  return m_ulWriteError;
}

// Posting -----------------------------------------------------------------------

void CSOAPUtil::ClearReply() {
  VyFree(m_szCallbackSoapMsg);
  m_szCallbackSoapMsg = nullptr;
  m_MIMEPart.clear();
}

std::uint32_t CSOAPUtil::PostFileToURI(const char* szURI, int bMIMEResponse) {
  return Post(szURI, nullptr, nullptr, bMIMEResponse);
}

std::uint32_t CSOAPUtil::PostFileToURI(const char* szURI, const char* szSoapAction, int bMIMEResponse) {
  return Post(szURI, szSoapAction ? szSoapAction : "", nullptr, bMIMEResponse);
}

std::uint32_t CSOAPUtil::PostDataToURI(const char* szURI, const char* szSoapMsg, int bMIMEResponse) {
  return Post(szURI, nullptr, szSoapMsg ? szSoapMsg : "", bMIMEResponse);
}

std::uint32_t CSOAPUtil::PostDataToURI(const char* szURI, const char* szSoapAction, const char* szSoapMsg,
                                       int bMIMEResponse) {
  return Post(szURI, szSoapAction ? szSoapAction : "", szSoapMsg ? szSoapMsg : "", bMIMEResponse);
}

std::uint32_t CSOAPUtil::Post(const char* szURI, const char* szSoapAction, const char* szSoapMsg,
                              int bMIMEResponse) {
  try {
    const bool fromFile = szSoapMsg == nullptr;
    if (fDebug) {
      xDBG(1, __FILE__, __LINE__, "Post begins: uri=[%s] action=[%s] multipart=%d\n", szURI ? szURI : "",
           szSoapAction ? szSoapAction : "", bMIMEResponse);
      if (!fromFile) xDBG(1, __FILE__, __LINE__, "message=[%s]\n", szSoapMsg);
    }
    ClearReply();
    if (fromFile && m_fp != nullptr) CloseFile();
    if (fromFile && m_ulWriteError != 0) {
      // A message file that failed while written never goes out.
      xERR(__FILE__, __LINE__, "SOAP message file [%s] not complete = %d\n", m_szSoapMsgFile,
           static_cast<int>(m_ulWriteError));
      return m_ulWriteError;
    }

    CQZWireTransfer wt;
    WTInit();
    if (szURI != nullptr && ::strncasecmp(szURI, "https://", 8) == 0) wt.SetSSLConnect(1);
    const char* what = fromFile ? m_szSoapMsgFile : szSoapMsg;
    const char* call = fromFile ? "cWireTransfer.PostFileToURI" : "cWireTransfer.PostDataToURI";

    if (!bMIMEResponse) {
      char* reply = nullptr;
      std::uint32_t rc;
      if (fromFile) {
        rc = szSoapAction ? wt.PostFileToURI(szURI, szSoapAction, what, &reply, 0, 0, nullptr)
                          : wt.PostFileToURI(szURI, what, &reply, 0, 0, nullptr);
      } else {
        rc = szSoapAction ? wt.PostDataToURI(szURI, szSoapAction, what, &reply, 0, 0, nullptr)
                          : wt.PostDataToURI(szURI, what, &reply, 0, 0, nullptr);
      }
      if (rc != 0) {
        if (szSoapAction) {
          xERR(__FILE__, __LINE__, "%s(%d) [%s][%s][%s]\n", call, static_cast<int>(rc), szURI ? szURI : "",
               szSoapAction, fromFile ? what : "message");
        } else {
          xERR(__FILE__, __LINE__, "%s(%d) [%s][%s]\n", call, static_cast<int>(rc), szURI ? szURI : "",
               fromFile ? what : "message");
        }
        VyFree(reply);
        return rc;
      }
      m_szCallbackSoapMsg = reply;
      if (m_szCallbackSoapMsg == nullptr || m_szCallbackSoapMsg[0] == '\0') {
        xERR(__FILE__, __LINE__, "Empty CallbackSoapMsg\n");
        return QZ_ERROR_SOAP_EMPTY_REPLY;
      }
      if (HasFault(m_szCallbackSoapMsg)) {
        xERR(__FILE__, __LINE__, "szCallbackSoapMsg = [%s]\n", m_szCallbackSoapMsg);
        return QZ_ERROR_SOAP_FAULT;
      }
      return 0;
    }

    std::uint32_t rc = fromFile ? wt.PostFileToURIReceiveMIMEResponse(szURI, szSoapAction ? szSoapAction : "",
                                                                       what, 0, nullptr)
                                : wt.PostDataToURIReceiveMIMEResponse(szURI, szSoapAction ? szSoapAction : "",
                                                                      what, 0, nullptr);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s(%d) [%s][%s]\n", call, static_cast<int>(rc), szURI ? szURI : "",
           fromFile ? what : "message");
      return rc;
    }
    ULONG count = 0;
    wt.GetMIMEPartCount(&count);
    // Part files of a reply that is refused are removed here: no caller
    // receives their names.
    auto dropAll = [&] {
      char p[kWTPartTextMax];
      for (ULONG i = 0; i < count; ++i)
        if (wt.GetMIMEPartFilePath(i, p) == 0) ::unlink(p);
    };
    char part0[kWTPartTextMax] = "";
    rc = wt.GetMIMEPartFilePath(0, part0);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CQZWireTransfer.GetMIMEPartFilePath(%lu) [0]\n", static_cast<unsigned long>(rc));
      return rc;
    }
    std::FILE* in = std::fopen(part0, "rb");
    if (in == nullptr) {
      xERR(__FILE__, __LINE__, "Cannot open SoapResponseMsgFile(%lu) [%s].\n",
           static_cast<unsigned long>(QZ_CANNOT_OPEN_FILE), part0);
      dropAll();
      return QZ_CANNOT_OPEN_FILE;
    }
    struct stat st;
    const unsigned long size = ::fstat(::fileno(in), &st) == 0 ? static_cast<unsigned long>(st.st_size) : 0;
    char* text = size + 1 <= kVyMaxBlockSize ? static_cast<char*>(VyMalloc(size + 1)) : nullptr;
    if (text == nullptr) {
      xERR(__FILE__, __LINE__, "Cannot allocate memory(%lu) [%lu]bytes\n",
           static_cast<unsigned long>(QZ_INSUFFICIENT_MEMORY), size + 1);
      std::fclose(in);
      dropAll();
      return QZ_INSUFFICIENT_MEMORY;
    }
    if (size > 0 && std::fread(text, 1, size, in) != size) {
      xERR(__FILE__, __LINE__, "Cannot read SoapResponseMsgFile(%lu) [%s].\n",
           static_cast<unsigned long>(QZ_CANNOT_READ_FILE), part0);
      std::fclose(in);
      VyFree(text);
      dropAll();
      return QZ_CANNOT_READ_FILE;
    }
    if (std::fclose(in) != 0) {
      xERR(__FILE__, __LINE__, "Cannot close SoapResponseMsgFile(%lu) [%s].\n",
           static_cast<unsigned long>(QZ_CANNOT_CLOSE_FILE), part0);
      VyFree(text);
      dropAll();
      return QZ_CANNOT_CLOSE_FILE;
    }
    m_szCallbackSoapMsg = text;
    if (size <= 9) {
      xERR(__FILE__, __LINE__, "Empty CallbackSoapMsg\n");
      xERR(__FILE__, __LINE__, "szCallbackSoapMsg = [%s]\n", m_szCallbackSoapMsg);
      dropAll();
      return QZ_ERROR_SOAP_EMPTY_REPLY;
    }
    if (HasFault(m_szCallbackSoapMsg)) {
      xERR(__FILE__, __LINE__, "szCallbackSoapMsg = [%s]\n", m_szCallbackSoapMsg);
      dropAll();
      return QZ_ERROR_SOAP_FAULT;
    }
    for (ULONG i = 0; i < count; ++i) {
      QZ_MIME_HASH part;
      std::memset(&part, 0, sizeof part);
      rc = wt.GetMIMEPartFilePath(i, part.szFileName);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CQZWireTransfer.GetMIMEPartFilePath(%d)\n", static_cast<int>(rc));
        return rc;
      }
      m_MIMEPart.push_back(part);
    }
    return 0;
  } catch (...) {
    return QZ_ERROR_SOAP_EXCEPTION;
  }
}

// Login -------------------------------------------------------------------------

std::uint32_t CSOAPUtil::Login(const char* szSvrID) {
  SERVERINFO server;
  std::uint32_t rc = GetServerInfoByID(szSvrID ? szSvrID : "", &server);
  if (rc == 0 && server.szServerID[0] == '\0') rc = QZ_NO_SUCH_ENTRY;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetServerInfoByID(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  rc = Login(server);
  std::memset(&server.szPassword, 0, sizeof server.szPassword);
  return rc;
}

std::uint32_t CSOAPUtil::Login(const SERVERINFO& record) {
  SERVERINFO server = record;
  const char* szSvrID = record.szServerID;
  std::uint32_t rc = 0;
  CSOAPUtil writer(m_uwUseServerTemp);
  if ((rc = writer.OpenFile()) != 0) {
    xERR(__FILE__, __LINE__, "cSOAPUtil.OpenFile(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  if ((rc = writer.StartSOAPMsg("TavikLogin", 1)) != 0) {
    xERR(__FILE__, __LINE__, "cSOAPUtil.StartSOAPMsg(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  if ((rc = writer.AddMsg(eAscii, "ServerIP", server.szIPAddress)) != 0 ||
      (rc = writer.AddMsg(eAscii, "ServerPort", static_cast<ULONG>(server.ulServerPort))) != 0 ||
      (rc = writer.AddMsg(eUTF8, "LoginID", server.szLoginID)) != 0 ||
      (rc = writer.AddMsg(eAscii, "Password", server.szPassword)) != 0 ||
      (rc = writer.AddMsg(eAscii, "ForceLogin", "True")) != 0) {
    xERR(__FILE__, __LINE__, "cSOAPUtil.AddMsg(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  std::memset(&server.szPassword, 0, sizeof server.szPassword);
  if ((rc = writer.EndSOAPMsg()) != 0) {
    xERR(__FILE__, __LINE__, "cSOAPUtil.EndSOAPMsg(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  if ((rc = writer.CloseFile()) != 0) {
    xERR(__FILE__, __LINE__, "cSOAPUtil.CloseFile(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  if ((rc = writer.PostFileToURI(server.szURI, 0)) != 0) {
    xERR(__FILE__, __LINE__, "cSOAPUtil.PostFileToURI(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  const char* reply = writer.GetCallbackSoapMsg();
  const char* start = std::strstr(reply, "SessionInfoXML>");
  if (start == nullptr) {
    xERR(__FILE__, __LINE__, "szCallSoapMsg = %s\n", reply);
    return QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY;
  }
  start += std::strlen("SessionInfoXML>");
  const char* end = std::strstr(start, "</SessionInfoXML>");
  if (end == nullptr) {
    xERR(__FILE__, __LINE__, "CallbackSoapMsg = %s\n", reply);
    return QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY;
  }
  const std::size_t len = static_cast<std::size_t>(end - start);
  // A session text that does not fit would be cut into a wrong one: refused.
  if (len >= sizeof m_szSessionInfo) {
    xERR(__FILE__, __LINE__, "Session information of %lu characters refused\n", static_cast<unsigned long>(len));
    return QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY;
  }
  std::memcpy(m_szSessionInfo, start, len);
  m_szSessionInfo[len] = '\0';
  if (fDebug) xDBG(1, __FILE__, __LINE__, "Session information received from server %s\n", szSvrID);
  return 0;
}

// Forwarding --------------------------------------------------------------------

std::uint32_t SendDumpFileToServer(const char* szSvrID, ULONG ulCommandID, const char* pszDumpFile,
                                   char* pszAnswerFile) {
  if (pszAnswerFile != nullptr) pszAnswerFile[0] = '\0';
  SERVERINFO server;
  std::uint32_t rc = GetServerInfoByID(szSvrID ? szSvrID : "", &server);
  if (rc == 0 && server.szServerID[0] == '\0') rc = QZ_NO_SUCH_ENTRY;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetServerInfoByID() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = SendDumpFileToServer(server, ulCommandID, pszDumpFile, pszAnswerFile);
  std::memset(&server.szPassword, 0, sizeof server.szPassword);
  return rc;
}

std::uint32_t SendDumpFileToServer(const SERVERINFO& record, ULONG ulCommandID, const char* pszDumpFile,
                                   char* pszAnswerFile) {
  if (pszAnswerFile != nullptr) pszAnswerFile[0] = '\0';
  SERVERINFO server = record;
  std::uint32_t rc = 0;
  CSOAPUtil soap(1);
  rc = soap.Login(server);
  std::memset(&server.szPassword, 0, sizeof server.szPassword);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CSOAPUtil::Login() = %d\n", static_cast<int>(rc));
    return rc;
  }
  char command[16];
  std::snprintf(command, sizeof command, "%05lu", ulCommandID);
  const struct Step {
    const char* name;
    std::uint32_t rc;
  } steps[] = {
      {"OpenMIMEFile", soap.OpenMIMEFile()},
      {"StartSOAPHeaderMsg", soap.StartSOAPHeaderMsg(11)},
      {"AddMsgCommon", soap.AddMsgCommon("<Request responsetype=\"MIME\"/>")},
      {"StartSOAPBodyMsg", soap.StartSOAPBodyMsg("engineSendDumpFile")},
      {"AddSessionInfo", soap.AddSessionInfo()},
      {"AddMsg", soap.AddMsg(eAscii, "ServerID", server.szUniqueServerID)},
      {"AddMsg", soap.AddMsg(eAscii, "CommandID", command)},
      {"AddMsgFileID", soap.AddMsgFileID("InputParamFile")},
      {"EndSOAPMsg", soap.EndSOAPMsg()},
      {"AddFileContent", soap.AddFileContent(pszDumpFile, 0)},
      {"CloseMIMEFile", soap.CloseMIMEFile()},
  };
  for (const Step& s : steps) {
    if (s.rc != 0) {
      xERR(__FILE__, __LINE__, "CSOAPUtil::%s() = %d\n", s.name, static_cast<int>(s.rc));
      return s.rc;
    }
  }
  if ((rc = soap.PostFileToURI(server.szURI, 1)) != 0) {
    xERR(__FILE__, __LINE__, "CSOAPUtil::PostFileToURI() = %d\n", static_cast<int>(rc));
    return rc;
  }
  ULONG count = 0;
  soap.GetMIMEPartCount(&count);
  char part[256];
  // The reply text (part 0) has been read; its file is not needed any more.
  if (soap.GetMIMEPartFilePath(0, part) == 0) ::unlink(part);
  if (count < 2) {
    xERR(__FILE__, __LINE__, "No answer file in the reply = %d\n", static_cast<int>(QZ_INVALID_VALUE));
    return QZ_INVALID_VALUE;
  }
  soap.GetMIMEPartFilePath(1, part);
  if (pszAnswerFile != nullptr) std::snprintf(pszAnswerFile, 257, "%s", part);
  for (ULONG i = 2; i < count; ++i) {
    if (soap.GetMIMEPartFilePath(i, part) == 0) ::unlink(part);
  }
  return 0;
}
