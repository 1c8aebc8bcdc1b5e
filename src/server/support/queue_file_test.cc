// Queue files written and read in one process: priority directories, names,
// exact bytes, copies for other servers and the item reader's limits. Each
// test runs in a child process because the priority set-up, the program
// directory and the master record are kept once per process. The lock seen
// from another process is covered by tests/system/queue_file_test.cc.
#include "server/support/queue_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/support/server_info.h"
#include "support/qztest.h"

namespace {

// Zeroes the whole record first, so the fields not set here are 0 and the copied id stays
// terminated.
SERVERINFO Server(const char* id, char type) {
  SERVERINFO s;
  std::memset(&s, 0, sizeof s);
  std::strcpy(s.szServerID, id);
  s.Type = type;
  s.Status = 'A';
  return s;
}

// A directory that cannot be opened gives an empty list, the same as an empty one, so tests that
// expect no files create the directory first. Names come in readdir order, unsorted.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

// Any failure of stat counts as absent, not just a missing file.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

QCOMM Number(ULONG v) {
  QCOMM q{};
  q.m_type = ID_NUMBER;
  q.val.ulValue = v;
  return q;
}
// Borrows the caller's pointer, so such an item must not go to CQueue::FreeCommand. A null pointer
// is allowed and is written as a text of length 0.
QCOMM Text(const char* s) {
  QCOMM q{};
  q.m_type = ID_STRING;
  q.val.lpszValue = const_cast<char*>(s);
  return q;
}
// The copy is unchecked: the path must fit the 256 bytes of szFileName, its terminator included.
QCOMM File(const std::string& path) {
  QCOMM q{};
  q.m_type = ID_FILE;
  std::strcpy(q.val.szFileName, path.c_str());
  return q;
}

// Each test gets a fresh directory tree. Code passed to InServer runs in a child, so variables it
// changes are lost to the parent and only the files under dir_ carry results back; checks placed
// after InServer therefore look at the disk.
class QueueFileTest : public ::testing::Test {
 protected:
  // Runs body in a child whose program directory is dir_, with the given
  // [Queue] lines and the servers of the server information file.
  void InServer(const std::string& queueSection, const std::vector<SERVERINFO>& servers,
                const std::function<void()>& body) {
    ::mkdir(dir_.file("dat").c_str(), 0755);
    // The file is rewritten on every call, so settings of an earlier call do not carry over. The
    // caller's lines come last so that they fall into the [Queue] section.
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nQUEUE=" + dir_.file("queue") + "\nTEMP=" +
                                                   dir_.file("tmp") + "\n[Queue]\n" + queueSection);
    EXPECT_EQ(qztest::RunInChild([&] {
                ::setenv("CORVANE", dir_.path().c_str(), 1);
                // With an empty list no server information is written, which is enough for tests
                // that only work out directory numbers.
                if (!servers.empty()) {
                  // A failed ASSERT leaves this lambda, so body does not run on a half-made
                  // set-up.
                  ASSERT_EQ(WriteServerInfoToFile(servers.size(), servers.data()), 0u);
                }
                body();
              }),
              0);
  }
  // The directory p<n> of a server, made as the queue executor would.
  std::string PrioDir(const std::string& server, int n) {
    // The "0" is the queue id in force when server.ini sets no QueueID; a test with its own
    // QueueID would need another path.
    std::string d = dir_.file("queue/" + server + "/0/p" + std::to_string(n));
    EXPECT_EQ(std::system(("mkdir -p " + d).c_str()), 0);
    return d;
  }

  qztest::TempDir dir_;
  // The tests treat 0000000001 as this server: a file for it is local, and copies for all other
  // servers pass it by.
  std::vector<SERVERINFO> one_ = {Server("0000000001", 'M')};
  std::vector<SERVERINFO> three_ = {Server("0000000001", 'M'), Server("0000000002", 'S'),
                                    Server("0000000003", 'S')};
};

// With the default count of 3 the share is 100/3 = 33, giving 0-32, 33-65 and 66-98. Priorities 99
// and 100 lie in no range and fall to the last directory, 2.
TEST_F(QueueFileTest, PriorityDirectories) {
  // An own range replaces the equal share and can leave gaps: with 0-9 for directory 0, priority
  // 10 matches nothing and goes to directory 2, while 33 still finds directory 1. Ranges may also
  // overlap: 50 lies in the single-number range of directory 0 and in 33-65, and the first match
  // wins.
  struct Case {
    const char* what;
    std::string settings;
    std::vector<std::pair<ULONG, ULONG>> priorityToDir;
  } cases[] = {
      {"default count 3", "",
       {{0, 0}, {32, 0}, {33, 1}, {65, 1}, {66, 2}, {98, 2}, {99, 2}, {100, 2}}},
      {"own range of directory 0", "LocalQueuePriorityLevel0=0-9\n", {{5, 0}, {10, 2}, {32, 2}, {33, 1}}},
      {"own range without a match", "LocalQueuePriorityLevel0=0-9\nLocalQueuePriorityCount=2\n",
       {{5, 0}, {10, 1}, {49, 1}, {50, 1}, {100, 1}}},
      {"count above 100 is cut", "LocalQueuePriorityCount=250\n", {{5, 5}, {99, 99}, {100, 99}}},
      {"count 0 is refused for the default", "LocalQueuePriorityCount=0\n", {{0, 0}, {33, 1}, {98, 2}}},
      {"count without number", "LocalQueuePriorityCount=many\n", {{0, 0}, {33, 1}, {98, 2}}},
      {"range of one number", "LocalQueuePriorityLevel0=50\n", {{50, 0}, {5, 2}, {51, 1}}},
      {"range of two numbers", "LocalQueuePriorityLevel0=10 20\n", {{15, 0}, {5, 2}, {21, 2}}},
  };
  for (const Case& c : cases) {
    // Every case needs its own child, because a second Initialize in the same process returns 0
    // and keeps the first table.
    InServer(c.settings, {}, [&] {
      ASSERT_EQ(SetupEventHandle(), 0u);
      for (auto [priority, dir] : c.priorityToDir)
        EXPECT_EQ(CQueue::GetPriorityDirectoryNumber(priority), dir) << c.what << " priority " << priority;
    });
  }
  InServer("UseRoundRobin=true\n", {}, [&] {
    ASSERT_EQ(SetupEventHandle(), 0u);
    std::vector<ULONG> got;
    // Priority 0 would give directory 0 four times by range. Round robin ignores it and steps
    // before it answers, so the first result is 1 and the third wraps to 0.
    for (int i = 0; i < 4; ++i) got.push_back(CQueue::GetPriorityDirectoryNumber(0));
    EXPECT_EQ(got, (std::vector<ULONG>{1, 2, 0, 1}));
  });
  InServer("QueueID=7\n", {}, [&] {
    // Read before the set-up to show that the configured id takes effect through SetupEventHandle.
    EXPECT_STREQ(g_szQueueID, "0");
    ASSERT_EQ(SetupEventHandle(), 0u);
    EXPECT_STREQ(g_szQueueID, "7");
  });
}

TEST_F(QueueFileTest, SingleTargetFileNameAndBytes) {
  const std::string p2 = PrioDir("0000000001", 2);
  PrioDir("0000000002", 2);
  qztest::WriteFile(dir_.file("att.bin"), "hi");
  InServer("", three_, [&] {
    ASSERT_EQ(SetupEventHandle(), 0u);
    CQueue q;
    // Without a priority argument the default of 100 applies, which is past the last range and so
    // lands in p2.
    ASSERT_EQ(q.CreateQueue(96162, 1234, 1, "0000000001"), 0u);
    EXPECT_TRUE(q.IsLocal());
    const std::string path = q.GetQueueFileName();
    EXPECT_TRUE(std::regex_match(path, std::regex(p2 + "/_qzque_[0-9a-f]+_[0-9a-f]+_[0-9a-f]+_1234_96162\\.qdf")))
        << path;
    // Covers a number, a text, a null text and a file; the expected bytes below follow this order.
    QCOMM items[] = {Number(0x01020304), Text("abc"), Text(nullptr), File(dir_.file("att.bin"))};
    for (QCOMM& item : items) ASSERT_EQ(q.Enqueue(&item), 0u);
    // All items are in by now, yet the state byte is still 'F'; CloseQueue is what turns it into
    // 'T'.
    EXPECT_EQ(qztest::ReadFile(path).substr(0, 1), "F");
    ASSERT_EQ(q.CloseQueue(), 0u);
    // Numbers are stored with the most significant byte first. The length is passed explicitly, 26
    // bytes in all, because the data holds zero bytes that would end a C string. "abc" is a
    // separate literal since its letters are hexadecimal digits and would otherwise extend the
    // \x03 escape.
    const std::string expected(
        "T"
        "\x01\x02\x03\x04"
        "\x00\x00\x00\x03" "abc"
        "\x00\x00\x00\x00"
        "\x00\x00\x00\x01" "\x00\x00\x00\x02" "hi",
        1 + 4 + 7 + 4 + 10);
    EXPECT_EQ(qztest::ReadFile(path), expected);
    // A second close finds the queue already closed and reports success.
    EXPECT_EQ(q.CloseQueue(), 0u);

    // Another single server: same layout under its own directory.
    CQueue remote;
    // Priority 70 falls into 66-98, hence p2. A reference id of 0 is not left out of the name but
    // appears as "_0_".
    ASSERT_EQ(remote.CreateQueue(20103, 0, 1, "0000000002", 70), 0u);
    EXPECT_FALSE(remote.IsLocal());
    EXPECT_TRUE(std::regex_match(std::string(remote.GetQueueFileName()),
                                 std::regex(dir_.file("queue/0000000002/0/p2/_qzque_[0-9a-f_]+_0_20103\\.qdf"))));
  });
}

TEST_F(QueueFileTest, QueueFromAFileKeepsItsBytes) {
  PrioDir("0000000001", 0);
  // The leading zero byte shows that the body is copied by length, not as text: 11 bytes here
  // become 12 with the state byte in front.
  qztest::WriteFile(dir_.file("body.bin"), std::string("\x00\x01raw bytes", 11));
  InServer("", one_, [&] {
    ASSERT_EQ(SetupEventHandle(), 0u);
    CQueue q;
    ASSERT_EQ(q.CreateQueue(dir_.file("body.bin").c_str(), 96103, 5, 1, "0000000001", 0), 0u);
    const std::string path = q.GetQueueFileName();
    ASSERT_EQ(q.CloseQueue(), 0u);
    EXPECT_EQ(qztest::ReadFile(path), std::string("T\x00\x01raw bytes", 12));

    CQueue missing;
    // The queue file is created before the body is opened, so this failure leaves a file behind
    // that the caller has to get rid of.
    EXPECT_EQ(missing.CreateQueue(dir_.file("absent.bin").c_str(), 96103, 6, 1, "0000000001", 0),
              static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
    const std::string left = missing.GetQueueFileName();
    EXPECT_TRUE(Exists(left));
    EXPECT_EQ(missing.DeleteQueue(), 0u);
    EXPECT_FALSE(Exists(left));
    // DeleteQueue closes the queue and ends the kept failure with it, so this close returns 0
    // rather than QZ_CANNOT_OPEN_FILE.
    EXPECT_EQ(missing.CloseQueue(), 0u);
  });
}

TEST_F(QueueFileTest, CopiesForOtherServers) {
  // Copies go directly into the queue id directory, so no p<n> directories are needed here.
  for (const char* s : {"0000000001", "0000000002", "0000000003"})
    ASSERT_EQ(std::system(("mkdir -p " + dir_.file(std::string("queue/") + s + "/0")).c_str()), 0);
  InServer("", three_, [&] {
    ASSERT_EQ(SetupEventHandle(), 0u);
    {
      CQueue q;
      ASSERT_EQ(q.CreateQueue(20103, 77, 0, nullptr), 0u);
      EXPECT_FALSE(q.IsLocal());
      // For copies this is the temporary file that collects the items. Its path is taken before
      // the close, which makes the copies and then removes it.
      const std::string tmp = q.GetQueueFileName();
      EXPECT_NE(tmp.find(dir_.file("tmp/")), std::string::npos);
      QCOMM item = Text("row");
      ASSERT_EQ(q.Enqueue(&item), 0u);
      ASSERT_EQ(q.CloseQueue(), 0u);
      EXPECT_FALSE(Exists(tmp));
    }
    // Every server but this one holds one copy, named without reference id.
    EXPECT_TRUE(ListDir(dir_.file("queue/0000000001/0")).empty());
    for (const char* s : {"0000000002", "0000000003"}) {
      const std::string d = dir_.file(std::string("queue/") + s + "/0");
      auto names = ListDir(d);
      ASSERT_EQ(names.size(), 1u) << s;
      EXPECT_TRUE(std::regex_match(names[0], std::regex("_qzque_[0-9a-f]+_[0-9a-f]+_[0-9a-f]+_20103\\.qdf")))
          << names[0];
      // Eight bytes: the state byte, a length of 4 bytes and the 3 characters. The copy is removed
      // afterwards so that the counts below start from zero.
      EXPECT_EQ(qztest::ReadFile(d + "/" + names[0]), std::string("T\x00\x00\x00\x03row", 8));
      ::unlink((d + "/" + names[0]).c_str());
    }
    // An explicit list reaches only the servers named.
    CQueue q;
    // The list is cut every 10 characters with no separator, giving 0000000003 and 0000000001.
    // Unlike a count of 0, an explicit list can include this server, which then gets a copy as
    // well.
    ASSERT_EQ(q.CreateQueue(20103, 0, 2, "00000000030000000001"), 0u);
    ASSERT_EQ(q.CloseQueue(), 0u);
    EXPECT_EQ(ListDir(dir_.file("queue/0000000001/0")).size(), 1u);
    EXPECT_EQ(ListDir(dir_.file("queue/0000000002/0")).size(), 0u);
    EXPECT_EQ(ListDir(dir_.file("queue/0000000003/0")).size(), 1u);
  });
}

TEST_F(QueueFileTest, OneServerInstallationSendsNothing) {
  InServer("", one_, [&] {
    ASSERT_EQ(SetupEventHandle(), 0u);
    CQueue q;
    ASSERT_EQ(q.CreateQueue(20103, 0, 0, nullptr), 0u);
    QCOMM item = Number(1);
    EXPECT_EQ(q.Enqueue(&item), 0u);
    EXPECT_EQ(q.CloseQueue(), 0u);
    // The empty name shows that no file was opened, though every call before it reported success.
    EXPECT_STREQ(q.GetQueueFileName(), "");
  });
  // Checked in the parent after the child has ended: not even the directories were made.
  EXPECT_FALSE(Exists(dir_.file("tmp")));
  EXPECT_FALSE(Exists(dir_.file("queue")));
}

TEST_F(QueueFileTest, ReaderTakesItemsBackWithinItsBuffers) {
  PrioDir("0000000001", 2);
  qztest::WriteFile(dir_.file("att.bin"), "attachment");
  InServer("", one_, [&] {
    ASSERT_EQ(SetupEventHandle(), 0u);
    std::string path;
    {
      CQueue q;
      ASSERT_EQ(q.CreateQueue(96103, 9, 1, "0000000001"), 0u);
      path = q.GetQueueFileName();
      QCOMM items[] = {Text("abcdefgh"), Number(42), Text("whole"), Text(""), Text("xy"),
                       File(dir_.file("att.bin")), Number(7)};
      for (QCOMM& item : items) ASSERT_EQ(q.Enqueue(&item), 0u);
      // An unknown type is refused before anything is written and is not kept as a failure;
      // otherwise the destructor would remove the file and the OpenQueue below would fail.
      QCOMM bad{};
      bad.m_type = 9;
      EXPECT_EQ(q.Enqueue(&bad), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
    }  // the destructor completes the file

    CQueue r;
    QCOMM item{};
    item.m_type = ID_NUMBER;
    EXPECT_EQ(r.Dequeue(&item), static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE));
    ASSERT_EQ(r.OpenQueue(path.c_str()), 0u);

    // Eight characters into five bytes: four kept and terminated, the rest passed over.
    char small[5];
    // Filled with a non-zero byte so that the string comparison passes only if Dequeue itself
    // writes the terminator.
    std::memset(small, 'z', sizeof small);
    QCOMM s{};
    s.m_type = ID_STRING;
    s.ulDataLen = sizeof small;
    s.val.lpszValue = small;
    ASSERT_EQ(r.Dequeue(&s), 0u);
    EXPECT_STREQ(small, "abcd");
    QCOMM n{};
    n.m_type = ID_NUMBER;
    // Reading 42 here proves that the reader skipped the remaining "efgh" and stands at the start
    // of the next item.
    ASSERT_EQ(r.Dequeue(&n), 0u);
    EXPECT_EQ(n.val.ulValue, 42u);

    // Allocated texts, an empty text and a buffer that fits.
    QCOMM* all = static_cast<QCOMM*>(VyMalloc(2 * sizeof(QCOMM)));
    all[0].m_type = ID_STRING;
    all[1].m_type = ID_STRING;
    ASSERT_EQ(r.Dequeue(&all[0]), 0u);
    EXPECT_STREQ(all[0].val.lpszValue, "whole");
    EXPECT_EQ(all[0].ulDataLen, 5u);
    ASSERT_EQ(r.Dequeue(&all[1]), 0u);
    EXPECT_EQ(all[1].val.lpszValue, nullptr);
    // Frees "whole", copes with the null of the empty text, then frees the array. The item s must
    // stay out of it, because its text lies in a stack buffer.
    CQueue::FreeCommand(2, all);
    char fits[8];
    s.ulDataLen = sizeof fits;
    s.val.lpszValue = fits;
    ASSERT_EQ(r.Dequeue(&s), 0u);
    EXPECT_STREQ(fits, "xy");

    QCOMM f{};
    f.m_type = ID_FILE;
    ASSERT_EQ(r.Dequeue(&f), 0u);
    EXPECT_NE(std::string(f.val.szFileName).find("/_qzsut_"), std::string::npos);
    EXPECT_EQ(qztest::ReadFile(f.val.szFileName), "attachment");
    ::unlink(f.val.szFileName);

    QCOMM unknown{};
    unknown.m_type = 9;
    // The unknown type consumes nothing from the file: the next call still reads the 7.
    EXPECT_EQ(r.Dequeue(&unknown), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
    ASSERT_EQ(r.Dequeue(&n), 0u);
    EXPECT_EQ(n.val.ulValue, 7u);
    // The end of the file has no code of its own; it is reported like a read without an open file.
    EXPECT_EQ(r.Dequeue(&n), static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE));
    EXPECT_EQ(r.CloseQueue(), 0u);
    EXPECT_EQ(r.Dequeue(&n), static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE));
  });
}

TEST_F(QueueFileTest, DamagedFilesAndUnsafeServerIds) {
  PrioDir("0000000001", 2);
  // The first file holds a whole number item and is refused for its 'F' alone. An empty file is
  // reported as locked instead, since a writer may have created it and not yet taken the lock.
  struct Case {
    const char* what;
    std::string bytes;
    std::uint32_t rc;
  } files[] = {
      {"left unfinished", std::string("F\x00\x00\x00\x01", 5), QZ_CANNOT_READ_FILE},
      {"not a queue file", "x", QZ_CANNOT_READ_FILE},
      {"empty: writer not yet locked", "", QZ_ERROR_FILE_LOCK},
  };
  // The stored length is 0xff = 255, but just 2 bytes follow it.
  qztest::WriteFile(dir_.file("long.qdf"), std::string("T\x00\x00\x00\xff" "ab", 7));
  InServer("", one_, [&] {
    ASSERT_EQ(SetupEventHandle(), 0u);
    for (const Case& c : files) {
      qztest::WriteFile(dir_.file("c.qdf"), c.bytes);
      CQueue r;
      EXPECT_EQ(r.OpenQueue(dir_.file("c.qdf").c_str()), c.rc) << c.what;
    }
    CQueue r;
    EXPECT_EQ(r.OpenQueue(dir_.file("absent.qdf").c_str()), static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
    // A stored length beyond the file's end is refused before anything is allocated.
    ASSERT_EQ(r.OpenQueue(dir_.file("long.qdf").c_str()), 0u);
    QCOMM s{};
    s.m_type = ID_STRING;
    EXPECT_EQ(r.Dequeue(&s), static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE));
    EXPECT_EQ(s.val.lpszValue, nullptr);

    // The server id becomes a directory name in the path, so ids that would lead to another
    // directory must be refused before a file is created.
    for (const char* id : {"..", "../../etc", "a/b"}) {
      CQueue q;
      EXPECT_EQ(q.CreateQueue(96103, 1, 1, id), static_cast<std::uint32_t>(QZ_INVALID_VALUE)) << id;
    }
  });
  EXPECT_TRUE(ListDir(dir_.file("queue/0000000001/0/p2")).empty());
}

TEST_F(QueueFileTest, DeletedQueueLeavesNothing) {
  PrioDir("0000000001", 2);
  InServer("", one_, [&] {
    ASSERT_EQ(SetupEventHandle(), 0u);
    CQueue q;
    ASSERT_EQ(q.CreateQueue(96103, 1, 1, "0000000001"), 0u);
    QCOMM item = Number(1);
    ASSERT_EQ(q.Enqueue(&item), 0u);
    EXPECT_EQ(q.DeleteQueue(), 0u);
    // After DeleteQueue an item is accepted without effect; it neither fails nor creates the file
    // again.
    EXPECT_EQ(q.Enqueue(&item), 0u);
    EXPECT_EQ(q.CloseQueue(), 0u);
  });
  EXPECT_TRUE(ListDir(dir_.file("queue/0000000001/0/p2")).empty());
}

// Runs in the test process itself, as CopyFileWithLock is static and works here without any
// priority set-up or server.ini.
TEST_F(QueueFileTest, CopyFailuresLeaveNoPartialTarget) {
  qztest::WriteFile(dir_.file("src.qdf"), "Tdata");
  struct Case {
    const char* what;
    std::string src, dst;
    std::uint32_t rc;
  } cases[] = {
      {"copied", dir_.file("src.qdf"), dir_.file("dst.qdf"), 0},
      {"missing source", dir_.file("absent.qdf"), dir_.file("dst2.qdf"), QZ_CANNOT_READ_FILE},
      {"target directory missing", dir_.file("src.qdf"), dir_.file("no/dst.qdf"), QZ_CANNOT_CREATE_FILE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CQueue::CopyFileWithLock(c.src.c_str(), c.dst.c_str()), c.rc) << c.what;
    // The target must exist exactly when the copy succeeded. Each case has its own target name, so
    // the file from the first case cannot be mistaken for a leftover of the second.
    EXPECT_EQ(Exists(c.dst), c.rc == 0) << c.what;
  }
  EXPECT_EQ(qztest::ReadFile(dir_.file("dst.qdf")), "Tdata");
}

TEST_F(QueueFileTest, AFailedItemRemovesTheFileAtClose) {
  PrioDir("0000000001", 2);
  qztest::WriteFile(dir_.file("att.bin"), "attachment");
  InServer("", one_, [&] {
    ASSERT_EQ(SetupEventHandle(), 0u);
    // Items refused before anything is written leave the file whole.
    {
      CQueue q;
      ASSERT_EQ(q.CreateQueue(96103, 1, 1, "0000000001"), 0u);
      const std::string path = q.GetQueueFileName();
      QCOMM missing = File(dir_.file("absent.bin"));
      EXPECT_EQ(q.Enqueue(&missing), static_cast<std::uint32_t>(QZ_NO_SUCH_FILE));
      QCOMM one = Number(1);
      EXPECT_EQ(q.Enqueue(&one), 0u);
      EXPECT_EQ(q.CloseQueue(), 0u);
      // Five bytes, the state byte and the number 1: the refused file item left no trace.
      EXPECT_EQ(qztest::ReadFile(path), std::string("T\0\0\0\1", 5));
      ::unlink(path.c_str());
    }
    // A body that cannot be read: the file is never completed.
    {
      CQueue q;
      EXPECT_EQ(q.CreateQueue(dir_.file("absent.bin").c_str(), 96103, 2, 1, "0000000001", 70),
                static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
      const std::string path = q.GetQueueFileName();
      QCOMM one = Number(1);
      // The failure of CreateQueue is kept, so even a valid number is turned away with the same
      // code.
      EXPECT_EQ(q.Enqueue(&one), static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
      EXPECT_EQ(q.CloseQueue(), static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
      EXPECT_FALSE(Exists(path));
      // The failure is reported by one close; after that the queue is closed and the result is 0.
      EXPECT_EQ(q.CloseQueue(), 0u);
    }
#ifdef QZ_FAULT_INJECTION
    // Every write of the items failing in turn.
    for (unsigned n = 1;; ++n) {
      // Bounds the loop, which otherwise ends only when a round makes fewer than n writes.
      ASSERT_LT(n, 20u);
      CQueue q;
      ASSERT_EQ(q.CreateQueue(96103, 3, 1, "0000000001"), 0u);
      const std::string path = q.GetQueueFileName();
      QCOMM items[] = {Number(1), Text("text"), File(dir_.file("att.bin")), Number(2)};
      bool fired = false;
      std::uint32_t first = 0;
      {
        // The scope starts after CreateQueue and ends before CloseQueue, so the writes of the
        // state byte are not counted and n numbers the writes of the items alone.
        QZFaultScope fault(QZFault::kWrite, n);
        for (QCOMM& item : items) {
          const std::uint32_t rc = q.Enqueue(&item);
          // Once an item has failed, the ones after it must return that first code, whatever their
          // type.
          if (first != 0) {
            EXPECT_EQ(rc, first) << n;
          }
          if (first == 0) first = rc;
        }
        fired = fault.Fired();
      }
      const std::uint32_t rc = q.CloseQueue();
      // All item writes succeeded because n is past the last of them. This final round checks a
      // complete file, and n > 4 confirms that at least four writes were made to fail before.
      if (!fired) {
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(qztest::ReadFile(path).substr(0, 1), "T");
        EXPECT_GT(n, 4u);
        ::unlink(path.c_str());
        break;
      }
      EXPECT_EQ(first, static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE)) << n;
      EXPECT_EQ(rc, static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE)) << n;
      EXPECT_FALSE(Exists(path)) << n;
    }
#endif
  });
  // Every file made above was either removed by the queue or unlinked by the test, so a leftover
  // here comes from a failed round.
  EXPECT_TRUE(ListDir(dir_.file("queue/0000000001/0/p2")).empty());
}

#ifdef QZ_FAULT_INJECTION

// Copies for other servers: out of memory once the temporary file exists
// removes it; a string item of the reader that cannot be had reports it.
TEST_F(QueueFileTest, OutOfMemoryLeavesNoFile) {
  InServer("", three_, [&] {
    ASSERT_EQ(SetupEventHandle(), 0u);
    {
      CQueue q;
      QZFaultScope fault(QZFault::kAlloc, 2);  // after the server list: the copy targets
      EXPECT_EQ(q.CreateQueue(20103, 0, 0, nullptr), static_cast<std::uint32_t>(QZ_INSUFFICIENT_MEMORY));
      EXPECT_TRUE(fault.Fired());
      // Looks one level down, so empty subdirectories of the temporary directory are allowed but
      // files inside them are not.
      EXPECT_TRUE(ListDir(dir_.file("tmp")).empty() || [&] {
        for (const std::string& sub : ListDir(dir_.file("tmp")))
          if (!ListDir(dir_.file("tmp/" + sub)).empty()) return false;
        return true;
      }());
    }
  });
  PrioDir("0000000001", 2);
  InServer("", one_, [&] {
    ASSERT_EQ(SetupEventHandle(), 0u);
    CQueue w;
    ASSERT_EQ(w.CreateQueue(96103, 4, 1, "0000000001"), 0u);
    const std::string path = w.GetQueueFileName();
    QCOMM text = Text("a text");
    ASSERT_EQ(w.Enqueue(&text), 0u);
    ASSERT_EQ(w.CloseQueue(), 0u);
    CQueue r;
    ASSERT_EQ(r.OpenQueue(path.c_str()), 0u);
    QCOMM item{};
    item.m_type = ID_STRING;
    // Set after OpenQueue, so the allocation that fails is the one for the text. The pointer stays
    // null and the caller has nothing to free.
    QZFaultScope fault(QZFault::kAlloc, 1);
    EXPECT_EQ(r.Dequeue(&item), static_cast<std::uint32_t>(QZ_INSUFFICIENT_MEMORY));
    EXPECT_EQ(item.val.lpszValue, nullptr);
  });
}

#endif

}  // namespace
