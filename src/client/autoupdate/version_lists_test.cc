// The version lists: the location split, the readers, the writer's bytes,
// the version comparison, and the two selections with the progress count.
#include "client/autoupdate/version_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/autoupdate/linux_platform.h"
#include "support/qztest.h"

namespace qzau {
namespace {

struct Reasons {
  std::vector<std::int32_t> seen;
  RaiseReason Sink() {
    return [this](std::int32_t r) { seen.push_back(r); };
  }
};

TEST(ParseUrl, Table) {
  struct Case {
    const char* location;
    int ok;
    const char* host;
    int port;
    const char* path;
    bool tls;
  } cases[] = {
      {"HTTPS://web.example.com/list.xml", 1, "web.example.com", 443, "/list.xml", true},
      {"http://h:8080/a/b", 1, "h", 8080, "/a/b", false},
      {"http://h/a", 1, "h", 80, "/a", false},
      {"https://h:0/x", 1, "h", 443, "/x", true},
      {"http://h:/x", 1, "h", 80, "/x", false},
      // A ":" in the path is no port.
      {"http://h/c:/d", 1, "h", 80, "/c:/d", false},
      {"http://h/a?x=1:2", 1, "h", 80, "/a?x=1:2", false},
      {"ftp://h/a", 0, "", 0, "", false},
      {"http://h", 0, "", 0, "", false},
      {"https://h:8443", 0, "", 0, "", false},
      {"http:///a", 0, "", 0, "", false},
      {"http://h:99999/a", 0, "", 0, "", false},
      {"", 0, "", 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    ParsedUrl u;
    ASSERT_EQ(ParseURL(c.location, &u), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.object_path, c.path);
    EXPECT_EQ(u.tls, c.tls);
  }
}

TEST(CompareVersion, Table) {
  struct Case {
    const char* a;
    const char* b;
    int expect;
  } cases[] = {
      {"1.10", "1.9", 1},   {"1.2", "1.2.0", 0}, {"2", "1.9.9", 1}, {"1..2", "1.2", 0},  {"2a", "2", 0},
      {"a", "0", 0},        {"1.0", "1.1", -1},  {"", "0.0", 0},    {"", "1", -1},       {"1.2.3", "1.2.4", -1},
      {".1", "1", 0},       {"1.", "1", 0},      {"10.0.0.1", "10.0.0.1", 0},
      {"99999999999999999999999", "1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    Reasons r;
    EXPECT_EQ(CompareVersion(c.a, c.b, r.Sink()), c.expect);
    EXPECT_EQ(CompareVersion(c.b, c.a, r.Sink()), -c.expect);
    EXPECT_TRUE(r.seen.empty());
  }
  Reasons r;
  EXPECT_EQ(CompareVersion(nullptr, "1", r.Sink()), 0);
  EXPECT_EQ(CompareVersion("1", nullptr, r.Sink()), 0);
  EXPECT_EQ(r.seen, (std::vector<std::int32_t>{110, 110}));
}

TEST(CompareVersion, NextVersionPart) {
  std::string part = "x";
  EXPECT_EQ(NextVersionPart(nullptr, &part, 10), nullptr);
  EXPECT_EQ(part, "");
  const char* text = "..12.3";
  const char* rest = NextVersionPart(text, &part, 10);
  EXPECT_EQ(part, "12");
  ASSERT_NE(rest, nullptr);
  EXPECT_STREQ(rest, ".3");
  EXPECT_EQ(NextVersionPart(rest, &part, 10), nullptr);
  EXPECT_EQ(part, "3");
  NextVersionPart("123456", &part, 4);
  EXPECT_EQ(part, "123");
}

constexpr const char* kServerList =
    "<?xml version=\"1.0\"?>\r\n"
    "<client-module-list CommonVersion=\"7.1\" TaskPadVersion=\"7.1.2\">\r\n"
    "\t<client-module name=\"a.dll\" version=\"1.2\" registry=\"yes\" package=\"CommonVersion\"/>\r\n"
    "\t<client-module name=\"b.ocx\" version=\"3\" registry=\"no\" package=\"TaskPadVersion\"/>\r\n"
    "</client-module-list>";

TEST(VersionListReader, Table) {
  struct Case {
    const char* name;
    std::string text;
    int result;
    std::vector<std::int32_t> reasons;
    int rows;
    const char* common;
    const char* taskpad;
    const char* flowsketch;
    std::vector<std::string> names;  // row names
    std::vector<std::string> packages;
  } cases[] = {
      {"plain", kServerList, 0, {}, 2, "7.1", "7.1.2", "", {"a.dll", "b.ocx"}, {"CommonVersion", "TaskPadVersion"}},
      {"comment holds a row",
       "<client-module-list CommonVersion=\"1\">\r\n<!-- <client-module name=\"x\" version=\"1\" registry=\"no\" "
       "package=\"CommonVersion\"/> -->\r\n<client-module/>\r\n</client-module-list>",
       0, {}, 0, "1", "", "", {}, {}},
      {"unclosed comment removes the rest",
       "<client-module-list CommonVersion=\"1\"><!-- <client-module name=\"x\"", 0, {}, 0, "1", "", "", {}, {}},
      {"header in another order on other lines",
       "<client-module-list\r\n FlowSketchVersion=\"4\"\r\n TaskPadVersion=\"3\" CommonVersion=\"2\">"
       "</client-module-list>",
       0, {}, 0, "2", "3", "4", {}, {}},
      {"header value before the list element is not taken",
       "<x CommonVersion=\"9\"/><client-module-list TaskPadVersion=\"3\"></client-module-list>", 0, {}, 0, "", "3",
       "", {}, {}},
      {"package searched past the row",
       "<client-module-list CommonVersion=\"1\">\r\n"
       "<client-module name=\"a\" version=\"1\" registry=\"no\"/>\r\n"
       "<client-module name=\"b\" version=\"2\" registry=\"no\" package=\"CommonVersion\"/>\r\n"
       "<client-module name=\"c\" version=\"3\" registry=\"no\"/>\r\n</client-module-list>",
       1, {105}, 3, "1", "", "", {"a", "b", "c"}, {"CommonVersion", "CommonVersion", ""}},
      {"no list element", "<client-module name=\"a\"/>", 1, {105}, 0, "", "", "", {}, {}},
      {"empty", "", 1, {105}, 0, "", "", "", {}, {}},
      {"only a comment", "<!-- all -->", 1, {105}, 0, "", "", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reasons r;
    CMVersionInfo rec;
    rec.common_version = "stale";
    EXPECT_EQ(ParseVersionListText(c.text, &rec, r.Sink()), c.result);
    EXPECT_EQ(r.seen, c.reasons);
    ASSERT_EQ(rec.RowCount(), c.rows);
    EXPECT_EQ(rec.common_version, c.common);
    EXPECT_EQ(rec.taskpad_version, c.taskpad);
    EXPECT_EQ(rec.flowsketch_version, c.flowsketch);
    for (int i = 0; i < c.rows && i < static_cast<int>(c.names.size()); ++i) {
      EXPECT_EQ(rec.rows[i].name, c.names[i]);
      EXPECT_EQ(rec.rows[i].package, c.packages[i]);
    }
  }
  // Values are cut at 255 characters.
  Reasons r;
  CMVersionInfo rec;
  std::string big(300, '9');
  big.insert(0, "<client-module-list CommonVersion=\"");
  big.append("\">");
  EXPECT_EQ(ParseVersionListText(big, &rec, r.Sink()), 0);
  EXPECT_EQ(rec.common_version.size(), 255u);
}

TEST(VersionListReader, ReadAndParseEntryPoints) {
  qztest::TempDir dir;
  LinuxPlatform platform;
  std::string client_path = dir.path() + "/cmversioninfo.xml";
  std::string server_text = kServerList;
  {
    Reasons r;
    CMVersionInfo client, server;
    // No client file: 105, then 107; the server text is not parsed.
    EXPECT_EQ(ReadVersionLists(platform, &client_path, &server_text, &client, &server, r.Sink()), 1);
    EXPECT_EQ(r.seen, (std::vector<std::int32_t>{105, 107}));
    EXPECT_EQ(server.RowCount(), 0);
  }
  qztest::WriteFile(client_path, ClientListText(nullptr, CMVersionInfo{}));
  {
    Reasons r;
    CMVersionInfo client, server;
    EXPECT_EQ(ReadVersionLists(platform, &client_path, &server_text, &client, &server, r.Sink()), 0);
    EXPECT_TRUE(r.seen.empty());
    EXPECT_EQ(client.RowCount(), 0);
    EXPECT_EQ(server.RowCount(), 2);
    EXPECT_EQ(ReadVersionLists(platform, &client_path, nullptr, &client, &server, r.Sink()), 1);
    EXPECT_EQ(r.seen, (std::vector<std::int32_t>{107}));
  }
  {
    Reasons r;
    CMVersionInfo first, second;
    std::string bad = "nothing";
    EXPECT_EQ(ParseVersionLists(&server_text, nullptr, &first, &second, r.Sink()), 0);
    EXPECT_EQ(first.RowCount(), 2);
    EXPECT_EQ(ParseVersionLists(nullptr, nullptr, &first, &second, r.Sink()), 0);
    EXPECT_TRUE(r.seen.empty());
    EXPECT_EQ(ParseVersionLists(&bad, &server_text, &first, &second, r.Sink()), 1);
    EXPECT_EQ(second.RowCount(), 0);
    EXPECT_EQ(r.seen, (std::vector<std::int32_t>{105}));
  }
}

CMModuleEntry Row(const char* name, const char* version, const char* registry = "no",
                  const char* package = "CommonVersion") {
  CMModuleEntry e;
  e.name = name;
  e.version = version;
  e.registry = registry;
  e.package = package;
  return e;
}

TEST(VersionListWriter, GoldenBytes) {
  CMVersionInfo server;
  server.common_version = "7.2";
  server.taskpad_version = "7.2.1";
  server.pagesketch_version = "5";
  server.rows = {Row("a.dll", "1.2", "yes"), Row("b.dll", "2"), Row("c.dll", "3")};
  server.rows[0].downloaded = true;
  server.rows[2].downloaded = true;
  CMVersionInfo client;
  client.common_version = "7.1";
  client.taskpad_version = "7.1";
  client.flowsketch_version = "3.3";
  client.rows = {Row("a.dll", "1.1", "yes")};
  SetToolVersionFlags("taskpadversion", &server);
  EXPECT_TRUE(server.take_common);
  EXPECT_EQ(ClientListText(&client, server),
            "<?xml version=\"1.0\"?>\r\n"
            "<client-module-list CommonVersion=\"7.2\" FlowSketchVersion=\"3.3\" TaskPadVersion=\"7.2.1\">\r\n"
            "\t<client-module name=\"a.dll\" version=\"1.1\" registry=\"yes\" package=\"CommonVersion\"/>\r\n"
            "\t<client-module name=\"a.dll\" version=\"1.2\" registry=\"yes\" package=\"CommonVersion\"/>\r\n"
            "\t<client-module name=\"c.dll\" version=\"3\" registry=\"no\" package=\"CommonVersion\"/>\r\n"
            "</client-module-list>");
  // First installation: no client record; every tool value from the server
  // only when its flag is set.
  CMVersionInfo fresh;
  fresh.common_version = "";
  fresh.formvale_version = "9";
  fresh.pagesketch_version = "8";
  SetToolVersionFlags("FormvaleDesignerVersion", &fresh);
  SetToolVersionFlags("PageSketchVersion", &fresh);
  SetToolVersionFlags("Other", &fresh);
  EXPECT_EQ(ClientListText(nullptr, fresh),
            "<?xml version=\"1.0\"?>\r\n"
            "<client-module-list CommonVersion=\"\" FormvaleDesignerVersion=\"9\" PageSketchVersion=\"8\">\r\n"
            "<client-module/>\r\n"
            "</client-module-list>");
  // The written list without rows reads back with zero rows.
  Reasons r;
  CMVersionInfo back;
  EXPECT_EQ(ParseVersionListText(ClientListText(nullptr, fresh), &back, r.Sink()), 0);
  EXPECT_EQ(back.RowCount(), 0);
  EXPECT_EQ(back.formvale_version, "9");
}

TEST(VersionListWriter, ToolFlags) {
  struct Case {
    const char* name;
    bool formvale, pagesketch, taskpad, flowsketch;
  } cases[] = {
      {"TaskPadVersion", false, false, true, false},   {"PAGESKETCHVERSION", false, true, false, false},
      {"formvaledesignerversion", true, false, false, false}, {"FlowSketchVersion", false, false, false, true},
      {"CommonVersion", false, false, false, false},    {"", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMVersionInfo s;
    SetToolVersionFlags(c.name, &s);
    EXPECT_TRUE(s.take_common);
    EXPECT_EQ(s.take_formvale, c.formvale);
    EXPECT_EQ(s.take_pagesketch, c.pagesketch);
    EXPECT_EQ(s.take_taskpad, c.taskpad);
    EXPECT_EQ(s.take_flowsketch, c.flowsketch);
  }
}

TEST(VersionLists, HighestAndCommon) {
  std::vector<CMModuleEntry> rows = {Row("A.dll", "1.0"), Row("a.DLL", "1.10"), Row("a.dll", "1.9"),
                                     Row("b.dll", "4")};
  Reasons r;
  EXPECT_EQ(FindHighestVersion("a.dll", rows, r.Sink()), "1.10");
  EXPECT_EQ(FindHighestVersion("B.DLL", rows, r.Sink()), "4");
  EXPECT_EQ(FindHighestVersion("c.dll", rows, r.Sink()), "");
  EXPECT_EQ(IsCommonPackage("commonversion"), 1);
  EXPECT_EQ(IsCommonPackage("CommonVersion2"), 0);
  EXPECT_EQ(IsCommonPackage(nullptr), 0);
  EXPECT_EQ(CountModuleRows("<client-module-list><client-module a/><client-module\t/><client-module b/>"), 2);
}

struct Selection {
  const char* name;
  std::vector<CMModuleEntry> client, server;
  bool upgrade_present;
  // Expected steps as "A:s/c", "B:s/c", "C:s".
  std::vector<std::string> steps;
  int count;
};

std::string StepText(const UpdateStep& st) {
  switch (st.kind) {
    case UpdateCase::kUpgradeProgram:
      return "A:" + std::to_string(st.server_row) + "/" + std::to_string(st.client_row);
    case UpdateCase::kNewerVersion:
      return "B:" + std::to_string(st.server_row) + "/" + std::to_string(st.client_row);
    case UpdateCase::kNewModule:
      return "C:" + std::to_string(st.server_row);
  }
  return "?";
}

TEST(VersionLists, UpdateSelectionAndCount) {
  Selection cases[] = {
      {"newest client row equal", {Row("a.dll", "1.0"), Row("a.dll", "1.1")}, {Row("a.dll", "1.1")}, true, {}, 0},
      {"newer server row fetched once", {Row("a.dll", "1.0"), Row("a.dll", "1.1")}, {Row("a.dll", "1.2")}, true,
       {"B:0/0"}, 2},
      {"tool module new to the client", {}, {Row("b.dll", "1", "no", "TaskPadVersion")}, true, {}, 0},
      {"common module new to the client", {Row("x.dll", "1")}, {Row("n.dll", "1")}, true, {"C:0"}, 1},
      {"upgrade program equal but absent", {Row("upgrd.exe", "2")}, {Row("UPGRD.EXE", "2")}, false, {"A:0/0"}, 1},
      {"upgrade program equal and present", {Row("upgrd.exe", "2")}, {Row("upgrd.exe", "2")}, true, {}, 0},
      {"upgrade program lower, listed twice on the server",
       {Row("upgrd.exe", "1")},
       {Row("upgrd.exe", "2"), Row("upgrd.exe", "3")},
       true,
       {"A:0/0"},
       // The count passes the counted upgrade program by, so its second
       // server row counts as new.
       2},
      {"client row of a tool package is found but not updated",
       {Row("t.dll", "1", "no", "TaskPadVersion")},
       {Row("t.dll", "2")},
       true,
       {},
       1},
      {"later server rows of a handled name are skipped",
       {Row("a.dll", "1")},
       {Row("a.dll", "2"), Row("A.DLL", "3")},
       true,
       {"B:0/0"},
       2},
      {"lower server version", {Row("a.dll", "2")}, {Row("a.dll", "1")}, true, {}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reasons r;
    CMVersionInfo client, server;
    client.rows = c.client;
    server.rows = c.server;
    EXPECT_EQ(CountUpdateModules(server, client, c.upgrade_present, r.Sink()), c.count);
    std::vector<std::string> steps;
    EXPECT_TRUE(WalkUpdateSelection(server, client, c.upgrade_present, r.Sink(), [&](const UpdateStep& st) {
      steps.push_back(StepText(st));
      return true;
    }));
    EXPECT_EQ(steps, c.steps);
    EXPECT_TRUE(r.seen.empty());
  }
  // A refused step ends the walk.
  CMVersionInfo client, server;
  client.rows = {Row("a.dll", "1"), Row("b.dll", "1")};
  server.rows = {Row("a.dll", "2"), Row("b.dll", "2"), Row("n.dll", "1")};
  int calls = 0;
  EXPECT_FALSE(WalkUpdateSelection(server, client, true, {}, [&](const UpdateStep&) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
}

TEST(VersionLists, FirstInstallSelection) {
  CMVersionInfo server;
  server.rows = {Row("a.dll", "1"), Row("b.dll", "1", "no", "TaskPadVersion"), Row("c.dll", "1", "no", "commonversion")};
  EXPECT_EQ(SelectFirstInstall(server), (std::vector<std::size_t>{0, 2}));
  server.rows = {Row("b.dll", "1", "no", "TaskPadVersion")};
  EXPECT_TRUE(SelectFirstInstall(server).empty());
}

}  // namespace
}  // namespace qzau
