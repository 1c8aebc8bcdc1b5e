// Text helpers of the auto-update components: UTF-16 texts (the COM BSTR
// form) to UTF-8 and back, and case folding of ASCII letters as the Windows
// comparisons "without regard to case" do for the names and keys the
// components compare. Surrogate pairs are kept as pairs: a file name with a
// character outside the basic plane must reach the file system whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qzau {

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string ToUtf16(std::string_view text);

// ASCII letters folded to upper or lower case; other units unchanged.
std::u16string UpperAscii(std::u16string_view text);
std::string LowerAscii(std::string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);

// The language ids of a table of texts by language, in table order.
template <class Row, class Table>
std::vector<std::uint16_t> LanguagesOf(const Table& rows, std::uint16_t Row::*language) {
  std::vector<std::uint16_t> ids;
  for (const Row& r : rows) ids.push_back(r.*language);
  return ids;
}

}  // namespace qzau
