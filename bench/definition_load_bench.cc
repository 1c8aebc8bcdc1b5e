// Loading a process definition and reading a process variable, each beside
// the same work done directly in the same run:
//   definition_load  CEXMLFc::CompXMLParse of a gzip-compressed definition
//                    of 60 activities, then FillDataToRS of every table it
//                    holds into record sets; beside the same gzip bytes
//                    inflated in memory and parsed by a bare Xerces DOM
//                    parser. Goal: ratio <= 2.
//   variable_lookup  the first CQZEng::wGetRlvntDataValue of an instance
//                    (the engine object's variable cache empty: one read of
//                    the instance's variables through qzoraexe, then the
//                    lookup); beside one libpq select of the same rows with
//                    the catalogue's statement. Goal: ratio <= 3.
// Counters: ratio = engine time / direct time for the same work. The
// ratios are printed again at the end with their goals.
// variable_lookup needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets
// both); definition_load needs neither.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "adapter_launch.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/xml_codec.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/xml_util.h"

namespace {

using qzbench::Clock;

// ---- the definition -------------------------------------------------------------

// One table of the definition: its code, element name and the attributes
// every row element carries (also the record set's columns).
struct Table {
  // Key for TableOf and the table argument of FillDataToRS, so the code and the element name in
  // one entry have to belong together.
  UWORD code;
  const char* element;
  // The order here fixes both the order of the attributes in the document and the order of the
  // columns in the record set.
  std::vector<std::string> columns;
};

const std::vector<Table>& Tables() {
  // Built once on first use and kept for the whole run, so the references that TableOf returns
  // stay valid.
  static const std::vector<Table> tables = {
      {300, "ProcDef", {"SvrID", "ProcDefID", "Name", "Dscpt", "OrgProcDefID", "Ver", "EnvType", "PublicationState",
                        "Urgent", "InstFldrID", "ArchiveFldrID", "Creator", "CreatorName", "CreationDTime"}},
      {305, "ActDef", {"ActDefSeq", "Name", "Dscpt", "Type", "CmpltOpt", "RBackOpt", "Priority", "TransType",
                       "JoinType", "ActInfo", "ActAuth", "Deadline", "PlanStartTime", "PlanCmpltTime"}},
      {310, "TransDef", {"TransDefSeq", "Name", "Type", "FromNode", "ToNode", "CondSeq", "EvalOrder"}},
      {315, "ProcAppDef", {"ProcAppDefSeq", "Type", "AppID", "AppVer", "Name", "ExtName", "Dscpt"}},
      {320, "ActAppDef", {"ActDefSeq", "ActAppDefSeq", "Updatable", "InitOption", "ProcAppDefSeq", "AppVer", "AppID"}},
      {325, "CondDef", {"CondDefSeq", "Type", "Expr", "Dscpt"}},
      {335, "ExcptDef", {"ExcptDefSeq", "ActDefSeq", "Type", "RespType", "AlertStartTime", "AlertMsg", "Dscpt"}},
      {340, "PrtcpDef", {"ActDefSeq", "PrtcpDefSeq", "Kind", "Type", "AssignRule", "Prtcp", "MapID", "PrtcpName"}},
      {345, "ParamDef", {"ActDefSeq", "ParamDefSeq", "InOutType", "ToScope", "RlvntDataDefSeq", "RlvntDataDefName"}},
      {350, "RlvntDataDef", {"RlvntDataDefSeq", "RlvntDataDefName", "Scope", "ValueType", "Value", "Dscpt"}},
      {480, "RespGrpDef", {"RespGrpDefSeq", "Name", "Dscpt"}},
      {485, "RespDef", {"RespGrpDefSeq", "RespDefSeq", "DispOrder", "Name"}},
      {700, "EventDef", {"EventDefSeq", "TriggerPoint", "EventType", "TimerType", "TimerTime", "ActDefSeq", "Dscpt"}},
      {800, "ActLoopDef", {"ActDefSeq", "CondDefSeq", "TestTime", "LoopMaxCnt"}},
  };
  return tables;
}

// Asks the callback for a value per column, so an element cannot miss an attribute that its record
// set expects. Values go in unescaped, which means that the callback must return text already
// escaped for XML.
std::string Attrs(const Table& t, const std::function<std::string(const std::string&)>& value) {
  std::string out;
  for (const std::string& c : t.columns) out += " " + c + "=\"" + value(c) + "\"";
  return out;
}

// A code that is not listed yields the first entry, ProcDef, and not an error.
const Table& TableOf(UWORD code) {
  for (const Table& t : Tables()) {
    if (t.code == code) return t;
  }
  return Tables().front();
}

// A definition of 60 activities in the table-row layout of a download.
std::string DefinitionDocument() {
  // The loops below produce 356 row elements over the fourteen tables: among them 60 activities,
  // 70 transitions, 60 participants and 30 variables. Some tables lie in list elements and some
  // directly under ProcDef, so the codec has to find both.
  auto num = [](int n) { return std::to_string(n); };
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition>";
  // Columns without a case of their own, such as Ver or Urgent, get 1.
  d += "<ProcDef" + Attrs(TableOf(300), [](const std::string& c) -> std::string {
         if (c == "Dscpt") return "A process of sixty activities&lt;BR&gt;for the bench";
         if (c == "CreationDTime") return "2024/03/01 09:30:00";
         if (c == "SvrID") return "0000001001";
         return c == "Name" || c == "CreatorName" ? "Bench definition" : "1";
       }) + ">";
  for (int a = 1; a <= 60; ++a) {
    // Columns without a case are filled by the length of their name: ActInfo, with 7 letters, gets
    // N, while CmpltOpt, with 8, gets 0.
    d += "<ActDef" + Attrs(TableOf(305), [&](const std::string& c) -> std::string {
           if (c == "ActDefSeq") return num(a);
           if (c == "Name") return "Activity " + num(a);
           if (c == "Dscpt") return "Step " + num(a) + " of the order&lt;BR&gt;handling";
           if (c == "Type") return a == 1 ? "S" : a == 60 ? "E" : "P";
           return c.size() < 8 ? "N" : "0";
         }) + ">";
    // Every activity has a list with one entry, the first and last included, so the rows of table
    // 320 are spread over sixty lists inside their activities.
    d += "<ActAppDefList><ActAppDef" + Attrs(TableOf(320), [&](const std::string& c) -> std::string {
           return c == "ActDefSeq" ? num(a) : c == "Updatable" || c == "InitOption" ? "T" : "1";
         }) + "/></ActAppDefList></ActDef>";
  }
  for (int t = 1; t <= 70; ++t) {
    d += "<TransDef" + Attrs(TableOf(310), [&](const std::string& c) -> std::string {
           if (c == "TransDefSeq") return num(t);
           // Transitions 1 to 59 chain each activity to the next. The remaining eleven skip one
           // activity: number 60 runs from 1 to 3 and number 70 from 11 to 13, which gives the
           // graph some branches.
           if (c == "FromNode") return num(t > 59 ? t - 59 : t);
           if (c == "ToNode") return num(t > 59 ? t - 57 : t + 1);
           if (c == "Name") return "Transition " + num(t);
           return c == "Type" ? "N" : "0";
         }) + "/>";
  }
  for (int k = 1; k <= 10; ++k) {
    // Condition 3 compares the amount with 300. The comparison sign is written as an entity, since
    // a callback's text is not escaped later.
    d += "<CondDef" + Attrs(TableOf(325), [&](const std::string& c) -> std::string {
           return c == "CondDefSeq" ? num(k) : c == "Type" ? "S" : c == "Expr" ? "amount &gt; " + num(k * 100) : "c";
         }) + "/>";
    // Exception k belongs to activity k, so the first ten activities have one each.
    d += "<ExcptDef" + Attrs(TableOf(335), [&](const std::string& c) -> std::string {
           return c == "ExcptDefSeq" || c == "ActDefSeq" ? num(k) : c == "AlertMsg" ? "late&lt;BR&gt;again" : "D";
         }) + "/>";
  }
  d += "<ProcAppDefList>";
  for (int p = 1; p <= 5; ++p) {
    d += "<ProcAppDef" + Attrs(TableOf(315), [&](const std::string& c) -> std::string {
           return c == "ProcAppDefSeq" ? num(p) : c == "Name" ? "Form " + num(p) : "F";
         }) + "/>";
  }
  d += "</ProcAppDefList><PrtcpDefList>";
  for (int a = 1; a <= 60; ++a) {
    d += "<PrtcpDef" + Attrs(TableOf(340), [&](const std::string& c) -> std::string {
           if (c == "ActDefSeq" || c == "MapID") return num(a);
           if (c == "Prtcp") return "0000000042";
           return c == "PrtcpName" ? "Clerk" : c == "PrtcpDefSeq" ? "1" : "U";
         }) + "/>";
  }
  d += "</PrtcpDefList><ParamDefList>";
  for (int p = 1; p <= 30; ++p) {
    // Parameter 7 belongs to activity 7 and names var7. The count matches the 30 variables written
    // next, so each parameter refers to one that exists.
    d += "<ParamDef" + Attrs(TableOf(345), [&](const std::string& c) -> std::string {
           return c == "ActDefSeq" || c == "ParamDefSeq" || c == "RlvntDataDefSeq" ? num(p)
                  : c == "RlvntDataDefName"                                    ? "var" + num(p)
                                                                               : "I";
         }) + "/>";
  }
  d += "</ParamDefList><RlvntDataDefList>";
  for (int v = 1; v <= 30; ++v) {
    // Even numbers are typed N and odd ones S; variable 4 has the value 28.
    d += "<RlvntDataDef" + Attrs(TableOf(350), [&](const std::string& c) -> std::string {
           if (c == "RlvntDataDefSeq") return num(v);
           if (c == "RlvntDataDefName") return "var" + num(v);
           if (c == "ValueType") return v % 2 == 0 ? "N" : "S";
           return c == "Value" ? num(v * 7) : c == "Dscpt" ? "Variable&lt;BR&gt;" + num(v) : "I";
         }) + "/>";
  }
  d += "</RlvntDataDefList><RespGrpDefList>";
  for (int g = 1; g <= 3; ++g) {
    d += "<RespGrpDef" + Attrs(TableOf(480), [&](const std::string& c) -> std::string {
           return c == "RespGrpDefSeq" ? num(g) : "Decision " + num(g);
         }) + "><RespDefList>";
    for (int r = 1; r <= 3; ++r) {
      // Three answers in each of three groups give nine rows. The group number is repeated on the
      // answer itself, and the same r serves as its sequence and its display order.
      d += "<RespDef" + Attrs(TableOf(485), [&](const std::string& c) -> std::string {
             return c == "RespGrpDefSeq" ? num(g) : c == "Name" ? "Answer " + num(r) : num(r);
           }) + "/>";
    }
    d += "</RespDefList></RespGrpDef>";
  }
  d += "</RespGrpDefList><EventDefList>";
  for (int e = 1; e <= 5; ++e) {
    // Events 10, 20, 30, 40 and 50 hang on the activities with the same numbers.
    d += "<EventDef" + Attrs(TableOf(700), [&](const std::string& c) -> std::string {
           return c == "EventDefSeq" || c == "ActDefSeq" ? num(e * 10) : c == "TimerTime" ? "3600" : "T";
         }) + "/>";
  }
  d += "</EventDefList><ActLoopDefList>";
  for (int l = 1; l <= 3; ++l) {
    // Loops sit on activities 20, 40 and 60, and use conditions 1, 2 and 3, all of which were
    // written above.
    d += "<ActLoopDef" + Attrs(TableOf(800), [&](const std::string& c) -> std::string {
           return c == "ActDefSeq" ? num(l * 20) : c == "TestTime" ? "B" : num(l);
         }) + "/>";
  }
  d += "</ActLoopDefList></ProcDef></ProcessDefinition>\n";
  return d;
}

// An empty record set with the table's columns.
std::unique_ptr<CEData> RecordSetOf(const Table& t) {
  // Writes the record set's header text: the column count in ten places, then for each column its
  // name length in ten places, the name, and type, size and a one-digit flag. RespGrpDef starts
  // with a right-aligned 3, and its column Name is preceded by a right-aligned 4.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(t.columns.size()));
  std::string s = buf;
  for (const std::string& name : t.columns) {
    std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(name.size()));
    s += buf + name;
    // The widths are part of the format, as no separators are written; a changed width would shift
    // all that follows. The longest piece is 21 characters, well within buf.
    std::snprintf(buf, sizeof buf, "%10d%10d%1d", static_cast<int>(DBFT_VARCHAR), 255, 1);
    s += buf;
  }
  auto d = std::make_unique<CEData>(nullptr, t.element);
  d->SetDRecordSet(new CDRecordSet(s.c_str()));
  return d;
}

// The gzip file of the definition and its bytes.
std::string g_gzFile;
std::string g_gzBytes;
// Set by WriteDefinitionFile and used by Inflate to size its output, so the file must be written
// first.
std::size_t g_plainSize = 0;

bool WriteDefinitionFile() {
  // mkdtemp replaces the six X characters in place, hence a writable array and not a string
  // literal.
  char dir[] = "/tmp/qzdefbench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  g_gzFile = std::string(dir) + "/definition.xml.gz";
  const std::string doc = DefinitionDocument();
  g_plainSize = doc.size();
  gzFile gz = gzopen(g_gzFile.c_str(), "wb");
  if (gz == nullptr) return false;
  const bool ok = gzwrite(gz, doc.data(), static_cast<unsigned>(doc.size())) == static_cast<int>(doc.size());
  // Closing writes out the remaining compressed data and the gzip trailer, so it has to happen
  // before the file is read back. Read earlier, the bytes would end too soon.
  gzclose(gz);
  std::ifstream in(g_gzFile, std::ios::binary);
  g_gzBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // An empty read-back also counts as failure, because the direct side of the comparison would
  // have nothing to inflate.
  return ok && !g_gzBytes.empty();
}

// The gzip bytes inflated in memory.
bool Inflate(const std::string& gz, std::string* out) {
  // The plain size is known, so a single inflate call has enough room; the 64 spare bytes keep the
  // output from being exactly full when the stream ends.
  out->resize(g_plainSize + 64);
  z_stream z{};
  // The extra 16 selects the gzip format, which is what gzopen wrote.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  const int rc = inflate(&z, Z_FINISH);
  // Drops the spare bytes, so that the parser is given the document and no zeros after it.
  out->resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// The engine side opens the file and builds its empty record sets inside the measured time, while
// the direct side starts from bytes already in memory. The codec object lives until the iteration
// ends, so its destruction is not measured; the bare parser is destroyed before t3 and is.
void BM_DefinitionLoad(benchmark::State& state) {
  qzbench::Comparison cmp(state);
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CEXMLFc x;
    std::uint32_t rc = x.CompXMLParse(g_gzFile.c_str());
    std::size_t read = 0;
    for (const Table& t : Tables()) {
      // One test for both cases: a failed parse fills no table at all, and a failed table stops
      // those after it.
      if (rc != 0) break;
      auto data = RecordSetOf(t);
      rc = x.FillDataToRS(nullptr, t.code, 8801, 0, data.get());
      // Adds up the records over all tables; the sum is kept as a counter so that a codec that
      // silently reads fewer rows can be noticed.
      read += data->GetDRecordSet()->GetRecordCount();
    }
    const auto t1 = Clock::now();
    if (rc != 0) {
      state.SkipWithError(("codec failed: " + std::to_string(rc)).c_str());
      break;
    }
    rows = read;

    const auto t2 = Clock::now();
    std::string plain;
    bool ok = Inflate(g_gzBytes, &plain);
    // The block ends the parser's life before t3 is taken, which puts freeing the tree into the
    // direct time.
    if (ok) {
      xercesc::XercesDOMParser parser;
      xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(plain.data()), plain.size(), "bench", false);
      parser.parse(source);
      ok = parser.getDocument() != nullptr && parser.getDocument()->getDocumentElement() != nullptr;
    }
    const auto t3 = Clock::now();
    if (!ok) {
      state.SkipWithError("bare parse failed");
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t2, t3));
  }
  // The row counter holds the last successful iteration's sum and is set only if Finish returns
  // true.
  if (cmp.Finish("definition_load", 2)) state.counters["rows"] = static_cast<double>(rows);
}

// ---- the variable lookup --------------------------------------------------------

std::string g_skip;
std::string g_svrid;
// Has to stay equal to the literal 1 that SetUpRows writes as procid in both tables.
constexpr ULONG kProcID = 1;

using qzbench::PqConnect;
using qzbench::PqRun;

// The instance's process row and 40 variables, nothing left of earlier runs.
bool SetUpRows(std::string* why) {
  PGconn* pq = PqConnect();
  // Old rows are deleted before anything is inserted, and a failure of either test keeps the
  // inserts from running.
  bool ok = qzbench::PqDeleteRows(g_svrid, {"procs", "rlvntdata"}) && PQstatus(pq) == CONNECTION_OK;
  ok = ok && PqRun(pq, "insert into procs (svrid, procid, state, orgprocdefid) values ($1, 1, 'R', 7)", {g_svrid.c_str()});
  // Stops at the first insert that fails. Values are eleven times the number, so var37 holds 407,
  // the value that both sides of the benchmark check.
  for (int v = 1; ok && v <= 40; ++v) {
    const std::string seq = std::to_string(v), name = "var" + seq, value = std::to_string(v * 11);
    ok = PqRun(pq,
               "insert into rlvntdata (svrid, procid, rlvntdataseq, scope, valuetype, rlvntdataname, value) "
               "values ($1, 1, $2, 'I', 'N', $3, $4)",
               {g_svrid.c_str(), seq.c_str(), name.c_str(), value.c_str()});
  }
  // The message belongs to the connection and has to be copied before PQfinish frees it.
  if (!ok) *why = "cannot prepare the bench rows: " + std::string(PQerrorMessage(pq));
  PQfinish(pq);
  return ok;
}

void DropRows() { qzbench::PqDeleteRows(g_svrid, {"procs", "rlvntdata"}); }

// The catalogue's statement of the variables with their scope, its value
// markers numbered for libpq.
std::string LookupStatement() {
  CQZQuery catalogue;
  const char* text = catalogue.GetQuery(qzq::QUERY_ENG_GET_RLVNTDATA_WITH_SCOPE);
  std::string sql = text != nullptr ? text : "";
  int n = 0;
  // Numbers the markers from left to right. The benchmark binds exactly two values, server id and
  // then process id, so the statement must have two markers in that order.
  for (std::size_t at = sql.find("%s"); at != std::string::npos; at = sql.find("%s", at)) {
    sql.replace(at, 2, "$" + std::to_string(++n));
  }
  return sql;
}

// Session and connection are opened once, outside the measured time. Each iteration compares one
// uncached engine lookup with one select that fetches all 40 variables and picks the same one out.
void BM_VariableLookup(benchmark::State& state) {
  std::string why;
  if (qzbench::Skip(state, g_skip)) return;
  const std::string sql = LookupStatement();
  PGconn* pq = PqConnect();
  if (sql.empty() || PQstatus(pq) != CONNECTION_OK) {
    PQfinish(pq);
    state.SkipWithError("no statement or no libpq connection");
    return;
  }
  VY_CONNDATA who{};
  std::snprintf(who.szSvrID, sizeof who.szSvrID, "%s", g_svrid.c_str());
  std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", "0000000042");
  CQZEng eng(&who);
  // Without a session no lookup is possible; the connection is closed here because the function
  // leaves before the common clean-up.
  if (eng.Start(0, 1, 0) != 0) {
    PQfinish(pq);
    state.SkipWithError("no engine session");
    return;
  }
  const std::string procID = std::to_string(kProcID);
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    // Stands before t0, so that clearing is not measured. Without it, every iteration after the
    // first could be answered from memory and would be set against a full database round trip.
    eng.wResetCEData();  // the first lookup of the instance
    char scope = 'I', type = '\0', file[257] = "";
    // Allocated before the clock starts and filled with zeros, so the comparison below finds a
    // terminated string even if nothing was written.
    std::vector<char> value(6001, '\0');
    const auto t0 = Clock::now();
    const std::uint32_t rc = eng.wGetRlvntDataValue(kProcID, "var37", "", &scope, &type, value.data(), file);
    const auto t1 = Clock::now();
    // A wrong value counts as failure just like an error code, so a fast but incorrect lookup
    // cannot enter the ratio.
    if (rc != 0 || std::strcmp(value.data(), "407") != 0) {
      state.SkipWithError(("engine lookup failed: " + std::to_string(rc)).c_str());
      break;
    }
    const auto t2 = Clock::now();
    // The array behind the braced list lives until the end of this statement, which covers the
    // whole call; its pointer could not be stored for later use.
    PGresult* res = PQexecParams(pq, sql.c_str(), 2, nullptr, std::data({g_svrid.c_str(), procID.c_str()}), nullptr,
                                 nullptr, 0);
    // Requires all 40 rows that SetUpRows inserted, so the direct side is known to have fetched
    // the complete set.
    bool ok = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 40;
    std::string found;
    for (int r = 0; ok && r < PQntuples(res); ++r) {
      if (std::strcmp(PQgetvalue(res, r, PQfnumber(res, "rlvntdataname")), "var37") == 0) {
        // Copied into a string because the pointer from PQgetvalue is valid only until PQclear.
        found = PQgetvalue(res, r, PQfnumber(res, "value"));
      }
    }
    PQclear(res);
    const auto t3 = Clock::now();
    if (!ok || found != "407") {
      state.SkipWithError(("libpq select failed: " + std::string(PQerrorMessage(pq))).c_str());
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t2, t3));
  }
  // Reached after a normal loop and after a break, so the session opened above is ended in both
  // cases.
  eng.End(0, 1, 1, -1);
  PQfinish(pq);
  cmp.Finish("variable_lookup", 3);
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  CXMLUtil::QZXMLInit();
  // Done before the launcher starts, so this early return leaves no adapter running. Without the
  // file the definition benchmark has no input.
  if (!WriteDefinitionFile()) {
    qzbench::Complain("cannot write the definition file");
    return 1;
  }
  qzbench::AdapterLauncher launcher;
  g_svrid = qzbench::RunId("QZD");
  // A launcher that does not start leaves its reason in g_skip: the lookup is then skipped, while
  // the definition benchmark still runs.
  if (launcher.StartForEngine(2, &g_skip)) {
    if (!SetUpRows(&g_skip)) qzbench::Complain(g_skip);
  }
  benchmark::RegisterBenchmark("definition_load", BM_DefinitionLoad)->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("variable_lookup", BM_VariableLookup)->UseManualTime()->Unit(benchmark::kMicrosecond);
  qzbench::RunBenchmarks();
  // Comes before Stop, so that remaining engine work is handled while the adapter still runs.
  qzeng::DrainAfterCommitWork();
  launcher.Stop();
  if (g_skip.empty()) DropRows();
  // The parent of the gzip file is the directory that mkdtemp made for this run, so removing it
  // takes the file along and touches nothing else.
  std::filesystem::remove_all(std::filesystem::path(g_gzFile).parent_path());
  benchmark::Shutdown();
  return 0;
}
