// The SA<Op> entries against the recording peer: each family's request in
// golden bytes, the outputs each copies (and those it leaves), settings
// files installed at login, the server a password change goes to, and the
// session-information text.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/capi.h"
#include "client/qzsa.h"
#include "client/sa_util.h"
#include "client/session_tcp_peer_test.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using namespace qztcptest;

// Each entry's request in golden bytes (the peer answers 0 without
// outputs, or the acknowledgement given).
TEST(SAEntries, RequestsInGoldenBytes) {
  // The entries that upload a file are given this one, and the loop at the end expects exactly
  // "<rs/>" as the uploaded body. It must exist for the whole test, because the lambdas capture
  // its path by reference and run only in that loop.
  qztest::TempDir dir;
  const std::string rs = dir.file("rs.xml");
  qztest::WriteFile(rs, "<rs/>");
  struct Case {
    const char* name;
    // A std::function holds both the lambdas without captures and those that capture rs. The port
    // is a parameter because each case gets a peer of its own, whose port is not known when the
    // table is built.
    std::function<std::uint32_t(std::uint32_t port)> call;
    // The expected payload without its code. Where the entry sends the port, the four letters PORT
    // stand in for it and the loop replaces them with U32 of the real port. Only the first match
    // is replaced, so no other field of a case may contain that word.
    std::string request;
    // How many uploaded files the peer is told to take with the request. Above 0 the loop also
    // checks the body. The initializer lets the cases without an upload leave it out.
    int files = 0;
  } cases[] = {
      {"SALogin",
       [](std::uint32_t p) {
         // These buffers stay uninitialised because nothing reads them: the bare reply carries no
         // outputs, and only the return code and the recorded request are checked.
         char s[SA_SESSION_TEXT_SIZE], m[SA_ID_SIZE], r[SA_PATH_SIZE];
         return SALogin("127.0.0.1", p, "ann", "pw", 1, 88, "QZUser", s, m, r);
       },
       Str("127.0.0.1") + "PORT" + Str("ann") + Str("pw") + U32(1) + U32(88) + Str("QZUser")},
      {"SALoginWeb",
       [](std::uint32_t p) {
         char s[SA_SESSION_TEXT_SIZE], m[SA_ID_SIZE], r[SA_PATH_SIZE];
         return SALoginWeb("127.0.0.1", p, "10.1.1.1", "ann", "pw", 0, 82, "", s, m, r);
       },
       Str("127.0.0.1") + "PORT" + Str("10.1.1.1") + Str("ann") + Str("pw") + U32(0) + U32(82) + Str("")},
      {"SALoginSSO",
       [](std::uint32_t p) {
         char s[SA_SESSION_TEXT_SIZE], m[SA_ID_SIZE], r[SA_PATH_SIZE];
         return SALoginSSO("127.0.0.1", p, "10.1.1.1", "PKI", "pub", 1, "I", s, m, r);
       },
       Str("127.0.0.1") + "PORT" + Str("10.1.1.1") + Str("PKI") + Str("pub") + U32(1) + Str("I")},
      {"SALoginWebDevice",
       [](std::uint32_t p) {
         char s[SA_SESSION_TEXT_SIZE], m[SA_ID_SIZE], r[SA_PATH_SIZE];
         return SALoginWebDevice("127.0.0.1", p, "b", "ann", "pw", "PHONE", 0, 88, "I", s, m, r);
       },
       Str("127.0.0.1") + "PORT" + Str("b") + Str("ann") + Str("pw") + Str("PHONE") + U32(0) + U32(88) + Str("I")},
      {"SAGetKerberosSSOSessionXML",
       [](std::uint32_t p) {
         char* bytes = nullptr;
         unsigned long count = 0, length = 0;
         char m[SA_ID_SIZE], r[SA_PATH_SIZE];
         return SAGetKerberosSSOSessionXML("127.0.0.1", p, "10.1.1.1", "ann@CORP.EXAMPLE", 1, 88, "QZUsers", &bytes,
                                           &count, &length, m, r);
       },
       Str("127.0.0.1") + "PORT" + Str("10.1.1.1") + Str("ann@CORP.EXAMPLE") + U32(1) + U32(88) + Str("QZUsers")},
      {"SAGetKerberosSSOTicket",
       [](std::uint32_t p) {
         char* ticket = nullptr;
         unsigned long length = 0;
         return SAGetKerberosSSOTicket("127.0.0.1", p, "ann@CORP.EXAMPLE", &ticket, &length);
       },
       Str("127.0.0.1") + "PORT" + Str("ann@CORP.EXAMPLE")},
      {"SACheckPassword", [](std::uint32_t p) { return SACheckPassword("127.0.0.1", p, "K", "U", "pw"); },
       Str("K") + Str("U") + Str("pw")},
      {"SACheckShutdownProcess", [](std::uint32_t p) { return SACheckShutdownProcess("127.0.0.1", p); },
       Str("DummyData")},
      {"SAErrorLogProcess", [&](std::uint32_t p) { return SAErrorLogProcess("127.0.0.1", p, "K", "U", rs.c_str()); },
       Str("K") + Str("U") + U32(1), 1},
      {"SARecordSetProcess",
       [&](std::uint32_t p) { return SARecordSetProcess("127.0.0.1", p, "K", "U", "dept", rs.c_str()); },
       Str("K") + Str("U") + Str("dept") + U32(1), 1},
      {"SASvrSqlProcess",
       [](std::uint32_t p) {
         ULONG n = 0;
         char f[SA_PATH_SIZE];
         return SASvrSqlProcess("127.0.0.1", p, "K", "U", "SVR", 1093, "D1", "cols", 88, "QZX", 1, &n, f);
       },
       Str("K") + Str("U") + Str("SVR") + U32(1093) + Str("D1") + Str("cols") + U32(88) + Str("QZX") + U32(1)},
      {"SASvrSqlProcessByFilter",
       [](std::uint32_t p) {
         ULONG n = 0;
         char f[SA_PATH_SIZE];
         return SASvrSqlProcessByFilter("127.0.0.1", p, "K", "U", 30, "<F/>", 88, "QZFolderMembers", &n, f);
       },
       Str("K") + Str("U") + U32(30) + Str("<F/>") + U32(88) + Str("QZFolderMembers")},
      {"SASvrSqlProcessSetPaginationByFilter count",
       [](std::uint32_t p) {
         ULONG n = 0;
         // With the fifth argument 1, the request ends after the filter. The 10, 30 and 82 passed
         // here must not appear in it, and the null output pointers must be accepted next to a
         // real &n.
         return SASvrSqlProcessSetPaginationByFilter("127.0.0.1", p, "K", "U", 1, 60, "<F/>", 10, 30, 82, "", nullptr,
                                                     nullptr, nullptr, &n, nullptr);
       },
       Str("K") + Str("U") + U32(1) + U32(60) + Str("<F/>")},
      {"SASvrSqlProcessSetPaginationByFilter page",
       [](std::uint32_t p) {
         // The same entry with 0 in that place sends everything: 10, 30, 82 and "I" follow the
         // filter. All outputs are null here, so the request must go out even when the caller
         // wants nothing back.
         return SASvrSqlProcessSetPaginationByFilter("127.0.0.1", p, "K", "U", 0, 60, "<F/>", 10, 30, 82, "I",
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       Str("K") + Str("U") + U32(0) + U32(60) + Str("<F/>") + U32(10) + U32(30) + U32(82) + Str("I")},
      {"SASvrSqlProcessGetPagination",
       [](std::uint32_t p) {
         return SASvrSqlProcessGetPagination("127.0.0.1", p, "K", "U", "H", 3, 30, nullptr, nullptr, nullptr, nullptr);
       },
       Str("K") + Str("U") + Str("H") + U32(3) + U32(30) + U32(0)},
      {"SADBProcMultiSQL",
       [](std::uint32_t p) {
         static MULTISQL q[3];
         // Clearing the array leaves pszColumnInfo null in rows 0 and 2, and the request depends
         // on it: a null column list goes out as U32(0) with no string after it.
         std::memset(q, 0, sizeof q);
         for (int i = 0; i < 3; ++i) {
           // The ids run 1093, 1094, 1095, so rows sent in a wrong order would show. Likewise only
           // row 1 names a server and only row 2 sets bIsArchive, which appears as the U32(1)
           // after its "D1".
           q[i].ulSQLID = 1093 + static_cast<std::uint32_t>(i);
           std::strcpy(q[i].szInputServerID, i == 1 ? "SVR" : "");
           q[i].pszParam = "D1";
           q[i].bIsArchive = i == 2;
           q[i].ulRecordSetType = 82;
         }
         // Row 1 alone has a column list. It is sent as its length and then the text: "name,id"
         // has 7 characters, hence U32(7) + Str("name,id") in the middle row.
         q[1].pszColumnInfo = "name,id";
         return SADBProcMultiSQL("127.0.0.1", p, "K", "U", 3, q);
       },
       Str("K") + Str("U") + U32(3) + Str("") + U32(1093) + Str("D1") + U32(0) + U32(82) + Str("") + U32(0) +
           Str("SVR") + U32(1094) + Str("D1") + U32(0) + U32(82) + Str("") + U32(7) + Str("name,id") + Str("") +
           U32(1095) + Str("D1") + U32(1) + U32(82) + Str("") + U32(0)},
      {"SAProcessVistrelSQL",
       [](std::uint32_t p) { return SAProcessVistrelSQL("127.0.0.1", p, "K", "U", "I", "select", "", "c", "", 0, nullptr); },
       Str("K") + Str("U") + Str("I") + Str("select") + Str("") + Str("c") + Str("")},
      {"SASOAPSendDumpFile",
       [&](std::uint32_t p) {
         char f[SA_PATH_SIZE];
         // The 96501 given here is not part of the expected payload; the same number is the last
         // entry of the code table below, so it is expected as the code of the request.
         return SASOAPSendDumpFile("127.0.0.1", p, "K", "U", "SVR", 96501, rs.c_str(), f);
       },
       Str("K") + Str("U") + Str("SVR") + U32(1), 1},
  };
  // One code per case, in the order of the table above, so a case added or moved there needs the
  // same change here. 60712 stands twice because the count and the page form of the pagination
  // entry share one code.
  const std::uint32_t codes[] = {10100, 10131, 10133, 10135, 10134, 10132, 10103, 10130, 40100, 60102,
                                 60752, 60754, 60712, 60712, 60714, 60802, 60810, 96501};
  std::size_t i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh peer for each case, so Requests() below holds this case's request alone, and a size
    // other than 1 means that the entry sent nothing or sent more than once.
    RecordingPeer peer({{kEmptyReply, c.files}});
    // The peer's reply carries no outputs: entries that copy some find
    // none (1230, or 1102 for the files of a batch, 3114 for a Kerberos
    // login without session bytes); the request is what counts here.
    const std::uint32_t rc = c.call(peer.port());
    EXPECT_TRUE(rc == 0 || rc == QZ_OUT_OF_RANGE || rc == QZ_NET_SHORT_MESSAGE || rc == QZ_KERBEROS_NO_SESSION)
        << rc;
    // A copy, since the case is const and the port differs from peer to peer. Payloads without the
    // placeholder, such as that of SACheckPassword, are compared as they stand.
    std::string want = c.request;
    if (std::size_t at = want.find("PORT"); at != std::string::npos) want.replace(at, 4, U32(peer.port()));
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    // The index advances here, once per case. The ASSERT before it leaves the whole test on
    // failure, so codes and cases can't drift apart. Comparing hex text keeps the binary fields
    // readable in a failure message.
    EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(codes[i++], want)));
    if (c.files > 0) {
      ASSERT_EQ(r[0].bodies.size(), 1u);
      EXPECT_EQ(r[0].bodies[0].content, "<rs/>");
    }
  }
}

// A login answered 0: the session text, the member id and the result file
// come back; the user settings file is installed, an absent system file
// installs an empty one, and the received copies are gone. 3108 fills the
// member and the result and leaves the session text alone; 3104 puts the
// server's text into the result argument; another code copies nothing.
TEST(SAEntries, LoginRepliesAndSettingsFiles) {
  // CORVANE_CACHE_TEMP is an environment variable and so belongs to the whole process. Setting it
  // inside RunInChild keeps it, and the settings files installed under it, away from the other
  // tests.
  EXPECT_EQ(qztest::RunInChild([] {
              qztest::TempDir cache;
              setenv("CORVANE_CACHE_TEMP", cache.path().c_str(), 1);
              // The first string of a reply has one letter per output: each S is matched by a
              // string in the message, each Y by a file sent after it, and N by nothing. So SSYNY
              // means two strings, then the user settings and the result, with no system settings
              // file between them.
              const std::string ok = Str("SSYNY") + Str("<SESSIONINFO KEY=\"k1\"/>") + Str("QZLM000001");
              // The peer hands out its replies in this order, one for each login below, so the
              // four SALogin calls and the four replies must be kept in step.
              RecordingPeer peer({{U32(0) + PeerMessage(ok) + PeerPlainFile("[User]\n") + PeerPlainFile("<rs/>"), 0},
                                  {U32(3108) + PeerMessage(Str("SYNY") + Str("QZLM000002")) + PeerPlainFile("u2") +
                                       PeerPlainFile("r2"),
                                   0},
                                  {U32(3104) + PeerMessage(Str("S") + Str("10.0.0.9")), 0},
                                  {U32(3100) + PeerMessage(Str("S") + Str("x")), 0}});
              char s[SA_SESSION_TEXT_SIZE] = "keep", m[SA_ID_SIZE] = "", r[SA_PATH_SIZE] = "";
              ASSERT_EQ(SALogin("127.0.0.1", peer.port(), "ann", "pw", 0, 88, "", s, m, r), 0u);
              EXPECT_STREQ(s, "<SESSIONINFO KEY=\"k1\"/>");
              EXPECT_STREQ(m, "QZLM000001");
              EXPECT_EQ(qztest::ReadFile(r), "<rs/>");
              // The result file is left to the caller, who removes it. Doing so after each login
              // also keeps result files out of the count of leftovers at the end.
              unlink(r);
              char ini[257];
              // The name is built from the server's address, its port and the member id. The id
              // must be the one the server returned in its reply, not the login name "ann".
              GetClientSettingsFileName(eUserIni_File, "127.0.0.1", peer.port(), "QZLM000001", ini);
              EXPECT_EQ(qztest::ReadFile(ini), "[User]\n");
              GetClientSettingsFileName(eSysIni_File, "127.0.0.1", peer.port(), "QZLM000001", ini);
              struct stat st {};
              // The stat call tells an empty file from a missing one, which a comparison of
              // contents alone might not. The ASSERT comes first because st_size means nothing
              // when stat fails.
              ASSERT_EQ(stat(ini, &st), 0);
              EXPECT_EQ(st.st_size, 0);
              // After the first login s holds the session text, so it is set back to a known value
              // to show that 3108 leaves it alone. The member needs no reset, as the second reply
              // carries a different id, QZLM000002.
              std::strcpy(s, "keep");
              ASSERT_EQ(SALogin("127.0.0.1", peer.port(), "bob", "pw", 0, 88, "", s, m, r), QZ_EXPIRED_PASSWORD);
              EXPECT_STREQ(s, "keep");
              EXPECT_STREQ(m, "QZLM000002");
              EXPECT_EQ(qztest::ReadFile(r), "r2");
              unlink(r);
              ASSERT_EQ(SALogin("127.0.0.1", peer.port(), "bob", "pw", 0, 88, "", s, m, r),
                        QZ_ALREADY_LOGIN_OTHER_PLACE);
              EXPECT_STREQ(r, "10.0.0.9");
              // The last reply does carry a string, "x". With "none" put in first, the check below
              // tells an argument left alone from one that was filled.
              std::strcpy(r, "none");
              ASSERT_EQ(SALogin("127.0.0.1", peer.port(), "bob", "pw", 0, 88, "", s, m, r), QZ_WRONG_PASSWORD);
              EXPECT_STREQ(r, "none");
              // Nothing received is left behind in the client temporary
              // directory.
              char tmp[257];
              ASSERT_EQ(GetClientTempPath(sizeof tmp, tmp), 0u);
              // The process id in the name limits the search to files of this very process, which
              // made the logins. Files of other processes in the same directory do not count.
              char own[64];
              std::snprintf(own, sizeof own, "_qzsa1_%lx_", static_cast<unsigned long>(getpid()));
              for (const auto& e : std::vector<std::string>{own}) {
                // grep -c prints the number of matching names, and 0 when there are none. Its exit
                // status is not looked at, only the printed number. A directory that does not
                // exist also counts as 0, as the error text of ls is thrown away.
                std::string ls = "ls " + std::string(tmp) + " 2>/dev/null | grep -c " + e;
                FILE* p = popen(ls.c_str(), "r");
                char out[16] = "";
                (void)!fgets(out, sizeof out, p);
                pclose(p);
                EXPECT_EQ(std::atoi(out), 0) << tmp;
              }
            }),
            0);
}

// The Kerberos entries read byte blocks: the session text as bytes with
// its count and the server's length, the member, the installed user
// settings and the result file; session bytes of count 0 give 3114 and
// hand back nothing; a refusal leaves the outputs alone; the ticket comes
// back whole, zero bytes included.
TEST(SAEntries, KerberosRepliesInBytes) {
  EXPECT_EQ(qztest::RunInChild([] {
              qztest::TempDir cache;
              setenv("CORVANE_CACHE_TEMP", cache.path().c_str(), 1);
              // The length is given because the text holds a zero byte: without it the string
              // would end after "<S" with 2 bytes instead of 6. The ticket below is built the same
              // way, with 3 bytes.
              const std::string session("<S\0K/>", 6);
              // A byte block travels as two counts and then the bytes. The U32(40) after it is the
              // length the server reports; it differs from the 6 bytes really sent, so mixing up
              // count and length would show.
              const std::string ok = Str("BUSYNY") + U32(6) + U32(6) + session + U32(40) + Str("QZLM000001");
              // An empty block is a single U32(0), with no second count and no bytes. The reply
              // still carries a length of 40 and a member id, which lets the loop below prove that
              // neither is handed out.
              const std::string empty = Str("BUSNNN") + U32(0) + U32(40) + Str("QZLM000002");
              const std::string ticket("t\0k", 3);
              RecordingPeer peer({{U32(0) + PeerMessage(ok) + PeerPlainFile("[User]\nkrb=1\n") + PeerPlainFile("<rs/>"), 0},
                                  {U32(0) + PeerMessage(empty), 0},
                                  {U32(3100) + PeerMessage(Str("")), 0},
                                  {U32(0) + PeerMessage(Str("B") + U32(3) + U32(3) + ticket), 0}});
              char* bytes = nullptr;
              unsigned long count = 0, length = 0;
              char m[SA_ID_SIZE] = "", r[SA_PATH_SIZE] = "";
              ASSERT_EQ(SAGetKerberosSSOSessionXML("127.0.0.1", peer.port(), "b", "ann@CORP", 0, 88, "QZUsers", &bytes,
                                                   &count, &length, m, r),
                        0u);
              ASSERT_NE(bytes, nullptr);
              // The string is built from the pointer and the count, not from the pointer alone,
              // which would stop at the zero byte. The count must therefore be the bytes received
              // (6), not the reported length (40).
              EXPECT_EQ(std::string(bytes, count), session);
              EXPECT_EQ(length, 40u);
              EXPECT_STREQ(m, "QZLM000001");
              EXPECT_EQ(qztest::ReadFile(r), "<rs/>");
              unlink(r);
              // The block belongs to the caller after a successful call and is released with
              // VyFree, as is the ticket further down.
              VyFree(bytes);
              char ini[257];
              GetClientSettingsFileName(eUserIni_File, "127.0.0.1", peer.port(), "QZLM000001", ini);
              EXPECT_EQ(qztest::ReadFile(ini), "[User]\nkrb=1\n");
              // The order follows the peer's next two replies. The first one is answered 0 by the
              // server and becomes QZ_KERBEROS_NO_SESSION only in the client, because its block is
              // empty; the second is the server's own 3100.
              for (std::uint32_t want : {QZ_KERBEROS_NO_SESSION, QZ_WRONG_PASSWORD}) {
                bytes = nullptr;
                // 7 occurs in neither reply, so a count set to 0 or a length set to 40 would be
                // noticed. The values are put back in each round, so the second code is checked on
                // its own.
                count = length = 7;
                std::strcpy(m, "keep");
                std::strcpy(r, "keep");
                EXPECT_EQ(SAGetKerberosSSOSessionXML("127.0.0.1", peer.port(), "b", "ann@CORP", 0, 88, "QZUsers",
                                                     &bytes, &count, &length, m, r),
                          want);
                EXPECT_EQ(bytes, nullptr);
                EXPECT_EQ(count, 7u);
                EXPECT_EQ(length, 7u);
                EXPECT_STREQ(m, "keep");
                EXPECT_STREQ(r, "keep");
              }
              char* t = nullptr;
              unsigned long tlen = 0;
              ASSERT_EQ(SAGetKerberosSSOTicket("127.0.0.1", peer.port(), "ann@CORP", &t, &tlen), 0u);
              ASSERT_NE(t, nullptr);
              EXPECT_EQ(std::string(t, tlen), ticket);
              VyFree(t);
            }),
            0);
}

// SALoginWeb2 installs only what came: the host's system settings file
// stays when the web login sends none; the installed paths come back.
TEST(SAEntries, WebLoginInstallsOnlyReceivedSettings) {
  EXPECT_EQ(qztest::RunInChild([] {
              qztest::TempDir cache;
              setenv("CORVANE_CACHE_TEMP", cache.path().c_str(), 1);
              const std::string ok = Str("SSYNY") + Str("<S/>") + Str("QZLM000001");
              RecordingPeer peer({{U32(0) + PeerMessage(ok) + PeerPlainFile("[User]\nweb=1\n") + PeerPlainFile("r"), 0}});
              char sysIni[257];
              // The peer has to exist before this name can be built, since its port is part of the
              // name.
              GetClientSettingsFileName(eSysIni_File, "127.0.0.1", peer.port(), "QZLM000001", sysIni);
              PreMakeDir(sysIni);
              // This stands for a file left by an earlier installation on the host. SALogin would
              // put an empty file in its place when none is received; this entry must keep the
              // contents, which are read again after the login.
              qztest::WriteFile(sysIni, "[System]\nhost=1\n");
              // Both paths start as "x", so the empty y after the call shows that the entry
              // cleared it, while u must now name the installed user file.
              char s[SA_SESSION_TEXT_SIZE], m[SA_ID_SIZE], u[SA_PATH_SIZE] = "x", y[SA_PATH_SIZE] = "x";
              ASSERT_EQ(SALoginWeb2("127.0.0.1", peer.port(), "b", "ann", "pw", 0, 88, "", s, m, u, y), 0u);
              EXPECT_EQ(qztest::ReadFile(sysIni), "[System]\nhost=1\n");
              EXPECT_STREQ(y, "");
              EXPECT_EQ(qztest::ReadFile(u), "[User]\nweb=1\n");
            }),
            0);
}

// Two installations on one machine, each its own server (a listener of
// its own): the same member logs in to both, each login installs its
// server's settings files, and neither overwrites the other's; a logout
// sends each server its own file back.
TEST(SAEntries, TwoServersKeepTheirOwnSettingsFiles) {
  EXPECT_EQ(qztest::RunInChild([] {
              qztest::TempDir cache;
              setenv("CORVANE_CACHE_TEMP", cache.path().c_str(), 1);
              // Three times Y: here the user settings, the system settings and the result all
              // follow the message, in that order, as the lambda below sends them.
              const std::string ok = Str("SSYYY") + Str("<S/>") + Str("QZLM000001");
              auto login = [&](const std::string& tag) {
                return U32(0) + PeerMessage(ok) + PeerPlainFile("[User]\nserver=" + tag + "\n") +
                       PeerPlainFile("[System]\nserver=" + tag + "\n") + PeerPlainFile("r");
              };
              // Each peer serves two requests: the login, and then a logout that brings one
              // uploaded file.
              RecordingPeer a({{login("a"), 0}, {kEmptyReply, 1}});
              RecordingPeer b({{login("b"), 0}, {kEmptyReply, 1}});
              char s[SA_SESSION_TEXT_SIZE], m[SA_ID_SIZE], r[SA_PATH_SIZE];
              // Both logins are finished before any file is read. An overwrite by the second login
              // could not be seen if each server's files were checked right after its own login.
              for (RecordingPeer* p : {&a, &b}) {
                ASSERT_EQ(SALogin("127.0.0.1", p->port(), "ann", "pw", 0, 88, "", s, m, r), 0u);
                unlink(r);
              }
              for (auto [p, tag] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
                char user[257], sys[257];
                GetClientSettingsFileName(eUserIni_File, "127.0.0.1", p->port(), "QZLM000001", user);
                GetClientSettingsFileName(eSysIni_File, "127.0.0.1", p->port(), "QZLM000001", sys);
                // rfind with position 0 finds the text only at the very start, so this asks
                // whether the path lies under the cache directory. The added "/" rules out a
                // neighbouring directory whose name merely begins the same way.
                EXPECT_EQ(std::string(user).rfind(cache.path() + "/", 0), 0u) << user;
                EXPECT_EQ(qztest::ReadFile(user), std::string("[User]\nserver=") + tag + "\n");
                EXPECT_EQ(qztest::ReadFile(sys), std::string("[System]\nserver=") + tag + "\n");
              }
              ASSERT_EQ(SALogout("127.0.0.1", a.port(), "k", "QZLM000001"), 0u);
              ASSERT_EQ(SALogout("127.0.0.1", b.port(), "k", "QZLM000001"), 0u);
              auto ra = a.Requests();
              auto rb = b.Requests();
              ASSERT_EQ(ra.size(), 2u);
              ASSERT_EQ(rb.size(), 2u);
              // Index 0 is the login and 1 the logout. Exactly one body is expected: the user file
              // goes back to the server, while the system file installed beside it does not.
              ASSERT_EQ(ra[1].bodies.size(), 1u);
              ASSERT_EQ(rb[1].bodies.size(), 1u);
              EXPECT_EQ(ra[1].bodies[0].content, "[User]\nserver=a\n");
              EXPECT_EQ(rb[1].bodies[0].content, "[User]\nserver=b\n");
            }),
            0);
}

// A password change goes to the server its caller names, and to the last
// server reached only when it names none.
TEST(SAEntries, PasswordChangeGoesWhereItsCallerSays) {
  RecordingPeer first({{kEmptyReply, 0}, {kEmptyReply, 0}});
  RecordingPeer second({{kEmptyReply, 0}});
  // This call is what makes the first server the last one reached. It must come before the change
  // without an address, which would otherwise have no server, or another test's, to fall back on.
  ASSERT_EQ(SACheckShutdownProcess("127.0.0.1", first.port()), 0u);
  // A null address with port 0 names no server. The call has to stay ahead of the one to the
  // second peer, since that one reaches another server.
  EXPECT_EQ(SAChangePassword(nullptr, 0, "ann", "old", "new"), 0u);
  EXPECT_EQ(SAChangePassword("127.0.0.1", second.port(), "ann", "old", "new"), 0u);
  auto a = first.Requests();
  auto b = second.Requests();
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 1u);
  // The same bytes are expected at both servers: the payload holds the user and the two passwords
  // but neither address nor port. On the first server it is request 1, after the shutdown check.
  EXPECT_EQ(b[0].message, Request(10110, Str("ann") + Str("old") + Str("new")));
  EXPECT_EQ(a[1].message, Request(10110, Str("ann") + Str("old") + Str("new")));
}

// Web files: a file the server lacks comes as an empty entry; an update
// statement brings back its count and no file, the argument untouched.
TEST(SAEntries, WebFilesAndStatementsWithoutFiles) {
  // The names lie in one block at a fixed distance of SA_PATH_ENTRY bytes, so the second starts at
  // entries + SA_PATH_ENTRY. The paths and files that come back are laid out the same way.
  char entries[2 * SA_PATH_ENTRY] = {};
  std::strcpy(entries, "web/a.js");
  std::strcpy(entries + SA_PATH_ENTRY, "web/b.js");
  // The two files are marked Y and N: both names return, but only the first is followed by
  // contents. The second reply has a U alone, so it brings a number and no file.
  RecordingPeer peer({{U32(0) + PeerMessage(Str("USSYN") + U32(2) + Str("web/a.js") + Str("web/b.js")) +
                           PeerPlainFile("a"),
                       0},
                      {U32(0) + PeerMessage(Str("U") + U32(3)), 0}});
  ULONG n = 0;
  char* paths = nullptr;
  char* files = nullptr;
  ASSERT_EQ(SAGetWebFiles("127.0.0.1", peer.port(), "K", "U", 2, entries, &n, &paths, &files), 0u);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(paths + SA_PATH_ENTRY, "web/b.js");
  EXPECT_EQ(qztest::ReadFile(files), "a");
  EXPECT_STREQ(files + SA_PATH_ENTRY, "");
  // The received file must be removed before VyFree(files), because its name is stored in that
  // block. Both blocks are the caller's to free.
  unlink(files);
  VyFree(paths);
  VyFree(files);
  char result[SA_PATH_SIZE] = "untouched";
  ASSERT_EQ(SAOleDBSqlProcess("127.0.0.1", peer.port(), "K", "U", "update t set a = 1", "publicpipe", 82, "", &n,
                              result),
            0u);
  // n still held 2 from the web files call, so 3 can only come from the second reply.
  EXPECT_EQ(n, 3u);
  EXPECT_STREQ(result, "untouched");
  auto r = peer.Requests();
  // On the wire the names are ordinary strings after their number, not the fixed-size entries of
  // the argument.
  EXPECT_EQ(r[0].message, Request(10151, Str("K") + Str("U") + U32(2) + Str("web/a.js") + Str("web/b.js")));
}

// Connect failures send nothing and come back as they are.
TEST(SAEntries, ConnectFailures) {
  char s[SA_SESSION_TEXT_SIZE], m[SA_ID_SIZE], r[SA_PATH_SIZE];
  EXPECT_EQ(SALogin("", 7201, "a", "b", 0, 88, "", s, m, r), E_NO_SERVER_ADDRESS);
  EXPECT_EQ(SACheckShutdownProcess("127.0.0.1", 0), E_NO_SERVER_PORT);
  // A port nobody listens on: refused.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroing the address leaves the port at 0, which makes bind pick a free one; getsockname below
  // reads back which it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  // The socket was bound but never put into listening, and is closed by now. The refused connect
  // is reported as 10061 and not as the Linux errno 111.
  EXPECT_EQ(SACheckShutdownProcess("127.0.0.1", ntohs(a.sin_port)), 10061u);
}

// The session text: items match by their whole attribute name, a value
// longer than its field is 19852, missing items leave their outputs, and a
// server the host has not named is refused.
TEST(SessionText, WholeNamesFieldLimitsAndAllowedServers) {
  const std::string text =
      "<SESSIONINFO XKEY=\"shadow\" KEY=\"k-1\" USERID=\"QZLM000001\" SERVERID=\"QZSVR00001\" "
      "SERVERIP=\"10.9.9.9\" IP=\"127.0.0.1\" PORT=\"7201\" RCOMPRESS=\"true\" ENCODING=\"UTF-8\"/>";
  // Each size counts the closing zero byte: 50 characters fit into key, 10 into user and server,
  // and 255 into ip. The cases below sit on these edges: 50 letters k pass and 51 fail, and the
  // ids of 11 characters are refused.
  char key[51] = "", user[11] = "", server[11] = "", ip[256] = "", enc[16] = "";
  long port = 0;
  bool mime = false;
  ASSERT_EQ(CSAUtil::GetSessionInfo(text.c_str(), key, user, server, ip, &port, &mime, enc), 0u);
  EXPECT_STREQ(key, "k-1");
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_STREQ(server, "QZSVR00001");
  EXPECT_EQ(port, 7201);
  EXPECT_TRUE(mime);
  EXPECT_STREQ(enc, "UTF-8");
  struct Case {
    std::string text;
    std::uint32_t rc;
  } cases[] = {
      {"", E_INVALIDSESSIONINFO},
      {"<S KEY=\"" + std::string(51, 'k') + "\"/>", E_INVALIDSESSIONINFO},
      {"<S KEY=\"" + std::string(50, 'k') + "\"/>", 0},
      {"<S USERID=\"QZLM0000011\"/>", E_INVALIDSESSIONINFO},
      {"<S SERVERID=\"QZSVR000011\"/>", E_INVALIDSESSIONINFO},
      {"<S IP=\"" + std::string(256, '1') + "\"/>", E_INVALIDSESSIONINFO},
      {"<S KEY=\"open/>", 0},
  };
  for (const Case& c : cases) {
    char k[51] = "kept", u[11] = "", s[11] = "", i[256] = "";
    long p = -1;
    EXPECT_EQ(CSAUtil::GetSessionInfo(c.text.c_str(), k, u, s, i, &p), c.rc) << c.text;
    // In this case the quote after open is never closed, so KEY counts as missing: the call still
    // returns 0 and the buffer keeps what it held.
    if (c.rc == 0 && c.text.find("open") != std::string::npos) {
      EXPECT_STREQ(k, "kept");
    }
    // None of these texts has a PORT. Unlike the text outputs, the port is then not left alone but
    // set to 0, which the starting value of -1 makes visible.
    if (c.rc == 0) {
      EXPECT_EQ(p, 0);
    }
  }
  EXPECT_EQ(CSAUtil::GetSessionInfo(nullptr, key, user, server, ip, &port), E_INVALIDSESSIONINFO);
  // The list holds address:port pairs separated by semicolons. The first text passes through its
  // IP and PORT; its SERVERIP is not on the list and does not matter.
  ASSERT_EQ(SASetAllowedServers("127.0.0.1:7201;10.0.0.1:7201"), 0u);
  EXPECT_EQ(CSAUtil::GetSessionInfo(text.c_str(), key, user, server, ip, &port), 0u);
  const std::string elsewhere = "<S KEY=\"k\" IP=\"10.6.6.6\" PORT=\"7201\"/>";
  // The refusal has the same code as a malformed text, so a caller can't tell the two apart by the
  // number.
  EXPECT_EQ(CSAUtil::GetSessionInfo(elsewhere.c_str(), key, user, server, ip, &port), E_INVALIDSESSIONINFO);
  // A null list lifts the restriction, and the same text is accepted again. This test does not run
  // in a child, so the list would otherwise stay in force for later tests of the process.
  ASSERT_EQ(SASetAllowedServers(nullptr), 0u);
  EXPECT_EQ(CSAUtil::GetSessionInfo(elsewhere.c_str(), key, user, server, ip, &port), 0u);
}

}  // namespace
