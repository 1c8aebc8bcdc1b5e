/*
 * Delivers one message file to an SMTP host over an IPv4 connection and offers the socket, address
 * and settings helpers this needs. KEM_SendEMail runs the steps in the order the protocol demands:
 * connect, greeting, HELO or EHLO with STARTTLS and login, sender, recipients, data, QUIT; a step
 * that fails closes the connection and ends with its own error code. Dialogue sends commands and
 * reads replies through SmtpConn, which owns the socket and hides whether TLS is active. The
 * [Mail] settings are read once per process, and the RCPT TO option is one shared text under a
 * mutex. Functions that take a caller's socket work on a duplicate, so the caller's descriptor
 * stays open.
 */
#include "server/support/smtp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/base64_coder.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/support/qzlog.h"
#include "server/support/smtp_text.h"

namespace {

constexpr const char* kFn = "KEM_SendEMail()";
constexpr const char* kDebugFlag = "_DEBUG_QZMAIL";
constexpr const char* kCRLF = "\r\n";
constexpr int kConnectSeconds = 15;
// Size of the reply buffer with its terminator, and the largest piece of the message file read at
// once. A longer reply line arrives in several reads.
constexpr int kLineMax = 1024;
constexpr const char* kExampleLine =
    "%s, Recommended action: See the SMTP transport example in the installation guide to test mail delivery "
    "from this host.\n";

volatile std::sig_atomic_t g_connectExpired = 0;

// The RCPT TO option shared by all callers, and its guard.
std::mutex g_optionMutex;
char g_szRcptOption[K_PROFILE_LINE];

bool IsTrue(const char* s) { return strcasecmp(s, "TRUE") == 0; }

// Reads one [Mail] key. size is the longest text expected; the buffer is two bytes larger and
// zero-filled, so it is a valid empty text until something is written.
std::string ServerIni(const char* key, const char* def, int size) {
  std::vector<char> buf(static_cast<std::size_t>(size) + 2, '\0');
  jzGetPrivateProfileString("Mail", key, def, buf.data(), static_cast<int>(buf.size()), GetServerIniPath());
  return buf.data();
}

struct MailSettings {
  bool auth = false;
  bool cleartextAuth = false;
  bool tlsVerify = true;
  std::string user;
  std::string password;
  int timeout = 10;
  int greetingLines = 1;
};

// Takes the number at the start of the text, so "45s" gives 45. Empty text, "abc", 0, negative
// numbers and anything above 86400 give def; a number too large for long is clamped by strtol and
// so falls under the last case.
int PositiveOr(const std::string& text, int def) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || v <= 0 || v > 86400) return def;
  return static_cast<int>(v);
}

// A positive whole number of [Mail], else the default; the value taken is
// logged either way.
int PositiveSetting(const char* key, int fallback) {
  // 0 can stand for "not usable" here because PositiveOr never accepts 0 as a setting.
  const int v = PositiveOr(ServerIni(key, "", 32), 0);
  if (v) {
    xINFO(__FILE__, __LINE__, "server.ini [Mail] %s=%d\n", key, v);
    return v;
  }
  xINFO(__FILE__, __LINE__, "server.ini [Mail] %s=%d (default)\n", key, fallback);
  return fallback;
}

// The static local is filled by the first caller, and other threads wait for it. Later edits of
// server.ini have no effect until the process restarts, and the returned reference stays valid.
const MailSettings& Settings() {
  static const MailSettings s = [] {
    MailSettings m;
    m.auth = IsTrue(ServerIni("SMTP_AUTH", "FALSE", 32).c_str());
    m.cleartextAuth = IsTrue(ServerIni("SMTP_AUTH_CLEARTEXT", "FALSE", 32).c_str());
    // Only the word FALSE, in any case, turns the certificate check off. A misspelt value such as
    // "no" leaves it on, unlike the two switches above, which need TRUE to turn on.
    m.tlsVerify = !(strcasecmp(ServerIni("SMTP_TLS_VERIFY", "TRUE", 32).c_str(), "FALSE") == 0);
    m.user = ServerIni("AUTH_USERNAME", "", 100);
    m.password = ServerIni("AUTH_PASSWORD", "", 768);
    m.timeout = PositiveSetting("TIMEOUT", 10);
    m.greetingLines = PositiveSetting("NUM_SMTP_GREETING_LINES", 1);
    return m;
  }();
  return s;
}

bool Debug() { return GetDebugFlag(kDebugFlag) != 0; }

// Path of a file in the bin directory below HOME. Without HOME the result is empty, which callers
// must test before using it.
std::string UserFile(const char* name) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return "";
  return std::string(home) + "/bin/" + name;
}

// An address may go into an SMTP command only without line breaks or angle
// brackets, and only up to KEM_MAX_ADDRESS characters.
bool SafeAddress(const std::string& a) {
  // A line break would end the command and make the rest of the address a command of its own; an
  // angle bracket would end the address early. An empty address passes this test.
  return a.size() <= static_cast<std::size_t>(KEM_MAX_ADDRESS) && a.find_first_of("\r\n<>") == std::string::npos;
}

// The elements of a ';' list without surrounding blanks; empty ones skipped.
std::vector<std::string> SplitList(const char* list) {
  std::vector<std::string> out;
  std::string s(list ? list : "");
  std::size_t start = 0;
  // The comparison includes the end of the text, where substr still gives an empty item. For "a;
  // b;" the items are "a", " b" and "", the last is skipped, and start becomes 6, past the size 5,
  // which ends the loop.
  while (start <= s.size()) {
    std::size_t end = s.find(';', start);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(start, end - start);
    std::size_t b = item.find_first_not_of(" \t");
    std::size_t e = item.find_last_not_of(" \t");
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
    start = end + 1;
  }
  return out;
}

// One SMTP connection, plain or, after STARTTLS, under TLS.
class SmtpConn {
 public:
  // Takes ownership of the descriptor and closes it on destruction. Callers that want to keep
  // their socket must pass a duplicate.
  explicit SmtpConn(int fd) : fd_(fd) {}
  ~SmtpConn() { Close(); }
  SmtpConn(const SmtpConn&) = delete;
  SmtpConn& operator=(const SmtpConn&) = delete;

  int fd() const { return fd_; }
  bool tls() const { return ssl_ != nullptr; }

  // The order matters: the TLS farewell needs the open socket, so the descriptor is closed last.
  // Each member is reset as it is released, so calling this again, as the destructor does after an
  // explicit Close, does nothing.
  void Close() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    if (ctx_) {
      SSL_CTX_free(ctx_);
      ctx_ = nullptr;
    }
    KSockClose(&fd_);
  }

  // Sends every byte, waiting at most timeout seconds for room each time.
  bool WriteAll(const char* data, std::size_t len, int timeout) {
    while (len > 0) {
      // Under TLS there is no wait here; SSL_write blocks, and the send time-out that StartTls put
      // on the socket bounds it.
      if (!ssl_ && KSockWriteable(fd_, timeout, 0) != 0) return false;
      long n;
      if (ssl_) {
        n = SSL_write(ssl_, data, static_cast<int>(len));
        if (n <= 0) return false;
      } else {
        // MSG_NOSIGNAL makes a connection closed by the host an error result instead of a SIGPIPE,
        // which would end the process by default.
        n = ::send(fd_, data, len, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
      }
      // A send may take only part of the data; the loop continues with what is left.
      data += n;
      len -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // One line (LF kept, at most max - 1 bytes); each byte waited for at most
  // timeout seconds. Returns the bytes before the LF; "" on time-out or close.
  int ReadLine(char* buf, int max, int timeout) {
    int n = 0;
    buf[0] = '\0';
    while (n < max - 1) {
      // Bytes that OpenSSL has already decrypted are no longer visible to poll. Without the
      // SSL_pending test the code would wait on the socket for data it already has.
      if (!(ssl_ && SSL_pending(ssl_) > 0) && KSockReadable(fd_, timeout, 0) != 0) break;
      char c;
      long r;
      if (ssl_) {
        r = SSL_read(ssl_, &c, 1);
      } else {
        // Reading single bytes leaves everything after the LF in the socket. The next call needs
        // it, and so does a caller whose socket was only duplicated for one line.
        r = ::recv(fd_, &c, 1, 0);
        if (r < 0 && errno == EINTR) continue;
      }
      if (r <= 0) break;
      buf[n++] = c;
      if (c == '\n') break;
    }
    buf[n] = '\0';
    // The count leaves out the LF but includes a CR: "250 OK\r\n" puts 8 bytes into buf and
    // returns 7. A time-out in the middle of a line leaves the part received so far.
    return (n > 0 && buf[n - 1] == '\n') ? n - 1 : n;
  }

  // TLS over the connected socket; checks the host's certificate and name
  // when verify is set.
  bool StartTls(const char* host, bool verify) {
    // Must run after the host has accepted STARTTLS and before any further command. What is
    // allocated here stays in the members, so Close releases it after a failure as well.
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) return false;
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    if (verify) {
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
      // Loads the system's default CA certificates; without them no chain could be verified. With
      // verify off, a certificate from any issuer and for any name is accepted.
      SSL_CTX_set_default_verify_paths(ctx_);
    }
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr) return false;
    // SSL_set_fd does not hand over ownership of the socket, which is why Close still closes fd_
    // itself.
    SSL_set_fd(ssl_, fd_);
    if (verify) {
      SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      // Ties the chain check to this host name; otherwise a valid certificate of a different host
      // would pass. If the name cannot be set, the handshake is not attempted.
      if (!SSL_set1_host(ssl_, host)) return false;
    }
    // Sends the name in the handshake, so that a host serving several names can choose the
    // matching certificate.
    SSL_set_tlsext_host_name(ssl_, host);
    // The handshake runs on a blocking socket; a receive time-out bounds it.
    struct timeval tv {Settings().timeout, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (SSL_connect(ssl_) != 1) {
      unsigned long e = ERR_get_error();
      char text[256];
      ERR_error_string_n(e, text, sizeof text);
      xERR(__FILE__, __LINE__, "%s, TLS handshake with SMTP host failed: %s\n", kFn, text);
      SSL_free(ssl_);
      // With ssl_ null again, Close skips SSL_shutdown, which must not be called after a failed
      // handshake.
      ssl_ = nullptr;
      return false;
    }
    return true;
  }

 private:
  // Set to -1 once closed.
  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

// One exchange of commands and replies over a connection it does not own. The single line buffer
// is overwritten by every Read, so a reply pointer is good only until the next one.
struct Dialogue {
  SmtpConn& conn;
  int timeout;
  bool debug;
  char line[kLineMax];

  // Sends a command; bSecret keeps it out of every log line.
  bool Send(const std::string& cmd, bool bSecret = false) {
    if (debug && !bSecret) xDBG(1, __FILE__, __LINE__, "Send=%s", cmd.c_str());
    return conn.WriteAll(cmd.data(), cmd.size(), timeout);
  }
  // Never returns null: silence or a closed connection gives an empty text, so callers can test
  // the first character straight away.
  const char* Read() {
    conn.ReadLine(line, sizeof line, timeout);
    if (debug) xDBG(1, __FILE__, __LINE__, "Read=%s", line);
    return line;
  }
};

int RcptTo(Dialogue& d, const std::string& address, const char* option) {
  if (!SafeAddress(address)) {
    xERR(__FILE__, __LINE__, "%s, Refused recipient address with a line break or angle bracket [%.64s]\n", kFn,
         address.c_str());
    return KEM_ERR_RCPT;
  }
  // The option follows the closing bracket, as in "RCPT TO: <a@b> NOTIFY=NEVER". Without an option
  // just a blank remains before the line end.
  std::string cmd = "RCPT TO: <" + address + "> " + (option ? option : "") + kCRLF;
  if (!d.Send(cmd)) return KEM_ERR_RCPT;
  const char* reply = d.Read();
  if (reply[0] == '2') return 0;
  xERR(__FILE__, __LINE__, "%s", reply[0] ? reply : "(no reply)\n");
  return KEM_ERR_RCPT;
}

// Every address of the list gets its RCPT TO; -6 when any was refused.
int SetToAddress(Dialogue& d, const char* list) {
  if (d.debug) xDBG(1, __FILE__, __LINE__, "E-Mail list is %s\n", list ? list : "<NIL>");
  std::string option;
  // The empty argument makes this reload RCPT-TO-OPT from the user's profile. The call takes and
  // releases g_optionMutex itself, so it must stay outside the lock below, which would otherwise
  // deadlock.
  KEM_Get_RCPTTO_OPT("");
  {
    std::lock_guard<std::mutex> lock(g_optionMutex);
    // Copied under the lock, so the mutex is not held while the host is answering.
    option = g_szRcptOption;
  }
  // A refusal does not stop the loop: the remaining addresses are still tried, and each refused
  // one gets its own log line. An empty list gives 0.
  int rc = 0;
  for (const std::string& a : SplitList(list))
    if (RcptTo(d, a, option.c_str()) != 0) rc = KEM_ERR_RCPT;
  return rc;
}

// Streams the message file as DATA: CRLF line ends, a line starting with '.'
// gets one more '.' in front.
bool SendData(Dialogue& d, const char* file) {
  FILE* f = file ? std::fopen(file, "rb") : nullptr;
  // A missing or unreadable file does not stop the mail; a fixed text takes its place as the body.
  if (f == nullptr) return d.Send(std::string("No message body.") + kCRLF);
  char buf[kLineMax + 2];
  // Long lines arrive in pieces, and only the first piece may get the extra dot. A line of 1500
  // bytes comes as 1024 and 476; a '.' that happens to open the second piece must stay single.
  bool atLineStart = true;
  bool ok = true;
  std::string out;
  while (ok && std::fgets(buf, kLineMax + 1, f)) {
    std::size_t n = std::strlen(buf);
    out.clear();
    // A line holding just "." would end the message early. It is sent as "..", and the receiving
    // host removes the first dot again.
    if (atLineStart && buf[0] == '.') out += '.';
    bool endsLine = n > 0 && buf[n - 1] == '\n';
    if (endsLine) {
      --n;
      // Drops a CR that is already there, so "a\n" and "a\r\n" both leave as "a\r\n".
      if (n > 0 && buf[n - 1] == '\r') --n;
      out.append(buf, n);
      out += kCRLF;
    } else {
      out.append(buf, n);
    }
    atLineStart = endsLine;
    ok = d.conn.WriteAll(out.data(), out.size(), d.timeout);
  }
  std::fclose(f);
  return ok;
}

// Deletes the file when the scope ends, whichever return is taken. A null path is ignored.
struct RemoveOnExit {
  const char* path;
  ~RemoveOnExit() {
    if (path) ::unlink(path);
  }
};

int Fail(SmtpConn& conn, int code) {
  conn.Close();
  return code;
}

// EHLO, then the reply lines until a read yields nothing. False when a line
// does not start with '2'. *pbStartTls tells whether STARTTLS was offered.
bool Ehlo(Dialogue& d, const char* domain, bool* pbStartTls) {
  if (!d.Send(std::string("EHLO ") + domain + kCRLF)) return false;
  *pbStartTls = false;
  bool any = false;
  for (;;) {
    const char* l = d.Read();
    if (l[0] == '\0') break;
    if (l[0] != '2') {
      xERR(__FILE__, __LINE__, "%s", l);
      return false;
    }
    any = true;
    // The name starts after the three digits and a '-' or blank: "250-STARTTLS" has 4 + 8 = 12
    // characters, the shortest line that can match.
    if (std::strlen(l) >= 12 && strncasecmp(l + 4, "STARTTLS", 8) == 0) *pbStartTls = true;
  }
  // A host that sent no line at all counts as a failure.
  return any;
}

// Logs in with AUTH LOGIN, over TLS when the host offers it. Returns 0 or KEM_ERR_HELO, whichever
// step failed. No path reaches the credentials after a failed STARTTLS; there is no return to
// clear text.
int Authenticate(Dialogue& d, const char* host, const char* domain) {
  const MailSettings& s = Settings();
  bool startTls = false;
  if (!Ehlo(d, domain, &startTls)) return KEM_ERR_HELO;
  if (startTls) {
    if (!d.Send(std::string("STARTTLS") + kCRLF)) return KEM_ERR_HELO;
    const char* r = d.Read();
    if (r[0] != '2' || !d.conn.StartTls(host, s.tlsVerify)) {
      xERR(__FILE__, __LINE__, "%s, STARTTLS failed; no credentials sent. Response: [%s]\n", kFn, r);
      return KEM_ERR_HELO;
    }
    // The protocol starts afresh under TLS, so the host has to be greeted again before AUTH.
    if (!Ehlo(d, domain, &startTls)) return KEM_ERR_HELO;
  } else if (!s.cleartextAuth) {
    xERR(__FILE__, __LINE__,
         "%s, SMTP host offers no STARTTLS; AUTH LOGIN is not sent in clear text unless server.ini [Mail] "
         "SMTP_AUTH_CLEARTEXT=TRUE. Error %d\n",
         kFn, KEM_ERR_HELO);
    return KEM_ERR_HELO;
  }
  Base64Coder user, password;
  user.Encode(s.user.c_str());
  password.Encode(s.password.c_str());
  if (!d.Send(std::string("AUTH LOGIN") + kCRLF)) return KEM_ERR_HELO;
  const char* r = d.Read();
  // 334 asks for the next item, first the user name and then the password; 235 confirms the login.
  // Any other code drops out to the error line below, which logs the last reply.
  if (GetSmtpReturnCode(r) == 334) {
    // The true keeps this line out of the debug log. Base64 is only an encoding, so the logged
    // text would reveal the name or, two steps later, the password.
    if (!d.Send(std::string(user.EncodedMessage()) + kCRLF, true)) return KEM_ERR_HELO;
    r = d.Read();
    if (GetSmtpReturnCode(r) == 334) {
      if (!d.Send(std::string(password.EncodedMessage()) + kCRLF, true)) return KEM_ERR_HELO;
      r = d.Read();
      if (GetSmtpReturnCode(r) == 235) return 0;
    }
  }
  xERR(__FILE__, __LINE__, "%s", r[0] ? r : "(no reply)\n");
  return KEM_ERR_HELO;
}

}  // namespace

// Builds the number from the first three characters, which are expected to be digits: "250-SIZE"
// goes 2, 25, 250. A shorter text gives what was built so far, and null or empty text gives 0.
int GetSmtpReturnCode(const char* lpszLine) {
  if (lpszLine == nullptr) return 0;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (lpszLine[i] == '\0') return code;
    code = code * 10 + (lpszLine[i] - '0');
  }
  return code;
}

// Texts for the result codes of a delivery. They are literals, so the caller must not free them.
const char* GetMailDescByErrorCode(int nErrorCode) {
  switch (nErrorCode) {
    case 0: return "OK";
    case -1: return "552 Message exceeds maximum fixed size";
    case -2: return "General Error. Perhaps cannot connect to SMTP server?";
    case -3: return "SMTP server is not responding with greeting message, or is responding with non '2XX' status code";
    case -4: return "SMTP response code '2XX' is expected for command 'HELO'";
    case -5: return "SMTP response code '2XX' is expected for command 'MAIL FROM'";
    case -6: return "Error in To, Cc or Bcc";
    case -7: return "SMTP response code '3XX' is expected for command 'DATA'";
    case -8: return "Error occurred after sending 'CRLF.CRLF'";
    default: return "Undefined Error";
  }
}

int UseSMTPAuth() { return Settings().auth ? 1 : 0; }

// Copies the credentials as plain text. The buffers must hold 101 and 769 bytes with the
// terminator; longer values are cut, and a null pointer skips that value.
void GetSMTP_AuthInfo(char* pszUser, char* pszPassword) {
  if (pszUser) std::snprintf(pszUser, 101, "%s", Settings().user.c_str());
  if (pszPassword) std::snprintf(pszPassword, 769, "%s", Settings().password.c_str());
}

int GetSMTPTimeOutInSeconds() { return Settings().timeout; }
int GetNumOfSMTPGreetingLines() { return Settings().greetingLines; }

// Reads from the user's ksendemail2.ini. Without HOME the default is copied and the result is -1.
// lpszValue must hold K_PROFILE_LINE bytes.
int KEM_GetProfileDefaultString(const char* lpszSection, const char* lpszEntry, char* lpszValue,
                                const char* lpszDefault) {
  std::string file = UserFile("ksendemail2.ini");
  if (file.empty()) {
    if (lpszValue) std::snprintf(lpszValue, K_PROFILE_LINE, "%s", lpszDefault ? lpszDefault : "");
    return -1;
  }
  return KGetProfileDefaultString(file.c_str(), lpszSection, lpszEntry, lpszValue, lpszDefault);
}

// Picks the sender: the argument if it is not null, then MAIL-FROM of the user's profile, then the
// login name of the effective user. An empty argument counts as given and yields an empty sender.
// The output must hold KEM_MAX_ADDRESS + 1 bytes.
void KEM_GetFromAddress(char* lpszOut, const char* szFrom) {
  if (lpszOut == nullptr) return;
  if (szFrom) {
    std::snprintf(lpszOut, KEM_MAX_ADDRESS + 1, "%s", szFrom);
    return;
  }
  char value[K_PROFILE_LINE];
  KEM_GetProfileDefaultString("SEND", "MAIL-FROM", value, "");
  if (value[0] == '\0') {
    struct passwd pw {};
    struct passwd* res = nullptr;
    char buf[1024];
    // getpwuid_r also returns 0 when the user has no entry, so res must be tested too; value then
    // stays empty.
    if (getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) == 0 && res) std::snprintf(value, sizeof value, "%s", pw.pw_name);
  }
  // Cuts a longer text to the size of the output. In a shorter one this writes behind the
  // terminator and changes nothing.
  value[KEM_MAX_ADDRESS] = '\0';
  std::memcpy(lpszOut, value, std::strlen(value) + 1);
}

// Sets the shared option: the word NULL clears it, other text replaces it, and null or empty text
// loads it from the profile. The result points to the shared buffer itself, so its text changes
// with the next call.
const char* KEM_Get_RCPTTO_OPT(const char* lpszOption) {
  std::lock_guard<std::mutex> lock(g_optionMutex);
  if (lpszOption && strcasecmp(lpszOption, "NULL") == 0) {
    g_szRcptOption[0] = '\0';
  } else if (lpszOption && *lpszOption) {
    std::snprintf(g_szRcptOption, sizeof g_szRcptOption, "%s", lpszOption);
  } else {
    KEM_GetProfileDefaultString("SEND", "RCPT-TO-OPT", g_szRcptOption, "");
  }
  // The option is sent inside the command line: it can never carry a line break.
  KTrim(g_szRcptOption, "\r\n");
  return g_szRcptOption;
}

int KEM_SendCommand_RCPT_TO(int nSock, const char* lpszAddress, const char* lpszOption) {
  // The SmtpConn below closes its descriptor at the end of the function. The duplicate takes that
  // close, and the caller's socket goes on with the same connection.
  int fd = ::dup(nSock);
  if (fd < 0) return KEM_ERR_RCPT;
  SmtpConn conn(fd);
  Dialogue d{conn, GetSMTPTimeOutInSeconds(), Debug(), {}};
  return RcptTo(d, lpszAddress ? lpszAddress : "", lpszOption);
}

// Like the single-address call above, but for a ';' list, with the option taken from the user's
// profile. A null or empty list sends no command and returns 0.
int KEM_SetToAddress(int nSock, const char* lpszList) {
  int fd = ::dup(nSock);
  if (fd < 0) return KEM_ERR_RCPT;
  SmtpConn conn(fd);
  Dialogue d{conn, GetSMTPTimeOutInSeconds(), Debug(), {}};
  return SetToAddress(d, lpszList);
}

// Adds one delivery to the log in the user's bin directory: the sender, a line per recipient, the
// option and the result. Without HOME nothing is written.
void KEM_WriteLOG(const char* szFrom, const char* szToList, const char* szOption, int nResult) {
  std::string file = UserFile("ksendemail2.log");
  if (file.empty()) return;
  KPrintLOGFile(file.c_str(), (std::string("MAIL FROM --> ") + (szFrom ? szFrom : "")).c_str());
  for (const std::string& a : SplitList(szToList))
    KPrintLOGFile(file.c_str(), ("RCPT TO --> " + a).c_str());
  KPrintLOGFile(file.c_str(), (std::string("RCPT-TO-OPT --> ") + (szOption ? szOption : "")).c_str());
  if (nResult == 0)
    KPrintLOGFile(file.c_str(), "RESULT --> SUCCESS");
  else
    KPrintLOGFile(file.c_str(), ("RESULT --> FAILURE " + std::to_string(nResult)).c_str());
}

// Takes over the body file: it is deleted on every return, even when no connection was made, so a
// caller that retries must create it again. The last argument is ignored.
int KEM_SendEMail(const char* szSMTPHost, int nSMTPPort, const char* szFrom, const char* szToList,
                  const char* szCcList, const char* szBccList, const char* szBodyFile, int) {
  RemoveOnExit removeBody{szBodyFile};
  const MailSettings& s = Settings();
  bool debug = Debug();
  if (s.auth) {
    // Missing credentials are only logged; the attempt goes on, and the host's answer decides.
    if (s.user.empty())
      xERR(__FILE__, __LINE__, "server.ini [Mail] AUTH_USERNAME=\n");
    else if (debug)
      xDBG(1, __FILE__, __LINE__, "server.ini [Mail] AUTH_USERNAME=%s\n", s.user.c_str());
    if (s.password.empty()) xERR(__FILE__, __LINE__, "server.ini [Mail] AUTH_PASSWORD=\n");
  }
  // A null pointer must not reach a %s of the log call.
  auto nil = [](const char* p) { return p ? p : "<NIL>"; };
  if (debug)
    xDBG(1, __FILE__, __LINE__, "KEM_SendEMail(%s,%d,from=%s,to=%s,cc=%s,bcc=%s,%s)\n", nil(szSMTPHost), nSMTPPort,
         nil(szFrom), nil(szToList), nil(szCcList), nil(szBccList), nil(szBodyFile));

  const char* host = szSMTPHost ? szSMTPHost : "";
  int fd = KHostConnect(host, nSMTPPort);
  // KHostConnect has already logged the precise cause and left no socket open. Its different
  // negative results all become KEM_ERR_CONNECT.
  if (fd < 0) {
    xERR(__FILE__, __LINE__, "%s, SMTP host: %s\n", kFn, host);
    xERR(__FILE__, __LINE__, "%s, SMTP port: %d\n", kFn, nSMTPPort);
    xERR(__FILE__, __LINE__, "%s, KHostConnect(%s, %d) failed.\n", kFn, host, nSMTPPort);
    xERR(__FILE__, __LINE__,
         "%s, Recommended action: If the SMTP host information is not correct, use server.ini [Mail] "
         "MTAHOST=<smtphost>, MTAPORT=<smtpport> to correct it.\n",
         kFn);
    xERR(__FILE__, __LINE__,
         "%s, Recommended action: Check that no firewall between this server and the SMTP host, and no "
         "anti-virus software on this server, blocks outbound connections to port %d.\n",
         kFn, nSMTPPort);
    xERR(__FILE__, __LINE__,
         "%s, Recommended action: Use 'telnet %s %d' or a command-line mail tool to test the SMTP host.\n", kFn,
         host, nSMTPPort);
    xERR(__FILE__, __LINE__, "Sending email failed = %d\n", KEM_ERR_CONNECT);
    return KEM_ERR_CONNECT;
  }
  SmtpConn conn(fd);
  Dialogue d{conn, s.timeout, debug, {}};

  // Greeting: up to 101 reads until a line starts with '2'.
  bool greeted = false;
  for (int i = 0; i < 101; ++i) {
    if (d.Read()[0] == '2') {
      greeted = true;
      break;
    }
    // No pause follows the last read. The 100 pauses of 0.1 second add up to 10 seconds, on top of
    // the time-outs of the reads themselves.
    if (i < 100) ::usleep(100 * 1000);
  }
  if (!greeted) {
    xERR(__FILE__, __LINE__, "%s, SMTP host did not respond with 2XX code. Reading greeting message failed, error = %d\n",
         kFn, KEM_ERR_GREETING);
    xERR(__FILE__, __LINE__,
         "%s, Recommended action: Use 'telnet %s %d' to see if it responds with a greeting line. If you do not see "
         "any response, check the problem with your SMTP administrator.\n",
         kFn, host, nSMTPPort);
    xERR(__FILE__, __LINE__,
         "%s, Recommended action: If you do not see any response from above telnet command, the port number on the "
         "SMTP host may be used by other application (which is not an SMTP server). Check the problem with your "
         "SMTP administrator.\n",
         kFn);
    xERR(__FILE__, __LINE__, kExampleLine, kFn);
    return Fail(conn, KEM_ERR_GREETING);
  }
  // Starts at 1 because the loop above has already read the first line; a setting of 3 reads two
  // more. Greeting lines left unread would be mistaken for the reply to the next command.
  for (int i = 1; i < s.greetingLines; ++i) {
    conn.ReadLine(d.line, sizeof d.line, s.timeout);
    if (debug) xDBG(1, __FILE__, __LINE__, "Read=%s (Greeting)", d.line);
  }

  char domain[129] = "";
  // gethostname need not terminate a name it cuts. Passing one byte less than the zero-filled
  // array keeps the last byte as terminator.
  if (::gethostname(domain, sizeof domain - 1) != 0 || domain[0] == '\0') std::strcpy(domain, "localhost");
  if (debug) xDBG(1, __FILE__, __LINE__, "szDomain=%s\n", domain);

  if (s.auth) {
    if (Authenticate(d, host, domain) != 0) return Fail(conn, KEM_ERR_HELO);
  } else {
    d.Send(std::string("HELO  ") + domain + kCRLF);
    const char* r = d.Read();
    if (r[0] != '2') {
      xERR(__FILE__, __LINE__, "%s, SMTP host did not respond with 2XX code for HELO command. Response: [%s]. Error %d\n",
           kFn, r, KEM_ERR_HELO);
      xERR(__FILE__, __LINE__, kExampleLine, kFn);
      return Fail(conn, KEM_ERR_HELO);
    }
  }

  char from[KEM_MAX_ADDRESS + 1];
  KEM_GetFromAddress(from, szFrom);
  std::string sender(from);
  std::size_t lt = sender.find('<');
  std::size_t gt = sender.find('>', lt == std::string::npos ? 0 : lt);
  // Keeps only the part between the brackets. In "Ann <a@b>" lt is 4 and gt is 8, so substr(5, 3)
  // gives "a@b". Text without such a pair is used whole.
  if (lt != std::string::npos && gt != std::string::npos) sender = sender.substr(lt + 1, gt - lt - 1);
  // Starts empty, so a sender that is not allowed or cannot be sent ends in the same error branch
  // as a refusal by the host.
  const char* r = "";
  if (SafeAddress(sender) && d.Send("MAIL FROM: <" + sender + ">" + kCRLF)) r = d.Read();
  if (r[0] != '2') {
    xERR(__FILE__, __LINE__, "%s, SMTP host did not respond with 2XX code for MAIL FROM command. Response: [%s]. Error %d\n",
         kFn, r, KEM_ERR_FROM);
    xERR(__FILE__, __LINE__, kExampleLine, kFn);
    return Fail(conn, KEM_ERR_FROM);
  }

  struct {
    const char* list;
    const char* name;
    const char* var;
  } lists[] = {{szToList, "To", "szToList"}, {szCcList, "Cc", "szCcList"}, {szBccList, "Bcc", "szBccList"}};
  // Null and empty lists are skipped. The three lists differ only in the log text; the host gets
  // the same RCPT TO command for each address, and nothing here adds a Bcc line to the message.
  for (const auto& l : lists) {
    if (l.list == nullptr || l.list[0] == '\0') continue;
    // One refused address gives up the whole mail. DATA has not been sent yet, so the recipients
    // already accepted get nothing either.
    if (SetToAddress(d, l.list) != 0) {
      xERR(__FILE__, __LINE__, "%s, Failed to set '%s'. Error %d\n", kFn, l.name, KEM_ERR_RCPT);
      xERR(__FILE__, __LINE__, "%s, %s [%s]\n", kFn, l.var, l.list);
      xERR(__FILE__, __LINE__, "%s, Recommended action: Check if all email addresses are valid.\n", kFn);
      xERR(__FILE__, __LINE__,
           "%s, Recommended action: Check if all email addresses are allowed by the SMTP host (Check relay "
           "problem)\n",
           kFn);
      xERR(__FILE__, __LINE__, kExampleLine, kFn);
      d.Send(std::string("QUIT") + kCRLF);
      return Fail(conn, KEM_ERR_RCPT);
    }
  }

  d.Send(std::string("DATA") + kCRLF);
  r = d.Read();
  // The host answers DATA with a 3xx code when it is ready for the text; a 2xx reply is an error
  // here, unlike in the steps before.
  if (r[0] != '3') {
    xERR(__FILE__, __LINE__, "DATA : %s\n", r);
    xERR(__FILE__, __LINE__, "%s, SMTP host did not respond with 3xx code for DATA command. Error %d\n", kFn,
         KEM_ERR_DATA);
    xERR(__FILE__, __LINE__, kExampleLine, kFn);
    return Fail(conn, KEM_ERR_DATA);
  }
  if (debug) xDBG(1, __FILE__, __LINE__, "Input Data\n");
  SendData(d, szBodyFile);
  if (debug) xDBG(1, __FILE__, __LINE__, "Send Data...\n");
  // The leading CRLF puts the dot on a line of its own even if the file does not end with a line
  // break. If it does, the message gains an empty line.
  d.Send(std::string(kCRLF) + "." + kCRLF);
  r = d.Read();
  if (r[0] == '2') {
    d.Send(std::string("QUIT") + kCRLF);
    // The mail is already accepted, so the answer to QUIT has no influence on the result.
    d.Read();
    conn.Close();
    if (debug) xDBG(1, __FILE__, __LINE__, "Sending email succeed = %d\n", 0);
    return KEM_OK;
  }
  std::string reply(r);
  conn.Close();
  xERR(__FILE__, __LINE__, "MAIL DELIVERY: %s\n", reply.c_str());
  std::string lower(reply);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Hosts also use 552 for a full mailbox, so the words are tested too. "552 Message size exceeds
  // maximum" gives KEM_ERR_SIZE, while "552 Mailbox full" gives KEM_ERR_DELIVERY. The comparison
  // uses the lower-case copy; the log keeps the host's spelling.
  if (lower.compare(0, 3, "552") == 0 && lower.find("maximum") != std::string::npos &&
      lower.find("size") != std::string::npos) {
    xERR(__FILE__, __LINE__, "%s, SMTP host refused to take the message with error 552. Message [%s]\n", kFn,
         reply.c_str());
    xERR(__FILE__, __LINE__,
         "%s, Recommended action: The SMTP size extension (RFC 1870) announces the host's limit in its EHLO reply.\n",
         kFn);
    xERR(__FILE__, __LINE__,
         "%s, Recommended action: See your SMTP administrator to increase the size limit on the SMTP server.\n", kFn);
    return KEM_ERR_SIZE;
  }
  xERR(__FILE__, __LINE__, "%s, Message [%s]\n", kFn, reply.c_str());
  return KEM_ERR_DELIVERY;
}

// Opens an IPv4 connection and returns its descriptor, which the caller must close. Failures are
// logged and give -3 for the port, -2 for the host, -4 for the socket and -5 for the connection.
int KHostConnect(const char* lpszHost, int nPort) {
  if (nPort <= 0) {
    xERR(__FILE__, __LINE__, "nPort should be greater than zero = %d\n", nPort);
    return -3;
  }
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(nPort));
  const char* host = lpszHost ? lpszHost : "";
  if (host[0] >= '0' && host[0] <= '9') {
    if (inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
      xERR(__FILE__, __LINE__, "gethostbyname(%s) failed = %d, WSAGetLastError() = %d\n", host, -2, 0);
      return -2;
    }
  } else {
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    int e = getaddrinfo(host, nullptr, &hints, &res);
    if (e != 0 || res == nullptr) {
      xERR(__FILE__, __LINE__, "gethostbyname(%s) failed = %d, WSAGetLastError() = %d\n", host, -2, e);
      return -2;
    }
    // The hints allow only AF_INET, which makes this cast valid. The first address is copied out
    // before the list is freed, and further ones are not tried.
    addr.sin_addr = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    xERR(__FILE__, __LINE__, "socket() failed = %d, WSAGetLastError() = %d\n", -4, errno);
    return -4;
  }
  // Non-blocking connect bounded by poll; the socket is blocking again after.
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
  int err = rc == 0 ? 0 : errno;
  // EINPROGRESS is the normal answer of a non-blocking connect: the attempt is running, and poll
  // waits for its end.
  if (rc != 0 && errno == EINPROGRESS) {
    struct pollfd p {fd, POLLOUT, 0};
    int n;
    do n = ::poll(&p, 1, kConnectSeconds * 1000);
    while (n < 0 && errno == EINTR);
    if (n == 1) {
      socklen_t len = sizeof err;
      // A writable socket only says that the attempt has ended. SO_ERROR tells how, and replaces
      // the EINPROGRESS held in err with 0 or with the real cause, such as ECONNREFUSED.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    } else {
      // Called as an ordinary function to set the expiry flag; no alarm signal is involved.
      KTick_func(SIGALRM);
      err = ETIMEDOUT;
    }
  }
  if (err != 0) {
    xERR(__FILE__, __LINE__, "connect() failed = %d, WSAGetLastError() = %d\n", -5, err);
    ::close(fd);
    return -5;
  }
  ::fcntl(fd, F_SETFL, flags);
  // ReadLine and the TLS handshake count on the blocking mode restored here.
  return fd;
}

// Makes a single send and returns its result: the number of bytes taken, which can be less than
// the text, or -1 on failure. Null text gives 0.
int KSockWriteData(int nSock, const char* lpszText) {
  if (lpszText == nullptr) return 0;
  return static_cast<int>(::send(nSock, lpszText, std::strlen(lpszText), MSG_NOSIGNAL));
}

namespace {

// 0 when the socket is ready for events within the time, else -1.
int KSockReady(int nSock, short events, int nSec, int nMicroSec) {
  struct pollfd p {nSock, events, 0};
  // poll counts in milliseconds: 10 s and 500000 microseconds give 10500. A remainder below 1000
  // microseconds is dropped, so 999 alone means no waiting.
  int ms = nSec * 1000 + nMicroSec / 1000;
  int n;
  do n = ::poll(&p, 1, ms);
  while (n < 0 && errno == EINTR);
  // An error or hang-up on the socket also counts as ready; the read or write that follows then
  // reports it.
  return n == 1 ? 0 : -1;
}

}  // namespace

int KSockReadable(int nSock, int nSec, int nMicroSec) { return KSockReady(nSock, POLLIN, nSec, nMicroSec); }

int KSockWriteable(int nSock, int nSec, int nMicroSec) { return KSockReady(nSock, POLLOUT, nSec, nMicroSec); }

// Reads one line from a caller's plain socket through a duplicate, which SmtpConn closes. nMax
// includes the terminator, and bytes behind the line stay unread for the next call.
int KSockReadOneLineData(int nSock, char* lpszBuffer, int nMax) {
  if (lpszBuffer == nullptr || nMax <= 0) return 0;
  int fd = ::dup(nSock);
  if (fd < 0) {
    lpszBuffer[0] = '\0';
    return 0;
  }
  SmtpConn conn(fd);
  return conn.ReadLine(lpszBuffer, nMax, GetSMTPTimeOutInSeconds());
}

// The given time covers only the wait for the first byte; after that each byte may take the
// configured mail time-out. Returns 0 with an empty buffer if nothing arrives.
int KSockReadableOneLineData(int nSock, char* lpszBuffer, int nMax, int nSec, int nMicroSec) {
  if (lpszBuffer == nullptr || nMax <= 0) return 0;
  lpszBuffer[0] = '\0';
  if (KSockReadable(nSock, nSec, nMicroSec) != 0) return 0;
  return KSockReadOneLineData(nSock, lpszBuffer, nMax);
}

// Resets the caller's variable to -1, so a second call returns -1 instead of closing a descriptor
// number that has since been given to another file.
int KSockClose(int* pnSock) {
  if (pnSock == nullptr || *pnSock < 0) return -1;
  ::close(*pnSock);
  *pnSock = -1;
  return 0;
}

// Has the signature of a signal handler and does no more than store to a volatile sig_atomic_t,
// which a handler is allowed to do.
void KTick_func(int) { g_connectExpired = 1; }
