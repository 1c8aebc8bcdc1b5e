// The adapter's end of the DB channel: one worker thread per channel from
// the mount to the last unmount. The worker reads each message frame, checks
// that the named session still belongs to the channel, and hands the message
// to the session pool and statement handlers behind CDBChannelBackend.
#pragma once

#include <cstdint>
#include <string>

#include "common/net/pipe_sock.h"

// What the channel worker needs of the session pool and the message
// handlers. The handlers read their own payload from the channel endpoint and
// write their own reply.
class CDBChannelBackend {
 public:
  virtual ~CDBChannelBackend() = default;

  // Grants ulConnRequestCount sessions to the channel (owner: its worker's
  // thread id) and writes their indices into indexes, in the order found.
  // 0, 5740, 5770 or 9500.
  virtual std::uint32_t GetFreeConnection(DBCHANNELPARAM* ch, std::uint32_t* indexes) = 0;
  // Gives one session back to the pool.
  virtual std::uint32_t ReleaseConnection(DBCHANNELPARAM* ch, std::uint32_t index) = 0;
  // Sessions of the pool, and sessions promised to channels.
  virtual std::uint32_t SessionCount() = 0;
  virtual std::uint32_t CurThreadCnt() = 0;
  // True when the session's owner is the worker with this thread id.
  virtual bool IsOwnedBy(std::uint32_t index, std::uint32_t threadId) = 0;
  // Before a message: stamps the session's last access and clears its
  // error text.
  virtual void BeginMessage(std::uint32_t index) = 0;
  // The session's error text, sent with a failure code.
  virtual std::string ErrorText(std::uint32_t index) = 0;
  // Runs the handler of a transaction, statement or procedure message
  // (85003-85005, 85104, 85105, 85113, 85115, 85116); returns its code.
  // 2111 (QZ_TOO_LARGE_PACKET): the message was not read to its end (a
  // length above its bound), so the channel ends after it.
  virtual std::uint32_t Dispatch(std::uint32_t code, DBCHANNELPARAM* ch, std::uint32_t index) = 0;
  // After a message other than an unmount: recovers a session that lost its
  // connection, else clears its error code; frees its error text.
  virtual void EndMessage(DBCHANNELPARAM* ch, std::uint32_t index) = 0;
  // Unmount: commits an open transaction (rolling it back when the commit
  // fails) and returns the commit's result.
  virtual std::uint32_t CommitOnUnmount(std::uint32_t index) = 0;
  // End of a channel that did not unmount the session: rolls back its open
  // transaction (the release follows).
  virtual void ProcessAbnormalCompletion(std::uint32_t index) = 0;
  // Logs every session in use (abnormal end of a channel).
  virtual void PrintSessionsInUse() = 0;
};

// The backend the workers use; set once at start-up before the first channel.
void SetDBChannelBackend(CDBChannelBackend* backend);
CDBChannelBackend* GetDBChannelBackend();

// The daemon's pipe name, written into the worker's log lines.
void SetDBChannelPipeName(const char* name);

// Runs BranchClientCommand for the channel on a worker thread: a worker
// whose channel ended waits (at most kDBChannelIdleWorkers at once, each up
// to kDBChannelWorkerIdleSeconds) for the next channel instead of ending, so
// that a new channel costs a hand-over, not a thread. With no worker waiting
// a detached thread is started; when none can be made, logs it, waits 10
// seconds and closes the channel.
inline constexpr unsigned kDBChannelIdleWorkers = 16;
inline constexpr unsigned kDBChannelWorkerIdleSeconds = 30;
void ExecCallBack(DBCHANNELPARAM* ch);
// Worker threads started so far, workers waiting for a channel now, and
// workers serving a channel now.
std::uint64_t DBChannelWorkersStarted();
std::uint32_t DBChannelWorkersIdle();
std::uint32_t DBChannelWorkersServing();
// The worker of one channel; 0 when the channel ends. However the channel
// ends (after its last unmount, on a message naming a session it does not
// own, on a failed read, on a failure inside the worker), the sessions it
// still holds are rolled back and returned to the pool before the channel
// is closed.
std::uint32_t BranchClientCommand(DBCHANNELPARAM* ch);
// Writes a return block: the code and, when it is not 0, the error text.
std::uint32_t ReturnResponseToCltProcess(DBCHANNELPARAM* ch, std::uint32_t code,
                                         const std::string& errorText = {});
// Closes and frees the channel's endpoint and record. Null is ignored.
std::uint32_t CloseChannel(DBCHANNELPARAM* ch);
// The unmount handler: commits an open transaction and answers with the
// commit's result.
std::uint32_t RDB_unmount(DBCHANNELPARAM* ch, std::uint32_t index);

// "%3d.%06d" seconds between two times, "over 999" from 1000 seconds,
// "under 0" when the clock went back.
std::string ElapsedTimeText(long startSec, long startUsec, long endSec, long endUsec);
