// The module buffer's writers, the HTTP transfer against a loopback web
// tier with scripted answers, and runs of the module download over a
// temporary bin folder with the in-process file dispatcher.
// (The project's HTTP client reads an answer to the close of the
// connection and refuses a body cut short of its announced length.)
#include "client/autoupdate/module_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_test_support.h"
#include "client/autoupdate/control_log.h"
#include "client/autoupdate/linux_platform.h"
#include "common/net/http_testing.h"
#include "support/qztest.h"

namespace qzau {
namespace {

using WebTier = LoopbackWebTier;

class RecordingProgress : public AuProgress {
 public:
  explicit RecordingProgress(std::vector<std::string>* log) : log_(log) {}
  void SetModuleCount(int count) override { log_->push_back("count " + std::to_string(count)); }
  void SetCurrentModule(int index, const std::string& name) override {
    log_->push_back("line " + ProgressLine(name, index, 0));
  }
  void SetFileSize(unsigned long bytes) override { log_->push_back("size " + std::to_string(bytes)); }
  void SetFileBar(int percent) override { last_bar = percent; }
  void Refresh() override {}
  int last_bar = -1;

 private:
  std::vector<std::string>* log_;
};

class TestPlatform : public LinuxPlatform {
 public:
  bool AskRetry(const std::string& text, const std::string& caption) override {
    asked.push_back(caption + ": " + text);
    return retry_answers-- > 0;
  }
  std::unique_ptr<AuProgress> CreateProgress() override { return std::make_unique<RecordingProgress>(&progress); }
  int retry_answers = 0;
  std::vector<std::string> asked;
  std::vector<std::string> progress;
};

TEST(ModuleFile, ProgressLineAndText) {
  EXPECT_EQ(ProgressLine("a.dll", 2, 5), "Downloading a.dll (2 / 5).");
  CModuleFile f("x");
  std::string text = "untouched";
  EXPECT_FALSE(f.GetText(&text));
  EXPECT_EQ(text, "untouched");
  f.Append("ab", 2);
  f.Append(nullptr, 3);
  f.Append("c", 1);
  EXPECT_TRUE(f.GetText(&text));
  EXPECT_EQ(text, "abc");
}

// Both writers: a read-only target replaced, a target that cannot be
// removed (here a folder that holds a file) written under ".UP1", and a
// second side name when the first exists and cannot be opened.
TEST(ModuleFile, Writers) {
  for (bool through : {false, true}) {
    SCOPED_TRACE(through ? "dispatcher" : "own calls");
    qztest::TempDir dir;
    LinuxPlatform platform;
    platform.Registry().SetValue(RegRoot::kLocalMachine, kClientKey, "InstallDir", RegValue::String(dir.path()));
    CoreFileDispatcher dispatcher(platform);
    auto write = [&](CModuleFile& f) {
      return through ? f.WriteThroughDispatcher(&dispatcher) : f.WriteFile(platform);
    };
    std::string ro = dir.file("ro.dll");
    qztest::WriteFile(ro, "old");
    ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
    CModuleFile a(ro);
    a.Append("new", 3);
    a.SetAttributes(kAttrReadOnly);
    EXPECT_EQ(write(a), WriteResult::kTarget);
    EXPECT_EQ(qztest::ReadFile(ro), "new");
    EXPECT_FALSE(a.IsRedirected());
    EXPECT_EQ(platform.FileAttributes(ro) & kAttrReadOnly, kAttrReadOnly);
    EXPECT_FALSE(platform.Exists(ro + kPartialSuffix));
    EXPECT_EQ(a.Size(), 0u);

    std::string busy = dir.file("busy.dll");
    ASSERT_EQ(mkdir(busy.c_str(), 0700), 0);
    qztest::WriteFile(busy + "/inside", "x");
    ASSERT_EQ(mkdir((busy + ".UP1").c_str(), 0700), 0);
    CModuleFile b(busy);
    b.Append("side", 4);
    EXPECT_EQ(write(b), WriteResult::kSideName);
    EXPECT_TRUE(b.IsRedirected());
    EXPECT_EQ(b.GetRedirectedPath(), busy + ".UP2");
    EXPECT_EQ(qztest::ReadFile(busy + ".UP2"), "side");

    // A file that does not exist yet is simply written.
    CModuleFile c(dir.file("fresh.txt"));
    EXPECT_EQ(write(c), WriteResult::kTarget);
    EXPECT_TRUE(platform.Exists(dir.file("fresh.txt")));
  }
  LinuxPlatform platform;
  CModuleFile none("x");
  none.Append("k", 1);
  EXPECT_EQ(none.WriteThroughDispatcher(nullptr), WriteResult::kFailed);
  EXPECT_EQ(none.Size(), 1u);
}

TEST(DownloadClientModules, ScriptedAnswers) {
  WebTier web;
  std::string big(10000, 'z');
  web.Serve("/ok", {HttpOk("hello")});
  web.Serve("/empty", {HttpOk("")});
  web.Serve("/big", {HttpOk(big)});
  web.Serve("/err", {HttpStatus(500, "Internal Server Error")});
  web.Serve("/auth", {HttpStatus(401, "Unauthorized"), HttpOk("secret")});
  web.Serve("/auth2", {HttpStatus(401, "Unauthorized"), HttpOk("secret")});
  web.Serve("/never", {HttpStatus(401, "Unauthorized")});
  web.Serve("/nolength", {"HTTP/1.0 200 OK\r\n\r\nstreamed"});
  web.Serve("/short", {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\ncut"});
  struct Case {
    const char* path;
    bool prompt;
    int result;
    const char* body;  // null: not checked
  } cases[] = {
      {"/ok", false, 1, "hello"},   {"/empty", false, 1, ""},        {"/missing", false, 0, nullptr},
      {"/err", false, 0, nullptr},  {"/auth", false, 0, nullptr},    {"/auth2", true, 1, "secret"},
      {"/nolength", false, 1, "streamed"}, {"/never", true, 0, nullptr}, {"/short", false, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ModuleFetch fetch;
    EXPECT_EQ(fetch.Run(web.Url(c.path), c.prompt, "u", "p"), c.result);
    if (c.body != nullptr && c.result == 1) {
      EXPECT_EQ(fetch.file.GetText(&fetch.text), *c.body != '\0');
      EXPECT_EQ(fetch.text, c.body);
    }
    // The prompt is asked again after each refusal, a bounded number of times.
    if (c.prompt) {
      EXPECT_EQ(fetch.asked, c.result == 1 ? 1 : 5);
    }
  }
  // The retried request carries the credentials.
  auto reqs = web.Requests();
  bool authorised = false;
  for (const auto& r : reqs) {
    if (PathOf(r) == "/auth2" && r.find("Authorization: Basic dTpw") != std::string::npos) authorised = true;
  }
  EXPECT_TRUE(authorised);
  // With a progress dialog: the size, and the file bar at 100 at the end.
  LinuxPlatform platform;
  std::vector<std::string> log;
  RecordingProgress progress(&log);
  CModuleFile f("unused");
  EXPECT_EQ(DownloadClientModules(platform, web.Url("/big"), &f, &progress), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"size 10000"}));
  EXPECT_EQ(progress.last_bar, 100);
  EXPECT_EQ(f.Size(), big.size());
  // Not a location of HTTP.
  EXPECT_EQ(DownloadClientModules(platform, "ftp://h/x", &f, nullptr), 0);
}

// The in-process dispatcher with scripted rename answers.
class ScriptedDispatcher : public CoreFileDispatcher {
 public:
  explicit ScriptedDispatcher(AuPlatform& p) : CoreFileDispatcher(p) {}
  hresult FileRename(const std::string& from, const std::string& to) override {
    renames.push_back(from + " -> " + to);
    if (!rename_answers.empty()) {
      hresult hr = rename_answers.front();
      rename_answers.erase(rename_answers.begin());
      if (hr != kSOk) return hr;
    }
    return CoreFileDispatcher::FileRename(from, to);
  }
  std::vector<hresult> rename_answers;
  std::vector<std::string> renames;
};

std::string Slurp(const char* path) { return qztest::ReadFile(path); }

class DownloadRun : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = dir.path() + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    platform.Registry().SetValue(RegRoot::kLocalMachine, kClientKey, "InstallDir", RegValue::String(dir.path()));
    platform.Registry().SetValue(RegRoot::kLocalMachine, kClientKey, "BinDir", RegValue::String(bin));
    // Trusted: everything but content starting with "evil".
    platform.SetTrustCheck([](const std::string&, const std::vector<unsigned char>& content) {
      return !(content.size() >= 4 && std::string(content.begin(), content.begin() + 4) == "evil");
    });
    good_lib = Slurp(QZAU_TESTLIB_DIR "/libqzau_testlib_good.so");
    failing_lib = Slurp(QZAU_TESTLIB_DIR "/libqzau_testlib_failing.so");
    ASSERT_FALSE(good_lib.empty());
  }
  UpdateRun Run(int mode, const std::string& url) {
    UpdateRun run{platform, [this]() -> AuFileDispatcher* { return &dispatcher; },
                  [this](std::int32_t r) { events.push_back("error " + std::to_string(r)); },
                  [this]() { events.push_back("complete"); }, url, bin, mode, "TaskPadVersion"};
    return run;
  }
  std::string Bin(const std::string& name) { return bin + "/" + name; }
  // The installed client: its module list and the files already in the bin folder.
  void Install(const std::string& client_list, std::initializer_list<std::pair<const char*, const char*>> files) {
    qztest::WriteFile(Bin(kClientListName), client_list);
    for (const auto& [name, content] : files) qztest::WriteFile(Bin(name), content);
  }
  std::vector<std::string> Backups() {
    std::vector<std::string> out;
    for (const auto& n : platform.ListDirectory(bin))
      if (n.find(kBackupSuffix) != std::string::npos) out.push_back(n);
    return out;
  }

  qztest::TempDir dir;
  std::string bin;
  TestPlatform platform;
  ScriptedDispatcher dispatcher{platform};
  WebTier web;
  std::vector<std::string> events;
  std::string good_lib, failing_lib;
};

std::string ListRow(const char* name, const char* version, const char* registry, const char* package) {
  return std::string("\t<client-module name=\"") + name + "\" version=\"" + version + "\" registry=\"" + registry +
         "\" package=\"" + package + "\"/>\r\n";
}

TEST_F(DownloadRun, FirstInstallation) {
  web.Serve("/cm/list.xml", {HttpOk("<?xml version=\"1.0\"?>\r\n<client-module-list CommonVersion=\"7.1\" "
                                "TaskPadVersion=\"7.1.5\">\r\n" +
                                ListRow("a.dll", "1.0", "YES", "CommonVersion") +
                                ListRow("tool.dll", "1.0", "yes", "TaskPadVersion") +
                                ListRow("..\\evil.txt", "1", "no", "CommonVersion") +
                                ListRow("b.txt", "2.0", "no", "CommonVersion") + "</client-module-list>")});
  web.Serve("/cm/a.dll", {HttpOk(good_lib)});
  web.Serve("/cm/b.txt", {HttpOk("bee")});
  // A backup left by an earlier run goes first.
  qztest::WriteFile(Bin(std::string("a.dll") + kBackupSuffix + "0"), "left over");
  UpdateRun run = Run(5, web.Url("/cm/list.xml"));
  EXPECT_EQ(DownloadModules(run), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(qztest::ReadFile(Bin("a.dll")), good_lib);
  EXPECT_EQ(qztest::ReadFile(Bin("b.txt")), "bee");
  EXPECT_FALSE(platform.Exists(Bin("tool.dll")));
  EXPECT_FALSE(platform.Exists(dir.file("evil.txt")));
  EXPECT_TRUE(Backups().empty());
  EXPECT_EQ(platform.progress, (std::vector<std::string>{"count 3", "line Downloading a.dll (1 / 0).",
                                                         "size " + std::to_string(good_lib.size()),
                                                         "line Downloading ..\\evil.txt (2 / 0).",
                                                         "line Downloading b.txt (3 / 0).", "size 3"}));
  EXPECT_EQ(qztest::ReadFile(Bin(kClientListName)),
            "<?xml version=\"1.0\"?>\r\n<client-module-list CommonVersion=\"7.1\" TaskPadVersion=\"7.1.5\">\r\n" +
                ListRow("a.dll", "1.0", "YES", "CommonVersion") + ListRow("b.txt", "2.0", "no", "CommonVersion") +
                "</client-module-list>");
}

TEST_F(DownloadRun, FirstInstallationWithoutCommonRowsOrBody) {
  for (const std::string& body :
       {std::string("<client-module-list CommonVersion=\"3\">") + ListRow("t.dll", "1", "no", "TaskPadVersion") +
            "</client-module-list>",
        std::string()}) {
    SCOPED_TRACE(body);
    events.clear();
    web.Serve("/l.xml", {HttpOk(body)});
    UpdateRun run = Run(5, web.Url("/l.xml"));
    EXPECT_EQ(DownloadModules(run), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"complete"}));
    std::string list = qztest::ReadFile(Bin(kClientListName));
    EXPECT_NE(list.find("<client-module/>\r\n</client-module-list>"), std::string::npos) << list;
    ASSERT_TRUE(platform.RemovePath(Bin(kClientListName)));
  }
}

TEST_F(DownloadRun, UpdateReplacesRestoresAndWritesTheList) {
  std::string client_list = "<?xml version=\"1.0\"?>\r\n<client-module-list CommonVersion=\"7.0\">\r\n" +
                            ListRow("a.dll", "1.0", "yes", "CommonVersion") +
                            ListRow("e.txt", "1.0", "no", "CommonVersion") + "</client-module-list>";
  Install(client_list, {{"a.dll", "old a"}, {"e.txt", "old e"}});
  web.Serve("/cm/list.xml", {HttpOk("<client-module-list CommonVersion=\"7.1\">\r\n" +
                                ListRow("a.dll", "1.1", "yes", "CommonVersion") +
                                ListRow("n.txt", "1", "no", "CommonVersion") +
                                ListRow("e.txt", "2.0", "no", "CommonVersion") + "</client-module-list>")});
  web.Serve("/cm/a.dll", {HttpOk(failing_lib)});
  web.Serve("/cm/n.txt", {HttpOk("new n")});
  web.Serve("/cm/e.txt", {HttpOk("new e")});
  UpdateRun run = Run(6, web.Url("/cm/list.xml"));
  EXPECT_EQ(DownloadModules(run), 1);
  // The failed registration: reason 101, the old file back; the run goes on.
  EXPECT_EQ(events, (std::vector<std::string>{"error 101", "complete"}));
  EXPECT_EQ(qztest::ReadFile(Bin("a.dll")), "old a");
  EXPECT_EQ(qztest::ReadFile(Bin("n.txt")), "new n");
  EXPECT_EQ(qztest::ReadFile(Bin("e.txt")), "new e");
  EXPECT_TRUE(Backups().empty());
  // a.dll, n.txt (new) and e.txt.
  EXPECT_EQ(platform.progress.front(), "count 3");
  // The list keeps every client row and adds the rows replaced.
  EXPECT_EQ(qztest::ReadFile(Bin(kClientListName)),
            // The setup package's tool takes the server's value, empty here.
            "<?xml version=\"1.0\"?>\r\n<client-module-list CommonVersion=\"7.1\" TaskPadVersion=\"\">\r\n" +
                ListRow("a.dll", "1.0", "yes", "CommonVersion") + ListRow("e.txt", "1.0", "no", "CommonVersion") +
                ListRow("n.txt", "1", "no", "CommonVersion") + ListRow("e.txt", "2.0", "no", "CommonVersion") +
                "</client-module-list>");
}

TEST_F(DownloadRun, UpdateFailuresOfTheLastStepLeaveTheList) {
  std::string client_list = "<client-module-list CommonVersion=\"7.0\">" +
                            ListRow("a.exe", "1.0", "no", "CommonVersion") + "</client-module-list>";
  Install(client_list, {{"a.exe", "old a"}});
  web.Serve("/l.xml", {HttpOk("<client-module-list CommonVersion=\"7.1\">" +
                          ListRow("a.exe", "2", "no", "CommonVersion") + "</client-module-list>")});
  // A program whose signature does not verify.
  web.Serve("/a.exe", {HttpOk("evil program")});
  UpdateRun run = Run(6, web.Url("/l.xml"));
  EXPECT_EQ(DownloadModules(run), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(qztest::ReadFile(Bin("a.exe")), "old a");
  EXPECT_EQ(qztest::ReadFile(Bin(kClientListName)), client_list);
  // A module that cannot be fetched: the same.
  web.Serve("/a.exe", {HttpStatus(500, "Internal Server Error")});
  events.clear();
  EXPECT_EQ(DownloadModules(run), 1);
  EXPECT_EQ(qztest::ReadFile(Bin("a.exe")), "old a");
  EXPECT_EQ(qztest::ReadFile(Bin(kClientListName)), client_list);
  EXPECT_TRUE(Backups().empty());
}

TEST_F(DownloadRun, RenamesInUseAndRefused) {
  std::string client_list = "<client-module-list CommonVersion=\"7.0\">" +
                            ListRow("a.txt", "1", "no", "CommonVersion") +
                            ListRow("b.txt", "1", "no", "CommonVersion") + "</client-module-list>";
  Install(client_list, {{"a.txt", "old a"}, {"b.txt", "old b"}});
  web.Serve("/l.xml", {HttpOk("<client-module-list CommonVersion=\"7.1\">" + ListRow("a.txt", "2", "no", "CommonVersion") +
                          ListRow("b.txt", "2", "no", "CommonVersion") + "</client-module-list>")});
  web.Serve("/a.txt", {HttpOk("new a")});
  web.Serve("/b.txt", {HttpOk("new b")});
  // a.txt in use twice, then free; b.txt refused.
  dispatcher.rename_answers = {kEFail, kEFail, kSOk, kEAccessDenied};
  platform.retry_answers = 5;
  UpdateRun run = Run(6, web.Url("/l.xml"));
  EXPECT_EQ(DownloadModules(run), 0);
  EXPECT_EQ(platform.asked.size(), 2u);
  EXPECT_EQ(platform.asked[0],
            "Corvane: A file that must be patched is being used. Please close all TaskPads and FlowSketchs.");
  EXPECT_EQ(events, (std::vector<std::string>{"error 107"}));
  EXPECT_EQ(qztest::ReadFile(Bin("a.txt")), "new a");
  EXPECT_EQ(qztest::ReadFile(Bin("b.txt")), "old b");
  EXPECT_EQ(qztest::ReadFile(Bin(kClientListName)), client_list);
  // Cancel on the box counts as refused, and the box is not offered without end.
  events.clear();
  platform.asked.clear();
  dispatcher.rename_answers = std::vector<hresult>(50, kEFail);
  platform.retry_answers = 1000;
  EXPECT_EQ(DownloadModules(run), 0);
  EXPECT_EQ(platform.asked.size(), static_cast<std::size_t>(kInUseRetriesMax));
  EXPECT_EQ(events, (std::vector<std::string>{"error 107"}));
}

TEST_F(DownloadRun, LocationsAndModes) {
  struct Case {
    int mode;
    std::string url;
    int result;
    std::vector<std::string> events;
  } cases[] = {
      {5, "no-slash-here", 0, {"error 107"}},
      {5, web.Url("/missing.xml"), 0, {"error 107"}},
      {7, web.Url("/missing.xml"), 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    events.clear();
    UpdateRun run = Run(c.mode, c.url);
    EXPECT_EQ(DownloadModules(run), c.result);
    EXPECT_EQ(events, c.events);
  }
  // Mode 6 without a client list: nothing fetched or written.
  web.Serve("/l.xml", {HttpOk("<client-module-list>" + ListRow("n.txt", "1", "no", "CommonVersion") +
                          "</client-module-list>")});
  events.clear();
  UpdateRun run = Run(6, web.Url("/l.xml"));
  EXPECT_EQ(DownloadModules(run), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"complete"}));
  EXPECT_FALSE(platform.Exists(Bin("n.txt")));
  EXPECT_FALSE(platform.Exists(Bin(kClientListName)));
  // No dispatcher.
  UpdateRun none = Run(5, web.Url("/l.xml"));
  none.get_dispatcher = [] { return nullptr; };
  EXPECT_EQ(DownloadModules(none), 0);
}

TEST(VersionListPath, MovesThePerUserCopy) {
  qztest::TempDir dir;
  LinuxPlatform platform;
  std::string bin = dir.path() + "/bin";
  std::string app = dir.path() + "/app";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(app.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((app + "/Corvane").c_str(), 0700), 0);
  platform.Registry().SetValue(RegRoot::kLocalMachine, kClientKey, "BinDir", RegValue::String(bin));
  platform.Registry().SetValue(RegRoot::kCurrentUser,
                               "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "AppData",
                               RegValue::String(app));
  qztest::WriteFile(app + "/Corvane/cmversioninfo.xml", "old list");
  std::string path = GetVersionListPath(platform, kClientListName);
  EXPECT_EQ(path, bin + "\\cmversioninfo.xml");
  EXPECT_EQ(qztest::ReadFile(bin + "/cmversioninfo.xml"), "old list");
  // A copy in the bin folder stays; the per-user one is left in place.
  qztest::WriteFile(app + "/Corvane/cmversioninfo.xml", "older list");
  GetVersionListPath(platform, kClientListName);
  EXPECT_EQ(qztest::ReadFile(bin + "/cmversioninfo.xml"), "old list");
  EXPECT_TRUE(platform.Exists(app + "/Corvane/cmversioninfo.xml"));
  EXPECT_EQ(GetBinPath("C:\\bin\\", "x"), "C:\\bin\\x");
  EXPECT_TRUE(ModuleNameSafe("a.dll"));
  for (const char* bad : {"..", "a\\b", "a/b", "c:x", "", "x..y"}) EXPECT_FALSE(ModuleNameSafe(bad)) << bad;
}

}  // namespace
}  // namespace qzau
