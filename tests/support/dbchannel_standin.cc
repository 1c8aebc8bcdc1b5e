#include "support/dbchannel_standin.h"

#include "common/runtime/qzerror.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/support/qzlog.h"

CDBStandInBackend::CDBStandInBackend(std::uint32_t sessionCount, std::uint32_t threadBound)
    : slots_(sessionCount), ulMaxThreadCnt_(threadBound), ulAvailConnCount_(sessionCount) {}

std::uint32_t CDBStandInBackend::GetFreeConnection(DBCHANNELPARAM* ch, std::uint32_t* indexes) {
  const std::uint32_t want = ch->ulConnRequestCount;
  const std::uint32_t spare = ch->ulSpareConnCount;
  {
    std::unique_lock<std::mutex> lock(poolMutex_);
    if (ulCurThreadCnt_ >= ulMaxThreadCnt_) {
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_DB_NO_MORE_SERVICE,
           QZErrorName(QZ_DB_NO_MORE_SERVICE));
      return QZ_DB_NO_MORE_SERVICE;
    }
    if (std::uint64_t(want) + spare > slots_.size()) {
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_DB_CANNOT_RESERVE_MORE_CONNECTION,
           QZErrorName(QZ_DB_CANNOT_RESERVE_MORE_CONNECTION));
      return QZ_DB_CANNOT_RESERVE_MORE_CONNECTION;
    }
    ulCurThreadCnt_ += want;
    poolCond_.wait(lock,
                   [&] { return std::uint64_t(ulAvailConnCount_) >= std::uint64_t(want) + spare; });
    ulAvailConnCount_ -= want;
  }
  std::lock_guard<std::mutex> lock(stateMutex_);
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < slots_.size() && found < want; ++i) {
    Slot& s = slots_[i];
    if (!s.bFree) continue;
    s.bFree = false;
    s.ulOwner = ch->dwMyThreadId;
    s.ulCallerThreadID = ch->ulCallerThreadID;
    s.tCreated = s.tLastAccess = std::time(nullptr);
    indexes[found++] = i;
  }
  return 0;
}

std::uint32_t CDBStandInBackend::ReleaseConnection(DBCHANNELPARAM*, std::uint32_t index) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (index >= slots_.size() || slots_[index].bFree) {
      poolCond_.notify_one();
      return 0;
    }
    slots_[index] = Slot{};
  }
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (ulCurThreadCnt_ != 0) {
      ++ulAvailConnCount_;
      --ulCurThreadCnt_;
    }
  }
  poolCond_.notify_all();
  return 0;
}

std::uint32_t CDBStandInBackend::CurThreadCnt() {
  std::lock_guard<std::mutex> lock(poolMutex_);
  return ulCurThreadCnt_;
}

bool CDBStandInBackend::IsOwnedBy(std::uint32_t index, std::uint32_t threadId) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return index < slots_.size() && !slots_[index].bFree && slots_[index].ulOwner == threadId;
}

void CDBStandInBackend::BeginMessage(std::uint32_t index) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  slots_[index].tLastAccess = std::time(nullptr);
  slots_[index].error.clear();
}

std::string CDBStandInBackend::ErrorText(std::uint32_t index) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return index < slots_.size() ? slots_[index].error : std::string();
}

std::uint32_t CDBStandInBackend::Dispatch(std::uint32_t code, DBCHANNELPARAM* ch,
                                          std::uint32_t index) {
  DBReadFn read = [ch](void* b, std::uint32_t n) { return ch->ps->ReadData(b, n); };
  std::uint32_t rc = 0;
  switch (code) {
    case RDB_BEGIN_TRANSACTION: {
      DBBeginPayload p;
      if ((rc = ReadBeginPayload(read, &p)) != 0) return rc;
      std::lock_guard<std::mutex> lock(stateMutex_);
      Slot& s = slots_[index];
      if (s.bStartedTrans) {
        xERR(__FILE__, __LINE__, "%d = %s\n", QZ_DB_CANNOT_BEGIN_TRANSACTION,
             QZErrorName(QZ_DB_CANNOT_BEGIN_TRANSACTION));
        rc = QZ_DB_CANNOT_BEGIN_TRANSACTION;
      } else {
        s.bStartedTrans = true;
        s.lastSql = "begin";
      }
      break;
    }
    case RDB_COMMIT_TRANSACTION:
    case RDB_ROLLBACK_TRANSACTION: {
      std::uint32_t id = 0, sup = 0;
      if ((rc = ReadEndPayload(read, &id, &sup)) != 0) return rc;
      std::lock_guard<std::mutex> lock(stateMutex_);
      slots_[index].bStartedTrans = false;
      slots_[index].lastSql = code == RDB_COMMIT_TRANSACTION ? "commit" : "rollback";
      break;
    }
    case RDB_EXEC_STORED_PROCEDURE: {
      DBProcRequest req;
      if ((rc = ReadProcRequest(read, &req)) != 0 && rc != QZ_INVALID_VALUE) return rc;
      std::lock_guard<std::mutex> lock(stateMutex_);
      slots_[index].error = kNoDatabaseText;
      slots_[index].lastSql = req.name;
      rc = rc ? rc : std::uint32_t{QZ_ERROR_FAILED};
      break;
    }
    default: {
      DBStatementRequest req;
      req.ulCode = code;
      if ((rc = ReadStatementBody(read, &req)) != 0 && rc != QZ_INVALID_VALUE) return rc;
      std::lock_guard<std::mutex> lock(stateMutex_);
      slots_[index].error = kNoDatabaseText;
      slots_[index].lastSql = req.sql;
      rc = rc ? rc : std::uint32_t{QZ_ERROR_FAILED};
    }
  }
  ReturnResponseToCltProcess(ch, rc, rc ? ErrorText(index) : std::string());
  return rc;
}

void CDBStandInBackend::EndMessage(DBCHANNELPARAM*, std::uint32_t index) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  slots_[index].error.clear();
}

std::uint32_t CDBStandInBackend::CommitOnUnmount(std::uint32_t index) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  slots_[index].bStartedTrans = false;
  return 0;
}

void CDBStandInBackend::ProcessAbnormalCompletion(std::uint32_t index) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  slots_[index].bStartedTrans = false;
}

void CDBStandInBackend::PrintSessionsInUse() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  std::time_t now = std::time(nullptr);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (s.bFree) continue;
    xINFO(__FILE__, __LINE__,
          "DB session [%d]: ulCallerThreadId [%lu], bStartedTrans [%d], pszLastSqlStmt [%s], "
          "elapsed since mount [%d secs], elapsed since last access [%d secs]\n",
          static_cast<int>(i), static_cast<unsigned long>(s.ulCallerThreadID),
          s.bStartedTrans ? 1 : 0, s.lastSql.c_str(), static_cast<int>(now - s.tCreated),
          static_cast<int>(now - s.tLastAccess));
  }
}
