// Record-set editing and write-back: rows are added, changed through their
// fields and marked deleted or skipped; the changes go back to one table as
// insert, update and delete statements whose values are all bound ("%s"
// markers and a parameter text of values separated by the character 11).
//
// Write-back of a batch runs in one transaction (the caller's when one is
// open); the record set's row marks are cleared only once the statements
// succeeded and the transaction committed, and a failure leaves the record
// set as it was. A changed row is found by the key it has in the database;
// a NULL key matches with "is null"; a row added and deleted again is never
// written.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/support/qzlog.h"

namespace {

// The array of these entries ends with a null table name, and FindPrimeInfo stops there, so new
// entries must go before that last pair.
struct PrimeInfo {
  const char* lpszTableName;
  const char* lpszKeyList;
};

// Key columns of every table written back through record sets. The rows of
// most tables belong to one server of the installation (several servers
// share one database): their key begins with svrid, so that writing back
// one server's row never changes the row of another server with the same
// numbers.
const PrimeInfo lphsPrimeInfo[] = {
    {"apptmplt", "svrid, appid"},
    {"conddef", "svrid, procdefid, conddefseq"},
    {"rlvntdatadef", "svrid, procdefid, rlvntdatadefseq"},
    {"paramdef", "svrid, procdefid, actdefseq, paramdefseq"},
    {"procappdef", "svrid, procdefid, procappdefseq"},
    {"procdef", "svrid, procdefid"},
    {"actdef", "svrid, procdefid, actdefseq"},
    {"actappdef", "svrid, procdefid, actdefseq, actappdefseq"},
    {"deadline", "svrid, procid, deadlineseq"},
    {"transdef", "svrid, procdefid, transdefseq"},
    {"excptdef", "svrid, procdefid, excptdefseq"},
    {"prtcpdef", "svrid, procdefid, actdefseq, prtcpdefseq"},
    {"checkout", "svrid, type, nodeid"},
    {"auditinfo", "procid, execseq"},
    {"svr", "svrid"},
    {"dmn", "dmnid"},
    {"rlvntdata", "svrid, procid, rlvntdataseq"},
    {"param", "svrid, procid, actseq, paramseq"},
    {"id", "svrid, keystr"},
    {"cond", "svrid, procid, condseq"},
    {"prtcp", "svrid, procid, actseq, prtcpseq"},
    {"fldrlist", "fldrid"},
    {"fldrmemberlist", "fldrid, memberid"},
    {"act", "svrid, procid, actseq"},
    {"actloop", "svrid, procid, actseq"},
    {"event", "svrid, procid, eventseq"},
    {"jobtitle", "jobtitleid"},
    {"member", "memberid"},
    {"memberinfo", "memberid"},
    {"procs", "svrid, procid"},
    {"witem", "svrid, procid, witemseq"},
    {"usrgrpprtcp", "usrgrpid, prtcp"},
    {"cmnt", "svrid, procid, cmntseq"},
    {"trans", "svrid, procid, transseq"},
    {"usrsession", "memberid"},
    {"procapp", "svrid, procid, procappseq"},
    {"actapp", "svrid, procid, actseq, actappseq"},
    {"attach", "svrid, procid, attachseq"},
    {"resp", "svrid, procid, respgrpseq, respseq"},
    {"respgrp", "svrid, procid, respgrpseq"},
    {"respdef", "svrid, procdefid, respgrpdefseq, respdefseq"},
    {"respgrpdef", "svrid, procdefid, respgrpdefseq"},
    {"appcheckout", "svrid, procid, mapid"},
    {"excpt", "svrid, procid, excptseq"},
    {"queueerrlog", "svrid, execdtime, filename"},
    {"witemapp", "svrid, procid, witemseq, witemappseq"},
    {"cal", "caldtime"},
    {"procdeffileinfo", "svrid, procdefid"},
    {"procfileinfo", "svrid, procid"},
    {"parentmember", "memberid, parentid"},
    {"sample", "field1"},
    {"cbdata", "procid, actseq"},
    {"sign", "signid"},
    {"va_appmap", "svrid, procid, appinstid"},
    {"va_verlink", "svrid, procid, appinstid, appverseqfrom, appverseqto"},
    {"va_appvermap", "svrid, procid, appinstid, appverseq"},
    {"va_appmap", "svrid, procid, appinstid"},
    {"va_svr", "svrid"},
    {"orgmanagerlist", "svrid, memberid, managerid"},
    {"fldrmanagerlist", "svrid, fldrid, managerid"},
    {"vistrellist", "type, id"},
    {"sso", "memberid, svcsvrid, svctype"},
    {"witemti", "svrid, procid, witemseq, fromseq"},
    {"calhead", "memberid, dayofweek"},
    {"membercal", "memberid, caldtime"},
    {"drlvntdataval", "svrid, orgprocdefid, rlvntdatadefname"},
    {"grdauditinfo", "grlvntdataid, execseq"},
    // A global variable's row is written back by its id alone: a client's
    // request rows may carry another or no server id.
    {"grlvntdata", "grlvntdataid"},
    {"mdtmplt", "mdtmpltid"},
    {"mditem", "mdtmpltid, mditemseq"},
    {"parentmdtmplt", "parentmdtmpltid, mdtmpltid"},
    {"membermd", "memberid, membermdseq"},
    {"mdatadef", "svrid, procdefid, mdatadefseq"},
    {"mdata", "svrid, procid, mdataseq"},
    {"publishfldr", "fldrid, svrid, publishfldrid"},
    {"enumdata", "mdtmpltid, mditemseq, enumdataseq"},
    {"ldapauditinfo", "packageid, execseq"},
    {"corvaneform_wsdl", "component_name"},
    {"map_app2wscomp", "svr_id, app_id"},
    {"queueprocs", "svrid, qid, queueseq"},
    {"queuewitem", "svrid, qid, queueseq"},
    {"eventdef", "svrid, procdefid, eventdefseq"},
    {"actloopdef", "svrid, procdefid, actdefseq"},
    {"cpdef", "svrid, procdefid, cpdefseq"},
    {"cp", "svrid, procid, cpseq"},
    {"CompleteTasks", "TaskID"},
    {"CompleteSubTasks", "TaskID, SubTaskID"},
    {"CompleteResponses", "TaskID, SubTaskID"},
    {"CompleteDTaskerAudit", "TaskID, SubTaskID"},
    {"CompleteTaskAssociation", "TaskID, SubTaskID"},
    {"completetaskprtcp", "taskid, subtaskid, prtcp, kind"},
    {"completetaskapprovers", "taskid, seq"},
    {"CompleteTasksAux", "TaskID"},
    {"CompleteSubTasksAux", "TaskID, SubTaskID"},
    {"plantask", "procid, taskid"},
    {"plangoal", "procid, goalid"},
    {"plantasklimitedassignee", "procid, taskid, taskassigneeid"},
    {"planprtcp", "procid, prtcpkind, prtcpid"},
    {"planreminder", "procid, prtcpkind, prtcpid, taskid, reminderid"},
    {"plantaskaux", "procid, taskid"},
    {"plansubtask", "procid, taskid, subtaskid"},
    {"plansubtaskaux", "procid, taskid, subtaskid"},
    {"plansubtaskprtcp", "procid, taskid, subtaskid, subtaskprtcpid"},
    {"tabdef", "svrid, tabdefid"},
    {"tabparamdef", "svrid, tabdefid, paramseq"},
    {"proctabdef", "svrid, orgprocdefid, type, tabdefid"},
    {"Correspondence", "ProcID, CorrespondenceSeq"},
    {"procslink", "procid, linkseq"},
    {nullptr, nullptr},
};

// Compares without regard to case, so "ACT" finds the entry of "act". The first matching entry
// wins, and the result points into the constant table, so nobody frees it.
const PrimeInfo* FindPrimeInfo(const char* table) {
  for (const PrimeInfo* p = lphsPrimeInfo; p->lpszTableName != nullptr; ++p) {
    if (strcasecmp(p->lpszTableName, table) == 0) return p;
  }
  return nullptr;
}

// Key names of a key list: split at commas, blanks and tabs dropped.
std::vector<std::string> SplitKeyList(const char* list) {
  // The vector starts with one empty name so that names.back() exists for the first character.
  // "svrid, procid" gives {"svrid", "procid"}.
  std::vector<std::string> names(1);
  for (const char* p = list; *p; ++p) {
    if (*p == ',') {
      names.emplace_back();
    } else if (*p != ' ' && *p != '\t') {
      names.back() += *p;
    }
  }
  // Drops the empty name left by an empty list or a trailing comma: "" gives no names and "a,"
  // gives {"a"}. An empty name between two commas would stay.
  if (names.back().empty()) names.pop_back();
  return names;
}

// Table and column names are written into statements as they are, so they
// must be plain identifiers.
bool IsIdentifier(const char* name) {
  // The zero byte of an empty name is not a letter, so an empty name fails here like a null one.
  // The cast to unsigned char is needed because isalpha is undefined for negative char values.
  if (name == nullptr || !(std::isalpha(static_cast<unsigned char>(*name)) || *name == '_')) {
    return false;
  }
  for (const char* p = name + 1; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isalnum(c) && c != '_' && c != '$' && c != '#') return false;
  }
  return true;
}

// The statement and batch lines follow their switch files as they are at
// each statement.
bool StatementLines() { return GetDebugFlag("_DEBUG_QZDBO") || GetDebugFlag("_DEBUG_QZDBO_RECORDSET"); }
bool BatchLines() { return GetDebugFlag("_DEBUG_QZDBO_BATCH") != 0; }

// Values may hold secrets (passwords of members): debug lines give their
// number, never the values.
std::string ParamSummary(const char* params) {
  if (params == nullptr) return "NULL";
  if (*params == '\0') return "0 value(s)";
  std::size_t n = 1;
  // One more than the number of separators: "a", separator, "b" counts as 2. A single empty value
  // also makes an empty text and so is reported above as 0; the number serves debug lines and
  // decides nothing.
  for (const char* p = params; *p; ++p) n += *p == kDBParamSeparator;
  return std::to_string(n) + " value(s)";
}

enum class WriteKind { kNone, kInsert, kUpdate, kDelete };

// Chooses the statement from the row's status mark and the caller's mask. qgAffectAll is 3 and
// shares no bit with the insert, update and delete bits, so it is compared as a whole: 8 | 16 = 24
// writes added and changed rows, while 3 | 8 = 11 is not "all" and writes added rows alone. The
// values 1, 2 and 4 by themselves select no row.
WriteKind KindFor(char status, QgAffectEnum affect) {
  const std::uint32_t mask = affect;
  const bool all = mask == qgAffectAll;
  if (status == kRowUpdated && (all || (mask & qgAffectUpdate))) return WriteKind::kUpdate;
  if (status == kRowAdded && (all || (mask & qgAffectInsert))) return WriteKind::kInsert;
  if (status == kRowDeleted && (all || (mask & qgAffectDelete))) return WriteKind::kDelete;
  return WriteKind::kNone;
}

}  // namespace

void KeepStoredRow(VY_RESULT_STRUCT* rs, const char* row) {
  // An added row has no counterpart in the database, so there is no earlier key to remember for
  // it.
  if (rs == nullptr || row == nullptr || row[0] == kRowAdded) return;
  // The copy is filed under the current record number, so row must be the current record's row,
  // and the call must come before its bytes change.
  std::uint32_t rec = rs->ulCurrentRecordNo;
  // The first copy stays. A later change of the same row must not replace it, because AddWhere
  // needs the key the database still holds, not one from between two edits.
  if (rs->mStoredRows.count(rec) != 0) return;
  rs->mStoredRows.emplace(rec, std::string(row, rs->ulTotalFieldLen));
}

// The write-back machinery, with access to the record set's internals.
struct RecordSetWriter {
  // One statement and its parameter text.
  struct Statement {
    // An empty sql means that there is nothing to write; LogMade and Queue both pass over such a
    // statement.
    std::string sql;
    std::string params;      // values joined by the character 11
    bool bAnyValue = false;  // params holds a value (which may be empty)
  };

  // Every column's value of a row.
  static std::uint32_t ColumnValues(VY_RESULT_STRUCT* rs, const char* row,
                                    std::vector<DBValue>* values) {
    return DecodeRow(rs->lpFieldInfo, reinterpret_cast<const std::uint8_t*>(row), values);
  }

  static std::string ValueText(const FIELDINFO& f, const DBValue& v) {
    // The cast to 32 bits makes a number with the top bit set print as a positive one: -1 becomes
    // 4294967295. This test must come before the integer test, which would print the sign.
    if (IsUnsignedIntField(f)) return std::to_string(static_cast<std::uint32_t>(v.lNumber));
    if (f.wFieldType == DBFT_INTEGER || f.wFieldType == DBFT_SMALLINT) {
      return std::to_string(v.lNumber);
    }
    return v.text;
  }

  // Adds one value's marker to sql and its text to params. A value that
  // holds the separator or a zero byte cannot travel as one value: 1225.
  static std::uint32_t AddValue(const FIELDINFO& f, const DBValue& v, const char* marker,
                                const char* quotedMarker, const char* nullText,
                                Statement* st) {
    // A NULL goes into the statement text and adds neither a marker nor a parameter, so markers
    // and values stay equal in number. The caller passes the wording that fits the place: " is
    // null " in a condition, " = null " in a set list, "null" among inserted values.
    if (v.bNull) {
      st->sql += nullText;
      return 0;
    }
    std::string text = ValueText(f, v);
    // A separator inside a value would split it in two and shift the values after it to the wrong
    // markers. A zero byte would cut the parameter text short, since Queue hands it over as a C
    // string.
    if (text.find(kDBParamSeparator) != std::string::npos ||
        text.find('\0') != std::string::npos) {
      xERR(__FILE__, __LINE__, "Value of column %s cannot be bound: %d = %s\n", f.szFieldName,
           QZ_INVALID_VALUE, QZErrorName(QZ_INVALID_VALUE));
      return QZ_INVALID_VALUE;
    }
    // The bare marker is for DBFT_INTEGER alone; the other types, DBFT_SMALLINT among them, take
    // the quoted one.
    st->sql += f.wFieldType == DBFT_INTEGER ? marker : quotedMarker;
    // The test is bAnyValue and not whether params is empty, because the first value may itself be
    // empty. The values "" and "x" must give a separator followed by "x"; testing for an empty
    // text would give just "x", one value for two markers.
    if (st->bAnyValue) st->params += kDBParamSeparator;
    st->params += text;
    st->bAnyValue = true;
    return 0;
  }

  // Column indexes of the current row's changed columns, in column order.
  static std::vector<unsigned long> ChangedColumns(CDRecordSet& set, const char* row) {
    std::vector<unsigned long> out;
    CDFields* fields = set.fields.get();
    if (fields == nullptr || row == nullptr) return out;
    for (unsigned long i = 0; i < fields->GetItemCount(); ++i) {
      CDField* f = fields->GetItemByIndex(i);
      // A column with slot size 0 is passed over before its start byte is read, so that byte is
      // not taken for this column's mark. SetCurrentStatus leaves out the same columns when it
      // marks a whole row.
      if (GetSlotSize(set.m_lpResHandle->lpFieldInfo[i]) == 0) continue;
      // The mark sits in the first byte of the column's slot in the row. The index i counts the
      // fields and lpFieldInfo alike, so both must keep the same column order.
      if (row[f->GetStartByte()] == kFieldDirty) out.push_back(i);
    }
    return out;
  }

  // Clears the column marks but not the row status in row[0]. The page is marked changed so that
  // FlushPage writes the cleared marks to the page file; otherwise the old marks would return when
  // the page is read again.
  static void ClearDirtyBytes(CDRecordSet& set, char* row, const std::vector<unsigned long>& cols) {
    for (unsigned long i : cols) row[set.fields->GetItemByIndex(i)->GetStartByte()] = 0;
    set.m_lpResHandle->bDirtyPage = true;
  }

  // Names cannot be bound as values, so they are checked before they become part of the statement
  // text. Key names are checked when the statement will have a where part; a null table name fails
  // as well.
  static std::uint32_t CheckNames(CDRecordSet& set, const char* table,
                                  const std::vector<unsigned long>& cols, bool withKeys) {
    bool ok = IsIdentifier(table);
    for (unsigned long i : cols) ok = ok && IsIdentifier(set.m_lpResHandle->lpFieldInfo[i].szFieldName);
    for (std::uint16_t k = 0; withKeys && k < set.m_uwPrimeFieldCnt; ++k) {
      ok = ok && IsIdentifier(set.m_primefieldlist[k].GetName());
    }
    if (!ok) {
      xERR(__FILE__, __LINE__, "Table or column name of %s is not a plain name: %d = %s\n",
           table ? table : "NULL", QZ_INVALID_VALUE, QZErrorName(QZ_INVALID_VALUE));
      return QZ_INVALID_VALUE;
    }
    return 0;
  }

  // " where k1 = %s  and k2 is null " with the key values of the row as the
  // database holds it.
  static std::uint32_t AddWhere(CDRecordSet& set, const char* row, Statement* st) {
    VY_RESULT_STRUCT* rs = set.m_lpResHandle.get();
    // An update or delete without a condition would hit the whole table, so a record set without
    // key columns gets an error here instead of a statement with no where part.
    if (set.m_uwPrimeFieldCnt == 0) return QZ_DB_NO_PRIMARY_KEY_FIELD;
    // The lookup uses the current record number, so the record set must stand on the row being
    // written. If procid was changed from 5 to 7, the kept copy still holds 5 and the update sets
    // procid to 7 where procid is 5.
    auto stored = rs->mStoredRows.find(rs->ulCurrentRecordNo);
    // keyRow may point into the string kept in mStoredRows, so that entry must not be erased until
    // the values are decoded.
    const char* keyRow = stored != rs->mStoredRows.end() ? stored->second.data() : row;
    std::vector<DBValue> values;
    std::uint32_t rc = ColumnValues(rs, keyRow, &values);
    if (rc != 0) return rc;
    st->sql += " where ";
    for (std::uint16_t k = 0; k < set.m_uwPrimeFieldCnt; ++k) {
      CDField& key = set.m_primefieldlist[k];
      // GetIndex counts columns from 1, while lpFieldInfo and values count from 0.
      std::size_t col = key.GetIndex() - 1u;
      if (k > 0) st->sql += " and ";
      st->sql += key.GetName();
      // A text key svrid and an integer key procid give " where svrid = '%s'  and procid = %s ".
      // The key values are appended to the same parameter text as earlier set values and therefore
      // follow them, as their markers do.
      rc = AddValue(rs->lpFieldInfo[col], values[col], " = %s ", " = '%s' ", " is null ", st);
      if (rc != 0) return rc;
    }
    return 0;
  }

  static std::uint32_t MakeInsert(CDRecordSet& set, const char* table, const char* row,
                                  Statement* st) {
    std::vector<unsigned long> cols = ChangedColumns(set, row);
    // Columns without a dirty mark are left out of the statement. With none marked, sql stays
    // empty and the call still succeeds.
    if (cols.empty()) return 0;
    // An insert has no where part, so the key names need no check.
    std::uint32_t rc = CheckNames(set, table, cols, false);
    if (rc != 0) return rc;
    VY_RESULT_STRUCT* rs = set.m_lpResHandle.get();
    std::vector<DBValue> values;
    if ((rc = ColumnValues(rs, row, &values)) != 0) return rc;
    st->sql = std::string("insert into ") + table + " ( ";
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i > 0) st->sql += ",";
      st->sql += rs->lpFieldInfo[cols[i]].szFieldName;
    }
    st->sql += " ) values (";
    // The values follow in the order of the column list. An integer column a with 7 and a text
    // column b with "xy" give "insert into t ( a,b ) values ( %s , '%s'  ) " and the parameters 7
    // and xy.
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i > 0) st->sql += ",";
      rc = AddValue(rs->lpFieldInfo[cols[i]], values[cols[i]], " %s ", " '%s' ", "null", st);
      if (rc != 0) return rc;
    }
    st->sql += " ) ";
    return 0;
  }

  static std::uint32_t MakeUpdate(CDRecordSet& set, const char* table, const char* row,
                                  Statement* st) {
    std::vector<unsigned long> cols = ChangedColumns(set, row);
    if (cols.empty()) return 0;
    std::uint32_t rc = CheckNames(set, table, cols, true);
    if (rc != 0) return rc;
    VY_RESULT_STRUCT* rs = set.m_lpResHandle.get();
    std::vector<DBValue> values;
    if ((rc = ColumnValues(rs, row, &values)) != 0) return rc;
    st->sql = std::string("update ") + table + " set ";
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i > 0) st->sql += ",";
      st->sql += rs->lpFieldInfo[cols[i]].szFieldName;
      // The new values come from the row in memory, while AddWhere may take the key from the
      // stored copy. Setting integer a to 9 where integer id is 4 gives the parameters 9 and 4, in
      // the order of their markers.
      rc = AddValue(rs->lpFieldInfo[cols[i]], values[cols[i]], " = %s ", " = '%s' ", " = null ",
                    st);
      if (rc != 0) return rc;
    }
    return AddWhere(set, row, st);
  }

  static std::uint32_t MakeDelete(CDRecordSet& set, const char* table, const char* row,
                                  Statement* st) {
    // No column list is passed because a delete uses the key columns alone; dirty marks on the row
    // do not matter.
    std::uint32_t rc = CheckNames(set, table, {}, true);
    if (rc != 0) return rc;
    st->sql = std::string("delete from ") + table;
    return AddWhere(set, row, st);
  }

  // Works on the row at the current position, so the caller must be on the right record first. The
  // statement passed in must be fresh, because AddValue appends to its parameter text.
  static std::uint32_t Make(CDRecordSet& set, WriteKind kind, const char* table, Statement* st) {
    char* row = CurrentRow(set.m_lpResHandle.get());
    if (row == nullptr) return QZ_DB_NO_RECORD;
    switch (kind) {
      case WriteKind::kInsert: return MakeInsert(set, table, row, st);
      case WriteKind::kUpdate: return MakeUpdate(set, table, row, st);
      case WriteKind::kDelete: return MakeDelete(set, table, row, st);
      default: return 0;
    }
  }

  static void LogMade(WriteKind kind, const Statement& st) {
    if (st.sql.empty() || !StatementLines()) return;
    const char* label = kind == WriteKind::kInsert   ? "RECORDSET-INSERT"
                        : kind == WriteKind::kUpdate ? "RECORDSET-UPDATE"
                                                     : "RECORDSET-DELETE";
    // The statement text can be logged as it is because it holds markers in place of values; the
    // parameters appear as their number.
    xDBG(1, __FILE__, __LINE__, "%s: query [%s], param [%s]\n", label, st.sql.c_str(),
         ParamSummary(st.params.c_str()).c_str());
  }

  // Queues the statement (its text, then its parameter text).
  static std::uint32_t Queue(CDUtil* queue, const Statement& st) {
    // An empty statement puts nothing in the queue. Otherwise both texts go in, the parameter text
    // even when empty, because SendSQLStmt reads the queue strictly in pairs.
    if (st.sql.empty()) return 0;
    std::uint32_t rc = queue->AddString(st.sql.c_str());
    if (rc == 0) rc = queue->AddString(st.params.c_str());
    return rc;
  }

  // Positions on record rec (1-based, within the set) in mode 0.
  static std::uint32_t Goto(CDRecordSet& set, std::uint32_t rec) {
    VY_RESULT_STRUCT* rs = set.m_lpResHandle.get();
    // The page is loaded before the record number changes, so after an error the position still
    // fits the page in memory. A load can replace the rows in memory, so row pointers taken before
    // this call must be fetched again.
    std::uint32_t rc = set.LoadPageOf(rec);
    if (rc != 0) return rc;
    rs->ulCurrentRecordNo = rec;
    rs->bInitialized = true;
    set.CheckCurrentStatus();
    return 0;
  }

  // Back to a remembered position; a position outside the rows needs no page.
  static void Restore(CDRecordSet& set, std::uint32_t rec, QgEditModeEnum status) {
    VY_RESULT_STRUCT* rs = set.m_lpResHandle.get();
    if (rs == nullptr) return;
    // Position 0 and positions past the last record have no page and are set directly. When the
    // page of a real record cannot be loaded, the present position stays, so the record number
    // does not name a row outside the page in memory.
    if (rec >= 1 && rec <= rs->ulTotalRecordCnt && set.LoadPageOf(rec) != 0) return;
    rs->ulCurrentRecordNo = rec;
    set.m_CurrentStatus = status;
  }

  // Runs the queued statements: in a transaction of its own when none is
  // open on the connection.
  static std::uint32_t SendInTransaction(CDRecordSet& set, CDUtil* queue, unsigned long* affected) {
    CDConnection* conn = set.m_activeConnection;
    if (conn == nullptr) return QZ_DB_NO_SESSION;
    // A transaction begun here is rolled back by the scope unless committed.
    CDSessionScope db(conn);
    // When the caller's transaction is already open, this method neither begins nor commits one;
    // commit or rollback stays with the caller.
    const bool own = !conn->IsTransactionStarted();
    if (own) {
      std::uint32_t rc = db.Begin();
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "BeginTransaction() = %d\n", static_cast<int>(rc));
        return rc;
      }
    }
    std::uint32_t rc = set.SendSQLStmt(queue, affected);
    if (rc == 0 && own) {
      rc = db.Commit();
      if (rc != 0) xERR(__FILE__, __LINE__, "CommitTransaction() = %d\n", static_cast<int>(rc));
    }
    return rc;
  }

  // After a commit: the written rows are what the database holds. With
  // bClean their marks go (a deleted row stays hidden as skipped).
  static std::uint32_t Settle(CDRecordSet& set, const std::vector<std::uint32_t>& written, int bClean) {
    VY_RESULT_STRUCT* rs = set.m_lpResHandle.get();
    std::uint32_t first = 0;
    for (std::uint32_t rec : written) {
      // The kept copy goes whether or not marks are cleaned: the database now holds the new key,
      // and a later update must look for that one.
      rs->mStoredRows.erase(rec);
      // Cleaning takes the value 1 exactly. With another value the marks stay, and a further
      // write-back would write the same rows again.
      if (bClean != 1) continue;
      std::uint32_t rc = Goto(set, rec);
      char* row = rc == 0 ? CurrentRow(rs) : nullptr;
      if (row == nullptr) {
        // The statements have already run at this point, so one unreachable row does not stop the
        // cleaning of the others. The first error is kept and returned at the end.
        if (first == 0) first = rc ? rc : std::uint32_t(QZ_DB_NO_RECORD);
        continue;
      }
      row[0] = row[0] == kRowDeleted ? kRowSkipped : kRowUnchanged;
      // The list of changed columns is taken from this row after Goto, since the page and the row
      // pointer may differ from those used when the statement was made.
      ClearDirtyBytes(set, row, ChangedColumns(set, row));
      rs->sUnwrittenDeletes.erase(rec);
      rs->bDirtyPage = true;
    }
    return first;
  }

  // Writes back the current record, or with batch every record of the set.
  static std::uint32_t WriteBack(CDRecordSet& set, QgAffectEnum affect, const char* table,
                                 unsigned long* affected, int bClean, bool batch) {
    if (affected) *affected = 0;
    VY_RESULT_STRUCT* rs = set.m_lpResHandle.get();
    if (rs == nullptr) return QZ_DB_NO_RECORD;
    const std::uint32_t startRec = rs->ulCurrentRecordNo;
    const QgEditModeEnum startStatus = set.m_CurrentStatus;
    std::uint32_t rc = 0;
    std::uint32_t first = startRec, last = startRec;
    if (batch) {
      // Hidden rows count here because a deleted row still needs its delete statement. An empty
      // set is no error: the batch succeeds with 0 rows affected.
      rc = set.MoveFirstUsingSkipFlag(0);
      if (rc == QZ_DB_NO_RECORD) return 0;
      if (rc != 0) return rc;
      first = 1;
      last = rs->ulTotalRecordCnt;
    } else if (CurrentRow(rs) == nullptr) {
      return QZ_DB_NO_RECORD;
    }
    // An error here keeps the loop from starting and leads to Restore below. The table must
    // therefore have known key columns even when the rows are merely to be inserted.
    rc = set.GetPrimaryKeyInfo(table);
    CDUtil queue;
    std::vector<std::uint32_t> written;
    // The statements for the whole range are made before the first is sent. If the value of record
    // 40 cannot be bound, the changes of records 1 to 39 are not sent either.
    for (std::uint32_t rec = first; rc == 0 && rec <= last; ++rec) {
      // Make and AddWhere both rely on the current position, so the record set has to move to rec
      // before the status is read.
      if ((rc = Goto(set, rec)) != 0) break;
      char status = CurrentRow(rs)[0];
      WriteKind kind = KindFor(status, affect);
      if (kind == WriteKind::kNone) continue;
      if (kind == WriteKind::kDelete && rs->sUnwrittenDeletes.count(rec) != 0) {
        // Added and deleted again: the database never had it.
        written.push_back(rec);
        continue;
      }
      Statement st;
      if ((rc = Make(set, kind, table, &st)) != 0) break;
      LogMade(kind, st);
      if ((rc = Queue(&queue, st)) != 0) break;
      written.push_back(rec);
    }
    // With nothing queued no transaction is opened and no connection is needed; Settle still
    // handles records that are on the list without a statement.
    if (rc == 0 && queue.GetCount() > 0) rc = SendInTransaction(set, &queue, affected);
    if (rc != 0) {
      // SendSQLStmt may already have counted statements that ran before the failing one; a failed
      // write-back reports 0 instead.
      if (affected) *affected = 0;
      Restore(set, startRec, startStatus);
      return rc;
    }
    rc = Settle(set, written, bClean);
    Restore(set, startRec, startStatus);
    // Settle may have changed the mark of the starting row, so the remembered status can be out of
    // date and is checked again.
    set.CheckCurrentStatus();
    // Before the first and after the last record there is no row to take a status from, so the
    // remembered one is put back.
    if (startRec == 0 || startRec > rs->ulTotalRecordCnt) set.m_CurrentStatus = startStatus;
    return rc;
  }
};

// ---- row status ------------------------------------------------------------------

std::uint32_t CDRecordSet::AddNew() {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  if (rs == nullptr) return QZ_DB_NO_RECORD;
  try {
    // Hidden rows must count here: the new record goes after the very last one, even if that one
    // is deleted or skipped. QZ_DB_NO_RECORD just means that the set is empty.
    std::uint32_t rc = MoveLastUsingSkipFlag(0);
    if (rc != 0 && rc != QZ_DB_NO_RECORD) return rc;
    if (rs->ulTotalRecordCnt == 0) {
      // The first row of an empty set begins page 1.
      rs->bInitialized = true;
      rs->ulCurrentPageNo = 1;
      rs->ulStartRecordNo = 1;
      rs->ulEndRecordNo = 0;
      rs->ulRecordCnt = 0;
      rs->ulCurrentRecordNo = 0;
      if (rs->ulTotalPageCnt == 0) rs->ulTotalPageCnt = 1;
    } else {
      rs->ulCurrentRecordNo = rs->ulTotalRecordCnt;
      if (rs->ulPageSize > 0 && rs->ulRecordCnt >= rs->ulPageSize) {
        // The last page is full: it goes to its file and a new page begins.
        rc = FlushPage(rs);
        // Leaving before the counters below change keeps the full page in memory, with its numbers
        // intact, when it cannot be written.
        if (rc != 0) return rc;
        rs->ulRecordCnt = 0;
        rs->ulCurrentPageNo += 1;
        rs->ulTotalPageCnt = std::max(rs->ulTotalPageCnt, rs->ulCurrentPageNo);
        // The new page starts out empty, with its end one below its start. At page size 200 with
        // 200 records, page 2 gets start 201 and end 200, and the increments below make it 201 to
        // 201.
        rs->ulStartRecordNo = rs->ulCurrentRecordNo + 1;
        rs->ulEndRecordNo = rs->ulCurrentRecordNo;
        std::memset(rs->lpszCurrentBuff.data(), 0, rs->lpszCurrentBuff.size());
      }
    }
    if (rs->ulRecordCnt >= rs->ulMaxBufferIndex) {
      // Grows by 1 to 10 rows, so there is room for at least the new one. An unsized buffer gets
      // 10; one of 13 rows at record 13 gets 10 - 3 = 7 more and ends at 20; at record 20 it gets
      // another 10.
      std::uint32_t grow = rs->ulMaxBufferIndex == 0 ? 10 : 10 - (rs->ulCurrentRecordNo % 10);
      try {
        ResizeRows(rs, rs->ulMaxBufferIndex + grow);
      } catch (const std::bad_alloc&) {
        xERR(__FILE__, __LINE__, "VyRealloc() = %d\n", QZ_INSUFFICIENT_MEMORY);
        return QZ_INSUFFICIENT_MEMORY;
      }
    }
    // The counters rise together after the resizing, so a lack of memory there does not leave a
    // record counted that has no row.
    rs->ulEndRecordNo += 1;
    rs->ulRecordCnt += 1;
    rs->ulCurrentRecordNo += 1;
    // The row is fetched after the resizing, which can move the rows in memory. The index counts
    // from 0 within the page, hence the - 1.
    char* row = ResultRow(rs, rs->ulRecordCnt - 1);
    // The zeros also clear the first byte of the column slots, so a new row begins without dirty
    // marks, and an insert will name just the columns marked afterwards.
    std::memset(row, 0, rs->ulTotalFieldLen);
    row[0] = kRowAdded;
    rs->ulTotalRecordCnt += 1;
    rs->ulTotalRecordCntExceptSkip += 1;
    rs->bDirtyPage = true;
    // Entries left under this record number would belong to another row: AddWhere would take a
    // wrong key, or WriteBack would withhold a needed delete.
    rs->mStoredRows.erase(rs->ulCurrentRecordNo);
    rs->sUnwrittenDeletes.erase(rs->ulCurrentRecordNo);
    m_CurrentStatus = qgEditAdd;
    m_ulRecordCnt = rs->ulTotalRecordCnt;
    return 0;
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// Marks the row and nothing more: it keeps its place and its record number, and the database is
// not touched until a write-back. The result is 0 even without a current row.
std::uint32_t CDRecordSet::Delete() {
  SetCurrentStatus(qgEditDelete);
  return 0;
}

std::uint32_t CDRecordSet::SetCurrentStatus(QgEditModeEnum mode) {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  char* row = CurrentRow(rs);
  if (row == nullptr) return QZ_DB_NO_RECORD;
  const char old = row[0];
  const bool oldHidden = old == kRowDeleted || old == kRowSkipped;
  // This count follows visible rows, so it changes when a row crosses between visible and hidden.
  // From 5, a delete gives 4, skipping the same row leaves 4, and marking it updated gives 5
  // again.
  std::uint32_t& shown = rs->ulTotalRecordCntExceptSkip;
  switch (mode) {
    case qgEditNone:
    case qgEditUpdate:
    case qgEditAdd:
      // A row that is there already is marked, not counted again: only
      // AddNew makes a new record.
      row[0] = StatusOfEditMode(mode);
      if (oldHidden) ++shown;
      break;
    case qgEditDelete:
      row[0] = kRowDeleted;
      // The test for more than 0 keeps the unsigned count from wrapping around.
      if (!oldHidden && shown > 0) --shown;
      break;
    case qgEditSkip:
      row[0] = kRowSkipped;
      if (!oldHidden && shown > 0) --shown;
      break;
    // Marks the row as added with every stored column dirty, so that its insert carries the whole
    // row and not just the fields changed before. This is how an existing row can be written as a
    // new one.
    case qgEditAddAll:
      row[0] = kRowAdded;
      for (unsigned long i = 0; fields && i < fields->GetItemCount(); ++i) {
        if (GetSlotSize(rs->lpFieldInfo[i]) == 0) continue;
        row[fields->GetItemByIndex(i)->GetStartByte()] = kFieldDirty;
      }
      break;
    default:
      break;
  }
  // An added row deleted again is never written; any other mark makes it a
  // row like the others.
  if (row[0] == kRowDeleted && old == kRowAdded) {
    // A second delete of the same row finds old already deleted and takes neither branch, so the
    // entry made by the first delete stays.
    rs->sUnwrittenDeletes.insert(rs->ulCurrentRecordNo);
  } else if (row[0] != kRowDeleted) {
    rs->sUnwrittenDeletes.erase(rs->ulCurrentRecordNo);
  }
  rs->bDirtyPage = true;
  // Taken from the mark now in the row, not from mode, so both agree even when several modes share
  // one mark, as qgEditAddAll and an added row do.
  m_CurrentStatus = EditModeOfStatus(row[0]);
  return 0;
}

// Resets the row status but leaves the dirty marks of the columns; GetUpdatedFields with bClean is
// what clears those.
std::uint32_t CDRecordSet::CleanCurrentStatus() {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  if (char* row = CurrentRow(rs)) {
    row[0] = kRowUnchanged;
    rs->bDirtyPage = true;
  }
  m_CurrentStatus = qgEditNone;
  return 0;
}

void CDRecordSet::ForgetStoredRow() {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  // Without the kept copy AddWhere falls back to the row in memory, so the next update or delete
  // looks for the key values the row holds then.
  if (rs != nullptr) rs->mStoredRows.erase(rs->ulCurrentRecordNo);
}

std::uint32_t CDRecordSet::ReSync() {
  VY_RESULT_STRUCT* rs = m_lpResHandle.get();
  // Skip mode 0 is needed because skip mode would pass over the deleted rows this method is
  // looking for.
  std::uint32_t rc = MoveFirstUsingSkipFlag(0);
  if (rc != 0) return rc;
  // Deleted and skipped rows are both left out of the shown count, so the
  // counts stay as they are.
  while (rs->ulCurrentRecordNo <= rs->ulTotalRecordCnt) {
    char* row = CurrentRow(rs);
    if (row != nullptr && row[0] == kRowDeleted) {
      // KindFor selects no statement for a skipped row, so a delete not yet written back is
      // dropped here. Write the deletes back first if the database is to follow.
      row[0] = kRowSkipped;
      rs->sUnwrittenDeletes.erase(rs->ulCurrentRecordNo);
      rs->bDirtyPage = true;
    }
    // The loop ends when this move goes past the last record, so after success the record set
    // stands behind its last row and the caller has to position it again.
    rc = MoveNextUsingSkipFlag(0);
    if (rc != 0) return rc;
  }
  return 0;
}

// ---- changed columns and keys -------------------------------------------------

std::uint32_t CDRecordSet::GetUpdatedFields(unsigned short* lpuwFieldCnt,
                                            CDField** pp_UpdatedFields, int bClean) {
  try {
    if (lpuwFieldCnt) *lpuwFieldCnt = 0;
    if (pp_UpdatedFields) *pp_UpdatedFields = nullptr;
    VY_RESULT_STRUCT* rs = m_lpResHandle.get();
    char* row = CurrentRow(rs);
    if (rs == nullptr || row == nullptr) return 0;
    std::vector<unsigned long> cols = RecordSetWriter::ChangedColumns(*this, row);
    if (!cols.empty() && pp_UpdatedFields) {
      // The array belongs to the caller, who releases it with delete[]. With no changed column the
      // pointer stays null and the count is 0.
      auto* list = new CDField[cols.size()];
      for (std::size_t i = 0; i < cols.size(); ++i) list[i].Initialize(rs, cols[i]);
      *pp_UpdatedFields = list;
    }
    if (lpuwFieldCnt) *lpuwFieldCnt = static_cast<unsigned short>(cols.size());
    // Cleaning does not depend on the output pointers, so the statement makers can pass null for
    // both just to clear the marks.
    if (bClean) RecordSetWriter::ClearDirtyBytes(*this, row, cols);
    return 0;
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::GetPrimaryKeyInfo(const char* lpszTableName) {
  const PrimeInfo* info = lpszTableName ? FindPrimeInfo(lpszTableName) : nullptr;
  if (info == nullptr) {
    xERR(__FILE__, __LINE__, "No key columns known for table %s: %d = %s\n",
         lpszTableName ? lpszTableName : "NULL", QZ_INVALID_VALUE, QZErrorName(QZ_INVALID_VALUE));
    return QZ_INVALID_VALUE;
  }
  try {
    std::vector<std::string> names = SplitKeyList(info->lpszKeyList);
    // A record set read without the server column is written back by the
    // rest of the key, as it always was.
    unsigned long at = 0;
    // This applies to svrid in first place alone; another missing key column makes
    // SetPrimaryKeyInfo fail. "svrid, procid" becomes "procid", while "svrid" by itself leaves no
    // key, and AddWhere then refuses updates and deletes.
    if (!names.empty() && names.front() == "svrid" && (!fields || fields->GetItemIndex("svrid", &at) != 0)) {
      names.erase(names.begin());
    }
    std::unique_ptr<CDField[]> keys(new CDField[names.size()]);
    // These temporary fields carry names only; SetPrimaryKeyInfo looks the names up and builds
    // fields bound to the result.
    for (std::size_t i = 0; i < names.size(); ++i) keys[i].PutName(names[i].c_str());
    return SetPrimaryKeyInfo(static_cast<unsigned short>(names.size()), keys.get());
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
}

std::uint32_t CDRecordSet::SetPrimaryKeyInfo(unsigned short uwFieldCnt, CDField* pdbFieldList) {
  // A key list, once set, stays: later calls return 0 and change nothing, even for another table.
  // A list set by the caller before a write-back is therefore the one that is used.
  if (m_primefieldlist) return 0;
  try {
    VY_RESULT_STRUCT* rs = m_lpResHandle.get();
    std::unique_ptr<CDField[]> keys(new CDField[uwFieldCnt ? uwFieldCnt : 1]);
    for (unsigned short i = 0; i < uwFieldCnt; ++i) {
      const char* name = pdbFieldList[i].GetName();
      unsigned long index = 0;
      if (rs == nullptr || !fields || fields->GetItemIndex(name, &index) != 0) {
        xERR(__FILE__, __LINE__, "Field[%s] does not exist in RS file.\n", name);
        return QZ_DB_NO_PRIMARY_KEY_FIELD;
      }
      keys[i].Initialize(rs, index);
    }
    // The list is moved in after every name was found, so a failed call leaves no partial key
    // behind and can be repeated.
    m_primefieldlist = std::move(keys);
    m_uwPrimeFieldCnt = uwFieldCnt;
    return 0;
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

// ---- statements ---------------------------------------------------------------------

std::uint32_t CDRecordSet::MakeInsertStmt(CDUtil* queue, const char* lpszTableName, int bClean) {
  try {
    RecordSetWriter::Statement st;
    std::uint32_t rc = RecordSetWriter::Make(*this, WriteKind::kInsert, lpszTableName, &st);
    if (rc == 0) rc = RecordSetWriter::Queue(queue, st);
    if (rc != 0) return rc;
    RecordSetWriter::LogMade(WriteKind::kInsert, st);
    // The marks go after the statement is in the queue, so a failure leaves the changes recorded.
    // The row status stays, and the statement is not sent here: that takes a later SendSQLStmt
    // with the same queue.
    if (bClean) GetUpdatedFields(nullptr, nullptr, 1);
    return 0;
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::MakeUpdateStmt(CDUtil* queue, const char* lpszTableName, int bClean) {
  try {
    RecordSetWriter::Statement st;
    // Unlike WriteBack, this does not look up the key columns. GetPrimaryKeyInfo or
    // SetPrimaryKeyInfo must have run before, or AddWhere returns QZ_DB_NO_PRIMARY_KEY_FIELD and
    // nothing is queued.
    std::uint32_t rc = RecordSetWriter::Make(*this, WriteKind::kUpdate, lpszTableName, &st);
    if (rc == 0) rc = RecordSetWriter::Queue(queue, st);
    if (rc != 0) return rc;
    RecordSetWriter::LogMade(WriteKind::kUpdate, st);
    if (bClean) GetUpdatedFields(nullptr, nullptr, 1);
    return 0;
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::MakeDeleteStmt(CDUtil* queue, const char* lpszTableName) {
  try {
    RecordSetWriter::Statement st;
    // Needs the key columns set beforehand, as an update does. The row's mark is not consulted or
    // changed, so the current row need not be marked deleted.
    std::uint32_t rc = RecordSetWriter::Make(*this, WriteKind::kDelete, lpszTableName, &st);
    if (rc == 0) rc = RecordSetWriter::Queue(queue, st);
    if (rc != 0) return rc;
    RecordSetWriter::LogMade(WriteKind::kDelete, st);
    return 0;
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::SendSQLStmt(CDUtil* queue, unsigned long* lpulAffectedCnt) {
  try {
    if (lpulAffectedCnt) *lpulAffectedCnt = 0;
    if (queue == nullptr) return 0;
    if (m_activeConnection == nullptr) return QZ_DB_NO_SESSION;
    for (;;) {
      const char* sql = queue->GetString();
      // No further statement text means the queue is used up, which is the normal end; a statement
      // without its parameter text is an error.
      if (sql == nullptr) return 0;
      const char* params = queue->GetString();
      if (params == nullptr) return QZ_DB_NO_PARAMETER_TEXT;
      ULONG count = 0;
      std::uint32_t rc = m_activeConnection->Execute(sql, params, &count, nullptr, true, false);
      if (BatchLines()) {
        xDBG(1, __FILE__, __LINE__, "BATCH, Execute(SQL=[%s], Param=[%s]) = %d (%lu row(s) updated)\n",
             sql, ParamSummary(params).c_str(), static_cast<int>(rc), count);
      }
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "Execute() = %d\n", static_cast<int>(rc));
        // Statements before the failing one have already run, and the affected count includes
        // them. No transaction is opened here, so undoing them takes one around this call, as
        // SendInTransaction provides.
        return rc;
      }
      if (lpulAffectedCnt) *lpulAffectedCnt += count;
    }
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::UpdateCurrentRecord(QgAffectEnum affect, const char* lpszTableName,
                                               unsigned long* lpulAffectedCnt, int bClean) {
  try {
    return RecordSetWriter::WriteBack(*this, affect, lpszTableName, lpulAffectedCnt, bClean,
                                      false);
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::UpdateBatch(QgAffectEnum affect, const char* lpszTableName,
                                       unsigned long* lpulAffectedCnt, int bClean) {
  try {
    return RecordSetWriter::WriteBack(*this, affect, lpszTableName, lpulAffectedCnt, bClean, true);
  } catch (...) {
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CDRecordSet::UpdateBatch(QgAffectEnum affect, const char* lpszTableName, int bClean) {
  return UpdateBatch(affect, lpszTableName, nullptr, bClean);
}

char* CDRecordSet::GetString(const char* lpszValue) {
  // Builds the quoted text, for example 'O''Neil' from O'Neil. A null value gives a pair of
  // quotes, the same as an empty one.
  std::string out = "'";
  if (lpszValue != nullptr) {
    for (const char* p = lpszValue; *p; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      // The ranges are the lead bytes of Shift-JIS. The test of p[1] keeps a lead byte at the very
      // end from pulling in the closing zero, after which the loop would run past the text; such a
      // byte is copied alone.
      if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && p[1] != '\0') {
        // Lead byte of a double-byte character: the pair goes as it is.
        out += *p;
        out += *++p;
        continue;
      }
      out += *p;
      if (*p == '\'') out += '\'';
    }
  }
  out += '\'';
  // The extra byte is for the closing zero, which the copy below includes.
  char* text = static_cast<char*>(VyMalloc(static_cast<ULONG>(out.size() + 1)));
  if (text == nullptr) return nullptr;
  std::memcpy(text, out.c_str(), out.size() + 1);
  return text;
}
