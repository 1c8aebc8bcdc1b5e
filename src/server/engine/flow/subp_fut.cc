// Gathering what one instance hands to another: the forms of its work
// items, its attachments and signature file, its comments and its mapped
// variables with their files. Nothing is sent here; the caller hands the
// filled VY_SPROCDATA to the receiver on this server or posts it to another.
#include <strings.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/pki_file.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/engine/flow/flow_settings.h"
#include "server/engine/flow/flow_util.h"
#include "server/engine/flow/subp_data.h"
#include "server/engine/instance/wadmin_ut.h"
#include "server/support/file_store.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"

using namespace qzeng::flow;
using qzeng::instance::FileExists;

namespace qzeng::flow {

// Collects everything one instance passes to another into a single VY_SPROCDATA.
// wGetFileDataToSendProc drives the work: forms, attachments and the signature file, in that
// order, append rows to one shared attachment record set and paths to one shared file list;
// comments and variables follow. The send letter picks the queries and the mark the receiver sees.
// Results stay with local owners until the last step has succeeded, so a failed call leaves the
// caller's structure zeroed. FreeSProcData is the release that matches the allocations made here.
void FreeSProcData(VY_SPROCDATA* d) {
  if (d == nullptr) return;
  if (d->lpAttachFile != nullptr) VyFree(d->lpAttachFile);
  if (d->lpAppDataFile != nullptr) VyFree(d->lpAppDataFile);
  delete d->lpcEDataAttach;
  delete d->lpcEDataCmnt;
  delete d->lpcEDataRlvntData;
  // Clearing the whole structure makes a second release harmless, since both frees are then
  // skipped and the deletes get null pointers.
  std::memset(d, 0, sizeof *d);
}

// TakeValue on the receiving side compares type and value with this pair and then leaves the
// receiver's own application value alone. A row that can't be reached ends the loop, and the rows
// after it keep their values.
void MarkAppTypeValues(CEData* vars) {
  const ULONG n = Rows(vars);
  for (ULONG i = 0; i < n; ++i) {
    if (vars->MoveToPos(i) != 0) break;
    if (Ch(vars, "ValueType") == 'A') vars->FillData("Value", kAppTypeMarker, 0);
  }
}

}  // namespace qzeng::flow

namespace {

using qzeng::Logged;

// A file that stat can't find counts as 0 bytes, the same as an empty one.
ULONG SizeOf(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? static_cast<ULONG>(st.st_size) : 0;
}

// The array comes from VyMalloc because FreeSProcData gives it back with VyFree. T must be plain
// data, since the entries are copied as raw bytes.
template <typename T>
std::uint32_t ToArray(const std::vector<T>& items, T** out, std::uint32_t* count) {
  *out = nullptr;
  *count = 0;
  // An empty list is a success with a null array and count 0; no zero-byte block is requested.
  if (items.empty()) return 0;
  auto* p = static_cast<T*>(VyMalloc(static_cast<ULONG>(sizeof(T) * items.size())));
  if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
  std::memcpy(p, items.data(), sizeof(T) * items.size());
  *out = p;
  *count = static_cast<std::uint32_t>(items.size());
  return 0;
}

// Longer text is cut to size - 1 characters and the result is terminated: in a 64-byte field a
// 70-character name keeps its first 63.
void CopyText(char* dest, std::size_t size, const std::string& text) { std::snprintf(dest, size, "%s", text.c_str()); }

// A stored file copied into a new temporary file (deleted when the
// transaction ends).
std::uint32_t CopyToTemp(CQZEng* eng, const char* src, char* tmp) {
  std::uint32_t rc = eng->GetTempFileName(tmp, QZ_DELTYPE_ALWAYS);
  if (rc != 0) return rc;
  std::error_code ec;
  // Overwriting lets the copy succeed even if a file already stands under the temporary name,
  // where copy_file would otherwise fail. The error_code form reports a failure without throwing.
  std::filesystem::copy_file(src, tmp, std::filesystem::copy_options::overwrite_existing, ec);
  return ec ? static_cast<std::uint32_t>(QZ_CANNOT_OPEN_FILE) : 0u;
}

// Every entry replaced by the plain (uncompressed, unwrapped) body of its
// stored file.
template <std::size_t N>
std::uint32_t PlainBody(CQZEng* eng, char (&path)[N]) {
  // The path is replaced only on success; after an error it still names the file it came with. N
  // is deduced from the array, so the new name is cut to the field it goes into.
  char body[QZ_TEMP_NAME_SIZE] = "";
  char pki = 'N';
  std::uint32_t rc = eng->wPKIGetBodyUncomp(path, body, &pki);
  if (rc == 0) CopyText(path, N, body);
  return rc;
}

}  // namespace

// ---- forms, attachments, signature, comments -----------------------------------------

std::uint32_t CQZEng::wGetWitemAppToSend(ULONG ulProcID, ULONG, char bSendType, CEData* lpcEDataAttach,
                                         std::vector<VY_WFILE>* lpFiles) {
  const CN2S proc(ulProcID);
  const char letter[2] = {bSendType, '\0'};
  // The receiver sees the direction from its own side: what goes to the parent ('P') arrives
  // marked 'S', and what goes with another letter arrives marked 'P'.
  const char getType = bSendType == 'P' ? 'S' : 'P';
  CEData apps(this, "WitemApp");
  std::uint32_t rc = apps.GetRecord(qzq::QUERY_ENG_GET_WITEMAPP_TO_SEND, GetSvrID(), proc.GetStr(), letter, nullptr);
  if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(401908)", rc);
  const ULONG n = Rows(&apps);
  for (ULONG i = 0; i < n; ++i) {
    if ((rc = apps.MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos", rc);
    const ULONG mapID = Num(&apps, "MapID"), appID = Num(&apps, "AppID");
    const std::string ext = Str(&apps, "ExtName");
    // Both the type and the extension must match, the extension in either case. Only such a form
    // needs its body merged in below; other files are copied as they are.
    bool form = Ch(&apps, "Type") == 'F' && strcasecmp(ext.c_str(), ".fom") == 0;
    char stored[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eWitemApp_File, GetSvrID(), ulProcID, mapID, stored);
    if (!FileExists(stored)) {
      // Without a file of the work item's own, the application's stored file goes instead. There
      // is then nothing of the work item's to merge, so form is cleared and the file is simply
      // copied.
      GetFileNameByType(eApp_File, GetSvrID(), appID, appID, stored);
      form = false;
      if (!FileExists(stored)) {
        xERREX(__FILE__, __LINE__, ulProcID, "File not found. can't send file to subproc. [%s]\n", stored);
        // Neither a row nor a file is added, so the two lists stay in step. File names follow i,
        // not the number of rows sent: if the second of three is skipped, the others are App0 and
        // App2.
        continue;
      }
    }
    char tmp[QZ_TEMP_NAME_SIZE] = "";
    if (form) {
      char body[QZ_TEMP_NAME_SIZE] = "";
      // The body comes from wGetAppBody, and MergeServerFile joins it with the work item's stored
      // file into tmp, so that the receiver gets one file for the two.
      if ((rc = wGetAppBody(ulProcID, appID, &apps, body)) != 0) return Logged(ulProcID, "wGetAppBody", rc);
      if ((rc = GetTempFileName(tmp, QZ_DELTYPE_ALWAYS)) != 0) return Logged(ulProcID, "GetTempFileName", rc);
      if ((rc = MergeServerFile(body, stored, tmp)) != 0) return Logged(ulProcID, "MergeServerFile", rc);
    } else if ((rc = CopyToTemp(this, stored, tmp)) != 0) {
      return Logged(ulProcID, "CopyToTemp", rc);
    }
    char fileName[64];
    std::snprintf(fileName, sizeof fileName, "App%lu%s", static_cast<unsigned long>(i), form ? ".fom" : ext.c_str());
    const std::string name = Str(&apps, "Name"), dscpt = Str(&apps, "Dscpt");
    // 'R' marks a merged form and 'E' a plain copy. The size is measured on the temporary file,
    // because that is the file handed over and merging can change its length.
    rc = wAddAttachRecord(lpcEDataAttach, 0, form ? 'R' : 'E', getType, 'N', Ch(&apps, "PKIType", 'N'), 'N', "", "",
                          "", 0, 0, GetSvrTime(), GetUsrID(), SizeOf(tmp), name.c_str(), fileName, dscpt.c_str(), "",
                          "");
    if (rc != 0) return Logged(ulProcID, "wAddAttachRecord", rc);
    VY_WFILE f{};
    f.eFileType = eAttach_File;
    CopyText(f.szFileName, sizeof f.szFileName, tmp);
    lpFiles->push_back(f);
  }
  return 0;
}

// Adds a row for each attachment, but a file only where its body has to travel. A row that leaves
// with DMDocRType 'L' has no entry in lpFiles; each other row has exactly one, in row order. Code
// that pairs rows with files must skip the 'L' rows.
std::uint32_t CQZEng::wGetAttachToSend(UWORD uwIsSameServer, ULONG ulProcID, ULONG, char bSendType,
                                       CEData* lpcEDataAttach, std::vector<VY_WFILE>* lpFiles) {
  const CN2S proc(ulProcID);
  const char letter[2] = {bSendType, '\0'};
  const char getType = bSendType == 'P' ? 'S' : 'P';
  CEData rows(this, "Attach");
  std::uint32_t rc = rows.GetRecord(qzq::QUERY_ENG_GET_ATTACH_TO_SEND, GetSvrID(), proc.GetStr(), letter, nullptr);
  if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(402402)", rc);
  const ULONG n = Rows(&rows);
  for (ULONG i = 0; i < n; ++i) {
    if ((rc = rows.MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos", rc);
    char sendType = bSendType;
    // 'B' is passed on only towards the parent and only while the setting is on. Otherwise the row
    // carries bSendType, even if the stored row says 'B'.
    if (bSendType == 'P' && Ch(&rows, "SendType") == 'B' && GetSendAttachToSiblingSubProcess() != 0) sendType = 'B';
    char rtype = Ch(&rows, "DMDocRType", 'N');
    // On the same server an 'L' row goes by its DMSvrID and DMDocID alone. For another server the
    // body is fetched whatever the row says.
    if (uwIsSameServer == 0 || rtype != 'L') {
      char body[QZ_TEMP_NAME_SIZE] = "";
      if ((rc = wGetAttachBody(ulProcID, Num(&rows, "MapID"), &rows, 1, body)) != 0) {
        return Logged(ulProcID, "wGetAttachBody", rc);
      }
      VY_WFILE f{};
      f.eFileType = eAttach_File;
      CopyText(f.szFileName, sizeof f.szFileName, body);
      lpFiles->push_back(f);
      // To another server 'L', 'C' and 'N' all leave as 'N'. On the same server 'L' stays 'L' and
      // has no file, 'C' becomes 'E', and 'N' stays 'N'.
      if (uwIsSameServer == 0) rtype = 'N';
      if (rtype == 'C') rtype = 'E';
    }
    const std::string dmSvr = Str(&rows, "DMSvrID"), dmDoc = Str(&rows, "DMDocID"), dmKind = Str(&rows, "DMDocKind"),
                      disp = Str(&rows, "DispName"), file = Str(&rows, "FileName"), dscpt = Str(&rows, "Dscpt"),
                      category = Str(&rows, "Category"), etc = Str(&rows, "EtcInfo");
    rc = wAddAttachRecord(lpcEDataAttach, 0, Ch(&rows, "Type", 'G'), getType, sendType, Ch(&rows, "PKIType", 'N'),
                          rtype, dmSvr.c_str(), dmDoc.c_str(), dmKind.c_str(), 0, 0, GetSvrTime(), GetUsrID(),
                          Num(&rows, "AttachSize"), disp.c_str(), file.c_str(), dscpt.c_str(), category.c_str(),
                          etc.c_str());
    if (rc != 0) return Logged(ulProcID, "wAddAttachRecord", rc);
  }
  return 0;
}

// An instance without a signature file is a normal case: success, with nothing added. The entry
// names the stored file itself and not a temporary copy, so whoever takes the list over must only
// read from that path.
std::uint32_t CQZEng::wGetRepSignToSend(ULONG ulProcID, ULONG, char bSendType, CEData* lpcEDataAttach,
                                        std::vector<VY_WFILE>* lpFiles) {
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eProc_RepSignFile, GetSvrID(), ulProcID, ulProcID, path);
  if (!FileExists(path)) return 0;
  CQZPkiFile pki;
  std::uint32_t rc = pki.Open(path);
  if (rc != 0) return Logged(ulProcID, "CQZPkiFile::Open", rc);
  // The kind is read from the opened file; if it has none ('\0'), the row says 'N'.
  const char pkiType = static_cast<char>(pki.GetPkiType());
  rc = wAddAttachRecord(lpcEDataAttach, 0, 'S', bSendType == 'P' ? 'S' : 'P', 'N', pkiType != '\0' ? pkiType : 'N',
                        'N', "", "", "", 0, 0, GetSvrTime(), GetUsrID(), SizeOf(path), "RepSign", "RepSign", "", "",
                        "");
  if (rc != 0) return Logged(ulProcID, "wAddAttachRecord", rc);
  VY_WFILE f{};
  f.eFileType = eAttach_File;
  CopyText(f.szFileName, sizeof f.szFileName, path);
  lpFiles->push_back(f);
  return 0;
}

std::uint32_t CQZEng::wGetCmntToSend(ULONG ulProcID, ULONG, char bSendType, CEData* lpcEDataCmnt) {
  // A comment row carries no direction of its own: every comment goes to a
  // sub-process, and back to the parent all but those that came from it.
  const CN2S proc(ulProcID);
  const char letter[2] = {bSendType, '\0'};
  const char getType[2] = {bSendType == 'P' ? 'S' : 'P', '\0'};
  CEData rows(this, "Cmnt");
  std::uint32_t rc = rows.GetRecord(qzq::QUERY_ENG_GET_CMNT_TO_SEND, GetSvrID(), proc.GetStr(), letter, nullptr);
  if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(402502)", rc);
  // The target needs a record set before the call, since rows are added to it directly.
  // wGetFileDataToSendProc creates a blank one first.
  CDRecordSet* out = lpcEDataCmnt->GetDRecordSet();
  const ULONG n = Rows(&rows);
  for (ULONG i = 0; i < n; ++i) {
    if ((rc = rows.MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos", rc);
    // The local strings keep the texts alive for the pointers passed below. Contents is limited to
    // 12000 bytes: a text of 12500 loses its last 500, and a shorter one goes whole.
    const std::string when = Str(&rows, "CreationDTime"), who = Str(&rows, "Creator"),
                      actName = Str(&rows, "ActName"), contents = Str(&rows, "Contents").substr(0, 12000);
    if ((rc = out->AddNew()) != 0) return Logged(ulProcID, "CDRecordSet::AddNew", rc);
    // Names and values alternate and nullptr ends the list. CmntSeq and WitemSeq go out as 0 in
    // place of this instance's numbers.
    rc = lpcEDataCmnt->ModRecordByCurPos(0, "SvrID", GetSvrID(), "CmntSeq", "0", "WitemSeq", "0", "GetType", getType,
                                         "CreationDTime", when.c_str(), "Creator", who.c_str(), "ActName",
                                         actName.c_str(), "Contents", contents.c_str(), nullptr);
    if (rc != 0) return Logged(ulProcID, "CEData::ModRecordByCurPos(Cmnt)", rc);
  }
  return 0;
}

// ---- variables ------------------------------------------------------------------

std::uint32_t CQZEng::wCreateWitemAppForParam(ULONG ulProcID, ULONG ulActSeq, const char* szToData, ULONG ulMapID,
                                              CEData* lpcEDataFound, CEData* lpcEDataParam) {
  std::uint32_t rc = 0;
  // The record set is created with the first parameter row, so lpcEDataParam stays without one
  // when no variable needs such a row.
  if (lpcEDataParam->GetDRecordSet() == nullptr && (rc = lpcEDataParam->CreateBlankRSet()) != 0) {
    return Logged(ulProcID, "CEData::CreateBlankRSet(WitemApp)", rc);
  }
  std::string seq, pki = "N", procApp = "0", actApp = "0", ver = "0", appSvr = "0", app = "0";
  // With a found row the parameter row points to the same application and keeps its WitemAppSeq.
  // Without one the application numbers stay 0 and only a new WitemAppSeq is drawn from the
  // instance's counter.
  if (lpcEDataFound != nullptr) {
    seq = Str(lpcEDataFound, "WitemAppSeq");
    pki = Str(lpcEDataFound, "PKIType");
    procApp = Str(lpcEDataFound, "ProcAppSeq");
    actApp = Str(lpcEDataFound, "ActAppSeq");
    ver = Str(lpcEDataFound, "AppVer");
    appSvr = Str(lpcEDataFound, "AppSvrID");
    app = Str(lpcEDataFound, "AppID");
  } else {
    ULONG id = 0;
    if ((rc = wGetNewIDByOtherConn(&id, CN2S(ulProcID).GetStr(), 1, 0)) != 0) {
      return Logged(ulProcID, "wGetNewIDByOtherConn", rc);
    }
    seq = std::to_string(id);
  }
  if ((rc = lpcEDataParam->GetDRecordSet()->AddNew()) != 0) return Logged(ulProcID, "CDRecordSet::AddNew", rc);
  // PrtcpName holds the receiving key, for example "I,Amount". By it wRlvntDataManageOfParentProc
  // finds this row again when the child returns, and MapID then tells where the returned file
  // goes. WitemSeq is 0 only until wGetRlvntDataToSend numbers the rows.
  rc = lpcEDataParam->ModRecordByCurPos(
      0, "SvrID", GetSvrID(), "ProcID", CN2S(ulProcID).GetStr(), "WitemSeq", "0", "WitemAppSeq", seq.c_str(),
      "PKIType", pki.empty() ? "N" : pki.c_str(), "ProcAppSeq", procApp.c_str(), "ActAppSeq", actApp.c_str(), "MapID",
      CN2S(ulMapID).GetStr(), "AppVer", ver.c_str(), "AppSvrID", appSvr.c_str(), "AppID", app.c_str(), "ActSeq",
      CN2S(ulActSeq).GetStr(), "Prtcp", "0000000000", "PrtcpName", szToData, "ModifyDTime", GetSvrTime(), nullptr);
  if (rc != 0) return Logged(ulProcID, "CEData::ModRecordByCurPos(WitemApp)", rc);
  return 0;
}

// A missing file is no error: no entry is added and the variable goes with its value alone. The
// two names differ in form: a variable Doc mapped to Report in scope 'G' gives "Doc" as
// szRlvntDataName and "G,Report" as szToDataName.
std::uint32_t CQZEng::wFindFilesOfRlvntDataByValueType(ULONG ulProcID, CEData* lpcEDataRlvntData,
                                                       std::vector<VY_WAPPDATA>* lpApps) {
  const std::string name = Str(lpcEDataRlvntData, "RlvntDataName"), to = Str(lpcEDataRlvntData, "ToDataName");
  char path[QZ_PATH_BUFFER_SIZE] = "";
  wGetRlvntDataFilePath(ulProcID, Num(lpcEDataRlvntData, "RlvntDataSeq"), path);
  if (!FileExists(path)) return 0;
  VY_WAPPDATA e{};
  CopyText(e.szRlvntDataName, sizeof e.szRlvntDataName, name);
  CopyText(e.szToDataName, sizeof e.szToDataName, DataFileKey(Ch(lpcEDataRlvntData, "ToScope", 'I'), to));
  CopyText(e.szFileName, sizeof e.szFileName, path);
  lpApps->push_back(e);
  return 0;
}

// Looks for an application variable's file in two places: the work-item file of the row that
// matches the value, or, if no row matches, the file stored under the variable's own number. A
// value that can't be read or a file that isn't there ends the call with 0 and no entry, so one
// such variable doesn't stop the transfer.
std::uint32_t CQZEng::wFindFilesOfRlvntDataByWitemApp(ULONG ulProcID, ULONG ulActSeq, char bSendType,
                                                      CEData* lpcEDataRlvntData, CEData* lpcEDataWitemApp,
                                                      CEData* lpcEDataParam, bool bWantParam,
                                                      std::vector<VY_WAPPDATA>* lpApps) {
  const std::string name = Str(lpcEDataRlvntData, "RlvntDataName"), to = Str(lpcEDataRlvntData, "ToDataName"),
                    value = Str(lpcEDataRlvntData, "Value");
  const char scope = Ch(lpcEDataRlvntData, "Scope", 'I');
  const ULONG seq = Num(lpcEDataRlvntData, "RlvntDataSeq");
  const std::string toKey = DataFileKey(Ch(lpcEDataRlvntData, "ToScope", 'I'), to);
  if (value.size() < 10 && value.find('.') == std::string::npos) {
    xERREX(__FILE__, __LINE__, ulProcID, "Invalid RlvntDataValue = [%s]. I can't send application data file.\n",
           value.c_str());
    return 0;
  }
  // The value is ten characters for the server, one separator and ten for the application:
  // "0000000001.0000000025" gives "0000000001" and "0000000025". With 11 characters or fewer the
  // second part is empty.
  const std::string appSvr = value.substr(0, 10), orgApp = value.size() > 11 ? value.substr(11, 10) : "";
  const std::string sendName = bSendType == 'Q' ? DataFileKey(scope, name) : name;
  std::uint32_t rc = 0;
  bool found = false;
  const ULONG n = Rows(lpcEDataWitemApp);
  // The loop stops before the next MoveToPos once a row matches, so the cursor stays on that row.
  // The reads of MapID, Type and AppID below depend on it.
  for (ULONG i = 0; i < n && !found; ++i) {
    if (lpcEDataWitemApp->MoveToPos(i) != 0) break;
    found = Str(lpcEDataWitemApp, "AppSvrID") == appSvr && Str(lpcEDataWitemApp, "OrgAppID") == orgApp &&
            Num(lpcEDataWitemApp, "RlvntDataSeq") == seq;
  }
  VY_WAPPDATA e{};
  CopyText(e.szRlvntDataName, sizeof e.szRlvntDataName, sendName);
  CopyText(e.szToDataName, sizeof e.szToDataName, toKey);
  if (found) {
    const ULONG mapID = Num(lpcEDataWitemApp, "MapID");
    // The parameter row is made before the file is looked for, so a variable whose file is missing
    // still has its row when the child returns.
    if (bWantParam && (rc = wCreateWitemAppForParam(ulProcID, ulActSeq, toKey.c_str(), mapID, lpcEDataWitemApp,
                                                    lpcEDataParam)) != 0) {
      return rc;
    }
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eWitemApp_File, GetSvrID(), ulProcID, mapID, path);
    if (!FileExists(path)) return 0;
    CopyText(e.szFileName, sizeof e.szFileName, path);
    // Only a .fom form with DMDocRType 'L' brings its body along as a second file. In other cases
    // szQJFileName stays empty from the zeroed entry, and wCopyQJFileToProcApp then does nothing.
    if (Ch(lpcEDataWitemApp, "Type") == 'F' && strcasecmp(Str(lpcEDataWitemApp, "ExtName").c_str(), ".fom") == 0 &&
        Ch(lpcEDataWitemApp, "DMDocRType") == 'L') {
      char body[QZ_TEMP_NAME_SIZE] = "";
      if ((rc = wGetAppBody(ulProcID, Num(lpcEDataWitemApp, "AppID"), lpcEDataWitemApp, body)) != 0) {
        return Logged(ulProcID, "wGetAppBody", rc);
      }
      CopyText(e.szQJFileName, sizeof e.szQJFileName, body);
    }
    lpApps->push_back(e);
    return 0;
  }
  xERREX(__FILE__, __LINE__, ulProcID,
         "I can't find application data file. ulProcID[%lu] ulActSeq[%lu] AppSvrID[%s] AppID[%s]\n",
         static_cast<unsigned long>(ulProcID), static_cast<unsigned long>(ulActSeq), appSvr.c_str(), orgApp.c_str());
  // MapID 0 records that no work-item file belongs to the row; on return the parent then writes to
  // the variable's own file.
  if (bWantParam && (rc = wCreateWitemAppForParam(ulProcID, ulActSeq, toKey.c_str(), 0, nullptr, lpcEDataParam)) != 0) {
    return rc;
  }
  char path[QZ_PATH_BUFFER_SIZE] = "";
  wGetRlvntDataFilePath(ulProcID, seq, path);
  if (!FileExists(path)) return 0;
  CopyText(e.szFileName, sizeof e.szFileName, path);
  lpApps->push_back(e);
  return 0;
}

// Reads the variables, gathers their files, stores the parameter rows and extends the file array
// last. The array and its count are input as well as output: entries already there stay in front.
// Both change only in the final step, so an error before it leaves the caller's array as it was.
std::uint32_t CQZEng::wGetRlvntDataToSend(ULONG ulProcID, ULONG ulActSeq, char bSendType,
                                          CEData* lpcEDataSRlvntData, VY_WAPPDATA** lppAppDataFile,
                                          ULONG* lpAppDataFileCnt) {
  const CN2S proc(ulProcID), act(ulActSeq);
  std::uint32_t rc = bSendType == 'P'
                         ? lpcEDataSRlvntData->GetRecord(qzq::QUERY_ENG_GET_VARS_TO_PARENT, GetSvrID(), proc.GetStr(),
                                                         nullptr)
                         : lpcEDataSRlvntData->GetRecord(qzq::QUERY_ENG_GET_VARS_TO_SUBPROC, GetSvrID(), proc.GetStr(),
                                                         act.GetStr(), nullptr);
  if (rc != 0) return Logged(ulProcID, bSendType == 'P' ? "CEData::GetRecord(402208)" : "CEData::GetRecord(402206)", rc);
  std::vector<VY_WAPPDATA> apps;
  for (ULONG i = 0; lpAppDataFileCnt != nullptr && i < *lpAppDataFileCnt; ++i) apps.push_back((*lppAppDataFile)[i]);
  CEData witemApps(this, "WitemApp"), params(this, "WitemApp");
  bool witemAppsRead = false;
  const ULONG n = Rows(lpcEDataSRlvntData);
  for (ULONG i = 0; i < n; ++i) {
    if ((rc = lpcEDataSRlvntData->MoveToPos(i)) != 0) return Logged(ulProcID, "CEData::MoveToPos", rc);
    const char type = Ch(lpcEDataSRlvntData, "ValueType");
    const char inOut = bSendType == 'S' ? Ch(lpcEDataSRlvntData, "InOutType") : '\0';
    // Only the file is left out. The row of an 'O' variable stays in the set, because the child
    // learns the direction from it.
    if (inOut == 'O') continue;
    if (type == 'A') {
      // The work-item rows are read at the first 'A' variable and reused for the later ones; an
      // instance without such variables skips the query.
      if (!witemAppsRead) {
        rc = witemApps.GetRecord(qzq::QUERY_ENG_GET_WITEMAPP_FOR_VARS, GetSvrID(), proc.GetStr(), nullptr);
        if (rc != 0) return Logged(ulProcID, "CEData::GetRecord(401910)", rc);
        witemAppsRead = true;
      }
      // With 'S' only a 'B' variable gets a parameter row, through which the parent later receives
      // the returned file. 'Q' asks for one with each 'A' variable.
      const bool wantParam = (bSendType == 'S' && inOut == 'B') || bSendType == 'Q';
      if ((rc = wFindFilesOfRlvntDataByWitemApp(ulProcID, ulActSeq, bSendType, lpcEDataSRlvntData, &witemApps,
                                                &params, wantParam, &apps)) != 0) {
        return Logged(ulProcID, "wFindFilesOfRlvntDataByWitemApp", rc);
      }
    } else if (type == 'F' || type == 'X') {
      if ((rc = wFindFilesOfRlvntDataByValueType(ulProcID, lpcEDataSRlvntData, &apps)) != 0) {
        return Logged(ulProcID, "wFindFilesOfRlvntDataByValueType", rc);
      }
    }
  }
  // Parameter rows take their work-item numbers from the instance's counter
  // as they come: unique in the instance, never beside a real work item's.
  const ULONG paramRows = Rows(&params);
  if (paramRows > 0) {
    ULONG first = 0;
    // One call reserves the whole block: if it gives 41 for three rows, they become 41, 42 and 43.
    // This has to precede DBSync, as the rows still carry WitemSeq 0.
    if ((rc = wGetNewIDByOtherConn(&first, proc.GetStr(), paramRows, 0)) != 0) {
      return Logged(ulProcID, "wGetNewIDByOtherConn", rc);
    }
    for (ULONG i = 0; i < paramRows; ++i) {
      if ((rc = params.MoveToPos(i)) != 0 || (rc = params.FillData("WitemSeq", CN2S(first + i).GetStr(), 1)) != 0) {
        return Logged(ulProcID, "CEData::FillData(WitemSeq)", rc);
      }
    }
    if ((rc = params.DBSync(1)) != 0) return Logged(ulProcID, "CEData::DBSync(WitemApp)", rc);
  }
  // The list only grows, so an equal size means nothing was added and the caller's array can stay.
  // That also keeps an empty list from asking for zero bytes.
  if (apps.size() != (lpAppDataFileCnt != nullptr ? *lpAppDataFileCnt : 0)) {
    auto* grown = static_cast<VY_WAPPDATA*>(VyMalloc(static_cast<ULONG>(sizeof(VY_WAPPDATA) * apps.size())));
    if (grown == nullptr) return QZ_INSUFFICIENT_MEMORY;
    std::memcpy(grown, apps.data(), sizeof(VY_WAPPDATA) * apps.size());
    // The old array can go only now, when its entries have reached the new one by way of the list.
    if (*lppAppDataFile != nullptr) VyFree(*lppAppDataFile);
    *lppAppDataFile = grown;
    *lpAppDataFileCnt = static_cast<ULONG>(apps.size());
  }
  return 0;
}

// ---- the whole gathering -----------------------------------------------------------

std::uint32_t CQZEng::wGetFileDataToSendProc(UWORD uwIsSameServer, char bSendType, char bSendApp, char bSendAttach,
                                             char bSendCmnt, UWORD uwRepSignFile, ULONG ulProcID, ULONG ulActSeq,
                                             VY_SPROCDATA* lpSProcData) {
  QZENG_TRACE(ulProcID, "wGetFileDataToSendProc() START\n");
  if (lpSProcData == nullptr) return QZ_ERROR_INVALID_PARAM;
  // Zeroed before the work starts, so the caller can release it after an error too. Old contents
  // are not freed here, so the structure must own nothing on entry.
  std::memset(lpSProcData, 0, sizeof *lpSProcData);
  // On an early return the holder frees what has reached out.d, and the unique_ptrs free the
  // record sets not yet handed over.
  SProcDataHolder out;
  std::vector<VY_WFILE> files;
  auto attach = std::make_unique<CEData>(this, "Attach");
  auto cmnt = std::make_unique<CEData>(this, "Cmnt");
  auto vars = std::make_unique<CEData>(this, "RlvntData");
  std::uint32_t rc = 0;
  // The gathering methods append rows, so these two sets must exist first. vars needs no blank
  // set, because GetRecord fills it.
  if ((rc = attach->CreateBlankRSet()) != 0) return Logged(ulProcID, "CEData::CreateBlankRSet(Attach)", rc);
  if ((rc = cmnt->CreateBlankRSet()) != 0) return Logged(ulProcID, "CEData::CreateBlankRSet(Cmnt)", rc);
  if (bSendApp == 'T' && (rc = wGetWitemAppToSend(ulProcID, ulActSeq, bSendType, attach.get(), &files)) != 0) {
    return Logged(ulProcID, "wGetWitemAppToSend", rc);
  }
  if (bSendAttach == 'T') {
    if ((rc = wGetAttachToSend(uwIsSameServer, ulProcID, ulActSeq, bSendType, attach.get(), &files)) != 0) {
      return Logged(ulProcID, "wGetAttachToSend", rc);
    }
    for (VY_WFILE& f : files) {
      if ((rc = PlainBody(this, f.szFileName)) != 0) return Logged(ulProcID, "wPKIGetBodyUncomp", rc);
    }
  }
  // The signature file joins the list after the loop above, so it keeps its stored form; PlainBody
  // would put its body in its place.
  if (uwRepSignFile == 1 && (rc = wGetRepSignToSend(ulProcID, ulActSeq, bSendType, attach.get(), &files)) != 0) {
    return Logged(ulProcID, "wGetRepSignToSend", rc);
  }
  if (Rows(attach.get()) > 0) {
    // The array is built while the unique_ptr still owns the rows, so a failed allocation loses
    // nothing. Without rows there are no files either, and both pointers stay null.
    if ((rc = ToArray(files, &out.d.lpAttachFile, &out.d.ulAttachFileCnt)) != 0) return rc;
    out.d.lpcEDataAttach = attach.release();
  }
  if (bSendCmnt == 'T') {
    if ((rc = wGetCmntToSend(ulProcID, ulActSeq, bSendType, cmnt.get())) != 0) return Logged(ulProcID, "wGetCmntToSend", rc);
    // An empty set is not handed over: the pointer stays null and the unique_ptr frees the set.
    if (Rows(cmnt.get()) > 0) out.d.lpcEDataCmnt = cmnt.release();
  }
  VY_WAPPDATA* apps = nullptr;
  ULONG appCnt = 0;
  rc = wGetRlvntDataToSend(ulProcID, ulActSeq, bSendType, vars.get(), &apps, &appCnt);
  // Goes into the holder before rc is examined, so an error return frees it as well. apps still
  // points to the same array, and the paths changed below are therefore changed in out.d.
  out.d.lpAppDataFile = apps;
  out.d.ulAppDataFileCnt = static_cast<std::uint32_t>(appCnt);
  if (rc != 0) return Logged(ulProcID, "wGetRlvntDataToSend", rc);
  // File entries come from variable rows, so without rows there are none. lpcEDataRlvntData then
  // stays null, which both receiving methods take as nothing to do.
  if (Rows(vars.get()) > 0) {
    for (ULONG i = 0; i < appCnt; ++i) {
      if ((rc = PlainBody(this, apps[i].szFileName)) != 0) return Logged(ulProcID, "wPKIGetBodyUncomp", rc);
      if (apps[i].szQJFileName[0] != '\0' && (rc = PlainBody(this, apps[i].szQJFileName)) != 0) {
        return Logged(ulProcID, "wPKIGetBodyUncomp", rc);
      }
    }
    out.d.lpcEDataRlvntData = vars.release();
  }
  *lpSProcData = out.d;
  // The plain copy has just passed ownership to the caller. Without this clearing, the holder's
  // destructor would free memory the caller now owns.
  std::memset(&out.d, 0, sizeof out.d);
  QZENG_TRACE(ulProcID, "wGetFileDataToSendProc() = 0 END\n");
  return 0;
}
