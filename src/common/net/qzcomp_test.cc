/*
 * Exercises the gzip streaming and file functions against real files in a temporary directory. The
 * streaming tests pass CaptureSend where the network write would go, so the sent bytes land in the
 * fixture's Capture; ParseChunks then takes the five-character lengths off again and the joined
 * bytes are checked as an ordinary gzip file. A send function has no context argument, so the
 * fixture publishes its Capture through g_capture for the length of one test. A test that streams
 * repeatedly resets cap to start from an empty record.
 */
#include "common/net/qzcomp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

// A send function that records every call; it fails from call number
// failAt on (counting from 0) when failAt is not negative.
struct Capture {
  std::string bytes;
  // Sizes of the accepted calls only; a refused call is not added.
  std::vector<std::uint32_t> calls;
  int failAt = -1;
};
Capture* g_capture = nullptr;

// The number of accepted calls serves as the index of the current one. A refused call leaves that
// number unchanged, so once failAt is reached every later call fails too, as with a connection
// that is gone.
std::uint32_t CaptureSend(_jxsocket*, const void* p, std::uint32_t n) {
  if (g_capture->failAt >= 0 && static_cast<int>(g_capture->calls.size()) >= g_capture->failAt) {
    return 104;
  }
  g_capture->calls.push_back(n);
  g_capture->bytes.append(static_cast<const char*>(p), n);
  return 0;
}

struct Chunked {
  std::vector<long> lengths;
  std::string joined;
  // True only after a zero length; a stream that stops short or ends in a negative length leaves
  // it false.
  bool ended = false;
};

// Splits a chunk stream into its lengths and joined bytes.
Chunked ParseChunks(const std::string& s) {
  Chunked c;
  std::size_t pos = 0;
  while (pos + 5 <= s.size()) {
    // strtol skips the leading blanks, so "   10" gives 10 and the next 10 bytes are the chunk's
    // content.
    long n = std::strtol(s.substr(pos, 5).c_str(), nullptr, 10);
    pos += 5;
    c.lengths.push_back(n);
    if (n <= 0) {
      c.ended = n == 0;
      break;
    }
    c.joined += s.substr(pos, static_cast<std::size_t>(n));
    pos += static_cast<std::size_t>(n);
  }
  // The loop also stops when fewer than five bytes are left, so a stray tail without a full length
  // field is caught here as well.
  EXPECT_EQ(pos, s.size()) << "bytes after the end chunk";
  return c;
}

std::string RandomText(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>('a' + rng() % 7);  // compressible, not trivially
  return s;
}

// Random bytes hardly shrink under deflate, so the compressed size stays near n and large inputs
// are sure to fill several chunks.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(rng());
  return s;
}

// Lets the gzip command judge the file, independently of the code under test. The path is put
// between single quotes for the shell, so it must not contain one itself.
bool GzipTestPasses(const std::string& path) {
  std::string cmd = "gzip -t '" + path + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

class CompTest : public ::testing::Test {
 protected:
  void SetUp() override { g_capture = &cap; }
  void TearDown() override { g_capture = nullptr; }
  Capture cap;
  // CaptureSend ignores its socket argument, so a value-initialised socket that was never opened
  // is enough.
  _jxsocket sock{};
  qztest::TempDir dir;
};

TEST_F(CompTest, EmptyFileStreamsGoldenChunks) {
  qztest::WriteFile(dir.file("empty"), "");
  ASSERT_EQ(file_compress_And_Send(dir.file("empty").c_str(), &sock, CaptureSend), 0u);
  // The length is given explicitly because the literal holds zero bytes, at which a plain
  // conversion would stop. Its parts are 5 + 10 header bytes, 5 + 2 bytes of empty deflate data, 5
  // + 8 trailer bytes and the 5 characters of the end chunk, 40 in all. CRC and length of empty
  // input are both zero.
  const std::string expected(
      "   10\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"
      "    2\x03\x00"
      "    8\x00\x00\x00\x00\x00\x00\x00\x00"
      "    0",
      15 + 7 + 13 + 5);
  EXPECT_EQ(cap.bytes, expected);
  // The header chunk goes out in one call, the trailer and end chunk in one.
  ASSERT_GE(cap.calls.size(), 2u);
  EXPECT_EQ(cap.calls.front(), 15u);
  // 13 bytes of trailer chunk plus 5 of end chunk.
  EXPECT_EQ(cap.calls.back(), 18u);
  qztest::WriteFile(dir.file("joined.gz"), ParseChunks(cap.bytes).joined);
  EXPECT_TRUE(GzipTestPasses(dir.file("joined.gz")));
}

TEST_F(CompTest, LargeFileChunksJoinToTheSameGzipData) {
  // One input that compresses well and one that does not, so that both small and full output
  // blocks go through the chunking.
  for (const std::string& content : {RandomText(100000, 1), RandomBytes(70000, 2)}) {
    cap = Capture{};
    qztest::WriteFile(dir.file("in"), content);
    ASSERT_EQ(file_compress_And_Send(dir.file("in").c_str(), &sock, CaptureSend), 0u);
    Chunked c = ParseChunks(cap.bytes);
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(c.lengths.front(), 10);
    for (long n : c.lengths) EXPECT_LE(n, 16384);
    // The last length is the end chunk's 0, so the trailer is the one before it.
    EXPECT_EQ(c.lengths[c.lengths.size() - 2], 8);  // the trailer chunk
    qztest::WriteFile(dir.file("joined.gz"), c.joined);
    EXPECT_TRUE(GzipTestPasses(dir.file("joined.gz")));
    ASSERT_EQ(file_uncompress(dir.file("joined.gz").c_str(), dir.file("out").c_str()), 0u);
    EXPECT_EQ(qztest::ReadFile(dir.file("out")), content);
  }
}

TEST_F(CompTest, FailedSendsAreReported) {
  qztest::WriteFile(dir.file("in"), RandomBytes(50000, 3));
  // Header chunk refused: the stream cannot be opened.
  cap.failAt = 0;
  EXPECT_EQ(file_compress_And_Send(dir.file("in").c_str(), &sock, CaptureSend), 1001u);
  // A data chunk refused.
  cap = Capture{};
  // Call 0 carries the header, so call 2 falls into the compressed data: 50000 random bytes need
  // more than three blocks of 16384.
  cap.failAt = 2;
  EXPECT_EQ(file_compress_And_Send(dir.file("in").c_str(), &sock, CaptureSend), 1003u);
  // Only the final trailer and end chunk refused: still a failed transfer.
  cap = Capture{};
  ASSERT_EQ(file_compress_And_Send(dir.file("in").c_str(), &sock, CaptureSend), 0u);
  // A complete run counts the calls first. The same input produces the same calls again, so index
  // total - 1 is the final one.
  int total = static_cast<int>(cap.calls.size());
  cap = Capture{};
  cap.failAt = total - 1;
  EXPECT_EQ(file_compress_And_Send(dir.file("in").c_str(), &sock, CaptureSend), 1003u);
  EXPECT_EQ(file_compress_And_Send(dir.file("missing").c_str(), &sock, CaptureSend), 1001u);
}

TEST_F(CompTest, GzipFileIsSentUnchanged) {
  std::string content = RandomBytes(40000, 4);
  qztest::WriteFile(dir.file("plain"), content);
  ASSERT_EQ(file_compress(dir.file("plain").c_str(), dir.file("plain.gz").c_str()), 0u);
  std::string gz = qztest::ReadFile(dir.file("plain.gz"));
  FILE* f = std::fopen(dir.file("plain.gz").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(file_check_header(f), 1);
  // The header check has read from the file, and send_compressed_file starts at the current
  // position, so without this the header bytes would be missing from the stream.
  std::rewind(f);
  EXPECT_EQ(send_compressed_file(f, &sock, CaptureSend), 0u);
  std::fclose(f);
  Chunked c = ParseChunks(cap.bytes);
  EXPECT_TRUE(c.ended);
  EXPECT_EQ(c.lengths.front(), 10);
  for (long n : c.lengths) EXPECT_LE(n, 16384);
  // Equality with the source file shows that nothing was compressed a second time.
  EXPECT_EQ(c.joined, gz);
}

TEST_F(CompTest, HeaderRecognition) {
  struct Case {
    const char* name;
    std::string bytes;
    int expected;
  };
  // Byte 3 holds the gzip flags: 0x04 announces an extra field, 0x08 a file name ended by a zero
  // byte, and 0x20 is a reserved bit. The cases vary this byte and what follows it.
  const std::string base("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  // An extra field starts with its length, low byte first: 02 00 is followed by the two bytes "xy"
  // and passes, while 05 00 promises five bytes where two remain and is refused.
  const Case cases[] = {
      {"plain header", base + "x", 1},
      {"with file name", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + "name" + '\0', 1},
      {"with extra field", std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03\x02\x00xy", 14), 1},
      {"extra field cut short", std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03\x05\x00xy", 14), 0},
      {"name without end", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + "nam", 0},
      {"reserved flag", std::string("\x1f\x8b\x08\x20\0\0\0\0\0\x03", 10), 0},
      {"stored method", std::string("\x1f\x8b\x07\x00\0\0\0\0\0\x03", 10), 0},
      {"short", std::string("\x1f\x8b\x08", 3), 0},
      {"text", "hello world", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    qztest::WriteFile(dir.file("h"), c.bytes);
    FILE* f = std::fopen(dir.file("h").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_check_header(f), c.expected) << c.name;
    std::fclose(f);
  }
}

TEST_F(CompTest, UncompressOutcomes) {
  std::string content = RandomText(60000, 5);
  qztest::WriteFile(dir.file("src"), content);
  ASSERT_EQ(file_compress(dir.file("src").c_str(), dir.file("good.gz").c_str()), 0u);
  std::string gz = qztest::ReadFile(dir.file("good.gz"));
  std::string badCrc = gz;
  // The last 8 bytes are CRC and length, four each, so size - 6 is the third byte of the CRC. The
  // deflate data stays intact and only the checksum comparison can fail.
  badCrc[badCrc.size() - 6] ^= 0x55;

  struct Case {
    const char* name;
    std::string source;  // content of the source file
    std::uint32_t rc;
    std::string out;     // expected target content when rc is 0
  };
  // Two bytes of gzip magic are enough to count as a gzip stream, which is why that case fails
  // instead of being copied like plain text. Bytes after a complete member are ignored only if
  // they do not start another member: the cut second member fails the whole file.
  const Case cases[] = {
      {"whole stream", gz, 0, content},
      {"empty source", "", 0, ""},
      {"not gzip is copied", "plain text\n", 0, "plain text\n"},
      {"stream cut in the middle", gz.substr(0, gz.size() / 2), 6013, ""},
      {"stream without trailer", gz.substr(0, gz.size() - 8), 6013, ""},
      {"stream cut in its length word", gz.substr(0, gz.size() - 2), 6013, ""},
      {"damaged CRC", badCrc, 6013, ""},
      {"two members", gz + gz, 0, content + content},
      {"second member cut", gz + gz.substr(0, gz.size() - 5), 6013, ""},
      {"bytes after the stream are ignored", gz + "trailing text", 0, content},
      {"gzip magic alone", "\x1f\x8b", 6013, ""},
  };
  for (const Case& c : cases) {
    qztest::WriteFile(dir.file("in.gz"), c.source);
    // A target left by the previous case would otherwise hide a missing output or look like a
    // partial one.
    std::remove(dir.file("out").c_str());
    EXPECT_EQ(file_uncompress(dir.file("in.gz").c_str(), dir.file("out").c_str()), c.rc) << c.name;
    struct stat st;
    if (c.rc == 0) {
      EXPECT_EQ(qztest::ReadFile(dir.file("out")), c.out) << c.name;
    } else {
      EXPECT_NE(stat(dir.file("out").c_str(), &st), 0) << c.name << ": partial target left";
    }
    // Into memory: the same outcome, the same bytes, nothing after a failure.
    std::string text = "left over";
    EXPECT_EQ(file_uncompress_to_text(dir.file("in.gz").c_str(), &text), c.rc) << c.name;
    EXPECT_EQ(text, c.rc == 0 ? c.out : "") << c.name;
  }
  std::string text;
  EXPECT_EQ(file_uncompress_to_text(dir.file("missing").c_str(), &text), 1001u);
  // The stream unpacks to 60000 bytes, so a limit of 1000 is passed and the size error is returned
  // rather than the one for damage.
  EXPECT_EQ(file_uncompress_to_text(dir.file("good.gz").c_str(), &text, 1000), 2111u);
  EXPECT_EQ(file_uncompress(dir.file("missing").c_str(), dir.file("out").c_str()), 1001u);
  // The source is good here; the target's directory does not exist, so creating the target is what
  // fails.
  EXPECT_EQ(file_uncompress(dir.file("good.gz").c_str(), dir.file("nodir/out").c_str()), 1000u);
}

// Long runs of zeros are data (black areas of images, silence, disk
// images): a stream holding them comes back whole, and only a damaged
// stream fails.
TEST_F(CompTest, LongZeroRunsAreData) {
  const std::string cases[] = {
      std::string(6 * 16384, '\0'),                              // 96 KiB of zeros alone
      "head" + std::string(1 << 20, '\0') + "tail",              // 1 MiB run between data
      std::string(7 * 16384 + 5, '\0') + RandomText(40000, 9),  // run first, then data
  };
  for (const std::string& content : cases) {
    qztest::WriteFile(dir.file("zeros"), content);
    ASSERT_EQ(file_compress(dir.file("zeros").c_str(), dir.file("zeros.gz").c_str()), 0u);
    ASSERT_EQ(file_uncompress(dir.file("zeros.gz").c_str(), dir.file("out").c_str()), 0u) << content.size();
    // Compared inside EXPECT_TRUE so that a failure prints the size and not up to a mebibyte of
    // content.
    EXPECT_TRUE(qztest::ReadFile(dir.file("out")) == content) << content.size();

    // The same stream cut inside the run, cut in its trailer, or with its
    // CRC or length word wrong is refused and leaves no target.
    const std::string gz = qztest::ReadFile(dir.file("zeros.gz"));
    std::string badCrc = gz;
    // Third byte of the CRC word.
    badCrc[gz.size() - 6] ^= 0x20;
    std::string badLength = gz;
    // Second byte of the length word, which takes the last four bytes; the CRC before it remains
    // right.
    badLength[gz.size() - 3] ^= 0x01;
    // The cuts remove half the stream, the whole trailer, the length word, and a single byte, in
    // that order.
    const std::string broken[] = {gz.substr(0, gz.size() / 2), gz.substr(0, gz.size() - 8), gz.substr(0, gz.size() - 4),
                                  gz.substr(0, gz.size() - 1), badCrc, badLength};
    for (const std::string& b : broken) {
      qztest::WriteFile(dir.file("broken.gz"), b);
      std::remove(dir.file("out").c_str());
      EXPECT_EQ(file_uncompress(dir.file("broken.gz").c_str(), dir.file("out").c_str()), 6013u)
          << content.size() << " bytes, case " << (&b - broken);
      struct stat st;
      EXPECT_NE(stat(dir.file("out").c_str(), &st), 0) << "partial target left";
    }
  }
}

// A small stream that expands past the size cap fails, and the cap is
// logged. The stream is one member of 16 MiB of zeros written 31 times
// (gunzip reads members one after the other): 496 MiB, past 500,000,000.
TEST_F(CompTest, StreamExpandingPastTheCapFails) {
  // Log writes to qzcomp.log under $TEMP, so this brings the log into the test's own directory,
  // where it is read back below.
  setenv("TEMP", dir.path().c_str(), 1);
  qztest::WriteFile(dir.file("zeros"), std::string(16 << 20, '\0'));
  ASSERT_EQ(file_compress(dir.file("zeros").c_str(), dir.file("zeros.gz").c_str()), 0u);
  const std::string member = qztest::ReadFile(dir.file("zeros.gz"));
  std::string bomb;
  // The limit is passed inside the 30th member: 29 members unpack to 486,539,264 bytes and 30 to
  // 503,316,480. This also shows that the output is counted across members and not afresh for
  // each.
  for (int i = 0; i < 31; ++i) bomb += member;
  ASSERT_LT(bomb.size(), 4000000u);
  qztest::WriteFile(dir.file("bomb.gz"), bomb);

  FILE* in = std::fopen(dir.file("bomb.gz").c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // The unpacked data is discarded, so the test needs no half gigabyte of disk.
  FILE* out = std::fopen("/dev/null", "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(gz_uncompress(in, out), 1);
  std::fclose(in);
  std::fclose(out);
  const std::string log = qztest::ReadFile(dir.file("qzcomp.log"));
  // Only the leading digits are matched, since the exact size at which the limit is noticed
  // depends on the size of the last output piece.
  EXPECT_NE(log.find(" qzcomp.dll: output file size 5000"), std::string::npos) << log;
  EXPECT_NE(log.find(" exceeded max 500000000.\n"), std::string::npos) << log;
  unsetenv("TEMP");
}

TEST_F(CompTest, CompressFileCreatesPrivateTargetAndRejectsMissingSource) {
  EXPECT_EQ(file_compress(dir.file("missing").c_str(), dir.file("t.gz").c_str()), 1001u);
  struct stat st;
  EXPECT_NE(stat(dir.file("t.gz").c_str(), &st), 0);

  qztest::WriteFile(dir.file("src"), "some text");
  ASSERT_EQ(file_compress(dir.file("src").c_str(), dir.file("t.gz").c_str()), 0u);
  ASSERT_EQ(stat(dir.file("t.gz").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(GzipTestPasses(dir.file("t.gz")));
  // Level 3 gives zlib's "fast" marker in the header's extra flags.
  std::string gz = qztest::ReadFile(dir.file("t.gz"));
  ASSERT_GE(gz.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
}

TEST(CompHelpers, TrailerAndSmallHelpers) {
  unsigned char buf[9];
  // Filled with a non-zero value so that the zero in the ninth byte can only come from
  // putLong_solution.
  std::memset(buf, 0xee, sizeof buf);
  putLong_solution(0x11223344UL, 0x0A0B0C0DUL, buf);
  const unsigned char expected[9] = {0x44, 0x33, 0x22, 0x11, 0x0D, 0x0C, 0x0B, 0x0A, 0x00};
  EXPECT_EQ(std::memcmp(buf, expected, 9), 0);

  int level = -1;
  EXPECT_EQ(GetCompLevel(&level), 0);
  EXPECT_EQ(level, 3);

  const unsigned char zeros[4] = {0, 0, 0, 0};
  const unsigned char notZero[4] = {0, 0, 1, 0};
  EXPECT_EQ(isAllZero(zeros, 4), 1);
  EXPECT_EQ(isAllZero(notZero, 4), 0);
  // With no bytes to look at the answer is 1, whatever the buffer holds.
  EXPECT_EQ(isAllZero(notZero, 0), 1);
}

}  // namespace
