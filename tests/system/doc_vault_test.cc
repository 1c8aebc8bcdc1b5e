// The document vault adapter on the real database adapter (qzoraexe on the
// test cluster, tables in a schema of this test) with loopback EDMS bridges
// (tests/peers/edms_bridge): the server cache across adapter objects and
// threads, accounts, folder paths, conversions, document kinds and the
// direct document operations. The reads of va_svr are counted by a
// sequence that the view va_svr of the schema advances once per statement.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"
#include "server/connectors/qzdva.h"
#include "server/connectors/qzdva_internal.h"
#include "common/net/qzcomp.h"
#include "common/runtime/file_type.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "server/support/server_files.h"
#include "support/peer_process.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

constexpr const char* kVault = "QZV0000001";    // system account only
constexpr const char* kArchive = "QZV0000002";  // single sign-on
constexpr const char* kNoLogin = "QZV0000003";  // no system account
constexpr const char* kAnn = "0000000101";      // has an SSO login on kArchive
constexpr const char* kBob = "0000000102";      // has none
constexpr const char* kSysPw = "sys-Pa55word";
constexpr const char* kAnnPw = "ann-Pa55word";

// The locale of this program, before anything reads it.
const bool kPinned = [] {
  ::setenv("LANG", "C.UTF-8", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_CTYPE");
  return true;
}();

class Bridge : public qztest::DirPeer {
 public:
  explicit Bridge(std::vector<std::string> options = {}) : DirPeer("edms_bridge", std::move(options)) {}
  // Requests received so far.
  std::size_t Requests() const {
    const std::string r = Record();
    std::size_t n = 0;
    for (std::size_t at = r.find("REQ "); at != std::string::npos; at = r.find("REQ ", at + 1)) ++n;
    return n;
  }
};

using qztest::Hex;
// A text item as the bridge receives it, in hex.
std::string Item(const std::string& s) {
  const std::uint32_t n = static_cast<std::uint32_t>(s.size() + 1);
  std::string b(4, '\0');
  b[0] = static_cast<char>(n >> 24);
  b[1] = static_cast<char>(n >> 16);
  b[2] = static_cast<char>(n >> 8);
  b[3] = static_cast<char>(n);
  return Hex(b + s + '\0');
}

class DocVault : public AdapterDaemonTest {
 protected:
  DocVault() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    schema_ = "qzt_dva_" + std::to_string(getpid());
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    const std::string s = schema_ + ".";
    Exec("CREATE TABLE " + s +
         "va_svr_t (svrid char(10) PRIMARY KEY, name varchar(512) NOT NULL, svctype varchar(10), type char(1), "
         "ipaddr varchar(1024), svrport integer NOT NULL DEFAULT 0, url varchar(255), ssoflag char(1) NOT NULL "
         "DEFAULT 'F', loginid varchar(100), passwd varchar(2304), sslflag varchar(9))");
    Exec("CREATE SEQUENCE " + s + "va_svr_reads");
    Exec("CREATE VIEW " + s + "va_svr AS SELECT * FROM " + s + "va_svr_t WHERE (SELECT nextval('" + s +
         "va_svr_reads')) > 0");
    Exec("CREATE TABLE " + s +
         "sso (memberid char(10), svcsvrid char(10), svctype varchar(10), loginid varchar(100), "
         "logininfo varchar(2304), publickey varchar(100))");
    std::filesystem::create_directories(dir_.file("home/system"));
    std::filesystem::create_directories(dir_.file("home/tmp"));
    for (const char* dat : {"dat/qzquery.dat", "dat/properties.dat"})
      qztest::WriteFile(dir_.file(dat), ReadFile(qztest::BinDir() + "/" + dat));
    for (const char* flag : {"_DEBUG_QZDVA", "_DEBUG_QZEDMS", "_DEBUG_QZENG", "_DEBUG_QZDBO", "_DEBUG_QZORAEXE"})
      qztest::WriteFile(dir_.file(flag), "");
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\n[system]\nNUM_DB_CONNECTION=8\nLEAVE_LOG_FILE=" +
                 dir_.file("qz.log") + "\n[XMLEncoding]\nENCODING_MODE=UTF-8\n");
    ownConn_ = std::make_unique<CDConnection>();
    conn_ = ownConn_.get();
    ASSERT_EQ(conn_->OpenSession(nullptr), 0u) << Output();
    DVAResetCacheForTest();
  }
  void TearDown() override {
    if (conn_) conn_->CloseSession();
    ownConn_.reset();
    conn_ = nullptr;
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  std::string One(const std::string& sql) {
    qzdb::Statement st(probe_);
    st.Prepare(sql);
    EXPECT_EQ(st.Execute(), qzdb::DbResult::kOk) << sql;
    qzdb::RowBatch b;
    st.Fetch(1, b);
    return b.rows() ? std::string(b.value(0, 0)) : std::string();
  }
  long Reads() {
    return std::atol(
        One("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM " + schema_ + ".va_svr_reads").c_str());
  }
  std::string Cipher(const char* text) {
    char out[QZ_CRYPT_TEXT_SIZE];
    EXPECT_EQ(EncryptLongString(text, out), 0u);
    return out;
  }
  void AddServer(const char* id, const char* name, int port, char sso, const char* login, const char* pw,
                 const char* type = "EDMS") {
    Exec("INSERT INTO " + schema_ + ".va_svr_t (svrid, name, svctype, ipaddr, svrport, ssoflag, loginid, passwd) "
         "VALUES ('" + id + "', '" + name + "', '" + type + "', '127.0.0.1', " + std::to_string(port) + ", '" +
         std::string(1, sso) + "', " + (login ? "'" + std::string(login) + "'" : "NULL") + ", " +
         (pw ? "'" + Cipher(pw) + "'" : "NULL") + ")");
  }
  void AddSSO(const char* member, const char* server, const char* login, const char* pw) {
    Exec("INSERT INTO " + schema_ + ".sso (memberid, svcsvrid, svctype, loginid, logininfo) VALUES ('" + member +
         "', '" + server + "', 'EDMS', '" + login + "', '" + Cipher(pw) + "')");
  }
  // The usual servers: Vault (system account) and Archive (single sign-on).
  void Standard(const Bridge& vault, const Bridge& archive) {
    AddServer(kVault, "Vault", vault.port(), 'F', "sys", kSysPw);
    AddServer(kArchive, "Archive", archive.port(), 'T', "sys", kSysPw);
    AddSSO(kAnn, kArchive, "ann", kAnnPw);
  }
  // The daily logs of this program directory.
  std::string Logs() {
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("qz_", 0) == 0) log += ReadFile(e.path().string());
    }
    return log;
  }
  std::vector<std::string> Accounts() {
    return {"--account", std::string("sys:") + kSysPw, "--account", std::string("ann:") + kAnnPw};
  }

  std::string schema_;
  // Made after the program directory is entered (it reads it once).
  std::unique_ptr<CDConnection> ownConn_;
  CDConnection* conn_ = nullptr;
};

TEST_F(DocVault, ServerCacheAcrossObjectsAndThreads) {
  AddServer(kVault, "Vault", 7001, 'F', "sys", kSysPw);
  AddServer("QZV0000009", "Mail relay", 25, 'F', nullptr, nullptr, "BIS");
  const long start = Reads();

  // First fill: the list query alone.
  CQZDVA a;
  ASSERT_EQ(a.SetSessionInfo(conn_, nullptr, nullptr, nullptr), 0u);
  ULONG count = 0;
  _QDA_SERVER* list = nullptr;
  ASSERT_EQ(a.GetServerList(conn_, &count, &list), 0u);
  ASSERT_EQ(count, 1u);  // other service types are not EDMS servers
  EXPECT_STREQ(list[0].szID, kVault);
  EXPECT_STREQ(list[0].szName, "Vault");
  EXPECT_EQ(list[0].ulPort, 7001u);
  VyFree(list);
  char ip[QZ_DVA_ADDR_SIZE];
  ULONG port = 0;
  ASSERT_EQ(a.GetServerInfo(kVault, ip, &port), 0u);
  EXPECT_EQ(Reads(), start + 1);

  // Each further object asks once whether servers were added.
  CQZDVA b;
  b.SetSessionInfo(conn_, nullptr, nullptr, nullptr);
  EXPECT_EQ(b.GetServerInfo("QZV0000404", ip, &port), QZ_DVA_INVALID_SERVER_ID);
  EXPECT_EQ(b.GetServerInfo(kVault, ip, &port), 0u);
  EXPECT_EQ(Reads(), start + 2);

  // Threads, each with its own connection and object.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      CDConnection c;
      if (c.OpenSession(nullptr) != 0) return ++failures, void();
      for (int i = 0; i < 5; ++i) {
        CQZDVA d;
        d.SetSessionInfo(&c, nullptr, nullptr, nullptr);
        char tip[QZ_DVA_ADDR_SIZE];
        ULONG tport = 0;
        if (d.GetServerInfo(kVault, tip, &tport) != 0 || tport != 7001) ++failures;
      }
      c.CloseSession();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Reads(), start + 2 + 20);

  // A changed row is not seen; an added server makes the next object read
  // the whole list again.
  Exec("UPDATE " + schema_ + ".va_svr_t SET svrport = 7002 WHERE svrid = '" + kVault + "'");
  CQZDVA c;
  c.SetSessionInfo(conn_, nullptr, nullptr, nullptr);
  ASSERT_EQ(c.GetServerInfo(kVault, ip, &port), 0u);
  EXPECT_EQ(port, 7001u);
  AddServer(kArchive, "Archive", 7003, 'T', nullptr, nullptr);
  const long before = Reads();
  CQZDVA d;
  d.SetSessionInfo(conn_, nullptr, nullptr, nullptr);
  ASSERT_EQ(d.GetServerInfo(kVault, ip, &port), 0u);
  EXPECT_EQ(port, 7002u);
  _QDA_SERVER entry;
  ASSERT_EQ(d.GetServerInfo(kArchive, &entry), 0u);
  EXPECT_TRUE(entry.bSSOFlag);
  EXPECT_EQ(Reads(), before + 2);
}

TEST_F(DocVault, AccountsSystemAndSingleSignOn) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  AddServer(kNoLogin, "Nologin", vault.port(), 'F', nullptr, nullptr);
  char rs[QZ_EDMS_PATH_SIZE];

  struct Case {
    const char* server;
    const char* member;
    std::uint32_t rc;
    const char* user;  // the account the bridge sees; null: no call at all
  } cases[] = {
      {kVault, kAnn, 0, "sys"},                 // no single sign-on: the system account
      {kArchive, kAnn, 0, "ann"},               // the member's own login
      {kArchive, "0000000000", 0, "sys"},       // the system member
      {kArchive, kBob, QZ_EDMS_SSO_NOT_REGISTERED, nullptr},
      {kNoLogin, kAnn, QZ_ERROR_NO_DATA, nullptr},
      {"QZV0000404", kAnn, QZ_DVA_INVALID_SERVER_ID, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + c.member);
    CQZDVA dva;
    // A session that worked before: a failed choice must not leave it usable.
    ASSERT_EQ(dva.SetSessionInfo(conn_, kVault, "sys", kSysPw), 0u);
    EXPECT_EQ(dva.SetSessionInfo(conn_, c.server, c.member), c.rc);
    const Bridge& b = std::string(c.server) == kArchive ? archive : vault;
    const std::size_t before = b.Requests() + (&b == &vault ? 0 : vault.Requests());
    const std::uint32_t rc = dva.GetFolders("F0", 'X', rs);
    if (c.user == nullptr) {
      EXPECT_EQ(rc, c.rc);
      EXPECT_EQ(vault.Requests() + (&b == &vault ? 0 : b.Requests()), before);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    ::unlink(rs);
    const std::string record = b.Record();
    EXPECT_NE(record.find("REQ 3730323034"), std::string::npos);  // 70204
    EXPECT_NE(record.find(Item(c.user) + Item(std::string(c.user) == "ann" ? kAnnPw : kSysPw)), std::string::npos);
  }

  // The account form: given, or the server's system account.
  CQZDVA dva;
  EXPECT_EQ(dva.SetSessionInfo(conn_, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(dva.GetFolders("F0", 'X', rs), QZ_DVA_INVALID_SERVER_ID);
  EXPECT_EQ(dva.SetSessionInfo(conn_, kNoLogin, nullptr, nullptr), QZ_ERROR_NO_DATA);
  EXPECT_EQ(dva.GetFolders("F0", 'X', rs), QZ_ERROR_NO_DATA);
  CQZDVA none;
  EXPECT_EQ(none.GetFolders("F0", 'X', rs), QZ_DVA_NO_CONNECTION);

  // ConnectServer needs no connection; 17103 is passed on.
  Bridge warn({"--account", "w:pw", "--warn", "w"});
  EXPECT_EQ(none.ConnectServer("127.0.0.1", static_cast<ULONG>(warn.port()), "w", "pw", rs), QZ_EDMS_CONNECT_WARNING);
  ::unlink(rs);
}

TEST_F(DocVault, FolderPathsAndTheSessionLeftAsItWas) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  CQZDVA dva;
  ASSERT_EQ(dva.SetSessionInfo(conn_, kArchive, kAnn), 0u);

  char svr[QZ_DVA_SVRID_SIZE] = "", folder[QZ_EDMS_ID_SIZE] = "";
  ASSERT_EQ(dva.GetFolderInfo("ignored//Vault/Contracts/2020", svr, folder), 0u);
  EXPECT_STREQ(svr, kVault);
  EXPECT_STREQ(folder, "F2");
  // Looked up with the Vault's system account ...
  EXPECT_NE(vault.Record().find(Item("sys") + Item(kSysPw) + Item("/Contracts/2020")), std::string::npos);
  // ... and the session is still ann's on the Archive.
  EXPECT_STREQ(dva.GetSessionServerID(), kArchive);
  char rs[QZ_EDMS_PATH_SIZE];
  ASSERT_EQ(dva.GetFolders("F0", 'X', rs), 0u);
  ::unlink(rs);
  EXPECT_NE(archive.Record().find(Item("ann") + Item(kAnnPw) + Item("F0")), std::string::npos);

  // Without a folder buffer: the server id only, no bridge call.
  const std::size_t calls = vault.Requests();
  ASSERT_EQ(dva.GetFolderInfo("//Vault/Contracts", svr, nullptr), 0u);
  EXPECT_STREQ(svr, kVault);
  EXPECT_EQ(vault.Requests(), calls);

  struct Bad {
    const char* path;
    std::uint32_t rc;
  } bad[] = {{"Vault/Contracts", QZ_DVA_INVALID_FOLDER_PATH},
             {"///Contracts", QZ_DVA_INVALID_FOLDER_PATH},
             {"//Vault", QZ_DVA_INVALID_FOLDER_PATH},
             {nullptr, QZ_DVA_INVALID_FOLDER_PATH},
             {"//Nowhere/x", QZ_DVA_INVALID_SERVER_NAME}};
  for (const Bad& b : bad) {
    EXPECT_EQ(dva.GetFolderInfo(b.path, svr, folder), b.rc) << (b.path ? b.path : "null");
  }
  // A folder the bridge does not know: its code; the session stays.
  EXPECT_EQ(dva.GetFolderInfo("//Vault/Nope", svr, folder), 17151u);
  EXPECT_STREQ(dva.GetSessionServerID(), kArchive);
}

// The XML library's local code page is UTF-8 on this platform: ids pass
// unchanged both ways, and a text that is not valid in the source form, or
// whose result does not fit an id buffer, fails instead of being replaced
// or cut.
TEST_F(DocVault, ConversionsInUtf8Mode) {
  CQZDVA dva;
  char out[QZ_EDMS_ID_SIZE];
  ASSERT_EQ(dva.ConvertUTF8ToASC("Vertrag-\xC3\xA9-\xE2\x82\xAC", out), 0u);
  EXPECT_STREQ(out, "Vertrag-\xC3\xA9-\xE2\x82\xAC");
  ASSERT_EQ(dva.ConvertASCToUTF8("Vertrag-\xC3\xA9", out), 0u);
  EXPECT_STREQ(out, "Vertrag-\xC3\xA9");
  std::strcpy(out, "old");
  EXPECT_EQ(dva.ConvertASCToUTF8("Vertrag-\xE9", out), QZ_INSUFFICIENT_MEMORY);
  EXPECT_STREQ(out, "old");
  EXPECT_EQ(dva.ConvertUTF8ToASC(std::string(QZ_EDMS_ID_SIZE, 'x').c_str(), out), QZ_INSUFFICIENT_MEMORY);
  EXPECT_STREQ(out, "old");
  ASSERT_EQ(dva.ConvertUTF8ToASC(std::string(QZ_EDMS_ID_SIZE - 1, 'x').c_str(), out), 0u);
  EXPECT_EQ(std::strlen(out), QZ_EDMS_ID_SIZE - 1);
  EXPECT_EQ(dva.ConvertUTF8ToASC(nullptr, out), 0u);
}

TEST_F(DocVault, DocumentKindsFromTheKindFile) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  WriteFile(dir_.file("home/system/") + kVault + ".xml",
            "<?xml version='1.0'?>\n<QZRECORDSET NAME=\"dockind\" RECORD=\"kind\" RECORDCOUNT=\"5\">\n<QZRECBODY>\n"
            "<kind><EXTNAME>.doc</EXTNAME><DMDOCKIND>WORD</DMDOCKIND></kind>\n"
            "<kind><extname>.xls</extname><dmdockind>SHEET</dmdockind><application>calc</application></kind>\n"
            "<kind><EXTNAME>txt</EXTNAME><DMDOCKIND>TEXT</DMDOCKIND></kind>\n"
            "<kind><DMDOCKIND>NOEXT</DMDOCKIND></kind>\n"
            "<kind><EXTNAME> </EXTNAME><DMDOCKIND>GENERAL</DMDOCKIND></kind>\n"
            "</QZRECBODY>\n</QZRECORDSET>\n");
  CQZDVA dva;
  ASSERT_EQ(dva.SetSessionInfo(conn_, kVault, kAnn), 0u);
  struct Case {
    const char* ext;
    const char* kind;
  } cases[] = {{".DOC", "WORD"},   {"doc", "WORD"},      {"xls", "SHEET\x0b" "calc"}, {".pdf", "GENERAL"},
               {"", "GENERAL"},    {nullptr, "GENERAL"}, {"txt", "TEXT"},              {"xt", "GENERAL"},
               {".txt", "GENERAL"}};
  for (const Case& c : cases) {
    char kind[QZ_DVA_DOCKIND_SIZE] = "junk";
    ASSERT_EQ(dva.GetDocKind(kVault, c.ext, kind), 0u) << (c.ext ? c.ext : "null");
    EXPECT_STREQ(kind, c.kind) << (c.ext ? c.ext : "null");
  }
  char path[QZ_TEMP_NAME_SIZE], kind[QZ_DVA_DOCKIND_SIZE];
  EXPECT_EQ(dva.GetDMDocKindLists(kArchive, path), QZ_DVA_DOCKIND_FILE_NOT_FOUND);
  EXPECT_EQ(dva.GetDocKind(kArchive, ".doc", kind), QZ_DVA_DOCKIND_FILE_NOT_FOUND);
  EXPECT_EQ(dva.GetDocKind("QZV0000404", ".doc", kind), QZ_DVA_INVALID_SERVER_ID);
}

TEST_F(DocVault, DirectOperations) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  WriteFile(dir_.file("home/system/") + kVault + ".xml",
            "<QZRECORDSET><QZRECBODY><k><EXTNAME>.txt</EXTNAME><DMDOCKIND>TEXT</DMDOCKIND></k>"
            "<k><EXTNAME/><DMDOCKIND>GENERAL</DMDOCKIND></k></QZRECBODY></QZRECORDSET>");
  TempDir files;
  WriteFile(files.file("a.txt"), "version one");
  WriteFile(files.file("b.txt"), "version two");
  WriteFile(files.file("meta.xml"), "<META/>");

  CQZDVA dva;
  ASSERT_EQ(dva.SetSessionInfo(conn_, kVault, kAnn), 0u);
  char id[QZ_EDMS_ID_SIZE] = "", ver[QZ_EDMS_VER_SIZE] = "", path[QZ_EDMS_PATH_SIZE] = "";
  ASSERT_EQ(dva.CreateDocument("F1", "Contract", files.file("a.txt").c_str(), ".txt", nullptr, id, ver), 0u);
  EXPECT_STREQ(id, "D1");
  EXPECT_STREQ(ver, "1");
  // The kind from the table went as the file format.
  EXPECT_NE(vault.Record().find(Item("Contract") + Item("F1") + Item("TEXT")), std::string::npos);
  ASSERT_EQ(dva.CreateDocument("F1", "Other", files.file("a.txt").c_str(), ".bin", files.file("meta.xml").c_str(),
                               id, ver),
            0u);
  EXPECT_NE(vault.Record().find("REQ 3730323330"), std::string::npos);  // 70230
  EXPECT_NE(vault.Record().find(Item("Other") + Item("F1") + Item("GENERAL")), std::string::npos);

  std::strcpy(path, "untouched");
  ASSERT_EQ(dva.CheckOut("D1", 0, path), 0u);
  EXPECT_STREQ(path, "untouched");
  ASSERT_EQ(dva.CheckIn("D1", files.file("b.txt").c_str()), 0u);
  ASSERT_EQ(dva.GetLatestVersion("D1", id, ver), 0u);
  EXPECT_STREQ(id, "D1");
  EXPECT_STREQ(ver, "2");
  ASSERT_EQ(dva.GetDocument("D1", "1", path), 0u);
  EXPECT_EQ(ReadFile(path), "version one");
  ::unlink(path);
  ASSERT_EQ(dva.GetLatestDocument("D1", path), 0u);
  EXPECT_EQ(ReadFile(path), "version two");
  ::unlink(path);
  ASSERT_EQ(dva.CheckOut("D1", 1, path), 0u);
  EXPECT_EQ(ReadFile(path), "version two");
  ::unlink(path);
  for (auto call : {&CQZDVA::GetFolders, &CQZDVA::GetDocumentList, &CQZDVA::GetColumns}) {
    ASSERT_EQ((dva.*call)("F1", 'X', path), 0u);
    EXPECT_NE(ReadFile(path).find("QZRECORDSET"), std::string::npos);
    ::unlink(path);
  }
  ASSERT_EQ(dva.SearchDocument("Contr", "F0", 1, 'X', path), 0u);
  EXPECT_NE(ReadFile(path).find("Contract"), std::string::npos);
  ::unlink(path);
  ASSERT_EQ(dva.UpdateDocumentInfo("D1", files.file("meta.xml").c_str()), 0u);
  char url[QZ_EDMS_ID_SIZE];
  ASSERT_EQ(dva.GetDocumentURL(files.file("meta.xml").c_str(), url), 0u);
  EXPECT_STREQ(url, "http://edms.invalid/doc?meta=7");
  ASSERT_EQ(dva.GetDocumentHistory(kVault, "D1", nullptr, 'X', path), 0u);
  EXPECT_NE(ReadFile(path).find("RECORDCOUNT=\"2\""), std::string::npos);
  ::unlink(path);

  // The history of a document on another server: the member's account
  // there (ann's single sign-on), not the session's system account.
  WriteFile(files.file("c.txt"), "archived");
  CQZDVA onArchive;
  ASSERT_EQ(onArchive.SetSessionInfo(conn_, kArchive, kAnn), 0u);
  WriteFile(dir_.file("home/system/") + kArchive + ".xml", "<QZRECORDSET><QZRECBODY/></QZRECORDSET>");
  ASSERT_EQ(onArchive.CreateDocument("F0", "Old", files.file("c.txt").c_str(), "txt", nullptr, id, ver), 0u);
  ASSERT_EQ(dva.GetDocumentHistory(kArchive, "D1", nullptr, 'X', path), 0u);
  ::unlink(path);
  const std::string rec = archive.Record();
  EXPECT_NE(rec.rfind(Item("ann") + Item(kAnnPw) + Item("D1")), std::string::npos);
  EXPECT_EQ(rec.find(Item("sys")), std::string::npos);

  // The bridge's own failure passes through.
  EXPECT_EQ(dva.GetDocument("D404", nullptr, path), 17152u);
}

TEST_F(DocVault, ServerInformationCarriesTheServersSingleSignOnFlag) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  for (const char* svr : {kVault, kArchive}) {
    CQZDVA dva;
    ASSERT_EQ(dva.SetSessionInfo(conn_, svr, "0000000000"), 0u);
    char path[QZ_TEMP_NAME_SIZE] = "";
    ASSERT_EQ(dva.GetDMServerInfo(path), 0u) << svr << Logs();
    const std::string xml = ReadFile(path);
    ::unlink(path);
    EXPECT_NE(xml.find("QZDMServerInformations"), std::string::npos) << xml;
    EXPECT_NE(xml.find(std::string(">") + (svr == kArchive ? "T" : "F") + "<"), std::string::npos) << xml;
  }
}

// Process files kept as EDMS documents: the tables of the instance in this
// schema, the link procedures and queries as shipped.
class ProcessDocs : public DocVault {
 protected:
  void SetUp() override {
    DocVault::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string s = schema_ + ".";
    for (const char* t : {"procs", "procapp", "attach", "rlvntdata", "act", "apptmplt", "va_appmap", "va_appvermap",
                          "va_verlink"})
      Exec("CREATE TABLE " + s + t + " (LIKE public." + t + " INCLUDING ALL)");
    WriteFile(dir_.file("home/system/") + kVault + ".xml",
              "<QZRECORDSET><QZRECBODY><k><EXTNAME>.txt</EXTNAME><DMDOCKIND>TEXT</DMDOCKIND></k>"
              "<k><EXTNAME/><DMDOCKIND>GENERAL</DMDOCKIND></k></QZRECBODY></QZRECORDSET>");
    WriteFile(dir_.file("home/system/") + kArchive + ".xml",
              "<QZRECORDSET><QZRECBODY><k><EXTNAME>.txt</EXTNAME><DMDOCKIND>TEXT</DMDOCKIND></k>"
              "</QZRECBODY></QZRECORDSET>");
    // Process 7 keeps its attachments in the Vault's folder F1; its
    // application 1 goes to F2, application 2 to the folder its variable
    // "target" names. Process 8 keeps attachments on the Archive.
    Exec("INSERT INTO " + s + "procs (svrid, procid, state, dmsaveflag, dmsvrid, dmfldrid) VALUES ('QZS0000001', 7, 'R', 'T', '" +
         kVault + "', 'F1'), ('QZS0000001', 8, 'R', 'T', '" + kArchive + "', 'F1')");
    Exec("INSERT INTO " + s + "attach (svrid, procid, attachseq, mapid, filename, dispname) VALUES "
         "('QZS0000001', 7, 1, 11, 'memo.txt', 'Memo'), ('QZS0000001', 7, 2, 15, 'draft.txt', 'Draft'), "
         "('QZS0000001', 8, 1, 21, 'README', 'Read me')");
    Exec("INSERT INTO " + s + "procapp (svrid, procid, procappseq, name, extname, dmsvrid, dmfldrid, dmidtype) VALUES "
         "('QZS0000001', 7, 1, 'Form', '.txt', '" + kVault + "', 'F2', 'F'), "
         "('QZS0000001', 7, 2, 'Contract', '.txt', '" + kVault + "', 'target', 'V')");
    Exec("INSERT INTO " + s + "rlvntdata (svrid, procid, rlvntdataseq, valuetype, rlvntdataname, value) VALUES "
         "('QZS0000001', 7, 1, 'S', 'target', '//Archive/Contracts')");
    Exec("INSERT INTO " + s + "act (svrid, procid, actseq, type, name) VALUES ('QZS0000001', 7, 1, 'P', 'Start'), "
         "('QZS0000001', 7, 2, 'P', 'Approve')");
    WriteFile(files_.file("v1.txt"), "first");
    WriteFile(files_.file("v2.txt"), "second");
  }
  // The bridge's delete requests (70215) so far.
  static std::size_t Deletes(const Bridge& b) {
    const std::string r = b.Record();
    std::size_t n = 0;
    for (std::size_t at = r.find("REQ 3730323135"); at != std::string::npos; at = r.find("REQ 3730323135", at + 1)) ++n;
    return n;
  }
  TempDir files_;
};

TEST_F(ProcessDocs, CreateThenSaveAgainListsAndHistories) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  const std::string s = schema_ + ".";
  CQZDVA dva;
  ASSERT_EQ(dva.SetSessionInfo(conn_, kVault, kAnn), 0u);

  // No link yet: a new document in the process's folder, recorded with the
  // folder's id type; the parameter text names the process file.
  ASSERT_EQ(dva.SaveDocument("QZS0000001", 7, 1, 0, 11, "ignored", 'T', kAnn, files_.file("v1.txt").c_str()), 0u);
  EXPECT_EQ(ProbeRows("SELECT appinstid, mapid, type, dmtype, dmsvrid, dmdocid, dmver, prtcp, lastappverseq FROM " + s +
                 "va_appmap"),
            std::string("1|11|T|F|") + kVault + "|D1|1|" + kAnn + "|1");
  EXPECT_NE(vault.Record().find(Item("Memo") + Item("F1") + Item("TEXT") + Item("QZS0000001\x0b" "7\x0b" "11\x0b")),
            std::string::npos);

  // Linked: checked out and in; the version row names activity and participant.
  ASSERT_EQ(dva.SaveDocument("QZS0000001", 7, 2, 0, 11, "ignored", 'T', kBob, files_.file("v2.txt").c_str()), 0u);
  EXPECT_EQ(ProbeRows("SELECT appverseq, actseq, dmdocid, dmver, prtcp FROM " + s + "va_appvermap ORDER BY appverseq"),
            std::string("1|0|D1|1|") + kAnn + ";2|2|D1|2|" + kBob);
  EXPECT_EQ(ProbeRows("SELECT appverseqfrom, appverseqto FROM " + s + "va_verlink"), "1|2");
  EXPECT_EQ(ProbeRows("SELECT dmver, lastappverseq FROM " + s + "va_appmap"), "2|2");
  const std::string rec = vault.Record();
  EXPECT_NE(rec.find("REQ 3730323138"), std::string::npos);  // 70218
  EXPECT_NE(rec.find("REQ 3730323230"), std::string::npos);  // 70220

  char path[QZ_TEMP_NAME_SIZE] = "";
  ASSERT_EQ(dva.GetLatestDocument("QZS0000001", 7, 11, path), 0u);
  EXPECT_EQ(ReadFile(path), "second");
  ::unlink(path);

  // Lists and histories, XML and RAW; the attachment history has the
  // activity names, an empty one for version 1 (no activity).
  ASSERT_EQ(dva.GetProcDocumentList("QZS0000001", 7, 'T', 'X', path), 0u);
  std::string xml = ReadFile(path);
  ::unlink(path);
  EXPECT_NE(xml.find("QZDMProcDocumentLists"), std::string::npos) << xml;
  EXPECT_NE(xml.find(">D1<"), std::string::npos) << xml;
  EXPECT_NE(xml.find(">Memo<"), std::string::npos) << xml;
  ASSERT_EQ(dva.GetProcDocumentHistory("QZS0000001", 7, 1, 'T', 'X', path), 0u);
  xml = ReadFile(path);
  ::unlink(path);
  EXPECT_NE(xml.find("QZDMProcDocumentHistory"), std::string::npos) << xml;
  EXPECT_NE(xml.find(">Approve<"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<actseq>0</actseq><actname/>"), std::string::npos) << xml;
  ASSERT_EQ(dva.GetProcDocumentHistory("QZS0000001", 7, 1, 'T', 'R', path), 0u);
  EXPECT_EQ(ReadFile(path).find("<?xml"), std::string::npos);
  ::unlink(path);

  // Linking an existing document; a second time writes nothing.
  ASSERT_EQ(dva.CreateDocumentInfo("QZS0000001", 7, 12, "D1", kAnn, 'T'), 0u);
  ASSERT_EQ(dva.CreateDocumentInfo("QZS0000001", 7, 12, "D1", kAnn, 'T'), 0u);
  EXPECT_EQ(ProbeRows("SELECT appinstid, dmtype, dmdocid, dmver FROM " + s + "va_appmap WHERE mapid = 12"), "2|L|D1|2");

  // An application document whose folder a variable names: the Archive's
  // folder, called with the participant's own account there.
  ASSERT_EQ(dva.SaveDocument("QZS0000001", 7, 1, 2, 13, "ignored", 'P', kAnn, files_.file("v1.txt").c_str()), 0u);
  EXPECT_EQ(ProbeRows("SELECT dmsvrid, dmtype FROM " + s + "va_appmap WHERE mapid = 13"), std::string(kArchive) + "|V");
  EXPECT_NE(archive.Record().find(Item("ann") + Item(kAnnPw) + Item("Contract") + Item("F1")), std::string::npos);

  // No extension, and a table without a kind for it: 17008, nothing created.
  CQZDVA onArchive;
  ASSERT_EQ(onArchive.SetSessionInfo(conn_, kArchive, kAnn), 0u);
  const std::size_t before = archive.Requests();
  EXPECT_EQ(onArchive.SaveDocument("QZS0000001", 8, 1, 0, 21, "", 'T', kAnn, files_.file("v1.txt").c_str()),
            QZ_DVA_NO_DOC_KIND);
  EXPECT_EQ(archive.Requests(), before);
  dva.FinishTransaction(true);
  onArchive.FinishTransaction(true);
}

TEST_F(ProcessDocs, EdmsChangesFollowTheTransaction) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  const std::string s = schema_ + ".";
  char path[QZ_TEMP_NAME_SIZE] = "";
  {
    CQZDVA dva;
    ASSERT_EQ(dva.SetSessionInfo(conn_, kVault, kAnn), 0u);
    ASSERT_EQ(dva.SaveDocument("QZS0000001", 7, 1, 0, 11, "", 'T', kAnn, files_.file("v1.txt").c_str()), 0u);
    dva.FinishTransaction(true);
  }
  // Created in a transaction that rolls back: deleted again.
  {
    CQZDVA dva;
    ASSERT_EQ(dva.SetSessionInfo(conn_, kVault, kAnn), 0u);
    ASSERT_EQ(conn_->BeginTransaction(), 0u);
    ASSERT_EQ(dva.SaveDocument("QZS0000001", 7, 1, 0, 15, "", 'T', kAnn, files_.file("v1.txt").c_str()), 0u);
    ASSERT_EQ(conn_->RollbackTransaction(), 0u);
    dva.FinishTransaction(false);
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + s + "va_appmap WHERE mapid = 15"), "0");
    EXPECT_EQ(dva.GetDocument("D2", nullptr, path), 17152u);
  }
  // Deleted with the EDMS flag: the rows at once, the document only after
  // the commit; after a rollback it stays.
  {
    CQZDVA dva;
    ASSERT_EQ(dva.SetSessionInfo(conn_, kVault, kAnn), 0u);
    const std::size_t deletes = Deletes(vault);
    ASSERT_EQ(conn_->BeginTransaction(), 0u);
    ASSERT_EQ(dva.DeleteDocument("QZS0000001", 7, 11, 1), 0u);
    EXPECT_EQ(Deletes(vault), deletes);  // no 70215 yet
    ASSERT_EQ(conn_->RollbackTransaction(), 0u);
    dva.FinishTransaction(false);
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + s + "va_appmap WHERE mapid = 11"), "1");
    ASSERT_EQ(dva.GetDocument("D1", nullptr, path), 0u);
    ::unlink(path);

    ASSERT_EQ(conn_->BeginTransaction(), 0u);
    ASSERT_EQ(dva.DeleteDocument("QZS0000001", 7, 11, 1), 0u);
    ASSERT_EQ(conn_->CommitTransaction(), 0u);
    EXPECT_EQ(Deletes(vault), deletes);
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + s + "va_appmap WHERE mapid = 11"), "0");
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + s + "va_appvermap"), "0");
    ASSERT_EQ(dva.GetDocument("D1", nullptr, path), 0u);
    ::unlink(path);
    ULONG failed = 9;
    dva.FinishTransaction(true, &failed);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(dva.GetDocument("D1", nullptr, path), 17152u);
  }
  // Without the flag only the rows go.
  {
    CQZDVA dva;
    ASSERT_EQ(dva.SetSessionInfo(conn_, kVault, kAnn), 0u);
    ASSERT_EQ(dva.SaveDocument("QZS0000001", 7, 1, 0, 11, "", 'T', kAnn, files_.file("v1.txt").c_str()), 0u);
    dva.FinishTransaction(true);
    ASSERT_EQ(dva.DeleteDocument("QZS0000001", 7, 11, 0), 0u);
    dva.FinishTransaction(true);
    EXPECT_EQ(ProbeRows("SELECT count(*) FROM " + s + "va_appmap"), "0");
    ASSERT_EQ(dva.GetDocument("D3", nullptr, path), 0u);
    ::unlink(path);
    EXPECT_EQ(dva.DeleteDocument("QZS0000001", 7, 11, 0), QZ_DVA_NO_ROW);
  }
}

TEST_F(ProcessDocs, AFailedCheckInGivesTheCheckOutUp) {
  Bridge vault(Accounts()), failing({"--fail", "70220:4711"});
  AddServer(kVault, "Vault", failing.port(), 'F', "sys", kSysPw);
  AddServer(kArchive, "Archive", vault.port(), 'F', "sys", kSysPw);
  CQZDVA dva;
  ASSERT_EQ(dva.SetSessionInfo(conn_, kVault, kAnn), 0u);
  ASSERT_EQ(dva.SaveDocument("QZS0000001", 7, 1, 0, 11, "", 'T', kAnn, files_.file("v1.txt").c_str()), 0u);
  EXPECT_EQ(dva.SaveDocument("QZS0000001", 7, 2, 0, 11, "", 'T', kAnn, files_.file("v2.txt").c_str()), 4711u);
  const std::string rec = failing.Record();
  const std::size_t checkIn = rec.find("REQ 3730323230");
  ASSERT_NE(checkIn, std::string::npos);
  EXPECT_NE(rec.find("REQ 3730323139", checkIn), std::string::npos);  // 70219 after it
  // The document can be checked out again.
  ASSERT_EQ(dva.CheckOut("D1", 0, nullptr), 0u);
  dva.FinishTransaction(true);
}

// The engine reads an EDMS-linked attachment through the vault with the
// acting member's account on that server (here ann's single-sign-on login
// on the Archive), plain or gzip-compressed; an unlinked one is the stored
// file.
TEST_F(ProcessDocs, EngineReadsLinkedAttachmentsWithTheActingMembersAccount) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  char id[QZ_EDMS_ID_SIZE] = "", ver[QZ_EDMS_VER_SIZE] = "";
  {
    CQZDVA dva;
    ASSERT_EQ(dva.SetSessionInfo(conn_, kArchive, kAnn), 0u);
    ASSERT_EQ(dva.CreateDocument("F1", "Linked", files_.file("v2.txt").c_str(), ".txt", nullptr, id, ver), 0u);
  }
  Exec("INSERT INTO " + schema_ + ".attach (svrid, procid, attachseq, mapid, dmdocrtype, dmsvrid, dmdocid, filename) "
       "VALUES ('QZS0000001', 9, 1, 30, 'L', '" + kArchive + "', '" + id + "', 'x.txt'), "
       "('QZS0000001', 9, 2, 31, 'N', null, null, 'y.txt')");
  VY_CONNDATA who{};
  std::snprintf(who.szSvrID, sizeof who.szSvrID, "%s", "QZS0000001");
  std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", kAnn);
  CQZEng eng(&who);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u) << Output();
  CEData* rows = nullptr;
  ASSERT_EQ(eng.wGetAttachRS(9, &rows), 0u);
  ASSERT_EQ(rows->GetDRecordSet()->MoveFirst(), 0u);
  const std::size_t before = archive.Requests();
  char path[QZ_TEMP_NAME_SIZE] = "";
  ASSERT_EQ(eng.wGetAttachBody(9, 30, rows, 0, path), 0u);
  EXPECT_EQ(ReadFile(path), "second");
  EXPECT_EQ(archive.Requests(), before + 1);
  EXPECT_NE(archive.Record().rfind(Item("ann") + Item(kAnnPw) + Item(id)), std::string::npos);
  char packed[QZ_TEMP_NAME_SIZE] = "";
  ASSERT_EQ(eng.wGetAttachBody(9, 30, rows, 1, packed), 0u);
  const std::string unpacked = files_.file("unpacked");
  ASSERT_EQ(file_uncompress(packed, unpacked.c_str()), 0u);
  EXPECT_EQ(ReadFile(unpacked), "second");
  ASSERT_EQ(rows->GetDRecordSet()->MoveNext(), 0u);
  ASSERT_EQ(eng.wGetAttachBody(9, 31, rows, 0, path), 0u);
  char stored[QZ_TEMP_NAME_SIZE] = "";
  GetFileNameByType(eAttach_File, "QZS0000001", 9, 31, 1, stored);
  EXPECT_STREQ(path, stored);
  EXPECT_EQ(archive.Requests(), before + 2);
  eng.End(0, 1, 1, -1);
}

// Application bodies of an instance: a template linked to an EDMS document
// comes as its latest version, read with the acting member's account on
// the template's server; a form ('F', "fom" in any case) whose instance
// file exists is that file and calls no bridge; an unlinked template is
// the stored template file. The downloads go with the request. The
// template form of the vault's latest-document read finds the same
// document by the application's id; an application that links none gives
// 17002.
TEST_F(ProcessDocs, ApplicationBodiesFromTheTemplatesEdmsDocument) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  const std::string s = schema_ + ".";
  char id[QZ_EDMS_ID_SIZE] = "", ver[QZ_EDMS_VER_SIZE] = "";
  {
    CQZDVA dva;
    ASSERT_EQ(dva.SetSessionInfo(conn_, kArchive, kAnn), 0u);
    ASSERT_EQ(dva.CreateDocument("F1", "Template", files_.file("v2.txt").c_str(), ".txt", nullptr, id, ver), 0u);
  }
  Exec("INSERT INTO " + s + "apptmplt (svrid, appid, name, extname, dmdocrtype, dmsvrid, dmdocid) VALUES "
       "('QZS0000001', 5, 'Linked', '.txt', 'L', '" + kArchive + "', '" + id + "'), "
       "('QZS0000001', 6, 'Local', '.txt', null, null, null)");
  Exec("INSERT INTO " + s + "procapp (svrid, procid, procappseq, type, extname, appsvrid, appid) VALUES "
       "('QZS0000001', 9, 1, 'D', '.txt', 'QZS0000001', 5), ('QZS0000001', 9, 2, 'F', '.FOM', 'QZS0000001', 5), "
       "('QZS0000001', 9, 3, 'F', 'fom', 'QZS0000001', 5), ('QZS0000001', 9, 4, 'D', '.txt', 'QZS0000001', 6)");
  char own[QZ_TEMP_NAME_SIZE] = "";
  GetFileNameByType(eProcApp_File, "QZS0000001", 9, 2, own);
  std::filesystem::create_directories(std::filesystem::path(own).parent_path());
  WriteFile(own, "instance form");

  VY_CONNDATA who{};
  std::snprintf(who.szSvrID, sizeof who.szSvrID, "%s", "QZS0000001");
  std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", kAnn);
  std::vector<std::string> downloads;
  {
    CQZEng eng(&who);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u) << Output();
    CEData rows(&eng);
    ASSERT_EQ(rows.GetRecord(("SELECT p.procappseq, p.type, p.extname, t.dmdocrtype, t.dmsvrid AS at_dmsvrid, "
                              "t.dmdocid AS at_dmdocid FROM " + s + "procapp p JOIN " + s +
                              "apptmplt t ON t.svrid = p.appsvrid AND t.appid = p.appid WHERE p.procid = 9 "
                              "ORDER BY p.procappseq").c_str()),
              0u);
    ASSERT_EQ(rows.GetDRecordSet()->GetRecordCount(), 4u);
    ASSERT_EQ(rows.GetDRecordSet()->MoveFirst(), 0u);
    char template6[QZ_TEMP_NAME_SIZE] = "";
    GetFileNameByType(eApp_File, "QZS0000001", 6, 6, template6);
    struct Case {
      const char* what;
      ULONG appID;
      std::string path;  // "" : a download of the template's document
      std::size_t requests;
    } cases[] = {
        {"a document linked template", 5, "", 1},
        {"a form with its instance file", 5, own, 0},
        {"a form without its instance file", 5, "", 1},
        {"an unlinked template", 6, template6, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::size_t before = archive.Requests();
      char path[QZ_TEMP_NAME_SIZE] = "";
      ASSERT_EQ(eng.wGetAppBody(9, c.appID, &rows, path), 0u);
      if (c.path.empty()) {
        EXPECT_EQ(ReadFile(path), "second");
        EXPECT_NE(archive.Record().rfind(Item("ann") + Item(kAnnPw) + Item(id)), std::string::npos);
        downloads.push_back(path);
      } else {
        EXPECT_EQ(std::string(path), c.path);
      }
      EXPECT_EQ(archive.Requests(), before + c.requests);
      rows.GetDRecordSet()->MoveNext();
    }
    eng.End(0, 1, 1, -1);
  }
  qzeng::DrainAfterCommitWork();
  for (const std::string& d : downloads) EXPECT_FALSE(std::filesystem::exists(d)) << d;
  EXPECT_EQ(ReadFile(own), "instance form");

  // The vault's template form: by the application's server and id.
  CQZDVA dva;
  ASSERT_EQ(dva.SetSessionInfo(conn_, kArchive, kAnn), 0u);
  char path[QZ_TEMP_NAME_SIZE] = "";
  ASSERT_EQ(dva.GetLatestDocument("QZS0000001", 5, path), 0u);
  EXPECT_EQ(ReadFile(path), "second");
  ::unlink(path);
  const std::size_t before = archive.Requests();
  EXPECT_EQ(dva.GetLatestDocument("QZS0000001", 6, path), QZ_DVA_NO_ROW);
  EXPECT_EQ(dva.GetLatestDocument("QZS0000001", 99, path), QZ_DVA_NO_ROW);
  EXPECT_EQ(dva.GetLatestDocument("QZS0000002", 5, path), QZ_DVA_NO_ROW);
  EXPECT_EQ(archive.Requests(), before);
}

// Adapters the engine object owns follow its transaction: a document
// created in a transaction that rolls back is deleted again, one created
// in a committed transaction stays; a document unlinked with the EDMS flag
// is deleted only when the transaction commits; without a transaction
// every statement stands on its own, so nothing is undone. A transaction
// the object never ended is rolled back, and so is its EDMS work.
TEST_F(ProcessDocs, EngineTransactionsCarryTheEdmsOutcome) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  const std::string s = schema_ + ".";
  VY_CONNDATA who{};
  std::snprintf(who.szSvrID, sizeof who.szSvrID, "%s", "QZS0000001");
  std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", kAnn);
  CQZDVA reader;
  ASSERT_EQ(reader.SetSessionInfo(conn_, kVault, nullptr, nullptr), 0u);
  char path[QZ_TEMP_NAME_SIZE] = "";
  auto exists = [&](const char* doc) {
    const std::uint32_t rc = reader.GetDocument(doc, nullptr, path);
    if (rc == 0) ::unlink(path);
    return rc == 0;
  };
  auto links = [&] { return ProbeRows("SELECT count(*) FROM " + s + "va_appmap WHERE mapid = 11"); };
  // Each step: an engine operation saving or unlinking memo.txt of process 7.
  auto step = [&](UWORD transaction, bool save, std::uint32_t outcome) {
    CQZEng eng(&who);
    ASSERT_EQ(eng.Start(transaction, 1, 0), 0u) << Output();
    CQZDVA* dva = eng.NewTransDVA();
    ASSERT_NE(dva, nullptr);
    ASSERT_EQ(dva->SetSessionInfo(&eng, kVault, kAnn), 0u);
    if (save) {
      ASSERT_EQ(dva->SaveDocument("QZS0000001", 7, 1, 0, 11, "", 'T', kAnn, files_.file("v1.txt").c_str()), 0u);
    } else {
      ASSERT_EQ(dva->DeleteDocument("QZS0000001", 7, 11, 1), 0u);
    }
    eng.End(outcome, 1, 1, -1);
  };

  step(1, true, 4444);  // D1: rolled back
  EXPECT_EQ(links(), "0");
  EXPECT_FALSE(exists("D1"));
  step(1, true, 0);  // D2: committed
  EXPECT_EQ(links(), "1");
  EXPECT_TRUE(exists("D2"));
  step(1, false, 4444);  // unlinked, rolled back: the document stays
  EXPECT_EQ(links(), "1");
  EXPECT_TRUE(exists("D2"));
  step(1, false, 0);  // unlinked and committed: deleted in the EDMS
  EXPECT_EQ(links(), "0");
  EXPECT_FALSE(exists("D2"));
  step(0, true, 4444);  // D3 without a transaction: kept with its row
  EXPECT_EQ(links(), "1");
  EXPECT_TRUE(exists("D3"));
  step(0, false, 4444);  // unlinked without a transaction: deleted
  EXPECT_EQ(links(), "0");
  EXPECT_FALSE(exists("D3"));

  // A transaction left open when the object goes: rolled back, D4 deleted.
  {
    CQZEng eng(&who);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u);
    CQZDVA* dva = eng.NewTransDVA();
    ASSERT_EQ(dva->SetSessionInfo(&eng, kVault, kAnn), 0u);
    ASSERT_EQ(dva->SaveDocument("QZS0000001", 7, 1, 0, 11, "", 'T', kAnn, files_.file("v1.txt").c_str()), 0u);
    EXPECT_TRUE(exists("D4"));
  }
  EXPECT_EQ(links(), "0");
  EXPECT_FALSE(exists("D4"));
}

// The forms of a completed work item saved as documents: a form of type
// "F" as one dump file of its definition (the process's stored
// application, uncompressed) and its data, any other type as the data
// alone; the document bytes are those the bridge received.
TEST_F(ProcessDocs, WitemFormsSavedAsDocuments) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  const std::string s = schema_ + ".";
  Exec("CREATE TABLE " + s + "witemapp (LIKE public.witemapp INCLUDING ALL)");
  // Application 3 a form ("F") whose definition is the process's own copy
  // ("L"), application 4 another kind; both saved to the Vault's folder F2.
  // Each form's number equals its application's, the document's object.
  Exec("INSERT INTO " + s + "procapp (svrid, procid, procappseq, name, extname, type, dmsaveflag, dmsvrid, dmfldrid, " +
       "dmidtype, dmdockind, appsvrid, appid) VALUES ('QZS0000001', 7, 3, 'Order', '.txt', 'F', 'T', '" + kVault +
       "', 'F2', 'F', 'TEXT', 'QZS0000001', 9), ('QZS0000001', 7, 4, 'Note', '.txt', 'H', 'T', '" + kVault +
       "', 'F2', 'F', 'TEXT', 'QZS0000001', 10)");
  Exec("INSERT INTO " + s + "witemapp (svrid, procid, witemseq, witemappseq, mapid, procappseq, dmdocrtype) VALUES " +
       "('QZS0000001', 7, 11, 3, 30, 3, 'L'), ('QZS0000001', 7, 11, 4, 40, 4, 'N')");
  char definition[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eProcApp_File, "QZS0000001", 7, 3, definition);
  std::filesystem::create_directories(std::filesystem::path(definition).parent_path());
  WriteFile(files_.file("def.xml"), "<form name=\"order\"/>");
  ASSERT_EQ(file_compress(files_.file("def.xml").c_str(), definition), 0u);
  std::vector<VY_WFILE> forms(2);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string plain = files_.file("form" + std::to_string(i)), packed = plain + ".gz";
    WriteFile(plain, i == 0 ? "order data" : "note data");
    ASSERT_EQ(file_compress(plain.c_str(), packed.c_str()), 0u);
    forms[i].eFileType = eWitemApp_File;
    forms[i].ulFileID = i == 0 ? 30 : 40;
    std::snprintf(forms[i].szFileName, sizeof forms[i].szFileName, "%s", packed.c_str());
  }
  VY_WITEMCMPLT r{};
  r.ulProcID = 7;
  r.ulActSeq = 2;
  r.ulWitemSeq = 11;
  r.ulWitemAppFileCnt = 2;
  r.lpWitemAppFile = forms.data();
  VY_CONNDATA who{};
  std::snprintf(who.szSvrID, sizeof who.szSvrID, "%s", "QZS0000001");
  std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", kAnn);
  {
    CQZEng eng(&who);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    const std::uint32_t rc = eng.wSaveWitemAppToDM(&r);
    EXPECT_EQ(rc, 0u) << Logs();
    EXPECT_EQ(eng.End(rc, 1, 1, -1), 0u);
  }
  EXPECT_EQ(ProbeRows("SELECT mapid, type, dmsvrid, prtcp FROM " + s + "va_appmap ORDER BY mapid"),
            std::string("30|P|") + kVault + "|" + kAnn + ";40|P|" + kVault + "|" + kAnn);
  // The form's document: item 1 the definition, item 2 the data, each the
  // number 1 and the length (4 bytes, most significant first), then the bytes.
  const auto item = [](const std::string& body) {
    const std::uint32_t n = static_cast<std::uint32_t>(body.size());
    return std::string("\0\0\0\1", 4) + static_cast<char>(n >> 24) + static_cast<char>(n >> 16) +
           static_cast<char>(n >> 8) + static_cast<char>(n) + body;
  };
  const std::string document = item("<form name=\"order\"/>") + item("order data");
  const std::string golden = qztest::SourceDir() + "/tests/golden/dm/witem_form_document.dmp";
  if (std::getenv("QZ_WRITE_GOLDEN") != nullptr) WriteFile(golden, document);
  EXPECT_EQ(document, ReadFile(golden));
  const std::string rec = vault.Record();
  EXPECT_NE(rec.find(" " + Hex(ReadFile(golden)) + "\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find(" " + Hex("note data") + "\n"), std::string::npos) << rec;

  // A folder named by a variable whose value is longer than its 256
  // characters: refused before the EDMS is asked, nothing saved.
  Exec("UPDATE " + s + "procapp SET dmidtype = 'V', dmfldrid = '5' WHERE procappseq = 3");
  Exec("INSERT INTO " + s + "rlvntdata (svrid, procid, rlvntdataseq, valuetype, rlvntdataname, value) VALUES " +
       "('QZS0000001', 7, 5, 'S', 'far', '//Vault/" + std::string(300, 'x') + "')");
  const std::size_t requests = vault.Requests();
  {
    CQZEng eng(&who);
    ASSERT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    const std::uint32_t rc = eng.wSaveWitemAppToDM(&r);
    EXPECT_EQ(rc, static_cast<std::uint32_t>(QZ_INVALID_VALUE));
    eng.End(rc, 1, 1, -1);
  }
  EXPECT_EQ(vault.Requests(), requests);
  EXPECT_EQ(ProbeRows("SELECT max(dmver) FROM " + s + "va_appmap"), "1");
}

// With every debug switch on, the accounts of a session, a folder lookup
// and a process save leave no password in the logs (nor in the adapter's
// output).
TEST_F(ProcessDocs, NoLogHoldsAPassword) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  {
    CQZDVA dva;
    ASSERT_EQ(dva.SetSessionInfo(conn_, kArchive, kAnn), 0u);
    char rs[QZ_EDMS_PATH_SIZE], svr[QZ_DVA_SVRID_SIZE], folder[QZ_EDMS_ID_SIZE];
    ASSERT_EQ(dva.GetFolders("F0", 'X', rs), 0u);
    ::unlink(rs);
    ASSERT_EQ(dva.GetFolderInfo("//Vault/Contracts", svr, folder), 0u);
    ASSERT_EQ(dva.SetSessionInfo(conn_, kVault, nullptr, nullptr), 0u);
    ASSERT_EQ(dva.SaveDocument("QZS0000001", 7, 1, 0, 11, "", 'T', kAnn, files_.file("v1.txt").c_str()), 0u);
    ASSERT_EQ(dva.SaveDocument("QZS0000001", 7, 2, 0, 11, "", 'T', kAnn, files_.file("v2.txt").c_str()), 0u);
    dva.FinishTransaction(true);
    EXPECT_EQ(dva.ConnectServer("127.0.0.1", static_cast<ULONG>(vault.port()), "sys", "wrong-Secret", rs), 17150u);
  }
  // The engine reading a linked attachment with the member's account.
  Exec("INSERT INTO " + schema_ + ".attach (svrid, procid, attachseq, mapid, dmdocrtype, dmsvrid, dmdocid, filename) "
       "VALUES ('QZS0000001', 9, 1, 30, 'L', '" + kVault + "', 'D1', 'x.txt')");
  {
    VY_CONNDATA who{};
    std::snprintf(who.szSvrID, sizeof who.szSvrID, "%s", "QZS0000001");
    std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", kAnn);
    CQZEng eng(&who);
    ASSERT_EQ(eng.Start(0, 1, 0), 0u);
    CEData* rows = nullptr;
    ASSERT_EQ(eng.wGetAttachRS(9, &rows), 0u);
    char path[QZ_TEMP_NAME_SIZE] = "";
    ASSERT_EQ(eng.wGetAttachBody(9, 30, rows, 0, path), 0u);
    eng.End(0, 1, 1, -1);
  }
  const std::string log = Logs() + Output();
  ASSERT_NE(log.find("CQZDVA::"), std::string::npos);
  for (const char* secret : {kSysPw, kAnnPw, "wrong-Secret"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Attachment changes carried on to the EDMS by the engine: each change as
// the client sends it (the letters of the request), the bridge commands
// it causes, the Attach row after the commit.
class AttachToDM : public ProcessDocs {
 protected:
  void SetUp() override {
    ProcessDocs::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* t : {"mdata", "qzconfig"})
      Exec("CREATE TABLE " + schema_ + "." + t + " (LIKE public." + t + " INCLUDING ALL)");
    // Uploads arrive gzip-compressed.
    ASSERT_EQ(file_compress(files_.file("v2.txt").c_str(), files_.file("up.gz").c_str()), 0u);
    WriteFile(files_.file("meta.xml"), "<meta><title>new</title></meta>");
    ASSERT_EQ(file_compress(files_.file("meta.xml").c_str(), files_.file("meta.gz").c_str()), 0u);
  }
  // Process `proc` with one attachment (mapid 1, x.txt) as given.
  void Process(ULONG proc, char saveFlag, const char* dmSvrID, char rtype, const char* docSvr, const char* docID) {
    const std::string s = schema_ + ".", p = std::to_string(proc);
    Exec("INSERT INTO " + s + "procs (svrid, procid, state, dmsaveflag, dmsvrid, dmfldrid) VALUES ('QZS0000001', " +
         p + ", 'R', '" + std::string(1, saveFlag) + "', '" + dmSvrID + "', 'F1')");
    Exec("INSERT INTO " + s + "attach (svrid, procid, attachseq, mapid, filename, dispname, dmdocrtype, dmsvrid, "
         "dmdocid) VALUES ('QZS0000001', " + p + ", 1, 1, 'x.txt', 'X', '" + std::string(1, rtype) + "', '" + docSvr +
         "', '" + docID + "')");
    // The stored body of the attachment.
    char stored[QZ_TEMP_NAME_SIZE] = "";
    GetFileNameByType(eAttach_File, "QZS0000001", proc, 1, stored);
    std::filesystem::create_directories(std::filesystem::path(stored).parent_path());
    ASSERT_EQ(file_compress(files_.file("v1.txt").c_str(), stored), 0u);
  }
  std::uint32_t Save(VY_DMATTFILE e, ULONG proc, const char* member = kAnn, std::uint32_t outcome = 0) {
    VY_CONNDATA who{};
    std::snprintf(who.szSvrID, sizeof who.szSvrID, "%s", "QZS0000001");
    std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", member);
    CQZEng eng(&who);
    EXPECT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    const std::uint32_t rc = eng.wSaveAttachToDM(proc, 1, &e, 1);
    eng.End(rc != 0 ? rc : outcome, 1, 1, -1);
    qzeng::DrainAfterCommitWork();  // files removed after the commit are gone
    return rc;
  }
  // The bridge commands received from request `from` on, as their codes.
  static std::string Commands(const Bridge& b, std::size_t from) {
    const std::string r = b.Record();
    std::string out;
    std::size_t n = 0;
    for (std::size_t at = r.find("REQ "); at != std::string::npos; at = r.find("REQ ", at + 1), ++n) {
      if (n < from) continue;
      std::string code;
      for (std::size_t i = at + 4; i + 1 < at + 14; i += 2) code += static_cast<char>(std::stoi(r.substr(i, 2), nullptr, 16));
      out += (out.empty() ? "" : " ") + code;
    }
    return out;
  }
  std::string Row(ULONG proc) {
    return ProbeRows("SELECT coalesce(dmdocrtype, ''), coalesce(trim(dmsvrid), ''), coalesce(dmdocid, '') FROM " + schema_ +
                     ".attach WHERE procid = " + std::to_string(proc));
  }
  bool BodyStored(ULONG proc) {
    char stored[QZ_TEMP_NAME_SIZE] = "";
    GetFileNameByType(eAttach_File, "QZS0000001", proc, 1, stored);
    return std::filesystem::exists(stored);
  }
  static VY_DMATTFILE Entry(std::uint32_t status, char type, char letter, const char* docSvr, const char* docID,
                            const std::string& file, const std::string& meta) {
    VY_DMATTFILE e{};
    e.qgEditModeEnum = status;
    e.bType = static_cast<signed char>(type);
    e.bDMDocRType = static_cast<signed char>(letter);
    e.ulAttachSeq = 1;
    e.ulFileID = 1;
    std::snprintf(e.szDMSvrID, sizeof e.szDMSvrID, "%s", docSvr);
    std::snprintf(e.szDMDocID, sizeof e.szDMDocID, "%s", docID);
    std::snprintf(e.szFileName, sizeof e.szFileName, "%s", file.c_str());
    std::snprintf(e.szMetaFileName, sizeof e.szMetaFileName, "%s", meta.c_str());
    return e;
  }
};

TEST_F(AttachToDM, RequestsAsATableOfCases) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  // D1 on the Vault and D2 on the Archive exist before: the documents
  // attachments link to.
  char linked[QZ_EDMS_ID_SIZE] = "", onArchive[QZ_EDMS_ID_SIZE] = "", ver[QZ_EDMS_VER_SIZE] = "";
  {
    CQZDVA dva;
    ASSERT_EQ(dva.SetSessionInfo(conn_, kVault, kAnn), 0u);
    ASSERT_EQ(dva.CreateDocument("F1", "Linked", files_.file("v1.txt").c_str(), ".txt", nullptr, linked, ver), 0u);
    ASSERT_EQ(dva.SetSessionInfo(conn_, kArchive, kAnn), 0u);
    ASSERT_EQ(dva.CreateDocument("F1", "Archived", files_.file("v2.txt").c_str(), ".txt", nullptr, onArchive, ver),
              0u);
  }
  ASSERT_STREQ(linked, "D1");
  ASSERT_STREQ(onArchive, "D1");  // each bridge numbers its own documents
  const std::string up = files_.file("up.gz"), meta = files_.file("meta.gz");
  const struct Case {
    const char* name;
    char saveFlag;
    const char* procSvr;
    char storedType;  // the row as wAttachManage left it
    bool linkFirst;   // the file is linked to D1 on the Vault before
    VY_DMATTFILE entry;
    std::uint32_t rc;
    const char* vaultCalls;
    const char* archiveCalls;
    const char* row;  // after the commit
    bool body;        // the stored body is still there
    char mapping = 0;  // the value type of the process's mapping attribute; 0: none
  } cases[] = {
      {"added plain, no EDMS saving", 'F', kVault, 'N', false, Entry(2, 'G', 'N', "", "", up, ""), 0, "", "", "N||",
       true},
      {"added plain, EDMS saving", 'T', kVault, 'N', false, Entry(2, 'G', 'N', "", "", up, ""), 0, "70210", "",
       "L|QZV0000001|D2", false},
      {"added local and on the EDMS", 'F', kVault, 'N', false, Entry(2, 'G', 'P', "", "", up, ""), 0, "70210", "",
       "N||", true},
      {"added link", 'F', kVault, 'L', false, Entry(2, 'G', 'L', kVault, "D1", "", ""), 0, "70222", "",
       "L|QZV0000001|D1", true},
      {"added link with a new version", 'F', kVault, 'L', false, Entry(2, 'G', 'M', kVault, "D1", up, ""), 0,
       "70222 70218 70220", "", "L|QZV0000001|D1", true},
      {"added copy, EDMS saving", 'T', kVault, 'N', false, Entry(2, 'G', 'C', kArchive, "D1", "", ""), 0, "70210",
       "70207", "N||", true},
      {"hidden row", 'T', kVault, 'N', false, Entry(2, 'H', 'N', "", "", up, ""), 0, "", "", "N||", true},
      {"system row", 'T', kVault, 'N', false, Entry(4, 'S', 'L', kVault, "D1", "", ""), 0, "", "", "N||", true},
      {"updated metadata without a document", 'T', kVault, 'N', false, Entry(1, 'G', 'Q', "", "", "", ""), 0, "", "",
       "N||", true},
      {"updated metadata without its file", 'T', kVault, 'N', false, Entry(1, 'G', 'O', kVault, "D1", "", ""),
       QZ_NO_SUCH_FILE, "", "", "N||", true},
      {"updated metadata", 'T', kVault, 'N', false, Entry(1, 'G', 'Q', kVault, "D1", "", meta), 0, "70226", "",
       "N||", true},
      {"updated link", 'F', kVault, 'L', true, Entry(1, 'G', 'L', kVault, "D1", up, ""), 0, "70218 70220", "",
       "L|QZV0000001|D1", true},
      {"moved into the EDMS", 'T', kVault, 'L', false, Entry(1, 'G', 'R', "", "", "", ""), 0, "70210", "",
       "L|QZV0000001|D5", false},
      {"added plain with the mapping file", 'T', kVault, 'N', false, Entry(2, 'G', 'N', "", "", up, ""), 0, "70230",
       "", "L|QZV0000001|D6", false, 'F'},
      {"a mapping attribute that is no file", 'T', kVault, 'N', false, Entry(2, 'G', 'N', "", "", up, ""), 0,
       "70210", "", "L|QZV0000001|D7", false, 'S'},
      {"deleted link", 'F', kVault, 'L', true, Entry(4, 'G', 'L', kVault, "D1", "", ""), 0, "", "",
       "L|QZV0000001|D1", true},
      {"added for the EDMS without a server", 'T', "", 'N', false, Entry(2, 'G', 'O', "", "", up, meta),
       QZ_ERROR_INVALID_MSGID, "", "", "N||", true},
  };
  ULONG proc = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool link = c.storedType == 'L' && c.entry.szDMDocID[0] != '\0';
    Process(proc, c.saveFlag, c.procSvr, c.storedType, link ? kVault : "", link ? "D1" : "");
    if (c.linkFirst) {
      CQZDVA dva;
      ASSERT_EQ(dva.SetSessionInfo(conn_, kVault, kAnn), 0u);
      ASSERT_EQ(dva.CreateDocumentInfo("QZS0000001", proc, 1, "D1", kAnn, 'T'), 0u);
    }
    if (c.mapping != 0) {
      Exec("INSERT INTO " + schema_ + ".mdata (svrid, procid, mdataseq, objtype, valuetype, name, value) VALUES "
           "('QZS0000001', " + std::to_string(proc) + ", 1, 'P', '" + std::string(1, c.mapping) +
           "', '_DM_Data_Mapping', 'map.xml')");
      char stored[QZ_TEMP_NAME_SIZE] = "";
      GetFileNameByType(eMData_DataFile, "QZS0000001", proc, 1, stored);
      std::filesystem::create_directories(std::filesystem::path(stored).parent_path());
      WriteFile(files_.file("map.xml"), "<meta><proc>$$ProcID</proc></meta>");
      ASSERT_EQ(file_compress(files_.file("map.xml").c_str(), stored), 0u);
    }
    const std::size_t v = vault.Requests(), a = archive.Requests();
    EXPECT_EQ(Save(c.entry, proc), c.rc) << Output();
    EXPECT_EQ(Commands(vault, v), c.vaultCalls);
    EXPECT_EQ(Commands(archive, a), c.archiveCalls);
    EXPECT_EQ(Row(proc), c.row);
    EXPECT_EQ(BodyStored(proc), c.body);
    ++proc;
  }
  // The mapping file went with its words replaced for its process.
  EXPECT_NE(vault.Record().find(Hex("<meta><proc>113</proc></meta>")), std::string::npos);
  // The copy was read with the caller's own account on the Archive, and the
  // stored body is the document's.
  EXPECT_NE(archive.Record().find(Item("ann") + Item(kAnnPw) + Item("D1")), std::string::npos);
  char stored[QZ_TEMP_NAME_SIZE] = "";
  GetFileNameByType(eAttach_File, "QZS0000001", 105, 1, stored);
  ASSERT_EQ(file_uncompress(stored, files_.file("copy.txt").c_str()), 0u);
  EXPECT_EQ(ReadFile(files_.file("copy.txt")), "second");
}

// EDMS deletions wait for the commit: a rollback leaves the document and
// its link; the setting for linked documents is read from the database; a
// linked mail attachment gets its body back before the link goes; a copy
// is refused to a member without an account of their own on its server.
TEST_F(AttachToDM, DeletionsFollowTheCommit) {
  Bridge vault(Accounts()), archive(Accounts());
  Standard(vault, archive);
  const std::string s = schema_ + ".";
  auto links = [&](ULONG proc) {
    return ProbeRows("SELECT count(*) FROM " + s + "va_appmap WHERE procid = " + std::to_string(proc));
  };
  auto saved = [&](ULONG proc) {
    CQZDVA dva;
    EXPECT_EQ(dva.SetSessionInfo(conn_, kVault, kAnn), 0u);
    EXPECT_EQ(dva.SaveDocument("QZS0000001", proc, 1, 1, 1, "", 'T', kAnn, files_.file("v2.txt").c_str()), 0u);
    dva.FinishTransaction(true);
  };

  // A local attachment kept in the EDMS too (D1), deleted.
  Process(200, 'T', kVault, 'N', "", "");
  saved(200);
  std::size_t v = vault.Requests();
  EXPECT_EQ(Save(Entry(4, 'G', 'N', kVault, "D1", "", ""), 200, kAnn, 4444), 0u);
  EXPECT_EQ(Commands(vault, v), "");
  EXPECT_EQ(links(200), "1");
  v = vault.Requests();
  EXPECT_EQ(Save(Entry(4, 'G', 'N', kVault, "D1", "", ""), 200), 0u);
  EXPECT_EQ(Commands(vault, v), "70215");
  EXPECT_EQ(links(200), "0");

  // A linked mail attachment (D2) with linked documents deleted too: its
  // body comes back from the EDMS, then the link and, after the commit,
  // the document go.
  Exec("INSERT INTO " + s + "qzconfig (section, entry, value) VALUES "
       "('EDMS', 'DELETE_LINKED_DOCUMENT_WHEN_DELETING_ATTACHMENT', 'true')");
  Process(201, 'F', kVault, 'H', "", "");
  saved(201);
  char stored[QZ_TEMP_NAME_SIZE] = "";
  GetFileNameByType(eAttach_File, "QZS0000001", 201, 1, stored);
  ::unlink(stored);
  VY_DMATTFILE mail = Entry(4, 'G', 'L', kVault, "D2", "", "");
  mail.ulCorrespondenceSeq = 3;
  v = vault.Requests();
  EXPECT_EQ(Save(mail, 201), 0u);
  EXPECT_EQ(Commands(vault, v), "70207 70215");
  EXPECT_EQ(links(201), "0");
  ASSERT_EQ(file_uncompress(stored, files_.file("mail.txt").c_str()), 0u);
  EXPECT_EQ(ReadFile(files_.file("mail.txt")), "second");

  // bob has no login of his own on the Archive: no copy, no call.
  Process(202, 'T', kVault, 'N', "", "");
  const std::size_t a = archive.Requests();
  v = vault.Requests();
  EXPECT_EQ(Save(Entry(2, 'G', 'C', kArchive, "D1", "", ""), 202, kBob), QZ_EDMS_SSO_NOT_REGISTERED);
  EXPECT_EQ(Commands(archive, a), "");
  EXPECT_EQ(Commands(vault, v), "");
}

}  // namespace
