// Reserved words on the real adapter and PostgreSQL: one table over the
// words, the two flags and the arguments on real process rows (marker
// texts, 4339, 4203, the event row of a missing variable), the quote rule
// of SQL statements, inserted text never searched again, "$$Now" and
// "$$NowGMT" in child processes of several time zones, the signed links
// decoded and verified, "$$File" confined to its directory, and the file
// form on real files. The tables live in a schema of this test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/runtime/base64_coder.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzchild_testutil.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

namespace fs = std::filesystem;

// Ten characters, the value of every svrid that Rows() writes and of id_.szSvrID. The expected
// texts repeat it literally, as "$$SvrID" and as "sid" in an open link, so a change here has to be
// made there too.
constexpr const char* kSvrID = "0000003801";
// SetUp writes this as BASE_URL into qzsystem.ini, and the link test builds its expected prefixes
// from the same constant.
constexpr const char* kBase = "http://web.example/qz";

// Each test gets its own program directory, schema, daemons and rows. Sub() runs one substitution
// on them through a new engine, while the static helpers take a link parameter apart without using
// the engine, so a link is checked against the keys and not against the code that made it.
class EngineRwordTest : public AdapterDaemonTest {
 protected:
  EngineRwordTest() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    // A skip leaves SetUp here, but TearDown still runs. schema_ is then still empty, which is
    // what TearDown tests before it drops anything.
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    // The process id keeps runs that share one database out of each other's schema.
    schema_ = "qzt_rword_" + std::to_string(getpid());
    // The test's schema comes first in the search path, so a table name without a schema finds the
    // copy made below, and a name that was not copied falls through to public. Login data has to
    // be written before the daemons are launched.
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    // INCLUDING ALL copies columns, defaults, checks and indexes, but neither rows nor foreign
    // keys, so the tables start empty and Rows() may fill them in any order. A table that a new
    // test writes to belongs in this list; otherwise the engine's unqualified statements reach the
    // shared one in public.
    for (const char* t : {"member", "usrgrpprtcp", "procs", "act", "trans", "witem", "resp", "rlvntdata",
                          "drlvntdataval", "grlvntdata", "mdata", "attach", "auditinfo"}) {
      Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    }
    qztest::WriteFile(dir_.file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    fs::create_directories(dir_.file("home/system"));
    fs::create_directories(dir_.file("home/rwfiles"));
    fs::create_directories(dir_.file("tmp"));
    qztest::WriteFile(dir_.file("home/system/qzsystem.ini"), std::string("[FLOWSKETCH]\nBASE_URL=") + kBase + "\n");
    // Two settings here are expected results later: HOME is the directory put before relative
    // paths in the "$$File" and ExpandPath cases, and UseEscapedQuote=TRUE is why
    // wCheckEscapedQuoteFromServerIni has to answer 1.
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\nTEMP=" + dir_.file("tmp") +
                     "\n[XMLEncoding]\nENCODING_MODE=UTF-8\n[system]\nNUM_DB_CONNECTION=4\n[SQL]\nUseEscapedQuote=TRUE\n",
                 {"-c", "4"});
    std::memset(&id_, 0, sizeof id_);
    std::snprintf(id_.szSvrID, sizeof id_.szSvrID, "%s", kSvrID);
    // This is Ann's member row, so the "$$User..." words give her data, while the "$$Initiator..."
    // words give Eve's, the creator of the processes.
    std::snprintf(id_.szUsrID, sizeof id_.szUsrID, "%s", "U000000001");
    Rows();
  }

  void TearDown() override {
    // Queued work is finished first, while the daemons it may need are still running. The daemons
    // stop before the DROP, so that no session of theirs holds a lock the DROP would wait for.
    qzeng::DrainAfterCommitWork();
    StopDaemons();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }

  // Test statements name the schema outright, so that an INSERT or DELETE cannot land in the
  // public table of the same name.
  std::string In(const std::string& table) { return schema_ + "." + table; }

  // Process 3800 carries nearly all the data. 3801 has a reserved word as its own name, for the
  // recursion error, and 3802 has no variables at all.
  void Rows() {
    const std::string s = "'" + std::string(kSvrID) + "'";
    // jobtitlename, namea and nameb are what "$$UserJobTitleName" gives for [1], [2] and [3]:
    // Ann's [2] is "Annie" and Eve's [3] is "E.". Without an index the word gives the same as [1],
    // "Head".
    Exec("INSERT INTO " + In("member") + " (memberid, name, type, deptid, deptname, jobtitlename, namea, nameb, loginid) "
         "VALUES ('U000000001', 'Ann', 'U', 'D000000001', 'Sales & Co', 'Head', 'Annie', 'A.', 'login1'),"
         " ('U000000005', 'Eve', 'U', 'D000000002', 'East', 'Clerk', 'Evie', 'E.', 'login5')");
    // The creator's name differs between procs ("Eve & Co") and member ("Eve"), so the result
    // shows which row "$$InitiatorName" reads: the process row. The null completion time has to
    // come out as empty text, and the ampersand and the quote are there for the encoding and
    // quoting cases.
    Exec("INSERT INTO " + In("procs") + " (svrid, procid, name, state, creator, creatorname, customid, creationdtime, "
         "cmpltdtime, dscpt) VALUES (" + s + ", 3800, 'Order A&B', 'R', 'U000000005', 'Eve & Co', 'C-7', "
         "'2030/01/02 03:04:05', NULL, 'it''s'), (" + s + ", 3801, '$$ProcName', 'R', 'U000000005', 'Eve', NULL, NULL,"
         " NULL, NULL), (" + s + ", 3802, 'bare', 'R', 'U000000005', 'Eve', NULL, NULL, NULL, NULL)");
    // Activity 2 points to response group 1 and activity 4 to none. Sub() uses activity 2 unless
    // told otherwise, so "$$Responses" finds the three rows inserted below.
    Exec("INSERT INTO " + In("act") + " (svrid, procid, actseq, name, type, state, respgrpseq) VALUES (" + s +
         ", 3800, 2, 'review', 'N', 'R', 1), (" + s + ", 3800, 4, 'approve', 'N', 'R', 0)");
    Exec("INSERT INTO " + In("trans") + " (svrid, procid, transseq, name) VALUES (" + s + ", 3800, 7, 'go')");
    Exec("INSERT INTO " + In("resp") + " (svrid, procid, respgrpseq, respseq, disporder, name) VALUES (" + s +
         ", 3800, 1, 11, 1, 'Yes'), (" + s + ", 3800, 1, 12, 2, 'No'), (" + s + ", 3800, 1, 13, 3, 'Later')");
    Exec("INSERT INTO " + In("witem") + " (svrid, procid, witemseq, actseq, state, prtcp, prtcpname, prtcptype) VALUES (" +
         s + ", 3800, 3, 2, 'I', 'G000000001', 'Team <1>', 'G')");
    struct V {
      int seq;
      const char* name;
      const char* type;
      const char* value;
    } const vars[] = {{1, "Amount", "N", "12"},   {2, "Note", "S", "O'Neil"},          {3, "File", "F", "x.pdf"},
                      {4, "Who", "P", "[U]U000000001"}, {5, "Trap", "S", "$$ProcID $$File(/etc/hostname)"},
                      {6, "Tag", "S", "a<b"}};
    for (const V& v : vars) {
      // Only O'Neil contains a quote, so it alone is doubled for this literal; the stored value
      // has one quote. Trap holds reserved words as plain data, to show that an inserted value is
      // not substituted a second time.
      Exec("INSERT INTO " + In("rlvntdata") + " (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) "
           "VALUES (" + s + ", 3800, " + std::to_string(v.seq) + ", 'I', '" + v.type + "', '" + v.name + "', '" +
           std::string(v.value == std::string("O'Neil") ? "O''Neil" : v.value) + "')");
    }
    // objseq is the number of the owning object: 0 for the process, 2 for the activity "review"
    // and 7 for the transition "go". The "$$CustomAttribute" case finds the last two by name and
    // expects 99/red/5.
    Exec("INSERT INTO " + In("mdata") + " (svrid, procid, mdataseq, objtype, objseq, name, value) VALUES (" + s +
         ", 3800, 1, 'D', 0, 'Cost', '99'), (" + s + ", 3800, 2, 'A', 2, 'Color', 'red'), (" + s +
         ", 3800, 3, 'T', 7, 'Weight', '5')");
    // The stored paths begin with a slash, which the expected results lack: '/Team/Bob' comes out
    // as "Team/Bob".
    Exec("INSERT INTO " + In("usrgrpprtcp") + " (usrgrpid, prtcp, prtcptype, memberpath) VALUES"
         " ('G000000001', 'U000000002', 'U', '/Team/Bob'), ('G000000001', 'U000000004', 'U', '/Team/East/Dan')");
    Exec("INSERT INTO " + In("attach") + " (svrid, procid, attachseq, mapid, category, dscpt, filename) "
         "VALUES (" + s + ", 3800, 1, 1, 'Doc', 'first one', 'a.txt'), (" + s + ", 3800, 2, 2, 'Img', 'second', 'b.png')");
  }

  struct Out {
    std::uint32_t rc;
    std::string text;
  };

  // Runs one substitution in an engine of its own, so that nothing an engine holds carries over
  // from one case to the next. The defaults are the rows of process 3800: activity 2 and work item
  // 3. A null prtcp means that there is no recipient.
  Out Sub(const std::string& src, ULONG procID = 3800, int quote = 0, int encode = 0, VY_WPRTCP* prtcp = nullptr,
          ULONG actSeq = 2, ULONG witemSeq = 3, ULONG attachSeq = 0) {
    CQZEng eng(&id_);
    EXPECT_EQ(eng.Start(1, 1, 0), 0u) << Output();
    char* result = nullptr;
    // The engine takes a plain char pointer, so the source goes into a writable copy with its own
    // terminating zero.
    std::vector<char> text(src.begin(), src.end());
    text.push_back('\0');
    const std::uint32_t rc = eng.wSubstituteReservedWord(procID, actSeq, witemSeq, attachSeq, 0, nullptr, 0, nullptr,
                                                         prtcp, text.data(), &result, quote, encode);
    // The text is copied before VyFree releases the result. "<null>" keeps a missing result apart
    // from an empty one: an empty source has to give "", not null.
    Out o{rc, result != nullptr ? result : "<null>"};
    // A failing call must not hand out a partly substituted text.
    if (rc != 0) {
      EXPECT_EQ(result, nullptr);
    }
    VyFree(result);
    EXPECT_EQ(eng.End(0, 1, 1, -1), 0u);
    return o;
  }

  // The JSON text of a link parameter (Base64 of the scrambled text).
  static std::string Unscrambled(const std::string& b64) {
    QZCipherKeys keys;
    EXPECT_EQ(QZGetCipherKeys(&keys), 0u);
    Base64Coder coder;
    coder.Decode(b64.c_str());
    // The decoded length is passed explicitly because a scrambled byte is zero wherever the text
    // byte equals its key byte; a string built up to the first zero would be cut there.
    std::string raw(coder.DecodedMessage(), static_cast<std::size_t>(coder.GetDecodedDataLength()));
    // XOR with the same key undoes itself. The six key bytes repeat, so byte 7 of the text is
    // combined with key byte 1.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(raw[i] ^ keys.abLinkKey[i % 6]);
    return raw;
  }
  // Whether the "sig" of a decoded parameter is the HMAC of the rest.
  static bool SignatureHolds(const std::string& json) {
    // The signature is the last field, and the signed text is the object as it was before that
    // field was added. For {"a":"1","sig":"ab"} the signed text is {"a":"1"} and the signature ab:
    // 8 characters of field start are skipped, and the closing quote and brace, 2 characters, are
    // left off.
    const std::size_t at = json.rfind(",\"sig\":\"");
    if (at == std::string::npos) return false;
    const std::string signedText = json.substr(0, at) + "}";
    const std::string sig = json.substr(at + 8, json.size() - at - 8 - 2);
    QZCipherKeys keys;
    EXPECT_EQ(QZGetCipherKeys(&keys), 0u);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), keys.abLinkMacKey, 32, reinterpret_cast<const unsigned char*>(signedText.data()),
         signedText.size(), mac, &n);
    char hex[3];
    std::string want;
    // The signature is written as lowercase hex, so the 32 bytes of SHA-256 give 64 characters to
    // compare.
    for (unsigned int i = 0; i < n; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", mac[i]);
      want += hex;
    }
    return want == sig;
  }
  static std::string UrlDecoded(std::string s) {
    // Plus, slash and equals are the only characters of Base64 text that need escaping in a query,
    // so three pairs are enough. Each replacement shortens the text and brings in no percent sign,
    // so the inner loop ends.
    for (const auto& [from, to] : {std::pair<const char*, const char*>{"%2B", "+"}, {"%2F", "/"}, {"%3D", "="}}) {
      for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, 3, to);
    }
    return s;
  }

  // Empty until SetUp has passed its skip check.
  std::string schema_;
  VY_CONNDATA id_;
};

// Words match by exact case and need no boundary after them: "$$procid" stays, while
// "$$InitiatorIDx" gives the id followed by x. In "$$$ProcID" the first dollar sign is ordinary
// text. "$$Responses" repeats its argument once per response and counts nested parentheses, so
// "f(x) " belongs to the repeated text. An unclosed argument or an index out of range fails the
// whole call, whereas an attachment that does not exist gives empty text.
TEST_F(EngineRwordTest, WordsFlagsAndArguments) {
  // quote 1 doubles quotes inside an SQL literal and refuses a text value outside one; quote 2
  // inserts the value as it is. encode 1 escapes markup in inserted values, though not for every
  // word: "$$InitiatorName" keeps its ampersand.
  const struct Case {
    const char* text;
    ULONG procID;
    int quote;
    int encode;
    std::uint32_t rc;
    const char* want;
  } cases[] = {
      {"Process $$ProcID$$ProcID", 3800, 0, 0, 0, "Process 38003800"},
      {"$$procid and $$Foo stay, $$$ProcID", 3800, 0, 0, 0, "$$procid and $$Foo stay, $3800"},
      {"$$InitiatorIDx $$Initiator", 3800, 0, 0, 0, "U000000005x [U]U000000005"},
      {"$$ProcName|$$InitiatorName|$$CustomID|$$ProcDscpt", 3800, 0, 1, 0, "Order A&amp;B|Eve & Co|C-7|it's"},
      {"$$InitiatorDeptName $$InitiatorOrgUnit", 3800, 0, 0, 0, "East [D]D000000002"},
      {"$$UserName/$$UserDeptName/$$UserOrgUnit/$$UserID", 3800, 0, 1, 0, "Ann/Sales &amp; Co/[D]D000000001/U000000001"},
      {"$$UserJobTitleName|$$UserJobTitleName[2]|$$InitiatorJobTitleName[3]|$$UserJobTitleName[1]", 3800, 0, 0, 0,
       "Head|Annie|E.|Head"},
      {"$$InitiatorJobTitleName[7]", 3800, 0, 0, QZ_ERROR_NOT_VALID_CHAR, ""},
      {"$$LoginID", 3800, 0, 0, 0, "login1"},
      {"$$CreationDTimeGMT|$$CompleteDTime|$$CompleteDTimeGMT.", 3800, 0, 0, 0, "2030/01/02 03:04:05||."},
      {"$$ActName $$ActSeq $$WitemSeq $$SvrID", 3800, 0, 1, 0, "review 2 3 0000003801"},
      {"$$WitemOwnerName", 3800, 0, 1, 0, "Team &lt;1&gt;"},
      {"$$Responses([$$Response[].Name])", 3800, 0, 0, 0, "[Yes][No][Later]"},
      {"$$Responses(f(x) $$Response[].Name)", 3800, 0, 0, 0, "f(x) Yesf(x) Nof(x) Later"},
      {"<$$Responses(-)>", 3800, 0, 0, 0, "<--->"},
      {"$$Responses(unclosed", 3800, 0, 0, QZ_ERROR_NOT_VALID_CHAR, ""},
      {"$$Response[].Name|$$Response[].Param|", 3800, 0, 0, 0, "||"},
      {"$$Variable(Amount)+$$Variable(File)+$$Variable(Who)", 3800, 0, 0, 0, "12++[U]U000000001"},
      {"$$Variable(Tag)", 3800, 0, 1, 0, "a&lt;b"},
      {"$$Variable(Amount", 3800, 0, 0, QZ_ERROR_NOT_VALID_CHAR, ""},
      {"$$ActSeqByName(approve)", 3800, 0, 0, 0, "4"},
      {"$$CustomAttribute(Process.Attribute(Cost))/$$CustomAttribute(Activity(review).Attribute(Color))/"
       "$$CustomAttribute(Transition(go).Attribute(Weight))",
       3800, 0, 0, 0, "99/red/5"},
      {"$$CustomAttribute(Step(X).Attribute(Y))", 3800, 0, 0, QZ_ERROR_NOT_VALID_CHAR, ""},
      {"$$UserGroupPath('[G]G000000001', [U]U000000002) $$UserGroupPath(G000000001,U000000004)", 3800, 0, 0, 0,
       "Team/Bob Team/East/Dan"},
      {"$$Attachment[0].FILENAME $$Attachment[1].dscpt $$Attachment[1].CreatorName $$Attachment[5]|$$Attachment.dscpt",
       3800, 0, 0, 0, "a.txt second  |.dscpt"},
      {"$$Attachment[1234567890]", 3800, 0, 0, QZ_ERROR_NOT_VALID_CHAR, ""},
      {"$$ProcName", 3801, 0, 0, QZ_ERROR_RECURSIVE_RESERVED_WORD, ""},
      // Inserted text is never searched again: a variable holding words.
      {"[$$Variable(Trap)]", 3800, 0, 0, 0, "[$$ProcID $$File(/etc/hostname)]"},
      // SQL statements: quotes doubled; outside a literal only numbers.
      {"select '$$ProcDscpt', '$$Variable(Note)', $$ProcID", 3800, 1, 0, 0, "select 'it''s', 'O''Neil', 3800"},
      {"select 'a''b', $$Variable(Note)", 3800, 1, 0, QZ_INVALID_VALUE, ""},
      {"select $$ProcDscpt", 3800, 2, 0, 0, "select it's"},
      {"", 3800, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " quote " + std::to_string(c.quote) + " encode " + std::to_string(c.encode));
    const Out o = Sub(c.text, c.procID, c.quote, c.encode);
    EXPECT_EQ(o.rc, c.rc);
    // On failure Sub() returns "<null>", so the empty want of a failing case is only a filler and
    // is not compared.
    if (c.rc == 0) {
      EXPECT_EQ(o.text, c.want);
    }
  }
  // A null source gives a null result.
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u);
  // Starts as a non-null value, so that the check below proves the call stored null and did not
  // just leave the pointer alone.
  char* result = reinterpret_cast<char*>(1);
  EXPECT_EQ(eng.wSubstituteReservedWord(3800, 2, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, &result, 0, 0), 0u);
  EXPECT_EQ(result, nullptr);
  eng.End(0, 0, 0, -1);
}

TEST_F(EngineRwordTest, MissingVariablesGiveMarkerAndEvent) {
  for (const ULONG proc : {3800UL, 3802UL}) {  // 3802 has no variables at all
    SCOPED_TRACE(proc);
    // Clears the events of the previous round, as the query below lists the whole table.
    Exec("DELETE FROM " + In("auditinfo"));
    // Amount exists as a variable of process 3800, but "$$GVariable" looks among the global ones,
    // of which there are none, so it is missing too. Two missing words make two events, both with
    // the activity 4 and work item 0 passed here.
    const Out o = Sub("<$$Variable(Nope)><$$GVariable(Amount)>", proc, 0, 0, nullptr, 4, 0);
    EXPECT_EQ(o.rc, 0u);
    EXPECT_EQ(o.text, "<Variable(Nope : Not found.)><Variable(Amount : Not found.)>");
    EXPECT_EQ(ProbeRows("select procid, actseq, witemseq from " + In("auditinfo") + " order by 1"),
              std::to_string(proc) + "|4|0;" + std::to_string(proc) + "|4|0");
  }
}

TEST_F(EngineRwordTest, RecipientAndLinks) {
  VY_WPRTCP who{};
  std::snprintf(who.szMemberID, sizeof who.szMemberID, "U000000005");
  // The quote in the login id has to be escaped inside the JSON of a link, yet "$$LoginID" inserts
  // it unchanged even with encoding on. With a recipient given, that word no longer gives Ann's
  // login1.
  std::snprintf(who.szLoginID, sizeof who.szLoginID, "u1001\"x");
  std::snprintf(who.szName, sizeof who.szName, "Eve <E>");
  const Out plain = Sub("$$LoginID|$$WitemOwnerIndividualName", 3800, 0, 1, &who);
  EXPECT_EQ(plain.text, "u1001\"x|Eve &lt;E&gt;");

  // The expiry lies 30 days, 2592000 seconds, after a moment during the call. Taking the clock
  // before and after it gives exact bounds without assuming how long the call takes.
  const std::time_t before = std::time(nullptr);
  const Out param = Sub("$$WitemParam", 3800, 0, 0, &who);
  ASSERT_EQ(param.rc, 0u);
  const std::string json = Unscrambled(param.text);
  EXPECT_EQ(json.rfind("{\"uid\":\"u1001\\\"x\",\"pid\":\"3800\",\"wseq\":\"3\",\"exp\":\"", 0), 0u) << json;
  EXPECT_TRUE(SignatureHolds(json)) << json;
  // Skips the 7 characters of the field's start; atoll then stops at the closing quote.
  const long long exp = std::atoll(json.c_str() + json.find("\"exp\":\"") + 7);
  EXPECT_GE(exp, static_cast<long long>(before) + 30LL * 86400);
  EXPECT_LE(exp, static_cast<long long>(std::time(nullptr)) + 30LL * 86400);
  // A changed field no longer matches its signature.
  std::string forged = json;
  forged.replace(forged.find("3800"), 4, "3900");
  EXPECT_FALSE(SignatureHolds(forged));

  // Without a recipient the uid is empty.
  const Out anon = Sub("$$WitemParam", 3800);
  EXPECT_EQ(Unscrambled(anon.text).rfind("{\"uid\":\"\",\"pid\":\"3800\",\"wseq\":\"3\",", 0), 0u);

  const Out links = Sub("$$ViewWorkitem\n$$TaskPad\n$$OpenWorkitem\n$$ResponseHandler[]", 3800, 0, 0, &who);
  ASSERT_EQ(links.rc, 0u);
  std::vector<std::string> lines;
  // Splits at line breaks and keeps the piece after the last one, so four words joined by three
  // breaks give four lines.
  for (std::size_t at = 0; at <= links.text.size();) {
    const std::size_t nl = links.text.find('\n', at);
    lines.push_back(links.text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  const std::string taskpad = std::string(kBase) + "/services/taskpad?p=";
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(lines[i].rfind(taskpad, 0), 0u) << lines[i];
    // The search starts behind the prefix, since the address itself contains slashes.
    EXPECT_EQ(lines[i].find_first_of("+/=", taskpad.size()), std::string::npos) << "not percent-encoded";
  }
  const std::string view = Unscrambled(UrlDecoded(lines[0].substr(taskpad.size())));
  const std::string open = Unscrambled(UrlDecoded(lines[2].substr(taskpad.size())));
  EXPECT_EQ(view, Unscrambled(UrlDecoded(lines[1].substr(taskpad.size()))));
  EXPECT_TRUE(SignatureHolds(view) && SignatureHolds(open));
  EXPECT_EQ(open.rfind("{\"uid\":\"u1001\\\"x\",\"sid\":\"0000003801\",\"pid\":\"3800\",\"aseq\":\"2\",\"wseq\":\"3\","
                       "\"mode\":\"open\",\"exp\":\"",
                       0),
            0u)
      << open;
  // Outside "$$Responses" there is no current response, so the link ends with an empty parameter.
  EXPECT_EQ(lines[3], std::string(kBase) + "/services/responsehandler?p=");

  // Inside a repetition every response gets its own signed link.
  const Out reps = Sub("$$Responses($$ResponseHandler[] )", 3800, 0, 0, &who);
  const std::string handler = std::string(kBase) + "/services/responsehandler?p=";
  std::vector<std::string> ids;
  for (std::size_t at = 0; (at = reps.text.find(handler, at)) != std::string::npos;) {
    const std::size_t end = reps.text.find(' ', at);
    const std::string p = Unscrambled(UrlDecoded(reps.text.substr(at + handler.size(), end - at - handler.size())));
    EXPECT_TRUE(SignatureHolds(p)) << p;
    // Reads the two digits behind the 10 characters of the field's start. They are the respseq
    // values 11 to 13, in display order.
    ids.push_back(p.substr(p.find("\"respid\":\"") + 10, 2));
    at = end;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"11", "12", "13"}));
}

// The key file of an installation set up as `make run` sets it up
// (`qzlogindat -keys`, the routine of every installation): a new one, and
// one an earlier set-up wrote without the link signing key, both sign the
// links of a mail.
TEST_F(EngineRwordTest, LinksSignedUnderAKeyFileMadeAsMakeRunMakesIt) {
  VY_WPRTCP who{};
  std::snprintf(who.szMemberID, sizeof who.szMemberID, "U000000005");
  std::snprintf(who.szLoginID, sizeof who.szLoginID, "u1001");
  const std::string older =
      "[Cipher]\nSTRINGKEY=00112233445566778899AABBCCDDEEFF\nLOGINKEY=FFEEDDCCBBAA99887766554433221100\n"
      "LINKKEY=0A0B0C0D0E0F\n";
  // Both rounds run the same command. In the second it finds a key file already there and has to
  // leave it usable for signing.
  for (const bool fromOlderSetUp : {false, true}) {
    SCOPED_TRACE(fromOlderSetUp ? "key file of an older set-up" : "new installation");
    qztest::TempDir install;
    const std::string key = install.file("dat/qzcipher.key");
    if (fromOlderSetUp) {
      mkdir(install.file("dat").c_str(), 0700);
      qztest::WriteFile(key, older);
      ASSERT_EQ(chmod(key.c_str(), 0600), 0);
    }
    const std::string cmd = "cd '" + install.path() + "' && CORVANE='" + install.path() + "' '" +
                            qztest::BinDir() + "/qzlogindat' -keys";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Has to come before Sub() and before the helpers, because Unscrambled and SignatureHolds
    // fetch the keys anew at each call and must see the ones the links were made with.
    QZSetCipherKeyFile(key.c_str());
    const Out links = Sub("$$OpenWorkitem", 3800, 0, 0, &who);
    const Out param = Sub("$$WitemParam", 3800, 0, 0, &who);
    EXPECT_EQ(links.rc, 0u) << links.text;
    ASSERT_EQ(param.rc, 0u);
    const std::string json = Unscrambled(param.text);
    EXPECT_TRUE(SignatureHolds(json)) << json;
    // Ends the override before install goes out of scope, as the path names a file inside that
    // directory.
    QZSetCipherKeyFile(nullptr);
  }
}

TEST_F(EngineRwordTest, NowInSeveralZones) {
  // The sign in Etc names is reversed: Etc/GMT-9 is nine hours ahead of GMT and Etc/GMT+5 five
  // hours behind it.
  for (const char* zone : {"Etc/GMT-9", "Etc/GMT+5", "UTC"}) {
    SCOPED_TRACE(zone);
    // TZ and tzset change the whole process, so each zone is set in a child and the test process
    // keeps its own.
    const std::string got = qztest::InChild([&] {
      setenv("TZ", zone, 1);
      tzset();
      const Out o = Sub("$$Now|$$NowGMT|$$Today|$$TodayGMT");
      return o.text;
    });
    // Two times of 19 characters and two dates of 10, with three separators, make 61. The parts
    // therefore start at 0, 20, 40 and 51, the offsets used below.
    ASSERT_EQ(got.size(), 19u + 1 + 19 + 1 + 10 + 1 + 10) << got;
    // Both times are read as if they were GMT, so their difference is the zone's offset whatever
    // zone this process runs in: 32400 seconds for Etc/GMT-9.
    auto seconds = [](const std::string& t) {
      std::tm tm{};
      strptime(t.c_str(), "%Y/%m/%d %H:%M:%S", &tm);
      return static_cast<long long>(timegm(&tm));
    };
    const long long local = seconds(got.substr(0, 19)), gmt = seconds(got.substr(20, 19));
    const long long want = std::string(zone) == "Etc/GMT-9" ? 9 * 3600 : std::string(zone) == "Etc/GMT+5" ? -5 * 3600 : 0;
    EXPECT_EQ(local - gmt, want) << got;
    // Each date has to be the first ten characters of the matching time, also when the local day
    // and the GMT day differ.
    EXPECT_EQ(got.substr(40, 10), got.substr(0, 10));
    EXPECT_EQ(got.substr(51, 10), got.substr(20, 10));
  }
}

TEST_F(EngineRwordTest, FilesInsideTheirDirectoryOnly) {
  // Unlike the value of a variable, the text of a file is itself searched for words. Its own quote
  // is also doubled when it is inserted into an SQL literal.
  qztest::WriteFile(dir_.file("home/rwfiles/footer.txt"), "Name: $$ProcName, it's $$Variable(Amount)");
  qztest::WriteFile(dir_.file("home/rwfiles/empty.txt"), "");
  qztest::WriteFile(dir_.file("home/secret.txt"), "secret");
  // The link lies inside the permitted directory but leads out of it, so comparing the names alone
  // would let it through.
  fs::create_symlink(dir_.file("home/secret.txt"), dir_.file("home/rwfiles/link.txt"));
  const std::string home = dir_.file("home");
  // A refused or unreadable file does not fail the call: rc stays 0 and an error text takes the
  // word's place, with the path as expanded but with ".." left in. Without a closing parenthesis
  // the rest of the source is taken as the name, unexpanded, so the expected text has no final
  // bracket.
  const struct Case {
    std::string text;
    int quote, encode;
    std::string want;
  } cases[] = {
      {"[$$File(rwfiles/footer.txt)]", 0, 0, "[Name: Order A&B, it's 12]"},
      {"[$$File(rwfiles/footer.txt)]", 0, 1, "[Name: Order A&amp;B, it's 12]"},
      {"'$$File(rwfiles/footer.txt)'", 1, 0, "'Name: Order A&B, it''s 12'"},
      {"[$$File(" + home + "/rwfiles/footer.txt)]", 0, 0, "[Name: Order A&B, it's 12]"},
      {"[$$File(rwfiles/empty.txt)]", 0, 0, "[[Error: Invalid file '" + home + "/rwfiles/empty.txt']]"},
      {"[$$File(/no/such/file)]", 0, 0, "[[Error: Cannot open file '/no/such/file']]"},
      {"[$$File(rwfiles/../secret.txt)]", 0, 0, "[[Error: Cannot open file '" + home + "/rwfiles/../secret.txt']]"},
      {"[$$File(rwfiles/link.txt)]", 0, 0, "[[Error: Cannot open file '" + home + "/rwfiles/link.txt']]"},
      {"[$$File(secret.txt)]", 0, 0, "[[Error: Cannot open file '" + home + "/secret.txt']]"},
      {"[$$File(rwfiles/footer.txt", 0, 0, "[[Error: Cannot open file 'rwfiles/footer.txt']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Out o = Sub(c.text, 3800, c.quote, c.encode);
    EXPECT_EQ(o.rc, 0u);
    EXPECT_EQ(o.text, c.want);
  }
  // The file form: rewritten with tag encoding; a file without words as it was.
  const std::string a = dir_.file("tmp/request.xml"), b = dir_.file("tmp/plain.xml");
  qztest::WriteFile(a, "<p>$$ProcName $$ProcID</p>");
  qztest::WriteFile(b, "<p>no words & more</p>");
  CQZEng eng(&id_);
  ASSERT_EQ(eng.Start(0, 1, 0), 0u);
  EXPECT_EQ(eng.wSubstituteReservedWordInFile(a.c_str(), 3800, 2, 0), 0u);
  EXPECT_EQ(eng.wSubstituteReservedWordInFile(b.c_str(), 3800, 2, 0), 0u);
  EXPECT_EQ(eng.wSubstituteReservedWordInFile(dir_.file("tmp/none.xml").c_str(), 3800, 2, 0),
            static_cast<std::uint32_t>(QZ_NO_SUCH_FILE));
  // A failing substitution leaves the file unchanged.
  const std::string bad = dir_.file("tmp/bad.xml");
  qztest::WriteFile(bad, "$$InitiatorJobTitleName[9]");
  EXPECT_EQ(eng.wSubstituteReservedWordInFile(bad.c_str(), 3800, 2, 0), static_cast<std::uint32_t>(QZ_ERROR_NOT_VALID_CHAR));
  eng.End(0, 0, 0, -1);
  EXPECT_EQ(qztest::ReadFile(a), "<p>Order A&amp;B 3800</p>");
  // The ampersand stays as it is: encoding applies to inserted values, not to the text around
  // them.
  EXPECT_EQ(qztest::ReadFile(b), "<p>no words & more</p>");
  EXPECT_EQ(qztest::ReadFile(bad), "$$InitiatorJobTitleName[9]");
}

TEST_F(EngineRwordTest, ExistsCheckEscapeQuoteAndExpandPath) {
  CQZEng eng(&id_);
  const struct {
    const char* text;
    UWORD flag;
  } exists[] = {{"a $$Today b", 1}, {"$$procid", 0}, {"", 0}, {nullptr, 0}, {"x$$UserGroupPath(", 1}};
  for (const auto& e : exists) {
    // Neither 0 nor 1, so a call that leaves the flag unset is noticed. The last case has no
    // closing parenthesis and still counts, as only the word is looked for and not its argument.
    UWORD flag = 7;
    EXPECT_EQ(eng.wCheckExistsReservedWord(e.text, &flag), 0u);
    EXPECT_EQ(flag, e.flag) << (e.text ? e.text : "null");
  }
  // Room for 6000 characters and the terminating zero, the limit up to which wEscapeQuote fills
  // the buffer.
  std::vector<char> buf(6001, '\0');
  std::snprintf(buf.data(), buf.size(), "%s", "it's 'x'");
  EXPECT_EQ(eng.wEscapeQuote(buf.data()), 0u);
  EXPECT_STREQ(buf.data(), "it''s ''x''");
  std::string quotes(5999, '\'');
  std::snprintf(buf.data(), buf.size(), "%s", quotes.c_str());
  EXPECT_EQ(eng.wEscapeQuote(buf.data()), 0u);
  // 5999 quotes would double to 11998; the cut at 6000 leaves exactly 3000 pairs.
  EXPECT_EQ(std::strlen(buf.data()), 6000u);
  // Cut at the limit, a quote is dropped rather than left without its double.
  std::snprintf(buf.data(), buf.size(), "x%s", quotes.c_str());
  EXPECT_EQ(eng.wEscapeQuote(buf.data()), 0u);
  // The leading x shifts the pairs by one: 1 + 5998 makes 5999, and the one place left cannot hold
  // a pair.
  EXPECT_EQ(std::string(buf.data()), "x" + std::string(5998, '\''));
  EXPECT_EQ(eng.wCheckEscapedQuoteFromServerIni(), 1);
  const std::string home = dir_.file("home");
  const struct {
    const char* in;
    std::string out;
  } paths[] = {{"notes/a.txt", home + "/notes/a.txt"}, {"/abs/a", "/abs/a"}, {"\\\\share\\a", "\\\\share\\a"},
               {"C:/x", "C:/x"}};
  // Only the relative name gets the home directory put before it. A leading slash, a double
  // backslash and a drive letter each mark a path as complete.
  for (const auto& p : paths) {
    char path[256] = "";
    std::snprintf(path, sizeof path, "%s", p.in);
    ExpandPath(path);
    EXPECT_EQ(std::string(path), p.out);
  }
  char longPath[256];
  // With 250 characters, a slash and the terminating zero, a buffer of 256 leaves only 4 for the
  // home directory, which is longer than that.
  std::memset(longPath, 'a', 250);
  longPath[250] = '\0';
  ExpandPath(longPath);
  EXPECT_EQ(std::strlen(longPath), 250u);  // would not fit: unchanged
  ExpandPath(nullptr);
}

}  // namespace
