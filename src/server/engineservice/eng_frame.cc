/*
 * Carries one client request through its life on the connection: receive the data, check the
 * session, read the fields, run the engine, send the answer and remove the files. CEngRequest
 * holds the state for this, namely whether the session was checked, whether an answer was sent and
 * which files to delete. Begin comes first, because receiving a file is refused until it has
 * succeeded. The fields are then read in the order the client sent them, and Fail or Answer ends
 * the exchange. MoveByMode shows the whole path in one function.
 */
#include "server/engineservice/eng_frame.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/server_time.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/login_as.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/xml_codec.h"
#include "server/engineservice/prjobj_wire.h"
#include "server/support/qzlog.h"

namespace qzengsvc {

namespace {

// Reads one string into a fixed field. The width includes the terminator, so a field of 11 takes
// up to 10 characters and a text of 11 is refused, never cut. On failure the field keeps its
// former content.
std::uint32_t Bounded(CNetMng& net, char* field, std::size_t width, const char* name) {
  char* s = nullptr;
  std::uint32_t rc = net.GetLPSBYTE(&s);
  if (rc == 0 && s != nullptr && std::strlen(s) >= width) {
    xERR(__FILE__, __LINE__, "%s longer than %zu characters: %d = %s\n", name, width - 1, QZ_INVALID_VALUE,
         "QZ_INVALID_VALUE");
    rc = QZ_INVALID_VALUE;
  }
  if (rc == 0) {
    // The whole field is cleared, which both terminates the text and removes leftovers behind it.
    // A null string from the connection gives an empty field.
    std::memset(field, 0, width);
    if (s != nullptr) std::memcpy(field, s, std::strlen(s));
  }
  VyFree(s);
  return rc;
}

}  // namespace

// The order is that of the wire: session key, then user id. Begin reads the optional server id
// straight after them.
std::uint32_t uGetSessionInfo(CNetMng& net, VY_CONNDATA* lpConnData) {
  std::uint32_t rc = Bounded(net, lpConnData->szSessionInfo, sizeof lpConnData->szSessionInfo, "session key");
  if (rc == 0) rc = Bounded(net, lpConnData->szUsrID, sizeof lpConnData->szUsrID, "user id");
  return rc;
}

namespace {

// The code of a file call of the framer, logged with the call's name when
// it failed.
std::uint32_t FileCallLogged(std::uint32_t rc, const char* call) {
  if (rc != 0) xERR(__FILE__, __LINE__, "%s() = %d\n", call, static_cast<int>(rc));
  return rc;
}

}  // namespace

// 'R' takes the file as it comes; each other letter means it arrives compressed. The letter has to
// match what the client sent, as nothing here detects the form.
std::uint32_t uGetFile(CNetMng& net, char letter, const char* szPath) {
  if (letter == 'R') return FileCallLogged(net.GetFile(szPath), "cNetMng.GetFile");
  return FileCallLogged(net.GetFileUnCompress(szPath), "cNetMng.GetFileUnCompress");
}

// Counterpart of uGetFile with the same rule for the letter.
std::uint32_t uSendFile(CNetMng& net, char letter, const char* szPath) {
  if (letter == 'R') return FileCallLogged(net.SendFile(szPath), "cNetMng.SendFile");
  return FileCallLogged(net.SendFileCompress(szPath), "cNetMng.SendFileCompress");
}

// The count matters only when the flag is 1. Without an id list just the upper limit applies; with
// one, a count of 3 needs at least three ids, and surplus ids are accepted.
std::uint32_t CheckCompanions(std::uint32_t flag, std::uint32_t count, const std::vector<std::uint32_t>* ids) {
  if (flag != 1) return 0;
  if (count > kMaxCompanionFiles || (ids != nullptr && ids->size() < count)) {
    xERR(__FILE__, __LINE__, "companion count %lu (ids %zu): %d = %s\n", static_cast<unsigned long>(count),
         ids != nullptr ? ids->size() : 0, QZ_OUT_OF_RANGE, "QZ_OUT_OF_RANGE");
    return QZ_OUT_OF_RANGE;
  }
  return 0;
}

std::string NowText() {
  char now[32] = "";
  suGetServerTime(now);
  return now;
}

// Accepts a name that stays a single path component: both kinds of slash are refused, as are "."
// and "..", while "a..b" passes. Null and empty are refused too, so callers that allow an empty
// name test for it first.
bool IsPlainName(const char* szName) {
  if (szName == nullptr || szName[0] == '\0') return false;
  if (std::strcmp(szName, ".") == 0 || std::strcmp(szName, "..") == 0) return false;
  return std::strpbrk(szName, "/\\") == nullptr;
}

// Appends to the list without clearing it, so ids already there stay in front.
std::uint32_t IdsOfXML(const std::string& xml, std::vector<std::uint32_t>* ids) {
  CEXMLFc doc;
  // The parser takes a writable, zero-terminated buffer, hence the copy instead of the constant
  // string.
  std::vector<char> text(xml.begin(), xml.end());
  text.push_back('\0');
  std::uint32_t rc = doc.XMLParse(text.data(), 0);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CEXMLFc::XMLParse() = %d\n", static_cast<int>(rc));
    return rc;
  }
  unsigned long* list = nullptr;
  unsigned long count = 0;
  rc = doc.GetIDsFromXML("ID", &list, &count);
  // Ownership is taken before the result is tested, so a list handed back together with an error
  // is freed as well.
  std::unique_ptr<unsigned long, void (*)(void*)> owned(list, [](void* p) { VyFree(p); });
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CEXMLFc::GetIDsFromXML() = %d\n", static_cast<int>(rc));
    return rc;
  }
  for (unsigned long i = 0; list != nullptr && i < count; ++i) ids->push_back(static_cast<std::uint32_t>(list[i]));
  return 0;
}

// The handler name is kept as a pointer for later log lines and must outlive the object. The debug
// switch is read once, so one request is logged either throughout or not at all.
CEngRequest::CEngRequest(CNetMng& net, const char* szHandler, ULONG ulCommand, const char* szClientIP)
    : m_net(net),
      m_szHandler(szHandler),
      m_ulCommand(ulCommand),
      m_szClientIP(szClientIP != nullptr ? szClientIP : ""),
      m_bDebug(g_uwEngDBG.load() != 0) {
  if (m_bDebug) xDBG(1, __FILE__, __LINE__, "%s() START\n", m_szHandler);
}

// Received files go unless m_bKeep is set; those given to Track go in either case. As this runs on
// each way out, handlers need no clean-up of their own on an error return.
CEngRequest::~CEngRequest() {
  if (!m_bKeep) {
    for (const std::string& f : m_files) uUnlink(f.c_str());
  }
  for (const std::string& f : m_always) uUnlink(f.c_str());
}

// On failure the client has already been answered through Fail, so the caller just returns the
// code. The structure is cleared first, which leaves the server id empty when bServerID is false.
std::uint32_t CEngRequest::Begin(VY_CONNDATA* lpConnData, bool bServerID) {
  std::memset(lpConnData, 0, sizeof *lpConnData);
  std::uint32_t rc = m_net.RealRecvData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "cNetMng.RealRecvData() = %d\n", static_cast<int>(rc));
    return Fail(rc);
  }
  rc = uGetSessionInfo(m_net, lpConnData);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "uGetSessionInfo() = %d\n", static_cast<int>(rc));
    return Fail(rc);
  }
  if (bServerID) {
    rc = Bounded(m_net, lpConnData->szSvrID, sizeof lpConnData->szSvrID, "server id");
    // An empty server id is allowed; one that is present must be a single path component.
    if (rc == 0 && lpConnData->szSvrID[0] != '\0' && !IsPlainName(lpConnData->szSvrID)) {
      xERR(__FILE__, __LINE__, "server id is not a plain name: %d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
      rc = QZ_INVALID_VALUE;
    }
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "cNetMng.GetLPSBYTE() = %d\n", static_cast<int>(rc));
      return Fail(rc);
    }
  }
  // The session is checked before any file is received, any queue
  // sequence taken or any directory made.
  rc = uCheckLoginInfo(m_ulCommand, lpConnData, m_szClientIP);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "uCheckLoginInfo() = %d\n", static_cast<int>(rc));
    return Fail(rc);
  }
  // SessionBeforeFile reads this flag, so RecvTmp and RecvAt refuse to work until this point has
  // been reached.
  m_bSessionChecked = true;
  return 0;
}

std::uint32_t CEngRequest::SessionBeforeFile() const {
  if (m_bSessionChecked) return 0;
  xERR(__FILE__, __LINE__, "%s: a file before the session was checked: %d = %s\n", m_szHandler,
       QZ_UNAUTHORIZED_ACCESS, "QZ_UNAUTHORIZED_ACCESS");
  return QZ_UNAUTHORIZED_ACCESS;
}

// The name serves the log only. Nothing matches it against the data, so a call out of order would
// read another field's value without noticing.
std::uint32_t CEngRequest::Num(const char* szName, std::uint32_t* lpValue) {
  *lpValue = 0;
  const std::uint32_t rc = m_net.GetULONG(lpValue);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "cNetMng.GetULONG(%s) = %d\n", szName, static_cast<int>(rc));
  } else if (m_bDebug) {
    xDBG(1, __FILE__, __LINE__, "%s = %lu\n", szName, static_cast<unsigned long>(*lpValue));
  }
  return rc;
}

// An item has one target: the number pointer is tried first, then the character pointer, and with
// both null it is a text field with its width.
std::uint32_t CEngRequest::Item::Read(CEngRequest& q) const {
  if (m_pNum != nullptr) return q.Num(m_szName, m_pNum);
  if (m_pChar != nullptr) return q.Char(m_szName, m_pChar);
  return q.Text(m_szName, m_szField, m_width);
}

// Reading stops at the first failure; the targets of later items are then left as they were.
std::uint32_t CEngRequest::Items(std::initializer_list<Item> items) {
  for (const Item& item : items) {
    if (const std::uint32_t rc = item.Read(*this); rc != 0) return rc;
  }
  return 0;
}

// A character travels as a full number, of which the low byte is kept: 0x152 becomes 0x52, the
// letter 'R'.
std::uint32_t CEngRequest::Char(const char* szName, char* lpValue) {
  std::uint32_t v = 0;
  const std::uint32_t rc = Num(szName, &v);
  *lpValue = static_cast<char>(v & 0xFF);
  return rc;
}

std::uint32_t CEngRequest::Text(const char* szName, char* szField, std::size_t width) {
  const std::uint32_t rc = Bounded(m_net, szField, width, szName);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "cNetMng.GetLPSBYTE(%s) = %d\n", szName, static_cast<int>(rc));
  } else if (m_bDebug) {
    xDBG(1, __FILE__, __LINE__, "%s = [%s]\n", szName, szField);
  }
  return rc;
}

// For texts without a fixed field. The limit counts bytes without a terminator, so a text of
// exactly ulMax passes, unlike in Bounded. The debug line gives the size and not the content.
std::uint32_t CEngRequest::LongText(const char* szName, std::string* lpText, std::uint32_t ulMax) {
  char* s = nullptr;
  std::uint32_t rc = m_net.GetLPSBYTE(&s);
  lpText->assign(s != nullptr ? s : "");
  VyFree(s);
  if (rc == 0 && lpText->size() > ulMax) {
    xERR(__FILE__, __LINE__, "%s longer than %lu bytes: %d = %s\n", szName, static_cast<unsigned long>(ulMax),
         QZ_OUT_OF_RANGE, "QZ_OUT_OF_RANGE");
    rc = QZ_OUT_OF_RANGE;
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "cNetMng.GetLPSBYTE(%s) = %d\n", szName, static_cast<int>(rc));
  } else if (m_bDebug) {
    xDBG(1, __FILE__, __LINE__, "%s = %zu bytes\n", szName, lpText->size());
  }
  return rc;
}

std::uint32_t CEngRequest::Ids(const char* szName, std::vector<std::uint32_t>* lpIds) {
  std::uint32_t* arr = nullptr;
  std::uint32_t count = 0;
  const std::uint32_t rc = m_net.GetLPULONG(&arr, &count);
  // Cleared whatever the result, so after a failed read the caller holds an empty list and no ids
  // from before.
  lpIds->clear();
  if (rc == 0 && arr != nullptr) lpIds->assign(arr, arr + count);
  VyFree(arr);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "cNetMng.GetLPULONG(%s) = %d\n", szName, static_cast<int>(rc));
  } else if (m_bDebug) {
    xDBG(1, __FILE__, __LINE__, "%s = %lu ids\n", szName, static_cast<unsigned long>(count));
  }
  return rc;
}

// Empty is a valid answer and is left for the caller to interpret; a non-empty id must pass
// IsPlainName.
std::uint32_t CEngRequest::FolderServer(char* szField, std::size_t width) {
  std::uint32_t rc = Text("szFldrSvrID", szField, width);
  if (rc == 0 && szField[0] != '\0' && !IsPlainName(szField)) {
    xERR(__FILE__, __LINE__, "folder server id is not a plain name: %d = %s\n", QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
    rc = QZ_INVALID_VALUE;
  }
  return rc;
}

std::uint32_t CEngRequest::MoveTarget(std::uint32_t* lpFldrID, std::vector<VY_PRJOBJ>* lpItems) {
  std::uint32_t rc = Num("ulFldrID", lpFldrID);
  if (rc == 0) {
    // Each record's three numbers turned to host order; a block whose size
    // is not 48 times its count is refused (1230) before any is read.
    rc = GetPrjObjs(m_net, lpItems);
    if (rc != 0) xERR(__FILE__, __LINE__, "GetPrjObjs() = %d\n", static_cast<int>(rc));
  }
  return rc;
}

// The path is written into the caller's buffer without a size being passed, so that buffer must
// hold whatever qxGetTmpFileName produces.
std::uint32_t CEngRequest::RecvTmp(char letter, char* szPath) {
  std::uint32_t rc = SessionBeforeFile();
  if (rc != 0) return rc;
  rc = qxGetTmpFileName(szPath);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "qxGetTmpFileName() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Registered before the transfer starts, so a file left half received by a failure is still
  // deleted by the destructor.
  m_files.emplace_back(szPath);
  rc = uGetFile(m_net, letter, szPath);
  if (rc != 0) xERR(__FILE__, __LINE__, "uGetFile() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEngRequest::RecvAt(char letter, const std::string& path) {
  if (const std::uint32_t rc = SessionBeforeFile(); rc != 0) return rc;
  // The request and its queue row name the file in a field of this width:
  // a longer name would be stored cut and the file never found again.
  if (path.size() >= sizeof(VY_WFILE::szFileName)) {
    xERR(__FILE__, __LINE__, "file name longer than %zu characters: %d = %s\n", sizeof(VY_WFILE::szFileName) - 1,
         QZ_OUT_OF_RANGE, "QZ_OUT_OF_RANGE");
    return QZ_OUT_OF_RANGE;
  }
  // Registered only after the length check: a refused name is not in the list, and a file that
  // already exists there is left alone.
  m_files.push_back(path);
  const std::uint32_t rc = uGetFile(m_net, letter, path.c_str());
  if (rc != 0) xERR(__FILE__, __LINE__, "uGetFile() = %d\n", static_cast<int>(rc));
  return rc;
}

// For files that must go even when the received ones are kept. An empty path is ignored, so
// callers may pass a name that was never set.
void CEngRequest::Track(const std::string& path) {
  if (!path.empty()) m_always.push_back(path);
}

// Returns the code it was given, so a handler can end with it directly; trouble in sending is
// logged and does not replace that code.
std::uint32_t CEngRequest::Fail(std::uint32_t rc) {
  // One request gets one answer. If an answer has gone out already, a second call sends nothing
  // and only passes the code on.
  if (m_bAck) return rc;
  m_bAck = true;
  const int sent = m_net.SendAck(static_cast<int>(rc));
  // SendAck gives back the code it sent; a different value means the ack failed, and nothing more
  // is written.
  if (sent != static_cast<int>(rc)) {
    xERR(__FILE__, __LINE__, "cNetMng.SendAck() = %d\n", sent);
    return rc;
  }
  m_net.SendLPSBYTE("");
  const std::uint32_t w = m_net.RealSendData();
  if (w != 0) xERR(__FILE__, __LINE__, "cNetMng.RealSendData() = %d\n", static_cast<int>(w));
  return rc;
}

std::uint32_t CEngRequest::Answer(std::uint32_t rc, const char* szProtocol,
                                  const std::function<void(CNetMng&)>& outputs,
                                  const std::vector<std::pair<char, std::string>>& files) {
  m_bAck = true;
  const int sent = m_net.SendAck(static_cast<int>(rc));
  if (sent != static_cast<int>(rc)) {
    xERR(__FILE__, __LINE__, "cNetMng.SendAck() = %d\n", sent);
    // The request's own error takes precedence over the sending error: 1230 stays 1230, while a 0
    // is replaced by what SendAck returned, so that the failure is not reported as success.
    return rc != 0 ? rc : static_cast<std::uint32_t>(sent);
  }
  // An error is answered by the ack alone; protocol letter, outputs and files belong to a
  // successful answer.
  if (rc != 0) return rc;
  m_net.SendLPSBYTE(szProtocol);
  if (outputs) outputs(m_net);
  std::uint32_t w = m_net.RealSendData();
  if (w != 0) {
    xERR(__FILE__, __LINE__, "cNetMng.RealSendData() = %d\n", static_cast<int>(w));
    return w;
  }
  // Files follow the flushed outputs in the order of the list, and the first that fails ends the
  // sending.
  for (const auto& [letter, path] : files) {
    w = uSendFile(m_net, letter, path.c_str());
    if (w != 0) return w;
  }
  return 0;
}

// For an operation that can succeed in part: the one code ulAlsoOn is sent with its outputs, like
// a success, and is still returned as the result. Each other code, 0 included, takes the normal
// way through Answer.
std::uint32_t CEngRequest::AnswerAlsoOn(std::uint32_t rc, std::uint32_t ulAlsoOn, const char* szProtocol,
                                        const std::function<void(CNetMng&)>& outputs) {
  if (rc == 0 || rc != ulAlsoOn) return Answer(rc, szProtocol, outputs);
  m_bAck = true;
  const int sent = m_net.SendAck(static_cast<int>(rc));
  if (sent != static_cast<int>(rc)) {
    xERR(__FILE__, __LINE__, "cNetMng.SendAck() = %d\n", sent);
    return rc;
  }
  m_net.SendLPSBYTE(szProtocol);
  if (outputs) outputs(m_net);
  const std::uint32_t w = m_net.RealSendData();
  if (w != 0) {
    xERR(__FILE__, __LINE__, "cNetMng.RealSendData() = %d\n", static_cast<int>(w));
    return w;
  }
  return rc;
}

VY_WFILE FileEntry(EWFileType type, std::uint32_t id, const std::string& path) {
  VY_WFILE f{};
  f.eFileType = type;
  f.ulFileID = id;
  // A longer path would be cut to the field here without an error; RecvAt refuses such names
  // beforehand.
  std::snprintf(f.szFileName, sizeof f.szFileName, "%s", path.c_str());
  return f;
}

VY_WFILENAME NameEntry(const std::string& path) {
  VY_WFILENAME f{};
  std::snprintf(f.szFileName, sizeof f.szFileName, "%s", path.c_str());
  return f;
}

// The process id for the log is set before the work starts. WaitThread then runs whatever the work
// returned, while the engine object still exists.
std::uint32_t WithEngine(const VY_CONNDATA& id, ULONG ulLogProcID, const std::function<std::uint32_t(CQZEng&)>& work) {
  CQZEng eng(&id);
  eng.SetLogProcID(ulLogProcID);
  const std::uint32_t rc = work(eng);
  eng.WaitThread();
  return rc;
}

std::uint32_t MoveByMode(CNetMng& net, const char* szHandler, ULONG ulCommand, const char* szClientIP,
                         MoveByModeOp op) {
  CEngRequest q(net, szHandler, ulCommand, szClientIP);
  VY_CONNDATA id{};
  // Begin has answered the client itself on failure, so Fail is not needed here; for the reads
  // below it is.
  if (std::uint32_t rc = q.Begin(&id, false); rc != 0) return rc;
  std::uint32_t mode = 0, fldrID = 0;
  std::vector<VY_PRJOBJ> items;
  std::uint32_t rc = q.Num("ulMode", &mode);
  // The folder server id goes into the connection data, which Begin left empty in this place. It
  // must be read before SetConnData hands the structure to the engine.
  if (rc == 0) rc = q.FolderServer(id.szSvrID, sizeof id.szSvrID);
  if (rc == 0) rc = q.MoveTarget(&fldrID, &items);
  if (rc != 0) return q.Fail(rc);
  CQZEng eng;
  eng.SetConnData(&id);
  VY_PRJOBJ* moved = nullptr;
  ULONG movedCount = 0;
  rc = (eng.*op)(mode, id.szSvrID, fldrID, items.empty() ? nullptr : items.data(), static_cast<ULONG>(items.size()),
                 &moved, &movedCount);
  // The array returned by the engine is owned from here on and released when the function ends,
  // after the answer below has read it.
  std::unique_ptr<VY_PRJOBJ, void (*)(void*)> owned(moved, [](void* p) { VyFree(p); });
  // When some items could not be moved, the client still receives the list along with the error
  // code. A null list is sent with a count of 0.
  rc = q.AnswerAlsoOn(rc, QZ_ERROR_ITEM_MOVE_NOT_SUCCESS, "G", [&](CNetMng& n) {
    SendPrjObjs(n, moved, moved != nullptr ? static_cast<std::uint32_t>(movedCount) : 0);
  });
  // Waited for after the answer, so the client does not have to wait for the engine's remaining
  // work.
  eng.WaitThread();
  return rc;
}

}  // namespace qzengsvc
