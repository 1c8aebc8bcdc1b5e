#include "client/session_soap.h"

#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "client/capi.h"
#include "client/dispatcher/sa_settings.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_soap_secrets.h"
#include "client/soap_message.h"
#include "common/runtime/base64_coder.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzerror.h"

namespace {

template <class... A>
std::vector<SoapVal> Pack(A... a) {
  return {SoapPack(a)...};
}

long KindOf(char k) {
  switch (k) {
    case 's': return kSoapScrambled;
    case 'c': return kSoapCDATA;
    case 'f': return kSoapFile;
    case 'l': return kSoapFiles;
    case 'b': return kSoapBase64;
    case 'u': return kSoapUTF8;
    default: return kSoapText;
  }
}

bool Is(const char* op, const char* name) { return std::strcmp(op, name) == 0; }

// Whether an argument is both a parameter and a result of the row.
bool InOut(const SoapRow& row, std::size_t arg) {
  for (const SoapItem& p : row.params)
    if (p.arg == arg) return true;
  return false;
}

// A user id that may name a client settings file: 1 to 10 characters, no
// path separator and no "..".
bool SafeUserID(const char* id) {
  if (id == nullptr || *id == '\0' || std::strlen(id) > 10) return false;
  return std::strchr(id, '/') == nullptr && std::strchr(id, '\\') == nullptr && std::strstr(id, "..") == nullptr;
}

bool IsFile(const char* path) {
  struct stat st {};
  return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The server whose client settings files a call reads and writes: the one
// its session text (or a login's inputs) names, else the one this process
// reached last.
struct SettingsServer {
  char user[11] = "";
  char ip[256] = "";
  long port = 0;
};

// The user settings file of a web or Kerberos login stored for the reply's
// user of the login's server; the received file stays in the client
// temporary directory.
void StoreUserSettings(CSOAPMessage& m, const SettingsServer& at) {
  char* user = nullptr;
  char* file = nullptr;
  m.GetParameter("UserID", &user, kSoapText);
  m.GetParameter("UserINIFilePath", &file, kSoapFile);
  if (SafeUserID(user) && IsFile(file))
    NSCopyFile(eUserIni_File, at.ip, static_cast<ULONG>(at.port), user, file);
  else if (user != nullptr || file != nullptr)
    error("%s(%d): user settings file of the login not stored\n", QZSourceName(__FILE__), __LINE__);
  VyFree(user);
  VyFree(file);
}

// A new text of the client path of a settings file of the session's user;
// null when out of memory.
char* ClientSettingsPath(EWFileType type, const SettingsServer& at) {
  char path[257] = "";
  GetClientSettingsFileName(type, at.ip, static_cast<ULONG>(at.port), at.user, path);
  char* out = static_cast<char*>(VyMalloc(256));
  if (out != nullptr) {
    std::strncpy(out, path, 255);
    out[255] = '\0';
  }
  return out;
}

// A text that held passwords, overwritten when the call ends.
struct Secret {
  std::string text;
  ~Secret() { SoapWipe(text); }
};

// The server list argument of a list update: its changed passwords go
// enciphered (the host deciphers them before the TCP rules run).
long SealList(SoapVal& v, Secret& hold) {
  const long rc = SoapSealPasswords(v.text, &hold.text);
  if (rc == 0 && !hold.text.empty()) v.text = hold.text.c_str();
  return rc;
}

// The steps an operation adds before anything is sent: 0 to go on.
long Before(const char* op, std::vector<SoapVal>& args, SettingsServer& at, Secret& hold) {
  if (Is(op, "UpdateServers") && args.size() > 1) return SealList(args[1], hold);
  if (Is(op, "UpdateExtServers") && args.size() > 2) return SealList(args[2], hold);
  if (Is(op, "LoginBySSO") && args.size() > 3 && args[3].text != nullptr && strcasecmp(args[3].text, "KERBEROS") == 0)
    return QZ_CANNOT_LOGIN_KERBEROS;  // a Kerberos login cannot be made through the SOAP host
  if (Is(op, "GetSystemFilePathEx")) {
    if (!SafeUserID(args[0].text)) return E_INVALIDARGUMENT;
    ULONG port = 0;
    CCapi::GetLastServer(at.ip, sizeof at.ip, &port);
    at.port = static_cast<long>(port);
  }
  if ((Is(op, "LoginWeb") || Is(op, "LoginWebMIME") || Is(op, "LoginWebDevice") ||
       Is(op, "GetKerberosSSOSessionXML")) &&
      args.size() > 1) {
    std::snprintf(at.ip, sizeof at.ip, "%s", args[0].text != nullptr ? args[0].text : "");
    at.port = args[1].num;
  }
  if (Is(op, "GetSystemFilePath"))
    return static_cast<long>(CSAUtil::GetSessionInfo(args[0].text, nullptr, at.user, nullptr, at.ip, &at.port));
  return 0;
}

// The steps an operation adds after its results are read; the result.
long After(const char* op, CSOAPMessage& m, std::vector<SoapVal>& args, long rc, const SettingsServer& at) {
  if (Is(op, "GetExtServers")) {
    // The list arrives with its changed passwords enciphered; handed out
    // deciphered and marked, as the TCP form hands it out.
    char** out = args[2].outText;
    if (out != nullptr && *out != nullptr) {
      Secret open;
      const long orc = SoapOpenPasswords(*out, &open.text);
      if (orc == 0 && open.text.empty()) return rc;  // nothing enciphered in it
      explicit_bzero(*out, std::strlen(*out));
      VyFree(*out);
      *out = nullptr;
      if (orc != 0) return rc != 0 ? rc : orc;
      char* copy = static_cast<char*>(VyMalloc(static_cast<ULONG>(open.text.size() + 1)));
      if (copy == nullptr) return QZ_INSUFFICIENT_MEMORY;
      std::memcpy(copy, open.text.c_str(), open.text.size() + 1);
      *out = copy;
    }
    return rc;
  }
  if (Is(op, "LoginWeb") || Is(op, "LoginWebMIME") || Is(op, "LoginWebDevice") ||
      Is(op, "GetKerberosSSOSessionXML")) {
    StoreUserSettings(m, at);
  } else if (Is(op, "GetKerberosSSOTicket")) {
    char* ticket = nullptr;
    long length = 0;
    m.GetParameter("KerberosTicket", &ticket, kSoapText);
    m.GetParameter("KerberosTicketLength", &length);
    if (args[4].outNum != nullptr) *args[4].outNum = length;
    if (ticket != nullptr) {
      Base64Coder coder;
      coder.Decode(ticket, static_cast<long>(std::strlen(ticket)));
      VyFree(ticket);
      const long n = coder.GetDecodedDataLength();
      char* bytes = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
      if (bytes == nullptr) return QZ_INSUFFICIENT_MEMORY;
      std::memcpy(bytes, coder.DecodedMessage(), static_cast<std::size_t>(n));
      bytes[n] = '\0';
      if (args[3].outText != nullptr) *args[3].outText = bytes;
      else VyFree(bytes);
      if (args[4].outNum != nullptr) *args[4].outNum = n;
    }
  } else if (Is(op, "GetSystemFilePathEx")) {
    const char* user = args[0].text;
    const ULONG port = static_cast<ULONG>(at.port);
    if (args[1].outText != nullptr && IsFile(*args[1].outText))
      NSCopyFile(eUserIni_File, at.ip, port, user, *args[1].outText);
    if (args[2].outText != nullptr && IsFile(*args[2].outText))
      NSCopyFile(eSysIni_File, at.ip, port, user, *args[2].outText);
  } else if (Is(op, "GetSystemFilePath")) {
    const struct {
      const char* name;
      EWFileType type;
      char** out;
    } files[] = {{"UserIniFilePath", eUserIni_File, args[1].outText},
                 {"SystemIniFilePath", eSysIni_File, args[2].outText}};
    bool arrived[2] = {false, false};
    for (int i = 0; i < 2 && rc == 0; ++i) {
      char* received = nullptr;
      m.GetParameter(files[i].name, &received, kSoapFile);
      if (IsFile(received)) {
        NSCopyFile(files[i].type, at.ip, static_cast<ULONG>(at.port), at.user, received);
        ::unlink(received);
        arrived[i] = true;
      }
      VyFree(received);
    }
    for (int i = 0; i < 2 && rc == 0; ++i) {
      if (!arrived[i] || files[i].out == nullptr) continue;
      char* path = ClientSettingsPath(files[i].type, at);
      if (path == nullptr) return QZ_INSUFFICIENT_MEMORY;
      *files[i].out = path;
    }
  } else if (Is(op, "GetUsersExFile")) {
    // The page's XML goes into a client temporary file, as the other
    // "File" forms return it.
    char* xml = nullptr;
    m.GetParameter("ResultXML", &xml, kSoapText);
    if (xml != nullptr) {
      char path[257] = "";
      const std::uint32_t saved = CSAUtil::SaveXML(xml, path);
      VyFree(xml);
      if (saved != 0) return rc != 0 ? rc : static_cast<long>(saved);
      char* out = static_cast<char*>(VyMalloc(static_cast<ULONG>(std::strlen(path) + 1)));
      if (out == nullptr) {
        ::unlink(path);
        return QZ_INSUFFICIENT_MEMORY;
      }
      std::strcpy(out, path);
      if (args[8].outText != nullptr) *args[8].outText = out;
      else {
        ::unlink(path);
        VyFree(out);
      }
    }
  } else if (Is(op, "CheckOutUserGroup")) {
    if (args[6].outNum != nullptr) *args[6].outNum = rc;
  } else if (Is(op, "CheckOutOrg")) {
    if (args[4].outNum != nullptr) *args[4].outNum = rc;
  } else if (Is(op, "GetGlobalRelevantDataFile") || Is(op, "GetRelevantDataFileWithScope")) {
    char** out = args.back().outText;
    long exists = 0;
    m.GetParameter("ExistFileFlag", &exists);
    if (exists != 0) {
      if (out != nullptr) m.GetParameter("DataFilePath", out, kSoapFile);
    } else if (out != nullptr) {
      char* empty = static_cast<char*>(VyMalloc(1));
      if (empty == nullptr) return QZ_INSUFFICIENT_MEMORY;
      empty[0] = '\0';
      *out = empty;
    }
  } else if (Is(op, "CompleteWorkitem") && rc != 0) {
    error("%s(%d): CQZSessionSOAP::CompleteWorkitem().GetErrorCode() = %ld\n", QZSourceName(__FILE__), __LINE__, rc);
  }
  return rc;
}

}  // namespace

long CQZSessionSOAP::Run(const char* op, std::vector<SoapVal> args) {
  try {
    const SoapRow* row = SoapFindRow(op);
    if (row == nullptr) return E_NOT_AVAILABLE_OVER_TCP;
    if (row->method == nullptr) return row->fixedCode;
    SettingsServer at;
    Secret hold;
    long rc = Before(op, args, at, hold);
    if (rc != 0) return rc;
    const SASoapSettings settings = SAGetSoapSettings();
    CSOAPMessage message(settings.url.c_str(), row->method, row->send, row->receive);
    // The code that still carries results under the row's rule, besides 0.
    const long alsoRead = row->rule == 'W' ? static_cast<long>(QZ_ERROR_NO_SESSION_INFO)
                          : row->rule == 'K' ? static_cast<long>(QZ_DUPLICATED_MDITEM_NAME)
                          : row->rule == 'X' ? static_cast<long>(QZ_ERROR_CANNOT_PUBLISH_OBJECTS)
                                             : 0;
    if (row->rule == 'W' || row->rule == 'K') message.KeepFaultedReply();
    for (const SoapItem& p : row->params) {
      if (p.arg >= args.size()) return E_INVALIDARGUMENT;
      const SoapVal& v = args[p.arg];
      switch (p.kind) {
        case 'n': message.AddParameter(p.name.c_str(), v.num); break;
        case 'o': message.AddParameter(p.name.c_str(), v.num != 0); break;
        case 'd': message.AddParameter(p.name.c_str(), v.date); break;
        case 'h': message.AddParameter(p.name.c_str(), static_cast<char>(v.num)); break;
        default: {
          // An in-and-out text (a query handle) travels as its current value.
          const char* text = v.text != nullptr ? v.text : v.outText != nullptr ? *v.outText : nullptr;
          message.AddParameter(p.name.c_str(), text, KindOf(p.kind));
        }
      }
    }
    rc = message.Send();
    if (rc != 0 && (alsoRead == 0 || rc != alsoRead)) return rc;
    rc = rc != 0 ? rc : message.GetErrorCode();
    const bool read = row->rule == 'D' || rc == 0 || (alsoRead != 0 && rc == alsoRead);
    if (!read) return rc;
    for (const SoapItem& r : row->results) {
      if (r.arg >= args.size()) continue;
      SoapVal& v = args[r.arg];
      switch (r.kind) {
        case 'n':
          if (v.outNum != nullptr) message.GetParameter(r.name.c_str(), v.outNum);
          break;
        case 'o':
          if (v.outFlag != nullptr) message.GetParameter(r.name.c_str(), v.outFlag);
          break;
        case 'd':
          if (v.outDate != nullptr) message.GetParameter(r.name.c_str(), v.outDate);
          break;
        default:
          if (v.outText != nullptr) {
            // An in-and-out text (the caller's copy of a query handle) is
            // replaced: its old copy is released once the new one is in.
            char* old = v.text == nullptr ? *v.outText : nullptr;
            message.GetParameter(r.name.c_str(), v.outText,
                                 r.kind == 'f' ? kSoapFile : r.kind == 'l' ? kSoapFiles : kSoapText);
            if (old != nullptr && old != *v.outText && InOut(*row, r.arg)) VyFree(old);
          }
      }
    }
    return After(op, message, args, rc, at);
  } catch (...) {
    if (std::strcmp(op, "CompleteWorkitem") == 0)
      error("%s(%d): Unknown exception caught in CQZSessionSOAP::CompleteWorkitem()\n", QZSourceName(__FILE__),
            __LINE__);
    return E_SOAP_EXCEPTION;
  }
}

#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs) \
  long CQZSessionSOAP::Name Decl { return Run(#Name, Pack Args); }
#define QZ_SOAP_ONLY_OP(Name, Decl, Args, Fmt, LogArgs) \
  long CQZSessionSOAP::Name Decl { return Run(#Name, Pack Args); }
#include "client/session_ops.def"
