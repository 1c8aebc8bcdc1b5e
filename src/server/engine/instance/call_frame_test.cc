// The engine call frame on a scripted adapter: the channel messages of each
// path (success, a failing step, a throwing inner operation, a frame left
// by an exception), ids taken with commit flag 1, and the login-as fields
// that only the frame's own step sets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/engine_testing.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/instance/call_frame.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

namespace {

using qzeng::instance::CCallFrame;

VY_CONNDATA Identity(const char* session = "key") {
  VY_CONNDATA c{};
  std::strcpy(c.szSvrID, "0000001001");
  std::strcpy(c.szUsrID, "0000000042");
  std::strcpy(c.szSessionInfo, session);
  // Left by the request or an earlier use; the frame decides anew.
  std::strcpy(c.szRealUsrLoginID, "someone");
  std::strcpy(c.szEffectiveUsrLoginID, "else");
  return c;
}

// The adapter's answers to sp_get_id: 41, 42, ...
qztest::AdapterHandler Ids() {
  auto next = std::make_shared<std::int32_t>(41);
  return [next](const qztest::AdapterMessage& m, const qztest::AdapterWriteFn& write) {
    if (m.code != RDB_EXEC_STORED_PROCEDURE) return false;
    std::vector<DBProcOutValue> out(m.proc.params.size());
    // The first id comes back as its decimal text (a numeric parameter).
    out[3].lNumber = *next;
    out[3].text = std::to_string((*next)++);
    const std::string reply = EncodeReturnBlock(0) + EncodeProcReplyValues(m.proc.params, out);
    write(reply.data(), static_cast<std::uint32_t>(reply.size()));
    return true;
  };
}

std::vector<std::uint32_t> Codes(qztest::ScriptedAdapter& a) {
  std::vector<std::uint32_t> out;
  for (const qztest::AdapterMessage& m : a.Messages()) out.push_back(m.code);
  return out;
}

constexpr std::uint32_t kMount = RDB_MOUNT, kUnmount = RDB_UNMOUNT, kBegin = RDB_BEGIN_TRANSACTION,
                        kCommit = RDB_COMMIT_TRANSACTION, kRollback = RDB_ROLLBACK_TRANSACTION,
                        kProc = RDB_EXEC_STORED_PROCEDURE;

TEST(CallFrame, EachPathEndsTheUnitOfWork) {
  struct Case {
    const char* what;
    int inner;  // 0 succeeds, 1 fails with 4320, 2 throws, 3 leaves without End
    std::uint32_t result;
    std::vector<std::uint32_t> codes;
  } cases[] = {
      {"success", 0, 0, {kMount, kBegin, kProc, kCommit, kBegin, kCommit, kUnmount}},
      {"failing inner operation", 1, QZ_ERROR_NO_DATA, {kMount, kBegin, kProc, kCommit, kBegin, kRollback, kUnmount}},
      {"throwing inner operation", 2, QZ_ERROR_UNHANDLED_EXCEPTION,
       {kMount, kBegin, kProc, kCommit, kBegin, kRollback, kUnmount}},
      {"left by an exception", 3, QZ_ERROR_UNHANDLED_EXCEPTION,
       {kMount, kBegin, kProc, kCommit, kBegin, kRollback, kUnmount}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qztest::RunInChild([&] {
                qztest::ScriptedAdapter adapter;
                adapter.UseAsDefault();
                adapter.SetHandler(Ids());
                const VY_CONNDATA who = Identity();
                CQZEng eng(&who);
                std::uint32_t result = 0;
                ULONG id = 0;
                try {
                  CCallFrame frame(&eng, "Probe", 1, 1, 0);
                  // The login-as fields are the frame's to set.
                  EXPECT_STREQ(eng.GetRealUsrLoginID(), "");
                  EXPECT_STREQ(eng.GetEffectiveUsrLoginID(), "");
                  EXPECT_EQ(frame.NewID(1, &id, QZ_ID_PROCESS), 0u);
                  EXPECT_EQ(eng.GetLogProcID(), 41u);
                  if (c.inner == 3) throw std::runtime_error("between the steps");
                  frame.Call("wProbe", [&]() -> std::uint32_t {
                    if (c.inner == 2) throw std::runtime_error("inside");
                    return c.inner == 1 ? QZ_ERROR_NO_DATA : 0u;
                  });
                  // Later steps do nothing once one failed.
                  ULONG other = 0;
                  frame.NewID(1, &other, QZ_ID_PROCESS);
                  if (c.inner != 0) {
                    EXPECT_EQ(other, 0u);
                  }
                  result = frame.End();
                  EXPECT_EQ(frame.End(), result);  // once
                } catch (const std::runtime_error&) {
                  result = QZ_ERROR_UNHANDLED_EXCEPTION;
                }
                EXPECT_EQ(result, c.result);
                EXPECT_EQ(id, 41u);
                EXPECT_EQ(eng.GetActiveConnCnt(), 0u);
                std::vector<std::uint32_t> codes = Codes(adapter);
                // A succeeding probe took a second id.
                if (c.inner == 0) {
                  ASSERT_GE(codes.size(), 7u);
                  codes.erase(codes.begin() + 5, codes.begin() + 8);
                }
                EXPECT_EQ(codes, c.codes);
                qzeng::DrainAfterCommitWork();
              }),
              0);
  }
}

TEST(CallFrame, AFailedStartEndsTheOperationWithItsCode) {
  EXPECT_EQ(qztest::RunInChild([] {
              qztest::ScriptedAdapter adapter;
              adapter.UseAsDefault();
              // The transaction cannot begin.
              adapter.SetHandler([](const qztest::AdapterMessage& m, const qztest::AdapterWriteFn& write) {
                if (m.code != RDB_BEGIN_TRANSACTION) return false;
                const std::string reply = EncodeReturnBlock(QZ_DB_CANNOT_BEGIN_TRANSACTION);
                write(reply.data(), static_cast<std::uint32_t>(reply.size()));
                return true;
              });
              const VY_CONNDATA who = Identity();
              CQZEng eng(&who);
              CCallFrame frame(&eng, "Probe", 1, 1, 2, 77);
              EXPECT_EQ(eng.GetLogProcID(), 77u);
              bool called = false;
              frame.Call("wProbe", [&] {
                called = true;
                return 0u;
              });
              EXPECT_FALSE(called);
              EXPECT_EQ(frame.Code(), QZ_DB_CANNOT_BEGIN_TRANSACTION);
              EXPECT_EQ(frame.End(), QZ_DB_CANNOT_BEGIN_TRANSACTION);
              EXPECT_EQ(eng.GetActiveConnCnt(), 0u);
            }),
            0);
}

TEST(CallFrame, LoginAsOnlyWhereTheOperationAppliesIt) {
  // Without a comma the session info names nobody to act for: nothing
  // changes and nothing is read.
  EXPECT_EQ(qztest::RunInChild([] {
              qztest::ScriptedAdapter adapter;
              adapter.UseAsDefault();
              const VY_CONNDATA who = Identity("key");
              CQZEng eng(&who);
              CCallFrame frame(&eng, "Probe", 0, 1, 0);
              EXPECT_EQ(frame.LoginAs(), 0u);
              EXPECT_STREQ(eng.GetUsrID(), "0000000042");
              EXPECT_STREQ(eng.GetRealUsrLoginID(), "");
              EXPECT_EQ(frame.End(), 0u);
            }),
            0);
  // With "key,login" and login-as switched off the step fails (2520) and
  // the operation ends with it.
  qzeng_test::RunWithSettings("", "[Login]\nUseLoginAs=FALSE\n", [] {
    qztest::ScriptedAdapter::Options two;
    two.channels = 2;
    qztest::ScriptedAdapter adapter(two);
    adapter.UseAsDefault();
    const VY_CONNDATA who = Identity("key,bob");
    CQZEng eng(&who);
    CCallFrame frame(&eng, "Probe", 1, 1, 0);
    EXPECT_EQ(frame.LoginAs(), QZ_UNAUTHORIZED_ACCESS);
    EXPECT_EQ(frame.End(), QZ_UNAUTHORIZED_ACCESS);
    // A frame that does not apply login-as leaves the session's member.
    CQZEng other(&who);
    CCallFrame plain(&other, "Probe", 1, 1, 0);
    EXPECT_STREQ(other.GetUsrID(), "0000000042");
    EXPECT_STREQ(other.GetRealUsrLoginID(), "");
    EXPECT_EQ(plain.End(), 0u);
  });
}

}  // namespace
