// The background download: its locations by kind, the transfer against the
// web tier process, and the control's worker whose blocks, end and failure
// reach the receivers and the page on the control's own thread.
#include "client/autoupdate/background_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/linux_platform.h"
#include "client/autoupdate/post_queue.h"
#include "client/autoupdate/qzau_ctrl_core.h"
#include "client/autoupdate/site_allow_list.h"
#include "support/peer_process.h"
#include "support/qztest.h"

namespace qzau {
namespace {

TEST(WininetDownloadLocation, ByKind) {
  CPackageRecord p;
  p.script_url = u"http://h/p/setup.xml";
  p.module_url = u"http://h/p";
  CModuleRecord m(u"a.dll", u"", u"", u"", u"", false, false, false, 0);
  struct Case {
    int kind;
    const CPackageRecord* package;
    const CModuleRecord* module;
    const char* want;
  } cases[] = {
      {1, &p, nullptr, "http://h/p/setup.xml"}, {3, &p, &m, "http://h/p/setup.xml"},
      {2, &p, &m, "http://h/p/a.dll"},          {2, &p, nullptr, ""},
      {4, nullptr, nullptr, "http://h/list.xml"}, {1, nullptr, nullptr, ""},
      {0, &p, &m, ""},                          {5, &p, &m, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(WininetDownloadLocation(c.kind, c.package, c.module, u"http://h/list.xml"), c.want);
  }
  // A module location that ends with "/" keeps it single.
  p.module_url = u"http://h/p/";
  EXPECT_EQ(WininetDownloadLocation(2, &p, &m, u""), "http://h/p/a.dll");
}

class BackgroundDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(web.port(), 0);
    ASSERT_EQ(mkdir(web.file("site/p").c_str(), 0700), 0);
    platform.Memory().SetValue(RegRoot::kLocalMachine, kClientKey, kAllowedSitesValue,
                               RegValue::String("https://web.example.com"));
    platform.SetCredentialsPrompt([](std::string* user, std::string* password) {
      *user = "ann";
      *password = "pw";
      return true;
    });
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(web.port()) + path;
  }
  void Site(const std::string& path, const std::string& bytes) const { web.Set("site" + path, bytes); }

  qztest::DirPeer web{"web_tier"};
  LinuxPlatform platform;
};

TEST_F(BackgroundDownload, TransferBlocksEndAndStatus) {
  const std::string big(10000, 'b');
  Site("/p/big.bin", big);
  Site("/p/empty.txt", "");
  for (const char* name : {"auth", "short", "nolength", "err"}) Site(std::string("/p/") + name, "body");
  web.Set("script", "/p/auth 401 200\n/p/short 200+short\n/p/nolength 200+nolength\n/p/err 503\n");
  struct Case {
    const char* path;
    int result;
    int status;
    std::vector<std::size_t> blocks;  // the sizes delivered, the end's 0 last
  } cases[] = {
      {"/p/big.bin", 1, 0, {}},  // checked below
      {"/p/empty.txt", 1, 0, {0}},
      {"/p/auth", 1, 0, {4, 0}},
      {"/p/nolength", 1, 0, {4, 0}},
      {"/p/missing", 0, 404, {}},
      {"/p/err", 0, 503, {}},
      {"/p/short", 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::size_t> sizes;
    std::string body;
    int status = -1;
    EXPECT_EQ(WininetDownload(platform, Url(c.path),
                              [&](const unsigned char* bytes, std::size_t count) {
                                sizes.push_back(count);
                                body.append(reinterpret_cast<const char*>(bytes), count);
                              },
                              &status),
              c.result);
    EXPECT_EQ(status, c.status);
    if (std::string(c.path) == "/p/big.bin") {
      EXPECT_EQ(body, big);
      ASSERT_FALSE(sizes.empty());
      EXPECT_EQ(sizes.back(), 0u);
      for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_LE(sizes[i], 4096u);
    } else {
      EXPECT_EQ(sizes, c.blocks);
    }
  }
  int status = -1;
  EXPECT_EQ(WininetDownload(platform, "ftp://h/x", [](const unsigned char*, std::size_t) {}, &status), 0);
  EXPECT_EQ(status, 0);
  // Cancelled before the first block: nothing delivered.
  std::atomic<bool> cancel{true};
  int calls = 0;
  EXPECT_EQ(WininetDownload(platform, Url("/p/big.bin"), [&](const unsigned char*, std::size_t) { ++calls; }, &status,
                            &cancel),
            0);
  EXPECT_EQ(calls, 0);
}

struct RecordingSink : AuEventSink {
  std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>> events;
  std::vector<std::thread::id> threads;
  void Fire(std::int32_t dispid, const std::vector<std::int32_t>& args) override {
    events.emplace_back(dispid, args);
    threads.push_back(std::this_thread::get_id());
  }
};

// What a receiver got, and on which threads.
struct Received {
  std::string bytes;
  int ends = 0;
  std::vector<std::thread::id> threads;
  DownloadReceiver Receiver() {
    return [this](const unsigned char* b, std::size_t n) {
      threads.push_back(std::this_thread::get_id());
      if (n == 0) ++ends;
      else bytes.append(reinterpret_cast<const char*>(b), n);
    };
  }
};

TEST_F(BackgroundDownload, ControlReceiversRunOnItsThread) {
  Site("/p/setup.xml", "<script/>");
  Site("/p/a.dll", std::string(9000, 'a'));
  Site("/list.xml", "<packages/>");
  Site("/p/slow.xml", "<held/>");
  web.Set("script", "/p/slow.xml 200+midwait=go\n");
  PostQueue queue;
  RecordingSink sink;
  CQZAUCtrlCore ctrl(platform, &sink);
  ctrl.SetPageUrl("https://web.example.com/corvane/update.jsp");
  // Without a worker starter nothing starts.
  ctrl.PutManifest(ToUtf16(Url("/p/setup.xml")));
  ctrl.PutSource(ToUtf16(Url("/p")));
  EXPECT_EQ(ctrl.StartWininetDownload(kDownloadInstallScript), kEFail);
  ctrl.SetWorkerStarter(ThreadWorkerStarter(&queue));
  Received script, module, list, descriptor;
  ctrl.SetDownloadReceiver(kDownloadInstallScript, script.Receiver());
  ctrl.SetDownloadReceiver(kDownloadModuleFile, module.Receiver());
  ctrl.SetDownloadReceiver(kDownloadModuleListScript, list.Receiver());
  ctrl.SetDownloadReceiver(kDownloadPackageDescriptor, descriptor.Receiver());
  const auto me = std::this_thread::get_id();
  auto idle = [&] { return !ctrl.DownloadRunning(); };

  ASSERT_EQ(ctrl.StartWininetDownload(kDownloadInstallScript), kSOk);
  EXPECT_EQ(ctrl.DownloadMode(), kDownloadInstallScript);
  // One download at a time.
  EXPECT_EQ(ctrl.StartWininetDownload(kDownloadModuleListScript), kEFail);
  ASSERT_TRUE(queue.RunUntil(idle));
  EXPECT_EQ(script.bytes, "<script/>");
  EXPECT_EQ(script.ends, 1);

  CModuleRecord a(u"a.dll", u"", u"", u"", u"", false, false, false, 9000);
  ASSERT_EQ(ctrl.StartWininetDownload(kDownloadModuleFile, &a), kSOk);
  ASSERT_TRUE(queue.RunUntil(idle));
  EXPECT_EQ(module.bytes, std::string(9000, 'a'));
  EXPECT_EQ(module.ends, 1);
  EXPECT_GE(module.threads.size(), 4u);  // three blocks and the end

  // The end of one download may start the next from its receiver.
  ctrl.PutPackage(ToUtf16(Url("/list.xml")));
  ctrl.SetDownloadReceiver(kDownloadModuleListScript, [&](const unsigned char* b, std::size_t n) {
    list.Receiver()(b, n);
    if (n == 0) {
      EXPECT_EQ(ctrl.StartWininetDownload(kDownloadPackageDescriptor), kSOk);
    }
  });
  ASSERT_EQ(ctrl.StartWininetDownload(kDownloadModuleListScript), kSOk);
  ASSERT_TRUE(queue.RunUntil([&] { return descriptor.ends == 1 && idle(); }));
  EXPECT_EQ(list.bytes, "<script/>");
  EXPECT_EQ(descriptor.bytes, "<packages/>");
  for (const auto* r : {&script, &module, &list, &descriptor})
    for (const auto& t : r->threads) EXPECT_EQ(t, me);
  EXPECT_TRUE(sink.events.empty());

  // A failure status reaches the page as reason 133 with the status, on
  // this thread, and no end comes.
  ctrl.PutManifest(ToUtf16(Url("/p/gone.xml")));
  script = Received{};
  ctrl.SetDownloadReceiver(kDownloadInstallScript, script.Receiver());
  ASSERT_EQ(ctrl.StartWininetDownload(kDownloadInstallScript), kSOk);
  ASSERT_TRUE(queue.RunUntil(idle));
  EXPECT_EQ(sink.events, (std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>>{
                             {kEvOnErrorRaised, {kReasonHttpStatus, 404}}}));
  EXPECT_EQ(sink.threads, std::vector<std::thread::id>{me});
  EXPECT_EQ(script.ends, 0);
  // No answer at all: the same reason with status 0.
  sink.events.clear();
  ctrl.PutManifest(u"http://127.0.0.1:1/x.xml");
  ASSERT_EQ(ctrl.StartWininetDownload(kDownloadInstallScript), kSOk);
  ASSERT_TRUE(queue.RunUntil(idle));
  EXPECT_EQ(sink.events, (std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>>{
                             {kEvOnErrorRaised, {kReasonHttpStatus, 0}}}));
  // A kind without a location starts nothing.
  EXPECT_EQ(ctrl.StartWininetDownload(7), kEFail);
  EXPECT_EQ(ctrl.StartWininetDownload(kDownloadModuleFile, nullptr), kEFail);

  // While the worker is held in the middle of a body, nothing has reached
  // the receiver; once the body is whole, it has.
  ctrl.PutManifest(ToUtf16(Url("/p/slow.xml")));
  ASSERT_EQ(ctrl.StartWininetDownload(kDownloadInstallScript), kSOk);
  EXPECT_TRUE(qztest::WaitFor([&] { return web.Record().find("ANS 200 200+midwait=go") != std::string::npos; }));
  EXPECT_EQ(script.ends, 0);
  EXPECT_TRUE(script.threads.empty());
  web.Set("go", "");
  ASSERT_TRUE(queue.RunUntil(idle));
  EXPECT_EQ(script.bytes, "<held/>");
}

// Blocks posted for a control that has gone are dropped unrun.
TEST_F(BackgroundDownload, PostsOutliveNoControl) {
  Site("/p/setup.xml", "<script/>");
  PostQueue queue;
  int calls = 0;
  {
    RecordingSink sink;
    CQZAUCtrlCore ctrl(platform, &sink);
    ctrl.SetPageUrl("https://web.example.com/corvane/update.jsp");
    ctrl.PutManifest(ToUtf16(Url("/p/setup.xml")));
    ctrl.SetWorkerStarter(ThreadWorkerStarter(&queue));
    ctrl.SetDownloadReceiver(kDownloadInstallScript, [&](const unsigned char*, std::size_t) { ++calls; });
    ASSERT_EQ(ctrl.StartWininetDownload(kDownloadInstallScript), kSOk);
    // The record's END line comes after the body was sent.
    EXPECT_TRUE(qztest::WaitFor([&] { return web.Record().find("END /p/setup.xml") != std::string::npos; }));
  }  // the worker is joined here
  queue.RunUntil([] { return false; }, std::chrono::milliseconds(0));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace qzau
