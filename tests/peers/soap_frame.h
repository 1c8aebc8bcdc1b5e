// The frame of the SOAP stand-ins of a peer server: one HTTP request at a
// time on a loopback port written into a port file, the SOAP envelope,
// faults and elements, and the multipart bodies the servers exchange
// (boundary kB, parts "wfileidN").
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "http_request.h"
#include "peer_files.h"

namespace qzpeer {

inline const std::string kB = "MIME_boundary_F84482F7-4B3D-4087-82FC-AAA5AB4488A6";

// Text of the first <tag>...</tag>, or `missing` when there is none.
inline std::string Element(const std::string& body, const std::string& tag, const std::string& missing = "") {
  const std::size_t a = body.find("<" + tag + ">");
  if (a == std::string::npos) return missing;
  const std::size_t from = a + tag.size() + 2;
  const std::size_t b = body.find("</" + tag + ">", from);
  return b == std::string::npos ? missing : body.substr(from, b - from);
}

inline std::string Envelope(const std::string& inner) {
  return "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<SOAP-ENV:Body>" + inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A SOAP fault answer (logged on stderr as "<who>: fault: <why>").
inline std::string Fault(const char* who, const char* faultCode, const std::string& why) {
  std::fprintf(stderr, "%s: fault: %s\n", who, why.c_str());
  return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" +
         Envelope(std::string("<SOAP-ENV:Fault><faultcode>") + faultCode + "</faultcode><faultstring>" + why +
                  "</faultstring></SOAP-ENV:Fault>");
}

// The file part of a forwarded request (part 1, up to the closing
// boundary) into *out; "" or what is wrong with the request.
inline std::string FilePart(const std::string& body, std::string* out) {
  const std::string partHead = "Content-ID: <wfileid1>\r\n\r\n";
  const std::size_t a = body.find(partHead);
  if (a == std::string::npos) return "no file part";
  const std::size_t from = a + partHead.size();
  const std::size_t b = body.find("\r\n\r\n--" + kB + "--\r\n", from);
  if (b == std::string::npos) return "file part not closed";
  *out = body.substr(from, b - from);
  return "";
}

// The multipart answer of the method whose second part is the bytes as
// they are.
inline std::string MimeAnswer(const std::string& method, const std::string& bytes) {
  std::string mime = "MIME-Version: 1.0\r\nContent-Type: Multipart/Related; boundary=" + kB +
                     "; type=text/xml\r\n\r\n";
  mime += "--" + kB + "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-ID: <wfileid0>\r\n\r\n" +
          Envelope("<" + method + "Response><Result>0</Result><OutputParamFile href=\"cid:wfileid1\"/></" + method +
                   "Response>") +
          "\r\n\r\n";
  mime += "--" + kB + "\r\nContent-Type: application/octet-stream\r\nContent-ID: <wfileid1>\r\n\r\n" + bytes +
          "\r\n\r\n--" + kB + "--\r\n";
  return "HTTP/1.0 200 OK\r\nContent-Type: Multipart/Related\r\n\r\n" + mime;
}

// A listening socket on a loopback port the system picks, the port written
// into portFile (whole, by a rename); -1 when any step failed.
inline int ListenOnPortFile(const std::string& portFile) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0 ||
      !WriteAll(portFile + ".tmp", std::to_string(ntohs(sa.sin_port))) ||
      std::rename((portFile + ".tmp").c_str(), portFile.c_str()) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Serves one HTTP request a connection (reads and writes wait at most
// ioSeconds) with answer(header, body), while wanted(idle seconds) holds
// (asked every 5 s without a connection). The peer's exit status.
template <class Wanted, class Answer>
int ServeHttp(int fd, int ioSeconds, Wanted wanted, Answer answer) {
  if (fd < 0) return 1;
  int idleSeconds = 0;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 5000);
    if (ready < 0) return 0;
    if (ready == 0) {
      idleSeconds += 5;
      if (!wanted(idleSeconds)) return 0;  // the test has gone
      continue;
    }
    idleSeconds = 0;
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    struct timeval tv = {ioSeconds, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string header, body;
    const std::string out =
        ReadRequest(c, &header, &body) ? answer(header, body) : std::string("HTTP/1.0 400 Bad Request\r\n\r\n");
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::send(c, out.data() + done, out.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(c);
  }
}

}  // namespace qzpeer
