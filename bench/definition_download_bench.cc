// Downloading a definition version: CQZEng::DownloadProcDef of a registered
// definition of 60 activities (its unit of work, the view right, the stored
// document inflated and parsed, the eleven tables' rows read through
// qzoraexe and written into it, the document printed and the flow diagram
// copied) beside the same work done directly in the same run: the stored
// gzip bytes inflated in memory, parsed and printed by a bare Xerces DOM
// parser and serializer, and the eleven row selects (the catalogue's
// statements) over libpq.
// Counters: ratio = engine time / direct time (goal: at most 3); the ratio
// is printed again at the end with its goal.
// Needs QZ_TEST_PGDSN and QZ_BIN_DIR (scripts/bench.sh sets both).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/LocalFileFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include "adapter_launch.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "server/support/file_store.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"
#include "server/support/xml_util.h"

namespace {

using qzbench::Clock;
namespace fs = std::filesystem;

// The generated document says ProcDefID 1, but this is the number given to registration, to the
// download and to the direct selects, so those three must keep using the same constant.
constexpr ULONG kDefID = 9;
// Must agree with InstFldrID and ArchiveFldrID, which are written as the literal 3 in the
// generated document; SetUp creates the folder row under this number.
constexpr ULONG kFldrID = 3;
// Also stands as the literal Creator in the generated document. The member row is keyed by this
// fixed id and not by the run's server id.
constexpr const char* kUsrID = "0000000043";

// Points at the launcher on main's stack. main sets it before SetUp, which takes the program
// directory from it.
qzbench::AdapterLauncher* g_launcher = nullptr;
// Reason for not running, written by the launcher or by SetUp and handed to qzbench::Skip when the
// benchmark starts.
std::string g_skip;
std::string g_svrid;

// Serves two purposes: the tables DropRows clears for this server id, and the ones SetUp writes
// blank record sets for. A table missing here would miss both.
constexpr std::initializer_list<const char*> kTables = {
    "procdef", "actdef",  "transdef", "procappdef", "actappdef", "prtcpdef", "paramdef",   "rlvntdatadef",
    "respgrpdef", "respdef", "mdatadef", "cpdef",   "conddef",   "eventdef", "actloopdef", "excptdef"};

using qzbench::PqConnect;

// Runs one statement exactly as given, with no bound parameters, so callers must put only
// quote-free values into the text. The error text belongs to the connection and not to the result,
// which is why it can still be read after PQclear.
bool PqRun(PGconn* pq, const std::string& sql) {
  PGresult* res = PQexec(pq, sql.c_str());
  const ExecStatusType st = PQresultStatus(res);
  PQclear(res);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "definition_download_bench: %s", PQerrorMessage(pq));
    return false;
  }
  return true;
}

// Called before the inserts in SetUp and again at the end of main. Rows of the definition, folder
// and form tables are found by server id, the member row by its member id.
void DropRows() {
  qzbench::PqDeleteRows(g_svrid, kTables);
  qzbench::PqDeleteRows(g_svrid, {"fldrlist", "fldrmemberlist", "apptmplt"});
  qzbench::PqDeleteRows(kUsrID, {"member"}, "memberid");
}

// A registration document of 60 activities: start, 58 person activities
// each with a form and a participant, end; 59 transitions, 30 variables.
std::string DefinitionDocument() {
  auto n = [](int v) { return std::to_string(v); };
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProcessDefinition Version=\"1\">\n"
                  "<ProcDef SvrID=\"9999999999\" ProcDefID=\"1\" Name=\"Bench download\" Dscpt=\"Sixty activities\" "
                  "OrgProcDefID=\"1\" IsFinal=\"F\" Ver=\"1\" PublicationState=\"P\" Urgent=\"F\" InstFldrID=\"3\" "
                  "ArchiveFldrID=\"3\" Creator=\"0000000043\" CreatorName=\"Bench\" "
                  "CreationDTime=\"2024/03/01 09:30:00\">\n";
  for (int a = 1; a <= 60; ++a) {
    // Activity 1 gets S, activity 60 gets E, and 2 to 59 get P.
    const char* type = a == 1 ? "S" : a == 60 ? "E" : "P";
    d += "<ActDef ActDefSeq=\"" + n(a) + "\" Name=\"Activity " + n(a) + "\" Type=\"" + type +
         "\" TransType=\"N\" Priority=\"3\" CmpltOpt=\"A\"";
    // The two end nodes are closed at once with no form inside, so the document holds 58 ActAppDef
    // elements and not 60.
    if (a == 1 || a == 60) {
      d += "/>\n";
      continue;
    }
    d += "><ActAppDefList><ActAppDef ActDefSeq=\"" + n(a) +
         "\" ActAppDefSeq=\"1\" Updatable=\"T\" InitOption=\"N\" ProcAppDefSeq=\"1\" AppVer=\"2\" AppID=\"501\"/>"
         "</ActAppDefList></ActDef>\n";
  }
  // Stops at 59 because each transition leads to the next activity: the last one runs from 59 to
  // 60, which makes a single unbranched chain.
  for (int t = 1; t < 60; ++t) {
    d += "<TransDef TransDefSeq=\"" + n(t) + "\" Name=\"Transition " + n(t) + "\" FromNode=\"" + n(t) +
         "\" ToNode=\"" + n(t + 1) + "\" Type=\"N\" EvalOrder=\"1\"/>\n";
  }
  d += "<ProcAppDef ProcAppDefSeq=\"1\" Type=\"F\" AppID=\"501\" OrgAppID=\"501\" AppVer=\"2\" Name=\"Form\"/>\n";
  // Covers activities 2 to 59, the same ones that were given a form above.
  for (int a = 2; a < 60; ++a) {
    d += "<PrtcpDef ActDefSeq=\"" + n(a) + "\" PrtcpDefSeq=\"1\" Type=\"U\" Prtcp=\"" + kUsrID + "\"/>\n";
  }
  d += "<RlvntDataDefList>\n";
  for (int v = 1; v <= 30; ++v) {
    // Types alternate and values are seven times the number: variable 5 is an S with value 35,
    // variable 6 an N with value 42.
    d += "<RlvntDataDef RlvntDataDefSeq=\"" + n(v) + "\" RlvntDataDefName=\"var" + n(v) +
         "\" Scope=\"I\" ValueType=\"" + (v % 2 == 0 ? "N" : "S") + "\" Value=\"" + n(v * 7) +
         "\" Dscpt=\"Variable " + n(v) + "\"/>\n";
  }
  d += "</RlvntDataDefList>\n</ProcDef>\n</ProcessDefinition>\n";
  return d;
}

// The program directory the engine reads (catalogue, record-set catalogue,
// blank record sets, this server's record), the rows of the member, its
// folder and the form, and the definition registered there.
bool SetUp(std::string* why) {
  // Comes first so that the member row, whose key is the same in every run, is not still there
  // when it is inserted again below.
  DropRows();
  const std::string dir = g_launcher->Dir();
  std::error_code ec;
  if (!qzbench::CopyShipped(dir, {"dat/qzquery.dat", "dat/properties.dat"}, why)) return false;
  fs::create_directories(dir + "/tmp", ec);
  fs::create_directories(dir + "/up", ec);
  SERVERINFO me{};
  // This server acts under one id in both fields, the same id that scopes the rows and the
  // engine's connection data.
  std::snprintf(me.szServerID, sizeof me.szServerID, "%s", g_svrid.c_str());
  std::snprintf(me.szUniqueServerID, sizeof me.szUniqueServerID, "%s", g_svrid.c_str());
  me.Type = QZ_SERVER_TYPE_MASTER;
  if (WriteServerInfoToFile(1, &me) != 0) {
    *why = "cannot write the server information";
    return false;
  }
  if (!qzbench::WriteBlankRecordSets(kTables, why)) return false;

  PGconn* pq = PqConnect();
  const std::string s = "'" + g_svrid + "'", f = std::to_string(kFldrID);
  // The chain stops at the first failure, so nothing is sent on a connection that did not open,
  // and later inserts are not tried after one has failed.
  bool ok = PQstatus(pq) == CONNECTION_OK &&
            PqRun(pq, std::string("insert into member (memberid, name, type, state, deptname) values ('") + kUsrID +
                          "', 'Bench', 'U', 'N', 'Bench')") &&
            PqRun(pq, "insert into fldrlist (svrid, fldrid, type, name, prjid) values (" + s + ", " + f +
                          ", 'F', 'bench', 0)") &&
            PqRun(pq, "insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + f +
                          ", '" + kUsrID + "', 'U', 7936)") &&
            PqRun(pq, "insert into apptmplt (svrid, appid, orgappid, name) values (" + s + ", 501, 501, 'form')");
  PQfinish(pq);
  if (!ok) {
    *why = "bench rows cannot be written";
    return false;
  }

  const std::string plain = dir + "/up/def.xml", gz = dir + "/up/def.xml.gz", flow = dir + "/up/flow";
  std::ofstream(plain) << DefinitionDocument();
  // The unnamed stream is closed at the end of the statement, so the 40000 bytes are written out
  // before registration is given the path.
  std::ofstream(flow) << std::string(40000, 'f');
  gzFile out = gzopen(gz.c_str(), "wb");
  const std::string doc = DefinitionDocument();
  // gzwrite returns the number of uncompressed bytes it took, or 0 on error, so a short write
  // shows up as a mismatch with the document's size.
  ok = out != nullptr && gzwrite(out, doc.data(), static_cast<unsigned>(doc.size())) == static_cast<int>(doc.size());
  if (out != nullptr) gzclose(out);
  VY_CONNDATA who{};
  std::snprintf(who.szSvrID, sizeof who.szSvrID, "%s", g_svrid.c_str());
  std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", kUsrID);
  CQZEng eng(&who);
  // A failed write is turned into an error code here, so it skips registration and leaves through
  // the same failure report as an engine error.
  std::uint32_t rc = ok ? eng.Start(1, 1, 0) : QZ_CANNOT_WRITE_FILE;
  if (rc == 0) {
    VY_DEFDATA def{};
    std::snprintf(def.szFldrSvrID, sizeof def.szFldrSvrID, "%s", g_svrid.c_str());
    def.ulFldrID = kFldrID;
    std::snprintf(def.szXMLFile, sizeof def.szXMLFile, "%s", gz.c_str());
    std::snprintf(def.szFlowDgrmFile, sizeof def.szFlowDgrmFile, "%s", flow.c_str());
    rc = eng.wRegistProcDef(&def, kDefID, 0, nullptr, nullptr);
    // End is called even when registration failed, since it is given that result. Its own return
    // value replaces rc, so a failure while ending the unit of work is reported too.
    rc = eng.End(rc, 1, 1, -1);
  }
  // Done on success and failure alike, before SetUp returns, so that work left over from the
  // registration is not carried into the timed loop.
  qzeng::DrainAfterCommitWork();
  if (rc != 0) {
    *why = "registration failed: " + std::to_string(rc);
    return false;
  }
  return true;
}

// The catalogue's statement with its value markers numbered for libpq, and
// the number of markers.
std::string Statement(const QZQueryID& id, int* markers) {
  CQZQuery catalogue;
  const char* text = catalogue.GetQuery(id);
  // An unknown statement becomes an empty string with no markers, which the direct select then
  // reports as a failure.
  std::string sql = text != nullptr ? text : "";
  *markers = 0;
  // The search resumes where the replacement was made, which is fine because the new text contains
  // no marker. A text with "a = %s and b = %s" becomes "a = $1 and b = $2" and gives 2.
  for (std::size_t at = sql.find("%s"); at != std::string::npos; at = sql.find("%s", at)) {
    sql.replace(at, 2, "$" + std::to_string(++*markers));
  }
  return sql;
}

// The stored document inflated, parsed and printed by bare Xerces into the
// file; false on failure.
bool BareDocument(const std::string& gzBytes, const std::string& outFile) {
  // The plain size is not known here, so room is guessed: 2000 compressed bytes get 44096. A
  // document that needs more does not reach the end of the stream and the function returns false.
  std::string plain(gzBytes.size() * 20 + 4096, '\0');
  z_stream z{};
  // Adding 16 to the window bits tells zlib to expect a gzip header and trailer; with MAX_WBITS
  // alone it would expect the zlib format and reject these bytes.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzBytes.data()));
  z.avail_in = static_cast<uInt>(gzBytes.size());
  z.next_out = reinterpret_cast<Bytef*>(plain.data());
  z.avail_out = static_cast<uInt>(plain.size());
  const int zrc = inflate(&z, Z_FINISH);
  // Cuts off the unused zero bytes, which the parser would otherwise read as content after the
  // root element. The inflate state is released before the result is tested, so both outcomes free
  // it.
  plain.resize(z.total_out);
  inflateEnd(&z);
  if (zrc != Z_STREAM_END) return false;
  xercesc::XercesDOMParser parser;
  // The last argument leaves the buffer with the caller, so plain has to outlive the parse.
  xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(plain.data()), plain.size(), "bench", false);
  parser.parse(source);
  // The document stays owned by the parser and is valid until this function returns; it must not
  // be released here.
  xercesc::DOMDocument* doc = parser.getDocument();
  if (doc == nullptr || doc->getDocumentElement() == nullptr) return false;
  // Two characters and the terminator; the limit of 2 passed to transcode does not count the
  // terminator.
  XMLCh ls[3];
  xercesc::XMLString::transcode("LS", ls, 2);
  xercesc::DOMImplementation* impl = xercesc::DOMImplementationRegistry::getDOMImplementation(ls);
  xercesc::DOMLSSerializer* writer = static_cast<xercesc::DOMImplementationLS*>(impl)->createLSSerializer();
  xercesc::DOMLSOutput* output = static_cast<xercesc::DOMImplementationLS*>(impl)->createLSOutput();
  bool ok = false;
  {
    // The inner block destroys the target, and so closes the file, before the function returns.
    // Flushing the output is therefore part of the measured time.
    xercesc::LocalFileFormatTarget target(outFile.c_str());
    output->setByteStream(&target);
    ok = writer->write(doc, output);
  }
  // Objects made by the DOM factory methods belong to the caller and are freed by release, not by
  // delete.
  output->release();
  writer->release();
  return ok;
}

// Connection, statement texts and stored bytes are prepared once ahead of the loop. Each iteration
// then times the engine from t0 to t1 and the direct path from t2 to t3, and a pair is counted
// only when both succeeded.
void BM_DownloadProcDef(benchmark::State& state) {
  if (qzbench::Skip(state, g_skip)) return;
  PGconn* pq = PqConnect();
  if (PQstatus(pq) != CONNECTION_OK) {
    PQfinish(pq);
    state.SkipWithError("cannot connect with libpq");
    return;
  }
  const QZQueryID* queries[] = {&qzq::QUERY_ENG_DOWN_PROCDEF,     &qzq::QUERY_ENG_DOWN_ACTDEF,
                                &qzq::QUERY_ENG_DOWN_PROCAPPDEF,  &qzq::QUERY_ENG_DOWN_ACTAPPDEF,
                                &qzq::QUERY_GET_PRTCPDEF_FILES,   &qzq::QUERY_ENG_DOWN_RLVNTDATADEF,
                                &qzq::QUERY_ENG_DOWN_PARAMDEF,    &qzq::QUERY_ENG_DOWN_RESPGRPDEF,
                                &qzq::QUERY_ENG_DOWN_RESPDEF,     &qzq::QUERY_GET_MDATADEF_FILES,
                                &qzq::QUERY_ENG_DOWN_CPDEF};
  struct Select {
    std::string sql;
    int markers;
  };
  std::vector<Select> selects;
  for (const QZQueryID* q : queries) {
    Select s;
    s.sql = Statement(*q, &s.markers);
    selects.push_back(s);
  }
  char stored[QZ_PATH_BUFFER_SIZE] = "";
  // Works only after SetUp has registered the definition, which puts the document at this path. If
  // the file cannot be read, gzBytes is empty and the direct path fails on its first step.
  GetFileNameByType(eProcDef_DefXMLFile, g_svrid.c_str(), kDefID, kDefID, stored);
  std::ifstream in(stored, std::ios::binary);
  const std::string gzBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string bareOut = g_launcher->Dir() + "/tmp/bare.xml";
  const std::string def = std::to_string(kDefID);
  VY_CONNDATA who{};
  std::snprintf(who.szSvrID, sizeof who.szSvrID, "%s", g_svrid.c_str());
  std::snprintf(who.szUsrID, sizeof who.szUsrID, "%s", kUsrID);
  qzbench::Comparison cmp(state);
  std::size_t docBytes = 0;
  for (auto _ : state) {
    char xml[QZ_PATH_BUFFER_SIZE] = "", flow[QZ_PATH_BUFFER_SIZE] = "";
    const auto t0 = Clock::now();
    std::uint32_t rc = 0;
    {
      // The block makes the engine object's construction and destruction part of the measured
      // time.
      CQZEng eng(&who);
      rc = eng.DownloadProcDef(kDefID, ID_ENVIRONMENT_OPERATIONAL, 0, 1, xml, flow);
    }
    const auto t1 = Clock::now();
    qzeng::DrainAfterCommitWork();
    std::error_code ec;
    // Must come before the unlink below. The overload with an error code is used so that a missing
    // file does not throw.
    docBytes = rc == 0 ? fs::file_size(xml, ec) : 0;
    // Each iteration yields new output files, so they are removed at once, also after a failed
    // download. An empty name means that no file was reported.
    for (const char* f : {xml, flow}) {
      if (f[0] != '\0') ::unlink(f);
    }
    if (rc != 0) {
      state.SkipWithError(("DownloadProcDef failed: " + std::to_string(rc)).c_str());
      break;
    }

    const auto t2 = Clock::now();
    bool ok = BareDocument(gzBytes, bareOut);
    std::size_t rows = 0;
    for (const Select& s : selects) {
      if (!ok) break;
      std::vector<const char*> values;
      // Assumes that markers alternate between server id and definition id: four markers are bound
      // as server, definition, server, definition. A catalogue statement in another order would
      // select the wrong rows.
      for (int m = 0; m < s.markers; ++m) values.push_back(m % 2 == 0 ? g_svrid.c_str() : def.c_str());
      PGresult* res =
          PQexecParams(pq, s.sql.c_str(), s.markers, nullptr, values.data(), nullptr, nullptr, 0);
      ok = PQresultStatus(res) == PGRES_TUPLES_OK;
      if (ok) rows += static_cast<std::size_t>(PQntuples(res));
      PQclear(res);
    }
    const auto t3 = Clock::now();
    // The activities alone give 60 rows, so a smaller sum means that the selects did not find the
    // registered definition and the comparison would be void.
    if (!ok || rows < 60) {
      state.SkipWithError(("direct path failed: " + std::string(PQerrorMessage(pq))).c_str());
      // Leaves the loop instead of returning, so that the connection is still closed below.
      break;
    }
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t2, t3));
  }
  PQfinish(pq);
  if (cmp.Finish("download_procdef/60_activities", 3)) state.counters["doc_bytes"] = static_cast<double>(docBytes);
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  // Has to precede all XML work: the bare Xerces path makes no initialisation call of its own.
  CXMLUtil::QZXMLInit();
  qzbench::AdapterLauncher launcher;
  g_launcher = &launcher;
  g_svrid = qzbench::RunId("QZW");
  // SetUp runs only if the launcher started. After either failure the benchmark is still
  // registered, and it reads the reason from g_skip.
  if (!launcher.Start(true, 4, &g_skip) || !SetUp(&g_skip)) qzbench::Complain(g_skip);
  benchmark::RegisterBenchmark("download_procdef/60_activities", BM_DownloadProcDef)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  qzbench::RunBenchmarks();
  qzeng::DrainAfterCommitWork();
  launcher.Stop();
  // Also clears what a set-up that failed halfway has inserted; without a database setting there
  // is nothing to clear.
  if (qzbench::PgDsn() != nullptr) DropRows();
  benchmark::Shutdown();
  return 0;
}
