// Nested record sets: folders with what they hold, process definitions with
// their variable definitions. A MAPPINGCOLUMNS key with a sub-filter builds
// the child query from it (one level deep).
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/query/list_keys.h"
#include "server/query/mf_list_util.h"
#include "server/query/mf_query.h"
#include "server/query/qzfilter.h"

using qzquery::EqualsNoCase;
using qzquery::IdOrList;
using qzquery::Format;
using qzquery::Quoted;
using qzquery::RefuseFilter;

namespace {

// Folder and definition queries (db/query/551_folder_lists.txt,
// 550_definition_lists.txt).
constexpr ULONG kQueryDefsByServer = 1006;
constexpr ULONG kQueryDefsByState = 1103;
// No filter selects this one directly: it replaces kQueryDefsByState in a child query when the
// parent asks for folders of type 'A'.
constexpr ULONG kQueryAppsByState = 1104;
constexpr ULONG kQueryFoldersOfAuthority = 1122;
constexpr ULONG kQueryAllFolders = 1124;
constexpr ULONG kQueryFoldersOfUser = 1125;
constexpr ULONG kQueryFolderByID = 1136;
// Chosen when the folders are mapped to a child query; it gets the type letter as its value, or no
// value for ALLFOLDER.
constexpr ULONG kQueryVisibleFolders = 1152;
constexpr ULONG kQueryVariableDefs = 51068;
constexpr ULONG kQueryVariableDefsByScope = 51133;
constexpr ULONG kQueryDefsByAttribute = 82060;

// Maps a FOLDERTYPE value to the letter used in the query. The letter is not always the initial:
// PROCESSARCHIVE is 'S'.
struct FolderType {
  const char* name;
  char letter;
};
constexpr FolderType kFolderTypes[] = {{"PROCESSDEFINITION", 'D'}, {"PROCESSINSTANCE", 'I'}, {"PROCESSARCHIVE", 'S'},
                                       {"APPDEFINITION", 'A'},     {"GLOBALVARIABLE", 'V'},  {"TOOL", 'O'}};

std::uint32_t LogInvalid() {
  QZ_LOG_CODE(QZ_ERROR_INVALID_FILTERXML);
  return QZ_ERROR_INVALID_FILTERXML;
}

// A value kept as it was received: at most nMax characters, no separator.
bool Short(const char* szValue, std::size_t nMax) {
  return std::strlen(szValue) <= nMax && qzquery::IsParamValue(szValue);
}

// The publication state of a decimal value: its low byte, a letter (0 for
// none).
bool StateOf(CQZFilter* f, char* pcState) {
  // Going through an unsigned type makes the mask work for negative numbers too. 68 gives 'D', 324
  // (256 + 68) gives 'D' as well, and -1 gives 255, which is no letter and is refused.
  const int low = static_cast<int>(static_cast<std::uint32_t>(f->GetLongValue()) & 0xFF);
  if (low != 0 && !qzquery::IsAsciiLetter(static_cast<char>(low))) return false;
  *pcState = static_cast<char>(low);
  return true;
}

// The outputs of one builder call: the caller's buffers and the typed parts.
struct Outputs {
  // All pointers belong to the caller and are only borrowed for the length of the call.
  ULONG* pulQueryID;
  char* pszColumns;
  char* pszMapping;
  char* pszParam;
  CMFQueryWriter* w;
};

// Writes the chosen query: the id, the parameter text of the parts.
std::uint32_t Choose(const Outputs& out, ULONG ulQueryID) {
  // The text is copied before the id is set, so parameters that do not fit leave the query id
  // untouched. The copy replaces whatever the buffer held, such as the type condition
  // MakeFolderQuery puts there early.
  const std::string text = out.w->Parts().Joined();
  if (!qzquery::CopyFits(out.pszParam, QZ_NESTED_TEXT_SIZE, text)) {
    return RefuseFilter("The parameter text does not fit its 6144-byte buffer");
  }
  // The id goes both to the writer's parts and to the caller's variable; the two must agree.
  out.w->SetQueryID(ulQueryID);
  *out.pulQueryID = ulQueryID;
  return 0;
}

// COLUMNS and MAPPINGCOLUMNS: column names into the caller's buffer.
std::uint32_t CopyColumns(char* pszOut, const char* szValue, const char* szKey) {
  if (!qzquery::IsColumnNames(szValue, false)) {
    xERR(__FILE__, __LINE__, "%s takes column names and commas\n", szKey);
    return LogInvalid();
  }
  if (!qzquery::CopyFits(pszOut, QZ_NESTED_TEXT_SIZE, szValue)) {
    return RefuseFilter("A column list does not fit its 6144-byte buffer");
  }
  return 0;
}

// A list of numbers of at most 6143 characters replaces the list.
bool SetList(std::string* pList, const char* szValue) {
  // 6143 characters and a terminator fill a 6144-byte buffer. On false the earlier list stays as
  // it was. The list is later placed between the brackets of an "in (...)" without quoting, so the
  // number check must come first.
  if (std::strlen(szValue) > 6143 || !qzquery::IsNumberList(szValue)) return false;
  *pList = szValue;
  return true;
}

// What the keys of one definition filter said, gathered before a query is chosen. The initial
// values stand for keys that were not given; an id of 0, a state of 0 and an empty text all count
// as absent.
struct NestedDefs {
  std::string server;
  std::string folderServer;
  // -1 is not given, 0 is FALSE and 1 is TRUE; ChooseDefinitions turns them into "%", "F" and "T".
  int nPublic = -1;
  std::string defList;
  ULONG ulOrgDefID = 0;
  std::string folderList;
  ULONG ulFolderID = 0;
  ULONG ulProjectFolderID = 0;
  // Only final definitions are listed unless ISFINAL says otherwise; 'A' drops the condition
  // altogether.
  char cFinal = 'T';
  std::string stateList;
  char cState = 0;
  std::string env = "O";
  char cScope = 0;
  std::string scopeOperator;
  std::string valueName;
  std::string value;
};

// Conditions shared by the definition queries. Each starts with a blank, so they can follow a text
// that does not end in one. With the defaults and bEnv set, the result is " AND a.envtype = 'O'
// AND a.isfinal = 'T' ". The environment type was checked for length only, so it is quoted here.
std::string EnvAndFinal(const NestedDefs& d, bool bEnv) {
  std::string out;
  if (bEnv) out = " AND a.envtype = '" + Quoted(d.env.c_str()) + "' ";
  if (d.cFinal != 'A') out += std::string(" AND a.isfinal = '") + d.cFinal + "' ";
  return out;
}

// The first group that is complete decides: an attribute name with its value, then SERVERID, then
// FOLDERSERVERID. Keys of the later groups are then ignored. The values must be added in the order
// the query expects its parameters, the server before the condition text.
std::uint32_t ChooseDefinitions(const NestedDefs& d, CQZFilters& filters, const Outputs& out) {
  const char* record = filters.GetRecordName();
  CMFQueryWriter& w = *out.w;
  // Without a state, '%' lets "like" match every state, so the texts below need no second form.
  const char state = d.cState ? d.cState : '%';
  if (EqualsNoCase(record, "QZProcessDefinition") || EqualsNoCase(record, "QZProcessDefinitions")) {
    // Both parts are needed; a name or a value alone falls through to the server branches.
    if (!d.valueName.empty() && !d.value.empty()) {
      w.Value(d.valueName);
      w.Value(d.value);
      return Choose(out, kQueryDefsByAttribute);
    }
    if (!d.server.empty()) {
      w.Value(d.server);
      const ULONG o = d.ulOrgDefID;
      const ULONG f = d.ulFolderID;
      // Single ids go before lists: the lists are read only when both ids are 0. A definition id
      // alone, say 12, gives "AND a.orgprocdefid = 12 " and sets no condition on the state.
      if (o != 0 && f == 0) {
        w.Text(Format("AND a.orgprocdefid = %lu ", o));
      } else if (o == 0 && f == 0) {
        if (!d.defList.empty() && d.folderList.empty()) {
          w.Text("AND a.orgprocdefid in (" + d.defList + ") ");
        } else if (d.defList.empty() && !d.folderList.empty()) {
          w.Text("AND a.fldrid in(" + d.folderList + ") AND a.publicationstate like '" + state + "' ");
        } else if (!d.defList.empty()) {
          // Two lists widen the result with OR, whereas a single folder id and a single definition
          // id below narrow it with AND.
          w.Text("AND (a.orgprocdefid in (" + d.defList + ") OR a.fldrid in (" + d.folderList +
                 ")) AND a.publicationstate like '" + state + "' ");
        } else {
          w.Text(std::string("AND a.publicationstate like '") + state + "' ");
        }
      } else if (o != 0) {
        w.Text(Format("AND a.fldrid = %lu AND a.orgprocdefid = %lu AND a.publicationstate like '%c' ", f, o, state));
      } else {
        w.Text(Format("AND a.fldrid = %lu AND a.publicationstate like '%c' ", f, state));
      }
      w.AppendText(EnvAndFinal(d, true));
      return Choose(out, kQueryDefsByServer);
    }
    // A folder server without a project folder. This branch reads the single ids and the single
    // state, not the lists.
    if (!d.folderServer.empty() && d.ulProjectFolderID == 0) {
      w.Value(d.folderServer);
      if (d.cState != 0) {
        w.Text(Format("AND a.fldrid = %lu AND a.publicationstate like '%c' ", d.ulFolderID, d.cState));
        // With a state given, the environment condition is left out; the other texts of this
        // branch get it.
        w.AppendText(EnvAndFinal(d, false));
      } else {
        if (d.ulFolderID != 0 && d.ulOrgDefID != 0) {
          w.Text(Format("AND a.fldrid = %lu AND a.orgprocdefid = %lu ", d.ulFolderID, d.ulOrgDefID));
        } else if (d.ulFolderID != 0) {
          w.Text(Format("AND a.fldrid = %lu ", d.ulFolderID));
        } else if (d.ulOrgDefID != 0) {
          w.Text(Format("AND a.orgprocdefid = %lu ", d.ulOrgDefID));
        } else {
          // An empty text still takes its place after the server, so the shared conditions are
          // appended to it and not to the server value.
          w.Text("");
        }
        w.AppendText(EnvAndFinal(d, true));
      }
      return Choose(out, kQueryDefsByServer);
    }
    // Only a project folder other than 0 gets here. A list of states goes before a single state,
    // and that before a definition id; for project folder 5 and state 'R' the text is "AND
    // a.prjfldrid = 5 AND a.publicationstate like 'R'" before the shared conditions.
    if (!d.folderServer.empty()) {
      w.Value(d.folderServer);
      const ULONG p = d.ulProjectFolderID;
      if (!d.stateList.empty()) {
        w.Text(Format("AND a.prjfldrid = %lu AND a.publicationstate in ( ", p) + d.stateList + " )");
      } else if (d.cState != 0) {
        w.Text(Format("AND a.prjfldrid = %lu AND a.publicationstate like '%c'", p, d.cState));
      } else if (d.ulOrgDefID != 0) {
        w.Text(Format("AND a.prjfldrid = %lu AND a.orgprocdefid = %lu", p, d.ulOrgDefID));
      } else {
        w.Text(Format("AND a.prjfldrid = %lu", p));
      }
      w.AppendText(EnvAndFinal(d, true));
      return Choose(out, kQueryDefsByServer);
    }
    // No server and no attribute: this is success without a query, and the caller's query id keeps
    // the value it had.
    return 0;
  }
  if (EqualsNoCase(record, "QZRelDataDefinition") || EqualsNoCase(record, "QZRelDataDefinitions")) {
    // A filter without ISPUBLIC passes "%", which stands for both kinds.
    w.Value(d.nPublic < 0 ? "%" : d.nPublic ? "T" : "F");
    if (d.cScope != 0) {
      // NE and NOTEQUAL exclude the scope; any other operator, or none, is taken as equality.
      const bool ne = EqualsNoCase(d.scopeOperator.c_str(), "NE") || EqualsNoCase(d.scopeOperator.c_str(), "NOTEQUAL");
      w.Text(std::string(" AND a.scope ") + (ne ? "<>" : "=") + " '" + Quoted(std::string(1, d.cScope).c_str()) + "'");
      return Choose(out, kQueryVariableDefsByScope);
    }
    return Choose(out, kQueryVariableDefs);
  }
  return 0;
}

}  // namespace

// Reads all keys of the filter, then picks the query by a fixed precedence. A mapped sub-filter is
// handled by a call of the same function, with the child outputs in the place of the parent ones.
// A result of 0 does not mean that a query was chosen.
std::uint32_t CMFQuery::MakeFolderQuery(const char* pszFilterXML, ULONG* pulParentQueryID, char* pszParentColumns,
                                        char* pszParentMappingColumns, char* pszParentParam, char* pszServerID,
                                        ULONG* pulChildQueryID, char* pszChildColumns, char* pszChildMappingColumns,
                                        char* pszChildParam, CMFQueryParts* pParentParts,
                                        CMFQueryParts* pChildParts) {
  // Without these outputs nothing is done and 0 is returned. The nested call meets the same test,
  // so a child without a column or parameter buffer gets no query.
  if (pszFilterXML == nullptr || pulParentQueryID == nullptr || pszParentColumns == nullptr ||
      pszParentParam == nullptr) {
    return 0;
  }
  try {
    CMFQueryWriter w(pParentParts);
    CQZFilters filters(pszFilterXML);
    char cType = 0;
    bool bAllFolders = false;
    bool bState = false;
    char cState = 0;
    std::string user, authority, all, project;
    ULONG ulFolderID = 0;
    bool bMapped = false;
    for (std::int32_t i = 0; i < filters.GetCount(); ++i) {
      CQZFilter* f = filters.GetAt(i);
      const char* key = f->GetKey();
      const char* value = f->GetValue();
      if (key == nullptr || value == nullptr) return LogInvalid();
      std::uint32_t rc = 0;
      using K = qzquery::keys::Folders::Key;
      switch (qzquery::keys::KeyOf<qzquery::keys::Folders>(key)) {
        case K::kFOLDERTYPE:
          if (EqualsNoCase(value, "ALLFOLDER")) {
            bAllFolders = true;
          } else {
            char letter = 0;
            for (const FolderType& t : kFolderTypes) {
              if (EqualsNoCase(value, t.name)) letter = t.letter;
            }
            if (letter == 0) return RefuseFilter("FOLDERTYPE names no folder type");
            cType = letter;
            // Written at once, so the type condition remains in the buffer when no query is chosen
            // later. Where Choose runs, its text takes the place of this one.
            if (cType != 0) std::snprintf(pszParentParam, QZ_NESTED_TEXT_SIZE, "type = '%c'", cType);
          }
          break;
        case K::kSERVERID:
          if (!Short(value, 10)) return RefuseFilter("SERVERID holds at most 10 characters");
          // A caller without a server buffer has the id checked but not kept, and the queries that
          // need a server cannot be reached.
          if (pszServerID != nullptr) std::snprintf(pszServerID, QZ_NESTED_SERVERID_SIZE, "%s", value);
          break;
        case K::kCOLUMNS:
          rc = CopyColumns(pszParentColumns, value, key);
          break;
        case K::kPUBLICATIONSTATE:
          if (!StateOf(f, &cState)) return RefuseFilter("PUBLICATIONSTATE names a letter");
          // Records that the key was given, since its letter may be 0 and would not show it.
          bState = true;
          break;
        case K::kUSERID:
          if (!Short(value, 10)) return RefuseFilter("USERID holds at most 10 characters");
          user = value;
          break;
        case K::kAUTHORITYID:
          if (!Short(value, 10)) return RefuseFilter("AUTHORITYID holds at most 10 characters");
          authority = value;
          break;
        case K::kALL:
          if (std::strlen(value) > 31) return RefuseFilter("ALL holds at most 31 characters");
          all = value;
          break;
        case K::kID:
          // Ten digits are enough for the largest 32-bit number, 4294967295.
          if (std::strlen(value) > 10 || !qzquery::ReadUnsigned(value, &ulFolderID)) {
            return RefuseFilter("ID is an unsigned decimal number");
          }
          break;
        case K::kPROJECTID: {
          // The number serves the check only; the text itself goes into the condition, which is
          // why it has to be a plain number.
          ULONG n = 0;
          if (std::strlen(value) > 10 || !qzquery::ReadUnsigned(value, &n)) {
            return RefuseFilter("PROJECTID is an unsigned decimal number");
          }
          project = value;
          break;
        }
        case K::kMAPPINGCOLUMNS:
          if (pszParentMappingColumns != nullptr && (rc = CopyColumns(pszParentMappingColumns, value, key)) != 0) {
            return rc;
          }
          // An empty MAPPINGCOLUMNS counts as no mapping, which also decides between the plain
          // folder condition and kQueryVisibleFolders below.
          bMapped = value[0] != '\0';
          if (bMapped && f->GetSubFilterXML() != nullptr && pulChildQueryID != nullptr) {
            // Takes the child's parts when the caller wants none, because the id chosen for the
            // child is read back from them.
            CMFQueryParts own;
            CMFQueryParts* child = pChildParts ? pChildParts : &own;
            // The null child outputs end the nesting here: a sub-filter inside the child finds no
            // query id to fill and is not followed. The null server buffer keeps the child to
            // queries that need no server.
            rc = MakeFolderQuery(f->GetSubFilterXML(), pulChildQueryID, pszChildColumns, pszChildMappingColumns,
                                 pszChildParam, nullptr, nullptr, nullptr, nullptr, nullptr, child, nullptr);
            if (rc != 0) return rc;
            // The type is the one read so far, so FOLDERTYPE has to stand before MAPPINGCOLUMNS in
            // the filter for this exchange. The id is changed in the caller's variable and in the
            // parts, to keep them equal; the parameters stay the same.
            if (child->HasQueryID() && child->GetQueryID() == kQueryDefsByState && cType == 'A') {
              *pulChildQueryID = kQueryAppsByState;
              CMFQueryWriter::Reassign(child, kQueryAppsByState);
            }
          }
          break;
        case K::kUnknown:
          break;
      }
      if (rc != 0) return rc;
    }
    // Read back from the caller's buffer, so that buffer must hold a terminated text on entry even
    // when the filter has no SERVERID; a text left in it counts as the server.
    const std::string server = pszServerID ? pszServerID : "";
    const Outputs out{pulParentQueryID, pszParentColumns, pszParentMappingColumns, pszParentParam, &w};
    // From here on the order of the tests is the precedence: a folder id with a server goes before
    // the type, the type before ALLFOLDER, and the keys that need no server come last.
    if (!server.empty() && ulFolderID > 0) {
      w.Value(server);
      w.Value(std::to_string(ulFolderID));
      return Choose(out, kQueryFolderByID);
    }
    if (cType != 0 && !server.empty()) {
      if (!bMapped) {
        // Type 'D' with project 12 gives "type = 'D' AND prjid = 12"; without a project it asks
        // for project 0. The server only opens this branch and is not among the parameters.
        w.Text(Format("type = '%c'", cType) + (project.empty() ? " AND prjid = 0 " : " AND prjid = " + project));
        return Choose(out, QZ_QUERYID_FOLDER_CONDITION);
      }
      w.Value(std::string(1, cType));
      return Choose(out, kQueryVisibleFolders);
    }
    if (bAllFolders && !server.empty()) {
      if (!bMapped) {
        w.Text(project.empty() ? " prjid = 0 " : " prjid = " + project);
        return Choose(out, QZ_QUERYID_FOLDER_CONDITION);
      }
      return Choose(out, kQueryVisibleFolders);
    }
    if (bState) {
      // A state without a letter is passed as an empty value, so that the query still gets its one
      // parameter.
      w.Value(cState ? std::string(1, cState) : std::string());
      return Choose(out, kQueryDefsByState);
    }
    if (!user.empty()) {
      w.Value(user);
      return Choose(out, kQueryFoldersOfUser);
    }
    if (!authority.empty()) {
      w.Value(authority);
      return Choose(out, kQueryFoldersOfAuthority);
    }
    if (EqualsNoCase(all.c_str(), "TRUE")) {
      // This query takes no parameters, so the id is set without Choose and the parameter buffer
      // is left as it is.
      w.SetQueryID(kQueryAllFolders);
      *pulParentQueryID = kQueryAllFolders;
      return 0;
    }
    return 0;
  } catch (...) {
    // No exception leaves the function; one thrown after an output was written leaves that output
    // as it stands.
    QZ_LOG_CODE(QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// Gathers the keys into a NestedDefs and lets ChooseDefinitions pick the query after the loop, so
// their order does not matter, except that a repeated key mostly replaces the earlier one. The
// child query comes from a call of the same function.
std::uint32_t CMFQuery::MakeProcessDefinitionNestedQuery(const char* pszFilterXML, ULONG* pulParentQueryID,
                                                         char* pszParentColumns, char* pszParentMappingColumns,
                                                         char* pszParentParam, char* pszServerID,
                                                         ULONG* pulChildQueryID, char* pszChildColumns,
                                                         char* pszChildMappingColumns, char* pszChildParam,
                                                         CMFQueryParts* pParentParts, CMFQueryParts* pChildParts) {
  if (pszFilterXML == nullptr || pulParentQueryID == nullptr || pszParentColumns == nullptr ||
      pszParentParam == nullptr) {
    return 0;
  }
  try {
    CMFQueryWriter w(pParentParts);
    CQZFilters filters(pszFilterXML);
    NestedDefs d;
    for (std::int32_t i = 0; i < filters.GetCount(); ++i) {
      CQZFilter* f = filters.GetAt(i);
      const char* key = f->GetKey();
      const char* value = f->GetValue();
      if (key == nullptr || value == nullptr) return LogInvalid();
      const bool in = EqualsNoCase(f->GetOperator(), "IN");
      std::uint32_t rc = 0;
      using K = qzquery::keys::NestedDefinitions::Key;
      const K k = qzquery::keys::KeyOf<qzquery::keys::NestedDefinitions>(key);
      switch (k) {
        case K::kFOLDERSERVERID:
        case K::kSERVERID:
          if (!Short(value, 10)) return RefuseFilter("A server id holds at most 10 characters");
          (k == K::kSERVERID ? d.server : d.folderServer) = value;
          // Both server keys write the same buffer, so the later one in the filter stays there,
          // while NestedDefs keeps the two apart for the choice of the query.
          if (pszServerID != nullptr) std::snprintf(pszServerID, QZ_NESTED_SERVERID_SIZE, "%s", value);
          break;
        case K::kISPUBLIC:
          // Any other value changes nothing, so without an earlier ISPUBLIC both kinds are listed.
          if (EqualsNoCase(value, "TRUE")) {
            d.nPublic = 1;
          } else if (EqualsNoCase(value, "FALSE")) {
            d.nPublic = 0;
          }
          break;
        case K::kPROCESSDEFINITIONID:
          if ((rc = IdOrList(qzquery::keys::NameOf<qzquery::keys::NestedDefinitions>(k), in, *f, &d.defList,
                             &d.ulOrgDefID, SetList)) != 0)
            return rc;
          break;
        case K::kFOLDERID:
          if ((rc = IdOrList(qzquery::keys::NameOf<qzquery::keys::NestedDefinitions>(k), in, *f, &d.folderList,
                             &d.ulFolderID, SetList)) != 0)
            return rc;
          break;
        case K::kPROJECTFOLDERID:
          // Only the low 32 bits are kept, and 0 counts as no project folder.
          d.ulProjectFolderID = static_cast<std::uint32_t>(f->GetLongValue());
          break;
        case K::kISFINAL:
          if (EqualsNoCase(value, "FALSE")) {
            d.cFinal = 'F';
          } else if (EqualsNoCase(value, "ALLTYPE")) {
            d.cFinal = 'A';
          }
          break;
        case K::kPUBLICATIONSTATE:
          if (in) {
            if (std::strlen(value) > 6143 || !qzquery::IsQuotedLetterList(value)) {
              return RefuseFilter("PUBLICATIONSTATE IN takes 'L', 'L', ...");
            }
            // The list goes into "in ( ... )" as it is, quotes included, hence the strict form. It
            // is used only together with a project folder; the other branches read the single
            // state.
            d.stateList = value;
          } else if (!StateOf(f, &d.cState)) {
            return RefuseFilter("PUBLICATIONSTATE names a letter");
          }
          break;
        case K::kENVIRONMENTTYPE:
          if (std::strlen(value) > 10) return RefuseFilter("ENVIRONMENTTYPE holds at most 10 characters");
          d.env = value;
          break;
        case K::kCOLUMNS:
          rc = CopyColumns(pszParentColumns, value, key);
          break;
        case K::kSCOPE:
          // Only the first character counts. An empty value gives 0, the same as no SCOPE.
          d.cScope = value[0];
          d.scopeOperator = f->GetOperator() ? f->GetOperator() : "";
          break;
        case K::kMAPPINGCOLUMNS:
          if (pszParentMappingColumns != nullptr && (rc = CopyColumns(pszParentMappingColumns, value, key)) != 0) {
            return rc;
          }
          if (value[0] != '\0' && f->GetSubFilterXML() != nullptr && pulChildQueryID != nullptr) {
            // As in MakeFolderQuery, null child outputs limit the nesting to one level.
            // pChildParts may be null here, since the child's query id is not read back. An error
            // is returned by the test after the switch.
            rc = MakeProcessDefinitionNestedQuery(f->GetSubFilterXML(), pulChildQueryID, pszChildColumns,
                                                  pszChildMappingColumns, pszChildParam, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, pChildParts, nullptr);
          }
          break;
        case K::kVALUENAME:
        case K::kVALUE:
          if (!Short(value, 6143)) return RefuseFilter("VALUENAME and VALUE hold at most 6143 characters");
          (k == K::kVALUE ? d.value : d.valueName) = value;
          break;
        case K::kUnknown:
          break;
      }
      if (rc != 0) return rc;
    }
    const Outputs out{pulParentQueryID, pszParentColumns, pszParentMappingColumns, pszParentParam, &w};
    return ChooseDefinitions(d, filters, out);
  } catch (...) {
    QZ_LOG_CODE(QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}
