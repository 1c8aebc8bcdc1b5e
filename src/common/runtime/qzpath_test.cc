/*
 * Checks the path functions and file helpers against real temporary directories. Paths are kept
 * for the life of a process, so the tests that depend on environment variables set them and make
 * their calls inside a child, which hands everything back as one string of '|' or newline
 * separated parts. The parent then compares or takes apart that string. Within a child the
 * variables must be set before the first path call, because later changes have no effect. The file
 * helpers keep no such state and are called directly in the test process.
 */
#include "common/runtime/qzpath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/qzchild_testutil.h"
#include "support/qztest.h"

namespace {

// A null value removes the variable, which differs from setting it to an empty string; the 1
// passed to setenv replaces a value inherited from the caller's environment.
void Env(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

// False also when stat fails, so a path that does not exist counts as no directory. Symbolic links
// are followed.
bool IsDir(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The second row shows several rules at once: "[server]" matches SERVER in any case, "/srv/h/"
// loses its slash and wins over $HOME, and the absent QUEUEATT falls back to the configured home,
// giving "/srv/h/queueatt".
TEST(ProgramPaths, SettingsAndFallbacksTable) {
  qztest::TempDir dir;
  struct Case {
    const char* name;
    const char* ini;   // server.ini content, null: none
    const char* home;  // $HOME
    std::string want;  // bin | ini | home | system ini | queue | queueatt | attach
  } cases[] = {
      {"no HOME setting", nullptr, "/home/a",
       dir.path() + "|" + dir.path() + "/server.ini|/home/a/qzserver|/home/a/qzserver/system/qzsystem.ini|"
                    "/home/a/qzserver/queue|/home/a/qzserver/queueatt|/home/a/qzserver/attach"},
      {"settings", "[server]\nHOME=/srv/h/\nQUEUE=/q/abs\nATTACH=/att\n", "/home/a",
       dir.path() + "|" + dir.path() + "/server.ini|/srv/h|/srv/h/system/qzsystem.ini|/q/abs|/srv/h/queueatt|/att"},
  };
  for (const Case& c : cases) {
    if (c.ini) {
      qztest::WriteFile(dir.file("server.ini"), c.ini);
    } else {
      // Clears a file left by an earlier row, so rows can be reordered; the result is ignored
      // because there may be nothing to remove.
      unlink(dir.file("server.ini").c_str());
    }
    std::string got = qztest::InChild([&] {
      Env("CORVANE", (dir.path() + "/").c_str());  // one trailing '/' is dropped
      Env("HOME", c.home);
      return std::string(GetBinDir()) + "|" + GetServerIniPath() + "|" + GetHomePath() + "|" + GetSystemIniPath() +
             "|" + GetQueuePath() + "|" + GetQueueAttPath() + "|" + GetAttachPath();
    });
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ProgramPaths, ComputedOnceAndAnnounced) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=/first\n");
  // Capturing has to start before the child does, since the child inherits the redirected output.
  testing::internal::CaptureStdout();
  std::string got = qztest::InChild([&] {
    Env("CORVANE", dir.path().c_str());
    std::string first = GetHomePath();
    // Both sources of the home path change after the first call; "/elsewhere" or "/second" in the
    // result would mean that a path was computed again.
    Env("CORVANE", "/elsewhere");
    qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=/second\n");
    return first + "|" + GetHomePath() + "|" + GetBinDir();
  });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, "/first|/first|" + dir.path());
  EXPECT_NE(out.find("SERVER: getenv('CORVANE') = [" + dir.path() + "] (path for server.ini)\n"), std::string::npos)
      << out;

  // Without CORVANE the working directory is the program directory.
  got = qztest::InChild([&] {
    Env("CORVANE", nullptr);
    // The child reports a failed chdir through its result, which then fails the comparison in the
    // parent. The parent's own working directory stays as it was.
    if (chdir(dir.path().c_str()) != 0) return std::string("chdir");
    return std::string(GetBinDir()) + "|" + GetCurrentRunningPathServerIni();
  });
  EXPECT_EQ(got, dir.path() + "|" + dir.path() + "/server.ini");
}

TEST(ClientPaths, CacheFilesAndTemporaryNames) {
  qztest::TempDir dir;
  std::string got = qztest::InChild([&] {
    Env("CORVANE", dir.path().c_str());
    Env("CORVANE_CACHE_TEMP", dir.path().c_str());
    Env("CORVANE_CLIENT_TEMP", dir.path().c_str());
    std::string r;
    // A ten-character id is split after the seventh: "1234567890" with number 42 becomes
    // "app/1234567/890/app42". The last three rows, an attachment and two parameters that would
    // climb out of the cache, give empty names and so three empty lines in the expected text.
    struct {
      EWFileType kind;
      const char* param;
      ULONG n;
    } kinds[] = {{eApp_File, "1234567890", 42},  {eAppData_File, "1234567890", 7}, {eUserIni_File, "u1", 0},
                 {eSysIni_File, "u1", 0},        {eEntrustIni_File, "", 0},        {eUsers_File, "", 0},
                 {eDepts_File, "", 0},           {eAttach_File, "1234567890", 1},  {eUserIni_File, "../x", 0},
                 {eApp_File, "..", 1}};
    for (const auto& k : kinds) {
      char name[257];
      // The filler has no terminator, so a call that left the buffer alone could not pass for one
      // that wrote "".
      std::memset(name, 'Z', sizeof name);
      GetClientFileNameByType(k.kind, k.param, k.n, 0, name);
      r += std::string(name) + "\n";
    }
    r += std::string(GetClientDirNameByType(eUsers_File, nullptr)) + "\n";
    return r;
  });
  std::string cache = dir.path() + "/qzserver/cache";
  EXPECT_EQ(got, cache + "/app/1234567/890/app42\n" + cache + "/app/1234567/890/app7.fmx\n" + cache +
                     "/dat/u1.ini\n" + cache + "/dat/su1.ini\n" + dir.path() + "/dat/entrust.ini\n" + cache +
                     "/org/users\n" + cache + "/org/depts\n\n\n\n" + cache + "/org\n");
  // Asking for names was enough to create the cache directory; the child never calls
  // GetClientCacheDir itself.
  EXPECT_TRUE(IsDir(cache));

  got = qztest::InChild([&] {
    Env("CORVANE_CACHE_TEMP", dir.path().c_str());
    Env("CORVANE_CLIENT_TEMP", dir.path().c_str());
    std::string r;
    char root[300], path[300], small[8], a[257], b[257], c[257];
    GetClientTempPathRoot(sizeof root, root);
    std::string rootStr = root;
    GetClientTempPath(sizeof path, path);
    std::memset(small, 'Z', sizeof small);
    // The length must exceed the root's length + 4: for a root of 30 characters 34 is refused and
    // 35 is the least accepted. The buffer really holds 8 bytes, so the refusal has to come before
    // any write.
    std::uint32_t rc = GetClientTempPath(rootStr.size() + 4, small);  // one byte short
    // The order of these three calls fixes the counters checked at the end. They cover an
    // extension without a dot, one with a dot, and none.
    GetClientTempFileName(nullptr, "xml", a);
    GetClientTempFileName("_qzpre", ".xml", b);
    GetClientTempFileName(nullptr, nullptr, c);
    return rootStr + "\n" + path + "\n" + std::to_string(rc) + (small[0] == 'Z' ? " untouched" : " written") +
           "\n" + a + "\n" + b + "\n" + c + "\n";
  });
  std::string root = dir.path() + "/qzserver/ctmp/";
  // rfind with position 0 tests for a prefix. It is an ASSERT because the cutting below relies on
  // this first line.
  ASSERT_EQ(got.rfind(root + "\n", 0), 0u) << got;
  std::size_t p = got.find('\n') + 1;
  std::string threadDir = got.substr(p, got.find('\n', p) - p);
  EXPECT_EQ(threadDir.rfind(root, 0), 0u);
  EXPECT_EQ(threadDir.back(), '/');
  // At most three characters and the closing '/', which is what the + 4 in the buffer rule leaves
  // room for.
  EXPECT_LE(threadDir.size() - root.size(), 4u);
  EXPECT_TRUE(IsDir(threadDir));
  EXPECT_NE(got.find("\n1225 untouched\n"), std::string::npos) << got;
  // The child's pid is unknown here; check the shape of each name instead.
  std::size_t at = got.find("1225 untouched\n") + 15;
  // The offset 15 is the length of "1225 untouched" with its newline, so names starts at the first
  // file name.
  std::string names = got.substr(at);
  std::string a = names.substr(0, names.find('\n'));
  names = names.substr(a.size() + 1);
  std::string b = names.substr(0, names.find('\n'));
  std::string c = names.substr(b.size() + 1, names.find('\n', b.size() + 1) - b.size() - 1);
  EXPECT_EQ(a.rfind(threadDir + "_qzcsut_", 0), 0u) << a;
  EXPECT_EQ(a.substr(a.size() - 4), ".xml");
  EXPECT_EQ(a.find(".."), std::string::npos);
  EXPECT_EQ(b.rfind(threadDir + "_qzpre_", 0), 0u) << b;
  EXPECT_EQ(b.substr(b.size() - 4), ".xml");
  EXPECT_EQ(b.find("..x"), std::string::npos);
  // The search starts behind the directory, whose own path may contain dots.
  EXPECT_EQ(c.find('.', threadDir.size()), std::string::npos) << c;
  // Names differ only in the counter: _<pid>_<thread>_<counter>, counters 0, 1, 2.
  EXPECT_EQ(a.substr(a.size() - 6, 2), "_0");
  // The last six characters are "_1.xml", of which the first two are taken; this works only while
  // the counter has one digit.
  EXPECT_EQ(b.substr(b.size() - 6, 2), "_1");
  EXPECT_EQ(c.substr(c.size() - 2), "_2");
}

TEST(ClientPaths, PrivateUserDirectoryUnderTmp) {
  std::string got = qztest::InChild([] {
    Env("CORVANE_CACHE_TEMP", nullptr);
    Env("CORVANE_CLIENT_TEMP", nullptr);
    return std::string(GetClientCacheDir());
  });
  std::string own = "/tmp/" + std::to_string(geteuid());
  struct stat st {};
  // Either outcome is accepted, since the state of /tmp on the test machine is not under the
  // test's control.
  if (got.rfind(own + "/", 0) == 0) {
    // lstat does not follow a symbolic link, so a link in place of the directory fails the next
    // check.
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    // 022 selects the write bits of group and others: mode 0755 gives 0, mode 0775 gives 020.
    EXPECT_EQ(st.st_mode & 022, 0u) << "group or others may write " << own;
  } else {
    // The user's directory was not safe: a fresh private one stands in.
    EXPECT_EQ(got.rfind("/tmp/qzclient.", 0), 0u) << got;
  }
  EXPECT_EQ(got.substr(got.size() - 15), "/qzserver/cache");
  EXPECT_TRUE(IsDir(got));
}

// A user's settings files are kept per server, so that two installations
// on one machine never share them: the host's bytes outside
// [A-Za-z0-9.-] escaped, the port after '_'. Another kind, a user id that
// is no file name, or a name longer than the buffer gives "". Without
// CORVANE_CACHE_TEMP the cache is below CORVANE_CLIENT_TEMP.
TEST(ClientPaths, SettingsFilesOfEachServerApart) {
  qztest::TempDir dir;
  // 250 characters plus "_1/u1.ini" already make 259, more than the 257-byte buffer, whatever the
  // length of the cache path.
  const std::string longHost(250, 'h');
  struct Row {
    EWFileType kind;
    const char* host;
    ULONG port;
    const char* user;
    const char* want;  // below the cache's "dat", or "" for none
  };
  // In "::1" each ':' becomes "%3A". Dots stay as they are, yet host ".." cannot name the parent
  // directory because the port is always appended, giving ".._0". A null host counts as an empty
  // one, while a null or empty user gives no name.
  const Row rows[] = {
      {eUserIni_File, "127.0.0.1", 7201, "u1", "127.0.0.1_7201/u1.ini"},
      {eSysIni_File, "127.0.0.1", 7201, "u1", "127.0.0.1_7201/su1.ini"},
      {eUserIni_File, "127.0.0.1", 7202, "u1", "127.0.0.1_7202/u1.ini"},
      {eUserIni_File, "web-1.Example", 80, "u1", "web-1.Example_80/u1.ini"},
      {eUserIni_File, "::1", 7201, "u1", "%3A%3A1_7201/u1.ini"},
      {eUserIni_File, "../a/b_c", 1, "u1", "..%2Fa%2Fb%5Fc_1/u1.ini"},
      {eUserIni_File, "..", 0, "u1", ".._0/u1.ini"},
      {eUserIni_File, "", 0, "u1", "_0/u1.ini"},
      {eUserIni_File, nullptr, 0, "u1", "_0/u1.ini"},
      {eUserIni_File, "h", 1, "../x", ""},
      {eUserIni_File, "h", 1, "..", ""},
      {eUserIni_File, "h", 1, "", ""},
      {eUserIni_File, "h", 1, nullptr, ""},
      {eApp_File, "h", 1, "u1", ""},
      {eUserIni_File, longHost.c_str(), 1, "u1", ""},
  };
  std::string got = qztest::InChild([&] {
    Env("CORVANE_CACHE_TEMP", nullptr);
    Env("CORVANE_CLIENT_TEMP", dir.path().c_str());
    std::string r;
    for (const Row& row : rows) {
      char name[257];
      std::memset(name, 'Z', sizeof name);
      GetClientSettingsFileName(row.kind, row.host, row.port, row.user, name);
      r += std::string(name) + "\n";
    }
    return r;
  });
  std::string want;
  // Rows without a name add just a newline, with no cache path in front, so both strings keep one
  // line per row.
  for (const Row& row : rows)
    want += (*row.want != '\0' ? dir.path() + "/qzserver/cache/dat/" + row.want : std::string()) + "\n";
  EXPECT_EQ(got, want);
}

TEST(FileHelpers, NamePartsTable) {
  struct Case {
    const char* in;
    const char* dir;
  } dirs[] = {{"a/b/c", "a/b"}, {"a/b/", "a"}, {"abc", "."}, {"/abc", "/"}, {"/", "/"}, {"a//b", "a"}, {"", "."}};
  for (const Case& c : dirs) {
    char out[32];
    EXPECT_STREQ(GetDirName(out, c.in), c.dir) << c.in;
  }
  // A null path must leave the earlier content in place and still return the buffer.
  char out[32] = "keep";
  EXPECT_STREQ(GetDirName(out, nullptr), "keep");

  // The second row has a suffix equal to the whole name, which is therefore not cut. In the last
  // row the dot belongs to the directory and gives no extension.
  struct Base {
    const char* in;
    const char* ext;
    const char* base;
    const char* extName;
  } bases[] = {{"dir/file.zip", ".zip", "file", ".zip"},
               {"dir/file.zip", "file.zip", "file.zip", ".zip"},
               {"file.tar.gz", nullptr, "file.tar.gz", ".gz"},
               {"dir/", nullptr, "", ""},
               {"d.x/name", "", "name", ""}};
  for (const Base& b : bases) {
    char o[32];
    EXPECT_STREQ(GetBaseName(o, b.in, b.ext), b.base) << b.in;
    EXPECT_STREQ(GetExtName(o, b.in), b.extName) << b.in;
  }
}

TEST(FileHelpers, MakeDirectories) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("plain"), "x");
  EXPECT_EQ(sk_mkdir(dir.file("plain").c_str(), 0755), 0u);  // exists as anything
  // A regular file stands where a parent directory is needed, so creation fails.
  EXPECT_EQ(sk_mkdir(dir.file("plain/sub").c_str(), 0755), 3000u);
  EXPECT_EQ(sk_mkdir(dir.file("x/y/z/").c_str(), 0700), 0u);
  EXPECT_TRUE(IsDir(dir.file("x/y/z")));
  struct stat st {};
  ASSERT_EQ(stat(dir.file("x/y").c_str(), &st), 0);
  // The intermediate directory must carry the requested mode too. A usual umask such as 022 does
  // not touch 0700, so the exact comparison holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // The relative path needs a changed working directory, which the whole test process shares. This
  // check is an EXPECT so that the directory is restored even when it fails.
  EXPECT_EQ(sk_mkdir("a/b/c", 0755), 0u);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(IsDir(dir.file("a/b/c")));

  EXPECT_EQ(PreMakeDir(dir.file("p/q/file.txt").c_str()), 0u);
  EXPECT_TRUE(IsDir(dir.file("p/q")));
  EXPECT_FALSE(IsDir(dir.file("p/q/file.txt")));
}

TEST(FileHelpers, CopyFileResults) {
  qztest::TempDir dir;
  std::string content(20000, 'q');
  // Offset 8191 ends the first 8192 bytes and 19999 is the last byte; distinct letters there
  // reveal a shift or loss that a run of equal bytes would hide.
  content[8191] = 'A';
  content[19999] = 'Z';
  qztest::WriteFile(dir.file("src"), content);

  EXPECT_EQ(copyfile(dir.file("missing").c_str(), dir.file("t1").c_str()), 1001u);
  // A source that cannot be opened must not leave an empty target behind.
  EXPECT_NE(access(dir.file("t1").c_str(), F_OK), 0);
  EXPECT_EQ(copyfile(dir.file("src").c_str(), dir.file("no/dir/t").c_str()), 1000u);
  EXPECT_EQ(copyfile(dir.file("src").c_str(), dir.file("t2").c_str()), 0u);
  EXPECT_EQ(qztest::ReadFile(dir.file("t2")), content);
  // Opening a directory for reading succeeds, and only the read fails, hence 1002 and not 1001.
  EXPECT_EQ(copyfile(dir.path().c_str(), dir.file("t3").c_str()), 1002u);  // a directory cannot be read
  EXPECT_EQ(QZCopyFile(dir.file("src").c_str(), dir.file("made/here/t4").c_str()), 0u);
  EXPECT_EQ(qztest::ReadFile(dir.file("made/here/t4")), content);

  int fd = open(dir.file("src").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(filelength(fd), 20000u);
  EXPECT_EQ(filelength2(fd), 20000u);
  close(fd);
  // With filelength a bad descriptor looks like an empty file; filelength2 tells them apart.
  EXPECT_EQ(filelength(-1), 0u);
  EXPECT_EQ(filelength2(-1), 4294967295u);
}

TEST(FileHelpers, DeleteTempFilesByPattern) {
  qztest::TempDir dir;
  // Both stars may match nothing, as in "_qz.x", but the name must begin with "_qz" and have a dot
  // after it; each kept name breaks one of these conditions.
  const char* gone[] = {"_qzA.tmp", "_qz.x", "_qzcsut_1_2_3.xml"};
  const char* kept[] = {"_qzB", "x_qz.t", "_q.z", "other.tmp"};
  for (const char* n : gone) qztest::WriteFile(dir.file(n), "");
  for (const char* n : kept) qztest::WriteFile(dir.file(n), "");
  // This name matches the pattern, so it survives only because it is a directory.
  ASSERT_EQ(mkdir(dir.file("_qzdir.d").c_str(), 0700), 0);
  // The pattern is appended directly to the argument; without the final '/' it would match names
  // beside the directory instead of inside it.
  QZDeleteTempFiles((dir.path() + "/").c_str());
  for (const char* n : gone) EXPECT_NE(access(dir.file(n).c_str(), F_OK), 0) << n;
  for (const char* n : kept) EXPECT_EQ(access(dir.file(n).c_str(), F_OK), 0) << n;
  EXPECT_TRUE(IsDir(dir.file("_qzdir.d")));
}
