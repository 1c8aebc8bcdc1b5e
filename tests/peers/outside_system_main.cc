// Test peer: the outside systems an interface activity calls over HTTP, in
// one process. It keeps every request it receives, byte for byte, in a
// file of its own and answers by the request's path:
//   /eai        an EAI adapter service: needs Basic authorisation with the
//               login and password given; answers the correlation key in a
//               processInstanceKey element (401 without the right account,
//               a SOAP fault when the body is no invoke request);
//   /eai-fault  an EAI adapter that answers every request with a SOAP fault;
//   /eai-moved  an EAI adapter that has moved: every request is sent on to
//               /eai (302 with a Location header);
//   /wf         another workflow engine (the XMLS and BizTalk kinds):
//               answers the key in a ProcessInstanceKey element;
//   /neon       an engine of the NEON kind: the state probe
//               ("CheckNEONEngineState.Request") is answered "active" and
//               any other request with an empty acknowledgement;
//   /neon-down  the same engine, stopped: the probe is answered "stopped".
//   /ws         a SOAP web service called directly: answers a quote with a
//               total, a flag, a date, a byte and Base64 data;
//   /ws-fault   the same service failing: a SOAP fault in a 200 answer;
//   /ws-fault500 the same fault with status 500, as SOAP 1.1 sends it;
//   /ws-500     status 500 with a body that holds no fault.
// The key answered is the given key followed by the number of the request
// (1, 2, ...), so that every registration gets a key of its own.
//
// Usage: outside_system <port file> <request prefix> <login> <password> <key>
//                       [<certificate file> <private key file>]
// With a certificate and its key (PEM) it speaks HTTPS only. It listens on 127.0.0.1 on a port the system picks, writes the port into
// the port file, writes request n into "<request prefix>.<n>", and serves
// until it is killed or idle for a minute.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http_request.h"
#include "peer_files.h"

namespace {

using qzpeer::WriteAll;

struct Settings {
  std::string prefix, login, password, key;
};

std::string Base64(const std::string& in) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Envelope(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "
         "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>" +
         inner + "</soapenv:Body></soapenv:Envelope>";
}

std::string Ok(const std::string& inner) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\n\r\n" + Envelope(inner);
}

std::string Fault(const std::string& code, const std::string& why) {
  return "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/xml; charset=UTF-8\r\n\r\n" +
         Envelope("<soapenv:Fault><faultcode>" + code + "</faultcode><faultstring>" + why +
                  "</faultstring></soapenv:Fault>");
}

std::string Answer(const Settings& s, unsigned long number, const std::string& header, const std::string& body) {
  if (header.compare(0, 5, "POST ") != 0 || header.find("\r\nContent-Type: text/xml") == std::string::npos) {
    return "HTTP/1.0 400 Bad Request\r\n\r\n";
  }
  const std::size_t pathEnd = header.find(' ', 5);
  const std::string path = header.substr(5, pathEnd == std::string::npos ? std::string::npos : pathEnd - 5);
  const std::string key = s.key + std::to_string(number);
  if (path == "/eai") {
    if (header.find("\r\nAuthorization: Basic " + Base64(s.login + ":" + s.password) + "\r\n") == std::string::npos) {
      return "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"eai\"\r\n\r\n";
    }
    if (body.find("<ns1:invoke ") == std::string::npos) return Fault("Client", "not an invoke request");
    return Ok("<ns1:invokeResponse xmlns:ns1=\"http://eai.adapter/vyweb/wsdl\"><processInstanceKey>" + key +
              "</processInstanceKey></ns1:invokeResponse>");
  }
  if (path == "/eai-fault") return Fault("Server", "service unavailable");
  if (path == "/eai-moved") return "HTTP/1.0 302 Found\r\nLocation: /eai\r\nContent-Length: 0\r\n\r\n";
  if (path == "/ws") {
    return Ok("<m:QuoteResponse xmlns:m=\"urn:quote\"><m:total>42.5</m:total><m:flag>TRUE</m:flag>"
              "<m:when>2024-05-06</m:when><m:letter>65</m:letter><m:blob>SGVsbG8=</m:blob></m:QuoteResponse>");
  }
  if (path == "/ws-fault") {
    // The fault in a 200 answer, as some services send it.
    return Ok("<soapenv:Fault><faultcode>Server</faultcode><faultstring>quote unavailable</faultstring>"
              "</soapenv:Fault>");
  }
  if (path == "/ws-fault500") return Fault("Client", "no such customer");
  if (path == "/ws-500") return "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n<html>down</html>";
  if (path == "/wf") return Ok("<StartResponse><ProcessInstanceKey>" + key + "</ProcessInstanceKey></StartResponse>");
  if (path == "/neon" || path == "/neon-down") {
    if (body.find("CheckNEONEngineState.Request") != std::string::npos) {
      return Ok(std::string("<EngineStateResponse><EngineState>") + (path == "/neon" ? "active" : "stopped") +
                "</EngineState></EngineStateResponse>");
    }
    return Ok("<Ack/>");
  }
  return "HTTP/1.0 404 Not Found\r\n\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 8) {
    std::fprintf(stderr,
                 "usage: outside_system <port file> <request prefix> <login> <password> <key> "
                 "[<certificate file> <private key file>]\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);  // a client that went away
  SSL_CTX* tls = nullptr;
  if (argc == 8) {
    tls = SSL_CTX_new(TLS_server_method());
    if (tls == nullptr || SSL_CTX_use_certificate_chain_file(tls, argv[6]) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, argv[7], SSL_FILETYPE_PEM) != 1) {
      ERR_print_errors_fp(stderr);
      return 1;
    }
  }
  const Settings s{argv[2], argv[3], argv[4], argv[5]};
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (fd < 0 || ::bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) {
    return 1;
  }
  const std::string portFile = argv[1];
  if (!WriteAll(portFile + ".tmp", std::to_string(ntohs(sa.sin_port))) ||
      std::rename((portFile + ".tmp").c_str(), portFile.c_str()) != 0) {
    return 1;
  }
  unsigned long number = 0;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return 0;  // idle: the test has gone
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    struct timeval tv = {10, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = nullptr;
    if (tls != nullptr) {
      ssl = SSL_new(tls);
      if (ssl == nullptr || SSL_set_fd(ssl, c) != 1 || SSL_accept(ssl) != 1) {
        // A client that refused the certificate: nothing was requested.
        SSL_free(ssl);
        ::close(c);
        continue;
      }
    }
    auto recv = [c, ssl](char* buf, std::size_t size) -> ssize_t {
      if (ssl == nullptr) return ::recv(c, buf, size, 0);
      const int n = SSL_read(ssl, buf, static_cast<int>(size));
      return n > 0 ? n : (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    };
    std::string header, body, answer;
    if (!qzpeer::ReadRequestWith(recv, &header, &body)) {
      answer = "HTTP/1.0 400 Bad Request\r\n\r\n";
    } else {
      ++number;
      // The request is kept before it is answered: the caller may read it
      // as soon as the answer arrives.
      WriteAll(s.prefix + "." + std::to_string(number), header + "\r\n\r\n" + body);
      answer = Answer(s, number, header, body);
    }
    std::size_t done = 0;
    while (done < answer.size()) {
      const ssize_t n = ssl != nullptr ? SSL_write(ssl, answer.data() + done, static_cast<int>(answer.size() - done))
                                       : ::send(c, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::close(c);
  }
}
