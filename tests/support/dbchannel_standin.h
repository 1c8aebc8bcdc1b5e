// A channel backend without a database, for tests and benchmarks of the
// adapter's channel server: a session pool of plain slots that grants, owns
// and releases sessions and keeps the transaction flag of each, and answers
// every statement and procedure message with QZ_ERROR_FAILED after reading
// its whole payload. Test-only (library qz_teststandin); qzoraexe serves
// the channel with its database pool.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "server/dbadapter/dbchannel_server.h"

class CDBStandInBackend : public CDBChannelBackend {
 public:
  // sessionCount slots; at most threadBound sessions promised to channels.
  CDBStandInBackend(std::uint32_t sessionCount, std::uint32_t threadBound);

  std::uint32_t GetFreeConnection(DBCHANNELPARAM* ch, std::uint32_t* indexes) override;
  std::uint32_t ReleaseConnection(DBCHANNELPARAM* ch, std::uint32_t index) override;
  std::uint32_t SessionCount() override { return static_cast<std::uint32_t>(slots_.size()); }
  std::uint32_t CurThreadCnt() override;
  bool IsOwnedBy(std::uint32_t index, std::uint32_t threadId) override;
  void BeginMessage(std::uint32_t index) override;
  std::string ErrorText(std::uint32_t index) override;
  std::uint32_t Dispatch(std::uint32_t code, DBCHANNELPARAM* ch, std::uint32_t index) override;
  void EndMessage(DBCHANNELPARAM* ch, std::uint32_t index) override;
  std::uint32_t CommitOnUnmount(std::uint32_t index) override;
  void ProcessAbnormalCompletion(std::uint32_t index) override;
  void PrintSessionsInUse() override;

  // The text answered with every statement and procedure message.
  static constexpr const char* kNoDatabaseText = "no database layer in this adapter";

 private:
  struct Slot {
    bool bFree = true;
    std::uint32_t ulOwner = 0;
    std::uint32_t ulCallerThreadID = 0;
    bool bStartedTrans = false;
    std::time_t tCreated = 0;
    std::time_t tLastAccess = 0;
    std::string lastSql;
    std::string error;
  };

  std::mutex poolMutex_;  // counters and waiting
  std::condition_variable poolCond_;
  std::mutex stateMutex_;  // slots
  std::vector<Slot> slots_;
  std::uint32_t ulMaxThreadCnt_;
  std::uint32_t ulAvailConnCount_;
  std::uint32_t ulCurThreadCnt_ = 0;
};
