// The EJB activity on the real adapter and PostgreSQL against the EJB
// bridge stand-in in its own process (tests/peers/companion_server ejb):
// the request document the bridge receives, results into variables, a
// bean's error whose message stays committed while the activity fails, a
// file result that the bridge did not hand over refused, and an
// unreachable bridge.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "support/peer_process.h"
#include "support/qztest.h"
#include "engine_activity_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char kAppDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<App><ejb jndiname=\"ejb/Quote\" method=\"price\"/>"
    "<parameter name=\"customer\" type=\"java.lang.String\" vtype=\"string\" value=\"\"/>"
    "<parameter name=\"total\" type=\"int\" vtype=\"numeric\" value=\"7\"/>"
    "<parameter name=\"contract\" type=\"byte[]\" vtype=\"file\" value=\"\"/></App>\n";

// The bridge stand-in; files "ack" and "answer" in its directory choose
// its next answers.
class Bridge : public qztest::DirPeer {
 public:
  Bridge() : DirPeer("companion_server", {"ejb"}) {}
  void Answer(int ack, const std::string& document) {
    Unset("ack");
    Unset("answer");
    if (ack != 0) Set("ack", std::to_string(ack));
    if (!document.empty()) Set("answer", document);
  }
};

using qztest::Hex;

std::string Result(const std::string& params) { return "<?xml version=\"1.0\"?><result>" + params + "</result>"; }

constexpr const char* kSvrID = "0000004403";
constexpr const char* kUsrID = "U000004403";

class EngineEjbTest : public EngineActivityTest {
 protected:
  EngineEjbTest() : EngineActivityTest("qzt_ejbact_", kSvrID, kUsrID) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    ASSERT_NO_FATAL_FAILURE(PrepareSchema());
    bridge_ = std::make_unique<Bridge>();
    ASSERT_NE(bridge_->port(), 0);
    ASSERT_NO_FATAL_FAILURE(Launch("[EJB]\nServerIP=127.0.0.1\nServerPort=" + std::to_string(bridge_->port()) + "\n"));
  }
  void StopPeers() override { bridge_.reset(); }

  // Instance `proc`: service activity 1 with application `app`.
  void Instance(ULONG proc, ULONG app) { EngineActivityTest::Instance(proc, app, "ejb"); }
  // The application's document, stored compressed as registration keeps it.
  void App(ULONG app) { StoreApp(app, kAppDocument); }
  std::uint32_t Run(ULONG proc) { return RunService(proc, 310); }

  std::unique_ptr<Bridge> bridge_;
};


TEST_F(EngineEjbTest, CallsResultsAndFailures) {
  App(31);
  // The request the bridge receives: inputs from the variables (a number
  // output keeps the document's value; a file variable without its data
  // file goes empty as a file).
  Instance(500, 31);
  Var(500, 1, "customer", "S", "Ada & Sons");
  Var(500, 2, "total", "N", "0");
  Var(500, 3, "contract", "F", "");
  Var(500, 4, "status", "S", "old");
  Var(500, 5, "untouched", "S", "same");
  Param(500, 1, "I", 1, "customer");
  Param(500, 2, "O", 2, "total");
  Param(500, 3, "I", 3, "contract");
  Param(500, 4, "O", 4, "status");
  Param(500, 5, "O", 5, "untouched");
  bridge_->Answer(0, Result("<parameter name=\"total\" vtype=\"numeric\" value=\"42\"/>"
                            "<parameter name=\"status\" vtype=\"string\" value=\"priced\"/>"
                            "<parameter name=\"stray\" vtype=\"string\" value=\"ignored\"/>"));
  ASSERT_EQ(Run(500), 0u) << Output();
  const std::string request =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><App><ejb jndiname=\"ejb/Quote\" "
      "method=\"price\"/><parameter name=\"customer\" type=\"java.lang.String\" value=\"Ada &amp; Sons\" "
      "vtype=\"string\"/><parameter name=\"total\" type=\"int\" value=\"7\" vtype=\"numeric\"/>"
      "<parameter name=\"contract\" type=\"byte[]\" value=\"\" vtype=\"file\"/></App>";
  EXPECT_NE(bridge_->Record().find(Hex(request)), std::string::npos) << bridge_->Record();
  EXPECT_EQ(Values(500), "customer|Ada & Sons;total|42;contract|;status|priced;untouched|same");

  // With "notdelejb.msg" the request and the result stay, readable by the
  // server alone.
  qztest::WriteFile(dir_.file("notdelejb.msg"), "");
  Instance(600, 31);
  Var(600, 1, "customer", "S", "Kept");
  Param(600, 1, "I", 1, "customer");
  bridge_->Answer(0, Result("<parameter name=\"kept\" vtype=\"string\" value=\"yes\"/>"));
  ASSERT_EQ(Run(600), 0u) << Output();
  fs::remove(dir_.file("notdelejb.msg"));
  int kept = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_.file("tmp"))) {
    if (!e.is_regular_file()) continue;
    const std::string text = qztest::ReadFile(e.path().string());
    if (text.find("value=\"Kept\"") == std::string::npos && text.find("name=\"kept\"") == std::string::npos) continue;
    ++kept;
    EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << e.path();
  }
  EXPECT_GE(kept, 2);

  // Outcomes: a bean's error with its message (kept while the activity
  // fails), without a document (nothing changes), a file result that is
  // not a file the bridge handed over, and the bridge gone.
  const struct Case {
    const char* name;
    int ack;
    const char* answer;
    std::uint32_t rc;
    const char* values;
  } cases[] = {
      {"bean error with its message", 18005,
       "<parameter name=\"ERROR_MESSAGE\" vtype=\"string\" value=\"no such quote\"/>"
       "<parameter name=\"status\" vtype=\"string\" value=\"not taken\"/>",
       18005, "status|old;ERROR_MESSAGE|no such quote"},
      {"bean error alone", 18005, "", 18005, "status|old;ERROR_MESSAGE|"},
      {"a file the bridge did not hand over", 0,
       "<parameter name=\"status\" vtype=\"file\" value=\"/etc/hostname\"/>", QZ_INVALID_VALUE,
       "status|old;ERROR_MESSAGE|"},
      {"the bridge gone", 0, "", QZ_ERROR_EJB_CANNOT_CONNECT_TO_SERVICE, "status|old;ERROR_MESSAGE|"},
  };
  ULONG proc = 501;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instance(proc, 31);
    Var(proc, 1, "status", "S", "old");
    Var(proc, 2, "ERROR_MESSAGE", "S", "");
    Param(proc, 1, "O", 1, "status");
    Param(proc, 2, "O", 2, "ERROR_MESSAGE");
    if (std::string(c.name) == "the bridge gone") {
      bridge_->Stop();
    } else {
      bridge_->Answer(c.ack, *c.answer != '\0' ? Result(c.answer) : std::string());
    }
    EXPECT_EQ(Run(proc), c.rc) << Output();
    EXPECT_EQ(Values(proc), c.values);
    ++proc;
  }
}

}  // namespace
