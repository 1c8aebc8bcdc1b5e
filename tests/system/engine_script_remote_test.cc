// The script service account's password is never sent in clear text to a
// service off this machine: with [Script] ServerIP an outside address and
// neither UseTLS nor AllowClearTextPassword, a script condition fails with
// 4062 and a log line before anything is sent.
#include <string>

#include "common/net/qzcomp.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/file_type.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/string_crypt.h"
#include "server/support/server_info.h"
#include "engine_condition_fixture.h"

namespace {

using namespace qzcondtest;

class ScriptRemoteTest : public EngineConditionTest {
 protected:
  void BeforeLaunch() override { QZSetCipherKeyFile(qztest::InstallCipherKeys(dir_.path()).c_str()); }
  // 192.0.2.1 is a documentation address: nothing answers there.
  std::string MoreIni() override { return "[Script]\nServerIP=192.0.2.1\nServerPort=7450\nTimeOut=2\n"; }
};

TEST_F(ScriptRemoteTest, PasswordNotSentToAnOutsideAddressWithoutTls) {
  ASSERT_EQ(std::string(GetSystemIniPath()), dir_.file("home/system/qzsystem.ini"));
  fs::create_directories(dir_.file("home/system"));
  qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), "[SCRIPT]\nENABLED=True\n");
  SERVERINFO me{};
  std::snprintf(me.szServerID, sizeof me.szServerID, "%s", kSvrID);
  std::snprintf(me.szIPAddress, sizeof me.szIPAddress, "%s", "127.0.0.1");
  me.Type = 'M';
  ASSERT_EQ(WriteServerInfoToFile(1, &me), 0u);
  Fixture();
  char enc[800] = "";
  ASSERT_EQ(EncryptString("pw", enc), 0u);
  Ins("sso", "memberid, svcsvrid, svctype, loginid, logininfo",
      Q(kUsrID) + ", 'SCRIPT', 'PASSWD_ENC', 'svc', " + Q(enc));
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 2), 0u);
  Cond(kProc, 7, "J", "");
  char path[QZ_PATH_BUFFER_SIZE] = "";
  ASSERT_EQ(eng.wGetFileNameByTypeAndVersion(eCond_ScriptFile, kProc, 7, path), 0u);
  fs::create_directories(fs::path(path).parent_path());
  qztest::WriteFile(dir_.file("cond.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CondInfo><Script Script=\"return true;\"/></CondInfo>");
  ASSERT_EQ(file_compress(dir_.file("cond.xml").c_str(), path), 0u);
  testing::internal::CaptureStdout();
  UWORD isTrue = 0;
  const std::uint32_t rc = eng.wInterpretCondition('T', kProc, 2, 0, 0, 7, &isTrue);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, QZ_ERROR_JAVA_RUN);
  EXPECT_NE(log.find("neither on this machine nor reached over TLS"), std::string::npos) << log;
  EXPECT_EQ(log.find("time-out"), std::string::npos) << log;  // refused before connecting
  eng.End(0, 1, 1, -1);
}

}  // namespace
