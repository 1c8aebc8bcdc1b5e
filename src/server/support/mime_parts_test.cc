#include "server/support/mime_parts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

std::string BinToB64(const std::string& in) {
  int len = -1;
  char* out = KBinToB64(reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()), &len);
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return "<null>";
  std::string s(out, static_cast<std::size_t>(len));
  EXPECT_EQ(std::strlen(out), static_cast<std::size_t>(len));
  VyFree(out);
  return s;
}

// Decoded bytes, or "<null>" when the decoder refuses the text.
std::string B64ToBin(const std::string& in) {
  int len = -1;
  unsigned char* out = KB64ToBin(in.data(), static_cast<int>(in.size()), &len);
  if (out == nullptr) return "<null>";
  std::string s(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
  VyFree(out);
  return s;
}

using Encoder = void (*)(const char*, char*, int, const char*);

std::string Encode(Encoder enc, const std::string& in, const char* charset, int outlen = 2048) {
  std::string buf(static_cast<std::size_t>(outlen) + 16, '\x7f');
  enc(in.c_str(), buf.data(), outlen, charset);
  // Nothing beyond the caller's buffer is touched.
  EXPECT_EQ(buf.substr(static_cast<std::size_t>(outlen)), std::string(16, '\x7f'));
  return buf.c_str();
}

// Decodes a header text of encoded words the way mail readers do: adjacent
// words joined, their bytes concatenated.
std::string DecodeHeader(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = text.find("=?", i);
    if (start == std::string::npos) {
      out += text.substr(i);
      break;
    }
    std::string between = text.substr(i, start - i);
    if (between.find_first_not_of("\r\n\t ") != std::string::npos || i == 0) out += between;
    std::size_t q1 = text.find('?', start + 2);
    char kind = text[q1 + 1];
    std::size_t end = text.find("?=", q1 + 3);
    std::string payload = text.substr(q1 + 3, end - (q1 + 3));
    if (kind == 'B') {
      out += B64ToBin(payload);
    } else {
      for (std::size_t k = 0; k < payload.size(); ++k) {
        if (payload[k] == '_') {
          out += ' ';
        } else if (payload[k] == '=') {
          out += static_cast<char>(std::stoi(payload.substr(k + 1, 2), nullptr, 16));
          k += 2;
        } else {
          out += payload[k];
        }
      }
    }
    i = end + 2;
  }
  return out;
}

TEST(MimeBase64, LinesOfSixtyAndClosingLine) {
  EXPECT_EQ(BinToB64("abc"), "YWJj\r\n");
  EXPECT_EQ(BinToB64(""), "\r\n");
  EXPECT_EQ(BinToB64("ab"), "YWI=\r\n");
  EXPECT_EQ(BinToB64("a"), "YQ==\r\n");
  std::string b45(45, 'a');
  EXPECT_EQ(BinToB64(b45), "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh\r\n\r\n");
  std::string b46(46, 'a');
  EXPECT_EQ(BinToB64(b46), "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh\r\nYQ==\r\n");
}

TEST(MimeBase64, DecodeSkipsLineBreaksAndChecksPadding) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"YWJj", "abc"},
      {"YW\r\nJj\r\n", "abc"},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"Y Q = =", "a"},
      {"YQ=x", "<null>"},   // '=' in the third place needs a second '='
      {"Y===", "<null>"},   // '=' in the second place
      {"=AAA", "<null>"},
      {"YQ==YWJj", "a"},    // decoding ends with the padded group
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(B64ToBin(c.in), c.out) << c.in;
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  all += all;
  EXPECT_EQ(B64ToBin(BinToB64(all)), all);
}

TEST(MimeBase64, TextForms) {
  char out[64];
  KStrToB64("abcd", out);
  EXPECT_STREQ(out, "YWJjZA==");
  KB64ToStr("YWJjZA==", out);
  EXPECT_EQ(std::string(out, 4), "abcd");
  KB64ToStr("YWJj", out);
  EXPECT_STREQ(out, "abc");
}

TEST(MimeHeaderEncoding, AutomaticChoice) {
  struct Case {
    const char* in;
    const char* charset;
    const char* out;
  } cases[] = {
      {"Plain subject", "utf-8", "Plain subject"},
      {"caf\xC3\xA9", "utf-8", "=?utf-8?B?Y2Fmw6k=?="},
      // One 8-bit byte in a long text: Q is shorter.
      {"a longer subject \xE9", "utf-8", "=?utf-8?Q?a_longer_subject_=E9?="},
      {"Re: caf\xC3\xA9", "utf-8", "Re: =?utf-8?B?Y2Fmw6k=?="},
      {"FWD: \xE9t\xE9", "iso-8859-1", "FWD: =?iso-8859-1?Q?=E9t=E9?="},
      // us-ascii names plain ASCII; a text with any other byte is UTF-8.
      {"x=?y", "us-ascii", "=?us-ascii?Q?x=3D=3Fy?="},
      {"caf\xC3\xA9", "us-ascii", "=?UTF-8?B?Y2Fmw6k=?="},
      {"Re: a longer subject \xC3\xA9", "US-ASCII", "Re: =?UTF-8?Q?a_longer_subject_=C3=A9?="},
      {"caf\xE9", nullptr, "=??B?Y2Fm6Q==?="},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(KRFC2047EncodeStr, c.in, c.charset), c.out) << c.in;
  EXPECT_EQ(Encode(KRFC2047EncodeStr, "Plain subject", "utf-8", 6), "Plain");
}

TEST(MimeHeaderEncoding, QSpecialsAndBlank) {
  EXPECT_EQ(Encode(KRFC2047QEncodeStr, " ?\xE9_\t@a", "utf-8"), "=?utf-8?Q?_=3F=E9=5F=09=40a?=");
  // Each encoder names a text beyond ASCII UTF-8 where us-ascii was asked.
  EXPECT_EQ(Encode(KRFC2047QEncodeStr, "\xC3\xA9 a", "us-ascii"), "=?UTF-8?Q?=C3=A9_a?=");
  EXPECT_EQ(Encode(KRFC2047BEncodeStr, "\xC3\xA9", "us-ascii"), "=?UTF-8?B?w6k=?=");
  EXPECT_EQ(Encode(KRFC2047QEncodeStr, "a b", "us-ascii"), "=?us-ascii?Q?a_b?=");
}

TEST(MimeHeaderEncoding, LongTextsContinueInNewWords) {
  std::string subject;
  for (int i = 0; i < 20; ++i) subject += "\xE6\x97\xA5\xE6\x9C\xAC ";
  std::string b = Encode(KRFC2047BEncodeStr, subject, "UTF-8");
  // 16 groups fill the first word to 74 characters; then "?=\n " and a new word.
  EXPECT_EQ(b.substr(0, 10), "=?UTF-8?B?");
  EXPECT_EQ(b.substr(74, 14), "?=\n =?UTF-8?B?");
  EXPECT_EQ(DecodeHeader(b), subject);
  std::string q = Encode(KRFC2047QEncodeStr, subject, "utf-8");
  EXPECT_NE(q.find("?=\n =?utf-8?Q?"), std::string::npos);
  EXPECT_EQ(DecodeHeader(q), subject);
  for (std::size_t pos = 0; (pos = q.find("=?", pos)) != std::string::npos; pos += 2)
    EXPECT_LE(q.find("?=", pos + 12) - pos, 76u);
}

TEST(MimeHeaderEncoding, SmallBuffersStayTerminated) {
  std::string long8bit(300, '\xE9');
  for (int outlen : {1, 5, 12, 13, 14, 20, 33, 50, 80, 81, 257}) {
    for (Encoder enc : {KRFC2047BEncodeStr, KRFC2047QEncodeStr, KRFC2047EncodeStr}) {
      std::string out = Encode(enc, long8bit, "utf-8", outlen);
      EXPECT_LT(out.size(), static_cast<std::size_t>(outlen));
      if (out.size() > 12) {
        EXPECT_EQ(out.substr(out.size() - 2), "?=");
      }
    }
  }
}

// A display name that would end the quoted value or the header line is
// written with '_' in place of the quote and the control characters.
TEST(MimeParts, AttachmentNameCannotAddHeaderLines) {
  qztest::TempDir dir;
  std::string file = dir.file("a.bin");
  qztest::WriteFile(file, "abc");
  std::string out = dir.file("out");
  FILE* f = std::fopen(out.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KSE_WriteAttachFile(file.c_str(), "x\"\r\nBcc: evil@example.com\t.txt", f), 0);
  std::fclose(f);
  EXPECT_EQ(qztest::ReadFile(out),
            "Content-Type: application/octet-stream; name=\"x___Bcc: evil@example.com_.txt\"\r\n"
            "Content-Disposition: attachment; filename=\"x___Bcc: evil@example.com_.txt\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "YWJj\r\n\r\n");
}

TEST(MimeParts, BodyAndAttachmentParts) {
  qztest::TempDir dir;
  std::string file = dir.file("a.bin");
  qztest::WriteFile(file, "abc");
  std::string out = dir.file("out");
  FILE* f = std::fopen(out.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KSE_WriteBodyMessage("abc", "text/plain; charset=utf-8", f), 0);
  EXPECT_EQ(KSE_WriteAttachFile(file.c_str(), "a b.bin", f), 0);
  EXPECT_EQ(KSE_WriteBodyFile(file.c_str(), "text/html", f), 0);
  EXPECT_EQ(KSE_WriteFile2Base64(dir.file("missing").c_str(), f), -1);
  std::fclose(f);
  EXPECT_EQ(qztest::ReadFile(out),
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "YWJj\r\n\r\n"
            "Content-Type: application/octet-stream; name=\"a b.bin\"\r\n"
            "Content-Disposition: attachment; filename=\"a b.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "YWJj\r\n\r\n"
            "Content-Type: text/html\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n"
            "YWJj\r\n\r\n");
}

TEST(MimeParts, LargeFileInPiecesDecodesWhole) {
  qztest::TempDir dir;
  std::string data;
  for (int i = 0; i < 200000; ++i) data += static_cast<char>((i * 7919) & 0xFF);
  qztest::WriteFile(dir.file("big"), data);
  FILE* f = std::fopen(dir.file("out").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(KSE_WriteFile2Base64(dir.file("big").c_str(), f), 0);
  std::fclose(f);
  std::string text = qztest::ReadFile(dir.file("out"));
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
  EXPECT_EQ(B64ToBin(text), data);
}

TEST(MimeParts, BoundaryNamesTheTime) {
  std::string b = KSE_GetBoundary();
  long t = std::stol(b.substr(9));
  EXPECT_EQ(b.substr(0, 9), "boundary.");
  EXPECT_LE(std::labs(t - static_cast<long>(std::time(nullptr))), 2);
}

}  // namespace
