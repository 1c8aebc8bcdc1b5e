// Stand-in of the outside FIFO services of one machine: the queue-transport
// gateway ("qot") and the PKI service ("pki").
//
//   fifo_service qot|pki PUBLIC_FIFO SCRIPT RECORD
//
// Makes the public FIFO (0600), prints "listening" and serves every
// 260-byte announcement on a thread of its own: opens the client's private
// pair, answers the announcement, reads the request items of the command
// and answers with what SCRIPT says. SCRIPT is read again for every
// exchange; its lines are key=value:
//
//   open=N      code after the announcement (non-zero: nothing more)
//   code=N      code after the command (non-zero: nothing more)
//   result=N    result flag; type=N  PKI type (80100)
//   header=T    header text (80202, 80203); message=T  message or file path
//   out=T       out-file path (80100 to 80102)
//   copy=1      also write the in-file's bytes, after "PKI:", to out
//   each=1      out gets ".N" appended, N the exchange's number from 1, so
//               that every answer names a file of its own
//   die=N       write only N bytes of the answer after the code, then end
//               the whole process at once
//   hang=1      read the request and never answer
//   echo=1      (qot) the message of a dequeue is the transport name sent
//   memory=1    (qot) the gateway keeps queues in memory: an enqueue adds
//               header and message (80201: the content of the file it
//               names) to the transport's queue, a dequeue takes the oldest
//               (80203: its message written to a new file beside RECORD,
//               whose path is handed out); an empty queue answers without
//               header and message
//
// RECORD gets one line per item of every exchange, written whole under a
// lock: "ANN <hex>" (the announcement), "REQ <hex>" (every byte of the
// request), "ANS <hex>" (every byte written back: the code after the
// announcement and the answer to the command).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string g_mode;
std::string g_script;
std::atomic<unsigned> g_exchanges{0};
std::string g_record;
std::mutex g_recordMutex;

// The in-memory queues: transport name to (header, message) in order.
std::mutex g_queueMutex;
std::map<std::string, std::deque<std::pair<std::string, std::string>>> g_queues;
unsigned g_fileCount = 0;

std::map<std::string, std::string> Script() {
  std::map<std::string, std::string> m;
  std::ifstream in(g_script);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

std::uint32_t Num(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : static_cast<std::uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
}

std::string Text(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

void Record(const char* tag, const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string line = std::string(tag) + " ";
  for (unsigned char c : bytes) {
    line += hex[c >> 4];
    line += hex[c & 15];
  }
  line += "\n";
  std::lock_guard<std::mutex> lock(g_recordMutex);
  int fd = open(g_record.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    (void)!write(fd, line.data(), line.size());
    close(fd);
  }
}

struct Reader {
  int fd;
  std::string got;
  bool ok = true;
  bool Bytes(std::uint32_t n, std::string* out) {
    std::string b(n, '\0');
    std::uint32_t done = 0;
    while (ok && done < n) {
      ssize_t r = read(fd, b.data() + done, n - done);
      if (r <= 0) ok = false;
      else done += static_cast<std::uint32_t>(r);
    }
    got += b.substr(0, done);
    if (out != nullptr) *out = b;
    return ok;
  }
  std::uint32_t Long() {
    std::string b;
    if (!Bytes(4, &b)) return 0;
    std::uint32_t v;
    std::memcpy(&v, b.data(), 4);
    return v;
  }
  std::string Str() {
    std::uint32_t n = Long();
    std::string s;
    if (ok && n > (64u << 20)) ok = false;
    if (ok && n > 0) Bytes(n, &s);
    return s;
  }
};

void PutLong(std::string* a, std::uint32_t v) { a->append(reinterpret_cast<const char*>(&v), 4); }
void PutStr(std::string* a, const std::string& s) {
  PutLong(a, static_cast<std::uint32_t>(s.size()));
  *a += s;
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

void Serve(std::string announcement) {
  const auto script = Script();
  Record("ANN", announcement);
  const std::string reqPath(announcement.data(), strnlen(announcement.data(), 128));
  const std::string ansPath(announcement.data() + 128, strnlen(announcement.data() + 128, 128));
  int ans = open(ansPath.c_str(), O_WRONLY | O_CLOEXEC);
  int req = open(reqPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (ans < 0 || req < 0) {
    std::printf("cannot open the pair of %s\n", ansPath.c_str());
    std::fflush(stdout);
    if (ans >= 0) close(ans);
    if (req >= 0) close(req);
    return;
  }
  std::string first;
  const std::uint32_t openCode = Num(script, "open");
  PutLong(&first, openCode);
  WriteAll(ans, first);
  if (openCode != 0) {
    Record("ANS", first);
    close(ans);
    close(req);
    return;
  }
  Reader r{req, {}};
  const std::uint32_t command = static_cast<std::uint32_t>(std::strtoul(r.Str().c_str(), nullptr, 10));
  std::string inFile;
  std::string transport;
  std::string putHeader, putMessage;
  if (g_mode == "qot") {
    transport = r.Str();
    if (command == 80200 || command == 80201) {
      if (r.Long() != 0) putHeader = r.Str();
      if (r.Long() != 0) putMessage = r.Str();
    }
  } else if (command == 80100) {
    inFile = r.Str();
    r.Long();
  } else {
    r.Str();  // PKI information
    inFile = r.Str();
    if (command == 80102) r.Str();
  }
  Record("REQ", r.got);
  if (!r.ok) {
    close(ans);
    close(req);
    return;
  }
  if (Num(script, "hang") != 0) {
    std::this_thread::sleep_for(std::chrono::hours(1));
    return;
  }
  std::string answer;
  const std::uint32_t code = Num(script, "code");
  PutLong(&answer, code);
  if (code == 0) {
    if (g_mode == "qot") {
      PutLong(&answer, Num(script, "result"));
      const bool memory = Num(script, "memory") != 0;
      if (memory && (command == 80200 || command == 80201)) {
        std::string body = putMessage;
        if (command == 80201) {
          std::ifstream src(putMessage.c_str(), std::ios::binary);
          std::ostringstream content;
          content << src.rdbuf();
          body = content.str();
        }
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_queues[transport].emplace_back(putHeader, body);
      }
      if (command == 80202 || command == 80203) {
        std::string header = Text(script, "header");
        std::string message = Num(script, "echo") != 0 ? transport : Text(script, "message");
        if (memory) {
          header.clear();
          message.clear();
          std::lock_guard<std::mutex> lock(g_queueMutex);
          auto& q = g_queues[transport];
          if (!q.empty()) {
            header = q.front().first;
            message = q.front().second;
            q.pop_front();
            if (command == 80203) {
              const std::string path = g_record + ".msg" + std::to_string(++g_fileCount);
              std::ofstream dst(path, std::ios::binary | std::ios::trunc);
              dst << message;
              message = path;
            }
          }
        }
        PutLong(&answer, static_cast<std::uint32_t>(header.size()));
        if (!header.empty()) PutStr(&answer, header);
        PutLong(&answer, static_cast<std::uint32_t>(message.size()));
        if (!message.empty()) PutStr(&answer, message);
      }
    } else {
      if (command == 80100) {
        PutLong(&answer, Num(script, "result"));
        PutLong(&answer, Num(script, "type"));
      }
      std::string out = Text(script, "out");
      if (Num(script, "each") != 0 && !out.empty()) out += "." + std::to_string(++g_exchanges);
      PutStr(&answer, out);
      if (Num(script, "copy") != 0 && !out.empty()) {
        std::ifstream src(inFile.c_str(), std::ios::binary);
        std::ostringstream body;
        body << src.rdbuf();
        std::ofstream dst(out, std::ios::binary | std::ios::trunc);
        dst << "PKI:" << body.str();
      }
    }
  }
  if (script.count("die") != 0) {
    const std::size_t n = 4 + Num(script, "die");
    WriteAll(ans, answer.substr(0, n < answer.size() ? n : answer.size()));
    Record("ANS", first + answer.substr(0, n));
    _exit(3);
  }
  WriteAll(ans, answer);
  Record("ANS", first + answer);
  close(ans);
  close(req);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: fifo_service qot|pki PUBLIC_FIFO SCRIPT RECORD\n");
    return 2;
  }
  g_mode = argv[1];
  g_script = argv[3];
  g_record = argv[4];
  const char* publicPath = argv[2];
  unlink(publicPath);
  if (mkfifo(publicPath, 0600) != 0) {
    std::perror("mkfifo");
    return 1;
  }
  int pub = open(publicPath, O_RDWR | O_CLOEXEC);
  if (pub < 0) {
    std::perror("open");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  for (;;) {
    std::string rec(260, '\0');
    std::size_t done = 0;
    while (done < rec.size()) {
      ssize_t r = read(pub, rec.data() + done, rec.size() - done);
      if (r <= 0) return 1;
      done += static_cast<std::size_t>(r);
    }
    std::thread(Serve, rec).detach();
  }
}
