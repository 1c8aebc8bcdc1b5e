// The element scanner and the three formats it reads: install script,
// command sections, the pending-update file (golden bytes), the package
// descriptor; URL resolution and the module's local path.
#include "client/autoupdate/install_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/linux_platform.h"
#include "support/qztest.h"

namespace qzau {
namespace {

TEST(ElementScanner, Steps) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    const char* attributes;
    bool self_closing, has_children;
    const char* content;
  } cases[] = {
      {"<A x=\"1\"/>", true, "A", "x=\"1\"/>", true, false, ""},
      {"<A/>", true, "A", "", true, false, ""},
      {"<AB x>hi</AB>", true, "AB", "x", false, false, "hi"},
      {"<AB>text</AB>", true, "AB", "", false, false, "text"},
      {"<P><C/></P>", true, "P", "", false, true, "<C/>"},
      {"<P>no end", false, "", "", false, false, ""},
      {"no element", false, "", "", false, false, ""},
      {"<open", false, "", "", false, false, ""},
      {"</X>", false, "", "", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    ElementScanner scanner(text);
    ScannedElement e;
    ASSERT_EQ(scanner.Step(&e), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.attributes, c.attributes);
    EXPECT_EQ(e.self_closing, c.self_closing);
    EXPECT_EQ(e.has_children, c.has_children);
    EXPECT_EQ(e.Content(text), c.content);
  }
  // The next step starts at the next "<" after an end tag.
  std::string text = "<A>1</A> junk <B/>";
  ElementScanner scanner(text);
  ScannedElement e;
  ASSERT_TRUE(scanner.Step(&e));
  EXPECT_EQ(scanner.Position(), text.find("<B/>"));
  ASSERT_TRUE(scanner.Step(&e));
  EXPECT_EQ(e.name, "B");
  EXPECT_FALSE(scanner.Step(&e));
}

TEST(ElementScanner, AttributeValues) {
  struct Case {
    const char* attributes;
    const char* name;
    const char* expect;
  } cases[] = {
      {"NAME=\"a\" DATE=\"d\"", "DATE", "d"},
      {"FORCEUPDATE=\"YES\"", "DATE", ""},
      {"FORCEUPDATE=\"YES\" DATE=\"x\"", "DATE", "x"},
      {"NAME = \"spaced\"", "NAME", "spaced"},
      {"NAME=\"\"", "NAME", ""},
      {"name=\"small\"", "NAME", ""},
      {"NAME=\"open", "NAME", ""},
      {"NAME", "NAME", ""},
      {"_NAME=\"u\"", "NAME", "u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    EXPECT_EQ(ScriptAttribute(c.attributes, c.name), c.expect);
  }
  std::string long_attribute(300, 'v');
  long_attribute.insert(0, "A=\"");
  long_attribute.push_back('"');
  EXPECT_EQ(ScriptAttribute(long_attribute, "A").size(), 255u);
}

TEST(InstallScript, Modules) {
  std::string script =
      "<?xml version=\"1.0\"?><QZINSTALL><BEFOREINSTALL/>\r\n"
      "<INSTALL>\r\n"
      "<MODULE NAME=\"a.dll\" DATE=\"2026-01-02\" TYPE=\"COM DLL\" VERSION=\"1.2\" EXTRACTDIR=\"%CORVANE_BIN%\" "
      "REGFLAG=\"no\" SIZE=\"100\"/>\r\n"
      "<module NAME=\"b.txt\" forceupdate=\"yes\" FORCEUPDATE=\"yes\"/>\r\n"
      "<MODULE NAME=\"c.exe\" TEMPORARY=\"No\" SIZE=\"x\"></MODULE>\r\n"
      "<MODULE NAME=\"skipped\"><CHILD/></MODULE>\r\n"
      "<OTHER NAME=\"o\"/>\r\n"
      "</INSTALL>\r\n"
      "<MODULE NAME=\"after\"/>\r\n"
      "</QZINSTALL>";
  std::vector<std::unique_ptr<CModuleRecord>> modules;
  ScriptSizes sizes;
  sizes.total = 55;
  sizes.received = 7;
  ParseInstallScript(script, &modules, &sizes);
  ASSERT_EQ(modules.size(), 3u);
  const CModuleRecord& a = *modules[0];
  EXPECT_EQ(ToUtf8(a.name), "a.dll");
  EXPECT_EQ(ToUtf8(a.date), "2026-01-02");
  EXPECT_EQ(ToUtf8(a.type), "COM DLL");
  EXPECT_EQ(ToUtf8(a.version), "1.2");
  EXPECT_EQ(ToUtf8(a.extract_dir), "%CORVANE_BIN%");
  EXPECT_FALSE(a.reg_flag);
  EXPECT_FALSE(a.force_update);
  EXPECT_TRUE(a.temporary);
  EXPECT_EQ(a.size, 100);
  const CModuleRecord& b = *modules[1];
  EXPECT_EQ(ToUtf8(b.name), "b.txt");
  EXPECT_TRUE(b.force_update);
  EXPECT_TRUE(b.reg_flag);
  EXPECT_TRUE(b.temporary);
  EXPECT_FALSE(modules[2]->temporary);
  EXPECT_EQ(modules[2]->size, 0);
  EXPECT_EQ(sizes.total, 100);
  EXPECT_EQ(sizes.received, 0);
  EXPECT_TRUE(sizes.size_known);

  // Without the exact section tag nothing is parsed and nothing reset.
  modules.clear();
  ScriptSizes kept;
  kept.total = 9;
  ParseInstallScript("<install><MODULE NAME=\"a\"/></install>", &modules, &kept);
  EXPECT_TRUE(modules.empty());
  EXPECT_EQ(kept.total, 9);
  // A SIZE of 0 leaves the size unknown.
  ParseInstallScript("<INSTALL><MODULE NAME=\"a\" SIZE=\"0\"/></INSTALL>", &modules, &kept);
  EXPECT_FALSE(kept.size_known);
}

TEST(InstallScript, CommandSections) {
  std::string script =
      "<BEFOREINSTALL><RUN FILE=\"b.exe\"/></BEFOREINSTALL>"
      "<AFTERINSTALL>"
      "<RUN VERB=\"EDIT\" FILE=\"%TEMP%\\x.txt\" PARAMS=\"-a\" SHOW=\"true\" WAIT=\"TRUE\"/>"
      "<RUN VERB=\"print\" FILE=\"p\" WAIT=\"true\" CHECKDOWNLOADED=\"True\"/>"
      "<run VERB=\"PROPERTIES\"/>"
      "<RUN VERB=\"EXPLORE\"></RUN>"
      "<RUN VERB=\"OPEN\" SHOW=\"yes\"/>"
      "<RUN/>"
      "</AFTERINSTALL>";
  std::vector<RunRecord> runs(3);
  ParseCommandSection(script, "<AFTERINSTALL>", &runs);
  ASSERT_EQ(runs.size(), 6u);
  struct Expect {
    int code;
    const char* verb;
    const char* file;
    bool show, wait, check;
  } expect[] = {
      {1, "edit", "%TEMP%\\x.txt", true, true, false}, {3, "open", "p", false, true, true},
      {5, "properties", "", false, false, false},     {2, "explore", "", false, false, false},
      {3, "open", "", false, false, false},           {3, "open", "", false, false, false},
  };
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].verb_code, expect[i].code);
    EXPECT_EQ(runs[i].verb, expect[i].verb);
    EXPECT_EQ(runs[i].file, expect[i].file);
    EXPECT_EQ(runs[i].show, expect[i].show);
    EXPECT_EQ(runs[i].wait, expect[i].wait);
    EXPECT_EQ(runs[i].check_downloaded, expect[i].check);
  }
  EXPECT_EQ(runs[0].params, "-a");
  ParseCommandSection(script, "<BEFOREINSTALL>", &runs);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].file, "b.exe");
  ParseCommandSection(script, "<MISSING>", &runs);
  EXPECT_TRUE(runs.empty());
}

TEST(PendingUpdateFile, GoldenBytesAndReadBack) {
  std::vector<std::unique_ptr<CModuleRecord>> pending;
  EXPECT_EQ(PendingUpdateText(pending), "");
  pending.push_back(std::make_unique<CModuleRecord>(u"a.dll", u"2026-01-02", u"COM DLL", u"1.2", u"%CORVANE_BIN%",
                                                    true, false, true, 1234.0));
  pending[0]->local_path = u"C:\\Corvane\\bin\\a.dll.UP1";
  pending.push_back(
      std::make_unique<CModuleRecord>(u"b.txt", u"", u"GENERAL", u"", u"", false, true, true, 0.0));
  pending[1]->local_path = u"C:\\tmp\\b.txt";
  std::string text = PendingUpdateText(pending);
  EXPECT_EQ(text,
            "<QZINSTALL>\r\n<INSTALL>\r\n"
            "<MODULE NAME=\"a.dll\" DATE=\"2026-01-02\" TYPE=\"COM DLL\" VERSION=\"1.2\" "
            "EXTRACTDIR=\"C:\\Corvane\\bin\\a.dll.UP1\" REGFLAG=\"YES\" FORCEUPDATE=\"NO\" SIZE=\"1234\"/>\r\n"
            "<MODULE NAME=\"b.txt\" DATE=\"\" TYPE=\"GENERAL\" VERSION=\"\" EXTRACTDIR=\"C:\\tmp\\b.txt\" "
            "REGFLAG=\"NO\" FORCEUPDATE=\"YES\" SIZE=\"0\"/>\r\n"
            "</INSTALL>\r\n</QZINSTALL>\r\n");
  std::vector<std::unique_ptr<CModuleRecord>> back;
  back.push_back(std::make_unique<CModuleRecord>(u"old", u"", u"", u"", u"", true, true, true, 0.0));
  ReadPendingUpdateText(text, &back);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(ToUtf8(back[0]->extract_dir), "C:\\Corvane\\bin\\a.dll.UP1");
  EXPECT_TRUE(back[0]->reg_flag);
  EXPECT_EQ(back[0]->size, 1234);
  EXPECT_FALSE(back[1]->reg_flag);
  EXPECT_TRUE(back[1]->force_update);
  ReadPendingUpdateText("", &back);
  EXPECT_TRUE(back.empty());
}

TEST(PackageDescriptor, Elements) {
  LinuxPlatform platform;
  platform.Registry().SetValue(RegRoot::kLocalMachine, "SOFTWARE\\Pellavine\\Corvane", "BinDir",
                               RegValue::String("C:\\Corvane\\bin"));
  std::string text =
      "<?xml version=\"1.0\"?>"
      "<PACKAGES>"
      "<TITLE>ignored before any package</TITLE>"
      "<OPTION NAME=\"first\" VALUE=\"1\"/>"
      "<PACKAGE NAME=\"Common\" XML=\"./common.xml\" MODULE=\"/modules/\">"
      "<TITLE>Common modules</TITLE><DESCRIPTION>All clients</DESCRIPTION>"
      "<UPDATEPATH NAME=\"%BIN%\" TYPE=\"registry\" VALUE=\"HKLM,SOFTWARE\\Pellavine\\Corvane,BinDir\" ALT=\"c:\\alt\"/>"
      "<UPDATEPATH NAME=\"%MISSING%\" TYPE=\"REGISTRY\" VALUE=\"HKLM,SOFTWARE\\Nothing,X\" ALT=\"c:\\alt\"/>"
      "<UPDATEPATH NAME=\"%PLAIN%\" TYPE=\"PATH\" VALUE=\"d:\\plain\"/>"
      "</PACKAGE>"
      "<PACKAGE NAME=\"Tools\" XML=\"http://other/t.xml\" MODULE=\"https://secure/m/\"/>"
      "<OPTION NAME=\"last\" VALUE=\"2\" TYPE=\"t\" REDIRECT=\"r\"/>"
      "</PACKAGES>";
  PackageDescriptor d;
  ParsePackageDescriptor(text, "http://web/app/", platform.Registry(), &d);
  ASSERT_EQ(d.packages.size(), 2u);
  EXPECT_EQ(ToUtf8(d.packages[0]->name), "Common");
  EXPECT_EQ(ToUtf8(d.packages[0]->script_url), "http://web/app/common.xml");
  EXPECT_EQ(ToUtf8(d.packages[0]->module_url), "http://web/app/modules/");
  EXPECT_EQ(ToUtf8(d.packages[0]->title), "Common modules");
  EXPECT_EQ(ToUtf8(d.packages[0]->description), "All clients");
  EXPECT_EQ(ToUtf8(d.packages[1]->script_url), "http://other/t.xml");
  EXPECT_EQ(ToUtf8(d.packages[1]->module_url), "https://secure/m/");
  EXPECT_TRUE(d.packages[1]->title.empty());
  EXPECT_EQ(d.option_name, "last");
  EXPECT_EQ(d.option_value, "2");
  EXPECT_EQ(d.option_type, "t");
  EXPECT_EQ(d.option_redirect, "r");
  EXPECT_EQ(d.tokens, (std::map<std::string, std::string>{
                          {"%BIN%", "C:\\Corvane\\bin"}, {"%MISSING%", "c:\\alt"}, {"%PLAIN%", "d:\\plain"}}));
  // An UPDATEPATH before any package is ignored; no declaration is fine.
  PackageDescriptor e;
  ParsePackageDescriptor("<UPDATEPATH NAME=\"%X%\" VALUE=\"v\"/><PACKAGE/>", "", platform.Registry(), &e);
  EXPECT_TRUE(e.tokens.empty());
  ASSERT_EQ(e.packages.size(), 1u);
}

TEST(PackageDescriptor, ResolveUrl) {
  struct Case {
    const char* uri;
    const char* value;
    const char* expect;
  } cases[] = {
      {"", "./a.xml", "./a.xml"},
      {"http://w/p/", "./a.xml", "http://w/p/a.xml"},
      {"http://w/p/", "/a.xml", "http://w/p/a.xml"},
      {"http://w/p/", "a.xml", "http://w/p/a.xml"},
      {"http://w/p/", "http://x/a.xml", "http://x/a.xml"},
      {"http://w/p/", "https://x/a.xml", "https://x/a.xml"},
      {"http://w/p/", "HTTP://x/a.xml", "http://w/p/HTTP://x/a.xml"},
      {"http://w/p/", "", "http://w/p/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + " + " + c.value);
    EXPECT_EQ(ResolveUrl(c.uri, c.value), c.expect);
  }
}

TEST(InstallScript, ModuleLocalPath) {
  qztest::TempDir dir;
  LinuxPlatform platform;
  ClientDirectories dirs;
  dirs.bin = dir.path() + "\\bin";
  dirs.temp = dir.path() + "\\tmp\\";
  std::map<std::string, std::string> tokens{{"%SUB%", "sub"}};
  CModuleRecord bin(u"a.dll", u"", u"", u"", u"%CORVANE_BIN%", true, false, true, 0);
  EXPECT_EQ(ModuleLocalPath(platform, bin, dirs, tokens), dirs.bin + "\\a.dll");
  CModuleRecord temp(u"b.txt", u"", u"", u"", u"%TEMP%\\%SUB%\\", true, false, true, 0);
  EXPECT_EQ(ModuleLocalPath(platform, temp, dirs, tokens), dirs.temp + "sub\\b.txt");
  EXPECT_TRUE(platform.IsDirectory(dirs.temp + "sub"));
}

}  // namespace
}  // namespace qzau
