// Transactions on a pool session: the one routine that begins, commits or
// rolls back, the three transaction messages of the DB channel, and the
// rollback of a broken channel's sessions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "server/dbadapter/oraconn.h"
#include "server/dbo/dbchannel_msg.h"


// Begins (85003), commits (85004) or rolls back (85005) on the session; any
// other kind does nothing. 0, or the system code of the failure, with the
// database text in the session's error text. The transaction flag is set
// only by a begin that worked and cleared by every commit or rollback.
// A begin with bReadOnly starts a read-only transaction.
std::uint32_t RDB_ProcessTransaction(DBCONNINFO* s, std::uint32_t kind, bool bReadOnly = false);

// Ends the session-level locks a session may still hold; ReleaseConnection
// calls it for every session that goes back to the pool (after the unmount's
// commit, a broken channel's rollback, the watcher's reclaim). A failure is
// logged: a lost connection took the locks along.
void ReleaseSessionLocks(DBCONNINFO* s);

// Rolls back the session's open transaction and clears the flag.
void ProcessAbnormalCompletion(std::uint32_t index);
// The broken channel's form: only a session that `threadId` still owns is
// rolled back and returned to the pool; 1298 when it is no longer its own.
std::uint32_t ProcessAbnormalCompletion(std::uint32_t index, std::uint32_t threadId);

namespace qzora {

// Reads n bytes from a channel endpoint (anything with
// `uint32_t ReadData(void*, uint32_t)`).
template <class Pipe>
std::uint32_t ReadExact(Pipe& ps, void* buf, std::uint32_t n) {
  return ps.ReadData(buf, n);
}

// The return block: u32 code; when not 0, u32 text length and the text
// (host byte order), written with one call of `WriteData(const void*, uint32_t)`.
// The block's size is a u32: a text too long for it is cut to fit.
template <class Pipe>
std::uint32_t WriteReturnBlock(Pipe& ps, std::uint32_t code, const std::string& text) {
  constexpr std::size_t kMaxText = std::numeric_limits<std::uint32_t>::max() - 8;
  const std::uint32_t len = code != 0 ? static_cast<std::uint32_t>(std::min(text.size(), kMaxText)) : 0;
  std::vector<unsigned char> buf(code != 0 ? 8 + std::size_t{len} : sizeof code);
  std::memcpy(buf.data(), &code, sizeof code);
  if (code != 0) {
    std::memcpy(buf.data() + 4, &len, sizeof len);
    std::memcpy(buf.data() + 8, text.data(), len);
  }
  return ps.WriteData(buf.data(), static_cast<std::uint32_t>(buf.size()));
}

std::uint32_t BeginTransactionReply(DBCONNINFO* s, bool bReadOnly = false);
std::uint32_t EndTransactionReply(DBCONNINFO* s, std::uint32_t kind);
void LogReadError(const char* what, std::uint32_t code, const char* handler);
// Logs "Unhandled exception in <handler>() = 9500" and returns 9500.
std::uint32_t LogUnhandled(const char* handler);

}  // namespace qzora

// 85003: u16 transaction type (QZ_DB_TRANS_READ_ONLY: a read-only
// transaction; any other value: an ordinary one), u16 concurrency level, u32
// ulID, u32 ulSupID (read, not used). Reply: return block with 0, 5701 when a transaction is
// open, or the code of a failed begin. A payload that cannot be read gets no
// reply; its read code is returned.
template <class Pipe>
std::uint32_t RDB_BeginTrans(Pipe& ps, DBCONNINFO* s) try {
  std::uint16_t type = 0, level = 0;
  std::uint32_t rc = qzora::ReadExact(ps, &type, 2);
  if (rc == 0) rc = qzora::ReadExact(ps, &level, 2);
  if (rc != 0) {
    qzora::LogReadError("ReadData_UWORD", rc, "RDB_BeginTrans");
    return rc;
  }
  std::uint32_t id[2];
  rc = qzora::ReadExact(ps, id, 8);
  if (rc != 0) {
    qzora::LogReadError("ReadData_VY_ID", rc, "RDB_BeginTrans");
    return rc;
  }
  std::uint32_t code = qzora::BeginTransactionReply(s, type == QZ_DB_TRANS_READ_ONLY);
  qzora::WriteReturnBlock(ps, code, code ? s->pszErrorMsg : std::string());
  return code;
} catch (...) {
  return qzora::LogUnhandled("RDB_BeginTrans");
}

// 85004 / 85005: u32 ulID, u32 ulSupID. Reply: return block with 0 or the
// code of the failed commit (also 5780 when the connection, and with it the
// transaction, was lost) or rollback.
template <class Pipe>
std::uint32_t RDB_EndTrans(Pipe& ps, DBCONNINFO* s, std::uint32_t kind) try {
  std::uint32_t id[2];
  std::uint32_t rc = qzora::ReadExact(ps, id, 8);
  if (rc != 0) {
    qzora::LogReadError("ReadData_VY_ID", rc,
                        kind == RDB_COMMIT_TRANSACTION ? "RDB_CommitTrans" : "RDB_RollbackTrans");
    return rc;
  }
  std::uint32_t code = qzora::EndTransactionReply(s, kind);
  qzora::WriteReturnBlock(ps, code, code ? s->pszErrorMsg : std::string());
  return code;
} catch (...) {
  return qzora::LogUnhandled(kind == RDB_COMMIT_TRANSACTION ? "RDB_CommitTrans" : "RDB_RollbackTrans");
}
template <class Pipe>
std::uint32_t RDB_CommitTrans(Pipe& ps, DBCONNINFO* s) {
  return RDB_EndTrans(ps, s, RDB_COMMIT_TRANSACTION);
}
template <class Pipe>
std::uint32_t RDB_RollbackTrans(Pipe& ps, DBCONNINFO* s) {
  return RDB_EndTrans(ps, s, RDB_ROLLBACK_TRANSACTION);
}
