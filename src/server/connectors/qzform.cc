// The form server client: one exchange per call (see qzform.h).
#include "server/connectors/qzform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/connectors/socket_closer.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

// Turns each command into one connection to the form server: send a request block and files, read
// the reply, close. The simple commands fill an Exchange and leave the rest to Run, which has Open
// do the part common to all commands and then reads the reply's items in order. InvokeWebService
// calls Open itself, because the number of files it gets back is known only from the reply. Call
// wraps them all, logs start and end and turns exceptions into a code. Received files land under
// server temporary names that are handed to the caller, and this counter, shared by all objects,
// numbers the requests.
std::atomic<int> CQZFORM::nSequenceID{0};

namespace {

constexpr const char* kTempPrefix = "_qzform";
// File lists are flat arrays of slots of this size, one name in each; a slot that begins with a
// zero byte ends the list.
constexpr std::size_t kSlot = QZ_NAME_SLOT;

using qzconn::SocketCloser;

// Formatting a null pointer with %s is undefined, so texts that may be null go through this before
// they are logged.
const char* Shown(const char* text) { return text ? text : "(NULL)"; }

// The pointers are borrowed, so the texts, paths and buffers behind them must live until the
// exchange is over. The order inside each vector is the order on the wire.
struct Exchange {
  std::uint32_t code = 0;
  std::vector<const char*> texts;      // LPSBYTE items, in order
  bool withCount = false;              // a ULONG after the texts
  std::uint32_t count = 0;
  std::vector<const char*> files;      // sent after the block, plain mode
  char** urlInfo = nullptr;            // one LPSBYTE response item, when set
  std::vector<char*> received;         // files of the response, in order
};

// Connects, sends the request block and the files, reads the reply block and
// its message type. On 0 the framer stands at the response items.
std::uint32_t Open(int fDebug, const char* host, ULONG port, CNetMng& net, const Exchange& x) {
  // net belongs to the caller and stays open on return, since the response items are still to be
  // read; closing it is left to the caller's SocketCloser.
  std::uint32_t rc = net.SocketConnect(host, static_cast<std::uint32_t>(port));
  if (rc != 0) {
    if (rc == QZ_NET_CONNECTION_REFUSED) rc = QZ_ERROR_FORM_CANNOT_CONNECT;
    xERR(__FILE__, __LINE__, "CNetMng::SocketConnect() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = net.SendCommand(x.code);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::SendCommand() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Each request takes a new number, which lets the log lines of calls running at the same time be
  // told apart.
  const int seq = CQZFORM::GetNextSequenceID();
  rc = net.SendULONG(static_cast<std::uint32_t>(seq));
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::SendULONG(%lu) = %d\n", static_cast<unsigned long>(seq), static_cast<int>(rc));
    return rc;
  }
  rc = net.SendSBYTE(static_cast<char>(CQZFORM::QZFORM_MESSAGE_TYPE_REQUEST));
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::SendSBYTE(%d) = %d\n", CQZFORM::QZFORM_MESSAGE_TYPE_REQUEST,
         static_cast<int>(rc));
    return rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "Sequence ID = %d\n", seq);
  for (const char* t : x.texts) {
    rc = net.SendLPSBYTE(t);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::SendLPSBYTE(%s) = %d\n", Shown(t), static_cast<int>(rc));
      return rc;
    }
    xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendLPSBYTE(%s)\n", Shown(t));
  }
  // A separate flag is needed because 0 is a real count: a web service call without attachments
  // still has to send it.
  if (x.withCount) {
    rc = net.SendULONG(x.count);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::SendULONG(%lu) = %d\n", static_cast<unsigned long>(x.count),
           static_cast<int>(rc));
      return rc;
    }
  }
  rc = net.RealSendData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::RealSendData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The files follow only after the block has gone out, and the reply is read only after the last
  // file.
  for (const char* f : x.files) {
    rc = net.SendFile(f ? f : "");
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::SendFile(%s) = %d\n", Shown(f), static_cast<int>(rc));
      return rc;
    }
    xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendFile(%s)\n", f);
  }
  rc = net.RealRecvData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::RealRecvData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::uint32_t replySeq = 0;
  rc = net.GetULONG(&replySeq);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::GetULONG(%lu) for sequence ID - err.(%lu)\n",
         static_cast<unsigned long>(replySeq), static_cast<unsigned long>(rc));
    return rc;
  }
  char type = 0;
  rc = net.GetSBYTE(&type);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::GetSBYTE(%d) for message type - err.(%lu)\n", type,
         static_cast<unsigned long>(rc));
    return rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "Reply sequence ID = %lu, message type = %d\n",
       static_cast<unsigned long>(replySeq), type);
  // An error reply carries a code and a message where the response items would be. The code
  // becomes the return value, so callers get the server's codes and local ones through the same
  // channel.
  if (type == CQZFORM::QZFORM_MESSAGE_TYPE_ERROR) {
    std::uint32_t code = 0;
    rc = net.GetULONG(&code);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::GetULONG(%lu) = %d\n", static_cast<unsigned long>(code),
           static_cast<int>(rc));
      return rc;
    }
    char* message = nullptr;
    rc = net.GetLPSBYTE(&message);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::GetLPSBYTE(%s) = %d\n", "(NULL)", static_cast<int>(rc));
      return rc;
    }
    xERR(__FILE__, __LINE__, "Error Code: [%lu]\n", static_cast<unsigned long>(code));
    xERR(__FILE__, __LINE__, "Error Message: [%s]\n", message ? message : "");
    VyFree(message);
    // An error reply is a failure even when the server puts 0 in it.
    return code != 0 ? code : static_cast<std::uint32_t>(QZ_ERROR_FORM_INVALID_MESSAGE_TYPE);
  }
  if (type != CQZFORM::QZFORM_MESSAGE_TYPE_RESPONSE) {
    xERR(__FILE__, __LINE__, "Unknown message type %d = %d\n", type, QZ_ERROR_FORM_INVALID_MESSAGE_TYPE);
    return QZ_ERROR_FORM_INVALID_MESSAGE_TYPE;
  }
  return 0;
}

std::uint32_t ReceiveInto(int fDebug, CNetMng& net, char* buffer) {
  char path[QZ_TEMP_NAME_SIZE] = "";
  GetServerTempFileName(kTempPrefix, path);
  // The name is handed over before the transfer, so that a caller can remove a partial file when
  // GetFile fails. The whole array is copied, so the buffer must hold QZ_TEMP_NAME_SIZE bytes.
  // With a null buffer the file is still read, which keeps the following items in step.
  if (buffer != nullptr) std::memcpy(buffer, path, sizeof path);
  const std::uint32_t rc = net.GetFile(path);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::GetFile(%s) = %d\n", path, static_cast<int>(rc));
    return rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "CNetMng::GetFile(%s)\n", path);
  return 0;
}

std::uint32_t Run(int fDebug, const char* host, ULONG port, Exchange& x) {
  CNetMng net;
  // Set up before Open, because Open can fail when the connection already stands.
  SocketCloser closer(net);
  std::uint32_t rc = Open(fDebug, host, port, net, x);
  if (rc != 0) return rc;
  // The text comes before the files and is read only with urlInfo set, so for a command whose
  // reply contains it the pointer must not be null. The string then belongs to the caller.
  if (x.urlInfo != nullptr) {
    char* text = nullptr;
    rc = net.GetLPSBYTE(&text);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::GetLPSBYTE(%s) = %d\n", "(NULL)", static_cast<int>(rc));
      return rc;
    }
    *x.urlInfo = text;
  }
  for (char* out : x.received) {
    rc = ReceiveInto(fDebug, net, out);
    if (rc != 0) return rc;
  }
  return 0;
}

// The method name serves the log only, and the END line appears only for 0. By the time an
// exception is caught, the body's locals are gone, so the socket has been closed.
template <typename F>
int Call(int fDebug, const char* method, F&& body) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZFORM::%s() START\n", method);
  std::uint32_t rc;
  try {
    rc = body();
  } catch (...) {
    rc = QZ_ERROR_FORM_EXCEPTION;
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", static_cast<int>(rc));
  }
  if (rc == 0) xDBG(fDebug, __FILE__, __LINE__, "CQZFORM::%s() END = %d\n", method, 0);
  return static_cast<int>(rc);
}

// A command that sends files (plain) and receives files, and the URL text
// before them where urlInfo is given; framed by Call.
int FileCommand(int fDebug, const char* host, ULONG port, const char* method, std::uint32_t code,
                std::vector<const char*> files, std::vector<char*> received, char** urlInfo = nullptr) {
  return Call(fDebug, method, [&] {
    Exchange x;
    x.code = code;
    x.files = std::move(files);
    x.urlInfo = urlInfo;
    x.received = std::move(received);
    return Run(fDebug, host, port, x);
  });
}

// A zero-filled list of `count` slots and one more zero byte.
char* NewList(ULONG count) {
  // The zero fill makes each unused slot an end mark, so GetFileArraySize counts only the names
  // stored so far, even if receiving stops halfway. The extra byte ends a full list: two names
  // take 2 * kSlot + 1 bytes, with the mark at index 2 * kSlot. A count of 0 gives an empty list,
  // not null.
  const std::size_t bytes = static_cast<std::size_t>(count) * kSlot + 1;
  auto* list = static_cast<char*>(VyMalloc(bytes));
  if (list != nullptr) std::memset(list, 0, bytes);
  return list;
}

// Removes the file on every path.
class Unlinker {
 public:
  Unlinker() = default;
  ~Unlinker() {
    // Results are ignored, because a registered file may never have been created.
    for (const auto& p : paths_) ::unlink(p.c_str());
  }
  // A copy would remove the same files a second time, possibly while the other object still needs
  // them.
  Unlinker(const Unlinker&) = delete;
  Unlinker& operator=(const Unlinker&) = delete;
  void Add(const std::string& p) { paths_.push_back(p); }

 private:
  std::vector<std::string> paths_;
};

}  // namespace

// Only stores the address, cut to the field if too long; each command makes its own connection
// later.
CQZFORM::CQZFORM(const char* szSvrIP, ULONG ulPort) : m_szSvrIP{}, m_ulPort(ulPort), fDebug(0) {
  std::snprintf(m_szSvrIP, sizeof m_szSvrIP, "%s", szSvrIP ? szSvrIP : "");
  fDebug = GetDebugFlag("_DEBUG_QZFORM");
}

CQZFORM::~CQZFORM() = default;

// fetch_add returns the value before the addition, so the first number is 1. As it is one atomic
// step, two threads calling at once get different numbers.
int CQZFORM::GetNextSequenceID() { return nSequenceID.fetch_add(1) + 1; }

ULONG CQZFORM::GetFileArraySize(const char* lpList) {
  // Null counts as an empty list. Otherwise the list must have its end mark: three names need a
  // zero byte at 3 * kSlot, as NewList provides.
  if (lpList == nullptr) return 0;
  ULONG n = 0;
  while (lpList[static_cast<std::size_t>(n) * kSlot] != '\0') ++n;
  return n;
}

int CQZFORM::DoCommandWebServiceApp(std::uint32_t ulCode, const char* szAppID, const char* szXMLDoc) {
  // Any code other than 75501 is logged as a modification, so a further command sent through here
  // needs its own name.
  return Call(fDebug, ulCode == 75501 ? "RegisterWebServiceApp" : "ModifyWebServiceApp", [&] {
    Exchange x;
    x.code = ulCode;
    x.texts = {szAppID};
    x.files = {szXMLDoc};
    return Run(fDebug, m_szSvrIP, m_ulPort, x);
  });
}

int CQZFORM::RegisterWebServiceApp(const char* szAppID, const char* szXMLDoc) {
  return DoCommandWebServiceApp(75501, szAppID, szXMLDoc);
}

int CQZFORM::ModifyWebServiceApp(const char* szAppID, const char* szXMLDoc) {
  return DoCommandWebServiceApp(75502, szAppID, szXMLDoc);
}

int CQZFORM::RemoveWebServiceApp(const char* szXMLDoc) {
  // Unlike registering and modifying, this sends no application id, only the document.
  return Call(fDebug, "RemoveWebServiceApp", [&] {
    Exchange x;
    x.code = 75503;
    x.files = {szXMLDoc};
    return Run(fDebug, m_szSvrIP, m_ulPort, x);
  });
}

int CQZFORM::GetWebServiceAppInfo(const char* szXMLDoc, char* pszInfoPath) {
  // The path parameter is an output buffer of QZ_TEMP_NAME_SIZE bytes. Nothing here deletes the
  // file it names, so that is up to the caller.
  return FileCommand(fDebug, m_szSvrIP, m_ulPort, "GetWebServiceAppInfo", 75504, {szXMLDoc}, {pszInfoPath});
}

int CQZFORM::GetWSDLList(char* pszListPath) {
  return FileCommand(fDebug, m_szSvrIP, m_ulPort, "GetWSDLList", 75505, {}, {pszListPath});
}

int CQZFORM::GetXMLBoundQJF(const char* szFormFile, const char* szXMLDoc, char* pszResultForm) {
  return FileCommand(fDebug, m_szSvrIP, m_ulPort, "GetXMLBoundQJF", 75511, {szFormFile, szXMLDoc}, {pszResultForm});
}

int CQZFORM::GetXMLFromQJF(const char* szFormFile, const char* szXMLDoc, char* pszResultXML) {
  return FileCommand(fDebug, m_szSvrIP, m_ulPort, "GetXMLFromQJF", 75512, {szFormFile, szXMLDoc}, {pszResultXML});
}

int CQZFORM::GetHTMLPublishingInfo(const char* szFormFile, char** ppszURLInfo, char* pszDataXML) {
  return FileCommand(fDebug, m_szSvrIP, m_ulPort, "GetHTMLPublishingInfo", 75513, {szFormFile}, {pszDataXML},
                     ppszURLInfo);
}

int CQZFORM::GetXMLBoundHTMLPublishingInfo(const char* szFormFile, const char* szXMLDoc, char** ppszURLInfo,
                                           char* pszDataXML) {
  return FileCommand(fDebug, m_szSvrIP, m_ulPort, "GetXMLBoundHTMLPublishingInfo", 75514, {szFormFile, szXMLDoc},
                     {pszDataXML}, ppszURLInfo);
}

int CQZFORM::GetDataBoundQJF(const char* szFormFile, const char* szDataXML, char* pszResultForm) {
  return FileCommand(fDebug, m_szSvrIP, m_ulPort, "GetDataBoundQJF", 75515, {szFormFile, szDataXML}, {pszResultForm});
}

int CQZFORM::GetDataBoundQJFAndXMLFromData(const char* szFormFile, const char* szDataXML, const char* szXMLDoc,
                                           char* pszResultForm, char* pszResultXML) {
  // Buffers are matched to the returned files by position alone, form first and XML second;
  // swapping them would exchange the two names without an error.
  return FileCommand(fDebug, m_szSvrIP, m_ulPort, "GetDataBoundQJFAndXMLFromData", 75516,
                     {szFormFile, szDataXML, szXMLDoc}, {pszResultForm, pszResultXML});
}

// 75506. Each attachment goes gzip-compressed through a server temporary
// copy that is removed after the call; the returned files arrive compressed,
// are gunzipped into "<temporary name>.unzipped" (the name handed out), and
// the compressed copy is removed. The first N - A returned files are file
// variables, the last A the returned attachments; a reply with fewer files
// than attachments sent is refused with 16011.
int CQZFORM::InvokeWebService(const char* szSvrID, const char* szAppID, const char* szPVFile,
                              const char* szMappingFile, const char* szAttachIndexInfo, const char* lpAttachList,
                              char* pszRetPVFile, char** ppRetFilePVList, char** ppszRetAttachIndexInfo,
                              char** ppRetAttachList) {
  return Call(fDebug, "InvokeWebService", [&]() -> std::uint32_t {
    const ULONG A = GetFileArraySize(lpAttachList);
    // Declared before net and closer and so destroyed after them: the socket is closed before the
    // temporary files are removed.
    Unlinker cleanup;
    std::vector<std::string> zipped;
    // Compress the attachments first: a failure sends nothing.
    for (ULONG i = 0; i < A; ++i) {
      const char* path = lpAttachList + static_cast<std::size_t>(i) * kSlot;
      char temp[QZ_TEMP_NAME_SIZE] = "";
      GetServerTempFileName(kTempPrefix, temp);
      // Registered before the compression starts, so a half-written copy is removed on failure
      // too.
      cleanup.Add(temp);
      // strnlen keeps the name inside its slot even if it fills the slot without a terminator.
      std::uint32_t crc = file_compress(std::string(path, strnlen(path, kSlot)).c_str(), temp);
      if (crc == QZ_CANNOT_OPEN_FILE) crc = QZ_NO_SUCH_FILE;
      if (crc != 0) {
        xERR(__FILE__, __LINE__, "file_compress(%s) = %d\n", path, static_cast<int>(crc));
        return crc;
      }
      zipped.push_back(temp);
    }
    Exchange x;
    x.code = 75506;
    x.texts = {szSvrID, szAppID, szAttachIndexInfo};
    x.withCount = true;
    x.count = static_cast<std::uint32_t>(A);
    // Pointers are taken only now that zipped is complete, because growing the vector could move
    // its strings and leave earlier pointers dangling.
    for (const auto& z : zipped) x.files.push_back(z.c_str());
    x.files.push_back(szPVFile);
    x.files.push_back(szMappingFile);

    CNetMng net;
    SocketCloser closer(net);
    std::uint32_t rc = Open(fDebug, m_szSvrIP, m_ulPort, net, x);
    if (rc != 0) return rc;
    char* info = nullptr;
    // Read even when the caller does not want it, since the file count comes after it in the
    // reply.
    rc = net.GetLPSBYTE(&info);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::GetLPSBYTE(%s) = %d\n", "(NULL)", static_cast<int>(rc));
      return rc;
    }
    if (ppszRetAttachIndexInfo != nullptr) {
      *ppszRetAttachIndexInfo = info;
    } else {
      VyFree(info);
    }
    std::uint32_t N = 0;
    rc = net.GetULONG(&N);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::GetULONG(%lu) for result file count - err.(%lu)\n",
           static_cast<unsigned long>(N), static_cast<unsigned long>(rc));
      return rc;
    }
    // Without this check the unsigned N - A would wrap round to a huge number. With N = 5 and A =
    // 2, fileVars is 3: files 0 to 2 are file variables, 3 and 4 attachments.
    if (N < A) {
      xERR(__FILE__, __LINE__, "Result file count %lu < attachment count %lu = %d\n", static_cast<unsigned long>(N),
           A, QZ_ERROR_FORM_INVALID_REPLY);
      return QZ_ERROR_FORM_INVALID_REPLY;
    }
    const ULONG fileVars = N - A;
    char* pvList = NewList(fileVars);
    char* attList = NewList(A);
    // Both lists are made before either is handed out, so a shortage of memory frees both and
    // leaves the caller's list pointers untouched.
    if (pvList == nullptr || attList == nullptr) {
      VyFree(pvList);
      VyFree(attList);
      return QZ_INSUFFICIENT_MEMORY;
    }
    // Handed out before the files arrive, so after a later error the caller still holds the lists,
    // with the names stored until then, and has to free them. For a list that is not wanted the
    // local pointer becomes null, and the loop below receives its files without storing names.
    if (ppRetFilePVList != nullptr) {
      *ppRetFilePVList = pvList;
    } else {
      VyFree(pvList);
      pvList = nullptr;
    }
    if (ppRetAttachList != nullptr) {
      *ppRetAttachList = attList;
    } else {
      VyFree(attList);
      attList = nullptr;
    }
    for (std::uint32_t i = 0; i < N; ++i) {
      char temp[QZ_TEMP_NAME_SIZE] = "";
      rc = ReceiveInto(fDebug, net, temp);
      // Registered before rc is tested, so that a partly received file is removed as well.
      cleanup.Add(temp);
      if (rc != 0) return rc;
      const std::string plain = std::string(temp) + ".unzipped";
      // A length equal to kSlot is refused too, as the terminating zero needs the last byte of the
      // slot.
      if (plain.size() >= kSlot) {
        xERR(__FILE__, __LINE__, "No room for the suffix: %s = %d\n", temp, QZ_INVALID_VALUE);
        return QZ_INVALID_VALUE;
      }
      rc = file_uncompress(temp, plain.c_str());
      if (rc != 0) {
        ::unlink(plain.c_str());
        xERR(__FILE__, __LINE__, "file_uncompress(%s) = %d\n", temp, static_cast<int>(rc));
        return rc;
      }
      char* list = i < fileVars ? pvList : attList;
      // Attachments count from 0 in their own list: with three file variables, file 4 goes to
      // attachment slot 1.
      const std::size_t slot = i < fileVars ? i : i - fileVars;
      if (list != nullptr) std::memcpy(list + slot * kSlot, plain.c_str(), plain.size() + 1);
    }
    // The last item of the reply is not gunzipped and not registered for cleanup, so it stays on
    // disk under the name given to the caller.
    return ReceiveInto(fDebug, net, pszRetPVFile);
  });
}
