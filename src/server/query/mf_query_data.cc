// Process data list builders: activities, comments, process variables,
// definition variable values, global-variable history, participants,
// attachments, response groups, application definitions and the purge
// condition of a process folder.
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/query/mf_query.h"
#include "server/query/mf_query_internal.h"
#include "server/support/qzlog.h"

using namespace qzquery::mf;  // NOLINT
using qzquery::EqualsNoCase;

namespace {

std::uint32_t NullFilter() {
  xERR(__FILE__, __LINE__, "szFilterXML is NULL\n");
  return Fail(QZ_ERROR_INVALID_FILTERXML);
}

// A key's value kept in a holder, and whether the key was given.
struct Value {
  bool seen = false;
  std::string text;
  void Keep(const char* v, std::size_t n) {
    seen = true;
    text = Cut(v, n);
  }
};

// A key read as a number (GetLongValue), written as an unsigned decimal.
struct Number {
  bool seen = false;
  std::int32_t value = 0;
  void Keep(const CQZFilter& f) {
    seen = true;
    value = f.GetLongValue();
  }
  std::string Text() const { return Unsigned(value); }
};

// What a list builder hands back; written only when it succeeds.
struct ListOut {
  ULONG id = 0;
  bool chosen = false;
  std::string params;
  std::string columns;
  std::string recordSet;
  bool archive = false;
  std::string inputServer;
  bool haveInputServer = false;

  std::uint32_t Set(ULONG ulID, std::initializer_list<std::string> values) {
    std::string text;
    if (std::uint32_t rc = Join(values, &text); rc != 0) return rc;
    id = ulID;
    chosen = true;
    params = std::move(text);
    return 0;
  }

  std::uint32_t Write(char* szInputServerID, ULONG* pulArchive, ULONG* pulQueryID, char** ppszParams,
                      ULONG* pulParamsLen, char** ppszColumns, ULONG* pulColumnsLen, char* szRecordSetName) const {
    if (chosen) {
      if (std::uint32_t rc = PutHeap(params, ppszParams, pulParamsLen); rc != 0) return rc;
    }
    if (!columns.empty()) {
      if (std::uint32_t rc = PutHeap(columns, ppszColumns, pulColumnsLen); rc != 0) return rc;
    }
    if (chosen && pulQueryID != nullptr) *pulQueryID = id;
    if (pulArchive != nullptr) *pulArchive = archive ? 1 : 0;
    if (haveInputServer) PutHolder(szInputServerID, QZ_MF_ID_SIZE, inputServer);
    if (!recordSet.empty()) PutHolder(szRecordSetName, QZ_MF_RECORD_SIZE, recordSet);
    return 0;
  }
};

std::uint32_t Columns(std::string* columns, const char* value) {
  if (!IsColumnList(value, false)) {
    return FailWhy(QZ_ERROR_INVALID_FILTERXML, "COLUMNS takes column names separated by commas\n");
  }
  AppendColumns(columns, value);
  return 0;
}

bool EnvOperational(const std::string& env) { return !env.empty() && env[0] == 'O'; }

// The answer of the variable lists to a missing server or id.
std::uint32_t ServerIDIsNull(const char*) { return FailWhy(QZ_ERROR_INVALID_FILTERXML, "ServerID is NULL\n"); }

}  // namespace

std::uint32_t CMFQuery::MakeGetActivityQuery(const char* szFilterXML, char* szInputServerID, ULONG* pulArchive,
                                             ULONG* pulQueryID, char** ppszParams, ULONG* pulParamsLen,
                                             char** ppszColumns, ULONG* pulColumnsLen, char* szRecordSetName) {
  if (IsEmpty(szFilterXML)) return NullFilter();
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    ListOut out;
    out.archive = filters.GetLocation() == 2;
    Value server;
    Number process, sequence, definition;
    std::string env = "O";
    using K = keys::Activities::Key;
    std::uint32_t rc = WalkKeys<keys::Activities>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      switch (key) {
        case K::kSERVERID:
          server.Keep(f.GetValue(), 10);
          return 0;
        case K::kPROCESSID:
          process.Keep(f);
          return 0;
        case K::kACTIVITYSEQUENCE:
          sequence.Keep(f);
          return 0;
        case K::kPROCESSDEFINITIONID:
          definition.Keep(f);
          return 0;
        case K::kCOLUMNS:
          return Columns(&out.columns, f.GetValue());
        case K::kENVIRONMENTTYPE:
          env = Cut(f.GetValue(), 10);
          return 0;
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    if (!server.seen) return Fail(QZ_ERROR_INVALID_FILTERXML);
    out.inputServer = server.text;
    out.haveInputServer = true;
    if (process.seen && sequence.seen) {
      rc = out.Set(1023, {server.text, process.Text(), sequence.Text()});
    } else if (process.seen) {
      rc = out.Set(1008, {server.text, process.Text()});
    } else if (definition.seen) {
      rc = out.Set(1105, {server.text, definition.Text(), env});
      out.recordSet = "QZActivityDefinitions";
    } else {
      return Fail(QZ_ERROR_INVALID_FILTERXML);
    }
    if (rc != 0) return rc;
    return out.Write(szInputServerID, pulArchive, pulQueryID, ppszParams, pulParamsLen, ppszColumns, pulColumnsLen,
                     szRecordSetName);
  });
}

std::uint32_t CMFQuery::MakeGetCommentQuery(const char* szFilterXML, char* szInputServerID, ULONG* pulArchive,
                                            ULONG* pulQueryID, char** ppszParams, ULONG* pulParamsLen,
                                            char** ppszColumns, ULONG* pulColumnsLen) {
  if (IsEmpty(szFilterXML)) return NullFilter();
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    ListOut out;
    out.archive = filters.GetLocation() == 2;
    Value server, process, creator, witem, activities, order, type;
    using K = keys::Comments::Key;
    std::uint32_t rc = WalkKeys<keys::Comments>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kSERVERID:
          server.Keep(v, 10);
          return 0;
        case K::kPROCESSID:
          process.Keep(v, 10);
          return 0;
        case K::kCREATORID:
          creator.Keep(v, 10);
          return 0;
        case K::kWORKITEMSEQUENCE:
          witem.Keep(v, 10);
          return 0;
        case K::kCOLUMNS:
          return Columns(&out.columns, v);
        case K::kACTIVITYSEQUENCE:
          activities.Keep(v, QZ_MF_TEXT_SIZE - 1);
          if (!IsNumberList(activities.text.c_str())) {
            return FailWhy(QZ_ERROR_INVALID_FILTERXML, "ACTIVITYSEQUENCE takes numbers separated by commas\n");
          }
          return 0;
        case K::kORDERBY:
          order.Keep(v, QZ_MF_TEXT_SIZE - 1);
          if (!IsColumnList(order.text.c_str(), true)) {
            return FailWhy(QZ_ERROR_INVALID_FILTERXML, "ORDERBY takes column names with ASC or DESC\n");
          }
          return 0;
        case K::kTYPE:
          type.Keep(v, QZ_MF_TYPE_SIZE - 1);
          return 0;
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    if (!server.seen || !process.seen) return Fail(QZ_ERROR_INVALID_FILTERXML);
    out.inputServer = server.text;
    out.haveInputServer = true;
    const std::string typeCond = " AND c.type = '" + Q(type.text) + "' ";
    if (type.seen && FormsMarker(typeCond)) {
      return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A value forms a value marker\n");
    }
    if (creator.seen && witem.seen) {
      rc = out.Set(1544, {server.text, process.text, creator.text, witem.text});
    } else if (!activities.seen) {
      rc = out.Set(1041, {server.text, process.text});
    } else if (order.seen && type.seen) {
      rc = out.Set(1549, {server.text, process.text, activities.text, typeCond + "ORDER BY " + order.text});
    } else if (order.seen) {
      rc = out.Set(1549, {server.text, process.text, activities.text, " ORDER BY " + order.text});
    } else if (type.seen) {
      rc = out.Set(1549, {server.text, process.text, activities.text, typeCond});
    } else {
      rc = out.Set(1548, {server.text, process.text, activities.text});
    }
    if (rc != 0) return rc;
    return out.Write(szInputServerID, pulArchive, pulQueryID, ppszParams, pulParamsLen, ppszColumns, pulColumnsLen,
                     nullptr);
  });
}

std::uint32_t CMFQuery::MakeGetRelevantDataQuery(const char* szFilterXML, char* szInputServerID, ULONG* pulArchive,
                                                 ULONG* pulQueryID, char** ppszParams, ULONG* pulParamsLen,
                                                 char** ppszColumns, ULONG* pulColumnsLen, char* szRecordSetName) {
  if (IsEmpty(szFilterXML)) return NullFilter();
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    ListOut out;
    Value server, name, process, definition, scope;
    char isPublic = 0;
    bool excludeArrays = false;
    bool scopeNot = false;
    std::string env = "O";
    using K = keys::Variables::Key;
    std::uint32_t rc = WalkKeys<keys::Variables>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kSERVERID:
          server.Keep(v, 10);
          return 0;
        case K::kNAME:
          name.Keep(v, 100);
          return 0;
        case K::kPROCESSID:
          process.Keep(v, 10);
          return 0;
        case K::kPROCESSDEFINITIONID:
          definition.Keep(v, 10);
          return 0;
        case K::kISPUBLIC:
          isPublic = EqualsNoCase(v, "TRUE") ? 'T' : EqualsNoCase(v, "FALSE") ? 'F' : 0;
          return 0;
        case K::kCOLUMNS:
          return Columns(&out.columns, v);
        case K::kEXCLUDEARRAYITEM:
          excludeArrays = v[0] == 'T';
          return 0;
        case K::kISARCHIVE:
          out.archive = EqualsNoCase(v, "TRUE");
          return 0;
        case K::kSCOPE:
          scope.Keep(v, 1);
          scopeNot = EqualsNoCase(f.GetOperator(), "NE") || EqualsNoCase(f.GetOperator(), "NOTEQUAL");
          return 0;
        case K::kENVIRONMENTTYPE:
          env = Cut(v, 10);
          return 0;
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    if (server.seen) {
      out.inputServer = server.text;
      out.haveInputServer = true;
    }
    const std::string flag(1, isPublic);
    std::string last;
    if (process.seen) {
      last = excludeArrays ? " AND a.rlvntdataname not like '#%' " : " ";
    } else if (definition.seen) {
      last = " AND envtype = '" + Q(env) + "' ";
      last += excludeArrays ? " AND a.rlvntdatadefname not like '#%'" : " ";
      out.recordSet = "QZRelDataDefinitions";
    } else {
      return Fail(QZ_ERROR_INVALID_FILTERXML);
    }
    if (scope.seen) last += std::string(" AND a.scope ") + (scopeNot ? "<>" : "=") + " '" + Q(scope.text) + "'";
    if (process.seen && name.seen) {
      rc = out.Set(1501, {server.text, process.text, name.text, last});
    } else if (process.seen && isPublic == 0) {
      rc = out.Set(1504, {server.text, process.text, last});
    } else if (process.seen) {
      rc = out.Set(1503, {server.text, process.text, flag, last});
    } else if (isPublic == 0) {
      rc = out.Set(1020, {server.text, definition.text, last});
    } else {
      rc = out.Set(1022, {server.text, definition.text, flag, last});
    }
    if (rc != 0) return rc;
    if (FormsMarker(last)) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A value forms a value marker\n");
    return out.Write(szInputServerID, pulArchive, pulQueryID, ppszParams, pulParamsLen, ppszColumns, pulColumnsLen,
                     szRecordSetName);
  });
}

std::uint32_t CMFQuery::MakeDefinitionVariableValueQuery(const char* szFilterXML, ULONG* pulQueryID,
                                                         char** ppszParams, ULONG* pulParamsLen, char** ppszColumns,
                                                         ULONG* pulColumnsLen) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    ListOut out;
    Value server;
    Number id;
    using K = keys::DefinitionVariableValues::Key;
    std::uint32_t rc = WalkKeys<keys::DefinitionVariableValues>(
        filters, true,
        [&](K key, const CQZFilter& f) -> std::uint32_t {
          switch (key) {
            case K::kSERVERID:
              server.Keep(f.GetValue(), 10);
              return 0;
            case K::kID:
              id.Keep(f);
              return 0;
            case K::kCOLUMNS:
              return Columns(&out.columns, f.GetValue());
            case K::kUnknown:
              return 0;
          }
          return 0;
        },
        ServerIDIsNull);
    if (rc != 0) return rc;
    if (!server.seen || id.value == 0) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "ServerID is NULL\n");
    if ((rc = out.Set(402258, {server.text, id.Text(), "%"})) != 0) return rc;
    return out.Write(nullptr, nullptr, pulQueryID, ppszParams, pulParamsLen, ppszColumns, pulColumnsLen, nullptr);
  });
}

std::uint32_t CMFQuery::MakeGlobalVariableHistoryQuery(const char* szFilterXML, ULONG* pulQueryID,
                                                       char** ppszParams, ULONG* pulParamsLen, char** ppszColumns,
                                                       ULONG* pulColumnsLen) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    ListOut out;
    Value server, name, index;
    Number id;
    bool like = false;
    using K = keys::GlobalVariableHistory::Key;
    std::uint32_t rc = WalkKeys<keys::GlobalVariableHistory>(
        filters, true,
        [&](K key, const CQZFilter& f) -> std::uint32_t {
          const char* v = f.GetValue();
          switch (key) {
            case K::kSERVERID:
              server.Keep(v, 10);
              return 0;
            case K::kID:
              id.Keep(f);
              return 0;
            case K::kNAME:
              name.Keep(v, 100);
              like = EqualsNoCase(f.GetOperator(), "LIKE");
              return 0;
            case K::kINDEX:
              index.Keep(v, 10);
              return 0;
            case K::kCOLUMNS:
              return Columns(&out.columns, v);
            case K::kUnknown:
              return 0;
          }
          return 0;
        },
        [](const char* missing) {
          return EqualsNoCase(missing, keys::NameOf<keys::GlobalVariableHistory>(K::kSERVERID))
                     ? ServerIDIsNull(missing)
                     : Fail(QZ_ERROR_INVALID_FILTERXML);
        });
    if (rc != 0) return rc;
    if (!server.seen) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "ServerID is NULL\n");
    std::string cond;
    const std::string n = Q(name.text);
    if (id.value != 0) {
      cond = " AND a.grlvntdataid = " + id.Text();
    } else if (!name.seen) {
      return Fail(QZ_ERROR_INVALID_FILTERXML);
    } else if (like) {
      cond = " AND a.name like '" + n + "' ";
    } else if (!index.seen) {
      cond = " AND a.name = '" + n + "' ";
    } else if (index.text == "*") {
      cond = " AND (a.name = '" + n + "' OR a.name like '#" + n + ".%%' ) ";
    } else {
      cond = " AND a.name = '#" + n + "." + Q(index.text) + "' ";
    }
    if (FormsMarker(cond)) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A value forms a value marker\n");
    if ((rc = out.Set(1173, {server.text, cond})) != 0) return rc;
    return out.Write(nullptr, nullptr, pulQueryID, ppszParams, pulParamsLen, ppszColumns, pulColumnsLen, nullptr);
  });
}

std::uint32_t CMFQuery::MakeGetParticipantsQuery(const char* szServerID, const char* szFilterXML, ULONG* pulArchive,
                                                 ULONG* pulQueryID, char** ppszParams, ULONG* pulParamsLen,
                                                 char** ppszColumns, ULONG* pulColumnsLen, char* szRecordSetName) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    ListOut out;
    int kind = 0;
    if (EqualsNoCase(filters.GetRecordName(), "QZParticipant")) {
      kind = 1;
      out.recordSet = "QZParticipants";
    } else if (EqualsNoCase(filters.GetRecordName(), "QZGroupParticipant")) {
      kind = 2;
      out.recordSet = "QZGroupParticipants";
    } else {
      return Fail(QZ_ERROR_INVALID_FILTERXML);
    }
    std::string server = Cut(szServerID, 10);
    Value id, process, sequence, type, member;
    bool byType = false;
    std::string env = "O";
    using K = keys::Participants::Key;
    std::uint32_t rc = WalkKeys<keys::Participants>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kID:
          if (EqualsNoCase(f.GetOperator(), "IN")) {
            id.Keep(v, QZ_MF_TEXT_SIZE - 1);
            if (!IsQuotedLiteralList(id.text.c_str(), false)) {
              return FailWhy(QZ_ERROR_INVALID_FILTERXML, "ID IN takes 'id','id',...\n");
            }
          } else {
            id.seen = true;
            id.text = "'" + Q(Cut(v, 10)) + "'";
          }
          return 0;
        case K::kSERVERID:
          server = Cut(v, 10);
          return 0;
        case K::kPROCESSID:
          process.Keep(v, 10);
          return 0;
        case K::kACTIVITYSEQUENCE:
          sequence.Keep(v, 10);
          return 0;
        case K::kCOLUMNS:
          return Columns(&out.columns, v);
        case K::kTYPE:
          type.Keep(v, QZ_MF_TYPE_SIZE - 1);
          return 0;
        case K::kMEMBERID:
          member.Keep(v, 10);
          return 0;
        case K::kORDER:
          byType = EqualsNoCase(v, "TYPE");
          return 0;
        case K::kISARCHIVE:
          out.archive = EqualsNoCase(v, "TRUE");
          return 0;
        case K::kENVIRONMENTTYPE:
          env = Cut(v, 10);
          return 0;
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    const bool o = EnvOperational(env);
    if (kind == 1) {
      rc = out.Set(byType ? 2015 : 1033, {server, process.text, sequence.text});
    } else if (member.seen && type.seen && type.text == "LA") {
      rc = out.Set(1532, {member.text, member.text, member.text});
    } else if (member.seen && type.seen) {
      rc = out.Set(o ? 1530 : 1128, {type.text, member.text});
    } else if (type.seen && !id.seen) {
      rc = out.Set(o ? 1536 : 1121, {type.text});
    } else if (type.seen) {
      rc = out.Set(o ? 1542 : 1131, {id.text, type.text});
    } else if (id.seen) {
      rc = out.Set(o ? 1538 : 1032, {id.text});
    }
    if (rc != 0) return rc;
    return out.Write(nullptr, pulArchive, pulQueryID, ppszParams, pulParamsLen, ppszColumns, pulColumnsLen,
                     szRecordSetName);
  });
}

std::uint32_t CMFQuery::MakeGetAttachmentQuery(const char* szFilterXML, char* szInputServerID, ULONG* pulArchive,
                                               ULONG* pulQueryID, char** ppszParams, ULONG* pulParamsLen,
                                               char** ppszColumns, ULONG* pulColumnsLen) {
  if (IsEmpty(szFilterXML)) return NullFilter();
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    ListOut out;
    out.archive = filters.GetLocation() == 2;
    Value server, process;
    bool allTypes = false;
    using K = keys::Attachments::Key;
    std::uint32_t rc = WalkKeys<keys::Attachments>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kSERVERID:
          server.Keep(v, 10);
          return 0;
        case K::kPROCESSID:
          process.Keep(v, 10);
          return 0;
        case K::kCOLUMNS:
          return Columns(&out.columns, v);
        case K::kALLTYPE:
          allTypes = EqualsNoCase(v, "TRUE");
          return 0;
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    if (!server.seen || !process.seen) return Fail(QZ_ERROR_INVALID_FILTERXML);
    out.inputServer = server.text;
    out.haveInputServer = true;
    if ((rc = out.Set(allTypes ? 1037 : 1027, {server.text, process.text})) != 0) return rc;
    return out.Write(szInputServerID, pulArchive, pulQueryID, ppszParams, pulParamsLen, ppszColumns, pulColumnsLen,
                     nullptr);
  });
}

std::uint32_t CMFQuery::MakeResGroupsQuery(const char* /*szUserID*/, const char* /*szUserServerID*/,
                                           const char* szFilterXML, ULONG* pulArchive, char* szParams,
                                           ULONG ulParamsSize, char* szColumns, ULONG* pulQueryID) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    Value server;
    Number group, process, definition;
    bool archive = false;
    std::string columns;
    bool haveColumns = false;
    using K = keys::ResponseGroups::Key;
    std::uint32_t rc = WalkKeys<keys::ResponseGroups>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kSERVERID:
          server.Keep(v, 10);
          return 0;
        case K::kRESPONSEGROUPID:
          group.Keep(f);
          return 0;
        case K::kPROCESSID:
          process.Keep(f);
          return 0;
        case K::kPROCESSDEFINITIONID:
          definition.Keep(f);
          return 0;
        case K::kCOLUMNS:
          if (!IsColumnList(v, false)) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "COLUMNS\n");
          columns = Cut(v, QZ_MF_TEXT_SIZE - 1);
          haveColumns = true;
          return 0;
        case K::kISARCHIVE:
          archive = EqualsNoCase(v, "TRUE");
          return 0;
        case K::kFOLDERSERVERID:  // accepted and not used
        case K::kFOLDERID:
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    if (!server.seen) return Fail(QZ_ERROR_INVALID_FILTERXML);
    ListOut out;
    if (process.seen && group.seen) {
      rc = out.Set(1055, {server.text, process.Text(), group.Text()});
    } else if (process.seen) {
      rc = out.Set(2000, {server.text, process.Text()});
    } else if (definition.seen && group.seen) {
      rc = out.Set(2005, {server.text, definition.Text(), group.Text()});
    } else if (definition.seen) {
      rc = out.Set(2010, {server.text, definition.Text()});
    } else {
      return Fail(QZ_ERROR_INVALID_FILTERXML);
    }
    if (rc == 0) rc = PutFixed(out.params, szParams, ulParamsSize);
    if (rc != 0) return rc;
    if (pulQueryID != nullptr) *pulQueryID = out.id;
    if (pulArchive != nullptr) *pulArchive = archive ? 1 : 0;
    if (haveColumns && szColumns != nullptr) PutHolder(szColumns, QZ_MF_TEXT_SIZE, columns);
    return 0;
  });
}

std::uint32_t CMFQuery::MakeAppDefinitionQuery(const char* szServerID, const char* szFilterXML, ULONG* pulArchive,
                                               ULONG* pulQueryID, char** ppszParams, ULONG* pulParamsLen,
                                               char** ppszColumns, ULONG* pulColumnsLen) {
  if (IsEmpty(szFilterXML)) return NullFilter();
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    ListOut out;
    out.archive = filters.GetLocation() == 2;
    Value server, id, version, folderServer, folder, projectFolder;
    std::string env = "O";
    char final = 'T';
    using K = keys::AppDefinitions::Key;
    std::uint32_t rc = WalkKeys<keys::AppDefinitions>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kSERVERID:
          server.Keep(v, 10);
          return 0;
        case K::kID:
          id.Keep(v, 10);
          return 0;
        case K::kVERSION:
          version.Keep(v, 10);
          return 0;
        case K::kFOLDERSERVERID:
          folderServer.Keep(v, 10);
          return 0;
        case K::kFOLDERID:
          folder.Keep(v, 10);
          return 0;
        case K::kPROJECTFOLDERID:
          projectFolder.Keep(v, 10);
          return 0;
        case K::kENVIRONMENTTYPE:
          env = Cut(v, 10);
          return 0;
        case K::kISFINAL:
          final = EqualsNoCase(v, "FALSE") ? 'F' : EqualsNoCase(v, "ALLTYPE") ? 'A' : 'T';
          return 0;
        case K::kCOLUMNS:
          return Columns(&out.columns, v);
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    const std::string finalText = final == 'A' ? "%" : std::string(1, final);
    const std::string caller = Cut(szServerID, 10);
    const bool o = EnvOperational(env);
    if (version.seen && !caller.empty()) {
      rc = out.Set(1071, {server.text, version.text});
    } else if (id.seen && !caller.empty()) {
      const std::string finalCond =
          final == 'A' ? " AND isfinal LIKE '%' " : std::string(" AND isfinal = '") + final + "' ";
      const std::string cond = " " + finalCond + " AND envtype = '" + Q(env) + "' ";
      if (FormsMarker(cond)) return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A value forms a value marker\n");
      rc = out.Set(3033, {caller, id.text, cond});
    } else if (folder.seen && folderServer.seen && o) {
      rc = out.Set(1180, {folderServer.text, folder.text, finalText, folderServer.text, folder.text, finalText});
    } else if (folder.seen && folderServer.seen) {
      rc = out.Set(1178, {folderServer.text, folder.text, finalText});
    } else if (projectFolder.seen && folderServer.seen && o) {
      rc = out.Set(1181, {folderServer.text, projectFolder.text, finalText});
    } else if (projectFolder.seen && folderServer.seen && final == 'A') {
      rc = out.Set(1198, {folderServer.text, projectFolder.text, "%"});
    } else if (projectFolder.seen && folderServer.seen) {
      rc = out.Set(1200, {folderServer.text, projectFolder.text, finalText});
    } else {
      return Fail(QZ_ERROR_INVALID_FILTERXML);
    }
    if (rc != 0) return rc;
    return out.Write(nullptr, pulArchive, pulQueryID, ppszParams, pulParamsLen, ppszColumns, pulColumnsLen, nullptr);
  });
}

// A completion-date bound of a purge: the leading part of the date-time
// form "YYYY/MM/DD hh:mm:ss" (at least the year), digits and separators at
// their places only, so that it compares as the stored texts do.
static bool IsPurgeDate(const std::string& text) {
  static const char kForm[] = "dddd/dd/dd dd:dd:dd";
  if (text.size() < 4 || text.size() > sizeof kForm - 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
  }
  return true;
}

std::uint32_t CMFQuery::MakePurgeFolderQuery(const char* szFilterXML, ULONG* pulQueryID, char* pcFolderType,
                                             char* szFolderID, char** ppszCondition, ULONG* pulConditionLen) {
  if (IsEmpty(szFilterXML)) return Fail(QZ_ERROR_INVALID_FILTERXML);
  return Guard([&]() -> std::uint32_t {
    CQZFilters filters(szFilterXML);
    if (filters.GetCount() == 0) return Fail(QZ_ERROR_INVALID_FILTERXML);
    char type = pcFolderType ? *pcFolderType : 0;
    Value folder, start, end, first, last;
    using K = keys::Purge::Key;
    std::uint32_t rc = WalkKeys<keys::Purge>(filters, true, [&](K key, const CQZFilter& f) -> std::uint32_t {
      const char* v = f.GetValue();
      switch (key) {
        case K::kFOLDERTYPE:
          if (EqualsNoCase(v, "PROCESSINSTANCE")) {
            type = 'I';
          } else if (EqualsNoCase(v, "PROCESSARCHIVE")) {
            type = 'S';
          } else {
            return Fail(QZ_ERROR_INVALID_FILTERXML);
          }
          return 0;
        case K::kFOLDERID:
          folder.Keep(v, 11);
          return 0;
        case K::kCOMPLETEDDATESTART:
          start.Keep(v, QZ_MF_DATE_SIZE - 1);
          return 0;
        case K::kCOMPLETEDDATEEND:
          end.Keep(v, QZ_MF_DATE_SIZE - 1);
          return 0;
        case K::kPROCESSIDSTART:
          first.Keep(v, 11);
          return 0;
        case K::kPROCESSIDEND:
          last.Keep(v, 11);
          return 0;
        case K::kUnknown:
          return 0;
      }
      return 0;
    });
    if (rc != 0) return rc;
    // Every value enters the condition only once it passed its check: ids
    // as numbers of at most ten digits, dates in the date-time form.
    for (const Value* id : {&folder, &first, &last}) {
      if (id->seen && (!IsDigits(id->text.c_str()) || id->text.empty() || id->text.size() > 10)) {
        return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A folder or process id takes up to ten digits\n");
      }
    }
    for (const Value* date : {&start, &end}) {
      if (date->seen && !IsPurgeDate(date->text)) {
        return FailWhy(QZ_ERROR_INVALID_FILTERXML, "A completion date takes the form YYYY/MM/DD hh:mm:ss\n");
      }
    }
    // The states of the instances: finished ones ('A', 'C', 'T') live in
    // archive folders, every other state in instance folders.
    std::string cond;
    if (type == 'I') {
      cond = " state not in ('A', 'C', 'T')";
      if (folder.seen) cond += " and instfldrid = " + folder.text;
    } else if (type == 'S') {
      cond = " state in ('A', 'C', 'T')";
      if (folder.seen) cond += " and archivefldrid = " + folder.text;
    } else if (folder.seen) {
      cond = " (instfldrid = " + folder.text + " or archivefldrid = " + folder.text + ")";
    } else {
      return Fail(QZ_ERROR_INVALID_FILTERXML);
    }
    if (start.seen) cond += " and cmpltdtime >= '" + start.text + "'";
    if (end.seen) cond += " and cmpltdtime <= '" + end.text + "'";
    if (first.seen) cond += " and procid >= " + first.text;
    if (last.seen) cond += " and procid <= " + last.text;
    if ((rc = PutHeap(cond, ppszCondition, pulConditionLen)) != 0) return rc;
    if (pulQueryID != nullptr) *pulQueryID = 401030;
    if (pcFolderType != nullptr) *pcFolderType = type;
    if (folder.seen) PutHolder(szFolderID, QZ_MF_ID_SIZE, folder.text);
    return 0;
  });
}
