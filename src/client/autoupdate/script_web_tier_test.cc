// The script-driven update against the web tier in a process of its own
// (bin/web_tier) with UseWininet: the downloads run on a worker thread and
// reach the receivers on the control's thread, and the web tier's scripted
// failures end the run with OnErrorRaised and Complete.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_test_support.h"
#include "client/autoupdate/au_text.h"
#include "client/autoupdate/linux_platform.h"
#include "client/autoupdate/post_queue.h"
#include "client/autoupdate/qzau_ctrl_core.h"
#include "client/autoupdate/site_allow_list.h"
#include "support/peer_process.h"
#include "support/qztest.h"

namespace qzau {
namespace {

// Events in order as "S<state>", "C", "L", "E<reason>/<status>", with the
// thread each came on.
struct RunSink : AuEventSink {
  CQZAUCtrlCore* ctrl = nullptr;
  std::string events;
  std::vector<std::thread::id> threads;
  void Fire(std::int32_t dispid, const std::vector<std::int32_t>& args) override {
    threads.push_back(std::this_thread::get_id());
    if (!events.empty()) events += ' ';
    if (AppendStateEvent(ctrl, dispid, &events)) return;
    if (dispid == kEvOnErrorRaised && args.size() == 2) {
      events += "E" + std::to_string(args[0]) + "/" + std::to_string(args[1]);
    }
  }
};

class ScriptWebTier : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(web.port(), 0);
    ASSERT_EQ(mkdir(web.file("site/pkg").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(web.file("site/pkg/files").c_str(), 0700), 0);
    home = dir.path() + "/";
    SetInstalledClient(platform, "https://web.example.com", home);
  }
  std::string Url(const std::string& path) const { return LoopbackUrl(web.port(), path); }

  qztest::TempDir dir;
  std::string home;
  LinuxPlatform platform;
  qztest::DirPeer web{"web_tier"};
};

// A run of three modules with SIZE: what the web tier answers for the
// second decides how the run goes on and ends.
TEST_F(ScriptWebTier, RunsWithScriptedAnswers) {
  web.Set("site/pkg/setup.xml",
          "<QZINSTALL><INSTALL>"
          "<MODULE NAME=\"a.txt\" SIZE=\"4\" EXTRACTDIR=\"%CORVANE%\"/>"
          "<MODULE NAME=\"b.txt\" SIZE=\"8\" EXTRACTDIR=\"%CORVANE%\"/>"
          "<MODULE NAME=\"c.txt\" SIZE=\"4\" EXTRACTDIR=\"%CORVANE%\"/>"
          "</INSTALL><AFTERINSTALL><RUN FILE=\"x\" CHECKDOWNLOADED=\"TRUE\"/></AFTERINSTALL></QZINSTALL>");
  web.Set("site/pkg/files/a.txt", "aaaa");
  web.Set("site/pkg/files/b.txt", "bbbbbbbb");
  web.Set("site/pkg/files/c.txt", "cccc");
  struct Case {
    const char* answer;  // for b.txt
    std::string events;
    bool b_installed, c_fetched;
  } cases[] = {
      {"200", "S3 S3 S3 S4 S5 C", true, true},
      {"200+nolength", "S3 S3 S3 S4 S5 C", true, true},
      {"500", "S3 E133/500 S4 S5 C", false, false},
      {"200+short", "S3 E133/0 S4 S5 C", false, false},
      {"404", "S3 E133/404 S4 S5 C", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) unlink((home + n).c_str());
    web.Set("script", std::string("/pkg/files/b.txt ") + c.answer + "\n");
    PostQueue queue;
    RunSink sink;
    CQZAUCtrlCore ctrl(platform, &sink);
    sink.ctrl = &ctrl;
    ctrl.SetPageUrl("https://web.example.com/corvane/update.jsp");
    ctrl.SetWorkerStarter(ThreadWorkerStarter(&queue));
    ctrl.UseWininet(u"true");
    ctrl.PutManifest(ToUtf16(Url("/pkg/setup.xml")));
    ctrl.PutSource(ToUtf16(Url("/pkg/files")));
    web.Taken();
    ASSERT_EQ(ctrl.BeginUpdate(), kSOk);
    // While the script's download runs, a second start does nothing.
    ASSERT_TRUE(ctrl.DownloadRunning());
    EXPECT_EQ(ctrl.BeginUpdate(), kSOk);
    EXPECT_EQ(ctrl.DownloadModuleXML(), kSOk);
    ASSERT_TRUE(queue.RunUntil([&] { return sink.events.find('C') != std::string::npos && !ctrl.DownloadRunning(); }));
    EXPECT_EQ(sink.events, c.events);
    for (const auto& t : sink.threads) EXPECT_EQ(t, std::this_thread::get_id());
    EXPECT_EQ(qztest::ReadFile(home + "a.txt"), "aaaa");
    EXPECT_EQ(platform.Exists(home + "b.txt"), c.b_installed);
    EXPECT_EQ(platform.Exists(home + "c.txt"), c.c_fetched);
    std::int16_t percent = 0;
    ctrl.GetDownloadPercent(&percent);
    EXPECT_EQ(percent, c.c_fetched ? 100 : 26);
    std::int32_t completed = 0;
    ctrl.GetCompletedCount(&completed);
    EXPECT_EQ(completed, 1);
  }
}

}  // namespace
}  // namespace qzau
