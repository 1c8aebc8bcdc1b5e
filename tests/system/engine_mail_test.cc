// Mail of mail activities, event mail, deadline reminders and the mail to
// the owners of work items, on the real adapter and PostgreSQL, delivered to
// the SMTP sink of tests/peers. Every sending call runs in a child process:
// the mail settings (server, retries, the ignore switch) are read once per
// process, and each test starts a sink of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "engine_condition_fixture.h"
#include "smtp_sink_fixture.h"

namespace {

using qzcondtest::kProc;
using qzcondtest::kSvrID;
namespace fs = std::filesystem;
using qztest::WithoutBoundary;

constexpr ULONG kAct = 2;

// Members with addresses (ids 51..).
struct Person {
  const char* id;
  const char* name;
  const char* email;
};
const Person kAnn{"0000000051", "Ann", "Ann@Example.com"};
const Person kJoann{"0000000052", "Joann", "joann@example.com"};
const Person kSam{"0000000053", "Sam", "Sam@Example.com"};
const Person kRita{"0000000054", "Rita", ""};
const Person kRex{"0000000055", "Rex", "rex@example.com"};
const Person kNia{"0000000056", "Nia", ""};
const Person kJoAnnAgain{"0000000057", "Jo", "JoAnn@Example.com"};

std::string Base64Decode(const std::string& in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, value = 0;
  for (char c : in) {
    const std::size_t v = kAlphabet.find(c);
    if (v == std::string::npos) continue;
    value = (value << 6) | static_cast<int>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

// The decoded content of the attachment with that display name ("<none>"
// when the message has no such part).
std::string Attachment(const std::string& message, const std::string& name) {
  const std::size_t at = message.find("filename=\"" + name + "\"");
  if (at == std::string::npos) return "<none>";
  const std::size_t start = message.find("\r\n\r\n", at);
  const std::size_t end = message.find("--", start);
  return Base64Decode(message.substr(start + 4, end - start - 4));
}

// The display names of the attachments in their order in the message.
std::string AttachmentNames(const std::string& message) {
  std::string out;
  const std::string key = "filename=\"";
  for (std::size_t at = 0; (at = message.find(key, at)) != std::string::npos;) {
    at += key.size();
    out += message.substr(at, message.find('"', at) - at) + ";";
  }
  return out;
}

class EngineMailTest : public qzcondtest::EngineConditionTest {
 protected:
  virtual std::vector<std::string> SinkArgs() { return {}; }
  virtual std::string MailIni() { return "MailActivityRetryMaxCount=2\nMailActivityRetryInterval=0\n"; }

  void BeforeLaunch() override {
    fs::remove(ErrorLog());
    sink_ = std::make_unique<qztest::SmtpSinkProcess>(6, SinkArgs());
    ASSERT_GT(sink_->port(), 0);
    for (const char* t : {"cmnt", "procapp", "actapp", "witemapp", "apptmplt"}) {
      Exec("CREATE TABLE " + In(t) + " (LIKE public." + t + " INCLUDING ALL)");
    }
    fs::create_directories(dir_.file("home/system"));
    qztest::WriteFile(dir_.file("home/system/qzsystem.ini"),
                      "[FLOWSKETCH]\nWITEM_EMAIL_SENDER=reminders@example.com\n");
  }
  std::string MoreIni() override {
    return "[Mail]\nMTAHOST=127.0.0.1\nMTAPORT=" + std::to_string(sink_->port()) +
           "\nLogFileForErrorOnMailActivity=" + ErrorLog() + "\n" + MailIni();
  }
  std::string ErrorLog() { return dir_.file("mailact-error.log"); }
  // The error log's lines without their time stamps.
  std::string ErrorLines() {
    if (!fs::exists(ErrorLog())) return "";
    std::string out, line;
    const std::string text = qztest::ReadFile(ErrorLog());
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      line = text.substr(start, end - start);
      out += line.substr(20) + "\n";  // "YYYY-MM-DD hh:mm:ss "
      start = end + 1;
    }
    return out;
  }

  void AddPerson(const Person& p, const std::string& more = "") {
    Ins("member", "memberid, name, type, state, deptid, email", Q(p.id) + ", " + Q(p.name) + ", 'U', 'N', 'D1', " +
                                                                     Q(p.email));
    if (!more.empty()) Exec("UPDATE " + In("member") + " SET " + more + " WHERE memberid = " + Q(p.id));
  }
  void Recipient(ULONG act, ULONG seq, const char* kind, const char* type, const char* who) {
    Ins("prtcp", "svrid, procid, actseq, prtcpseq, kind, type, assignrule, prtcp",
        Q(kSvrID) + ", " + std::to_string(kProc) + ", " + std::to_string(act) + ", " + std::to_string(seq) + ", " +
            Q(kind) + ", " + Q(type) + ", 'A', " + Q(who));
  }
  // The compressed information file of the activity with its "Mail"
  // element (attributes as written, values XML-escaped by the caller).
  void MailInfo(EWFileType type, ULONG seq, const std::string& attrs) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(type, kSvrID, kProc, seq, path);
    MakeDirByType(type, kSvrID, kProc);
    const std::string plain = dir_.file("tmp/info.xml");
    qztest::WriteFile(plain, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ActInfo><Mail " + attrs +
                                 "/></ActInfo>\n");
    ASSERT_EQ(file_compress(plain.c_str(), path), 0u) << path;
    fs::remove(plain);
  }

  // Runs job in a child process inside an engine transaction (committed
  // on 0, else rolled back) and returns its result.
  std::uint32_t InChild(const std::function<std::uint32_t(CQZEng*)>& job, bool commit = true) {
    qzeng::DrainAfterCommitWork();
    std::fflush(nullptr);
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      std::uint32_t rc = 0;
      {
        CQZEng eng(&id_);
        rc = eng.Start(1, 1, 0);
        if (rc == 0) rc = job(&eng);
        eng.End(commit ? rc : QZ_ERROR_IGNORE_ERROR_CODE, 1, 1, -1);
      }
      qzeng::DrainAfterCommitWork();
      (void)!::write(out[1], &rc, sizeof rc);
      std::fflush(nullptr);
      ::_exit(0);
    }
    ::close(out[1]);
    std::uint32_t rc = 9999;
    if (::read(out[0], &rc, sizeof rc) != sizeof rc) rc = 9999;
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return rc;
  }
  std::uint32_t SendMail(ULONG excpt = 0, VY_MAILDATA* data = nullptr, UWORD deadline = 0, int each = 0,
                         ULONG reminder = 0) {
    return InChild([&](CQZEng* eng) {
      return eng->wSendMail(kProc, kAct, excpt, 0, nullptr, data, deadline, each, reminder);
    });
  }

  std::unique_ptr<qztest::SmtpSinkProcess> sink_;
};

// One combined mail: To from the setting (an entry without a letter
// dropped) and the 'T' recipients, a recipient whose address is already
// there as a whole address (any case) added once, a recipient whose
// address is only part of another added; Cc from 'C'; the first 'S' and
// 'R' recipients with an address replace sender and Reply-To; words
// replaced in subject and body. Headers and body byte for byte, and the
// SMTP recipients.
TEST_F(EngineMailTest, CombinedMailFromSettingsAndRecipients) {
  Proc(kProc);
  Act(kProc, kAct, "M", "R");
  for (const Person& p : {kAnn, kJoann, kSam, kRita, kRex, kNia, kJoAnnAgain}) AddPerson(p);
  Recipient(kAct, 1, "T", "U", kAnn.id);
  Recipient(kAct, 2, "T", "U", kNia.id);
  Recipient(kAct, 3, "T", "U", kJoAnnAgain.id);
  Recipient(kAct, 4, "C", "U", kJoann.id);
  Recipient(kAct, 5, "S", "U", kRita.id);  // no address: passed over
  Recipient(kAct, 6, "S", "U", kSam.id);
  Recipient(kAct, 7, "R", "U", kRita.id);
  Recipient(kAct, 8, "R", "U", kRex.id);
  MailInfo(eAct_InfoFile, kAct,
           "To=\"12345;joann@example.com\" Send=\"nobody@example.com\" RA=\"old@example.com\" "
           "Title=\"Order $$ProcID of $$ProcName\" Body=\"Step $$ActName &lt;now&gt;\"");
  ASSERT_EQ(SendMail(), 0u);
  EXPECT_EQ(WithoutBoundary(sink_->Message(1)),
            "From: Sam@Example.com\r\n"
            "Subject: =?UTF-8?B?T3JkZXIgNTAwIG9mIHA=?=\r\n"
            "To: joann@example.com;ann@example.com\r\n"
            "Reply-To: rex@example.com\r\n"
            "Cc: joann@example.com\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=BOUNDARY\r\n"
            "\r\n"
            "--BOUNDARY\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "U3RlcCBhIDxub3c+\r\n"
            "\r\n"
            "--BOUNDARY--\r\n"
            "\r\n");
  EXPECT_EQ(sink_->Recipients(1), "joann@example.com;ann@example.com;joann@example.com");
  EXPECT_EQ(sink_->Message(2), "");
}

// An installation left at the default encoding and mail charset (US-ASCII,
// us-ascii) mails an instance named beyond ASCII labelled UTF-8, its
// subject as a UTF-8 encoded word and its part as UTF-8; an instance of
// plain ASCII still goes out as us-ascii. Whole messages as the sink got
// them.
class EngineMailAsciiTest : public EngineMailTest {
 protected:
  std::string EncodingMode() override { return "US-ASCII"; }
};

TEST_F(EngineMailAsciiTest, AnInstanceNamedBeyondAsciiIsMailedAsUtf8) {
  Proc(kProc);
  Act(kProc, kAct, "M", "R");
  AddPerson(kAnn);
  Recipient(kAct, 1, "T", "U", kAnn.id);
  MailInfo(eAct_InfoFile, kAct,
           "Send=\"nobody@example.com\" Title=\"Order $$ProcID of $$ProcName\" Body=\"Step $$ProcName\"");
  const auto message = [](const std::string& subject, const std::string& type, const std::string& body) {
    return "From: nobody@example.com\r\n"
           "Subject: " + subject + "\r\n"
           "To: ann@example.com\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=BOUNDARY\r\n"
           "\r\n"
           "--BOUNDARY\r\n"
           "Content-Type: " + type + "\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n" + body + "\r\n"
           "\r\n"
           "--BOUNDARY--\r\n"
           "\r\n";
  };
  ASSERT_EQ(SendMail(), 0u);
  EXPECT_EQ(WithoutBoundary(sink_->Message(1)), message("Order 500 of p", "text/html; charset=us-ascii", "U3RlcCBw"));
  // "Grüße Ω" in UTF-8.
  Exec("UPDATE " + In("procs") + " SET name = 'Gr\xC3\xBC\xC3\x9F" "e \xCE\xA9' WHERE procid = " +
       std::to_string(kProc));
  ASSERT_EQ(SendMail(), 0u);
  const std::string got = sink_->Message(2);
  EXPECT_EQ(WithoutBoundary(got), message("=?UTF-8?B?T3JkZXIgNTAwIG9mIEdyw7zDn2Ugzqk=?=", "text/html; charset=UTF-8",
                                          "U3RlcCBHcsO8w59lIM6p"));
  EXPECT_EQ(got.find("unknown-8bit"), std::string::npos);
}

// A caller's record is completed in place; a deadline mail goes to the
// deadline's recipients and carries no files even when asked to.
TEST_F(EngineMailTest, DeadlineMailWithCallersSettings) {
  Proc(kProc);
  Act(kProc, kAct, "P", "R");
  AddPerson(kAnn);
  AddPerson(kSam);
  Recipient(7, 1, "T", "U", kAnn.id);  // the recipients of deadline 7
  Recipient(kAct, 1, "T", "U", kSam.id);
  Ins("attach", "svrid, procid, attachseq, mapid, filename", Q(kSvrID) + ", " + std::to_string(kProc) + ", 1, 1, 'a.txt'");
  std::string seen;
  const std::uint32_t rc = InChild([&](CQZEng* eng) {
    VY_MAILDATA d{};
    const auto dup = [](const char* s) {
      auto* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(std::strlen(s) + 1)));
      std::strcpy(p, s);
      return p;
    };
    d.szSubject = dup("Late: $$ProcID");
    d.szSender = dup("dl@example.com");
    d.szSendAttach = dup("T");
    const std::uint32_t r = eng->wSendMail(kProc, kAct, 7, 0, nullptr, &d, 1, 0, 0);
    // The completed record, seen from the child through the error log.
    std::string line = std::string("To=") + (d.szTo ? d.szTo : "") + ",Subject=" + (d.szSubject ? d.szSubject : "");
    SaveLogFileForErrorOnMailActivity(line.c_str(), nullptr);
    uFreeVyMailData(&d);
    return r;
  });
  ASSERT_EQ(rc, 0u);
  EXPECT_NE(ErrorLines().find("To=ann@example.com,Subject=Late: 500,"), std::string::npos) << ErrorLines();
  const std::string m = sink_->Message(1);
  EXPECT_NE(m.find("\r\nTo: ann@example.com\r\n"), std::string::npos) << m;
  EXPECT_EQ(m.find("filename="), std::string::npos) << m;
}

// One mail per recipient: each to its own address alone, with its own
// words; a recipient without an address gets none; the To, Cc and Reply-To
// settings are not used; without any address nothing is sent and the
// result is 0.
TEST_F(EngineMailTest, OneMailPerRecipient) {
  Proc(kProc);
  Act(kProc, kAct, "M", "R");
  for (const Person& p : {kAnn, kNia, kJoann}) AddPerson(p);
  Recipient(kAct, 1, "T", "U", kAnn.id);
  Recipient(kAct, 2, "T", "U", kNia.id);
  Recipient(kAct, 3, "C", "U", kJoann.id);
  MailInfo(eAct_InfoFile, kAct,
           "To=\"boss@example.com\" CC=\"cc@example.com\" RA=\"ra@example.com\" Send=\"Sender@Example.com\" "
           "Title=\"Hello $$WitemOwnerIndividualName\"");
  ASSERT_EQ(InChild([](CQZEng* eng) { return eng->wSendMail(kProc, kAct, 0, 0, nullptr, nullptr, 0, 1, 0); }), 0u);
  const std::string first = sink_->Message(1), second = sink_->Message(2);
  EXPECT_EQ(first.substr(0, first.find("MIME-Version")),
            "From: Sender@Example.com\r\nSubject: =?UTF-8?B?SGVsbG8gQW5u?=\r\nTo: ann@example.com\r\n");  // Hello Ann
  EXPECT_EQ(second.substr(0, second.find("MIME-Version")),
            "From: Sender@Example.com\r\nSubject: =?UTF-8?B?SGVsbG8gSm9hbm4=?=\r\nTo: joann@example.com\r\n");
  EXPECT_EQ(sink_->Recipients(1), "ann@example.com");
  EXPECT_EQ(sink_->Recipients(2), "joann@example.com");
  // Nobody with an address left: nothing is sent and that is no failure.
  Exec("UPDATE " + In("prtcp") + " SET actseq = 99 WHERE prtcp <> " + Q(kNia.id));
  EXPECT_EQ(InChild([](CQZEng* eng) { return eng->wSendMail(kProc, kAct, 0, 0, nullptr, nullptr, 0, 1, 0); }), 0u);
  EXPECT_EQ(sink_->Session(3), "");
}

// Failures before anything is sent, each with its code; none reaches the
// sink. A line break in a value that becomes a header line (written as a
// character reference in the information file) fails the mail instead of
// adding a header line.
TEST_F(EngineMailTest, RefusedMails) {
  Proc(kProc);
  Act(kProc, kAct, "M", "R");
  AddPerson(kAnn);
  Recipient(kAct, 1, "T", "U", kAnn.id);
  struct Case {
    const char* attrs;
    bool withRecipient;
    std::uint32_t rc;
    const char* errorLine;  // "" none
  } cases[] = {
      {"Send=\"s@example.com\"", true, QZ_ERROR_EMPTY_MAIL_SUBJECT, ""},
      {"Title=\"t\"", true, QZ_ERROR_EMPTY_MAIL_SENDER, ""},
      {"Title=\"t\" Send=\"s@example.com\" SkipEmptyAddr=\"true\"", false, 0, ""},
      {"Title=\"t\" Send=\"s@example.com\" SkipEmptyAddr=\"F\"", false, QZ_ERROR_EMPTY_MAIL_TO, ""},
      {"Title=\"t\" Send=\"s@example.com\"", false, QZ_ERROR_EMPTY_MAIL_TO, ""},
      {"Title=\"t\" Send=\"s@example.com\" To=\"x@example.com&#13;&#10;Bcc: spy@example.com\"", true,
       QZ_INVALID_VALUE, ""},
      {"Title=\"t\" Send=\"s@example.com\" CC=\"x@example.com&#10;Bcc: spy@example.com\"", true,
       QZ_INVALID_VALUE, ""},
      {"Title=\"t\" Send=\"s@example.com\" RA=\"x@example.com&#13;Bcc: spy@example.com\"", true,
       QZ_INVALID_VALUE, ""},
      {"Title=\"t\" Send=\"s@example.com&#13;&#10;Bcc: spy@example.com\"", true, QZ_INVALID_VALUE, ""},
      {"Title=\"Hi $$ProcID&#13;&#10;Bcc: spy@example.com\" Send=\"s@example.com\"", true, QZ_INVALID_VALUE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    Exec("UPDATE " + In("prtcp") + " SET actseq = " + (c.withRecipient ? "2" : "99"));
    MailInfo(eAct_InfoFile, kAct, c.attrs);
    EXPECT_EQ(SendMail(), c.rc);
  }
  EXPECT_EQ(sink_->Session(1), "");
  EXPECT_EQ(ErrorLines(), "");
}

// No "Mail" element in the information file: 4320.
TEST_F(EngineMailTest, InformationFileWithoutMail) {
  Proc(kProc);
  Act(kProc, kAct, "M", "R");
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eAct_InfoFile, kSvrID, kProc, kAct, path);
  MakeDirByType(eAct_InfoFile, kSvrID, kProc);
  qztest::WriteFile(dir_.file("tmp/i.xml"), "<?xml version=\"1.0\"?>\n<ActInfo><Sql Stmt=\"x\"/></ActInfo>\n");
  ASSERT_EQ(file_compress(dir_.file("tmp/i.xml").c_str(), path), 0u);
  EXPECT_EQ(SendMail(), QZ_ERROR_NO_DATA);
}

// Reminders: type 1 by e-mail to recipients who did not choose "None" or
// "Text"; type 2 by text message to cell number and carrier of those who
// chose "Text" or "Both", without a Subject header; both from the
// installation's reminder sender.
TEST_F(EngineMailTest, Reminders) {
  Proc(kProc);
  Act(kProc, kAct, "M", "R");
  const Person people[] = {{"0000000061", "A", "a@example.com"},
                             {"0000000062", "B", "b@example.com"},
                             {"0000000063", "C", "c@example.com"},
                             {"0000000064", "D", "d@example.com"}};
  const char* delivery[] = {"", "NONE", "text", "Both"};
  for (int i = 0; i < 4; ++i) {
    AddPerson(people[i], "reminderdelivery = " + Q(delivery[i]) + ", cell = '555" + std::to_string(i) +
                          "', carrier = '@SMS.example.net'");
    Recipient(kAct, static_cast<ULONG>(i + 1), "T", "U", people[i].id);
  }
  MailInfo(eAct_InfoFile, kAct, "Title=\"Reminder\" Send=\"s@example.com\"");
  ASSERT_EQ(SendMail(0, nullptr, 0, 0, 1), 0u);
  ASSERT_EQ(SendMail(0, nullptr, 0, 0, 2), 0u);
  const std::string byMail = sink_->Message(1), byText = sink_->Message(2);
  EXPECT_EQ(byMail.substr(0, byMail.find("MIME-Version")),
            "From: reminders@example.com\r\nSubject: =?UTF-8?B?UmVtaW5kZXI=?=\r\nTo: a@example.com;d@example.com\r\n");
  EXPECT_EQ(byText.substr(0, byText.find("MIME-Version")),
            "From: reminders@example.com\r\nTo: 5552@sms.example.net;5553@sms.example.net\r\n");
}

// The process attachments and a text file of the comments travel with an
// activity mail under their display names.
TEST_F(EngineMailTest, AttachmentsAndComments) {
  Proc(kProc);
  Act(kProc, kAct, "M", "R");
  AddPerson(kAnn);
  Recipient(kAct, 1, "T", "U", kAnn.id);
  Ins("attach", "svrid, procid, attachseq, mapid, filename",
      Q(kSvrID) + ", " + std::to_string(kProc) + ", 1, 4, 'report.txt'");
  Ins("attach", "svrid, procid, attachseq, mapid, filename",
      Q(kSvrID) + ", " + std::to_string(kProc) + ", 2, 5, 'gone.txt'");  // no stored file: skipped
  char stored[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eAttach_File, kSvrID, kProc, 4, 1, stored);
  fs::create_directories(fs::path(stored).parent_path());
  qztest::WriteFile(dir_.file("tmp/r.txt"), "quarterly figures\n");
  ASSERT_EQ(file_compress(dir_.file("tmp/r.txt").c_str(), stored), 0u);
  for (int i = 1; i <= 3; ++i) {
    Ins("cmnt", "svrid, procid, cmntseq, actname, creationdtime, creator, creatorname, deptname, contents",
        Q(kSvrID) + ", " + std::to_string(kProc) + ", " + std::to_string(i) + ", 'Review', '2026/01/0" +
            std::to_string(i) + " 10:00:00', " + Q(kAnn.id) + ", 'Ann', 'Sales', 'note " + std::to_string(i) + "'");
  }
  MailInfo(eAct_InfoFile, kAct, "Title=\"t\" Send=\"s@example.com\" SendAttach=\"t\" SendCmnt=\"T\"");
  ASSERT_EQ(SendMail(), 0u);
  const std::string m = sink_->Message(1);
  EXPECT_EQ(Attachment(m, "report.txt"), "quarterly figures\n");
  EXPECT_EQ(Attachment(m, "gone.txt"), "<none>");
  std::string comments;
  for (int i = 1; i <= 3; ++i) {
    comments += "Ann(Sales) Review 2026/01/0" + std::to_string(i) + " 10:00:00 GMT\r\n\r\nnote " +
                std::to_string(i) + "\r\n\r\n";
  }
  EXPECT_EQ(Attachment(m, "Cmnt500.txt"), comments);
}

// Application files of an activity mail. Applications opened from earlier
// work items ("O") send each work item's stored copy: a form as the pair of
// its template (.fom) and its data (.fmx), a copy without a stored file as
// the application itself, a file shared by two work items once. New
// applications ("N") send the application, after the application variable
// has moved it to another application id. One running index numbers them.
class EngineMailAppsTest : public EngineMailTest {
 protected:
  void Stored(int type, ULONG p1, ULONG p2, const std::string& content) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(type, kSvrID, p1, p2, path);
    fs::create_directories(fs::path(path).parent_path());
    const std::string plain = dir_.file("tmp/plain");
    qztest::WriteFile(plain, content);
    ASSERT_EQ(file_compress(plain.c_str(), path), 0u) << path;
    fs::remove(plain);
  }
  void App(ULONG seq, const char* name, const char* type, const char* ext, ULONG appID, const char* option,
           ULONG var = 0) {
    const std::string k = Q(kSvrID) + ", " + std::to_string(kProc) + ", ";
    Ins("procapp", "svrid, procid, procappseq, name, type, extname, appsvrid, appid, rlvntdataseq",
        k + std::to_string(seq) + ", " + Q(name) + ", " + Q(type) + ", " + Q(ext) + ", " + Q(kSvrID) + ", " +
            std::to_string(appID) + ", " + std::to_string(var));
    Ins("actapp", "svrid, procid, actseq, actappseq, procappseq, initoption, appsvrid, appid",
        k + std::to_string(kAct) + ", " + std::to_string(seq) + ", " + std::to_string(seq) + ", " + Q(option) +
            ", " + Q(kSvrID) + ", " + std::to_string(appID));
  }
  // A work item's copy; type and ext "" leave the columns empty.
  void Copy(ULONG witem, ULONG procAppSeq, ULONG mapID, const char* type, const char* ext, ULONG appID) {
    auto text = [](const char* v) { return v[0] == 0 ? std::string("NULL") : Q(v); };
    Ins("witemapp", "svrid, procid, witemseq, witemappseq, actseq, procappseq, mapid, type, extname, appid",
        Q(kSvrID) + ", " + std::to_string(kProc) + ", " + std::to_string(witem) + ", 1, 1, " +
            std::to_string(procAppSeq) + ", " + std::to_string(mapID) + ", " + text(type) + ", " + text(ext) + ", " +
            std::to_string(appID));
  }
  void Mail() {
    Proc(kProc);
    Act(kProc, kAct, "M", "R");
    AddPerson(kAnn);
    Recipient(kAct, 1, "T", "U", kAnn.id);
    MailInfo(eAct_InfoFile, kAct, "Title=\"t\" Send=\"s@example.com\"");
  }
};

TEST_F(EngineMailAppsTest, ApplicationFilesWithRunningIndex) {
  Mail();
  App(1, "Order", "F", ".fom", 71, "O");
  App(2, "Sheet", "D", "xls", 72, "O");
  App(3, "Guide", "D", ".txt", 73, "N", 9);
  App(4, "Blank", "D", "", 75, "L");  // neither kind: not sent
  Var(9, "guide", "A", "0000000074.2");
  Copy(1, 1, 11, "F", "FOM", 71);  // a form with its data
  Copy(2, 2, 12, "D", "xls", 72);
  Copy(3, 2, 13, "", "", 72);  // no stored file: the application; type and extension of the process application
  Copy(4, 1, 11, "F", ".fom", 71);  // the same stored form: sent once
  Stored(eApp_File, 71, 71, "order template");
  Stored(eApp_File, 72, 72, "sheet template");
  Stored(eApp_File, 73, 73, "old guide");
  Stored(eApp_File, 74, 74, "guide, second edition");
  Stored(eWitemApp_File, kProc, 11, "order data");
  Stored(eWitemApp_File, kProc, 12, "filled sheet");
  ASSERT_EQ(SendMail(), 0u);
  const std::string m = sink_->Message(1);
  EXPECT_EQ(AttachmentNames(m), "Order0.fom;Order0.fmx;Sheet1.xls;Sheet2.xls;Guide3.txt;");
  const std::pair<const char*, const char*> files[] = {{"Order0.fom", "order template"},
                                                        {"Order0.fmx", "order data"},
                                                        {"Sheet1.xls", "filled sheet"},
                                                        {"Sheet2.xls", "sheet template"},
                                                        {"Guide3.txt", "guide, second edition"}};
  for (const auto& [name, content] : files) EXPECT_EQ(Attachment(m, name), content) << name;
  EXPECT_EQ(ProbeRows("select appid, appver from " + In("actapp") + " where actappseq = 3"), "74|2");
}

// A file that is missing fails the mail with the code of the failed read;
// nothing is sent. A deadline mail never reads the applications.
TEST_F(EngineMailAppsTest, MissingApplicationFile) {
  Mail();
  App(1, "Sheet", "D", "xls", 72, "O");
  Copy(1, 1, 12, "D", "xls", 72);  // neither the copy nor the application is stored
  EXPECT_EQ(SendMail(), QZ_CANNOT_OPEN_FILE);
  EXPECT_EQ(sink_->Session(1), "");
  VY_MAILDATA d{};
  auto dup = [](const char* v) {
    char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(std::strlen(v) + 1)));
    std::strcpy(p, v);
    return p;
  };
  d.szTo = dup("x@example.com");
  d.szSender = dup("s@example.com");
  d.szSubject = dup("late");
  EXPECT_EQ(SendMail(0, &d, 1), 0u);
  uFreeVyMailData(&d);
  EXPECT_EQ(AttachmentNames(sink_->Message(1)), "");
}

// The mail to the owners of a work item: a group participant is mailed
// member by member with each one's words, once the transaction commits; a
// rollback sends nothing; a line break in the subject fails the call.
TEST_F(EngineMailTest, WorkItemOwners) {
  Proc(kProc);
  Act(kProc, kAct, "P", "R");
  AddPerson(kAnn);
  AddPerson(kJoann);
  Member("GRP0000009", "G", "");
  Ins("usrgrpprtcp", "usrgrpid, prtcp, prtcptype", std::string("'GRP0000009', ") + Q(kAnn.id) + ", 'U'");
  Ins("usrgrpprtcp", "usrgrpid, prtcp, prtcptype", std::string("'GRP0000009', ") + Q(kJoann.id) + ", 'U'");
  Ins("witem", "svrid, procid, witemseq, actseq, state, prtcp, prtcptype",
      Q(kSvrID) + ", " + std::to_string(kProc) + ", 4, 2, 'I', 'GRP0000009', 'G'");
  const auto owners = [&](const char* subject) {
    return [this, subject](CQZEng* eng) -> std::uint32_t {
      CEData witem(eng, "Witem");
      std::uint32_t rc = witem.GetRecord(("select * from witem where procid = " + std::to_string(kProc)).c_str());
      if (rc == 0) rc = witem.MoveToPos(0);
      VY_MAILDATA d{};
      d.szSubject = static_cast<char*>(VyMalloc(200));
      std::snprintf(d.szSubject, 200, "%s", subject);
      d.szSender = static_cast<char*>(VyMalloc(40));
      std::snprintf(d.szSender, 40, "%s", "items@example.com");
      if (rc == 0) rc = eng->wSendMailToWitemOwners(kProc, kAct, 0, 4, nullptr, &witem, &d);
      uFreeVyMailData(&d);
      return rc;
    };
  };
  EXPECT_EQ(InChild(owners("Item $$WitemSeq for $$WitemOwnerIndividualName"), false), 0u);
  EXPECT_EQ(sink_->Session(1), "");
  EXPECT_EQ(InChild(owners("Bad\r\nBcc: spy@example.com")), QZ_INVALID_VALUE);
  EXPECT_EQ(sink_->Session(1), "");
  ASSERT_EQ(InChild(owners("Item $$WitemSeq for $$WitemOwnerIndividualName")), 0u);
  std::vector<std::string> heads;
  for (int n : {1, 2}) {
    const std::string m = sink_->Message(n);
    heads.push_back(m.substr(0, m.find("MIME-Version")));
  }
  std::sort(heads.begin(), heads.end());
  EXPECT_EQ(heads, (std::vector<std::string>{
                       "From: items@example.com\r\nSubject: =?UTF-8?B?SXRlbSA0IGZvciBBbm4=?=\r\nTo: ann@example.com\r\n",
                       "From: items@example.com\r\nSubject: =?UTF-8?B?SXRlbSA0IGZvciBKb2Fubg==?=\r\n"
                       "To: joann@example.com\r\n"}));
}

// The mail element of an intermediate event in the flow goes out with the
// event's own settings, and the event succeeds.
TEST_F(EngineMailTest, EventMail) {
  Proc(kProc);
  Act(kProc, 1, "P", "C");
  Act(kProc, 3, "V", "R", "eventtype = 'M'");
  Act(kProc, 4, "W", "N");
  Trans(kProc, 1, 1, 3, "C");
  Trans(kProc, 2, 3, 4);
  Ins("event", "svrid, procid, eventseq, actseq", Q(kSvrID) + ", " + std::to_string(kProc) + ", 3, 3");
  Exec("UPDATE " + In("event") + " SET msgimpltype = 'S' WHERE eventseq = 3");
  MailInfo(eEvent_InfoFile, 3, "To=\"ev@example.com\" Title=\"Event of $$ProcID\" Send=\"s@example.com\"");
  const std::uint32_t rc = InChild([](CQZEng* eng) {
    CEData proc(eng, "Procs"), acts(eng, "Act"), trans(eng, "Trans");
    const std::string where = " where procid = " + std::to_string(kProc);
    std::uint32_t r = proc.GetRecord(("select * from procs" + where).c_str());
    if (r == 0) r = acts.GetRecord(("select * from act" + where + " order by actseq").c_str());
    if (r == 0) r = trans.GetRecord(("select * from trans" + where + " order by transseq").c_str());
    if (r != 0) return r;
    VY_PROCARG arg{};
    arg.ulProcID = kProc;
    arg.ulActSeq = 3;
    arg.lpcEDataProc = &proc;
    arg.lpcEDataAct = &acts;
    arg.lpcEDataTrans = &trans;
    auto flow = std::make_unique<VY_FLOWCTLDATA>();
    flow->ulStartActSeq = 3;
    flow->ulMaxTraverseCnt = 1;
    UWORD finished = 0;
    return eng->wProcessIntermediateEvent(flow.get(), &arg, 0x200, 1, &finished);
  });
  EXPECT_EQ(rc, 0u);
  const std::string m = sink_->Message(1);
  EXPECT_EQ(m.substr(0, m.find("MIME-Version")),
            "From: s@example.com\r\nSubject: =?UTF-8?B?RXZlbnQgb2YgNTAw?=\r\nTo: ev@example.com\r\n");
  EXPECT_EQ(ProbeRows("select actseq, state from " + In("act") + " where actseq in (3, 4) order by 1"), "3|C;4|R");
}

// A sink that refuses the first session: the error line, then the retry
// that succeeds with its line.
class EngineMailRetryTest : public EngineMailTest {
 protected:
  std::vector<std::string> SinkArgs() override { return {"--fail-sessions", "1"}; }
};

TEST_F(EngineMailRetryTest, RefusedThenAccepted) {
  Proc(kProc);
  Act(kProc, kAct, "M", "R");
  AddPerson(kAnn);
  Recipient(kAct, 1, "T", "U", kAnn.id);
  MailInfo(eAct_InfoFile, kAct, "Title=\"t\" Send=\"s@example.com\"");
  ASSERT_EQ(SendMail(), 0u);
  EXPECT_EQ(sink_->Message(1), "");
  EXPECT_NE(sink_->Message(2).find("\r\nTo: ann@example.com\r\n"), std::string::npos);
  const std::string lines = ErrorLines();
  EXPECT_EQ(lines.substr(0, lines.find(",From=")),
            "ProcID=500,ActSeq=2,Error=4039,MailError=-5,MailErrorDesc=[SMTP response code '2XX' is expected for "
            "command 'MAIL FROM']");
  EXPECT_NE(lines.find("\nProcID=500,ActSeq=2,Error=0,RetryCount=1,From=s@example.com,To=ann@example.com,Cc=NULL,Subject=[t]\n"),
            std::string::npos)
      << lines;
}

// Every attempt refused: the first failure and two retries are logged, the
// last failure is the result; one mail per recipient stops at the first
// recipient whose mail fails.
class EngineMailRefusingTest : public EngineMailTest {
 protected:
  std::vector<std::string> SinkArgs() override { return {"--refuse", "joann@example.com"}; }
};

TEST_F(EngineMailRefusingTest, EveryAttemptRefused) {
  Proc(kProc);
  Act(kProc, kAct, "M", "R");
  for (const Person& p : {kAnn, kJoann, kSam}) AddPerson(p);
  Recipient(kAct, 1, "T", "U", kAnn.id);
  Recipient(kAct, 2, "T", "U", kJoann.id);
  Recipient(kAct, 3, "T", "U", kSam.id);
  MailInfo(eAct_InfoFile, kAct, "Title=\"t\" Send=\"s@example.com\"");
  EXPECT_EQ(InChild([](CQZEng* eng) { return eng->wSendMail(kProc, kAct, 0, 0, nullptr, nullptr, 0, 1, 0); }),
            QZ_ERROR_MAIL_SEND);
  EXPECT_EQ(sink_->Recipients(1), "ann@example.com");
  for (int n : {2, 3, 4}) EXPECT_EQ(sink_->Recipients(n), "joann@example.com") << n;
  EXPECT_EQ(sink_->Session(5), "");  // Sam: none
  std::string codes;
  const std::string lines = ErrorLines();
  for (std::size_t at = 0; (at = lines.find(",Error=", at)) != std::string::npos; ++at) {
    codes += lines.substr(at + 1, lines.find(',', at + 1) - at - 1) + ";";
  }
  EXPECT_EQ(codes, "Error=4039;Error=4039;Error=4039;") << lines;
}

// IgnoreErrorOnMailActivity: a failure is logged and becomes success.
class EngineMailIgnoreTest : public EngineMailTest {
 protected:
  std::string MailIni() override { return "IgnoreErrorOnMailActivity=true\n"; }
};

TEST_F(EngineMailIgnoreTest, FailureBecomesSuccess) {
  Proc(kProc);
  Act(kProc, kAct, "M", "R");
  MailInfo(eAct_InfoFile, kAct, "Send=\"s@example.com\" To=\"x@example.com\"");
  EXPECT_EQ(SendMail(), 0u);
  EXPECT_EQ(ErrorLines(), "ProcID=500,ActSeq=2,Error=4330,From=s@example.com,To=x@example.com,Cc=NULL,Subject=[NULL]\n");
  EXPECT_EQ(sink_->Session(1), "");
}

}  // namespace
