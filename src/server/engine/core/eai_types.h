// Conversions between process-variable values (a type letter and a text or
// a data file's bytes) and the XML-schema types of an EAI adapter's request
// and reply. The engine members wSendTypeConversionForEAI and
// wGetTypeConversionForEAI fetch the source data and store the result; the
// rules of the conversion itself are here, free of any engine state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qzeng::core {

// Room of a received value's text.
constexpr std::size_t kEAIValueSize = 6000;

// Type letters whose value lives in the variable's data file.
bool IsFileStoredType(char bValueType);

// The text to send for source bytes `source` of a variable of type letter
// bValueType as the schema type szType (compared without regard to case);
// nullopt when nothing is sent. 0, or 4204 (QZ_ERROR_TYPE_MISMATCH) for a
// date that fails the check or a dateTime of a letter other than 'D' and
// 'S'. `hasSource` false: the variable had no source data at all.
std::uint32_t EAIValueToSend(const char* szType, char bValueType, const std::string& source, bool hasSource,
                             std::optional<std::string>* pOut);

// A received value converted for a variable of type letter bValueType.
struct EAIReceived {
  bool isFile = false;  // `data` is the content of a file to store
  std::string data;     // the text (at most kEAIValueSize characters) or the bytes
};
// pszValue null: the reply held no such element. 0 or 4204.
std::uint32_t EAIValueReceived(const char* szType, char bValueType, const char* pszValue, EAIReceived* pOut);

// A received dateTime or date as the engine date "YYYY/MM/DD hh:mm:ss":
// the digits position for position, and a value that carries a zone (Z or
// +hh:mm / -hh:mm after the time) moved to UTC. Returns the text; the caller
// checks it.
std::string EAIDateFromSchema(const std::string& value, bool dateOnly);

}  // namespace qzeng::core
