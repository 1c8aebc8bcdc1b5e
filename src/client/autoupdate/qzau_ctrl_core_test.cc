// The auto-update control's members that need no platform service beyond
// the registry and the file system: package 0, the option and value keys,
// CurrentURI, events by name, out-of-range indexes, the language map, the
// drawing, and the page check of every acting member.
#include "client/autoupdate/qzau_ctrl_core.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/autoupdate/au_test_support.h"
#include "client/autoupdate/au_text.h"
#include "client/autoupdate/linux_platform.h"
#include "client/autoupdate/site_allow_list.h"
#include "support/qztest.h"

namespace qzau {
namespace {

struct RecordingSink : AuEventSink {
  std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>> events;
  void Fire(std::int32_t dispid, const std::vector<std::int32_t>& args) override { events.emplace_back(dispid, args); }
};

class CtrlTest : public AuCtrlTest<LinuxPlatform, RecordingSink> {
 protected:
  CtrlTest()
      : AuCtrlTest("https://web.example.com;http://intranet:8080", "https://web.example.com/corvane/update.jsp") {}
};

TEST_F(CtrlTest, PackageZeroComesIntoBeing) {
  std::int32_t count = -1;
  ctrl_.GetPackageCount(&count);
  EXPECT_EQ(count, 0);
  std::u16string s = u"x";
  EXPECT_EQ(ctrl_.GetManifest(&s), kSOk);
  EXPECT_EQ(s, u"");
  ctrl_.GetSource(&s);
  ctrl_.GetCMVersionInfoXML(&s);
  ctrl_.GetPackageCount(&count);
  EXPECT_EQ(count, 0);
  // AutoUpdate 0 creates nothing; a non-zero value does.
  ctrl_.PutAutoUpdate(0);
  ctrl_.GetPackageCount(&count);
  EXPECT_EQ(count, 0);

  struct Case {
    const char* what;
    std::function<void(CQZAUCtrlCore&)> put;
  } cases[] = {
      {"Manifest", [](CQZAUCtrlCore& c) { c.PutManifest(u"http://h/p/setup.xml"); }},
      {"Source", [](CQZAUCtrlCore& c) { c.PutSource(u"http://h/p/"); }},
      {"CMVersionInfoXML", [](CQZAUCtrlCore& c) { c.PutCMVersionInfoXML(u"http://h/p/cmversioninfoserver.xml"); }},
      {"AutoUpdate", [](CQZAUCtrlCore& c) { c.PutAutoUpdate(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CQZAUCtrlCore fresh(platform_, nullptr);
    fresh.SetPageUrl("https://web.example.com/");
    c.put(fresh);
    fresh.GetPackageCount(&count);
    EXPECT_EQ(count, 1);
  }

  ctrl_.PutManifest(u"http://h/p/setup.xml");
  ctrl_.GetManifest(&s);
  EXPECT_EQ(s, u"http://h/p/setup.xml");
  EXPECT_EQ(ctrl_.PackageAt(0)->manifest_file, u"setup.xml");
  EXPECT_TRUE(ctrl_.PackageAt(0)->manifest_set);
  EXPECT_FALSE(ctrl_.PackageAt(0)->source_set);
}

// The automatic start needs AutoUpdate, a manifest and a source.
TEST_F(CtrlTest, AutomaticStart) {
  ctrl_.PutManifest(u"http://h/p/setup.xml");
  ctrl_.PutSource(u"http://h/p/");
  EXPECT_EQ(ctrl_.BeginUpdateStarts(), 0);
  ctrl_.PutAutoUpdate(1);
  EXPECT_EQ(ctrl_.BeginUpdateStarts(), 1);
  ctrl_.PutSource(u"http://h/q/");
  EXPECT_EQ(ctrl_.BeginUpdateStarts(), 2);
  ctrl_.PutAutoUpdate(0);
  ctrl_.PutSource(u"http://h/r/");
  EXPECT_EQ(ctrl_.BeginUpdateStarts(), 2);
  // An empty manifest does not clear manifest-set.
  ctrl_.PutAutoUpdate(1);
  ctrl_.PutManifest(u"");
  EXPECT_EQ(ctrl_.BeginUpdateStarts(), 4);
}

TEST_F(CtrlTest, OptionAndValueKeys) {
  std::u16string s = u"x";
  // Option keys are compared exactly.
  for (const char16_t* key : {u"VALUE", u"NAME", u"TYPE", u"REDIRECT", u"value", u"OTHER"}) {
    s.assign(1, u'x');
    EXPECT_EQ(ctrl_.GetPackageOption(key, &s), kSOk);
    EXPECT_EQ(s, u"");
  }
  ctrl_.PutManifest(u"http://h/p/setup.xml");
  ctrl_.PutSource(u"http://h/p/mod/");
  CPackageRecord* p = ctrl_.PackageAt(0);
  p->name = u"Client";
  p->title = u"Title";
  p->description = u"Desc";
  struct Case {
    std::int32_t index;
    const char16_t* key;
    std::optional<std::u16string> expect;
  } cases[] = {
      {0, u"name", u"Client"},       {0, u"NAME", u"Client"},    {0, u"Xml", u"http://h/p/setup.xml"},
      {0, u"module", u"http://h/p/mod/"}, {0, u"title", u"Title"}, {0, u"DESCRIPTION", u"Desc"},
      {0, u"SOURCE", std::nullopt},  {1, u"NAME", std::nullopt}, {-1, u"NAME", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.key));
    std::optional<std::u16string> out;
    EXPECT_EQ(ctrl_.GetPackageValue(c.index, c.key, &out), kSOk);
    EXPECT_EQ(out, c.expect);
  }
}

TEST_F(CtrlTest, ModuleMembersAndIndexes) {
  std::u16string s;
  std::int32_t n = 0;
  std::optional<std::u16string> out;
  // No current package.
  EXPECT_EQ(ctrl_.GetCurrentDownloadModuleName(&s), kEFail);
  EXPECT_EQ(ctrl_.GetModule(&s), kEFail);
  EXPECT_EQ(ctrl_.GetModuleCount(&n), kEFail);
  EXPECT_EQ(ctrl_.GetModuleValue(0, u"NAME", &out), kEFail);
  EXPECT_EQ(ctrl_.AddUpdateModuleIndex(0), kEFail);
  EXPECT_EQ(ctrl_.GetURL(&s), kEFail);
  EXPECT_EQ(ctrl_.DownloadModuleXML(), kEFail);

  ctrl_.PutCMVersionInfoXML(u"http://h/cm.xml");
  CPackageRecord* p = ctrl_.PackageAt(0);
  p->modules.push_back(std::make_unique<CModuleRecord>(u"a.dll", u"2026/01/01", u"DLL", u"1.2", u"%TEMP%\\sub",
                                                       false, true, true, 10));
  EXPECT_EQ(ctrl_.GetModuleCount(&n), kSOk);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ctrl_.GetURL(&s), kSOk);
  EXPECT_EQ(s, u"http://h/cm.xml");
  EXPECT_EQ(ctrl_.GetCurrentDownloadModuleName(&s), kSOk);
  EXPECT_EQ(s, u"a.dll");
  struct Case {
    const char16_t* key;
    std::optional<std::u16string> expect;
  } cases[] = {
      {u"name", u"a.dll"},     {u"DATE", u"2026/01/01"}, {u"version", u"1.2"}, {u"TYPE", u"DLL"},
      {u"REGFLAG", u"NO"},     {u"forceupdate", u"YES"}, {u"TEMPORARY", u"YES"}, {u"SIZE", std::nullopt},
      {u"EXTRACTDIR", ToUtf16(platform_.TempPath()) + u"sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.key));
    out.reset();
    EXPECT_EQ(ctrl_.GetModuleValue(0, c.key, &out), kSOk);
    EXPECT_EQ(out, c.expect);
  }
  EXPECT_EQ(ctrl_.GetModuleValue(1, u"NAME", &out), kEFail);
  EXPECT_EQ(ctrl_.AddUpdateModuleIndex(7), kSOk);
  EXPECT_EQ(p->selection, std::vector<std::int32_t>{7});
  // The current package index is not checked on put; reads then fail.
  ctrl_.PutCurrentPackage(3);
  EXPECT_EQ(ctrl_.GetModuleCount(&n), kEFail);
  std::int16_t percent = 0;
  ctrl_.GetModuleDownloadPercent(&percent);
  EXPECT_EQ(percent, 100);
}

TEST_F(CtrlTest, CurrentUriAndDir) {
  std::u16string s;
  ctrl_.PutCurrentURI(u"http://h/app");
  ctrl_.GetCurrentURI(&s);
  EXPECT_EQ(s, u"http://h/app/");
  ctrl_.PutCurrentURI(u"");
  ctrl_.GetCurrentURI(&s);
  EXPECT_EQ(s, u"http://h/app/");
  ctrl_.PutCurrentURI(u"http://h/b/");
  ctrl_.GetCurrentURI(&s);
  EXPECT_EQ(s, u"http://h/b/");
  ctrl_.PutCurrentDir(std::u16string(300, u'd'));
  ctrl_.GetCurrentDir(&s);
  EXPECT_EQ(s.size(), 259u);
  ctrl_.PutCurrentDir(u"");
  ctrl_.GetCurrentDir(&s);
  EXPECT_EQ(s.size(), 259u);
  ctrl_.UseWininet(u"TRUE");
  EXPECT_TRUE(ctrl_.UsesWininet());
  ctrl_.UseWininet(u"yes");
  EXPECT_FALSE(ctrl_.UsesWininet());
  ctrl_.AddToken(u"%APP%", u"one");
  ctrl_.AddToken(u"%APP%", u"two");
  EXPECT_EQ(ctrl_.Tokens().at("%APP%"), "two");
}

TEST_F(CtrlTest, FireEventByName) {
  struct Case {
    const char16_t* name;
    hresult expect;
    std::int32_t dispid;  // 0: nothing fired
    std::vector<std::int32_t> args;
  } cases[] = {
      {u"", kSFalse, 0, {}},
      {u"Complete", kSOk, kEvComplete, {}},
      {u"complete", kSOk, kEvComplete, {}},
      {u"OnErrorRaised", kSOk, kEvOnErrorRaised, {133, 404}},
      {u"ONERRORRAISED", kSOk, kEvOnErrorRaised, {133, 404}},
      {u"OnCompleteUpdateClientModules", kSOk, kEvCompleteUpdateClientModules, {}},
      {u"CompleteUpdateClientModules", kSFalse, 0, {}},
      {u"Loaded", kSFalse, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    sink_.events.clear();
    EXPECT_EQ(ctrl_.FireEvent(c.name, 133, 404), c.expect);
    if (c.dispid == 0) {
      EXPECT_TRUE(sink_.events.empty());
    } else {
      ASSERT_EQ(sink_.events.size(), 1u);
      EXPECT_EQ(sink_.events[0].first, c.dispid);
      EXPECT_EQ(sink_.events[0].second, c.args);
    }
  }
  sink_.events.clear();
  ctrl_.SetCurrentState(kStateReceiving);
  std::int32_t state = 0;
  ctrl_.GetCurrentState(&state);
  EXPECT_EQ(state, 3);
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].first, kEvCurrentStateChange);
}

TEST(CtrlLanguage, Map) {
  struct Case {
    std::uint16_t id;
    EnumLanguage expect;
  } cases[] = {
      {0x0412, qzLangKorean},  {0x0411, qzLangJapanese}, {0x0409, qzLangEnglish}, {0x0404, qzLangChinese},
      {0x0804, qzLangUnknown}, {0x0809, qzLangUnknown},  {0x0407, qzLangUnknown}, {0x0000, qzLangUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(MapLanguageId(c.id), c.expect) << c.id;

  // Before NT 6 the MultiUILanguageID text wins when present.
  LinuxPlatform platform;
  CQZAUCtrlCore ctrl(platform, nullptr);
  EnumLanguage lang;
  platform.SetLanguage(true, 5, 0x0409);
  ctrl.GetOSLanguage(&lang);
  EXPECT_EQ(lang, qzLangEnglish);
  platform.Memory().SetValue(RegRoot::kCurrentUser, "Control Panel\\Desktop", "MultiUILanguageID",
                             RegValue::String("00000412"));
  ctrl.GetOSLanguage(&lang);
  EXPECT_EQ(lang, qzLangKorean);
  platform.SetLanguage(true, 6, 0x0411);
  ctrl.GetOSLanguage(&lang);
  EXPECT_EQ(lang, qzLangJapanese);
  platform.SetLanguage(false, 4, 0x0404);
  ctrl.GetOSLanguage(&lang);
  EXPECT_EQ(lang, qzLangChinese);
}

TEST(CtrlDrawing, Geometry) {
  struct Case {
    Rect bounds;
    std::int16_t initial, download;
    Rect bar;
    const char* text;
    int center_x, baseline_y;
  } cases[] = {
      {{0, 0, 200, 20}, 0, 0, {0, 0, 1, 20}, "0 %", 100, 16},
      {{0, 0, 200, 20}, 10, 51, {0, 0, 103, 20}, "51 %", 100, 16},
      {{0, 0, 200, 20}, 60, 51, {0, 0, 121, 20}, "60 %", 100, 16},
      {{10, 40, 110, 100}, 0, 100, {10, 40, 110, 100}, "100 %", 60, 70},
      {{0, 0, 333, 50}, 0, 33, {0, 0, 110, 50}, "33 %", 166, 25},
      {{0, 0, 100, 10}, 200, 0, {0, 0, 100, 10}, "200 %", 50, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DrawingPlan plan = PlanDrawing(c.bounds, c.initial, c.download);
    EXPECT_EQ(plan.outline, c.bounds);
    EXPECT_EQ(plan.bar, c.bar);
    EXPECT_EQ(plan.text, c.text);
    EXPECT_EQ(plan.text_center_x, c.center_x);
    EXPECT_EQ(plan.text_baseline_y, c.baseline_y);
  }
}

TEST_F(CtrlTest, DiskFreeAndExistence) {
  qztest::TempDir dir;
  double bytes = 0;
  EXPECT_EQ(ctrl_.DiskFreeSpace(ToUtf16(dir.path()), &bytes), kSOk);
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(ctrl_.DiskFreeSpace(u"", &bytes), kSOk);
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(ctrl_.DiskFreeSpace(ToUtf16(dir.path() + "/missing/deeper"), &bytes), kSOk);
  EXPECT_EQ(bytes, -1);
  bool exists = false;
  EXPECT_EQ(ctrl_.GetExistence(ToUtf16(dir.path()), &exists), kSOk);
  EXPECT_TRUE(exists);
  EXPECT_EQ(ctrl_.GetExistence(ToUtf16(dir.path() + "/none"), &exists), kSOk);
  EXPECT_FALSE(exists);
}

// A page outside the allow-list, or none reported: every acting member is
// refused and does nothing; the state readers still answer.
TEST(CtrlPageCheck, ActingMembersRefused) {
  LinuxPlatform platform;
  platform.Memory().SetValue(RegRoot::kLocalMachine, kClientKey, kAllowedSitesValue,
                             RegValue::String("https://web.example.com"));
  for (const char* page : {"", "https://evil.example.com/x.html", "http://web.example.com/",
                           "https://web.example.com:444/", "file:///C:/page.html",
                           "https://web.example.com@evil.example.com/"}) {
    SCOPED_TRACE(page);
    RecordingSink sink;
    CQZAUCtrlCore c(platform, &sink);
    c.SetPageUrl(page);
    EXPECT_FALSE(c.PageAllowed());
    std::u16string s;
    std::optional<std::u16string> o;
    std::int32_t n;
    double d;
    bool b;
    std::set<std::int32_t> refused;
    auto expect_refused = [&refused](std::int32_t dispid, hresult hr) {
      EXPECT_EQ(hr, kEAccessDenied) << dispid;
      refused.insert(dispid);
    };
    expect_refused(kDispManifest, c.PutManifest(u"http://h/s.xml"));
    expect_refused(kDispSource, c.PutSource(u"http://h/"));
    expect_refused(kDispAutoUpdate, c.PutAutoUpdate(1));
    expect_refused(kDispBeginUpdate, c.BeginUpdate());
    expect_refused(kDispGetRV, c.GetRV(u"HKLM", u"SOFTWARE", u"x", 10, &s));
    expect_refused(kDispInstallEnabled, c.GetInstallEnabled(&n));
    expect_refused(kDispStartCheckNeedUpdate, c.StartCheckNeedUpdate());
    expect_refused(kDispGetDiskFreeSpace, c.DiskFreeSpace(u"/", &d));
    expect_refused(kDispRemoveUpdateFiles, c.RemoveUpdateFiles());
    expect_refused(kDispPackage, c.PutPackage(u"http://h/p.xml"));
    expect_refused(kDispDownloadModuleXML, c.DownloadModuleXML());
    expect_refused(kDispGetLocalModuleVersion, c.GetLocalModuleVersion(0, &o));
    expect_refused(kDispGetLocalModuleDate, c.GetLocalModuleDate(0, &o));
    expect_refused(kDispRun, c.Run(u"open", u"cmd.exe", u"", 1, 0));
    expect_refused(kDispRestartBrowser, c.RestartBrowser(u"http://h/"));
    expect_refused(kDispCMVersionInfoXML, c.PutCMVersionInfoXML(u"http://h/cm.xml"));
    expect_refused(kDispBeginUpdateClientModules, c.BeginUpdateClientModules(u"setup"));
    expect_refused(kDispGetExistence, c.GetExistence(u"/", &b));
    expect_refused(kDispFileDispatcher, c.CheckFileDispatcherAccess());
    expect_refused(kDispRemoveFiles, c.RemoveFiles(u"/tmp", u"*"));
    expect_refused(kDispGetMySID, c.GetMySID(&s));
    expect_refused(kDispGetMySubject, c.GetMySubject(&s));
    expect_refused(kDispElevateUpdateClients, c.ElevateUpdateClients(u"http://h/", u"setup"));
    // The table marks exactly these as acting.
    std::set<std::int32_t> acting;
    for (const auto& m : CtrlMembers()) {
      if (m.acts) acting.insert(m.dispid);
    }
    EXPECT_EQ(refused, acting);
    // Nothing came into being, nothing started.
    c.GetPackageCount(&n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c.BeginUpdateStarts(), 0);
    EXPECT_FALSE(b);
    // Readers answer.
    EXPECT_EQ(c.GetCurrentState(&n), kSOk);
    EXPECT_EQ(c.GetManifest(&s), kSOk);
    EXPECT_EQ(c.FireEvent(u"Complete", 0, 0), kSOk);
  }
  CQZAUCtrlCore ok(platform, nullptr);
  ok.SetPageUrl("https://WEB.example.com./update.jsp?x=1");
  EXPECT_TRUE(ok.PageAllowed());
  EXPECT_EQ(ok.PutManifest(u"http://h/s.xml"), kSOk);
  EXPECT_EQ(ok.RemoveUpdateFiles(), kSOk);
}

TEST(CtrlMembersTable, Dispids) {
  const auto& members = CtrlMembers();
  EXPECT_EQ(members.size(), 51u);
  std::set<std::int32_t> ids;
  for (const auto& m : members) ids.insert(m.dispid);
  EXPECT_EQ(ids.size(), 51u);
  for (std::int32_t unassigned : {38, 39, 41, 42, 43, 51, 99}) EXPECT_EQ(ids.count(unassigned), 0u) << unassigned;
}

TEST(SiteAllowList, Origins) {
  struct Case {
    const char* list;
    const char* page;
    bool allowed;
  } cases[] = {
      {"https://a.example", "https://a.example/x", true},
      {"https://a.example", "https://A.EXAMPLE:443/x", true},
      {"https://a.example", "http://a.example/x", false},
      {"https://a.example:8443", "https://a.example:8443/", true},
      {"https://a.example:8443", "https://a.example/", false},
      {"http://a.example", "http://a.example:80/p", true},
      {" https://b.example ; https://a.example ", "https://a.example/", true},
      {"https://a.example", "https://a.example.evil.example/", false},
      {"https://a.example", "https://evil.example/?https://a.example", false},
      {"https://a.example", "https://a.example\\@evil.example/", true},
      {"https://a.example", "https://x@a.example/", true},
      {"https://a.example", "javascript:alert(1)", false},
      {"", "https://a.example/", false},
      {"a.example", "https://a.example/", false},
      {"https://a.example", "https://a.example:99999/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.page);
    EXPECT_EQ(SiteAllowed(c.list, c.page), c.allowed);
  }
}

}  // namespace
}  // namespace qzau
