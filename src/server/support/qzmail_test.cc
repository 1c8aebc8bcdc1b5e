/*
 * Checks mail building up to the rendered message and the converters behind it, comparing whole
 * strings byte for byte. A test that depends on settings creates an Installation with the ini text
 * it needs and builds its CQZMail inside Run, so that the constructor meets exactly those
 * settings. There it fills the object through the puts and either reads the public fields or has
 * Render write the message and return it with a fixed boundary. The converter and replacement
 * tests at the end call the free functions directly and need no installation. Iconv supplies the C
 * library's result as the reference for the Japanese conversion.
 */
#include "server/support/qzmail.h"

#include <iconv.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

using qztest::ReadFile;
using qztest::WriteFile;

// Program directory with server.ini and qzsystem.ini; the settings are read
// once per process, so each body runs in a fresh child.
class Installation : public qztest::ProgramDir {
 public:
  // The section header is put in front of the server.ini text only, so mail holds bare key lines.
  // The system text goes through unchanged and must bring its own section header.
  Installation(const std::string& mail, const std::string& system = "") : ProgramDir("[Mail]\n" + mail, system) {}
};

// The rendered message with its boundary text replaced by "B".
std::string Render(CQZMail& mail, const std::string& path, int allowEmptySubject) {
  // A failed rendering is recorded but does not stop the function, so the caller's comparison then
  // fails as well.
  EXPECT_EQ(mail.MakeMIMEBody(path.c_str(), allowEmptySubject), 0u);
  std::string text = ReadFile(path);
  // The dot matters: the header parameter reads "boundary=", so the search passes over it and
  // finds the boundary's own text. The first match must be the one in the Content-Type header,
  // where the text runs to the line end; a subject or address holding "boundary." would be picked
  // instead.
  std::size_t p = text.find("boundary.");
  if (p == std::string::npos) return text;
  std::string b = text.substr(p, text.find_first_of("\r\n", p) - p);
  // Each search starts again at the beginning. The loop still ends, because "B" cannot contain the
  // longer text it replaces.
  for (std::size_t q; (q = text.find(b)) != std::string::npos;) text.replace(q, b.size(), "B");
  return text;
}

// All cases share one object, so the checks after the loop also prove that a refused put stores
// nothing and leaves the object usable.
TEST(MailPut, RefusesWhatCannotGoIntoHeadersOrCommands) {
  Installation inst("");
  inst.Run([] {
    CQZMail m;
    struct Case {
      const char* name;
      // The lambdas hold m by reference and run only in the loop below, so a put happens when its
      // case is reached, not when the table is built.
      std::function<std::uint32_t()> put;
      std::uint32_t rc;
    } cases[] = {
        {"null sender", [&] { return m.PutFrom(nullptr); }, QZ_ERROR_EMPTY_MAIL_SENDER},
        {"empty sender", [&] { return m.PutFrom(""); }, QZ_ERROR_EMPTY_MAIL_SENDER},
        {"null To", [&] { return m.PutTo(nullptr); }, QZ_ERROR_EMPTY_MAIL_TO},
        {"empty To", [&] { return m.PutTo(""); }, QZ_ERROR_EMPTY_MAIL_TO},
        {"null subject", [&] { return m.PutSubject(nullptr); }, QZ_ERROR_EMPTY_MAIL_SUBJECT},
        {"CR in sender", [&] { return m.PutFrom("a@x\rBcc: b@x"); }, QZ_INVALID_VALUE},
        {"LF in To", [&] { return m.PutTo("a@x\nBcc: b@x"); }, QZ_INVALID_VALUE},
        {"LF in Cc", [&] { return m.PutCc("a@x\n"); }, QZ_INVALID_VALUE},
        {"LF in Bcc", [&] { return m.PutBcc("a@x\n"); }, QZ_INVALID_VALUE},
        {"LF in Reply-To", [&] { return m.PutReplyTo("a@x\n"); }, QZ_INVALID_VALUE},
        {"CRLF in subject", [&] { return m.PutSubject("Hi\r\nBcc: b@x"); }, QZ_INVALID_VALUE},
        {"missing attachment", [&] { return m.PutAttach("/nonexistent/file"); }, QZ_NO_SUCH_FILE},
        {"LF in attachment name", [&] { return m.PutAttach("/etc/hostname", "a\nb"); }, QZ_INVALID_VALUE},
        {"null Cc ignored", [&] { return m.PutCc(nullptr); }, 0u},
        {"null body ignored", [&] { return m.PutBody(nullptr); }, 0u},
    };
    for (const auto& c : cases) EXPECT_EQ(c.put(), c.rc) << c.name;
    // The sender, To and subject cases in the table are all refusals, so these fields must still
    // be null. A successful case added for one of them would break these lines.
    EXPECT_EQ(m.m_pszFrom, nullptr);
    EXPECT_EQ(m.m_pszToList, nullptr);
    EXPECT_EQ(m.m_pszSubject, nullptr);
    EXPECT_EQ(m.m_ulNumAttachFiles, 0u);
    // Two puts join without a separator, "one" and "two" giving "onetwo"; a separator added inside
    // PutTo would double the one its callers write.
    EXPECT_EQ(m.PutTo("one"), 0u);
    EXPECT_EQ(m.PutTo("two"), 0u);
    EXPECT_STREQ(m.m_pszToList, "onetwo");
  });
}

// Covers the defaults, the spellings that become "localhost" in either letter case, and a foreign
// host kept as given. The log name takes the date before its extension, or at its end when it has
// none.
TEST(MailSettings, HostPortAndSentLogName) {
  struct Case {
    std::string mail;
    const char* host;
    int port;
    std::string log;  // expected log path with YYYYMMDD for today
  } cases[] = {
      {"", "localhost", 25, ""},
      {"MTAHOST=127.0.0.1\nMTAPORT=2525\nMailSentLog=/logs/mail.log\n", "localhost", 2525, "/logs/mail_YYYYMMDD.log"},
      {"MTAHOST=LOCALHOST\nMailSentLog=/logs/maillog\n", "localhost", 25, "/logs/maillog_YYYYMMDD"},
      {"MTAHOST=mx.example.com\n", "mx.example.com", 25, ""},
  };
  std::time_t now = std::time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  char today[48];
  // tm_year counts from 1900 and tm_mon from 0, so 125, 0 and 7 print as 20250107. The zero
  // padding keeps the date at eight digits.
  std::snprintf(today, sizeof today, "%d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  // The case is copied because the placeholder in its log path is overwritten with today's date.
  // An empty log has no placeholder and stays empty, which is the expectation when no log is
  // configured.
  for (auto c : cases) {
    std::size_t p = c.log.find("YYYYMMDD");
    if (p != std::string::npos) c.log.replace(p, 8, today);
    Installation inst(c.mail);
    inst.Run([&] {
      CQZMail m;
      EXPECT_STREQ(m.m_szSMTPHost, c.host);
      EXPECT_EQ(m.m_nSMTPPort, c.port);
      EXPECT_STREQ(m.m_szCharSet, "us-ascii");
      EXPECT_STREQ(m.m_szContentType, "text/html; charset=us-ascii");
      // Filled with "x" beforehand, so that the cases expecting "" show that the function really
      // writes an empty string and does not just leave the buffer alone.
      char path[257] = "x";
      CQZMail::GetEmailLogFileName(path);
      EXPECT_EQ(path, c.log);
    });
  }
}

// One object is rendered several times, which shows that rendering does not use up its texts. It
// has a Cc but no To, and the To line is still expected, with an empty value.
TEST(MailRender, MixedMessageHeaders) {
  Installation inst("CHARSET=iso-8859-1\n");
  inst.Run([&] {
    CQZMail m;
    ASSERT_EQ(m.PutFrom("a@example.com"), 0u);
    ASSERT_EQ(m.PutCc("c@example.com"), 0u);
    ASSERT_EQ(m.PutReplyTo("r@example.com"), 0u);
    ASSERT_EQ(m.PutBody("abc"), 0u);
    const std::string head = "From: a@example.com\r\n";
    // Kept apart from the From line because the Subject line, when there is one, stands between
    // the two. YWJj is the base64 form of the three bytes "abc", which need no padding.
    const std::string rest =
        "To: \r\n"
        "Reply-To: r@example.com\r\n"
        "Cc: c@example.com\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=B\r\n"
        "\r\n"
        "--B\r\n"
        "Content-Type: text/html; charset=iso-8859-1\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "YWJj\r\n"
        "\r\n"
        "--B--\r\n";
    std::string path = inst.file("m.eml");
    // With empty subjects allowed the Subject line is left out altogether; with 0 the next call
    // expects the text "No Subject" in its place.
    EXPECT_EQ(Render(m, path, 1), head + rest);
    EXPECT_EQ(Render(m, path, 0), head + "Subject: No Subject\r\n" + rest);
    // E9 is one byte beyond ASCII, so the subject becomes a Q encoded word labelled with the
    // configured charset: the byte turns into =E9 and the space into an underscore.
    ASSERT_EQ(m.PutSubject("caf\xE9 ok"), 0u);
    EXPECT_EQ(Render(m, path, 0), head + "Subject: =?iso-8859-1?Q?caf=E9_ok?=\r\n" + rest);
    m.Reset();
    // Reset has dropped the sender, and rendering without one fails with the same code that
    // PutFrom gives for an empty text.
    EXPECT_EQ(m.MakeMIMEBody(path.c_str()), QZ_ERROR_EMPTY_MAIL_SENDER);
    // Without To and Cc nothing is sent.
    ASSERT_EQ(m.PutFrom("a@example.com"), 0u);
    EXPECT_EQ(m.Send(), QZ_ERROR_EMPTY_MAIL_TO);
  });
}

// The label of a mail's texts fits their bytes: with the default charset
// (us-ascii) plain ASCII says us-ascii or goes unencoded, and a subject,
// body or attachment name holding any other byte is UTF-8, each text by
// its own bytes; the configured UTF-8 labels every mail UTF-8. The whole
// message, byte for byte.
TEST(MailRender, TheCharsetLabelFitsTheBytes) {
  // The literal is split before the "e" because a hex escape takes in every hex digit that
  // follows; unsplit, \x9Fe would be read as one escape.
  const std::string kGruss = "Gr\xC3\xBC\xC3\x9F" "e \xCE\xA9";  // "Grüße Ω" in UTF-8
  struct Case {
    const char* name;
    std::string mail;  // server.ini [Mail]
    std::string subject, body, attachName;
    std::string subjectLine, typeLine, bodyB64, attachLines;
  };
  const std::string attach = "Content-Type: application/octet-stream; name=\"";
  // In the encoded-word case the subject is pure ASCII but holds "=?", which a mail reader could
  // take for the start of an encoded word. It is therefore encoded itself, = as =3D and ? as =3F,
  // giving x=3D=3Fy.
  const Case cases[] = {
      {"ASCII, default charset", "", "Order 500", "Step a", "", "Subject: Order 500\r\n",
       "text/html; charset=us-ascii", "U3RlcCBh", ""},
      {"ASCII with an encoded-word opener", "", "x=?y", "Step a", "", "Subject: =?us-ascii?Q?x=3D=3Fy?=\r\n",
       "text/html; charset=us-ascii", "U3RlcCBh", ""},
      {"UTF-8 subject and body, default charset", "", "Order 500 of " + kGruss, "Step " + kGruss, "",
       "Subject: =?UTF-8?B?T3JkZXIgNTAwIG9mIEdyw7zDn2Ugzqk=?=\r\n", "text/html; charset=UTF-8",
       "U3RlcCBHcsO8w59lIM6p", ""},
      {"UTF-8 body alone, default charset", "", "Order 500", "Step " + kGruss, "", "Subject: Order 500\r\n",
       "text/html; charset=UTF-8", "U3RlcCBHcsO8w59lIM6p", ""},
      {"UTF-8 attachment name alone, default charset", "", "Order 500", "Step a", "Gr\xC3\xBC\xC3\x9F" "e.txt",
       "Subject: Order 500\r\n", "text/html; charset=us-ascii", "U3RlcCBh",
       attach + "=?UTF-8?B?R3LDvMOfZS50eHQ=?=\"\r\n"
                "Content-Disposition: attachment; filename=\"=?UTF-8?B?R3LDvMOfZS50eHQ=?=\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\naGk=\r\n\r\n"},
      {"us-ascii in capitals", "CHARSET=US-ASCII\n", kGruss, kGruss, "", "Subject: =?UTF-8?B?R3LDvMOfZSDOqQ==?=\r\n",
       "text/html; charset=UTF-8", "R3LDvMOfZSDOqQ==", ""},
      {"ASCII, configured UTF-8", "CHARSET=UTF-8\n", "Order 500", "Step a", "",
       "Subject: =?UTF-8?B?T3JkZXIgNTAw?=\r\n", "text/html; charset=UTF-8", "U3RlcCBh", ""},
      {"UTF-8, configured UTF-8", "CHARSET=UTF-8\n", kGruss, kGruss, "", "Subject: =?UTF-8?B?R3LDvMOfZSDOqQ==?=\r\n",
       "text/html; charset=UTF-8", "R3LDvMOfZSDOqQ==", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(c.mail);
    const std::string file = inst.file("hi.txt");
    // The file has to exist before PutAttach runs, or the put is refused. Its two bytes "hi"
    // appear as aGk= in the attachment case.
    WriteFile(file, "hi");
    inst.Run([&] {
      CQZMail m;
      ASSERT_EQ(m.PutFrom("a@example.com"), 0u);
      ASSERT_EQ(m.PutTo("b@example.com"), 0u);
      ASSERT_EQ(m.PutSubject(c.subject.c_str()), 0u);
      ASSERT_EQ(m.PutBody(c.body.c_str()), 0u);
      // An empty attachName means a mail without attachment; attachLines must then be empty too,
      // since it decides below whether another part is expected.
      if (!c.attachName.empty()) {
        ASSERT_EQ(m.PutAttach(file.c_str(), c.attachName.c_str()), 0u);
      }
      const std::string message = Render(m, inst.file("m.eml"), 0);
      EXPECT_EQ(message, "From: a@example.com\r\n" + c.subjectLine +
                             "To: b@example.com\r\n"
                             "MIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=B\r\n"
                             "\r\n"
                             "--B\r\n"
                             "Content-Type: " + c.typeLine + "\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "\r\n" + c.bodyB64 + "\r\n"
                             "\r\n" + (c.attachLines.empty() ? "" : "--B\r\n" + c.attachLines) + "--B--\r\n");
      EXPECT_EQ(message.find("unknown-8bit"), std::string::npos);
    });
  }
}

// The plain-text setting comes from the second ini text and the Japanese one from the first.
// Together they give a multipart/alternative message with the same body twice, first as unencoded
// text/plain and then as base64 text/html.
TEST(MailRender, JapaneseAlternativeMessage) {
  Installation inst("UseJISCodeForJapanese=true\nCHARSET=iso-2022-jp\n",
                    "[Mail]\nMailContentTypeFormat=text/plain\n");
  inst.Run([&] {
    CQZMail m;
    ASSERT_TRUE(m.m_bUseJISCodeForJapanese);
    ASSERT_EQ(m.PutFrom("a@example.com"), 0u);
    ASSERT_EQ(m.PutTo("b@example.com"), 0u);
    // Shift_JIS for the two characters of "Japan".
    ASSERT_EQ(m.PutSubject("\x93\xfa\x96\x7b"), 0u);
    // The conversion happens in the put, so the field already holds ISO-2022-JP. The bytes 93 FA
    // become 46 7C, "F|", and 96 7B become 4B 5C, "K\", between the escape sequences that enter
    // the two-byte set and return to ASCII.
    EXPECT_EQ(std::string(m.m_pszSubject), "\x1b$BF|K\\\x1b(B");
    ASSERT_EQ(m.PutBody("line<BR>two"), 0u);
    EXPECT_EQ(Render(m, inst.file("m.eml"), 0),
              "From: a@example.com\r\n"
              "Subject: =?iso-2022-jp?B?GyRCRnxLXBsoQg==?=\r\n"
              "To: b@example.com\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: multipart/alternative; boundary=B\r\n"
              "\r\n"
              "--B\r\n"
              "Content-Type: text/plain; charset=iso-2022-jp\r\n"
              "Content-Transfer-Encoding: 8Bit\r\n"
              "\r\n"
              "line<BR>two\r\n"
              "--B\r\n"
              "Content-Type: text/html; charset=iso-2022-jp\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "bGluZTxCUj50d28=\r\n"
              "\r\n"
              "--B--\r\n");
  });
}

// Converts a whole text with the C library. A failure is recorded as a test failure, but the
// function runs on.
std::string Iconv(const std::string& in, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  EXPECT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<std::size_t>(-1));
  // A call without input writes what is needed to return to the initial state. For ISO-2022-JP
  // that is the escape back to ASCII, which a text ending in a Japanese character would otherwise
  // lack.
  EXPECT_NE(iconv(cd, nullptr, nullptr, &dst, &dstLeft), static_cast<std::size_t>(-1));
  iconv_close(cd);
  // dstLeft counts the bytes not written, so the rest is the length of the result; the zero
  // filling is cut off.
  out.resize(out.size() - dstLeft);
  return out;
}

TEST(MailJis, ShiftJisToIso2022Jp) {
  // Full-width text of many rows against the C library's converter.
  const std::string utf8 =
      "Mail \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 "
      "\xE6\xBC\xA2\xE5\xAD\x97\xEF\xBC\xA1\xE2\x97\x8B\xE9\xBE\xA0 end";
  std::string sjis = Iconv(utf8, "UTF-8", "SHIFT_JIS");
  std::string ours;
  // The function appends, so each check here starts with an empty string of its own.
  shiftJIStoJIS(sjis.c_str(), ours);
  EXPECT_EQ(ours, Iconv(utf8, "UTF-8", "ISO-2022-JP"));
  // Half-width katakana switch to the JIS X 0201 set.
  std::string kana;
  shiftJIStoJIS("a\xB1\xB2" "b\x93\xfa", kana);
  // Half-width katakana lose their high bit, B1 and B2 becoming "1" and "2" after the escape
  // ending in I. The "b" that follows needs a switch back to ASCII, and the two-byte character
  // after it another switch.
  EXPECT_EQ(kana, "a\x1b(I12\x1b(Bb\x1b$BF|\x1b(B");
  // A lead byte at the end of the text is dropped, never read past.
  std::string cut;
  shiftJIStoJIS("x\x93", cut);
  EXPECT_EQ(cut, "x");
}

// The "aaa" case shows why the search must go on behind each replacement: three letters become
// six, whereas searching the inserted text again would never end. An empty pattern would match at
// every position and must leave the text alone, as must a null one.
TEST(MailText, ReplaceAllString) {
  struct Case {
    std::string text;
    const char* find;
    const char* rep;
    std::string out;
  } cases[] = {
      {"a\r\nb\r\n", "\r\n", "<BR/>", "a<BR/>b<BR/>"},
      {"x<BR>y", "<BR>", "\r\n", "x\r\ny"},
      {"aaa", "a", "aa", "aaaaaa"},  // a replacement holding the pattern ends
      {"abc", "", "x", "abc"},
      {"abc", nullptr, "x", "abc"},
  };
  // Copied, because the replacement changes the text in place.
  for (auto c : cases) {
    replaceAllString(c.text, c.find, c.rep);
    EXPECT_EQ(c.text, c.out);
  }
}

}  // namespace
