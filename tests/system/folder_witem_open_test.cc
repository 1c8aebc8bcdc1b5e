// Opening a work item through a real qzserd on the real adapter and
// PostgreSQL, over TCP: the context document 55960 for a participant, a
// member with the view right and a stranger, and where each of its record
// sets comes from with and without an archive database behind its own
// adapter; the form data 55102 with its check-out ('O' refused to a second
// member with the holder named, 'F' taking it over with the previous
// holder's notice, read-only, two members racing), its audit events and
// failures, server-side forms bound by the form-server stand-in (and the
// form server down), e-forms, file-level PKI through the PKI service
// stand-in, the vault switched on; the work-item counters 55400 for every
// letter against rows of known counts, and "due today" on a server far
// from UTC. No temporary file stays behind; stored files stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzutcdatetime.h"
#include "db_rows_lock.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "support/qztest.h"
#include "support/serd_command_call.h"

namespace {

using serdtest::Item;
using serdtest::T;
Item U(std::uint32_t v) { return serdtest::N(v); }

using Names = serdtest::MemberNames;
const Names& N() {
  static const Names n = serdtest::MakeMemberNames('O');
  return n;
}

using Reply = serdtcp::CommandReply;

Reply Call(std::uint32_t port, std::uint32_t code, const serdtcp::Caller& who, const std::vector<Item>& items,
           const std::string& scratch) {
  return serdtcp::CallCommand(port, code, who, items, scratch);
}

constexpr std::uint32_t kFolder = 4100;
constexpr std::uint32_t kProc = 7301;
constexpr std::uint32_t kMap = 55;

class WitemOpenTest : public SerdCmdTest {
 protected:
  std::string ServerID() const override { return N().svr; }
  // The form server's port, one per process (read once by the server).
  static int FormPort() {
    static const int port = static_cast<int>(qztest::FreeLoopbackPort());
    return port;
  }
  // With an archive database: server.ini names the archive channel, whose
  // adapter the case starts (StartArchiveAdapter).
  virtual bool WithArchive() const { return false; }
  std::string ServerSection() const override { return WithArchive() ? "ArchivePipe=archivepipe\n" : ""; }
  // With file-level PKI: the server and the system settings switch it on.
  virtual bool WithPKI() const { return false; }
  // With the document vault switched on.
  virtual bool WithVault() const { return false; }
  std::optional<std::string> SystemIni() const override {
    if (!WithPKI() && !WithVault()) return std::nullopt;
    return std::string(WithPKI() ? "[PKI]\nENABLED=TRUE\nUSE_ENCRYPTION=TRUE\n" : "") +
           (WithVault() ? "[EDMS]\nENABLED=TRUE\n" : "");
  }
  std::string ExtraServerIni() const override {
    return (WithArchive() ? "archivepipe=" + std::to_string(archivePort_) + "\n" : std::string()) +
           "[Notify]\nProtocol=TCP\n"
           "[FormServer]\nServerIP=127.0.0.1\nServerPort=" + std::to_string(FormPort()) + "\n" +
           (WithPKI() ? "[SYSTEM]\nUSE_PKI=TRUE\n" : "");
  }
  const std::uint32_t archivePort_ = qztest::FreeLoopbackPort();
  void DeleteRows() override {
    serdtcp::DeleteServerRows(conn_, N().svr,
                              {"appcheckout", "witemapp", "procapp", "actapp", "rlvntdata", "mdata", "resp", "witem",
                               "act", "procs", "fldrmemberlist", "fldrlist", "auditinfo"});
    Exec("delete from usrgrpprtcp where prtcp in ('" + N().ann + "', '" + N().bob + "', '" + N().cy + "')");
    serdtcp::DeleteMembers(conn_, {N().ann, N().bob, N().cy, Dept(), Group(), Role(), Absent()});
  }
  static std::string Dept() { return N().ann.substr(0, 7) + "D01"; }
  static std::string Group() { return N().ann.substr(0, 7) + "G01"; }
  static std::string Role() { return N().ann.substr(0, 7) + "R01"; }
  static std::string Absent() { return N().ann.substr(0, 7) + "X01"; }

  void Fixture() override {
    listener_.ExpectKind("FORCE_CHECKOUT");
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    Exec("insert into member (memberid, name, type, state) values ('" + Dept() + "', 'Sales', 'D', 'N')");
    Exec("insert into member (memberid, name, type, state) values ('" + Group() + "', 'Buyers', 'G', 'N')");
    Exec("insert into member (memberid, name, type, state) values ('" + Role() + "', 'Leads', 'R', 'N')");
    serdtcp::PutMember(conn_, n.svr, n.ann, "Ann & Co", n.annKey, Dept());
    serdtcp::PutMember(conn_, n.svr, n.bob, "Bob", n.bobKey);
    serdtcp::PutMember(conn_, n.svr, n.cy, "Cy", n.cyKey);
    // Ann covers for X, absent now.
    Exec("insert into member (memberid, name, type, state, isabsent, absstartdtime, absenddtime, abssurrogater) values ('" +
         Absent() + "', 'X', 'U', 'N', 'T', '2000/01/01 00:00:00', '2999/01/01 00:00:00', '" + n.ann + "')");
    Exec("insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype, memberpath) values ('" + Group() + "', '" + n.ann +
         "', 'U', '/Buyers/Ann')");
    Exec("insert into usrgrpprtcp (usrgrpid, prtcp, prtcptype) values ('" + Role() + "', '" + n.ann + "', 'U')");
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s + ", " +
         std::to_string(kFolder) + ", 'I', 'N', 0, 'inst', 0)");
    // Bob may view and change the folder's work items; Cy nothing.
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " +
         std::to_string(kFolder) + ", '" + n.bob + "', 'U', " +
         std::to_string(AUTHID_ITEM_VIEW | AUTHID_ITEM_MODIFY | AUTHID_FOLDER_VIEW) + ")");
    Exec("insert into procs (svrid, procid, name, dscpt, state, preprocdefid, preprocdefname, creator, creatorname, "
         "creationdtime, instfldrid) values (" + s + ", " + std::to_string(kProc) +
         ", 'Order <1>', 'd', 'R', 12, 'Orders', '" + n.ann + "', 'Ann', '2024/03/05 14:07:09', " +
         std::to_string(kFolder) + ")");
    Exec("insert into act (svrid, procid, actseq, name, type, state, respgrpseq, respseq, startdtime) values (" + s +
         ", " + std::to_string(kProc) + ", 3, 'Check', 'N', 'R', 1, 2, '2024/03/05 14:07:10')");
    Exec("insert into resp (svrid, procid, respgrpseq, respseq, disporder, name) values (" + s + ", " +
         std::to_string(kProc) + ", 1, 1, 1, 'Approve'), (" + s + ", " + std::to_string(kProc) +
         ", 1, 2, 2, 'Reject')");
    Exec("insert into rlvntdata (svrid, procid, rlvntdataseq, valuetype, value, rlvntdataname, scope, ispublic) "
         "values (" + s + ", " + std::to_string(kProc) + ", 1, 'S', 'K\xC3\xB6ln', 'city', 'I', 'T'), (" + s + ", " +
         std::to_string(kProc) + ", 2, 'N', '7', 'amount', 'I', 'T')");
    Exec("insert into mdata (svrid, procid, mdataseq, objtype, objseq, valuetype, name, value, dscpt) values (" + s +
         ", " + std::to_string(kProc) + ", 1, 'D', 0, 'S', 'Region', 'North', 'r'), (" + s + ", " +
         std::to_string(kProc) + ", 2, 'A', 3, 'N', 'Level', '2', '')");
    Exec("insert into procapp (svrid, procid, procappseq, type, name) values (" + s + ", " + std::to_string(kProc) +
         ", 1, 'A', 'Order form')");
    Exec("insert into actapp (svrid, procid, actseq, actappseq, updatable, viewtype, procappseq) values (" + s + ", " +
         std::to_string(kProc) + ", 3, 1, 'T', 'F', 1)");
    // Work items of known counts for Ann: 5 hers (2 urgent, 1 overdue, 1
    // partial, 1 due today), 1 of her department, 2 of her group, 1 of her
    // role group, 1 of the member she covers for, 1 completed, 1 Cy's.
    const std::string today = std::string(CUTCOleDateTime(time(nullptr)).FormatUTC());
    auto witem = [&](int seq, const std::string& prtcp, char type, char state, char urgent,
                     const std::string& deadline) {
      Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcpname, prtcptype, urgent, "
           "creationdtime, deadlinedtime) values (" + s + ", " + std::to_string(kProc) + ", " + std::to_string(seq) +
           ", 3, '" + state + "', '" + prtcp + "', 'P', '" + type + "', '" + urgent +
           "', '2024/03/05 14:07:11', " + (deadline.empty() ? "null" : "'" + deadline + "'") + ")");
    };
    witem(1, n.ann, 'U', 'I', 'T', "");
    witem(2, n.ann, 'U', 'R', 'T', "");
    witem(3, n.ann, 'U', 'V', 'F', "2001/01/01 00:00:00");
    witem(4, n.ann, 'U', 'P', 'F', "");
    witem(5, n.ann, 'U', 'I', 'F', today);
    witem(6, Dept(), 'D', 'I', 'F', "");
    witem(7, Group(), 'G', 'I', 'F', "");
    witem(8, Group(), 'G', 'R', 'F', "");
    witem(9, Role(), 'R', 'I', 'F', "");
    witem(10, Absent(), 'U', 'I', 'F', "");
    witem(11, n.ann, 'U', 'C', 'F', "");
    witem(12, n.cy, 'U', 'I', 'F', "");
    Exec("insert into witemapp (svrid, procid, witemseq, witemappseq, actseq, actappseq, procappseq, mapid, state, "
         "type, appid, viewtype) values (" + s + ", " + std::to_string(kProc) + ", 1, 1, 3, 1, 1, " +
         std::to_string(kMap) + ", 'I', 'A', 900, 'F')");
    // Forms of work item 1: 2 a server-side form bound to variable 1, 3 one
    // without input variables, 4 an e-form.
    Exec("insert into actapp (svrid, procid, actseq, actappseq, updatable, viewtype, procappseq, inrlvntdataseq) "
         "values (" + s + ", " + std::to_string(kProc) + ", 3, 2, 'T', 'F', 1, 1), (" + s + ", " +
         std::to_string(kProc) + ", 3, 3, 'T', 'F', 1, 0)");
    Exec("insert into witemapp (svrid, procid, witemseq, witemappseq, actseq, actappseq, procappseq, mapid, state, "
         "type, appid, viewtype) values (" + s + ", " + std::to_string(kProc) + ", 1, 2, 3, 2, 1, 56, 'I', 'B', 900, "
         "'F'), (" + s + ", " + std::to_string(kProc) + ", 1, 3, 3, 3, 1, 57, 'I', 'B', 900, 'F'), (" + s + ", " +
         std::to_string(kProc) + ", 1, 4, 3, 1, 1, 58, 'I', 'F', 901, 'F')");
  }

  serdtcp::Caller Ann() const { return {N().ann, N().annKey}; }
  serdtcp::Caller Bob() const { return {N().bob, N().bobKey}; }
  serdtcp::Caller Cy() const { return {N().cy, N().cyKey}; }

  Reply Context(const serdtcp::Caller& who, std::uint32_t seq, std::uint32_t archive = 0) {
    return Call(port_, 55960, who, {T(N().svr), U(kProc), U(seq), U(1), U(archive)}, dir_.path());
  }
  Reply Download(const serdtcp::Caller& who, std::uint32_t readOnly, char mode, std::uint32_t app = 1,
                 std::uint32_t seq = 1) {
    return Call(port_, 55102, who,
                {T(N().svr), U(kProc), U(seq), U(app), U(readOnly), U(static_cast<std::uint32_t>(mode))}, dir_.path());
  }
  // The audit events of the form's check-outs ('W', 'O'), actors in order.
  std::string Audits() {
    return One("select coalesce(string_agg(actor, ',' order by execseq), '') from auditinfo where procid = " +
               std::to_string(kProc) + " and objtype = 'W' and event = 'O' and witemseq = 1");
  }
  std::string Holder() {
    return One("select coalesce(max(prtcp), '') from appcheckout where svrid = '" + N().svr + "' and procid = " +
               std::to_string(kProc) + " and mapid = " + std::to_string(kMap));
  }
};

TEST_F(WitemOpenTest, ContextDocumentForThoseWhoMaySeeTheWorkItem) {
  const Reply ann = Context(Ann(), 1);
  ASSERT_EQ(ann.ack, 0) << Output();
  ASSERT_EQ(ann.protocol, "S");
  ASSERT_EQ(ann.strings.size(), 1u);
  const std::string& doc = ann.strings[0];
  // The whole document byte for byte, the ids of this run written in.
  std::string golden = qztest::ReadFile(qztest::SourceDir() + "/tests/golden/folder/witem_context_tcp.xml");
  for (const auto& [mark, id] : std::vector<std::pair<std::string, std::string>>{
           {"@ANN@", N().ann}, {"@GROUP@", Group()}, {"@ROLE@", Role()}}) {
    for (std::size_t at; (at = golden.find(mark)) != std::string::npos;) golden.replace(at, mark.size(), id);
  }
  if (const char* keep = std::getenv("QZ_GOLDEN_ACTUAL")) qztest::WriteFile(std::string(keep) + "/witem_context_tcp.xml", doc);
  EXPECT_EQ(doc, golden);
  EXPECT_EQ(doc.rfind("<WorkitemContext>\n\t<SessionInfoXML>$$SESSIONINFOXML</SessionInfoXML>\n\t<Process>\n"
                      "\t\t<ID>7301</ID>\n\t\t<Name>Order &lt;1&gt;</Name>\n",
                      0),
            0u)
      << doc;
  for (const std::string& expected :
       {std::string("\t\t\t<ProcessVariable>\n\t\t\t\t<Name>amount</Name>\n"),
        std::string("\t\t\t\t<Name>city</Name>\n\t\t\t\t<ValueType>S</ValueType>\n\t\t\t\t<Value>K\xC3\xB6ln</Value>\n"),
        std::string("\t\t\t\t<Name>Region</Name>\n\t\t\t\t<CustomAttributeValueType>S</CustomAttributeValueType>\n"
                    "\t\t\t\t<Value>North</Value>\n\t\t\t\t<Description>r</Description>\n"),
        std::string("\t\t\t\t<Name>Level</Name>\n"),
        std::string("\t\t\t\t<Name>Reject</Name>\n\t\t\t\t<Sequence>2</Sequence>\n\t\t\t\t<IsDefault>T</IsDefault>\n"),
        std::string("\t\t<Name>Ann &amp; Co</Name>\n"),
        std::string("\t\t\t\t<ID>" + Group() + "</ID>\n\t\t\t\t<Name>Buyers</Name>\n\t\t\t\t<Path>/Buyers/Ann</Path>\n"),
        std::string("\t<Application>\n\t\t<Name>Order form</Name>\n\t\t<ApplicationState>I</ApplicationState>\n"
                    "\t\t<CheckOutState>I</CheckOutState>\n"),
        std::string("</WorkitemContext>\n")}) {
    EXPECT_NE(doc.find(expected), std::string::npos) << expected << "\n" << doc;
  }
  // Bob sees it through his right on the folder; the document names him.
  const Reply bob = Context(Bob(), 1);
  ASSERT_EQ(bob.ack, 0);
  EXPECT_NE(bob.strings.at(0).find("<MemberID>" + N().bob + "</MemberID>"), std::string::npos);
  struct Case {
    const char* what;
    serdtcp::Caller who;
    std::uint32_t seq;
    int ack;
  } const cases[] = {
      {"a stranger", Cy(), 1, static_cast<int>(QZ_UNAUTHORIZED_ACCESS)},
      {"no such work item", Ann(), 99, static_cast<int>(QZ_ERROR_NO_DATA)},
      {"an unknown session", {N().ann, "nosuchsession"}, 1, static_cast<int>(QZ_NO_SUCH_SESSION)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = Context(c.who, c.seq);
    EXPECT_EQ(r.ack, c.ack);
    EXPECT_EQ(r.protocol, "");
  }
  // A work item missing from the instance and no archive channel: archive
  // flag 1 reads the instance database.
  EXPECT_EQ(Context(Ann(), 1, 1).ack, 0);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(WitemOpenTest, FormDataCheckOutHoldersAndFailures) {
  const std::string data = "form data bytes\n";
  Store(eWitemApp_File, kProc, kMap, data);
  // Ann checks it out; Bob's 'O' is answered with Ann as the holder.
  Reply r = Download(Ann(), 0, 'O');
  ASSERT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.protocol, "SCN");
  EXPECT_EQ(r.strings, std::vector<std::string>{N().ann});
  EXPECT_EQ(r.files, std::vector<std::string>{data});
  EXPECT_EQ(Holder(), N().ann);
  r = Download(Bob(), 0, 'O');
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(r.strings, std::vector<std::string>{N().ann});
  EXPECT_EQ(Holder(), N().ann);
  EXPECT_EQ(Audits(), N().ann + "," + N().bob);
  // Read-only: no check-out, no event, the member himself named.
  r = Download(Bob(), 1, 'O');
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(r.strings, std::vector<std::string>{N().bob});
  EXPECT_EQ(Holder(), N().ann);
  EXPECT_TRUE(listener_.Records(0).empty());
  // 'F' moves the check-out to Bob; Ann is told.
  r = Download(Bob(), 0, 'F');
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(r.strings, std::vector<std::string>{N().bob});
  EXPECT_EQ(Holder(), N().bob);
  EXPECT_EQ(Audits(), N().ann + "," + N().bob + "," + N().bob);
  const auto notices = listener_.Records(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].uwNotyType, 1099);
  EXPECT_STREQ(notices[0].szReceiverID, N().ann.c_str());
  // Ann may not take it back by force: she holds no modify right on the
  // folder (only the participant's view). Nothing is written.
  EXPECT_EQ(Download(Ann(), 0, 'F').ack, static_cast<int>(QZ_UNAUTHORIZED_ITEM_MODIFY));
  EXPECT_EQ(Holder(), N().bob);
  struct Case {
    const char* what;
    serdtcp::Caller who;
    std::uint32_t readOnly;
    char mode;
    std::uint32_t app;
    int ack;
  } const cases[] = {
      {"a stranger", Cy(), 1, 'O', 1, static_cast<int>(QZ_UNAUTHORIZED_ACCESS)},
      {"an unknown mode", Ann(), 0, 'X', 1, static_cast<int>(QZ_INVALID_VALUE)},
      {"no application row", Ann(), 0, 'O', 9, static_cast<int>(QZ_ERROR_NO_SUCH_WITEMAPP)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r = Download(c.who, c.readOnly, c.mode, c.app);
    EXPECT_EQ(r.ack, c.ack);
    EXPECT_EQ(Holder(), N().bob);
  }
  EXPECT_EQ(Audits(), N().ann + "," + N().bob + "," + N().bob);
  // Without the data file the form's own file is sent; without that 6003.
  std::filesystem::remove(stored_.back());
  stored_.pop_back();
  EXPECT_EQ(Download(Ann(), 1, 'O').ack, static_cast<int>(QZ_NO_SUCH_FILE));
  Store(eApp_File, 900, 0, "the form\n");
  r = Download(Ann(), 1, 'O');
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(r.files, std::vector<std::string>{"the form\n"});
  EXPECT_TRUE(std::filesystem::exists(stored_.back()));
  EXPECT_TRUE(TempFiles().empty());
}

// The form server stand-in (tests/peers/companion_server_main.cc, form
// kind) on the port of server.ini; it answers 75511 with
// "bound(<form>|<data>)".
class FormPeer {
 public:
  FormPeer(const std::string& dir, int port) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    std::filesystem::remove(dir_ + "/port");
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string bin = qztest::BinDir() + "/companion_server";
      const std::string p = std::to_string(port);
      ::execl(bin.c_str(), bin.c_str(), dir_.c_str(), "form", "--port", p.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    EXPECT_TRUE(qztest::WaitFor([&] { return std::atoi(qztest::ReadFile(dir_ + "/port").c_str()) != 0; }));
  }
  ~FormPeer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

TEST_F(WitemOpenTest, FormsBoundByTheFormServerAndEForms) {
  const std::string bound = Store(eWitemApp_File, kProc, 56, "FORM");
  Store(eRlvntData_AppDataFile, kProc, 1, "DATA");
  const std::string plain = Store(eWitemApp_File, kProc, 57, "PLAIN");
  Store(eWitemApp_File, kProc, 58, "EDATA");
  Store(eApp_File, 901, 58, "EFORM");
  // The form server down: 16010 and no file left behind.
  EXPECT_EQ(Download(Ann(), 1, 'O', 2).ack, static_cast<int>(QZ_ERROR_FORM_CANNOT_CONNECT));
  EXPECT_TRUE(TempFiles().empty());
  FormPeer peer(dir_.file("form"), FormPort());
  struct Case {
    std::uint32_t app;
    const char* protocol;
    std::vector<std::string> files;
  } const cases[] = {
      {2, "SCN", {"bound(FORM|DATA)"}},
      {3, "SCN", {"PLAIN"}},
      {4, "SCC", {"EFORM", "EDATA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    const Reply r = Download(Ann(), 1, 'O', c.app);
    ASSERT_EQ(r.ack, 0) << Output();
    EXPECT_EQ(r.protocol, c.protocol);
    EXPECT_EQ(r.files, c.files);
    EXPECT_TRUE(TempFiles().empty());
  }
  // Stored files stay.
  EXPECT_EQ(qztest::ReadFile(bound), "FORM");
  EXPECT_EQ(qztest::ReadFile(plain), "PLAIN");
}

TEST_F(WitemOpenTest, TwoMembersRacingForOneFormEndWithOneHolder) {
  Store(eWitemApp_File, kProc, kMap, "x");
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    Exec("delete from appcheckout where svrid = '" + N().svr + "'");
    Reply a, b;
    std::thread ta([&] { a = Download(Ann(), 0, 'O'); });
    std::thread tb([&] { b = Download(Bob(), 0, 'O'); });
    ta.join();
    tb.join();
    ASSERT_EQ(a.ack, 0);
    ASSERT_EQ(b.ack, 0);
    const std::string holder = Holder();
    EXPECT_TRUE(holder == N().ann || holder == N().bob) << holder;
    EXPECT_EQ(One("select count(*) from appcheckout where svrid = '" + N().svr + "'"), "1");
    EXPECT_EQ(a.strings, std::vector<std::string>{holder});
    EXPECT_EQ(b.strings, std::vector<std::string>{holder});
  }
}

// The same rows under file-level PKI, with the PKI service stand-in
// (tests/peers/fifo_service_main.cc) on the server's PKI pipe: it writes
// "PKI:" and the bytes it was given into its out file.
class WitemOpenPKITest : public WitemOpenTest {
 protected:
  bool WithPKI() const override { return true; }
  void TearDown() override {
    if (pki_ > 0) {
      ::kill(pki_, SIGKILL);
      ::waitpid(pki_, nullptr, 0);
    }
    WitemOpenTest::TearDown();
  }
  void StartPKI() {
    const std::string script = dir_.file("pki.script"), log = dir_.file("pki.out");
    qztest::WriteFile(script, "out=" + dir_.file("tmp/pki_sealed") + "\ncopy=1\n");
    pki_ = ::fork();
    if (pki_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      const std::string bin = qztest::BinDir() + "/fifo_service";
      const std::string pipe = dir_.file("pkipipe" + std::to_string(port_));
      ::execl(bin.c_str(), bin.c_str(), "pki", pipe.c_str(), script.c_str(), dir_.file("pki.record").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(qztest::WaitFor([&] { return qztest::ReadFile(log).find("listening") != std::string::npos; }));
  }
  pid_t pki_ = -1;
};

TEST_F(WitemOpenPKITest, FormDataEncipheredAgainForTheMember) {
  ASSERT_NO_FATAL_FAILURE(StartPKI());
  const std::string data = Store(eWitemApp_File, kProc, kMap, "secret");
  Store(eWitemApp_File, kProc, 58, "EDATA");
  Store(eApp_File, 901, 58, "EFORM");
  struct Case {
    std::uint32_t app;
    const char* protocol;
    std::vector<std::string> files;
  } const cases[] = {
      {1, "SCN", {"PKI:secret"}},
      // The e-form and its data, each enciphered again.
      {4, "SCC", {"PKI:EFORM", "PKI:EDATA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    const Reply r = Download(Ann(), 0, 'O', c.app);
    ASSERT_EQ(r.ack, 0) << Output();
    EXPECT_EQ(r.protocol, c.protocol);
    EXPECT_EQ(r.files, c.files);
    // The service's files and the packed results are gone; the stored
    // file stays as it was.
    EXPECT_TRUE(TempFiles().empty());
  }
  EXPECT_EQ(qztest::ReadFile(data), "secret");
  EXPECT_EQ(Holder(), N().ann);
}

// The same rows on a server whose local time is fourteen hours ahead of
// UTC: "due today" is the local day, its ends written as UTC texts.
class WitemOpenTZTest : public WitemOpenTest {
 protected:
  WitemOpenTZTest() {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) oldTZ_ = tz;
    hadTZ_ = tz != nullptr;
    setenv("TZ", "XYZ-14", 1);
    tzset();
  }
  ~WitemOpenTZTest() override {
    if (hadTZ_) {
      setenv("TZ", oldTZ_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // The UTC text of a local time of today shifted by days.
  static std::string LocalDayEdge(int days, int h, int m, int sec) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    local.tm_mday += days;
    local.tm_hour = h;
    local.tm_min = m;
    local.tm_sec = sec;
    local.tm_isdst = -1;
    const time_t t = mktime(&local);
    struct tm u {};
    gmtime_r(&t, &u);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &u);
    return buf;
  }
  void Fixture() override {
    WitemOpenTest::Fixture();
    const std::string s = "'" + N().svr + "'";
    int seq = 13;
    for (const std::string& due : {LocalDayEdge(0, 0, 0, 0), LocalDayEdge(0, 23, 59, 59), LocalDayEdge(-1, 23, 59, 59),
                                   LocalDayEdge(1, 0, 0, 0)}) {
      Exec("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype, deadlinedtime) values (" + s +
           ", " + std::to_string(kProc) + ", " + std::to_string(seq++) + ", 3, 'I', '" + N().ann + "', 'U', '" + due +
           "')");
    }
  }
  std::string oldTZ_;
  bool hadTZ_ = false;
};

TEST_F(WitemOpenTZTest, DueTodayIsTheLocalDay) {
  // Due today: the one due now and the two at the ends of the local day,
  // not those a second before it or at the start of the next one.
  const Reply r = Call(port_, 55400, Ann(), {U('O'), U('X'), T("QZWorkitemCount")}, dir_.path());
  ASSERT_EQ(r.ack, 0) << Output();
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_NE(r.files[0].find("<Count>3</Count>"), std::string::npos) << r.files[0];
}

// The same rows with the document vault switched on.
class WitemOpenVaultTest : public WitemOpenTest {
 protected:
  bool WithVault() const override { return true; }
};

TEST_F(WitemOpenVaultTest, EFormFromTheProcessFileAndAVaultLinkThatFails) {
  Store(eWitemApp_File, kProc, 58, "EDATA");
  // No form file of the application: the process's copy of the form.
  EXPECT_EQ(Download(Ann(), 1, 'O', 4).ack, static_cast<int>(QZ_NO_SUCH_FILE));
  const std::string procForm = Store(eProcApp_File, kProc, 1, "PROCFORM");
  Reply r = Download(Ann(), 1, 'O', 4);
  ASSERT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.protocol, "SCC");
  EXPECT_EQ(r.files, (std::vector<std::string>{"PROCFORM", "EDATA"}));
  EXPECT_EQ(qztest::ReadFile(procForm), "PROCFORM");
  // A form linked to the vault whose template names no vault document:
  // the vault's code, nothing fetched, nothing left behind.
  Exec("update witemapp set dmdocrtype = 'L' where svrid = '" + N().svr + "' and witemappseq = 1");
  r = Download(Ann(), 1, 'O', 1);
  EXPECT_EQ(r.ack, static_cast<int>(QZ_DVA_NO_ROW));
  EXPECT_EQ(r.protocol, "");
  EXPECT_TRUE(TempFiles().empty());
}

// The same rows, with an archive database (qzarch) behind its own adapter.
class WitemOpenArchiveTest : public WitemOpenTest {
 protected:
  bool WithArchive() const override { return true; }
  void Fixture() override {
    WitemOpenTest::Fixture();
    // The debug lines name each query the service runs.
    qztest::WriteFile(dir_.file("_DEBUG_QZSFLDR"), "");
    DeleteArchiveRows();
  }
  void TearDown() override {
    WitemOpenTest::TearDown();
    qztest::KillUntilGone([this] { return ArchiveAdapters(); });
    if (!IsSkipped()) DeleteArchiveRows();
  }
  static std::string ArchiveDsn() {
    std::string dsn = qztest::PgDsn();
    const std::size_t at = dsn.find("dbname=qz ");
    if (at != std::string::npos) dsn.replace(at, 10, "dbname=qzarch ");
    return dsn;
  }
  void Archive(const std::string& sql) { ASSERT_EQ(qztest::Psql(ArchiveDsn(), sql), "") << sql; }
  void DeleteArchiveRows() {
    for (const char* t : {"appcheckout", "auditinfo", "witemapp", "procapp", "actapp", "rlvntdata", "witem", "act",
                          "procs"}) {
      qztest::Psql(ArchiveDsn(), std::string("delete from ") + t + " where svrid = '" + N().svr + "'");
    }
  }
  std::vector<pid_t> ArchiveAdapters() {
    std::vector<pid_t> out;
    const std::string mine = std::string("CORVANE=") + dir_.path() + '\0';
    for (pid_t p : qztest::Descendants()) {
      if (qztest::ReadFile("/proc/" + std::to_string(p) + "/comm") != "qzoraexe\n") continue;
      if (qztest::ReadFile("/proc/" + std::to_string(p) + "/environ").find(mine) != std::string::npos) out.push_back(p);
    }
    return out;
  }
  int Run(const std::vector<std::string>& args, const std::string& input = "") {
    const pid_t pid = ::fork();
    if (pid == 0) {
      setenv("CORVANE", dir_.path().c_str(), 1);
      setenv("CORVANEDIR", dir_.path().c_str(), 1);
      const int log = ::open(dir_.file("serd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(log, 1);
      ::dup2(log, 2);
      if (!input.empty()) {
        const std::string in = dir_.file("stdin");
        qztest::WriteFile(in, input);
        const int fd = ::open(in.c_str(), O_RDONLY);
        ::dup2(fd, 0);
      }
      if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
      std::vector<char*> argv;
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::filesystem::remove(dir_.file("stdin"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The adapter of "archivepipe" over qzarch. The server reads the login
  // entries of its channels when it starts: it is started again.
  void StartArchiveAdapter() {
    StopServer();
    ASSERT_EQ(Run({qztest::BinDir() + "/qzlogindat", "archivepipe"}, ArchiveDsn() + "\n"), 0) << Output();
    qztest::WriteFile(dir_.file("dat/qzorafunc.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzorafunc.dat"));
    ASSERT_EQ(Run({qztest::BinDir() + "/qzoraexe", "-p", "archivepipe", "-c", "2"}), 0) << Output();
    ASSERT_TRUE(qztest::WaitFor(
        [&] {
          const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in dst{};
          dst.sin_family = AF_INET;
          dst.sin_port = htons(static_cast<std::uint16_t>(archivePort_));
          ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
          const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0;
          ::close(fd);
          return ok;
        },
        std::chrono::seconds(20)))
        << Output();
    DbRowsLock svrRows("svr_rows");
    ASSERT_NO_FATAL_FAILURE(StartServer());
  }
  // Work item 21 in the archive only (its process named "Archived"), work
  // item 1 in both databases.
  void ArchiveRows() {
    const std::string s = "'" + N().svr + "'", p = std::to_string(kProc);
    Archive("insert into procs (svrid, procid, name, state, instfldrid, archivefldrid) values (" + s + ", " + p +
            ", 'Archived', 'C', " + std::to_string(kFolder) + ", " + std::to_string(kFolder) + ")");
    Archive("insert into act (svrid, procid, actseq, name, type, state) values (" + s + ", " + p +
            ", 3, 'Check', 'N', 'C')");
    Archive("insert into rlvntdata (svrid, procid, rlvntdataseq, valuetype, value, rlvntdataname, scope, ispublic) "
            "values (" + s + ", " + p + ", 1, 'S', 'old', 'archivedvar', 'I', 'T')");
    for (int seq : {1, 21}) {
      Archive("insert into witem (svrid, procid, witemseq, actseq, state, prtcp, prtcptype) values (" + s + ", " + p +
              ", " + std::to_string(seq) + ", 3, 'C', '" + N().ann + "', 'U')");
    }
  }
};

TEST_F(WitemOpenArchiveTest, WhereEachRecordSetComesFrom) {
  ASSERT_NO_FATAL_FAILURE(ArchiveRows());
  // Before the archive adapter runs: a flag of 0 on an item of the instance
  // never opens the archive channel.
  Reply r = Context(Ann(), 1, 0);
  ASSERT_EQ(r.ack, 0) << Output();
  ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter());
  struct Case {
    std::uint32_t seq, archive;
    int ack;
    const char* process;  // the process name the document carries
    const char* appQuery;
  } const cases[] = {
      {1, 0, 0, "Order &lt;1&gt;", "QUERY_GET_WORKITEM_APPLICATION_CONTEXT_BY_APPSEQ:"},
      {1, 2, 0, "Order &lt;1&gt;", "QUERY_GET_WORKITEM_APPLICATION_CONTEXT_ARCHIVES_BY_APPSEQ:"},
      // Flag 1 reads the archive only.
      {1, 1, 0, "Archived", "QUERY_GET_WORKITEM_APPLICATION_CONTEXT_ARCHIVES_BY_APPSEQ:"},
      // Only in the archive: found there through the fall-back, its
      // application still by 52146 (on the archive database).
      {21, 0, 0, "Archived", "QUERY_GET_WORKITEM_APPLICATION_CONTEXT_BY_APPSEQ:"},
      {21, 2, 0, "Archived", "QUERY_GET_WORKITEM_APPLICATION_CONTEXT_ARCHIVES_BY_APPSEQ:"},
      {21, 1, 0, "Archived", "QUERY_GET_WORKITEM_APPLICATION_CONTEXT_ARCHIVES_BY_APPSEQ:"},
      // In neither database.
      {99, 0, static_cast<int>(QZ_ERROR_NO_DATA), "", ""},
      {99, 1, static_cast<int>(QZ_ERROR_NO_DATA), "", ""},
      {99, 2, static_cast<int>(QZ_ERROR_NO_DATA), "", ""},
      // Work item 2 lies in the instance only: flag 1 does not look there.
      {2, 1, static_cast<int>(QZ_ERROR_NO_DATA), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seq) + "/" + std::to_string(c.archive));
    const std::size_t before = Output().size();
    r = Context(Ann(), c.seq, c.archive);
    ASSERT_EQ(r.ack, c.ack) << Output().substr(before);
    if (c.ack != 0) continue;
    const std::string& doc = r.strings.at(0);
    EXPECT_NE(doc.find("<Name>" + std::string(c.process) + "</Name>"), std::string::npos) << doc;
    const bool archived = std::string(c.process) == "Archived";
    EXPECT_EQ(doc.find("archivedvar") != std::string::npos, archived) << doc;
    // The user's details always from the instance database.
    EXPECT_NE(doc.find("<Name>Ann &amp; Co</Name>"), std::string::npos) << doc;
    const std::string lines = Output().substr(before);
    EXPECT_NE(lines.find(c.appQuery), std::string::npos) << lines;
  }
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(WitemOpenArchiveTest, FormDataOfAnArchivedWorkItem) {
  ASSERT_NO_FATAL_FAILURE(ArchiveRows());
  const std::string s = "'" + N().svr + "'";
  Archive("insert into witemapp (svrid, procid, witemseq, witemappseq, actseq, actappseq, procappseq, mapid, state, "
          "type, appid) values (" + s + ", " + std::to_string(kProc) + ", 21, 1, 3, 1, 1, 77, 'C', 'A', 900)");
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetArchiveFileNameByType(eWitemApp_ArchFile, N().svr.c_str(), kProc, 77, path);
  ASSERT_NE(path[0], '\0');
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  qztest::WriteFile(path, "ARCHIVED");
  stored_.push_back(path);
  ASSERT_NO_FATAL_FAILURE(StartArchiveAdapter());
  const Reply r = Download(Ann(), 0, 'O', 1, 21);
  ASSERT_EQ(r.ack, 0) << Output();
  EXPECT_EQ(r.strings, std::vector<std::string>{N().ann});
  EXPECT_EQ(r.files, std::vector<std::string>{"ARCHIVED"});
  // The check-out is taken where the work item lies.
  std::string rows;
  ASSERT_EQ(qztest::Psql(ArchiveDsn(), "select prtcp from appcheckout where svrid = '" + N().svr + "'", &rows), "");
  EXPECT_NE(rows.find(N().ann), std::string::npos) << rows;
  EXPECT_EQ(qztest::ReadFile(path), "ARCHIVED");
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(WitemOpenTest, CountersOfEveryLetter) {
  // The count of an XML record set's first row, or of every row.
  auto counts = [&](char letter) -> std::string {
    const Reply r = Call(port_, 55400, Ann(), {U(static_cast<std::uint32_t>(letter)), U('X'), T("QZWorkitemCount")},
                         dir_.path());
    if (r.ack != 0 || r.files.size() != 1) return "ack " + std::to_string(r.ack);
    std::string out;
    const std::regex cnt("<Count>([0-9]*)</Count>|<cnt>([0-9]*)</cnt>");
    for (std::sregex_iterator it(r.files[0].begin(), r.files[0].end(), cnt), end; it != end; ++it) {
      out += (out.empty() ? "" : " ") + ((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
    return out.empty() ? r.files[0] : out;
  };
  struct Case {
    char letter;
    const char* want;
  } const cases[] = {
      {'M', "5"}, {'D', "1"}, {'G', "2"}, {'R', "1"}, {'S', "1"}, {'U', "2"}, {'V', "1"}, {'P', "1"}, {'O', "1"},
      // urgent, overdue, partial, due today, all
      {'T', "2 1 1 1 10"},
      // own, department, group, role group, the covered member, total
      {'F', "5 1 2 1 1 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(counts(c.letter), c.want);
  }
  EXPECT_EQ(counts('Z'), "ack " + std::to_string(QZ_INVALID_VALUE));
  EXPECT_TRUE(TempFiles().empty());
}

}  // namespace
