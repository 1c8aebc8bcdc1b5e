#include "common/net/named_pipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <string>
#include <thread>

#include "common/runtime/qzerror.h"
#include "support/qztest.h"

static_assert(std::endian::native == std::endian::little);

namespace {

std::string Drain(int fd, std::size_t n) {
  std::string s(n, '\0');
  EXPECT_EQ(ReadData(fd, s.data(), static_cast<std::uint32_t>(n)), 0u);
  return s;
}

TEST(NamedPipe, CreateIsPrivateAndKeepsAnExistingFifo) {
  qztest::TempDir dir;
  std::string path = dir.file("pp");
  int a = CreateServerPipe(path.c_str());
  ASSERT_GE(a, 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ino_t ino = st.st_ino;

  // Data written through the first descriptor is still there for the second.
  ASSERT_EQ(WriteData(a, "abc", 3), 0u);
  int b = CreateServerPipe(path.c_str());
  ASSERT_GE(b, 0);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, ino);
  EXPECT_EQ(Drain(b, 3), "abc");
  EXPECT_EQ(ClosePipe(a), 1);
  EXPECT_EQ(ClosePipe(b), 1);

  // A regular file of that name is not taken for a FIFO.
  qztest::WriteFile(dir.file("plain"), "x");
  EXPECT_EQ(CreateServerPipe(dir.file("plain").c_str()), -1);
}

TEST(NamedPipe, TypedValuesAreHostOrderImages) {
  qztest::TempDir dir;
  int fd = CreateServerPipe(dir.file("t").c_str());
  ASSERT_GE(fd, 0);
  VY_ID ids[2] = {{1, 2}, {-1, 0x01020304}};
  ASSERT_EQ(WriteData_UWORD(fd, 0x0102), 0u);
  ASSERT_EQ(WriteData_LONG(fd, -2), 0u);
  ASSERT_EQ(WriteData_BOOL(fd, 1), 0u);
  ASSERT_EQ(WriteData_VY_ID(fd, ids, 2), 0u);
  ASSERT_EQ(WriteData_STR(fd, "hey", 3), 0u);
  const unsigned char want[] = {2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0,    0,    0,    1,
                                0, 0, 0,    2,    0,    0,    0, 0xFF, 0xFF, 0xFF, 0xFF,
                                4, 3, 2,    1,    3,    0,    0, 0,    'h',  'e',  'y'};
  EXPECT_EQ(Drain(fd, sizeof want), std::string(reinterpret_cast<const char*>(want), sizeof want));

  ASSERT_EQ(WriteData_VY_ID(fd, ids, 2), 0u);
  VY_ID back[2] = {};
  ASSERT_EQ(ReadData_VY_ID(fd, back, 2), 0u);
  EXPECT_EQ(back[1].ulSupID, -1);
  EXPECT_EQ(back[1].ulID, 0x01020304);
  ClosePipe(fd);
}

TEST(NamedPipe, ReadStrRefusesALongerStringAndLeavesItsBytes) {
  qztest::TempDir dir;
  int fd = CreateServerPipe(dir.file("s").c_str());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(WriteData_STR(fd, "hello world", 11), 0u);
  char buf[10];
  EXPECT_EQ(ReadData_STR(fd, buf, 10), QZ_INVALID_VALUE);
  EXPECT_EQ(Drain(fd, 11), "hello world");

  ASSERT_EQ(WriteData_STR(fd, "0123456789", 10), 0u);
  EXPECT_EQ(ReadData_STR(fd, buf, 10), 0u);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  ClosePipe(fd);
}

TEST(NamedPipe, ReadFailsWhenTheWriterClosesHalfway) {
  qztest::TempDir dir;
  std::string path = dir.file("h");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Opening for reading does not wait for a writer.
  int r = OpenClientPipeToRead(path.c_str());
  ASSERT_GE(r, 0);
  int w = OpenClientPipeToWrite(path.c_str(), 5);
  ASSERT_GE(w, 0);
  ASSERT_EQ(WriteData(w, "12345", 5), 0u);
  ClosePipe(w);
  char buf[10];
  EXPECT_EQ(ReadData(r, buf, 10), QZ_ERROR_PIPE_READ);
  EXPECT_EQ(std::string(buf, 5), "12345");
  ClosePipe(r);
}

TEST(NamedPipe, OpenForWritingWaitsForAReader) {
  qztest::TempDir dir;
  std::string path = dir.file("w");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);

  testing::internal::CaptureStdout();
  int reader = -1;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    reader = TestClientPipe(path.c_str());
  });
  int w = OpenClientPipeToWrite(path.c_str(), 10);
  late.join();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_GE(w, 0);
  EXPECT_EQ(out,
            "OpenClientPipeToWrite() : Waiting for the response from server... (0)\n"
            "OpenClientPipeToWrite() : Server has been started.\n");
  ClosePipe(w);
  ClosePipe(reader);

  // With no reader at all the bounded wait gives up.
  testing::internal::CaptureStdout();
  EXPECT_EQ(OpenClientPipeToWrite(dir.file("missing").c_str(), 1), -1);
  testing::internal::GetCapturedStdout();
}

TEST(NamedPipe, MaxBufferSettingDefaultsToZero) {
  qztest::TempDir dir;
  setenv("CORVANE", dir.path().c_str(), 1);
  EXPECT_EQ(GetMaxNamedPipeBuffer(), 0u);
  unsetenv("CORVANE");
}

}  // namespace

namespace {

TEST(NamedPipe, WriteToAFifoWhoseReaderLeftFailsWithoutASignal) {
  qztest::TempDir dir;
  std::string path = dir.file("gone");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int r = OpenClientPipeToRead(path.c_str());
  ASSERT_GE(r, 0);
  // Without a reader there is nothing to open without waiting.
  EXPECT_EQ(TryOpenPipeToWrite(dir.file("gone2").c_str()), -1);
  int w = TryOpenPipeToWrite(path.c_str());
  ASSERT_GE(w, 0);
  ClosePipe(r);
  EXPECT_EQ(WriteData(w, "x", 1), QZ_ERROR_PIPE_WRITE);
  ClosePipe(w);
}

}  // namespace

namespace {

TEST(NamedPipe, NamesOfOtherFilesAreNotOpened) {
  qztest::TempDir dir;
  std::string plain = dir.file("plain");
  qztest::WriteFile(plain, "keep me");
  EXPECT_EQ(OpenClientPipeToRead(plain.c_str()), -1);
  EXPECT_EQ(TryOpenPipeToWrite(plain.c_str()), -1);
  EXPECT_EQ(OpenClientPipeToWrite(plain.c_str(), 1), -1);
  EXPECT_EQ(TestClientPipe(plain.c_str()), -1);
  EXPECT_EQ(ReopenServerPipe(plain.c_str()), -1);
  EXPECT_EQ(qztest::ReadFile(plain), "keep me");
}

}  // namespace
