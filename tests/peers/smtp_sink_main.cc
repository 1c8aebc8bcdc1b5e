// A small SMTP server on loopback for the mail tests. It listens on an
// ephemeral port of 127.0.0.1, prints the port on standard output, serves the
// given number of connections one after another and exits.
//
// For connection N it writes into the output directory:
//   session-N.txt  every line the client sent ("C: ") and every reply ("S: "),
//                  "-- TLS" where STARTTLS succeeded, "-- DATA n bytes" for
//                  the message data
//   data-N.raw     the message data as received (dot-stuffed, up to the
//                  line holding the single dot)
//   message-N.eml  the message with the dot-stuffing removed
//
// Options:
//   --out DIR           output directory (required)
//   --count N           connections to serve (1)
//   --auth USER:PASS    offer AUTH LOGIN and accept only this login
//   --starttls          offer STARTTLS (self-signed certificate made at start)
//   --refuse ADDR       answer 550 to RCPT TO of this address (repeatable)
//   --after-data TEXT   reply to the end of the data (default "250 queued")
//   --greeting TEXT     greeting line (default "220 sink ready")
//   --fail-sessions N   answer 451 to MAIL FROM in connections 1..N (0)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace {

struct Options {
  std::string out;
  int count = 1;
  std::string auth;
  bool starttls = false;
  std::set<std::string> refuse;
  std::string afterData = "250 queued";
  std::string greeting = "220 sink ready";
  int failSessions = 0;
};

std::string Base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

SSL_CTX* MakeServerContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

class Session {
 public:
  Session(int fd, const Options& opt, SSL_CTX* ctx, int n)
      : fd_(fd), opt_(opt), ctx_(ctx),
        log_(opt.out + "/session-" + std::to_string(n) + ".txt", std::ios::binary),
        raw_(opt.out + "/data-" + std::to_string(n) + ".raw", std::ios::binary),
        eml_(opt.out + "/message-" + std::to_string(n) + ".eml", std::ios::binary), n_(n) {}
  ~Session() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }

  void Run() {
    Reply(opt_.greeting);
    std::string line;
    while (ReadLine(&line)) {
      std::string cmd = Strip(line);
      log_ << "C: " << cmd << "\n";
      std::string upper = cmd;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper.rfind("HELO", 0) == 0) {
        Reply("250 sink");
      } else if (upper.rfind("EHLO", 0) == 0) {
        if (!opt_.auth.empty()) Reply("250-AUTH LOGIN");
        if (opt_.starttls && !ssl_) Reply("250-STARTTLS");
        Reply("250 SIZE 1000000");
      } else if (upper == "STARTTLS" && opt_.starttls && !ssl_) {
        Reply("220 go ahead");
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        if (SSL_accept(ssl_) != 1) return;
        log_ << "-- TLS\n";
      } else if (upper == "AUTH LOGIN" && !opt_.auth.empty()) {
        std::string user, pass;
        Reply("334 VXNlcm5hbWU6");
        if (!ReadLine(&user)) return;
        log_ << "C: " << Strip(user) << "\n";
        Reply("334 UGFzc3dvcmQ6");
        if (!ReadLine(&pass)) return;
        log_ << "C: " << Strip(pass) << "\n";
        std::size_t colon = opt_.auth.find(':');
        bool ok = Strip(user) == Base64(opt_.auth.substr(0, colon)) &&
                  Strip(pass) == Base64(opt_.auth.substr(colon + 1));
        Reply(ok ? "235 authenticated" : "535 bad login");
      } else if (upper.rfind("MAIL FROM:", 0) == 0) {
        Reply(n_ <= opt_.failSessions ? "451 try again later" : "250 sender ok");
      } else if (upper.rfind("RCPT TO:", 0) == 0) {
        std::size_t lt = cmd.find('<'), gt = cmd.find('>');
        std::string addr = lt != std::string::npos && gt != std::string::npos ? cmd.substr(lt + 1, gt - lt - 1) : "";
        if (opt_.refuse.count(addr)) {
          Reply("550 no such user");
        } else {
          ++recipients_;
          Reply("250 recipient ok");
        }
      } else if (upper == "DATA") {
        if (recipients_ == 0) {
          Reply("554 no valid recipients");
          continue;
        }
        Reply("354 end with .");
        std::size_t bytes = 0;
        std::string dl;
        while (ReadLine(&dl)) {
          raw_ << dl;
          if (dl == ".\r\n") break;
          bytes += dl.size();
          eml_ << (dl.rfind("..", 0) == 0 ? dl.substr(1) : dl);
        }
        raw_.flush();
        eml_.flush();
        log_ << "-- DATA " << bytes << " bytes\n";
        Reply(opt_.afterData);
      } else if (upper == "QUIT") {
        Reply("221 bye");
        return;
      } else if (upper == "RSET") {
        Reply("250 reset");
      } else {
        Reply("500 unknown command");
      }
    }
  }

 private:
  static std::string Strip(const std::string& s) {
    std::size_t n = s.size();
    while (n && (s[n - 1] == '\n' || s[n - 1] == '\r')) --n;
    return s.substr(0, n);
  }
  void Reply(const std::string& text) {
    log_ << "S: " << text << "\n";
    log_.flush();
    std::string l = text + "\r\n";
    if (ssl_)
      SSL_write(ssl_, l.data(), static_cast<int>(l.size()));
    else
      (void)!::send(fd_, l.data(), l.size(), MSG_NOSIGNAL);
  }
  bool ReadLine(std::string* line) {
    line->clear();
    for (;;) {
      char c;
      long n = ssl_ ? SSL_read(ssl_, &c, 1) : ::recv(fd_, &c, 1, 0);
      if (n <= 0) return !line->empty();
      *line += c;
      if (c == '\n' || line->size() > 100000) return true;
    }
  }

  int fd_;
  const Options& opt_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  int recipients_ = 0;
  std::ofstream log_, raw_, eml_;
  int n_;
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--out") opt.out = v;
    else if (k == "--count") opt.count = std::atoi(v.c_str());
    else if (k == "--auth") opt.auth = v;
    else if (k == "--starttls") opt.starttls = v == "1";
    else if (k == "--refuse") opt.refuse.insert(v);
    else if (k == "--after-data") opt.afterData = v;
    else if (k == "--greeting") opt.greeting = v;
    else if (k == "--fail-sessions") opt.failSessions = std::atoi(v.c_str());
  }
  if (opt.out.empty()) {
    std::fprintf(stderr, "smtp_sink: --out DIR is required\n");
    return 2;
  }
  SSL_CTX* ctx = opt.starttls ? MakeServerContext() : nullptr;
  int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 8) != 0 ||
      ::getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("smtp_sink");
    return 1;
  }
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (int n = 1; n <= opt.count; ++n) {
    int fd = ::accept(ls, nullptr, nullptr);
    if (fd < 0) return 1;
    struct timeval tv {20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Session(fd, opt, ctx, n).Run();
  }
  ::close(ls);
  if (ctx) SSL_CTX_free(ctx);
  return 0;
}
