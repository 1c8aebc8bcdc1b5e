// Blank record-set files: one file per table with the table's live columns
// and no rows, rewritten at every start of qzserd, for code that builds new
// rows of a table before any exist ("<program dir>/dat/blankrs/<table>.rs",
// GetBlankRSFileName). And the fixed ten-column layout of object lists.
#pragma once

#include <cstdint>

class CDRecordSet;

// Makes the blank file of every table of the list. Waits (one second apart,
// without limit) while the adapter answers 1500; any other session error is
// logged and returned. A table whose statement, save or copy fails is logged
// and keeps the file of an earlier start. 0 once the database was reached.
std::uint32_t InitializeBlankRecordSetFiles();

// Schema text of the object-list layout (svrid, id, parentid, type, name,
// state, folderid, publishfolderid, auth, etcinfo), built once per process.
const char* GetQZObjectsSchema();
// A new empty record set with that layout; the caller deletes it. 2000 when
// it cannot be made.
std::uint32_t GetQZObjectsRS(CDRecordSet** ppRS);
