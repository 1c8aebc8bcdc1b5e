// The request frame of every folder-family handler, written once: the
// handler owns the framer and the reply; the reader takes the request off
// the connection through CFldrRequest; the method does the work; the frame
// closes the connection and removes every file of the request.
//
//   std::uint32_t svrCheckOutFolders(_jxsocket* s, int bSA, char* svr, char* ip) {
//     return qzfolder::ServeCommand(s, bSA, svr, ip, "svrCheckOutFolders", "NRCheckOutFolders",
//       [&](CFldrRequest& r) { ...read items... },
//       [&](CFldrRequest& r, CQZSFolder& f) { ...method, then r.Fail / r.Answer... });
//   }
//
// Reply forms (client-API form):
//   reader failure      acknowledgement, then a message with one string
//                       (empty, or the command's protocol string for failures)
//   method failure      the same, or the acknowledgement alone (per command)
//   success             acknowledgement 0, a message with the protocol
//                       string and the outputs, then the files in letter order
// The session is checked as soon as the session part is read: a refused
// session gets its code and the empty reply, and no file of the request is
// received (the file receiver checks it itself when a command reads its
// session part on its own). An exception in the reader gives 9401 (answered), in the method
// or the reply 9400 (nothing further is sent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "common/net/jxsocket.h"
#include "common/net/netmng.h"
#include "common/runtime/qztypes.h"
#include "server/folder/qzsfolder.h"

namespace qzfolder {

// One item of a request, read in order by CFldrRequest::Items: a text into
// a zeroed field of the width, or a number.
struct FldrItem {
  const char* szName;
  char* szField;
  std::size_t width;
  ULONG* pulValue;
};
template <std::size_t N>
FldrItem TextItem(const char* szName, char (&field)[N]) {
  return {szName, field, N, nullptr};
}
inline FldrItem NumItem(const char* szName, ULONG* pulValue) { return {szName, nullptr, 0, pulValue}; }

class CFldrRequest {
 public:
  CFldrRequest(CNetMng& net, const char* szHandler, int bSA, int nDebug, const char* szClientIP);
  ~CFldrRequest();
  CFldrRequest(const CFldrRequest&) = delete;
  CFldrRequest& operator=(const CFldrRequest&) = delete;

  // Reads the request message and the session part, and checks the session
  // at once. The code on failure (the reply is the frame's). Without
  // bSession (the commands answered without a login) only the message.
  std::uint32_t Begin(bool bSession = true);
  // Items of the message, logged by name in debug mode.
  std::uint32_t Num(const char* szName, ULONG* lpValue);
  // A text into a zeroed field of the width (text and terminator):
  // QZ_NET_DATA_TOO_LONG when longer, never cut.
  std::uint32_t Text(const char* szName, char* szField, std::size_t width);
  // A text of any length (a filter or a document the client sends) into
  // *pText; nothing is logged. The framer's code on failure.
  std::uint32_t WholeText(std::string* pText);
  // As above, a failure logged as "CNetMng::GetLPSBYTE(<szName>) err.
  // (<code>)" and *pText left as it was.
  std::uint32_t WholeText(const char* szName, std::string* pText);
  // The record-set type and record-set info that a request of a record-set
  // reply ends with.
  std::uint32_t RecordSetKind(ULONG* pulType, char* szInfo, std::size_t width);
  // The session of szSessionKey and szUserID, checked once (Begin does it,
  // and a reader that reads the session part itself may call it).
  std::uint32_t CheckSession();
  // The items in order (Text or Num each) up to the first failure, whose
  // code is returned.
  std::uint32_t Items(std::initializer_list<FldrItem> items);
  // A file after the message into a new temporary file "_qzsfldr"
  // (szPath, 257 bytes), removed when the request ends. The session is
  // checked first when it has not been: a refused session's file is
  // never read.
  std::uint32_t RecvTmp(UWORD type, char* szPath, const char* szPrefix = "_qzsfldr");
  // A file the method produced; removed when the request ends.
  void Track(const char* szPath);
  // A file that outlives the request (a page file of a paged result): not
  // removed.
  void Keep(const char* szPath);

  // The failure reply: the acknowledgement and, when szProtocol is not
  // null, a message holding that string. Returns rc.
  std::uint32_t Fail(std::uint32_t rc, const char* szProtocol = "");
  // The head of a request a fellow server forwards: the server id
  // "ServerID" (shown as "Param => [%s]" in debug mode, at the caller's
  // line), the peer check of the login, so that anyone else is refused
  // before the file is received, then the dump file "_qzrs" into szPath
  // (kPathWidth bytes).
  std::uint32_t PeerDump(char* szTarget, std::size_t width, char* szPath,
                         std::source_location at = std::source_location::current());
  // The reply to a fellow server's forwarded read: szFile (removed once
  // wrapped) in a dump, answered as "UC" with the number 1 and the dump;
  // a failure to write the dump is answered with its code.
  std::uint32_t AnswerInDump(const char* szFile);
  // The failure reply of a method that returned rc (not 0), after the
  // line "<szMethod> err. (<rc>)" at the caller's line. Returns rc.
  std::uint32_t MethodFailed(std::uint32_t rc, const char* szMethod,
                             std::source_location at = std::source_location::current());
  // Acknowledgement ack, the protocol string and the outputs in the
  // message, then the files (letter, path) in order; a file with an empty
  // path is an absent output ('N' in the protocol string, FileLetter) and
  // nothing is sent for it. Warnings that carry outputs (3108, 3112, 4030,
  // 4092, 4093, 17103) are given as ack. In the plain form (SA flag 0) the
  // message holds the outputs alone and is sent only when there are any.
  // 0, or the first send failure (logged).
  std::uint32_t Answer(std::uint32_t ack, const char* szProtocol, const std::function<void(CNetMng&)>& outputs = nullptr,
                       const std::vector<std::pair<UWORD, std::string>>& files = {});

  CNetMng& Net() { return m_net; }
  int SA() const { return m_bSA; }
  int Debug() const { return m_nDebug; }
  const char* ClientIP() const { return m_szClientIP; }
  bool Replied() const { return m_bReplied; }

  char szSessionKey[kSessionKeyWidth] = "";
  char szUserID[kIdWidth] = "";

 private:
  CNetMng& m_net;
  const char* m_szHandler;
  int m_bSA;
  int m_nDebug;
  const char* m_szClientIP;
  bool m_bReplied = false;
  bool m_bSessionChecked = false;
  std::vector<std::string> m_files;
};

// The protocol letter of a file output: cLetter when the operation made
// the file, 'N' when it did not.
inline char FileLetter(const char* pszPath, char cLetter = 'C') {
  return pszPath != nullptr && pszPath[0] != '\0' ? cLetter : 'N';
}

using FldrReader = std::function<std::uint32_t(CFldrRequest&)>;
using FldrWork = std::function<std::uint32_t(CFldrRequest&, CQZSFolder&)>;

// The items of a record-set read by a filter: the filter text, then the
// record-set type and info.
struct FilterItems {
  std::string filter;
  ULONG rsType = 0;
  char info[kRSInfoWidth] = "";
  std::uint32_t Read(CFldrRequest& r) {
    std::uint32_t rc = r.WholeText(&filter);
    if (rc == 0) rc = r.RecordSetKind(&rsType, info, sizeof info);
    return rc;
  }
};

// Whether the request begins with the session part.
enum class FldrSession { kChecked, kNone };

// One command in the frame: the reader (after Begin), then the work, which
// calls the method and writes the reply. szFailProtocol: the string of the
// reader's failure reply. With the debug switch the handler's and the
// reader's START and END lines are written. Returns the handler's result.
std::uint32_t ServeCommand(_jxsocket* pSocket, int bSA, const char* szClientIP, const char* szHandler,
                           const char* szReader, const FldrReader& read, const FldrWork& work,
                           const char* szFailProtocol = "", FldrSession session = FldrSession::kChecked);

}  // namespace qzfolder
