// The operator arithmetic of global and definition-wide variables, apart
// from the rows it reads.
#pragma once

#include <cstdint>
#include <string>

namespace qzeng::data {

// The stored value combined with the operand by the first character of
// szOperator, by the type letter:
//   N: + - * /  whole numbers exact in 64 bits, printed in full; with a '.'
//               in either value decimal numbers printed with six decimals;
//               an empty value reads as 0; other text, a division by zero or
//               a result beyond 64 bits give 4203;
//   S: +        concatenation; beyond 6000 characters 1225;
//   D: + -      date-time plus or minus the operand's whole seconds.
// Another operator of N, S or D gives 4203, another type 4204. *result is
// set only on success.
std::uint32_t CalculateWithOperator(const std::string& stored, const std::string& operand, const char* szOperator,
                                    char bValueType, std::string* result);

// Texts of the value events of a variable update: "[old] >> [new]" with
// each side cut to 117 characters, and "[new]" cut to 240.
std::string ChangeEventText(const std::string& before, const std::string& after);
std::string NewEventText(const std::string& value);

}  // namespace qzeng::data
