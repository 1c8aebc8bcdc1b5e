// The frame every engine command over a connection follows: the request
// message (session block, server id, the command's items, then its files),
// the session check before anything else is received or stored, one engine
// object, the acknowledgement and the outputs, and the removal of what the
// request left behind.
//
// Reply forms:
//   failure before the engine   acknowledgement, then a message holding an
//                               empty protocol string
//   engine failure              the acknowledgement alone
//   success                     acknowledgement 0, a message with the
//                               protocol string and the outputs, then the
//                               output files
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/qztypes.h"
#include "server/engine/core/engine_types.h"

class CQZEng;

namespace qzengsvc {

// Most companion files one request may announce for one record set.
inline constexpr std::uint32_t kMaxCompanionFiles = 1024;
// Longest extra-statement list a completion may carry.
inline constexpr std::uint32_t kMaxExecSqlBytes = 65536;

// The session block: session key (50 characters) and user id (10) into the
// identity. 1102 for a short message, 1225 for a longer value.
std::uint32_t uGetSessionInfo(CNetMng& net, VY_CONNDATA* lpConnData);
// One file after the message into szPath: letter 'R' plain, any other
// compressed. The framer's code on failure (logged).
std::uint32_t uGetFile(CNetMng& net, char letter, const char* szPath);
// One file after the message: 'R' plain, any other compressed (plain when
// compression fails). The framer's code on failure (logged).
std::uint32_t uSendFile(CNetMng& net, char letter, const char* szPath);

// A file entry of an engine record (type, id, name cut to its field).
VY_WFILE FileEntry(EWFileType type, std::uint32_t id, const std::string& path);
// A file-name entry of an engine record (name cut to its field).
VY_WFILENAME NameEntry(const std::string& path);

// 0 when a companion count (flag 1) fits kMaxCompanionFiles and, with ids,
// the id list; else 1230 (logged). Any other flag announces no files.
std::uint32_t CheckCompanions(std::uint32_t flag, std::uint32_t count, const std::vector<std::uint32_t>* ids);
// The server time as text, for a runner's failure record.
std::string NowText();

// 1 when the server id can name a directory of its own: not empty, not "."
// or "..", no "/" or "\\".
bool IsPlainName(const char* szName);

// The numbers of the "ID" elements of an XML id list, in order: the
// parser's code when it is not XML, the lookup's when it has none (both
// logged).
std::uint32_t IdsOfXML(const std::string& xml, std::vector<std::uint32_t>* ids);

// An engine move or copy between folders by mode: mode, target folder
// server id and folder id, the items, and the items done (VyFree) with
// their count.
using MoveByModeOp = std::uint32_t (CQZEng::*)(ULONG, const char*, ULONG, VY_PRJOBJ*, ULONG, VY_PRJOBJ**, ULONG*);
// The whole command of a move or copy by mode (definitions 96147, global
// variables 96254): no server id item (the target folder's server id takes
// its place), the mode, the folder server id, the folder id and the item
// records; the answer holds the records done ("G"), also with
// QZ_ERROR_ITEM_MOVE_NOT_SUCCESS (some done, some not).
std::uint32_t MoveByMode(CNetMng& net, const char* szHandler, ULONG ulCommand, const char* szClientIP,
                         MoveByModeOp op);

// The engine part of a command: an engine object of the identity, its log
// lines naming ulLogProcID (0: none), work on it, which writes the answer,
// and the engine's threads awaited before work's code is returned.
std::uint32_t WithEngine(const VY_CONNDATA& id, ULONG ulLogProcID, const std::function<std::uint32_t(CQZEng&)>& work);

// One request of one handler on its own thread.
class CEngRequest {
 public:
  CEngRequest(CNetMng& net, const char* szHandler, ULONG ulCommand, const char* szClientIP);
  ~CEngRequest();
  CEngRequest(const CEngRequest&) = delete;
  CEngRequest& operator=(const CEngRequest&) = delete;

  // Reads the message, the session block and (bServerID) the server id
  // into the identity, and checks the session at once. A server id that
  // is not a plain name gives 1225. On failure the error reply is written.
  std::uint32_t Begin(VY_CONNDATA* lpConnData, bool bServerID = true);

  // Items of the message, each logged by name when debug output is on.
  std::uint32_t Num(const char* szName, std::uint32_t* lpValue);
  // One item of a request's table: a number (Num), a character (Char) or
  // a text into a fixed field of its width (Text).
  class Item {
   public:
    Item(const char* szName, std::uint32_t& value) : m_szName(szName), m_pNum(&value) {}
    Item(const char* szName, char& value) : m_szName(szName), m_pChar(&value) {}
    template <std::size_t N>
    Item(const char* szName, char (&field)[N]) : m_szName(szName), m_szField(field), m_width(N) {}
    std::uint32_t Read(CEngRequest& q) const;

   private:
    const char* m_szName;
    std::uint32_t* m_pNum = nullptr;
    char* m_pChar = nullptr;
    char* m_szField = nullptr;
    std::size_t m_width = 0;
  };
  // The items in the order given: the first failure's code.
  std::uint32_t Items(std::initializer_list<Item> items);
  std::uint32_t Char(const char* szName, char* lpValue);
  // A text into a zeroed field of szField's width: 1225 when longer.
  std::uint32_t Text(const char* szName, char* szField, std::size_t width);
  // A text of at most ulMax bytes (1230 when longer); empty for none.
  std::uint32_t LongText(const char* szName, std::string* lpText, std::uint32_t ulMax);
  std::uint32_t Ids(const char* szName, std::vector<std::uint32_t>* lpIds);
  // The folder server id ("szFldrSvrID") into a zeroed field of szField's
  // width: 1225 when longer, or when it is neither empty nor a plain name
  // (it names directories of the file store).
  std::uint32_t FolderServer(char* szField, std::size_t width);
  // The rest of a move or copy between folders: the folder id ("ulFldrID")
  // and the counted block of moved-item records (prjobj_wire.h).
  std::uint32_t MoveTarget(std::uint32_t* lpFldrID, std::vector<VY_PRJOBJ>* lpItems);

  // A file into a new server temporary file (szPath, 257 bytes), removed
  // when the request ends. Both receivers refuse (2520) until Begin has
  // checked the session: no byte of a file comes before it.
  std::uint32_t RecvTmp(char letter, char* szPath);
  // A file into a path of the caller's; removed when the request ends
  // unless KeepFiles was called. A path longer than a file-name field
  // (256) gives 1230 before anything is received.
  std::uint32_t RecvAt(char letter, const std::string& path);
  // Removes a file when the request ends.
  void Track(const std::string& path);
  // The received files outlive the request (a committed queue row names them).
  void KeepFiles() { m_bKeep = true; }

  // The error reply of a failure before the engine; returns rc.
  std::uint32_t Fail(std::uint32_t rc);
  // The engine's result: the acknowledgement alone when it is not 0, else
  // acknowledgement 0, the protocol string, the outputs (in the message)
  // and the files. Returns rc, or the first write failure.
  std::uint32_t Answer(std::uint32_t rc, const char* szProtocol = "",
                       const std::function<void(CNetMng&)>& outputs = nullptr,
                       const std::vector<std::pair<char, std::string>>& files = {});

  // Answer, except that acknowledgement ulAlsoOn too is followed by the
  // protocol string and the outputs (a command whose refusal or partial
  // success still tells the client something).
  std::uint32_t AnswerAlsoOn(std::uint32_t rc, std::uint32_t ulAlsoOn, const char* szProtocol,
                             const std::function<void(CNetMng&)>& outputs);

  CNetMng& Net() { return m_net; }
  bool Debug() const { return m_bDebug; }
  const char* ClientIP() const { return m_szClientIP; }
  ULONG Command() const { return m_ulCommand; }
  bool Acknowledged() const { return m_bAck; }

 private:
  // 0 once Begin has checked the session, else 2520 (logged).
  std::uint32_t SessionBeforeFile() const;

  CNetMng& m_net;
  const char* m_szHandler;
  ULONG m_ulCommand;
  const char* m_szClientIP;
  bool m_bDebug;
  bool m_bAck = false;
  bool m_bKeep = false;
  bool m_bSessionChecked = false;
  std::vector<std::string> m_files;   // received: removed unless kept
  std::vector<std::string> m_always;  // produced: always removed
};

}  // namespace qzengsvc
