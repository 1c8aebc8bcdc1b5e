/*
 * Runs the marked PASSWORD values of a record-set text through the string cipher, in either
 * direction. Both public entry points share one loop, which parses the text, replaces each marked
 * value in the parsed set and serializes the set only if a row changed. The two text helpers copy
 * a buffer out of the record set, then overwrite and free it.
 */
#include "client/session_soap_secrets.h"

#include <string.h>

#include <cstring>

#include "client/sa_util.h"
#include "client/xml_resultset.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"

namespace {

constexpr long kAllRows = 15;

// The marked PASSWORD values through one direction of the cipher.
long Convert(const char* xml, bool seal, std::string* out) {
  // Cleared before any return, so an error code or an exception leaves it empty too.
  out->clear();
  if (xml == nullptr || std::strstr(xml, "PASSWORD") == nullptr) return 0;
  bool changed = false;
  try {
    QZXML::CXMLResultSetImpl rs;
    rs.SetFilter(kAllRows);
    rs.ParseMemory(xml);
    const long rows = rs.GetRowCount();
    for (long i = 0; i < rows; ++i) {
      // The other side tests for the same mark, so it has to survive the write below.
      if (rs.GetFieldDirty(i, "PASSWORD") != 'T') continue;
      std::string v = SecretFieldText(rs, i, "PASSWORD");
      if (v.empty()) continue;
      char buffer[QZ_CRYPT_TEXT_SIZE] = {};
      long rc = 0;
      if (seal) {
        // Checked before the cipher runs because buffer has a fixed size. The count is in bytes:
        // 256 pass, 257 are refused.
        rc = v.size() > QZ_MAX_LONG_STRING ? static_cast<long>(E_PASSWORD_TOO_LONG)
                                           : static_cast<long>(SAEncipher(v.c_str(), buffer));
      } else if (DecryptString(v.c_str(), buffer) != 0) {
        // Drops whatever the failed call left in the buffer. rc stays 0, so the field is written
        // back empty and the loop goes on.
        buffer[0] = '\0';
      }
      // Wiped before rc is looked at, so a refused password is overwritten as well.
      SoapWipe(v);
      if (rc == 0) rs.SetFieldValueAt(i, "PASSWORD", buffer, true);
      changed = true;
      explicit_bzero(buffer, sizeof buffer);
      // The first failing row ends the call; rows already converted are dropped with rs, since
      // nothing was serialized.
      if (rc != 0) return rc;
    }
    if (changed) *out = SecretSerialized(rs);
    return 0;
  } catch (...) {
    // Not a record set: it goes as it is, for the server to refuse.
    return 0;
  }
}

}  // namespace

std::string SecretFieldText(QZXML::CXMLResultSetImpl& rs, long row, const char* name) {
  char* v = nullptr;
  rs.GetFieldValueAt(row, name, &v);
  std::string out = v != nullptr ? v : "";
  if (v != nullptr) {
    // Must come before VyFree; the copy's size is the length of the C string.
    explicit_bzero(v, out.size());
    VyFree(v);
  }
  return out;
}

std::string SecretSerialized(QZXML::CXMLResultSetImpl& rs) {
  char* text = nullptr;
  rs.Serialize(&text, "UTF-8");
  std::string out = text != nullptr ? text : "";
  if (text != nullptr) {
    explicit_bzero(text, out.size());
    VyFree(text);
  }
  return out;
}

long SoapSealPasswords(const char* xml, std::string* out) { return Convert(xml, true, out); }
long SoapOpenPasswords(const char* xml, std::string* out) { return Convert(xml, false, out); }

// The overwrite has to come first: clear() alone only sets the length to 0 and may leave the
// characters in memory.
void SoapWipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}
