// The check of a client's variables record set (instance creation, the
// completion of a work item or an activity, the update of variables)
// before the central update writes it: a row that would change nothing
// without a word is refused with a code and a log line that names it.
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"

class CEData;
class CQZEng;

namespace qzeng::data {

// True when the value may be stored in a variable of the type letter: a
// number for 'N' (sign, digits, one decimal point), a date and time for
// 'D'; any text for the other letters. An empty value always fits.
bool ValueFitsType(char bValueType, const std::string& value);

// Checks every row of the client's record set against the instance's
// stored variables, in row order, and stops at the first refusal:
//  - a row without a change mark whose value differs from the stored one
//    (or that names no stored variable): 1225;
//  - an added or changed row without a name, or whose value differs from
//    the stored one without its field being marked changed: 1225;
//  - a changed row whose RlvntDataSeq is not the sequence of the stored
//    variable of its name, a deleted row whose RlvntDataSeq is none of the
//    instance's (or is another name's): 4205;
//  - a new variable without a known type letter: 1334; a value that does
//    not fit its variable's type: 4204.
// Rows the update takes as they are get a line of their own at INFO: a
// changed row without RlvntDataSeq is matched by its name (its sequence is
// put in as the key of the update), and a row whose name the instance does
// not have adds a new variable. Each refusal is logged with the row
// (number, mark, sequence, name, value cut to 60 characters).
std::uint32_t CheckClientRlvntRows(CQZEng* eng, ULONG ulProcID, CEData* rows);

}  // namespace qzeng::data
