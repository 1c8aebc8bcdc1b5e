// Stored files by type from an EDMS server and from another server of the
// cluster, included by folder_checkout_test.cc after folder_admin_cases.h,
// whose fixtures it uses. An attachment linked to an EDMS document is its
// latest version, fetched from the bridge stand-in with the system login
// as a temporary copy. 55100 forwarded as 55105 through B's SOAP host: every forwardable
// type comes back as B serves it with the rights Ann holds on B, the
// request dump in its bytes; an answer without its file part is 1225 and
// B's refusal (a SOAP fault) reaches the client as a failure; no temporary
// file stays on either server.
#pragma once

#include "common/runtime/string_crypt.h"
#include "server/connectors/qzedms.h"

namespace {

TEST_F(FolderAdminDmTest, AnAttachmentLinkedToAnEdmsDocumentIsItsLatestVersion) {
  qztest::DirPeer bridge("edms_bridge", {"--account", "sys:vaultpw"});
  const std::string vault = "QZVA" + std::to_string(getpid() % 1000000);
  const std::string vaultID = vault + std::string(10 - vault.size(), '0');
  char pw[QZ_CRYPT_TEXT_SIZE] = "";
  ASSERT_EQ(EncryptLongString("vaultpw", pw), 0u);
  Exec("delete from va_svr where svrid = '" + vaultID + "'");
  Exec("insert into va_svr (svrid, name, svctype, ipaddr, svrport, ssoflag, loginid, passwd) values ('" + vaultID +
       "', 'Vault" + vaultID + "', 'EDMS', '127.0.0.1', " + std::to_string(bridge.port()) + ", 'F', 'sys', '" + pw +
       "')");
  const std::string content = std::string("linked\0attachment\r\n", 19);
  const std::string path = dir_.file("linked.txt");
  qztest::WriteFile(path, content);
  char doc[QZ_EDMS_ID_SIZE] = "", ver[64] = "";
  CQZEDMS edms;
  ASSERT_EQ(edms.CreateDocument("127.0.0.1", static_cast<ULONG>(bridge.port()), "sys", "vaultpw", "linked.txt", "F1",
                                "TEXT", "", 0, path.c_str(), doc, ver),
            0);
  bridge.Taken();
  Exec("insert into attach (svrid, procid, attachseq, mapid, dmdocrtype, dmsvrid, dmdocid) values ('" + N().svr +
       "', 7001, 3, 3, 'L', '" + vaultID + "', '" + doc + "')");
  // No stored file of that attachment: the document is what comes.
  const serdtcp::Reply r = Get(55100, Ann(), {U(eAttach_File), T(N().svr), U(7001), U(3)});
  ASSERT_EQ(r.ack, 0) << bridge.Record();
  EXPECT_EQ(File(r), content);
  // The bridge was asked for that document under the system login.
  bool asked = false;
  for (const std::string& line : bridge.Taken()) {
    if (line.rfind("REQ ", 0) == 0 && line.find(qztest::Hex(doc)) != std::string::npos &&
        line.find(qztest::Hex("sys")) != std::string::npos) {
      asked = true;
    }
  }
  EXPECT_TRUE(asked) << bridge.Record();
  // A member who may not see the process gets nothing from the bridge.
  EXPECT_EQ(Get(55100, Cy(), {U(eAttach_File), T(N().svr), U(7001), U(3)}).ack, static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  // The temporary copy is gone once the reply is sent.
  EXPECT_TRUE(NoTempFiles()) << ::testing::PrintToString(TempFiles());
  Exec("delete from va_svr where svrid = '" + vaultID + "'");
}

TEST_F(FolderAdminClusterTest, EveryForwardableTypeAsTheOwnerServesIt) {
  DbRowsLock svrRows("svr_rows");
  ASSERT_NO_FATAL_FAILURE(StartCluster());
  const std::string b = B(), ann = N().ann;
  // On B: process 8001 in B's instance folder 2002, where Ann views items;
  // every right on B's system (109) and LDAP settings (120) folders.
  const std::string q = "'" + b + "'";
  ASSERT_EQ(qztest::Psql(ArchiveDsn(),
                         "delete from procs where svrid = " + q + ";"
                         "insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" +
                             q + ", 109, 'D', 'N', 0, 'b109', 0), (" + q + ", 120, 'D', 'N', 0, 'b120', 0);"
                             "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + q +
                             ", 2002, '" + ann + "', 'U', " + D(AUTHID_ITEM_VIEW) + "), (" + q + ", 109, '" + ann +
                             "', 'U', " + D(AUTHID_FULL_ACCESS) + "), (" + q + ", 120, '" + ann + "', 'U', " +
                             D(AUTHID_FULL_ACCESS) + ");"
                             "insert into procs (svrid, procid, name, state, instfldrid) values (" + q +
                             ", 8001, 'p', 'R', 2002);"),
            "");
  struct Drop {
    std::string dsn, q;
    ~Drop() { qztest::Psql(dsn, "delete from procs where svrid = " + q + ";"); }
  } drop{ArchiveDsn(), q};
  // B's store: the file of each type under B's home.
  auto onB = [&](int kind, const char* text, ULONG n1, ULONG n2, const std::string& bytes) {
    char p[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(kind, text, n1, n2, p);
    std::string path = p;
    EXPECT_EQ(path.rfind(home_, 0), 0u) << path;
    path = bdir_.file("home") + path.substr(home_.size());
    fs::create_directories(fs::path(path).parent_path());
    qztest::WriteFile(path, bytes);
    return path;
  };
  std::vector<std::string> made = {
      onB(eAct_InfoFile, b.c_str(), 8001, 2, "activity on B"),
      onB(eAttach_File, b.c_str(), 8001, 1, std::string("attachment\0on B", 15)),
      onB(eSysIni_File, ann.c_str(), 0, 0, "[SYSTEM]\nB=1\n"),
      onB(eLDAP_LogFile, "12", 1005, 0, "ldap run on B"),
  };
  struct Case {
    std::uint32_t type, n1, n2;
    std::string bytes;
  } cases[] = {
      {eAct_InfoFile, 8001, 2, "activity on B"},
      {eAttach_File, 8001, 1, std::string("attachment\0on B", 15)},
      {eSysIni_File, 0, 0, "[SYSTEM]\nB=1\n"},
      {eLDAP_LogFile, 12, 1005, "ldap run on B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const serdtcp::Reply r = serdtcp::Engine(port_, 55100, {N().svr, ann, N().annKey}, {U(c.type), T(b), U(c.n1), U(c.n2)},
                                             dir_.path(), {}, "c", "", false);
    ASSERT_EQ(r.ack, 0) << qztest::ReadFile(bdir_.file("host.out"));
    EXPECT_EQ(r.protocol, "C");
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0], c.bytes);
    // The request dump: type, number 1, number 2, the member who asked.
    EXPECT_EQ(qztest::Hex(LastRelayed("55105")), U32(c.type) + U32(c.n1) + U32(c.n2) + U32(10) + qztest::Hex(ann));
  }
  for (const std::string& f : made) EXPECT_TRUE(fs::exists(f)) << f;
  // Ann may not see process 8002 on B: B refuses, the SOAP host answers with a
  // SOAP fault, and the client gets the failure.
  ASSERT_EQ(qztest::Psql(ArchiveDsn(), "insert into procs (svrid, procid, name, state, instfldrid) values (" + q +
                                           ", 8002, 'p', 'R', 2000);"),
            "");
  made.push_back(onB(eAttach_File, b.c_str(), 8002, 1, "hidden"));
  const serdtcp::Reply hidden = serdtcp::Engine(port_, 55100, {N().svr, ann, N().annKey},
                                                {U(eAttach_File), T(b), U(8002), U(1)}, dir_.path(), {}, "c", "", false);
  EXPECT_NE(hidden.ack, 0);
  EXPECT_TRUE(hidden.files.empty());
  // A missing file on B: the same road.
  EXPECT_NE(serdtcp::Engine(port_, 55100, {N().svr, ann, N().annKey}, {U(eAct_InfoFile), T(b), U(8001), U(9)},
                            dir_.path(), {}, "c", "", false)
                .ack,
            0);
  // An answer without its file part: 1225.
  qztest::WriteFile(bdir_.file("host.onepart"), "");
  EXPECT_EQ(serdtcp::Engine(port_, 55100, {N().svr, ann, N().annKey}, {U(eAct_InfoFile), T(b), U(8001), U(2)},
                            dir_.path(), {}, "c", "", false)
                .ack,
            static_cast<int>(QZ_INVALID_VALUE));
  ::unlink(bdir_.file("host.onepart").c_str());
  EXPECT_TRUE(qztest::WaitFor([&] { return TempFiles().empty(); })) << ::testing::PrintToString(TempFiles());
  EXPECT_TRUE(qztest::WaitFor([&] { return qztest::FilesLeftUnder(bdir_.file("tmp")).empty(); }))
      << ::testing::PrintToString(qztest::FilesLeftUnder(bdir_.file("tmp")));
  for (const std::string& f : made) fs::remove(f);
}

}  // namespace
