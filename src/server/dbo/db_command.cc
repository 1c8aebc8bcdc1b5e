/*
 * Turns typed parameter values into the text and bytes a procedure call carries, sends the call
 * and brings its output values back. A parameter keeps two forms of its value, the binary bytes
 * and the wire text, and PutValue fills both and settles the size. CDCommand::Execute hands text
 * or a procedure call to the connection, where ExecuteProc measures the entries with CalcLen,
 * writes them with SetParamInfo, reads the return block and then stores the outputs through
 * PutValue. The size must be right before entries are measured and before a text is stored.
 * Command files carry the wire text, not the binary bytes, so loading goes through the same text
 * rule.
 */
#include "server/dbo/db_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_util.h"
#include "server/support/qzlog.h"

namespace {

// Wire text buffers of the integer types: room for the whole range.
constexpr std::size_t kSmallIntText = 5;
// Both widths are minimums, not limits: PutValue raises the size when the text is longer, as for
// "-2147483648" with its 11 characters.
constexpr std::size_t kIntegerText = 10;
// Characters of a date value.
constexpr std::size_t kDateText = kDBTimestampLen;
// Fixed part of an 85105 parameter entry: name, direction, type, size.
constexpr ULONG kParamEntryFixed = kDBParamNameField + 12;
// Fixed part of an 85105 request: frame, name, count.
constexpr ULONG kProcRequestFixed = kDBFrameSize + kDBProcNameField + 4;

bool IsTextType(QgDataTypeEnum t) { return t == qgDate || t == qgChar || t == qgVarChar; }

// Tells whether an entry carries value bytes after its fixed part. CalcLen and SetParamInfo both
// ask here, which keeps the measured length and the written length equal.
bool IsInputDirection(QgParameterDirectionEnum d) {
  return d == qgParamInput || d == qgParamInputOutput;
}

// Input/output passes this test and the input test, so such a parameter sends a value and also
// takes one from the reply.
bool IsOutputDirection(QgParameterDirectionEnum d) {
  return d == qgParamOutput || d == qgParamInputOutput || d == qgParamReturnValue;
}

// On a short read the result is false and *v keeps what it had.
bool ReadBE32(int fd, std::uint32_t* v) {
  unsigned char b[4];
  if (QZReadFull(fd, b, 4) != 4) return false;
  *v = QZGetBE32(b);
  return true;
}

// Reads a length-prefixed text of at most kSPFileTextMax bytes.
bool ReadText(int fd, std::string* out) {
  std::uint32_t n = 0;
  // The length is checked before the buffer is made, so a length field of 1024 is refused without
  // allocating or reading that much.
  if (!ReadBE32(fd, &n) || n > kSPFileTextMax) return false;
  out->assign(n, '\0');
  // A zero length is a valid empty text and reads nothing more.
  return n == 0 || QZReadFull(fd, out->data(), n) == static_cast<ssize_t>(n);
}

// Whole text is a decimal number ("-12.5", "3e4").
bool IsNumberText(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // make a good number fail.
  errno = 0;
  std::strtod(text, &end);
  // For "7x" the parse stops at the x and the text is refused; for "1e999" errno reports the
  // overflow.
  return end != text && *end == '\0' && errno == 0;
}

// The value at pValue, its bytes kept in *bytes as given.
template <class T>
T KeepBytes(const void* pValue, std::vector<char>* bytes) {
  // Copying with memcpy lets pValue be unaligned; the caller must supply at least sizeof(T)
  // readable bytes.
  T v;
  std::memcpy(&v, pValue, sizeof v);
  bytes->assign(sizeof v, '\0');
  std::memcpy(bytes->data(), &v, sizeof v);
  return v;
}

}  // namespace

// ---- CDParameter -------------------------------------------------------------

CDParameter::CDParameter() : m_Type(qgEmpty), m_Direction(qgParamUnknown), m_Size(0) {}

// Type and size are set before PutValue runs, because it chooses the conversion by type and cuts
// texts at the size. A null value resets the declared size to 0, so a caller that wants one for an
// output calls PutSize afterwards.
CDParameter::CDParameter(const char* lpszParamName, QgDataTypeEnum ParamType,
                         QgParameterDirectionEnum ParamDirection, ULONG ulSize,
                         const void* pValue)
    : m_Type(ParamType), m_Direction(ParamDirection), m_Size(ulSize) {
  PutName(lpszParamName);
  PutValue(pValue);
}

CDParameter::~CDParameter() = default;

// Null and an empty name end up the same: GetName gives null for both.
void CDParameter::PutName(const char* lpszName) { m_lpszName = lpszName ? lpszName : ""; }

// Leaves the size alone; PutValue decides what happens to it.
void CDParameter::ClearValue() {
  m_Value.clear();
  m_lpszValue.clear();
}

// The buffer has at least one zero after the text, so it can be read as a C string. An integer 7
// gets 11 bytes: the digit and ten zeros.
void CDParameter::SetWire(const std::string& text, std::size_t bufferSize) {
  m_lpszValue.assign(std::max(bufferSize, text.size() + 1), '\0');
  std::memcpy(m_lpszValue.data(), text.data(), text.size());
}

// The old value goes first, so pValue must not point into this parameter's own buffers.
void CDParameter::PutValue(const void* pValue) {
  ClearValue();
  if (pValue == nullptr) {
    m_Size = 0;
    return;
  }
  switch (m_Type) {
    case qgSmallInt: {
      // The signed value, so that -1 reaches the procedure as -1; the wire
      // size stays 5 unless the text needs the sixth character.
      std::string text = std::to_string(KeepBytes<std::int16_t>(pValue, &m_Value));
      // The declared size is replaced here: 7 gives 5, while -32768 gives 6.
      m_Size = std::max(kSmallIntText, text.size());
      SetWire(text, m_Size + 1);
      break;
    }
    case qgInteger: {
      // Values below -999999999 need an eleventh character rather than
      // being cut.
      std::string text = std::to_string(KeepBytes<std::int32_t>(pValue, &m_Value));
      m_Size = std::max(kIntegerText, text.size());
      SetWire(text, m_Size + 1);
      break;
    }
    case qgNumeric: {
      const double v = KeepBytes<double>(pValue, &m_Value);
      // The longest "%f" text of a finite double has a sign, 309 digits, a point and six decimals,
      // 317 characters, so it fits.
      char text[400];
      // "%f" writes six decimals: 0.125 becomes "0.125000" and the size 8.
      int n = std::snprintf(text, sizeof text, "%f", v);
      if (n < 0) n = 0;
      std::string t(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
      m_Size = t.size();
      SetWire(t, t.size() + 1);
      break;
    }
    case qgDate:
    case qgChar:
    case qgVarChar: {
      // The bytes beyond the value are zeros wherever the value goes (the
      // wire entry, GetValue), so the buffer holds the value and its end.
      const char* src = static_cast<const char*>(pValue);
      // At most m_Size bytes are examined, so the source needs no terminator within them. With
      // size 0 the stored value is an empty text, which still counts as a value.
      std::size_t n = strnlen(src, m_Size);
      m_Value.assign(n + 1, '\0');
      std::memcpy(m_Value.data(), src, n);
      m_lpszValue = m_Value;
      break;
    }
    // The earlier value is already cleared at this point, and the size stays as it was.
    default:
      break;
  }
}

void CDParameter::PutValue(const char* lpszValue) {
  if (lpszValue == nullptr) {
    // A null text clears the value and the size for the types that can hold a value; another type
    // keeps its size.
    if (m_Type == qgSmallInt || m_Type == qgInteger || m_Type == qgNumeric || IsTextType(m_Type)) {
      PutValue(static_cast<const void*>(nullptr));
    }
    return;
  }
  switch (m_Type) {
    case qgSmallInt: {
      // The parsed number is reduced to 16 bits: 70000 becomes 70000 - 65536 = 4464. Text without
      // a leading number gives 0.
      std::int16_t v = static_cast<std::int16_t>(std::atoi(lpszValue));
      PutValue(static_cast<const void*>(&v));
      break;
    }
    case qgInteger: {
      std::int32_t v = std::atoi(lpszValue);
      PutValue(static_cast<const void*>(&v));
      break;
    }
    case qgNumeric: {
      double v = std::atof(lpszValue);
      // Stores the double and its "%f" text first; a proper number text then replaces the wire
      // text and the size. So "12345678901234.5678" travels with its 19 characters while the
      // binary value is the nearest double, and "7x" stays "7.000000".
      PutValue(static_cast<const void*>(&v));
      // A numeric text keeps every digit it was given: it travels as text.
      if (IsNumberText(lpszValue) && std::strlen(lpszValue) <= kSPFileTextMax) {
        std::string text(lpszValue);
        m_Size = text.size();
        SetWire(text, text.size() + 1);
      }
      break;
    }
    case qgDate:
    case qgChar:
    case qgVarChar:
      // The cast selects the binary overload; without it this method would call itself without
      // end.
      PutValue(static_cast<const void*>(lpszValue));
      break;
    default:
      break;
  }
}

// Works on the wire text and not on the parameter's type. On failure *pulValue is 0.
std::uint32_t GetUnsignedValue(const CDParameter* pParameter, ULONG* pulValue) {
  *pulValue = 0;
  const char* text = pParameter != nullptr ? pParameter->GetValue() : nullptr;
  // The first character must be a digit, which refuses an empty text, signs and leading blanks.
  if (text == nullptr || *text < '0' || *text > '9') return QZ_INVALID_VALUE;
  std::uint64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Before this step v is at most 4294967295, so the product and the new digit fit easily in 64
    // bits and the check below sees the true value.
    v = v * 10 + static_cast<std::uint64_t>(*text - '0');
    if (v > 0xFFFFFFFFu) return QZ_INVALID_VALUE;
  }
  // A decimal point is refused too, so a numeric parameter stored from the double 7, whose text is
  // "7.000000", does not pass.
  if (*text != '\0') return QZ_INVALID_VALUE;
  *pulValue = static_cast<ULONG>(v);
  return 0;
}

CDParameter* CreateIDParameter(CDCommand& cmd, const char* lpszName, ULONG ulID) {
  // The null value makes the size 0 whatever is declared; the text stored next sets it to the
  // number of digits, 2 for id 42.
  CDParameter* p = cmd.CreateParameter(lpszName, qgNumeric, qgParamInput, 10, nullptr);
  if (p != nullptr) p->PutValue(std::to_string(ulID & 0xFFFFFFFFul).c_str());
  return p;
}

// The pointer leads into the parameter's own buffer and holds until the next value is stored or
// the parameter is deleted.
const char* CDParameter::GetValue() const {
  return m_lpszValue.empty() ? nullptr : m_lpszValue.data();
}

// The caller's buffer must have room for the type's whole copy; for qgChar and qgVarChar that is
// m_Size bytes plus a terminator, unless the size is 1.
std::uint32_t CDParameter::GetValue(void* pRetData) const {
  if (pRetData == nullptr || m_Value.empty()) return QZ_DB_NO_FIELD_VALUE;
  char* out = static_cast<char*>(pRetData);
  switch (m_Type) {
    case qgSmallInt:
      std::memcpy(out, m_Value.data(), 2);
      break;
    case qgInteger:
      std::memcpy(out, m_Value.data(), 4);
      break;
    case qgNumeric:
      std::memcpy(out, m_Value.data(), 8);
      break;
    case qgDate: {
      std::size_t n = strnlen(m_Value.data(), std::min(m_Value.size(), kDateText));
      std::memcpy(out, m_Value.data(), n);
      out[n] = '\0';
      break;
    }
    case qgChar:
    case qgVarChar: {
      // m_Size bytes; the value buffer may be shorter after PutSize.
      std::size_t have = std::min<std::size_t>(m_Size, m_Value.size());
      std::memcpy(out, m_Value.data(), have);
      // With size 5 and "abc" the value buffer has four bytes; the fifth is zeroed here and the
      // terminator goes into the sixth.
      if (m_Size > have) std::memset(out + have, 0, m_Size - have);
      if (m_Size != 1) out[m_Size] = '\0';
      break;
    }
    default:
      return QZ_DB_NO_FIELD_VALUE;
  }
  return 0;
}

// Must give exactly what SetParamInfo writes, since ExecuteProc sizes its buffer from it. An
// integer 7 takes 42 + 10 = 52 bytes as input and 42 as output.
ULONG CDParameter::CalcLen() const {
  return IsInputDirection(m_Direction) ? kParamEntryFixed + m_Size : kParamEntryFixed;
}

// ---- CDParameters ------------------------------------------------------------

CDParameters::~CDParameters() {
  for (ULONG i = 0; i < m_pCollection.in_GetCount(); ++i) delete GetItemByIndex(i);
  m_pCollection.mf_DeleteAll();
}

// The destructor deletes each entry, so a parameter must be appended once and to one list.
void CDParameters::Append(CDParameter* pParameter) {
  if (pParameter != nullptr) m_pCollection.mf_Insert(pParameter);
}

CDParameter* CDParameters::GetItemByIndex(ULONG ulIndex) const {
  return static_cast<CDParameter*>(m_pCollection.mf_GetData(ulIndex));
}

// ---- CDCommand ---------------------------------------------------------------

CDCommand::CDCommand()
    : Parameters(new CDParameters), m_ActiveConnection(nullptr), m_CommandType(qgCmdUnspecified) {}

CDCommand::~CDCommand() { delete Parameters; }

void CDCommand::PutCommandText(const char* lpszText) { m_lpszSqlStmt = lpszText ? lpszText : ""; }

// Null means the object itself could not be allocated; copying the name or the value can still
// throw std::bad_alloc.
CDParameter* CDCommand::CreateParameter(const char* lpszName, QgDataTypeEnum Type,
                                        QgParameterDirectionEnum Direction, ULONG ulSize,
                                        const void* pValue) {
  return new (std::nothrow) CDParameter(lpszName, Type, Direction, ulSize, pValue);
}

std::uint32_t CDCommand::Execute(ULONG* lpulRecordsAffected, CDRecordSet** ppRS) {
  // The type is tested before the connection, so a command of another type returns 0 even when
  // unconnected.
  if (m_CommandType != qgCmdText && m_CommandType != qgCmdStoredProc) return 0;
  if (m_ActiveConnection == nullptr) return QZ_DB_NO_SESSION;
  if (m_CommandType == qgCmdText) {
    return m_ActiveConnection->Execute(m_lpszSqlStmt.c_str(), lpulRecordsAffected, ppRS, true,
                                       false);
  }
  // Neither the affected count nor *ppRS is touched for a procedure; its results come back through
  // Parameters.
  return m_ActiveConnection->ExecuteProc(m_lpszSqlStmt.c_str(), Parameters);
}

std::uint32_t CDCommand::SaveSPData(char* lpszFileName) {
  if (lpszFileName == nullptr) return QZ_INVALID_VALUE;
  std::uint32_t rc = CDUtil::MakeTempFileName(lpszFileName, kSPFilePrefix);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "MakeTempFileName() = %d\n", static_cast<int>(rc));
    return rc;
  }
  return SaveSPHeaderInfoAndData(lpszFileName);
}

// Builds the whole file in memory before opening it, so an oversized text is refused while an
// existing file is still intact.
std::uint32_t CDCommand::SaveSPHeaderInfoAndData(const char* lpszFileName) {
  if (lpszFileName == nullptr) return QZ_CANNOT_CREATE_FILE;
  std::string file;
  try {
    auto text = [&file](const char* s, std::size_t n) {
      if (n > kSPFileTextMax) return false;
      QZAppendBE32(&file, static_cast<std::uint32_t>(n));
      file.append(s, n);
      return true;
    };
    if (!text(m_lpszSqlStmt.data(), m_lpszSqlStmt.size())) {
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, QZErrorName(QZ_INVALID_VALUE));
      return QZ_INVALID_VALUE;
    }
    ULONG count = Parameters ? Parameters->GetParamCount() : 0;
    QZAppendBE32(&file, static_cast<std::uint32_t>(count));
    for (ULONG i = 0; i < count; ++i) {
      // A null entry is still written, as a record of zeros and empty texts, to keep the number of
      // records equal to the count.
      CDParameter* p = Parameters->GetItemByIndex(i);
      const char* name = p ? p->GetName() : nullptr;
      const char* value = p ? p->GetValue() : nullptr;
      bool ok = text(name ? name : "", name ? std::strlen(name) : 0);
      QZAppendBE32(&file, p ? static_cast<std::uint32_t>(p->GetType()) : 0);
      QZAppendBE32(&file, p ? static_cast<std::uint32_t>(p->GetDirection()) : 0);
      QZAppendBE32(&file, p ? static_cast<std::uint32_t>(p->GetSize()) : 0);
      // The value text ends at its first zero, so the padding stays out: an integer 7 of size 10
      // is saved as length 1 and "7".
      ok = ok && text(value ? value : "", value ? std::strlen(value) : 0);
      if (!ok) {
        xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INVALID_VALUE, QZErrorName(QZ_INVALID_VALUE));
        return QZ_INVALID_VALUE;
      }
    }
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
  int fd = ::open(lpszFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    xERR(__FILE__, __LINE__, "Cannot create %s: %d = %s\n", lpszFileName, QZ_CANNOT_CREATE_FILE,
         QZErrorName(QZ_CANNOT_CREATE_FILE));
    return QZ_CANNOT_CREATE_FILE;
  }
  std::uint32_t rc = QZWriteFull(fd, file.data(), file.size()) ? 0u : static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE);
  // close can report a write error that came late, so a file counts as written only after it
  // succeeds.
  if (::close(fd) != 0 && rc == 0) rc = QZ_CANNOT_WRITE_FILE;
  if (rc != 0) {
    // A command file cut short is never left for a loader.
    ::unlink(lpszFileName);
    xERR(__FILE__, __LINE__, "Cannot write %s: %d = %s\n", lpszFileName, static_cast<int>(rc),
         QZErrorName(rc));
  }
  return rc;
}

std::uint32_t CDCommand::OpenSPData(const char* lpszFileName) {
  if (lpszFileName == nullptr) return QZ_CANNOT_OPEN_FILE;
  int fd = ::open(lpszFileName, O_RDONLY);
  if (fd < 0) {
    xERR(__FILE__, __LINE__, "Cannot open %s: %d = %s\n", lpszFileName, QZ_CANNOT_OPEN_FILE,
         QZErrorName(QZ_CANNOT_OPEN_FILE));
    return QZ_CANNOT_OPEN_FILE;
  }
  std::uint32_t rc = QZ_CANNOT_READ_FILE;
  try {
    // Decided once, before the loop: the first parameter created makes the list non-empty, and a
    // later test would take the other branch for the second record.
    const bool bEmptyList = Parameters == nullptr || Parameters->GetParamCount() == 0;
    if (Parameters == nullptr) Parameters = new CDParameters;
    std::string text;
    std::uint32_t count = 0;
    if (ReadText(fd, &text) && ReadBE32(fd, &count)) {
      // The text is replaced before the records are read. When a later record is cut short, the
      // new text and the records already taken stay in the command.
      m_lpszSqlStmt = text;
      std::uint32_t taken = 0;
      for (; taken < count; ++taken) {
        std::string name, value;
        std::uint32_t type = 0, direction = 0, size = 0;
        if (!ReadText(fd, &name) || !ReadBE32(fd, &type) || !ReadBE32(fd, &direction) ||
            !ReadBE32(fd, &size) || !ReadText(fd, &value)) {
          break;
        }
        // A value text is read as text: the integer and numeric types parse
        // it, the text types keep it.
        if (bEmptyList) {
          auto* p = new CDParameter(name.empty() ? nullptr : name.c_str(),
                                    static_cast<QgDataTypeEnum>(type),
                                    static_cast<QgParameterDirectionEnum>(direction), 0, nullptr);
          if (!value.empty()) {
            // The size must come before the value, because text types are cut at the size and a
            // new parameter has size 0. Number types work out their own size from the text.
            p->PutSize(static_cast<ULONG>(value.size()));
            p->PutValue(value.c_str());
          } else {
            // Without a value the saved size is kept, for instance the room an output asks for.
            p->PutSize(size);
          }
          Parameters->Append(p);
        } else {
          // Matching is by position and names are not compared. A record past the end of the list
          // is read and dropped, and an empty value leaves the parameter as it was.
          CDParameter* p = Parameters->GetItemByIndex(taken);
          if (p != nullptr && !value.empty() &&
              (p->GetDirection() == qgParamOutput || p->GetDirection() == qgParamInputOutput)) {
            // As a value read back from the adapter: the size becomes the
            // value's length, so that an output made without a size takes it.
            if (IsTextType(p->GetType())) p->PutSize(static_cast<ULONG>(value.size()));
            p->PutValue(value.c_str());
          }
        }
      }
      if (taken == count) rc = 0;
    }
  } catch (const std::bad_alloc&) {
    rc = QZ_INSUFFICIENT_MEMORY;
  }
  ::close(fd);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Cannot load %s: %d = %s\n", lpszFileName, static_cast<int>(rc),
         QZErrorName(rc));
  }
  return rc;
}

// ---- 85105 on the connection -------------------------------------------------

ULONG CDConnection::SetParamInfo(char* lpszCmdBuffer, CDParameter* p) {
  // Writes one entry and returns its length. Input/output is left out of the default size because
  // its size also sets how many value bytes follow: raising it here would write past the length
  // CalcLen gave. Other outputs send no value, so their length does not change.
  if (IsOutputDirection(p->GetDirection()) && p->GetDirection() != qgParamInputOutput &&
      p->GetSize() == 0) {
    p->PutSize(kSPDefaultOutputSize);
  }
  char* at = lpszCmdBuffer;
  // The field is zeroed and at most one byte less than its width is copied, so a long name is cut
  // and still ends in a zero.
  std::memset(at, 0, kDBParamNameField);
  if (const char* name = p->GetName()) {
    std::memcpy(at, name, strnlen(name, kDBParamNameField - 1));
  }
  at += kDBParamNameField;
  // These numbers go out in host byte order, unlike the big-endian numbers of the command file.
  QZPutHost32(at, static_cast<std::uint32_t>(p->GetDirection()));
  QZPutHost32(at + 4, static_cast<std::uint32_t>(p->GetType()));
  QZPutHost32(at + 8, static_cast<std::uint32_t>(p->GetSize()));
  at += 12;
  if (IsInputDirection(p->GetDirection())) {
    const char* value = p->GetValue();
    std::size_t have = 0;
    if (value != nullptr) have = strnlen(value, p->GetSize());
    // The value field is m_Size bytes whatever the text holds: "7" with size 10 is followed by
    // nine zeros, and a missing value is sent as zeros.
    std::memset(at, 0, p->GetSize());
    if (have > 0) std::memcpy(at, value, have);
    at += p->GetSize();
  }
  return static_cast<ULONG>(at - lpszCmdBuffer);
}

// Checks the parameters and their limits before anything is sent, so a refusal there leaves the
// channel as it was. After sending, a failure that may leave it out of step discards the channel.
std::uint32_t CDConnection::ExecuteProc(const char* lpszStoredProcName,
                                        CDParameters* pParameters) {
  std::uint32_t usable = CheckUsable(0);
  if (usable != 0) return usable;
  if (lpszStoredProcName == nullptr) return QZ_NOT_DEFINED_QUERY;
  try {
    ULONG count = pParameters ? pParameters->GetParamCount() : 0;
    std::vector<CDParameter*> params;
    for (ULONG i = 0; i < count; ++i) {
      CDParameter* p = pParameters->GetItemByIndex(i);
      // Null entries are skipped, and from here on indexes refer to this vector, not to the
      // caller's list.
      if (p != nullptr) params.push_back(p);
    }
    if (params.size() > kDBMaxProcParams) return QZ_INVALID_VALUE;
    ULONG length = kProcRequestFixed;
    std::uint64_t valueBytes = 0;
    for (CDParameter* p : params) {
      // Input values larger than the adapter takes, one or all together,
      // would end the channel there after the request went out.
      if (IsInputDirection(p->GetDirection())) {
        valueBytes += p->GetSize();
        if (p->GetSize() > kDBMaxProcValue || valueBytes > kDBMaxProcBytes) return QZ_INVALID_VALUE;
      }
      length += p->CalcLen();
    }
    std::string msg(length, '\0');
    std::string frame = EncodeFrame(RDB_EXEC_STORED_PROCEDURE, GetCurrentServerIndex());
    std::memcpy(msg.data(), frame.data(), kDBFrameSize);
    std::memcpy(msg.data() + kDBFrameSize, lpszStoredProcName,
                strnlen(lpszStoredProcName, kDBProcNameField - 1));
    QZPutHost32(msg.data() + kDBFrameSize + kDBProcNameField, static_cast<std::uint32_t>(params.size()));
    ULONG at = kProcRequestFixed;
    for (CDParameter* p : params) at += SetParamInfo(msg.data() + at, p);

    std::uint32_t rc = m_psData->WriteData(msg.data(), static_cast<std::uint32_t>(at));
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "WriteData(RDB_EXEC_STORED_PROCEDURE) = %d\n", static_cast<int>(rc));
      // Part of the request may be in the channel: nothing after it can be
      // trusted.
      DiscardChannel();
      return rc;
    }
    bool broken = false;
    rc = ReadReturn(&broken);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "ExecuteProc(%s) = %d\n", lpszStoredProcName, static_cast<int>(rc));
      // An error that leaves broken false keeps the channel for further calls; only a broken one
      // is dropped.
      if (broken) DiscardChannel();
      return rc;
    }

    // Output values in parameter order.
    std::vector<DBProcParam> wire(params.size());
    // Taken after SetParamInfo has run, so an output that had no size is described with the 2000
    // it asked for.
    for (std::size_t i = 0; i < params.size(); ++i) {
      wire[i].ulDirection = params[i]->GetDirection();
      wire[i].ulType = params[i]->GetType();
      wire[i].ulSize = static_cast<std::uint32_t>(params[i]->GetSize());
    }
    std::vector<DBProcOutValue> values;
    rc = ReadProcReplyValues(Reader(), wire, &values);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "ReadData_PARAMVALUE(%s) = %d\n", lpszStoredProcName,
           static_cast<int>(rc));
      // The rest of a reply read in part would be taken for the next one.
      DiscardChannel();
      return rc;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      CDParameter* p = params[i];
      if (!IsOutputDirection(p->GetDirection())) continue;
      const DBProcOutValue& v = values[i];
      switch (p->GetType()) {
        case qgSmallInt: {
          std::int16_t s = static_cast<std::int16_t>(v.lNumber);
          p->PutValue(static_cast<const void*>(&s));
          break;
        }
        case qgInteger: {
          std::int32_t n = v.lNumber;
          p->PutValue(static_cast<const void*>(&n));
          break;
        }
        case qgDate:
        case qgChar:
        case qgVarChar:
        case qgNumeric: {
          if (v.bNull) {
            // A null output ends with no value and size 0.
            p->PutValue(static_cast<const void*>(nullptr));
            break;
          }
          std::string text = v.text;
          if (p->GetType() == qgDate) text.resize(std::min(text.size(), kDateText));
          // The size is no limit for a numeric: it is the length of its last text, 8 for
          // "0.000000", and a longer result must not be cut to it.
          if (p->GetType() != qgNumeric) text.resize(std::min<std::size_t>(text.size(), p->GetSize()));
          // A value that holds a zero byte ends there, as its text does.
          text.resize(strnlen(text.c_str(), text.size()));
          // Set before the value, which would otherwise be cut at the old size. An output of size
          // 4 that receives "ok" ends with size 2.
          p->PutSize(static_cast<ULONG>(text.size()));
          p->PutValue(text.c_str());
          break;
        }
        default:
          break;
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
}
