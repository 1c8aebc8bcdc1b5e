/*
 * Checks the heap string functions, the bounded copy, number packing, trimming, the ASCII classes
 * and CQZString. The heap string tests start with a null pointer and length 0, let the calls
 * allocate, and free the block themselves because the caller owns it. Several tests first fill a
 * buffer with a marker byte, so that a write beyond the agreed size shows up. The class tests
 * compare buffer pointers as well as text, because whether a buffer is null, kept or separate is
 * part of what they check.
 */
#include "common/runtime/qzstring.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

TEST(HeapString, StrcatGrowsExactly) {
  char* s = nullptr;
  ULONG len = 0;
  EXPECT_EQ(qzStrcat(&s, &len, nullptr), 0u);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(qzStrcat(&s, &len, "ab"), 0u);
  EXPECT_STREQ(s, "ab");
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(qzStrcat(&s, &len, "cde"), 0u);
  EXPECT_STREQ(s, "abcde");
  EXPECT_EQ(len, 5u);
  // The block holds exactly length + 1 bytes: ASan reports any access past s[5].
  EXPECT_EQ(s[5], '\0');
  // The empty text in the middle adds nothing and does not end the list; only the null does. The
  // length goes from 5 to 5 + 1 + 0 + 2 = 8.
  EXPECT_EQ(qzStrcatEx(&s, &len, "f", "", "gh", nullptr), 0u);
  EXPECT_STREQ(s, "abcdefgh");
  EXPECT_EQ(len, 8u);
  VyFree(s);
}

TEST(HeapString, StrncatPadsWithZeros) {
  char* s = nullptr;
  ULONG len = 0;
  ASSERT_EQ(qzStrcat(&s, &len, "x"), 0u);
  ASSERT_EQ(qzStrncat(&s, &len, "ab", 4), 0u);
  EXPECT_EQ(len, 5u);
  // A string comparison would stop at the first zero, so all 6 bytes are compared: 'xab', two
  // padding zeros and the terminator.
  EXPECT_EQ(std::memcmp(s, "xab\0\0\0", 6), 0);
  ASSERT_EQ(qzStrncat(&s, &len, "longer", 2), 0u);  // cut to n characters
  EXPECT_EQ(len, 7u);
  // The second append starts at the recorded length 5, not at the first zero byte, so the padding
  // stays between 'xab' and 'lo'.
  EXPECT_EQ(std::memcmp(s, "xab\0\0lo\0", 8), 0);
  VyFree(s);
}

TEST(HeapString, OutOfMemoryLeavesStringAlone) {
  char* s = nullptr;
  ULONG len = 0;
  ASSERT_EQ(qzStrcat(&s, &len, "keep"), 0u);
  char* before = s;
  // A length near the block limit makes the growth fail.
  ULONG fake = kVyMaxBlockSize;
  // An n equal to the limit is refused before any allocation, so the false length is never used to
  // address the real block. It only shows that the length is left unchanged.
  EXPECT_EQ(qzStrncat(&s, &fake, "x", kVyMaxBlockSize), static_cast<std::uint32_t>(QZ_INSUFFICIENT_MEMORY));
  EXPECT_EQ(s, before);
  EXPECT_EQ(fake, kVyMaxBlockSize);
  EXPECT_STREQ(s, "keep");
  VyFree(s);
}

TEST(StringHelpers, BoundedCopyTable) {
  struct Case {
    const char* src;
    unsigned short size;
    const char* want;
  } cases[] = {{"abcdef", 4, "abc"}, {"a", 4, "a"}, {"abc", 4, "abc"}, {"abc", 1, ""}, {"abc", 0, ""}};
  for (const Case& c : cases) {
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    char* end = lstrncpy(buf, c.src, c.size);
    EXPECT_STREQ(buf, c.want) << c.src << " " << c.size;
    EXPECT_EQ(end, buf + std::strlen(c.want));
    // The byte at index size must be untouched. For size 0 the terminator still goes to buf[0], so
    // the guard is buf[1].
    EXPECT_EQ(buf[c.size > 0 ? c.size : 1], 'Z') << "wrote past the size";
  }
}

TEST(StringHelpers, PackedNumbersGoldenBytes) {
  unsigned char buf[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(MakeString(30, 0x01020304UL, buf), 4);
  const unsigned char want4[] = {0x01, 0x02, 0x03, 0x04, 0xEE};
  // Five bytes are compared so that the last one, still 0xEE, proves that exactly four were
  // written.
  EXPECT_EQ(std::memcmp(buf, want4, 5), 0);
  EXPECT_EQ(MakeNumber(buf, 4), 0x01020304UL);

  EXPECT_EQ(MakeString(6, 0xABCDUL, buf), 2);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(buf[1], 0xCD);
  EXPECT_EQ(MakeString(4, 0x1234UL, buf), 2);
  EXPECT_EQ(MakeNumber(buf, 2), 0x1234UL);

  std::memset(buf, 0xEE, sizeof buf);
  // The message for an unknown code goes to standard output, so the capture has to start before
  // the call.
  testing::internal::CaptureStdout();
  EXPECT_EQ(MakeString(5, 7, buf), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MakeString : Unknown Code\n");
  EXPECT_EQ(buf[0], 0xEE);

  // Three bytes is a width that MakeString does not offer; the packing below it is not tied to 2
  // and 4.
  conv10to256(buf, 3, 0x0A0B0CUL);
  EXPECT_EQ(std::memcmp(buf, "\x0A\x0B\x0C", 3), 0);
}

TEST(StringHelpers, TrimKeepsTwoByteCharacters) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"ab  \t", "ab"},
      {"ab \r\n\v\f", "ab"},
      {"   ", ""},
      {"", ""},
      {"a b ", "a b"},
      {"ab\xB0 ", "ab\xB0 "},        // the blank is the second byte of a two-byte character
      {"ab\xB0\x41  ", "ab\xB0\x41"},  // a complete two-byte character, then blanks
      {"ab\xB0", "ab\xB0"},          // lead byte at the very end is kept, nothing read beyond
      {"ab\xA0 ", "ab\xA0"},         // 0xA0 is no lead byte
  };
  for (const Case& c : cases) {
    // Trimming writes into the text, so it needs a writable copy of the literal.
    std::string s = c.in;
    fnTrim(s.data());
    // fnTrim only moves the terminator; the size of s stays as it was, so the comparison goes
    // through c_str().
    EXPECT_STREQ(s.c_str(), c.want) << c.in;
  }
}

TEST(StringHelpers, SplitIdLowerAndNext) {
  char dom[11], no[11];
  std::memset(dom, 'Z', sizeof dom);
  SplitID("1234567890", dom, no);
  EXPECT_STREQ(dom, "1234567");
  EXPECT_STREQ(no, "890");
  // The buffers still hold the first result, so the empty number also proves that the old '890'
  // was cleared.
  SplitID("12345", dom, no);  // short id: no read beyond it
  EXPECT_STREQ(dom, "12345");
  EXPECT_STREQ(no, "");

  char text[] = "AbC-Z9";
  EXPECT_EQ(_strlwr(text), text);
  EXPECT_STREQ(text, "abc-z9");
  EXPECT_EQ(_strlwr(nullptr), nullptr);

  const char* t = "a";
  EXPECT_EQ(CharNext(t), t + 1);
  EXPECT_EQ(CharNext(t + 1), t + 1);
}

// The inline classes agree with <cctype> in the "C" locale for every byte.
TEST(StringHelpers, AsciiClassesMatchTheCLocale) {
  // The <cctype> functions need a value of 0 to 255, so they get b, while the functions under test
  // get the char, which may be negative. The character tests there return any nonzero number for
  // true, hence the comparison with 0.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    SCOPED_TRACE(b);
    EXPECT_EQ(IsAsciiAlpha(c), std::isalpha(b) != 0);
    EXPECT_EQ(IsAsciiDigit(c), std::isdigit(b) != 0);
    EXPECT_EQ(IsAsciiAlnum(c), std::isalnum(b) != 0);
    EXPECT_EQ(IsAsciiSpace(c), std::isspace(b) != 0);
    EXPECT_EQ(static_cast<unsigned char>(AsciiLower(c)), std::tolower(b));
  }
  // The text form: only ASCII capitals change, other bytes stay.
  EXPECT_EQ(AsciiLower(std::string_view("MiXed_1 \xC3\x89Z")), "mixed_1 \xC3\x89z");
}

TEST(CQZStringTest, ConstructAssignAppend) {
  CQZString empty;
  EXPECT_EQ(static_cast<const char*>(empty), nullptr);
  EXPECT_EQ(empty.GetLength(), 0);
  CQZString fromNull(static_cast<const char*>(nullptr));
  EXPECT_EQ(static_cast<const char*>(fromNull), nullptr);

  CQZString a("abc");
  CQZString b(a);
  EXPECT_STREQ(b, "abc");
  // The copy must have a buffer of its own, or the append to b would reach a and both would free
  // the same block.
  EXPECT_NE(static_cast<const char*>(b), static_cast<const char*>(a));
  b += CQZString("de");
  EXPECT_STREQ(b, "abcde");
  EXPECT_EQ(b.GetLength(), 5);
  b += empty;
  EXPECT_STREQ(b, "abcde");

  a = b;
  EXPECT_STREQ(a, "abcde");
  a = a;  // self-assignment keeps the text
  EXPECT_STREQ(a, "abcde");
  // Passes the string's own buffer through the const char* overload, a different path from the
  // object assignment above.
  a = static_cast<const char*>(a);
  EXPECT_STREQ(a, "abcde");
  // A null text leaves a buffer holding an empty text, whereas assigning an object without a
  // buffer, further down, leaves none.
  a = static_cast<const char*>(nullptr);
  ASSERT_NE(static_cast<const char*>(a), nullptr);
  EXPECT_STREQ(a, "");
  EXPECT_EQ(a.GetLength(), 0);
  a = empty;
  EXPECT_EQ(static_cast<const char*>(a), nullptr);
}

TEST(CQZStringTest, BufferAccess) {
  CQZString s;
  char* p = s.GetBuffer(5);  // even an empty string hands out a writable buffer
  ASSERT_NE(p, nullptr);
  std::strcpy(p, "hi");
  s.ReleaseBuffer();
  // GetBuffer(5) had set the length to 5; ReleaseBuffer measures the written 'hi' and brings it to
  // 2.
  EXPECT_EQ(s.GetLength(), 2);
  EXPECT_EQ(s.GetBuffer(1), p);  // long enough already
  // The length is 2, less than 10, so the text moves to a new block and the earlier p must be
  // replaced.
  p = s.GetBufferSetLength(10);
  EXPECT_STREQ(p, "hi");
  EXPECT_EQ(s.GetLength(), 10);
  s.ReleaseBuffer(1);
  EXPECT_EQ(s.GetLength(), 1);
  EXPECT_EQ(s.LoadString(7), 1);
  EXPECT_EQ(s.GetLength(), 1);
  s.Empty();
  EXPECT_EQ(static_cast<const char*>(s), nullptr);
  CQZString e;
  EXPECT_NE(e.GetBuffer(0), nullptr);
}
