// What makes a queued job run once: the record that it is done commits in
// the transaction of its work.
//
// A queue file's done mark (table queuedone: server id, file name without
// its directory) is written just before the work's commit; a run of the
// same file name finds it first and only removes the file, so a run
// interrupted after the commit and before the file went is not done again.
// A queue row's delete is the last statement of the work's transaction
// and must change exactly that row: a row another run has already done
// rolls the work back. Either step also makes the engine object commit the
// job once, at its end (CEMisc::KeepOneTransaction): a completion's routing
// commits on its way in a direct run, and a queued one interrupted between
// those commits would otherwise be done but never routed.
#pragma once

#include <cstdint>
#include <string>

#include "server/engine/core/qzeng.h"
#include "server/support/qzquery.h"

namespace qzengsvc {

class CQueueFileDone {
 public:
  // A server id and a queue file's path; an empty one of the two turns the
  // mark off (every call then does nothing).
  CQueueFileDone(const char* pszServerID, const char* pszPath);
  // True when the file's work has committed before. pConn: the caller's
  // session to read on (null: a session of its own).
  bool Already(CDConnection* pConn = nullptr) const;
  // Adds the mark's insert as the engine object's step before its commit.
  void AddStep(CQZEng* lpEng) const;
  // Removes the mark of a file that has gone.
  void Forget() const;

 private:
  std::string m_svr;
  std::string m_name;
};

// Adds the delete of a queue row (482080 or 482082 with queue key, queue
// sequence and server id) as the engine object's step before its commit;
// the step fails with 4600 (QZ_ERROR_RECORD_NOT_FOUND) when it does not delete exactly one row.
void AddQueueRowDoneStep(CQZEng* lpEng, const QZQueryID& query, const std::string& key);

}  // namespace qzengsvc
