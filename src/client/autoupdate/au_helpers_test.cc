// The shared helpers: attribute values of a line, folder creation, registry
// reads by root name, the account control policy, the moniker text, the
// directories and their macros, and the text conversions.
#include "client/autoupdate/au_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/linux_platform.h"
#include "support/qztest.h"

namespace qzau {
namespace {

TEST(TagParser, GetAttribute) {
  struct Case {
    const char* line;
    const char* name;
    const char* expect;  // the value, or "(unchanged)"
  } cases[] = {
      {"MODULE NAME=\"x.dll\" SIZE=\"10\"", "NAME", "x.dll"},
      {"MODULE FILENAME=\"y.dll\"", "NAME", "(unchanged)"},
      {"MODULE FILENAME=\"a\" NAME=\"b\"", "NAME", "b"},
      {"NAME=\"first\"", "NAME", "first"},
      {"MODULE NAME=\"x.dll\"", "name", "(unchanged)"},
      {"MODULE NAME = \"spaced\"", "NAME", "spaced"},
      // The first "=" after the match, wherever it is.
      {"MODULE NAME SIZE=\"10\"", "NAME", "10"},
      {"MODULE NAME=\"open", "NAME", "(unchanged)"},
      {"MODULE NAME=x.dll", "NAME", "(unchanged)"},
      {"MODULE NAME", "NAME", "(unchanged)"},
      {"MODULE NAME=\"\"", "NAME", ""},
      {"_NAME=\"under\"", "NAME", "under"},
      {"1NAME=\"digit\"", "NAME", "digit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CTagParser parser(c.line);
    std::string value = "(unchanged)";
    parser.GetAttribute(c.name, &value);
    EXPECT_EQ(value, c.expect);
  }
  // Long values are cut at 259 characters; missing arguments do nothing.
  std::string line = "A=\"" + std::string(300, 'v') + "\"";
  CTagParser long_line(line.c_str());
  std::string value;
  long_line.GetAttribute("A", &value);
  EXPECT_EQ(value, std::string(259, 'v'));
  CTagParser null_line(nullptr);
  value = "kept";
  null_line.GetAttribute("A", &value);
  EXPECT_EQ(value, "kept");
  long_line.GetAttribute(nullptr, &value);
  EXPECT_EQ(value, "kept");
  long_line.GetAttribute("A", nullptr);
}

TEST(Helpers, MakeDirectories) {
  qztest::TempDir dir;
  LinuxPlatform platform;
  struct stat st;
  // Three new levels, with either separator.
  std::string deep = dir.path() + "/a\\b/c";
  EXPECT_EQ(MakeDirectories(platform, deep), 0);
  EXPECT_EQ(stat((dir.path() + "/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Existing: 0 without creating anything.
  EXPECT_EQ(MakeDirectories(platform, dir.path() + "/a"), 0);
  // Under a file: the last creation fails.
  qztest::WriteFile(dir.file("file"), "x");
  EXPECT_EQ(MakeDirectories(platform, dir.path() + "/file/sub"), -1);
  // The parents of a file path, cut at the last "\".
  EXPECT_EQ(MakeParentDirectories(platform, dir.path() + "\\p\\q\\name.dll"), 0);
  EXPECT_EQ(stat((dir.path() + "/p/q").c_str(), &st), 0);
  EXPECT_NE(stat((dir.path() + "/p/q/name.dll").c_str(), &st), 0);
  // Without "\" nothing is made.
  EXPECT_EQ(MakeParentDirectories(platform, dir.path() + "/r/name.dll"), 0);
  EXPECT_NE(stat((dir.path() + "/r").c_str(), &st), 0);
}

TEST(Helpers, ReadRegistryString) {
  MemoryRegistry reg;
  reg.SetValue(RegRoot::kLocalMachine, "SOFTWARE\\Pellavine\\Corvane", "BinDir", RegValue::String("C:\\Corvane\\bin"));
  reg.SetValue(RegRoot::kCurrentUser, "Software\\K", "", RegValue::String("default"));
  reg.SetValue(RegRoot::kUsers, "S-1\\K", "N", RegValue::String("users"));
  reg.SetValue(RegRoot::kLocalMachine, "SOFTWARE\\D", "N", RegValue::Dword(3));
  struct Case {
    const char* root;
    const char* key;
    const char* name;
    std::size_t capacity;
    const char* expect;
  } cases[] = {
      {"HKLM", "SOFTWARE\\Pellavine\\Corvane", "BinDir", 260, "C:\\Corvane\\bin"},
      {"HKLM", "software\\pellavine\\corvane", "bindir", 260, "C:\\Corvane\\bin"},
      {"HKLM", "SOFTWARE\\Pellavine\\Corvane", "BinDir", 6, "C:\\Co"},
      {"HKCU", "Software\\K", "", 260, "default"},
      {"HKUR", "S-1\\K", "N", 260, "users"},
      {"HKXX", "S-1\\K", "N", 260, "(unchanged)"},
      {"hklm", "SOFTWARE\\Pellavine\\Corvane", "BinDir", 260, "(unchanged)"},
      {"HKLM", "SOFTWARE\\Missing", "BinDir", 260, "(unchanged)"},
      {"HKLM", "SOFTWARE\\Pellavine\\Corvane", "Missing", 260, "(unchanged)"},
      {"HKLM", "SOFTWARE\\D", "N", 260, "(unchanged)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.root) + "\\" + c.key + " " + c.name);
    std::string buffer = "(unchanged)";
    ReadRegistryString(reg, c.root, c.key, c.name, c.capacity, &buffer);
    EXPECT_EQ(buffer, c.expect);
  }
}

TEST(Helpers, IsUacEnabled) {
  struct Case {
    const char* what;
    int value;  // -1 no key, -2 a text value
    long expect_rc;
    int expect_enabled;
  } cases[] = {
      {"no policy key", -1, kRegNotFound, 0},
      {"EnableLUA 1", 1, kRegOk, 1},
      {"EnableLUA 0", 0, kRegOk, 0},
      {"EnableLUA 7", 7, kRegOk, 1},
      {"EnableLUA as text", -2, kRegBadType, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRegistry reg;
    if (c.value >= 0) reg.SetValue(RegRoot::kLocalMachine, kPolicyKey, "EnableLUA", RegValue::Dword(c.value));
    if (c.value == -2) reg.SetValue(RegRoot::kLocalMachine, kPolicyKey, "EnableLUA", RegValue::String("1"));
    int enabled = 9;
    EXPECT_EQ(IsUacEnabled(reg, &enabled), c.expect_rc);
    EXPECT_EQ(enabled, c.expect_enabled);
  }
}

TEST(Helpers, MonikerText) {
  EXPECT_EQ(ToUtf8(ElevationMonikerText(kClsidFileDispatcher)),
            "Elevation:Administrator!new:{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}");
  EXPECT_EQ(FormatGuid(kAppidQZAU), "{15F8B00F-0B18-428A-858F-830CED6A1C93}");
  EXPECT_EQ(kClsctxLocalServer, 4u);
}

TEST(Helpers, Directories) {
  struct Case {
    const char* what;
    const char* install_dir;
    const char* bin_dir;
    const char* old_install_dir;
    const char* old_bin_dir;
    const char* expect_home;
    const char* expect_bin;
    bool installed;
  } cases[] = {
      {"both values", "C:\\Corvane", "D:\\bin", nullptr, nullptr, "C:\\Corvane", "D:\\bin", true},
      {"bin from home", "C:\\Corvane", nullptr, nullptr, nullptr, "C:\\Corvane", "C:\\Corvane\\bin", true},
      {"home with separator", "C:\\Corvane\\", nullptr, nullptr, nullptr, "C:\\Corvane\\", "C:\\Corvane\\bin", true},
      {"the older key", nullptr, "X:\\ignored", "E:\\Old", "E:\\Old\\b", "E:\\Old", "E:\\Old\\b", true},
      {"nothing installed", nullptr, nullptr, nullptr, nullptr, "(temp)", "(temp)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinuxPlatform platform;
    MemoryRegistry& reg = platform.Memory();
    auto set = [&reg](const char* key, const char* name, const char* v) {
      if (v != nullptr) reg.SetValue(RegRoot::kLocalMachine, key, name, RegValue::String(v));
    };
    set(kClientKey, "InstallDir", c.install_dir);
    set(kClientKey, "BinDir", c.bin_dir);
    set(kClientInstallKey, "InstallDir", c.old_install_dir);
    set(kClientInstallKey, "BinDir", c.old_bin_dir);
    ClientDirectories dirs = DetermineDirectories(platform);
    std::string temp = platform.TempPath();
    EXPECT_EQ(dirs.home, std::string(c.expect_home) == "(temp)" ? temp : c.expect_home);
    EXPECT_EQ(dirs.bin, std::string(c.expect_bin) == "(temp)" ? temp : c.expect_bin);
    EXPECT_EQ(dirs.installed, c.installed);
    EXPECT_EQ(dirs.temp, temp);
  }
}

TEST(Helpers, ExpandMacros) {
  ClientDirectories dirs;
  dirs.windows = "C:\\Windows";
  dirs.system = "C:\\Windows\\System32";
  dirs.home = "C:\\Corvane";
  dirs.bin = "C:\\Corvane\\bin";
  dirs.temp = "C:\\Temp\\";
  std::map<std::string, std::string> tokens = {{"%APP%", "C:\\App"}, {"%B%", "bee"}};
  struct Case {
    const char* text;
    std::size_t capacity;
    const char* expect;
  } cases[] = {
      // The macro and the one character after it.
      {"%TEMP%\\x.dll", 259, "C:\\Temp\\x.dll"},
      {"%CORVANE_BIN%\\a.dll", 259, "C:\\Corvane\\bina.dll"},
      {"%CORVANE%", 259, "C:\\Corvane"},
      {"%SYSTEM%\\%WINDOWS%\\", 259, "C:\\Windows\\System32C:\\Windows"},
      {"%APP%/%B%!", 259, "C:\\Appbee"},
      // Only the first occurrence.
      {"%B%.%B%.", 259, "bee%B%."},
      {"%corvane%\\x", 259, "%corvane%\\x"},
      {"%TEMP%\\long", 8, "C:\\Temp\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExpandMacros(c.text, dirs, tokens, c.capacity), c.expect);
  }
}

TEST(Text, Conversions) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"plain", "plain"},
      {u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
      {u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(ToUtf16(c.utf8), c.utf16);
  }
  // Malformed input becomes U+FFFD, never a read past the end.
  EXPECT_EQ(ToUtf16("a\xc3"), u"a\uFFFD");
  EXPECT_EQ(ToUtf16("\xc0\xaf"), u"\uFFFD\uFFFD");
  EXPECT_EQ(ToUtf8(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");
  EXPECT_TRUE(EqualsNoCase(u"Complete", u"cOMPLETE"));
  EXPECT_FALSE(EqualsNoCase(u"Complete", u"Complet"));
  EXPECT_EQ(UpperAscii(u"name\u00e9"), u"NAME\u00e9");
}

}  // namespace
}  // namespace qzau
