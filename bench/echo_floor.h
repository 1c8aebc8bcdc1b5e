// The floor under every adapter benchmark: the extra process hop. A child
// process echoes over a FIFO pair or a loopback connection set up with the
// DB channel's own endpoint code (CQZPipeSock, the same read-ahead and the
// same buffer sizes): the client writes a request of the size of a
// statement message and reads a reply of the size of the adapter's reply.
// What an adapter round trip costs beyond the database itself can never be
// less than this echo.
//
// Request: u32 request length (the 8 header bytes included), u32 reply
// length, filler. Reply: that many bytes. A closed channel ends the child.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/net/pipe_sock.h"
#include "common/runtime/byte_order.h"

namespace qzbench {

class EchoPeer {
 public:
  EchoPeer() = default;
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;
  ~EchoPeer() { Stop(); }

  // Forks the echo child on a new FIFO pair in dir (FIFO mode) or a new
  // loopback connection; false with the reason otherwise.
  bool Start(bool bFifo, const std::string& dir, std::string* why) {
    Stop();
    if (bFifo) return StartFifo(dir, why);
    return StartSocket(why);
  }

  // One round trip; false when the echo failed.
  bool RoundTrip(std::uint32_t requestBytes, std::uint32_t replyBytes) {
    if (!ep_) return false;
    if (requestBytes < 8) requestBytes = 8;
    request_.assign(requestBytes, 'q');
    QZPutHost32(request_.data(), requestBytes);
    QZPutHost32(request_.data() + 4, replyBytes);
    if (ep_->WriteData(request_.data(), requestBytes) != 0) return false;
    reply_.resize(replyBytes);
    // The client reads a reply as the channel client does: the small items
    // of the header, then the rows in one read.
    std::uint32_t head = std::min<std::uint32_t>(replyBytes, 16);
    for (std::uint32_t i = 0; i + 4 <= head; i += 4) {
      if (ep_->ReadData(reply_.data() + i, 4) != 0) return false;
    }
    head -= head % 4;
    return replyBytes == head || ep_->ReadData(reply_.data() + head, replyBytes - head) == 0;
  }

  void Stop() {
    ep_.reset();
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
      child_ = -1;
    }
    if (!in_.empty()) {
      unlink(in_.c_str());
      unlink(out_.c_str());
      in_.clear();
      out_.clear();
    }
  }

 private:
  static void Serve(CQZPipeSock* ep) {
    std::vector<char> buf;
    for (;;) {
      char head[8];
      if (ep->ReadData(head, 8) != 0) break;
      std::uint32_t len = QZGetHost32(head), reply = QZGetHost32(head + 4);
      if (len < 8 || len > (64u << 20) || reply > (64u << 20)) break;
      buf.resize(std::max(len - 8, reply) + 1);
      if (len > 8 && ep->ReadData(buf.data(), len - 8) != 0) break;
      if (reply > 0 && ep->WriteData(buf.data(), reply) != 0) break;
    }
    _exit(0);
  }

  bool StartFifo(const std::string& dir, std::string* why) {
    static int n = 0;
    in_ = dir + "/echo_in_" + std::to_string(getpid()) + "_" + std::to_string(++n);
    out_ = dir + "/echo_out_" + std::to_string(getpid()) + "_" + std::to_string(n);
    // The client's side, as a DB connection makes it: both FIFOs created.
    auto ep = std::make_unique<CQZPipeSock>();
    if (ep->CreatePipe(in_.c_str(), out_.c_str()) != 0) {
      *why = "echo FIFOs cannot be made";
      return false;
    }
    child_ = fork();
    if (child_ == 0) {
      // The adapter's side: it reads what the client writes and writes
      // what the client reads.
      CQZPipeSock peer;
      if (peer.OpenPipeInClient(PIPEMODE_CLIENT, out_.c_str(), in_.c_str(), 30) != 0) _exit(1);
      Serve(&peer);
    }
    if (child_ < 0) {
      *why = "fork failed";
      return false;
    }
    ep_ = std::move(ep);
    return true;
  }

  bool StartSocket(std::string* why) {
    CQZPipeSock listener;
    std::uint32_t port = 0;
    for (std::uint32_t p = 20000 + static_cast<std::uint32_t>(getpid() % 20000); p < 65000; p += 7) {
      if (listener.CreateServerSocket(p) == 0) {
        port = p;
        break;
      }
    }
    if (port == 0) {
      *why = "no port for the echo";
      return false;
    }
    child_ = fork();
    if (child_ == 0) {
      CQZPipeSock* peer = nullptr;
      if (listener.AcceptSocket(&peer) != 0) _exit(1);
      Serve(peer);
    }
    if (child_ < 0) {
      *why = "fork failed";
      return false;
    }
    auto ep = std::make_unique<CQZPipeSock>(-1);
    if (ep->Open(port, false) != 0) {
      *why = "cannot connect to the echo";
      return false;
    }
    ep_ = std::move(ep);
    return true;
  }

  std::unique_ptr<CQZPipeSock> ep_;
  pid_t child_ = -1;
  std::string in_, out_;
  std::string request_, reply_;
};

}  // namespace qzbench
