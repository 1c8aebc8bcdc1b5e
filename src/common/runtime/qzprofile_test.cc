/*
 * Drives the INI reader and writer and a few text helpers against real files in a temporary
 * directory. The two big tests are tables: a row holds the arguments, the wanted text or file
 * image and the wanted return, and a loop makes the call and names the row on failure. Reader rows
 * share one file written from kIni, while each writer row gets a directory of its own, so no edit
 * leaks into the next row. Other tests cover over-long lines, the lock file, the file mode and
 * concurrent writers, and read results back through the reader.
 */
#include "common/runtime/qzprofile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/qztest.h"

namespace {

// Each group of lines sets up one parsing rule that the reader table relies on. Nothing named Key
// may be added under [system], because two rows expect the default there although [Other] has such
// an entry. [Dup] occurs twice and holds both K and k, so the values first, second and third tell
// which entry was picked.
const char kIni[] =
    "; comment line\n"
    "[system]\n"
    "Port = 1\n"
    "Host=  alpha\n"
    "Name=abcdef\n"
    "Eq=a=b\n"
    "Tab=\tv  \n"
    "no equals sign here\n"
    "[x]=1\n"
    "After=yes\n"
    "[Other]\n"
    "Key=other\n"
    "[Commented] ; note\n"
    "C=1\n"
    "[CRLF]\r\n"
    "Val=crlf\r\n"
    "[Empty]\n"
    "Key=\n"
    "[Dup]\n"
    "K=first\n"
    "k=second\n"
    "[Dup]\n"
    "K=third\n";

}  // namespace

// The two kinds of result are cut differently: the value 'abcdef' with cb 5 gives 3 characters, cb
// - 2, while the default 'dflt' with cb 3 gives 2, cb - 1. Otherwise ret is the length of the
// delivered text, so a default of four characters returns 4 and an empty entry returns 0.
TEST(ProfileReader, KeyMatchingAndTruncationTable) {
  qztest::TempDir dir;
  std::string path = dir.file("server.ini");
  qztest::WriteFile(path, kIni);
  struct Case {
    const char* section;
    const char* key;
    // The size told to the reader. It must not exceed 64, since the loop's buffer has 65 bytes and
    // buf[cb] serves as the guard byte.
    int cb;
    const char* want;
    int ret;
  } cases[] = {
      {"system", "Port", 64, "dflt", 4},      // 'Port = 1' has the key 'Port '
      {"system", "Port ", 64, "1", 1},
      {"system", "Host", 64, "alpha", 5},     // leading blanks skipped
      {"SYSTEM", "hOST", 64, "alpha", 5},     // case folded on both names
      {"system", "Name", 5, "abc", 3},        // cut to cb - 2
      {"system", "Name", 2, "", 0},
      {"system", "Name", 1, "", 0},
      {"system", "Eq", 64, "a=b", 3},
      {"system", "Tab", 64, "v  ", 3},        // trailing blanks stay
      {"system", "After", 64, "yes", 3},      // '[x]=1' is an entry, not a section end
      {"system", "Key", 64, "dflt", 4},       // the section ends at [Other]
      {"Other", "Key", 64, "other", 5},
      {"Commented", "C", 64, "dflt", 4},      // header with a comment is another line
      {"CRLF", "Val", 64, "crlf", 4},
      {"Empty", "Key", 64, "", 0},            // present but empty: no default
      {"Dup", "k", 64, "first", 5},           // first entry, first header
      {"Missing", "Key", 64, "dflt", 4},
      {"system", "Key", 3, "df", 2},          // the default never overruns the buffer
  };
  for (const Case& c : cases) {
    char buf[65];
    std::memset(buf, 'Z', sizeof buf);
    int ret = jzGetPrivateProfileString(c.section, c.key, "dflt", buf, c.cb, path.c_str());
    EXPECT_STREQ(buf, c.want) << c.section << "/" << c.key << " cb=" << c.cb;
    EXPECT_EQ(ret, c.ret) << c.section << "/" << c.key << " cb=" << c.cb;
    EXPECT_EQ(buf[c.cb], 'Z') << "wrote past the buffer";
  }
  char buf[16];
  // Missing file: the default without its line ends; the return counts the default as passed.
  EXPECT_EQ(jzGetPrivateProfileString("system", "Host", "d\r\n", buf, 16, dir.file("none.ini").c_str()), 3);
  EXPECT_STREQ(buf, "d");
}

// The line has 5 + 1500 = 1505 characters. The first piece takes 1023 of them, which leaves 1018
// for the value; the other 482 form a line without an equals sign, and that line must not keep
// Next from being found.
TEST(ProfileReader, LongLineIsSplitIntoLines) {
  qztest::TempDir dir;
  std::string path = dir.file("long.ini");
  qztest::WriteFile(path, "[s]\nLong=" + std::string(1500, 'x') + "\nNext=1\n");
  // Much larger than a line can be, so the cut comes from the line limit and not from the buffer
  // size.
  std::vector<char> buf(4000);
  int ret = jzGetPrivateProfileString("s", "Long", "", buf.data(), 4000, path.c_str());
  EXPECT_EQ(ret, 1023 - 5);  // a line holds at most 1023 characters
  char small[8];
  EXPECT_EQ(jzGetPrivateProfileString("s", "Next", "", small, 8, path.c_str()), 1);
}

TEST(ProfileWriter, EditsTable) {
  struct Case {
    const char* name;
    const char* before;  // null: no file
    const char* section;
    // Null together with a null value removes the whole section: its header and the lines up to
    // the next header, comments included.
    const char* key;
    // Null deletes the entry. A replaced entry takes the key's spelling from the call, so k=1
    // written through K becomes K=9, while an existing header keeps its own spelling.
    const char* value;
    const char* after;  // null: no file
    // 1 when the file was changed; 0 when there was nothing to delete or the arguments were
    // refused, and then the after image equals the before image.
    int ret;
  } cases[] = {
      {"create", nullptr, "A", "k", "v", "[A]\nk=v\n\n", 1},
      {"delete entry of missing file", nullptr, "A", "k", nullptr, nullptr, 0},
      {"delete section of missing file", nullptr, "A", nullptr, nullptr, nullptr, 0},
      {"replace keeps the rest", "; c\n[A]\nk=1\nm=2\n\n[B]\nk=3\n", "A", "K", "9",
       "; c\n[A]\nK=9\nm=2\n\n[B]\nk=3\n", 1},
      {"add at the empty line", "; c\n[A]\nk=1\nm=2\n\n[B]\nk=3\n", "A", "n", "5",
       "; c\n[A]\nk=1\nm=2\nn=5\n\n[B]\nk=3\n", 1},
      {"add before the next header", "[A]\nk=1\n[B]\nk=3\n", "A", "n", "5", "[A]\nk=1\nn=5\n\n[B]\nk=3\n", 1},
      {"add at the end", "[A]\nk=1\n", "A", "n", "5", "[A]\nk=1\nn=5\n\n", 1},
      {"add after a last line without line feed", "[A]\nk=1", "A", "n", "5", "[A]\nk=1\nn=5\n\n", 1},
      {"new section", "[A]\nk=1\n", "C", "x", "y", "[A]\nk=1\n[C]\nx=y\n\n", 1},
      {"new section after a last line without line feed", "[A]\nk=1", "C", "x", "y",
       "[A]\nk=1\n[C]\nx=y\n\n", 1},
      {"key with a blank is another key", "[A]\nPort = 1\n", "A", "Port", "2", "[A]\nPort = 1\nPort=2\n\n", 1},
      {"header matched without case", "[system]\nk=1\n", "SYSTEM", "k", "2", "[system]\nk=2\n", 1},
      {"delete entry", "[A]\nk=1\nm=2\n[B]\nm=3\n", "A", "m", nullptr, "[A]\nk=1\n[B]\nm=3\n", 1},
      {"delete missing entry", "[A]\nk=1\n[B]\nm=3\n", "A", "m", nullptr, "[A]\nk=1\n[B]\nm=3\n", 0},
      {"delete entry of missing section", "[A]\nk=1\n", "Z", "k", nullptr, "[A]\nk=1\n", 0},
      {"delete entry, first header only", "[A]\nk=1\n[B]\n[A]\nk=2\n", "A", "k", nullptr,
       "[A]\n[B]\n[A]\nk=2\n", 1},
      {"delete section keeps the next header", "x=0\n[A]\nk=1\n; c\n[B]\nm=3\n", "a", nullptr, nullptr,
       "x=0\n[B]\nm=3\n", 1},
      {"delete last section", "x=0\n[A]\nk=1\n[B]\nm=3\n", "B", nullptr, nullptr, "x=0\n[A]\nk=1\n", 1},
      {"delete missing section", "[A]\nk=1\n", "Q", nullptr, nullptr, "[A]\nk=1\n", 0},
      {"no section", "[A]\nk=1\n", nullptr, "k", "v", "[A]\nk=1\n", 0},
      {"line break in value refused", "[A]\nk=1\n", "A", "k", "2\n[B]", "[A]\nk=1\n", 0},
      {"equals sign in key refused", "[A]\nk=1\n", "A", "k=x", "2", "[A]\nk=1\n", 0},
  };
  for (const Case& c : cases) {
    // Every row uses the name t.ini, and rows with a null before need that file to be absent, so
    // the directory cannot be shared.
    qztest::TempDir dir;
    std::string path = dir.file("t.ini");
    if (c.before) qztest::WriteFile(path, c.before);
    EXPECT_EQ(jzWritePrivateProfileString(c.section, c.key, c.value, path.c_str()), c.ret) << c.name;
    if (c.after) {
      EXPECT_EQ(qztest::ReadFile(path), c.after) << c.name;
    } else {
      // F_OK asks only whether the file exists, so a deletion that left an empty file behind would
      // fail here.
      EXPECT_NE(access(path.c_str(), F_OK), 0) << c.name;
    }
    // Only the target and, once a write was tried, its lock file remain.
    int others = 0;
    for (const char* suffix : {".tmp"}) {
      // The name contains the process id: for process 1234 it is t.ini.1234.tmp.
      std::string tmp = path + "." + std::to_string(getpid()) + suffix;
      others += access(tmp.c_str(), F_OK) == 0;
    }
    EXPECT_EQ(others, 0) << c.name;
  }
}

TEST(ProfileWriter, LockFileAndModeKept) {
  qztest::TempDir dir;
  std::string path = dir.file("m.ini");
  qztest::WriteFile(path, "[A]\nk=1\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(QZWritePrivateProfileString("A", "k", "2", path.c_str()), 1);
  EXPECT_EQ(qztest::ReadFile(path + ".lck"), "LOCK");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  char buf[8];
  jzGetPrivateProfileString("A", "k", "", buf, 8, path.c_str());
  EXPECT_STREQ(buf, "2");
}

// Four threads put forty different keys, t0k0 to t3k9, into one section. If two calls started from
// the same file content, the later one would drop the other's entry, and the read-back would yield
// the empty default.
TEST(ProfileWriter, ThreadsDoNotLoseEntries) {
  qztest::TempDir dir;
  std::string path = dir.file("threads.ini");
  constexpr int kThreads = 4, kKeys = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; path can be a
    // reference because the joins come before it goes out of scope.
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
        // The key is its own value, so an entry with mixed-up text is noticed as well as a lost
        // one.
        EXPECT_EQ(jzWritePrivateProfileString("S", key.c_str(), key.c_str(), path.c_str()), 1);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
      char buf[32];
      jzGetPrivateProfileString("S", key.c_str(), "", buf, sizeof buf, path.c_str());
      EXPECT_EQ(std::string(buf), key);
    }
  }
}

// DeleteNewlineChar must remove the whole run of line ends, here two CR LF pairs, and
// MakeUpperString drops the line end besides changing the case.
TEST(ProfileHelpers, CaseAndLineEnds) {
  char s[] = "ab\r\n\r\n";
  DeleteNewlineChar(s);
  EXPECT_STREQ(s, "ab");
  char u[] = "Mixed-case 1\n";
  MakeUpperString(u);
  EXPECT_STREQ(u, "MIXED-CASE 1");
  EXPECT_EQ(UpperStrcmp("abc", "ABC"), 0);
  EXPECT_LT(UpperStrcmp("abc", "ABD"), 0);
  const char* hay = "Server Name";
  // The match begins at index 4, yet the wanted result is hay itself: the pointer tells whether
  // the text was found, not where.
  EXPECT_EQ(UpperStrstr(hay, "er na"), hay);
  EXPECT_EQ(UpperStrstr(hay, "xyz"), nullptr);
}
