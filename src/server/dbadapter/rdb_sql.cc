/*
 * Turns a statement with %s markers into one with numbered binds, cuts its values out of a
 * separator-joined parameter text, and makes masked copies of both for logs. NamesSecretColumn
 * decides for ShownParams, MaskedValues and ShownStatement whether masking applies. MaskValues
 * then works from a list of known values, while MaskSecretsInText needs no list and finds keys and
 * hashes by their shape. The limits read by LoadRowLimits are handed back in by the caller to the
 * functions that bound streams, pages and batches; no state is kept between calls.
 */
#include "server/dbadapter/rdb_sql.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/runtime/password_hash.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/qzstring.h"
#include "server/dbo/bind_marker.h"

namespace {

constexpr char kSeparator = '\v';

// The underscore is part of a word, so "x_password" is one word and does not match "password".
bool IsNameChar(char c) { return IsAsciiAlnum(c) || c == '_'; }

// Must stay in lower case: the searches lower only the text they look through, not these names.
constexpr std::string_view kSecretColumns[] = {"sessionkey", "passwd", "password", "publickey", "logininfo"};

// isxdigit is undefined for negative values other than EOF, and a char above 0x7F may be negative,
// hence the cast.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// End of a password-hash word starting at `at`: its characters are those of
// the stored forms (letters, digits and "$=,+/.-_": the cost "m=19456,t=2,p=1"
// and Base64 fields included).
std::size_t HashWordEnd(std::string_view text, std::size_t at) {
  // strchr also finds the terminating zero of its set, so without the last test a zero byte would
  // count as a hash character.
  while (at < text.size() && (IsNameChar(text[at]) || std::strchr("$=,+/.-", text[at]) != nullptr) &&
         text[at] != '\0') {
    ++at;
  }
  return at;
}

}  // namespace

bool NamesSecretColumn(std::string_view statement) {
  // One pass over the words of the statement, without a copy: every
  // statement the adapter runs is looked at.
  const std::size_t n = statement.size();
  for (std::size_t i = 0; i < n;) {
    if (!IsNameChar(statement[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && IsNameChar(statement[end])) ++end;
    const std::string_view word = statement.substr(i, end - i);
    for (std::string_view name : kSecretColumns) {
      // Equal length makes the match a whole-word one: "passwdfailcnt" has 13 characters and is
      // not compared with the 6 of "passwd".
      if (word.size() != name.size()) continue;
      bool same = true;
      for (std::size_t k = 0; same && k < word.size(); ++k) {
        same = AsciiLower(word[k]) == name[k];
      }
      if (same) return true;
    }
    i = end;
  }
  return false;
}

// "a='%s'" is "a= %s " after the first pass and "a= :1 " after the second. The statement is read
// to its end before *lpPrepared is cleared, so it may be a view of that same string.
std::uint32_t ReplaceBindSymbol(std::string_view statement, std::string* lpPrepared) {
  // Every quoted marker first becomes a plain one set off by blanks; a "%s"
  // right before a quoted marker is then followed by a blank and counts too.
  std::string text;
  text.reserve(statement.size() + 16);
  std::size_t done = 0;
  for (BindMarker m = FindBindMarker(statement, 0, BindLiterals::kSearched); m.found();
       m = FindBindMarker(statement, m.end(), BindLiterals::kSearched)) {
    text.append(statement.substr(done, m.at - done));
    // The blanks let the second pass see the marker: without them "'%s'x" would become "%sx",
    // which does not count as one.
    text.append(m.quoted ? " %s " : "%s");
    done = m.end();
  }
  text.append(statement.substr(done));
  // The text holds plain markers only; they are numbered in order.
  std::string& out = *lpPrepared;
  out.clear();
  out.reserve(text.size() + 16);
  std::uint32_t count = 0;
  done = 0;
  for (BindMarker m = FindBindMarker(text, 0, BindLiterals::kSearched); m.found();
       m = FindBindMarker(text, m.end(), BindLiterals::kSearched)) {
    out.append(text, done, m.at - done);
    out += ':';
    out += std::to_string(++count);
    done = m.end();
  }
  out.append(text, done);
  return count;
}

std::size_t GetParam(std::string_view params) {
  std::size_t n = params.find(kSeparator);
  return n == std::string_view::npos ? params.size() : n;
}

// The view points into params and lives no longer than that text. In "a\v\vccc", k=1 moves start
// to 2, where the next separator stands, so the value is empty; k=3 runs out of separators. The
// caller cannot tell an empty value from an absent one.
std::string_view GetParamValue(std::string_view params, std::uint32_t k) {
  std::size_t start = 0;
  for (std::uint32_t i = 0; i < k; ++i) {
    std::size_t sep = params.find(kSeparator, start);
    if (sep == std::string_view::npos) return {};
    start = sep + 1;
  }
  std::string_view rest = params.substr(start);
  return rest.substr(0, GetParam(rest));
}

std::string ShownParams(std::string_view statement, std::string_view params) {
  if (params.empty() || !NamesSecretColumn(statement)) return std::string(params);
  std::string shown;
  // The loop ends after the value with no separator behind it. Empty values, also one after a
  // trailing separator, keep their place, so positions in the log still match the markers.
  for (std::size_t start = 0;;) {
    const std::size_t sep = params.find(kSeparator, start);
    const std::string value(params.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    shown += QZMaskSecret(value.c_str());
    if (sep == std::string_view::npos) break;
    shown += kSeparator;
    start = sep + 1;
  }
  return shown;
}

std::vector<std::string> MaskedValues(std::string_view statement, std::string_view params) {
  std::vector<std::string> values;
  if (params.empty() || !NamesSecretColumn(statement)) return values;
  for (std::size_t start = 0;;) {
    const std::size_t sep = params.find(kSeparator, start);
    std::string value(params.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    // Empty values are dropped here, so unlike in ShownParams an index into the result is not a
    // marker position.
    if (!value.empty()) values.push_back(std::move(value));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return values;
}

std::string ShownStatement(std::string_view statement) {
  if (statement.find('\'') == std::string_view::npos || !NamesSecretColumn(statement)) return std::string(statement);
  std::string shown;
  shown.reserve(statement.size());
  for (std::size_t i = 0; i < statement.size();) {
    if (statement[i] != '\'') {
      shown += statement[i++];
      continue;
    }
    // A literal runs to the next quote that is not doubled.
    std::size_t end = i + 1;
    while (end < statement.size()) {
      if (statement[end] == '\'' && end + 1 < statement.size() && statement[end + 1] == '\'') {
        end += 2;
      } else if (statement[end] == '\'') {
        break;
      } else {
        ++end;
      }
    }
    // Doubled quotes stay doubled in the content. For an unterminated literal, end equals the
    // statement's length: the whole rest is masked, no closing quote is added, and i passes the
    // end and stops the loop.
    const std::string content(statement.substr(i + 1, end - i - 1));
    shown += '\'';
    shown += QZMaskSecret(content.c_str());
    if (end < statement.size()) shown += '\'';
    i = end + 1;
  }
  return shown;
}

bool IsSecretCall(std::string_view procedure, const std::vector<std::string>& paramNames) {
  // Containing a secret name is enough here, where NamesSecretColumn wants a whole word, so
  // prefixed names match: "i_SessionKey" is lowered and holds "sessionkey".
  auto names = [](std::string_view text) {
    const std::string lower = AsciiLower(text);
    for (std::string_view column : kSecretColumns) {
      if (lower.find(column) != std::string::npos) return true;
    }
    return false;
  };
  if (names(procedure)) return true;
  for (const std::string& p : paramNames) {
    if (names(p)) return true;
  }
  return false;
}

std::string MaskValues(std::string_view text, const std::vector<std::string>& values) {
  std::string out(text);
  for (const std::string& v : values) {
    // A value this short says nothing and would mask ordinary words.
    if (v.size() < 4) continue;
    const std::string masked = QZMaskSecret(v.c_str());
    // The search resumes behind the inserted mask, so the mask itself is not matched again and the
    // loop ends.
    for (std::size_t at = out.find(v); at != std::string::npos; at = out.find(v, at + masked.size())) {
      out.replace(at, v.size(), masked);
    }
  }
  return out;
}

std::string MaskSecretsInText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Behind a copied run of hex digits the previous character is a name character, so the tail of
    // a longer word is not taken for a new one.
    const bool wordStart = i == 0 || !IsNameChar(text[i - 1]);
    if (text[i] == '$' && (text.compare(i, 7, "$argon2") == 0 || text.compare(i, 7, "$pbkdf2") == 0)) {
      // A comma belongs to the hash characters, so one right behind a hash goes with it:
      // "$argon2id$v=19, 0" is shown with "..." and then " 0".
      const std::size_t end = HashWordEnd(text, i);
      out += QZMaskSecret(std::string(text.substr(i, end - i)).c_str());
      i = end;
      continue;
    }
    if (wordStart && IsHexDigit(text[i])) {
      std::size_t end = i;
      while (end < text.size() && IsHexDigit(text[end])) ++end;
      if (end - i >= 32 && (end == text.size() || !IsNameChar(text[end]))) {
        out += QZMaskSecret(std::string(text.substr(i, end - i)).c_str());
      } else {
        out.append(text.substr(i, end - i));
      }
      i = end;
      continue;
    }
    out += text[i++];
  }
  return out;
}

RdbRowLimits LoadRowLimits(const char* lpszIniPath) {
  RdbRowLimits limits;
  auto read = [&](const char* key, std::uint32_t* value) {
    char buffer[64] = {0};
    jzGetPrivateProfileString("system", key, "", buffer, sizeof(buffer), lpszIniPath);
    char* end = nullptr;
    unsigned long v = std::strtoul(buffer, &end, 10);
    // Without leading digits end stays at buffer and the default remains, as it does for a number
    // above UINT32_MAX. "200 rows" gives 200, and 0 is accepted.
    if (end != buffer && v <= UINT32_MAX) *value = static_cast<std::uint32_t>(v);
  };
  read("MAX_RECORD_PER_ROWSET", &limits.ulMaxRecordCntPerRowSet);
  read("TOTAL_MAX_COUNT_PER_ROWSET", &limits.ulTotalMaxRecordCnt);
  read("HARD_LIMIT_PER_ROWSET_FOR_ALL", &limits.ulHardMaxRecordCnt);
  return limits;
}

std::string UTextToUTF8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char16_t u : text) {
    if (u == 0) break;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      // For U+00E9 the upper bits give 0xC0 | 3 = 0xC3 and the low six give 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::u16string UTF8ToUText(std::string_view text) {
  // Indexed by the sequence length, 1 to 6; entry 0 only fills the gap.
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size() && text[i] != '\0') {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead >= 0xFC ? 6 : lead >= 0xF8 ? 5 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::uint32_t cp = lead & kLeadMask[len];
    std::size_t k = 1;
    // A sequence cut off by the end of the text or a zero byte yields the bits read so far. k is
    // at least 1, so i moves on in every round.
    for (; k < len && i + k < text.size() && text[i + k] != '\0'; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out += static_cast<char16_t>(cp & 0xFFFF);
    i += k;
  }
  return out;
}

std::optional<std::uint32_t> StreamRowLimit(const RdbRowLimits& limits, std::uint32_t ulCheckRowCount,
                                            std::uint32_t ulMaxRows) {
  // The caller's maximum replaces the configured limit and is not capped by it: 5000 stays 5000
  // with a limit of 1000.
  if (ulCheckRowCount == 1) return ulMaxRows != 0 ? ulMaxRows : limits.ulTotalMaxRecordCnt;
  if (ulCheckRowCount == 0) return limits.ulHardMaxRecordCnt;
  return std::nullopt;
}

std::optional<std::uint32_t> PageRowLimit(const RdbRowLimits& limits, std::uint32_t ulCheckRowCount) {
  return StreamRowLimit(limits, ulCheckRowCount, 0);
}

std::uint32_t BoundBatchSize(const RdbRowLimits& limits, std::uint32_t ulRequested) {
  std::uint32_t size = ulRequested == 0 ? limits.ulMaxRecordCntPerRowSet : ulRequested;
  size = std::min(size, limits.ulTotalMaxRecordCnt);
  // A configured total of 0 would bring any request down to 0; one row is then the smallest step
  // that still moves on.
  return size == 0 ? 1 : size;
}

std::string MakeCountSQL(std::string_view prepared) {
  // A semicolon inside the parentheses would end the statement early. The loop takes any mix of
  // these characters, such as ";  \n".
  while (!prepared.empty() && (prepared.back() == ';' || prepared.back() == ' ' || prepared.back() == '\t' ||
                               prepared.back() == '\r' || prepared.back() == '\n')) {
    prepared.remove_suffix(1);
  }
  std::string sql = "SELECT count(*) FROM (";
  sql += prepared;
  // The line end ends a trailing "--" comment of the statement.
  sql += "\n) qz_count_";
  return sql;
}
