// Process attachments on the real adapter and PostgreSQL: an Attach record
// set with its uploaded files applied to a process (numbers reserved on
// another connection, bodies stored and removed by the outcome, request
// letters rewritten, mail attachments hidden, uploads matched to rows),
// rows that name another process, a record-set file applied through
// wModifyAttach on the instance and the archive side, and two requests on
// one process at once, and data received from an outside service stored
// as a new or replaced attachment (enciphered by the PKI service stand-in
// for a protected one). The tables live in a schema of this test that the
// adapter's sessions see first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSvrID = "0000001001";
constexpr ULONG kProcID = 700;
constexpr ULONG kOtherProcID = 701;

class EngineAttachTest : public AdapterDaemonTest {
 protected:
  EngineAttachTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_att_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    for (const char* t : {"attach", "id"}) {
      Exec("CREATE TABLE " + schema_ + "." + t + " (LIKE public." + t + " INCLUDING ALL)");
    }
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    fs::remove_all(dir_.file("home"));
    fs::remove_all(dir_.file("arch"));
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") + "\nArchivePath=" +
                     dir_.file("arch") + "\n[system]\nNUM_DB_CONNECTION=4\n",
                 {"-c", "4"});
    fs::create_directories(dir_.file("tmp"));
    fs::create_directories(dir_.file("up"));
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", "0000000041");
  }

  void TearDown() override {
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  std::string In(const std::string& table) { return schema_ + "." + table; }

  // The attachment rows of a process: seq|map|type|dmdocrtype|creator|dscpt.
  std::string Attach(ULONG procID) {
    return ProbeRows("SELECT attachseq, mapid, type, coalesce(dmdocrtype, '-'), coalesce(creator, '-'), "
                "coalesce(dscpt, '-') FROM " + In("attach") + " WHERE svrid = '" + kSvrID +
                "' AND procid = " + std::to_string(procID) + " ORDER BY attachseq");
  }
  void Insert(ULONG procID, int seq, int map, const char* type, const char* docR, int corr, const char* dscpt) {
    Exec("INSERT INTO " + In("attach") + " (svrid, procid, attachseq, mapid, type, dmdocrtype, correspondenceseq, " +
         "dscpt, dispname) VALUES ('" + kSvrID + "', " + std::to_string(procID) + ", " + std::to_string(seq) + ", " +
         std::to_string(map) + ", '" + type + "', '" + docR + "', " + std::to_string(corr) + ", '" + dscpt +
         "', 'n')");
  }
  std::string Body(ULONG procID, ULONG mapID, bool archive = false) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    if (archive) {
      GetPrimaryArchiveFileNameByType(eAttach_ArchFile, kSvrID, procID, mapID, path);
    } else {
      GetFileNameByType(eAttach_File, kSvrID, procID, mapID, path);
    }
    return path;
  }
  std::string StoreBody(ULONG procID, ULONG mapID, const std::string& text, bool archive = false) {
    const std::string path = Body(procID, mapID, archive);
    fs::create_directories(fs::path(path).parent_path());
    qztest::WriteFile(path, text);
    return path;
  }
  VY_WFILE Upload(const std::string& name, const std::string& text, ULONG fileID = 0) {
    VY_WFILE f;
    std::memset(&f, 0, sizeof f);
    f.eFileType = eAttach_File;
    f.ulFileID = fileID;
    const std::string path = dir_.file("up/" + name);
    qztest::WriteFile(path, text);
    std::snprintf(f.szFileName, sizeof f.szFileName, "%s", path.c_str());
    return f;
  }
  // Reads the process's rows into the wrapper (they come unchanged).
  void Load(CEData& att, ULONG procID) {
    ASSERT_EQ(att.GetRecord(qzq::QUERY_ENG_GET_ATTACH, kSvrID, std::to_string(procID).c_str(), nullptr), 0u);
  }
  // Moves to the row of the attachment number.
  void At(CEData& att, int seq) {
    att.GetDRecordSet()->SetNavigateMode(0);
    ASSERT_EQ(att.SearchRecord("AttachSeq", std::to_string(seq).c_str(), nullptr), 0u) << seq;
  }
  std::uint32_t Add(CQZEng& eng, CEData& att, char docR, const char* dscpt = "new") {
    return eng.wAddAttachRecord(&att, 0, 'G', 'C', 'N', 'N', docR, nullptr, docR == 'L' ? "DOC-1" : nullptr, nullptr,
                                0, 0, "2000/01/01 00:00:00", "0000000099", 5, "disp", "file.txt", dscpt, "cat", "etc");
  }
  std::string Counter(ULONG procID) {
    return ProbeRows("SELECT lastid FROM " + In("id") + " WHERE svrid = '" + kSvrID + "' AND keystr = '" +
                std::to_string(procID) + "'");
  }

  // The stored body unpacked (bodies of received data are gzip streams).
  std::string Unpacked(const std::string& path) {
    const std::string out = dir_.file("tmp/unpacked");
    fs::remove(out);
    if (file_uncompress(path.c_str(), out.c_str()) != 0) return "<not gzip>";
    return qztest::ReadFile(out);
  }
  std::uint32_t Receive(CQZEng& eng, ULONG procID, std::string word, std::string data, UWORD isFile = 0) {
    return eng.wSetReceivedDataToAttFile(procID, 4, word.data(), data.data(), static_cast<ULONG>(data.size()), isFile);
  }

  std::string schema_;
  VY_CONNDATA id_;
};

// Three rows (added, unchanged, deleted): three numbers are reserved, the
// added row gets the first and its body, the unchanged row is written back
// stamped, the deleted row's body goes only after the commit.
TEST_F(EngineAttachTest, AddedUnchangedAndDeletedRows) {
  Insert(kProcID, 1, 1, "G", "N", 0, "keep");
  Insert(kProcID, 2, 2, "G", "N", 0, "drop");
  const std::string dropped = StoreBody(kProcID, 2, "old body");
  // The process's counter already handed out the two numbers.
  Exec("INSERT INTO " + In("id") + " (svrid, keystr, lastid) VALUES ('" + kSvrID + "', '700', 2)");
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
  CEData att(&eng, "Attach");
  Load(att, kProcID);
  At(att, 2);
  ASSERT_EQ(att.GetDRecordSet()->Delete(), 0u);
  ASSERT_EQ(Add(eng, att, 'N'), 0u);
  VY_WFILE files[] = {Upload("a.txt", "new body")};
  ASSERT_EQ(eng.wAttachManage(kProcID, 3, "0000000041", &att, 1, files, 0), 0u) << Output();
  EXPECT_EQ(files[0].ulFileID, 0u);  // used once
  EXPECT_TRUE(fs::exists(dropped));  // still there before the commit
  ASSERT_EQ(eng.End(0, 1, 1, -1), 0u);
  qzeng::DrainAfterCommitWork();
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_EQ(Counter(kProcID), "5");
  EXPECT_EQ(Attach(kProcID), "1|1|G|N|-|keep;3|3|G|N|0000000041|new");
  EXPECT_EQ(qztest::ReadFile(Body(kProcID, 3)), "new body");
  EXPECT_EQ(ProbeRows("SELECT actseq, creationdtime IS NOT NULL, etcinfo FROM " + In("attach") + " WHERE attachseq = 3"),
            "3|t|etc");
}

// A failure after rows and bodies were written leaves nothing: the caller's
// rollback takes the rows and the new body; the numbers stay used.
TEST_F(EngineAttachTest, RollbackLeavesNoRowAndNoBody) {
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
  CEData att(&eng, "Attach");
  Load(att, kProcID);
  ASSERT_EQ(Add(eng, att, 'N'), 0u);
  VY_WFILE files[] = {Upload("b.txt", "body")};
  ASSERT_EQ(eng.wAttachManage(kProcID, 1, "0000000041", &att, 1, files, 0), 0u) << Output();
  EXPECT_TRUE(fs::exists(Body(kProcID, 1)));
  ASSERT_EQ(eng.End(QZ_INVALID_VALUE, 1, 1, -1), QZ_INVALID_VALUE);
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(Attach(kProcID), "");
  EXPECT_FALSE(fs::exists(Body(kProcID, 1)));
  EXPECT_EQ(Counter(kProcID), "1");
}

// Request letters and what is stored, with the uploads they consume, as one
// table: each case applies one record set to a process of its own.
TEST_F(EngineAttachTest, RequestLettersAndUploads) {
  struct Case {
    const char* what;
    std::vector<char> adds;       // added rows by request letter
    int uploads;                  // uploaded files
    std::uint32_t rc;
    const char* rows;             // seq|map|type|dmdocrtype after commit
    std::vector<std::pair<int, const char*>> bodies;  // map id, body (nullptr: none)
  } cases[] = {
      {"link consumes no upload", {'L', 'N'}, 1, 0, "1|1|G|L;2|2|G|N", {{1, nullptr}, {2, "u0"}}},
      {"new document with metadata", {'O'}, 2, 0, "1|1|G|N", {{1, "u0"}}},
      {"metadata missing", {'O'}, 1, QZ_NO_SUCH_FILE, "", {{1, nullptr}}},
      {"copy uploaded", {'D'}, 1, 0, "1|1|G|C", {{1, "u0"}}},
      {"copy with its body", {'E'}, 1, 0, "1|1|G|C", {{1, "u0"}}},
      {"local and on the EDMS", {'P'}, 1, 0, "1|1|G|N", {{1, "u0"}}},
      {"link with new version", {'M'}, 1, 0, "1|1|G|L", {{1, nullptr}}},
      {"metadata update on an added row", {'Q'}, 0, 0, "1|1|G|-", {{1, nullptr}}},
      // An added row without a letter is a local body; an upload that an
      // added row takes but cannot use is refused, never dropped.
      {"no letter: a local body", {'\0', 'N'}, 2, 0, "1|1|G|N;2|2|G|N", {{1, "u0"}, {2, "u1"}}},
      {"metadata update given an upload", {'Q'}, 1, QZ_INVALID_VALUE, "", {{1, nullptr}}},
      {"move request given an upload", {'R', 'N'}, 2, QZ_INVALID_VALUE, "", {{1, nullptr}, {2, nullptr}}},
      {"body not uploaded", {'N'}, 0, QZ_NO_SUCH_FILE, "", {{1, nullptr}}},
  };
  ULONG procID = 800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++procID;
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    CEData att(&eng, "Attach");
    Load(att, procID);
    for (char docR : c.adds) ASSERT_EQ(Add(eng, att, docR), 0u);
    std::vector<VY_WFILE> files;
    for (int i = 0; i < c.uploads; ++i) files.push_back(Upload("u" + std::to_string(i), "u" + std::to_string(i)));
    const std::uint32_t rc =
        eng.wAttachManage(procID, 1, "0000000041", &att, static_cast<ULONG>(files.size()), files.data(), 0);
    EXPECT_EQ(rc, c.rc);
    ASSERT_EQ(eng.End(rc, 1, 1, -1), rc);
    qzeng::DrainAfterCommitWork();
    const std::string got = ProbeRows("SELECT attachseq, mapid, type, coalesce(dmdocrtype, '-') FROM " + In("attach") +
                                 " WHERE procid = " + std::to_string(procID) + " ORDER BY attachseq");
    EXPECT_EQ(got, c.rows);
    for (const auto& [map, body] : c.bodies) {
      if (body == nullptr) {
        EXPECT_FALSE(fs::exists(Body(procID, map))) << map;
      } else {
        EXPECT_EQ(qztest::ReadFile(Body(procID, map)), body) << map;
      }
    }
  }
}

// Updated and deleted rows: an update without upload is written back as
// sent; a move request without upload is stored as a link; an update with
// its upload replaces the body (restored by a rollback); a deleted mail
// attachment stays hidden with its body; a deleted link removes no file.
TEST_F(EngineAttachTest, UpdatedAndDeletedRows) {
  Insert(kProcID, 1, 1, "G", "N", 0, "plain");
  Insert(kProcID, 2, 2, "G", "N", 0, "move");
  Insert(kProcID, 3, 3, "G", "N", 0, "replace");
  Insert(kProcID, 4, 4, "G", "N", 5, "mail");
  Insert(kProcID, 5, 5, "G", "L", 0, "link");
  for (int m : {3, 4, 5}) StoreBody(kProcID, m, "body " + std::to_string(m));
  Exec("UPDATE " + In("attach") + " SET dmsvrid = 'DM1', dmdocid = 'D4' WHERE attachseq = 4");

  auto apply = [&](std::uint32_t outcome) {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    CEData att(&eng, "Attach");
    Load(att, kProcID);
    At(att, 1);
    ASSERT_EQ(att.FillData("Dscpt", "plain2", 1), 0u);
    At(att, 2);
    ASSERT_EQ(att.FillData("DMDocRType", "R", 1), 0u);
    At(att, 3);
    ASSERT_EQ(att.FillData("Dscpt", "replaced", 1), 0u);
    At(att, 4);
    ASSERT_EQ(att.GetDRecordSet()->Delete(), 0u);
    At(att, 5);
    ASSERT_EQ(att.GetDRecordSet()->Delete(), 0u);
    VY_WFILE files[] = {Upload("r.txt", "new 3", 3)};
    ASSERT_EQ(eng.wAttachManage(kProcID, 1, "0000000041", &att, 1, files, 0), 0u) << Output();
    EXPECT_EQ(qztest::ReadFile(Body(kProcID, 3)), "new 3");
    ASSERT_EQ(eng.End(outcome, 1, 1, -1), outcome);
    qzeng::DrainAfterCommitWork();
  };
  apply(QZ_INVALID_VALUE);
  EXPECT_EQ(qztest::ReadFile(Body(kProcID, 3)), "body 3");  // restored
  EXPECT_EQ(Attach(kProcID), "1|1|G|N|-|plain;2|2|G|N|-|move;3|3|G|N|-|replace;4|4|G|N|-|mail;5|5|G|L|-|link");
  apply(0);
  EXPECT_EQ(Attach(kProcID), "1|1|G|N|-|plain2;2|2|G|L|-|move;3|3|G|N|-|replaced;4|4|H|N|-|mail");
  EXPECT_EQ(ProbeRows("SELECT coalesce(dmsvrid, '-'), coalesce(dmdocid, '-') FROM " + In("attach") +
                 " WHERE attachseq = 4"),
            "-|-");
  EXPECT_EQ(qztest::ReadFile(Body(kProcID, 3)), "new 3");
  EXPECT_EQ(qztest::ReadFile(Body(kProcID, 4)), "body 4");  // the hidden mail attachment keeps it
  EXPECT_EQ(qztest::ReadFile(Body(kProcID, 5)), "body 5");  // a link has no local body to remove
}

// Rows that carry another process's id (or another server's) are this
// process's rows when written: an update or a delete never reaches the
// other process's attachments.
TEST_F(EngineAttachTest, RowsNamingAnotherProcessStayWithThisProcess) {
  Insert(kOtherProcID, 1, 1, "G", "N", 0, "other");
  Insert(kOtherProcID, 2, 2, "G", "N", 0, "other2");
  Insert(kProcID, 2, 2, "G", "N", 0, "mine");
  const std::string otherBody = StoreBody(kOtherProcID, 1, "other body");
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
  // The other process's rows, sent as if they were this process's changes.
  CEData att(&eng, "Attach");
  Load(att, kOtherProcID);
  At(att, 1);
  ASSERT_EQ(att.GetDRecordSet()->Delete(), 0u);
  At(att, 2);
  ASSERT_EQ(att.FillData("Dscpt", "hijacked", 1), 0u);
  ASSERT_EQ(att.FillData("SvrID", "0000009999", 1), 0u);
  ASSERT_EQ(eng.wAttachManage(kProcID, 1, "0000000041", &att, 0, nullptr, 0), 0u) << Output();
  ASSERT_EQ(eng.End(0, 1, 1, -1), 0u);
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(Attach(kOtherProcID), "1|1|G|N|-|other;2|2|G|N|-|other2");
  EXPECT_EQ(Attach(kProcID), "2|2|G|N|-|hijacked");
  EXPECT_EQ(qztest::ReadFile(otherBody), "other body");
  EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + In("attach") + " WHERE svrid <> '" + kSvrID + "'"), "0");
}

// A record-set file applied through wModifyAttach: on a live process into
// the attachment store, on an archived process (no archive pipe: the
// instance database) with numbers reserved there and bodies into the
// archive store; a deleted archived attachment registers its archive body.
TEST_F(EngineAttachTest, ModifyAttachOnLiveAndArchivedProcesses) {
  Insert(kOtherProcID, 7, 9, "G", "N", 0, "archived");
  const std::string archived = StoreBody(kOtherProcID, 9, "arch body", true);
  for (ULONG archive : {0UL, 1UL}) {
    SCOPED_TRACE(archive);
    const ULONG procID = archive == 1 ? kOtherProcID : kProcID;
    std::string rsFile;
    {
      CQZEng eng(&id_);
      ASSERT_EQ(eng.Start(0, 1, 0), 0u);
      CEData att(&eng, "Attach");
      Load(att, procID);
      if (archive == 1) {
        At(att, 7);
        ASSERT_EQ(att.GetDRecordSet()->Delete(), 0u);
      }
      ASSERT_EQ(Add(eng, att, 'N', "from file"), 0u);
      char saved[QZ_PATH_BUFFER_SIZE] = "";
      ASSERT_EQ(att.GetDRecordSet()->Save(saved), 0u);
      rsFile = saved;
      EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
    }
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    VY_WFILE files[] = {Upload("m.txt", "file body")};
    ASSERT_EQ(eng.wModifyAttach(procID, 2, rsFile.c_str(), 1, files, archive), 0u) << Output();
    ASSERT_EQ(eng.End(0, 1, 1, -1), 0u);
    qzeng::DrainAfterCommitWork();
    fs::remove(rsFile);
    if (archive == 0) {
      EXPECT_EQ(Attach(procID), "1|1|G|N|0000000041|from file");
      EXPECT_EQ(qztest::ReadFile(Body(procID, 1)), "file body");
    } else {
      // After the archive's largest number (9), reserved in the archive's
      // own counter; the live counter of the process is not touched.
      EXPECT_EQ(Attach(procID), "10|10|G|N|0000000041|from file");
      EXPECT_EQ(qztest::ReadFile(Body(procID, 10, true)), "file body");
      EXPECT_FALSE(fs::exists(Body(procID, 10)));
      EXPECT_FALSE(fs::exists(archived));
      EXPECT_EQ(Counter(procID), "");
      EXPECT_EQ(ProbeRows("SELECT lastid FROM " + In("id") + " WHERE keystr = 'ArchiveMapID." + std::to_string(procID) +
                     "'"),
                "11");
    }
  }
}

// Two requests change one process at once: distinct numbers, both bodies.
TEST_F(EngineAttachTest, TwoRequestsOnOneProcessAtOnce) {
  std::uint32_t rc[2] = {1, 1};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      CQZEng eng(&id_);
      if (eng.Start(1, 1, 0) != 0) return;
      CEData att(&eng, "Attach");
      std::uint32_t r = att.GetRecord(qzq::QUERY_ENG_GET_ATTACH, kSvrID, std::to_string(kProcID).c_str(), nullptr);
      if (r == 0) r = Add(eng, att, 'N', t == 0 ? "first" : "second");
      VY_WFILE files[] = {Upload("t" + std::to_string(t), "body " + std::to_string(t))};
      if (r == 0) r = eng.wAttachManage(kProcID, 1, "0000000041", &att, 1, files, 0);
      rc[t] = eng.End(r, 1, 1, -1);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(rc[0], 0u);
  EXPECT_EQ(rc[1], 0u);
  const std::string rows = Attach(kProcID);
  EXPECT_TRUE(rows == "1|1|G|N|0000000041|first;2|2|G|N|0000000041|second" ||
              rows == "1|1|G|N|0000000041|second;2|2|G|N|0000000041|first")
      << rows;
  const std::string b1 = qztest::ReadFile(Body(kProcID, 1)), b2 = qztest::ReadFile(Body(kProcID, 2));
  EXPECT_TRUE((b1 == "body 0" && b2 == "body 1") || (b1 == "body 1" && b2 == "body 0")) << b1 << "/" << b2;
}

// Received data as a new attachment: from a buffer (a row of its size named
// "Recv_<seconds>_<n>.pdf", created by "0000000000" for the activity, the
// body stored compressed) and from a file (deleted when the transaction
// ends); two names made at once differ.
TEST_F(EngineAttachTest, ReceivedDataAsNewAttachment) {
  const std::string recvFile = dir_.file("up/recv.bin");
  qztest::WriteFile(recvFile, "file bytes!");
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    // The blank Attach record set qzserd writes at its start.
    CEData blank(&eng, "Attach");
    Load(blank, 999999);
    char saved[QZ_PATH_BUFFER_SIZE] = "";
    ASSERT_EQ(blank.GetDRecordSet()->Save(saved), 0u);
    fs::create_directories(dir_.file("dat/blankrs"));
    fs::rename(saved, dir_.file("dat/blankrs/attach.rs"));
    ASSERT_EQ(Receive(eng, kProcID, "Result[.pdf]", "0123456789"), 0u) << Output();
    ASSERT_EQ(Receive(eng, kProcID, "Result[.txt", recvFile, 1), 0u) << Output();
    ASSERT_EQ(eng.End(0, 1, 1, -1), 0u);
  }
  qzeng::DrainAfterCommitWork();
  EXPECT_FALSE(fs::exists(recvFile));
  EXPECT_EQ(Attach(kProcID), "1|1|G|N|0000000000|-;2|2|G|N|0000000000|-");
  EXPECT_EQ(ProbeRows("SELECT attachseq, gettype, sendtype, pkitype, actseq, attachsize, dispname = filename FROM " +
                      In("attach") + " ORDER BY attachseq"),
            "1|C|N|N|4|10|t;2|C|N|N|4|11|t");
  const std::string n1 = ProbeRows("SELECT dispname FROM " + In("attach") + " WHERE attachseq = 1");
  const std::string n2 = ProbeRows("SELECT dispname FROM " + In("attach") + " WHERE attachseq = 2");
  EXPECT_TRUE(std::regex_match(n1, std::regex("Recv_[0-9]+_[0-9]+\\.pdf"))) << n1;
  EXPECT_TRUE(std::regex_match(n2, std::regex("Recv_[0-9]+_[0-9]+\\.txt"))) << n2;
  EXPECT_NE(n1.substr(0, n1.size() - 4), n2.substr(0, n2.size() - 4));
  EXPECT_EQ(Unpacked(Body(kProcID, 1)), "0123456789");
  EXPECT_EQ(Unpacked(Body(kProcID, 2)), "file bytes!");
}

// Received data replacing the body of the attachment at an index: the size
// is updated and the body replaced on commit; a rollback brings the former
// body and size back.
TEST_F(EngineAttachTest, ReceivedDataReplacesAttachmentAndRollbackRestoresIt) {
  Insert(kProcID, 1, 1, "G", "N", 0, "first");
  Insert(kProcID, 2, 2, "G", "N", 0, "second");
  StoreBody(kProcID, 1, "body one");
  StoreBody(kProcID, 2, "body two");
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    ASSERT_EQ(Receive(eng, kProcID, "Out[1]", "new data"), 0u) << Output();
    ASSERT_EQ(eng.End(0, 1, 1, -1), 0u);
  }
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(qztest::ReadFile(Body(kProcID, 1)), "body one");
  EXPECT_EQ(Unpacked(Body(kProcID, 2)), "new data");
  EXPECT_EQ(ProbeRows("SELECT attachseq, attachsize, dscpt FROM " + In("attach") + " ORDER BY attachseq"),
            "1|0|first;2|8|second");
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    ASSERT_EQ(Receive(eng, kProcID, "Out[1]", "much later data"), 0u) << Output();
    EXPECT_EQ(Unpacked(Body(kProcID, 2)), "much later data");
    ASSERT_EQ(eng.End(QZ_INVALID_VALUE, 1, 1, -1), QZ_INVALID_VALUE);
  }
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(Unpacked(Body(kProcID, 2)), "new data");
  EXPECT_EQ(ProbeRows("SELECT attachsize FROM " + In("attach") + " WHERE attachseq = 2"), "8");
}

// Reserved words and received data refused: nothing is stored.
TEST_F(EngineAttachTest, ReceivedDataRefused) {
  Insert(kOtherProcID, 1, 1, "G", "N", 0, "only");
  const std::string longPath = dir_.file("up/" + std::string(260, 'p'));
  struct Case {
    const char* what;
    ULONG procID;
    std::string word;
    std::string data;
    UWORD isFile;
    std::uint32_t rc;
  } cases[] = {
      {"no bracket", kProcID, "Result", "x", 0, QZ_INVALID_VALUE},
      {"a letter in the bracket", kProcID, "Result[a]", "x", 0, QZ_INVALID_VALUE},
      {"name over 256 characters", kProcID, "R[." + std::string(260, 'e') + "]", "x", 0, QZ_INVALID_VALUE},
      {"file path over 256 characters", kProcID, "R[.txt]", longPath, 1, QZ_INVALID_VALUE},
      {"missing file", kProcID, "R[.txt]", dir_.file("up/none"), 1, QZ_NO_SUCH_FILE},
      {"ten digits", kOtherProcID, "R[1234567890]", "x", 0, QZ_ERROR_NOT_VALID_CHAR},
      {"no attachment at the index", kOtherProcID, "R[1]", "x", 0, QZ_NO_SUCH_ENTRY},
      {"no attachment at all", kProcID, "R[0]", "x", 0, QZ_NO_SUCH_ENTRY},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    EXPECT_EQ(Receive(eng, c.procID, c.word, c.data, c.isFile), c.rc);
    ASSERT_EQ(eng.End(0, 1, 1, -1), 0u);
    qzeng::DrainAfterCommitWork();
  }
  EXPECT_EQ(Attach(kProcID), "");
  EXPECT_EQ(ProbeRows("SELECT attachseq, attachsize FROM " + In("attach")), "1|0");
}

// With file-level PKI on (settings of this test's own process, read first
// here), data replacing an attachment of PKI type 'E' is stored as the PKI
// service (tests/peers/fifo_service on the public FIFO of the program
// directory) enciphers it for the system member with that type; its output
// goes with the request. A plain attachment ('N') is stored as received;
// the service's refusal fails the call and the rollback keeps the old body.
TEST_F(EngineAttachTest, ReceivedDataReplacingAProtectedAttachmentIsEnciphered) {
  fs::create_directories(dir_.file("home/system"));
  qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), "[PKI]\nENABLED=TRUE\nUSE_ENCRYPTION=TRUE\n");
  std::string ini = qztest::ReadFile(dir_.file("server.ini"));
  ini.replace(ini.find("[system]\n"), 9, "[system]\nUSE_PKI=TRUE\n");
  qztest::WriteFile(dir_.file("server.ini"), ini);
  const std::string script = dir_.file("pki.script"), record = dir_.file("pki.record"), out = dir_.file("pki.out"),
                    sealed = dir_.file("tmp/sealed");
  qztest::WriteFile(script, "out=" + sealed + "\ncopy=1\n");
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

  Insert(kProcID, 1, 1, "G", "N", 0, "plain");
  Insert(kProcID, 2, 2, "G", "N", 0, "sealed");
  Exec("UPDATE " + In("attach") + " SET pkitype = 'E' WHERE attachseq = 2");
  StoreBody(kProcID, 1, "body one");
  StoreBody(kProcID, 2, "body two");
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    ASSERT_EQ(Receive(eng, kProcID, "Out[1]", "secret data"), 0u) << Output();
    ASSERT_EQ(Receive(eng, kProcID, "Out[0]", "open data"), 0u) << Output();
    ASSERT_EQ(eng.End(0, 1, 1, -1), 0u);
  }
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(Unpacked(Body(kProcID, 2)), "PKI:secret data");
  EXPECT_EQ(Unpacked(Body(kProcID, 1)), "open data");
  EXPECT_FALSE(fs::exists(sealed));
  // One request (80102): zeroed PKI information of the system member, the
  // received file, the attachment's PKI type.
  ASSERT_TRUE(qztest::WaitFor([&] { return qztest::ReadFile(record).find("ANS 00000000") != std::string::npos; }));
  const std::string rec = qztest::ReadFile(record);
  const std::size_t at = rec.find("REQ ");
  ASSERT_NE(at, std::string::npos) << rec;
  EXPECT_EQ(rec.find("REQ ", at + 1), std::string::npos) << rec;
  const std::string req = rec.substr(at + 4, rec.find('\n', at) - at - 4);
  ASSERT_EQ(req.size(), 2u * (4 + 5 + 4 + 1000 + 4 + 256 + 4 + 1)) << req;
  EXPECT_EQ(req.substr(0, 18), "050000003830313032");
  EXPECT_EQ(req.substr(18, 8 + 2000), "e8030000" + std::string(2000, '0'));
  EXPECT_EQ(req.substr(req.size() - 10), "0100000045");

  // Refused by the service: the call fails, the rollback keeps the body.
  qztest::WriteFile(script, "code=8801\n");
  {
    CQZEng eng(&id_);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    EXPECT_EQ(Receive(eng, kProcID, "Out[1]", "later data"), 8801u);
    EXPECT_EQ(eng.End(8801, 1, 1, -1), 8801u);
  }
  qzeng::DrainAfterCommitWork();
  EXPECT_EQ(Unpacked(Body(kProcID, 2)), "PKI:secret data");
  EXPECT_EQ(ProbeRows("SELECT attachseq, attachsize FROM " + In("attach") + " ORDER BY attachseq"), "1|9;2|11");
}

}  // namespace
