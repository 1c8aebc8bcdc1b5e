// A script service on loopback for the script-condition tests. It listens
// on an ephemeral port of 127.0.0.1, prints the port on standard output and
// serves connections one after another until it is stopped.
//
// Each connection: the request is read up to its closing "</QJScript>"
// and written to <out>/request-N.txt (N from 1); the CondSeq of the request
// chooses the answer from the script file, one line per condition:
//   <condseq> reply <text>          the text ("\n" for a line feed), then close
//   <condseq> slow <ms> <text>      the same after waiting ms milliseconds
//   <condseq> silent                nothing, the connection held open until
//                                   the client closes it
//   <condseq> close                 close without an answer
// A CondSeq without a line is answered like "close".
//
// Options: --out DIR (required), --script FILE (required).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct Answer {
  std::string kind;
  int delayMs = 0;
  std::string text;
};

std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, Answer> ReadScript(const std::string& path) {
  std::map<std::string, Answer> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string cond;
    Answer a;
    if (!(words >> cond >> a.kind)) continue;
    if (a.kind == "slow") words >> a.delayMs;
    std::string rest;
    std::getline(words, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    a.text = Unescape(rest);
    out[cond] = a;
  }
  return out;
}

std::string Between(const std::string& s, const std::string& open, const std::string& close) {
  const std::size_t a = s.find(open);
  if (a == std::string::npos) return "";
  const std::size_t b = s.find(close, a + open.size());
  return b == std::string::npos ? "" : s.substr(a + open.size(), b - a - open.size());
}

void Serve(int fd, int n, const std::string& outDir, const std::map<std::string, Answer>& script) {
  std::string request;
  char buf[4096];
  while (request.find("</QJScript>") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) break;
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    request.append(buf, static_cast<std::size_t>(r));
  }
  {
    std::ofstream rec(outDir + "/request-" + std::to_string(n) + ".txt", std::ios::binary);
    rec << request;
  }
  const auto it = script.find(Between(request, "<CondSeq>", "</CondSeq>"));
  const Answer a = it != script.end() ? it->second : Answer{"close", 0, ""};
  if (a.kind == "silent") {
    // Held until the client gives up and closes.
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 60000) == 1 && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  } else if (a.kind == "reply" || a.kind == "slow") {
    if (a.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
    ::send(fd, a.text.data(), a.text.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string outDir, scriptPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--out") outDir = argv[i + 1];
    if (k == "--script") scriptPath = argv[i + 1];
  }
  if (outDir.empty() || scriptPath.empty()) {
    std::fprintf(stderr, "usage: script_service --out DIR --script FILE\n");
    return 2;
  }
  const std::map<std::string, Answer> script = ReadScript(scriptPath);
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("script_service");
    return 1;
  }
  std::printf("%d\n", ntohs(a.sin_port));
  std::fflush(stdout);
  for (int n = 1;; ++n) {
    const int fd = ::accept(s, nullptr, nullptr);
    if (fd < 0) return 1;
    // One thread per connection, so that a silent answer holds no other.
    std::thread(Serve, fd, n, outDir, std::cref(script)).detach();
  }
}
