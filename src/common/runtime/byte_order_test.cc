/*
 * Checks the word coders against literal byte strings in both directions, so that a matching
 * mistake in a writer and its reader can't cancel out. The first test covers the fixed 16-bit and
 * 32-bit forms and the appending helpers; the second covers packed positions and the
 * variable-width pair. Host order has no fixed bytes to compare, so it is held against the memory
 * of the value itself.
 */
#include "common/runtime/byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/qztest.h"

namespace {

using qztest::Bytes;

TEST(ByteOrder, WordsGoldenAndBack) {
  struct Case {
    std::uint32_t v;
    // The 16-bit strings are for the low half of v: 0x01020304 is cut to 0x0304, giving 3, 4 in
    // big-endian order.
    std::string be32, le32, be16, le16;
  };
  const Case cases[] = {
      {0, Bytes({0, 0, 0, 0}), Bytes({0, 0, 0, 0}), Bytes({0, 0}), Bytes({0, 0})},
      {0x01020304, Bytes({1, 2, 3, 4}), Bytes({4, 3, 2, 1}), Bytes({3, 4}), Bytes({4, 3})},
      {0xFFFFFFFE, Bytes({0xff, 0xff, 0xff, 0xfe}), Bytes({0xfe, 0xff, 0xff, 0xff}),
       Bytes({0xff, 0xfe}), Bytes({0xfe, 0xff})},
      {0x80000081, Bytes({0x80, 0, 0, 0x81}), Bytes({0x81, 0, 0, 0x80}), Bytes({0, 0x81}),
       Bytes({0x81, 0})},
  };
  for (const Case& c : cases) {
    char b[4];
    QZPutBE32(b, c.v);
    EXPECT_EQ(std::string(b, 4), c.be32) << c.v;
    EXPECT_EQ(QZGetBE32(c.be32.data()), c.v);
    QZPutLE32(b, c.v);
    EXPECT_EQ(std::string(b, 4), c.le32) << c.v;
    EXPECT_EQ(QZGetLE32(c.le32.data()), c.v);
    const auto w = static_cast<std::uint16_t>(c.v);
    QZPutBE16(b, w);
    EXPECT_EQ(std::string(b, 2), c.be16) << c.v;
    EXPECT_EQ(QZGetBE16(c.be16.data()), w);
    QZPutLE16(b, w);
    EXPECT_EQ(std::string(b, 2), c.le16) << c.v;
    EXPECT_EQ(QZGetLE16(c.le16.data()), w);
    // Host order is whatever the machine keeps in memory.
    QZPutHost32(b, c.v);
    EXPECT_EQ(std::memcmp(b, &c.v, 4), 0);
    EXPECT_EQ(QZGetHost32(b), c.v);
    QZPutHost16(b, w);
    EXPECT_EQ(QZGetHost16(b), w);

    // The leading "x" shows that the helpers append and leave the existing content alone.
    std::string s = "x";
    QZAppendBE32(&s, c.v);
    QZAppendBE16(&s, w);
    QZAppendLE32(&s, c.v);
    EXPECT_EQ(s, "x" + c.be32 + c.be16 + c.le32);
  }
}

TEST(ByteOrder, UnalignedBuffersAndAnyWidth) {
  // Words at odd addresses, as in packed records.
  unsigned char buf[11] = {};
  QZPutBE32(buf + 1, 0xA1B2C3D4);
  QZPutLE16(buf + 6, 0x1234);
  // The bytes at offsets 0, 5 and 8 must still be zero, which shows that neither word spills over
  // its neighbours.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 9),
            Bytes({0, 0xa1, 0xb2, 0xc3, 0xd4, 0, 0x34, 0x12, 0}));
  EXPECT_EQ(QZGetBE32(buf + 1), 0xA1B2C3D4u);
  EXPECT_EQ(QZGetLE16(buf + 6), 0x1234);

  // Widths from 0 to 10: the low bytes of the value, most significant first.
  struct Case {
    int width;
    std::uint64_t v;
    std::string bytes;
    std::uint64_t back;  // what reading the bytes gives
  };
  // Width 3 drops the top byte of 0x01020304, so reading gives 0x020304 and not the original.
  // Width 10 puts zeros before the eight bytes a 64-bit value can fill, and width 0 writes nothing
  // and reads as 0.
  const Case cases[] = {
      {0, 0x1234, "", 0},
      {1, 0x1234, Bytes({0x34}), 0x34},
      {2, 0x1234, Bytes({0x12, 0x34}), 0x1234},
      {3, 0x01020304, Bytes({2, 3, 4}), 0x020304},
      {8, 0x0102030405060708ull, Bytes({1, 2, 3, 4, 5, 6, 7, 8}), 0x0102030405060708ull},
      {10, 0xFF, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff}), 0xFF},
  };
  for (const Case& c : cases) {
    unsigned char out[12];
    // The filler 0xEE occurs in none of the expected strings, so an overrun is visible; twelve
    // bytes leave room for the check after the widest case, 10.
    std::memset(out, 0xEE, sizeof out);
    QZPutBEN(out, c.width, c.v);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(c.width)), c.bytes)
        << c.width;
    EXPECT_EQ(out[c.width], 0xEE) << "nothing past the width";
    EXPECT_EQ(QZGetBEN(c.bytes.data(), c.width), c.back) << c.width;
  }
}

}  // namespace
