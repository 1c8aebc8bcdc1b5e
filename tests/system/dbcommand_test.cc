// Stored-procedure commands run by the real adapter on PostgreSQL: every
// parameter type in and out, input/output parameters, return values, a
// failing procedure, and a command file loaded, run and saved with its
// output values as the DB-procedure service does it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "adapter_env.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"

namespace {

class CommandOnAdapter : public testing::Test {
 protected:
  void SetUp() override {
    AdapterEnv::Require();
    if (IsSkipped() || HasFailure()) return;
    ASSERT_EQ(c_.OpenSession(nullptr), 0u) << AdapterEnv::Output();
  }

  // A command of the all-types procedure with its inputs; the outputs start
  // as the typical call gives them.
  std::unique_ptr<CDCommand> AllTypes(std::int16_t small, std::int32_t n, const char* at,
                                      const char* code, const char* amount, const char* name) {
    auto cmd = std::make_unique<CDCommand>();
    cmd->PutRefActiveConnection(&c_);
    cmd->PutCommandText("qzt_proc_all_types");
    cmd->PutCommandType(qgCmdStoredProc);
    CDParameters* p = cmd->Parameters;
    p->Append(cmd->CreateParameter("N_SMALL", qgSmallInt, qgParamInput, 0, &small));
    p->Append(cmd->CreateParameter("N_INT", qgInteger, qgParamInput, 0, &n));
    p->Append(cmd->CreateParameter("D_AT", qgDate, qgParamInput, 19, at));
    p->Append(cmd->CreateParameter("C_CODE", qgChar, qgParamInput, 4, code));
    CDParameter* a = cmd->CreateParameter("N_AMOUNT", qgNumeric, qgParamInput, 0, nullptr);
    a->PutValue(amount);
    p->Append(a);
    p->Append(cmd->CreateParameter("S_NAME", qgVarChar, qgParamInput, 40, name));
    std::int16_t s0 = 0;
    std::int32_t i0 = 0;
    double d0 = 0;
    p->Append(cmd->CreateParameter("O_SMALL", qgSmallInt, qgParamOutput, 0, &s0));
    p->Append(cmd->CreateParameter("O_INT", qgInteger, qgParamOutput, 0, &i0));
    p->Append(cmd->CreateParameter("O_AT", qgDate, qgParamOutput, 0, nullptr));
    p->Append(cmd->CreateParameter("O_CODE", qgChar, qgParamOutput, 4, "    "));
    p->Append(cmd->CreateParameter("O_AMOUNT", qgNumeric, qgParamOutput, 0, &d0));
    p->Append(cmd->CreateParameter("O_NAME", qgVarChar, qgParamOutput, 0, nullptr));
    return cmd;
  }
  static std::string Text(CDParameter* p) { return p->GetValue() ? p->GetValue() : "<null>"; }
  std::string Error() { return c_.GetErrorMsg() ? c_.GetErrorMsg() : ""; }

  CDConnection c_;
};

TEST_F(CommandOnAdapter, EveryTypeTravelsInAndOut) {
  std::unique_ptr<CDCommand> cmd =
      AllTypes(-1, 21, "2024/02/28 10:00:00", "ab", "2.5", "O'Hara'); drop table x; --");
  ULONG n = 0;
  ASSERT_EQ(cmd->Execute(&n, nullptr), 0u) << Error() << AdapterEnv::Output();
  CDParameters* p = cmd->Parameters;
  std::int16_t small = 0;
  ASSERT_EQ(p->GetItemByIndex(6)->GetValue(&small), 0u);
  EXPECT_EQ(small, -2);  // -1 reached the procedure as -1
  std::int32_t twice = 0;
  ASSERT_EQ(p->GetItemByIndex(7)->GetValue(&twice), 0u);
  EXPECT_EQ(twice, 42);
  char at[24] = {0};
  ASSERT_EQ(p->GetItemByIndex(8)->GetValue(at), 0u);
  EXPECT_STREQ(at, "2024/02/29 10:00:00");
  // Routine parameters carry no length: the char comes back unpadded.
  EXPECT_EQ(Text(p->GetItemByIndex(9)), "AB");
  EXPECT_EQ(Text(p->GetItemByIndex(10)), "5.0");
  double amount = 0;
  p->GetItemByIndex(10)->GetValue(&amount);
  EXPECT_EQ(amount, 5.0);
  EXPECT_EQ(Text(p->GetItemByIndex(11)), "O'Hara'); drop table x; --!");
  EXPECT_EQ(p->GetItemByIndex(11)->GetSize(), 27u);

  // A NULL input gives a NULL output: no value and size 0.
  std::unique_ptr<CDCommand> nulls =
      AllTypes(32767, -1000000000, "2024/12/31 23:30:00", "x", "-0.125", nullptr);
  ASSERT_EQ(nulls->Execute(&n, nullptr), 0u) << Error();
  p = nulls->Parameters;
  p->GetItemByIndex(6)->GetValue(&small);
  EXPECT_EQ(small, 32766);
  p->GetItemByIndex(7)->GetValue(&twice);
  EXPECT_EQ(twice, -2000000000);  // an input of eleven characters arrives whole
  p->GetItemByIndex(8)->GetValue(at);
  EXPECT_STREQ(at, "2025/01/01 23:30:00");
  EXPECT_EQ(Text(p->GetItemByIndex(10)), "-0.250");
  EXPECT_EQ(Text(p->GetItemByIndex(11)), "<null>");
  EXPECT_EQ(p->GetItemByIndex(11)->GetSize(), 0u);
}

TEST_F(CommandOnAdapter, InputOutputParametersAndReturnValues) {
  CDCommand cmd;
  cmd.PutRefActiveConnection(&c_);
  cmd.PutCommandText("qzt_proc_inout");
  cmd.PutCommandType(qgCmdStoredProc);
  std::int32_t count = 41;
  cmd.Parameters->Append(cmd.CreateParameter("N_COUNT", qgInteger, qgParamInputOutput, 0, &count));
  cmd.Parameters->Append(cmd.CreateParameter("S_TEXT", qgVarChar, qgParamInputOutput, 10, "abc'd"));
  cmd.Parameters->Append(
      cmd.CreateParameter("D_AT", qgDate, qgParamInputOutput, 19, "2024/03/01 00:30:00"));
  ULONG n = 0;
  ASSERT_EQ(cmd.Execute(&n, nullptr), 0u) << Error();
  std::int32_t v = 0;
  cmd.Parameters->GetItemByIndex(0)->GetValue(&v);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(Text(cmd.Parameters->GetItemByIndex(1)), "d'cba");
  EXPECT_EQ(Text(cmd.Parameters->GetItemByIndex(2)), "2024/02/29 23:30:00");

  CDCommand fn;
  fn.PutRefActiveConnection(&c_);
  fn.PutCommandText("qzt_func_twice");
  fn.PutCommandType(qgCmdStoredProc);
  std::int32_t zero = 0, arg = -21;
  fn.Parameters->Append(fn.CreateParameter("RESULT", qgInteger, qgParamReturnValue, 0, &zero));
  fn.Parameters->Append(fn.CreateParameter("N", qgInteger, qgParamInput, 0, &arg));
  ASSERT_EQ(fn.Execute(&n, nullptr), 0u) << Error();
  fn.Parameters->GetItemByIndex(0)->GetValue(&v);
  EXPECT_EQ(v, -42);
}

TEST_F(CommandOnAdapter, AFailingProcedureReportsItsMessageAndTheSessionGoesOn) {
  CDCommand cmd;
  cmd.PutRefActiveConnection(&c_);
  cmd.PutCommandText("qzt_proc_fail");
  cmd.PutCommandType(qgCmdStoredProc);
  cmd.Parameters->Append(cmd.CreateParameter("S_REASON", qgVarChar, qgParamInput, 10, "boom"));
  ULONG n = 0;
  EXPECT_NE(cmd.Execute(&n, nullptr), 0u);
  EXPECT_NE(Error().find("qzt failure: boom"), std::string::npos) << Error();

  CDCommand missing;
  missing.PutRefActiveConnection(&c_);
  missing.PutCommandText("qzt_no_such_proc");
  missing.PutCommandType(qgCmdStoredProc);
  EXPECT_NE(missing.Execute(&n, nullptr), 0u);

  // Text commands run on the same connection.
  CDCommand text;
  text.PutRefActiveConnection(&c_);
  text.PutCommandType(qgCmdText);
  text.PutCommandText("select 7 as seven");
  CDRecordSet* rs = nullptr;
  ASSERT_EQ(text.Execute(&n, &rs), 0u) << Error();
  ASSERT_NE(rs, nullptr);
  EXPECT_STREQ(rs->GetFields()->GetItem("seven")->GetValue(), "7");
  delete rs;
}

// The DB-procedure service: a client's command file is loaded into a new
// command, run, and written back with the output values; the client loads
// the answer into its own command.
TEST_F(CommandOnAdapter, CommandFilesCarryInputsAndOutputs) {
  std::unique_ptr<CDCommand> client =
      AllTypes(7, 5, "2024/01/01 12:00:00", "zz", "1.25", "client");
  qztest::TempDir dir;
  std::string request = dir.file("request.sp");
  ASSERT_EQ(client->SaveSPHeaderInfoAndData(request.c_str()), 0u);

  CDCommand service;
  ASSERT_EQ(service.OpenSPData(request.c_str()), 0u);
  ASSERT_EQ(service.Parameters->GetParamCount(), 12u);
  service.PutCommandType(qgCmdStoredProc);
  service.PutRefActiveConnection(&c_);
  ULONG n = 0;
  ASSERT_EQ(service.Execute(&n, nullptr), 0u) << Error();
  char answer[512] = {0};
  ASSERT_EQ(service.SaveSPData(answer), 0u);

  ASSERT_EQ(client->OpenSPData(answer), 0u);
  unlink(answer);
  CDParameters* p = client->Parameters;
  std::int16_t small = 0;
  p->GetItemByIndex(6)->GetValue(&small);
  EXPECT_EQ(small, 6);
  std::int32_t twice = 0;
  p->GetItemByIndex(7)->GetValue(&twice);
  EXPECT_EQ(twice, 10);
  EXPECT_EQ(Text(p->GetItemByIndex(8)), "2024/01/02 12:00:00");
  EXPECT_EQ(Text(p->GetItemByIndex(9)), "ZZ");
  EXPECT_EQ(Text(p->GetItemByIndex(10)), "2.50");
  EXPECT_EQ(Text(p->GetItemByIndex(11)), "client!");
  // Inputs stay as the client made them.
  EXPECT_EQ(Text(p->GetItemByIndex(5)), "client");
}

}  // namespace
