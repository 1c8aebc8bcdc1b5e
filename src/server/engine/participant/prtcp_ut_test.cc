// Values written into web addresses: the bytes that must be encoded
// become '%' and two lower-case hexadecimal digits, everything else stays.
#include <gtest/gtest.h>

#include <string>

#include "server/engine/participant/prtcp_util.h"

namespace {

TEST(UrlValueEncoded, EncodesPunctuationControlsAndHighBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Abc019", "Abc019"},
      {"a b", "a%20b"},
      {"a&b=c?d/e", "a%26b%3dc%3fd%2fe"},
      {"100%", "100%25"},
      {"-_.~", "%2d%5f%2e%7e"},
      {"line\r\nHost: x", "line%0d%0aHost%3a%20x"},
      {std::string("\x01\x7f", 2), "%01%7f"},
      {"\xc3\xa9t\xc3\xa9", "%c3%a9t%c3%a9"},
      {"#frag'\"<>", "%23frag%27%22%3c%3e"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qzeng::participant::UrlValueEncoded(c.in), c.out) << "[" << c.in << "]";
  }
}

}  // namespace
