// The module transfer and the module download against the web tier in a
// process of its own (bin/web_tier): its scripted answers as the Linux
// platform's HTTP client sees them, over HTTP and verified TLS, what it
// records of each request, and whole update runs over a temporary bin
// folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_test_support.h"
#include "client/autoupdate/linux_platform.h"
#include "client/autoupdate/module_download.h"
#include "client/autoupdate/update_progress.h"
#include "support/peer_process.h"
#include "support/qztest.h"

namespace qzau {
namespace {

class WebTierPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(web.port(), 0);
    ASSERT_EQ(mkdir(web.file("site/cm").c_str(), 0700), 0);
  }
  std::string Url(const std::string& path) const { return LoopbackUrl(web.port(), path); }
  void Site(const std::string& path, const std::string& bytes) const { web.Set("site" + path, bytes); }
  // The record lines of the requests of one path, without their header lines.
  std::vector<std::string> Answers(const std::string& target) {
    std::vector<std::string> out;
    bool mine = false;
    for (const std::string& line : Lines(web.Record())) {
      if (line.rfind("REQ ", 0) == 0) mine = line.substr(line.find(' ', 4) + 1) == target;
      if (mine && line.rfind("ANS ", 0) == 0) out.push_back(line.substr(4));
    }
    return out;
  }
  static std::vector<std::string> Lines(const std::string& all) {
    std::vector<std::string> out;
    std::size_t at = 0, nl;
    while ((nl = all.find('\n', at)) != std::string::npos) {
      out.push_back(all.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }

  qztest::DirPeer web{"web_tier"};
};

TEST_F(WebTierPeer, ScriptedAnswers) {
  const std::string big(70000, 'q');
  Site("/cm/ok.txt", "hello");
  Site("/cm/big.bin", big);
  Site("/cm/empty.txt", "");
  for (const char* name : {"auth", "proxy", "never", "nolength", "short", "err", "later", "middle", "paused"})
    Site(std::string("/cm/") + name, std::string("body of ") + name);
  web.Set("script",
          "/cm/auth 401 200\n"
          "/cm/proxy 407 200\n"
          "/cm/never 401\n"
          "/cm/nolength 200+nolength\n"
          "/cm/short 200+short\n"
          "/cm/err 500 200\n"
          "/cm/later 200+wait=go.later\n"
          "/cm/middle 200+midwait=go.middle\n"
          "/cm/paused 200+pause=50+midpause=50\n");
  struct Case {
    const char* path;
    bool prompt;
    int result;
    const char* body;  // null: not checked
    std::vector<std::string> answers;
  } cases[] = {
      {"/cm/ok.txt", false, 1, "hello", {"200 200"}},
      {"/cm/empty.txt", false, 1, "", {"200 200"}},
      {"/cm/missing", false, 0, nullptr, {"404 200"}},
      {"/cm/../cm/ok.txt", false, 0, nullptr, {"404 200"}},
      {"/cm/auth", true, 1, "body of auth", {"401 401", "200 200"}},
      {"/cm/proxy", false, 0, nullptr, {"407 407"}},
      {"/cm/never", true, 0, nullptr, std::vector<std::string>(6, "401 401")},
      {"/cm/nolength", false, 1, "body of nolength", {"200 200+nolength"}},
      // A send that fails is tried once more.
      {"/cm/short", false, 0, nullptr, {"200 200+short", "200 200+short"}},
      {"/cm/err", false, 0, nullptr, {"500 500"}},
      {"/cm/ok.txt?v=2", false, 1, "hello", {"200 200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ModuleFetch fetch;
    EXPECT_EQ(fetch.Run(Url(c.path), c.prompt, "ann", "pw"), c.result);
    if (c.body != nullptr) {
      EXPECT_EQ(fetch.file.GetText(&fetch.text), *c.body != '\0');
      EXPECT_EQ(fetch.text, c.body);
    }
    EXPECT_EQ(Answers(c.path), c.answers);
  }
  // The script's count went on: the next request of /cm/err is answered 200.
  {
    LinuxPlatform platform;
    CModuleFile f("unused");
    EXPECT_EQ(DownloadClientModules(platform, Url("/cm/err"), &f, nullptr), 1);
  }
  // The credentials of the second request, and the header lines as sent.
  const std::vector<std::string> lines = Lines(web.Record());
  bool authorised = false, host = false;
  for (const std::string& line : lines) {
    if (line == "HDR Authorization: Basic YW5uOnB3") authorised = true;  // ann:pw
    if (line == "HDR Host: 127.0.0.1:" + std::to_string(web.port())) host = true;
  }
  EXPECT_TRUE(authorised);
  EXPECT_TRUE(host);
  // Waits on a file: before the answer, and in the middle of the body; the
  // transfer completes once the file is there.
  for (const char* name : {"later", "middle"}) {
    SCOPED_TRACE(name);
    LinuxPlatform platform;
    CModuleFile f("unused");
    int result = -1;
    std::thread client([&] { result = DownloadClientModules(platform, Url(std::string("/cm/") + name), &f, nullptr); });
    EXPECT_TRUE(qztest::WaitFor([&] { return Answers(std::string("/cm/") + name).size() == 1; }));
    web.Set(std::string("go.") + name, "");
    client.join();
    EXPECT_EQ(result, 1);
    std::string text;
    EXPECT_TRUE(f.GetText(&text));
    EXPECT_EQ(text, std::string("body of ") + name);
  }
  {
    LinuxPlatform platform;
    CModuleFile f("unused");
    EXPECT_EQ(DownloadClientModules(platform, Url("/cm/paused"), &f, nullptr), 1);
    EXPECT_EQ(f.Size(), std::string("body of paused").size());
    EXPECT_EQ(DownloadClientModules(platform, Url("/cm/big.bin"), &f, nullptr), 1);
    EXPECT_EQ(f.Size(), std::string("body of paused").size() + big.size());
  }
  // Each answer ends with a record of the body bytes it sent.
  bool shortEnd = false;
  for (const std::string& line : Lines(web.Record()))
    if (line == "END /cm/short 6") shortEnd = true;  // half of "body of short"
  EXPECT_TRUE(shortEnd);
}

// The in-process dispatcher with scripted rename answers.
class RenameScript : public CoreFileDispatcher {
 public:
  explicit RenameScript(AuPlatform& p) : CoreFileDispatcher(p) {}
  hresult FileRename(const std::string& from, const std::string& to) override {
    if (!answers.empty()) {
      const hresult hr = answers.front();
      answers.erase(answers.begin());
      if (hr != kSOk) return hr;
    }
    return CoreFileDispatcher::FileRename(from, to);
  }
  std::vector<hresult> answers;
};

// The box of a file in use: its texts recorded, Retry answered as told.
class AskingPlatform : public LinuxPlatform {
 public:
  bool AskRetry(const std::string& text, const std::string& caption) override {
    asked.push_back(caption + ": " + text);
    return retries-- > 0;
  }
  std::vector<std::string> asked;
  int retries = 0;
};

std::string Row(const char* name, const char* version, const char* registry) {
  return std::string("\t<client-module name=\"") + name + "\" version=\"" + version + "\" registry=\"" + registry +
         "\" package=\"CommonVersion\"/>\r\n";
}

// Whole runs of the module download over a temporary bin folder, each
// module fetched from the web tier process.
class WebTierRun : public WebTierPeer {
 protected:
  void SetUp() override {
    WebTierPeer::SetUp();
    bin = home.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    platform.Registry().SetValue(RegRoot::kLocalMachine, kClientKey, "InstallDir", RegValue::String(home.path()));
    platform.Registry().SetValue(RegRoot::kLocalMachine, kClientKey, "BinDir", RegValue::String(bin));
    platform.SetTrustCheck([](const std::string&, const std::vector<unsigned char>&) { return true; });
    platform.SetCredentialsPrompt([](std::string* user, std::string* password) {
      *user = "ann";
      *password = "pw";
      return true;
    });
    good_lib = qztest::ReadFile(QZAU_TESTLIB_DIR "/libqzau_testlib_good.so");
    failing_lib = qztest::ReadFile(QZAU_TESTLIB_DIR "/libqzau_testlib_failing.so");
    ASSERT_FALSE(good_lib.empty());
    ASSERT_FALSE(failing_lib.empty());
  }
  int Download(int mode) {
    UpdateRun run{platform, [this]() -> AuFileDispatcher* { return &dispatcher; },
                  [this](std::int32_t r) { events.push_back("error " + std::to_string(r)); },
                  [this]() { events.push_back("complete"); }, Url("/cm/list.xml"), bin, mode, "TaskPadVersion"};
    return DownloadModules(run);
  }
  std::string Bin(const std::string& name) const { return bin + "/" + name; }
  bool NoBackups() {
    for (const auto& n : platform.ListDirectory(bin))
      if (n.find(kBackupSuffix) != std::string::npos) return false;
    return true;
  }
  // The paths requested, in order.
  std::vector<std::string> Requested() {
    std::vector<std::string> out;
    for (const std::string& line : Lines(web.Record()))
      if (line.rfind("REQ GET ", 0) == 0) out.push_back(line.substr(8));
    return out;
  }

  qztest::TempDir home;
  std::string bin;
  AskingPlatform platform;
  RenameScript dispatcher{platform};
  std::vector<std::string> events;
  std::string good_lib, failing_lib;
};

TEST_F(WebTierRun, FirstInstallation) {
  Site("/cm/list.xml", "<?xml version=\"1.0\"?>\r\n<client-module-list CommonVersion=\"7.1\">\r\n" +
                           Row("a.dll", "1.0", "yes") + Row("b.txt", "2.0", "no") + "</client-module-list>");
  Site("/cm/a.dll", good_lib);
  Site("/cm/b.txt", "bee");
  // The list behind a credentials round, a module that pauses in its body,
  // one without a length.
  web.Set("script", "/cm/list.xml 401 200\n/cm/a.dll 200+midpause=20\n/cm/b.txt 200+nolength\n");
  qztest::WriteFile(Bin(std::string("a.dll") + kBackupSuffix + "0"), "left over");
  EXPECT_EQ(Download(5), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(Requested(), (std::vector<std::string>{"/cm/list.xml", "/cm/list.xml", "/cm/a.dll", "/cm/b.txt"}));
  EXPECT_EQ(qztest::ReadFile(Bin("a.dll")), good_lib);
  EXPECT_EQ(qztest::ReadFile(Bin("b.txt")), "bee");
  EXPECT_TRUE(NoBackups());
  EXPECT_EQ(qztest::ReadFile(Bin(kClientListName)),
            "<?xml version=\"1.0\"?>\r\n<client-module-list CommonVersion=\"7.1\" TaskPadVersion=\"\">\r\n" +
                Row("a.dll", "1.0", "yes") + Row("b.txt", "2.0", "no") + "</client-module-list>");
}

TEST_F(WebTierRun, UpdateFailuresAndRefusedRename) {
  const std::string client = "<client-module-list CommonVersion=\"7.0\">\r\n" + Row("a.dll", "1.0", "yes") +
                             Row("c.txt", "1.0", "no") + Row("e.txt", "1.0", "no") + "</client-module-list>";
  qztest::WriteFile(Bin(kClientListName), client);
  qztest::WriteFile(Bin("a.dll"), "old a");
  qztest::WriteFile(Bin("c.txt"), "old c");
  qztest::WriteFile(Bin("e.txt"), "old e");
  Site("/cm/list.xml", "<client-module-list CommonVersion=\"7.1\">\r\n" + Row("a.dll", "1.1", "yes") +
                           Row("c.txt", "2.0", "no") + Row("e.txt", "2.0", "no") + "</client-module-list>");
  Site("/cm/a.dll", failing_lib);
  Site("/cm/c.txt", "new c");
  Site("/cm/e.txt", "new e");
  // c.txt is cut short on the first run (both sends), whole after.
  web.Set("script", "/cm/c.txt 200+short 200+short 200\n");
  EXPECT_EQ(Download(6), 1);
  // The registration that fails restores the old file; the run goes on.
  EXPECT_EQ(events, (std::vector<std::string>{"error 101", "complete"}));
  EXPECT_EQ(qztest::ReadFile(Bin("a.dll")), "old a");
  EXPECT_EQ(qztest::ReadFile(Bin("c.txt")), "old c");
  EXPECT_EQ(qztest::ReadFile(Bin("e.txt")), "new e");
  EXPECT_TRUE(NoBackups());
  EXPECT_EQ(Answers("/cm/c.txt"), (std::vector<std::string>{"200 200+short", "200 200+short"}));
  // A refused rename ends the run with reason 107 and leaves the list.
  const std::string list = qztest::ReadFile(Bin(kClientListName));
  Site("/cm/a.dll", good_lib);
  events.clear();
  // In use once (the box in the user's language, German here), then refused.
  platform.SetLanguage(true, 10, 0x0407);
  platform.retries = 1;
  dispatcher.answers = {kEFail, kEAccessDenied};
  EXPECT_EQ(Download(6), 0);
  EXPECT_EQ(platform.asked, (std::vector<std::string>{"Corvane: " + ClientModuleText(0x0407, kTextModuleInUse)}));
  EXPECT_EQ(events, (std::vector<std::string>{"error 107"}));
  EXPECT_EQ(qztest::ReadFile(Bin("a.dll")), "old a");
  EXPECT_EQ(qztest::ReadFile(Bin(kClientListName)), list);
  EXPECT_TRUE(NoBackups());
}

TEST(WebTierPeerTls, VerifiedAgainstTheTestAuthority) {
  qztest::TempDir ca;
  qztest::DirPeer web("web_tier", {"--tls", ca.file("ca.pem")});
  ASSERT_NE(web.port(), 0);
  web.Set("site/list.xml", "<client-module-list/>");
  const std::string port = std::to_string(web.port());
  LinuxPlatform platform;
  CModuleFile f("unused");
  // An authority the client does not trust: refused before anything is sent.
  EXPECT_EQ(DownloadClientModules(platform, "https://localhost:" + port + "/list.xml", &f, nullptr), 0);
  setenv("SSL_CERT_FILE", ca.file("ca.pem").c_str(), 1);
  EXPECT_EQ(DownloadClientModules(platform, "https://localhost:" + port + "/list.xml", &f, nullptr), 1);
  std::string text;
  EXPECT_TRUE(f.GetText(&text));
  EXPECT_EQ(text, "<client-module-list/>");
  // A name the certificate does not hold.
  EXPECT_EQ(DownloadClientModules(platform, "https://127.0.0.1:" + port + "/list.xml", &f, nullptr), 0);
  unsetenv("SSL_CERT_FILE");
  const std::string record = web.Record();
  EXPECT_NE(record.find("REQ GET /list.xml\n"), std::string::npos) << record;
  EXPECT_NE(record.find("TLS refused\n"), std::string::npos) << record;
}

}  // namespace
}  // namespace qzau
