// Tab definitions of the folder service (55940, 55944, 55946, 55948,
// 55950): the routines behind the methods, open to the module's tests.
//
// ID map document of 55948 (UTF-8, every line ended by a line feed):
//   <?xml version="1.0" encoding="utf-8"?>
//   <QZRECORDSET NAME="QZIDMap" RECORD="QZIDMAP" RECORDCOUNT="n">
//   <QZRECBODY>
//   \t<QZIDMAP>                        only when n is not 0
//   \t\t<OLDID>old</OLDID>             one pair of lines per added tab,
//   \t\t<NEWID>new</NEWID>             in the order they were met
//   \t</QZIDMAP>
//   </QZRECBODY>
//   </QZRECORDSET>
//
// Process tab-definition document of 55946: QZTABDEFINITIONS, one
// QZTABDEFINITION per tab row (attributes SERVERID,
// ORIGINALPROCESSDEFINITIONID, TYPE, TABDEFINITIONID, DISPORDER, SHOW, NAME,
// METHOD, DESCRIPTION, URL) holding QZTABPARAMDEFINITIONS with one empty
// QZTABPARAMDEFINITION per parameter of the tab (SERVERID, TABDEFINITIONID,
// PARAMSEQUENCE, NAME, VALUE, DESCRIPTION), indented by tabs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/runtime/qzrecords.h"
#include "common/runtime/qztypes.h"

class CDConnection;
class CDRecordSet;

namespace qzfolder {

// Key of the tab-definition ids and the offset of the first new id above
// the value the allocation returns.
inline constexpr const char* kTabDefIDKey = "TabDefID";
inline constexpr ULONG kTabDefIDOffset = 10000;
// Widths the document writer holds (characters of the stored text).
inline constexpr std::size_t kTabShortWidth = 10;   // type, show, method
inline constexpr std::size_t kTabNameWidth = 300;
inline constexpr std::size_t kTabURLWidth = 500;
inline constexpr std::size_t kTabValueWidth = 100;
inline constexpr std::size_t kTabDescriptionWidth = 255;

// The rows in state add (0; a record set without rows counts 0).
std::uint32_t GetNumberOfAddedRecords(CDRecordSet* pRS, ULONG* pulCount);
// Allocates ulCount ids of this server's "TabDefID" key and gives them, from
// the value returned plus 10000, to the added tab rows in row order; added
// parameter rows follow the first pair whose old id is theirs. 4321 for a
// set without a tabdefid column that needs one. pPairs gets the pairs in
// assignment order.
std::uint32_t AssignNewTabDefID(CDConnection* pConn, CDRecordSet* pTabDefRS, CDRecordSet* pTabParamDefRS,
                                ULONG ulCount, std::vector<VY_DUAL_IDNUM>* pPairs, int fDebug);
// Writes both record sets (either may be null) into tabdef and tabparamdef
// in one transaction on the connection; nothing to write is success.
std::uint32_t UpdateTabDefRS(CDConnection* pConn, CDRecordSet* pTabDefRS, CDRecordSet* pTabParamDefRS);
// The ID map document in a new heap text (VyFree); 2000 without memory.
std::uint32_t MakeNewIDXML(ULONG ulCount, const VY_DUAL_IDNUM* pPairs, char** ppszXML);
// Writes the process tab-definition file into proctabdef in one
// transaction on the connection.
std::uint32_t UpdateProcTabDefRS(CDConnection* pConn, const char* pszFile);
// The parameter rows of the tabs 52131 lists for the family and types
// ('F','G' as the filter gives them): query 52129 with every value bound,
// each type as its own value. 1225 without a record set.
std::uint32_t GetProcTabParamDef(CDConnection* pConn, const char* pszServerID, ULONG ulOrgProcDefID,
                                 const char* pszType, std::unique_ptr<CDRecordSet>* pRS);
// Writes the process tab-definition document into the file (created anew;
// 1000 when it cannot be). A row that fails still leaves a closed document
// and the failure is returned.
std::uint32_t MakeProcTabDefXML(int fDebug, const char* pszServerID, ULONG ulOrgProcDefID, const char* pszType,
                                CDRecordSet* pTabs, CDRecordSet* pParams, const char* pszFile);

}  // namespace qzfolder
