/*
 * Checks the cache files, version markers, organisation list removal, page counters and form-style
 * rule against real files in temporary directories. Most tests prepare an Installation, call the
 * functions inside Run, and look at the files either there or afterwards from outside. The
 * expected bytes are spelled out, so a change of the file format shows up even if writer and
 * reader change together. One test runs writers and readers in parallel to check the replacement
 * by rename.
 */
#include "server/support/user_auth_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

using qztest::ReadFile;
using qztest::WriteFile;

// An installation whose home lies in a private directory; paths and settings
// are kept per process, so each body runs in a fresh child.
class Installation : public qztest::ProgramDir {
 public:
  explicit Installation(const std::string& systemIni = "") : ProgramDir("", systemIni) {}
  std::string home(const std::string& rel) const { return file("home/" + rel); }
};

// Zeroing the whole record gives the filler byte and the unused end of SvrID fixed values, which
// the byte comparisons rely on. svr may have at most 10 characters, as strcpy adds the terminator
// to an 11-byte field.
VY_FOLDERAUTH Auth(const char* svr, std::uint32_t folder, std::uint32_t bits) {
  VY_FOLDERAUTH a;
  std::memset(&a, 0, sizeof a);
  std::strcpy(a.SvrID, svr);
  a.ulFolderID = folder;
  a.ulAuth = bits;
  return a;
}

TEST(UserAuthCache, GoldenFileAndReadBack) {
  Installation inst;
  const std::string file = inst.home("userauth/0000001/001/234/ua.0000001234");
  inst.Run([&] {
    // The four different bytes of 0x01020304 make the stored byte order visible.
    VY_FOLDERAUTH auths[] = {Auth("0000001001", 0x01020304, 0x10), Auth("0000002002", 0x00ABCDEF, 0xFF)};
    ASSERT_EQ(WriteUserAuth("0000001001", "0000001234", 2, auths), 0u);
    ASSERT_TRUE(std::filesystem::exists(file));
    ULONG n = 0;
    LPVY_FOLDERAUTH back = nullptr;
    ASSERT_EQ(ReadUserAuth("0000001001", "0000001234", &n, &back), 0u);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(std::memcmp(back, auths, sizeof auths), 0);
    VyFree(back);
  });
  // Lengths and the count are stored high byte first, while records are raw memory, so 0x01020304
  // appears as 04 03 02 01 on a little-endian host. The pieces add up to 4 + 32 + 4 + 10 + 4 + 40
  // = 94 bytes. Explicit lengths are needed because the literals contain zero bytes.
  const std::string golden = std::string("\x00\x00\x00\x20", 4) + "Corvane user authority file V1.0" +
                             std::string("\x00\x00\x00\x0A", 4) + "0000001234" + std::string("\x00\x00\x00\x02", 4) +
                             std::string("0000001001\0\0\x04\x03\x02\x01\x10\x00\x00\x00", 20) +
                             std::string("0000002002\0\0\xEF\xCD\xAB\x00\xFF\x00\x00\x00", 20);
  EXPECT_EQ(ReadFile(file), golden);
}

// Threads rewriting a user's cache while others read it: every read finds
// a whole file (the old one or the new one), never one being written, and
// no temporary file is left behind.
TEST(UserAuthCache, ReadersNeverSeeAFileBeingRewritten) {
  Installation inst;
  const std::string dir = inst.home("userauth/0000001/001/234");
  inst.Run([&] {
    std::vector<VY_FOLDERAUTH> auths;
    for (std::uint32_t i = 0; i < 200; ++i) auths.push_back(Auth("0000001001", i, 0x10));
    // The file must exist before the threads start, or a reader that runs first would count a
    // missing file as a failure.
    ASSERT_EQ(WriteUserAuth("0000001001", "0000001234", 200, auths.data()), 0u);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w) {
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          if (WriteUserAuth("0000001001", "0000001234", 200, auths.data()) != 0) ++failures;
        }
      });
    }
    for (int r = 0; r < 3; ++r) {
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          ULONG n = 0;
          LPVY_FOLDERAUTH back = nullptr;
          // The count is checked as well as the result, since a file of another length would be a
          // sign of mixed writes.
          if (ReadUserAuth("0000001001", "0000001234", &n, &back) != 0 || n != 200) ++failures;
          VyFree(back);
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
  });
  // The listing is taken after the threads have been joined and Run has returned. The 601 writes
  // each used a temporary name of their own, so any leftover would appear beside the cache file.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"ua.0000001234"});
}

TEST(UserAuthCache, EmptyOwnerMismatchAndCutFiles) {
  Installation inst;
  const std::string file = inst.home("userauth/0000001/001/234/ua.0000001234");
  inst.Run([&] {
    // Both outputs start with values other than 0 and null, so that the clearing can be seen. The
    // pointer is just a non-null value and is not dereferenced.
    ULONG n = 7;
    LPVY_FOLDERAUTH back = reinterpret_cast<LPVY_FOLDERAUTH>(&n);
    EXPECT_EQ(ReadUserAuth("0000001001", "0000001234", &n, &back), static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(back, nullptr);

    ASSERT_EQ(WriteUserAuth("0000001001", "0000001234", 0, nullptr), 0u);
    // With no records the file ends after the count, at 54 bytes.
    EXPECT_EQ(ReadFile(file), std::string("\x00\x00\x00\x20", 4) + "Corvane user authority file V1.0" +
                                  std::string("\x00\x00\x00\x0A", 4) + "0000001234" + std::string(4, '\0'));
    // Set again so that the 0 below must come from this call.
    n = 7;
    EXPECT_EQ(ReadUserAuth("0000001001", "0000001234", &n, &back), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(back, nullptr);

    // A file under this user's name that another user's cache was copied to.
    std::string other = std::string("\x00\x00\x00\x20", 4) + "Corvane user authority file V1.0" +
                        std::string("\x00\x00\x00\x0A", 4) + "0000009999" + std::string(4, '\0');
    // The path belongs to user 0000001234 but the owner inside is 0000009999. Apart from the owner
    // the file is well formed, so the owner check alone can refuse it.
    WriteFile(file, other);
    EXPECT_EQ(ReadUserAuth("0000001001", "0000001234", &n, &back), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
    EXPECT_TRUE(std::filesystem::exists(file)) << "left in place";

    // A count the file cannot hold: nothing is allocated or handed out.
    std::string cut = std::string("\x00\x00\x00\x20", 4) + "Corvane user authority file V1.0" +
                      std::string("\x00\x00\x00\x0A", 4) + "0000001234" + std::string("\x7F\xFF\xFF\xFF", 4) +
                      std::string(20, 'x');
    // The count claims 2147483647 records while 20 bytes follow, room for one.
    WriteFile(file, cut);
    EXPECT_EQ(ReadUserAuth("0000001001", "0000001234", &n, &back), static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE));
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(WriteUserAuth("00000010/1", "0000001234", 0, nullptr), static_cast<std::uint32_t>(QZ_INVALID_VALUE))
        << "a server id that would leave the store";
  });
}

TEST(UserAuthCache, VersionStamps) {
  Installation inst;
  inst.Run([&] {
    EXPECT_EQ(GetUserAuthVersion("0000001001", "0000001234"), 0);
    ASSERT_EQ(WriteUserAuth("0000001001", "0000001234", 0, nullptr), 0u);
    EXPECT_NE(GetUserAuthVersion("0000001001", "0000001234"), 0);
    EXPECT_EQ(SetUserAuthVersion("0000001001", "0000001234"), 0u);
    EXPECT_EQ(GetUserAuthVersion("0000001001", "0000001234"), 0);
    // The file is already gone, so unlink fails and -1 comes back as an unsigned 32-bit value.
    EXPECT_EQ(SetUserAuthVersion("0000001001", "0000001234"), 0xFFFFFFFFu);

    EXPECT_EQ(GetFolderVersion(), 0) << "a fresh installation; the marker is made";
    struct stat st;
    ASSERT_EQ(::stat(inst.home("system/folder.ver").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // umask can be read only by setting it; the value returned is the mask the marker was created
    // under. An old mask of 077 would make the expected mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(::umask(022)) & 0777);
    // The marker exists by now, so its time is returned instead of the 0 of the first call.
    EXPECT_EQ(GetFolderVersion(), st.st_mtime);
    EXPECT_EQ(SetFolderVersion(), 0);
    EXPECT_FALSE(std::filesystem::exists(inst.home("system/folder.ver")));

    time_t web = GetWebFileVersion();
    ASSERT_EQ(::stat(inst.home("webStore/current.ver").c_str(), &st), 0);
    // Unlike the folder marker, the web marker reports its time in the same call that creates it.
    EXPECT_EQ(web, st.st_mtime) << "already the new marker's time";
    EXPECT_EQ(SetWebFileVersion(), 0);
    EXPECT_EQ(SetWebFileVersion(), -1);
  });
}

TEST(UserAuthCache, OrganisationCaches) {
  // The last row has neither flag set and must leave all four files alone.
  struct Case {
    int dept, user;
    bool deptsLeft, usersLeft;
  } cases[] = {{0, 1, true, false}, {1, 0, false, false}, {0, 0, true, true}};
  for (const auto& c : cases) {
    // A new installation for each row, so that files removed by one case are not missing in the
    // next.
    Installation inst;
    for (const char* f : {"depts", "depts.xml", "users", "users.xml"}) WriteFile(inst.home(std::string("system/") + f), "x");
    inst.Run([&] { DeleteOrgCacheFiles(c.dept, c.user); });
    EXPECT_EQ(std::filesystem::exists(inst.home("system/depts")), c.deptsLeft);
    EXPECT_EQ(std::filesystem::exists(inst.home("system/depts.xml")), c.deptsLeft);
    EXPECT_EQ(std::filesystem::exists(inst.home("system/users")), c.usersLeft);
    EXPECT_EQ(std::filesystem::exists(inst.home("system/users.xml")), c.usersLeft);
  }
}

TEST(UserAuthCache, PageInfoTrailer) {
  qztest::TempDir dir;
  std::string f = dir.file("q.inf");
  PAGINATIONINFO info{};
  // Two pairs of counters in little-endian order. The call must skip the first pair, 1 and
  // 0xFFFFFFFF, and return the last, 2 and 7.
  WriteFile(f, std::string("\x01\x00\x00\x00\xFF\xFF\xFF\xFF\x02\x00\x00\x00\x07\x00\x00\x00", 16));
  ASSERT_EQ(LoadPageInfo(f.c_str(), &info), 0u);
  EXPECT_EQ(info.ulCurrentPageCnt, 2u);
  EXPECT_EQ(info.ulTotalPageCnt, 7u);
  WriteFile(f, std::string("\x03\x00\x00", 3));
  EXPECT_EQ(LoadPageInfo(f.c_str(), &info), static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE));
  // The value of the earlier successful call must survive the failed one.
  EXPECT_EQ(info.ulCurrentPageCnt, 2u);
  EXPECT_EQ(LoadPageInfo(dir.file("none").c_str(), &info), static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE));
}

TEST(UserAuthCache, FormStyleRule) {
  // Inputs such as 6 and 7 carry higher bits to show that these are kept. A missing style line
  // counts as html, so 0 becomes 1, and "no" is not "False", so 1 stays 1 although the style is
  // eform.
  struct Case {
    std::string ini;
    ULONG in, out;
  } cases[] = {
      {"", 0, 0},
      {"", 1, 1},
      {"[WORK_AREA_DEFAULT]\nCORVANE_FORM_CUSTOMIZABLE=false\nDEFAULT_CORVANE_FORM_STYLE=HTML\n", 6, 7},
      {"[WORK_AREA_DEFAULT]\nCORVANE_FORM_CUSTOMIZABLE=false\nDEFAULT_CORVANE_FORM_STYLE=eform\n", 7, 6},
      {"[WORK_AREA_DEFAULT]\nCORVANE_FORM_CUSTOMIZABLE=false\n", 0, 1},
      {"[WORK_AREA_DEFAULT]\nCORVANE_FORM_CUSTOMIZABLE=no\nDEFAULT_CORVANE_FORM_STYLE=eform\n", 1, 1},
  };
  for (const auto& c : cases) {
    Installation inst(c.ini);
    inst.Run([&] {
      ULONG bits = c.in;
      EXPECT_EQ(SetTaskPadTypeofUser(&bits), 0u);
      EXPECT_EQ(bits, c.out) << c.ini;
    });
  }
}

}  // namespace
