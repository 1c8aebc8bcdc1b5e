// The process-variable model shared by the engine: scope letters, value-type
// letters and their arrays, text limits.
//
// Scopes: 'I' instance (an empty scope means 'I'), 'D' definition-wide (one
// value per name and definition family, table DRlvntDataVal), 'G' global
// (table GRlvntData). Value types: A application reference, D date and
// time, F file, N number, P participant, S string, X XML; each array type is
// the letter after its item's (B, E, G, O, Q, T, Y). Only A, F, X and Y
// carry data files. An array item is the variable named "#<array>.<index>";
// a missing item reads as the array's default (the text between the first
// ")=[" and the last "]" of the array's value), else the default of its
// type, except in a file array, where it is an error.
#pragma once

#include <cstddef>

constexpr char QZ_SCOPE_INSTANCE = 'I';
constexpr char QZ_SCOPE_DEFINITION = 'D';
constexpr char QZ_SCOPE_GLOBAL = 'G';

// Buffers of a variable's name and value, terminator included.
constexpr std::size_t QZ_RLVNTDATA_NAME_SIZE = 101;
constexpr std::size_t QZ_RLVNTDATA_VALUE_SIZE = 6001;

namespace qzeng::data {

// The seven scalar letters, and the seven array letters.
bool IsScalarValueType(char bValueType);
bool IsArrayValueType(char bValueType);
// A, F, X and Y.
bool HasDataFile(char bValueType);
// The item letter of an array letter (the letter before it), '\0' for any
// other letter.
char ItemValueType(char bArrayType);
// The value of a missing item of an array of the letter when the array has
// no default of its own: "0000000000.0" (B), "1900/01/01 00:00:00" (E),
// "0" (O), "[U]0" (Q), else empty.
const char* DefaultOfMissingItem(char bArrayType);

// A column of table RlvntData as a variables record set writes it: its
// width in characters, 0 for a number.
struct RlvntDataColumn {
  const char* name;
  std::size_t width;
};
// The columns, in the table's order.
extern const RlvntDataColumn kRlvntDataColumns[17];
// The column of that name (any case), or null: a field of a variables
// record set that is none (ExistDataFile, Operator, the catalogue's list
// fields) is never stored.
const RlvntDataColumn* FindRlvntDataColumn(const char* szName);

}  // namespace qzeng::data
