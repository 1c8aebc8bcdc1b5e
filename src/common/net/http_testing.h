// Test helpers: a loopback HTTP server on a thread that records each request
// and answers with scripted bytes, optionally over TLS, and a small test PKI
// (an authority and server certificates) built in memory.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httptest {

// What the server sends back for one request.
struct Reply {
  std::string bytes;
  bool holdOpen = false;  // keep the connection open until the server stops
};

// One thread accepts and serves connections one after another, one request on each. The handler
// runs on that thread, so state it shares with the test body needs its own synchronization.
class HttpPeer {
 public:
  using Handler = std::function<Reply(const std::string& request)>;

  // The port in sa stays 0, so the kernel picks a free one and getsockname reads it back.
  // Listening starts before the constructor returns, so a client may connect at once and wait in
  // the backlog. The thread starts last because Loop uses fd_. The tls context is borrowed: it
  // must outlive this object and is not freed here.
  explicit HttpPeer(Handler handler, SSL_CTX* tls = nullptr) : handler_(std::move(handler)), tls_(tls) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 16);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<struct sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~HttpPeer() {
    // An idle Loop sees the flag within about 50 ms. The join comes before the close so that the
    // thread never polls a closed descriptor; it also waits for a connection still being served.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  unsigned port() const { return port_; }
  std::string url(const std::string& path, const char* host = "127.0.0.1", const char* scheme = "http") const {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port_) + path;
  }
  // Every request received so far, raw bytes.
  std::vector<std::string> requests() {
    // The server thread may be appending, so the caller gets a copy made under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Loop() {
    while (!stop_) {
      struct pollfd p = {fd_, POLLIN, 0};
      // The 50 ms limit lets the loop look at stop_ again when no client comes; a timeout and a
      // failed poll both just go round.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // A receive or send call that makes no progress fails after 3 seconds, so a silent client
      // cannot block the single thread, and with it the destructor, without end.
      struct timeval tv = {3, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      SSL* ssl = nullptr;
      if (tls_ != nullptr) {
        ssl = SSL_new(tls_);
        // SSL_set_fd does not hand over ownership of the descriptor, which is why c is closed
        // separately after SSL_free.
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) != 1) {
          // Whatever came instead of a handshake is recorded as the request.
          SSL_free(ssl);
          ::close(c);
          Store("<no TLS handshake>");
          continue;
        }
      }
      const std::string request = ReadRequest(c, ssl);
      // Recorded before the handler runs and before the reply is sent, so a client that has its
      // answer finds its request in requests().
      Store(request);
      const Reply reply = handler_(request);
      Send(c, ssl, reply.bytes);
      // Holding this connection occupies the only thread: no other client is served until the
      // destructor sets stop_.
      if (reply.holdOpen) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (ssl != nullptr) {
        // Sends the TLS close notice, which lets the client tell a finished reply from a truncated
        // one.
        SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      ::close(c);
    }
  }

  static long Recv(int c, SSL* ssl, char* buf, std::size_t n) {
    if (ssl != nullptr) return SSL_read(ssl, buf, static_cast<int>(n));
    return ::recv(c, buf, n, 0);
  }

  // Either call may take just part of the bytes, so the rest is offered again from done on. A
  // client that has gone ends the sending quietly; MSG_NOSIGNAL makes the plain send fail instead
  // of raising SIGPIPE.
  static void Send(int c, SSL* ssl, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const long n = ssl != nullptr ? SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                                    : ::send(c, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Header up to the empty line, then as many bytes as Content-Length says.
  static std::string ReadRequest(int c, SSL* ssl) {
    std::string in;
    char buf[4096];
    std::size_t headerEnd = std::string::npos;
    // The whole buffer is searched again after each read, so an empty line split across two reads
    // is still found. A client that stops early yields the partial request.
    while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos) {
      const long n = Recv(c, ssl, buf, sizeof buf);
      if (n <= 0) return in;
      in.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t length = 0;
    const std::size_t cl = in.find("Content-Length: ");
    // 16 is the length of "Content-Length: ". The comparison with headerEnd keeps the same text
    // inside a body from being taken for the header field.
    if (cl != std::string::npos && cl < headerEnd) length = std::strtoul(in.c_str() + cl + 16, nullptr, 10);
    // The 4 covers the empty line's "\r\n\r\n": with headerEnd 100 and length 5, reading goes on
    // until 109 bytes are there.
    while (in.size() < headerEnd + 4 + length) {
      const long n = Recv(c, ssl, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    return in;
  }

  void Store(const std::string& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(r);
  }

  Handler handler_;
  SSL_CTX* tls_;
  int fd_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards requests_, which the server thread fills while the test reads it.
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// An authority and certificates it signs, all in memory.
class TestPki {
 public:
  TestPki() {
    caKey_ = EVP_EC_gen("P-256");
    // The authority signs itself: its key is both subject and signer, and the null issuer makes
    // Make use its own name.
    ca_ = Make(caKey_, caKey_, nullptr, "qz test authority", true, nullptr);
  }
  ~TestPki() {
    X509_free(ca_);
    EVP_PKEY_free(caKey_);
  }
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  std::string CaPem() const {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, ca_);
    char* p = nullptr;
    const long n = BIO_get_mem_data(b, &p);
    // The bytes at p belong to the BIO, so they are copied before it is freed.
    std::string out(p, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
  }

  // A server context whose certificate names dnsName; selfSigned makes the
  // certificate its own issuer instead of the authority. The caller frees it.
  SSL_CTX* ServerContext(const char* dnsName, bool selfSigned = false) const {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = selfSigned ? Make(key, key, nullptr, dnsName, false, dnsName)
                            : Make(key, caKey_, ca_, dnsName, false, dnsName);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to the certificate and key, so both are released below
    // and the context stays usable after this object is gone.
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
  }

 private:
  // Builds and signs one certificate. A null issuer means the certificate names itself as issuer,
  // so signer must then be its own key; a null dns leaves out the alternative name.
  static X509* Make(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* cn, bool ca, const char* dns) {
    static std::atomic<long> serial{1};
    X509* x = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Valid from an hour ago to an hour ahead, so a certificate just made is already in force.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    // This points into the certificate, so adding the entry changes x directly and name is not
    // freed.
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
    auto add = [&](int nid, const std::string& value) {
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
      // The certificate stores a copy of the extension, hence the free that follows.
      X509_add_ext(x, e, -1);
      X509_EXTENSION_free(e);
    };
    add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
    if (dns != nullptr) add(NID_subject_alt_name, std::string("DNS:") + dns);
    // Signing comes last because the signature covers the fields and extensions set above.
    X509_sign(x, signer, EVP_sha256());
    return x;
  }

  EVP_PKEY* caKey_;
  X509* ca_;
};

}  // namespace httptest
