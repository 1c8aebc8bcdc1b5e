// Messages of the DB channel between the server programs and the database
// adapter daemon qzoraexe, byte by byte, for both ends.
//
// Byte order: every 16- and 32-bit integer of a message is in host order
// (both ends run on one machine: FIFOs or the loopback address). The one
// exception are the length indicators and numbers inside result rows, which
// are big-endian. Message codes are five ASCII digits.
//
// Encoders return the whole message as one byte string, so that it goes out
// with one write (a mount request must stay whole in the shared public FIFO).
// Stream decoders read through a DBReadFn (exactly n bytes, 0 or an error
// code) and bound every length they read before they allocate anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ---- message codes -------------------------------------------------------

enum DBChannelCode : std::uint32_t {
  RDB_MOUNT = 85001,
  RDB_UNMOUNT = 85002,
  RDB_BEGIN_TRANSACTION = 85003,
  RDB_COMMIT_TRANSACTION = 85004,
  RDB_ROLLBACK_TRANSACTION = 85005,
  RDB_EXEC_NO_PARAM = 85104,
  RDB_EXEC_STORED_PROCEDURE = 85105,
  RDB_EXEC_WITH_PARAM = 85113,
  RDB_EXEC_PAGINATION_WITH_PARAM = 85115,
  RDB_EXEC_CNT_N_PAGINATION_WITH_PARAM = 85116,
};

// Name of a message code for debug lines ("RDB_UNMOUNT"), "" when unknown.
const char* DBChannelCodeName(std::uint32_t code);

// ---- sizes and marks -----------------------------------------------------

inline constexpr std::size_t kDBCodeSize = 5;                // "85001"
inline constexpr std::size_t kDBPipeNameField = 256;         // FIFO path field of the mount
inline constexpr std::size_t kDBMountFifoSize = 533;         // whole mount, FIFO mode
inline constexpr std::size_t kDBMountSocketSize = 21;        // whole mount, socket mode
inline constexpr std::size_t kDBMountRecordSize = 528;       // FIFO mount after the code
inline constexpr std::size_t kDBMountSocketRecordSize = 16;  // socket mount after the code
inline constexpr std::size_t kDBFrameSize = 9;               // code + session index
inline constexpr std::size_t kDBProcNameField = 80;          // 85105 procedure name
inline constexpr std::size_t kDBParamNameField = 30;         // 85105 parameter name
inline constexpr std::size_t kDBFieldNameMax = 44;           // FIELDINFO name characters
inline constexpr std::size_t kDBDescNameMax = 45;            // name length on the wire
inline constexpr std::size_t kDBTimestampLen = 23;           // value area of type 93
inline constexpr std::uint32_t kDBNullLength = 0xFFFFFFFFu;  // NULL length indicator
inline constexpr std::uint32_t kDBTruncated = 0xFFFFFFFFu;   // end mark: stopped at limit
// Row count item that ends a result stream with an error after rows were
// sent; a return block (code, text) follows it and nothing else.
inline constexpr std::uint32_t kDBStreamFailed = 0xFFFFFFFEu;
inline constexpr char kDBParamSeparator = '\v';  // between parameter values

// Limits on lengths read from the channel, checked before allocating.
inline constexpr std::uint32_t kDBMaxBodyLength = 64u * 1024u * 1024u;
inline constexpr std::uint32_t kDBMaxErrorText = 1024u * 1024u;
inline constexpr std::uint32_t kDBMaxBatchBytes = 256u * 1024u * 1024u;
inline constexpr std::uint32_t kDBMaxProcParams = 4096;
inline constexpr std::uint32_t kDBMaxProcValue = 16u * 1024u * 1024u;
// Value bytes of all the parameters of one stored-procedure call together.
inline constexpr std::uint32_t kDBMaxProcBytes = 64u * 1024u * 1024u;
inline constexpr std::uint32_t kDBMaxSessions = 4096;

// ---- column descriptions and rows ----------------------------------------

// Column type codes of FIELDINFO::wFieldType.
enum DBFieldType : std::int16_t {
  DBFT_NONE = 0,        // not fetched: no slot in a row
  DBFT_CHAR = 1,        // fixed character
  DBFT_INTEGER = 4,     // 32-bit integer
  DBFT_SMALLINT = 5,    // 16-bit integer
  DBFT_FLOAT = 6,       // decimal text
  DBFT_DOUBLE = 8,      // announced, never carried in a row
  DBFT_VARCHAR = 12,    // variable character
  DBFT_TIMESTAMP = 93,  // "YYYY/MM/DD HH24:MI:SS", NUL-padded to 23 bytes
};

// One column description.
struct FIELDINFO {
  char szFieldName[kDBFieldNameMax + 1];  // at most 44 characters, terminated
  std::int16_t wFieldType;
  std::uint16_t uwFieldLen;
  std::uint16_t uwNumericScale;
  std::int32_t bNullable;
};

// Whether a column of that name holds unsigned 32-bit values: the process,
// definition, folder, object and template ids, the id counter and the
// authority bit sets, whose columns are qz_uint32 in every table of the
// schema (db/006_value_types.sql). The name is compared without regard to
// case.
bool IsUnsignedColumnName(const char* name);
// An integer field of such a column: its four bytes hold the value unsigned,
// 0 to 4294967295, its text is the unsigned decimal. Other integer fields
// are signed. The field's bytes are the same either way.
inline bool IsUnsignedIntField(const FIELDINFO& f) {
  return f.wFieldType == DBFT_INTEGER && IsUnsignedColumnName(f.szFieldName);
}

// Makes a FIELDINFO; the name is cut to 44 characters.
FIELDINFO MakeFieldInfo(std::string_view name, std::int16_t type, std::uint16_t len,
                        std::uint16_t scale, bool nullable);

// Bytes of one column slot in a row: dirty byte, 4-byte length indicator and
// value area; 0 for types without a slot.
std::uint32_t GetSlotSize(const FIELDINFO& field);
// Bytes of a row: the row-status byte plus every slot.
std::uint32_t GetRowLength(const std::vector<FIELDINFO>& fields);

// One value of a row. Integers (types 4, 5) use lNumber; the text types (1, 6,
// 12, 93) use text, which is cut to the value area.
struct DBValue {
  bool bNull = true;
  std::int32_t lNumber = 0;
  std::string text;

  static DBValue Null() { return DBValue{}; }
  static DBValue Number(std::int32_t n) { return DBValue{false, n, {}}; }
  static DBValue Text(std::string_view t) { return DBValue{false, 0, std::string(t)}; }
  bool operator==(const DBValue&) const = default;
};

// Appends one row (status byte 0, dirty bytes 0) to out. values holds one
// entry per column; columns without a slot take no bytes.
void EncodeRow(const std::vector<FIELDINFO>& fields, const std::vector<DBValue>& values,
               std::string* out);
// Decodes one row of GetRowLength(fields) bytes. 1225 when a length
// indicator exceeds its value area.
std::uint32_t DecodeRow(const std::vector<FIELDINFO>& fields, const std::uint8_t* row,
                        std::vector<DBValue>* values);

// ---- stream access -------------------------------------------------------

// Reads exactly n bytes into buf; 0 or an error code.
using DBReadFn = std::function<std::uint32_t(void* buf, std::uint32_t n)>;

// ---- return block --------------------------------------------------------

// u32 code; when not 0: u32 text length, then the text (no terminator).
std::string EncodeReturnBlock(std::uint32_t code, std::string_view text = {});

// Reads a return block. *code gets the adapter's code, *text its message
// (empty when none). The result is the transport error, or 1225 when the text
// length exceeds kDBMaxErrorText.
std::uint32_t ReadReturnBlock(const DBReadFn& read, std::uint32_t* code, std::string* text);

// ---- 85001 mount ---------------------------------------------------------

struct DBMountRequest {
  std::uint32_t ulSessionCount = 1;
  std::uint32_t ulSpareCount = 0;
  std::string szClientOutputPipe;  // FIFO mode: the adapter reads it
  std::string szClientInputPipe;   // FIFO mode: the adapter writes it
  std::uint32_t ulCallerThreadID = 0;
  std::uint32_t ulLogProcID = 0;
};

// 533 bytes in FIFO mode (paths NUL-padded, cut to 255 characters), 21 bytes
// in socket mode.
std::string EncodeMountRequest(const DBMountRequest& req, bool bIsPipe);
// Decodes the 528 bytes that follow "85001" in FIFO mode.
DBMountRequest DecodeMountRecord(const std::uint8_t* record528);
// Decodes the 16 bytes that follow "85001" in socket mode.
DBMountRequest DecodeSocketMountRecord(const std::uint8_t* record16);

// Mount reply: return block 0, then one u32 session index per session.
std::string EncodeMountReply(const std::vector<std::uint32_t>& indexes);

// ---- frame and short messages --------------------------------------------

// "%5d" code and u32 session index (9 bytes).
std::string EncodeFrame(std::uint32_t code, std::uint32_t sessionIndex);
// Parses five ASCII digits; 0 when they are not all digits.
std::uint32_t ParseMessageCode(const char* five);

std::string EncodeUnmount(std::uint32_t sessionIndex);
// Transaction type of 85003 that asks for a read-only transaction (every
// other value begins an ordinary one).
inline constexpr std::uint16_t QZ_DB_TRANS_READ_ONLY = 0x524F;
// 85003: type and level u16, user id as ulID then ulSupID (21 bytes).
std::string EncodeBeginTransaction(std::uint32_t sessionIndex, std::uint16_t uwTransType = 0,
                                   std::uint16_t uwConcurLevel = 0, std::uint32_t ulID = 0,
                                   std::uint32_t ulSupID = 0);
// 85004 (commit true) or 85005: frame, then ulID and ulSupID (17 bytes).
std::string EncodeEndTransaction(std::uint32_t sessionIndex, bool bCommit, std::uint32_t ulID = 0,
                                 std::uint32_t ulSupID = 0);

// Payloads after the frame, adapter side.
struct DBBeginPayload {
  std::uint16_t uwTransType = 0;
  std::uint16_t uwConcurLevel = 0;
  std::uint32_t ulID = 0;
  std::uint32_t ulSupID = 0;
};
std::uint32_t ReadBeginPayload(const DBReadFn& read, DBBeginPayload* out);
// The user id of 85004 and 85005 (ulID, ulSupID).
std::uint32_t ReadEndPayload(const DBReadFn& read, std::uint32_t* ulID, std::uint32_t* ulSupID);

// ---- statements: 85104, 85113, 85115, 85116 --------------------------------

struct DBStatementRequest {
  std::uint32_t ulCode = RDB_EXEC_NO_PARAM;
  std::uint32_t ulSessionIndex = 0;
  std::uint32_t ulCheckRowCount = 1;  // 1 configured limit, 0 hard limit, other none
  std::uint32_t ulReservedWord = 1;   // substitution flag
  std::uint32_t ulDomainSupID = 1;    // 85104, 85113
  std::uint32_t ulDomainID = 1;       // 85104, 85113
  std::uint32_t ulMaxRowCount = 0;    // 85115: 0 = none
  std::int32_t lPageSize = 0;         // 85115 batch size (negative: default), 85116 page size
  std::uint32_t ulPageNo = 0;         // 85116, 1 = first page
  std::string sql;
  std::string params;  // values separated by kDBParamSeparator
};

// Whole message: frame, u32 body length, body in the layout of its code.
std::string EncodeStatement(const DBStatementRequest& req);
// Body length field of a statement message (every byte after the field).
std::uint32_t StatementBodyLength(const DBStatementRequest& req);

// Adapter side: reads u32 body length and the body of a statement message
// whose code and session index were read already. 1225 for a body length of
// 0 or inconsistent inner lengths (the body was read: the channel stays in
// step); 2111 (QZ_TOO_LARGE_PACKET) for a body length above kDBMaxBodyLength,
// whose body is left unread, so that nothing after it on the channel can be
// read as a message any more; transport codes as they come. The body is
// decoded into *out (ulCode must be set).
std::uint32_t ReadStatementBody(const DBReadFn& read, DBStatementRequest* out);
// Decodes a body already in memory; 1225 when it is malformed.
std::uint32_t DecodeStatementBody(std::string_view body, DBStatementRequest* out);

// Splits a parameter text into its values.
std::vector<std::string> SplitParams(std::string_view params);
// Joins values with kDBParamSeparator.
std::string JoinParams(const std::vector<std::string>& values);

// True when the text, after leading blanks (character 32 only), begins with
// "select" in any letter case.
bool IsSelectStmt(std::string_view sql);

// ---- result stream -------------------------------------------------------

// Header of a result stream (after return block 0): u16 column count, column
// description block, u32 batch size.
std::string EncodeResultHeader(const std::vector<FIELDINFO>& fields, std::uint32_t batchSize);
// The column description block alone: u32 length, then per column u32 name
// length (at most 45), the name, i16 type, u16 length, u16 scale, u32 nullable.
std::string EncodeFieldInfoBlock(const std::vector<FIELDINFO>& fields);
// Reads the block for count columns; 2001 when the block length is 0, 1225
// when it is malformed or above the limit. Names are cut to 44 characters.
std::uint32_t ReadFieldInfoBlock(const DBReadFn& read, std::uint16_t count,
                                 std::vector<FIELDINFO>* fields);
// A batch: u32 row count r, then the r rows (already encoded, r * W bytes).
std::string EncodeBatch(std::uint32_t rowCount, std::string_view rows);
// u32 end mark: 0 or kDBTruncated.
std::string EncodeEndMark(bool bTruncated);

// A whole result stream as the reader holds it.
struct DBResultStream {
  std::vector<FIELDINFO> fields;
  std::uint32_t ulBatchSize = 0;
  std::uint32_t ulRowLength = 0;
  std::vector<std::uint32_t> batchCounts;  // row count of every batch, in order
  std::string rows;                        // every row, ulRowLength bytes each
  bool bTruncated = false;                 // ended with kDBTruncated (5815)
  bool bHasTotal = false;
  std::uint32_t ulTotal = 0;  // 85116: total record count
  std::string errorText;      // text of a stream that ended failed

  std::uint32_t RowCount() const {
    return ulRowLength ? static_cast<std::uint32_t>(rows.size() / ulRowLength) : 0;
  }
  const std::uint8_t* Row(std::uint32_t i) const {
    return reinterpret_cast<const std::uint8_t*>(rows.data()) + std::size_t(i) * ulRowLength;
  }
};

// Reads a result stream after its return block 0: header, batches and the end
// mark, then for 85116 (withTotal) the u32 total unless truncated. A batch
// larger than the announced batch size or than kDBMaxBatchBytes is 1225. A
// stream that the adapter ended with kDBStreamFailed gives the code of the
// return block that follows (its text in errorText).
std::uint32_t ReadResultStream(const DBReadFn& read, bool withTotal, DBResultStream* out);

// ---- 85105 stored procedure ----------------------------------------------

enum QgParameterDirectionEnum : std::uint32_t {
  qgParamUnknown = 0,
  qgParamInput = 1,
  qgParamOutput = 2,
  qgParamInputOutput = 3,
  qgParamReturnValue = 4,
};

// Type codes of procedure parameters and record-set fields. Parameters and
// the channel carry qgSmallInt, qgInteger, qgDate, qgChar, qgNumeric and
// qgVarChar; the other names hold no value.
enum QgDataTypeEnum : std::uint32_t {
  qgEmpty = 0,
  qgTinyInt = 16,
  qgSmallInt = 2,
  qgInteger = 3,
  qgBigInt = 20,
  qgUnsignedTinyInt = 17,
  qgUnsignedSmallInt = 18,
  qgUnsignedInt = 19,
  qgUnsignedBigInt = 21,
  qgSingle = 4,
  qgDouble = 5,
  qgCurrency = 6,
  qgDecimal = 14,
  qgNumeric = 131,
  qgBoolean = 11,
  qgError = 10,
  qgUserDefined = 132,
  qgVariant = 12,
  qgIDispatch = 9,
  qgIUnknown = 13,
  qgGUID = 72,
  qgDate = 7,
  qgDBDate = 133,
  qgDBTime = 134,
  qgDBTimeStamp = 135,
  qgBSTR = 8,
  qgChar = 129,
  qgVarChar = 200,
  qgLongVarChar = 201,
  qgWChar = 130,
  qgVarWChar = 202,
  qgLongVarWChar = 203,
  qgBinary = 128,
  qgVarBinary = 204,
  qgLongVarBinary = 205,
  qgChapter = 136,
  qgFileTime = 64,
  qgDBFileTime = 137,
  qgPropVariant = 138,
  qgVarNumeric = 139,
};

struct DBProcParam {
  std::string name;  // at most 29 characters
  std::uint32_t ulDirection = qgParamInput;
  std::uint32_t ulType = qgVarChar;
  std::uint32_t ulSize = 0;  // input: bytes of value; output: largest output length
  std::string value;         // directions 1 and 3: ulSize bytes are sent
};

struct DBProcRequest {
  std::uint32_t ulSessionIndex = 0;
  std::string name;  // at most 79 characters
  std::vector<DBProcParam> params;
};

// Frame, 80-byte name, u32 count, then per parameter the 30-byte name, u32
// direction, type and size, and for directions 1 and 3 the ulSize value bytes
// (the value cut or NUL-padded to ulSize).
std::string EncodeProcRequest(const DBProcRequest& req);
// Adapter side: reads name, count and parameters after the frame. 2111
// (QZ_TOO_LARGE_PACKET) for a count above kDBMaxProcParams, a value size above
// kDBMaxProcValue or value sizes above kDBMaxProcBytes together: the rest of
// the request is left unread, so that nothing after it on the channel can be
// read as a message any more.
std::uint32_t ReadProcRequest(const DBReadFn& read, DBProcRequest* out);

// One output value of the reply (directions 2, 3, 4).
struct DBProcOutValue {
  bool bNull = false;
  std::int32_t lNumber = 0;  // types 2 and 3
  std::string text;          // types 7, 129, 131, 200
  bool operator==(const DBProcOutValue&) const = default;
};

// True for directions whose value comes back in the reply.
bool IsProcOutput(std::uint32_t direction);

// Reply values after return block 0: per output parameter in order, type 2
// u16, type 3 u32, types 7/129/131/200 u32 length (kDBNullLength for NULL)
// and the bytes, other types nothing. values holds one entry per parameter;
// entries of input parameters are ignored.
std::string EncodeProcReplyValues(const std::vector<DBProcParam>& params,
                                  const std::vector<DBProcOutValue>& values);
// Reads them back; the result has one entry per parameter (input entries
// stay empty). A text longer than max(size, 64) is 1225.
std::uint32_t ReadProcReplyValues(const DBReadFn& read, const std::vector<DBProcParam>& params,
                                  std::vector<DBProcOutValue>* values);

// ---- helpers for tests and simple callers ---------------------------------

// A DBReadFn over a byte string; reads past its end give 1502.
class DBBufferReader {
 public:
  explicit DBBufferReader(std::string_view bytes) : bytes_(bytes) {}
  std::uint32_t Read(void* buf, std::uint32_t n);
  DBReadFn Fn() {
    return [this](void* b, std::uint32_t n) { return Read(b, n); };
  }
  std::size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};
