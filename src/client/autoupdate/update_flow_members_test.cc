// The control's update-flow members over a scripted platform: the
// account-control branch of BeginUpdateClientModules, the list state of
// first and later runs, the elevated browser start, InstallEnabled over
// protected-mode answers, GetRV with the local list's versions, RemoveFiles.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_text.h"
#include "client/autoupdate/linux_platform.h"
#include "client/autoupdate/module_download.h"
#include "client/autoupdate/qzau_ctrl_core.h"
#include "client/autoupdate/site_allow_list.h"
#include "common/net/http_testing.h"
#include "support/qztest.h"

namespace qzau {
namespace {

struct Sink : AuEventSink {
  std::vector<std::string> events;
  void Fire(std::int32_t dispid, const std::vector<std::int32_t>& args) override {
    std::string e = std::to_string(dispid);
    for (auto a : args) {
      e.push_back(' ');
      e.append(std::to_string(a));
    }
    events.push_back(e);
  }
};

class FlowPlatform : public LinuxPlatform {
 public:
  bool TokenHasAdministrators() override { return admin; }
  hresult QueryProtectedMode(bool* flag) override {
    ++protected_queries;
    *flag = protected_flag;
    return protected_answer;
  }
  std::string ProgramFilesFolder() override { return program_files; }
  bool ShellStart(const std::string& verb, const std::string& file, const std::string& params,
                  const std::string& directory, int show) override {
    starts.push_back(verb + "|" + file + "|" + params);
    return start_ok;
  }
  bool admin = false;
  hresult protected_answer = kENotImpl;
  bool protected_flag = false;
  int protected_queries = 0;
  std::string program_files = "C:\\Program Files";
  bool start_ok = true;
  std::vector<std::string> starts;
};

constexpr const char* kList =
    "<client-module-list CommonVersion=\"7.1\" TaskPadVersion=\"7.1.2\">\r\n"
    "\t<client-module name=\"b.txt\" version=\"1\" registry=\"no\" package=\"CommonVersion\"/>\r\n"
    "</client-module-list>";

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProtectedModeCache();
    bin = dir.path() + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    AuRegistry& reg = platform.Registry();
    reg.SetValue(RegRoot::kLocalMachine, kClientKey, kAllowedSitesValue, RegValue::String("https://web.example.com"));
    reg.SetValue(RegRoot::kLocalMachine, kClientKey, "InstallDir", RegValue::String(dir.path()));
    reg.SetValue(RegRoot::kLocalMachine, kClientKey, "BinDir", RegValue::String(bin));
    ctrl.SetPageUrl("https://web.example.com/corvane/update.jsp");
    ctrl.SetDispatcherFactory([this](bool elevated) -> std::unique_ptr<AuFileDispatcher> {
      creations.push_back(elevated);
      if (!dispatcher_available) return nullptr;
      return std::make_unique<CoreFileDispatcher>(platform);
    });
  }
  void TearDown() override { ResetProtectedModeCache(); }
  void SetUac(const char* value) {
    if (value != nullptr)
      platform.Registry().SetValue(RegRoot::kLocalMachine, kPolicyKey, "EnableLUA",
                                   RegValue::Dword(static_cast<std::uint32_t>(std::stoul(value))));
  }

  qztest::TempDir dir;
  std::string bin;
  FlowPlatform platform;
  Sink sink;
  CQZAUCtrlCore ctrl{platform, &sink};
  std::vector<bool> creations;
  bool dispatcher_available = true;
  httptest::HttpPeer web{[](const std::string& req) {
    if (req.rfind("GET /cm/list.xml ", 0) == 0)
      return httptest::Reply{"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(std::string(kList).size()) +
                             "\r\n\r\n" + kList};
    if (req.rfind("GET /cm/b.txt ", 0) == 0) return httptest::Reply{"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nbee"};
    return httptest::Reply{"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
  }};
};

TEST_F(FlowTest, AccountControlBranch) {
  struct Case {
    const char* uac;  // EnableLUA, null when missing
    bool admin;
    hresult expect;
    std::vector<bool> creations;  // elevated flags of the dispatcher creations
  } cases[] = {
      {"1", false, kEFail, {}},
      // A filtered administrator token holds the group for deny only: still administrator.
      {"1", true, kSOk, {true}},
      {"0", false, kSOk, {false}},
      {nullptr, false, kSOk, {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uac ? c.uac : "none") + (c.admin ? " admin" : " user"));
    platform.Registry().DeleteTree(RegRoot::kLocalMachine, kPolicyKey);
    SetUac(c.uac);
    platform.admin = c.admin;
    creations.clear();
    sink.events.clear();
    platform.RemovePath(bin + "/cmversioninfo.xml");
    CQZAUCtrlCore fresh(platform, &sink);
    fresh.SetPageUrl("https://web.example.com/corvane/update.jsp");
    fresh.SetDispatcherFactory([this](bool elevated) -> std::unique_ptr<AuFileDispatcher> {
      creations.push_back(elevated);
      return std::make_unique<CoreFileDispatcher>(platform);
    });
    fresh.PutCMVersionInfoXML(ToUtf16(web.url("/cm/list.xml")));
    EXPECT_EQ(fresh.BeginUpdateClientModules(u"TaskPadVersion"), c.expect);
    EXPECT_EQ(creations, c.creations);
    if (c.expect == kEFail) {
      EXPECT_TRUE(sink.events.empty());
    } else {
      EXPECT_EQ(sink.events, (std::vector<std::string>{std::to_string(kEvCompleteUpdateClientModules)}));
    }
  }
}

TEST_F(FlowTest, ListStateOfFirstAndLaterRuns) {
  ctrl.PutCMVersionInfoXML(ToUtf16(web.url("/cm/list.xml")));
  std::int32_t state = 0;
  EXPECT_EQ(ctrl.BeginUpdateClientModules(u"TaskPadVersion"), kSOk);
  ctrl.GetCurOnDataIDClientModules(&state);
  EXPECT_EQ(state, 5);
  EXPECT_EQ(qztest::ReadFile(bin + "/b.txt"), "bee");
  std::u16string shown;
  ctrl.GetCorvaneBinDir(&shown);
  EXPECT_EQ(ToUtf8(shown), bin);
  ctrl.GetSetupPackageName(&shown);
  EXPECT_EQ(shown, u"TaskPadVersion");
  EXPECT_EQ(ctrl.BeginUpdateClientModules(u"TaskPadVersion"), kSOk);
  ctrl.GetCurOnDataIDClientModules(&state);
  EXPECT_EQ(state, 6);
  // The dispatcher is created once and kept.
  EXPECT_EQ(creations.size(), 1u);
}

TEST_F(FlowTest, FailuresReachThePage) {
  // No package yet.
  EXPECT_EQ(ctrl.BeginUpdateClientModules(u"x"), kEFail);
  EXPECT_TRUE(sink.events.empty());
  // A location without "/": the page hears 107 and gets E_FAIL.
  ctrl.PutCMVersionInfoXML(u"list.xml");
  EXPECT_EQ(ctrl.BeginUpdateClientModules(u"x"), kEFail);
  EXPECT_EQ(sink.events, (std::vector<std::string>{std::to_string(kEvOnErrorRaised) + " 107 0"}));
  // A list that cannot be fetched: the same.
  sink.events.clear();
  ctrl.PutCMVersionInfoXML(ToUtf16(web.url("/cm/missing.xml")));
  EXPECT_EQ(ctrl.BeginUpdateClientModules(u"x"), kEFail);
  EXPECT_EQ(sink.events, (std::vector<std::string>{std::to_string(kEvOnErrorRaised) + " 107 0"}));
  // No file dispatcher: nothing happens, E_FAIL; the next use tries again.
  dispatcher_available = false;
  sink.events.clear();
  creations.clear();
  CQZAUCtrlCore other(platform, &sink);
  other.SetPageUrl("https://web.example.com/corvane/update.jsp");
  other.SetDispatcherFactory([this](bool elevated) -> std::unique_ptr<AuFileDispatcher> {
    creations.push_back(elevated);
    return nullptr;
  });
  other.PutCMVersionInfoXML(ToUtf16(web.url("/cm/list.xml")));
  EXPECT_EQ(other.BeginUpdateClientModules(u"x"), kEFail);
  EXPECT_EQ(other.GetFileDispatcher(), nullptr);
  EXPECT_EQ(creations.size(), 2u);
  EXPECT_TRUE(sink.events.empty());
}

TEST_F(FlowTest, ElevateUpdateClients) {
  EXPECT_EQ(ctrl.ElevateUpdateClients(u"https://web.example.com/corvane", u"Task Pad&x=1"), kSOk);
  ASSERT_EQ(platform.starts.size(), 1u);
  EXPECT_EQ(platform.starts[0],
            "runas|C:\\Program Files\\Internet Explorer\\iexplore.exe|"
            "\"https://web.example.com/corvane/elevateupdateclients.jsp?p=Task%20Pad%26x%3D1\"");
  struct Case {
    const char* context;
    const char* program_files;
    bool start_ok;
  } refused[] = {
      {"https://elsewhere.example.com/corvane", "C:\\Program Files", true},
      {"https://web.example.com/a\" -new", "C:\\Program Files", true},
      {"https://web.example.com/corvane", "", true},
      {"https://web.example.com/corvane", "C:\\Program Files", false},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.context);
    platform.program_files = c.program_files;
    platform.start_ok = c.start_ok;
    EXPECT_EQ(ctrl.ElevateUpdateClients(ToUtf16(c.context), u"p"), kEFail);
  }
  EXPECT_EQ(platform.starts.size(), 2u);
}

TEST_F(FlowTest, InstallEnabled) {
  struct Case {
    const char* name;
    hresult answer;
    bool classes_key;  // HKCR "CLSID" present
    std::int32_t expect;
    bool probed;
  } cases[] = {
      {"no protected mode", kENotImpl, false, 1, false},
      {"protected mode on", kSOk, false, 1, false},
      {"query failed, keys writable", kEFail, true, 1, true},
      {"query failed, no classes key", kEFail, false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProtectedModeCache();
    platform.Registry().DeleteTree(RegRoot::kClassesRoot, "CLSID");
    platform.Registry().CreateKey(RegRoot::kLocalMachine, "SOFTWARE");
    if (c.classes_key) platform.Registry().CreateKey(RegRoot::kClassesRoot, "CLSID");
    platform.protected_answer = c.answer;
    platform.protected_flag = true;
    std::int32_t enabled = -1;
    EXPECT_EQ(ctrl.GetInstallEnabled(&enabled), kSOk);
    EXPECT_EQ(enabled, c.expect);
    EXPECT_FALSE(platform.Registry().KeyExists(RegRoot::kLocalMachine,
                                               "SOFTWARE\\{A9E5A539-5A3E-4468-860F-AFC5F17EBAD7}"));
    EXPECT_FALSE(platform.Registry().KeyExists(RegRoot::kClassesRoot, "CLSID\\{A9E5A539-5A3E-4468-860F-AFC5F17EBAD7}"));
  }
  // S_OK and E_NOTIMPL are kept for the process; a failure is asked again.
  ResetProtectedModeCache();
  platform.protected_queries = 0;
  platform.protected_answer = kSOk;
  bool flag = false;
  EXPECT_EQ(ctrl.IsProtectedModeProcess(&flag), kSOk);
  platform.protected_answer = kEFail;
  platform.protected_flag = false;
  flag = false;
  EXPECT_EQ(ctrl.IsProtectedModeProcess(&flag), kSOk);
  EXPECT_TRUE(flag);
  EXPECT_EQ(platform.protected_queries, 1);
  ResetProtectedModeCache();
  ctrl.IsProtectedModeProcess(&flag);
  ctrl.IsProtectedModeProcess(&flag);
  EXPECT_EQ(platform.protected_queries, 3);
}

TEST_F(FlowTest, GetRVWithTheLocalList) {
  platform.Registry().SetValue(RegRoot::kLocalMachine, "SOFTWARE\\Tools", "TaskPadVersion", RegValue::String("7.0"));
  platform.Registry().SetValue(RegRoot::kLocalMachine, "SOFTWARE\\Tools", "Other", RegValue::String("o"));
  struct Case {
    const char* root;
    const char* name;
    const char* list;  // null: no local list
    const char* expect;
  } cases[] = {
      {"HKLM", "TaskPadVersion", nullptr, "7.0;;;"},
      {"HKXX", "TaskPadVersion", nullptr, ";;;"},
      {"HKXX", "Other", nullptr, ""},
      {"HKLM", "Other", kList, "o"},
      // Value names compare without regard to case, in the registry and the list.
      {"HKLM", "taskpadversion", kList, "7.0;7.1.2;7.1;"},
      {"HKLM", "TaskPadVersion", kList, "7.0;7.1.2;7.1;"},
      {"HKLM", "FlowSketchVersion", kList, ";;7.1;"},
      {"HKLM", "TaskPadVersion", "<!-- <client-module-list TaskPadVersion=\"1\"> -->", "7.0;;;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.name);
    sink.events.clear();
    if (c.list == nullptr)
      platform.RemovePath(bin + "/cmversioninfo.xml");
    else
      qztest::WriteFile(bin + "/cmversioninfo.xml", c.list);
    std::u16string value = u"stale";
    EXPECT_EQ(ctrl.GetRV(ToUtf16(c.root), u"SOFTWARE\\Tools", ToUtf16(c.name), 0, &value), kSOk);
    EXPECT_EQ(ToUtf8(value), c.expect);
  }
  // The commented-out list element: reason 105 for each version looked up.
  EXPECT_EQ(sink.events.size(), 2u);
}

TEST_F(FlowTest, RemoveFiles) {
  qztest::WriteFile(bin + "/gone.txt", "x");
  EXPECT_EQ(ctrl.RemoveFiles(ToUtf16(bin), u"gone.txt"), kSOk);
  EXPECT_FALSE(platform.Exists(bin + "/gone.txt"));
  EXPECT_EQ(ctrl.RemoveFiles(ToUtf16(bin), u"missing.txt"), kSOk);
  dispatcher_available = false;
  CQZAUCtrlCore other(platform, &sink);
  other.SetPageUrl("https://web.example.com/x");
  EXPECT_EQ(other.RemoveFiles(ToUtf16(bin), u"x"), kSOk);
}

}  // namespace
}  // namespace qzau
