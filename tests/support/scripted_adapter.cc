/*
 * Plays the database adapter towards a client under test, over loopback TCP or, when a FIFO name
 * is given, over named pipes. One thread serves the configured number of channels in turn:
 * ServeChannel takes the mount and grants or refuses sessions, then Converse answers messages
 * until the sessions are unmounted or the channel ends. An answer comes from the handler if it
 * accepts the message, else from the next scripted reply, else from DefaultAnswer. The script, the
 * fixed results, the handler and the recorded messages are shared with the test's thread under
 * mu_, so a test can change them while the channel runs.
 */
#include "support/scripted_adapter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/net/named_pipe.h"
#include "common/net/pipe_sock.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"

namespace qztest {

namespace {

// How long a channel waits for the client's next bytes before it ends. A
// client may load its query catalogue between the mount and its first
// statement, which takes half a minute and more in a loaded sanitizer run.
constexpr int kReadTimeoutSeconds = 300;
// How long a FIFO channel waits for the client to open its FIFO pair.
constexpr unsigned kPipePartnerSeconds = 5;

// Copies the word in the machine's own byte order, without conversion to network order.
std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The code of a return block at the start of a reply; 0 for a shorter one.
std::uint32_t LeadingCode(const std::string& bytes) {
  std::uint32_t code = 0;
  if (bytes.size() >= 4) std::memcpy(&code, bytes.data(), 4);
  return code;
}

bool IsStatement(std::uint32_t code) {
  return code == RDB_EXEC_NO_PARAM || code == RDB_EXEC_WITH_PARAM || code == RDB_EXEC_PAGINATION_WITH_PARAM ||
         code == RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM;
}

// The granted indexes: the configured ones, then numbers not yet used.
std::vector<std::uint32_t> Grant(std::vector<std::uint32_t> sessions, std::uint32_t count) {
  // With sessions {3, 0} and a count of 4 the result is {3, 0, 1, 2}: 0 is skipped because it is
  // already there. A count of 1 gives just {3}.
  sessions.resize(std::min<std::size_t>(sessions.size(), count));
  for (std::uint32_t next = 0; sessions.size() < count; ++next) {
    if (std::find(sessions.begin(), sessions.end(), next) == sessions.end()) sessions.push_back(next);
  }
  return sessions;
}

}  // namespace

// When the FIFO or the listening socket cannot be made, the constructor reports it on stderr and
// returns without starting the thread; Join then has nothing to wait for.
ScriptedAdapter::ScriptedAdapter(Options options) : options_(std::move(options)) {
  if (!options_.fifo.empty()) {
    fifo_ = new CQZTransport(true, options_.fifo.c_str(), 0);
    if (std::uint32_t rc = fifo_->Initialize(); rc != 0) {
      std::fprintf(stderr, "ScriptedAdapter: public FIFO %s not made (%u)\n", options_.fifo.c_str(), rc);
      return;
    }
  } else {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a fixed port be bound again while connections of an earlier listener on it are still in
    // TIME_WAIT.
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::fprintf(stderr, "ScriptedAdapter: cannot listen on port %u\n", options_.port);
      close(listen_);
      listen_ = -1;
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  // Must be set before the thread starts, since Serve counts it down.
  left_ = options_.channels;
  thread_ = std::thread([this] { Serve(); });
}

ScriptedAdapter::~ScriptedAdapter() {
  // The order matters: stop_ is set first, then the thread is woken from whatever it waits on,
  // then joined. Only after that may listen_ and fifo_ go, because the thread uses both.
  stop_ = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (active_ >= 0) shutdown(active_, SHUT_RDWR);
  }
  if (fifo_ != nullptr) {
    // A thread waiting for a mount gets an empty one for each channel left.
    for (int i = left_; i > 0; --i) {
      // stop_ is already set, so ServeChannel drops the empty mount as soon as AcceptConnection
      // hands it over. A failed open ends the loop.
      int fd = TryOpenPipeToWrite(options_.fifo.c_str());
      if (fd < 0) break;
      std::string m = "85001" + std::string(kDBMountRecordSize, '\0');
      WriteData(fd, m.data(), static_cast<std::uint32_t>(m.size()));
      ClosePipe(fd);
    }
  }
  Join();
  if (listen_ >= 0) close(listen_);
  delete fifo_;
}

void ScriptedAdapter::UseAsDefault() {
  SetDefaultDBConnectionType(false, 1, port_);
  CDConnection::SetRoundRobinNo(0);
}

void ScriptedAdapter::Push(AdapterReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.push_back(std::move(reply));
}

// For RDB_MOUNT a result other than 0 makes ServeChannel refuse the mount. For other codes it is
// used by DefaultAnswer, so a handler or a scripted reply goes before it. Setting 0 brings back
// the normal answer.
void ScriptedAdapter::Answer(std::uint32_t code, std::uint32_t result) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_[code] = result;
}

void ScriptedAdapter::SetHandler(AdapterHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

void ScriptedAdapter::EndWithScript(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  endWithScript_ = on;
}

void ScriptedAdapter::SetSessions(std::vector<std::uint32_t> sessions) {
  std::lock_guard<std::mutex> lock(mu_);
  // Takes effect at the next mount, as ServeChannel copies the list once for each channel.
  options_.sessions = std::move(sessions);
}

std::vector<AdapterMessage> ScriptedAdapter::Messages() {
  std::lock_guard<std::mutex> lock(mu_);
  return messages_;
}

int ScriptedAdapter::Mounts() {
  std::lock_guard<std::mutex> lock(mu_);
  return mounts_;
}

void ScriptedAdapter::Join() {
  if (thread_.joinable()) thread_.join();
}

void ScriptedAdapter::Record(const AdapterMessage& msg) {
  std::lock_guard<std::mutex> lock(mu_);
  messages_.push_back(msg);
  if (msg.code == RDB_MOUNT) ++mounts_;
}

// A channel that fails before or during its mount still uses up one of the channels.
void ScriptedAdapter::Serve() {
  while (left_ > 0 && !stop_) {
    ServeChannel();
    --left_;
  }
}

void ScriptedAdapter::ServeChannel() {
  AdapterMessage mount;
  mount.code = RDB_MOUNT;
  std::unique_ptr<CQZPipeSock> socketEnd;
  DBCHANNELPARAM* rec = nullptr;
  CQZPipeSock* ps = nullptr;
  if (fifo_ != nullptr) {
    if (fifo_->AcceptConnection(&rec) != 0) return;
    if (stop_) {
      FreeChannelParam(rec);
      return;
    }
    // The adapter reads the client's output FIFO (the first name of the
    // mount record) and writes its input FIFO.
    mount.mount.ulSessionCount = rec->ulConnRequestCount;
    mount.mount.ulSpareCount = rec->ulSpareConnCount;
    mount.mount.szClientOutputPipe = rec->szInputPipeName;
    mount.mount.szClientInputPipe = rec->szOutputPipeName;
    mount.mount.ulCallerThreadID = rec->ulCallerThreadID;
    mount.mount.ulLogProcID = rec->ulProcID;
    ps = rec->ps;
    if (ps->OpenPipeInClient(PIPEMODE_CLIENT, rec->szInputPipeName, rec->szOutputPipeName, kPipePartnerSeconds) !=
        0) {
      FreeChannelParam(rec);
      return;
    }
  } else {
    int fd = -1;
    // Polls in steps of 100 ms so that stop_ is noticed; a plain accept would block for as long as
    // no client came.
    while (fd < 0 && !stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    timeval tv{kReadTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // socketEnd owns the object until ServeChannel returns. In FIFO mode ps comes from rec
    // instead, and the code after the mount uses ps alone for both.
    socketEnd = std::make_unique<CQZPipeSock>(fd);
    ps = socketEnd.get();
    {
      // Publishes the descriptor so that the destructor can shut it down and wake a read that is
      // blocked on it.
      std::lock_guard<std::mutex> lock(mu_);
      active_ = fd;
    }
    std::string bytes(kDBMountSocketSize, '\0');
    // A mount that is cut short or carries another code gets no reply and is not recorded.
    if (ps->ReadData(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0 ||
        ParseMessageCode(bytes.data()) != RDB_MOUNT) {
      std::lock_guard<std::mutex> lock(mu_);
      active_ = -1;
      return;
    }
    mount.bytes = bytes;
    mount.mount = DecodeSocketMountRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()) + kDBCodeSize);
  }
  Record(mount);

  std::uint32_t refuse = 0;
  std::vector<std::uint32_t> sessions;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = answers_.find(RDB_MOUNT);
    refuse = it != answers_.end() ? it->second : 0;
    sessions = options_.sessions;
  }
  const std::uint32_t count = mount.mount.ulSessionCount;
  // A scripted refusal goes before the checks of the count. A refused client gets only the return
  // block, and the channel ends without reaching Converse.
  if (refuse == 0 && count == 0) refuse = QZ_NULL_COUNT;
  if (refuse == 0 && count > kDBMaxSessions) refuse = QZ_DB_CANNOT_RESERVE_MORE_CONNECTION;
  if (refuse != 0) {
    std::string r = EncodeReturnBlock(refuse);
    ps->WriteData(r.data(), static_cast<std::uint32_t>(r.size()));
  } else {
    std::vector<std::uint32_t> granted = Grant(sessions, count);
    std::string r = EncodeMountReply(granted);
    if (ps->WriteData(r.data(), static_cast<std::uint32_t>(r.size())) == 0) Converse(ps, granted);
  }
  {
    // Cleared before socketEnd is destroyed, so that the destructor does not shut down a
    // descriptor number this channel has given up.
    std::lock_guard<std::mutex> lock(mu_);
    active_ = -1;
  }
  if (rec != nullptr) FreeChannelParam(rec);
}

void ScriptedAdapter::Converse(CQZPipeSock* ps, const std::vector<std::uint32_t>& granted) {
  // Runs parallel to granted, while mounted counts the sessions still open. With two granted, the
  // first successful unmount keeps the channel going and the second ends it.
  std::vector<bool> unmounted(granted.size(), false);
  std::size_t mounted = granted.size();
  for (;;) {
    char frame[kDBFrameSize];
    if (ps->ReadData(frame, kDBFrameSize) != 0) return;  // the client closed
    AdapterMessage msg;
    msg.code = ParseMessageCode(frame);
    std::memcpy(&msg.session, frame + kDBCodeSize, 4);
    msg.bytes.assign(frame, kDBFrameSize);

    // The session must be one of the channel's.
    std::size_t pos = granted.size();
    // An unmounted session is treated like one never granted: pos stays at granted.size(). The
    // message is then recorded with its frame alone, and the channel ends because any payload
    // behind it is still unread.
    for (std::size_t i = 0; i < granted.size(); ++i) {
      if (granted[i] == msg.session && !unmounted[i]) pos = i;
    }
    if (pos == granted.size()) {
      Record(msg);
      std::string r = EncodeReturnBlock(QZ_DB_SESSION_NOT_ALLOCATED);
      ps->WriteData(r.data(), static_cast<std::uint32_t>(r.size()));
      return;
    }

    // Every block the payload readers take is also appended to msg.bytes, so that it ends up
    // holding the frame and the payload as they came.
    DBReadFn read = [&](void* b, std::uint32_t n) {
      std::uint32_t rc = ps->ReadData(b, n);
      if (rc == 0) msg.bytes.append(static_cast<const char*>(b), n);
      return rc;
    };
    std::uint32_t rc = 0;
    bool known = true;
    switch (msg.code) {
      case RDB_UNMOUNT:
        break;
      case RDB_BEGIN_TRANSACTION:
        rc = ReadBeginPayload(read, &msg.begin);
        break;
      case RDB_COMMIT_TRANSACTION:
      case RDB_ROLLBACK_TRANSACTION: {
        // Both values are read only to move past the payload; they remain visible in msg.bytes.
        std::uint32_t id = 0;
        std::uint32_t sup = 0;
        rc = ReadEndPayload(read, &id, &sup);
        break;
      }
      case RDB_EXEC_STORED_PROCEDURE:
        msg.proc.ulSessionIndex = msg.session;
        rc = ReadProcRequest(read, &msg.proc);
        break;
      default:
        if (IsStatement(msg.code)) {
          msg.statement.ulCode = msg.code;
          msg.statement.ulSessionIndex = msg.session;
          rc = ReadStatementBody(read, &msg.statement);
        } else {
          known = false;
        }
    }
    // QZ_INVALID_VALUE is the one failure that leaves the channel going: the message is recorded
    // and answered as malformed. After another failure the partly read message is not recorded.
    if (rc != 0 && rc != QZ_INVALID_VALUE) return;  // the channel broke inside the payload
    // Recording comes before the answer, so a client that has its reply can already find the
    // message in Messages().
    Record(msg);
    if (!known) continue;  // not understood: no payload read, no answer
    if (rc == QZ_INVALID_VALUE) {
      std::string r = EncodeReturnBlock(QZ_INVALID_VALUE, "malformed message");
      if (ps->WriteData(r.data(), static_cast<std::uint32_t>(r.size())) != 0) return;
      continue;
    }

    // The answer; its leading return code decides what the channel does.
    std::string head;
    AdapterWriteFn write = [&](const void* data, std::uint32_t n) {
      // Gathers the first four bytes however the answer is split: writes of 2 and then 10 bytes
      // add 2 and 2. This covers the handler's own writes too.
      if (head.size() < 4) head.append(static_cast<const char*>(data), std::min<std::size_t>(n, 4 - head.size()));
      return ps->WriteData(data, n);
    };
    AdapterHandler handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The handler is copied so that it runs without mu_ held and may itself call Push or Answer
      // without a deadlock.
      handler = handler_;
    }
    bool close = false;
    if (!(handler && handler(msg, write))) {
      AdapterReply reply;
      bool scripted = false;
      bool endNow = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!script_.empty()) {
          reply = std::move(script_.front());
          script_.pop_front();
          scripted = true;
          // The last scripted reply ends the channel when so asked.
          if (script_.empty() && endWithScript_) reply.close = true;
        } else {
          // With the flag set and the script already empty, the message gets no answer at all, not
          // even the default one.
          endNow = endWithScript_;
        }
      }
      if (endNow) return;
      // Runs after the lock is released, because DefaultAnswer takes mu_ itself and a std::mutex
      // must not be locked twice by one thread.
      if (!scripted) reply.bytes = DefaultAnswer(msg);
      close = reply.close;
      if (!reply.bytes.empty() && write(reply.bytes.data(), static_cast<std::uint32_t>(reply.bytes.size())) != 0) {
        return;
      }
    }
    // An answer of fewer than four bytes counts as code 0, so an unmount that is answered with
    // nothing still releases its session.
    const std::uint32_t code = LeadingCode(head);
    if (close || code == QZ_DB_SESSION_NOT_ALLOCATED) return;
    if (msg.code == RDB_UNMOUNT && code == 0) {
      // Only a successful unmount gives up the session; after a refused one the client can go on
      // using it.
      unmounted[pos] = true;
      if (--mounted == 0) return;
    }
  }
}

std::string ScriptedAdapter::DefaultAnswer(const AdapterMessage& msg) {
  std::uint32_t rc = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = answers_.find(msg.code);
    rc = it != answers_.end() ? it->second : 0;
  }
  if (rc != 0) return EncodeReturnBlock(rc, "scripted");
  if (IsStatement(msg.code)) {
    const bool select = msg.code == RDB_EXEC_PAGINATION_WITH_PARAM ||
                        msg.code == RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM || IsSelectStmt(msg.statement.sql);
    if (!select) return EncodeReturnBlock(0) + U32(0);
    // A select is answered as an empty result: a header with one column and then the end mark,
    // with no row between them. The counting variant gets one more zero word.
    std::string s = EncodeReturnBlock(0) + EncodeResultHeader({MakeFieldInfo("column1", DBFT_VARCHAR, 1, 0, true)}, 1) +
                    EncodeEndMark(false);
    if (msg.code == RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM) s += U32(0);
    return s;
  }
  if (msg.code == RDB_EXEC_STORED_PROCEDURE) {
    DBProcOutValue null;
    null.bNull = true;
    // The reply carries one null value for each parameter of the request, so the two lists have
    // the same length.
    return EncodeReturnBlock(0) +
           EncodeProcReplyValues(msg.proc.params, std::vector<DBProcOutValue>(msg.proc.params.size(), null));
  }
  return EncodeReturnBlock(0);
}

}  // namespace qztest
