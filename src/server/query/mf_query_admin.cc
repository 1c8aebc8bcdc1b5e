// Administration and portal list builders: tab definitions (finished
// statements), object dependencies, check-out lists, object presence,
// can-be-deleted checks, publication folders, the folder-type condition,
// the LDAP synchronisation audit, reports and the portal lists.
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/query/mf_query.h"
#include "server/query/mf_query_internal.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"

using namespace qzquery::mf;  // NOLINT
using qzquery::EqualsNoCase;

namespace {

// Logs the reason here and passes the code through Fail, so a builder can end with a single return
// when its filter text is null or empty.
std::uint32_t FilterIsNull() {
  xERR(__FILE__, __LINE__, "Filter is null %d\n", QZ_ERROR_INVALID_FILTERXML);
  return Fail(QZ_ERROR_INVALID_FILTERXML);
}

// Copies the text with its terminator into a new VyMalloc block. An empty text still gives a block
// of one byte, so a null result means only that the allocation failed. The block belongs to
// whoever receives it and is released with VyFree.
char* HeapCopy(const std::string& text) {
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(text.size() + 1)));
  if (p != nullptr) std::memcpy(p, text.c_str(), text.size() + 1);
  return p;
}

// ---- tab definitions -----------------------------------------------------

enum class TabBuilder { kTabDefs, kTabParamDefs, kProcTabDef };

// Used for the START and END trace lines of TabBuild. The default stands for kProcTabDef, so an
// enumerator added without its own case would be traced under that name.
const char* TabName(TabBuilder b) {
  switch (b) {
    case TabBuilder::kTabDefs:
      return "MakeGetTabDefs";
    case TabBuilder::kTabParamDefs:
      return "MakeGetTabParamDefs";
    default:
      return "MakeGetProcTabDef";
  }
}

// What one walk over the filter has collected. The have flags record that a key was present, which
// the strings alone cannot tell: a SERVERID with an empty value still sets haveServer. The strings
// are copies, so they stay valid after the walk has destroyed its CQZFilters.
struct TabKeys {
  std::string server, ids, origin, types;
  bool haveServer = false, haveIDs = false, haveOrigin = false, haveTypes = false;
  std::int32_t originNumber = 0;
};

// An IN-only key: the operator must be given and be IN.
std::uint32_t InOnly(const CQZFilter& f, const char* what) {
  const char* op = f.GetOperator();
  if (op == nullptr) {
    xERR(__FILE__, __LINE__, "Operator is not specified. Only IN is available for %s = %d\n", what,
         QZ_ERROR_INVALID_FILTERXML);
    return QZ_ERROR_INVALID_FILTERXML;
  }
  if (!EqualsNoCase(op, "IN")) {
    xERR(__FILE__, __LINE__, "Given operator is [%s]. Only IN is available for %s = %d\n", op, what,
         QZ_ERROR_INVALID_FILTERXML);
    return QZ_ERROR_INVALID_FILTERXML;
  }
  return 0;
}

// The keys of one tab builder; a key the builder does not know is refused.
// B's needed keys are checked by TabBuild, with its own lines.
template <typename B, typename F>
std::uint32_t TabKeyWalk(const char* szFilterXML, F&& fn) {
  // The filters live only as long as this walk, so the callback has to copy whatever it wants to
  // keep from an entry.
  CQZFilters filters(szFilterXML);
  for (std::int32_t i = 0; i < filters.GetCount(); ++i) {
    CQZFilter* f = filters.GetAt(i);
    // Key and value are checked once here because the callbacks use both pointers without testing
    // them again.
    if (f == nullptr || f->GetKey() == nullptr || f->GetValue() == nullptr) {
      xERR(__FILE__, __LINE__, "One or more of Filter/Filter Key/Filter Value is(are) NULL = %d\n",
           QZ_ERROR_INVALID_FILTERXML);
      return QZ_ERROR_INVALID_FILTERXML;
    }
    const typename B::Key key = keys::KeyOf<B>(f->GetKey());
    // Unknown keys end the walk at this point, so the kUnknown cases in the callbacks of this walk
    // are not reached.
    if (key == B::Key::kUnknown) {
      xERR(__FILE__, __LINE__, "Unrecognizable filter key for this API [%s] = %d\n", f->GetKey(),
           QZ_ERROR_INVALID_FILTERXML);
      return QZ_ERROR_INVALID_FILTERXML;
    }
    // The first non-zero code from the callback stops the walk. Entries before it have already
    // been stored, so after a failure the caller must drop the TabKeys as a whole, as TabBuild
    // does.
    if (std::uint32_t rc = fn(key, *f); rc != 0) return rc;
  }
  return 0;
}

// The list is cut first and checked afterwards, so the text that passed the check is exactly the
// text used later. A second TABDEFID replaces the first list, it does not extend it.
std::uint32_t TabIDs(const CQZFilter& f, TabKeys* k) {
  if (std::uint32_t rc = InOnly(f, "TABDEFID"); rc != 0) return rc;
  k->ids = Cut(f.GetValue(), QZ_MF_TEXT_SIZE - 1);
  if (!IsNumberList(k->ids.c_str())) {
    xERR(__FILE__, __LINE__, "TABDEFID takes numbers separated by commas = %d\n", QZ_ERROR_INVALID_FILTERXML);
    return QZ_ERROR_INVALID_FILTERXML;
  }
  k->haveIDs = true;
  return 0;
}

std::uint32_t TabServer(const CQZFilter& f, TabKeys* k) {
  k->server = Cut(f.GetValue(), 10);
  k->haveServer = true;
  return 0;
}

// The walk of the two builders that read a server and a tab id list.
template <typename Builder>
std::uint32_t TabIDWalk(const char* szFilterXML, TabKeys* k) {
  using K = typename Builder::Key;
  // Both key enums that come through here have the same enumerator names, so one body serves both;
  // K ties the switch to the enum of the builder at hand.
  return TabKeyWalk<Builder>(szFilterXML, [&](K key, const CQZFilter& f) -> std::uint32_t {
    switch (key) {
      case K::kSERVERID:
        return TabServer(f, k);
      case K::kTABDEFINITIONID:
        return TabIDs(f, k);
      case K::kUnknown:
        break;
    }
    return 0;
  });
}

std::uint32_t TabWalk(TabBuilder b, const char* szFilterXML, TabKeys* k) {
  switch (b) {
    case TabBuilder::kTabDefs:
      return TabIDWalk<keys::TabDefinitions>(szFilterXML, k);
    case TabBuilder::kTabParamDefs:
      return TabIDWalk<keys::TabParamDefinitions>(szFilterXML, k);
    // This builder reads other keys than the two above, so it leaves the switch and does its own
    // walk below.
    case TabBuilder::kProcTabDef:
      break;
  }
  using K = keys::ProcessTabDefinitions::Key;
  return TabKeyWalk<keys::ProcessTabDefinitions>(szFilterXML, [&](K key, const CQZFilter& f) -> std::uint32_t {
    switch (key) {
      case K::kSERVERID:
        return TabServer(f, k);
      case K::kORIGINALPROCESSDEFINITIONID:
        // The id is kept in two forms from the same value: the text goes into the parameter list,
        // the number goes back to the caller through pulDefinitionID.
        k->origin = Cut(f.GetValue(), 10);
        k->originNumber = f.GetLongValue();
        k->haveOrigin = true;
        return 0;
      case K::kTYPE:
        if (std::uint32_t rc = InOnly(f, "TYPE"); rc != 0) return rc;
        k->types = Cut(f.GetValue(), 10);
        // As with the tab ids, the check looks at the cut text, because that is the form that goes
        // into the parameters.
        if (!IsQuotedLiteralList(k->types.c_str(), false)) {
          xERR(__FILE__, __LINE__, "TYPE takes 'type','type',... = %d\n", QZ_ERROR_INVALID_FILTERXML);
          return QZ_ERROR_INVALID_FILTERXML;
        }
        k->haveTypes = true;
        return 0;
      case K::kUnknown:
        break;
    }
    return 0;
  });
}

// Logs the missing key and hands back the code; the caller must return it, since nothing here
// stops the build.
std::uint32_t Mandatory(const char* what) {
  xERR(__FILE__, __LINE__, "%s is mandatory filter = %d\n", what, QZ_ERROR_INVALID_FILTERXML);
  return QZ_ERROR_INVALID_FILTERXML;
}

// Fills the stored statement of ulQueryID with the parameter text: the
// finished statement and the values that stay bound.
std::uint32_t FinishTab(int debug, ULONG ulQueryID, const char* name, const std::string& params, char** ppszStmt,
                        char** ppszParams) {
  // The statement text is used only while this catalogue object is in scope; what leaves the
  // function is in blocks of its own.
  CQZQuery catalogue;
  const char* text = catalogue.GetQuery(ulQueryID);
  if (text == nullptr) {
    xERR(__FILE__, __LINE__, "Query [%lu] not found = %d\n", static_cast<unsigned long>(ulQueryID),
         QZ_NOT_DEFINED_QUERY);
    return QZ_NOT_DEFINED_QUERY;
  }
  if (debug) {
    xDBG(static_cast<UWORD>(debug), __FILE__, __LINE__, "Query [%lu] found = %s\n",
         static_cast<unsigned long>(ulQueryID), name);
    xDBG(static_cast<UWORD>(debug), __FILE__, __LINE__, "Before substitution Stmt  = [%s]\n", text);
    xDBG(static_cast<UWORD>(debug), __FILE__, __LINE__, "Before substitution Param = [%s]\n", params.c_str());
  }
  // SubstituteSQLParam works on a writable buffer, so the parameter text is copied out of the
  // const string and given a terminator. The length passed along does not count that terminator.
  std::vector<char> buffer(params.begin(), params.end());
  buffer.push_back('\0');
  ULONG len = static_cast<ULONG>(params.size());
  char* stmt = nullptr;
  ULONG stmtLen = 0;
  // The length goes in as the size of the full parameter text and is read back afterwards as the
  // size of what is left in the buffer. That is why the copy below is made from buffer and len and
  // not from params.
  std::uint32_t rc = SubstituteSQLParam(text, buffer.data(), &len, &stmt, &stmtLen);
  if (rc != 0) {
    // A statement may have been allocated before the failure. It has not been handed to the caller
    // yet, so it is released here.
    VyFree(stmt);
    xERR(__FILE__, __LINE__, "SubstituteSQLParam() = %d\n", static_cast<int>(rc));
    return rc;
  }
  char* kept = HeapCopy(std::string(buffer.data(), len));
  // The caller's pointers are set only once both blocks exist. If this copy fails, the statement
  // is freed and the caller sees neither of them.
  if (kept == nullptr) {
    VyFree(stmt);
    return Fail(QZ_INSUFFICIENT_MEMORY);
  }
  if (debug) {
    xDBG(static_cast<UWORD>(debug), __FILE__, __LINE__, "After substitution Stmt  = [%s]\n", stmt ? stmt : "");
    xDBG(static_cast<UWORD>(debug), __FILE__, __LINE__, "After substitution Param = [%s]\n", kept);
  }
  *ppszStmt = stmt;
  *ppszParams = kept;
  return 0;
}

// Common body of the three tab builders: walk the keys, check the ones this builder needs, join
// the values in the order of the statement's parameters and have FinishTab produce the two heap
// texts. The last three arguments are filled for kProcTabDef only; the other two builders pass
// null for them.
std::uint32_t TabBuild(TabBuilder b, const char* szFilterXML, char** ppszStmt, char** ppszParams,
                       char* szServerID, ULONG* pulDefinitionID, char* szType) {
  const int debug = GetDebugFlag(kQZSdbutDebugFlag);
  if (debug) xDBG(static_cast<UWORD>(debug), __FILE__, __LINE__, "CMFQuery::%s() START\n", TabName(b));
  std::uint32_t rc = 0;
  try {
    // The work sits in a lambda so that each early return only leaves the lambda and still reaches
    // the END trace with its code. The try around it turns an exception into an error code as
    // well.
    rc = [&]() -> std::uint32_t {
      // The filter is tested before the output pointers, so a call with both wrong reports
      // QZ_ERROR_INVALID_FILTERXML and not E_INVALIDARGUMENT.
      if (IsEmpty(szFilterXML)) {
        if (b == TabBuilder::kTabDefs) {
          xERR(__FILE__, __LINE__, "FilterXML is NULL or has null string = %d", QZ_ERROR_INVALID_FILTERXML);
        } else {
          xERR(__FILE__, __LINE__, "FilterXML is NULL or has null string = %d\n", QZ_ERROR_INVALID_FILTERXML);
        }
        return QZ_ERROR_INVALID_FILTERXML;
      }
      if (ppszStmt == nullptr || ppszParams == nullptr) return Fail(E_INVALIDARGUMENT);
      TabKeys k;
      if (std::uint32_t r = TabWalk(b, szFilterXML, &k); r != 0) {
        xERR(__FILE__, __LINE__, "See previous error = %d\n", static_cast<int>(r));
        return r;
      }
      // Needed keys can be judged only after the whole walk, since the filter may give its keys in
      // any order. The flag is tested and not the text, so a key that is present with an empty
      // value counts as given.
      if (!k.haveServer) return Mandatory("SERVERID");
      std::string params;
      switch (b) {
        case TabBuilder::kTabDefs:
          // Without tab ids there is nothing to substitute, so this path skips FinishTab and
          // returns a plain copy of the catalogue text.
          if (!k.haveIDs) {
            // The stored text as it stands; the server id is its one value.
            CQZQuery catalogue;
            const char* text = catalogue.GetQuery(qzq::QUERY_GET_TABDEFS);
            if (text == nullptr) {
              xERR(__FILE__, __LINE__, "Query [%lu] not found = %d\n",
                   static_cast<unsigned long>(qzq::QUERY_GET_TABDEFS.ulID), QZ_NOT_DEFINED_QUERY);
              return QZ_NOT_DEFINED_QUERY;
            }
            if (debug) {
              xDBG(static_cast<UWORD>(debug), __FILE__, __LINE__, "Query [%lu] found = QUERY_GET_TABDEFS\n",
                   static_cast<unsigned long>(qzq::QUERY_GET_TABDEFS.ulID));
            }
            // The catalogue's text is not handed out directly; the caller gets a heap copy, so
            // both paths of this builder return blocks that are released the same way.
            char* stmt = HeapCopy(text);
            if (stmt == nullptr) {
              xERR(__FILE__, __LINE__, "Out of memory for ppszSqlStmt = %d\n", QZ_INSUFFICIENT_MEMORY);
              return QZ_INSUFFICIENT_MEMORY;
            }
            char* kept = HeapCopy(k.server);
            if (kept == nullptr) {
              // As in FinishTab, both results are handed over or neither.
              VyFree(stmt);
              return Fail(QZ_INSUFFICIENT_MEMORY);
            }
            *ppszStmt = stmt;
            *ppszParams = kept;
            return 0;
          }
          // The server comes before the id list, because values are matched to the statement by
          // position.
          if (std::uint32_t r = Join({k.server, k.ids}, &params); r != 0) return r;
          return FinishTab(debug, qzq::QUERY_GET_TABDEFS_BY_ID.ulID, "QUERY_GET_TABDEFS_BY_ID", params, ppszStmt,
                           ppszParams);
        case TabBuilder::kTabParamDefs:
          if (!k.haveIDs) return Mandatory("TABDEFID");
          if (std::uint32_t r = Join({k.server, k.ids}, &params); r != 0) return r;
          return FinishTab(debug, qzq::QUERY_GET_TAB_PARAM_DEFS_BY_ID.ulID, "QUERY_GET_TAB_PARAM_DEFS_BY_ID",
                           params, ppszStmt, ppszParams);
        default: {
          if (!k.haveOrigin) return Mandatory("ORGPROCDEFID");
          if (!k.haveTypes) return Mandatory("TYPE");
          // The short names keep the long value list below readable.
          const std::string& s = k.server;
          const std::string& o = k.origin;
          const std::string& t = k.types;
          // The statement takes its values by position, so the same three are repeated: 15 in all,
          // with the server six times, the origin three times and the types six times. A change to
          // the stored statement that adds, drops or moves a parameter needs the same change here.
          if (std::uint32_t r = Join({s, o, t, s, t, s, t, s, o, t, s, o, t, s, t}, &params); r != 0) return r;
          std::uint32_t r = FinishTab(debug, qzq::QUERY_GET_PROC_TAB_DEFS.ulID, "QUERY_GET_PROC_TAB_DEFS", params,
                                      ppszStmt, ppszParams);
          // The three extra outputs are written only after the statement has been built, so a
          // failed call leaves them as they were.
          if (r != 0) return r;
          PutHolder(szServerID, QZ_MF_ID_SIZE, s);
          if (pulDefinitionID != nullptr) *pulDefinitionID = static_cast<ULONG>(k.originNumber);
          PutHolder(szType, QZ_MF_ID_SIZE, t);
          return 0;
        }
      }
    }();
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unhandled exception = %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  if (debug) xDBG(static_cast<UWORD>(debug), __FILE__, __LINE__, "CMFQuery::%s() END = %d\n", TabName(b), rc);
  return rc;
}

}  // namespace

std::uint32_t CMFQuery::MakeGetTabDefs(const char* szFilterXML, char** ppszStmt, char** ppszParams) {
  return TabBuild(TabBuilder::kTabDefs, szFilterXML, ppszStmt, ppszParams, nullptr, nullptr, nullptr);
}

std::uint32_t CMFQuery::MakeGetTabParamDefs(const char* szFilterXML, char** ppszStmt, char** ppszParams) {
  return TabBuild(TabBuilder::kTabParamDefs, szFilterXML, ppszStmt, ppszParams, nullptr, nullptr, nullptr);
}

// The one tab builder that also reports the keys it read: besides the statement and its parameters
// the caller gets the server id, the numeric definition id and the quoted type list.
std::uint32_t CMFQuery::MakeGetProcTabDef(const char* szFilterXML, char** ppszStmt, char** ppszParams,
                                          char* szServerID, ULONG* pulDefinitionID, char* szType) {
  return TabBuild(TabBuilder::kProcTabDef, szFilterXML, ppszStmt, ppszParams, szServerID, pulDefinitionID, szType);
}

// Picks one stored query by the one-letter object type and passes the server and object ids as
// often as that query needs them. Both ID and TYPE must be in the filter.
std::uint32_t CMFQuery::MakeGetDependencyListQuery(const char* szServerID, const char* szFilterXML,
                                                   ULONG* pulQueryID, char* szParams, ULONG ulParamsSize) {
  if (IsEmpty(szFilterXML)) return FilterIsNull();
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    using K = keys::Dependencies::Key;
    // The numbers are the length limits of the two values. With a limit of 1 for TYPE, the switch
    // below needs to look at the first character only.
    NeededKey id{keys::NameOf<keys::Dependencies>(K::kID), 10}, type{keys::NameOf<keys::Dependencies>(K::kTYPE), 1};
    if (std::uint32_t rc = TakeKeys(filters, {&id, &type}); rc != 0) return rc;
    if (!id.seen || !type.seen) {
      return FailWhy(QZ_ERROR_INVALID_FILTERXML, "ObjectID-[%s], Type-[%s]\n", id.value.c_str(), type.value.c_str());
    }
    const std::string s = Cut(szServerID, 10);
    const std::string& o = id.value;
    // The letters are compared as they stand, so a lower-case 'v' ends in the default branch. An
    // empty type gets there too, because reading index 0 of an empty std::string yields a null
    // character.
    switch (type.value[0]) {
      case 'V':
        return Put(3001, {s, o, s, o, s, o, s, o}, pulQueryID, szParams, ulParamsSize);
      case 'U':
        return Put(3002, {o, o}, pulQueryID, szParams, ulParamsSize);
      case 'D':
        // The last of the eleven values is a single text made of both ids: server 7 and object 42
        // give "7.42". The ten before it are the plain ids.
        return Put(3004, {s, o, s, o, s, s, o, s, s, o, s + "." + o}, pulQueryID, szParams, ulParamsSize);
      case '1':
        return Put(3005, {s, s, o}, pulQueryID, szParams, ulParamsSize);
      case 'A':
        return Put(3006, {s, o, s, s, o, s, s, o}, pulQueryID, szParams, ulParamsSize);
      case '2':
        return Put(3007, {s, o}, pulQueryID, szParams, ulParamsSize);
      case 'M':
        return Put(3008, {s, o}, pulQueryID, szParams, ulParamsSize);
      case '3':
        return Put(52110, {s, o, s, o, s, o, s, o}, pulQueryID, szParams, ulParamsSize);
      default:
        return FailWhy(QZ_INVALID_VALUE, "ObjectID-[%s], Type-[%s] is invalid.\n", id.value.c_str(), type.value.c_str());
    }
  });
}

// Chooses the query by which keys are present, not by their order in the filter. On success
// pbReservedWord tells the caller that one of the two queries that take the server id was chosen.
std::uint32_t CMFQuery::MakeGetCheckoutList(const char* szServerID, const char* szFilterXML, ULONG* pulQueryID,
                                            char* szParams, ULONG ulParamsSize, bool* pbReservedWord) {
  if (IsEmpty(szFilterXML)) return FilterIsNull();
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    std::string type, member, node, project;
    bool haveType = false, haveMember = false, haveNode = false, haveProject = false;
    using K = keys::CheckOuts::Key;
    std::uint32_t rc = WalkKeys<keys::CheckOuts>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kTYPE:
          type = Cut(v, 1);
          haveType = true;
          return 0;
        case K::kMEMBERID:
          member = Cut(v, 10);
          haveMember = true;
          return 0;
        case K::kNODEID:
          node = Cut(v, 10);
          haveNode = true;
          return 0;
        case K::kPROJECTID:
          project = Cut(v, 10);
          haveProject = true;
          return 0;
        // A key handed over as kUnknown counts as type "O". Type is a single variable, so when
        // this and a TYPE key both occur, the later of the two decides.
        case K::kUnknown:
          type = "O";
          haveType = true;
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    const std::string s = Cut(szServerID, 10);
    bool reserved = false;
    // The order of these tests is the rule of precedence. NODEID comes first and needs a type;
    // then type with member, type alone, and project with member. Keys outside the chosen branch
    // are ignored: TYPE, MEMBERID and PROJECTID together give query 2041 with type and member, and
    // the project is not used.
    if (haveNode && !haveType) {
      return FailWhy(QZ_ERROR_INVALID_FILTERXML, "szType is null.\n");
    } else if (haveNode && type == "1") {
      rc = Put(2046, {s, node}, pulQueryID, szParams, ulParamsSize);
      reserved = true;
    } else if (haveNode) {
      rc = Put(2040, {type, node}, pulQueryID, szParams, ulParamsSize);
    } else if (haveType && haveMember) {
      rc = Put(2041, {type, member}, pulQueryID, szParams, ulParamsSize);
    } else if (haveType) {
      rc = Put(1080, {type}, pulQueryID, szParams, ulParamsSize);
    } else if (haveProject && haveMember) {
      // Seven positional values from three keys; the sequence has to match the stored statement.
      rc = Put(2044, {project, s, member, s, project, member, s}, pulQueryID, szParams, ulParamsSize);
      reserved = true;
    } else if (haveProject) {
      return FailWhy(QZ_ERROR_INVALID_FILTERXML, "szMemberID is null.\n");
    } else {
      // Reached when there is no node, type or project. A MEMBERID on its own also ends here and
      // is not passed on.
      rc = Put(2042, {}, pulQueryID, szParams, ulParamsSize);
    }
    // The flag is only ever raised, never cleared, so the caller must set it to false before the
    // call.
    if (rc == 0 && reserved && pbReservedWord != nullptr) *pbReservedWord = true;
    return rc;
  });
}

// The record name of the filter, not a key, decides which query is built. For other record names
// the method succeeds without writing a query id, so the caller should preset pulQueryID to be
// able to tell.
std::uint32_t CMFQuery::MakeCheckObjectPresenceQuery(const char* szFilterXML, ULONG* pulQueryID, char* szRecordType,
                                                     char* szColumns, char* szParams, ULONG ulParamsSize) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    std::string folder, name, columns, user;
    bool haveColumns = false;
    using K = keys::ObjectPresence::Key;
    std::uint32_t rc = WalkKeys<keys::ObjectPresence>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kFOLDERID:
          folder = Cut(v, 10);
          return 0;
        case K::kNAME:
          name = Cut(v, 100);
          return 0;
        case K::kCOLUMNS:
          // The list is checked before it is stored because it goes back to the caller as text
          // through szColumns and is not part of the bound parameters.
          if (!IsColumnList(v, false)) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "COLUMNS\n");
          columns = Cut(v, QZ_MF_TEXT_SIZE - 1);
          haveColumns = true;
          return 0;
        case K::kUSERID:
          user = Cut(v, 10);
          return 0;
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    // A filter without entries is a success that leaves all outputs untouched.
    if (filters.GetCount() == 0) return 0;
    const char* record = filters.GetRecordName();
    if (EqualsNoCase(record, "QZAppDefinitions")) {
      rc = Put(1021, {name, folder}, pulQueryID, szParams, ulParamsSize);
      if (rc == 0) PutHolder(szRecordType, QZ_MF_RECORD_SIZE, "QZAppDefinitions");
    } else if (EqualsNoCase(record, "QZSSOLists")) {
      // Only the middle value comes from the filter; the two around it are fixed for this query.
      // NAME and FOLDERID are not used for this record.
      rc = Put(51069, {"NT_SSO_SVR", user, "NT"}, pulQueryID, szParams, ulParamsSize);
      if (rc == 0) PutHolder(szRecordType, QZ_MF_RECORD_SIZE, "QZSSOLists");
    }
    if (rc == 0 && haveColumns && szColumns != nullptr) PutHolder(szColumns, QZ_MF_TEXT_SIZE, columns);
    return rc;
  });
}

// Builds no query. It reports which kind of id the filter holds and the id itself: a folder id as
// a number in pulFolderID, a member or job title id as text in szIDText.
std::uint32_t CMFQuery::MakeGetCheckCanBeDeleted(const char* /*szServerID*/, const char* szFilterXML,
                                                 char* szIDKind, ULONG* pulFolderID, char* szIDText) {
  if (IsEmpty(szFilterXML)) return FilterIsNull();
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    std::string kind, text;
    std::int32_t folder = 0;
    using K = keys::Removable::Key;
    std::uint32_t rc = WalkKeys<keys::Removable>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      switch (key) {
        case K::kFOLDERID:
          // The kind is taken from the key table and not from the filter, so the caller compares
          // against one fixed spelling. When several ids are given the last one decides: MEMBERID
          // followed by FOLDERID is reported as a folder and the member text is not returned.
          kind = keys::NameOf<keys::Removable>(key);
          folder = f.GetLongValue();
          return 0;
        case K::kMEMBERID:
        case K::kJOBTITLEID:
          kind = keys::NameOf<keys::Removable>(key);
          text = Cut(f.GetValue(), 10);
          return 0;
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    // None of the three ids was found: success, with the outputs left as they were.
    if (kind.empty()) return 0;
    PutHolder(szIDKind, QZ_MF_ID_SIZE, kind);
    if (kind == keys::NameOf<keys::Removable>(K::kFOLDERID)) {
      if (pulFolderID != nullptr) *pulFolderID = static_cast<ULONG>(folder);
    } else {
      PutHolder(szIDText, QZ_MF_ID_SIZE, text);
    }
    return 0;
  });
}

std::uint32_t CMFQuery::GetPublicationFoldersQuery(const char* /*szSessionKey*/, const char* szServerID,
                                                   const char* szFilterXML, ULONG* pulProjectID, ULONG* pulQueryID,
                                                   char* szParams, ULONG ulParamsSize) {
  if (IsEmpty(szFilterXML)) return FilterIsNull();
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    std::int32_t project = 0;
    char type = 0;
    using K = keys::PublicationFolders::Key;
    std::uint32_t rc =
        WalkKeys<keys::PublicationFolders>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
          switch (key) {
            case K::kPROJECTID:
              project = f.GetLongValue();
              return 0;
            case K::kFOLDERTYPE:
              // Only these two letters are ever stored, whatever the filter holds: "d" becomes
              // 'D', and any other text leaves the type as it was. With no type stored the query
              // without a type condition is used.
              if (EqualsNoCase(f.GetValue(), "D")) type = 'D';
              if (EqualsNoCase(f.GetValue(), "A")) type = 'A';
              return 0;
            case K::kUnknown:
              return 0;
          }
          return 0;
        });
    if (rc != 0) return rc;
    // Zero stands for a missing PROJECTID as well as for a given value of 0; both are refused.
    if (project == 0) return Fail(QZ_ERROR_INVALID_FILTERXML);
    const std::string s = Cut(szServerID, 10);
    // The two queries differ by one parameter: project 12 with type D gives query 1186 with
    // server, 12 and D; without a type it is 1185 with server and 12.
    rc = type != 0 ? Put(1186, {s, Unsigned(project), std::string(1, type)}, pulQueryID, szParams, ulParamsSize)
                   : Put(1185, {s, Unsigned(project)}, pulQueryID, szParams, ulParamsSize);
    if (rc == 0 && pulProjectID != nullptr) *pulProjectID = static_cast<ULONG>(project);
    return rc;
  });
}

// Writes a piece of SQL condition text, not bound parameters. Because of that, what goes into it
// is either a letter from the fixed table or a project id checked to be digits; the raw type text
// is never copied in.
std::uint32_t CMFQuery::GetFolderType(const char* szFilterXML, char* szCondition, ULONG ulConditionSize,
                                      char* szServerID, char* szColumns) {
  // Unlike the other builders in this group, an empty filter is no error here: the condition
  // becomes an empty string and the call succeeds.
  if (IsEmpty(szFilterXML) || szServerID == nullptr) {
    if (szCondition != nullptr && ulConditionSize > 0) szCondition[0] = '\0';
    return 0;
  }
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    std::string cond, server, project, columns;
    bool all = false, haveServer = false, haveColumns = false;
    using K = keys::FolderTypes::Key;
    std::uint32_t rc = WalkKeys<keys::FolderTypes>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      if (key == K::kFOLDERTYPE) {
        struct {
          const char* name;
          char letter;
        } static constexpr kTypes[] = {{"PROCESSDEFINITION", 'D'}, {"PROCESSINSTANCE", 'I'},
                                       {"PROCESSARCHIVE", 'S'},    {"APPDEFINITION", 'A'},
                                       {"GLOBALVARIABLE", 'V'}};
        // The flag is assigned anew for each FOLDERTYPE, so the last one decides. ALLFOLDER
        // followed by PROCESSDEFINITION ends with the type 'D' condition; in the opposite order
        // the flag is true at the end and the stored term is dropped below.
        all = EqualsNoCase(v, "ALLFOLDER");
        bool known = all;
        for (const auto& t : kTypes) {
          if (EqualsNoCase(v, t.name)) {
            cond = std::string("type = '") + t.letter + "' ";
            known = true;
          }
        }
        // An unknown type would leave the condition without its first term.
        if (!known) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "FOLDERTYPE names no folder type\n");
        return 0;
      }
      switch (key) {
        case K::kSERVERID:
          server = Cut(v, 10);
          haveServer = true;
          return 0;
        case K::kPROJECTID:
          // The id goes into the condition as text, so it must be nothing but digits. Nine digits
          // also keep it within a signed 32-bit number, as 999999999 is below 2147483647.
          if (!IsDigits(v) || std::strlen(v) > 9) {
            return FailWhy(QZ_ERROR_INVALID_FILTERXML, "PROJECTID takes at most 9 digits\n");
          }
          project = v;
          return 0;
        case K::kCOLUMNS:
          if (!IsColumnList(v, false)) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "COLUMNS\n");
          columns = Cut(v, QZ_MF_TEXT_SIZE - 1);
          haveColumns = true;
          return 0;
        // FOLDERTYPE does not get this far; the branch above returns for it.
        case K::kFOLDERTYPE:
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    // Without a type the condition is on the project alone, as for all
    // folders: a condition may not begin with its conjunction.
    if (all || cond.empty()) {
      // Without a PROJECTID the condition asks for prjid = 0, so it is never left open on the
      // project. With ALLFOLDER and project 12 the result is " prjid = 12 ".
      cond = project.empty() ? " prjid = 0 " : " prjid = " + project + " ";
    } else {
      // The type term is already in place, so the project joins it with AND: PROCESSDEFINITION and
      // project 12 give type = 'D' AND prjid = 12.
      cond += project.empty() ? " AND prjid = 0 " : " AND prjid = " + project + " ";
    }
    // The condition is written first; if that fails, the server id and columns of the caller stay
    // unchanged.
    if ((rc = PutFixed(cond, szCondition, ulConditionSize)) != 0) return rc;
    if (haveServer) PutHolder(szServerID, QZ_MF_ID_SIZE, server);
    if (haveColumns && szColumns != nullptr) PutHolder(szColumns, QZ_MF_TEXT_SIZE, columns);
    return 0;
  });
}

std::uint32_t CMFQuery::MakeGetLDAPAuditQuery(const char* /*szServerID*/, const char* szFilterXML,
                                              char** ppszParams, ULONG* pulParamsLen, char** ppszColumns,
                                              ULONG* pulColumnsLen, ULONG* pulQueryID) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    std::string package, columns;
    using K = keys::LDAPAudits::Key;
    std::uint32_t rc = WalkKeys<keys::LDAPAudits>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      switch (key) {
        case K::kPACKAGEID:
          package = Cut(f.GetValue(), 10);
          return 0;
        case K::kCOLUMNS:
          if (!IsColumnList(f.GetValue(), false)) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "COLUMNS\n");
          // Columns are added to those already read, so several COLUMNS entries build one list,
          // whereas a repeated PACKAGEID replaces the earlier one.
          AppendColumns(&columns, f.GetValue());
          return 0;
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    std::string params;
    // The package is joined even when the filter has none, so the query's single parameter is then
    // an empty value.
    if ((rc = Join({package}, &params)) != 0) return rc;
    if ((rc = PutHeap(params, ppszParams, pulParamsLen)) != 0) return rc;
    if ((rc = PutHeap(columns, ppszColumns, pulColumnsLen)) != 0) return rc;
    // The query id is set last, after both heap texts have been handed over.
    if (pulQueryID != nullptr) *pulQueryID = 1189;
    return 0;
  });
}

// Collects the values of a report's entries into one parameter text and looks the report up in two
// fixed lists, which also decide the archive flag.
std::uint32_t CMFQuery::MakeGetReportQuery(const char* /*szServerID*/, const char* szFilterXML, char** ppszParams,
                                           ULONG* pulParamsLen, ULONG* pulQueryID, ULONG* pulArchive) {
  if (IsEmpty(szFilterXML)) {
    xERR(__FILE__, __LINE__, "szFilterXML is NULL\n");
    return Fail(QZ_ERROR_INVALID_FILTERXML);
  }
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML, "REPORTFILTER");
    std::string params;
    ULONG id = 0;
    const std::int32_t n = filters.GetCount();
    for (std::int32_t i = 0; i < n; ++i) {
      CQZFilter* f = filters.GetAt(i);
      if (f == nullptr || f->GetValue() == nullptr) return Fail(QZ_ERROR_INVALID_FILTERXML);
      const std::int32_t q = f->GetQueryID();
      // Each entry overwrites the id, so the last one names the report. This holds even when its
      // value is empty or its id is 0, and an id of 0 is refused further down.
      id = static_cast<ULONG>(q);
      // An entry of a report adds its value when it names a report and the
      // value is not empty.
      if (q != 0 && f->GetValue()[0] != '\0') {
        const std::string v = f->GetValue();
        // Character 11 separates the values in the parameter text. A value that contained it would
        // be read as two and shift the ones after it.
        if (v.find(kVT) != std::string::npos) {
          return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A filter value holds character 11\n");
        }
        params += v;
        // A skipped entry adds neither a value nor a separator, so the values "5", "" and "7" give
        // "5" and "7" with one separator between them.
        if (i + 1 < n) params += kVT;
      }
    }
    // The two lists share no id, so the order of the loops below does not matter. A report missing
    // from both is rejected, so a new one has to be added to exactly one of them.
    constexpr ULONG kArchiveReports[] = {1106, 1107, 1109, 1112, 1113, 1144, 1146, 1147};
    constexpr ULONG kWorkingReports[] = {1108, 1110, 1111, 1145};
    int archive = -1;
    for (ULONG r : kArchiveReports) {
      if (r == id) archive = 1;
    }
    for (ULONG r : kWorkingReports) {
      if (r == id) archive = 0;
    }
    // Still -1 means the id is in neither list. A filter without entries also ends here, since its
    // id stays 0.
    if (archive < 0) {
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_FILTERXML, QZErrorName(QZ_ERROR_INVALID_FILTERXML));
      return E_INVALIDARGUMENT;
    }
    if (std::uint32_t rc = PutHeap(params, ppszParams, pulParamsLen); rc != 0) return rc;
    if (pulQueryID != nullptr) *pulQueryID = id;
    if (pulArchive != nullptr) *pulArchive = static_cast<ULONG>(archive);
    return 0;
  });
}

// Chooses one of five queries by the keys present and returns parameters and columns as heap
// texts. The archive flag comes from the location given in the filter, not from a key.
std::uint32_t CMFQuery::MakeGetVistrelListQuery(const char* /*szServerID*/, const char* szFilterXML,
                                                char** ppszParams, ULONG* pulParamsLen, char** ppszColumns,
                                                ULONG* pulColumnsLen, ULONG* pulQueryID, ULONG* pulArchive,
                                                char* /*szRecordSetName*/) {
  if (IsEmpty(szFilterXML)) {
    xERR(__FILE__, __LINE__, "szFilterXML is NULL\n");
    return Fail(QZ_ERROR_INVALID_FILTERXML);
  }
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    std::string type, subclass, menu, list, columns;
    bool haveType = false, haveSubclass = false, haveMenu = false, haveList = false;
    using K = keys::VistrelLists::Key;
    std::uint32_t rc = WalkKeys<keys::VistrelLists>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kTYPE:
          type = Cut(v, 10);
          haveType = true;
          return 0;
        case K::kSUBCLASS:
          subclass = Cut(v, 10);
          haveSubclass = true;
          return 0;
        case K::kMyMenu:
          menu = Cut(v, 10);
          haveMenu = true;
          return 0;
        case K::kVISTRELLISTID:
          list = Cut(v, 10);
          haveList = true;
          return 0;
        case K::kCOLUMNS:
          if (!IsColumnList(v, false)) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "COLUMNS\n");
          AppendColumns(&columns, v);
          return 0;
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    ULONG id = 0;
    std::string params;
    // The most specific combination is tested first. TYPE with VISTRELLISTID wins over a menu, a
    // menu wins over TYPE with SUBCLASS, and TYPE alone comes after that; tested earlier, TYPE
    // alone would hide the narrower cases.
    if (haveList && haveType) {
      id = 2066;
      rc = Join({type, list}, &params);
    } else if (haveMenu) {
      id = 2064;
      // The statement takes the menu value in two places, so it is passed twice.
      rc = Join({menu, menu}, &params);
    } else if (haveType && haveSubclass) {
      id = 1135;
      rc = Join({type, subclass}, &params);
    } else if (haveType) {
      id = 1134;
      rc = Join({type}, &params);
    } else if (!haveSubclass) {
      id = 1133;
    }
    if (rc != 0) return rc;
    // The id is still 0 when SUBCLASS comes without a type or menu. The call then succeeds with
    // columns and archive flag only, and leaves parameters and query id untouched, so the caller
    // should preset them.
    if (id != 0 && (rc = PutHeap(params, ppszParams, pulParamsLen)) != 0) return rc;
    if ((rc = PutHeap(columns, ppszColumns, pulColumnsLen)) != 0) return rc;
    if (id != 0 && pulQueryID != nullptr) *pulQueryID = id;
    if (pulArchive != nullptr) *pulArchive = filters.GetLocation() == 2 ? 1 : 0;
    return 0;
  });
}
