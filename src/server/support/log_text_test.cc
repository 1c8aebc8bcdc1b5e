#include "server/support/log_text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Format(std::size_t limit, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = QZFormatLogText(fmt, ap, limit);
  va_end(ap);
  return out;
}

std::string Printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[512];
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

constexpr std::size_t kNoLimit = 100000;

// Texts from outside, in the conversions that carry them: every control
// character escaped, the format's own characters and the line end of a
// line passed whole kept.
TEST(LogText, OutsideTextsCannotEndOrStartALine) {
  struct Case {
    const char* what;
    std::string got, want;
  };
  const Case cases[] = {
      {"forged line", Format(kNoLimit, "Queue file [%s] failed\n", "a_96162.qdf\r\nINFO forged line"),
       "Queue file [a_96162.qdf\\r\\nINFO forged line] failed\n"},
      {"line passed whole", Format(kNoLimit, "%s", "lphsParam is NULL\n"), "lphsParam is NULL\n"},
      {"only the last end of the last text", Format(kNoLimit, "%s", "a\nb\n"), "a\\nb\n"},
      {"a text that is not last", Format(kNoLimit, "%s|\n", "x\n"), "x\\n|\n"},
      {"a text ending in CR LF", Format(kNoLimit, "%s", "reply\r\n"), "reply\\r\n"},
      {"the format's tab and line ends", Format(kNoLimit, "a\t[%s]\nb\n", "c\td"), "a\t[c\\td]\nb\n"},
      {"other C0 and DEL", Format(kNoLimit, "[%s]\n", "\x1b[31m\x01\x7f"), "[\\x1b[31m\\x01\\x7f]\n"},
      {"characters, NUL too", Format(kNoLimit, "%c%c%c\n", 'a', '\n', 0), "a\\n\\x00\n"},
      {"other character sets", Format(kNoLimit, "[%s]\n", "\xc3\xa9\xb0\xa1"), "[\xc3\xa9\xb0\xa1]\n"},
      {"widths and precisions", Format(kNoLimit, "%5s|%-4s|%.*s|%.2s\n", "ab", "c", 3, "abcdef", "x\ny"),
       "   ab|c   |abc|x\\n\n"},
      {"no text", Format(kNoLimit, "[%s]\n", static_cast<const char*>(nullptr)), "[(null)]\n"},
      {"escaped once: a backslash stays", Format(kNoLimit, "%s\n", "C:\\n"), "C:\\n\n"},
      {"a format ending inside a conversion", Format(kNoLimit, "x %"), "x %"},
      {"a cut message keeps its line end", Format(8, "[%s]\n", "a\nbcdefgh"), "[a\\nbcd\n"},
      {"a null format", Format(kNoLimit, nullptr), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Every other conversion writes what printf writes, its arguments taken in
// their order and sizes.
TEST(LogText, OtherConversionsAsPrintfWritesThem) {
  int stored = 0;
  void* pointer = &stored;
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {Format(kNoLimit, "%d %i %5d %-5d| %+d %05d", -1, 2, 3, 4, 5, 6), Printf("%d %i %5d %-5d| %+d %05d", -1, 2, 3, 4, 5, 6)},
      {Format(kNoLimit, "%lu %ld %lld %llu %zu %jd %td", 4294967295ul, -7l, -8ll, 9ull, std::size_t{10},
              static_cast<std::intmax_t>(-11), static_cast<std::ptrdiff_t>(12)),
       Printf("%lu %ld %lld %llu %zu %jd %td", 4294967295ul, -7l, -8ll, 9ull, std::size_t{10},
              static_cast<std::intmax_t>(-11), static_cast<std::ptrdiff_t>(12))},
      {Format(kNoLimit, "%x %X %o %#x %08x %hu %hhd", 255u, 255u, 8u, 16u, 0xabu, 65535, 65),
       Printf("%x %X %o %#x %08x %hu %hhd", 255u, 255u, 8u, 16u, 0xabu, 65535, 65)},
      {Format(kNoLimit, "%f %.3f %e %g %8.2f %Lf", 1.5, 2.25, 3e10, 0.0001, -4.125, 5.5L),
       Printf("%f %.3f %e %g %8.2f %Lf", 1.5, 2.25, 3e10, 0.0001, -4.125, 5.5L)},
      {Format(kNoLimit, "%*d|%-*d|%.*f", 6, 42, 4, 7, 2, 3.14159), Printf("%*d|%-*d|%.*f", 6, 42, 4, 7, 2, 3.14159)},
      {Format(kNoLimit, "%p %% %s %d", pointer, "s", 9), Printf("%p %% %s %d", pointer, "s", 9)},
      {Format(kNoLimit, "%3d.%06d sec.\n", 12, 345), Printf("%3d.%06d sec.\n", 12, 345)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(LogText, EscapeOfAText) {
  const std::string text("a\0b\r\n\t\x7f", 7);
  EXPECT_EQ(QZEscapeLogText(text.data(), text.size()), "a\\x00b\\r\\n\\t\\x7f");
  EXPECT_EQ(QZEscapeLogText(nullptr, 3), "");
}

}  // namespace
