// Registering a process definition: the first version of a new family from
// the client's definition document, its flow diagram, its variable
// record-set file and its meta-data files, inside one transaction whose
// rollback leaves neither rows nor stored files.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include <unistd.h>

#include <xercesc/dom/DOM.hpp>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/core/table_map.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/data/xml_codec_util.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/def_rows.h"
#include "server/query/data_checks.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"

namespace qzeng::instance {
namespace {

// Record-set type of the reply that asks for the XML form ('X').
constexpr ULONG kSendRSTypeXML = 88;

// The tables a definition document adds rows to, each with the columns of
// its key beside the definition (null: one column).
struct AddedTable {
  // The code handed to uGetTableName here, and the same number that AddRecordByXML gets when the
  // rows are written.
  UWORD uwDB_ID;
  const char* szKey1;
  const char* szKey2;
};

// The codes are those that wRegistProcDef and StoreDefinitionRest write through AddRecordByXML. A
// code added to one of those loops needs an entry here too, or its repeated rows go unnoticed
// until the database sees them. The definition's own table, 300, is absent because its elements
// are counted instead.
constexpr AddedTable kAddedTables[] = {
    {305, "ActDefSeq", nullptr},     {310, "TransDefSeq", nullptr},     {315, "ProcAppDefSeq", nullptr},
    {320, "ActDefSeq", "ActAppDefSeq"}, {325, "CondDefSeq", nullptr},  {700, "EventDefSeq", nullptr},
    {800, "ActDefSeq", nullptr},     {335, "ExcptDefSeq", nullptr},     {340, "ActDefSeq", "PrtcpDefSeq"},
    {345, "ActDefSeq", "ParamDefSeq"}, {350, "RlvntDataDefSeq", nullptr}, {480, "RespGrpDefSeq", nullptr},
    {485, "RespGrpDefSeq", "RespDefSeq"}, {355, "MDataDefSeq", nullptr}, {360, "CPDefSeq", nullptr},
};

// A key value as the database compares it: a whole number without its
// sign and leading zeros, any other text as it is.
std::string KeyText(std::string value) {
  // Blanks at both ends go first, so " +007 " becomes "+007" and then "7". A value of blanks alone
  // ends as an empty text.
  const std::size_t first = value.find_first_not_of(' ');
  value.erase(0, first == std::string::npos ? value.size() : first);
  value.erase(value.find_last_not_of(' ') + 1);
  // Index of the first digit: 1 after a plus sign, else 0. A minus sign is not skipped, so "-5"
  // fails the digit test below and is compared as plain text.
  std::size_t digits = value.empty() || value[0] != '+' ? 0 : 1;
  // The size test catches an empty value and a lone "+", which have no digits to normalize and
  // come back unchanged.
  if (digits == value.size() || value.find_first_not_of("0123456789", digits) != std::string::npos) return value;
  const std::size_t nonZero = value.find_first_not_of('0', digits);
  // A value of zeros alone has no nonzero digit to start from, so "000" and "0" both become "0".
  return nonZero == std::string::npos ? "0" : value.substr(nonZero);
}

// The element's attribute of that name in any case (the last one when it
// has several, as the row reader keeps it); false when it has none.
bool AttributeAnyCase(const xercesc::DOMElement* element, const char* szName, std::string* pValue) {
  // XML attribute names are case-sensitive, so one element may carry both "RecDirty" and
  // "recdirty". The loop therefore runs to the end instead of stopping at the first match.
  bool found = false;
  const xercesc::DOMNamedNodeMap* attrs = element->getAttributes();
  for (XMLSize_t i = 0; attrs != nullptr && i < attrs->getLength(); ++i) {
    std::string name;
    if (qzeng::data::ToNarrow(attrs->item(i)->getNodeName(), &name) != 0 ||
        !qzeng::data::SameText(name.c_str(), szName)) {
      continue;
    }
    // Each match overwrites the result of the one before, so a last match whose value cannot be
    // converted makes the whole lookup false.
    found = qzeng::data::ToNarrow(attrs->item(i)->getNodeValue(), pValue) == 0;
  }
  return found;
}

// Whether the element adds a row: it has a column and its RecDirty is
// neither "D" nor "M".
bool AddsRow(const xercesc::DOMElement* element) {
  std::string dirty;
  // An empty RecDirty is fine here: dirty[0] is then the terminating zero, and the element goes on
  // to the column test.
  if (AttributeAnyCase(element, "RecDirty", &dirty) && (dirty[0] == 'D' || dirty[0] == 'M')) return false;
  const xercesc::DOMNamedNodeMap* attrs = element->getAttributes();
  for (XMLSize_t i = 0; attrs != nullptr && i < attrs->getLength(); ++i) {
    std::string name;
    // RecDirty and FileData1 do not count as columns. An element that holds nothing else adds no
    // row, so it cannot repeat one either.
    if (qzeng::data::ToNarrow(attrs->item(i)->getNodeName(), &name) == 0 &&
        !qzeng::data::SameText(name.c_str(), "RecDirty") && !qzeng::data::SameText(name.c_str(), "FileData1")) {
      return true;
    }
  }
  return false;
}

// Refuses a document that adds one row twice (two elements of a table
// with one key, two variables of one name) or holds more than one
// definition, before anything of it reaches the database: 0, or 1225
// logged with the element and what it repeats.
std::uint32_t CheckRowsAddedOnce(CQZEng* eng, CEXMLFc* codec) {
  xercesc::DOMDocument* doc = codec->GetDocument();
  const std::size_t procs = qzeng::data::ElementsByName(doc, "ProcDef").size();
  // No ProcDef element at all passes this test; wRegistProcDef answers QZ_ERROR_NO_DATA when it
  // finds no row to stand on.
  if (procs > 1) {
    xERREX(__FILE__, __LINE__, eng->GetLogProcID(), "the document holds %lu ProcDef elements, a definition is one: %d = %s\n",
           static_cast<unsigned long>(procs), QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
    return QZ_INVALID_VALUE;
  }
  for (const AddedTable& t : kAddedTables) {
    // StoreDefinitionRest writes table 360 under the same option, so both tests must change
    // together.
    if (t.uwDB_ID == 360 && !GetUseCritcalPathOption()) continue;  // not written
    const char* table = nullptr;
    if (uGetTableName(t.uwDB_ID, &table) != 0) continue;
    // Fresh sets for each table: sequence 3 may appear once in ActDef and once in another table
    // without a clash.
    std::set<std::string> keys, names;
    for (const xercesc::DOMElement* element : qzeng::data::ElementsByName(doc, table)) {
      if (!AddsRow(element)) continue;
      std::string v1, v2, name;
      std::string repeated;
      // Keys are compared only when the element has every key column of its table. An element
      // without one of them is not counted as a repeat here.
      if (AttributeAnyCase(element, t.szKey1, &v1) && (t.szKey2 == nullptr || AttributeAnyCase(element, t.szKey2, &v2))) {
        // Column names and brackets keep the two parts apart and serve as the log text. With
        // ActDefSeq "07" and ParamDefSeq "2" the key is "ActDefSeq [7], ParamDefSeq [2]", which
        // equals that of an element written with "7" and "2".
        std::string key = std::string(t.szKey1) + " [" + KeyText(v1) + "]";
        if (t.szKey2 != nullptr) key += std::string(", ") + t.szKey2 + " [" + KeyText(v2) + "]";
        if (!keys.insert(key).second) repeated = key;
      }
      // Variable names are compared exactly, without KeyText, so "Amount" and "amount" are two
      // names. The test is passed over when the key already repeats, which leaves the key as the
      // reported cause.
      if (repeated.empty() && t.uwDB_ID == 350 && AttributeAnyCase(element, "RlvntDataDefName", &name) &&
          !names.insert(name).second) {
        repeated = "RlvntDataDefName [" + name + "]";
      }
      if (!repeated.empty()) {
        xERREX(__FILE__, __LINE__, eng->GetLogProcID(), "the document adds the %s row of %s twice: %d = %s\n", table,
               repeated.c_str(), QZ_INVALID_VALUE, "QZ_INVALID_VALUE");
        return QZ_INVALID_VALUE;
      }
    }
  }
  return 0;
}

}  // namespace

// Copies a client file to the place that the kind and the two ids determine on this server.
// Definition-level files pass the definition id twice; meta-data files pass the file's own id
// second.
std::uint32_t StoreFile(CQZEng* eng, const char* szSrc, int kind, ULONG first, ULONG second) {
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(kind, eng->GetSvrID(), first, second, path);
  // The buffer starts empty, so a kind for which no name is written is refused here and never
  // reaches the copy.
  if (path[0] == '\0') return QZ_ERROR_INVALID_PARAM;
  std::error_code ec;
  // The error_code form does not report a failure by exception, and ec is not read: the copy's
  // return code decides the outcome.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  return eng->CopyFileAndBackup(szSrc, path);
}

// Last part of wRegistProcDef, run once the definition and its main rows are written. On failure
// it returns the code and leaves the name of the failing call in lpszFailed for the caller's log
// line; on success lpszFailed is not touched.
std::uint32_t StoreDefinitionRest(CQZEng* eng, CEXMLFc* codec, const VY_DEFDATA* lpDefData, ULONG ulProcDefID,
                                  ULONG ulMDataFileCnt, const VY_WFILE* lpMDataFile, const char** lpszFailed) {
  std::uint32_t rc = 0;
  // Captures rc by reference, so it returns whatever the latest call stored. Assign rc before
  // calling it.
  auto failed = [&](const char* call) {
    *lpszFailed = call;
    return rc;
  };
  // 480 comes before 485, whose rows carry the RespGrpDefSeq of a 480 row in their key.
  for (UWORD code : {480, 485, 355}) {
    rc = codec->AddRecordByXML(eng, code, "ProcDefID", ulProcDefID);
    if (rc != 0) return failed("CEXMLFc::AddRecordByXML");
  }
  // A null list skips the loop whatever the count says.
  for (ULONG i = 0; lpMDataFile != nullptr && i < ulMDataFileCnt; ++i) {
    // The second id in the stored path is the client's ulFileID, so two entries with the same id
    // would resolve to the same target.
    rc = StoreFile(eng, lpMDataFile[i].szFileName, eMDataDef_DataFile, ulProcDefID, lpMDataFile[i].ulFileID);
    if (rc != 0) return failed("CEMisc::CopyFileAndBackup");
  }
  if (GetUseCritcalPathOption()) {
    if ((rc = codec->AddRecordByXML(eng, 360, "ProcDefID", ulProcDefID)) != 0) return failed("CEXMLFc::AddRecordByXML");
  }
  // The file is stored as the client sent it, still packed, not the unpacked copy that
  // ParseDefinition reads.
  rc = StoreFile(eng, lpDefData->szXMLFile, eProcDef_DefXMLFile, ulProcDefID, ulProcDefID);
  if (rc != 0) return failed("CEMisc::CopyFileAndBackup");
  // The diagram is optional and an empty name means none. The definition file above has no such
  // test, since nothing can be registered without it.
  if (lpDefData->szFlowDgrmFile[0] != '\0') {
    rc = StoreFile(eng, lpDefData->szFlowDgrmFile, eProcDef_FlowDgrmFile, ulProcDefID, ulProcDefID);
    if (rc != 0) return failed("CEMisc::CopyFileAndBackup");
  }
  return 0;
}

// Turns the client's packed file into a parsed document and one ProcDef row held in procDef. The
// codec must outlive this call: the later AddRecordByXML calls take their rows from the document
// it keeps. Failures are reported as in StoreDefinitionRest.
std::uint32_t ParseDefinition(CQZEng* eng, const char* szXMLFile, ULONG ulProcDefID, CEXMLFc* codec, CEData* procDef,
                              char* lpPKIType, const char** lpszFailed) {
  std::uint32_t rc = 0;
  auto failed = [&](const char* call) {
    *lpszFailed = call;
    return rc;
  };
  char plain[QZ_PATH_BUFFER_SIZE] = "";
  if ((rc = eng->GetTempFileName(plain, QZ_DELTYPE_ALWAYS)) != 0) return failed("GetTempFileName");
  if ((rc = file_uncompress(szXMLFile, plain)) != 0) return failed("file_uncompress");
  char body[QZ_PATH_BUFFER_SIZE] = "";
  // Works on the unpacked file, so it has to follow file_uncompress. The type character it reports
  // ends up in the PKIType column.
  if ((rc = eng->wPKIGetBody(plain, body, lpPKIType)) != 0) return failed("wPKIGetBody");
  if ((rc = codec->XMLParse(body, 1)) != 0) return failed("CEXMLFc::XMLParse");
  // Needs the document that XMLParse has just built, and has to come before the first row is taken
  // from it.
  if ((rc = CheckRowsAddedOnce(eng, codec)) != 0) return failed("CheckRowsAddedOnce");
  if ((rc = procDef->CreateBlankRSet()) != 0) return failed("CEData::CreateBlankRSet");
  // Fills the record set only. The row is written later, by DBSync in wRegistProcDef, after the
  // server's own columns have been stamped on it.
  if ((rc = codec->FillDataToRS(eng, 300, ulProcDefID, 0, procDef)) != 0) return failed("CEXMLFc::FillDataToRS");
  return 0;
}

}  // namespace qzeng::instance

std::uint32_t CQZEng::RegistProcDef(const char* szFldrSvrID, ULONG ulFldrID, const char* szXMLFile,
                                    const char* szFlowDgrmFile, const char* szRSRlvntDataFile, ULONG ulMDataFileCnt,
                                    VY_WFILE* lpMDataFile, ULONG* lpProcDefID, ULONG ulSendRSType,
                                    char* szRSProcDefFile) {
  qzeng::instance::CCallFrame frame(this, "RegistProcDef", 1, 1, 0);
  frame.CheckDefRight(0, 0, ID_ENVIRONMENT_ANY, szFldrSvrID, ulFldrID, AUTHID_ITEM_CREATE);
  ULONG ulProcDefID = 0;
  // The id is taken before the registration step because rows and stored file paths are both built
  // from it.
  frame.NewID(1, &ulProcDefID, QZ_ID_PROCESS_DEFINITION);
  std::unique_ptr<CEData> procDef;
  frame.Call("wRegistProcDef", [&] {
    VY_DEFDATA def;
    // Zeroing leaves szRSRlvntDataFile empty when the client sends no variable file, and
    // wRegistProcDef takes the empty name as nothing to load.
    std::memset(&def, 0, sizeof def);
    qxlstrncpy(def.szFldrSvrID, szFldrSvrID != nullptr ? szFldrSvrID : "", sizeof def.szFldrSvrID);
    def.ulFldrID = ulFldrID;
    qxlstrncpy(def.szXMLFile, szXMLFile != nullptr ? szXMLFile : "", sizeof def.szXMLFile);
    qxlstrncpy(def.szFlowDgrmFile, szFlowDgrmFile != nullptr ? szFlowDgrmFile : "", sizeof def.szFlowDgrmFile);
    if (szRSRlvntDataFile != nullptr && szRSRlvntDataFile[0] != '\0') {
      qxlstrncpy(def.szRSRlvntDataFile, szRSRlvntDataFile, sizeof def.szRSRlvntDataFile);
    }
    // wRegistProcDef sets this only as its last act, so after a failure it is still null and
    // procDef stays empty.
    CEData* out = nullptr;
    const std::uint32_t rc = wRegistProcDef(&def, ulProcDefID, ulMDataFileCnt, lpMDataFile, &out);
    procDef.reset(out);
    return rc;
  });
  frame.Call("SaveRS", [&] {
    // The cast gives this return the same type as the others, which a lambda without a declared
    // return type requires. procDef is used below without a null test, so the step depends on the
    // registration step having returned 0.
    if (szRSProcDefFile == nullptr) return static_cast<std::uint32_t>(QZ_ERROR_INVALID_PARAM);
    szRSProcDefFile[0] = '\0';
    CDRecordSet* rs = procDef->GetDRecordSet();
    if (ulSendRSType == qzeng::instance::kSendRSTypeXML) return rs->SaveXML("QZProcessDefinitions", szRSProcDefFile, 0);
    return rs->Save(szRSProcDefFile);
  });
  const std::uint32_t rc = frame.End();
  // The id is handed out only after End has returned 0, so a caller never receives the number of a
  // registration that failed.
  if (rc == 0 && lpProcDefID != nullptr) *lpProcDefID = ulProcDefID;
  if (rc != 0 && szRSProcDefFile != nullptr && szRSProcDefFile[0] != '\0') {
    unlink(szRSProcDefFile);
    szRSProcDefFile[0] = '\0';
  }
  return rc;
}

// Writes the definition row, then the rows of its parts, then the client's variables, and stores
// the files near the end. It neither begins nor ends a transaction, so a nonzero return may leave
// rows behind that the caller's transaction has to undo.
std::uint32_t CQZEng::wRegistProcDef(VY_DEFDATA* lpDefData, ULONG ulProcDefID, ULONG ulMDataFileCnt,
                                     VY_WFILE* lpMDataFile, CEData** lppcEDataProcDef) {
  using qzeng::data::FDataText;
  QZENG_TRACE(GetLogProcID(), "wRegistProcDef() START\n");
  if (lpDefData == nullptr) return QZ_ERROR_INVALID_PARAM;
  CEXMLFc codec;
  CEData procDef(this, "ProcDef");
  CEData rlvntDataDef(this, "RlvntDataDef");
  const CN2S defID(ulProcDefID);
  std::uint32_t rc = 0;
  // Logs and returns the current rc through a reference, which is why the branches that choose
  // their own code assign rc first.
  auto fail = [&](const char* call) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%s() = %d\n", call, static_cast<int>(rc));
    return rc;
  };

  char pkiType = 'N';
  const char* failed = nullptr;
  rc = qzeng::instance::ParseDefinition(this, lpDefData->szXMLFile, ulProcDefID, &codec, &procDef, &pkiType, &failed);
  if (rc != 0) return fail(failed);
  std::string name;
  // The cursor has to stand on row 0 for the reads and changes below. The code of a failed move is
  // replaced by QZ_ERROR_NO_DATA.
  if (procDef.MoveToPos(0) != 0) {
    rc = QZ_ERROR_NO_DATA;
    return fail("CEData::MoveToPos");
  }
  if ((rc = FDataText(procDef, "Name", &name)) != 0) return fail("CEData::GetFData");
  // The limit counts bytes. The shortened copy serves the duplicate check; the Name held in
  // procDef is not changed by it.
  if (name.size() > 100) name.resize(100);

  // One answer decides four things below: how the name is checked, which folder column is filled,
  // EnvType, and the environment passed on for the global variables.
  ULONG isProject = 0;
  if ((rc = IsFolderInProject(this, lpDefData->szFldrSvrID, lpDefData->ulFldrID, &isProject)) != 0) {
    return fail("IsFolderInProject");
  }
  if (!name.empty()) {
    rc = CheckDuplicateFolderItemByItemName(this, 'D', lpDefData->ulFldrID, name.c_str(), isProject != 0 ? 1 : 0, 0);
    if (rc != 0) return fail("CheckDuplicateFolderItemByItemName");
  }

  // The caller's name and department.
  CEData* member = nullptr;
  if ((rc = wGetMemberUserRS(GetUsrID(), &member)) != 0) {
    // A caller without a member entry is reported as an invalid participant instead of a plain
    // missing entry.
    if (rc == QZ_NO_SUCH_ENTRY) rc = QZ_ERROR_INVALID_PRTCP;
    return fail("wGetPrtcpInfo");
  }
  std::string memberName, deptName;
  if ((rc = FDataText(*member, "Name", &memberName)) != 0 || (rc = FDataText(*member, "DeptName", &deptName)) != 0) {
    return fail("wGetPrtcpInfo");
  }
  const CN2S fldr(lpDefData->ulFldrID);
  const char pki[2] = {pkiType, '\0'};
  // Name and value pairs, closed by nullptr. OrgProcDefID equals ProcDefID because a first version
  // is its own origin. Exactly one folder column gets the id: folder 12 in a project gives FldrID
  // 0, PrjFldrID 12 and EnvType P, and elsewhere FldrID 12, PrjFldrID 0 and EnvType O.
  rc = procDef.ModRecordByCurPos(0, "SvrID", GetSvrID(), "ProcDefID", defID.GetStr(), "OrgProcDefID", defID.GetStr(),
                                 "IsFinal", "T", "CreationDTime", GetSvrTime(), "FldrSvrID", lpDefData->szFldrSvrID,
                                 "FldrID", isProject != 0 ? "0" : fldr.GetStr(), "PrjFldrID",
                                 isProject != 0 ? fldr.GetStr() : "0", "EnvType", isProject != 0 ? "P" : "O",
                                 "Creator", GetUsrID(), "CreatorName", memberName.c_str(), nullptr);
  if (rc != 0) return fail("CEData::ModRecordByCurPos");
  // Written where the table keeps the department.
  if (!deptName.empty()) (void)procDef.FillData("CreatorDeptName", deptName.c_str(), 1);
  if ((rc = procDef.FillData("PKIType", pki, 1)) != 0) return fail("CEData::FillData");
  // The definition row goes in before the rows of its parts, which all carry its id.
  if ((rc = procDef.DBSync(1)) != 0) return fail("CEData::DBSync");

  // Activities (305) come before 320, 340 and 345, whose keys contain an ActDefSeq. Keep that
  // order when adding a code.
  for (UWORD code : {305, 310, 315, 320, 325, 700, 800, 335, 340, 345, 350}) {
    rc = codec.AddRecordByXML(this, code, "ProcDefID", ulProcDefID);
    if (rc != 0) {
      // The database refuses an application row whose application does not
      // exist (a foreign-key refusal, 2291 + 20000).
      if (code == 315 && rc == 22291) rc = QZ_ERROR_INVALID_APPID;
      return fail("CEXMLFc::AddRecordByXML");
    }
  }

  if (lpDefData->szRSRlvntDataFile[0] != '\0') {
    if ((rc = rlvntDataDef.OpenRSFile(lpDefData->szRSRlvntDataFile)) != 0) return fail("CEData::OpenRSFile");
    CDRecordSet* rs = rlvntDataDef.GetDRecordSet();
    // The rows came from a file, so the set is given this engine as its connection before DBSync
    // can write them.
    rs->PutRefActiveConnection(this);
    rs->SetNavigateMode(0);
    const ULONG rows = rs->GetRecordCount();
    // Only new variables of this definition: every row is added and
    // stamped with this server and the new definition.
    for (ULONG row = 0; row < rows; ++row) {
      if (rlvntDataDef.MoveToPos(row) != 0) {
        rc = QZ_DB_NO_RECORD;
        return fail("CEData::MoveToPos");
      }
      // A row marked as changed or deleted could touch variables that already exist, so one such
      // row refuses the whole file. The log counts from one: row 0 is reported as row 1.
      if (rs->GetCurrentStatus() != qgEditAdd) {
        rc = QZ_INVALID_VALUE;
        xERREX(__FILE__, __LINE__, GetLogProcID(), "RlvntDataDef row %lu is not a new row: %d = %s\n", row + 1,
               static_cast<int>(rc), "QZ_INVALID_VALUE");
        return rc;
      }
      // Replaces whatever server and definition ids the client's file carried, so its rows cannot
      // land in another definition.
      rc = rlvntDataDef.ModRecordByCurPos(0, "SvrID", GetSvrID(), "ProcDefID", defID.GetStr(), nullptr);
      if (rc != 0) return fail("CEData::ModRecordByCurPos");
    }
    // Written in one go after the loop, so no row of the file reaches the database unless all of
    // them passed.
    if ((rc = rlvntDataDef.DBSync(1)) != 0) return fail("CEData::DBSync");
  }

  const char envType = isProject != 0 ? ID_ENVIRONMENT_PROJECT : ID_ENVIRONMENT_OPERATIONAL;
  if ((rc = wUpdateGDRlvntDataArrayItemByAddProcDef(&codec, ulProcDefID, ulProcDefID, envType)) != 0) {
    return fail("wUpdateGDRlvntDataArrayItemByAddProcDef");
  }
  // The meta-data, definition and diagram files are copied only now, so a refusal in the steps
  // above happens before any of them is stored.
  rc = qzeng::instance::StoreDefinitionRest(this, &codec, lpDefData, ulProcDefID, ulMDataFileCnt, lpMDataFile, &failed);
  if (rc != 0) return fail(failed);
  if (lppcEDataProcDef != nullptr) {
    // The local procDef ends with this call, so the caller gets a new object, read back from the
    // database. The unique_ptr frees it if the read fails; after release it belongs to the caller.
    auto out = std::make_unique<CEData>(this, "ProcDef");
    if ((rc = out->GetRecord(qzq::QUERY_ENG_GET_PROCDEF, GetSvrID(), defID.GetStr(), nullptr)) != 0) {
      return fail("CEData::GetRecord");
    }
    *lppcEDataProcDef = out.release();
  }
  QZENG_TRACE(GetLogProcID(), "wRegistProcDef() = 0 END\n");
  return 0;
}
