// The SOAP message's cost, figure / floor in one run: a request with a
// 1 MB record set in CDATA and two 1 MB file parts built, compressed and
// posted by CSOAPMessage to a loopback sink that reads the whole request
// and answers a small envelope, beside the floor of the same work done
// directly: gzip of the same two files and a write of the same bytes
// (request line, headers, envelope, part headers, compressed parts and the
// closing boundary) to the same sink, its answer read (goal 1.3).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "client/dispatcher/sa_settings.h"
#include "client/soap_message.h"
#include "common/net/qzcomp.h"
#include "common/net/wire_transfer_params.h"
#include "harness.h"

namespace {

// One benchmark function drives everything here: it writes two input files, starts a loopback
// server on its own thread, and in each iteration times the message and then the floor back to
// back. The floor reuses the envelope taken from the message, so both sides carry the same XML.
// The server takes one connection at a time and finds the end of a request by its length, while
// the client finds the end of the answer by the connection closing. Failures reach the benchmark
// state as a skip or an error, and the temporary files go after the last iteration.
constexpr std::size_t kMB = 1 << 20;
const char kReply[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\"><SOAP-ENV:Body><R/></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";

// Reads every request whole (by its Content-Length) and answers kReply.
class Sink {
 public:
  Sink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // Port 0 in the bind lets the kernel pick a free port, which getsockname then reads back for
    // port().
    if (::bind(fd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<struct sockaddr*>(&sa), &len) == 0)
      port_ = ntohs(sa.sin_port);
    // Started last, because Serve uses fd_ at once. A client that connects before the first accept
    // waits in the listen backlog.
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: Serve polls fd_ until it sees the flag, so the descriptor is closed only
  // after the join.
  ~Sink() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    std::string buf(256 * 1024, '\0');
    while (!stop_) {
      struct pollfd p = {fd_, POLLIN, 0};
      // The timeout lets the loop look at stop_ again at least every 200 ms while idle; a plain
      // blocking accept would leave the destructor waiting in join.
      if (::poll(&p, 1, 200) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      // While want is npos the blank line ending the headers has not been seen, and head keeps
      // growing across reads.
      std::size_t body = 0, want = std::string::npos;
      for (;;) {
        const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        if (want == std::string::npos) {
          head.append(buf.data(), static_cast<std::size_t>(n));
          const std::size_t end = head.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          const std::size_t cl = head.find("Content-Length: ");
          // The header name with its colon and space is 16 characters, so the digits start at cl +
          // 16. Without the header the request counts as having no body.
          want = cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 16, nullptr, 10);
          // Body bytes that arrived together with the headers count too: with 300 bytes in head
          // and the blank line at 196, 300 - 196 - 4 = 100 are body.
          body = head.size() - end - 4;
        } else {
          body += static_cast<std::size_t>(n);
        }
        if (body >= want) break;
      }
      std::size_t done = 0;
      // The size less 1 leaves out the string's terminating null.
      while (done < sizeof kReply - 1) {
        const ssize_t n = ::send(c, kReply + done, sizeof kReply - 1 - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Text that compresses about as business files do.
std::string Filler(std::size_t size, unsigned seed) {
  std::string out;
  out.reserve(size);
  unsigned x = seed;
  while (out.size() < size) {
    // Unsigned arithmetic wraps, so a seed yields the same text on every run.
    x = x * 1103515245u + 12345u;
    out += "row " + std::to_string(x % 100000) + " value " + std::to_string((x >> 8) % 977) + ";\n";
  }
  // The last row can overshoot the size, so it is cut to the exact length.
  out.resize(size);
  return out;
}

std::string ReadAll(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char b[65536];
    std::size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
    std::fclose(f);
  }
  return out;
}

bool WriteAll(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; it also reports errors
  // from flushing the buffer.
  return std::fclose(f) == 0 && ok;
}

// The floor: the same bytes written to the sink and its answer read.
bool Post(int port, const std::string& request) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0;
  std::size_t done = 0;
  while (ok && done < request.size()) {
    const ssize_t n = ::send(s, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // The answer states no length, so reading goes on until the sink closes the connection. The
  // bytes are only counted.
  char b[4096];
  std::size_t got = 0;
  ssize_t n;
  while (ok && (n = ::recv(s, b, sizeof b, 0)) > 0) got += static_cast<std::size_t>(n);
  ::close(s);
  return ok && got > 0;
}

void BM_SoapMessageWithParts(benchmark::State& state) {
  // mkdtemp fills in the X's in place, so this must be a writable array, and dir points into it.
  char dirTemplate[] = "/tmp/qzsoapbenchXXXXXX";
  const char* dir = ::mkdtemp(dirTemplate);
  if (qzbench::Skip(state, dir == nullptr ? "no temporary directory" : "")) return;
  const std::string a = std::string(dir) + "/a.bin", b = std::string(dir) + "/b.bin";
  const std::string az = a + ".gz", bz = b + ".gz";
  if (qzbench::Skip(state, WriteAll(a, Filler(kMB, 1)) && WriteAll(b, Filler(kMB, 2)) ? "" : "files not written"))
    return;
  const std::string records = "<QZRECORDSET NAME=\"QZBench\"><QZRECBODY>" + Filler(kMB, 3) + "</QZRECBODY></QZRECORDSET>";
  Sink sink;
  const std::string url = "http://127.0.0.1:" + std::to_string(sink.port()) + "/soap";
  SetURI(url.c_str());
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    const auto t0 = qzbench::Clock::now();
    std::string envelope;
    long rc = 0;
    {
      // The inner block ends before t1 is taken, so destroying the message is part of its measured
      // time.
      CSOAPMessage m(url.c_str(), "TavikAddAppDefinition", 1, 0);
      m.AddParameter("SessionInfoXML", "<SESSIONINFO KEY=\"k\"/>", kSoapText);
      m.AddParameter("RecordSetXML", records.c_str(), kSoapCDATA);
      m.AddParameter("ApplicationFilePath", a.c_str(), kSoapFile);
      m.AddParameter("MetaFilePath", b.c_str(), kSoapFile);
      envelope = m.Body();
      rc = m.Send();
    }
    const auto t1 = qzbench::Clock::now();
    // The floor: gzip of the two files and the same bytes on the same socket.
    const bool zipped = file_compress(a.c_str(), az.c_str()) == 0 && file_compress(b.c_str(), bz.c_str()) == 0;
    std::string body = envelope;
    // The IDs repeat the names given to AddParameter for the two files, in the same order.
    for (const auto& [id, path] : {std::pair{"ApplicationFilePath", az}, std::pair{"MetaFilePath", bz}})
      body += "\r\n\r\n--" QZ_WT_MIME_BOUNDARY "\r\nContent-Type: text/xml; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: binary\r\nContent-ID: <" + std::string(id) + ">\r\n\r\n" + ReadAll(path);
    body += kWTMimeClosing;
    // The length is taken after the closing boundary is appended; the sink stops reading at that
    // count.
    const bool posted = zipped && Post(sink.port(), "POST /soap HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                                                    "Content-Length: " + std::to_string(body.size()) +
                                                        "\r\nSOAPAction: \"\"\r\n\r\n" + body);
    const auto t2 = qzbench::Clock::now();
    // Leaving before cmp.Add keeps a failed round out of the comparison.
    if (rc != 0 || !posted) {
      state.SkipWithError(rc != 0 ? "Send failed" : "floor post failed");
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t1, t2));
    // Only the message's time is reported as the iteration time; the floor enters through cmp
    // alone.
    state.SetIterationTime(qzbench::Seconds(t0, t1));
  }
  cmp.Finish("soap_message_vs_gzip_and_write", 1.3, qzbench::Comparison::kNone,
             "CSOAPMessage 1 MB CDATA + two 1 MB parts / gzip of the files + write of the same bytes");
  // rmdir removes only an empty directory, so the inputs and their compressed copies go first.
  for (const std::string& f : {a, b, az, bz}) ::unlink(f.c_str());
  ::rmdir(dir);
}
BENCHMARK(BM_SoapMessageWithParts)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

QZ_BENCH_MAIN()
