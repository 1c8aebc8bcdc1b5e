// Process file paths, versions, the archive copy and plain bodies, on disk
// with the scripted adapter for the process row. Each test runs in a child
// process (the catalogue and the settings are kept once per process).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/file_type.h"
#include "common/net/qznet.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/engine_testing.h"
#include "server/engine/core/qzeng.h"
#include "server/support/fifo_client.h"
#include "server/support/file_store.h"
#include "server/support/server_files.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

namespace {

namespace fs = std::filesystem;

// The shipped catalogue in the test program's directory, before anything
// loads it.
const bool kCatalogueInstalled = qzeng_test::InstallCatalogue();

using qzeng_test::Identity;
using qzeng_test::kSvrID;

// A result stream of text columns with the rows given.
constexpr auto* Rows = &qzeng_test::TextRows;

std::string Path(int type, ULONG a, ULONG b) {
  char p[QZ_TEMP_NAME_SIZE] = "";
  GetFileNameByType(type, kSvrID, a, b, p);
  return p;
}

void Put(const std::string& path, const std::string& text, long nsec) {
  fs::create_directories(fs::path(path).parent_path());
  qztest::WriteFile(path, text);
  // Modification times one nanosecond apart still differ.
  struct timespec times[2] = {{1700000000, nsec}, {1700000000, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(EngineFiles, VersionChoiceBetweenRevisionInstanceAndDefinition) {
  qzeng_test::RunWithEngine("", nullptr, [](qztest::ScriptedAdapter& adapter, CQZEng& eng) {
    adapter.Push(Rows({"procid", "revisionid", "preprocdefid"}, {{"77", "500", "900"}}));
    const std::string revision = Path(eAct_InfoRevisionFile, 500, 3), own = Path(eAct_InfoFile, 77, 3),
                      definition = Path(eActDef_InfoFile, 900, 3);
    char path[QZ_TEMP_NAME_SIZE] = "";

    struct Case {
      const char* what;
      long revisionNs;  // -1: no file
      long ownNs;
      std::string expected;
    } cases[] = {
        {"revision and an older instance file", 500, 499, revision},
        {"equal times keep the revision", 500, 500, revision},
        {"an instance file newer by a nanosecond", 500, 501, own},
        {"no revision file", -1, 10, own},
        {"neither: the definition's file", -1, -1, definition},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      fs::remove(revision);
      fs::remove(own);
      if (c.revisionNs >= 0) Put(revision, "rev", c.revisionNs);
      if (c.ownNs >= 0) Put(own, "own", c.ownNs);
      ASSERT_EQ(eng.wGetFileNameByTypeAndVersion(eAct_InfoFile, 77, 3, path), 0u);
      EXPECT_EQ(std::string(path), c.expected);
    }
    // A kind without a revision: the instance's own file, no row read.
    ASSERT_EQ(eng.wGetFileNameByTypeAndVersion(eAttach_File, 77, 9, path), 0u);
    EXPECT_EQ(std::string(path), Path(eAttach_File, 77, 9));
    eng.End(0, 1, 1, -1);
  });
}

TEST(EngineFiles, ArchivePathsAndTheArchiveCopyFollowTheTransaction) {
  const std::string ini = "ArchivePath=" + qzeng_test::ProgramDir().file("arch") + "\n";
  qzeng_test::RunWithSettings(ini.c_str(), nullptr, [] {
    qztest::ScriptedAdapter adapter;
    adapter.UseAsDefault();
    const VY_CONNDATA who = Identity();
    char path[QZ_TEMP_NAME_SIZE] = "", expected[QZ_TEMP_NAME_SIZE] = "";
    {
      CQZEng eng(&who);
      ASSERT_EQ(eng.Start(0, 1, 0), 0u);
      ASSERT_EQ(eng.wGetRlvntDataArchFilePath(4294967295ul, 77, 4, path), 0u);
      EXPECT_EQ(std::string(path), Path(eRlvntData_AppDataArchFile, 77, 4));
      ASSERT_EQ(eng.wGetRlvntDataArchFilePath(2, 77, 4, path), 0u);
      GetArchiveFileNameByIndex(2, eRlvntData_AppDataArchFile, kSvrID, 77, 4, expected);
      EXPECT_STREQ(path, expected);
      ASSERT_EQ(eng.wGetRlvntDataFilePath(77, 4, path), 0u);
      EXPECT_EQ(std::string(path), Path(eRlvntData_AppDataFile, 77, 4));
      eng.End(0, 1, 1, -1);
    }
    const std::string source = Path(eRlvntData_AppDataFile, 77, 4);
    char dest[QZ_TEMP_NAME_SIZE] = "";
    GetPrimaryArchiveFileNameByType(eRlvntData_AppDataArchFile, kSvrID, 77, 4, dest);
    Put(source, "value", 0);
    // After a rollback the copy goes and the source stays (the file lists
    // need no session).
    {
      CQZEng eng(&who);
      ASSERT_EQ(eng.wMoveFileToArchive(eRlvntData_AppDataFile, 77, 4, eRlvntData_AppDataArchFile), 0u);
      EXPECT_TRUE(fs::exists(dest));
      eng.End(4444, 1, 1, -1);
      qzeng::DrainAfterCommitWork();
    }
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(fs::exists(source));
    // After a commit the source goes and the copy stays.
    {
      CQZEng eng(&who);
      ASSERT_EQ(eng.wMoveFileToArchive(eRlvntData_AppDataFile, 77, 4, eRlvntData_AppDataArchFile), 0u);
      eng.End(0, 1, 1, -1);
      qzeng::DrainAfterCommitWork();
    }
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(qztest::ReadFile(dest), "value");
    // An existing copy: nothing copied, nothing scheduled.
    Put(source, "newer", 0);
    {
      CQZEng eng(&who);
      ASSERT_EQ(eng.wMoveFileToArchive(eRlvntData_AppDataFile, 77, 4, eRlvntData_AppDataArchFile), 0u);
      eng.End(0, 1, 1, -1);
      qzeng::DrainAfterCommitWork();
    }
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(qztest::ReadFile(dest), "value");
  });
}

TEST(EngineFiles, PlainBodiesWithPKIOff) {
  qzeng_test::RunWithEngine("", nullptr, [](qztest::ScriptedAdapter& adapter, CQZEng& eng) {
    qztest::TempDir dir;
    const std::string plain = dir.file("plain.txt"), stored = dir.file("stored.gz");
    qztest::WriteFile(plain, "the body");
    ASSERT_EQ(file_compress(plain.c_str(), stored.c_str()), 0u);

    char* contents = nullptr;
    ULONG size = 0;
    ASSERT_EQ(eng.wGetFileContents(const_cast<char*>(stored.c_str()), &contents, &size), 0u);
    EXPECT_STREQ(contents, "the body");
    EXPECT_EQ(size, 8u);
    VyFree(contents);
    // A missing file: an empty text, the size untouched.
    size = 99;
    ASSERT_EQ(eng.wGetFileContents(const_cast<char*>(dir.file("none").c_str()), &contents, &size), 0u);
    EXPECT_STREQ(contents, "");
    EXPECT_EQ(size, 99u);
    VyFree(contents);

    const std::string copy = dir.file("copy.txt");
    ASSERT_EQ(eng.wGetFileDataToGivenFile(const_cast<char*>(stored.c_str()), const_cast<char*>(copy.c_str())), 0u);
    EXPECT_EQ(qztest::ReadFile(copy), "the body");
    char body[QZ_TEMP_NAME_SIZE] = "";
    char type = '?';
    ASSERT_EQ(eng.wPKIGetBodyUncomp(const_cast<char*>(stored.c_str()), body, &type), 0u);
    EXPECT_EQ(type, 'N');
    EXPECT_EQ(qztest::ReadFile(body), "the body");
    // A damaged stream: the gzip step's code.
    // A gzip stream cut short.
    const std::string whole = qztest::ReadFile(stored);
    qztest::WriteFile(dir.file("bad.gz"), whole.substr(0, whole.size() / 2));
    EXPECT_NE(eng.wGetFileContents(const_cast<char*>(dir.file("bad.gz").c_str()), &contents, &size), 0u);
    eng.End(0, 1, 1, -1);
    qzeng::DrainAfterCommitWork();
    // The temporary plain files are gone with the request.
    EXPECT_FALSE(fs::exists(body));
  });
}

// The PKI service stand-in (tests/peers/fifo_service) on the public FIFO of
// CORVANEDIR, answering from a script file.
class PkiService {
 public:
  explicit PkiService(const qztest::TempDir& dir) : script_(dir.file("pki.script")), record_(dir.file("pki.record")) {
    qztest::WriteFile(script_, "");
    const std::string out = dir.file("pki.out");
    pid_ = ::fork();
    if (pid_ == 0) {
      const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(log, 1);
      ::dup2(log, 2);
      const std::string bin = qztest::BinDir() + "/fifo_service";
      ::execl(bin.c_str(), bin.c_str(), "pki", dir.file("pkipipe").c_str(), script_.c_str(), record_.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    started_ = qztest::WaitFor([&] { return qztest::ReadFile(out).find("listening") != std::string::npos; });
  }
  ~PkiService() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return started_; }
  void Script(const std::string& text) { qztest::WriteFile(script_, text); }
  std::string Record() const { return qztest::ReadFile(record_); }

 private:
  std::string script_, record_;
  pid_t pid_ = -1;
  bool started_ = false;
};

// With file-level PKI on, bodies are read through the PKI service: the
// gunzipped file goes to it whole, its deciphered file is the body and its
// PKI type is reported; the deciphered file goes with the request. The
// service's failure, an answer without a file and a service that is not
// there fail the read; nothing protected is handed on as plain.
TEST(EngineFiles, BodiesWithPKIOnComeFromThePKIService) {
  qzeng_test::RunWithSettings("[SYSTEM]\nUSE_PKI=TRUE\n", "[PKI]\nENABLED=TRUE\nUSE_ENCRYPTION=TRUE\n", [] {
    qztest::TempDir dir;
    ::setenv("CORVANEDIR", dir.path().c_str(), 1);
    SetPKIPipePort(0);
    QNetSetTimeout(2);
    qztest::ScriptedAdapter adapter;
    adapter.UseAsDefault();
    const VY_CONNDATA who = Identity();
    const std::string plain = dir.file("plain.txt"), stored = dir.file("stored.gz"), out = dir.file("deciphered");
    qztest::WriteFile(plain, "the body");
    ASSERT_EQ(file_compress(plain.c_str(), stored.c_str()), 0u);
    char* contents = nullptr;
    ULONG size = 0;
    {
      CQZEng eng(&who);
      // No service behind the public FIFO: the FIFO layer's code.
      EXPECT_NE(eng.wGetFileContents(const_cast<char*>(stored.c_str()), &contents, &size), 0u);
      eng.End(0, 1, 1, -1);
    }
    PkiService pki(dir);
    ASSERT_TRUE(pki.started());
    pki.Script("result=1\ntype=69\nout=" + out + "\ncopy=1\n");
    {
      CQZEng eng(&who);
      ASSERT_EQ(eng.wGetFileContents(const_cast<char*>(stored.c_str()), &contents, &size), 0u);
      EXPECT_STREQ(contents, "PKI:the body");
      EXPECT_EQ(size, 12u);
      VyFree(contents);
      // The request: command, the gunzipped temporary file, all parts.
      ASSERT_TRUE(qztest::WaitFor([&] { return pki.Record().find("ANS ") != std::string::npos; }));
      const std::string rec = pki.Record();
      const std::size_t at = rec.find("REQ ");
      ASSERT_NE(at, std::string::npos) << rec;
      const std::string req = rec.substr(at + 4, rec.find('\n', at) - at - 4);
      // 5 bytes "80100", a 256-byte path field, the all flag 1.
      ASSERT_EQ(req.size(), 2u * (4 + 5 + 4 + 256 + 4)) << req;
      EXPECT_EQ(req.substr(0, 26), "05000000383031303000010000");
      EXPECT_EQ(req.substr(req.size() - 8), "01000000");
      // The gunzipped temporary file, not the stored one.
      std::string path;
      for (std::size_t i = 26; i + 1 < req.size() - 8 && req.compare(i, 2, "00") != 0; i += 2) {
        path += static_cast<char>(std::stoi(req.substr(i, 2), nullptr, 16));
      }
      EXPECT_NE(path, stored);
      EXPECT_NE(path.find("/home/"), std::string::npos) << path;

      char body[QZ_TEMP_NAME_SIZE] = "";
      char type = '?';
      ASSERT_EQ(eng.wPKIGetBodyUncomp(const_cast<char*>(stored.c_str()), body, &type), 0u);
      EXPECT_STREQ(body, out.c_str());
      EXPECT_EQ(type, 'E');
      const std::string copy = dir.file("copy.txt");
      ASSERT_EQ(eng.wGetFileDataToGivenFile(const_cast<char*>(stored.c_str()), const_cast<char*>(copy.c_str())), 0u);
      EXPECT_EQ(qztest::ReadFile(copy), "PKI:the body");
      eng.End(0, 1, 1, -1);
      qzeng::DrainAfterCommitWork();
      EXPECT_FALSE(fs::exists(out));
    }
    struct Case {
      const char* what;
      std::string script;
      std::uint32_t rc;
    } cases[] = {
        {"the service refuses", "code=8801\n", 8801u},
        {"an answer without a file", "result=1\ntype=69\nout=\n", QZ_NO_SUCH_FILE},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      pki.Script(c.script);
      CQZEng eng(&who);
      char body[QZ_TEMP_NAME_SIZE] = "";
      char type = '?';
      EXPECT_EQ(eng.wPKIGetBodyUncomp(const_cast<char*>(stored.c_str()), body, &type), c.rc);
      EXPECT_EQ(type, '?');
      contents = nullptr;
      EXPECT_EQ(eng.wGetFileContents(const_cast<char*>(stored.c_str()), &contents, &size), c.rc);
      EXPECT_EQ(contents, nullptr);
      eng.End(0, 1, 1, -1);
    }
  });
}

}  // namespace
