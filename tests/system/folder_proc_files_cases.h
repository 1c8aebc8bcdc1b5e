// The process-file transfer 55361 and 55360 at its edges, on a real qzserd,
// adapter and PostgreSQL (included by folder_admin_test.cc after
// folder_integration_cases.h, whose fixture it extends): a replacement that
// fails half way leaves both stored files and the PKI type as they were;
// item view and item modify on the object's folder; server ids that are
// not names of the store; a key file without the process-file key; under
// file-level PKI the copies come from the PKI service (tests/peers
// fifo_service) and the uploaded definition's PKI type is recorded.
#pragma once

#include <sys/wait.h>

#include <csignal>

#include "common/runtime/pki_file.h"

namespace {

class FolderProcFilesTest : public FolderIntegrationTest {
 protected:
  void Fixture() override {
    FolderIntegrationTest::Fixture();
    const Names& n = N();
    // Folder 130: Bob may view its items, not modify them.
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + Q(n.svr) +
         ", 130, 'D', 'N', 0, 'f130', 0)");
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + Q(n.svr) + ", 130, " +
         Q(n.bob) + ", 'U', " + D(AUTHID_ITEM_VIEW | AUTHID_FOLDER_VIEW) + ")");
    Exec("insert into procdef (svrid, procdefid, orgprocdefid, name, fldrid, pkitype) values (" + Q(n.svr) +
         ", 21, 21, 'd21', 109, 'N'), (" + Q(n.svr) + ", 31, 31, 'd31', 130, 'N')");
    SetUserAuthVersion(n.svr.c_str(), n.bob.c_str());
  }
  std::string StoredPath(int kind, ULONG id) {
    char p[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(kind, N().svr.c_str(), id, 0, p);
    stored_.push_back(p);
    return p;
  }
  serdtcp::Reply Put(const serdtcp::Caller& who, const std::string& key, ULONG type, const std::string& svr, ULONG id,
                     const std::string& xml, const std::string& flow) {
    return Call(55361, who, {T(key), U(type), T(svr), U(id), U(1), U(1)}, {Up(xml), {false, flow}});
  }
  // The files beside a stored file whose names are not the stored ones.
  static std::vector<std::string> Beside(const std::string& stored) {
    std::vector<std::string> out;
    const fs::path dir = fs::path(stored).parent_path();
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().find("_qzput") != std::string::npos) out.push_back(e.path().string());
    }
    return out;
  }
  std::string PkiType(ULONG id) {
    return One("select pkitype from procdef where svrid = " + Q(N().svr) + " and procdefid = " + D(id));
  }
};

TEST_F(FolderProcFilesTest, AReplacementIsWholeOrLeavesTheOldFiles) {
  const Names& n = N();
  const std::string key = Key();
  const std::string xml1 = dir_.file("v1.xml"), flow1 = dir_.file("v1.flow"), xml2 = dir_.file("v2.xml"),
                    flow2 = dir_.file("v2.flow");
  qztest::WriteFile(xml1, "<v1/>");
  qztest::WriteFile(flow1, "FLOW1");
  qztest::WriteFile(xml2, "<v2/>");
  qztest::WriteFile(flow2, "FLOW2");
  const std::string xml = StoredPath(eProcDef_DefXMLFile, 21), flow = StoredPath(eProcDef_FlowDgrmFile, 21);
  ASSERT_EQ(Put(Ann(), key, 'D', n.svr, 21, xml1, flow1).ack, 0);
  EXPECT_EQ(qztest::ReadFile(xml), "<v1/>");
  EXPECT_EQ(qztest::ReadFile(flow), "FLOW1");
  // The flow diagram cannot be put in place (a directory stands there): the
  // XML file already staged is not left replaced.
  ASSERT_TRUE(fs::remove(flow));
  fs::create_directories(flow + "/x");
  EXPECT_NE(Put(Ann(), key, 'D', n.svr, 21, xml2, flow2).ack, 0);
  EXPECT_EQ(qztest::ReadFile(xml), "<v1/>");
  EXPECT_TRUE(fs::is_directory(flow));
  EXPECT_EQ(Beside(xml), std::vector<std::string>{});
  fs::remove_all(flow);
  // Once it can, both are replaced together; a missing old flow file is no
  // obstacle.
  ASSERT_EQ(Put(Ann(), key, 'D', n.svr, 21, xml2, flow2).ack, 0);
  EXPECT_EQ(qztest::ReadFile(xml), "<v2/>");
  EXPECT_EQ(qztest::ReadFile(flow), "FLOW2");
  EXPECT_EQ(Beside(xml), std::vector<std::string>{});
  // Without file-level PKI no type is recorded.
  EXPECT_EQ(PkiType(21), "N");
}

TEST_F(FolderProcFilesTest, RightsAndNamesOfTheStore) {
  const Names& n = N();
  const std::string key = Key();
  const std::string up = dir_.file("up.xml"), upFlow = dir_.file("up.flow");
  qztest::WriteFile(up, "<up/>");
  qztest::WriteFile(upFlow, "UP");
  const std::string xml31 = StoredPath(eProcDef_DefXMLFile, 31), flow31 = StoredPath(eProcDef_FlowDgrmFile, 31);
  // Ann holds no right on folder 130.
  const serdtcp::Reply refused = Put(Ann(), key, 'D', n.svr, 31, up, upFlow);
  EXPECT_GE(refused.ack, 2500);
  EXPECT_LE(refused.ack, 2520);
  EXPECT_FALSE(fs::exists(xml31));
  fs::create_directories(fs::path(xml31).parent_path());
  fs::create_directories(fs::path(flow31).parent_path());
  qztest::WriteFile(xml31, "<d31/>");
  qztest::WriteFile(flow31, "D31");
  // Bob views the items of folder 130 and may not modify them.
  const serdtcp::Reply got = Call(55360, Bob(), {T(key), U('D'), T(n.svr), U(31)});
  ASSERT_EQ(got.ack, 0);
  EXPECT_EQ(got.files, (std::vector<std::string>{"<d31/>", "D31"}));
  const serdtcp::Reply put = Put(Bob(), key, 'D', n.svr, 31, up, upFlow);
  EXPECT_GE(put.ack, 2500);
  EXPECT_LE(put.ack, 2520);
  EXPECT_EQ(qztest::ReadFile(xml31), "<d31/>");
  // Server ids that would name other directories, or that are too long:
  // 1225 before any path is built, on both commands.
  for (const std::string& svr : {std::string("../") + n.svr.substr(0, 7), std::string(".."), std::string("a/b"),
                                 std::string(11, 'S'), std::string("")}) {
    EXPECT_EQ(RawCall(55360, Ann(), {T(key), U('D'), T(svr), U(21)}), Early(QZ_INVALID_VALUE)) << svr;
    EXPECT_EQ(Put(Ann(), key, 'D', svr, 21, up, upFlow).ack, static_cast<int>(QZ_INVALID_VALUE)) << svr;
  }
  // A key of the right length in another case: 1225, nothing touched.
  std::string lower = key;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(Put(Ann(), lower, 'D', n.svr, 31, up, upFlow).ack, static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_EQ(qztest::ReadFile(xml31), "<d31/>");
  EXPECT_EQ(Logs().find(key), std::string::npos);
  EXPECT_EQ(Logs().find(lower), std::string::npos);
}

// A key file without the process-file key: both commands refuse with 8602
// whatever key is sent.
TEST_F(FolderProcFilesTest, AKeyFileWithoutTheProcessFileKeyRefusesBoth) {
  const Names& n = N();
  const std::string key = Key();
  const std::string path = dir_.file("dat/qzcipher.key");
  std::istringstream in(qztest::ReadFile(path));
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PROCFILEKEY=", 0) != 0) text += line + "\n";
  }
  qztest::WriteFile(path, text);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  {
    DbRowsLock svrRows("svr_rows");
    StopServer();
    ASSERT_NO_FATAL_FAILURE(StartServer());
  }
  const std::string up = dir_.file("up.xml");
  qztest::WriteFile(up, "<up/>");
  EXPECT_EQ(RawCall(55360, Ann(), {T(key), U('D'), T(n.svr), U(21)}), Early(QZ_ERROR_CIPHER_FAILURE));
  EXPECT_EQ(Put(Ann(), key, 'D', n.svr, 21, up, up).ack, static_cast<int>(QZ_ERROR_CIPHER_FAILURE));
  EXPECT_EQ(Put(Ann(), "", 'D', n.svr, 21, up, up).ack, static_cast<int>(QZ_ERROR_CIPHER_FAILURE));
  EXPECT_FALSE(fs::exists(StoredPath(eProcDef_DefXMLFile, 21)));
}

// Under file-level PKI: 55360 hands out the PKI service's copies for the
// member (removed afterwards), 55361 records the uploaded XML file's PKI
// type last, and a replacement failing half way leaves files and type.
class FolderProcFilesPkiTest : public FolderProcFilesTest {
 protected:
  std::string ExtraServerIni() const override {
    std::string ini = FolderProcFilesTest::ExtraServerIni();
    ini.replace(ini.find("[system]\n"), 9, "[system]\nUSE_PKI=TRUE\n");
    return ini;
  }
  std::optional<std::string> SystemIni() const override { return "[PKI]\nENABLED=TRUE\nUSE_ENCRYPTION=TRUE\n"; }
};

TEST_F(FolderProcFilesPkiTest, CopiesThroughThePkiServiceAndTheTypeRecordedLast) {
  const Names& n = N();
  const std::string key = Key();
  const std::string script = dir_.file("pki.script"), record = dir_.file("pki.record"), out = dir_.file("pki.out"),
                    sealed = dir_.file("tmp/sealed");
  qztest::WriteFile(script, "out=" + sealed + "\ncopy=1\neach=1\n");
  const pid_t pki = ::fork();
  if (pki == 0) {
    const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(log, 1);
    ::dup2(log, 2);
    const std::string bin = qztest::BinDir() + "/fifo_service";
    ::execl(bin.c_str(), bin.c_str(), "pki", dir_.file("pkipipe" + std::to_string(port_)).c_str(), script.c_str(),
            record.c_str(), static_cast<char*>(nullptr));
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
  // An uploaded XML file that is a PKI container of type 'E'.
  const std::string inner = dir_.file("inner.xml"), container = dir_.file("sealed.xml"), flow = dir_.file("up.flow");
  qztest::WriteFile(inner, "<sealed/>");
  qztest::WriteFile(flow, "FLOW");
  {
    CQZPkiFile pkiFile(QZ_PKI_TYPE_E);
    ASSERT_EQ(pkiFile.Attach(1, inner.c_str()), 0u);
    ASSERT_EQ(pkiFile.Save(container.c_str()), 0u);
  }
  const std::string xml = StoredPath(eProcDef_DefXMLFile, 21), storedFlow = StoredPath(eProcDef_FlowDgrmFile, 21);
  ASSERT_EQ(Put(Ann(), key, 'D', n.svr, 21, container, flow).ack, 0);
  EXPECT_EQ(PkiType(21), "E");
  EXPECT_EQ(qztest::ReadFile(xml), qztest::ReadFile(container));
  // The copies for the member, both compressed, then gone.
  const serdtcp::Reply got = Call(55360, Ann(), {T(key), U('D'), T(n.svr), U(21)});
  ASSERT_EQ(got.ack, 0) << qztest::ReadFile(out);
  EXPECT_EQ(got.protocol, "CC");
  ASSERT_EQ(got.files.size(), 2u);
  EXPECT_EQ(got.files[0], "PKI:" + qztest::ReadFile(container));
  EXPECT_EQ(got.files[1], "PKI:FLOW");
  EXPECT_TRUE(fs::exists(xml));
  EXPECT_TRUE(qztest::WaitFor([&] { return TempFiles().empty(); })) << ::testing::PrintToString(TempFiles());
  // A plain XML file whose flow diagram cannot be put in place: the old
  // files and the old type stay.
  const std::string plain = dir_.file("plain.xml");
  qztest::WriteFile(plain, "<plain/>");
  ASSERT_TRUE(fs::remove(storedFlow));
  fs::create_directories(storedFlow + "/x");
  EXPECT_NE(Put(Ann(), key, 'D', n.svr, 21, plain, flow).ack, 0);
  EXPECT_EQ(PkiType(21), "E");
  EXPECT_EQ(qztest::ReadFile(xml), qztest::ReadFile(container));
  fs::remove_all(storedFlow);
  // An instance's XML file is never read as a container: no type is
  // written for it.
  Exec("insert into procs (svrid, procid, orgprocdefid, name, state, instfldrid) values (" + Q(n.svr) +
       ", 22, 21, 'i', 'R', 109)");
  StoredPath(eProc_DefXMLFile, 22);
  StoredPath(eProc_FlowDgrmFile, 22);
  ASSERT_EQ(Put(Ann(), key, 'I', n.svr, 22, plain, flow).ack, 0);
  EXPECT_EQ(PkiType(21), "E");
}

}  // namespace
