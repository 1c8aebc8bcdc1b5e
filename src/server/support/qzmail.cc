/*
 * Collects the texts and attachments of a mail, writes them as a MIME message to a temporary file
 * and hands that file to the SMTP client. The Put methods check each text and append it to a
 * buffer owned by the object; Send then runs MakeMIMEBody, KEM_SendEMail and, after a delivery
 * without error, WriteSentLog, and deletes the file. Texts stay in the object after a send, so
 * Reset must come before the next mail; the Send that takes all texts calls it itself. The mail
 * settings are read once and shared by all objects of the process.
 */
#include "server/support/qzmail.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/qzstring.h"
#include "server/support/mime_parts.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"
#include "server/support/smtp_client.h"

namespace {

// Send writes its START and END lines while a file of this name lies in the program directory.
constexpr const char* kDebugFlag = "_DEBUG_SENDMAIL";
// Bytes for a subject with its terminator: the size of the buffer for the encoded header, and the
// limit for a subject converted to JIS.
constexpr int kSubjectMax = 2048;

// The [Mail] section of the server settings, as read by Config.
struct MailConfig {
  std::string host;
  int port = 25;
  bool jis = false;
  std::string charset;
  std::string sentLog;
};

std::string MailIni(const char* key, const char* def, int size) {
  // The buffer is larger than the text, so the return goes through c_str(): the result ends at the
  // first zero byte instead of carrying the unused rest.
  std::string buf(static_cast<std::size_t>(size) + 2, '\0');
  jzGetPrivateProfileString("Mail", key, def, buf.data(), static_cast<int>(buf.size()), GetServerIniPath());
  return buf.c_str();
}

const MailConfig& Config() {
  // A function-local static is initialised once, even with several threads calling. A changed
  // setting therefore takes effect only in a new process.
  static const MailConfig c = [] {
    MailConfig m;
    m.host = MailIni("MTAHOST", "", 100);
    // No host, the loopback address and any spelling of localhost are all brought to the one name
    // "localhost".
    if (m.host.empty() || m.host == "127.0.0.1" || strcasecmp(m.host.c_str(), "localhost") == 0) m.host = "localhost";
    // strtol stops at the first character that is no digit, and a text with no leading number
    // gives port 0.
    m.port = static_cast<int>(std::strtol(MailIni("MTAPORT", "25", 10).c_str(), nullptr, 10));
    // Only "TRUE", in any letter case, switches this on; every other value counts as off.
    m.jis = strcasecmp(MailIni("UseJISCodeForJapanese", "False", 32).c_str(), "TRUE") == 0;
    m.charset = MailIni("CHARSET", "us-ascii", 63);
    m.sentLog = MailIni("MailSentLog", "", 256);
    return m;
  }();
  return c;
}

// Cuts src to size - 1 bytes and always terminates dst. size must be at least 1, since size - 1
// would wrap at 0, and src must not be null; callers with a doubtful pointer pass it through Text.
void Copy(char* dst, std::size_t size, const char* src) {
  std::size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Guards the texts that go into header lines: a CR or LF inside one would end its header and start
// another. A null pointer counts as having none.
bool HasLineBreak(const char* p) { return p && std::strpbrk(p, "\r\n") != nullptr; }

// Pointer and length are cleared together, because Append passes both on as one growing text.
void FreeText(char** pp, ULONG* plen) {
  VyFree(*pp);
  *pp = nullptr;
  *plen = 0;
}

// Nothing is put between two pieces here, so a caller who adds a second receiver must bring the
// separator along.
std::uint32_t Append(char** pp, ULONG* plen, const char* text) {
  std::uint32_t rc = qzStrcat(pp, plen, text);
  if (rc) xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
  return rc;
}

// Hands rc back unchanged, so a Put method can log and return in one statement.
std::uint32_t Refuse(std::uint32_t rc, const char* what) {
  xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
  xERR(__FILE__, __LINE__, "%s holds a line break and is refused, errCode = %d\n", what, rc);
  return rc;
}

const char* Text(const char* p) { return p ? p : ""; }

// Shared by all objects, so the notice about the built-in sender appears at most once per process.
std::once_flag g_senderWarning;

}  // namespace

void replaceAllString(std::string& text, const char* pszFind, const char* pszReplacement) {
  // An empty search text would match at every position, so it is turned away with the null
  // pointers.
  if (pszFind == nullptr || pszReplacement == nullptr || *pszFind == '\0') return;
  std::size_t flen = std::strlen(pszFind), rlen = std::strlen(pszReplacement);
  // The search goes on behind the inserted text, so a replacement that contains the search text
  // isn't replaced again: "a" to "aa" turns "aa" into "aaaa" and stops.
  for (std::size_t pos = text.find(pszFind); pos != std::string::npos; pos = text.find(pszFind, pos + rlen))
    text.replace(pos, flen, pszReplacement);
}

// Converts Shift-JIS to 7-bit JIS and appends to out without clearing it. state is the character
// set now selected in the output (0 ASCII, 1 two-byte, 2 half-width katakana), and an escape
// sequence is written only when it changes.
void shiftJIStoJIS(const char* pszIn, std::string& out) {
  if (pszIn == nullptr) return;
  int state = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pszIn);
  for (; *p; ++p) {
    unsigned char c = *p;
    // Half-width katakana are single bytes from 0xA1 to 0xDF. This test must come before the one
    // for lead bytes, as they have the high bit set too. 0xB1 is written as 0x31.
    if (c >= 0xA1 && c <= 0xDF) {
      if (state != 2) {
        out += "\x1B(I";
        state = 2;
      }
      out += static_cast<char>(c - 0x80);
    } else if (c & 0x80) {
      unsigned char t = p[1];
      if (t == 0) break;  // a lead byte without its trail byte ends the text
      int c1 = c, c2 = t;
      // Each lead byte covers two JIS rows; a trail byte below 0x9F belongs to the first of them,
      // so adjust takes one off the row.
      int adjust = c2 < 0x9F;
      // Lead bytes run to 0x9F and go on at 0xE0; the second offset closes that gap, so 0x9F ends
      // at row byte 0x5E and 0xE0 starts at 0x5F.
      int rowOffset = c1 < 0xA0 ? 0x70 : 0xB0;
      // Trail bytes skip 0x7F, hence 0x20 above it and 0x1F below. Two traces: 0x82 0xA0 gives
      // 0x12 << 1 = 0x24 and 0xA0 - 0x7E = 0x22; 0x83 0x41 gives (0x13 << 1) - 1 = 0x25 and 0x41 -
      // 0x1F = 0x22.
      int cellOffset = adjust ? (c2 > 0x7F ? 0x20 : 0x1F) : 0x7E;
      if (state != 1) {
        out += "\x1B$B";
        state = 1;
      }
      out += static_cast<char>(((c1 - rowOffset) << 1) - adjust);
      out += static_cast<char>(c2 - cellOffset);
      // Steps over the trail byte; the loop itself moves past the lead byte.
      ++p;
    } else {
      if (state != 0) {
        out += "\x1B(B";
        state = 0;
      }
      out += static_cast<char>(c);
    }
  }
  // The text must end in ASCII, or whatever follows it would be read in the last selected set.
  // This also runs after the break for a missing trail byte.
  if (state != 0) out += "\x1B(B";
}

CQZMail::CQZMail() {
  const MailConfig& c = Config();
  Copy(m_szSMTPHost, sizeof m_szSMTPHost, c.host.c_str());
  m_nSMTPPort = c.port;
  m_bUseJISCodeForJapanese = c.jis;
  m_szContentType[0] = m_szCharSet[0] = szErrorDesc[0] = '\0';
  // Besides freeing the texts, Reset fills in the content type and the charset, so a new object is
  // ready for use. It frees whatever the text pointers hold, so they must already be null here.
  Reset();
  m_bUseNTDLL = false;
}

CQZMail::~CQZMail() { Reset(); }

// Drops all texts and attachments and rebuilds the charset labels. The SMTP host and port and the
// last error are left as they are.
void CQZMail::Reset() {
  FreeText(&m_pszFrom, &m_ulFromLen);
  FreeText(&m_pszReplyTo, &m_ulReplyToLen);
  FreeText(&m_pszToList, &m_ulToListLen);
  FreeText(&m_pszCcList, &m_ulCcListLen);
  FreeText(&m_pszBccList, &m_ulBccListLen);
  FreeText(&m_pszSubject, &m_ulSubjectLen);
  FreeText(&m_pszMessage, &m_ulMessageLen);
  FreeText(&m_pszAttachFilePathList, &m_ulAttachFilePathListLen);
  FreeText(&m_pszAttachDisplayNameList, &m_ulAttachDisplayNameListLen);
  // Must go to 0 with the two lists, since the loops over attachments are bounded by this count
  // alone.
  m_ulNumAttachFiles = 0;
  if (CheckUseUTF8()) {
    // The precisions bound the label: at most 40 + 15 = 55 characters here and 30 + 10 + 22 = 62
    // in the other branch.
    std::snprintf(m_szContentType, sizeof m_szContentType, "%.40s; charset=utf-8", GetContentType());
    Copy(m_szCharSet, sizeof m_szCharSet, "utf-8");
  } else {
    std::snprintf(m_szContentType, sizeof m_szContentType, "%.30s; charset=%.22s", GetContentType(),
                  Config().charset.c_str());
    Copy(m_szCharSet, sizeof m_szCharSet, Config().charset.c_str());
  }
}

// A null host is stored as an empty text. Host and port set here replace the configured ones for
// this object only.
void CQZMail::SetSMTPHost(const char* pszHost) { Copy(m_szSMTPHost, sizeof m_szSMTPHost, Text(pszHost)); }
void CQZMail::SetSMTPPort(int nPort) { m_nSMTPPort = nPort; }

namespace {

// A sender or receiver a mail must have: 0, or rc (logged with the line
// for a null or for an empty text) when the text is missing.
std::uint32_t Missing(const char* pszText, std::uint32_t rc, const char* nullText, const char* emptyText) {
  if (pszText != nullptr && *pszText != '\0') return 0;
  xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
  xERR(__FILE__, __LINE__, "%s, errCode = %d\n", pszText == nullptr ? nullText : emptyText, rc);
  return rc;
}

// Appends an optional header text (none given: nothing); a text that would
// end its header line is refused.
std::uint32_t AppendOptional(char** pp, ULONG* plen, const char* pszText, const char* what) {
  if (pszText == nullptr) return 0;
  if (HasLineBreak(pszText)) return Refuse(QZ_INVALID_VALUE, what);
  return Append(pp, plen, pszText);
}

}  // namespace

// The checks come before Append, so a refused text leaves the stored sender unchanged.
std::uint32_t CQZMail::PutFrom(const char* pszText) {
  if (std::uint32_t rc = Missing(pszText, QZ_ERROR_EMPTY_MAIL_SENDER, "Null pointer is passed to PutFrom()",
                                 "Empty 'From' passed to PutFrom()");
      rc != 0) {
    return rc;
  }
  if (HasLineBreak(pszText)) return Refuse(QZ_INVALID_VALUE, "'From'");
  return Append(&m_pszFrom, &m_ulFromLen, pszText);
}

// Can be called repeatedly; each accepted text extends the receiver list.
std::uint32_t CQZMail::PutTo(const char* pszText) {
  if (std::uint32_t rc =
          Missing(pszText, QZ_ERROR_EMPTY_MAIL_TO, "Null pointer is passed to PutTo()", "Empty 'To' is passed to PutTo()");
      rc != 0) {
    return rc;
  }
  if (HasLineBreak(pszText)) return Refuse(QZ_INVALID_VALUE, "'To'");
  return Append(&m_pszToList, &m_ulToListLen, pszText);
}

// Reaches the message header only; the SMTP call isn't given this address.
std::uint32_t CQZMail::PutReplyTo(const char* pszText) {
  return AppendOptional(&m_pszReplyTo, &m_ulReplyToLen, pszText, "'Reply-To'");
}

std::uint32_t CQZMail::PutCc(const char* pszText) { return AppendOptional(&m_pszCcList, &m_ulCcListLen, pszText, "'Cc'"); }

// Bcc receivers are handed to KEM_SendEMail but never written into the message, so the other
// receivers don't see them. The sent log leaves them out as well.
std::uint32_t CQZMail::PutBcc(const char* pszText) {
  return AppendOptional(&m_pszBccList, &m_ulBccListLen, pszText, "'Bcc'");
}

// Line breaks are welcome here, since the body is no header line. A long body may be put in
// several pieces.
std::uint32_t CQZMail::PutBody(const char* pszText) {
  if (pszText == nullptr) return 0;
  return Append(&m_pszMessage, &m_ulMessageLen, pszText);
}

std::uint32_t CQZMail::PutSubject(const char* pszText) {
  if (pszText == nullptr) {
    std::uint32_t rc = QZ_ERROR_EMPTY_MAIL_SUBJECT;
    xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
    xERR(__FILE__, __LINE__, "Null pointer is passed to PutSubject(), errCode = %d\n", rc);
    return rc;
  }
  // Checked on the text as given, before the conversion adds its escape sequences.
  if (HasLineBreak(pszText)) return Refuse(QZ_INVALID_VALUE, "'Subject'");
  if (!m_bUseJISCodeForJapanese) return Append(&m_pszSubject, &m_ulSubjectLen, pszText);
  std::string jis;
  shiftJIStoJIS(pszText, jis);
  // Leaves room for the terminator: at most 2047 bytes of converted text are appended per call.
  if (jis.size() > kSubjectMax - 1) jis.resize(kSubjectMax - 1);
  return Append(&m_pszSubject, &m_ulSubjectLen, jis.c_str());
}

// Stores the path, not the content: the file is read when the message is built, so it must stay in
// place until Send has returned.
std::uint32_t CQZMail::PutAttach(const char* pszPath, const char* pszDisplayName) {
  struct stat st;
  if (pszPath == nullptr || ::stat(pszPath, &st) != 0) {
    std::uint32_t rc = QZ_NO_SUCH_FILE;
    xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
    xERR(__FILE__, __LINE__, "Non-existent filename (%s) is passed to PutAttach(), errCode = %d\n", Text(pszPath), rc);
    return rc;
  }
  const char* name = Text(pszDisplayName);
  // Paths and names lie in slots of fixed size, and a text as long as the slot would leave no room
  // for its terminator.
  if (std::strlen(pszPath) >= QZ_MAIL_ATTACH_SLOT || std::strlen(name) >= QZ_MAIL_ATTACH_SLOT) {
    std::uint32_t rc = QZ_INVALID_VALUE;
    xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
    xERR(__FILE__, __LINE__, "Attachment path or name longer than %lu characters (%s), errCode = %d\n",
         QZ_MAIL_ATTACH_SLOT - 1, pszPath, rc);
    return rc;
  }
  // The display name is passed on for the part written for the attachment, so it follows the same
  // rule as the header texts. An empty name is accepted.
  if (HasLineBreak(name)) return Refuse(QZ_INVALID_VALUE, "Attachment name");
  char* paths = static_cast<char*>(VyRealloc(m_pszAttachFilePathList, m_ulAttachFilePathListLen, QZ_MAIL_ATTACH_SLOT));
  if (paths == nullptr) return QZ_INSUFFICIENT_MEMORY;
  // Stored at once because the old block may have moved. If growing the second list then fails,
  // the member still points to a valid block, and the unchanged length and count keep the extra
  // slot out of use.
  m_pszAttachFilePathList = paths;
  char* names =
      static_cast<char*>(VyRealloc(m_pszAttachDisplayNameList, m_ulAttachDisplayNameListLen, QZ_MAIL_ATTACH_SLOT));
  if (names == nullptr) return QZ_INSUFFICIENT_MEMORY;
  m_pszAttachDisplayNameList = names;
  Copy(paths + m_ulAttachFilePathListLen, QZ_MAIL_ATTACH_SLOT, pszPath);
  Copy(names + m_ulAttachDisplayNameListLen, QZ_MAIL_ATTACH_SLOT, name);
  // Both lengths and the count advance together, and only after both copies, so slot i of one list
  // always belongs to slot i of the other.
  m_ulAttachFilePathListLen += QZ_MAIL_ATTACH_SLOT;
  m_ulAttachDisplayNameListLen += QZ_MAIL_ATTACH_SLOT;
  ++m_ulNumAttachFiles;
  return 0;
}

std::uint32_t CQZMail::PutAttach(const char* pszPath) {
  char base[QZ_MAIL_ATTACH_SLOT + 1] = "";
  // For a null or overlong path base stays empty, which does no harm: the call below refuses such
  // a path before the name matters.
  if (pszPath && std::strlen(pszPath) < QZ_MAIL_ATTACH_SLOT) GetBaseName(base, pszPath, nullptr);
  return PutAttach(pszPath, base);
}

std::uint32_t CQZMail::MakeMIMEBody(const char* pszPath) { return MakeMIMEBody(pszPath, 0); }

// Writes the whole message to pszPath. On a failure after the file was opened, a partial file
// stays behind, and removing it is up to the caller, as Send does.
std::uint32_t CQZMail::MakeMIMEBody(const char* pszPath, int bAllowEmptySubject) {
  // Each text is labelled with the charset of the settings, except that a
  // text holding bytes beyond ASCII is never labelled us-ascii
  // (KSE_TextCharset): the header encoders name their words by their own
  // text, and the body's parts by the body.
  const std::string charset = KSE_TextCharset(Text(m_pszMessage), m_szCharSet);
  std::string contentType = m_szContentType;
  if (charset != m_szCharSet) {
    // Swaps only the charset: "text/html; charset=us-ascii" keeps "text/html" and gets the charset
    // found for the body.
    const std::size_t at = contentType.find("; charset=");
    contentType = contentType.substr(0, at) + "; charset=" + charset;
  }
  FILE* f = pszPath ? std::fopen(pszPath, "wb") : nullptr;
  if (f == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_CANNOT_CREATE_FILE, QZErrorName(QZ_CANNOT_CREATE_FILE));
    xERR(__FILE__, __LINE__, "Cannot create temporary MIME message file (%s)\n", Text(pszPath));
    return QZ_CANNOT_CREATE_FILE;
  }
  std::string boundary = KSE_GetBoundary();
  // A missing sender is found only after the file was opened, so this exit has to close it, as do
  // the later ones.
  if (m_pszFrom == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_EMPTY_MAIL_SENDER, QZErrorName(QZ_ERROR_EMPTY_MAIL_SENDER));
    xERR(__FILE__, __LINE__, "No 'From' specified\n");
    std::fclose(f);
    return QZ_ERROR_EMPTY_MAIL_SENDER;
  }
  std::fprintf(f, "From: %s\r\n", m_pszFrom);
  if (m_pszSubject && m_szCharSet[0]) {
    // A subject put under the JIS setting was already converted by PutSubject, so it is labelled
    // iso-2022-jp whatever the configured charset. Without a charset the subject is written as it
    // is.
    char encoded[kSubjectMax];
    if (m_bUseJISCodeForJapanese)
      KRFC2047BEncodeStr(m_pszSubject, encoded, sizeof encoded, "iso-2022-jp");
    else if (strcasecmp(m_szCharSet, "utf-8") == 0)
      KRFC2047BEncodeStr(m_pszSubject, encoded, sizeof encoded, "UTF-8");
    else
      KRFC2047EncodeStr(m_pszSubject, encoded, sizeof encoded, m_szCharSet);
    std::fprintf(f, "Subject: %s\r\n", encoded);
  } else if (m_pszSubject) {
    std::fprintf(f, "Subject: %s\r\n", m_pszSubject);
  } else if (!bAllowEmptySubject) {
    // Reached when no subject was put. With bAllowEmptySubject set, the header gets no Subject
    // line at all.
    std::fprintf(f, "Subject: No Subject\r\n");
  }
  // Written even without a To list, as a mail may have Cc receivers alone.
  std::fprintf(f, "To: %s\r\n", Text(m_pszToList));
  if (m_pszReplyTo) std::fprintf(f, "Reply-To: %s\r\n", m_pszReplyTo);
  if (m_pszCcList) std::fprintf(f, "Cc: %s\r\n", m_pszCcList);
  std::fprintf(f, "MIME-Version: 1.0\r\n");

  const char* message = Text(m_pszMessage);
  // Only a mail under the JIS setting and without attachments takes the other branch, which offers
  // the same text twice, as plain text and as HTML. All others get one body part, followed by
  // their attachments.
  if (!m_bUseJISCodeForJapanese || m_ulNumAttachFiles > 0) {
    std::fprintf(f, "Content-Type: multipart/mixed; boundary=%s\r\n\r\n", boundary.c_str());
    std::fprintf(f, "--%s\r\n", boundary.c_str());
    if (KSE_WriteBodyMessage(message, contentType.c_str(), f) != 0) {
      std::fclose(f);
      return QZ_INSUFFICIENT_MEMORY;
    }
  } else {
    std::fprintf(f, "Content-Type: multipart/alternative; boundary=%s\r\n\r\n", boundary.c_str());
    std::fprintf(f, "--%s\r\n", boundary.c_str());
    std::string plain = message, plainType = contentType;
    if (strcasecmp(GetContentType(), "text/plain") != 0) {
      // The match is exact, so "a<BR>b" becomes two lines while other spellings of the tag stay in
      // the text.
      replaceAllString(plain, "<BR>", "\r\n");
      plainType = "text/plain; charset=" + charset;
    }
    std::fprintf(f, "Content-Type: %s\r\n", plainType.c_str());
    std::fprintf(f, "Content-Transfer-Encoding: 8Bit\r\n\r\n");
    std::fprintf(f, "%s\r\n", plain.c_str());
    std::fprintf(f, "--%s\r\n", boundary.c_str());
    // Comes second on purpose: in multipart/alternative the last part a reader can show is the
    // preferred one.
    std::string html = message, htmlType = contentType;
    if (strcasecmp(GetContentType(), "text/html") != 0) {
      replaceAllString(html, "\r\n", "<BR/>");
      htmlType = "text/html; charset=" + charset;
    }
    if (KSE_WriteBodyMessage(html.c_str(), htmlType.c_str(), f) != 0) {
      std::fclose(f);
      return QZ_INSUFFICIENT_MEMORY;
    }
  }
  for (std::uint32_t i = 0; i < m_ulNumAttachFiles; ++i) {
    const char* path = m_pszAttachFilePathList + i * QZ_MAIL_ATTACH_SLOT;
    const char* name = m_pszAttachDisplayNameList + i * QZ_MAIL_ATTACH_SLOT;
    char encoded[QZ_MAIL_ATTACH_SLOT];
    if (m_szCharSet[0]) {
      KRFC2047EncodeStr(name, encoded, sizeof encoded, m_szCharSet);
      // encoded lives for one round of the loop, so name must be used up before the round ends.
      name = encoded;
    }
    std::fprintf(f, "--%s\r\n", boundary.c_str());
    KSE_WriteAttachFile(path, name, f);
  }
  // The two trailing hyphens mark the end of the last part; without them the message would be
  // incomplete.
  std::fprintf(f, "--%s--\r\n", boundary.c_str());
  // Asked before fclose, as the stream can't be queried afterwards. fclose stands first in the
  // condition below, so the file is closed in any case, and a failure to write out the last
  // buffered bytes is noticed.
  bool ok = std::ferror(f) == 0;
  if (std::fclose(f) != 0 || !ok) return QZ_CANNOT_WRITE_FILE;
  return 0;
}

std::uint32_t CQZMail::Send() { return Send(0, 0, 0); }
std::uint32_t CQZMail::Send(int bAllowEmptySubject) { return Send(bAllowEmptySubject, 0, 0); }
// The two ids go to the debug lines and the sent log and have no effect on the message itself.
std::uint32_t CQZMail::Send(ULONG ulProcID, ULONG ulActSeq) { return Send(0, ulProcID, ulActSeq); }

std::uint32_t CQZMail::Send(int bAllowEmptySubject, ULONG ulProcID, ULONG ulActSeq) {
  // Looked up once, so a START line always gets its END line even if the flag file appears or
  // vanishes during the send.
  bool debug = GetDebugFlag(kDebugFlag) != 0;
  const char* allow = bAllowEmptySubject == 1 ? "TRUE" : "FALSE";
  if (debug) xDBG(1, __FILE__, __LINE__, "CQZMail::Send(%s, %ld, %ld) START\n", allow, ulProcID, ulActSeq);
  // Starts empty so that the cleanup at the end can tell whether a file name was ever made.
  char file[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t rc = 0;
  try {
    rc = GetServerTempFileName("_qzmail", file);
    if (rc == 0) rc = MakeMIMEBody(file, bAllowEmptySubject);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "MakeMIMEBody(%s) = %d\n", file, rc);
    } else if (m_pszToList == nullptr && m_pszCcList == nullptr) {
      // To or Cc is required: Bcc receivers alone don't suffice.
      rc = QZ_ERROR_EMPTY_MAIL_TO;
      xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
      xERR(__FILE__, __LINE__, "No recepients specified, errCode = %d\n", rc);
    } else {
      // m_pszFrom can't be null here, because MakeMIMEBody has already refused a mail without a
      // sender.
      if (std::strstr(m_pszFrom, QZ_DEFAULT_MAIL_SENDER)) {
        std::call_once(g_senderWarning, [this] {
          xINFO(__FILE__, __LINE__,
                "Mail is sent from the built-in sender address (%s). Configure the sender address of mail "
                "activities and notifications for this installation.\n",
                m_pszFrom);
        });
      }
      int smtp = KEM_SendEMail(m_szSMTPHost, m_nSMTPPort, m_pszFrom, m_pszToList, m_pszCcList, m_pszBccList, file, 1);
      if (smtp != 0) {
        // The caller gets the general QZ_ERROR_MAIL_SEND; the SMTP code and its text are kept here
        // for GetErrorInfo.
        nErrorCode = smtp;
        Copy(szErrorDesc, sizeof szErrorDesc, GetMailDescByErrorCode(smtp));
        xERR(__FILE__, __LINE__, "KEM_SendEMail(%s,%d,From=%s,To=%s,Cc=%s,Bcc=%s,%s) = %d\n", m_szSMTPHost, m_nSMTPPort,
             Text(m_pszFrom), Text(m_pszToList), Text(m_pszCcList), Text(m_pszBccList), file, smtp);
        rc = QZ_ERROR_MAIL_SEND;
        xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
      } else {
        rc = WriteSentLog(bAllowEmptySubject, ulProcID, ulActSeq);
      }
    }
  } catch (...) {
    // Turns an exception from any step, a failed string allocation for example, into an error
    // code, so the cleanup below still runs.
    rc = QZ_ERROR_MAIL_SEND;
    xERR(__FILE__, __LINE__, "%d = %s\n", rc, QZErrorName(rc));
    xERR(__FILE__, __LINE__, "Caught unknown exception, errCode = %d\n", rc);
  }
  // Every path comes through here, so the temporary message is removed after success and failure
  // alike.
  if (file[0]) ::unlink(file);
  if (debug) xDBG(1, __FILE__, __LINE__, "CQZMail::Send(%s, %ld, %ld) = %d END\n", allow, ulProcID, ulActSeq, rc);
  return rc;
}

// pszPath must hold QZ_MAIL_ATTACH_SLOT bytes. It is set to an empty text when no sent log is
// configured, which WriteSentLog takes as switched off.
void CQZMail::GetEmailLogFileName(char* pszPath) {
  if (pszPath == nullptr) return;
  pszPath[0] = '\0';
  const std::string& conf = Config().sentLog;
  if (conf.empty()) return;
  // The last dot of the whole setting divides name and extension, and the local date goes between
  // them. A setting without a dot gets the date at its end.
  std::size_t dot = conf.rfind('.');
  std::string name = dot == std::string::npos ? conf : conf.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : conf.substr(dot);
  std::time_t now = std::time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  std::snprintf(pszPath, QZ_MAIL_ATTACH_SLOT, "%s_%d%02d%02d%s", name.c_str(), t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, ext.c_str());
}

std::uint32_t CQZMail::WriteSentLog(int, ULONG ulProcID, ULONG ulActSeq) {
  char path[QZ_MAIL_ATTACH_SLOT];
  GetEmailLogFileName(path);
  if (path[0] == '\0') return 0;
  // Append mode together with the single write below keeps the entries of processes sharing the
  // log from mixing.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) {
    xERR(__FILE__, __LINE__, "Cannot open mail log file[%s] errno = %d\n", path, errno);
    return 0;
  }
  std::time_t now = std::time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  char ids[64];
  std::snprintf(ids, sizeof ids, "ulProcID=%ld, ulActSeq=%ld", ulProcID, ulActSeq);
  std::string body = Text(m_pszMessage);
  // Keeps the message on one line of the entry by turning each CR LF pair into a blank; a lone
  // line feed stays.
  replaceAllString(body, "\r\n", " ");
  char* entry = nullptr;
  ULONG len = 0;
  // The entry is built whole in memory first. The closing null must be cast to a pointer, because
  // a bare null constant in a variable argument list may be passed as an integer.
  std::uint32_t rc = qzStrcatEx(&entry, &len, stamp, "SendEMail: [", ids, "]\n", stamp, "Subject: [", Text(m_pszSubject),
                                "]\n", stamp, "From: [", Text(m_pszFrom), "]\n", stamp, "To: [", Text(m_pszToList), "]\n",
                                stamp, "Cc: [", Text(m_pszCcList), "]\n", stamp, "Message: [", body.c_str(), "]\n",
                                static_cast<const char*>(nullptr));
  for (std::uint32_t i = 0; rc == 0 && i < m_ulNumAttachFiles; ++i) {
    const char* p = m_pszAttachFilePathList + i * QZ_MAIL_ATTACH_SLOT;
    struct stat st;
    // An attachment that is gone by now is listed with size -1 instead of stopping the entry.
    long long size = ::stat(p, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    char line[64];
    std::snprintf(line, sizeof line, "Attachment%u: %lld byte(s), [", i + 1, size);
    rc = qzStrcatEx(&entry, &len, stamp, line, m_pszAttachDisplayNameList + i * QZ_MAIL_ATTACH_SLOT, "]\n",
                    static_cast<const char*>(nullptr));
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "qzStrcatEx() = %d\n", rc);
  } else if (::write(fd, entry, len) != static_cast<ssize_t>(len)) {
    xERR(__FILE__, __LINE__, "Cannot write mail log file[%s] errno = %d\n", path, errno);
  }
  VyFree(entry);
  ::close(fd);
  // The mail has gone out: a log that cannot be written never fails the send.
  return 0;
}

std::uint32_t CQZMail::Send(const char* pszFrom, const char* pszTo, const char* pszCc, const char* pszBcc,
                            const char* pszSubject, const char* pszMessage) {
  return Send(pszFrom, pszTo, pszCc, pszBcc, pszSubject, pszMessage, 0, 0);
}

std::uint32_t CQZMail::Send(const char* pszFrom, const char* pszTo, const char* pszCc, const char* pszBcc,
                            const char* pszSubject, const char* pszMessage, ULONG ulProcID, ULONG ulActSeq) {
  // Drops everything put before, attachments included. A mail with attachments has to be built
  // with the Put methods and sent by one of the shorter forms.
  Reset();
  std::uint32_t rc = PutFrom(pszFrom);
  if (rc) {
    xERR(__FILE__, __LINE__, "PutFrom() failed, errCode = %d\n", rc);
    xERR(__FILE__, __LINE__, "szFrom = (%s)\n", Text(pszFrom));
    return rc;
  }
  if ((rc = PutTo(pszTo)) != 0) {
    xERR(__FILE__, __LINE__, "PutTo() failed, errCode = %d\n", rc);
    xERR(__FILE__, __LINE__, "szTo = (%s)\n", Text(pszTo));
    return rc;
  }
  if ((rc = PutSubject(pszSubject)) != 0) {
    xERR(__FILE__, __LINE__, "PutSubject() failed, errCode = %d\n", rc);
    xERR(__FILE__, __LINE__, "szSubject = (%s)\n", Text(pszSubject));
    return rc;
  }
  // An empty text counts as none here, as it does for Bcc and the message; sender and receiver are
  // required, and a null subject is refused.
  if (pszCc && *pszCc && (rc = PutCc(pszCc)) != 0) {
    xERR(__FILE__, __LINE__, "PutCc() failed, errCode = %d\n", rc);
    xERR(__FILE__, __LINE__, "See previous error message, errCode = %d\n", rc);
    return rc;
  }
  if (pszBcc && *pszBcc && (rc = PutBcc(pszBcc)) != 0) {
    xERR(__FILE__, __LINE__, "PutBcc() failed, errCode = %d\n", rc);
    xERR(__FILE__, __LINE__, "See previous error message, errCode = %d\n", rc);
    return rc;
  }
  if (pszMessage && *pszMessage && (rc = PutBody(pszMessage)) != 0) {
    xERR(__FILE__, __LINE__, "PutBody() failed, errCode = %d\n", rc);
    xERR(__FILE__, __LINE__, "See previous error message, errCode = %d\n", rc);
    return rc;
  }
  // Picks the form with the two ids, which passes 0 for bAllowEmptySubject.
  if ((rc = Send(ulProcID, ulActSeq)) != 0) xERR(__FILE__, __LINE__, "Send() failed, errCode = %d\n", rc);
  return rc;
}

// Either pointer may be null. pszErrorDesc must point to a buffer at least as large as
// szErrorDesc, since that size is the limit used for the copy.
void CQZMail::GetErrorInfo(int* pnErrorCode, char* pszErrorDesc) {
  if (pnErrorCode) *pnErrorCode = nErrorCode;
  if (pszErrorDesc) Copy(pszErrorDesc, sizeof szErrorDesc, szErrorDesc);
}
