/*
 * Writes an empty record-set file for each listed database table and builds the fixed layout used
 * for object lists. InitializeBlankRecordSetFiles opens one session and passes it with each table
 * entry to MakeBlankFile, which runs a select that should match no row, saves the result to a
 * temporary file and copies that over the table's blank file. Separately, GetQZObjectsRS creates a
 * record set from the schema text of GetQZObjectsSchema, which needs no database and is put
 * together on first use.
 */
#include "server/daemon/blank_rs_files.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

namespace {

// szFormat is used as a printf format with the table name as its single argument, so it must hold
// exactly one %s, and a literal percent sign would have to be doubled.
struct BlankTable {
  const char* szTableName;
  const char* szFormat;
};

// A condition no row meets; the tables whose key columns are listed use
// them instead. Later entries of a table replace the file of earlier ones.
// Every entry is a table of this schema: the domain table (dmn) and the
// member-parent table (parentmember) of older layouts are not, and nothing
// opens a blank file of theirs, so they are not listed (a start logs no
// failure for a table that was never there).
constexpr const char* kNoRow = "select * from %s where 1 = 0";

// The 77 entries name 75 tables, because grlvntdata and va_appmap stand here twice. For grlvntdata
// the second statement, with grlvntdataid alone, makes the file that remains. A condition on key
// columns gives an empty file only as long as no row carries those key values. The quoted '?' is
// an ordinary one-character text, not a parameter marker.
constexpr BlankTable kBlankTables[] = {
    {"apptmplt", kNoRow},
    {"conddef", kNoRow},
    {"eventdef", kNoRow},
    {"rlvntdatadef", kNoRow},
    {"paramdef", kNoRow},
    {"procappdef", kNoRow},
    {"procdef", "select * from %s where svrid = '0' and procdefid = 0"},
    {"actdef", kNoRow},
    {"actappdef", kNoRow},
    {"actloopdef", kNoRow},
    {"deadline", kNoRow},
    {"transdef", kNoRow},
    {"excptdef", kNoRow},
    {"prtcpdef", kNoRow},
    {"checkout", "select * from %s where svrid = '0' and type = '?' and nodeid = '0'"},
    {"auditinfo", kNoRow},
    {"svr", "select * from %s where svrid = '0'"},
    {"rlvntdata", kNoRow},
    {"grlvntdata", "select * from %s where svrid = '0' and grlvntdataid = 0"},
    {"param", kNoRow},
    {"id", kNoRow},
    {"cond", kNoRow},
    {"prtcp", kNoRow},
    {"fldrlist", kNoRow},
    {"fldrmemberlist", kNoRow},
    {"act", "select * from %s where procid = 0 and actseq = 0"},
    {"actloop", kNoRow},
    {"event", kNoRow},
    {"jobtitle", kNoRow},
    {"member", "select * from %s where memberid = '0'"},
    {"procs", kNoRow},
    {"witem", "select * from %s where svrid = '0' and procid = 0 and witemseq = 0"},
    {"usrgrpprtcp", kNoRow},
    {"cmnt", kNoRow},
    {"trans", kNoRow},
    {"usrsession", kNoRow},
    {"procapp", kNoRow},
    {"actapp", kNoRow},
    {"attach", kNoRow},
    {"resp", kNoRow},
    {"respgrp", kNoRow},
    {"respdef", kNoRow},
    {"respgrpdef", kNoRow},
    {"appcheckout", kNoRow},
    {"excpt", kNoRow},
    {"queueerrlog", "select * from %s where svrid = '0' and execdtime = '1990-01-01 00:00:01' and filename = '0'"},
    {"witemapp", kNoRow},
    {"cal", kNoRow},
    {"procdeffileinfo", kNoRow},
    {"procfileinfo", kNoRow},
    {"cbdata", kNoRow},
    {"sign", kNoRow},
    {"va_appmap", kNoRow},
    {"va_verlink", kNoRow},
    {"va_appvermap", kNoRow},
    {"va_appmap", kNoRow},
    {"va_svr", kNoRow},
    {"orgmanagerlist", kNoRow},
    {"fldrmanagerlist", kNoRow},
    {"vistrellist", kNoRow},
    {"sso", "select * from %s where memberid = '?' and svcsvrid = '?' and svctype = '?'"},
    {"memberinfo", "select * from %s where memberid = '?'"},
    {"witemti", kNoRow},
    {"calhead", "select * from %s where memberid = '?'"},
    {"membercal", kNoRow},
    {"drlvntdataval", "select * from %s where orgprocdefid = 0 and rlvntdatadefname = '?'"},
    {"grdauditinfo", kNoRow},
    {"grlvntdata", "select * from %s where grlvntdataid = 0"},
    {"mdtmplt", kNoRow},
    {"mditem", kNoRow},
    {"parentmdtmplt", kNoRow},
    {"mdatadef", kNoRow},
    {"mdata", kNoRow},
    {"publishfldr", kNoRow},
    {"enumdata", kNoRow},
    {"cpdef", kNoRow},
    {"cp", kNoRow},
};
// Adding or removing an entry stops the build until this number is changed too.
static_assert(sizeof kBlankTables / sizeof kBlankTables[0] == 77);

bool Debug() { return GetDebugFlag("_DEBUG_QZSDBUT") != 0; }

// One table: statement, save, copy over the blank file.
void MakeBlankFile(CDConnection& conn, const BlankTable& t) {
  // The longest statement, the one for queueerrlog, has about 100 characters, so the buffer leaves
  // ample room.
  char sql[512];
  std::snprintf(sql, sizeof sql, t.szFormat, t.szTableName);
  ULONG affected = 0;
  CDRecordSet* rs = nullptr;
  std::uint32_t rc = conn.Execute(sql, &affected, &rs);
  if (rc != 0 || rs == nullptr) {
    xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d, TableName = [%s]\n", static_cast<int>(rc), t.szTableName);
    // A failed call may still have handed back a record set; deleting a null pointer does nothing.
    delete rs;
    return;
  }
  char tmp[QZ_TEMP_NAME_SIZE] = "";
  rc = rs->Save(tmp);
  // Freed before the result of Save is looked at, so both outcomes release it.
  delete rs;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDRecordSet::Save() = %d, TableName = [%s]\n", static_cast<int>(rc), t.szTableName);
    // tmp started out empty, so a name in it means that Save had already chosen a file, which may
    // be left on disk.
    if (tmp[0] != '\0') unlink(tmp);
    return;
  }
  char blank[1024] = "";
  GetBlankRSFileName(t.szTableName, blank);
  // The blank file is touched only after a complete save, so a failed statement or save leaves the
  // earlier file in place.
  rc = QZCopyFile(tmp, blank);
  if (rc != 0) xERR(__FILE__, __LINE__, "QZCopyFile(%s,%s) = %d\n", tmp, blank, static_cast<int>(rc));
  // The temporary file goes whether or not the copy worked.
  unlink(tmp);
}

}  // namespace

std::uint32_t InitializeBlankRecordSetFiles() {
  if (Debug()) xDBG(1, __FILE__, __LINE__, "InitializeBlankRecordSetFiles() START\n");
  std::printf("Making blank recordset files ...\n");
  std::fflush(stdout);
  CDSessionScope conn;
  std::uint32_t rc = 0;
  while ((rc = conn.Open()) == QZ_ERROR_PIPE_OPEN) sleep(1);
  // The loop above ends with 0 or with an error other than QZ_ERROR_PIPE_OPEN, so whatever is left
  // here is not retried.
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::OpenSession() = %d\n", static_cast<int>(rc));
    if (Debug()) xDBG(1, __FILE__, __LINE__, "InitializeBlankRecordSetFiles() END = %d\n", static_cast<int>(rc));
    return rc;
  }
  sleep(1);
  // MakeBlankFile reports nothing back: a table that fails is logged there, the next one follows,
  // and the function still returns 0.
  for (const BlankTable& t : kBlankTables) MakeBlankFile(*conn.get(), t);
  std::printf("Making blank recordset files SUCCESS\n");
  std::fflush(stdout);
  if (Debug()) xDBG(1, __FILE__, __LINE__, "InitializeBlankRecordSetFiles() END = %d\n", 0);
  return 0;
}

const char* GetQZObjectsSchema() {
  // The returned pointer refers to this buffer and stays valid for the life of the process, so
  // callers must not free it.
  static char schema[1024];
  static std::once_flag once;
  // Threads that arrive during the first call wait until the text is complete, so none of them
  // sees half of it.
  std::call_once(once, [] {
    struct Field {
      const char* name;
      int size;
      int nullable;
    };
    static constexpr Field kFields[] = {{"svrid", 10, 1},  {"id", 10, 0},    {"parentid", 10, 1},
                                        {"type", 1, 1},    {"name", 100, 1}, {"state", 1, 1},
                                        {"folderid", 10, 1}, {"publishfolderid", 10, 1},
                                        {"auth", 10, 1},   {"etcinfo", 10, 1}};
    constexpr int kVariant = 12;
    // The text begins with the number of fields, written by hand; it must be changed together with
    // kFields.
    int n = std::snprintf(schema, sizeof schema, "%10d", 10);
    for (const Field& f : kFields) {
      // Each field is its name's length, the name, kVariant, the size and the nullable digit, with
      // no separators. For svrid, size 10 and nullable 1 run together as "101"; for name, 100 and
      // 1 become "1001". The whole text takes 382 characters. snprintf returns the length it
      // wanted to write, so n is a usable offset only while the text fits the buffer.
      n += std::snprintf(schema + n, sizeof schema - static_cast<std::size_t>(n), "%10d%s%10d%10d%d",
                         static_cast<int>(std::char_traits<char>::length(f.name)), f.name, kVariant, f.size,
                         f.nullable);
    }
    if (Debug()) xDBG(1, __FILE__, __LINE__, "QZObjectsSchema-[%s]\n", schema);
  });
  return schema;
}

std::uint32_t GetQZObjectsRS(CDRecordSet** ppRS) {
  if (ppRS == nullptr) return QZ_INVALID_VALUE;
  *ppRS = new (std::nothrow) CDRecordSet(GetQZObjectsSchema());
  // The nothrow form of new gives null when memory runs out, so the caller gets a code and a null
  // pointer instead of a bad_alloc from this allocation.
  if (*ppRS == nullptr) {
    xERR(__FILE__, __LINE__, "(%lu) memory allocation = %d\n", static_cast<unsigned long>(sizeof(CDRecordSet)),
         static_cast<int>(QZ_INSUFFICIENT_MEMORY));
    return QZ_INSUFFICIENT_MEMORY;
  }
  return 0;
}
