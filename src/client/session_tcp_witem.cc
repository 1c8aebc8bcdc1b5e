// The TCP operations a work-item client uses while it works on one item:
// department and work-item check-out and forwarding, the work-item files in
// one request (60802) or by 96174, reject, recall and recover, completion by
// outside systems, attachments and comments, variable values and files,
// instance modification under its check-out and downloads of definitions,
// instances, forms and application definitions. Every record-set text goes
// to the server unchanged in a "_qzsautil1" file that is deleted on every
// path; every received file either goes to the caller by path or is
// deleted; no output pointer is written through when it is null.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_common.h"
#include "client/session_tcp_engine.h"
#include "client/session_tcp_witem.h"
#include "client/xml_resultset.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzrecords.h"

namespace {

constexpr unsigned long kRecordSetX = 'X';
constexpr ULONG kPathBuffer = 260;
constexpr ULONG kIdBuffer = 11;
constexpr char kVT = 11;

using namespace qzsessiontcp;

const char* PathOrNull(const std::string& p) { return p.empty() ? nullptr : p.c_str(); }
const unsigned long* IdsOrNull(const std::vector<unsigned long>& v) { return v.empty() ? nullptr : v.data(); }

void Remove(const char* path) {
  if (path != nullptr && path[0] != '\0') ::unlink(path);
}

// The ids of a changed attachment record set's files.
std::vector<unsigned long> AttachmentIDs(QZXML::CXMLResultSetImpl& rs) { return SAAttachmentIDs(rs, false); }

}  // namespace

// ---- the batch of numbered queries -----------------------------------------

std::string SAEscapeSQLText(const char* pszText) {
  std::string out;
  for (const char* p = pszText != nullptr ? pszText : ""; *p != '\0'; ++p) {
    out += *p;
    if (*p == '\'') out += '\'';
  }
  return out;
}

std::vector<SAWorkitemQuery> SAWorkitemInfoQueries(const char* pszSessionServerID, const char* pszUserID,
                                                   long lProcessID, long lActivitySequence, long lWorkitemSequence,
                                                   long lGroupID, bool fIsArchive) {
  const std::string svr = pszSessionServerID != nullptr ? pszSessionServerID : "";
  const std::string user = pszUserID != nullptr ? pszUserID : "";
  const std::string proc = std::to_string(U(lProcessID));
  const std::string vt(1, kVT);
  const std::string sp = svr + vt + proc;
  return {
      {1023, "QZActivities", sp + vt + std::to_string(U(lActivitySequence))},
      {kSAQueryProcessOfWorkitem, "QZProcesses", sp},
      {fIsArchive ? 1524u : 1523u, "QZApplications", sp + vt + std::to_string(U(lWorkitemSequence)) + vt + user},
      {1041, "QZComments", sp},
      {1027, "QZAttachments", sp},
      {1504, "QZRelData", sp + vt + " "},
      {1026, "QZResponses", sp + vt + std::to_string(U(lGroupID))},
  };
}

long CQZSessionTCP::TPDGetWorkitemInfo(const char* szSessionInfoXML, const char* pszServerID, long lProcessID,
                                       long lActivitySequence, long lWorkitemSequence, long lGroupID,
                                       bool fUpdateStartDate, bool fIsArchive,
                                       char** ppszActivitiesResultXMLFilePath,
                                       char** ppszProcessesResultXMLFilePath,
                                       char** ppszApplicationsResultXMLFilePath,
                                       char** ppszCommentsResultXMLFilePath, char** ppszAttachmentResultXMLFilePath,
                                       char** ppszRelevantDataCollectionResultXMLFilePath,
                                       char** ppszResponseResultXMLFilePath) {
  char** outs[7] = {ppszActivitiesResultXMLFilePath, ppszProcessesResultXMLFilePath,
                    ppszApplicationsResultXMLFilePath, ppszCommentsResultXMLFilePath,
                    ppszAttachmentResultXMLFilePath, ppszRelevantDataCollectionResultXMLFilePath,
                    ppszResponseResultXMLFilePath};
  long rc = 0;
  MULTISQL entries[7] = {};
  unsigned long count = lGroupID > 0 ? 7 : 6;
  if (!Given(szSessionInfoXML)) {
    SA_ERR("pszSessionInfoXML = NULL or empty\n");
    rc = E_INVALIDARGUMENT;
  }
  for (char** o : outs)
    if (rc == 0 && o == nullptr) {
      SA_ERR("result path pointer = NULL\n");
      rc = E_INVALIDARGUMENT;
    }
  if (rc == 0 && pszServerID != nullptr && std::strlen(pszServerID) >= sizeof(entries[0].szInputServerID)) {
    SA_ERR("pszServerID too long\n");
    rc = E_INVALIDARGUMENT;
  }
  if (rc == 0) {
    for (char** o : outs) *o = nullptr;
    Session s;
    rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    std::vector<SAWorkitemQuery> queries;
    if (rc == 0) {
      queries = SAWorkitemInfoQueries(s.server, s.user, lProcessID, lActivitySequence, lWorkitemSequence, lGroupID,
                                      fIsArchive);
      for (std::size_t i = 0; i < 7; ++i) {
        MULTISQL& e = entries[i];
        e.ulSQLID = queries[i].ulSQLID;
        std::snprintf(e.szInputServerID, sizeof(e.szInputServerID), "%s", pszServerID != nullptr ? pszServerID : "");
        e.pszParam = queries[i].param.c_str();
        e.ulParamLen = static_cast<std::uint32_t>(queries[i].param.size());
        e.bIsArchive = fIsArchive ? 1 : 0;
        e.ulRecordSetType = kRecordSetX;
        std::snprintf(e.szRecordSetInfo, sizeof(e.szRecordSetInfo), "%s", queries[i].name);
        e.pszColumnInfo = nullptr;
      }
      rc = static_cast<long>(SADBProcMultiSQL(s.ip, s.uport(), s.key, s.user, count, entries));
    }
    for (unsigned long i = 0; rc == 0 && i < count; ++i) {
      *outs[i] = NewCopy(entries[i].szFileName, kPathBuffer);
      if (*outs[i] == nullptr) rc = E_INSUFFICIENTMEMORY;
    }
    if (rc == 0 && fUpdateStartDate)
      rc = static_cast<long>(SASetStartWitem(s.ip, s.uport(), s.key, s.user, pszServerID, U(lProcessID),
                                             U(lActivitySequence), U(lWorkitemSequence)));
    if (rc != 0) {
      // No path goes back, so no received file may stay behind either.
      for (unsigned long i = 0; i < count; ++i) Remove(entries[i].szFileName);
      for (char** o : outs) {
        if (o == nullptr) continue;
        VyFree(*o);
        *o = nullptr;
      }
    }
  }
  return Failed(rc, "TPDGetWorkitemInfo(%s, %s, %d, %d, %d, %d, %d, %d)", Hidden(szSessionInfoXML), Nil(pszServerID),
                I(lProcessID), I(lActivitySequence), I(lWorkitemSequence), I(lGroupID), fUpdateStartDate ? 1 : 0,
                fIsArchive ? 1 : 0);
}

long CQZSessionTCP::UpdateWorkitemStartDate(const char* szSessionInfoXML, const char* szWorkitemServerID,
                                            long lProcessID, long lActivitySequence, long lWorkitemSequence) {
  Session s;
  const long rc = Framed(szSessionInfoXML, true, &s, [&]() -> long {
    return SASetStartWitem(s.ip, s.uport(), s.key, s.user, szWorkitemServerID, U(lProcessID), U(lActivitySequence),
                           U(lWorkitemSequence));
  });
  return Failed(rc, "UpdateWorkitemStartDate(%s, %s, %d, %d, %d)", Hidden(szSessionInfoXML), Nil(szWorkitemServerID),
                I(lProcessID), I(lActivitySequence), I(lWorkitemSequence));
}

// ---- check-out of departments and work items, forwarding, lists --------------

long CQZSessionTCP::CheckInOrg(const char* szSessionInfoXML, const char* szDepartmentID) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    char rsFile[257] = {};
    const long r = SACheckOutOrgs(s.ip, s.uport(), s.key, s.user, s.server, 'I', szDepartmentID, 0, "", rsFile);
    Remove(rsFile);
    return r;
  });
  return Failed(rc, "CheckInOrg(%s, %s)", Hidden(szSessionInfoXML), Nil(szDepartmentID));
}

long CQZSessionTCP::CheckOutOrg(const char* szSessionInfoXML, bool fForceCheckOut, const char* szDepartmentID,
                                char** pszResultXML, long* plReasonNumber) {
  Session s;
  long rc = FirstFailed({{pszResultXML == nullptr || plReasonNumber == nullptr,
                          "pszResultXML or plReasonNumber = NULL\n", E_INVALIDARGUMENT}});
  if (rc == 0) {
    rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
      char rsFile[257] = {};
      const long r = SACheckOutOrgs(s.ip, s.uport(), s.key, s.user, s.server, fForceCheckOut ? 'F' : 'O',
                                    szDepartmentID, kRecordSetX, "QZDepartments", rsFile);
      // A granted check-out clears the reason, so no stale one is read.
      *plReasonNumber = r;
      struct stat st;
      if (rsFile[0] != '\0' && ::stat(rsFile, &st) == 0) return CSAUtil::ReadXMLFromFile(rsFile, pszResultXML);
      return r;
    });
  }
  return Failed(rc, "CheckOutOrg(%s, %d, %s)", Hidden(szSessionInfoXML), fForceCheckOut ? 1 : 0, Nil(szDepartmentID));
}

long CQZSessionTCP::GetWorkitemCheckOutUser(const char* szSessionInfoXML, const char* szWorkitemServerID,
                                            long lProcessID, long lWorkitemSequence, char** pszResultXML) {
  Session s;
  const Check checks[] = {{pszResultXML, Must::kSet, "pszResultXML", E_INVALIDARGUMENT}};
  const long rc = Framed(checks, szSessionInfoXML, false, &s, [&]() -> long {
    char rsFile[257] = {};
    long r = SAGetWorkitemCheckOutUser(s.ip, s.uport(), s.key, s.user, szWorkitemServerID, U(lProcessID),
                                       U(lWorkitemSequence), kRecordSetX, "QZCheckOutUsers", rsFile);
    if (r == 0) r = CSAUtil::ReadXMLFromFile(rsFile, pszResultXML);
    return r;
  });
  return Failed(rc, "GetWorkitemCheckOutUser(%s, %s, %d, %d)", Hidden(szSessionInfoXML), Nil(szWorkitemServerID),
                I(lProcessID), I(lWorkitemSequence));
}

long CQZSessionTCP::CheckInWorkitem(const char* szSessionInfoXML, const char* szWorkitemServerID, long lProcessID,
                                    long lWorkitemSequence) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    char holder[kIdBuffer] = {};
    return SACheckOutWitem(s.ip, s.uport(), s.key, s.user, szWorkitemServerID, U(lProcessID), U(lWorkitemSequence),
                           'I', holder);
  });
  return Failed(rc, "CheckInWorkitem(%s, %s, %d, %d)", Hidden(szSessionInfoXML), Nil(szWorkitemServerID), I(lProcessID),
                I(lWorkitemSequence));
}

long CQZSessionTCP::CheckOutWorkitem(const char* szSessionInfoXML, const char* szWorkitemServerID, long lProcessID,
                                     long lWorkitemSequence, bool fForceCheckOut, char** pszCheckOutUserID) {
  Session s;
  const Check checks[] = {{pszCheckOutUserID, Must::kSet, "pszCheckOutUserID", E_INVALIDARGUMENT}};
  const long rc = Framed(checks, szSessionInfoXML, false, &s, [&]() -> long {
    char holder[kIdBuffer] = {};
    long r = SACheckOutWitem(s.ip, s.uport(), s.key, s.user, szWorkitemServerID, U(lProcessID), U(lWorkitemSequence),
                             fForceCheckOut ? 'F' : 'O', holder);
    if (holder[0] != '\0') {
      char* b = NewCopy(holder, kIdBuffer);
      if (b == nullptr) {
        SA_ERR("Out of memory\n");
        return QZ_INSUFFICIENT_MEMORY;
      }
      *pszCheckOutUserID = b;
    }
    return r;
  });
  return Failed(rc, "CheckOutWorkitem(%s, %s, %d, %d, %d)", Hidden(szSessionInfoXML), Nil(szWorkitemServerID),
                I(lProcessID), I(lWorkitemSequence), fForceCheckOut ? 1 : 0);
}

long CQZSessionTCP::ForwardWorkitem(const char* szSessionInfoXML, const char* szWorkitemServerID, long lProcessID,
                                    long lActivitySequence, long lWorkitemSequence, const char* szUserServerID,
                                    const char* szUsrID) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    return SAReassignWitem(s.ip, s.uport(), s.key, s.user, szWorkitemServerID, U(lProcessID), U(lActivitySequence),
                           U(lWorkitemSequence), szUsrID);
  });
  return Failed(rc, "ForwardWorkitem(%s, %s, %d, %d, %d, %s, %s)", Hidden(szSessionInfoXML), Nil(szWorkitemServerID),
                I(lProcessID), I(lActivitySequence), I(lWorkitemSequence), Nil(szUserServerID), Nil(szUsrID));
}

long CQZSessionTCP::GetWorkitemInfoEx(const char* szSessionInfoXML, long lProcessID, long lWorkitemSequence,
                                      bool bIsArchive, long lOptions, char** pszProcFile, char** pszWitemFile,
                                      char** pszRelDataFile, char** pszRespFile, char** pszAppFile,
                                      char** pszAttFile, char** pszCmntFile) {
  static const char* const kNames[7] = {"procs", "witem", "rlvntdata", "resp", "witemapp", "attach", "cmnt"};
  char** outs[7] = {pszProcFile, pszWitemFile, pszRelDataFile, pszRespFile, pszAppFile, pszAttFile, pszCmntFile};
  if (const long failed = FirstFailed({{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO}}))
    return failed;
  for (char** o : outs) {
    if (o == nullptr) {
      SA_ERR("result path pointer = NULL\n");
      return E_INVALIDARGUMENT;
    }
  }
  try {
    Session s;
    long rc = static_cast<long>(ReadSessionFields(szSessionInfoXML, &s));
    if (rc != 0) {
      SA_ERR("GetSessionInfo(%s) = %d\n", Hidden(szSessionInfoXML), I(rc));
      return rc;
    }
    char paths[7][257] = {};
    rc = SAGetWorkitemInfoEx(s.ip, s.uport(), s.key, s.user, U(lProcessID), U(lWorkitemSequence), bIsArchive ? 1 : 0,
                             U(lOptions), paths[0], paths[1], paths[2], paths[3], paths[4], paths[5], paths[6]);
    if (rc != 0) {
      SA_ERR("SAGetWorkitemInfoEx(%d,%d,%d,%d) = %d\n", I(lProcessID), I(lWorkitemSequence), bIsArchive ? 1 : 0,
             I(lOptions), I(rc));
      return rc;
    }
    for (int i = 0; i < 7; ++i) {
      if (paths[i][0] == '\0') {
        SA_ERR("The result set for '%s' not found, error %d\n", kNames[i], QZ_CANNOT_OPEN_FILE);
        if (i == 0)
          SA_ERR("SAGetWorkitemInfoEx(%d,%d,%d,%d) = %d\n", I(lProcessID), I(lWorkitemSequence), bIsArchive ? 1 : 0,
                 I(lOptions), QZ_CANNOT_OPEN_FILE);
        rc = QZ_CANNOT_OPEN_FILE;
      } else if ((*outs[i] = NewCopy(paths[i], kPathBuffer)) == nullptr) {
        SA_ERR("VyMalloc(%d) failed for '%s' RS file, error %d\n", I(kPathBuffer), kNames[i], QZ_INSUFFICIENT_MEMORY);
        rc = QZ_INSUFFICIENT_MEMORY;
      }
      if (rc != 0) {
        // The files after the stop are named to nobody: they go.
        for (int j = i; j < 7; ++j) Remove(paths[j]);
        return rc;
      }
    }
    return 0;
  } catch (...) {
    SA_ERR("Exception error occurred.\n");
    return E_SA_EXCEPTION;
  }
}

long CQZSessionTCP::GetWorkitems(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML) {
  Session s;
  const Check checks[] = {{pszResultXML, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}};
  const long rc = Framed(checks, szSessionInfoXML, false, &s, [&]() -> long {
    char rsFile[257] = {};
    long r = SAGetWorkitems(s.ip, s.uport(), s.key, s.user, szFilterXML != nullptr ? szFilterXML : "", kRecordSetX,
                            "QZWorkitems", rsFile);
    if (r == 0) r = CSAUtil::ReadXMLFromFile(rsFile, pszResultXML);
    return r;
  });
  return Failed(rc, "GetWorkitems(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

// ---- reject, recall, recover ----------------------------------------------------

long CQZSessionTCP::RejectWorkitem(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                   long lActivitySequence, long lWorkitemSequence, const char* szApplicationXML,
                                   const char* szApplicationFiles, const char* szAttachXML, const char* szAttachFiles,
                                   const char* szCommentXML) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    TempFiles temps;
    std::string commentFile;
    RecordsWithFiles app, att;
    std::uint32_t r = app.Build(temps, szApplicationXML, szApplicationFiles, SAApplicationIDs);
    if (r == 0) r = att.Build(temps, szAttachXML, szAttachFiles, AttachmentIDs);
    if (r == 0 && Given(szCommentXML)) {
      ParsedRecordSet(szCommentXML, 14);
      r = temps.Save(szCommentXML, &commentFile);
    }
    if (r != 0) return static_cast<long>(r);
    return SARejectWorkitem(s.ip, s.uport(), s.key, s.user, 1, s.uncompress(), szProcessServerID, U(lProcessID),
                            U(lActivitySequence), U(lWorkitemSequence), PathOrNull(app.file), app.paths.count(),
                            IdsOrNull(app.ids), app.paths.entries(), PathOrNull(att.file), att.paths.count(),
                            IdsOrNull(att.ids), att.paths.entries(), PathOrNull(commentFile));
  });
  return Failed(rc, "RejectWorkitem(%s, %s, %d, %d, %d)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                I(lProcessID), I(lActivitySequence), I(lWorkitemSequence));
}

long CQZSessionTCP::RecallWorkitem(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                   long lActivitySequence, long lWorkitemSequence) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    return SARecallWorkitem(s.ip, s.uport(), s.key, s.user, s.server, U(lProcessID), U(lActivitySequence),
                            U(lWorkitemSequence));
  });
  return Failed(rc, "RecallWorkitem(%s, %s, %d, %d, %d)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                I(lProcessID), I(lActivitySequence), I(lWorkitemSequence));
}

long CQZSessionTCP::RecoverWorkitem(const char* szSessionInfoXML, long lProcessID, long lWorkitemSequence,
                                    long lWorkitemActSequence) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    return SARecoverWorkitem(s.ip, s.uport(), s.key, s.user, s.server, U(lProcessID), U(lWorkitemActSequence),
                             U(lWorkitemSequence));
  });
  return Failed(rc, "RecoverWorkitem(%s, %d, %d, %d)", Hidden(szSessionInfoXML), I(lProcessID), I(lWorkitemSequence),
                I(lWorkitemActSequence));
}

// ---- completion by outside systems, attachments, comments -----------------------

long CQZSessionTCP::UpdateAttachments(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                      long lActivitySequence, const char* szAttachXML, const char* szAttachFiles) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    TempFiles temps;
    RecordsWithFiles att;
    const std::uint32_t r = att.Build(temps, szAttachXML, szAttachFiles, AttachmentIDs);
    if (r != 0) return static_cast<long>(r);
    return SAUpdateAttachments(s.ip, s.uport(), s.key, s.user, 1, s.uncompress(), szProcessServerID, U(lProcessID),
                               U(lActivitySequence), PathOrNull(att.file), att.paths.count(), IdsOrNull(att.ids),
                               att.paths.entries());
  });
  return Failed(rc, "UpdateAttachments(%s, %s, %d, %d)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                I(lProcessID), I(lActivitySequence));
}

long CQZSessionTCP::CompleteActivityWS(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                       long lActivitySequence, const char* szSQLParameters, const char* szCommentXML,
                                       const char* szAttachXML, const char* szAttachFiles, const char* szVariableXML,
                                       const char* szVariableFiles) {
  Session s;
  const long rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
    TempFiles temps;
    std::string commentFile, varFile;
    RecordsWithFiles att;
    PathList varPaths;
    std::uint32_t r = 0;
    if (Given(szCommentXML)) {
      ParsedRecordSet(szCommentXML, 14);
      r = temps.Save(szCommentXML, &commentFile);
    }
    if (r == 0) r = att.Build(temps, szAttachXML, szAttachFiles, AttachmentIDs);
    if (r == 0 && Given(szVariableXML)) {
      r = varPaths.Read(szVariableFiles);
      if (r == 0) r = temps.Save(szVariableXML, &varFile);
    }
    if (r != 0) return static_cast<long>(r);
    return SACompleteActivityWS(s.ip, s.uport(), s.key, s.user, 1, s.uncompress(), szProcessServerID, U(lProcessID),
                                U(lActivitySequence), szSQLParameters != nullptr ? szSQLParameters : "",
                                PathOrNull(commentFile), PathOrNull(att.file), att.paths.count(), IdsOrNull(att.ids),
                                att.paths.entries(), PathOrNull(varFile), varPaths.count(), varPaths.entries());
  });
  return Failed(rc, "CompleteActivityWS(%s, %s, %d, %d)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                I(lProcessID), I(lActivitySequence));
}

long CQZSessionTCP::CompleteActivityEAI(const char* szSessionInfoXML, long lProviderID, const char* pszCallbackID,
                                        const char* pszResponseData) {
  Session s;
  const long rc = Framed(szSessionInfoXML, true, &s, [&]() -> long {
    return SAActivityCompleteByEAI(s.ip, s.uport(), s.key, s.user, s.server, U(lProviderID), pszCallbackID,
                                   pszResponseData);
  });
  return Failed(rc, "CompleteActivityEAI(%s, %d, %s, %s)", Hidden(szSessionInfoXML), I(lProviderID), Nil(pszCallbackID),
                Nil(pszResponseData));
}

long CQZSessionTCP::UpdateComment(const char* szSessionInfoXML, const char* szRecordSetXML) {
  Session s;
  const long rc = Framed(szSessionInfoXML, true, &s, [&]() -> long {
    TempFiles temps;
    std::string file;
    const std::uint32_t r = temps.Save(szRecordSetXML, &file);
    if (r != 0) return static_cast<long>(r);
    if (!Given(szRecordSetXML)) return 0;  // no rows: nothing to send
    auto rs = ParsedRecordSet(szRecordSetXML, 15);
    const long rows = rs->GetRowCount();
    if (rows <= 0) return 0;
    for (long i = 0; i < rows; ++i) {
      const long mark = rs->GetRowDirty(i);
      if (mark != 'A' && mark != 'M' && mark != 'D') continue;
      // The instance by SERVERID and PROCESSID, or SvrID and ProcID in a row
      // of the form the comments are listed in ("QZComments"); the work
      // item (WORKITEMSEQUENCE or WitemSeq) is 0 for a comment of the
      // instance itself.
      std::string svr, proc, seq;
      long bad = RequiredRowField(*rs, i, {"SERVERID", "SvrID"}, &svr);
      if (bad == 0) bad = RequiredRowField(*rs, i, {"PROCESSID", "ProcID"}, &proc);
      if (bad != 0) return bad;
      RowField(*rs, i, {"WORKITEMSEQUENCE", "WitemSeq"}, &seq);
      const unsigned long procID = static_cast<unsigned long>(std::atol(proc.c_str()));
      const unsigned long seqNo = static_cast<unsigned long>(std::atol(seq.c_str()));
      return SAModifyComment(s.ip, s.uport(), s.key, s.user, svr.c_str(), procID, seqNo, file.c_str());
    }
    return E_NO_CHANGED_ROW;
  });
  return Failed(rc, "UpdateComment(%s)", Hidden(szSessionInfoXML));
}

// ---- variable values and files ------------------------------------------------------

namespace {

// The received file's path in a new 257-byte buffer, or, without one, the
// path of a new empty "_qzsa5" file.
long HandFile(const char* received, char** pszFilePath) {
  char path[257] = {};
  if (received[0] != '\0') {
    std::snprintf(path, sizeof(path), "%s", received);
  } else {
    const std::uint32_t r = GetClientTempFileName("_qzsa5", nullptr, path);
    if (r != 0) return static_cast<long>(r);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return QZ_CANNOT_OPEN_FILE;
    ::close(fd);
  }
  char* b = NewCopy(path, 257);
  if (b == nullptr) {
    Remove(path);
    SA_ERR("Out of memory\n");
    return QZ_INSUFFICIENT_MEMORY;
  }
  *pszFilePath = b;
  return 0;
}

// The type letter and the value as two new buffers, both or neither.
long HandValue(char type, const char* value, char** pszType, char** pszValue) {
  char letter[2] = {type, '\0'};
  char* t = NewCopy(letter, 2);
  char* v = t != nullptr ? NewCopy(value, static_cast<ULONG>(std::strlen(value) + 1)) : nullptr;
  if (t == nullptr || v == nullptr) {
    SA_ERR("Out of memory\n");
    VyFree(t);
    VyFree(v);
    return QZ_INSUFFICIENT_MEMORY;
  }
  *pszType = t;
  *pszValue = v;
  return 0;
}

}  // namespace

long CQZSessionTCP::GetGlobalRelevantDataFile(const char* szSessionInfoXML, const char* szServerID,
                                              const char* szName, const char* szIndex, char** pszFilePath) {
  Session s;
  long rc =
      FirstFailed({{Given(szSessionInfoXML) && pszFilePath == nullptr, "pszFilePath = NULL\n", E_INVALIDARGUMENT}});
  if (rc == 0) {
    rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
      char path[257] = {};
      const long r = SAGetGlobalRelevantDataFile(s.ip, s.uport(), s.key, s.user, szServerID, szName, szIndex, path);
      return r != 0 ? r : HandFile(path, pszFilePath);
    });
  }
  return Failed(rc, "GetGlobalRelevantDataFile(%s, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(szServerID), Nil(szName),
                Nil(szIndex));
}

long CQZSessionTCP::GetRelevantDataFileWithScope(const char* szSessionInfoXML, const char* szServerID,
                                                 long lProcessID, const char* szScope, const char* szName,
                                                 const char* szIndex, char** pszFilePath) {
  Session s;
  long rc =
      FirstFailed({{Given(szSessionInfoXML) && pszFilePath == nullptr, "pszFilePath = NULL\n", E_INVALIDARGUMENT}});
  if (rc == 0) {
    rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
      char path[257] = {};
      const long r = SAGetRelevantDataFile(s.ip, s.uport(), s.key, s.user, szServerID, U(lProcessID), szScope,
                                           szName, szIndex, path);
      return r != 0 ? r : HandFile(path, pszFilePath);
    });
  }
  return Failed(rc, "GetRelevantDataFileWithScope(%s, %s, %d, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(szServerID),
                I(lProcessID), Nil(szScope), Nil(szName), Nil(szIndex));
}

long CQZSessionTCP::GetRelevantDataFile(const char* szSessionInfoXML, const char* szServerID, long lProcessID,
                                        const char* szName, const char* szIndex, char** pszFilePath) {
  return GetRelevantDataFileWithScope(szSessionInfoXML, szServerID, lProcessID, "I", szName, szIndex, pszFilePath);
}

namespace {
long ValueArgs(const char* info, char** pszType, char** pszValue) {
  if (!Given(info)) return 0;  // the frame reports it
  if (const long failed = FirstFailed(
          {{pszType, Must::kSet, "pszType", E_INVALIDARGUMENT}, {pszValue, Must::kSet, "pszValue", E_INVALIDARGUMENT}}))
    return failed;
  return 0;
}
}  // namespace

long CQZSessionTCP::GetRelevantDataValueWithScope(const char* szSessionInfoXML, const char* szServerID,
                                                  long lProcessID, const char* szScope, const char* szName,
                                                  const char* szIndex, char** pszType, char** pszValue) {
  Session s;
  long rc = ValueArgs(szSessionInfoXML, pszType, pszValue);
  if (rc == 0)
    rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
      char type = 0;
      std::vector<char> value(SA_VALUE_SIZE, '\0');
      const long r = SAGetRelevantDataValue(s.ip, s.uport(), s.key, s.user, szServerID, U(lProcessID), szScope,
                                            szName, szIndex, &type, value.data());
      return r != 0 ? r : HandValue(type, value.data(), pszType, pszValue);
    });
  return Failed(rc, "GetRelevantDataValueWithScope(%s, %s, %d, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(szServerID),
                I(lProcessID), Nil(szScope), Nil(szName), Nil(szIndex));
}

long CQZSessionTCP::GetRelevantDataValue(const char* szSessionInfoXML, const char* szServerID, long lProcessID,
                                         const char* szName, const char* szIndex, char** pszType, char** pszValue) {
  return GetRelevantDataValueWithScope(szSessionInfoXML, szServerID, lProcessID, "I", szName, szIndex, pszType,
                                       pszValue);
}

long CQZSessionTCP::GetGlobalRelevantDataValue(const char* szSessionInfoXML, const char* szServerID,
                                               const char* szName, const char* szIndex, char** pszType,
                                               char** pszValue) {
  Session s;
  long rc = ValueArgs(szSessionInfoXML, pszType, pszValue);
  if (rc == 0)
    rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
      char type = 0;
      std::vector<char> value(SA_VALUE_SIZE, '\0');
      const long r = SAGetGlobalRelevantDataValue(s.ip, s.uport(), s.key, s.user, szServerID, szName, szIndex, &type,
                                                  value.data());
      return r != 0 ? r : HandValue(type, value.data(), pszType, pszValue);
    });
  return Failed(rc, "GetGlobalRelevantDataValue(%s, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(szServerID),
                Nil(szName), Nil(szIndex));
}

// ---- instance modification, check-out and downloads ----------------------------------

namespace {
long NeedFile(const char* path, const char* emptyMsg, const char* missingMsg) {
  if (!Given(path)) {
    SA_ERR("%s", emptyMsg);
    return E_INVALIDARGUMENT;
  }
  struct stat st;
  if (::stat(path, &st) != 0) {
    SA_ERR(missingMsg, path);
    return E_INVALIDARGUMENT;
  }
  return 0;
}

long DownloadArgs(const char* info, char** x, char** f) {
  if (!Given(info)) return 0;
  if (const long failed = FirstFailed({{x, Must::kSet, "ppszXMLFilePath", E_INVALIDARGUMENT},
                                       {f, Must::kSet, "pszFlowFilePath", E_INVALIDARGUMENT}}))
    return failed;
  return 0;
}
}  // namespace

long CQZSessionTCP::ModifyProcess(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                  const char* szGraphFilePath, const char* szTotalFlowFilePath,
                                  const char* szModifiedFlowFilePath, const char* pszProcessIDListXML,
                                  const char* szFileIDXML, const char* pszMDataFileNameXML,
                                  char** ppszErrResultXML) {
  Session s;
  long rc = 0;
  if (!Given(szSessionInfoXML)) {
    SA_ERR("szSessionInfoXML = NULL or empty\n");
    rc = E_INVALIDSESSIONINFO;
  }
  if (rc == 0)
    rc = NeedFile(szGraphFilePath, "szGraphFilePath = NULL or empty\n", "szGraphFile does not exist. [%s]\n");
  if (rc == 0)
    rc = NeedFile(szTotalFlowFilePath, "szTotalFlowFilePath = NULL or empty\n",
                  "szTotalFlowFile does not exist. [%s]\n");
  if (rc == 0)
    rc = NeedFile(szModifiedFlowFilePath, "szModifiedFlowFilePath = NULL or empty\n",
                  "szModifiedFlowFile does not exist. [%s]\n");
  if (rc == 0 && ppszErrResultXML == nullptr) {
    SA_ERR("ppszErrResultXML = NULL\n");
    rc = E_INVALIDARGUMENT;
  }
  if (rc == 0)
    rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
      PathList meta;
      std::uint32_t r = meta.Read(pszMDataFileNameXML);
      if (r != 0) return static_cast<long>(r);
      char errFile[257] = {};
      long c = SAModifyProcInstance(s.ip, s.uport(), s.key, s.user, szProcessServerID, U(lProcessID),
                                    szTotalFlowFilePath, szGraphFilePath, szModifiedFlowFilePath,
                                    pszProcessIDListXML != nullptr ? pszProcessIDListXML : "",
                                    szFileIDXML != nullptr ? szFileIDXML : "", meta.count(), meta.entries(), errFile);
      if (c != 0) return c;
      if (Given(pszProcessIDListXML)) return CSAUtil::ReadXMLFromFile(errFile, ppszErrResultXML);
      Remove(errFile);
      *ppszErrResultXML = nullptr;
      return 0;
    });
  return Failed(rc, "ModifyProcess(%s, %s, %d, %s, %s, %s, %s, %s, %s)", Hidden(szSessionInfoXML),
                Nil(szProcessServerID), I(lProcessID), Nil(szGraphFilePath), Nil(szTotalFlowFilePath),
                Nil(szModifiedFlowFilePath), Nil(pszProcessIDListXML), Nil(szFileIDXML), Nil(pszMDataFileNameXML));
}

long CQZSessionTCP::CheckInProcess(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID) {
  Session s;
  long rc = FirstFailed({{Given(szSessionInfoXML) && lProcessID == 0, "lProcessID = 0\n", E_INVALIDARGUMENT}});
  if (rc == 0) {
    rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
      char holder[kIdBuffer] = {};
      return SACheckOutProcInstance(s.ip, s.uport(), s.key, s.user, szProcessServerID, U(lProcessID), 'I', holder);
    });
  }
  return Failed(rc, "CheckInProcess(%s, %s, %d)", Hidden(szSessionInfoXML), Nil(szProcessServerID), I(lProcessID));
}

long CQZSessionTCP::CheckOutProcess(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                    bool fForceCheckOut, char** pszCheckOutUserID) {
  Session s;
  long rc = FirstFailed(
      {{Given(szSessionInfoXML) && pszCheckOutUserID == nullptr, "ppszCheckOutUserID = NULL\n", E_INVALIDARGUMENT}});
  if (rc == 0) {
    rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
      char holder[kIdBuffer] = {};
      long r = SACheckOutProcInstance(s.ip, s.uport(), s.key, s.user, szProcessServerID, U(lProcessID),
                                      fForceCheckOut ? 'F' : 'O', holder);
      if (holder[0] == '\0') return r;
      char* b = NewCopy(holder, kIdBuffer);
      if (b == nullptr) {
        SA_ERR("Out of memory\n");
        return QZ_INSUFFICIENT_MEMORY;
      }
      *pszCheckOutUserID = b;
      return std::strcmp(holder, s.user) != 0 ? static_cast<long>(QZ_ERROR_ALREADY_CHECKOUT) : r;
    });
  }
  return Failed(rc, "CheckOutProcess(%s, %s, %d, %d)", Hidden(szSessionInfoXML), Nil(szProcessServerID), I(lProcessID),
                fForceCheckOut ? 1 : 0);
}

long CQZSessionTCP::DownloadProcessDefinitionEx(const char* szSessionInfoXML, const char* szProcDefServerID,
                                                long lOriginDefinitionID, char bEnvironmentType, long lVersion,
                                                long lOption, char** pszXMLFilePath, char** pszFlowFilePath) {
  Session s;
  long rc = DownloadArgs(szSessionInfoXML, pszXMLFilePath, pszFlowFilePath);
  if (rc == 0)
    rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
      char xml[257] = {}, flow[257] = {};
      const long r = SADownloadProcDef(s.ip, s.uport(), s.key, s.user, szProcDefServerID, U(lOriginDefinitionID),
                                       static_cast<unsigned char>(bEnvironmentType), U(lVersion), U(lOption), xml,
                                       flow);
      return r != 0 ? r : HandBoth(xml, flow, kPathBuffer, pszXMLFilePath, pszFlowFilePath);
    });
  return Failed(rc, "DownloadProcessDefinitionEx(%s, %s, %d, %c, %d, %d)", Hidden(szSessionInfoXML),
                Nil(szProcDefServerID), I(lOriginDefinitionID), bEnvironmentType, I(lVersion), I(lOption));
}

long CQZSessionTCP::DownloadProcessDefinition(const char* szSessionInfoXML, const char* szProcDefServerID,
                                              long lDefinitionID, long lVersion, long lOption, char** pszXMLFilePath,
                                              char** pszFlowFilePath) {
  Session s;
  long rc = DownloadArgs(szSessionInfoXML, pszXMLFilePath, pszFlowFilePath);
  if (rc == 0)
    rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
      char xml[257] = {}, flow[257] = {};
      const long r = SADownloadProcDef(s.ip, s.uport(), s.key, s.user, szProcDefServerID, U(lDefinitionID), 'O',
                                       U(lVersion), U(lOption), xml, flow);
      return r != 0 ? r : HandBoth(xml, flow, kPathBuffer, pszXMLFilePath, pszFlowFilePath);
    });
  return Failed(rc, "DownloadProcessDefinition(%s, %s, %d, %d, %d)", Hidden(szSessionInfoXML), Nil(szProcDefServerID),
                I(lDefinitionID), I(lVersion), I(lOption));
}

long CQZSessionTCP::DownloadProcess(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                    long lProcessVersion, bool bIsArchive, long lOption, char** pszXMLFilePath,
                                    char** pszFlowFilePath) {
  Session s;
  long rc = DownloadArgs(szSessionInfoXML, pszXMLFilePath, pszFlowFilePath);
  if (rc == 0)
    rc = Framed(szSessionInfoXML, false, &s, [&]() -> long {
      char xml[257] = {}, flow[257] = {};
      const long r = SADownloadProcInstance(s.ip, s.uport(), s.key, s.user, szProcessServerID, U(lProcessID),
                                            bIsArchive ? 1 : 0, U(lOption), xml, flow);
      return r != 0 ? r : HandBoth(xml, flow, kPathBuffer, pszXMLFilePath, pszFlowFilePath);
    });
  return Failed(rc, "DownloadProcess(%s, %s, %d, %d, %d, %d)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                I(lProcessID), I(lProcessVersion), bIsArchive ? 1 : 0, I(lOption));
}

// ---- form web-service data and application downloads --------------------------------

namespace {
long PathArg(const char* info, char** p) {
  if (const long failed = FirstFailed({{Given(info) && p == nullptr, "ppszFilePath = NULL\n", E_INVALIDARGUMENT}}))
    return failed;
  return 0;
}
long HandPath(const char* path, char** out) {
  char* b = NewCopy(path, kPathBuffer);
  if (b == nullptr) {
    SA_ERR("Out of memory\n");
    return QZ_INSUFFICIENT_MEMORY;
  }
  *out = b;
  return 0;
}
}  // namespace

long CQZSessionTCP::GetWSDLListFormServer(const char* szSessionInfoXML, const char* szProcessServerID,
                                          char** pszFilePath) {
  Session s;
  long rc = PathArg(szSessionInfoXML, pszFilePath);
  if (rc == 0)
    rc = Framed(szSessionInfoXML, true, &s, [&]() -> long {
      char path[257] = {};
      const long r = SAGetWSDLListFormServer(s.ip, s.uport(), s.key, s.user, szProcessServerID, path);
      return r != 0 ? r : HandPath(path, pszFilePath);
    });
  return Failed(rc, "GetWSDLListFormServer(%s, %s)", Hidden(szSessionInfoXML), Nil(szProcessServerID));
}

long CQZSessionTCP::UpdateFormWSDLData(const char* szSessionInfoXML, const char* szRecordSetXML) {
  Session s;
  long rc = FirstFailed(
      {{Given(szSessionInfoXML) && !Given(szRecordSetXML), "szRecordSetXML = NULL or empty\n", E_INVALIDARGUMENT}});
  if (rc == 0) {
    rc = Framed(szSessionInfoXML, true, &s, [&]() -> long {
      TempFiles temps;
      std::string file;
      const std::uint32_t r = temps.Save(szRecordSetXML, &file);
      if (r != 0) return static_cast<long>(r);
      return SAUpdateFormWSDLData(s.ip, s.uport(), s.key, s.user, file.c_str());
    });
  }
  return Failed(rc, "UpdateFormWSDLData(%s, %s)", Hidden(szSessionInfoXML), Nil(szRecordSetXML));
}

long CQZSessionTCP::DownloadAppDefinitionEx(const char* szSessionInfoXML, const char* szProcessServerID,
                                            long lOriginAppDefinitionID, char bEnvironmentType, long lVersion,
                                            const char* szFileExtension, char** pszFilePath) {
  Session s;
  long rc = PathArg(szSessionInfoXML, pszFilePath);
  if (rc == 0)
    rc = Framed(szSessionInfoXML, true, &s, [&]() -> long {
      char path[257] = {};
      const long r = SADownloadApp(s.ip, s.uport(), s.key, s.user, 1, s.uncompress(), szProcessServerID,
                                   U(lOriginAppDefinitionID), static_cast<unsigned char>(bEnvironmentType),
                                   U(lVersion), 1, szFileExtension, path);
      return r != 0 ? r : HandPath(path, pszFilePath);
    });
  return Failed(rc, "DownloadAppDefinitionEx(%s, %s, %d, %c, %d, %s)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                I(lOriginAppDefinitionID), bEnvironmentType, I(lVersion), Nil(szFileExtension));
}

long CQZSessionTCP::DownloadAppDefinition(const char* szSessionInfoXML, const char* szProcessServerID,
                                          long lAppDefinitionID, const char* szFileExtension, char** pszFilePath) {
  Session s;
  long rc = PathArg(szSessionInfoXML, pszFilePath);
  if (rc == 0)
    rc = Framed(szSessionInfoXML, true, &s, [&]() -> long {
      char path[257] = {};
      const long r = SADownloadApp(s.ip, s.uport(), s.key, s.user, 1, s.uncompress(), szProcessServerID,
                                   U(lAppDefinitionID), 'O', 0, 1, szFileExtension, path);
      return r != 0 ? r : HandPath(path, pszFilePath);
    });
  return Failed(rc, "DownloadAppDefinition(%s, %s, %d, %s)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                I(lAppDefinitionID), Nil(szFileExtension));
}

std::pair<std::string, std::string> SAFormExtensions(const char* pszFileExtension) {
  if (pszFileExtension != nullptr && ::strcasecmp(pszFileExtension, ".qjf.xml") == 0) return {".qjf", ".xml"};
  return {pszFileExtension != nullptr ? pszFileExtension : "", ".fmx"};
}

std::string SAFormFilesXML(const char* pszPath, const char* pszFileExtension) {
  auto element = [](const std::string& p) { return "<FILE PATH=\"" + p + "\"/>"; };
  std::string xml = "<FILES>" + element(pszPath);
  const char* companion = nullptr;
  if (pszFileExtension != nullptr && ::strcasecmp(pszFileExtension, ".fom") == 0) companion = ".fmx";
  if (pszFileExtension != nullptr && ::strcasecmp(pszFileExtension, ".qjf.xml") == 0) companion = ".xml";
  if (companion != nullptr) {
    std::string other = pszPath;
    const std::size_t dot = other.rfind('.');
    if (dot != std::string::npos) other.erase(dot);
    other += companion;
    struct stat st;
    if (::stat(other.c_str(), &st) == 0) xml += element(other);
  }
  return xml + "</FILES>";
}

long CQZSessionTCP::DownloadApplication(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                        long lWorkitemSequence, long lWorkitemAppSequence, bool fReadOnly,
                                        bool fForceCheckOut, const char* szFileExtension, char** pszFilePath,
                                        char** pszCheckOutUserID) {
  Session s;
  long rc = PathArg(szSessionInfoXML, pszFilePath);
  if (rc == 0 && Given(szSessionInfoXML) && pszCheckOutUserID == nullptr) {
    SA_ERR("ppszCheckOutUserID = NULL\n");
    rc = E_INVALIDARGUMENT;
  }
  if (rc == 0 && Given(szSessionInfoXML) && szFileExtension == nullptr) {
    SA_ERR("szFileExtension = NULL\n");
    rc = E_INVALIDARGUMENT;
  }
  if (rc == 0)
    rc = Framed(szSessionInfoXML, true, &s, [&]() -> long {
      const auto ext = SAFormExtensions(szFileExtension);
      char holder[kIdBuffer] = {};
      char path[257] = {};
      long r = SADownloadWitemAppData(s.ip, s.uport(), s.key, s.user, 1, s.uncompress(), szProcessServerID,
                                      U(lProcessID), U(lWorkitemSequence), U(lWorkitemAppSequence),
                                      fReadOnly ? 1 : 0, fForceCheckOut ? 'F' : 'O', ext.first.c_str(),
                                      ext.second.c_str(), holder, path);
      if (s.user[0] != '\0') {
        char* b = NewCopy(holder, kIdBuffer);
        if (b == nullptr) {
          SA_ERR("Out of memory\n");
          return QZ_INSUFFICIENT_MEMORY;
        }
        *pszCheckOutUserID = b;
      }
      return r != 0 ? r : HandPath(path, pszFilePath);
    });
  return Failed(rc, "DownloadApplication(%s, %s, %d, %d, %d, %d, %d, %s)", Hidden(szSessionInfoXML),
                Nil(szProcessServerID), I(lProcessID), I(lWorkitemSequence), I(lWorkitemAppSequence), fReadOnly ? 1 : 0,
                fForceCheckOut ? 1 : 0, Nil(szFileExtension));
}

long CQZSessionTCP::DownloadApplicationEx(const char* szSessionInfoXML, const char* szProcessServerID,
                                          long lProcessID, long lWorkitemSequence, long lWorkitemAppSequence,
                                          bool fReadOnly, bool fForceCheckOut, const char* szFileExtension,
                                          char** pszFilesXML, char** pszCheckOutUserID) {
  const Check checks[] = {{pszFilesXML, Must::kSet, "pszFilesXML", E_INVALIDARGUMENT}};
  long rc = FirstFailed(checks);
  if (rc == 0) {
    char* path = nullptr;
    rc = DownloadApplication(szSessionInfoXML, szProcessServerID, lProcessID, lWorkitemSequence,
                             lWorkitemAppSequence, fReadOnly, fForceCheckOut, szFileExtension, &path,
                             pszCheckOutUserID);
    if (rc == 0) {
      if (path == nullptr || path[0] == '\0') {
        *pszFilesXML = nullptr;
      } else {
        try {
          const std::string xml = SAFormFilesXML(path, szFileExtension);
          *pszFilesXML = NewCopy(xml.c_str(), static_cast<ULONG>(xml.size() + 1));
          if (*pszFilesXML == nullptr) rc = QZ_INSUFFICIENT_MEMORY;
        } catch (...) {
          rc = E_SA_EXCEPTION;
        }
      }
    }
    VyFree(path);
  }
  return Failed(rc, "DownloadApplicationEx(%s, %s, %d, %d, %d, %d, %d, %s)", Hidden(szSessionInfoXML),
                Nil(szProcessServerID), I(lProcessID), I(lWorkitemSequence), I(lWorkitemAppSequence), fReadOnly ? 1 : 0,
                fForceCheckOut ? 1 : 0, Nil(szFileExtension));
}
