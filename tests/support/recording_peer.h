// A recording peer of the TCP command protocol for client tests: a loopback
// server that takes one connection per scripted answer, keeps the request
// message's bytes (command code on) and the bodies of the files that follow
// it, then writes the scripted answer (acknowledgement, reply message, file
// bodies) and closes. Builders make the answer's bytes as the framer writes
// them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qztest {

class RecordingPeer {
 public:
  // One connection's answer: the bytes to write, and how many file bodies
  // follow the request's message.
  struct Answer {
    std::string bytes;
    int files = 0;
  };
  // A file body as it came: its mode word (1 plain, 2 compressed), the
  // bytes after the mode word, and the file's content (unpacked).
  struct Body {
    std::uint32_t mode = 0;
    std::string raw;
    std::string content;
  };
  struct Request {
    std::string message;  // "%5d" code, length word, compress word, items
    std::vector<Body> bodies;
  };

  explicit RecordingPeer(std::vector<Answer> answers);
  ~RecordingPeer();
  RecordingPeer(const RecordingPeer&) = delete;
  RecordingPeer& operator=(const RecordingPeer&) = delete;

  std::uint32_t port() const { return port_; }
  // Waits (at most 30 seconds a connection) for the scripted connections
  // and returns what they sent.
  std::vector<Request> Requests();
  // The connections taken so far.
  int Connections();

 private:
  void Serve();
  int fd_ = -1;
  std::uint32_t port_ = 0;
  std::vector<Answer> answers_;
  std::vector<Request> requests_;
  std::mutex mutex_;
  int taken_ = 0;
  std::thread thread_;
};

// Answer builders (big-endian words; a text's length counts its zero).
std::string PeerU32(std::uint32_t v);
std::string PeerStr(const std::string& s);
// A reply message: length word, compress word 0, payload.
std::string PeerMessage(const std::string& payload);
// A file body in plain mode.
std::string PeerPlainFile(const std::string& content);

// A client request as the peer receives it: the five-digit command code, the
// length word, the compress word 1 and the items.
std::string PeerRequest(std::uint32_t code, const std::string& items);
// The session text of the test member "QZLM000001" (key "key-1") of server
// QZSVR00001 at 127.0.0.1 on the port.
std::string PeerSession(std::uint32_t port);
// A file list text: <FILES><FILE PATH="..."/>...</FILES>.
std::string PeerPathsXML(const std::vector<std::string>& paths);
// The files below dir (walked down, links not followed) whose names begin
// with the prefix.
int CountFilesWithPrefix(const std::string& dir, const char* prefix);
// The same for the temporary files this process made with the prefix
// (GetClientTempFileName names them prefix_<pid>_...): the shards of a test
// program run at once and share the client temporary root.
int CountOwnFilesWithPrefix(const std::string& dir, const char* prefix);

// The short names the golden-byte cases of the client's entries write
// their requests and replies with: `using namespace qztest::peer_cases;`.
namespace peer_cases {
using qztest::PeerMessage;
using qztest::PeerPlainFile;
using qztest::PeerStr;
using qztest::PeerU32;
using qztest::RecordingPeer;
inline constexpr auto Request = &qztest::PeerRequest;
inline std::string U32(std::uint32_t v) { return PeerU32(v); }
inline std::string Str(const std::string& s) { return PeerStr(s); }
// Result 0 with an empty message.
inline const std::string kEmptyReply = U32(0) + PeerMessage(Str(""));
}  // namespace peer_cases

}  // namespace qztest
