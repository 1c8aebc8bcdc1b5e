// Script conditions: the condition file read and prepared (reserved words
// substituted as string-literal content), then sent to the script service
// over TCP (server.ini [Script] ServerIP, ServerPort) with the service
// account of the sso table; the reply gives a verdict or a transition list.
//
// The account's password travels only over TLS ([Script] UseTLS "TRUE",
// the service's certificate checked against the system store and its name)
// or to a loopback address, unless [Script] AllowClearTextPassword is
// "TRUE". Connecting and the whole reply are bounded by [Script] TimeOut
// seconds (default 30); a reply stops at 1 MiB.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/string_crypt.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/flow/flow_settings.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/flow/script_msg.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"

using namespace qzeng::flow;

namespace {

using qzeng::Logged;

constexpr std::size_t kReplyMax = 1u << 20;

std::string Ini(const char* key, const char* def) {
  char buf[300] = "";
  jzGetPrivateProfileString("Script", key, def, buf, sizeof buf, GetServerIniPath());
  return buf;
}

struct ScriptSettings {
  bool tls = false;
  bool clearText = false;
  int timeout = 30;
};

const ScriptSettings& Settings() {
  static std::once_flag once;
  static ScriptSettings s;
  std::call_once(once, [] {
    s.tls = strcasecmp(Ini("UseTLS", "FALSE").c_str(), "TRUE") == 0;
    s.clearText = strcasecmp(Ini("AllowClearTextPassword", "FALSE").c_str(), "TRUE") == 0;
    const int t = std::atoi(Ini("TimeOut", "30").c_str());
    s.timeout = t > 0 ? t : 30;
  });
  return s;
}

// The service account and address, filled once under the lock.
struct ScriptAccount {
  std::mutex mutex;
  bool loaded = false;
  char szLoginID[101] = "";
  char szPassword[769] = "";
  char szServerIP[257] = "";
  ULONG ulPort = 7450;
};

ScriptAccount& Account() {
  static ScriptAccount a;
  return a;
}

// A bounded copy into a caller's buffer of size bytes.
void CopyOut(char* dst, std::size_t size, const char* src) {
  const std::size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void FreeScript(VY_SSCRIPT* s) {
  VyFree(s->pszScript);
  VyFree(s->pszImport);
  VyFree(s->pszFunction);
  s->pszScript = s->pszImport = s->pszFunction = nullptr;
}

bool IsLoopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
  return false;
}

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// One exchange with the service: connect (non-blocking, within the
// deadline), optional TLS, the request written, the reply read until the
// service closes the connection. Codes: 10061 refused, 10054 reset, 4062
// time-out, an address the password may not go to, a TLS failure or a
// reply too long.
class ScriptConn {
 public:
  ScriptConn(ULONG procID, Clock::time_point deadline) : procID_(procID), deadline_(deadline) {}
  ~ScriptConn() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  ScriptConn(const ScriptConn&) = delete;
  ScriptConn& operator=(const ScriptConn&) = delete;

  std::uint32_t Connect(const char* host, ULONG port, bool passwordInside) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host, service.c_str(), &hints, &list) != 0 || list == nullptr) {
      return Fail("the script service's address does not resolve", QZ_NET_CONNECTION_REFUSED);
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(list, ::freeaddrinfo);
    const ScriptSettings& s = Settings();
    std::uint32_t rc = QZ_NET_CONNECTION_REFUSED;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
      if (passwordInside && !s.tls && !s.clearText && !IsLoopback(a->ai_addr)) {
        xERREX(__FILE__, __LINE__, procID_,
               "The script service at %s is neither on this machine nor reached over TLS: the service account's "
               "password is not sent (server.ini [Script] UseTLS, AllowClearTextPassword)\n",
               host);
        return QZ_ERROR_JAVA_RUN;
      }
      if ((rc = ConnectOne(a)) == 0) break;
    }
    if (rc != 0) return rc;
    if (s.tls) return StartTls(host);
    return 0;
  }

  std::uint32_t WriteAll(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      if (ssl_ == nullptr && !Wait(POLLOUT)) return Fail("writing the request timed out", QZ_ERROR_JAVA_RUN);
      long n;
      if (ssl_ != nullptr) {
        n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
        if (n <= 0) return Fail("writing the request failed", QZ_NET_CONNECTION_RESET);
      } else {
        n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Fail("writing the request failed", QZ_NET_CONNECTION_RESET);
      }
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

  // Chunks of 1024 bytes until the service closes the connection.
  std::uint32_t ReadAll(std::string* reply) {
    char chunk[1024];
    for (;;) {
      if (!(ssl_ != nullptr && SSL_pending(ssl_) > 0) && !Wait(POLLIN)) {
        return Fail("the script service did not answer in time", QZ_ERROR_JAVA_RUN);
      }
      long n;
      if (ssl_ != nullptr) {
        n = SSL_read(ssl_, chunk, sizeof chunk);
        if (n <= 0) {
          const int e = SSL_get_error(ssl_, static_cast<int>(n));
          if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
          return 0;
        }
      } else {
        n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return 0;
      }
      reply->append(chunk, static_cast<std::size_t>(n));
      if (reply->size() > kReplyMax) return Fail("the script service's reply is too long", QZ_ERROR_JAVA_RUN);
    }
  }

 private:
  std::uint32_t Fail(const char* what, std::uint32_t rc) {
    xERREX(__FILE__, __LINE__, procID_, "%s (time-out %d s): %d = %s\n", what, Settings().timeout,
           static_cast<int>(rc), CodeName(rc));
    return rc;
  }

  bool Wait(short events) {
    for (;;) {
      const int left = MillisLeft(deadline_);
      if (left == 0) return false;
      pollfd p{fd_, events, 0};
      const int r = ::poll(&p, 1, left);
      if (r < 0 && errno == EINTR) continue;
      return r > 0;
    }
  }

  std::uint32_t ConnectOne(const addrinfo* a) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd_ < 0) return QZ_NET_CONNECTION_REFUSED;
    if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS) return errno == ECONNRESET ? QZ_NET_CONNECTION_RESET : QZ_NET_CONNECTION_REFUSED;
    if (!Wait(POLLOUT)) return Fail("connecting to the script service timed out", QZ_ERROR_JAVA_RUN);
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return err == ECONNRESET ? QZ_NET_CONNECTION_RESET : QZ_NET_CONNECTION_REFUSED;
    return 0;
  }

  std::uint32_t StartTls(const char* host) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) return Fail("TLS is not available", QZ_ERROR_JAVA_RUN);
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx_);
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr) return Fail("TLS is not available", QZ_ERROR_JAVA_RUN);
    SSL_set_fd(ssl_, fd_);
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (!SSL_set1_host(ssl_, host)) return Fail("the script service's name cannot be checked", QZ_ERROR_JAVA_RUN);
    SSL_set_tlsext_host_name(ssl_, host);
    for (;;) {
      const int r = SSL_connect(ssl_);
      if (r == 1) return 0;
      const int e = SSL_get_error(ssl_, r);
      if ((e == SSL_ERROR_WANT_READ && Wait(POLLIN)) || (e == SSL_ERROR_WANT_WRITE && Wait(POLLOUT))) continue;
      char text[256] = "";
      ERR_error_string_n(ERR_get_error(), text, sizeof text);
      xERREX(__FILE__, __LINE__, procID_, "TLS with the script service failed: %s\n", text);
      return QZ_ERROR_JAVA_RUN;
    }
  }

  ULONG procID_;
  Clock::time_point deadline_;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace

std::uint32_t CQZEng::wGetScriptUserAndPassword(char* szLoginID, char* szPassword, char* szServerIP,
                                                ULONG* pulServerPort) {
  ScriptAccount& a = Account();
  std::lock_guard<std::mutex> lock(a.mutex);
  if (!a.loaded) {
    CEData sso(this, "SSO");
    std::uint32_t rc = sso.GetRecord(qzq::QUERY_ENG_GET_SSO_ACCOUNT, "PASSWD_ENC", "SCRIPT", nullptr);
    if (rc != 0) return Logged(GetLogProcID(), "GetRecord", rc);
    if (Rows(&sso) != 1 || sso.MoveToPos(0) != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "The script service account (sso PASSWD_ENC, SCRIPT): %lu rows: %d = %s\n",
             static_cast<unsigned long>(Rows(&sso)), QZ_NULL_COUNT, "QZ_NULL_COUNT");
      return QZ_NULL_COUNT;
    }
    const std::string login = Str(&sso, "LoginID"), info = Str(&sso, "LoginInfo");
    char plain[769] = "";
    if (info.size() > 768) return Logged(GetLogProcID(), "DecryptString", QZ_ERROR_INVALID_PARAM);
    if ((rc = DecryptString(info.c_str(), plain)) != 0) return Logged(GetLogProcID(), "DecryptString", rc);
    std::snprintf(a.szLoginID, sizeof a.szLoginID, "%s", login.c_str());
    std::snprintf(a.szPassword, sizeof a.szPassword, "%s", plain);
    std::memset(plain, 0, sizeof plain);
    std::snprintf(a.szServerIP, sizeof a.szServerIP, "%s", Ini("ServerIP", "127.0.0.1").c_str());
    const long port = std::atol(Ini("ServerPort", "7450").c_str());
    a.ulPort = port > 0 && port < 65536 ? static_cast<ULONG>(port) : 7450;
    a.loaded = true;
  }
  if (szLoginID != nullptr) CopyOut(szLoginID, sizeof a.szLoginID, a.szLoginID);
  if (szPassword != nullptr) CopyOut(szPassword, sizeof a.szPassword, a.szPassword);
  if (szServerIP != nullptr) CopyOut(szServerIP, sizeof a.szServerIP, a.szServerIP);
  if (pulServerPort != nullptr) *pulServerPort = a.ulPort;
  return 0;
}

std::uint32_t CQZEng::wJAVARun(const char* szFilePath, UWORD uwIsThereRWord, VY_SSCRIPT* lpSScript, ULONG ulProcID,
                               ULONG ulActSeq, ULONG ulWitemSeq, ULONG ulCondSeq, UWORD* lpIsTrue,
                               std::vector<std::vector<ULONG>>* lpConds) {
  QZENG_TRACE(ulProcID, "wJAVARun() START\n");
  if (lpConds != nullptr) lpConds->clear();
  std::string reply;
  const auto finish = [&](std::uint32_t rc) {
    if (rc != 0) {
      if (lpConds != nullptr) lpConds->clear();
      SetErrorMsg(reply.c_str());
    }
    QZENG_TRACE(ulProcID, "wJAVARun() = %d END\n", static_cast<int>(rc));
    return rc;
  };
  if (lpSScript == nullptr || (lpIsTrue == nullptr && lpConds == nullptr)) return finish(QZ_ERROR_INVALID_PARAM);
  ScriptRequest req;
  char login[101] = "", password[769] = "", host[257] = "";
  ULONG port = 0;
  std::uint32_t rc = wGetScriptUserAndPassword(login, password, host, &port);
  if (rc != 0) return finish(Logged(ulProcID, "wGetScriptUserAndPassword", rc));
  req.loginID = login;
  req.password = password;
  std::memset(password, 0, sizeof password);
  QZENG_TRACE(ulProcID, "JAVA Code = [%s]\n", lpSScript->pszScript != nullptr ? lpSScript->pszScript : "");

  if (uwIsThereRWord != 0) {
    req.stamp = "0";
  } else {
    if (szFilePath == nullptr || !std::filesystem::exists(szFilePath)) {
      xERREX(__FILE__, __LINE__, ulProcID, "%s: %d = %s\n", szFilePath != nullptr ? szFilePath : "", QZ_NO_SUCH_FILE,
             "QZ_NO_SUCH_FILE");
      return finish(QZ_NO_SUCH_FILE);
    }
    CEData procs(this, "Procs");
    if ((rc = procs.GetRecord(qzq::QUERY_ENG_GET_PROCS, GetSvrID(), CN2S(ulProcID).GetStr(), nullptr)) != 0) {
      return finish(Logged(ulProcID, "GetRecord", rc));
    }
    if (Rows(&procs) == 0 || procs.MoveToPos(0) != 0) return finish(Logged(ulProcID, "GetRecord", QZ_DB_NO_RECORD));
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%3d%07d", static_cast<int>(Num(&procs, "RevisionID") + 100),
                  static_cast<int>(Num(&procs, "PreProcDefID")));
    req.stamp = stamp;
  }
  req.importList = ImportList(lpSScript->pszImport);
  SERVERINFO me{};
  if ((rc = GetMyServerInfo(&me)) != 0) return finish(Logged(ulProcID, "GetMyServerInfo", rc));
  req.serverIP = me.szIPAddress;
  req.serverPort = me.ulServerPort;
  req.serverID = me.szServerID;
  req.procID = ulProcID;
  req.actSeq = ulActSeq;
  req.witemSeq = ulWitemSeq;
  req.condSeq = ulCondSeq;
  req.function = lpSScript->pszFunction != nullptr ? lpSScript->pszFunction : "";
  req.code = lpSScript->pszScript != nullptr ? lpSScript->pszScript : "";
  std::string request = BuildScriptRequest(req);
  std::fill(req.password.begin(), req.password.end(), '\0');
  QZENG_TRACE(ulProcID, "Request Msg => [%s]\n", WithoutPassword(request).c_str());

  {
    ScriptConn conn(ulProcID, Clock::now() + std::chrono::seconds(Settings().timeout));
    rc = conn.Connect(host, port, !req.password.empty());
    if (rc == 0) rc = conn.WriteAll(request);
    if (rc == 0) rc = conn.ReadAll(&reply);
  }
  std::fill(request.begin(), request.end(), '\0');
  if (rc != 0) return finish(Logged(ulProcID, "wJAVARun", rc));
  QZENG_TRACE(ulProcID, "Return Msg => [%s]\n", reply.c_str());

  if (lpIsTrue != nullptr) {
    rc = ReadScriptVerdict(reply, lpIsTrue);
  } else {
    std::string list;
    if ((rc = ReadScriptTransList(reply, &list)) == 0 && !list.empty()) {
      ULONG* seqs = nullptr;
      ULONG count = 0;
      rc = wGetTransSeqs(list.c_str(), &seqs, &count);
      if (rc == 0) lpConds->emplace_back(seqs, seqs + count);
      VyFree(seqs);
      if (rc != 0) Logged(ulProcID, "wGetTransSeqs", rc);
    }
  }
  if (rc == QZ_ERROR_JAVA_RUN) {
    xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", QZ_ERROR_JAVA_RUN, "QZ_ERROR_JAVA_RUN");
    xERREX(__FILE__, __LINE__, ulProcID, "ReturnMsg => [%s]\n", reply.c_str());
  }
  return finish(rc);
}

std::uint32_t CQZEng::wRunScriptCondition(ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq, ULONG ulCondSeq,
                                          UWORD* lpIsTrue, std::vector<std::vector<ULONG>>* lpConds) {
  if (lpConds != nullptr) lpConds->clear();
  if (GetScriptConditionsEnabled() == 0) {
    xERREX(__FILE__, __LINE__, ulProcID,
           "Script condition %lu met while script conditions are off (qzsystem.ini [SCRIPT] ENABLED): %d = %s\n",
           static_cast<unsigned long>(ulCondSeq), QZ_ERROR_NOT_SUPPORTED, "QZ_ERROR_NOT_SUPPORTED");
    return QZ_ERROR_NOT_SUPPORTED;
  }
  char path[QZ_PATH_BUFFER_SIZE] = "";
  std::uint32_t rc = wGetFileNameByTypeAndVersion(eCond_ScriptFile, ulProcID, ulCondSeq, path);
  if (rc != 0) return Logged(ulProcID, "wGetFileNameByTypeAndVersion", rc);
  VY_SSCRIPT script{};
  std::unique_ptr<VY_SSCRIPT, void (*)(VY_SSCRIPT*)> hold(&script, FreeScript);
  {
    CEXMLFc codec;
    if ((rc = codec.CompXMLParse(path)) != 0) return Logged(ulProcID, "CompXMLParse", rc);
    if ((rc = codec.FillDataToScriptData("Script", &script)) != 0) return Logged(ulProcID, "FillDataToScriptData", rc);
  }
  if (script.pszScript == nullptr || script.pszScript[0] == '\0') {
    xERREX(__FILE__, __LINE__, ulProcID, "%s: %d = %s\n", path, QZ_ERROR_NO_DATA, "QZ_ERROR_NO_DATA");
    return QZ_ERROR_NO_DATA;
  }
  UWORD reserved = 0;
  if (script.pszFunction != nullptr && (rc = wCheckExistsReservedWord(script.pszFunction, &reserved)) != 0) {
    return Logged(ulProcID, "wCheckExistsReservedWord", rc);
  }
  if (reserved == 0 && (rc = wCheckExistsReservedWord(script.pszScript, &reserved)) != 0) {
    return Logged(ulProcID, "wCheckExistsReservedWord", rc);
  }
  // Each reserved word is replaced on its own, its value escaped as the
  // content of a string literal: process data never becomes code.
  for (char** text : {&script.pszScript, &script.pszFunction}) {
    if (*text == nullptr || std::strstr(*text, "$$") == nullptr) continue;
    const std::string in(*text);
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
      const std::size_t at = in.find("$$", i);
      if (at == std::string::npos) {
        out += in.substr(i);
        break;
      }
      out += in.substr(i, at - i);
      std::size_t end = at + 2;
      while (end < in.size() && (std::isalnum(static_cast<unsigned char>(in[end])) || in[end] == '_')) ++end;
      std::string word = in.substr(at, end - at);
      char* value = nullptr;
      rc = wSubstituteReservedWord(ulProcID, ulActSeq, ulWitemSeq, 0, 0, nullptr, 0, nullptr, nullptr, word.data(),
                                   &value, 0, 0);
      if (rc != 0) {
        VyFree(value);
        return Logged(ulProcID, "wSubstituteReservedWord", rc);
      }
      out += value != nullptr && std::strcmp(value, word.c_str()) != 0 ? ScriptLiteral(value) : word;
      VyFree(value);
      i = end;
    }
    char* copy = static_cast<char*>(VyMalloc(static_cast<ULONG>(out.size() + 1)));
    if (copy == nullptr) return Logged(ulProcID, "VyMalloc", QZ_INSUFFICIENT_MEMORY);
    std::memcpy(copy, out.c_str(), out.size() + 1);
    VyFree(*text);
    *text = copy;
  }
  rc = wJAVARun(path, reserved, &script, ulProcID, ulActSeq, ulWitemSeq, ulCondSeq, lpIsTrue, lpConds);
  if (rc == 0 && lpIsTrue != nullptr) {
    QZENG_TRACE(ulProcID, "%s", *lpIsTrue != 0 ? "Script Result is TRUE\n" : "Script Result is FALSE\n");
  }
  return Logged(ulProcID, "wJAVARun", rc);
}
