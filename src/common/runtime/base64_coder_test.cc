/*
 * Checks the coder against fixed text and byte pairs, then its leniency, the reuse of one object
 * and round trips. Two helpers run a conversion and build the result from pointer and length, so
 * that zero bytes in decoded data survive. Most tests keep one coder across their cases, so
 * leftovers of an earlier case would show up in a later one.
 */
#include "common/runtime/base64_coder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Encoded(Base64Coder& c, const std::string& in) {
  c.Encode(in.data(), static_cast<long>(in.size()));
  // Encoded text holds no zero byte, so its terminated length must equal the reported one; a
  // missing or misplaced terminator fails here.
  EXPECT_EQ(c.GetEncodedDataLength(), static_cast<long>(std::string(c.EncodedMessage()).size()));
  return std::string(c.EncodedMessage(), c.GetEncodedDataLength());
}

std::string Decoded(Base64Coder& c, const std::string& in) {
  c.Decode(in.data(), static_cast<long>(in.size()));
  return std::string(c.DecodedMessage(), c.GetDecodedDataLength());
}

}  // namespace

TEST(Base64Coder, EncodesStandardAlphabetWithPadding) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"M", "TQ=="},
      {"Ma", "TWE="},
      {"Man", "TWFu"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
  };
  Base64Coder c;
  for (const auto& k : cases) EXPECT_EQ(Encoded(c, k.in), k.out) << k.out;
}

TEST(Base64Coder, DecodesLenientlyAndNeverRefuses) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"TWFu", "Man"},
      {"TW Fu", "Man"},
      {"TWFu\r\n", "Man"},
      {"T\tW\vF\fu", "Man"},
      {"TQ==", "M"},
      {"TQ", "M"},          // unpadded tail of two characters: one byte
      {"TWE", "Ma"},        // of three: two bytes
      {"T", ""},            // one character gives nothing
      {"TQ==TWFu", "MMan"}, // padding is counted per group
      {"AP/+Pj8=", std::string("\x00\xff\xfe\x3e\x3f", 5)},
      {"", ""},
  };
  Base64Coder c;
  for (const auto& k : cases) EXPECT_EQ(Decoded(c, k.in), k.out) << k.in;
}

TEST(Base64Coder, OutsideCharactersUseTheirTableValues) {
  Base64Coder c;
  // '*' acts as '+' (62); '=' in first place acts as '/' (63); high-bit
  // copies of alphabet characters map to the same digit.
  EXPECT_EQ(Decoded(c, "*WFu"), Decoded(c, "+WFu"));
  // The group is complete, so '=' in first place keeps its value 255, whose low six bits are 63.
  EXPECT_EQ(Decoded(c, "=WFu"), Decoded(c, "/WFu"));
  EXPECT_EQ(Decoded(c, std::string("TWF") + static_cast<char>('u' | 0x80)), "Man");
}

TEST(Base64Coder, ReusedCoderKeepsResultsSeparate) {
  Base64Coder c;
  std::string longer(10000, 'x');
  EXPECT_EQ(Encoded(c, "Ma"), "TWE=");
  // 10000 bytes ask for an encode capacity of 20000, which is rounded to 20480; the text itself
  // takes 13336 characters.
  std::string big = Encoded(c, longer);  // grows past the first 4096 step
  EXPECT_EQ(big.size(), 4u * ((longer.size() + 2) / 3));
  EXPECT_EQ(Decoded(c, big), longer);
  EXPECT_EQ(Encoded(c, "M"), "TQ==");  // only the new text, terminated
  EXPECT_EQ(Decoded(c, "TWFu"), "Man");
}

TEST(Base64Coder, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  Base64Coder enc, dec;
  // 37 leaves remainder 1 when divided by 3, so successive lengths cycle through no tail, a
  // one-byte tail and a two-byte tail.
  for (size_t n = 0; n <= all.size(); n += 37) {
    std::string in = all.substr(0, n);
    EXPECT_EQ(Decoded(dec, Encoded(enc, in)), in) << n;
  }
}

TEST(Base64Coder, NullTextDoesNothing) {
  Base64Coder c;
  c.Encode("Man");
  c.Encode(static_cast<const char*>(nullptr));
  EXPECT_STREQ(c.EncodedMessage(), "TWFu");
  c.Decode(static_cast<const char*>(nullptr));
  EXPECT_EQ(c.GetDecodedDataLength(), 3);  // the bytes Encode copied in
}
