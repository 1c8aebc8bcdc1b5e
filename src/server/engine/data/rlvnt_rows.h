// Row helpers of the process-variable code: fields of the current row of a
// record set read and written by name, the row's edit status, item patterns
// of arrays and the checks every name and value passes before it reaches a
// statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"
#include "server/dbo/db_result.h"

class CEData;
class CDField;
class CQZEng;
struct QZQueryID;

namespace qzeng::data {

// The rows of a catalogue query on the engine object's session into out
// (the values joined as a parameter text); the query's code otherwise.
std::uint32_t ReadRows(CQZEng* eng, CEData* out, const QZQueryID& q, const std::vector<std::string>& params);

// Saves the variable rows an outside call (web service, EJB bean) filled:
// in the caller's unit of work when the call succeeded; when the other side
// reported a failure, in a unit of work of its own that is committed at once
// and stays when the activity fails. The rows stay bound to eng afterwards.
std::uint32_t SaveReturnedVariables(CQZEng* eng, unsigned long ulProcID, CEData* vars, bool bOwnUnit);

// Appends to target one variable row per row of source from its current
// one on, numbered after *lpulMaxSeq (raised to the last number once all
// are written), owned by szOwner (a process, or with bDefinition a
// definition), of scope cScope ('D' definition data, 'G' global), its name
// taken from source's column szNameColumn. A global row appended to a
// definition keeps its GRlvntDataID. 1225 without either record set.
std::uint32_t AppendVariableRows(const char* szSvrID, const char* szOwner, unsigned long* lpulMaxSeq, CEData* source,
                                 CEData* target, bool bDefinition, char cScope, const char* szNameColumn);

// The field of the current row's record set, or null (no set, no field).
CDField* FieldOf(CEData* lpcEData, const char* szName);
bool HasField(CEData* lpcEData, const char* szName);
// The current row's text (NULL reads as ""); 4321 without the field.
std::uint32_t ReadText(CEData* lpcEData, const char* szName, std::string* out);
// The same, "" for an absent field.
std::string TextOf(CEData* lpcEData, const char* szName);
// The current row's text as CEData::GetFData gives it (within the field's
// defined size, "" for NULL, blanks kept): 0 or the read's code.
std::uint32_t FDataText(CEData& data, const char* szName, std::string* out);
// The same text read as an unsigned decimal number (empty or NULL: 0), or
// as its first letter ('\0' for an empty or NULL text); *out is left as it
// was when the read fails.
std::uint32_t FDataNumber(CEData* data, const char* szName, ULONG* out);
std::uint32_t FDataLetter(CEData* data, const char* szName, char* out);
// The current row's number (empty or absent reads as 0).
unsigned long ULongOf(CEData* lpcEData, const char* szName);
// Stores a text; bDirty 1 marks the field (and the row) changed, 0 leaves
// the field unmarked. 4321 without the field.
std::uint32_t PutText(CEData* lpcEData, const char* szName, const std::string& text, int bDirty);
// Stores a key value of the current row unmarked so that the row's write
// finds it by this value: a row marked update keeps the key it first had
// when it was changed, so the value goes in while the row counts as new.
std::uint32_t PutKey(CEData* lpcEData, const char* szName, const std::string& text);
// Whether the field of the current row is marked changed (false without it).
bool IsFieldDirty(CEData* lpcEData, const char* szName);
// Clears the field's changed mark, value kept (nothing without the field).
void Unmark(CEData* lpcEData, const char* szName);
// The current row's edit status; an add-all row reads as an add.
QgEditModeEnum RowStatus(CEData* lpcEData);
// Rows of the set, all of them (navigation without skipping).
unsigned long RowCount(CEData* lpcEData);
bool MoveTo(CEData* lpcEData, unsigned long ulPos);

// Fields of a definition's variable set (ProcDefID, RlvntDataDefSeq,
// RlvntDataDefName) renamed to the instance's ("procid", "rlvntdataseq",
// "rlvntdataname"), so that such a set changes an instance's variables.
void RenameDefinitionFields(CEData* lpcEData);

// The LIKE pattern of the items of the array (or, with bItems false, of
// the name alone), a value the statement binds: "#name.%" with '%', '_'
// and the escape character '!' of the name escaped by '!'.
std::string ItemPattern(const std::string& name, bool bItems = true);
// 1225 when a text holds the character 11, which would shift every value
// after it in a parameter text.
std::uint32_t CheckParamText(const std::string& text);

}  // namespace qzeng::data
