// The EDMS bridge client: one exchange per call (see qzedms.h).
#include "server/connectors/qzedms.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/connectors/socket_closer.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace {

constexpr const char* kDebugFlag = "_DEBUG_QZEDMS";
constexpr const char* kTempPrefix = "_qzedms";

enum class ItemKind { kText, kQueryText, kPasswd, kFlag, kRSType };

struct Item {
  ItemKind kind;
  const char* name;  // the argument's name in the debug lines
  const char* text;
  ULONG value;
};

Item Text(const char* name, const char* text) { return {ItemKind::kText, name, text, 0}; }
Item Passwd(const char* text) { return {ItemKind::kPasswd, "szPasswd", text, 0}; }
Item Flag(const char* name, ULONG value) { return {ItemKind::kFlag, name, nullptr, value}; }
Item RSType(ULONG value) { return {ItemKind::kRSType, "ulRecordSetType", nullptr, value}; }

// What follows acknowledgement 0.
enum class Reply { kNothing, kMessage, kMessageUnread, kFile };

struct Output {
  const char* label;  // "RetDocID", ...
  char* buffer;       // may be null: the item is read and dropped
  std::uint32_t size;
};

struct Exchange {
  const char* method;
  std::uint32_t code;
  std::vector<Item> items;
  std::vector<const char*> files;
  Reply reply = Reply::kNothing;
  std::vector<Output> outputs;
  char* filePath = nullptr;
  // Debug dump of a metadata file: after the message (UpdateDocumentInfo)
  // or after the document file (CreateDocumentEx).
  const char* metaFile = nullptr;
  bool metaAfterMessage = false;
};

using qzconn::SocketCloser;

const char* Shown(const char* text, const char* none) { return text ? text : none; }

// Writes the metadata file into the debug log (room for its length plus 200
// characters). A failure to read it changes nothing.
void DumpMetaData(int fDebug, const char* path) {
  if (!fDebug || path == nullptr || *path == '\0') return;
  xDBG(fDebug, __FILE__, __LINE__, "MetaData File = [%s]\n", path);
  char* data = nullptr;
  unsigned long length = 0;
  if (uReadFileData(path, &data, &length) != 0) return;
  xDBG(fDebug, __FILE__, __LINE__, "MetaData Length = %lu bytes\n", length);
  if (length > 0) {
    const unsigned long room = length + 200;
    xDBG(fDebug, __FILE__, __LINE__, room > 0x7FFFFFFFul ? 0x7FFFFFFF : static_cast<int>(room),
         "MetaData = [%s]\n", data);
  }
  VyFree(data);
}

// Takes one text item of the reply into a buffer of `size` bytes: a text
// that does not fit fails with QZ_NET_DATA_TOO_LONG and leaves the buffer
// empty.
std::uint32_t TakeText(CNetMng& net, char* buffer, std::uint32_t size) {
  char* text = nullptr;
  std::uint32_t rc = net.GetLPSBYTE(&text);
  if (rc != 0) return rc;
  const std::size_t len = text ? std::strlen(text) : 0;
  if (buffer != nullptr) {
    if (len >= size) {
      buffer[0] = '\0';
      rc = QZ_NET_DATA_TOO_LONG;
      xERR(__FILE__, __LINE__, "Reply text of %lu bytes does not fit %lu = %d\n", static_cast<unsigned long>(len),
           static_cast<unsigned long>(size), static_cast<int>(rc));
    } else {
      std::memcpy(buffer, text ? text : "", len + 1);
    }
  }
  VyFree(text);
  return rc;
}

std::uint32_t Connect(CNetMng& net, const char* host, ULONG port) {
  std::uint32_t rc = net.SocketConnect(host ? host : "", static_cast<std::uint32_t>(port));
  if (rc == QZ_NET_CONNECTION_REFUSED) rc = QZ_EDMS_CONNECTION_REFUSED;
  return rc;
}

std::uint32_t Run(int fDebug, const char* host, ULONG port, Exchange& x) {
  CNetMng net;
  std::uint32_t rc = Connect(net, host, port);
  if (rc != 0) {
    if (x.code != 70225) xERR(__FILE__, __LINE__, "CNetMng::SocketConnect() err.(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  SocketCloser closer(net);
  xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SocketConnect()\n");

  rc = net.SendCommand(x.code);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::SendCommand() err.(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendCommand(%lu)\n", static_cast<unsigned long>(x.code));

  for (const Item& it : x.items) {
    switch (it.kind) {
      case ItemKind::kText:
      case ItemKind::kQueryText:
        rc = net.SendLPSBYTE(it.text);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CNetMng::SendLPSBYTE(%s) err.(%lu)\n", Shown(it.text, "(NULL)"),
               static_cast<unsigned long>(rc));
          return rc;
        }
        xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendLPSBYTE(%s) = '%s'\n", it.name,
             Shown(it.text, it.kind == ItemKind::kQueryText ? "NULL" : "(NULL)"));
        break;
      case ItemKind::kPasswd:
        rc = net.SendLPSBYTE(it.text);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CNetMng::SendLPSBYTE() err.(%lu)\n", static_cast<unsigned long>(rc));
          return rc;
        }
        xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendLPSBYTE(szPasswd) = '%s'\n",
             it.text ? "(Not NULL)" : "(NULL)");
        break;
      case ItemKind::kFlag:
      case ItemKind::kRSType:
        rc = net.SendULONG(static_cast<std::uint32_t>(it.value));
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CNetMng::SendULONG(%lu) err.(%lu)\n", it.value, static_cast<unsigned long>(rc));
          return rc;
        }
        if (it.kind == ItemKind::kFlag) {
          xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendULONG(%s) = %s\n", it.name, it.value ? "TRUE" : "FALSE");
        } else {
          xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendULONG(ulRecordSetType) = %lu('%c')\n", it.value,
               static_cast<char>(it.value));
        }
        break;
    }
  }

  rc = net.RealSendData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::RealSendData() err.(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "CNetMng::RealSendData()\n");
  if (x.metaAfterMessage) DumpMetaData(fDebug, x.metaFile);

  for (std::size_t i = 0; i < x.files.size(); ++i) {
    const char* file = x.files[i];
    // A file that is missing fails here, after the message went out; the
    // connection is closed without reading an acknowledgement.
    rc = net.SendFileCompress(file ? file : "");
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::SendFileCompress(%s) err.(%lu)\n", Shown(file, "(NULL)"),
           static_cast<unsigned long>(rc));
      return rc;
    }
    xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendFileCompress(%s)\n", file);
    if (!x.metaAfterMessage && x.metaFile != nullptr && i == 0) DumpMetaData(fDebug, x.metaFile);
  }

  rc = static_cast<std::uint32_t>(net.GetAck(1));
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::GetAck() err.(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "CNetMng::GetAck()\n");

  switch (x.reply) {
    case Reply::kNothing:
      break;
    case Reply::kMessage:
    case Reply::kMessageUnread:
      rc = net.RealRecvData();
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CNetMng::RealRecvData() err.(%lu)\n", static_cast<unsigned long>(rc));
        return rc;
      }
      if (x.reply == Reply::kMessageUnread) break;
      for (const Output& o : x.outputs) {
        rc = TakeText(net, o.buffer, o.size);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CNetMng::GetLPSBYTE() err.(%lu)\n", static_cast<unsigned long>(rc));
          return rc;
        }
        xDBG(fDebug, __FILE__, __LINE__, "%s: [%s]\n", o.label, o.buffer ? o.buffer : "");
      }
      break;
    case Reply::kFile: {
      char path[QZ_EDMS_PATH_SIZE] = "";
      GetServerTempFileName(kTempPrefix, path);
      if (x.filePath != nullptr) std::memcpy(x.filePath, path, sizeof path);
      rc = net.GetFileUnCompress(path);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CNetMng::GetFileUnCompress(%s) err.(%lu)\n", path, static_cast<unsigned long>(rc));
        return rc;
      }
      xDBG(fDebug, __FILE__, __LINE__, "File Path: [%s]\n", path);
      break;
    }
  }
  return 0;
}

// The frame of every method but ConnectServer: START and END lines, and an
// escaped exception as 17101.
template <typename F>
int Call(int fDebug, const char* method, F&& body) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZEDMS::%s() START\n", method);
  std::uint32_t rc;
  try {
    rc = body();
  } catch (...) {
    rc = QZ_EDMS_EXCEPTION;
  }
  xDBG(fDebug, __FILE__, __LINE__, "CQZEDMS::%s() END = %d\n", method, static_cast<int>(rc));
  return static_cast<int>(rc);
}

}  // namespace

CQZEDMS::CQZEDMS() : fDebug(GetDebugFlag(kDebugFlag)) {}

CQZEDMS::~CQZEDMS() = default;

int CQZEDMS::SearchDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                            const char* szQueryParam, const char* szFolderID, int bRecursive,
                            ULONG ulRecordSetType, char* pszRSFile) {
  return Call(fDebug, "SearchDocument", [&] {
    Exchange x{"SearchDocument", 70201};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), {ItemKind::kQueryText, "szQueryParam", szQueryParam, 0},
               Text("szFolderID", szFolderID), Flag("bRecursive", static_cast<ULONG>(bRecursive)),
               RSType(ulRecordSetType)};
    x.reply = Reply::kFile;
    x.filePath = pszRSFile;
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::GetDocumentHistory(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                                const char* szDocID, const char* szVer, ULONG ulRecordSetType, char* pszRSFile) {
  return Call(fDebug, "GetDocumentHistory", [&] {
    Exchange x{"GetDocumentHistory", 70203};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("szDocID", szDocID), Text("szVer", szVer),
               RSType(ulRecordSetType)};
    x.reply = Reply::kFile;
    x.filePath = pszRSFile;
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::GetFolders(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                        const char* szParentFolderID, ULONG ulRecordSetType, char* pszRSFile) {
  return Call(fDebug, "GetFolders", [&] {
    Exchange x{"GetFolders", 70204};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("szParentFolderID", szParentFolderID),
               RSType(ulRecordSetType)};
    x.reply = Reply::kFile;
    x.filePath = pszRSFile;
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::GetDocumentList(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                             const char* szFolderID, ULONG ulRecordSetType, char* pszRSFile) {
  return Call(fDebug, "GetDocumentList", [&] {
    Exchange x{"GetDocumentList", 70205};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("szFolderID", szFolderID), RSType(ulRecordSetType)};
    x.reply = Reply::kFile;
    x.filePath = pszRSFile;
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::GetDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                         const char* szDocID, const char* szVer, char* pszFilePath) {
  return Call(fDebug, "GetDocument", [&] {
    Exchange x{"GetDocument", 70206};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("szDocID", szDocID), Text("szVer", szVer)};
    x.reply = Reply::kFile;
    x.filePath = pszFilePath;
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::GetLatestDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                               const char* szOriginDocID, char* pszFilePath) {
  return Call(fDebug, "GetLatestDocument", [&] {
    Exchange x{"GetLatestDocument", 70207};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("szOriginDocID", szOriginDocID)};
    x.reply = Reply::kFile;
    x.filePath = pszFilePath;
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::CreateDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                            const char* szName, const char* szFolderID, const char* szFileFormat, const char* szParam,
                            int bKeepCheckOut, const char* szDocFilePath, char* pszRetDocID, char* pszRetVer) {
  return Call(fDebug, "CreateDocument", [&] {
    Exchange x{"CreateDocument", 70210};
    x.items = {Text("szUserID", szUserID),     Passwd(szPasswd),
               Text("szName", szName),         Text("szFolderID", szFolderID),
               Text("szFileFormat", szFileFormat), Text("szParam", szParam),
               Flag("bKeepCheckOut", static_cast<ULONG>(bKeepCheckOut))};
    x.files = {szDocFilePath};
    x.reply = Reply::kMessage;
    x.outputs = {{"RetDocID", pszRetDocID, QZ_EDMS_ID_SIZE}, {"RetVer", pszRetVer, QZ_EDMS_VER_SIZE}};
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::CopyDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                          const char* szDocID, const char* szVer, const char* szFolderID, const char* szParam,
                          char* pszRetDocID, char* pszRetVer) {
  return Call(fDebug, "CopyDocument", [&] {
    Exchange x{"CopyDocument", 70211};
    x.items = {Text("szUserID", szUserID),     Passwd(szPasswd), Text("szDocID", szDocID), Text("szVer", szVer),
               Text("szFolderID", szFolderID), Text("szParam", szParam)};
    x.reply = Reply::kMessage;
    x.outputs = {{"RetDocID", pszRetDocID, QZ_EDMS_ID_SIZE}, {"RetVer", pszRetVer, QZ_EDMS_VER_SIZE}};
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::CopyLatesetDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                                 const char* szOriginDocID, const char* szFolderID, const char* szParam,
                                 char* pszRetDocID, char* pszRetVer) {
  return Call(fDebug, "CopyLatesetDocument", [&] {
    Exchange x{"CopyLatesetDocument", 70212};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("szOriginDocID", szOriginDocID),
               Text("szFolderID", szFolderID), Text("szParam", szParam)};
    x.reply = Reply::kMessage;
    x.outputs = {{"RetDocID", pszRetDocID, QZ_EDMS_ID_SIZE}, {"RetVer", pszRetVer, QZ_EDMS_VER_SIZE}};
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::DeleteDocument(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                            const char* szDocID, const char* szVer) {
  return Call(fDebug, "DeleteDocument", [&] {
    Exchange x{"DeleteDocument", 70215};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("szDocID", szDocID), Text("szVer", szVer)};
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::CheckOut(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                      const char* szDocID, const char* szVer, int bDownloadFile, char* pszFilePath) {
  return Call(fDebug, "CheckOut", [&] {
    Exchange x{"CheckOut", 70218};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("szDocID", szDocID), Text("szVer", szVer),
               Flag("bDownloadFile", static_cast<ULONG>(static_cast<std::uint32_t>(bDownloadFile)))};
    if (bDownloadFile == 1) {
      x.reply = Reply::kFile;
      x.filePath = pszFilePath;
    }
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::UndoCheckOut(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                          const char* szDocID, const char* szVer) {
  return Call(fDebug, "UndoCheckOut", [&] {
    Exchange x{"UndoCheckOut", 70219};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("szDocID", szDocID), Text("szVer", szVer)};
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::CheckIn(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                     const char* szDocID, const char* szVer, const char* szFilePath, const char* szParam,
                     char* pszRetDocID, char* pszRetVer) {
  return Call(fDebug, "CheckIn", [&] {
    Exchange x{"CheckIn", 70220};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("szDocID", szDocID), Text("szVer", szVer),
               Text("szParam", szParam)};
    x.files = {szFilePath};
    x.reply = Reply::kMessage;
    x.outputs = {{"RetDocID", pszRetDocID, QZ_EDMS_ID_SIZE}, {"RetVer", pszRetVer, QZ_EDMS_VER_SIZE}};
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::GetFolderID(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                         const char* szFolderPath, char* pszRetFolderID) {
  return Call(fDebug, "GetFolderID", [&] {
    Exchange x{"GetFolderID", 70221};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("szFolderPath", szFolderPath)};
    x.reply = Reply::kMessage;
    x.outputs = {{"RetFolderID", pszRetFolderID, QZ_EDMS_ID_SIZE}};
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::GetLatestVersion(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                              const char* szOriginDocID, char* pszDocID, char* pszVer) {
  return Call(fDebug, "GetLatestVersion", [&] {
    Exchange x{"GetLatestVersion", 70222};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("szOriginDocID", szOriginDocID)};
    x.reply = Reply::kMessage;
    x.outputs = {{"RetDocID", pszDocID, QZ_EDMS_ID_SIZE}, {"RetVer", pszVer, QZ_EDMS_VER_SIZE}};
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::ConnectServer(const char* pszSvrIP, ULONG ulPort, const char* pszUserID, const char* pszPasswd,
                           char* pszFilePath) {
  static const char* const kName = "CQZEDMS::ConnectServer()";
  xDBG(fDebug, __FILE__, __LINE__, "%s START\n", kName);
  std::uint32_t rc = 0;
  try {
    CNetMng net;
    rc = Connect(net, pszSvrIP, ulPort);
    if (rc == 0) {
      SocketCloser closer(net);
      const char* shownPasswd = pszPasswd ? "NOT NULL" : "NULL";
      rc = net.SendCommand(70223);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "%s, CNetMng::SendCommand(%lu) = %d\n", kName, 70223ul, static_cast<int>(rc));
      } else {
        xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendCommand(%lu) = %d\n", 70223ul, 0);
        rc = net.SendLPSBYTE(pszUserID);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "%s, CNetMng::SendLPSBYTE(pszUserID:%s) = %d\n", kName, Shown(pszUserID, "NULL"),
               static_cast<int>(rc));
        } else {
          xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendLPSBYTE(pszUserID:%s) = %d\n", Shown(pszUserID, "NULL"), 0);
          rc = net.SendLPSBYTE(pszPasswd);
          if (rc != 0) {
            xERR(__FILE__, __LINE__, "%s, CNetMng::SendLPSBYTE(pszPasswd:%s) = %d\n", kName, shownPasswd,
                 static_cast<int>(rc));
          } else {
            xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendLPSBYTE(pszPasswd:%s) = %d\n", shownPasswd, 0);
          }
        }
      }
      if (rc == 0) {
        rc = net.RealSendData();
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "%s, CNetMng::RealSendData() = %d\n", kName, static_cast<int>(rc));
        } else {
          xDBG(fDebug, __FILE__, __LINE__, "CNetMng::RealSendData() = %d\n", 0);
        }
      }
      if (rc == 0) {
        rc = static_cast<std::uint32_t>(net.GetAck(1));
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "%s, CNetMng::GetAck() = %d\n", kName, static_cast<int>(rc));
        } else {
          xDBG(fDebug, __FILE__, __LINE__, "CNetMng::GetAck() = %d\n", 0);
        }
        // Acknowledgement 17103 is the bridge's success with a warning: its
        // result file follows all the same.
        if (rc == 0 || rc == QZ_EDMS_CONNECT_WARNING) {
          char path[QZ_EDMS_PATH_SIZE] = "";
          GetServerTempFileName(kTempPrefix, path);
          if (pszFilePath != nullptr) std::memcpy(pszFilePath, path, sizeof path);
          const std::uint32_t frc = net.GetFileUnCompress(path);
          if (frc != 0) {
            xERR(__FILE__, __LINE__, "%s, CNetMng::GetFileUnCompress(pszFilePath:%s) = %d\n", kName, path,
                 static_cast<int>(frc));
            if (rc == 0) rc = frc;
          } else {
            xDBG(fDebug, __FILE__, __LINE__, "CNetMng::GetFileUnCompress(pszFilePath:%s) = %d\n", path, 0);
          }
        }
      }
    }
  } catch (...) {
    rc = QZ_EDMS_EXCEPTION;
    xERR(__FILE__, __LINE__, "%s, Unhandled excpetion = %d\n", kName, static_cast<int>(rc));
  }
  xDBG(fDebug, __FILE__, __LINE__, "%s END = %d\n", kName, static_cast<int>(rc));
  return static_cast<int>(rc);
}

int CQZEDMS::GetColumns(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                        const char* szFolderID, ULONG ulRecordSetType, char* pszRSFile) {
  return Call(fDebug, "GetColumns", [&] {
    Exchange x{"GetColumns", 70224};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("szFolderID", szFolderID), RSType(ulRecordSetType)};
    x.reply = Reply::kFile;
    x.filePath = pszRSFile;
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::GetDMServerInfo(const char* szSvrIP, ULONG ulPort, const char* /*szUserID*/, const char* /*szPasswd*/,
                             char* pszInfoXMLFile) {
  return Call(fDebug, "GetDMServerInfo", [&] {
    Exchange x{"GetDMServerInfo", 70225};
    x.reply = Reply::kFile;
    x.filePath = pszInfoXMLFile;
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::UpdateDocumentInfo(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                                const char* pszOriginDocID, const char* pszMetaXMLFilePath) {
  return Call(fDebug, "UpdateDocumentInfo", [&] {
    Exchange x{"UpdateDocumentInfo", 70226};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd), Text("pszOriginDocID", pszOriginDocID)};
    x.files = {pszMetaXMLFilePath};
    x.reply = Reply::kMessageUnread;
    x.metaFile = pszMetaXMLFilePath;
    x.metaAfterMessage = true;
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::CreateDocumentEx(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                              const char* szName, const char* szFolderID, const char* szFileFormat,
                              const char* szParam, int bKeepCheckOut, const char* szDocFilePath,
                              const char* szMetaXMLFilePath, char* pszRetDocID, char* pszRetVer) {
  return Call(fDebug, "CreateDocumentEx", [&] {
    const bool bMetaXMLFile = szMetaXMLFilePath != nullptr && *szMetaXMLFilePath != '\0';
    Exchange x{"CreateDocumentEx", 70230};
    x.items = {Text("szUserID", szUserID),
               Passwd(szPasswd),
               Text("szName", szName),
               Text("szFolderID", szFolderID),
               Text("szFileFormat", szFileFormat),
               Text("szParam", szParam),
               Flag("bKeepCheckOut", static_cast<ULONG>(bKeepCheckOut)),
               Flag("bMetaXMLFile", bMetaXMLFile ? 1ul : 0ul)};
    x.files = {szDocFilePath};
    if (bMetaXMLFile) {
      x.files.push_back(szMetaXMLFilePath);
      x.metaFile = szMetaXMLFilePath;
    }
    x.reply = Reply::kMessage;
    x.outputs = {{"RetDocID", pszRetDocID, QZ_EDMS_ID_SIZE}, {"RetVer", pszRetVer, QZ_EDMS_VER_SIZE}};
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}

int CQZEDMS::GetDocumentURL(const char* szSvrIP, ULONG ulPort, const char* szUserID, const char* szPasswd,
                            const char* pszMetaXMLFilePath, char* pszURL) {
  return Call(fDebug, "GetDocumentURL", [&] {
    Exchange x{"GetDocumentURL", 70231};
    x.items = {Text("szUserID", szUserID), Passwd(szPasswd)};
    x.files = {pszMetaXMLFilePath};
    x.reply = Reply::kMessage;
    x.outputs = {{"URL", pszURL, QZ_EDMS_ID_SIZE}};
    return Run(fDebug, szSvrIP, ulPort, x);
  });
}
