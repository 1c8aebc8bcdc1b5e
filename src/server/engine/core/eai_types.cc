// Conversions between variable values and XML-schema types (see eai_types.h).
#include "server/engine/core/eai_types.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/runtime/base64_coder.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/server_util.h"
#include "server/dbo/server_time.h"
#include "server/support/qzlog.h"

namespace qzeng::core {

namespace {

bool Is(const char* type, const char* name) { return type != nullptr && strcasecmp(type, name) == 0; }

// Puts the digits of `value` at positions [from, to) into the template at
// the same positions; every other template character stays.
std::string Stamp(std::string tmpl, const std::string& value, std::size_t from, std::size_t to, std::size_t shift) {
  for (std::size_t i = from; i < to && i < value.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(value[i]))) tmpl[i - shift] = value[i];
  }
  return tmpl;
}

std::uint32_t CheckDate(const std::string& date) {
  const std::uint32_t rc = suIsDTime(date.c_str());
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "Invalid date type. value = [%s]\n", date.c_str());
    return QZ_ERROR_TYPE_MISMATCH;
  }
  return 0;
}

std::uint32_t Mismatch() {
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_TYPE_MISMATCH, "QZ_ERROR_TYPE_MISMATCH");
  return QZ_ERROR_TYPE_MISMATCH;
}

bool IsTrue(const std::string& s) { return strcasecmp(s.c_str(), "true") == 0; }

// Reads the leading decimal integer of a text (no digits: 0).
long Leading(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

}  // namespace

bool IsFileStoredType(char bValueType) {
  return bValueType == 'A' || bValueType == 'F' || bValueType == 'X' || bValueType == 'Y';
}

std::uint32_t EAIValueToSend(const char* szType, char bValueType, const std::string& source, bool hasSource,
                             std::optional<std::string>* pOut) {
  pOut->reset();
  if (Is(szType, "Base64Binary")) {
    Base64Coder coder;
    coder.Encode(source.data(), static_cast<long>(source.size()));
    *pOut = std::string(coder.EncodedMessage(), static_cast<std::size_t>(coder.GetEncodedDataLength()));
    return 0;
  }
  if (Is(szType, "hexBinary")) {
    // Every byte of the source, file-stored values included.
    char* hex = nullptr;
    ULONG size = 0;
    if (uhexBinaryEncode(source.data(), static_cast<ULONG>(source.size()), &hex, &size) != 0) {
      return QZ_INSUFFICIENT_MEMORY;
    }
    *pOut = hex ? std::string(hex, size) : std::string();
    VyFree(hex);
    return 0;
  }
  if (Is(szType, "boolean")) {
    if (bValueType == 'N') {
      *pOut = Leading(source) != 0 ? "true" : "false";
    } else {
      *pOut = IsTrue(source) ? "true" : "false";
    }
    return 0;
  }
  if (Is(szType, "byte")) {
    if (bValueType == 'N') {
      *pOut = source;
    } else if (!source.empty()) {
      // The code of the first character as an unsigned byte (0 to 255).
      *pOut = std::to_string(static_cast<unsigned char>(source[0]));
    }
    return 0;
  }
  const bool dateTime = Is(szType, "dateTime"), time = Is(szType, "time"), date = Is(szType, "date");
  if (dateTime || time || date) {
    if (bValueType == 'S') {
      *pOut = source;
      return 0;
    }
    if (bValueType != 'D') return dateTime ? Mismatch() : 0;
    if (!hasSource || source.empty()) return 0;
    const std::uint32_t rc = CheckDate(source);
    if (rc != 0) return rc;
    if (dateTime) {
      *pOut = Stamp("0000-00-00T00:00:00", source, 0, 19, 0);
    } else if (time) {
      *pOut = Stamp("00:00:00", source, 11, 19, 11);
    } else {
      *pOut = Stamp("0000-00-00", source, 0, 10, 0);
    }
    return 0;
  }
  *pOut = source;
  return 0;
}

std::string EAIDateFromSchema(const std::string& value, bool dateOnly) {
  std::string date = Stamp("0000/00/00 00:00:00", value, 0, dateOnly ? 10 : 19, 0);
  if (dateOnly || value.size() <= 19) return date;
  // A zone after the seconds (and an optional fraction): Z, +hh:mm or -hh:mm.
  std::size_t at = 19;
  if (value[at] == '.') {
    ++at;
    while (at < value.size() && std::isdigit(static_cast<unsigned char>(value[at]))) ++at;
  }
  if (at >= value.size()) return date;
  long offset = 0;  // seconds east of UTC
  if (value[at] == 'Z' && at + 1 == value.size()) {
    offset = 0;
  } else if ((value[at] == '+' || value[at] == '-') && value.size() == at + 6 && value[at + 3] == ':' &&
             std::isdigit(static_cast<unsigned char>(value[at + 1])) &&
             std::isdigit(static_cast<unsigned char>(value[at + 2])) &&
             std::isdigit(static_cast<unsigned char>(value[at + 4])) &&
             std::isdigit(static_cast<unsigned char>(value[at + 5]))) {
    offset = (std::atol(value.substr(at + 1, 2).c_str()) * 60 + std::atol(value.substr(at + 4, 2).c_str())) * 60;
    if (value[at] == '-') offset = -offset;
  } else {
    return date;  // not a zone: the check decides
  }
  struct tm t {};
  if (std::sscanf(date.c_str(), "%4d/%2d/%2d %2d:%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec) != 6)
    return date;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  const time_t utc = timegm(&t) - offset;
  struct tm out {};
  if (gmtime_r(&utc, &out) == nullptr) return date;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", out.tm_year + 1900, out.tm_mon + 1, out.tm_mday,
                out.tm_hour, out.tm_min, out.tm_sec);
  return buf;
}

std::uint32_t EAIValueReceived(const char* szType, char bValueType, const char* pszValue, EAIReceived* pOut) {
  *pOut = EAIReceived{};
  const std::string value = pszValue ? std::string(pszValue, strnlen(pszValue, kEAIValueSize)) : std::string();
  const bool fileLetter = bValueType == 'F' || bValueType == 'X' || bValueType == 'Y';
  if (Is(szType, "Base64Binary")) {
    if (!fileLetter && bValueType != 'S') return Mismatch();
    Base64Coder coder;
    coder.Decode(value.c_str());
    std::string bytes(coder.DecodedMessage(), static_cast<std::size_t>(coder.GetDecodedDataLength()));
    if (fileLetter) {
      pOut->isFile = true;
      pOut->data = bytes;
    } else {
      pOut->data = bytes.substr(0, kEAIValueSize);
    }
    return 0;
  }
  if (Is(szType, "hexBinary")) {
    if (!fileLetter) return Mismatch();
    pOut->isFile = true;
    unsigned char* bytes = nullptr;
    ULONG size = 0;
    if (uhexBinaryDecode(value.c_str(), static_cast<ULONG>(value.size()), &bytes, &size) != 0) {
      return QZ_INSUFFICIENT_MEMORY;
    }
    if (bytes != nullptr) pOut->data.assign(reinterpret_cast<const char*>(bytes), size);
    VyFree(bytes);
    return 0;
  }
  if (Is(szType, "boolean")) {
    if (bValueType == 'N') {
      pOut->data = IsTrue(value) ? "1" : "0";
    } else {
      pOut->data = IsTrue(value) ? "true" : "false";
    }
    return 0;
  }
  if (Is(szType, "byte")) {
    const char c = static_cast<char>(Leading(value) & 0xFF);
    if (c != '\0') pOut->data = std::string(1, c);
    return 0;
  }
  const bool dateTime = Is(szType, "dateTime"), date = Is(szType, "date");
  if (dateTime || date) {
    if (pszValue == nullptr) return CheckDate("");
    // Digits where the date (and the time) stand: a value without them would
    // otherwise become the zero date.
    static const int kDigitsAt[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    for (int i = 0; i < (date ? 8 : 14); ++i) {
      const std::size_t at = static_cast<std::size_t>(kDigitsAt[i]);
      if (at >= value.size() || !std::isdigit(static_cast<unsigned char>(value[at]))) {
        xERR(__FILE__, __LINE__, "Invalid date type. value = [%s]\n", value.c_str());
        return QZ_ERROR_TYPE_MISMATCH;
      }
    }
    pOut->data = EAIDateFromSchema(value, date);
    return CheckDate(pOut->data);
  }
  pOut->data = value;
  return 0;
}

}  // namespace qzeng::core
