// Helpers shared by the transition actions and their operators.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/engine/core/engine_types.h"

class CDField;
class CEData;

namespace qzeng::flow {

// Adds rows to the action's participant rows: they become them when the
// action has none, else they are appended.
std::uint32_t AppendPrtcpRows(VY_FVALUE* value, std::unique_ptr<CEData> rows);
// Replaces an owned text of an action (VyMalloc): 0 or 2000.
std::uint32_t ReplaceText(char** field, const std::string& text);
// The value type of a column: 'D' date (also a 19-character text column
// named ...DTime, the form date-times are stored in), 'N' number, 'S'
// text; 4006 for other column types.
std::uint32_t ColumnValueType(CDField* field, char* type);
// Character columns are described with room for 4 bytes per character.
constexpr std::uint32_t kBytesPerColumnChar = 4;
// The characters a character column holds.
std::uint32_t ColumnChars(CDField* field);
// The text cut to at most that many (UTF-8) characters.
std::string CutToChars(const std::string& text, std::uint32_t chars);
bool EqualNoCase(const std::string& a, const char* b);

}  // namespace qzeng::flow
