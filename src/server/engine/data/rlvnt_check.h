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

// True when the value may be stored in a variable of the type letter. An
// empty value always fits; otherwise: 'A' ten characters, "." and a version
// number; 'D' "YYYY/MM/DD hh:mm:ss" of a calendar day; 'N' a number (sign,
// digits, one decimal point); 'P' "[U]", "[D]", "[G]" or "[R]" and an id of
// 1 to 10 characters, a department, group or role with ",A", ",O" or ",M"
// after it; 'F', 'S', 'X' any text; an array letter "(n)" or
// "(n)=[default]", n digits, the default fitting the item's letter; any
// other letter nothing.
bool ValueFitsType(char bValueType, const std::string& value);

// Checks every row of the client's record set against the instance's
// stored variables, in row order, and stops at the first refusal:
//  - a row without a change mark whose value differs from the stored one
//    (or that names no stored variable): 1225;
//  - an added or changed row without a name, with a field marked that is
//    no column of table RlvntData, or with a text longer than its column:
//    1225; an added row of a new variable with a field it gives unmarked
//    (it writes only its marked fields): 1225; a Value or ValueType that
//    differs from the stored one without its field being marked: 1225;
//  - a changed row whose RlvntDataSeq is not the sequence of the stored
//    variable of its name, a deleted row whose RlvntDataSeq is none of the
//    instance's (or is another name's): 4205;
//  - a Scope other than I, D or G, or other than its variable's: 1350;
//  - a new variable without a known type letter: 1334;
//  - a value that does not fit the type its variable has after the row (a
//    type changed alone is checked against the stored value), an array
//    item whose type is not its array's item letter, a changed row that
//    gives a shared variable (D, G) another type: 4204.
// A definition's variable set has its field names made the instance's
// first. Rows the update takes as they are get a line of their own at
// INFO: a changed row without RlvntDataSeq is matched by its name (its
// sequence is put in as the key of the update), and a row whose name the
// instance does not have adds a new variable (a changed row with every
// field it gives, an added row with its marked fields). Each refusal is
// logged with the row (number, mark, sequence, name, value cut to 60
// characters) and what is wrong with which field.
std::uint32_t CheckClientRlvntRows(CQZEng* eng, ULONG ulProcID, CEData* rows);

}  // namespace qzeng::data
