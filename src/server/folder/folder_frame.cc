#include "server/folder/folder_frame.h"

#include <unistd.h>

#include <exception>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/folder/folder_rows.h"
#include "server/support/forward_dump_file.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace qzfolder {

CFldrRequest::CFldrRequest(CNetMng& net, const char* szHandler, int bSA, int nDebug, const char* szClientIP)
    : m_net(net), m_szHandler(szHandler), m_bSA(bSA), m_nDebug(nDebug), m_szClientIP(szClientIP != nullptr ? szClientIP : "") {}

CFldrRequest::~CFldrRequest() {
  for (const std::string& f : m_files) ::unlink(f.c_str());
}

std::uint32_t CFldrRequest::Begin(bool bSession) {
  std::uint32_t rc = m_net.RealRecvData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::RealRecvData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (!bSession) return 0;
  rc = SAGetSessionInfo(&m_net, m_bSA, szSessionKey, szUserID, m_nDebug);
  if (rc != 0) return rc;
  // Checked before anything else of the request is received or stored.
  return CheckSession();
}

std::uint32_t CFldrRequest::CheckSession() {
  if (m_bSessionChecked) return 0;
  const std::uint32_t rc = CheckUserLogInfo(szSessionKey, szUserID, m_szClientIP);
  if (rc == 0) m_bSessionChecked = true;
  return rc;
}

std::uint32_t CFldrRequest::Num(const char* szName, ULONG* lpValue) {
  std::uint32_t v = 0;
  const std::uint32_t rc = m_net.GetULONG(&v);
  *lpValue = v;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::GetULONG(%s) = %d\n", szName, static_cast<int>(rc));
  } else if (m_nDebug != 0) {
    xDBG(1, __FILE__, __LINE__, "%s = %lu\n", szName, *lpValue);
  }
  return rc;
}

std::uint32_t CFldrRequest::Text(const char* szName, char* szField, std::size_t width) {
  const std::uint32_t rc = ReadBoundedString(&m_net, szField, width, szName);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::GetLPSBYTE(%s) = %d\n", szName, static_cast<int>(rc));
  } else if (m_nDebug != 0) {
    xDBG(1, __FILE__, __LINE__, "%s = [%s]\n", szName, szField);
  }
  return rc;
}

std::uint32_t CFldrRequest::PeerDump(char* szTarget, std::size_t width, char* szPath, std::source_location at) {
  std::uint32_t rc = Text("ServerID", szTarget, width);
  if (rc == 0 && m_nDebug != 0) xDBG(1, at.file_name(), static_cast<int>(at.line()), "Param => [%s]\n", szTarget);
  if (rc == 0) rc = CheckPeerLogin(nullptr, szUserID);
  if (rc == 0) rc = RecvTmp('C', szPath, "_qzrs");
  return rc;
}

std::uint32_t CFldrRequest::AnswerInDump(const char* szFile) {
  CDUMPFILE out(1);
  std::uint32_t rc = out.Open();
  if (rc == 0) rc = out.WriteFile(szFile);
  if (rc == 0) rc = out.Close();
  if (rc != 0) return Fail(rc, "");
  ::unlink(szFile);
  return Answer(0, "UC", [](CNetMng& net) { net.SendULONG(1); }, {{'C', out.GetDumpFileName()}});
}

std::uint32_t CFldrRequest::MethodFailed(std::uint32_t rc, const char* szMethod, std::source_location at) {
  xERR(at.file_name(), static_cast<int>(at.line()), "%s err. (%d)\n", szMethod, static_cast<int>(rc));
  return Fail(rc, "");
}

std::uint32_t CFldrRequest::Items(std::initializer_list<FldrItem> items) {
  for (const FldrItem& item : items) {
    const std::uint32_t rc = item.pulValue != nullptr ? Num(item.szName, item.pulValue)
                                                      : Text(item.szName, item.szField, item.width);
    if (rc != 0) return rc;
  }
  return 0;
}

std::uint32_t CFldrRequest::WholeText(std::string* pText) {
  char* text = nullptr;
  const std::uint32_t rc = m_net.GetLPSBYTE(&text);
  if (text != nullptr) *pText = text;
  VyFree(text);
  return rc;
}

std::uint32_t CFldrRequest::WholeText(const char* szName, std::string* pText) {
  char* text = nullptr;
  const std::uint32_t rc = m_net.GetLPSBYTE(&text);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::GetLPSBYTE(%s) err. (%d)\n", szName, static_cast<int>(rc));
  } else if (text != nullptr) {
    *pText = text;
  }
  VyFree(text);
  return rc;
}

std::uint32_t CFldrRequest::RecordSetKind(ULONG* pulType, char* szInfo, std::size_t width) {
  std::uint32_t rc = Num("RecordSetType", pulType);
  if (rc == 0) rc = Text("RecordSetInfo", szInfo, width);
  return rc;
}

std::uint32_t CFldrRequest::RecvTmp(UWORD type, char* szPath, const char* szPrefix) {
  // No byte of a file reaches the disk before the session holds: a reader
  // that took the session part itself has it checked here.
  std::uint32_t rc = CheckSession();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s(): the session was refused before its file (%d)\n", m_szHandler, static_cast<int>(rc));
    return rc;
  }
  rc = GetServerTempFileName(szPrefix, szPath);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetServerTempFileName() = %d\n", static_cast<int>(rc));
    return rc;
  }
  m_files.emplace_back(szPath);
  return SAGetFile(&m_net, m_bSA, type, szPath);
}

void CFldrRequest::Track(const char* szPath) {
  if (szPath != nullptr && szPath[0] != '\0') m_files.emplace_back(szPath);
}

void CFldrRequest::Keep(const char* szPath) {
  if (szPath == nullptr) return;
  std::erase_if(m_files, [szPath](const std::string& f) { return f == szPath; });
}

std::uint32_t CFldrRequest::Fail(std::uint32_t rc, const char* szProtocol) {
  m_bReplied = true;
  m_net.SendAck(static_cast<int>(rc));
  if (szProtocol != nullptr && m_bSA != 0) {
    if (m_net.SendLPSBYTE(szProtocol) != 0 || m_net.RealSendData() != 0) {
      xERR(__FILE__, __LINE__, "%s(): the failure reply of %d was not sent\n", m_szHandler, static_cast<int>(rc));
    }
  }
  return rc;
}

std::uint32_t CFldrRequest::Answer(std::uint32_t ack, const char* szProtocol,
                                   const std::function<void(CNetMng&)>& outputs,
                                   const std::vector<std::pair<UWORD, std::string>>& files) {
  m_bReplied = true;
  if (m_net.SendAck(static_cast<int>(ack)) != static_cast<int>(ack)) {
    xERR(__FILE__, __LINE__, "CNetMng::SendAck() failed\n");
    return QZ_NET_NOTHING_WRITTEN;
  }
  std::uint32_t rc = 0;
  if (m_bSA != 0 && (rc = m_net.SendLPSBYTE(szProtocol != nullptr ? szProtocol : "")) != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::SendLPSBYTE(ProtocolString) = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (outputs) outputs(m_net);
  // The plain form of a command with only files (or nothing) sends no
  // message after the acknowledgement.
  if ((m_bSA != 0 || outputs) && (rc = m_net.RealSendData()) != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::RealSendData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  for (const auto& [type, path] : files) {
    if (path.empty()) continue;
    m_files.push_back(path);
    if ((rc = SASendFile(&m_net, m_bSA, type, path.c_str())) != 0) return rc;
  }
  return 0;
}

std::uint32_t ServeCommand(_jxsocket* pSocket, int bSA, const char* szClientIP, const char* szHandler,
                           const char* szReader, const FldrReader& read, const FldrWork& work,
                           const char* szFailProtocol, FldrSession session) {
  CQZSFolder folder;
  CNetMng net(pSocket);
  std::uint32_t rc = 0;
  {
    CFldrRequest req(net, szHandler, bSA, folder.fDebug, szClientIP);
    if (folder.fDebug != 0) xDBG(1, __FILE__, __LINE__, "%s() START\n", szHandler);
    bool readOK = false;
    try {
      if (folder.fDebug != 0) xDBG(1, __FILE__, __LINE__, "%s() START\n", szReader);
      rc = req.Begin(session == FldrSession::kChecked);
      if (rc == 0) rc = read(req);
      if (folder.fDebug != 0) xDBG(1, __FILE__, __LINE__, "%s() END = %d\n", szReader, static_cast<int>(rc));
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "%s() err. (%d)\n", szReader, static_cast<int>(rc));
        req.Fail(rc, szFailProtocol);
      } else {
        readOK = true;
      }
    } catch (const std::exception&) {
      rc = QZ_ERROR_ENG_READ_EXCEPTION;
      xERR(__FILE__, __LINE__, "Unhandled exception err. (%d)\n", static_cast<int>(rc));
      if (!req.Replied()) req.Fail(rc, szFailProtocol);
    }
    if (readOK) {
      try {
        rc = work(req, folder);
      } catch (const std::exception&) {
        rc = QZ_ERROR_ENG_HANDLER_EXCEPTION;
        xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", static_cast<int>(rc));
      }
    }
    net.SocketClose();
  }
  if (folder.fDebug != 0) xDBG(1, __FILE__, __LINE__, "%s() END = %d\n", szHandler, static_cast<int>(rc));
  return rc;
}

}  // namespace qzfolder
