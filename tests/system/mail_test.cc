// Mail delivered to the SMTP sink (tests/peers/smtp_sink_main.cc), a real
// server process on loopback: the dialogue, authentication and STARTTLS,
// refusals and their result codes, and whole messages decoded back from the
// bytes the server received.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/support/mime_parts.h"
#include "server/support/qzmail.h"
#include "server/support/smtp_client.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"
#include "smtp_sink_fixture.h"

namespace {

using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

// The sink as a child process; its port is read from its first output line.
class SmtpSink {
 public:
  explicit SmtpSink(const std::vector<std::string>& args) {
    pid_ = qztest::StartSmtpSink(dir_.path(), args, &port_);
    EXPECT_GT(port_, 0) << "the sink did not start";
  }
  ~SmtpSink() { Finish(); }
  // The sink ends after its connections, its records complete; a sink still
  // waiting after 10 seconds is stopped.
  void Finish() const {
    if (done_) return;
    done_ = true;
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the sink did not end";
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  // The client's lines and the sink's markers of session n, in order.
  std::vector<std::string> ClientLines(int n = 1) const {
    Finish();
    std::vector<std::string> out;
    std::istringstream in(ReadFile(dir_.file("session-" + std::to_string(n) + ".txt")));
    for (std::string l; std::getline(in, l);)
      if (l.rfind("C: ", 0) == 0 || l.rfind("-- ", 0) == 0) out.push_back(l);
    return out;
  }
  std::string Raw(int n = 1) const {
    Finish();
    return ReadFile(dir_.file("data-" + std::to_string(n) + ".raw"));
  }
  std::string Message(int n = 1) const {
    Finish();
    return ReadFile(dir_.file("message-" + std::to_string(n) + ".eml"));
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  mutable bool done_ = false;
};

std::string HostName() {
  char h[129] = "";
  if (::gethostname(h, 128) != 0 || h[0] == '\0') return "localhost";
  return h;
}

// A program directory with server.ini; the body runs in a child process
// (settings are read once per process) with HOME inside the directory and
// standard output captured in out.txt.
class Installation {
 public:
  explicit Installation(const std::string& mailSection, const std::string& more = "") {
    std::filesystem::create_directories(dir_.file("home/system"));
    std::filesystem::create_directories(dir_.file("user"));
    WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + dir_.file("home") + "\n" + more + "[Mail]\n" + mailSection);
    WriteFile(dir_.file("home/system/qzsystem.ini"), "[Mail]\nMailContentTypeFormat=text/plain\n");
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  void Run(const std::function<void()>& body) const {
    std::string out = dir_.file("out.txt");
    int rc = qztest::RunInChild([&] {
      ::setenv("CORVANE", dir_.path().c_str(), 1);
      ::setenv("HOME", dir_.file("user").c_str(), 1);
      ASSERT_NE(std::freopen(out.c_str(), "w", stdout), nullptr);
      body();
      std::fflush(stdout);
    });
    // The child's own failure reports went to the captured output.
    EXPECT_EQ(rc, 0) << Output();
  }
  std::string Output() const { return ReadFile(dir_.file("out.txt")); }

 private:
  TempDir dir_;
};

std::string Base64(const std::string& s) {
  std::vector<char> out(s.size() * 2 + 8);
  KStrToB64(s.c_str(), out.data());
  return out.data();
}

TEST(SmtpDialogue, DeliversWithDotStuffingAndQuit) {
  SmtpSink sink({});
  Installation inst("TIMEOUT=5\n");
  std::string body = inst.file("body.eml");
  WriteFile(body, "Subject: t\r\n\r\nLine one\r\n.\r\n..two\r\nbare\n.three");
  inst.Run([&] {
    EXPECT_EQ(KEM_SendEMail("127.0.0.1", sink.port(), "Sender <a@example.com>", "b@example.com; c@example.com;",
                            nullptr, "", body.c_str(), 1),
              0);
  });
  EXPECT_FALSE(std::filesystem::exists(body)) << "the message file is removed after the send";
  std::vector<std::string> expected = {"C: HELO  " + HostName(),
                                       "C: MAIL FROM: <a@example.com>",
                                       "C: RCPT TO: <b@example.com> ",
                                       "C: RCPT TO: <c@example.com> ",
                                       "C: DATA",
                                       "-- DATA 51 bytes",
                                       "C: QUIT"};
  EXPECT_EQ(sink.ClientLines(), expected);
  EXPECT_EQ(sink.Raw(), "Subject: t\r\n\r\nLine one\r\n..\r\n...two\r\nbare\r\n..three\r\n.\r\n");
  EXPECT_EQ(sink.Message(), "Subject: t\r\n\r\nLine one\r\n.\r\n..two\r\nbare\r\n.three\r\n");
}

TEST(SmtpDialogue, PerUserSenderAndRecipientOption) {
  SmtpSink sink({});
  Installation inst("TIMEOUT=5\n");
  std::filesystem::create_directories(inst.file("user/bin"));
  WriteFile(inst.file("user/bin/ksendemail2.ini"), "[SEND]\nMAIL-FROM=default@example.com\nRCPT-TO-OPT=NOTIFY=NEVER\n");
  std::string body = inst.file("body.eml");
  WriteFile(body, "x\r\n");
  inst.Run([&] {
    EXPECT_EQ(KEM_SendEMail("127.0.0.1", sink.port(), nullptr, "b@example.com", nullptr, nullptr, body.c_str(), 1), 0);
  });
  std::vector<std::string> expected = {"C: HELO  " + HostName(), "C: MAIL FROM: <default@example.com>",
                                       "C: RCPT TO: <b@example.com> NOTIFY=NEVER", "C: DATA", "-- DATA 5 bytes",
                                       "C: QUIT"};
  EXPECT_EQ(sink.ClientLines(), expected);
}

// Refusals by the server and by the sender itself, with the result codes
// that CQZMail reports.
TEST(SmtpDialogue, RefusalsGiveTheirCodes) {
  struct Case {
    const char* name;
    std::vector<std::string> sinkArgs;
    const char* from;
    const char* to;
    const char* cc;
    int expected;
    std::vector<std::string> lines;
  } cases[] = {
      {"refused recipient",
       {"--refuse", "bad@example.com"},
       "a@example.com",
       "good@example.com;bad@example.com",
       nullptr,
       KEM_ERR_RCPT,
       {"C: HELO  " + HostName(), "C: MAIL FROM: <a@example.com>", "C: RCPT TO: <good@example.com> ",
        "C: RCPT TO: <bad@example.com> ", "C: QUIT"}},
      {"refused Cc",
       {"--refuse", "bad@example.com"},
       "a@example.com",
       "good@example.com",
       "bad@example.com",
       KEM_ERR_RCPT,
       {"C: HELO  " + HostName(), "C: MAIL FROM: <a@example.com>", "C: RCPT TO: <good@example.com> ",
        "C: RCPT TO: <bad@example.com> ", "C: QUIT"}},
      {"552 size",
       {"--after-data", "552 5.3.4 Message size exceeds fixed maximum message size"},
       "a@example.com",
       "b@example.com",
       nullptr,
       KEM_ERR_SIZE,
       {"C: HELO  " + HostName(), "C: MAIL FROM: <a@example.com>", "C: RCPT TO: <b@example.com> ", "C: DATA",
        "-- DATA 5 bytes"}},
      {"other reply after data",
       {"--after-data", "554 5.7.1 rejected by policy"},
       "a@example.com",
       "b@example.com",
       nullptr,
       KEM_ERR_DELIVERY,
       {"C: HELO  " + HostName(), "C: MAIL FROM: <a@example.com>", "C: RCPT TO: <b@example.com> ", "C: DATA",
        "-- DATA 5 bytes"}},
      {"line break in an address",
       {},
       "a@example.com",
       "b@example.com>\r\nRCPT TO: <evil@example.com",
       nullptr,
       KEM_ERR_RCPT,
       {"C: HELO  " + HostName(), "C: MAIL FROM: <a@example.com>", "C: QUIT"}},
      {"line break in the sender",
       {},
       "a@example.com>\r\nRCPT TO: <evil@example.com",
       "b@example.com",
       nullptr,
       KEM_ERR_FROM,
       {"C: HELO  " + HostName()}},
      {"a list that looks like a path is a list of addresses",
       {},
       "a@example.com",
       "/etc/hostname",
       nullptr,
       0,
       {"C: HELO  " + HostName(), "C: MAIL FROM: <a@example.com>", "C: RCPT TO: </etc/hostname> ", "C: DATA",
        "-- DATA 5 bytes", "C: QUIT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpSink sink(c.sinkArgs);
    Installation inst("TIMEOUT=5\n");
    std::string body = inst.file("body.eml");
    WriteFile(body, "x\r\n");
    inst.Run([&] { EXPECT_EQ(KEM_SendEMail("localhost", sink.port(), c.from, c.to, c.cc, nullptr, body.c_str(), 1), c.expected); });
    EXPECT_EQ(sink.ClientLines(), c.lines);
    if (c.expected == KEM_ERR_RCPT) {
      EXPECT_EQ(sink.Raw(), "") << "nothing is delivered";
    }
  }
}

TEST(SmtpDialogue, NoConnectionGivesMinusTwo) {
  int port;
  {
    SmtpSink sink({"--count", "0"});
    port = sink.port();
  }
  Installation inst("");
  std::string body = inst.file("body.eml");
  inst.Run([&] {
    WriteFile(body, "x\r\n");
    EXPECT_EQ(KEM_SendEMail("127.0.0.1", port, "a@example.com", "b@example.com", nullptr, nullptr, body.c_str(), 1),
              KEM_ERR_CONNECT);
    WriteFile(body, "x\r\n");
    EXPECT_EQ(KEM_SendEMail("127.0.0.1", 0, "a@example.com", "b@example.com", nullptr, nullptr, body.c_str(), 1),
              KEM_ERR_CONNECT);
    EXPECT_EQ(KHostConnect("127.0.0.1", 0), -3);
    EXPECT_EQ(KHostConnect("no-such-host.invalid", 25), -2);
    EXPECT_STREQ(GetMailDescByErrorCode(KEM_ERR_CONNECT), "General Error. Perhaps cannot connect to SMTP server?");
  });
  EXPECT_FALSE(std::filesystem::exists(body));
}

// AUTH LOGIN: over STARTTLS when offered, in clear text only when configured,
// never without a checked certificate unless configured; the password never
// reaches the log, not even in debug output.
TEST(SmtpDialogue, AuthenticationOnlyOverTlsOrAsConfigured) {
  const std::string password = "Pa55-word-of-thirty-characters";
  ASSERT_EQ(password.size(), 30u);
  const std::string user = "mailer";
  const std::string auth = "SMTP_AUTH=TRUE\nAUTH_USERNAME=" + user + "\nAUTH_PASSWORD=" + password + "\nTIMEOUT=2\n";
  const std::string ehlo = "C: EHLO " + HostName();
  struct Case {
    const char* name;
    std::vector<std::string> sinkArgs;
    std::string settings;
    int expected;
    std::vector<std::string> lines;
  } cases[] = {
      {"clear text allowed by setting",
       {"--auth", user + ":" + password},
       auth + "SMTP_AUTH_CLEARTEXT=TRUE\n",
       0,
       {ehlo, "C: AUTH LOGIN", "C: " + Base64(user), "C: " + Base64(password), "C: MAIL FROM: <a@example.com>",
        "C: RCPT TO: <b@example.com> ", "C: DATA", "-- DATA 5 bytes", "C: QUIT"}},
      {"clear text not allowed",
       {"--auth", user + ":" + password},
       auth,
       KEM_ERR_HELO,
       {ehlo}},
      {"wrong password",
       {"--auth", user + ":other"},
       auth + "SMTP_AUTH_CLEARTEXT=TRUE\n",
       KEM_ERR_HELO,
       {ehlo, "C: AUTH LOGIN", "C: " + Base64(user), "C: " + Base64(password)}},
      {"STARTTLS offered",
       {"--auth", user + ":" + password, "--starttls", "1"},
       auth + "SMTP_TLS_VERIFY=FALSE\n",
       0,
       {ehlo, "C: STARTTLS", "-- TLS", ehlo, "C: AUTH LOGIN", "C: " + Base64(user), "C: " + Base64(password),
        "C: MAIL FROM: <a@example.com>", "C: RCPT TO: <b@example.com> ", "C: DATA", "-- DATA 5 bytes", "C: QUIT"}},
      {"STARTTLS with an unverifiable certificate",
       {"--auth", user + ":" + password, "--starttls", "1"},
       auth,
       KEM_ERR_HELO,
       {ehlo, "C: STARTTLS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpSink sink(c.sinkArgs);
    Installation inst(c.settings);
    WriteFile(inst.file("_DEBUG_QZMAIL"), "");
    std::string body = inst.file("body.eml");
    WriteFile(body, "x\r\n");
    inst.Run([&] {
      EXPECT_EQ(UseSMTPAuth(), 1);
      EXPECT_EQ(KEM_SendEMail("127.0.0.1", sink.port(), "a@example.com", "b@example.com", nullptr, nullptr,
                              body.c_str(), 1),
                c.expected);
    });
    EXPECT_EQ(sink.ClientLines(), c.lines);
    std::string log = inst.Output();
    EXPECT_NE(log.find("Send=EHLO"), std::string::npos) << "debug output is on";
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find(Base64(password)), std::string::npos);
  }
}

// --- Whole messages through CQZMail ----------------------------------------

std::string Unfold(const std::string& headers) {
  std::string out;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if ((headers[i] == '\r' || headers[i] == '\n') && i + 1 < headers.size()) {
      std::size_t j = i;
      while (j < headers.size() && (headers[j] == '\r' || headers[j] == '\n')) ++j;
      if (j < headers.size() && (headers[j] == ' ' || headers[j] == '\t') && j - i <= 2) {
        i = j;  // folded: drop the line break, keep the blank
        out += ' ';
        continue;
      }
    }
    out += headers[i];
  }
  return out;
}

struct Part {
  std::map<std::string, std::string> headers;
  std::string body;
};

// Headers (unfolded, by name) and body of a message or part.
Part Split(const std::string& text) {
  Part p;
  std::size_t end = text.find("\r\n\r\n");
  std::string head = Unfold(text.substr(0, end));
  p.body = end == std::string::npos ? "" : text.substr(end + 4);
  std::istringstream in(head);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    std::size_t colon = l.find(": ");
    if (colon != std::string::npos) p.headers[l.substr(0, colon)] = l.substr(colon + 2);
  }
  return p;
}

std::string DecodeB64(const std::string& s) {
  int len = 0;
  unsigned char* b = KB64ToBin(s.data(), static_cast<int>(s.size()), &len);
  EXPECT_NE(b, nullptr);
  std::string out(reinterpret_cast<char*>(b), static_cast<std::size_t>(len));
  VyFree(b);
  return out;
}

// Decodes RFC 2047 words; adjacent words are joined.
std::string DecodeWords(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  bool lastWasWord = false;
  while (i < text.size()) {
    std::size_t start = text.find("=?", i);
    std::string between = text.substr(i, start == std::string::npos ? std::string::npos : start - i);
    if (!(lastWasWord && between.find_first_not_of(" \t\r\n") == std::string::npos)) out += between;
    if (start == std::string::npos) break;
    std::size_t q1 = text.find('?', start + 2);
    char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(text[q1 + 1])));
    std::size_t stop = text.find("?=", q1 + 3);
    std::string payload = text.substr(q1 + 3, stop - q1 - 3);
    if (kind == 'B') {
      out += DecodeB64(payload);
    } else {
      for (std::size_t k = 0; k < payload.size(); ++k) {
        if (payload[k] == '_') out += ' ';
        else if (payload[k] == '=') out += static_cast<char>(std::stoi(payload.substr(k + 1, 2), nullptr, 16)), k += 2;
        else out += payload[k];
      }
    }
    i = stop + 2;
    lastWasWord = true;
  }
  return out;
}

std::string Param(const std::string& header, const std::string& name) {
  std::size_t p = header.find(name + "=");
  if (p == std::string::npos) return "";
  std::string v = header.substr(p + name.size() + 1);
  if (!v.empty() && v[0] == '"') return v.substr(1, v.find('"', 1) - 1);
  return v.substr(0, v.find(';'));
}

TEST(MailMessage, AttachmentsAndEncodedHeadersDecodeBackAsSent) {
  SmtpSink sink({});
  Installation inst("MTAHOST=127.0.0.1\nMTAPORT=" + std::to_string(sink.port()) + "\nMailSentLog=" +
                        std::string() + "LOGDIR/sent.log\nTIMEOUT=5\n",
                    "[XMLEncoding]\nENCODING_MODE=UTF-8\n");
  // The sent-mail log lies in the installation directory.
  std::string ini = ReadFile(inst.file("server.ini"));
  ini.replace(ini.find("LOGDIR"), 6, inst.file(""));
  WriteFile(inst.file("server.ini"), ini);

  const std::string subject = "Re: R\xC3\xA9sum\xC3\xA9 des t\xC3\xA2""ches \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
                              "et une ligne assez longue pour deux mots encod\xC3\xA9s";
  const std::string message = "Bonjour,\r\n.\r\nLigne avec \xC3\xA9 et une fin.\r\n";
  std::string binary;
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 131) & 0xFF);
  WriteFile(inst.file("data.bin"), binary);
  WriteFile(inst.file("notes.txt"), ".dot first\r\n");
  const std::string japaneseName = "\xE6\x97\xA5\xE6\x9C\xAC.txt";

  inst.Run([&] {
    CQZMail mail;
    EXPECT_STREQ(mail.m_szSMTPHost, "localhost");
    EXPECT_STREQ(mail.m_szCharSet, "utf-8");
    EXPECT_STREQ(mail.m_szContentType, "text/plain; charset=utf-8");
    ASSERT_EQ(mail.PutFrom("Workflow <wf@example.com>"), 0u);
    ASSERT_EQ(mail.PutTo("to1@example.com;"), 0u);
    ASSERT_EQ(mail.PutTo("to2@example.com"), 0u);
    ASSERT_EQ(mail.PutCc("cc@example.com"), 0u);
    ASSERT_EQ(mail.PutBcc("hidden@example.com"), 0u);
    ASSERT_EQ(mail.PutSubject(subject.c_str()), 0u);
    ASSERT_EQ(mail.PutBody(message.c_str()), 0u);
    ASSERT_EQ(mail.PutAttach(inst.file("data.bin").c_str()), 0u);
    ASSERT_EQ(mail.PutAttach(inst.file("notes.txt").c_str(), japaneseName.c_str()), 0u);
    EXPECT_EQ(mail.Send(7u, 3u), 0u);
  });

  std::vector<std::string> lines = sink.ClientLines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[1], "C: MAIL FROM: <wf@example.com>");
  EXPECT_EQ(lines[2], "C: RCPT TO: <to1@example.com> ");
  EXPECT_EQ(lines[3], "C: RCPT TO: <to2@example.com> ");
  EXPECT_EQ(lines[4], "C: RCPT TO: <cc@example.com> ");
  EXPECT_EQ(lines[5], "C: RCPT TO: <hidden@example.com> ");

  Part msg = Split(sink.Message());
  EXPECT_EQ(msg.headers["From"], "Workflow <wf@example.com>");
  EXPECT_EQ(msg.headers["To"], "to1@example.com;to2@example.com");
  EXPECT_EQ(msg.headers["Cc"], "cc@example.com");
  EXPECT_EQ(msg.headers.count("Bcc"), 0u);
  EXPECT_EQ(msg.headers["MIME-Version"], "1.0");
  EXPECT_EQ(msg.headers["Subject"].rfind("=?UTF-8?B?", 0), 0u);
  EXPECT_EQ(DecodeWords(msg.headers["Subject"]), subject);
  std::string boundary = Param(msg.headers["Content-Type"], "boundary");
  ASSERT_EQ(boundary.rfind("boundary.", 0), 0u);
  EXPECT_EQ(msg.headers["Content-Type"], "multipart/mixed; boundary=" + boundary);

  std::vector<Part> parts;
  std::string rest = msg.body;
  std::string sep = "--" + boundary + "\r\n";
  std::size_t pos = rest.find(sep);
  ASSERT_EQ(pos, 0u);
  std::size_t close = rest.find("--" + boundary + "--\r\n");
  ASSERT_NE(close, std::string::npos);
  while (pos < close) {
    std::size_t next = rest.find("--" + boundary, pos + sep.size());
    parts.push_back(Split(rest.substr(pos + sep.size(), next - pos - sep.size())));
    pos = next;
  }
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].headers["Content-Type"], "text/plain; charset=utf-8");
  EXPECT_EQ(parts[0].headers["Content-Transfer-Encoding"], "base64");
  EXPECT_EQ(DecodeB64(parts[0].body), message);
  EXPECT_EQ(parts[1].headers["Content-Disposition"], "attachment; filename=\"data.bin\"");
  EXPECT_EQ(DecodeB64(parts[1].body), binary);
  EXPECT_EQ(DecodeWords(Param(parts[2].headers["Content-Disposition"], "filename")), japaneseName);
  EXPECT_EQ(DecodeWords(Param(parts[2].headers["Content-Type"], "name")), japaneseName);
  EXPECT_EQ(DecodeB64(parts[2].body), ".dot first\r\n");

  // The sent-mail log of today: one entry, the Bcc list left out.
  std::time_t now = std::time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  char name[64];
  std::snprintf(name, sizeof name, "sent_%d%02d%02d.log", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  std::string log = ReadFile(inst.file(name));
  std::istringstream in(log);
  std::vector<std::string> entry;
  for (std::string l; std::getline(in, l);) entry.push_back(l.size() > 20 ? l.substr(20) : l);
  std::vector<std::string> expected = {
      "SendEMail: [ulProcID=7, ulActSeq=3]",
      "Subject: [" + subject + "]",
      "From: [Workflow <wf@example.com>]",
      "To: [to1@example.com;to2@example.com]",
      "Cc: [cc@example.com]",
      "Message: [Bonjour, . Ligne avec \xC3\xA9 et une fin. ]",
      "Attachment1: 70000 byte(s), [data.bin]",
      "Attachment2: 12 byte(s), [" + japaneseName + "]",
  };
  EXPECT_EQ(entry, expected);
  EXPECT_EQ(log.find("hidden@example.com"), std::string::npos);
}

TEST(MailMessage, FailedDialogueKeepsTheSmtpResult) {
  SmtpSink sink({"--refuse", "bad@example.com"});
  Installation inst("MTAPORT=" + std::to_string(sink.port()) + "\nTIMEOUT=5\n");
  inst.Run([&] {
    CQZMail mail;
    EXPECT_EQ(mail.Send("a@example.com", "bad@example.com", "", "", "Subject", "Body"), static_cast<std::uint32_t>(4039));
    int code = 0;
    char desc[128] = "";
    mail.GetErrorInfo(&code, desc);
    EXPECT_EQ(code, KEM_ERR_RCPT);
    EXPECT_STREQ(desc, "Error in To, Cc or Bcc");
  });
}

TEST(MailMessage, UnwritableSentLogDoesNotFailASentMail) {
  SmtpSink sink({});
  Installation inst("MTAPORT=" + std::to_string(sink.port()) + "\nTIMEOUT=5\nMailSentLog=/nonexistent-dir/x.log\n");
  inst.Run([&] {
    CQZMail mail;
    EXPECT_EQ(mail.Send("a@example.com", "b@example.com", "", "", "Subject", "Body"), 0u);
  });
  EXPECT_NE(inst.Output().find("Cannot open mail log file[/nonexistent-dir/x_"), std::string::npos);
  EXPECT_NE(sink.Message().find("Subject: Subject\r\n"), std::string::npos);
}

}  // namespace
