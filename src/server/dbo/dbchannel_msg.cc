/*
 * Builds and parses the byte messages of a database channel: mounting, transactions, statements,
 * result streams and stored procedure calls. The encoders return or extend a string, the decoders
 * work on bytes already in memory, and the readers pull their bytes through a DBReadFn callback
 * and hand its first nonzero result back to the caller. The fields carry no tags, so writer and
 * reader must agree on the order and width of every field. The request readers start after the
 * frame of message code and session index. In a result stream the column descriptions come first,
 * because the row length that divides the later bytes into rows is computed from them.
 */
#include "server/dbo/dbchannel_msg.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"

namespace {

// Words of the channel are in host order (both ends on one machine); the
// row slots are big-endian.
void PutU16(std::string* out, std::uint16_t v) { QZAppendHost16(out, v); }
void PutU32(std::string* out, std::uint32_t v) { QZAppendHost32(out, v); }
void PutI16(std::string* out, std::int16_t v) { PutU16(out, static_cast<std::uint16_t>(v)); }

// A fixed field of n bytes: the text cut to n - 1 characters, NUL-padded.
void PutFixed(std::string* out, std::string_view text, std::size_t n) {
  // One byte is held back so the field ends in a NUL even when the text is cut; n must be at least
  // 1. "abc" in a field of 8 gives three letters and five NULs.
  std::size_t len = std::min(text.size(), n - 1);
  out->append(text.data(), len);
  out->append(n - len, '\0');
}

// Text of a NUL-padded fixed field.
std::string FixedText(const std::uint8_t* p, std::size_t n) {
  // A field with no NUL in it is taken whole, so the search never runs past n bytes.
  const void* z = std::memchr(p, 0, n);
  std::size_t len = z ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - p) : n;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// The bytes land directly in the variable without swapping, which is right only for host-order
// words. After a nonzero result the value must not be used.
std::uint32_t ReadU32(const DBReadFn& read, std::uint32_t* v) { return read(v, 4); }
std::uint32_t ReadU16(const DBReadFn& read, std::uint16_t* v) { return read(v, 2); }

// Reads n bytes into a string; n was bounded by the caller.
std::uint32_t ReadBytes(const DBReadFn& read, std::uint32_t n, std::string* out) {
  // The string gets its full size first because the callback writes straight into its storage. A
  // length of 0 succeeds without calling the callback.
  out->assign(n, '\0');
  if (n == 0) return 0;
  return read(out->data(), n);
}

// Procedure output values of these types travel as a length word plus text; the two integer types
// go as plain binary words.
bool IsTextType(std::uint32_t type) {
  return type == qgDate || type == qgChar || type == qgNumeric || type == qgVarChar;
}

}  // namespace

// An unknown code gives an empty string rather than null, so the result can be printed without a
// check.
const char* DBChannelCodeName(std::uint32_t code) {
  switch (code) {
    case RDB_MOUNT:
      return "RDB_MOUNT";
    case RDB_UNMOUNT:
      return "RDB_UNMOUNT";
    case RDB_BEGIN_TRANSACTION:
      return "RDB_BEGIN_TRANSACTION";
    case RDB_COMMIT_TRANSACTION:
      return "RDB_COMMIT_TRANSACTION";
    case RDB_ROLLBACK_TRANSACTION:
      return "RDB_ROLLBACK_TRANSACTION";
    case RDB_EXEC_NO_PARAM:
      return "RDB_EXEC_NO_PARAM";
    case RDB_EXEC_STORED_PROCEDURE:
      return "RDB_EXEC_STORED_PROCEDURE";
    case RDB_EXEC_WITH_PARAM:
      return "RDB_EXEC_WITH_PARAM";
    case RDB_EXEC_PAGINATION_WITH_PARAM:
      return "RDB_EXEC_PAGINATION_WITH_PARAM";
    case RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM:
      return "RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM";
    default:
      return "";
  }
}

// ---- columns and rows ----------------------------------------------------

FIELDINFO MakeFieldInfo(std::string_view name, std::int16_t type, std::uint16_t len,
                        std::uint16_t scale, bool nullable) {
  FIELDINFO f{};
  // A longer name is cut without an error. The terminator goes at index n, which can be
  // kDBFieldNameMax itself, so the array needs one more byte than that.
  std::size_t n = std::min(name.size(), kDBFieldNameMax);
  std::memcpy(f.szFieldName, name.data(), n);
  f.szFieldName[n] = '\0';
  f.wFieldType = type;
  f.uwFieldLen = len;
  f.uwNumericScale = scale;
  f.bNullable = nullable ? 1 : 0;
  return f;
}

// Compares without regard to ASCII case and independent of the locale. A null name, or one longer
// than a field name can be, is simply not in the list.
bool IsUnsignedColumnName(const char* name) {
  // Sorted, lower case.
  static constexpr std::string_view kNames[] = {
      "actauth",     "acttmpltid",    "app_id",       "appid",       "archivefldrid",   "auth",
      "fileid",      "fldrid",        "grlvntdataid", "instfldrid",  "lastid",          "linkedprocid",
      "mdtmpltid",   "orgappid",      "orgmdtmpltid", "orgprocdefid", "outboxid",       "parentfldrid",
      "parentmdtmpltid", "parentprocid", "preappid",  "premdtmpltid", "preprocdefid",   "prjfldrid",
      "prjid",       "procauth",      "procdefid",    "procid",      "prtcpauth",       "publishfldrid",
      "revisionid",  "signid",        "suborgprocdefid", "subprocdefid", "tabdefid"};
  // A name inserted out of order stops the build here instead of making the search miss entries at
  // run time.
  static_assert(std::is_sorted(std::begin(kNames), std::end(kNames)), "the names are looked up by binary search");
  if (name == nullptr) return false;
  char lower[kDBFieldNameMax + 1];
  std::size_t n = 0;
  for (; name[n] != '\0' && n < kDBFieldNameMax; ++n) {
    const char c = name[n];
    lower[n] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The loop also stops at the length limit. A name that goes on beyond it is refused, so that its
  // first part alone cannot match.
  if (name[n] != '\0') return false;
  const std::string_view key(lower, n);
  return std::binary_search(std::begin(kNames), std::end(kNames), key);
}

// A slot is one dirty byte, a four-byte indicator and the value area: an integer takes 1 + 4 + 4 =
// 9 bytes, a VARCHAR of length 20 takes 25. An unknown type gives 0, which the row functions take
// as a column without a slot.
std::uint32_t GetSlotSize(const FIELDINFO& field) {
  switch (field.wFieldType) {
    case DBFT_CHAR:
    case DBFT_VARCHAR:
    case DBFT_FLOAT:
      return std::uint32_t(field.uwFieldLen) + 5;
    case DBFT_INTEGER:
      return 9;
    case DBFT_SMALLINT:
      return 7;
    case DBFT_TIMESTAMP:
      return 28;
    default:
      return 0;
  }
}

std::uint32_t GetRowLength(const std::vector<FIELDINFO>& fields) {
  // The 1 is the byte that precedes the first slot. An integer and a VARCHAR of length 20 make a
  // row of 1 + 9 + 25 = 35 bytes.
  std::uint32_t w = 1;
  for (const FIELDINFO& f : fields) w += GetSlotSize(f);
  return w;
}

// Appends one row to whatever out already holds, so a batch can be built by calling this once per
// row.
void EncodeRow(const std::vector<FIELDINFO>& fields, const std::vector<DBValue>& values,
               std::string* out) {
  std::size_t start = out->size();
  out->append(GetRowLength(fields), '\0');
  // The pointer is taken only after the append, which may move the string's storage.
  std::uint8_t* p = reinterpret_cast<std::uint8_t*>(out->data()) + start + 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FIELDINFO& f = fields[i];
    std::uint32_t slot = GetSlotSize(f);
    if (slot == 0) continue;
    // When there are fewer values than fields, the remaining columns are written from a default
    // DBValue. The const reference keeps that temporary alive for the whole pass.
    const DBValue& v = i < values.size() ? values[i] : DBValue{};
    std::uint8_t* ind = p + 1;  // after the dirty byte
    std::uint8_t* area = p + 5;
    switch (f.wFieldType) {
      case DBFT_INTEGER:
        // For the fixed-size types the indicator only tells null (all bits set) from present (0);
        // for the text types it holds the length.
        QZPutBE32(ind, v.bNull ? 0xFFFFFFFFu : 0u);
        QZPutBE32(area, v.bNull ? 0u : static_cast<std::uint32_t>(v.lNumber));
        break;
      case DBFT_SMALLINT: {
        QZPutBE32(ind, v.bNull ? 0xFFFFFFFFu : 0u);
        std::uint16_t s = v.bNull ? 0 : static_cast<std::uint16_t>(v.lNumber);
        QZPutBE16(area, s);
        break;
      }
      case DBFT_TIMESTAMP:
        QZPutBE32(ind, v.bNull ? 0xFFFFFFFFu : 0u);
        // A shorter text leaves the NULs of the cleared row behind it, and DecodeRow finds the end
        // of the text by them.
        if (!v.bNull) std::memcpy(area, v.text.data(), std::min(v.text.size(), kDBTimestampLen));
        break;
      default: {  // 1, 6, 12: length and text in the value area
        if (v.bNull) {
          QZPutBE32(ind, kDBNullLength);
        } else {
          // The text is cut to the column length so the copy stays inside its slot: 25 characters
          // for a column of 20 are stored as 20, with 20 in the indicator.
          std::size_t len = std::min<std::size_t>(v.text.size(), f.uwFieldLen);
          QZPutBE32(ind, static_cast<std::uint32_t>(len));
          std::memcpy(area, v.text.data(), len);
        }
      }
    }
    p += slot;
  }
}

// No length is passed, so row must point to at least GetRowLength(fields) bytes, and fields must
// be the same list the row was encoded with. On an error the values decoded so far stay in the
// vector.
std::uint32_t DecodeRow(const std::vector<FIELDINFO>& fields, const std::uint8_t* row,
                        std::vector<DBValue>* values) {
  values->assign(fields.size(), DBValue{});
  const std::uint8_t* p = row + 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FIELDINFO& f = fields[i];
    std::uint32_t slot = GetSlotSize(f);
    if (slot == 0) continue;
    std::uint32_t ind = QZGetBE32(p + 1);
    const std::uint8_t* area = p + 5;
    DBValue& v = (*values)[i];
    v.bNull = ind == 0xFFFFFFFFu;
    if (!v.bNull) {
      switch (f.wFieldType) {
        case DBFT_INTEGER:
          // The casts through the signed type of the slot's width restore the sign: a SMALLINT
          // slot holding 0xFFFE comes back as -2.
          v.lNumber = static_cast<std::int32_t>(QZGetBE32(area));
          break;
        case DBFT_SMALLINT:
          v.lNumber = static_cast<std::int16_t>(QZGetBE16(area));
          break;
        case DBFT_TIMESTAMP:
          v.text = FixedText(area, kDBTimestampLen);
          break;
        default:
          // For text the indicator is a length taken from the data. It is checked before the copy,
          // since a larger one would read into the next slot or beyond the row.
          if (ind > f.uwFieldLen) return QZ_INVALID_VALUE;
          v.text.assign(reinterpret_cast<const char*>(area), ind);
      }
    }
    p += slot;
  }
  return 0;
}

// ---- return block --------------------------------------------------------

std::string EncodeReturnBlock(std::uint32_t code, std::string_view text) {
  std::string out;
  PutU32(&out, code);
  // Success is the code word alone, four bytes, and a text given with it is dropped.
  // ReadReturnBlock likewise looks for a text only after a nonzero code.
  if (code != 0) {
    PutU32(&out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
  }
  return out;
}

// Reports two separate things: the return value says whether the block could be read, while *code
// is the result the other end sent. A caller has to check both, in that order.
std::uint32_t ReadReturnBlock(const DBReadFn& read, std::uint32_t* code, std::string* text) {
  text->clear();
  std::uint32_t rc = ReadU32(read, code);
  // rc is tested first because *code may not have been filled when the read failed.
  if (rc != 0 || *code == 0) return rc;
  std::uint32_t len = 0;
  if ((rc = ReadU32(read, &len)) != 0) return rc;
  // The length is limited before ReadBytes allocates that much memory.
  if (len > kDBMaxErrorText) return QZ_INVALID_VALUE;
  return ReadBytes(read, len, text);
}

// ---- mount ---------------------------------------------------------------

std::string EncodeMountRequest(const DBMountRequest& req, bool bIsPipe) {
  // Like a frame, the message opens with five digits, but the session count follows them where
  // other messages have a session index.
  std::string out = "85001";
  PutU32(&out, req.ulSessionCount);
  PutU32(&out, req.ulSpareCount);
  // The names exist only in the pipe form. This is why there are two record decoders, with the
  // thread ID at offset 8 for sockets and behind both names for pipes.
  if (bIsPipe) {
    PutFixed(&out, req.szClientOutputPipe, kDBPipeNameField);
    PutFixed(&out, req.szClientInputPipe, kDBPipeNameField);
  }
  PutU32(&out, req.ulCallerThreadID);
  PutU32(&out, req.ulLogProcID);
  return out;
}

// r points just past the five digits and must have 16 + 2 * kDBPipeNameField readable bytes;
// nothing is checked here.
DBMountRequest DecodeMountRecord(const std::uint8_t* r) {
  DBMountRequest m;
  m.ulSessionCount = QZGetHost32(r);
  m.ulSpareCount = QZGetHost32(r + 4);
  m.szClientOutputPipe = FixedText(r + 8, kDBPipeNameField);
  m.szClientInputPipe = FixedText(r + 8 + kDBPipeNameField, kDBPipeNameField);
  m.ulCallerThreadID = QZGetHost32(r + 8 + 2 * kDBPipeNameField);
  m.ulLogProcID = QZGetHost32(r + 12 + 2 * kDBPipeNameField);
  return m;
}

// Takes exactly 16 bytes. The two pipe names keep what a new DBMountRequest gives them.
DBMountRequest DecodeSocketMountRecord(const std::uint8_t* r) {
  DBMountRequest m;
  m.ulSessionCount = QZGetHost32(r);
  m.ulSpareCount = QZGetHost32(r + 4);
  m.ulCallerThreadID = QZGetHost32(r + 8);
  m.ulLogProcID = QZGetHost32(r + 12);
  return m;
}

// A zero return code and then one word per index. No count is sent, so the reader must know how
// many to expect.
std::string EncodeMountReply(const std::vector<std::uint32_t>& indexes) {
  std::string out = EncodeReturnBlock(0);
  for (std::uint32_t i : indexes) PutU32(&out, i);
  return out;
}

// ---- frame and short messages --------------------------------------------

std::string EncodeFrame(std::uint32_t code, std::uint32_t sessionIndex) {
  char c[8];
  // The remainder keeps the number within five digits and the width pads short ones with blanks,
  // so the code always fills five characters: 42 becomes three blanks and "42". The buffer has
  // room for these and the terminator.
  std::snprintf(c, sizeof c, "%5u", static_cast<unsigned>(code % 100000u));
  std::string out(c, 5);
  PutU32(&out, sessionIndex);
  return out;
}

// Needs five readable characters but no terminator. Returns 0 for anything malformed, such as a
// letter, or a blank after a nonzero digit.
std::uint32_t ParseMessageCode(const char* five) {
  std::uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    unsigned char ch = static_cast<unsigned char>(five[i]);
    if (ch == ' ' && v == 0) continue;  // "%5d" pads with blanks
    if (!std::isdigit(ch)) return 0;
    v = v * 10 + (ch - '0');
  }
  return v;
}

std::string EncodeUnmount(std::uint32_t sessionIndex) {
  return EncodeFrame(RDB_UNMOUNT, sessionIndex);
}

// Twelve bytes follow the frame, in the order ReadBeginPayload takes them; a change in one has to
// be made in the other.
std::string EncodeBeginTransaction(std::uint32_t sessionIndex, std::uint16_t uwTransType,
                                   std::uint16_t uwConcurLevel, std::uint32_t ulID,
                                   std::uint32_t ulSupID) {
  std::string out = EncodeFrame(RDB_BEGIN_TRANSACTION, sessionIndex);
  PutU16(&out, uwTransType);
  PutU16(&out, uwConcurLevel);
  PutU32(&out, ulID);
  PutU32(&out, ulSupID);
  return out;
}

std::string EncodeEndTransaction(std::uint32_t sessionIndex, bool bCommit, std::uint32_t ulID,
                                 std::uint32_t ulSupID) {
  // Commit and rollback differ in the message code only, so ReadEndPayload serves both.
  std::string out =
      EncodeFrame(bCommit ? RDB_COMMIT_TRANSACTION : RDB_ROLLBACK_TRANSACTION, sessionIndex);
  PutU32(&out, ulID);
  PutU32(&out, ulSupID);
  return out;
}

// Each read runs only if the one before it succeeded, so after an error the later members are left
// untouched.
std::uint32_t ReadBeginPayload(const DBReadFn& read, DBBeginPayload* out) {
  std::uint32_t rc = ReadU16(read, &out->uwTransType);
  if (rc == 0) rc = ReadU16(read, &out->uwConcurLevel);
  if (rc == 0) rc = ReadU32(read, &out->ulID);
  if (rc == 0) rc = ReadU32(read, &out->ulSupID);
  return rc;
}

std::uint32_t ReadEndPayload(const DBReadFn& read, std::uint32_t* ulID, std::uint32_t* ulSupID) {
  std::uint32_t rc = ReadU32(read, ulID);
  if (rc == 0) rc = ReadU32(read, ulSupID);
  return rc;
}

// ---- statements ----------------------------------------------------------

std::uint32_t StatementBodyLength(const DBStatementRequest& r) {
  // Counts the bytes after the length word, which does not include itself. Without parameters
  // there are five words, otherwise six, the sixth being the parameter length. With 10 bytes of
  // SQL and 3 of parameters that is 30 or 37.
  std::uint32_t s = static_cast<std::uint32_t>(r.sql.size());
  std::uint32_t p = static_cast<std::uint32_t>(r.params.size());
  if (r.ulCode == RDB_EXEC_NO_PARAM) return s + 20;
  return s + p + 24;
}

// The field order depends on the message code and is mirrored in DecodeStatementBody. A word added
// to a layout must also be added to StatementBodyLength, or the reader takes too few bytes for the
// body.
std::string EncodeStatement(const DBStatementRequest& r) {
  std::string out = EncodeFrame(r.ulCode, r.ulSessionIndex);
  PutU32(&out, StatementBodyLength(r));
  const auto sLen = static_cast<std::uint32_t>(r.sql.size());
  const auto pLen = static_cast<std::uint32_t>(r.params.size());
  switch (r.ulCode) {
    case RDB_EXEC_NO_PARAM:
    case RDB_EXEC_WITH_PARAM:
      PutU32(&out, r.ulCheckRowCount);
      PutU32(&out, r.ulReservedWord);
      PutU32(&out, r.ulDomainSupID);
      PutU32(&out, r.ulDomainID);
      PutU32(&out, sLen);
      out.append(r.sql);
      if (r.ulCode == RDB_EXEC_WITH_PARAM) {
        PutU32(&out, pLen);
        out.append(r.params);
      }
      break;
    case RDB_EXEC_PAGINATION_WITH_PARAM:
      PutU32(&out, r.ulMaxRowCount);
      PutU32(&out, r.ulCheckRowCount);
      PutU32(&out, r.ulReservedWord);
      // The page size is signed and travels as its bit pattern; the decoder casts it back, so
      // negative values survive.
      PutU32(&out, static_cast<std::uint32_t>(r.lPageSize));
      PutU32(&out, sLen);
      out.append(r.sql);
      PutU32(&out, pLen);
      out.append(r.params);
      break;
    case RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM:
      // This layout puts both texts ahead of the numbers, unlike the others.
      PutU32(&out, sLen);
      out.append(r.sql);
      PutU32(&out, pLen);
      out.append(r.params);
      PutU32(&out, static_cast<std::uint32_t>(r.lPageSize));
      PutU32(&out, r.ulPageNo);
      PutU32(&out, r.ulCheckRowCount);
      PutU32(&out, r.ulReservedWord);
      break;
    default:
      break;
  }
  return out;
}

namespace {

// Cursor over a body in memory; every take is bounds-checked.
class BodyCursor {
 public:
  // Keeps a view and not a copy, so the body has to outlive the cursor.
  explicit BodyCursor(std::string_view b) : b_(b) {}
  bool U32(std::uint32_t* v) {
    // Since pos_ never passes the end, the subtraction cannot wrap, whereas pos_ + n could with a
    // large length in Text. A failed take leaves the position where it was.
    if (b_.size() - pos_ < 4) return false;
    *v = QZGetHost32(b_.data() + pos_);
    pos_ += 4;
    return true;
  }
  bool Text(std::uint32_t n, std::string* out) {
    if (b_.size() - pos_ < n) return false;
    out->assign(b_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  bool AtEnd() const { return pos_ == b_.size(); }

 private:
  std::string_view b_;
  std::size_t pos_ = 0;
};

}  // namespace

// ulCode must be set before the call, because it selects the layout and the body does not repeat
// it. On failure r may be partly filled.
std::uint32_t DecodeStatementBody(std::string_view body, DBStatementRequest* r) {
  BodyCursor c(body);
  std::uint32_t len = 0, v = 0;
  bool ok = true;
  r->sql.clear();
  r->params.clear();
  switch (r->ulCode) {
    case RDB_EXEC_NO_PARAM:
    case RDB_EXEC_WITH_PARAM:
      // The && chain fixes the order: len is read before Text uses it, and the first short field
      // ends the parsing.
      ok = c.U32(&r->ulCheckRowCount) && c.U32(&r->ulReservedWord) && c.U32(&r->ulDomainSupID) &&
           c.U32(&r->ulDomainID) && c.U32(&len) && c.Text(len, &r->sql);
      if (ok && r->ulCode == RDB_EXEC_WITH_PARAM) ok = c.U32(&len) && c.Text(len, &r->params);
      break;
    case RDB_EXEC_PAGINATION_WITH_PARAM:
      ok = c.U32(&r->ulMaxRowCount) && c.U32(&r->ulCheckRowCount) && c.U32(&r->ulReservedWord) &&
           c.U32(&v) && c.U32(&len) && c.Text(len, &r->sql);
      r->lPageSize = static_cast<std::int32_t>(v);
      if (ok) ok = c.U32(&len) && c.Text(len, &r->params);
      break;
    case RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM:
      ok = c.U32(&len) && c.Text(len, &r->sql) && c.U32(&len) && c.Text(len, &r->params) &&
           c.U32(&v) && c.U32(&r->ulPageNo) && c.U32(&r->ulCheckRowCount) &&
           c.U32(&r->ulReservedWord);
      r->lPageSize = static_cast<std::int32_t>(v);
      break;
    default:
      return QZ_INVALID_VALUE;
  }
  return ok ? 0u : std::uint32_t{QZ_INVALID_VALUE};
}

// out->ulCode must already hold the code from the frame. A zero length and an oversized one are
// refused before any memory is allocated for the body.
std::uint32_t ReadStatementBody(const DBReadFn& read, DBStatementRequest* out) {
  std::uint32_t len = 0;
  std::uint32_t rc = ReadU32(read, &len);
  if (rc != 0) return rc;
  if (len == 0) return QZ_INVALID_VALUE;
  if (len > kDBMaxBodyLength) return QZ_TOO_LARGE_PACKET;
  std::string body;
  if ((rc = ReadBytes(read, len, &body)) != 0) return rc;
  return DecodeStatementBody(body, out);
}

// Empty text means no values at all. Otherwise there is one more value than there are separators,
// so a separator at the end yields a last empty value.
std::vector<std::string> SplitParams(std::string_view params) {
  std::vector<std::string> out;
  if (params.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t sep = params.find(kDBParamSeparator, start);
    if (sep == std::string_view::npos) {
      out.emplace_back(params.substr(start));
      return out;
    }
    out.emplace_back(params.substr(start, sep - start));
    start = sep + 1;
  }
}

// Nothing is escaped, so a value must not contain the separator itself, or SplitParams would
// return it as two.
std::string JoinParams(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += kDBParamSeparator;
    out += values[i];
  }
  return out;
}

// Skips leading blanks, but no tabs or line breaks, and compares six letters without regard to
// case. What follows them is not looked at.
bool IsSelectStmt(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size() && sql[i] == ' ') ++i;
  // i is at most sql.size(), so this cannot wrap, and it keeps the loop below inside the text.
  if (sql.size() - i < 6) return false;
  static const char kSelect[] = "select";
  for (int k = 0; k < 6; ++k) {
    if (std::tolower(static_cast<unsigned char>(sql[i + k])) != kSelect[k]) return false;
  }
  return true;
}

// ---- result stream -------------------------------------------------------

std::string EncodeFieldInfoBlock(const std::vector<FIELDINFO>& fields) {
  // The entries are gathered separately because their total size goes in front. A column named
  // "id" takes 4 + 2 + 10 = 16 bytes.
  std::string block;
  for (const FIELDINFO& f : fields) {
    // The search is bounded by the array, so a name filling all of it without a NUL is still
    // handled.
    std::size_t n = strnlen(f.szFieldName, sizeof f.szFieldName);
    PutU32(&block, static_cast<std::uint32_t>(n));
    block.append(f.szFieldName, n);
    PutI16(&block, f.wFieldType);
    PutU16(&block, f.uwFieldLen);
    PutU16(&block, f.uwNumericScale);
    PutU32(&block, static_cast<std::uint32_t>(f.bNullable));
  }
  std::string out;
  PutU32(&out, static_cast<std::uint32_t>(block.size()));
  out += block;
  return out;
}

// The field count is sent as 16 bits, ahead of the block, because ReadFieldInfoBlock needs it to
// limit the block's size and to know how many entries to parse.
std::string EncodeResultHeader(const std::vector<FIELDINFO>& fields, std::uint32_t batchSize) {
  std::string out;
  PutU16(&out, static_cast<std::uint16_t>(fields.size()));
  out += EncodeFieldInfoBlock(fields);
  PutU32(&out, batchSize);
  return out;
}

std::uint32_t ReadFieldInfoBlock(const DBReadFn& read, std::uint16_t count,
                                 std::vector<FIELDINFO>* fields) {
  fields->clear();
  std::uint32_t len = 0;
  std::uint32_t rc = ReadU32(read, &len);
  if (rc != 0) return rc;
  if (len == 0) return QZ_NULL_COUNT;
  // Each description takes 14 bytes plus at most 45 name bytes.
  if (len > std::uint32_t(count) * (14 + kDBDescNameMax)) return QZ_INVALID_VALUE;
  std::string block;
  if ((rc = ReadBytes(read, len, &block)) != 0) return rc;
  const auto* p = reinterpret_cast<const std::uint8_t*>(block.data());
  std::size_t pos = 0;
  fields->reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    if (len - pos < 4) return QZ_INVALID_VALUE;
    std::uint32_t n = QZGetHost32(p + pos);
    pos += 4;
    // The name length is limited first, which keeps n + 10 from wrapping. The 10 bytes are the
    // type, length, scale and nullable flag after the name.
    if (n > kDBDescNameMax || len - pos < n + 10) return QZ_INVALID_VALUE;
    // Reuses the cutting and terminating of the name; the zeros are placeholders for the members
    // set below.
    FIELDINFO f = MakeFieldInfo(std::string_view(block.data() + pos, n), 0, 0, 0, false);
    pos += n;
    f.wFieldType = static_cast<std::int16_t>(QZGetHost16(p + pos));
    f.uwFieldLen = QZGetHost16(p + pos + 2);
    f.uwNumericScale = QZGetHost16(p + pos + 4);
    f.bNullable = static_cast<std::int32_t>(QZGetHost32(p + pos + 6));
    pos += 10;
    fields->push_back(f);
  }
  // Bytes left over after the last entry mean that count and block disagree, and the whole block
  // is refused.
  return pos == len ? 0u : std::uint32_t{QZ_INVALID_VALUE};
}

// rows must already hold rowCount encoded rows. rowCount must not be 0, because the reader takes a
// zero count as the end of the stream.
std::string EncodeBatch(std::uint32_t rowCount, std::string_view rows) {
  std::string out;
  PutU32(&out, rowCount);
  out.append(rows);
  return out;
}

// The mark stands where the next batch's row count would be, so it needs no message type of its
// own.
std::string EncodeEndMark(bool bTruncated) {
  std::string out;
  PutU32(&out, bTruncated ? kDBTruncated : std::uint32_t{0});
  return out;
}

// Reads the header, then batches until an end mark, joining all rows in one buffer. On an error,
// out keeps what had arrived by then.
std::uint32_t ReadResultStream(const DBReadFn& read, bool withTotal, DBResultStream* out) {
  *out = DBResultStream{};
  std::uint16_t count = 0;
  std::uint32_t rc = ReadU16(read, &count);
  if (rc != 0) return rc;
  if (count == 0) return QZ_NULL_COUNT;
  if ((rc = ReadFieldInfoBlock(read, count, &out->fields)) != 0) return rc;
  if ((rc = ReadU32(read, &out->ulBatchSize)) != 0) return rc;
  out->ulRowLength = GetRowLength(out->fields);
  for (;;) {
    std::uint32_t n = 0;
    if ((rc = ReadU32(read, &n)) != 0) return rc;
    if (n == 0) break;
    // The special counts have to be tested before the size limits below, which treat n as a real
    // number of rows. A truncated stream ends here without a total being read, even if withTotal
    // is set.
    if (n == kDBTruncated) {
      out->bTruncated = true;
      return 0;
    }
    if (n == kDBStreamFailed) {
      std::uint32_t code = 0;
      if ((rc = ReadReturnBlock(read, &code, &out->errorText)) != 0) return rc;
      // A failed stream must not return 0, so a return block whose code is 0 is turned into an
      // error.
      return code ? code : std::uint32_t{QZ_INVALID_VALUE};
    }
    // A batch may not exceed the announced size, and the byte limit applies to it as well as to
    // all batches together. The products are 64-bit because 100000 rows of 50000 bytes, 5000000000
    // bytes, would not fit in 32 bits.
    if (n > out->ulBatchSize || std::uint64_t(n) * out->ulRowLength > kDBMaxBatchBytes ||
        out->rows.size() + std::uint64_t(n) * out->ulRowLength > kDBMaxBatchBytes) {
      return QZ_INVALID_VALUE;
    }
    // An offset is kept instead of a pointer, since the resize may move the earlier rows.
    std::size_t at = out->rows.size();
    out->rows.resize(at + std::size_t(n) * out->ulRowLength);
    if ((rc = read(out->rows.data() + at, n * out->ulRowLength)) != 0) return rc;
    out->batchCounts.push_back(n);
  }
  if (withTotal) {
    if ((rc = ReadU32(read, &out->ulTotal)) != 0) return rc;
    out->bHasTotal = true;
  }
  return 0;
}

// ---- stored procedures ---------------------------------------------------

bool IsProcOutput(std::uint32_t d) {
  // Input-output parameters count as output too: they carry a value in the request and another in
  // the reply.
  return d == qgParamOutput || d == qgParamInputOutput || d == qgParamReturnValue;
}

std::string EncodeProcRequest(const DBProcRequest& req) {
  std::string out = EncodeFrame(RDB_EXEC_STORED_PROCEDURE, req.ulSessionIndex);
  PutFixed(&out, req.name, kDBProcNameField);
  PutU32(&out, static_cast<std::uint32_t>(req.params.size()));
  for (const DBProcParam& p : req.params) {
    PutFixed(&out, p.name, kDBParamNameField);
    PutU32(&out, p.ulDirection);
    PutU32(&out, p.ulType);
    PutU32(&out, p.ulSize);
    if (p.ulDirection == qgParamInput || p.ulDirection == qgParamInputOutput) {
      // The value takes exactly ulSize bytes, cut or NUL-padded, because the reader uses ulSize as
      // its length. "abc" with size 8 is sent as three letters and five NULs.
      std::size_t n = std::min<std::size_t>(p.value.size(), p.ulSize);
      out.append(p.value.data(), n);
      out.append(p.ulSize - n, '\0');
    }
  }
  return out;
}

// Starts behind the frame, so ulSessionIndex is not set here. The parameter count is checked
// before the loop to limit how much a request can make it read.
std::uint32_t ReadProcRequest(const DBReadFn& read, DBProcRequest* out) {
  std::string name;
  std::uint32_t rc = ReadBytes(read, kDBProcNameField, &name);
  if (rc != 0) return rc;
  out->name = FixedText(reinterpret_cast<const std::uint8_t*>(name.data()), kDBProcNameField);
  std::uint32_t n = 0;
  if ((rc = ReadU32(read, &n)) != 0) return rc;
  if (n > kDBMaxProcParams) return QZ_TOO_LARGE_PACKET;
  out->params.clear();
  std::uint64_t total = 0;  // value bytes so far
  for (std::uint32_t i = 0; i < n; ++i) {
    DBProcParam p;
    std::string pname;
    if ((rc = ReadBytes(read, kDBParamNameField, &pname)) != 0) return rc;
    p.name = FixedText(reinterpret_cast<const std::uint8_t*>(pname.data()), kDBParamNameField);
    if ((rc = ReadU32(read, &p.ulDirection)) != 0) return rc;
    if ((rc = ReadU32(read, &p.ulType)) != 0) return rc;
    if ((rc = ReadU32(read, &p.ulSize)) != 0) return rc;
    // Value bytes follow for every direction but output and return value.
    if (p.ulDirection != qgParamOutput && p.ulDirection != qgParamReturnValue) {
      // The sum is 64-bit so that adding 32-bit sizes cannot wrap below the limit. Both checks
      // come before the value is allocated.
      total += p.ulSize;
      if (p.ulSize > kDBMaxProcValue || total > kDBMaxProcBytes) return QZ_TOO_LARGE_PACKET;
      if ((rc = ReadBytes(read, p.ulSize, &p.value)) != 0) return rc;
    }
    out->params.push_back(std::move(p));
  }
  return 0;
}

// values runs parallel to params, with an entry for inputs as well, though only outputs are
// written. An output beyond the end of values is sent as null text or as the number 0.
std::string EncodeProcReplyValues(const std::vector<DBProcParam>& params,
                                  const std::vector<DBProcOutValue>& values) {
  std::string out;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const DBProcParam& p = params[i];
    if (!IsProcOutput(p.ulDirection)) continue;
    const DBProcOutValue v = i < values.size() ? values[i] : DBProcOutValue{true, 0, {}};
    // The integer types send only the number; a null mark exists just for text.
    if (p.ulType == qgSmallInt) {
      PutU16(&out, static_cast<std::uint16_t>(v.lNumber));
    } else if (p.ulType == qgInteger) {
      PutU32(&out, static_cast<std::uint32_t>(v.lNumber));
    } else if (IsTextType(p.ulType)) {
      if (v.bNull) {
        PutU32(&out, kDBNullLength);
      } else {
        PutU32(&out, static_cast<std::uint32_t>(v.text.size()));
        out += v.text;
      }
    }
  }
  return out;
}

// params must match the list of the request in order, direction and type, since the reply names
// none of them. Entries for plain inputs stay at their defaults, so indexes agree with params.
std::uint32_t ReadProcReplyValues(const DBReadFn& read, const std::vector<DBProcParam>& params,
                                  std::vector<DBProcOutValue>* values) {
  values->assign(params.size(), DBProcOutValue{});
  std::uint32_t rc = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const DBProcParam& p = params[i];
    if (!IsProcOutput(p.ulDirection)) continue;
    DBProcOutValue& v = (*values)[i];
    if (p.ulType == qgSmallInt) {
      std::uint16_t s = 0;
      if ((rc = ReadU16(read, &s)) != 0) return rc;
      v.lNumber = static_cast<std::int16_t>(s);
    } else if (p.ulType == qgInteger) {
      std::uint32_t u = 0;
      if ((rc = ReadU32(read, &u)) != 0) return rc;
      v.lNumber = static_cast<std::int32_t>(u);
    } else if (IsTextType(p.ulType)) {
      std::uint32_t len = 0;
      if ((rc = ReadU32(read, &len)) != 0) return rc;
      // The null mark is tested before the length limit, and no text bytes follow it.
      if (len == kDBNullLength) {
        v.bNull = true;
        continue;
      }
      // Allows at least 64 bytes even for a smaller declared size: with ulSize 10 a text of 40 is
      // accepted, with ulSize 200 the limit is 200.
      if (len > std::max<std::uint32_t>(p.ulSize, 64)) return QZ_INVALID_VALUE;
      if ((rc = ReadBytes(read, len, &v.text)) != 0) return rc;
    }
  }
  return 0;
}

// ---- buffer reader -------------------------------------------------------

std::uint32_t DBBufferReader::Read(void* buf, std::uint32_t n) {
  // A read that asks for more than is left copies nothing and moves to the end, so that later
  // reads of one byte or more fail too instead of resuming in the middle of a message.
  if (bytes_.size() - pos_ < n) {
    pos_ = bytes_.size();
    return QZ_ERROR_PIPE_READ;
  }
  if (n) std::memcpy(buf, bytes_.data() + pos_, n);
  pos_ += n;
  return 0;
}
