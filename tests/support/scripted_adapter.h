// A database adapter for tests: serves DB channels in a thread of the test
// process, over a public FIFO or a loopback TCP port as qzoraexe does, with
// the channel's real framing (mount, frames, payloads, return blocks), and
// answers every message from a script instead of a database. It records
// every message it received, decoded, so that a test can check what the
// client sent.
//
//   qztest::ScriptedAdapter adapter;               // socket mode, one channel
//   adapter.UseAsDefault();                        // CDConnection finds it
//   adapter.Push(EncodeReturnBlock(0) + Affected); // the next answer
//   CDConnection c;
//   c.OpenSession(nullptr);
//   ...
//   adapter.Messages()[1].statement.sql            // what came
//
// Each message after the mount is answered by, in this order:
//   1. the handler (SetHandler), when it answers it;
//   2. the next pushed reply (Push), bytes as they are;
//   3. the default answer: a return block with the code set by Answer(code)
//      (0 unless set; a failure carries the text "scripted"), and after
//      return block 0 what the message's reply holds: the affected count 0
//      of a statement, an empty result stream of a select, NULL for every
//      output parameter of a procedure call.
// As the real adapter, the scripted one answers a frame whose session is not
// one the channel mounted with 1298 and ends the channel, answers a
// malformed statement or procedure body with 1225, reads no payload of a
// code it does not know and answers it with nothing. A channel ends when all
// its sessions are unmounted, when the client closes it, after a reply
// marked close or holding code 1298, or, with EndWithScript, after the last
// pushed reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/dbo/dbchannel_msg.h"

class CQZPipeSock;
class CQZTransport;

namespace qztest {

// One message the adapter received.
struct AdapterMessage {
  std::uint32_t code = 0;     // RDB_MOUNT, RDB_UNMOUNT, ...
  std::uint32_t session = 0;  // session index of the frame (0 for a mount)
  // The message as it came: frame and payload. A FIFO-mode mount is read by
  // the adapter's own acceptor and is empty here (see mount).
  std::string bytes;
  DBMountRequest mount;          // RDB_MOUNT
  DBBeginPayload begin;          // RDB_BEGIN_TRANSACTION
  DBStatementRequest statement;  // 85104, 85113, 85115, 85116
  DBProcRequest proc;            // 85105
};

// The bytes written back for one message; close: the channel ends after
// them (the client then reads the end of the connection).
struct AdapterReply {
  AdapterReply() = default;
  AdapterReply(std::string b, bool c = false) : bytes(std::move(b)), close(c) {}  // NOLINT: bytes are a reply
  std::string bytes;
  bool close = false;
};

// Writes n bytes to the channel: 0 or the endpoint's code.
using AdapterWriteFn = std::function<std::uint32_t(const void* data, std::uint32_t n)>;
// Answers one message itself through write and returns true, or returns
// false to leave it to the pushed replies and the default answers.
using AdapterHandler = std::function<bool(const AdapterMessage& msg, const AdapterWriteFn& write)>;

class ScriptedAdapter {
 public:
  struct Options {
    // FIFO mode with the public FIFO at this path; empty: socket mode.
    std::string fifo;
    // Socket mode: the loopback port to listen on; 0 picks a free one.
    std::uint32_t port = 0;
    // Channels served before the serving thread ends.
    int channels = 1;
    // Session indexes granted to a mount, in order; a mount asking for more
    // gets 0 for the rest.
    std::vector<std::uint32_t> sessions = {7};
  };

  ScriptedAdapter() : ScriptedAdapter(Options{}) {}
  explicit ScriptedAdapter(Options options);
  // Ends the serving thread: channels the test did not open are given up.
  // A channel still open waits for its client to close it.
  ~ScriptedAdapter();
  ScriptedAdapter(const ScriptedAdapter&) = delete;
  ScriptedAdapter& operator=(const ScriptedAdapter&) = delete;

  // Makes the adapter the process's default socket endpoint for
  // CDConnection (one adapter daemon at this port, round robin from 0).
  void UseAsDefault();
  std::uint32_t Port() const { return port_; }

  // Script. Safe to call while the adapter serves.
  void Push(AdapterReply reply);
  void Answer(std::uint32_t code, std::uint32_t result);
  void SetHandler(AdapterHandler handler);
  // Ends a channel after the last pushed reply (instead of going on with
  // the default answers).
  void EndWithScript(bool on = true);
  // Session indexes granted to the next mounts.
  void SetSessions(std::vector<std::uint32_t> sessions);

  // Every message received so far, the mounts included, in order.
  std::vector<AdapterMessage> Messages();
  // Mounts served so far.
  int Mounts();
  // Waits until the serving thread ends (after the channels it serves).
  void Join();

 private:
  void Serve();
  void ServeChannel();
  // Serves the messages of one mounted channel.
  void Converse(CQZPipeSock* ps, const std::vector<std::uint32_t>& granted);
  void Record(const AdapterMessage& msg);
  std::string DefaultAnswer(const AdapterMessage& msg);

  Options options_;
  std::uint32_t port_ = 0;
  int listen_ = -1;
  CQZTransport* fifo_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> left_{0};
  std::thread thread_;

  std::mutex mu_;
  std::vector<AdapterMessage> messages_;
  int mounts_ = 0;
  std::deque<AdapterReply> script_;
  std::map<std::uint32_t, std::uint32_t> answers_;
  AdapterHandler handler_;
  bool endWithScript_ = false;
  int active_ = -1;  // socket of the channel being served
};

}  // namespace qztest
