// The channel server's backend over the database session pool: grants and
// releases pool sessions, keeps the ownership rule (a session is worked on
// only by its owner, and the busy-session watcher takes it only between
// calls), and runs the transaction, statement and procedure handlers on the
// session a message names.
#pragma once

#include <cstdint>
#include <string>

#include "server/dbadapter/dbchannel_server.h"
#include "server/dbadapter/rdb_sql.h"

class CDBPoolBackend : public CDBChannelBackend {
 public:
  // The pool must have been made (InitializeGlobalData) before the first channel.
  explicit CDBPoolBackend(const RdbRowLimits& limits);

  std::uint32_t GetFreeConnection(DBCHANNELPARAM* ch, std::uint32_t* indexes) override;
  std::uint32_t ReleaseConnection(DBCHANNELPARAM* ch, std::uint32_t index) override;
  std::uint32_t SessionCount() override;
  std::uint32_t CurThreadCnt() override;
  // Claims the session for one message: true only for its owner, and then
  // the watcher leaves it alone until EndMessage (or the unmount's release).
  bool IsOwnedBy(std::uint32_t index, std::uint32_t threadId) override;
  void BeginMessage(std::uint32_t index) override;
  std::string ErrorText(std::uint32_t index) override;
  std::uint32_t Dispatch(std::uint32_t code, DBCHANNELPARAM* ch, std::uint32_t index) override;
  void EndMessage(DBCHANNELPARAM* ch, std::uint32_t index) override;
  std::uint32_t CommitOnUnmount(std::uint32_t index) override;
  // Rolls back only a session the calling worker still owns.
  void ProcessAbnormalCompletion(std::uint32_t index) override;
  void PrintSessionsInUse() override;

  // Seconds before a statement is run again after a lost connection (2).
  void SetRerunPause(unsigned seconds) { rerunPause_ = seconds; }

 private:
  RdbRowLimits limits_;
  unsigned rerunPause_ = 2;
};
