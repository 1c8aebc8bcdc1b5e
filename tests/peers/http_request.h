// Reading one HTTP request on a peer's accepted socket: the header up to
// the blank line (at most 64 KiB) and the body its Content-Length
// announces (at most 16 MiB). A request without a Content-Length is
// refused, unless lengthRequired is false: then it has no body (a GET).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>

namespace qzpeer {

// recv(buf, size) reads like ::recv: the count, 0 at the end, < 0 on failure.
template <typename Recv>
bool ReadRequestWith(Recv recv, std::string* header, std::string* body, bool lengthRequired = true) {
  std::string in;
  char buf[4096];
  std::size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > 65536) return false;
    const ssize_t n = recv(buf, sizeof buf);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
  }
  *header = in.substr(0, end);
  const std::size_t cl = header->find("\r\nContent-Length: ");
  if (cl == std::string::npos) {
    body->clear();
    return !lengthRequired;
  }
  const unsigned long length = std::strtoul(header->c_str() + cl + 18, nullptr, 10);
  if (length > (16UL << 20)) return false;
  while (in.size() < end + 4 + length) {
    const ssize_t n = recv(buf, sizeof buf);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
  }
  *body = in.substr(end + 4, length);
  return true;
}

inline bool ReadRequest(int c, std::string* header, std::string* body) {
  return ReadRequestWith([c](char* buf, std::size_t size) { return ::recv(c, buf, size, 0); }, header, body);
}

}  // namespace qzpeer
