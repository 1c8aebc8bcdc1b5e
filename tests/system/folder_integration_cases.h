// Integration administration commands on a real qzserd, adapter and
// PostgreSQL (included by folder_admin_test.cc, whose fixture they extend):
// server information 55980, the record-set bound 55908, the web-service
// application server's documents 55970-55974 (stand-in and server down),
// check-outs 55886 and 55816, portal items
// 55884, the questions asked before a login 55371 and 55370 and the
// process-file transfer 55361 and 55360. No received or result file stays
// behind (the fixture's TearDown).
#pragma once

#include "common/runtime/file_type.h"
#include "server/support/file_store.h"
#include "server/support/user_auth_cache.h"

namespace {

// Sends administration requests to a running server and checks the acknowledgement, the parts of
// the reply and then the rows or files left behind. The fixture builds on FolderAdminTest: its
// ini, row-deletion and seeding hooks call the base first and then adjust the result. Call gives a
// parsed reply, while Raw gives the whole reply as hex digits for byte-exact comparison. Tests
// walk tables of cases in order, and in the check-out test each case starts from the rows the one
// before it left.
class FolderIntegrationTest : public FolderAdminTest {
 protected:
  // The web-service application server: the stand-in, or a port nobody
  // listens on.
  // The record-set bound is left to its default here.
  std::string ExtraServerIni() const override {
    std::string ini = FolderAdminTest::ExtraServerIni();
    const std::string bound = "TOTAL_MAX_COUNT_PER_ROWSET=777rows\n";
    // The text must match the inherited line to the byte, newline included. If it is not found
    // nothing is erased, because erase at npos would throw; a bound still set under another
    // spelling would then show as a wrong answer to 55908, where 1000 is expected.
    const std::size_t at = ini.find(bound);
    if (at != std::string::npos) ini.erase(at, bound.size());
    // The section is appended last, so its header does not take over keys that belong to an
    // inherited section.
    return ini + "[Core]\nServerIP=127.0.0.1\nServerPort=" + std::to_string(core_.port()) + "\n";
  }
  void DeleteRows() override {
    FolderAdminTest::DeleteRows();
    const std::string s = Q(N().svr);
    // These tables are cleared by server id, so a row a test adds under N().svr goes whatever its
    // other columns hold.
    for (const char* t : {"tabdef", "tabparamdef", "proctabdef", "corvaneform_wsdl", "procs"}) {
      Exec(std::string("delete from ") + t + " where svrid = " + s);
    }
    // Portal items are cleared by name instead of server: an item whose name was not made with Tag
    // would outlive the test and escape the count in the portal test.
    Exec("delete from vistrellist where name like " + Q(Tag("%")));
  }
  void Fixture() override {
    // The base must seed first: the delete below takes Cy out of the folder 120 list, and run
    // earlier it would find nothing to remove.
    FolderAdminTest::Fixture();
    const Names& n = N();
    // Folder 120 (LDAP settings) for Ann alone; the portal kind 'L' uses
    // 117 (both from FolderAdminTest).
    Exec("delete from fldrmemberlist where svrid = " + Q(n.svr) + " and fldrid = 120 and memberid = " + Q(n.cy));
    // The members' cached rights of earlier tests lack folder 120.
    for (const std::string& who : {n.ann, n.bob, n.cy}) SetUserAuthVersion(n.svr.c_str(), who.c_str());
    for (const char* key : {"TabDefID"}) {
      Exec("insert into id (svrid, keystr, lastid) values (" + Q(n.svr) + ", '" + key + "', " + D(Base()) + ")");
    }
  }
  // Uses EXPECT because a fatal ASSERT cannot return from a function with a result. The structure
  // starts zeroed, so a key file that could not be read leads to an empty string, which the
  // caller's check for 14 characters then stops.
  std::string Key() {
    QZCipherKeys keys{};
    EXPECT_EQ(QZReadCipherKeyFile(dir_.file("dat/qzcipher.key").c_str(), &keys), 0u);
    EXPECT_TRUE(keys.bHasProcFileKey);
    return keys.szProcFileKey;
  }
  // The first eight hex digits are the acknowledgement, so U32(0) at the front means success;
  // protocol letters, lengths and values follow and are compared with it.
  std::string RawCall(std::uint32_t code, const serdtcp::Caller& who, const std::vector<Item>& items) {
    return Raw(code, who, items);
  }
  // GoogleTest builds a new fixture object for each test, so the peer stopped in the web-service
  // test is a different one from that of the next test.
  qztest::DirPeer core_{"companion_server", {"core"}};
};

TEST_F(FolderIntegrationTest, ServerInformationAndRecordSetBoundInGoldenBytes) {
  const Names& n = N();
  auto raw = [&](std::uint32_t code, const serdtcp::Caller& who, const std::vector<Item>& items) {
    return Raw(code, who, items);
  };
  // The version is asked for in lower case and in upper case by the unknown session, so the first
  // case also shows that the name is found regardless of case. The bound of 1000 holds only
  // because ExtraServerIni took the inherited setting out.
  struct Case {
    const char* what;
    std::uint32_t code;
    serdtcp::Caller who;
    std::vector<Item> items;
    std::string golden;
  } cases[] = {
      {"version", 55980, Ann(), {T(n.svr), T("server_version")},
       U32(0) + Message(Str("S") + Str("12.4.0.0002.00"))},
      {"unknown name", 55980, Ann(), {T(n.svr), T("OTHER")}, Early(QZ_INVALID_VALUE)},
      {"unknown session", 55980, Stranger(), {T(n.svr), T("SERVER_VERSION")}, Early(QZ_NO_SUCH_SESSION)},
      {"record-set bound", 55908, Bob(), {}, U32(0) + Message(Str("U") + U32(1000))},
  };
  for (const Case& c : cases) EXPECT_EQ(raw(c.code, c.who, c.items), c.golden) << c.what;
}

TEST_F(FolderIntegrationTest, WebServiceDocumentsFromTheStandInAndWithTheServerDown) {
  const Names& n = N();
  const std::string doc = dir_.file("policy.xml");
  qztest::WriteFile(doc, "<policy/>");
  // Each 5597x command is passed on to the application server under a code of its own: 55970, for
  // example, must arrive there as 75605. The request field holds that second code.
  struct Case {
    const char* what;
    std::uint32_t code;
    std::vector<Item> items;
    std::vector<serdtcp::Upload> files;
    std::string request;  // what the stand-in records of the command
  } cases[] = {
      {"WSDL list", 55970, {T(n.svr)}, {}, "75605"},
      {"policy template", 55971, {T(n.svr), U(1)}, {Up(doc)}, "75608"},
      {"changed WSDL", 55972, {T(n.svr), U(41)}, {}, "75609"},
      {"complex types", 55973, {T(n.svr), U(41)}, {}, "75610"},
  };
  for (const Case& c : cases) {
    const serdtcp::Reply r = Call(c.code, Ann(), c.items, c.files);
    // Fatal, like the size check below, because files[0] is read afterwards and must exist; the
    // peer's record is printed to show what reached it.
    ASSERT_EQ(r.ack, 0) << c.what << core_.Record();
    EXPECT_EQ(r.protocol, "C") << c.what;
    ASSERT_EQ(r.files.size(), 1u) << c.what;
    // The peer's answer contains the code it was asked with, so finding the code in the returned
    // file proves both the translation of the command and the way back to the client.
    EXPECT_NE(r.files[0].find(c.request), std::string::npos) << c.what << ": " << r.files[0];
  }
  // The policy template's document reached the stand-in.
  EXPECT_NE(core_.Record().find(qztest::Hex("<policy/>")), std::string::npos);
  // 55974 checks the session and answers an empty string.
  EXPECT_EQ(Call(55974, Ann(), {T(n.svr), U(41)}, {{false, doc}}).texts, std::vector<std::string>{""});
  EXPECT_EQ(Call(55974, Stranger(), {T(n.svr), U(41)}, {{false, doc}}).ack, static_cast<int>(QZ_NO_SUCH_SESSION));
  // The server down: 15000, an empty string, no file.
  core_.Stop();
  // This has to stay the last step, since after Stop no request of this test can reach the
  // application server any more.
  EXPECT_EQ(RawCall(55970, Ann(), {T(n.svr)}), Early(QZ_ERROR_CORE_CANNOT_CONNECT));
}

TEST_F(FolderIntegrationTest, CheckOutsOfObjectsAndOfTheLdapSettings) {
  const Names& n = N();
  // Gives the server's check-outs as type:node:member, sorted so that D comes before S and S
  // before Y whatever order they were made in. With no check-out left the text is empty.
  auto holders = [&]() {
    return Rows("select type || ':' || nodeid || ':' || memberid as x from checkout where svrid = " + Q(n.svr) +
                " order by 1");
  };
  // The rows form one story, so moving or removing a case changes what later ones must expect. Ann
  // takes Y; Cy's 'O' is acknowledged with 0 but names Ann and changes nothing, so 0 alone does
  // not mean the caller holds the object. Cy's 'F' then replaces Ann, and his 'I' removes Y while
  // Ann's S stays. The node ids sent, such as 0000000123, are not the ones stored: the row holds
  // 9000000000. An ack of -2 stands for a range of codes, checked in the loop.
  struct Case {
    const char* what;
    std::uint32_t code;
    serdtcp::Caller who;
    std::vector<Item> items;
    int ack;
    std::string holder;
    std::string after;
  } cases[] = {
      {"Y takes the root", 55886, Ann(), {T(n.svr), U('Y'), T("0000000123"), U('O')}, 0, n.ann,
       "Y:9000000000:" + n.ann},
      {"Y refused holds the other", 55886, Cy(), {T(n.svr), U('Y'), T("0000000007"), U('O')}, 0, n.ann,
       "Y:9000000000:" + n.ann},
      {"check-in by another member", 55886, Cy(), {T(n.svr), U('Y'), T("x"), U('I')}, static_cast<int>(QZ_NOT_CHECKOUT_USER), "", "Y:9000000000:" + n.ann},
      {"F takes it over", 55886, Cy(), {T(n.svr), U('Y'), T("x"), U('F')}, 0, n.cy, "Y:9000000000:" + n.cy},
      {"S on the root as well", 55886, Ann(), {T(n.svr), U('S'), T("0000000055"), U('O')}, 0, n.ann,
       "S:9000000000:" + n.ann + " Y:9000000000:" + n.cy},
      {"Z refused", 55886, Ann(), {T(n.svr), U('Z'), T("1"), U('O')}, static_cast<int>(QZ_INVALID_VALUE), "",
       "S:9000000000:" + n.ann + " Y:9000000000:" + n.cy},
      {"bad mode", 55886, Ann(), {T(n.svr), U('Y'), T("1"), U('Q')}, static_cast<int>(QZ_INVALID_VALUE), "",
       "S:9000000000:" + n.ann + " Y:9000000000:" + n.cy},
      {"no right", 55886, Bob(), {T(n.svr), U('S'), T("1"), U('F')}, -2, "",
       "S:9000000000:" + n.ann + " Y:9000000000:" + n.cy},
      {"check-in", 55886, Cy(), {T(n.svr), U('Y'), T("x"), U('I')}, 0, n.cy, "S:9000000000:" + n.ann},
      {"LDAP out", 55816, Ann(), {T(n.svr), U('O')}, 0, n.ann, "D:9000000000:" + n.ann + " S:9000000000:" + n.ann},
      {"LDAP without folder 120", 55816, Cy(), {T(n.svr), U('F')}, -2, "", "D:9000000000:" + n.ann + " S:9000000000:" + n.ann},
      {"LDAP bad mode", 55816, Ann(), {T(n.svr), U('X')}, static_cast<int>(QZ_INVALID_VALUE), "",
       "D:9000000000:" + n.ann + " S:9000000000:" + n.ann},
      {"LDAP in", 55816, Ann(), {T(n.svr), U('I')}, 0, n.ann, "S:9000000000:" + n.ann},
  };
  for (const Case& c : cases) {
    const serdtcp::Reply r = Call(c.code, c.who, c.items);
    if (c.ack == -1) {
      EXPECT_NE(r.ack, 0) << c.what;
    } else if (c.ack == -2) {
      // For -2 a code from 2500 to 2520 is accepted, so these cases require a refusal for lack of
      // rights without fixing which one.
      EXPECT_GE(r.ack, 2500) << c.what;
      EXPECT_LE(r.ack, 2520) << c.what;
    } else {
      EXPECT_EQ(r.ack, c.ack) << c.what;
    }
    // 55886 sends the holder with every acknowledgement; 55816 only with 0.
    if (c.code == 55886 || r.ack == 0) {
      EXPECT_EQ(r.protocol, "S") << c.what;
      // A vector of exactly one text is required, so a refused 55886 must still send one empty
      // holder; a reply with no text at all would fail.
      EXPECT_EQ(r.texts, std::vector<std::string>{c.holder}) << c.what;
    } else {
      EXPECT_EQ(r.protocol, "") << c.what;
    }
    // Compared after refusals too, which shows that a refused request neither adds, moves nor
    // removes a check-out.
    EXPECT_EQ(holders(), c.after) << c.what;
  }
  // The golden bytes of a refusal of 55886: the code, "S" and the empty holder.
  EXPECT_EQ(RawCall(55886, Ann(), {T(n.svr), U('Z'), T("1"), U('O')}),
            U32(QZ_INVALID_VALUE) + Message(Str("S") + U32(0)));
}

TEST_F(FolderIntegrationTest, PortalItemsWithTheirFiles) {
  const Names& n = N();
  const std::string a = dir_.file("a.html");
  qztest::WriteFile(a, "<p>a</p>");
  // Builds a record-set file with one added row. The id 0 is a placeholder: the server assigns the
  // real one and sends it back as the reply's text.
  auto item = [&](const std::string& name) {
    return RowsFile("vistrellist", {{"+", "id", "0", "type", "L", "name", Tag(name)}});
  };
  // An added item: its new id, its row and its file in the web store's
  // data directory.
  const std::string sub = "ia" + D(static_cast<unsigned long>(getpid()));
  // The 1 after the server id counts the file names that follow; the same two uploads with a count
  // of 0 are refused further down. The name is sent with a backslash and must end up as a
  // subdirectory of webStore/data, named after the process id so that parallel runs do not meet.
  const serdtcp::Reply added = Call(55884, Ann(), {T(n.svr), U(1), T(sub + "\\a.html"), U(1), U(1)},
                                    {Up(item("one")), Up(a)});
  ASSERT_EQ(added.ack, 0);
  EXPECT_EQ(added.protocol, "S");
  ASSERT_EQ(added.texts.size(), 1u);
  // The expected id is computed, not read back: with a Base() of 500 it would be 1000601. The next
  // check uses the returned id to find the row, which ties the reply to what was stored.
  EXPECT_EQ(added.texts[0], D(Base() + 1 + 1000100));
  EXPECT_EQ(One("select name from vistrellist where id = " + Q(added.texts[0])), Tag("one"));
  EXPECT_EQ(qztest::ReadFile(home_ + "/webStore/data/" + sub + "/a.html"), "<p>a</p>");
  std::filesystem::remove_all(home_ + "/webStore/data/" + sub);
  // Two added rows for a request that takes one item; the file serves the first refusal and the
  // golden reply at the end.
  const std::string two = RowsFile("vistrellist", {{"+", "id", "0", "type", "L", "name", Tag("x")},
                                                   {"+", "id", "1", "type", "L", "name", Tag("y")}});
  struct Refusal {
    const char* what;
    serdtcp::Caller who;
    std::vector<Item> items;
    std::vector<serdtcp::Upload> files;
    int ack;
  } refusals[] = {
      {"two rows", Ann(), {T(n.svr), U(1), T("a.html"), U(1), U(1)}, {Up(two), Up(a)},
       static_cast<int>(QZ_INVALID_VALUE)},
      {"more files than names", Ann(), {T(n.svr), U(0), U(1), U(1)}, {Up(item("m")), Up(a)},
       static_cast<int>(QZ_INVALID_VALUE)},
      {"a name outside the store", Ann(), {T(n.svr), U(1), T("..\\..\\x.html"), U(1), U(1)},
       {Up(item("o")), Up(a)}, static_cast<int>(QZ_INVALID_VALUE)},
      {"an absolute name", Ann(), {T(n.svr), U(1), T("/tmp/x.html"), U(1), U(1)}, {Up(item("p")), Up(a)},
       static_cast<int>(QZ_INVALID_VALUE)},
      {"no right on the kind", Bob(), {T(n.svr), U(1), T("a.html"), U(1), U(1)}, {Up(item("b")), Up(a)},
       static_cast<int>(QZ_UNAUTHORIZED_FULL_ACCESS)},
  };
  for (const Refusal& c : refusals) {
    const serdtcp::Reply r = Call(55884, c.who, c.items, c.files);
    EXPECT_EQ(r.ack, c.ack) << c.what;
    // One refusal, the one with more files than names, has no reply part after its code; the
    // others send "S" with an id. It is picked out by its label, so renaming that case changes
    // what is expected here.
    EXPECT_EQ(r.protocol, c.ack == static_cast<int>(QZ_INVALID_VALUE) && std::string(c.what) == "more files than names"
                              ? ""
                              : "S")
        << c.what;
  }
  // The refused items carry tagged names as well and would be counted, so 1 means that only the
  // first item was saved.
  EXPECT_EQ(One("select count(*) from vistrellist where name like " + Q(Tag("%"))), "1");
  // The golden reply of a refused item: the code, "S" and the empty id.
  EXPECT_EQ(Raw(55884, Ann(), {T(n.svr), U(1), T("a.html"), U(1), U(1)}, "", {{true, two}, {true, a}}),
            U32(QZ_INVALID_VALUE) + Message(Str("S") + U32(0)));
}

TEST_F(FolderIntegrationTest, QuestionsBeforeALogin) {
  const Names& n = N();
  Exec("insert into procdef (svrid, procdefid, orgprocdefid, name, fldrid, envtype, isfinal) values (" + Q(n.svr) +
       ", 9, 9, 'pub', 109, 'O', 'T')");
  // Definition ids are unsigned 32-bit values: ids past 2^31 are found whole.
  for (const char* id : {"2147483648", "4294967295"}) {
    Exec("insert into procdef (svrid, procdefid, orgprocdefid, name, fldrid, envtype, isfinal) values (" + Q(n.svr) +
         ", " + id + ", " + id + ", 'pub " + id + "', 109, 'O', 'T')");
  }
  // Gives Cy the LDAP name that makes the Kerberos question answer 1; Ann, asked the same, gets 0.
  Exec("update member set ldapdn = 'cn=cy' where memberid = " + Q(n.cy));
  // Id 9 is asked under several types: as a definition it gives 1, as an application or variable
  // 0, so the type decides what is looked up. Read as signed, 3999999999 would become -294967297;
  // it must be answered with a plain 0, not an error. An unknown type is refused without a number,
  // whereas an unknown feature of 55370 is answered with 0.
  struct Case {
    const char* what;
    std::uint32_t code;
    std::vector<Item> items;
    int ack;
    std::vector<std::uint32_t> numbers;
  } cases[] = {
      {"published definition", 55371, {U('D'), U(9), T("")}, 0, {1}},
      {"unpublished definition", 55371, {U('D'), U(10), T("")}, 0, {0}},
      {"published definition 2147483648", 55371, {U('D'), U(2147483648u), T("")}, 0, {1}},
      {"unknown definition 3999999999", 55371, {U('D'), U(3999999999u), T("")}, 0, {0}},
      {"published definition 4294967295", 55371, {U('D'), U(4294967295u), T("")}, 0, {1}},
      {"unknown application 3999999999", 55371, {U('A'), U(3999999999u), T("")}, 0, {0}},
      {"variable of definition 3999999999", 55371, {U('V'), U(3999999999u), T("v%")}, 0, {0}},
      {"application", 55371, {U('A'), U(9), T("")}, 0, {0}},
      {"variable", 55371, {U('V'), U(9), T("v%")}, 0, {0}},
      {"other type", 55371, {U('X'), U(9), T("")}, static_cast<int>(QZ_INVALID_VALUE), {}},
      {"pki", 55370, {T(n.ann), T("pki")}, 0, {0}},
      {"kerberos with an LDAP name", 55370, {T(n.cy), T("KERBEROS")}, 0, {1}},
      {"kerberos without", 55370, {T(n.ann), T("kerberos")}, 0, {0}},
      {"kerberos unknown member", 55370, {T("0000000000"), T("KERBEROS")}, 0, {0}},
      {"spnego", 55370, {T(n.ann), T("SPNEGO")}, 0, {0}},
      {"other feature", 55370, {T(n.ann), T("OTHER")}, 0, {0}},
  };
  for (const Case& c : cases) {
    const serdtcp::Reply r = Bare(c.code, c.items);
    EXPECT_EQ(r.ack, c.ack) << c.what;
    EXPECT_EQ(r.protocol, c.ack == 0 ? "U" : "") << c.what;
    EXPECT_EQ(r.numbers, c.numbers) << c.what;
  }
  // A request that ends before the object name: nothing is sent, the
  // connection is closed.
  auto net = serdtest::Connect(port_, "127.0.0.1", 60);
  ASSERT_TRUE(net);
  // Written out by hand in order to stop short: type and id are sent, but not the third item that
  // the 55371 cases above pass, even when it is empty.
  net->SendCommand(55371);
  net->SendULONG('D');
  net->SendULONG(9);
  ASSERT_EQ(net->RealSendData(), 0u);
  // The code comes from the client's side of the connection: no acknowledgement arrived before the
  // server closed it.
  EXPECT_EQ(net->GetAck(0), static_cast<int>(QZ_NET_PEER_CLOSED));
  net->SocketClose();
}

TEST_F(FolderIntegrationTest, ProcessFilesUnderTheAccessKeyAndTheFolderRight) {
  const Names& n = N();
  // Definition 11 in folder 109 (Ann's and Cy's); instance 12 in 109.
  Exec("insert into procdef (svrid, procdefid, orgprocdefid, name, fldrid) values (" + Q(n.svr) + ", 11, 11, 'd', 109)");
  // The instance names its folder in instfldrid, so both the definition and the instance lead to
  // folder 109.
  Exec("insert into procs (svrid, procid, orgprocdefid, name, state, instfldrid) values (" + Q(n.svr) +
       ", 12, 11, 'i', 'R', 109)");
  const std::string key = Key();
  // Also catches the empty string of a failed Key(), before other[0] is touched.
  ASSERT_EQ(key.size(), 14u);
  std::string other = key;
  // Differs from the key in the case of one letter only, so the refusal below shows an exact
  // comparison. This needs a key that starts with a capital; otherwise both strings are equal and
  // the request is served.
  other[0] = static_cast<char>(std::tolower(other[0]));
  const std::string xml = dir_.file("def.xml");
  const std::string flow = dir_.file("def.flow");
  qztest::WriteFile(xml, "<def/>");
  qztest::WriteFile(flow, "FLOW");
  for (ULONG type : {static_cast<ULONG>('D'), static_cast<ULONG>('I')}) {
    const std::uint32_t id = type == 'D' ? 11 : 12;
    const serdtcp::Reply put = Call(55361, Ann(), {T(key), U(type), T(n.svr), U(id), U(1), U(1)}, {Up(xml), {false, flow}});
    ASSERT_EQ(put.ack, 0) << static_cast<char>(type);
    EXPECT_EQ(put.protocol, "");
    char storedXml[QZ_PATH_BUFFER_SIZE] = "";
    char storedFlow[QZ_PATH_BUFFER_SIZE] = "";
    // Asks the same naming function for the paths instead of spelling them out, so the test reads
    // the stored files directly and does not rely on 55360 alone to confirm 55361.
    GetFileNameByType(type == 'D' ? eProcDef_DefXMLFile : eProc_DefXMLFile, n.svr.c_str(), id, 0, storedXml);
    GetFileNameByType(type == 'D' ? eProcDef_FlowDgrmFile : eProc_FlowDgrmFile, n.svr.c_str(), id, 0, storedFlow);
    // Noted before the contents are checked, so that a fatal failure further down does not lose
    // track of the files.
    stored_.push_back(storedXml);
    stored_.push_back(storedFlow);
    EXPECT_EQ(qztest::ReadFile(storedXml), "<def/>");
    EXPECT_EQ(qztest::ReadFile(storedFlow), "FLOW");
    const serdtcp::Reply got = Call(55360, Ann(), {T(key), U(type), T(n.svr), U(id)});
    ASSERT_EQ(got.ack, 0);
    // Two files in a fixed order, the definition XML first and the flow diagram second.
    EXPECT_EQ(got.protocol, "CC");
    EXPECT_EQ(got.files, (std::vector<std::string>{"<def/>", "FLOW"}));
    // The stored files stay.
    EXPECT_TRUE(std::filesystem::exists(storedXml));
  }
  // Each case changes one thing in a request that was served just before, so the code can only
  // come from that change: key, type, caller or id.
  struct Refusal {
    const char* what;
    serdtcp::Caller who;
    std::vector<Item> items;
    int ack;
  } refusals[] = {
      {"another key", Ann(), {T(other), U('D'), T(n.svr), U(11)}, static_cast<int>(QZ_INVALID_VALUE)},
      {"no key", Ann(), {T(""), U('D'), T(n.svr), U(11)}, static_cast<int>(QZ_INVALID_VALUE)},
      {"other type", Ann(), {T(key), U('A'), T(n.svr), U(11)}, static_cast<int>(QZ_INVALID_VALUE)},
      {"no right on the folder", Bob(), {T(key), U('D'), T(n.svr), U(11)}, -2},
      {"unknown definition", Ann(), {T(key), U('D'), T(n.svr), U(99)}, static_cast<int>(QZ_NO_SUCH_FILE)},
      {"unknown session", Stranger(), {T(key), U('D'), T(n.svr), U(11)}, static_cast<int>(QZ_NO_SUCH_SESSION)},
  };
  for (const Refusal& c : refusals) {
    const serdtcp::Reply r = Call(55360, c.who, c.items);
    if (c.ack == -2) {
      EXPECT_GE(r.ack, 2500) << c.what;  // an authority code
      EXPECT_LE(r.ack, 2520) << c.what;
    } else {
      EXPECT_EQ(r.ack, c.ack) << c.what;
    }
    EXPECT_EQ(r.protocol, "") << c.what;
    // A refusal must not hand out any file, not even the first of the two.
    EXPECT_TRUE(r.files.empty()) << c.what;
  }
  // A missing stored file: 6003.
  char storedFlow[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eProcDef_FlowDgrmFile, n.svr.c_str(), 11, 0, storedFlow);
  // Only the diagram is removed and the XML is still there, yet the reply must be the bare code: a
  // set with one file missing is not sent in part.
  unlink(storedFlow);
  EXPECT_EQ(RawCall(55360, Ann(), {T(key), U('D'), T(n.svr), U(11)}), Early(QZ_NO_SUCH_FILE));
  // The key never reaches a log.
  EXPECT_EQ(Logs().find(key), std::string::npos);
}

TEST_F(FolderIntegrationTest, FormWebServiceRowsAliasesAndEjbListings) {
  const Names& n = N();
  const std::string rows = RowsFile("corvaneform_wsdl", {{"+", "component_name", Tag("w"), "svrid", n.svr, "appid",
                                                          "41", "wsdlurl", "http://form/w?wsdl"}});
  const std::string today = One("select to_char(now() at time zone 'UTC', 'YYYY/MM/DD')");
  // Bob goes first with the very file Ann saves afterwards. The count of 0 in between shows that
  // his refusal came before any row was written, and Ann's success that the file itself was not
  // the reason.
  const serdtcp::Reply refused = Call(55934, Bob(), {U(1)}, {Up(rows)});
  EXPECT_GE(refused.ack, 2500);
  EXPECT_LE(refused.ack, 2520);
  EXPECT_EQ(One("select count(*) from corvaneform_wsdl where svrid = " + Q(n.svr)), "0");
  const serdtcp::Reply saved = Call(55934, Ann(), {U(1)}, {Up(rows)});
  ASSERT_EQ(saved.ack, 0);
  EXPECT_EQ(saved.protocol, "");
  // The save's time in UTC (the date part; a save at midnight may pass it).
  const std::string stamp = One("select creation_date from corvaneform_wsdl where svrid = " + Q(n.svr));
  // Ten characters of date, a space and eight of time make 19; the check is fatal because
  // stamp[10] is read below.
  ASSERT_EQ(stamp.size(), 19u) << stamp;
  EXPECT_TRUE(stamp.rfind(today, 0) == 0 || stamp < today) << stamp << " " << today;
  EXPECT_EQ(stamp[10], ' ');
  // A file that is not a record set: refused, and the file is gone with
  // the request (the fixture finds no temporary file).
  const std::string junk = dir_.file("junk.rs");
  qztest::WriteFile(junk, "not a record set");
  const serdtcp::Reply bad = Call(55934, Ann(), {U(1)}, {Up(junk)});
  EXPECT_NE(bad.ack, 0);
  EXPECT_EQ(bad.protocol, "");
  // The database aliases as a record-set file; an EJB service that does not
  // exist: its code and no file.
  const serdtcp::Reply aliases = Call(55904, Bob(), {});
  ASSERT_EQ(aliases.ack, 0);
  EXPECT_EQ(aliases.protocol, "C");
  ASSERT_EQ(aliases.files.size(), 1u);
  EXPECT_FALSE(aliases.files[0].empty());
  // Only a code other than 0 is required, as the test does not fix which one a service that does
  // not exist gives.
  const serdtcp::Reply ejb = Call(55846, Bob(), {T("9999999999"), T("java:comp/none")});
  EXPECT_NE(ejb.ack, 0);
  EXPECT_EQ(ejb.protocol, "");
  EXPECT_TRUE(ejb.files.empty());
  EXPECT_EQ(Call(55840, Stranger(), {}).ack, static_cast<int>(QZ_NO_SUCH_SESSION));
}

}  // namespace
