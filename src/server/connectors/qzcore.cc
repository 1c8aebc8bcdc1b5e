// The web-service application server client: one exchange per call (see
// qzcore.h).
#include "server/connectors/qzcore.h"

#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/qzstring.h"
#include "server/connectors/socket_closer.h"
#include "server/dbo/server_util.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace {

constexpr const char* kTempPrefix = "_qzcore";
constexpr std::size_t kSlot = QZ_NAME_SLOT;

using qzconn::SocketCloser;

const char* Shown(const char* text) { return text ? text : "(NULL)"; }

// Canned replies answer only while the setting is on (read on every call, so
// that turning it off needs no restart).
bool CannedRepliesOn() {
  char value[32] = "";
  jzGetPrivateProfileString("Core", "UseCannedReplies", "FALSE", value, sizeof value, GetServerIniPath());
  return strcasecmp(value, "TRUE") == 0;
}

std::string InBinDir(const char* name) { return std::string(GetBinDir()) + "/" + name; }

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The canned file of a command, when canned replies are on and it exists.
bool Canned(const char* name) { return CannedRepliesOn() && FileExists(InBinDir(name)); }

// What a canned list line may name: a file directly in the program
// directory (a relative line is taken from there). The resolved path goes to
// `out`; anything else is refused.
bool CannedListPath(const std::string& line, std::string* out) {
  char bin[PATH_MAX];
  if (::realpath(GetBinDir(), bin) == nullptr) return false;
  const std::string given = line[0] == '/' ? line : std::string(GetBinDir()) + "/" + line;
  char resolved[PATH_MAX];
  if (::realpath(given.c_str(), resolved) == nullptr) return false;
  const std::string r = resolved;
  const std::size_t slash = r.rfind('/');
  if (slash == std::string::npos || r.substr(0, slash) != bin) return false;
  *out = r;
  return true;
}

enum class Kind { kText, kULong };
struct Item {
  Kind kind;
  const char* label;  // "pszServerID", "ulAppID", ...
  const char* text;
  ULONG value;
};
Item Text(const char* label, const char* text) { return {Kind::kText, label, text, 0}; }
Item ULong(const char* label, ULONG value) { return {Kind::kULong, label, nullptr, value}; }

struct SentFile {
  std::string label;  // "pszInputDocument", "pszAttachmentPath[0]", ...
  std::string path;
};

// Connect, request block, files, acknowledgement.
std::uint32_t Send(int fDebug, const char* host, ULONG port, CNetMng& net, std::uint32_t code,
                   const std::vector<Item>& items, const std::vector<SentFile>& files) {
  std::uint32_t rc = net.SocketConnect(host, static_cast<std::uint32_t>(port));
  if (rc != 0) {
    if (rc == QZ_NET_CONNECTION_REFUSED) rc = QZ_ERROR_CORE_CANNOT_CONNECT;
    xERR(__FILE__, __LINE__, "CNetMng::SocketConnect(%s, %lu) = %d\n", host, port, static_cast<int>(rc));
    return rc;
  }
  rc = net.SendCommand(code);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::SendCommand(%lu) = %d\n", static_cast<unsigned long>(code),
         static_cast<int>(rc));
    return rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendCommand(%lu) = %d\n", static_cast<unsigned long>(code), 0);
  for (const Item& it : items) {
    if (it.kind == Kind::kText) {
      rc = net.SendLPSBYTE(it.text);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CNetMng::SendLPSBYTE(%s:%s) = %d\n", it.label, Shown(it.text),
             static_cast<int>(rc));
        return rc;
      }
      xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendLPSBYTE(%s:%s) = %d\n", it.label, Shown(it.text), 0);
    } else {
      rc = net.SendULONG(static_cast<std::uint32_t>(it.value));
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "CNetMng::SendULONG(%s:%lu) = %d\n", it.label, it.value, static_cast<int>(rc));
        return rc;
      }
      xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendULONG(%s:%lu) = %d\n", it.label, it.value, 0);
    }
  }
  rc = net.RealSendData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::RealSendData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  for (const SentFile& f : files) {
    rc = net.SendFile(f.path.c_str());
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::SendFile(%s:%s) = %d\n", f.label.c_str(), f.path.c_str(),
           static_cast<int>(rc));
      return rc;
    }
    xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendFile(%s:%s) = %d\n", f.label.c_str(), f.path.c_str(), 0);
  }
  rc = static_cast<std::uint32_t>(net.GetAck(1));
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::GetAck() = %d\n", static_cast<int>(rc));
    return rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "CNetMng::GetAck() = %d\n", 0);
  return 0;
}

std::uint32_t ReceiveInto(int fDebug, CNetMng& net, const char* label, char* buffer) {
  char path[QZ_TEMP_NAME_SIZE] = "";
  GetServerTempFileName(kTempPrefix, path);
  if (buffer != nullptr) std::memcpy(buffer, path, sizeof path);
  const std::uint32_t rc = net.GetFile(path);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::GetFile(%s) = %d\n", label, static_cast<int>(rc));
    return rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "CNetMng::GetFile(%s:%s) = %d\n", label, path, 0);
  return 0;
}

// A copy of the canned file into a new temporary file named in `out`.
std::uint32_t CannedCopy(int fDebug, const std::string& from, char* out) {
  char path[QZ_TEMP_NAME_SIZE] = "";
  GetServerTempFileName(kTempPrefix, path);
  if (out != nullptr) std::memcpy(out, path, sizeof path);
  const std::uint32_t rc = QZCopyFile(from.c_str(), path);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "QZCopyFile(%s, %s) = %d\n", from.c_str(), path, static_cast<int>(rc));
  } else {
    xDBG(fDebug, __FILE__, __LINE__, "QZCopyFile(%s, %s) = %d\n", from.c_str(), path, 0);
  }
  return rc;
}

template <typename F>
int Call(int fDebug, const char* method, F&& body) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZCore::%s() START\n", method);
  std::uint32_t rc;
  try {
    rc = body();
  } catch (...) {
    rc = QZ_ERROR_CORE_EXCEPTION;
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", static_cast<int>(rc));
  }
  xDBG(fDebug, __FILE__, __LINE__, "CQZCore::%s() END = %d\n", method, static_cast<int>(rc));
  return static_cast<int>(rc);
}

// A command that sends items (and perhaps an input document) and receives
// nothing or one document.
std::uint32_t Simple(int fDebug, const CQZCore& c, std::uint32_t code, const char* canned, int cannedKind,
                     const std::vector<Item>& items, const char* input, char* ret) {
  // Canned kinds: 0 answer 0, 1 copy the input beside the canned file, 2 copy
  // the canned document to a temporary file.
  if (Canned(canned)) {
    if (cannedKind == 0) return 0;
    if (cannedKind == 2) return CannedCopy(fDebug, InBinDir(canned), ret);
    std::string stem = canned;
    stem = stem.substr(0, stem.size() - 4);  // without ".xml"
    char target[PATH_MAX];
    std::snprintf(target, sizeof target, "%s/%s_%d.xml", GetBinDir(), stem.c_str(),
                  static_cast<int>(std::time(nullptr)));
    const std::uint32_t rc = QZCopyFile(input ? input : "", target);
    xDBG(fDebug, __FILE__, __LINE__, "QZCopyFile(%s, %s) = %d\n", Shown(input), target, static_cast<int>(rc));
    return rc;
  }
  CNetMng net;
  SocketCloser closer(net);
  std::vector<SentFile> files;
  if (input != nullptr || cannedKind == 1) files.push_back({"pszInputDocument", input ? input : ""});
  std::uint32_t rc = Send(fDebug, c.m_szSvrIP, c.m_ulPort, net, code, items, files);
  if (rc != 0) return rc;
  if (ret != nullptr) return ReceiveInto(fDebug, net, "pszReturnDocument", ret);
  return 0;
}

// A command about one application of a server that answers one document
// (canned: a copy of the canned document).
int AppDocument(int fDebug, const CQZCore& c, const char* method, std::uint32_t code, const char* canned,
                const char* pszServerID, ULONG ulAppID, char* pszReturnDocument) {
  return Call(fDebug, method, [&] {
    return Simple(fDebug, c, code, canned, 2, {Text("pszServerID", pszServerID), ULong("ulAppID", ulAppID)}, nullptr,
                  pszReturnDocument);
  });
}

// Reads a canned list file: its non-empty lines, trailing line ends and
// white space removed. A missing file gives no lines.
std::vector<std::string> CannedLines(const char* name) {
  std::vector<std::string> lines;
  FILE* f = std::fopen(InBinDir(name).c_str(), "r");
  if (f == nullptr) return lines;
  char buf[1000];
  while (std::fgets(buf, sizeof buf, f) != nullptr) {
    DeleteNewlineChar(buf);
    fnTrim(buf);
    if (buf[0] != '\0') lines.emplace_back(buf);
  }
  std::fclose(f);
  return lines;
}

std::uint32_t AppendSlot(char** list, ULONG* count, const char* path) {
  char slot[kSlot] = {};
  std::snprintf(slot, sizeof slot, "%s", path);
  void* array = *list;
  const std::uint32_t rc = qxPtrCombine(kSlot, &array, count, slot, 1);
  *list = static_cast<char*>(array);
  return rc;
}

}  // namespace

CQZCore::CQZCore(int nDebug, const char* szSvrIP, ULONG ulPort) : m_szSvrIP{}, m_ulPort(ulPort), fDebug(nDebug) {
  std::snprintf(m_szSvrIP, sizeof m_szSvrIP, "%s", szSvrIP ? szSvrIP : "");
  if (fDebug == 0) fDebug = GetDebugFlag("_DEBUG_QZCORE");
}

CQZCore::~CQZCore() = default;

int CQZCore::RegisterWebServiceApp(const char* pszServerID, ULONG ulAppID, const char* pszInputDocument) {
  return Call(fDebug, "RegisterWebServiceApp", [&] {
    return Simple(fDebug, *this, 75601, "ws_register_webservice.xml", 1,
                  {Text("pszServerID", pszServerID), ULong("ulAppID", ulAppID)}, pszInputDocument, nullptr);
  });
}

int CQZCore::ModifyWebServiceApp(const char* pszServerID, ULONG ulAppID, const char* pszInputDocument) {
  return Call(fDebug, "ModifyWebServiceApp", [&] {
    return Simple(fDebug, *this, 75602, "ws_modify_webservice.xml", 1,
                  {Text("pszServerID", pszServerID), ULong("ulAppID", ulAppID)}, pszInputDocument, nullptr);
  });
}

int CQZCore::RemoveWebServiceApp(const char* pszServerID, ULONG ulAppID) {
  return Call(fDebug, "RemoveWebServiceApp", [&] {
    return Simple(fDebug, *this, 75603, "ws_remove_webservice.xml", 0,
                  {Text("pszServerID", pszServerID), ULong("ulAppID", ulAppID)}, nullptr, nullptr);
  });
}

int CQZCore::GetWebServiceAppInfo(const char* pszServerID, ULONG ulAppID, char* pszReturnDocument) {
  return AppDocument(fDebug, *this, "GetWebServiceAppInfo", 75604, "ws_get_webservice.xml", pszServerID, ulAppID,
                     pszReturnDocument);
}

int CQZCore::GetWSDLList(const char* pszServerID, char* pszReturnDocument) {
  return Call(fDebug, "GetWSDLList", [&] {
    return Simple(fDebug, *this, 75605, "ws_get_wsdllist.xml", 2, {Text("pszServerID", pszServerID)}, nullptr,
                  pszReturnDocument);
  });
}

int CQZCore::CopyWebServiceApp(const char* pszServerID, ULONG ulSourceAppID, ULONG ulTargetAppID) {
  return Call(fDebug, "CopyWebServiceApp", [&] {
    return Simple(fDebug, *this, 75607, "ws_copy_webservice.xml", 0,
                  {Text("pszServerID", pszServerID), ULong("ulSourceAppID", ulSourceAppID),
                   ULong("ulTargetAppID", ulTargetAppID)},
                  nullptr, nullptr);
  });
}

int CQZCore::GetWSPolicyTemplate(const char* pszServerID, const char* pszInputDocument, char* pszReturnDocument) {
  return Call(fDebug, "GetWSPolicyTemplate", [&] {
    return Simple(fDebug, *this, 75608, "ws_get_policy_template.xml", 2, {Text("pszServerID", pszServerID)},
                  pszInputDocument ? pszInputDocument : "", pszReturnDocument);
  });
}

int CQZCore::GetChangedWSDLInfo(const char* pszServerID, ULONG ulAppID, char* pszReturnDocument) {
  return AppDocument(fDebug, *this, "GetChangedWSDLInfo", 75609, "ws_get_changed_wsdlinfo.xml", pszServerID, ulAppID,
                     pszReturnDocument);
}

int CQZCore::GetComplexTypeList(const char* pszServerID, ULONG ulAppID, char* pszReturnDocument) {
  return AppDocument(fDebug, *this, "GetComplexTypeList", 75610, "ws_get_complextype_list.xml", pszServerID, ulAppID,
                     pszReturnDocument);
}

int CQZCore::GetWSDL(const char* pszServerID, ULONG ulAppID, char* pszReturnDocument) {
  return AppDocument(fDebug, *this, "GetWSDL", 75611, "ws_get_wsdl.xml", pszServerID, ulAppID,
                     pszReturnDocument);
}

int CQZCore::GetPolicyProperty(const char* pszServerID, ULONG ulAppID, char* pszReturnDocument) {
  return AppDocument(fDebug, *this, "GetPolicyProperty", 75612, "ws_get_policy_property.xml", pszServerID, ulAppID,
                     pszReturnDocument);
}

int CQZCore::InvokeWebService(const char* pszServerID, ULONG ulAppID, const char* pszAttachmentInfo,
                              ULONG ulNumOfAttachment, const char* pszAttachmentPath, ULONG ulNumOfFilePV,
                              const char* pszFilePVPath, const char* pszPVXMLFile,
                              const char* pszParamMappingXMLFile, const char* pszPropertyXMLFile,
                              char** ppszReturnAttachmentInfo, ULONG* pulReturnNumOfAttachment,
                              char** ppszReturnAttachmentPath, ULONG* pulReturnNumOfFilePV,
                              char** ppszReturnFilePVPath, char* pszReturnPVXMLFile) {
  return Call(fDebug, "InvokeWebService", [&]() -> std::uint32_t {
    if (Canned("ws_invoke_webservice.xml")) {
      // Attachment information: the lines joined by character 11.
      const auto info = CannedLines("ws_invoke_webservice_attach_info.xml");
      for (std::size_t i = 0; i < info.size() && ppszReturnAttachmentInfo != nullptr; ++i) {
        ULONG len = *ppszReturnAttachmentInfo ? static_cast<ULONG>(std::strlen(*ppszReturnAttachmentInfo)) : 0;
        if (i > 0 && qzStrcat(ppszReturnAttachmentInfo, &len, "\x0b") != 0) return QZ_INSUFFICIENT_MEMORY;
        if (qzStrcat(ppszReturnAttachmentInfo, &len, info[i].c_str()) != 0) return QZ_INSUFFICIENT_MEMORY;
      }
      struct ListOut {
        const char* file;
        const char* label;
        char** list;
        ULONG* count;
      };
      for (const ListOut& l : {ListOut{"ws_invoke_webservice_attach_files.xml", "ATT", ppszReturnAttachmentPath,
                                       pulReturnNumOfAttachment},
                               ListOut{"ws_invoke_webservice_pv_files.xml", "PV", ppszReturnFilePVPath,
                                       pulReturnNumOfFilePV}}) {
        const auto lines = CannedLines(l.file);
        for (std::size_t i = 0; i < lines.size(); ++i) {
          std::string source;
          if (!CannedListPath(lines[i], &source)) {
            xERR(__FILE__, __LINE__, "%s File[%lu] not in the program directory: %s = %d\n", l.label,
                 static_cast<unsigned long>(i), lines[i].c_str(), QZ_INVALID_VALUE);
            return QZ_INVALID_VALUE;
          }
          char copy[QZ_TEMP_NAME_SIZE] = "";
          const std::uint32_t rc = CannedCopy(fDebug, source, copy);
          xDBG(fDebug, __FILE__, __LINE__, "%s File[%lu] QZCopyFile(%s, %s) = %d\n", l.label,
               static_cast<unsigned long>(i), source.c_str(), copy, static_cast<int>(rc));
          if (rc != 0) return rc;
          if (l.list != nullptr && l.count != nullptr && AppendSlot(l.list, l.count, copy) != 0) {
            xERR(__FILE__, __LINE__, "qxPtrCombine() = %d\n", QZ_INSUFFICIENT_MEMORY);
            return QZ_INSUFFICIENT_MEMORY;
          }
        }
      }
      return CannedCopy(fDebug, InBinDir("ws_invoke_webservice_pv.xml"), pszReturnPVXMLFile);
    }

    std::vector<SentFile> files;
    for (ULONG i = 0; i < ulNumOfAttachment; ++i) {
      const char* p = pszAttachmentPath ? pszAttachmentPath + static_cast<std::size_t>(i) * kSlot : "";
      files.push_back({"pszAttachmentPath[" + std::to_string(i) + "]", std::string(p, strnlen(p, kSlot))});
    }
    for (ULONG i = 0; i < ulNumOfFilePV; ++i) {
      const char* p = pszFilePVPath ? pszFilePVPath + static_cast<std::size_t>(i) * kSlot : "";
      files.push_back({"pszFilePVPath[" + std::to_string(i) + "]", std::string(p, strnlen(p, kSlot))});
    }
    files.push_back({"pszPVXMLFile", pszPVXMLFile ? pszPVXMLFile : ""});
    files.push_back({"pszParamMappingXMLFile", pszParamMappingXMLFile ? pszParamMappingXMLFile : ""});
    files.push_back({"pszPropertyXMLFile", pszPropertyXMLFile ? pszPropertyXMLFile : ""});
    CNetMng net;
    SocketCloser closer(net);
    std::uint32_t rc = Send(fDebug, m_szSvrIP, m_ulPort, net, 75606,
                            {Text("pszServerID", pszServerID), ULong("ulAppID", ulAppID),
                             Text("pszAttachmentInfo", pszAttachmentInfo),
                             ULong("ulNumOfAttachment", ulNumOfAttachment), ULong("ulNumOfFilePV", ulNumOfFilePV)},
                            files);
    if (rc != 0) return rc;
    rc = net.RealRecvData();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::RealRecvData() = %d\n", static_cast<int>(rc));
      return rc;
    }
    char* info = nullptr;
    rc = net.GetLPSBYTE(&info);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::GetLPSBYTE(ppszReturnAttachmentInfo) = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (ppszReturnAttachmentInfo != nullptr) {
      *ppszReturnAttachmentInfo = info;
    } else {
      VyFree(info);
    }
    std::uint32_t ra = 0, rf = 0;
    rc = net.GetULONG(&ra);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::GetULONG(pulReturnNumOfAttachment) = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (pulReturnNumOfAttachment != nullptr) *pulReturnNumOfAttachment = ra;
    rc = net.GetULONG(&rf);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CNetMng::GetULONG(pulReturnNumOfFilePV) = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (pulReturnNumOfFilePV != nullptr) *pulReturnNumOfFilePV = rf;
    struct Incoming {
      std::uint32_t n;
      const char* label;
      const char* none;
      char** list;
    };
    for (const Incoming& in :
         {Incoming{ra, "ppszReturnAttachmentPath", "*pulReturnNumOfAttachment is 0, so no need to get file\n",
                   ppszReturnAttachmentPath},
          Incoming{rf, "ppszReturnFilePVPath", "*pulReturnNumOfFilePV is 0, so no need to get file\n",
                   ppszReturnFilePVPath}}) {
      if (in.n == 0) xDBG(fDebug, __FILE__, __LINE__, "%s", in.none);
      ULONG have = 0;
      for (std::uint32_t i = 0; i < in.n; ++i) {
        char path[QZ_TEMP_NAME_SIZE] = "";
        const std::string label = std::string(in.label) + "[" + std::to_string(i) + "]";
        rc = ReceiveInto(fDebug, net, label.c_str(), path);
        if (rc != 0) {
          ::unlink(path);
          return rc;
        }
        if (in.list == nullptr) {
          ::unlink(path);
          continue;
        }
        if (AppendSlot(in.list, &have, path) != 0) {
          ::unlink(path);
          xERR(__FILE__, __LINE__, "qxPtrCombine(%lu, %s) = %d\n", have, path, QZ_INSUFFICIENT_MEMORY);
          return QZ_INSUFFICIENT_MEMORY;
        }
      }
    }
    return ReceiveInto(fDebug, net, "pszReturnPVXMLFile", pszReturnPVXMLFile);
  });
}
