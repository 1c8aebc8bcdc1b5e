// The form server's part of a work-item completion on the real adapter with
// the form-server stand-in (tests/peers/companion_server_main.cc, form
// mode): which files go out in which argument, where the results land, and
// that a rollback of the completion's transaction restores the output
// variable and the stored form.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSvrID = "0000001001";
constexpr const char* kUsrID = "0000000041";
constexpr ULONG kProc = 300;
constexpr ULONG kMapID = 7;
constexpr ULONG kAppID = 17;
constexpr ULONG kInSeq = 3;
constexpr ULONG kOutSeq = 4;

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The form-server stand-in, its own process.
class FormServer {
 public:
  FormServer(const std::string& dir, const std::vector<std::string>& options) : dir_(dir) {
    fs::create_directories(dir_);
    fs::remove(dir_ + "/port");
    fs::remove(dir_ + "/received");
    std::vector<std::string> args = {qztest::BinDir() + "/companion_server", dir_, "form"};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      port_ = std::atoi(qztest::ReadFile(dir_ + "/port").c_str());
      if (port_ == 0) std::this_thread::sleep_for(50ms);
    }
  }
  ~FormServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  // The requests received: per request its command code and its files.
  struct Request {
    std::uint32_t code = 0;
    std::vector<std::string> files;
  };
  std::vector<Request> Requests() const {
    std::vector<Request> out;
    const std::string all = fs::exists(dir_ + "/received") ? qztest::ReadFile(dir_ + "/received") : "";
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t nl = all.find('\n', at);
      if (nl == std::string::npos) nl = all.size();
      const std::string line = all.substr(at, nl - at);
      at = nl + 1;
      if (line.rfind("REQ ", 0) == 0) {
        // The block starts with the five digits of the command code.
        Request r;
        r.code = static_cast<std::uint32_t>(std::stoul(Unhex(line.substr(4, 10))));
        out.push_back(r);
      } else if (line.rfind("FILE ", 0) == 0 && !out.empty()) {
        const std::size_t sp = line.find(' ', 5);
        out.back().files.push_back(Unhex(line.substr(sp + 1)));
      }
    }
    return out;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class EngineFormServer : public AdapterDaemonTest {
 protected:
  EngineFormServer() : AdapterDaemonTest(SharedProgramDir()) {}

  // Each test starts the stand-in with its options. The process reads the
  // form server's address once: every stand-in of a process listens on the
  // port the first one got.
  void Start(std::vector<std::string> options = {}, const std::string& systemSettings = "") {
    static int port = 0;
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    WriteLogin(LoginEntry());
    CopyFunctionFile();
    for (const char* f : {"dat/qzquery.dat", "dat/properties.dat"}) {
      qztest::WriteFile(dir_.file(f), qztest::ReadFile(qztest::BinDir() + "/" + f));
    }
    fs::remove_all(dir_.file("home"));
    fs::create_directories(dir_.file("home/tmp"));
    fs::create_directories(dir_.file("tmp"));
    if (port != 0) {
      options.push_back("--port");
      options.push_back(std::to_string(port));
    }
    form_ = std::make_unique<FormServer>(dir_.file("form"), options);
    ASSERT_NE(form_->port(), 0);
    port = form_->port();
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                     "\n[system]\nNUM_DB_CONNECTION=2\n" + systemSettings + "[FormServer]\nServerIP=127.0.0.1\nServerPort=" +
                     std::to_string(form_->port()) + "\n",
                 {"-c", "2"});
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", kUsrID);
    // The stored files: the form before the submission, the application's
    // template, the variables.
    stored_ = Path(eWitemApp_File, kProc, kMapID);
    oldForm_ = Gzip("QJF-BEFORE");
    Put(stored_, oldForm_);
    Put(Path(eApp_File, kAppID, kMapID), "QJF-TEMPLATE");
    inPath_ = Path(eRlvntData_AppDataFile, kProc, kInSeq);
    outPath_ = Path(eRlvntData_AppDataFile, kProc, kOutSeq);
    Put(inPath_, "<in/>");
    Put(outPath_, "<out-before/>");
  }
  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    form_.reset();
    StopDaemons();
    LeaveProgramDir();
  }

  static std::string Path(EWFileType type, ULONG a, ULONG b) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(type, kSvrID, a, b, path);
    return path;
  }
  static void Put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    qztest::WriteFile(path, bytes);
  }
  std::string Gzip(const std::string& plain) {
    const std::string in = dir_.file("tmp/plain"), out = dir_.file("tmp/packed");
    qztest::WriteFile(in, plain);
    EXPECT_EQ(file_compress(in.c_str(), out.c_str()), 0u);
    return qztest::ReadFile(out);
  }
  std::string Gunzip(const std::string& packed) {
    const std::string in = dir_.file("tmp/packed2"), out = dir_.file("tmp/plain2");
    qztest::WriteFile(in, packed);
    if (file_uncompress(in.c_str(), out.c_str()) != 0) return "<not gzip>";
    return qztest::ReadFile(out);
  }

  // The work item's application row as the completion holds it, saved as a
  // record-set file.
  std::string AppRow(ULONG etcInfo, ULONG outSeq) {
    CDConnection c;
    EXPECT_EQ(c.OpenSession(nullptr), 0u) << Output();
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    const std::string sql = "select '" + std::string(kSvrID) + "'::char(10) as svrid, " + std::to_string(kProc) +
                            " as procid, 1 as witemseq, 1 as witemappseq, " + std::to_string(kMapID) +
                            " as mapid, " + std::to_string(kAppID) + " as appid, 'qjf'::varchar(30) as extname, " +
                            std::to_string(etcInfo) + " as etcinfo, " + std::to_string(kInSeq) +
                            " as inrlvntdataseq, " + std::to_string(outSeq) + " as outrlvntdataseq";
    EXPECT_EQ(c.Execute(sql.c_str(), &n, &rs), 0u);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    EXPECT_EQ(rs->Save(saved), 0u);
    delete rs;
    EXPECT_EQ(c.CloseSession(), 0u);
    return saved;
  }

  // One completion: the submitted file stored over the form (with a
  // backup, as the completion stores it), then the form server's part;
  // committed when both succeed and `commit`, else rolled back.
  std::uint32_t Complete(ULONG etcInfo, ULONG outSeq, const std::string& posted, ULONG fileID = kMapID,
                         bool commit = true, char pkiType = 'N') {
    const std::string received = dir_.file("tmp/received");
    qztest::WriteFile(received, Gzip(posted));
    const std::string rowFile = AppRow(etcInfo, outSeq);
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    CEData row(&eng, "WitemApp");
    EXPECT_EQ(row.OpenRSFile(rowFile.c_str()), 0u);
    EXPECT_EQ(row.MoveToPos(0), 0u);
    fs::remove(rowFile);
    std::uint32_t rc = eng.CopyFileAndBackup(received.c_str(), stored_.c_str());
    VY_WFILE file;
    std::memset(&file, 0, sizeof file);
    file.eFileType = eWitemApp_File;
    file.ulFileID = fileID;
    std::snprintf(file.szFileName, sizeof file.szFileName, "%s", received.c_str());
    VY_WITEMCMPLT cmplt;
    std::memset(&cmplt, 0, sizeof cmplt);
    cmplt.ulProcID = kProc;
    cmplt.ulWitemAppFileCnt = 1;
    cmplt.lpWitemAppFile = &file;
    if (rc == 0) rc = eng.wCallFormServer(&cmplt, kMapID, pkiType, &row);
    char* ext = nullptr;
    EXPECT_EQ(row.GetFData("ExtName", &ext), 0u);
    ext_ = ext ? ext : "";
    VyFree(ext);
    eng.End(rc != 0 ? rc : commit ? 0u : static_cast<std::uint32_t>(QZ_INVALID_VALUE), 1, 1, -1);
    qzeng::DrainAfterCommitWork();
    return rc;
  }

  // "bound(<form>|<data>)" of the stand-in: the data part unpacked.
  void ExpectBound(const std::string& bytes, const std::string& form, const std::string& posted) {
    const std::string head = "bound(" + form + "|";
    ASSERT_EQ(bytes.compare(0, head.size(), head), 0) << bytes;
    ASSERT_EQ(bytes.back(), ')');
    EXPECT_EQ(Gunzip(bytes.substr(head.size(), bytes.size() - head.size() - 1)), posted);
  }

  std::unique_ptr<FormServer> form_;
  VY_CONNDATA id_;
  std::string stored_, oldForm_, inPath_, outPath_, ext_;
};

// HTML publishing with an output variable: the form before the submission
// (the completion's backup), the posted data recompressed and the output
// variable's file go out with 75516; the bound form is stored and the
// result XML replaces the output variable's file.
TEST_F(EngineFormServer, PublishingWithBackupAndOutputVariable) {
  Start();
  ASSERT_EQ(Complete(1, kOutSeq, "<data>posted</data>"), 0u) << Output();
  const auto reqs = form_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].code, 75516u);
  ASSERT_EQ(reqs[0].files.size(), 3u);
  EXPECT_EQ(reqs[0].files[0], oldForm_);
  EXPECT_EQ(Gunzip(reqs[0].files[1]), "<data>posted</data>");
  EXPECT_EQ(reqs[0].files[2], "<out-before/>");
  ExpectBound(qztest::ReadFile(stored_), oldForm_, "<data>posted</data>");
  EXPECT_EQ(qztest::ReadFile(outPath_), "<result-xml><out-before/></result-xml>");
  EXPECT_EQ(ext_, "F");
}

// HTML publishing without a backup of the stored form and without an
// output variable: the application's template is the form (75515).
TEST_F(EngineFormServer, PublishingWithoutBackupUsesTheTemplate) {
  Start();
  // The stored form is removed: the completion's copy has nothing to back up.
  fs::remove(stored_);
  ASSERT_EQ(Complete(1, 0, "<data>t</data>"), 0u) << Output();
  const auto reqs = form_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].code, 75515u);
  ASSERT_EQ(reqs[0].files.size(), 2u);
  EXPECT_EQ(reqs[0].files[0], "QJF-TEMPLATE");
  EXPECT_EQ(Gunzip(reqs[0].files[1]), "<data>t</data>");
  ExpectBound(qztest::ReadFile(stored_), "QJF-TEMPLATE", "<data>t</data>");
  EXPECT_EQ(qztest::ReadFile(outPath_), "<out-before/>");
}

// Without publishing: with an output variable the submitted form and the
// input variable's file go out with 75512 and the result replaces the
// output; without one, or without a submitted file of the map id, nothing
// is sent and nothing changes.
TEST_F(EngineFormServer, WithoutPublishing) {
  Start();
  ASSERT_EQ(Complete(0, kOutSeq, "QJF-FILLED"), 0u) << Output();
  auto reqs = form_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].code, 75512u);
  ASSERT_EQ(reqs[0].files.size(), 2u);
  EXPECT_EQ(Gunzip(reqs[0].files[0]), "QJF-FILLED");
  EXPECT_EQ(reqs[0].files[1], "<in/>");
  const std::string out = qztest::ReadFile(outPath_);
  const std::string head = "<xml-from>", tail = "</xml-from>";
  ASSERT_GT(out.size(), head.size() + tail.size());
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(Gunzip(out.substr(head.size(), out.size() - head.size() - tail.size())), "QJF-FILLED");

  Put(outPath_, "<out-before/>");
  EXPECT_EQ(Complete(0, 0, "QJF-2"), 0u);
  EXPECT_EQ(Complete(1, kOutSeq, "QJF-3", kMapID + 1), 0u);
  EXPECT_EQ(form_->Requests().size(), 1u);
  EXPECT_EQ(qztest::ReadFile(outPath_), "<out-before/>");
}

// A rollback of the completion restores the output variable's file and the
// stored form.
TEST_F(EngineFormServer, RollbackRestoresTheOutputAndTheForm) {
  Start();
  ASSERT_EQ(Complete(1, kOutSeq, "<data>undone</data>", kMapID, false), 0u) << Output();
  EXPECT_EQ(form_->Requests().size(), 1u);
  EXPECT_EQ(qztest::ReadFile(outPath_), "<out-before/>");
  EXPECT_EQ(qztest::ReadFile(stored_), oldForm_);
}

// An error reply of the form server fails the call with its code; the
// completion rolls back and nothing changes.
TEST_F(EngineFormServer, ErrorReplyFailsTheCompletion) {
  Start({"--error", "31337"});
  EXPECT_EQ(Complete(1, kOutSeq, "<data>x</data>"), 31337u);
  EXPECT_EQ(qztest::ReadFile(outPath_), "<out-before/>");
  EXPECT_EQ(qztest::ReadFile(stored_), oldForm_);
}

// With file-level PKI on (settings of this test's own process, read first
// here) the PKI service (tests/peers/fifo_service on the public FIFO of the
// program directory) deciphers the stored submission, and the bound form of
// an application of PKI type 'E' is stored as the service enciphers it; a
// form of type 'N' is stored as the form server bound it.
TEST_F(EngineFormServer, PublishingUnderFileLevelPKI) {
  Start({}, "USE_PKI=TRUE\n");
  fs::create_directories(dir_.file("home/system"));
  qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), "[PKI]\nENABLED=TRUE\nUSE_ENCRYPTION=TRUE\n");
  const std::string script = dir_.file("pki.script"), record = dir_.file("pki.record"), out = dir_.file("pki.out"),
                    sealed = dir_.file("tmp/sealed");
  qztest::WriteFile(script, "out=" + sealed + "\ncopy=1\n");
  fs::remove(record);
  fs::remove(out);
  const pid_t pki = ::fork();
  if (pki == 0) {
    const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(log, 1);
    ::dup2(log, 2);
    const std::string bin = qztest::BinDir() + "/fifo_service";
    ::execl(bin.c_str(), bin.c_str(), "pki", dir_.file("pkipipe").c_str(), script.c_str(), record.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{pki};
  ASSERT_TRUE(qztest::WaitFor([&] { return qztest::ReadFile(out).find("listening") != std::string::npos; }));

  ASSERT_EQ(Complete(1, 0, "<data>e</data>", kMapID, true, 'E'), 0u) << Output();
  auto reqs = form_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_EQ(reqs[0].files.size(), 2u);
  // The submission went out as the service deciphered it.
  EXPECT_EQ(Gunzip(reqs[0].files[1]), "PKI:<data>e</data>");
  const std::string stored = Gunzip(qztest::ReadFile(stored_));
  ASSERT_EQ(stored.compare(0, 4, "PKI:"), 0) << stored;
  EXPECT_EQ(stored.substr(4), "bound(" + reqs[0].files[0] + "|" + reqs[0].files[1] + ")");

  Put(stored_, oldForm_);
  ASSERT_EQ(Complete(1, 0, "<data>n</data>", kMapID, true, 'N'), 0u) << Output();
  reqs = form_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  ASSERT_EQ(reqs[1].files.size(), 2u);
  EXPECT_EQ(qztest::ReadFile(stored_), "bound(" + reqs[1].files[0] + "|" + reqs[1].files[1] + ")");
}

}  // namespace
