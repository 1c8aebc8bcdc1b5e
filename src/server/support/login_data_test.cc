#include "server/support/login_data.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"
#include "support/qztest.h"
#include "server/support/qzlog.h"

namespace {

// One program directory for the process (the program directory is settled
// once per process): server.ini with a private temporary root and ports.
const std::string& ProgramDir() {
  static qztest::TempDir dir;
  static const bool ready = [] {
    setenv("CORVANE", dir.path().c_str(), 1);
    qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.path() + "\nTEMP=" + dir.path() +
                                                  "/tmp\n[DBIPC]\nPIPE_A=7811\nPipe_B=7822\n");
    // The installation's cipher keys, which login.dat is enciphered under:
    // fixed ones of this test, so that the enciphered bytes are known.
    mkdir(dir.file("dat").c_str(), 0700);
    qztest::WriteFile(dir.file("dat/qzcipher.key"),
                      "[Cipher]\nSTRINGKEY=5A3C9E17B2D4F60812A7C3E95B1D0F64\nLOGINKEY=7E21C4A98F3B6D05E1A2937C4B8D6F10\n");
    chmod(dir.file("dat/qzcipher.key").c_str(), 0600);
    return true;
  }();
  (void)ready;
  return dir.path();
}

std::string Dat(const char* name) { return ProgramDir() + "/dat/" + name; }

DBLOGINDATA Entry(const char* user, const char* password, const char* conn, const char* db, const char* pipe) {
  DBLOGINDATA e;
  std::memset(&e, 0, sizeof e);
  std::snprintf(e.szUserName, sizeof e.szUserName, "%s", user);
  std::snprintf(e.szPassword, sizeof e.szPassword, "%s", password);
  std::snprintf(e.szConnStr, sizeof e.szConnStr, "%s", conn);
  std::snprintf(e.szDatabaseName, sizeof e.szDatabaseName, "%s", db);
  std::snprintf(e.szPipeName, sizeof e.szPipeName, "%s", pipe);
  return e;
}

std::string Gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return out;
}

void Gzip(const std::string& path, const std::string& data) {
  gzFile f = gzopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(gzwrite(f, data.data(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
  gzclose(f);
}

std::string Field(const std::string& text, size_t width) { return text + std::string(width - text.size(), '\0'); }

std::string Le32(std::uint32_t n) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return s;
}

std::string Enc(const std::string& data, bool binary) {
  char* out = nullptr;
  std::uint32_t len = 0;
  EXPECT_EQ(qzEncrypt(data.data(), static_cast<std::uint32_t>(data.size()), &out, &len, binary), 0u);
  std::string s(out, len);
  VyFree(out);
  return s;
}

std::string Dec(const std::string& data, bool binary) {
  char* out = nullptr;
  std::uint32_t len = 0;
  EXPECT_EQ(qzDecrypt(data.data(), static_cast<std::uint32_t>(data.size()), &out, &len, binary), 0u);
  std::string s(out, len);
  VyFree(out);
  return s;
}

struct List {
  DBLOGINDATA* p = nullptr;
  ULONG n = 0;
  char version[12] = {};
  std::uint32_t rc = 0;
  List() { rc = GetLoginDataList(version, &p, &n); }
  ~List() { VyFree(p); }
};

// Number of files left in the server temporary directories.
int TempFiles() {
  int count = 0;
  std::string root = ProgramDir() + "/tmp";
  DIR* d = opendir(root.c_str());
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    DIR* sub = opendir((root + "/" + e->d_name).c_str());
    if (sub == nullptr) continue;
    while (dirent* f = readdir(sub)) count += f->d_name[0] != '.';
    closedir(sub);
  }
  closedir(d);
  return count;
}

class LoginData : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dat = ProgramDir() + "/dat";
    mkdir(dat.c_str(), 0700);
    unlink(Dat("login.dat").c_str());
    unlink(Dat("login.xml").c_str());
  }
};

}  // namespace

TEST_F(LoginData, FileLayoutGoldenBytes) {
  DBLOGINDATA e[] = {Entry("scott", "tiger", "host=db1", "orcl", "PIPE_A")};
  ASSERT_EQ(WriteLoginDataList(e, 1), 0u);
  struct stat st;
  ASSERT_EQ(stat(Dat("login.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string file = Gunzip(Dat("login.dat"));
  ASSERT_GT(file.size(), 12u);
  EXPECT_EQ(file.substr(0, 12), std::string("12.04.00.00\0", 12));
  // The password "tiger" under the login-data key of this test's key file.
  const std::string password = "S7:2=Pkc82H";
  EXPECT_EQ(Enc("tiger", false), password);
  const std::string body = Field("scott", 255) + std::string("\x0b\x00\x00\x00", 4) + password +
                           Field("host=db1", 255) + Field("orcl", 255) + Field("PIPE_A", 128);
  EXPECT_EQ(Dec(file.substr(12), true), body);
  EXPECT_EQ(file.substr(12), Enc(body, true));
}

TEST_F(LoginData, WriteThenReadKeepsEntriesWithPipeNames) {
  std::string long_password(50, 'p');
  DBLOGINDATA e[] = {Entry("u1", "pw1", "conn1", "db1", "PIPE_A"), Entry("skipped", "x", "c", "d", ""),
                     Entry("u2", long_password.c_str(), "conn2", "", "Pipe_B")};
  ASSERT_EQ(WriteLoginDataList(e, 3), 0u);
  List l;
  ASSERT_EQ(l.rc, 0u);
  EXPECT_STREQ(l.version, "12.04.00.00");
  ASSERT_EQ(l.n, 2u);
  EXPECT_STREQ(l.p[0].szUserName, "u1");
  EXPECT_STREQ(l.p[0].szPassword, "pw1");
  EXPECT_STREQ(l.p[0].szConnStr, "conn1");
  EXPECT_STREQ(l.p[0].szDatabaseName, "db1");
  EXPECT_STREQ(l.p[0].szPipeName, "PIPE_A");
  EXPECT_STREQ(l.p[1].szPassword, long_password.substr(0, 49).c_str());  // 49 characters kept
  EXPECT_STREQ(l.p[1].szPipeName, "Pipe_B");
  EXPECT_EQ(TempFiles(), 0);
}

TEST_F(LoginData, LookUpByPipeNameWithoutRegardToCase) {
  DBLOGINDATA e[] = {Entry("u1", "secret-one", "conn-secret", "db1", "PIPE_A"),
                     Entry("u2", "secret-two", "c2", "db2", "Pipe_B")};
  ASSERT_EQ(WriteLoginDataList(e, 2), 0u);
  qztest::WriteFile(ProgramDir() + "/_DEBUG_QZSUT", "");
  char user[256], pw[51], conn[256], db[256], pipe[129] = "pipe_b";
  testing::internal::CaptureStdout();
  std::uint32_t rc = GetLoginInfo(user, pw, conn, db, pipe);
  std::string log = testing::internal::GetCapturedStdout();
  unlink((ProgramDir() + "/_DEBUG_QZSUT").c_str());
  ASSERT_EQ(rc, 0u);
  EXPECT_STREQ(user, "u2");
  EXPECT_STREQ(pw, "secret-two");
  EXPECT_STREQ(conn, "c2");
  EXPECT_STREQ(db, "db2");
  EXPECT_STREQ(pipe, "Pipe_B");  // as stored
  EXPECT_NE(log.find("pipe_b"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);  // neither password nor connection string

  char other[129] = "NO_SUCH_PIPE";
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetLoginInfo(user, pw, conn, db, other), static_cast<std::uint32_t>(QZ_NO_SUCH_ENTRY));
  log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("The entry for 'NO_SUCH_PIPE' is NOT found"), std::string::npos);
}

TEST_F(LoginData, MissingEmptyAndDamagedFiles) {
  char user[256], pw[51], conn[256], db[256], pipe[129] = "PIPE_A";
  {
    List l;
    EXPECT_EQ(l.rc, static_cast<std::uint32_t>(QZ_NO_SUCH_FILE));
    EXPECT_EQ(GetLoginInfo(user, pw, conn, db, pipe), static_cast<std::uint32_t>(QZ_NO_SUCH_ENTRY));
  }
  // An empty list leaves only the stamp, which reads back as an empty list.
  ASSERT_EQ(WriteLoginDataList(nullptr, 0), 0u);
  EXPECT_EQ(Gunzip(Dat("login.dat")), std::string("12.04.00.00\0", 12));
  {
    List l;
    EXPECT_EQ(l.rc, 0u);
    EXPECT_EQ(l.n, 0u);
    EXPECT_EQ(GetLoginInfo(user, pw, conn, db, pipe), static_cast<std::uint32_t>(QZ_NO_SUCH_ENTRY));
  }

  const std::string good = Field("u", 255) + Le32(11) + Enc("pw", false) + Field("c", 255) + Field("d", 255) +
                           Field("PIPE_A", 128);
  struct Case {
    const char* what;
    std::string body;
    ULONG entries;  // handed over, the last one partly read
  } cases[] = {
      {"password length above 100", good + Field("v", 255) + Le32(101) + std::string(101, '0'), 2},
      {"record cut in the pipe name", good + good.substr(0, good.size() - 1), 2},
      {"record cut in the user name", good + "abc", 2},
  };
  for (const auto& k : cases) {
    Gzip(Dat("login.dat"), std::string("12.04.00.00\0", 12) + Enc(k.body, true));
    List l;
    EXPECT_EQ(l.rc, static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE)) << k.what;
    EXPECT_EQ(l.n, k.entries) << k.what;
    if (l.n > 0) {
      EXPECT_STREQ(l.p[0].szPipeName, "PIPE_A") << k.what;
    }
  }
  EXPECT_EQ(TempFiles(), 0);
}

TEST_F(LoginData, OlderVersionsClimbToTheCurrentOne) {
  const std::string enc_pw = Enc("tiger", false);
  struct Case {
    const char* what;
    std::string file;
    const char* db;
  } cases[] = {
      {"unstamped", Field("scott", 20) + Field("tiger", 20) + Field("host=db1", 20) + Field("PIPE_A", 128), ""},
      {"08.07.03.00",
       std::string("08.07.03.00\0", 12) + Field("scott", 255) + Field("tiger", 50) + Field("host=db1", 255) +
           Field("PIPE_A", 128),
       ""},
      {"09.00.05.00",
       std::string("09.00.05.00\0", 12) +
           Enc(Field("scott", 255) + Le32(static_cast<std::uint32_t>(enc_pw.size())) + enc_pw +
                   Field("host=db1", 255) + Field("PIPE_A", 128),
               true),
       ""},
  };
  for (const auto& k : cases) {
    unlink(Dat("login.xml").c_str());
    Gzip(Dat("login.dat"), k.file);
    qztest::WriteFile(Dat("login.xml"), "stale");
    {
      List l;
      ASSERT_EQ(l.rc, 0u) << k.what;
      EXPECT_STREQ(l.version, "12.04.00.00") << k.what;
      ASSERT_EQ(l.n, 1u) << k.what;
      EXPECT_STREQ(l.p[0].szUserName, "scott");
      EXPECT_STREQ(l.p[0].szPassword, "tiger");
      EXPECT_STREQ(l.p[0].szConnStr, "host=db1");
      EXPECT_STREQ(l.p[0].szDatabaseName, k.db);
      EXPECT_STREQ(l.p[0].szPipeName, "PIPE_A");
    }
    // On disk the file is now current, 0600, and the alias cache is gone.
    std::string now = Gunzip(Dat("login.dat"));
    EXPECT_EQ(now.substr(0, 12), std::string("12.04.00.00\0", 12)) << k.what;
    EXPECT_EQ(Dec(now.substr(12), true), Field("scott", 255) + Le32(11) + enc_pw + Field("host=db1", 255) +
                                             Field("", 255) + Field("PIPE_A", 128))
        << k.what;
    struct stat st;
    ASSERT_EQ(stat(Dat("login.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(access(Dat("login.xml").c_str(), F_OK), 0);
  }
  EXPECT_EQ(TempFiles(), 0);
}

TEST_F(LoginData, UnknownStampAfterConversionStartedIsRefused) {
  qztest::TempDir dir;
  std::string copy = dir.file("copy");
  qztest::WriteFile(copy, std::string("99.99.99.99\0", 12) + std::string(188, 'x'));
  char login[257], tmp[257];
  std::snprintf(login, sizeof login, "%s", dir.file("login.dat").c_str());
  std::snprintf(tmp, sizeof tmp, "%s", copy.c_str());
  EXPECT_EQ(ConvertOldLoginInfoToNewLoginInfo(login, tmp, 0), static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  qztest::WriteFile(copy, "short");
  EXPECT_EQ(ConvertOldLoginInfoToNewLoginInfo(login, tmp, 1), static_cast<std::uint32_t>(QZ_CANNOT_READ_FILE));
  EXPECT_NE(access(login, F_OK), 0);  // nothing written
}

TEST_F(LoginData, PipeNamesWithTheirPorts) {
  DBLOGINDATA e[] = {Entry("u1", "p", "c", "d", "PIPE_A"), Entry("u2", "p", "c", "d", "pipe_b"),
                     Entry("u3", "p", "c", "d", "PIPE_C")};
  ASSERT_EQ(WriteLoginDataList(e, 3), 0u);
  ULONG count = 0;
  ULONG* ports = nullptr;
  char* names = nullptr;
  ASSERT_EQ(GetOtherPipeNameAndPortList(&count, &ports, &names), 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(names, "PIPE_A");
  EXPECT_STREQ(names + 128, "pipe_b");
  EXPECT_STREQ(names + 256, "PIPE_C");
  EXPECT_EQ(ports[0], 7811u);
  EXPECT_EQ(ports[1], 7822u);  // keys without regard to case
  EXPECT_EQ(ports[2], 7801u);  // default
  VyFree(ports);
  VyFree(names);

  unlink(Dat("login.dat").c_str());
  ports = reinterpret_cast<ULONG*>(1);
  EXPECT_EQ(GetOtherPipeNameAndPortList(&count, &ports, &names), static_cast<std::uint32_t>(QZ_NO_SUCH_FILE));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ports, nullptr);
  EXPECT_EQ(names, nullptr);
}

TEST_F(LoginData, AliasListIsCachedAndRebuiltAfterAWrite) {
  DBLOGINDATA e[] = {Entry("scott", "tiger", "host=a&b", "db", "PIPE_A")};
  ASSERT_EQ(WriteLoginDataList(e, 1), 0u);
  char path[257];
  ASSERT_EQ(GetLoginInfoXML(path), 0u);
  const std::string expected =
      "<?xml version='1.0' encoding='utf-8'?><QZRECORDSET NAME=\"QZDBAliases\" RECORD=\"QZDBALIAS\" "
      "RECORDCOUNT=\"1\"><QZRECBODY><QZDBALIAS><NAME>PIPE_A</NAME><LOGINID>scott</LOGINID>"
      "<CONNECTIONSTRING>host=a&amp;b</CONNECTIONSTRING></QZDBALIAS></QZRECBODY></QZRECORDSET>\n";
  EXPECT_EQ(qztest::ReadFile(path), expected);
  EXPECT_EQ(unlink(path), 0);
  EXPECT_EQ(Gunzip(Dat("login.xml")), expected);

  // Served from the cache: a change of login.xml shows.
  Gzip(Dat("login.xml"), "cached");
  ASSERT_EQ(GetLoginInfoXML(path), 0u);
  EXPECT_EQ(qztest::ReadFile(path), "cached");
  EXPECT_EQ(unlink(path), 0);

  // A new login.dat drops the cache; the next call builds it again.
  DBLOGINDATA f[] = {Entry("adams", "x", "c", "db", "PIPE_B")};
  ASSERT_EQ(WriteLoginDataList(f, 1), 0u);
  EXPECT_NE(access(Dat("login.xml").c_str(), F_OK), 0);
  ASSERT_EQ(GetLoginInfoXML(path), 0u);
  EXPECT_NE(qztest::ReadFile(path).find("<NAME>PIPE_B</NAME><LOGINID>adams</LOGINID>"), std::string::npos);
  EXPECT_EQ(qztest::ReadFile(path).find("tiger"), std::string::npos);
  EXPECT_EQ(unlink(path), 0);
  EXPECT_EQ(TempFiles(), 0);
}
