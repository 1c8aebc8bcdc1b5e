/*
 * Checks how CEMisc keeps its lists of files to delete, file backups and pending notifications,
 * and what End and EndTrans do with them on success (code 0) and on failure. Peek and EngPeek
 * derive from the engine classes to read their protected members and, in Peek's case, to fill in
 * state without a database session. File deletions run as after-commit work, so a test calls
 * DrainAfterCommitWork before it looks at the disk. The later tests cover that job queue itself,
 * the copying of CQZEng objects, and the trace lines written while the debug switch is on.
 */
#include "server/engine/core/emisc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/server_time.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/engine_testing.h"
#include "server/engine/core/qzeng.h"
#include "support/qztest.h"
#include "server/support/qzlog.h"

namespace {

namespace fs = std::filesystem;

// Reads the lists the object keeps.
class Peek : public CEMisc {
 public:
  using CEMisc::CEMisc;
  ULONG DelCnt() const { return m_ulDelFileCnt; }
  const VY_DELFILE& Del(ULONG i) const { return m_lpDelFile[i]; }
  ULONG BackupCnt() const { return m_ulBackupFileCnt; }
  ULONG NotyCnt() const { return m_ulNTWorkflowCnt; }
  const VY_PROCESS* Process() const { return m_lpProcess; }
  UWORD IsTrans() const { return m_uwIsTrans; }
  UWORD DelNotyMyID() const { return m_uwDelNotyMyID; }
  // Sets the flag by hand, so that copying it can be tested without a session or a real
  // BeginTrans.
  void SetIsTrans(UWORD v) { m_uwIsTrans = v; }
  // Queues a notification as InsertWNotifyDataWitem leaves it.
  void Queue(ULONG procID, const char* receiver, char type = 'U') {
    // The call raises the count itself, which is why the new entry is then found at count - 1.
    ASSERT_EQ(qxPtrIncrement(sizeof(VYNT_WORKFLOW), reinterpret_cast<void**>(&m_lpNTWorkflow), &m_ulNTWorkflowCnt),
              0u);
    VYNT_WORKFLOW& n = m_lpNTWorkflow[m_ulNTWorkflowCnt - 1];
    n.ulProcID = procID;
    n.bReceiverType = type;
    std::snprintf(n.szReceiverID, sizeof n.szReceiverID, "%s", receiver);
  }
  const VYNT_WORKFLOW& Noty(ULONG i) const { return m_lpNTWorkflow[i]; }
  void SetProcess(ULONG procID, char passwd) {
    // The object owns this block, so an earlier one is released first, and the new one comes from
    // VyMalloc to match VyFree.
    VyFree(m_lpProcess);
    m_lpProcess = static_cast<VY_PROCESS*>(VyMalloc(sizeof(VY_PROCESS)));
    m_lpProcess->ulProcID = static_cast<std::uint32_t>(procID);
    m_lpProcess->bPasswdFlag = passwd;
    std::strcpy(m_lpProcess->szName, "Order");
  }
};

VY_CONNDATA Identity(const char* svr = "0000001001", const char* usr = "0000000042") {
  VY_CONNDATA c{};
  std::strcpy(c.szSvrID, svr);
  std::strcpy(c.szUsrID, usr);
  std::strcpy(c.szSessionInfo, "key,other");
  std::strcpy(c.szEffectiveUsrLoginID, "other");
  std::strcpy(c.szRealUsrLoginID, "admin");
  return c;
}

TEST(EngineObject, IdentityCopiesAndAccessors) {
  const VY_CONNDATA id = Identity();
  Peek a(&id);
  EXPECT_STREQ(a.GetSvrID(), "0000001001");
  EXPECT_STREQ(a.GetUsrID(), "0000000042");
  EXPECT_STREQ(a.GetSessionInfo(), "key,other");
  EXPECT_STREQ(a.GetRealUsrLoginID(), "admin");
  // Compares the whole struct, including the bytes behind the terminators, which Identity has
  // zeroed.
  EXPECT_EQ(std::memcmp(a.GetConnData(), &id, sizeof id), 0);
  // Of these 14 characters the field keeps the first 10.
  a.SetSvrID("12345678901234");
  EXPECT_STREQ(a.GetSvrID(), "1234567890");
  // Put back because the copies below are compared byte for byte with id.
  a.SetSvrID("0000001001");

  // An identity without terminators is cut within its fields.
  VY_CONNDATA raw;
  std::memset(&raw, 'z', sizeof raw);
  Peek b(&raw);
  EXPECT_EQ(std::strlen(b.GetSvrID()), 10u);
  EXPECT_EQ(std::strlen(b.GetRealUsrLoginID()), 100u);

  a.SetIsMulti(1);
  a.SetDelNotyMyID(1);
  a.SetIsTrans(1);
  a.SetProcess(42, 'T');
  a.Queue(42, "0000000007");
  ASSERT_EQ(a.InsertDeleteFileName(QZ_DELTYPE_ALWAYS, "/tmp/none-a"), 0u);
  // Adds the one entry that GetCount reports: the worker copy w must show 0 of them, the assigned
  // object c must show 1.
  a.Insert(405, 2, "/tmp/act.rs");

  // The worker copy: identity, transaction flag and process context; no
  // lists, no flags.
  Peek w(static_cast<CEMisc*>(&a));
  EXPECT_EQ(std::memcmp(w.GetConnData(), &id, sizeof id), 0);
  EXPECT_EQ(w.IsTrans(), 1);
  EXPECT_EQ(w.GetIsMulti(), 0);
  EXPECT_EQ(w.DelNotyMyID(), 0);
  ASSERT_NE(w.Process(), nullptr);
  // The context is a block of its own with the same contents, so freeing it in one object leaves
  // the other's intact.
  EXPECT_NE(w.Process(), a.Process());
  EXPECT_EQ(w.Process()->ulProcID, 42u);
  EXPECT_EQ(w.NotyCnt(), 0u);
  EXPECT_EQ(w.DelCnt(), 0u);
  EXPECT_EQ(w.GetCount(), 0u);
  // The lists left out by the constructor come over with +=, so both counts go from 0 to 1.
  w += a;
  EXPECT_EQ(w.NotyCnt(), 1u);
  EXPECT_EQ(w.DelCnt(), 1u);

  // Assignment: copies of everything, flags 0, an unconnected connection.
  Peek c;
  // An entry of its own shows that assignment replaces the list: afterwards the count is 1, not 2,
  // and the receiver is the one from a.
  c.Queue(1, "x");
  c = a;
  EXPECT_EQ(std::memcmp(c.GetConnData(), &id, sizeof id), 0);
  EXPECT_EQ(c.IsTrans(), 0);
  EXPECT_EQ(c.GetIsMulti(), 0);
  EXPECT_EQ(c.NotyCnt(), 1u);
  EXPECT_STREQ(c.Noty(0).szReceiverID, "0000000007");
  EXPECT_EQ(c.DelCnt(), 1u);
  EXPECT_EQ(c.GetCount(), 1u);
  EXPECT_EQ(c.GetActiveConnCnt(), 0u);

  c.uFree();
  EXPECT_EQ(c.NotyCnt(), 0u);
  EXPECT_EQ(c.DelCnt(), 0u);
  EXPECT_EQ(c.Process(), nullptr);
  EXPECT_EQ(c.GetCount(), 0u);
  EXPECT_STREQ(c.GetSvrID(), "");
  // No transaction was ever begun, so the hand-set flag is taken back before a goes out of scope.
  a.SetIsTrans(0);
}

TEST(EngineObject, DeleteListKeepsOneEntryPerNameAndType) {
  Peek e;
  // A null or empty name is accepted with code 0 but adds nothing.
  EXPECT_EQ(e.InsertDeleteFileName(1, nullptr), 0u);
  EXPECT_EQ(e.InsertDeleteFileName(1, ""), 0u);
  EXPECT_EQ(e.DelCnt(), 0u);
  EXPECT_EQ(e.InsertDeleteFileName(1, "/tmp/f"), 0u);
  EXPECT_EQ(e.InsertDeleteFileName(1, "/tmp/f"), 0u);
  EXPECT_EQ(e.DelCnt(), 1u);
  // The same name under another type is an entry of its own, so the count rises to 2.
  EXPECT_EQ(e.InsertDeleteFileName(2, "/tmp/f"), 0u);
  EXPECT_EQ(e.DelCnt(), 2u);
  const std::string longName(400, 'n');
  EXPECT_EQ(e.InsertDeleteFileName(3, longName.c_str()), 0u);
  EXPECT_EQ(std::strlen(e.Del(2).szFileName), 256u);

  char temp[257] = {0};
  // The call also puts the new name on the delete list, taking the count from 3 to 4, so the
  // caller need not register it.
  EXPECT_EQ(e.GetTempFileName(temp, 3), 0u);
  EXPECT_NE(std::string(temp).find("_qzsut2"), std::string::npos);
  EXPECT_EQ(e.DelCnt(), 4u);
  EXPECT_STREQ(e.Del(3).szFileName, temp);
}

// Files of each delete type, and what is left of them after the outcome.
struct Outcome {
  std::uint32_t code;
  std::vector<bool> survives;  // types 0, 1, 2, 3
};

TEST(EngineObject, FileListsAfterCommitAndRollbackWithoutATransaction) {
  // Type 0 survives both outcomes, type 1 is deleted on failure, type 2 on success and type 3 on
  // both.
  for (const Outcome& o : {Outcome{0, {true, true, false, false}}, Outcome{4444, {true, false, true, false}}}) {
    qztest::TempDir dir;
    Peek e;
    for (UWORD t = 0; t <= 3; ++t) {
      const std::string f = dir.file("type" + std::to_string(t));
      qztest::WriteFile(f, "x");
      ASSERT_EQ(e.InsertDeleteFileName(t, f.c_str()), 0u);
    }
    // Registered with two types: deleted when either matches the outcome.
    const std::string both = dir.file("both");
    qztest::WriteFile(both, "x");
    e.InsertDeleteFileName(1, both.c_str());
    e.InsertDeleteFileName(2, both.c_str());
    EXPECT_EQ(e.End(o.code, 1, 1, -1), o.code);
    // End empties the list when it hands the work over, even though the deletions may still be
    // running until the drain below.
    EXPECT_EQ(e.DelCnt(), 0u);
    qzeng::DrainAfterCommitWork();
    for (UWORD t = 0; t <= 3; ++t) {
      EXPECT_EQ(fs::exists(dir.file("type" + std::to_string(t))), o.survives[t]) << "outcome " << o.code << " type " << t;
    }
    // With code 0 the type 2 entry removes the file, with 4444 the type 1 entry does.
    EXPECT_FALSE(fs::exists(both));
  }
}

TEST(EngineObject, FileListsKeptWhenNotAskedFor) {
  qztest::TempDir dir;
  Peek e;
  const std::string f = dir.file("t3");
  qztest::WriteFile(f, "x");
  e.InsertDeleteFileName(3, f.c_str());
  // The last argument 0 leaves the file list alone. The drain that follows shows the file is
  // really kept and not just waiting to be deleted.
  EXPECT_EQ(e.EndTrans(0, 1, 0), 0u);
  qzeng::DrainAfterCommitWork();
  EXPECT_TRUE(fs::exists(f));
  EXPECT_EQ(e.DelCnt(), 1u);
  EXPECT_EQ(e.EndTrans(0, 1, 1), 0u);
  qzeng::DrainAfterCommitWork();
  EXPECT_FALSE(fs::exists(f));
}

TEST(EngineObject, CopyFileAndBackupUndoneByAFailure) {
  qztest::TempDir dir;
  const std::string src1 = dir.file("new1"), src2 = dir.file("new2"), dest = dir.file("sub/dest"), fresh = dir.file("fresh");
  qztest::WriteFile(src1, "first change");
  qztest::WriteFile(src2, "second change");
  fs::create_directories(dir.file("sub"));
  for (std::uint32_t outcome : {1225u, 0u}) {
    // Both rounds must start without this file; removing one that does not exist is not an error.
    fs::remove(fresh);
    qztest::WriteFile(dest, "original");
    Peek e;
    ASSERT_EQ(e.CopyFileAndBackup(src1.c_str(), dest.c_str()), 0u);
    char backup[257];
    ASSERT_EQ(e.GetBackupFile(dest.c_str(), backup), 0u);
    ASSERT_STRNE(backup, "");
    EXPECT_EQ(qztest::ReadFile(backup), "original");
    // After two overwrites a failure has to bring back "original", not the "first change" that the
    // second copy replaced.
    ASSERT_EQ(e.CopyFileAndBackup(src2.c_str(), dest.c_str()), 0u);  // overwritten twice
    EXPECT_EQ(qztest::ReadFile(dest), "second change");
    ASSERT_EQ(e.CopyFileAndBackup(src1.c_str(), fresh.c_str()), 0u);  // a new file
    EXPECT_EQ(e.BackupCnt(), 2u);
    // Starts as "x" so that the empty result proves the call wrote to the buffer.
    char none[257] = "x";
    EXPECT_EQ(e.GetBackupFile(fresh.c_str(), none), 0u);
    EXPECT_STREQ(none, "");

    EXPECT_EQ(e.End(outcome, 1, 1, -1), outcome);
    // Restores and backup removal are done before End returns.
    EXPECT_FALSE(fs::exists(backup));
    if (outcome != 0) {
      EXPECT_EQ(qztest::ReadFile(dest), "original");
    } else {
      EXPECT_EQ(qztest::ReadFile(dest), "second change");
    }
    // Unlike the restore of dest, the removal of a newly created file is after-commit work, so it
    // is checked after the drain.
    qzeng::DrainAfterCommitWork();
    EXPECT_EQ(fs::exists(fresh), outcome == 0);
  }
  Peek e;
  // A copy whose source cannot be opened must leave no entry on the delete list.
  EXPECT_EQ(e.CopyFileAndBackup(dir.file("missing").c_str(), dir.file("other").c_str()), QZ_CANNOT_OPEN_FILE);
  EXPECT_EQ(e.DelCnt(), 0u);
}

TEST(EngineObject, NotificationListEditing) {
  Peek e;
  e.Queue(7, "0000000001");
  e.Queue(7, "0000000002");
  e.Queue(8, "0000000001");
  e.Queue(7, "00000000019");  // the first ten characters decide
  // Removes the first and fourth entries: both have process 7, and "00000000019" cut to ten
  // characters equals "0000000001". The entry for process 8 stays although its receiver matches.
  EXPECT_EQ(e.DeleteWNotifyDataWitem(7, 99, 99, "0000000001"), 0u);
  ASSERT_EQ(e.NotyCnt(), 2u);
  EXPECT_STREQ(e.Noty(0).szReceiverID, "0000000002");
  EXPECT_EQ(e.Noty(1).ulProcID, 8u);
  // An argument of 0 leaves the list as it is, 1 empties it.
  EXPECT_EQ(e.ResetNotyData(0), 0u);
  EXPECT_EQ(e.NotyCnt(), 2u);
  EXPECT_EQ(e.ResetNotyData(1), 0u);
  EXPECT_EQ(e.NotyCnt(), 0u);
  EXPECT_EQ(e.DeleteWNotifyDataWitem(7, 0, 0, "x"), 0u);

  // Without a commit and with a failure nothing is left to deliver.
  e.Queue(7, "0000000001");
  EXPECT_EQ(e.EndTrans(4444, 1, 1), 4444u);
  EXPECT_EQ(e.NotyCnt(), 0u);
  // A success with delivery switched off keeps them for a later EndTrans.
  e.Queue(7, "0000000001");
  EXPECT_EQ(e.EndTrans(0, 0, 1), 0u);
  EXPECT_EQ(e.NotyCnt(), 1u);
  EXPECT_EQ(e.ResetNotyData(1), 0u);
}

TEST(EngineObject, WaitThreadReturnsAtOnceAndSessionlessEnd) {
  Peek e;
  EXPECT_EQ(e.WaitThread(), 0u);
  // No session, no transaction: End only hands over the lists.
  EXPECT_EQ(e.End(0, 1, 1, -1), 0u);
  EXPECT_EQ(e.End(5805, 1, 1, -1), 5805u);
  // Without a session BeginTrans refuses, and the transaction flag must stay 0.
  EXPECT_EQ(e.BeginTrans(0, 0), QZ_DB_NO_SESSION);
  EXPECT_EQ(e.IsTrans(), 0);
}

TEST(AfterCommitWork, RunsEveryJobAndDrains) {
  std::atomic<int> done{0};
  std::atomic<bool> release{false};
  // More jobs than the queue holds while the workers are blocked: the rest
  // run on the caller's thread, none is lost.
  const std::size_t jobs = qzeng::kAfterCommitQueueLimit + qzeng::kAfterCommitWorkers + 5;
  std::atomic<int> onCaller{0};
  const auto caller = std::this_thread::get_id();
  // The release comes from another thread because this one is busy submitting and then waits in
  // the drain.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release = true;
  });
  for (std::size_t i = 0; i < jobs; ++i) {
    qzeng::SubmitAfterCommitWork([&] {
      // A job on the submitting thread does not wait for the release, so the loop goes on while
      // the workers are still blocked.
      if (std::this_thread::get_id() == caller) {
        ++onCaller;
      } else {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ++done;
    });
  }
  // Safe to check before the drain, since this counter changes on the submitting thread alone and
  // the loop is over.
  EXPECT_GE(onCaller.load(), 5);
  // The jobs hold references to locals of this test, so they must have finished before it returns.
  qzeng::DrainAfterCommitWork();
  releaser.join();
  EXPECT_EQ(done.load(), static_cast<int>(jobs));
  // The workers start again with the next job.
  qzeng::SubmitAfterCommitWork([&] { ++done; });
  // The exception must neither end the worker nor hang the drain; the job does not count, so done
  // rises by 1, not 2.
  qzeng::SubmitAfterCommitWork([] { throw std::runtime_error("logged, not fatal"); });
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(done.load(), static_cast<int>(jobs) + 1);

  // A forked child of a process whose workers wait for work runs its own
  // jobs.
  std::atomic<bool> ran{false};
  qzeng::SubmitAfterCommitWork([&] { ran = true; });
  ASSERT_TRUE(qztest::WaitFor([&] { return ran.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // back to waiting
  // A fork copies only the calling thread, so the parent's waiting workers do not exist in the
  // child, which needs workers of its own to get the drain done.
  EXPECT_EQ(qztest::RunInChild([] {
              std::atomic<int> childRan{0};
              qzeng::SubmitAfterCommitWork([&] { ++childRan; });
              qzeng::DrainAfterCommitWork();
              EXPECT_EQ(childRan.load(), 1);
            },
                               20),
            0);
  qzeng::DrainAfterCommitWork();
}

class EngPeek : public CQZEng {
 public:
  using CQZEng::CQZEng;
  UWORD TransDiv() const { return m_uwTransDivFlag; }
};

TEST(EngineRequestObject, TimeTransactionDivisionAndCopies) {
  qzeng_test::RunWithSettings("[QZEng]\nTransDiv=False\n", nullptr, [] {
    const VY_CONNDATA id = Identity();
    char before[20];
    // Taken before the object is built, so the object's time cannot be earlier. Comparing as text
    // works because the format has fixed width and puts the year first.
    suGetServerTime(before);
    EngPeek eng(&id);
    EXPECT_EQ(eng.TransDiv(), 0);
    EXPECT_EQ(suIsDTime(eng.GetSvrTime()), 0u);
    EXPECT_GE(std::string(eng.GetSvrTime()), std::string(before));
    eng.SetSvrTime("2024/02/29 10:11:12 and more");
    EXPECT_STREQ(eng.GetSvrTime(), "2024/02/29 10:11:12");
    EXPECT_STREQ(eng.GetUsrID(), "0000000042");

    // The copy takes over the time set above instead of reading the clock again.
    EngPeek copy(static_cast<CQZEng*>(&eng));
    EXPECT_EQ(copy.TransDiv(), 0);
    EXPECT_STREQ(copy.GetSvrTime(), "2024/02/29 10:11:12");
    EXPECT_STREQ(copy.GetSvrID(), "0000001001");
    EngPeek plain;
    EXPECT_STREQ(plain.GetSvrID(), "");
    // A default-built object has the flag at 0 as well, so it comes from the settings and not from
    // the copied object.
    EXPECT_EQ(plain.TransDiv(), 0);
    plain = eng;
    EXPECT_STREQ(plain.GetSvrTime(), "2024/02/29 10:11:12");
    EXPECT_STREQ(plain.GetUsrID(), "0000000042");
  });
  qzeng_test::RunWithSettings("", nullptr, [] {
    EngPeek eng;
    EXPECT_EQ(eng.TransDiv(), 1);
  });
}

TEST(EngineObject, TraceLinesWhileTheEngineDebugSwitchIsOn) {
  const std::string log = qzeng_test::RunWithSettings("", nullptr, [] {
    const std::string flag = qzeng_test::ProgramDir().file("_DEBUG_QZENG");
    qztest::WriteFile(flag, "");
    // The switch is looked up by this call, so it has to follow both the creation of the file and,
    // further down, its removal.
    uInitEngDBG();
    Peek e;
    e.SetLogProcID(258);
    EXPECT_EQ(e.End(4444, 1, 1, -1), 4444u);
    EXPECT_EQ(e.WaitThread(), 0u);
    Peek other;
    other = e;
    std::filesystem::remove(flag);
    uInitEngDBG();
    EXPECT_EQ(e.End(0, 1, 1, -1), 0u);  // no lines once the switch is off
  });
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // With its "() " the tag "End() " does not match inside "EndTrans() ", so such a line is not
    // collected twice.
    for (const char* t : {"End() ", "EndTrans() ", "CloseSession() ", "WaitThread() ", "operator= "}) {
      const std::size_t at = line.find(t);
      if (at != std::string::npos && line.find("DBG") != std::string::npos) {
        lines.push_back(line.substr(at));
        if (std::string(t) != "operator= ") {
          EXPECT_NE(line.find("procid=258"), std::string::npos) << line;
        }
      }
    }
  }
  // The order shows the nesting: End runs EndTrans and then CloseSession, and both pass 4444 on.
  // The list stops at operator=, since the last End ran with the switch off.
  EXPECT_EQ(lines, (std::vector<std::string>{"End() START", "EndTrans() START", "EndTrans() = 4444 END",
                                             "CloseSession() START", "CloseSession() = 4444 END", "End() = 4444 END",
                                             "WaitThread() START", "WaitThread() = 0 END", "operator= START",
                                             "operator= = 0 END"}));
  // 4444 is passed through without the error line of a failed EndTrans.
  EXPECT_EQ(log.find("EndTrans() = 4444\n"), std::string::npos);
  EXPECT_EQ(log.find("ERR EndTrans()"), std::string::npos) << log;
}

}  // namespace
