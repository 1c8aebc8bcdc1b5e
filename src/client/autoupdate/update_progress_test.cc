// The progress dialog's texts in each language (and that the resource
// script of the Windows library holds the same ones), its line and its bars.
#include "client/autoupdate/update_progress.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "support/qztest.h"

namespace qzau {
namespace {

TEST(UpdateProgressTexts, LanguagesAndFallbacks) {
  EXPECT_EQ(ClientModuleLanguages(),
            (std::vector<std::uint16_t>{0x0409, 0x0407, 0x0c0a, 0x040c, 0x0411, 0x0412, 0x0804, 0x0404}));
  EXPECT_EQ(ClientModuleText(0x0409, 108),
            "A file that must be patched is being used. Please close all TaskPads and FlowSketchs.");
  EXPECT_EQ(ClientModuleText(0x0409, 109), "Downloading %s (%d / %d).");
  EXPECT_EQ(ClientModuleText(0x0409, 110), "Updating Client Module");
  EXPECT_EQ(ClientModuleText(0x0409, 111), "Please wait until all modules are updated.");
  for (std::uint16_t lang : ClientModuleLanguages()) {
    for (int id = 108; id <= 111; ++id) EXPECT_FALSE(ClientModuleText(lang, id).empty()) << lang << " " << id;
    // Every line format fills the name, then the index, then the total.
    const std::string line = FormatProgressLine(ClientModuleText(lang, 109), "m.dll", 2, 7);
    EXPECT_NE(line.find("m.dll"), std::string::npos) << line;
    EXPECT_NE(line.find("2 / 7"), std::string::npos) << line;
  }
  struct Case {
    std::uint16_t asked, given;
  } cases[] = {
      {0x0809, 0x0409},  // English (United Kingdom)
      {0x0807, 0x0407},  // German (Switzerland)
      {0x040a, 0x0c0a},  // Spanish, traditional sort
      {0x080c, 0x040c},  // French (Belgium)
      {0x0c04, 0x0404},  // Chinese (Hong Kong): traditional
      {0x1404, 0x0404},  // Chinese (Macao)
      {0x1004, 0x0804},  // Chinese (Singapore): simplified
      {0x0419, 0x0409},  // Russian: English
      {0x0000, 0x0409},
  };
  for (const auto& c : cases)
    for (int id = 108; id <= 111; ++id) EXPECT_EQ(ClientModuleText(c.asked, id), ClientModuleText(c.given, id)) << c.asked;
  EXPECT_EQ(ClientModuleText(0x0409, 107), "");
  EXPECT_EQ(ClientModuleText(0x0409, 112), "");
}

// The string table of qzau.rc holds the same texts, each language's block
// with the prompt name 100 as well, and dialog 202 its four controls.
TEST(UpdateProgressTexts, ResourceScriptAgrees) {
  const std::string rc = qztest::ReadFile(qztest::SourceDir() + "/src/client/autoupdate/win/qzau.rc");
  ASSERT_FALSE(rc.empty());
  const std::map<std::string, std::uint16_t> ids = {
      {"LANG_ENGLISH, SUBLANG_ENGLISH_US", 0x0409},      {"LANG_GERMAN, SUBLANG_GERMAN", 0x0407},
      {"LANG_SPANISH, SUBLANG_SPANISH_MODERN", 0x0c0a},  {"LANG_FRENCH, SUBLANG_FRENCH", 0x040c},
      {"LANG_JAPANESE, SUBLANG_DEFAULT", 0x0411},        {"LANG_KOREAN, SUBLANG_KOREAN", 0x0412},
      {"LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED", 0x0804}, {"LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL", 0x0404},
  };
  const std::regex block("LANGUAGE ([A-Z_]+, [A-Z_]+)\nSTRINGTABLE\nBEGIN\n((?:  [0-9]+ \"[^\"\n]*\"\n)+)END\n");
  const std::regex entry("  ([0-9]+) \"([^\"\n]*)\"\n");
  std::map<std::uint16_t, int> seen;
  for (auto b = std::sregex_iterator(rc.begin(), rc.end(), block); b != std::sregex_iterator(); ++b) {
    auto lang = ids.find((*b)[1]);
    ASSERT_NE(lang, ids.end()) << (*b)[1];
    std::map<int, std::string> texts;
    const std::string body = (*b)[2];
    for (auto e = std::sregex_iterator(body.begin(), body.end(), entry); e != std::sregex_iterator(); ++e)
      texts[std::stoi((*e)[1])] = (*e)[2];
    EXPECT_EQ(texts.size(), 8u) << (*b)[1];  // with 101 to 103 of the browse-and-download control
    EXPECT_EQ(texts[100], "QZAU");
    for (int id = 108; id <= 111; ++id) EXPECT_EQ(texts[id], ClientModuleText(lang->second, id)) << (*b)[1] << " " << id;
    ++seen[lang->second];
  }
  EXPECT_EQ(seen.size(), ClientModuleLanguages().size());
  for (const char* line : {"202 DIALOG 0, 0, 215, 89\n", "CAPTION \"Dialog\"\n", "FONT 8, \"MS Sans Serif\"\n",
                           "  LTEXT \"\", 201, 7, 9, 201, 20\n",
                           "  CONTROL \"\", 202, \"msctls_progress32\", WS_BORDER, 7, 34, 201, 11\n",
                           "  CONTROL \"\", 205, \"msctls_progress32\", WS_BORDER, 7, 55, 201, 11\n",
                           "  LTEXT \"\", 204, 7, 70, 201, 12\n"})
    EXPECT_NE(rc.find(line), std::string::npos) << line;
}

TEST(UpdateProgressLine, Formats) {
  struct Case {
    const char* format;
    const char* want;
  } cases[] = {
      {"Downloading %s (%d / %d).", "Downloading a.dll (2 / 5)."},
      {"%s をダウンロードしています (%d / %d)。", "a.dll をダウンロードしています (2 / 5)。"},
      {"100%% %s", "100% a.dll"},
      {"%s %d %d %d %s", "a.dll 2 5 %d %s"},  // past the third: left as written
      {"%x %s%", "%x a.dll%"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatProgressLine(c.format, "a.dll", 2, 5), c.want) << c.format;
  // A name with directives is text, never a format.
  EXPECT_EQ(FormatProgressLine("%s (%d / %d)", "%s%d", 1, 2), "%s%d (1 / 2)");
  // At most 259 bytes, cut before a character split.
  std::string name;
  for (int i = 0; i < 100; ++i) name += "모";  // three bytes each
  EXPECT_EQ(FormatProgressLine("x%s", name, 1, 1), std::string("x").append(name, 0, 258));
  EXPECT_EQ(FormatProgressLine("xy%s", name, 1, 1), std::string("xy").append(name, 0, 255));
}

TEST(UpdateProgressState, Bars) {
  UpdateProgressState s("Downloading %s (%d / %d).");
  s.SetFileBar(40);
  s.SetModuleCount(3);
  EXPECT_EQ(s.overall_max(), 3u);
  EXPECT_EQ(s.file_pos(), 0);
  s.SetCurrentModule(2, "b.dll");
  EXPECT_EQ(s.line(), "Downloading b.dll (2 / 3).");
  EXPECT_EQ(s.overall_pos(), 2);
  s.SetFileBar(55);
  s.SetFileSize(1000);
  EXPECT_EQ(s.file_size(), 1000u);
  EXPECT_EQ(s.file_max(), 100u);
  EXPECT_EQ(s.file_pos(), 0);
  for (auto [in, out] : {std::pair{-5, 0}, {0, 0}, {73, 73}, {100, 100}, {250, 100}}) {
    s.SetFileBar(in);
    EXPECT_EQ(s.file_pos(), out) << in;
  }
  // The count as a 16-bit value.
  s.SetModuleCount(70000);
  EXPECT_EQ(s.overall_max(), 70000u & 0xffff);
  EXPECT_EQ(s.total(), 70000);
}

}  // namespace
}  // namespace qzau
