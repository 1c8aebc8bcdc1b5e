// Sub-process creation on another server: the parent's server posts
// "engineStartProcess" with the hand-over (comments, attachments, variables
// and their files as MIME parts) and reads the result dump; the target
// server creates and starts the instance in its own unit of work.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_recordset_xml.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/outbox.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/wmulti_peer.h"
#include "server/support/forward_dump_file.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"
#include "server/support/soap_util.h"

namespace {

// Marks ExistDataFile "T" on the 'A' rows whose target ("%c,%s" of ToScope
// and ToDataName) is the next unmatched data file's szToDataName, in row
// order; *lpulMatched counts the data files matched.
std::uint32_t MarkExistDataFile(CEData* lpcVars, const VY_SPROCDATA* lpSProc, ULONG* lpulMatched) {
  *lpulMatched = 0;
  CDRecordSet* rs = lpcVars->GetDRecordSet();
  if (rs == nullptr) return 0;
  const ULONG rows = rs->GetRecordCount();
  // One forward pass in which *lpulMatched is both the count and the index of the file looked for,
  // so the files must come in the order of their rows. With rows "P,Doc", "P,Pic" and files
  // "P,Pic", "P,Doc", the second row matches the first file, the rows end, and "P,Doc" stays
  // unmatched with a count of 1.
  for (ULONG i = 0; i < rows && *lpulMatched < lpSProc->ulAppDataFileCnt; ++i) {
    if (lpcVars->MoveToPos(i) != 0) return QZ_DB_NO_RECORD;
    char* type = nullptr;
    char* scope = nullptr;
    char* name = nullptr;
    std::uint32_t rc = lpcVars->GetFData("ValueType", &type);
    if (rc == 0) rc = lpcVars->GetFData("ToScope", &scope);
    if (rc == 0) rc = lpcVars->GetFData("ToDataName", &name);
    // The target is a copy of the field texts, so the three buffers can be released at one place,
    // before rc is looked at and also when a read failed half way.
    std::string target;
    const bool isApp = rc == 0 && type != nullptr && type[0] == 'A';
    // Scope "P" and name "Doc" give "P,Doc". A missing scope puts a NUL character in front, which
    // no C string can equal, so such a row matches no file.
    if (isApp) target = std::string(1, scope != nullptr ? scope[0] : '\0') + "," + (name != nullptr ? name : "");
    VyFree(type);
    VyFree(scope);
    VyFree(name);
    if (rc != 0) return rc;
    if (!isApp || target != lpSProc->lpAppDataFile[*lpulMatched].szToDataName) continue;
    if (lpcVars->FillData("ExistDataFile", "T", 1) != 0) {
      xERR(__FILE__, __LINE__, "Field[%s] does not exist in recordset.\n", "ExistDataFile");
      return QZ_NO_SUCH_ENTRY;
    }
    ++*lpulMatched;
  }
  return 0;
}

// The request after the session information: the elements, the end of
// the envelope and the file parts (a message sent now, or a post of the
// outbox, which takes the same calls).
template <class Msg>
std::uint32_t WriteCreation(CQZEng* eng, Msg& soap, VY_INSTDATA* lpInstData, VY_SPROCDATA* lpSProcData) {
  // The process ID serves the log alone: fail() writes the failing step under the parent's process
  // and hands the code back, so each step can log and return in one statement.
  const ULONG ulProcID = lpInstData->ulParentProcID;
  auto fail = [&](const char* what, std::uint32_t rc) {
    xERREX(__FILE__, __LINE__, ulProcID, "%s err. (%u)\n", what, static_cast<unsigned>(rc));
    return rc;
  };
  std::uint32_t rc = 0;
  const VY_INSTDATA& in = *lpInstData;
  // A flag left at NUL is sent as its default, so the target gets a letter for it: a zeroed
  // bPasswdFlag goes out as "F".
  auto chr = [](char c, char dflt) { return c == '\0' ? dflt : c; };
  // The chain stops at the first call that fails and leaves its code in rc. The elements go out in
  // exactly this order, which the test compares as one continuous text.
  if ((rc = soap.AddMsg(eAscii, "ParentServerURI", in.szParentSvrURI)) != 0 ||
      (rc = soap.AddMsg(eAscii, "ParentServerID", in.szParentSvrID)) != 0 ||
      (rc = soap.AddMsg(eAscii, "ParentProcessID", static_cast<ULONG>(in.ulParentProcID))) != 0 ||
      (rc = soap.AddMsg(eAscii, "ParentActivitySequence", static_cast<ULONG>(in.ulParentActSeq))) != 0 ||
      (rc = soap.AddMsg(eAscii, "ParentActivityType", chr(in.bParentActType, 'F'))) != 0 ||
      (rc = soap.AddMsg(eAscii, "DefinitionServerID", in.szDefSvrID)) != 0 ||
      (rc = soap.AddMsg(eAscii, "DefinitionID", static_cast<ULONG>(in.ulDefOrgProcDefID))) != 0 ||
      (rc = soap.AddMsg(eAscii, "Creator", in.szCreator)) != 0 ||
      (rc = soap.AddMsg(eUTF8, "ProcessName", in.szProcName)) != 0 ||
      (rc = soap.AddMsg(eAscii, "Urgent", chr(in.bUrgent, 'F'))) != 0 ||
      (rc = soap.AddMsg(eAscii, "UsePassword", chr(in.bPasswdFlag, 'F'))) != 0 ||
      (rc = soap.AddMsg(eAscii, "InstanceFolderID", static_cast<ULONG>(in.ulInstFldrID))) != 0 ||
      (rc = soap.AddMsg(eAscii, "ArchiveFolderID", static_cast<ULONG>(in.ulArchiveFldrID))) != 0 ||
      (rc = soap.AddMsg(eUTF8, "Description", in.szDesc)) != 0 ||
      (rc = soap.AddMsg(eUTF8, "StartActivityName", in.szStartActName)) != 0) {
    return fail("CSOAPUtil::AddMsg()", rc);
  }
  const VY_SPROCDATA& sp = *lpSProcData;
  // Asks whether there is a record set, not whether it holds rows: an empty set is still announced
  // and sent. The same test guards the element and the later file part, which keeps the two in
  // step.
  auto hasRows = [](CEData* d) { return d != nullptr && d->GetDRecordSet() != nullptr; };
  // From here to EndSOAPMsg() the files are only announced; their contents follow below in the
  // same order: comments, attachment rows, attachment files, variables, variable files.
  // AddFileContent() is given no element name, so a change to one sequence has to be made in the
  // other as well.
  if (hasRows(sp.lpcEDataCmnt) && (rc = soap.AddMsgFileID("CommentRSXMLFile")) != 0) {
    return fail("CSOAPUtil::AddMsgFileID()", rc);
  }
  if (hasRows(sp.lpcEDataAttach) && (rc = soap.AddMsgFileID("AttachRSXMLFile")) != 0) {
    return fail("CSOAPUtil::AddMsgFileID()", rc);
  }
  if (sp.ulAttachFileCnt > 0 && sp.lpAttachFile != nullptr) {
    if ((rc = soap.AddMsgCommon("<AttachFiles>")) != 0) return fail("CSOAPUtil::AddMsgCommon()", rc);
    for (ULONG i = 0; i < sp.ulAttachFileCnt; ++i) {
      if ((rc = soap.AddMsgFileID("MIMEFile")) != 0) return fail("CSOAPUtil::AddMsgFileID()", rc);
    }
    if ((rc = soap.AddMsgCommon("</AttachFiles>")) != 0) return fail("CSOAPUtil::AddMsgCommon()", rc);
  }
  const ULONG appCnt = sp.lpAppDataFile != nullptr ? sp.ulAppDataFileCnt : 0;
  if (hasRows(sp.lpcEDataRlvntData)) {
    ULONG matched = 0;
    // The marks have to be set before the record set is written to its XML part below, or the
    // target would get rows without them. They are made in the caller's own record set and stay
    // there after the call.
    if ((rc = MarkExistDataFile(sp.lpcEDataRlvntData, &sp, &matched)) != 0) return fail("MarkExistDataFile()", rc);
    // The matches run in file order, so the count is also the index of the first file without a
    // row: with two files and one match, lpAppDataFile[1] is the one named. Returning here comes
    // before any post or queueing, so the target hears nothing of the creation.
    if (matched < appCnt) {
      xERREX(__FILE__, __LINE__, ulProcID, "This name[%s] does not exist in RlvntData recordset.\n",
             sp.lpAppDataFile[matched].szToDataName);
      return QZ_NO_SUCH_ENTRY;
    }
    if ((rc = soap.AddMsgFileID("RelevantDataRSXMLFile")) != 0) return fail("CSOAPUtil::AddMsgFileID()", rc);
  } else if (appCnt > 0) {
    // Without a variable record set no row can take a file, so the first file is named and the
    // request is given up.
    xERREX(__FILE__, __LINE__, ulProcID, "This name[%s] does not exist in RlvntData recordset.\n",
           sp.lpAppDataFile[0].szToDataName);
    return QZ_NO_SUCH_ENTRY;
  }
  if (appCnt > 0) {
    if ((rc = soap.AddMsgCommon("<RelevantDataFiles>")) != 0) return fail("CSOAPUtil::AddMsgCommon()", rc);
    for (ULONG i = 0; i < appCnt; ++i) {
      if ((rc = soap.AddMsgFileID("MIMEFile")) != 0) return fail("CSOAPUtil::AddMsgFileID()", rc);
    }
    if ((rc = soap.AddMsgCommon("</RelevantDataFiles>")) != 0) return fail("CSOAPUtil::AddMsgCommon()", rc);
  }
  if ((rc = soap.EndSOAPMsg()) != 0) return fail("CSOAPUtil::EndSOAPMsg()", rc);

  // A record set as a legacy XML part; the file goes after the transaction.
  auto addRS = [&](CEData* d, const char* name) -> std::uint32_t {
    char path[257] = {};
    // Each step runs only if the one before it succeeded: a temporary path, the rows written there
    // as XML, then that file added as the next part of the message.
    std::uint32_t r = eng->GetTempFileName(path, 3);
    if (r == 0) r = xWriteRS(name, d->GetDRecordSet(), path, 0);
    if (r == 0) r = soap.AddFileContent(path, 0);
    return r;
  };
  // The file parts, in the order in which their elements were written above and under the same
  // conditions.
  if (hasRows(sp.lpcEDataCmnt) && (rc = addRS(sp.lpcEDataCmnt, "QZComments")) != 0) return fail("QZComments", rc);
  if (hasRows(sp.lpcEDataAttach) && (rc = addRS(sp.lpcEDataAttach, "QZAttachments")) != 0) {
    return fail("QZAttachments", rc);
  }
  for (ULONG i = 0; sp.lpAttachFile != nullptr && i < sp.ulAttachFileCnt; ++i) {
    if ((rc = soap.AddFileContent(sp.lpAttachFile[i].szFileName, 0)) != 0) return fail("AddFileContent()", rc);
  }
  if (hasRows(sp.lpcEDataRlvntData) && (rc = addRS(sp.lpcEDataRlvntData, "QZRelParamData")) != 0) {
    return fail("QZRelParamData", rc);
  }
  for (ULONG i = 0; i < appCnt; ++i) {
    if ((rc = soap.AddFileContent(sp.lpAppDataFile[i].szFileName, 0)) != 0) return fail("AddFileContent()", rc);
  }
  return 0;
}

}  // namespace

// Logs in to the target, writes the request to a MIME file, posts it and reads the reply's second
// part as a dump. *lpuwIsFinished is written only once both leading numbers of the dump are read;
// on an earlier failure it keeps the caller's value. It can be set although the call fails,
// because the variables are read after it.
std::uint32_t CQZEng::wMultiSendCreateInstanceByWT(SERVERINFO* lpServerInfo, VY_INSTDATA* lpInstData,
                                                   VY_SPROCDATA* lpSProcData, UWORD* lpuwIsFinished,
                                                   VY_RETSPROCDATA* lpRetSProcData) {
  if (lpServerInfo == nullptr || lpInstData == nullptr || lpSProcData == nullptr) return QZ_ERROR_INVALID_PARAM;
  const ULONG ulProcID = lpInstData->ulParentProcID;
  auto fail = [&](const char* what, std::uint32_t rc) {
    xERREX(__FILE__, __LINE__, ulProcID, "%s err. (%u)\n", what, static_cast<unsigned>(rc));
    return rc;
  };
  CSOAPUtil soap(1);
  // The login comes first because the session it obtains is what AddSessionInfo() puts into the
  // request.
  std::uint32_t rc = soap.Login(lpServerInfo->szServerID);
  if (rc != 0) return fail("CSOAPUtil::Login()", rc);
  if ((rc = soap.OpenMIMEFile()) != 0) return fail("CSOAPUtil::OpenMIMEFile()", rc);
  if ((rc = soap.StartSOAPMsg("engineStartProcess", 0)) != 0) return fail("CSOAPUtil::StartSOAPMsg()", rc);
  if ((rc = soap.AddSessionInfo()) != 0) return fail("CSOAPUtil::AddSessionInfo()", rc);
  if ((rc = WriteCreation(this, soap, lpInstData, lpSProcData)) != 0) return rc;
  if ((rc = soap.CloseMIMEFile()) != 0) return fail("CSOAPUtil::CloseMIMEFile()", rc);
  if ((rc = soap.PostFileToURI(lpServerInfo->szURI, 1)) != 0) return fail("CSOAPUtil::PostFileToURI()", rc);

  ULONG parts = 0;
  if ((rc = soap.GetMIMEPartCount(&parts)) != 0) return fail("CSOAPUtil::GetMIMEPartCount()", rc);
  char part0[256] = {};
  // Part 0 is the SOAP text, which is not needed here. Its file is deleted before the part count
  // is checked, so a reply without a dump leaves no file of it behind.
  if (parts > 0 && soap.GetMIMEPartFilePath(0, part0) == 0) std::remove(part0);
  if (parts < 2) return fail("reply without its dump part", QZ_INVALID_VALUE);
  char part1[256] = {};
  if ((rc = soap.GetMIMEPartFilePath(1, part1)) != 0) return fail("CSOAPUtil::GetMIMEPartFilePath()", rc);
  // From here on errors are collected in result instead of being returned, so that every path
  // closes the dump and deletes its file.
  std::uint32_t result = 0;
  {
    CDUMPFILE dump(1);
    ULONG finished = 0;
    ULONG hasVars = 0;
    // The dump starts with two numbers, the finished flag and the variables flag, and a file
    // follows when the second is 1. The numbers 1 and 0 mean a finished instance without
    // variables; a dump cut after the first number fails at the second read, before the flag is
    // stored.
    if ((rc = dump.Open(part1)) != 0 || (rc = dump.ReadULONG(&finished)) != 0 ||
        (rc = dump.ReadULONG(&hasVars)) != 0) {
      result = fail("CDUMPFILE read", rc);
    } else {
      if (lpuwIsFinished != nullptr) *lpuwIsFinished = static_cast<UWORD>(finished);
      if (hasVars == 1) {
        char varFile[257] = {};
        // The file is read out of the dump even if the caller passed no lpRetSProcData; it is then
        // just deleted below.
        rc = dump.ReadFile(varFile);
        if (rc != 0) {
          result = fail("CDUMPFILE::ReadFile()", rc);
        } else if (lpRetSProcData != nullptr) {
          // The variables reach the caller only after the whole set was read; a failed read
          // deletes the object and leaves lpRetSProcData as it was. After a success nothing here
          // deletes it, so it belongs to the caller.
          auto* vars = new CEData(this, "RlvntData");
          vars->SetDRecordSet(new CDRecordSet());
          rc = xReadRS(varFile, vars->GetDRecordSet());
          if (rc != 0) {
            delete vars;
            result = fail("xReadRS()", rc);
          } else {
            lpRetSProcData->lpcEDataRlvntData = vars;
          }
        }
        // The name starts empty, so a name present here was set by ReadFile(), and the file goes
        // whether or not reading it worked.
        if (varFile[0] != '\0') std::remove(varFile);
      }
    }
    dump.Close();
  }
  std::remove(part1);
  return result;
}

// Stores the same creation request for the outbox instead of sending it now. There is no login,
// session or reply at this point, so the caller learns neither a finished flag nor variables;
// success means only that the post was queued. If WriteCreation() fails, nothing is queued.
std::uint32_t CQZEng::wQueueCreateInstanceByWT(SERVERINFO* lpServerInfo, VY_INSTDATA* lpInstData,
                                               VY_SPROCDATA* lpSProcData) {
  if (lpServerInfo == nullptr || lpInstData == nullptr || lpSProcData == nullptr) return QZ_ERROR_INVALID_PARAM;
  qzeng::COutboxPost post("engineStartProcess");
  std::uint32_t rc = WriteCreation(this, post, lpInstData, lpSProcData);
  if (rc == 0) rc = qzeng::QueueOutboxPost(this, lpServerInfo->szServerID, lpInstData->ulParentProcID, post);
  return rc;
}

using qzeng::instance::CCallFrame;

// The receiving end: it binds the record sets, checks the caller, looks for a repeated request and
// then creates the instance. Each step gives its code to the frame and none is tested in between,
// so stopping after a refusal rests on the frame, whose End() supplies the return value.
std::uint32_t CQZEng::MultiRecvCreateInstanceByWT(VY_INSTDATA* lpInstData, VY_SPROCDATA* lpSProcData,
                                                  UWORD* lpuwIsFinished, VY_RETSPROCDATA* lpRetSProcData) {
  if (lpInstData == nullptr) return QZ_ERROR_INVALID_PARAM;
  SetIsMulti(1);
  CCallFrame frame(this, "MultiRecvCreateInstanceByWT", 1, 1, 2);
  frame.Call("SetDConnection", [&] {
    // Unlike on the sending side, lpSProcData may be null here, and so may each of its three data
    // sets.
    if (lpSProcData != nullptr) {
      for (CEData* d : {lpSProcData->lpcEDataCmnt, lpSProcData->lpcEDataAttach, lpSProcData->lpcEDataRlvntData}) {
        if (d != nullptr) d->SetDConnection(this);
      }
    }
    return 0u;
  });
  // The parent's server as this server's information names it by the
  // parent's address, and the caller must be that server's own login.
  frame.Call("GetServerInfoByURI", [&]() -> std::uint32_t {
    SERVERINFO parent;
    // The zeroed record lets the empty server ID below stand for "not found" even when the lookup
    // itself returns 0.
    std::memset(&parent, 0, sizeof parent);
    std::uint32_t rc = GetServerInfoByURI(lpInstData->szParentSvrURI, &parent);
    if (rc != 0) return rc;
    if (parent.szServerID[0] == '\0') {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "Cannot find ServerInfo by URI [%s]\n", lpInstData->szParentSvrURI);
      return QZ_INVALID_SERVER_INFO;
    }
    std::vector<std::string> callers;
    if ((rc = qzeng::instance::PeerServersOfCaller(this, &callers)) != 0) return rc;
    // One login may stand for several servers, so the parent has to be among them, not equal to a
    // single one. A caller known as 0000001002 that names the address of 0000001003 is refused.
    if (!qzeng::instance::IsOneOf(callers, parent.szServerID)) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "ParentServerURI [%s] is not the address of the calling server: %d\n",
             lpInstData->szParentSvrURI, QZ_UNAUTHORIZED_ACCESS);
      return QZ_UNAUTHORIZED_ACCESS;
    }
    // The return server comes from this server's own record, not from the request, and the creator
    // sent along is replaced by the fixed ID. This has to precede the next step, whose query uses
    // szReturnSvrID.
    std::snprintf(lpInstData->szReturnSvrID, sizeof lpInstData->szReturnSvrID, "%s", parent.szServerID);
    std::snprintf(lpInstData->szCreator, sizeof lpInstData->szCreator, "%s", "0000000000");
    return 0u;
  });
  // The parent's server sends its request again until it has an answer: a
  // synchronous parent activity that already has its unfinished child here
  // gets no second one.
  bool repeated = false;
  frame.Call("GetOpenChildOfParent", [&]() -> std::uint32_t {
    // Only activity type 'S' is checked; for other types each request goes on to create an
    // instance.
    if (lpInstData->bParentActType != 'S') return 0;
    std::unique_ptr<CDRecordSet> rs;
    const std::string proc = std::to_string(lpInstData->ulParentProcID),
                      seq = std::to_string(lpInstData->ulParentActSeq);
    std::uint32_t rc = RunCatalogueQuery(this, qzq::QUERY_ENG_GET_OPEN_CHILD_OF_PARENT,
                                         {GetSvrID(), lpInstData->szParentSvrID, proc.c_str(), seq.c_str(),
                                          lpInstData->szReturnSvrID},
                                         &rs);
    if (rc != 0) return rc;
    repeated = rs != nullptr && rs->GetRecordCount() > 0;
    if (repeated) {
      xINFOEX(__FILE__, __LINE__, GetLogProcID(),
              "warning: a repeated creation request for activity %lu of process %lu of server [%s]: its "
              "sub-process runs already\n",
              static_cast<unsigned long>(lpInstData->ulParentActSeq),
              static_cast<unsigned long>(lpInstData->ulParentProcID), lpInstData->szReturnSvrID);
    }
    return 0u;
  });
  if (repeated) {
    // A repeat is answered as a success that is not finished, without variables. It leaves before
    // NewID(), so no process ID is used up for it.
    if (lpuwIsFinished != nullptr) *lpuwIsFinished = 0;
    return frame.End();
  }
  ULONG ulProcID = 0;
  frame.NewID(1, &ulProcID, QZ_ID_PROCESS);
  // The lambda takes ulProcID by reference and so sees the number that NewID() stored, not the
  // initial 0.
  frame.Call("wCreateInstance", [&] {
    return wCreateInstance(lpInstData, lpSProcData, 1, ulProcID, nullptr, lpuwIsFinished, lpRetSProcData);
  });
  return frame.End();
}
