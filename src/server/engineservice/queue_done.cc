/*
 * Ties the record that a queued job is done to the transaction of the job's work. CQueueFileDone
 * keys its mark by server id and bare file name: Already looks for it, AddStep hands the engine
 * object a step that inserts it before the commit, and Forget deletes it on a session of its own.
 * AddQueueRowDoneStep does the like for a job held as a table row, whose delete is the step.
 */
#include "server/engineservice/queue_done.h"

#include <memory>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/engineservice/eng_frame.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/stop_point.h"

namespace qzengsvc {

namespace {

// Null gives an empty string, and so does a text of blanks alone, which then counts as no server
// id.
std::string Trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

CQueueFileDone::CQueueFileDone(const char* pszServerID, const char* pszPath) : m_svr(Trimmed(pszServerID)) {
  const std::string path = pszPath != nullptr ? pszPath : "";
  // "/spool/q/a.dat" gives "a.dat"; a path that ends in a slash leaves the name empty.
  const std::size_t slash = path.rfind('/');
  m_name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The methods test only m_name, so clearing it here lets a blank server id turn them off too.
  if (m_svr.empty()) m_name.clear();
}

bool CQueueFileDone::Already(CDConnection* pConn) const {
  if (m_name.empty()) return false;
  CDSessionScope db(pConn);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = db.Open();
  if (rc == 0) rc = RunCatalogueQuery(db.get(), qzq::QUERY_QUEUE_GET_DONE_MARK, {m_svr.c_str(), m_name.c_str()}, &rs);
  // A failed read is answered like a missing mark: false does not prove that the file's work never
  // committed.
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Done mark of [%s] not read = %d\n", m_name.c_str(), static_cast<int>(rc));
    return false;
  }
  return rs != nullptr && rs->MoveFirst() == 0 && !rs->GetEOF();
}

void CQueueFileDone::AddStep(CQZEng* lpEng) const {
  if (m_name.empty() || lpEng == nullptr) return;
  // The step runs later, at the engine's commit, when this object may be gone, so it captures
  // copies and not this.
  const std::string svr = m_svr, name = m_name;
  // The job's units (a completion's routing commits on its way) commit
  // once, with the mark: a crash between them leaves nothing of the job.
  lpEng->KeepOneTransaction();
  lpEng->AddBeforeCommitStep([svr, name](CEMisc* eng) -> std::uint32_t {
    ULONG changed = 0;
    const std::string now = NowText();
    const std::uint32_t rc = RunCatalogueQuery(eng, qzq::QUERY_QUEUE_ADD_DONE_MARK,
                                               {svr.c_str(), name.c_str(), now.c_str()}, nullptr, false, false,
                                               &changed);
    // A test build can end the process here: the work is done but not yet
    // committed.
    QZStopPoint("queue_middle");
    return rc;
  });
}

void CQueueFileDone::Forget() const {
  if (m_name.empty()) return;
  CDSessionScope db;
  ULONG changed = 0;
  std::uint32_t rc = db.Open();
  if (rc == 0) {
    rc = RunCatalogueQuery(db.get(), qzq::QUERY_QUEUE_DEL_DONE_MARK, {m_svr.c_str(), m_name.c_str()}, nullptr, false,
                           false, &changed);
  }
  if (rc != 0) xERR(__FILE__, __LINE__, "Done mark of [%s] not removed = %d\n", m_name.c_str(), static_cast<int>(rc));
}

void AddQueueRowDoneStep(CQZEng* lpEng, const QZQueryID& query, const std::string& key) {
  if (lpEng == nullptr) return;
  lpEng->KeepOneTransaction();
  lpEng->AddBeforeCommitStep([query, key](CEMisc* eng) -> std::uint32_t {
    // SplitParamText takes a pointer to a string it may change, and the captured key is const
    // inside this lambda, hence the local copy.
    std::string values = key;
    ULONG changed = 0;
    std::uint32_t rc = RunCatalogueQuery(eng, query, SplitParamText(&values), nullptr, false, false, &changed);
    // With changed 0, as when the row has already gone, rc 0 becomes 4600; a query that failed by
    // itself keeps its own code.
    if (rc == 0 && changed != 1) {
      xERR(__FILE__, __LINE__, "QueryID=%lu changed %lu rows: the queued job is not run again.\n",
           static_cast<unsigned long>(query.ulID), static_cast<unsigned long>(changed));
      rc = QZ_ERROR_RECORD_NOT_FOUND;
    }
    QZStopPoint("queue_middle");
    return rc;
  });
}

}  // namespace qzengsvc
