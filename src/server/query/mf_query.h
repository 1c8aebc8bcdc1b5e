// The list builders: each turns the filter of one list command into what
// the caller needs to run a catalogue query (query id, parameter text whose
// values are joined by the character 11, column list, flags). The class has
// no data members; every builder is a static function. Heap texts are
// VyMalloc texts the builder appends to and the caller frees with VyFree,
// also after a failure.
//
// Filter values reach SQL text only as numbers read from the value, as
// single-quoted texts with their quotes doubled or as lists checked for
// their form; names of keys only through fixed tables. Values the caller's
// query takes as they are (server ids, names, member and participant ids)
// are bound values of the statement. The typed form of the parameter text
// (CMFQueryParts, mf_query_parts.h) tells the run path (list_run.h) which
// is which.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"
#include "server/query/mf_query_parts.h"

struct PAGINATIONINFO;

// Sizes of the caller buffers of the nested record-set builders.
constexpr std::size_t QZ_NESTED_TEXT_SIZE = 6144;   // columns, mapping columns, parameter
constexpr std::size_t QZ_NESTED_SERVERID_SIZE = 11;  // server id
// Size of the destination server id of the work-item builder.
constexpr std::size_t QZ_WITEM_SERVERID_SIZE = 11;

class CMFQuery {
 public:
  // ---- definition, folder and work-item lists (mf_query_defs.cc,
  // mf_query_folders.cc, mf_query_witems.cc) ---------------------------------
  // The optional CMFQueryParts output receives the same result typed for the
  // run path (list_run.h).

  // Process-definition list (filter kind 50). pszServerID may be null. The
  // column list is not written when ppszColumns is null. 0, 1324, 1270, or
  // the code of a failed session, server lookup, folder list or append.
  static std::uint32_t MakeProcessDefinitionQuery(const char* pszUserID, const char* pszServerID,
                                                  const char* pszFilterXML, char** ppszParam, ULONG* pulParamLen,
                                                  char** ppszColumns, ULONG* pulColumnsLen, ULONG* pulQueryID,
                                                  CMFQueryParts* pParts = nullptr);
  // Global-variable list (filter kind 80); pszServerID is not read (the
  // filter names the server). 0, 1324, 1270 or the code of a failed session
  // or folder-right read.
  static std::uint32_t MakeGlobalVariableQuery(const char* pszUserID, const char* pszServerID,
                                               const char* pszFilterXML, char** ppszParam, ULONG* pulParamLen,
                                               char** ppszColumns, ULONG* pulColumnsLen, ULONG* pulQueryID,
                                               CMFQueryParts* pParts = nullptr);
  // Nested record sets (folder kind 40, definition kind 50). Texts are the
  // caller's buffers of QZ_NESTED_TEXT_SIZE bytes, the server id one of
  // QZ_NESTED_SERVERID_SIZE; the child outputs may be null. A missing
  // filter, parent query id, parent columns or parent parameter gives 0 and
  // writes nothing. 0, 1324, 1270 or the code of the nested call.
  static std::uint32_t MakeFolderQuery(const char* pszFilterXML, ULONG* pulParentQueryID, char* pszParentColumns,
                                       char* pszParentMappingColumns, char* pszParentParam, char* pszServerID,
                                       ULONG* pulChildQueryID, char* pszChildColumns, char* pszChildMappingColumns,
                                       char* pszChildParam, CMFQueryParts* pParentParts = nullptr,
                                       CMFQueryParts* pChildParts = nullptr);
  static std::uint32_t MakeProcessDefinitionNestedQuery(const char* pszFilterXML, ULONG* pulParentQueryID,
                                                        char* pszParentColumns, char* pszParentMappingColumns,
                                                        char* pszParentParam, char* pszServerID,
                                                        ULONG* pulChildQueryID, char* pszChildColumns,
                                                        char* pszChildMappingColumns, char* pszChildParam,
                                                        CMFQueryParts* pParentParts = nullptr,
                                                        CMFQueryParts* pChildParts = nullptr);
  // Work-item lists. pszDestServerID is a buffer of QZ_WITEM_SERVERID_SIZE
  // bytes; the flags and texts marked optional may be null. 0, 1324, 2000,
  // 1270, or the code of the search builder, of MakeWorkitemType or of
  // MakeDefinitionAndActivityQuery.
  static std::uint32_t MakeWorkitemQuery(const char* pszUserID, const char* pszServerID, const char* pszFilterXML,
                                         char* pszDestServerID, int* pbCheckRowCount, ULONG* pulMaxRowCount,
                                         int* pbCheckReservedWord /* optional */, ULONG* pulIsArchive,
                                         ULONG* pulQueryID, char** ppszColumns /* optional */, char** ppszParam,
                                         ULONG* pulParamLen, int* pbUseSP /* optional */,
                                         char** ppszKeyRlvntData /* optional */, char** ppszSortKey,
                                         PAGINATIONINFO* pPageInfo /* optional */, CMFQueryParts* pParts = nullptr);
  // Appends the state, participant, urgency and deadline conditions of a
  // comma-separated list of work-item type names. 0, 1324 or 1270.
  static std::uint32_t MakeWorkitemType(const char* pszTypeList, int* pbUseSP, char** ppszParam,
                                        ULONG* pulParamLen);

  // ---- work-item type letters and definition-and-activity conditions
  // (mf_query_wtype.cc) --------------------------------------------------------

  // The letter of a work-item type name (blanks around it removed, compared
  // without regard to case); 0 for a null or unknown name.
  static char GetWorkitemType(const char* szFilterType);
  // Appends " AND (" (" OR (" with bOr) and one group per "{id}" or
  // "{id, seq, ...}" of the text, then ")". 0, 1324 (a group that is not
  // of that form), 2000 or 1270.
  static std::uint32_t MakeDefinitionAndActivityQuery(bool bOr, const char* szDefAct, char** ppszParam,
                                                      ULONG* pulParamLen);
};

// qzsystem.ini [VISTREL] UseFolderAuthorityForInitiationVistrel (absent:
// on), read once per process: 1 on, 0 off.
int UseFolderAuthorityForInitiationVistrel();
