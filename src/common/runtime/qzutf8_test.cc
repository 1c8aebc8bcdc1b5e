#include "common/runtime/qzutf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzmemory.h"

namespace {

std::string Bytes(const char* p) { return p ? std::string(p) : std::string("<null>"); }

std::vector<UWORD> Units(const UWORD* p) {
  std::vector<UWORD> v;
  for (; p && *p; ++p) v.push_back(*p);
  return v;
}

}  // namespace

TEST(Utf8, EncodeOneUnit) {
  struct Case {
    UWORD unit;
    std::string bytes;
  } cases[] = {
      {0x0041, "\x41"},
      {0x007F, "\x7F"},
      {0x0080, "\xC2\x80"},
      {0x00E9, "\xC3\xA9"},
      {0x07FF, "\xDF\xBF"},
      {0x0800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
  };
  for (const auto& c : cases) {
    char out[4] = {'x', 'x', 'x', 'x'};
    const int len = UniToUTF8(c.unit, out);
    EXPECT_EQ(len, static_cast<int>(c.bytes.size())) << std::hex << c.unit;
    EXPECT_EQ(std::string(out, len), c.bytes) << std::hex << c.unit;
    EXPECT_EQ(out[len], '\0');
  }
}

TEST(Utf8, DecodeOneSequence) {
  struct Case {
    std::string bytes;
    UWORD unit;
    int used;
  } cases[] = {
      {"\x41", 0x41, 1},
      {"\xC3\xA9", 0x00E9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\x80", 0x0000, 1},              // stray continuation byte: length 1, value masked away
      {"\xC3\x41", 0x00C1, 2},          // following bytes are not checked for their form
      {"\xF0\x9F\x98\x80", 0xF600, 4},  // U+1F600 kept to its low 16 bits
      {"\xE2\x82", 0x0082, 2},          // cut short by the terminator: stops there
  };
  for (const auto& c : cases) {
    const char* next = nullptr;
    UWORD unit = 0xAAAA;
    EXPECT_EQ(UTF8ToUni(c.bytes.c_str(), &next, &unit), c.used) << c.bytes;
    EXPECT_EQ(unit, c.unit) << c.bytes;
    EXPECT_EQ(next, c.bytes.c_str() + c.used);
  }
}

TEST(Utf8, StringRoundTripAndSurrogates) {
  // A surrogate pair becomes two 3-byte sequences and comes back unchanged.
  const UWORD text[] = {0x0041, 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};
  char* utf8 = nullptr;
  ASSERT_EQ(UniToUTF8(text, &utf8), 0u);
  EXPECT_EQ(Bytes(utf8), "A\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80");
  UWORD* back = nullptr;
  ASSERT_EQ(UTF8ToUni(utf8, &back), 0u);
  EXPECT_EQ(Units(back), (std::vector<UWORD>{0x0041, 0x00E9, 0x20AC, 0xD83D, 0xDE00}));
  VyFree(utf8);
  VyFree(back);
}

TEST(Utf8, NullEmptyAndCutText) {
  UWORD* uni = reinterpret_cast<UWORD*>(1);
  EXPECT_EQ(UTF8ToUni(nullptr, &uni), 0u);
  EXPECT_EQ(uni, nullptr);
  char* utf8 = reinterpret_cast<char*>(1);
  EXPECT_EQ(UniToUTF8(static_cast<const UWORD*>(nullptr), &utf8), 0u);
  EXPECT_EQ(utf8, nullptr);

  ASSERT_EQ(UTF8ToUni("", &uni), 0u);
  ASSERT_NE(uni, nullptr);
  EXPECT_EQ(uni[0], 0);
  VyFree(uni);
  const UWORD empty[] = {0};
  ASSERT_EQ(UniToUTF8(empty, &utf8), 0u);
  EXPECT_EQ(Bytes(utf8), "");
  VyFree(utf8);

  // A lone 0x80 is stored as the unit 0, so readers see the text end there.
  ASSERT_EQ(UTF8ToUni("a\x80z", &uni), 0u);
  EXPECT_EQ(uni[0], 'a');
  EXPECT_EQ(uni[1], 0);
  EXPECT_EQ(uni[2], 'z');
  VyFree(uni);

  // A sequence cut by the terminator or by the given length ends the text.
  ASSERT_EQ(UTF8ToUni("ab\xE2\x82", &uni), 0u);
  EXPECT_EQ(Units(uni), (std::vector<UWORD>{'a', 'b'}));
  VyFree(uni);
  const char unterminated[] = {'x', '\xC3', '\xA9', '\xC3'};  // no zero byte at all
  ASSERT_EQ(UTF8ToUni(unterminated, sizeof unterminated, &uni), 0u);
  EXPECT_EQ(Units(uni), (std::vector<UWORD>{'x', 0x00E9}));
  VyFree(uni);
}

TEST(Utf8, EncodeIntoBoundedBuffer) {
  const UWORD two3[] = {0x20AC, 0x20AC, 0};
  struct Case {
    ULONG size;
    std::string expected;
  } cases[] = {
      {1, ""},
      {3, ""},
      {4, "\xE2\x82\xAC"},
      {6, "\xE2\x82\xAC"},  // the second unit and the terminator would need 7
      {7, "\xE2\x82\xAC\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(UniToUTF8Buf(two3, buf, c.size), c.expected.size()) << c.size;
    EXPECT_EQ(std::string(buf), c.expected) << c.size;
    EXPECT_EQ(buf[c.size], 'x') << "wrote past the buffer of " << c.size;
  }
  // The first unit that does not fit stops the conversion even if later ones would.
  const UWORD mixed[] = {'a', 0x20AC, 'b', 0};
  char buf[4];
  EXPECT_EQ(UniToUTF8Buf(mixed, buf, sizeof buf), 1u);
  EXPECT_EQ(std::string(buf), "a");
  char keep[4] = "abc";
  UniToUTF8Buf(nullptr, keep, sizeof keep);
  EXPECT_EQ(std::string(keep), "");
}
