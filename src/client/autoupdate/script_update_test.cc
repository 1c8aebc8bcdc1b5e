// The script-driven update over a temporary client home with installed
// files of given versions and times, a loopback web tier serving install
// scripts, modules and descriptors, and a recording shell: which modules are
// fetched, the states, events and percentages of a run, pending work across
// two runs, the command runner and RestartBrowser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_test_support.h"
#include "client/autoupdate/au_text.h"
#include "client/autoupdate/install_script.h"
#include "client/autoupdate/linux_platform.h"
#include "client/autoupdate/qzau_ctrl_core.h"
#include "client/autoupdate/script_update.h"
#include "client/autoupdate/site_allow_list.h"
#include "common/net/http_testing.h"
#include "support/qztest.h"

namespace qzau {
namespace {

constexpr const char* kSite = "https://web.example.com";

// The web tier stand-in: bodies by path, 404 for any other path; URLs as
// the control takes them.
class WebTier : public LoopbackWebTier {
 public:
  void Serve(const std::string& path, const std::string& body) { ServeBody(path, body); }
  std::u16string Url(const std::string& path) const { return ToUtf16(LoopbackWebTier::Url(path)); }
};

// Installed files with version resources, files in use, a recording shell.
class DesktopPlatform : public LinuxPlatform {
 public:
  // The Linux form with doubled separators folded ("home/" + "\\" + name).
  static std::string Key(const std::string& path) {
    std::string out;
    for (char c : Native(path))
      if (c != '/' || out.empty() || out.back() != '/') out += c;
    return out;
  }
  std::string FileVersionText(const std::string& path) override {
    auto it = versions.find(Key(path));
    return it == versions.end() ? std::string() : it->second;
  }
  bool RemovePath(const std::string& path) override {
    if (in_use.count(Key(path)) != 0) return false;
    return LinuxPlatform::RemovePath(path);
  }
  bool ShellStart(const std::string& verb, const std::string& file, const std::string& params,
                  const std::string& directory, int show) override {
    shell.push_back(verb + "|" + file + "|" + params + "|" + directory + "|" + std::to_string(show));
    return true;
  }
  bool ShellStartAndWait(const std::string& verb, const std::string& file, const std::string& params,
                         const std::string& directory, int show) override {
    shell.push_back(verb + "|" + file + "|" + params + "|" + directory + "|" + std::to_string(show) + "|wait");
    return true;
  }
  std::map<std::string, std::string> versions;
  std::set<std::string> in_use;
  std::vector<std::string> shell;
};

// Events in order: "S<state>" for CurrentStateChange, "C" Complete, "L"
// Loaded, "E<reason>" OnErrorRaised.
struct StateSink : AuEventSink {
  CQZAUCtrlCore* ctrl = nullptr;
  std::string events;
  void Fire(std::int32_t dispid, const std::vector<std::int32_t>& args) override {
    if (!events.empty()) events += ' ';
    if (AppendStateEvent(ctrl, dispid, &events)) return;
    if (dispid == kEvOnErrorRaised) {
      events += "E" + std::to_string(args.empty() ? 0 : args[0]);
    } else {
      events += "?" + std::to_string(dispid);
    }
  }
};

std::string Module(const std::string& attributes) { return "<MODULE " + attributes + "/>\r\n"; }
std::string Script(const std::string& modules, const std::string& after = "") {
  return "<QZINSTALL>\r\n<INSTALL>\r\n" + modules + "</INSTALL>\r\n<AFTERINSTALL>\r\n" + after +
         "</AFTERINSTALL>\r\n</QZINSTALL>\r\n";
}

void SetTime(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  time_t when = timegm(&t);
  struct timeval tv[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = dir.path() + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    // An installation names its folder with the trailing separator.
    SetInstalledClient(platform, kSite, home + "/");
    platform.SetTrustCheck([this](const std::string&, const std::vector<unsigned char>& content) {
      return std::string(content.begin(), content.end()).find("UNSIGNED") == std::string::npos && trust_all;
    });
    NewControl();
  }
  // A new control: the next start of the browser.
  void NewControl() {
    sink = std::make_unique<StateSink>();
    ctrl = std::make_unique<CQZAUCtrlCore>(platform, sink.get());
    sink->ctrl = ctrl.get();
    ctrl->SetPageUrl(std::string(kSite) + "/corvane/update.jsp");
  }
  // Manifest and Source of package 0.
  void Package(const std::string& script) {
    web.Serve("/pkg/setup.xml", script);
    ASSERT_EQ(ctrl->PutManifest(web.Url("/pkg/setup.xml")), kSOk);
    ASSERT_EQ(ctrl->PutSource(web.Url("/pkg/files")), kSOk);
  }
  std::string Installed(const std::string& name, const std::string& content, const std::string& version = "") {
    std::string path = home + "/" + name;
    qztest::WriteFile(path, content);
    if (!version.empty()) platform.versions[path] = version;
    return path;
  }
  std::vector<std::string> ModulesFetched() {
    std::vector<std::string> out;
    for (const std::string& p : web.Fetched())
      if (p.rfind("/pkg/files/", 0) == 0) out.push_back(p.substr(11));
    return out;
  }
  std::int32_t Value(hresult (CQZAUCtrlCore::*get)(std::int32_t*)) {
    std::int32_t v = -1;
    ((*ctrl).*get)(&v);
    return v;
  }
  std::int16_t Percent() {
    std::int16_t p = -1;
    ctrl->GetDownloadPercent(&p);
    return p;
  }
  std::string PendingFile() { return home + "/" + kPendingUpdateFile; }

  qztest::TempDir dir;
  std::string home;
  bool trust_all = true;
  DesktopPlatform platform;
  WebTier web;
  std::unique_ptr<StateSink> sink;
  std::unique_ptr<CQZAUCtrlCore> ctrl;
};

TEST(ScriptCompare, VersionsTimesAndPendingNames) {
  struct Case {
    const char* script;
    const char* installed;
    int want;
  } cases[] = {
      {"1.2", "1.2.0.0", 0},   {"2.0", "10.0", -1},     {"1.10", "1.9", 1},  {"1,3", "1.2.9", 1},
      {"1.2b", "1.2a", 0},     {"1 . 2 . 1", "1.2", 1}, {"a.b", "0.0", 0},   {"7.1.0.12", "7.1.0.012", 0},
      {"1.2.3.4.5.6.7.8.9.10.11", "1.2.3.4.5.6.7.8.9.10", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " vs " + c.installed);
    EXPECT_EQ(CompareVersionTexts(c.script, c.installed), c.want);
    EXPECT_EQ(CompareVersionTexts(c.installed, c.script), -c.want);
  }
  EXPECT_EQ(FileTimeText(FileTimeUtc{2026, 3, 4, 5, 6, 7}), "2026/03/04 05:06:07");
  EXPECT_EQ(SizePercent(0, 20), 1);
  EXPECT_EQ(SizePercent(10, 20), 51);
  EXPECT_EQ(SizePercent(19.7, 20), 99);
  EXPECT_EQ(SizePercent(19.8, 20), 100);
  EXPECT_EQ(SizePercent(5, 0), 100);
  std::string target;
  EXPECT_TRUE(SplitPendingName("C:\\x\\a.dll.UP12", &target));
  EXPECT_EQ(target, "C:\\x\\a.dll");
  EXPECT_TRUE(SplitPendingName("/h/a.dll.up1", &target));
  EXPECT_EQ(target, "/h/a.dll");
  for (const char* no : {"C:\\my.updates\\a.dll", "a.dll.UP", "a.dll.UPx1", ".UP1", "a.dll"})
    EXPECT_FALSE(SplitPendingName(no, &target)) << no;
}

// Which modules a run fetches: one module per case against one installed file.
TEST_F(ScriptTest, WhichModulesAreFetched) {
  struct Case {
    const char* name;
    const char* attributes;        // VERSION, DATE, FORCEUPDATE of the module
    bool installed;
    const char* installed_version;  // "" no version resource
    bool fetched;
  } cases[] = {
      {"no version, no date, file missing", "", false, "", true},
      {"no version, no date, file there", "", true, "", false},
      {"forced", "FORCEUPDATE=\"YES\" VERSION=\"1.0\"", true, "9.0", true},
      {"equal parts, later date", "VERSION=\"1.2\" DATE=\"2024/06/01 00:00:00\"", true, "1.2.0.0", true},
      {"equal parts, earlier date", "VERSION=\"1.2\" DATE=\"2024/04/01 00:00:00\"", true, "1.2.0.0", false},
      {"numbers compare as numbers", "VERSION=\"2.0\" DATE=\"2099/01/01 00:00:00\"", true, "10.0", false},
      {"newer version, old date", "VERSION=\"10.0\" DATE=\"2000/01/01 00:00:00\"", true, "2.0", true},
      {"letters collect into the part", "VERSION=\"1.2b\" DATE=\"2024/05/01 12:00:00\"", true, "1.2a", false},
      {"no version resource: date decides", "VERSION=\"9.9\" DATE=\"2024/05/01 12:00:01\"", true, "", true},
      {"same second", "DATE=\"2024/05/01 12:00:00\"", true, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = home + "/m.dll";
    unlink(path.c_str());
    platform.versions.clear();
    if (c.installed) {
      Installed("m.dll", "old", c.installed_version);
      SetTime(path, 2024, 5, 1, 12, 0, 0);
    }
    web.Serve("/pkg/files/m.dll", "new");
    NewControl();
    Package(Script(Module(std::string("NAME=\"m.dll\" TYPE=\"GENERAL\" EXTRACTDIR=\"%CORVANE%\" ") + c.attributes)));
    web.Forget();
    ASSERT_EQ(ctrl->BeginUpdate(), kSOk);
    EXPECT_EQ(ModulesFetched(), c.fetched ? std::vector<std::string>{"m.dll"} : std::vector<std::string>{});
    EXPECT_EQ(qztest::ReadFile(path), c.fetched ? "new" : "old");
    EXPECT_EQ(sink->events, c.fetched ? "S3 S4 S5 C" : "S5 C");
  }
}

// Runs as install scripts x desktops: fetched modules, states and events,
// percentages by size and by count, the counters.
TEST_F(ScriptTest, RunsOfScriptsOnDesktops) {
  const std::string sized = Script(Module("NAME=\"a.dll\" SIZE=\"4\" DATE=\"2025/01/01 00:00:00\" EXTRACTDIR=\"%CORVANE%\"") +
                                   Module("NAME=\"b.txt\" SIZE=\"6\" DATE=\"2025/01/01 00:00:00\" EXTRACTDIR=\"%CORVANE%\"") +
                                   Module("NAME=\"c.txt\" SIZE=\"10\" DATE=\"2025/01/01 00:00:00\" EXTRACTDIR=\"%CORVANE%\\sub\""));
  const std::string counted = Script(Module("NAME=\"a.dll\" DATE=\"2025/01/01 00:00:00\" EXTRACTDIR=\"%CORVANE%\"") +
                                     Module("NAME=\"b.txt\" DATE=\"2025/01/01 00:00:00\" EXTRACTDIR=\"%CORVANE%\"") +
                                     Module("NAME=\"c.txt\" DATE=\"2025/01/01 00:00:00\" EXTRACTDIR=\"%CORVANE%\\sub\""));
  struct Desktop {
    const char* name;
    std::vector<const char*> current;  // installed with a later time
  };
  const Desktop fresh{"fresh", {}}, partly{"b current", {"b.txt"}}, all{"all current", {"a.dll", "b.txt", "sub/c.txt"}};
  struct Case {
    const std::string* script;
    const Desktop* desktop;
    std::vector<std::string> fetched;
    std::string events;
    std::vector<std::int16_t> percents;  // DownloadPercent at each CurrentStateChange
  } cases[] = {
      {&sized, &fresh, {"a.dll", "b.txt", "c.txt"}, "S3 S3 S3 S4 S5 C", {21, 51, 100, 100, 100}},
      {&sized, &partly, {"a.dll", "c.txt"}, "S3 S3 S4 S5 C", {21, 100, 100, 100}},
      {&sized, &all, {}, "S5 C", {100}},
      {&counted, &fresh, {"a.dll", "b.txt", "c.txt"}, "S3 S3 S3 S4 S5 C", {34, 67, 100, 100, 100}},
      {&counted, &partly, {"a.dll", "c.txt"}, "S3 S3 S4 S5 C", {34, 100, 100, 100}},
      {&counted, &all, {}, "S5 C", {100}},
  };
  web.Serve("/pkg/files/a.dll", "AAAA");
  web.Serve("/pkg/files/b.txt", "BBBBBB");
  web.Serve("/pkg/files/c.txt", "CCCCCCCCCC");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script == &sized ? "sized" : "counted") + " on " + c.desktop->name);
    for (const char* n : {"a.dll", "b.txt", "sub/c.txt"}) unlink((home + "/" + n).c_str());
    mkdir((home + "/sub").c_str(), 0700);
    for (const char* n : c.desktop->current) {
      Installed(n, "current");
      SetTime(home + "/" + n, 2025, 6, 1, 0, 0, 0);
    }
    NewControl();
    std::vector<std::int16_t> percents;
    struct PercentSink : StateSink {
      std::vector<std::int16_t>* out;
      void Fire(std::int32_t dispid, const std::vector<std::int32_t>& args) override {
        StateSink::Fire(dispid, args);
        std::int16_t p = 0;
        ctrl->GetDownloadPercent(&p);
        if (dispid == kEvCurrentStateChange) out->push_back(p);
      }
    };
    auto ps = std::make_unique<PercentSink>();
    ps->out = &percents;
    sink = std::move(ps);
    ctrl = std::make_unique<CQZAUCtrlCore>(platform, sink.get());
    sink->ctrl = ctrl.get();
    ctrl->SetPageUrl(std::string(kSite) + "/corvane/update.jsp");
    Package(*c.script);
    web.Forget();
    ctrl->BeginUpdate();
    EXPECT_EQ(ModulesFetched(), c.fetched);
    EXPECT_EQ(sink->events, c.events);
    EXPECT_EQ(percents, c.percents);
    EXPECT_EQ(Value(&CQZAUCtrlCore::GetCompletedCount), 1);
    EXPECT_EQ(Value(&CQZAUCtrlCore::GetNeedReboot), 0);
    for (const auto& f : c.fetched) {
      std::string path = home + (f == "c.txt" ? "/sub/" : "/") + f;
      EXPECT_EQ(qztest::ReadFile(path).size(), f == "a.dll" ? 4u : f == "b.txt" ? 6u : 10u) << f;
    }
    // The script stays loaded: a second run goes straight to the comparison.
    web.Forget();
    ctrl->BeginUpdate();
    EXPECT_EQ(ModulesFetched(), std::vector<std::string>{});
    EXPECT_EQ(Value(&CQZAUCtrlCore::GetCompletedCount), 2);
  }
}

// A module that does not reach its SIZE, and one without SIZE whose
// transfer ends in failure, never replace the installed file.
TEST_F(ScriptTest, IncompleteModulesAreNotInstalled) {
  std::string a = Installed("a.dll", "installed-a");
  std::string b = Installed("b.dll", "installed-b");
  std::string mark = dir.file("registered");
  setenv("QZAU_TESTLIB_MARK", mark.c_str(), 1);
  // 99 of 100 bytes: the Part's 99 percent would count it complete.
  web.Serve("/pkg/files/a.dll", std::string(99, 'x'));
  Package(Script(Module("NAME=\"a.dll\" SIZE=\"100\" TYPE=\"COM DLL\" FORCEUPDATE=\"YES\" EXTRACTDIR=\"%CORVANE%\"") +
                     Module("NAME=\"b.dll\" SIZE=\"5\" FORCEUPDATE=\"YES\" EXTRACTDIR=\"%CORVANE%\""),
                 "<RUN VERB=\"OPEN\" FILE=\"all.exe\" CHECKDOWNLOADED=\"TRUE\"/>\r\n"
                 "<RUN VERB=\"OPEN\" FILE=\"any.exe\" CHECKDOWNLOADED=\"FALSE\"/>\r\n"));
  web.Serve("/pkg/files/b.dll", "12345");
  ctrl->BeginUpdate();
  EXPECT_EQ(qztest::ReadFile(a), "installed-a");
  EXPECT_EQ(qztest::ReadFile(b), "12345");
  EXPECT_FALSE(platform.Exists(mark));
  EXPECT_EQ(platform.shell, (std::vector<std::string>{"open|any.exe|||0"}));
  EXPECT_EQ(sink->events, "S3 S3 S4 S5 C");

  // The same through a transfer that delivers part of a module without SIZE
  // and ends in failure (a moniker download that broke off).
  NewControl();
  ctrl->SetDownloadStarter([this](const std::string& url, int mode) {
    std::string body = mode == CQZAUCtrlCore::kModeScript
                           ? Script(Module("NAME=\"a.dll\" FORCEUPDATE=\"YES\" EXTRACTDIR=\"%CORVANE%\""))
                           : std::string("part");
    ctrl->ReceiveChunk(mode, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    ctrl->ReceiveEnd(mode, mode == CQZAUCtrlCore::kModeScript);
    return true;
  });
  Package("unused");
  ctrl->BeginUpdate();
  EXPECT_EQ(qztest::ReadFile(a), "installed-a");
  EXPECT_EQ(sink->events, "S3 S4 S5 C");
  unsetenv("QZAU_TESTLIB_MARK");
}

// A script delivered a byte at a time: a character split between chunks
// arrives whole (the text is decoded once it is complete).
TEST_F(ScriptTest, TextSplitBetweenChunks) {
  std::vector<std::string> urls;
  ctrl->SetDownloadStarter([this, &urls](const std::string& url, int mode) {
    urls.push_back(url);
    std::string body = mode == CQZAUCtrlCore::kModeScript
                           ? Script(Module("NAME=\"d\xC3\xA9j\xC3\xA0.txt\" EXTRACTDIR=\"%CORVANE%\""))
                           : std::string("content");
    for (char ch : body) ctrl->ReceiveChunk(mode, reinterpret_cast<const unsigned char*>(&ch), 1);
    ctrl->ReceiveEnd(mode, true);
    return true;
  });
  ctrl->PutManifest(u"setup.xml");
  ctrl->PutSource(u"https://web.example.com/files/");
  ctrl->BeginUpdate();
  EXPECT_EQ(qztest::ReadFile(home + "/d\xC3\xA9j\xC3\xA0.txt"), "content");
  // A relative script address is taken against the page's.
  EXPECT_EQ(urls, (std::vector<std::string>{"https://web.example.com/corvane/setup.xml",
                                            "https://web.example.com/files/d\xC3\xA9j\xC3\xA0.txt"}));
  EXPECT_EQ(sink->events, "S3 S4 S5 C");
}

// A download that fails with an HTTP status raises OnErrorRaised and the
// run ends with Complete (state 5) instead of waiting for ever.
TEST_F(ScriptTest, FailedDownloadsEndTheRun) {
  ctrl->PutManifest(web.Url("/pkg/missing.xml"));
  ctrl->PutSource(web.Url("/pkg/files"));
  ctrl->BeginUpdate();
  EXPECT_EQ(sink->events, "E133 S5 C");

  NewControl();
  web.Serve("/pkg/files/a.txt", "aa");
  Package(Script(Module("NAME=\"a.txt\" EXTRACTDIR=\"%CORVANE%\"") + Module("NAME=\"gone.txt\" EXTRACTDIR=\"%CORVANE%\"") +
                     Module("NAME=\"c.txt\" EXTRACTDIR=\"%CORVANE%\""),
                 "<RUN FILE=\"after.exe\" CHECKDOWNLOADED=\"TRUE\"/>\r\n<RUN FILE=\"always.exe\"/>\r\n"));
  web.Forget();
  ctrl->BeginUpdate();
  EXPECT_EQ(ModulesFetched(), (std::vector<std::string>{"a.txt", "gone.txt"}));
  EXPECT_EQ(qztest::ReadFile(home + "/a.txt"), "aa");
  EXPECT_FALSE(platform.Exists(home + "/c.txt"));
  EXPECT_EQ(sink->events, "S3 E133 S4 S5 C");
  EXPECT_EQ(platform.shell, (std::vector<std::string>{"open|always.exe|||0"}));

  // A check whose script cannot be had ends with state 6 and Complete.
  NewControl();
  ctrl->PutManifest(web.Url("/pkg/missing.xml"));
  ctrl->StartCheckNeedUpdate();
  EXPECT_EQ(sink->events, "E133 S6 C");
}

// AutoUpdate starts the run once Manifest and Source are set.
TEST_F(ScriptTest, AutoUpdateStartsTheRun) {
  web.Serve("/pkg/files/a.txt", "aa");
  ctrl->PutAutoUpdate(1);
  EXPECT_EQ(sink->events, "");
  Package(Script(Module("NAME=\"a.txt\" EXTRACTDIR=\"%CORVANE%\"")));
  EXPECT_EQ(sink->events, "S3 S4 S5 C");
  EXPECT_EQ(qztest::ReadFile(home + "/a.txt"), "aa");
}

// The check-only run compares and fetches nothing.
TEST_F(ScriptTest, CheckOnly) {
  Installed("a.txt", "x");
  SetTime(home + "/a.txt", 2025, 1, 1, 0, 0, 0);
  web.Serve("/pkg/files/a.txt", "new");
  Package(Script(Module("NAME=\"a.txt\" DATE=\"2025/02/01 00:00:00\" EXTRACTDIR=\"%CORVANE%\""),
                 "<RUN FILE=\"x.exe\"/>\r\n"));
  web.Forget();
  ctrl->StartCheckNeedUpdate();
  EXPECT_EQ(web.Fetched(), std::vector<std::string>{"/pkg/setup.xml"});
  EXPECT_EQ(sink->events, "S6");
  EXPECT_EQ(Value(&CQZAUCtrlCore::GetNeedUpdate), 1);
  // The check does not read the command sections.
  EXPECT_TRUE(ctrl->AfterInstallCommands().empty());
  // A loaded script: the check downloads nothing at all.
  web.Forget();
  sink->events.clear();
  ctrl->StartCheckNeedUpdate();
  EXPECT_EQ(web.Fetched(), std::vector<std::string>{});
  EXPECT_EQ(sink->events, "S6");
  EXPECT_EQ(Value(&CQZAUCtrlCore::GetNeedUpdate), 1);
  SetTime(home + "/a.txt", 2025, 3, 1, 0, 0, 0);
  ctrl->StartCheckNeedUpdate();
  EXPECT_EQ(Value(&CQZAUCtrlCore::GetNeedUpdate), 0);
  EXPECT_EQ(qztest::ReadFile(home + "/a.txt"), "x");
}

// A target in use is written under its pending name and recorded; the next
// start renames and registers it before anything else.
TEST_F(ScriptTest, PendingWorkAcrossTwoRuns) {
  std::string lib = Installed("lib.dll", "old library");
  platform.in_use.insert(lib);
  std::string good = qztest::ReadFile(QZAU_TESTLIB_DIR "/libqzau_testlib_good.so");
  web.Serve("/pkg/files/lib.dll", good);
  web.Serve("/pkg/files/b.txt", "bee");
  Package(Script(Module("NAME=\"lib.dll\" TYPE=\"COM DLL\" VERSION=\"2.0\" DATE=\"2025/01/01 00:00:00\" FORCEUPDATE=\"YES\" "
                        "EXTRACTDIR=\"%CORVANE%\" SIZE=\"" + std::to_string(good.size()) + "\"") +
                 Module("NAME=\"b.txt\" EXTRACTDIR=\"%CORVANE%\" FORCEUPDATE=\"YES\"")));
  std::string mark = dir.file("registered");
  setenv("QZAU_TESTLIB_MARK", mark.c_str(), 1);
  ctrl->BeginUpdate();
  EXPECT_EQ(qztest::ReadFile(lib), "old library");
  EXPECT_TRUE(qztest::ReadFile(lib + ".UP1") == good);
  EXPECT_EQ(qztest::ReadFile(home + "/b.txt"), "bee");
  EXPECT_FALSE(platform.Exists(mark));  // a pending module is not registered
  EXPECT_EQ(Value(&CQZAUCtrlCore::GetNeedReboot), 1);
  EXPECT_EQ(qztest::ReadFile(PendingFile()),
            "<QZINSTALL>\r\n<INSTALL>\r\n<MODULE NAME=\"lib.dll\" DATE=\"2025/01/01 00:00:00\" TYPE=\"COM DLL\" "
            "VERSION=\"2.0\" EXTRACTDIR=\"" + home + "/\\lib.dll.UP1\" REGFLAG=\"YES\" FORCEUPDATE=\"YES\" SIZE=\"" +
                std::to_string(good.size()) + "\"/>\r\n</INSTALL>\r\n</QZINSTALL>\r\n");

  // Still in use at the next start: state 7, the pending file stays.
  NewControl();
  ctrl->PutManifest(web.Url("/pkg/setup.xml"));
  ctrl->PutSource(web.Url("/pkg/files"));
  web.Forget();
  ctrl->BeginUpdate();
  EXPECT_EQ(sink->events, "S7 C");
  EXPECT_EQ(web.Fetched(), std::vector<std::string>{});
  EXPECT_TRUE(platform.Exists(PendingFile()));
  EXPECT_TRUE(platform.Exists(lib + ".UP1"));

  // Released: renamed, registered, then the run goes on.
  platform.in_use.clear();
  NewControl();
  web.Serve("/pkg/setup.xml", Script(Module("NAME=\"b.txt\" EXTRACTDIR=\"%CORVANE%\" DATE=\"2000/01/01 00:00:00\"")));
  ctrl->PutManifest(web.Url("/pkg/setup.xml"));
  ctrl->PutSource(web.Url("/pkg/files"));
  ctrl->BeginUpdate();
  EXPECT_TRUE(qztest::ReadFile(lib) == good);
  EXPECT_FALSE(platform.Exists(lib + ".UP1"));
  EXPECT_TRUE(platform.Exists(mark));
  EXPECT_FALSE(platform.Exists(PendingFile()));
  EXPECT_EQ(sink->events, "S4 S5 C");
  unsetenv("QZAU_TESTLIB_MARK");
}

// Two pending entries are both finished; an entry whose file is gone is
// skipped; a target that no longer exists is simply replaced; a failed
// registration keeps the file for the next try.
TEST_F(ScriptTest, PendingEntriesOfTheFile) {
  std::string good = qztest::ReadFile(QZAU_TESTLIB_DIR "/libqzau_testlib_good.so");
  std::string failing = qztest::ReadFile(QZAU_TESTLIB_DIR "/libqzau_testlib_failing.so");
  Installed("x.dll", "old x");
  Installed("x.dll.UP1", good);
  Installed("y.txt.UP2", "new y");  // y.txt itself is gone
  auto entry = [this](const char* name, const char* type, const std::string& path) {
    auto m = std::make_unique<CModuleRecord>(ToUtf16(name), u"", ToUtf16(type), u"", u"", true, false, true, 0);
    m->local_path = ToUtf16(path);
    return m;
  };
  std::vector<std::unique_ptr<CModuleRecord>> list;
  list.push_back(entry("x.dll", "COM DLL", home + "/x.dll.UP1"));
  list.push_back(entry("z.txt", "GENERAL", home + "/z.txt.UP1"));
  list.push_back(entry("y.txt", "GENERAL", home + "/y.txt.UP2"));
  qztest::WriteFile(PendingFile(), PendingUpdateText(list));
  std::string mark = dir.file("registered");
  setenv("QZAU_TESTLIB_MARK", mark.c_str(), 1);
  EXPECT_TRUE(ctrl->FinishPendingUpdates());
  EXPECT_TRUE(qztest::ReadFile(home + "/x.dll") == good);
  EXPECT_EQ(qztest::ReadFile(home + "/y.txt"), "new y");
  EXPECT_TRUE(platform.Exists(mark));
  EXPECT_FALSE(platform.Exists(PendingFile()));
  EXPECT_EQ(sink->events, "S4");

  // A registration that fails: the file stays and the next start tries again.
  Installed("f.dll.UP1", failing);
  list.clear();
  list.push_back(entry("f.dll", "COM DLL", home + "/f.dll.UP1"));
  std::string text = PendingUpdateText(list);
  qztest::WriteFile(PendingFile(), text);
  NewControl();
  ctrl->BeginUpdate();
  EXPECT_EQ(sink->events, "S4 S7 C");
  EXPECT_EQ(qztest::ReadFile(PendingFile()), text);
  EXPECT_TRUE(qztest::ReadFile(home + "/f.dll") == failing);
  unsetenv("QZAU_TESTLIB_MARK");
}

// RemoveUpdateFiles deletes the pending files and the list; an entry kept
// for its registration names the installed file, which stays.
TEST_F(ScriptTest, RemoveUpdateFiles) {
  Installed("a.dll.UP1", "pending a");
  std::string b = Installed("b.dll", "installed b");
  std::vector<std::unique_ptr<CModuleRecord>> list;
  for (const std::string& p : {home + "/a.dll.UP1", b}) {
    list.push_back(std::make_unique<CModuleRecord>(u"m", u"", u"COM DLL", u"", u"", true, false, true, 0));
    list.back()->local_path = ToUtf16(p);
  }
  qztest::WriteFile(PendingFile(), PendingUpdateText(list));
  EXPECT_EQ(ctrl->RemoveUpdateFiles(), kSOk);
  EXPECT_FALSE(platform.Exists(home + "/a.dll.UP1"));
  EXPECT_EQ(qztest::ReadFile(b), "installed b");
  EXPECT_FALSE(platform.Exists(PendingFile()));
  EXPECT_EQ(ctrl->RemoveUpdateFiles(), kSOk);
}

// The after-install commands and Run through the recording shell: macros in
// file and parameters, tokens, NOEXEC, the working directory, waiting, and
// the signature check of programs in the control's folders.
TEST_F(ScriptTest, Commands) {
  std::string temp = platform.TempPath();
  web.Serve("/pkg/files/a.txt", "aa");
  ctrl->AddToken(u"%APP%", u"/opt/app");
  Package(Script(Module("NAME=\"a.txt\" FORCEUPDATE=\"YES\" EXTRACTDIR=\"%CORVANE%\""),
                 "<RUN VERB=\"EDIT\" FILE=\"%CORVANE%\\a.txt\" PARAMS=\"--dir=%TEMP%x\" SHOW=\"TRUE\" CHECKDOWNLOADED=\"TRUE\"/>\r\n"
                 "<RUN VERB=\"bogus\" FILE=\"tool\" PARAMS=\"%APP%/bin\" WAIT=\"true\"/>\r\n"
                 "<RUN FILE=\"tool\" PARAMS=\"NoExec\"/>\r\n"));
  ctrl->BeginUpdate();
  EXPECT_EQ(platform.shell, (std::vector<std::string>{"edit|" + home + "/a.txt|--dir=" + temp + "|" + "|5",
                                                      "open|tool|/opt/appbin||0|wait"}));
  // Run: "%TEMP%" and its following backslash, a working directory.
  platform.shell.clear();
  ctrl->PutCurrentDir(ToUtf16(dir.path()));
  ctrl->Run(u"open", u"%TEMP%\\setup.exe", u"", 1, 1);
  ctrl->Run(u"runas", u"/usr/bin/tool", u"noexec", 0, 0);
  EXPECT_EQ(platform.shell, (std::vector<std::string>{"open|" + temp + "setup.exe||" + dir.path() + "|5|wait"}));
  // A program in the control's folders starts only when it verifies.
  platform.shell.clear();
  std::string in_home = Installed("setup.exe", "UNSIGNED program");
  ctrl->Run(u"open", ToUtf16(in_home), u"", 1, 0);
  ctrl->PutCurrentDir(ToUtf16(home));
  ctrl->Run(u"open", u"setup.exe", u"", 1, 0);
  // Outside those folders (the system's programs) nothing is checked.
  ctrl->Run(u"open", u"/bin/sh", u"", 1, 0);
  Installed("signed.exe", "program");
  ctrl->Run(u"open", u"%CORVANE%\\signed.exe", u"", 0, 0);
  EXPECT_EQ(platform.shell, (std::vector<std::string>{"open|/bin/sh||" + home + "|5",
                                                      "open|" + home + "/signed.exe||" + home + "|0"}));
}

// A package descriptor with a registry token, a second put that loads nothing.
TEST_F(ScriptTest, PackageDescriptor) {
  platform.Registry().SetValue(RegRoot::kLocalMachine, "SOFTWARE\\Tools", "Dir", RegValue::String(home + "/tools"));
  std::string base = ToUtf8(web.Url("/"));
  ctrl->PutCurrentURI(ToUtf16(base));
  web.Serve("/pkgs.xml",
            "<?xml version=\"1.0\"?><PACKAGES><OPTION VALUE=\"v\" NAME=\"n\" TYPE=\"t\" REDIRECT=\"r\"/>"
            "<PACKAGE NAME=\"one\" XML=\"one/setup.xml\" MODULE=\"one/files\"><TITLE>One</TITLE></PACKAGE>"
            "<PACKAGE NAME=\"two\" XML=\"./two/setup.xml\" MODULE=\"/two/files\">"
            "<UPDATEPATH NAME=\"%TOOLS%\" TYPE=\"REGISTRY\" VALUE=\"HKLM,SOFTWARE\\Tools,Dir\" ALT=\"none\"/>"
            "<UPDATEPATH NAME=\"%SPARE%\" TYPE=\"REGISTRY\" VALUE=\"HKLM,SOFTWARE\\Tools,Missing\" ALT=\"" + home + "/alt\"/>"
            "</PACKAGE></PACKAGES>");
  web.Serve("/two/setup.xml", Script(Module("NAME=\"t.txt\" EXTRACTDIR=\"%TOOLS%\"") +
                                     Module("NAME=\"u.txt\" EXTRACTDIR=\"%SPARE%\"")));
  web.Serve("/two/files/t.txt", "tee");
  web.Serve("/two/files/u.txt", "you");
  EXPECT_EQ(ctrl->PutPackage(u"pkgs.xml"), kSOk);
  EXPECT_EQ(sink->events, "L");
  std::u16string s;
  ctrl->GetPackage(&s);
  EXPECT_EQ(s, ToUtf16(base + "pkgs.xml"));
  std::int32_t n = 0;
  ctrl->GetPackageCount(&n);
  EXPECT_EQ(n, 2);
  ctrl->GetPackageOption(u"REDIRECT", &s);
  EXPECT_EQ(s, u"r");
  EXPECT_EQ(ctrl->Tokens().at("%TOOLS%"), home + "/tools");
  web.Forget();
  EXPECT_EQ(ctrl->PutPackage(u"other.xml"), kSOk);
  EXPECT_EQ(web.Fetched(), std::vector<std::string>{});
  EXPECT_EQ(sink->events, "L");
  // The second package, its tokens in the module folders.
  ctrl->PutCurrentPackage(1);
  ctrl->BeginUpdate();
  EXPECT_EQ(qztest::ReadFile(home + "/tools/t.txt"), "tee");
  EXPECT_EQ(qztest::ReadFile(home + "/alt/u.txt"), "you");
  EXPECT_EQ(sink->events, "L S3 S3 S4 S5 C");
}

// The module list for display and the installed files' versions and times.
TEST_F(ScriptTest, ModuleListAndLocalModules) {
  std::string a = Installed("a.dll", "a", "7.1.0.3");
  SetTime(a, 2025, 12, 31, 23, 59, 58);
  ctrl->PutCurrentPackage(0);
  EXPECT_EQ(ctrl->DownloadModuleXML(), kEFail);  // no package yet
  Package(Script(Module("NAME=\"a.dll\" EXTRACTDIR=\"%CORVANE%\"") + Module("NAME=\"b.dll\" EXTRACTDIR=\"%CORVANE%\"")));
  web.Forget();
  EXPECT_EQ(ctrl->DownloadModuleXML(), kSOk);
  EXPECT_EQ(sink->events, "L");
  std::int32_t n = 0;
  ctrl->GetModuleCount(&n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(ctrl->DownloadModuleXML(), kSOk);
  EXPECT_EQ(web.Fetched(), std::vector<std::string>{"/pkg/setup.xml"});
  EXPECT_EQ(sink->events, "L L");
  std::optional<std::u16string> v;
  ctrl->GetLocalModuleVersion(0, &v);
  EXPECT_EQ(v, u"7.1.0.3");
  ctrl->GetLocalModuleDate(0, &v);
  EXPECT_EQ(v, u"2025/12/31 23:59:58");
  ctrl->GetLocalModuleVersion(1, &v);
  EXPECT_EQ(v, u"");
  ctrl->GetLocalModuleDate(1, &v);
  EXPECT_EQ(v, u"");
  ctrl->GetLocalModuleDate(5, &v);
  EXPECT_EQ(v, u"");
  // The list's modules are what a later BeginUpdate installs.
  ctrl->BeginUpdate();
  EXPECT_EQ(web.Fetched().back(), "/pkg/files/b.dll");
}

class FakeBrowser : public AuBrowserWindow {
 public:
  bool TopWindowTitle(std::string* t) override {
    *t = title;
    return found;
  }
  void CloseTopWindow() override { ++closes; }
  std::string title;
  bool found = true;
  int closes = 0;
};

TEST_F(ScriptTest, RestartBrowser) {
  struct Case {
    const char* name;
    const char* title;
    const char* explorer;  // HKCR LocalServer32 default value, null none
    bool navigator;
    const char* url;
    bool found;
    std::vector<std::string> shell;
    int closes;
  } cases[] = {
      {"explorer", "Page - Browser", "\"C:\\IE\\iexplore.exe\"", false, "https://web.example.com/x", true,
       {"open|C:\\IE\\iexplore.exe|\"https://web.example.com/x\"||3"}, 1},
      {"navigator", "Page - Netscape", nullptr, true, "https://web.example.com/x", true,
       {"open|C:\\NS\\Program\\netscape.exe|\"https://web.example.com/x\"||3"}, 1},
      {"unquoted registration", "Page", "C:\\IE\\iexplore.exe", false, "https://web.example.com/", true, {}, 1},
      {"no registration", "Page", nullptr, false, "https://web.example.com/", true, {}, 1},
      {"empty address", "Page", "\"C:\\IE\\iexplore.exe\"", false, "", true, {}, 1},
      {"no window", "", "\"C:\\IE\\iexplore.exe\"", false, "https://web.example.com/", false,
       {"open|C:\\IE\\iexplore.exe|\"https://web.example.com/\"||3"}, 0},
      {"quote in the address", "Page", "\"C:\\IE\\iexplore.exe\"", false, "https://x/\" -evil", true, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuRegistry& reg = platform.Registry();
    reg.DeleteTree(RegRoot::kClassesRoot, "CLSID");
    reg.DeleteTree(RegRoot::kLocalMachine, "SOFTWARE\\Netscape");
    if (c.explorer != nullptr)
      reg.SetValue(RegRoot::kClassesRoot, "CLSID\\{0002DF01-0000-0000-C000-000000000046}\\LocalServer32", "",
                   RegValue::String(c.explorer));
    if (c.navigator) {
      reg.SetValue(RegRoot::kLocalMachine, "SOFTWARE\\Netscape\\Netscape Navigator", "CurrentVersion",
                   RegValue::String("4.8"));
      reg.SetValue(RegRoot::kLocalMachine, "SOFTWARE\\Netscape\\Netscape Navigator\\4.8\\Main", "Install Directory",
                   RegValue::String("C:\\NS"));
    }
    FakeBrowser browser;
    browser.title = c.title;
    browser.found = c.found;
    ctrl->SetBrowserWindow(&browser);
    platform.shell.clear();
    EXPECT_EQ(ctrl->RestartBrowser(ToUtf16(c.url)), kSOk);
    EXPECT_EQ(platform.shell, c.shell);
    EXPECT_EQ(browser.closes, c.closes);
    ctrl->SetBrowserWindow(nullptr);
  }
}

}  // namespace
}  // namespace qzau
