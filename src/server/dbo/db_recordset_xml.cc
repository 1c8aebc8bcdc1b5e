/*
 * Writes a record set to an XML file and reads one back. SaveXML flushes the page in memory, gets
 * a temporary file name and calls one of two writers: the older one, or the one driven by a column
 * list, which can nest child records. Both send their text through XmlOut, which remembers a
 * failed write, and XmlFile, which removes the file unless Finish succeeds. Values pass FilterUTF8
 * on the way out, which escapes markup and replaces broken sequences. The reader accepts the older
 * form and rebuilds the set from column types looked up by object name.
 */
#include "server/dbo/db_recordset_xml.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/util/XMLString.hpp>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzutf8.h"
#include "server/dbo/db_property.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_util.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/xml_util.h"

using xercesc::DOMElement;
using xercesc::DOMNode;

namespace {

// A relative name is looked up in the process's working directory, which is where the marker files
// of the writers have to be.
bool FileExists(const char* name) { return access(name, F_OK) == 0; }

// Debug copy of the writer's output on standard output ("xmlprint.err").
std::atomic<bool> g_bPrintDebug{false};

// Output of the writers. The first write that fails is kept and every later
// text is dropped, so the file is either whole or known to be broken.
class XmlOut {
 public:
  // Does not own fp. It may be null as long as nothing is put, which XmlFile relies on when its
  // file could not be opened.
  explicit XmlOut(FILE* fp) : fp_(fp) {}
  void Print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void Put(const std::string& text) {
    // Comes before the failure check, so standard output still shows the text that the file no
    // longer takes.
    if (g_bPrintDebug) std::fwrite(text.data(), 1, text.size(), stdout);
    if (failed_ || text.empty()) return;
    if (!QZFileWrite(fp_, text.data(), text.size())) failed_ = true;
  }
  bool Failed() const { return failed_; }

 private:
  FILE* fp_;
  bool failed_ = false;
};

void XmlOut::Print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  // The first pass only measures. It uses up its argument list, so it runs on the copy and the
  // second pass on the original.
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    // One byte more for the terminator vsnprintf writes; the next resize takes it off again. For
    // "<%s>" with "id", n is 4, the buffer 5 and the text 4 bytes.
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, ap);
    text.resize(static_cast<std::size_t>(n));
  }
  va_end(ap);
  Put(text);
}

// A record-set file being written: it is removed unless the writer
// completes it, so a failed write leaves no file cut short behind.
class XmlFile {
 public:
  // Members are initialised in the order they are declared, so fp_ must stay declared before out_,
  // which is built from it. A null path gives an object that is not open.
  explicit XmlFile(const char* path)
      : path_(path ? path : ""), fp_(path ? std::fopen(path, "w") : nullptr), out_(fp_) {}
  // fp_ is still set only when Finish was not reached, as on the writers' early returns, so the
  // unfinished file is closed and removed.
  ~XmlFile() {
    if (fp_ == nullptr) return;
    std::fclose(fp_);
    ::unlink(path_.c_str());
  }
  // Two copies would close the same stream twice and remove the file under each other.
  XmlFile(const XmlFile&) = delete;
  XmlFile& operator=(const XmlFile&) = delete;

  bool IsOpen() const { return fp_ != nullptr; }
  XmlOut& out() { return out_; }
  // Flushes and closes: 0, or QZ_CANNOT_WRITE_FILE and no file.
  std::uint32_t Finish() {
    // Buffered bytes may first fail when they are flushed, so success is known only after fflush
    // and fclose. Call this once, and only on an open file.
    bool ok = !out_.Failed() && std::fflush(fp_) == 0 && std::ferror(fp_) == 0;
    // fclose stands first in the condition so that the stream is closed even when ok is already
    // false.
    ok = std::fclose(fp_) == 0 && ok;
    // Tells the destructor that nothing is left to do; otherwise it would close the stream again
    // and remove the completed file.
    fp_ = nullptr;
    if (ok) return 0;
    ::unlink(path_.c_str());
    xERR(__FILE__, __LINE__, "Cannot write file [%s] = %d\n", path_.c_str(), QZ_CANNOT_WRITE_FILE);
    return QZ_CANNOT_WRITE_FILE;
  }

 private:
  std::string path_;
  FILE* fp_;
  XmlOut out_;
};

// True for the bytes 10xxxxxx, which continue a UTF-8 sequence and never begin one.
bool Cont(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Length of the well-formed UTF-8 sequence at p (n bytes left), 0 when the
// bytes there do not form one; *cut is set when the text ends inside it.
std::size_t ValidSequence(const unsigned char* p, std::size_t n, bool* cut) {
  unsigned char c = p[0];
  // The lead byte announces the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3. Continuation
  // bytes and 0xFE and 0xFF cannot begin a sequence and give 0.
  std::size_t len = c < 0x80 ? 1 : c < 0xC0 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : c < 0xFC ? 5 : c < 0xFE ? 6 : 0;
  *cut = false;
  if (len == 0) return 0;
  // Checked before any following byte is read, so the tests below stay inside the text. With 0xE2
  // and one more byte left, 3 > 2 reports a cut whatever that byte is.
  if (len > n) {
    *cut = true;
    return 0;
  }
  switch (len) {
    case 1: return 1;
    // 0xC0 and 0xC1 would spell in two bytes a character that fits in one, so the lead byte has to
    // be 0xC2 or more.
    case 2: return (Cont(p[1]) && c >= 0xC2) ? 2 : 0;
    case 3:
      if (!Cont(p[1]) || !Cont(p[2])) return 0;
      // After 0xE0 a second byte below 0xA0 would spell a character that fits in two bytes; after
      // 0xED one above 0x9F would be half of a surrogate pair.
      if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || (c == 0xE0 && p[1] >= 0xA0) ||
          (c == 0xED && p[1] <= 0x9F) || (c == 0xEF && p[2] <= 0xBD))
        return 3;
      return 0;
    case 4:
      if (!Cont(p[1]) || !Cont(p[2]) || !Cont(p[3])) return 0;
      // After 0xF0 a second byte below 0x90 would be a character that fits in three bytes; after
      // 0xF4 one above 0x8F would go past U+10FFFF, the last code point.
      if ((c >= 0xF1 && c <= 0xF3) || (c == 0xF0 && p[1] >= 0x90) || (c == 0xF4 && p[1] <= 0x8F)) return 4;
      return 0;
    default: return 0;  // 5 and 6 byte forms are not UTF-8
  }
}

bool IsWellFormedUTF8(const std::string& s) {
  // Walks sequence by sequence and stops at the first bad one; a cut at the end counts as bad too.
  // Empty text and plain ASCII are well formed.
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    bool cut = false;
    std::size_t len = ValidSequence(p + i, s.size() - i, &cut);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Local code page text to UTF-8 through the XML library's transcoder.
std::string LocalToUTF8(const char* text) {
  CXStr wide(text);
  const XMLCh* uni = wide.GetUni();
  // Two steps: the local text becomes 16-bit units, then UTF-8 in a buffer that is freed here.
  // When either step fails the result is an empty text.
  if (!uni) return std::string();
  char* utf8 = nullptr;
  if (UniToUTF8(reinterpret_cast<const UWORD*>(uni), &utf8) != 0 || !utf8) return std::string();
  std::string out(utf8);
  VyFree(utf8);
  return out;
}

// The printing rules: escaping of markup characters (line ends too when
// bLineEnds), control characters and broken sequences to one space.
std::string FilterUTF8(const std::string& in, bool bEscape, bool bLineEnds, bool bLog) {
  std::string out;
  out.reserve(in.size() + 16);
  auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      // Each escaped character skips the rest of the round, so an ampersand that escaping has just
      // written is never looked at again.
      if (bEscape) {
        if (c == '&') { out += "&amp;"; continue; }
        if (c == '<') { out += "&lt;"; continue; }
        if (c == '>') { out += "&gt;"; continue; }
        if (c == '"') { out += "&quot;"; continue; }
        if (bLineEnds && c == '\n') { out += "&#x0a;"; continue; }
        if (bLineEnds && c == '\r') { out += "&#x0d;"; continue; }
      }
      // A line end that was not escaped above, because bEscape or bLineEnds is off, is below 0x20
      // and becomes a space here.
      if (c == '\t' || c >= 0x20)
        out += static_cast<char>(c);
      else
        out += ' ';
      continue;
    }
    bool cut = false;
    std::size_t len = ValidSequence(p + i, in.size() - i, &cut);
    // The announced sequence is longer than what is left, so one space stands for the whole rest
    // and the loop ends.
    if (cut) {
      if (bLog) xDBG(1, __FILE__, __LINE__, "cut sequence at byte %zu replaced\n", i);
      out += ' ';
      break;
    }
    if (len == 0) {
      if (bLog) xDBG(1, __FILE__, __LINE__, "invalid byte 0x%02X at %zu replaced\n", c, i);
      out += ' ';
      // Steps over the full length the lead byte announced: 0xC3 0x41 0x42 becomes a space and
      // then 0x42. This cannot pass the end, as a length beyond the rest was handled as a cut.
      std::size_t skip = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : c < 0xFC ? 5 : c < 0xFE ? 6 : 1;
      i += skip;
      continue;
    }
    out.append(in, i, len);
    i += len;
  }
  return out;
}

// Decides whether text has to be transcoded. It goes through unchanged when the caller says it is
// UTF-8, when the server does not decode, or when bCheckWellFormed is set and the bytes already
// form UTF-8. Anything else is taken as local code page text. Null gives an empty text.
std::string MakeUTF8(const char* src, bool bUtf8, bool bCheckWellFormed) {
  std::string s(src ? src : "");
  if (bUtf8 || CDUtil::NotDecodingASCII()) return s;
  if (bCheckWellFormed && IsWellFormedUTF8(s)) return s;
  return LocalToUTF8(s.c_str());
}

// A field's current value as the writers print it ("" for NULL).
std::string FieldUTF8(CDField* f, int useUtf8Encoding, int useOutputEscaping) {
  const char* v = f ? f->GetValue() : nullptr;
  if (!v) return std::string();
  // Field values are checked first, so a value that is already UTF-8 is not transcoded a second
  // time.
  return FilterUTF8(MakeUTF8(v, useUtf8Encoding != 0, true), useOutputEscaping != 0, true, false);
}

// A text as the writers print it.
std::string TextUTF8(int fDebug, const char* srcValue, int useUtf8Encoding, int useOutputEscaping) {
  if (!srcValue) return std::string();
  // Unlike FieldUTF8 there is no check here: with useUtf8Encoding 0 the text is taken as local
  // code page even if its bytes happen to form UTF-8.
  std::string u = MakeUTF8(srcValue, useUtf8Encoding != 0, false);
  if (fDebug) xDBG(1, __FILE__, __LINE__, "source [%s] utf-8 [%s]\n", srcValue, u.c_str());
  return FilterUTF8(u, useOutputEscaping != 0, true, fDebug != 0);
}

// Value of one column by its escape kind: 1 made UTF-8, 2 taken as UTF-8,
// 0 as it is; every kind is escaped so that the file stays well-formed.
void PrintValue(XmlOut& out, CDField* f, unsigned long kind) {
  const char* v = f->GetValue();
  // Nothing is printed for NULL; the writer has to give the empty element itself.
  if (!v) return;
  if (kind == 1) {
    out.Put(FieldUTF8(f, 0, 1));
  } else if (kind == 2) {
    out.Put(TextUTF8(0, v, 1, 1));
  } else {
    out.Put(FilterUTF8(v, true, true, false));
  }
}

// The letters ReadDocument turns back into statuses. 0 means no mark, and the writers test it as
// false.
char EditMark(QgEditModeEnum st) {
  switch (st) {
    case qgEditAdd: return 'A';
    case qgEditDelete: return 'D';
    case qgEditUpdate: return 'M';
    default: return 0;
  }
}

void SleepMarker(const char* file) {
  // Runs after the file is complete, so while the marker file exists there are 15 seconds to look
  // at the output.
  if (FileExists("xmlsleep.err")) {
    std::printf("FileName => [%s]\n", file);
    sleep(15);
  }
}

std::vector<std::string> SplitList(const char* list) {
  std::vector<std::string> out;
  if (!list) return out;
  std::string cur;
  for (const char* p = list;; ++p) {
    // Empty parts are dropped: "a;;b;" gives a and b. The end of the text closes the last part
    // just as a semicolon does.
    if (*p == ';' || *p == '\0') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur += *p;
    }
  }
  return out;
}

std::string Lower(const char* s) {
  std::string out(s ? s : "");
  // tolower is defined for unsigned char values, so a byte above 0x7F must not reach it as a
  // negative char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void xPrintUTF8String(FILE* fp, CDField* lpcDField, int useUtf8Encoding, int useOutputEscaping) {
  XmlOut(fp).Put(FieldUTF8(lpcDField, useUtf8Encoding, useOutputEscaping));
}

void xPrintUTF8String(int fDebug, FILE* fp, const char* srcValue, int useUtf8Encoding,
                      int useOutputEscaping) {
  XmlOut(fp).Put(TextUTF8(fDebug, srcValue, useUtf8Encoding, useOutputEscaping));
}

// Line ends are not kept here: bLineEnds is off, so they turn into spaces. The result comes from
// VyMalloc and is for the caller to free; *lppResult is set only on success. A null source gives
// an empty text.
std::uint32_t xEncodeToUTF8String(const char* srcValue, char** lppResult, int useUtf8Encoding,
                                  int useOutputEscaping) {
  std::string s = FilterUTF8(MakeUTF8(srcValue, useUtf8Encoding != 0, false), useOutputEscaping != 0, false, false);
  char* out = static_cast<char*>(VyMalloc(static_cast<ULONG>(s.size() + 1)));
  if (!out) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(out, s.c_str(), s.size() + 1);
  *lppResult = out;
  return 0;
}

// The result comes from VyMalloc and is for the caller to free. It is null for a null input and
// also when memory runs out.
char* lowerString(const char* string) {
  if (!string) return nullptr;
  std::string l = Lower(string);
  char* out = static_cast<char*>(VyMalloc(static_cast<ULONG>(l.size() + 1)));
  if (out) std::memcpy(out, l.c_str(), l.size() + 1);
  return out;
}

// ---------------------------------------------------------------------------
// Legacy writer

std::uint32_t xWriteRS(const char* szObjectName, CDRecordSet* rs, const char* szRSFileName,
                       int bExceptNormalRecord) {
  // One flag for the whole process, looked up again at the start of each file.
  g_bPrintDebug = FileExists("xmlprint.err");
  CXMLUtil::QZXMLInit();
  // Opened before the names are resolved, so each early return below leaves it to the destructor
  // to remove the file.
  XmlFile file(szRSFileName);
  if (!file.IsOpen()) return QZ_CANNOT_CREATE_FILE;
  XmlOut& out = file.out();
  out.Print("<?xml version='1.0' encoding='utf-8'?>\n");

  CDProperty prop;
  CDFields* fields = rs->GetFields();
  const unsigned long nFields = fields ? fields->GetItemCount() : 0;
  // Runs parallel to the fields: kinds[i] is the escape kind of column i, as PrintValue takes it.
  std::vector<int> kinds(nFields, -1);  // -1: not written
  for (unsigned long i = 0; i < nFields; ++i) {
    CDField* f = fields->GetItemByIndex(i);
    char szProperty[64] = {0};
    char szType[4] = {0};
    // Columns are written under their property names, so the fields of the caller's set are
    // renamed here and keep these names after the write. A column without a property gets an empty
    // name and stays at -1.
    if (prop.GetPropertyByField(szObjectName, f->GetName(), szProperty, szType) == 0) {
      f->PutName(szProperty);
      kinds[i] = szType[0] == 'T' ? 1 : szType[0] == 'U' ? 2 : 0;
    } else {
      f->PutName("");
    }
  }
  char szRecordTag[64] = {0};
  std::uint32_t ret = prop.GetRecordTagName(szObjectName, szRecordTag);
  if (ret) return ret;

  const std::uint32_t count = rs->GetRecordCount();
  out.Print("<QZRECORDSET NAME=\"%s\" RECORD=\"%s\" RECORDCOUNT=\"%lu\">\n", szObjectName, szRecordTag,
          static_cast<unsigned long>(count));
  out.Print("<QZRECBODY>\n");
  if (count != 0) {
    // Mode 0 shows deleted records too; without it they could not be written with their D mark.
    rs->SetNavigateMode(0);
    ret = rs->MoveFirst();
    if (ret) return ret;
    while (!rs->GetEOF()) {
      char mark = EditMark(rs->GetCurrentStatus());
      // With bExceptNormalRecord set, only records that were added, deleted or changed go into the
      // file.
      if (!(bExceptNormalRecord && mark == 0)) {
        if (mark)
          out.Print("<%s DIRTY=\"%c\">", szRecordTag, mark);
        else
          out.Print("<%s>", szRecordTag);
        for (unsigned long i = 0; i < nFields; ++i) {
          if (kinds[i] < 0) continue;
          CDField* f = fields->GetItemByIndex(i);
          // NULL becomes an empty element, which the reader turns back into NULL.
          if (f->GetValue() == nullptr) {
            out.Print("<%s/>", f->GetName());
            continue;
          }
          if (f->IsDirty())
            out.Print("<%s DIRTY=\"T\">", f->GetName());
          else
            out.Print("<%s>", f->GetName());
          PrintValue(out, f, static_cast<unsigned long>(kinds[i]));
          out.Print("</%s>", f->GetName());
        }
        out.Print("</%s>\n", szRecordTag);
      }
      if (rs->MoveNext() != 0) break;
    }
  }
  out.Print("</QZRECBODY>\n");
  out.Print("</QZRECORDSET>\n");
  // Buffered output may fail only here, so the write counts as done after Finish and not before.
  ret = file.Finish();
  if (ret) return ret;
  SleepMarker(szRSFileName);
  return 0;
}

// ---------------------------------------------------------------------------
// Reader

namespace {

DOMElement* FirstElementNamed(xercesc::DOMDocument* doc, const char* name) {
  CXStr x(name);
  // Searches the whole document, so the element is found at any depth. The node belongs to the
  // document and lives as long as it does.
  xercesc::DOMNodeList* list = doc->getElementsByTagName(x.GetUni());
  if (!list || list->getLength() == 0) return nullptr;
  return static_cast<DOMElement*>(list->item(0));
}

// UTF-8 of the parser's 16-bit text. A surrogate pair is one character
// beyond 16 bits and becomes its 4-byte sequence (the database refuses the
// two halves encoded one by one); any other unit is encoded on its own.
std::string UnitsToUTF8(const XMLCh* x) {
  std::string out;
  char seq[5];
  for (; *x; ++x) {
    const char32_t hi = *x;
    // Reading one unit ahead stays inside the text: *x is not the terminator, so x[1] is at worst
    // that.
    const char32_t lo = x[1];
    if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) {
      // Each half carries 10 bits. 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written
      // as F0 9F 98 80.
      const char32_t c = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
      // The low half is used up; without this step the loop would encode it once more.
      ++x;
    } else {
      out.append(seq, static_cast<std::size_t>(UniToUTF8(static_cast<UWORD>(hi), seq)));
    }
  }
  return out;
}

// Narrow form of a text: UTF-8 when asked or when the server encoding is
// UTF-8, else the local code page.
std::string Narrow(const XMLCh* x, bool bUtf8) {
  if (!x) return std::string();
  if (bUtf8) return UnitsToUTF8(x);
  char* n = nullptr;
  // The converted text is a buffer of its own, freed here after copying; a failed conversion gives
  // an empty text.
  if (CXMLUtil::XMLCh2LPSBYTE(x, &n) != 0 || !n) return std::string();
  std::string out(n);
  VyFree(n);
  return out;
}

// Takes the attribute by position, whatever its name is. On the root written as NAME, RECORD,
// RECORDCOUNT that is NAME. *present tells an element without attributes from one whose value is
// empty.
std::string FirstAttributeValue(DOMNode* node, bool* present) {
  xercesc::DOMNamedNodeMap* attrs = node->getAttributes();
  *present = attrs && attrs->getLength() > 0;
  if (!*present) return std::string();
  return Narrow(attrs->item(0)->getNodeValue(), CDUtil::NotDecodingASCII() != 0);
}

// Characters of a text: of UTF-8, the bytes that begin a character.
std::size_t CharCount(const std::string& text, bool bUtf8) {
  // Text in the local code page is counted in bytes. In UTF-8 the continuation bytes are left out,
  // so C3 A9 41 counts as 2.
  if (!bUtf8) return text.size();
  std::size_t n = 0;
  for (unsigned char c : text) n += Cont(c) ? 0 : 1;
  return n;
}

// Rebuilds a set from a document: the object name on the root gives the columns, an empty set with
// them replaces the target, and each record element is added, filled and then marked. An error
// before the replacement leaves the target as it was; a later one leaves it with the records read
// so far.
std::uint32_t ReadDocument(xercesc::DOMDocument* doc, CDRecordSet* target) {
  DOMElement* root = FirstElementNamed(doc, "QZRECORDSET");
  if (!root) return QZ_NO_SUCH_ENTRY;
  bool present = false;
  std::string objName = FirstAttributeValue(root, &present);
  if (!present) return QZ_NO_SUCH_ENTRY;
  if (objName.size() > 50) objName.resize(50);

  CDProperty prop;
  UWORD uwCnt = 0;
  FIELDINFO* fi = nullptr;
  std::uint32_t ret = prop.GetAllFieldInfo(objName.c_str(), &uwCnt, &fi);
  if (ret) return ret;
  std::vector<FIELDINFO> cols(fi, fi + uwCnt);
  VyFree(fi);
  // A text column holds as many characters as its property says, each of
  // up to 4 bytes, as a column read from the database does; a longer
  // value is refused below, never cut.
  std::vector<std::uint32_t> chars(cols.size(), 0);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    // Length 0 keeps chars at 0, which the check below takes as no limit.
    if (cols[i].wFieldType != 12 || cols[i].uwFieldLen == 0) continue;
    chars[i] = cols[i].uwFieldLen;
    // 20 characters become 80 bytes. The length field has 16 bits, so 20000 characters give 65535
    // and not 80000; chars keeps the 20000 for the check.
    cols[i].uwFieldLen = static_cast<std::uint16_t>(std::min<std::uint32_t>(chars[i] * 4u, 0xFFFFu));
  }
  std::unique_ptr<VY_RESULT_STRUCT> res = MakeEmptyResult(cols);
  if (!res) return QZ_INSUFFICIENT_MEMORY;
  res->ulPageSize = 500;
  {
    // The caller's navigate mode stays as it was (the assignment would take
    // the new set's): a caller that sees deleted and skipped rows counts
    // them too, as it does for a file of the raw form.
    const int mode = target->GetNavigateMode();
    CDRecordSet built(target->GetActiveConnection(), res.release());
    *target = built;
    target->SetNavigateMode(mode);
  }

  DOMElement* body = FirstElementNamed(doc, "QZRECBODY");
  if (!body) return QZ_NO_SUCH_ENTRY;
  CDFields* fields = target->GetFields();
  const bool bDebug = GetDebugFlag("_DEBUG_QZDBO") != 0;
  for (DOMNode* rec = body->getFirstChild(); rec; rec = rec->getNextSibling()) {
    // Line breaks between the elements are text nodes in the tree and are passed over, here and
    // among the columns.
    if (rec->getNodeType() != DOMNode::ELEMENT_NODE) continue;
    std::string markText = FirstAttributeValue(rec, &present);
    // The first letter of the first attribute decides. No attribute gives F, which, like any other
    // letter than D, M or A, means an unchanged record.
    char mark = present ? (markText.empty() ? '\0' : markText[0]) : 'F';
    // The new record becomes the current one, and the PutValue and SetCurrentStatus calls below
    // work on it.
    ret = target->AddNew();
    if (ret) return ret;
    // The record's mark is set once its values are in: a record marked
    // changed keeps no earlier (empty) copy, so that the write-back finds
    // its row by the key the file gives.
    QgEditModeEnum st = mark == 'D' ? qgEditDelete : mark == 'M' ? qgEditUpdate : mark == 'A' ? qgEditAdd : qgEditNone;
    for (DOMNode* col = rec->getFirstChild(); col; col = col->getNextSibling()) {
      if (col->getNodeType() != DOMNode::ELEMENT_NODE) continue;
      std::string dirtyText = FirstAttributeValue(col, &present);
      const int bDirty = (!dirtyText.empty() && (dirtyText[0] == 'T' || dirtyText[0] == 'M')) ? 1 : 0;
      std::string name = Narrow(col->getNodeName(), CDUtil::NotDecodingASCII() != 0);
      if (name.size() > 50) name.resize(50);
      // The fields still have their property names here, the same names the file uses. An element
      // with no such field is passed over and is not an error.
      CDField* f = fields ? fields->GetItem(name.c_str()) : nullptr;
      if (!f) {
        if (bDebug) xDBG(1, __FILE__, __LINE__, "Field[%s] does not exist in properties.dat file\n", name.c_str());
        continue;
      }
      char szType[4] = {0};
      const bool bUtf8 = (prop.GetFieldTypeByProperty(objName.c_str(), name.c_str(), szType) == 0 && szType[0] == 'U') ||
                         CDUtil::NotDecodingASCII() != 0;
      // Both <X/> and <X></X> have no child node, so both are read as NULL.
      DOMNode* text = col->getFirstChild();
      // An element without a value is NULL, so that NULL numbers stay NULL.
      if (!text) {
        ret = f->PutValue(static_cast<const char*>(nullptr), bDirty);
      } else {
        std::string value = Narrow(col->getTextContent(), bUtf8);
        // GetIndex counts from 1, chars from 0.
        const std::uint32_t limit = chars[f->GetIndex() - 1u];
        // Characters are compared, not bytes: with a limit of 20, a value of 20 three-byte
        // characters is 60 bytes long and passes.
        if (limit != 0 && CharCount(value, bUtf8) > limit) {
          // Named as the file names it (the catalogue object's element).
          return RefuseValueTooLong(name.c_str(), limit, "characters", value, CharCount(value, bUtf8));
        }
        ret = f->PutValue(value.c_str(), bDirty);
      }
      if (ret) return ret;
    }
    // A record marked deleted names a stored row: it counts as stored
    // before its mark, so that a batch write deletes the row.
    if (st == qgEditDelete && (ret = target->SetCurrentStatus(qgEditNone)) != 0) return ret;
    ret = target->SetCurrentStatus(st);
    if (ret) return ret;
  }
  // Back from property names to the database's column names.
  for (unsigned long i = 0; fields && i < fields->GetItemCount(); ++i) {
    CDField* f = fields->GetItemByIndex(i);
    FIELDINFO info{};
    // Done after the last record, because the lookups above need the property names. A field
    // without an entry keeps its name.
    if (prop.GetFieldInfoByProperty(objName.c_str(), f->GetName(), &info) == 0) f->PutName(info.szFieldName);
  }
  return 0;
}

}  // namespace

// Replaces the contents of lpCDRecordSet with those of the file. A missing file, one of 20 bytes
// or less and one that cannot be parsed all give QZ_ERROR_XML_PARSE. No exception leaves this
// function, whatever the parser throws.
std::uint32_t xReadRS(const char* szXMLFile, CDRecordSet* lpCDRecordSet) {
  try {
    if (CXMLUtil::QZXMLInit() != 0) return QZ_ERROR_XML_PARSE;
    struct stat st {};
    if (::stat(szXMLFile, &st) != 0 || st.st_size <= 20) return QZ_ERROR_XML_PARSE;
    // Owns the parser, and the parser the document, so it has to outlive ReadDocument.
    CXMLUtil util;
    std::uint32_t ret = util.InitParser();
    if (ret) return ret;
    ret = util.LoadXML(szXMLFile, true);
    if (ret) return QZ_ERROR_XML_PARSE;
    xercesc::DOMDocument* doc = util.GetParser()->getDocument();
    if (!doc) return QZ_ERROR_XML_PARSE;
    return ReadDocument(doc, lpCDRecordSet);
  } catch (...) {
    xERR(__FILE__, __LINE__, "Exception in xReadRS() = %d\n", QZ_ERROR_XMLRS_READ_EXCEPTION);
    return QZ_ERROR_XMLRS_READ_EXCEPTION;
  }
}

// ---------------------------------------------------------------------------
// Column-info form

namespace {

// Size of the array in InfoColumns and the limit in GetFieldInformation, which fills that array
// without being told its size.
constexpr unsigned long kMaxInfoFields = 50;

// Columns renamed for clients that know them by their business names.
void RenameForClients(const char* szObjectName, CDRecordSet* rs) {
  struct Rename {
    const char* object;
    const char* from;
    const char* to;
  };
  // Order matters within an object: procdefid has to become version before orgprocdefid becomes
  // procdefid. The other way round two fields would share the name procdefid when the lookup for
  // version is made.
  static const Rename kRenames[] = {
      {"QZProcessDefinitions", "procdefid", "version"}, {"QZProcessDefinitions", "orgprocdefid", "procdefid"},
      {"QZProcesses", "preprocdefid", "version"},       {"QZProcesses", "orgprocdefid", "preprocdefid"},
      {"QZRelDataDefinitions", "procdefid", "version"}, {"QZRelDataDefinitions", "orgprocdefid", "procdefid"},
  };
  CDFields* fields = rs ? rs->GetFields() : nullptr;
  if (!fields || !szObjectName) return;
  for (const Rename& r : kRenames) {
    if (strcasecmp(r.object, szObjectName) != 0) continue;
    if (CDField* f = fields->GetItem(r.from)) f->PutName(r.to);
  }
}

// The columns to print, in list order; kinds[i] belongs to fields[i]. The pointers lead into the
// record set's own fields and are not owned here.
struct InfoColumns {
  unsigned long count = 0;
  CDField* fields[kMaxInfoFields] = {nullptr};
  std::vector<unsigned long> kinds;
};

std::uint32_t ResolveColumns(const char* list, CDRecordSet* rs, InfoColumns* out) {
  char* names = nullptr;
  unsigned long* kinds = nullptr;
  std::uint32_t ret = GetFieldInformation(list, rs, &names, &out->count, out->fields, &kinds);
  if (ret) return ret;
  // The kinds are copied so that both buffers can be freed at once; the names are not needed, as
  // the fields have them. After an error there is nothing to free.
  out->kinds.assign(kinds, kinds + out->count);
  VyFree(names);
  VyFree(kinds);
  return 0;
}

void PrintFieldLines(XmlOut& out, const InfoColumns& cols) {
  for (unsigned long i = 0; i < cols.count; ++i) {
    // Ids are in lower case here and in the fld entries, so that a reader can match the two by
    // plain comparison.
    std::string id = Lower(cols.fields[i]->GetName());
    switch (cols.fields[i]->GetType()) {
      case qgDate:
        out.Print("<qj:field id=\"%s\" type=\"date\" format=\"yyyy/MM/dd HH:mm:ss\"/>\r\n", id.c_str());
        break;
      case qgSmallInt:
      case qgInteger:
      case qgNumeric: out.Print("<qj:field id=\"%s\" type=\"number\"/>\r\n", id.c_str()); break;
      case qgVarChar: out.Print("<qj:field id=\"%s\" type=\"string\"/>\r\n", id.c_str()); break;
      case qgChar: out.Print("<qj:field id=\"%s\" type=\"char\"/>\r\n", id.c_str()); break;
      default: break;
    }
  }
}

// The field must not be NULL, since kind 0 builds a string straight from the value; both callers
// deal with NULL first. Other kinds go through the transcoding check.
void PrintEscaped(XmlOut& out, CDField* f, unsigned long kind) {
  if (kind != 0) {
    out.Put(FieldUTF8(f, 0, 1));
  } else {
    out.Put(FilterUTF8(f->GetValue(), true, true, false));
  }
}

void PrintAttributeEntry(XmlOut& out, CDField* f, unsigned long kind, bool bChild) {
  std::string id = Lower(f->GetName());
  // NULL is printed as val="", just as an empty text is; the attribute form does not tell them
  // apart.
  if (f->GetValue() == nullptr) {
    out.Print(bChild ? "<qj:fld id=\"%s\" val=\"\"/>\n" : "<qj:fld id=\"%s\" val=\"\"/>\r\n", id.c_str());
    return;
  }
  // The dirty mark is for the main records; entries of child records are written without it.
  if (!bChild && f->IsDirty())
    out.Print("<qj:fld id=\"%s\" dirty=\"T\" val=\"", id.c_str());
  else
    out.Print("<qj:fld id=\"%s\" val=\"", id.c_str());
  PrintEscaped(out, f, kind);
  out.Print("\"/>\n");
}

// The element form keeps the name's case and writes NULL as an empty element, so unlike the
// attribute form it tells NULL from an empty text in the file.
void PrintElementEntry(XmlOut& out, CDField* f, unsigned long kind) {
  const char* name = f->GetName();
  if (f->GetValue() == nullptr) {
    out.Print("<%s/>", name);
    return;
  }
  if (f->IsDirty())
    out.Print("<%s DIRTY=\"T\">", name);
  else
    out.Print("<%s>", name);
  PrintEscaped(out, f, kind);
  out.Print("</%s>", name);
}

// A child record matches when every mapping pair has the same value text; a
// NULL on either side counts as equal.
bool ChildMatches(const std::vector<CDField*>& parent, const std::vector<CDField*>& child) {
  // Both lists must be equally long, which xWriteRS checks. A mapping column that was not found is
  // a null pointer and counts as equal, and with no pairs at all each child matches. Values are
  // compared as texts, so "1" and "01" differ.
  for (std::size_t i = 0; i < parent.size(); ++i) {
    const char* a = parent[i] ? parent[i]->GetValue() : nullptr;
    const char* b = child[i] ? child[i]->GetValue() : nullptr;
    if (a && b && std::strcmp(a, b) != 0) return false;
  }
  return true;
}

}  // namespace

std::uint32_t GetFieldInformation(const char* pszColumnInfo, CDRecordSet* rs, char** lplpszFieldName,
                                  unsigned long* lpulFieldCount, CDField** pcDFields,
                                  unsigned long** lplpSubEscapeType) {
  // Resolves a semicolon list against the set and returns parallel arrays: names, fields and
  // escape kinds. Names the set does not have are left out, so the count can be smaller than the
  // list. pcDFields needs room for 50 entries; the other two arrays are allocated here and freed
  // by the caller.
  std::vector<std::string> names = SplitList(pszColumnInfo);
  CDFields* fields = rs ? rs->GetFields() : nullptr;
  std::vector<CDField*> kept;
  std::vector<std::string> keptNames;
  for (const std::string& n : names) {
    CDField* f = fields ? fields->GetItem(n.c_str()) : nullptr;
    if (!f) continue;
    if (kept.size() == kMaxInfoFields) {
      xDBG(1, __FILE__, __LINE__, "cs22112: lpCDRecordSet.GetFieldCount = %d\n", static_cast<int>(rs->GetFieldCount()));
      xDBG(1, __FILE__, __LINE__, "cs22112: pszColumnInfo = [%s]\n", pszColumnInfo);
      xERR(__FILE__, __LINE__, "cs22112: ulFieldCount = %d. Error? (should be less than or equal to %d\n",
           static_cast<int>(kept.size() + 1), static_cast<int>(kMaxInfoFields));
      break;  // the arrays hold 50 columns; the rest are left out
    }
    kept.push_back(f);
    keptNames.push_back(n);
  }
  const std::size_t cnt = kept.size();
  // Each name has a slot of 45 bytes, so name i starts at i * 45. The final + 1 keeps the size
  // above 0 when no column was found.
  auto* nameBuf = static_cast<char*>(VyMalloc(static_cast<ULONG>(cnt * 45 + 1)));
  auto* kinds = static_cast<unsigned long*>(VyMalloc(static_cast<ULONG>((cnt + 1) * sizeof(unsigned long))));
  if (!nameBuf || !kinds) {
    VyFree(nameBuf);
    VyFree(kinds);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::memset(nameBuf, 0, cnt * 45 + 1);
  for (std::size_t i = 0; i < cnt; ++i) {
    // At most 44 bytes are copied into a zeroed slot, so a longer name is cut and still ends in a
    // zero byte.
    std::strncpy(nameBuf + i * 45, keptNames[i].c_str(), 44);
    pcDFields[i] = kept[i];
    // Wide columns are made UTF-8 when printed, narrow ones are taken as they are: a size of 30
    // gives 0, 31 gives 1.
    kinds[i] = kept[i]->GetDefinedSize() > 30 ? 1 : 0;
  }
  *lplpszFieldName = nameBuf;
  *lpulFieldCount = static_cast<unsigned long>(cnt);
  *lplpSubEscapeType = kinds;
  return 0;
}

std::uint32_t xWriteRS(const char* szObjectName, CDRecordSet* rs, const char* szRSFileName, int bAttributeVer,
                       const char* pszColumnInfo, CHILDRSINFO* child) {
  g_bPrintDebug = FileExists("xmlprint.err");
  // Has to come before the column lists are resolved, since these are looked up under the new
  // names.
  RenameForClients(szObjectName, rs);
  if (child && child->rs) RenameForClients(child->szRecordSetInfo, child->rs);

  XmlFile file(szRSFileName);
  if (!file.IsOpen()) return QZ_CANNOT_OPEN_FILE;
  XmlOut& out = file.out();
  InfoColumns cols;
  std::uint32_t ret = ResolveColumns(pszColumnInfo, rs, &cols);
  if (ret) return ret;

  InfoColumns childCols;
  std::vector<CDField*> mapParent, mapChild;
  const bool bChild = child && child->rs;
  if (bChild) {
    ret = ResolveColumns(child->lpszColumnList, child->rs, &childCols);
    if (ret) return ret;
    std::vector<std::string> p = SplitList(child->lpszMappingParentColumnList);
    std::vector<std::string> c = SplitList(child->lpszMappingChildColumnList);
    // The two lists form pairs by position, so different lengths cannot be matched up.
    if (p.size() != c.size()) return QZ_INVALID_VALUE;
    for (std::size_t i = 0; i < p.size(); ++i) {
      // A column that is not found is kept as null to hold its place; leaving it out would shift
      // the pairs after it.
      mapParent.push_back(rs->GetFields() ? rs->GetFields()->GetItem(p[i].c_str()) : nullptr);
      mapChild.push_back(child->rs->GetFields() ? child->rs->GetFields()->GetItem(c[i].c_str()) : nullptr);
    }
  }

  const std::string obj = Lower(szObjectName);
  out.Print("<?xml version='1.0' encoding='utf-8'?>\n");
  std::string root = std::string("qj:recordset xmlns:qj=\"") + kXMLRecordSetNamespace + "\"";
  out.Print("<%s name=\"%s\">\n", root.c_str(), obj.c_str());
  out.Print("<qj:fields name=\"%s\" count=\"%d\">\n", obj.c_str(), static_cast<int>(cols.count));
  PrintFieldLines(out, cols);
  const std::string childObj = bChild ? Lower(child->szRecordSetInfo) : std::string();
  // The child's field list is nested inside the parent's, before the parent's closing tag.
  if (bChild) {
    out.Print("<qj:fields name=\"%s\" count=\"%d\">\n", childObj.c_str(), static_cast<int>(childCols.count));
    PrintFieldLines(out, childCols);
    out.Print("</qj:fields>\n");
  }
  out.Print("</qj:fields>\n");

  const std::uint32_t count = rs->GetRecordCount();
  out.Print("<qj:recs name=\"%s\" count=\"%d\">\n", obj.c_str(), static_cast<int>(count));
  rs->SetNavigateMode(0);
  ret = rs->MoveFirst();
  // An empty set also makes MoveFirst fail. That is no error here: the loop is not entered and the
  // file is completed without records.
  if (ret != 0 && count != 0) return ret;
  while (ret == 0 && !rs->GetEOF()) {
    char mark = EditMark(rs->GetCurrentStatus());
    if (mark)
      out.Print("<qj:rec dirty=\"%c\">\n", mark);
    else
      out.Print("<qj:rec>\n");
    for (unsigned long i = 0; i < cols.count; ++i) {
      if (bAttributeVer)
        PrintAttributeEntry(out, cols.fields[i], cols.kinds[i], false);
      else
        PrintElementEntry(out, cols.fields[i], cols.kinds[i]);
    }
    if (bChild) {
      // The number of matches stands in the opening tag, so a first pass collects them and a
      // second one prints. The whole child set is walked for each parent record: 100 parents with
      // 1000 children mean 100000 comparisons.
      std::vector<unsigned long> matches;
      unsigned long no = 0;
      if (child->rs->MoveFirst() == 0) {
        while (!child->rs->GetEOF()) {
          ++no;
          if (ChildMatches(mapParent, mapChild)) matches.push_back(no);
          if (child->rs->MoveNext() != 0) break;
        }
      }
      out.Print("<qj:recs name=\"%s\" count=\"%d\">\n", childObj.c_str(), static_cast<int>(matches.size()));
      for (unsigned long m : matches) {
        if (child->rs->Move(m) != 0) continue;
        out.Print("<qj:rec>\n");
        for (unsigned long i = 0; i < childCols.count; ++i) {
          CDField* cf = childCols.fields[i];
          // Both branches print the same form; a value of kind 0 is filtered here and written in
          // one piece.
          if (childCols.kinds[i] != 0 || cf->GetValue() == nullptr) {
            PrintAttributeEntry(out, cf, childCols.kinds[i], true);
          } else {
            std::string v = FilterUTF8(cf->GetValue(), true, true, false);
            out.Print("<qj:fld id=\"%s\" val=\"%s\"/>\n", Lower(cf->GetName()).c_str(), v.c_str());
          }
        }
        out.Print("</qj:rec>\n");
      }
      out.Print("</qj:recs>\n");
    }
    out.Print("</qj:rec>\n");
    ret = rs->MoveNext();
  }
  out.Print("</qj:recs>\n");
  out.Print("</qj:recordset>\n");
  ret = file.Finish();
  if (ret) return ret;
  SleepMarker(szRSFileName);
  return 0;
}

// ---------------------------------------------------------------------------
// Record-set entry points

namespace {

std::uint32_t PrepareForSave(CDRecordSet* rs, char* lpszFileName) {
  VY_RESULT_STRUCT* res = rs->GetResultHandle();
  // A changed page other than the first is written before the cursor goes back to the start, and
  // an error in writing it stops the save before a file is made.
  if (res && res->bDirtyPage && res->ulCurrentPageNo != 1) {
    std::uint32_t ret = rs->FlushPage(res);
    if (ret) return ret;
  }
  // The result is not checked: an empty set fails here and still gets its file.
  rs->MoveFirst();
  return GetServerTempFileName("_qzdbor", lpszFileName);
}

}  // namespace

// lpszFileName is an output: it receives the temporary name, and a completed file stays for the
// caller to use and remove. Exceptions end here as an error code.
std::uint32_t CDRecordSet::SaveXML(const char* szHeader, char* lpszFileName, int bExceptNormalRecord) {
  try {
    std::uint32_t ret = PrepareForSave(this, lpszFileName);
    if (ret) return ret;
    return xWriteRS(szHeader, this, lpszFileName, bExceptNormalRecord);
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::SaveXML(const char* szHeader, char* lpszFileName, const char* pszColumnInfo,
                                   CHILDRSINFO* lpChildRSInfo) {
  try {
    std::uint32_t ret = PrepareForSave(this, lpszFileName);
    if (ret) return ret;
    // A null or empty column list selects the older form, with unchanged records included; the
    // child information is then not used.
    if (pszColumnInfo && *pszColumnInfo)
      return xWriteRS(szHeader, this, lpszFileName, 1, pszColumnInfo, lpChildRSInfo);
    return xWriteRS(szHeader, this, lpszFileName, 0);
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// Reads the older form only, as SaveXML writes it without a column list. The current contents of
// this set are replaced, but its navigate mode stays.
std::uint32_t CDRecordSet::OpenXML(const char* lpszFileName) {
  try {
    return xReadRS(lpszFileName, this);
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}
