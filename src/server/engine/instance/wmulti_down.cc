// Downloads across servers: a definition or instance of another server is
// downloaded there. The asking server writes the request into a dump file,
// posts it as "engineSendDumpFile" (command 96657 or 96502) to the owner's
// web address under the session of its login there, and takes the document
// and the flow diagram out of the answer dump. The owner runs the download
// under that login's member, without transaction.
#include "server/engine/instance/wmulti_down.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/instance/call_frame.h"
#include "server/engine/instance/wmulti_peer.h"
#include "server/query/def_files.h"
#include "server/query/folder_auth.h"
#include "server/support/forward_dump_file.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"
#include "server/support/soap_util.h"

namespace qzeng::instance {

// Reads the items in the order the two senders write them, since the dump has no field names. On
// an error, fields read before it may already be set, so the request is to be used only when 0 is
// returned.
std::uint32_t ReadDownloadRelayRequest(const char* szDumpFile, ULONG ulCommand, DownloadRelayRequest* lpReq) {
  if (szDumpFile == nullptr || lpReq == nullptr) return QZ_ERROR_INVALID_PARAM;
  // Checked before the request is reset, so an unknown command leaves the caller's struct as it
  // was.
  if (ulCommand != kDownloadProcDefCommand && ulCommand != kDownloadProcCommand) return QZ_INVALID_VALUE;
  *lpReq = DownloadRelayRequest{};
  CDUMPFILE dump(1);
  std::uint32_t rc = dump.Open(szDumpFile);
  if (rc != 0) return rc;
  rc = dump.ReadULONG(&lpReq->ulID);
  // Only the instance form has the archive flag between the ID and the option. Reading it for a
  // definition would take the option for the flag and shift the rest.
  if (rc == 0 && ulCommand == kDownloadProcCommand) rc = dump.ReadULONG(&lpReq->ulIsArchive);
  if (rc == 0) rc = dump.ReadULONG(&lpReq->ulOption);
  if (rc == 0 && ulCommand == kDownloadProcDefCommand) {
    // The environment and the version follow; a dump without them asks for
    // the version whose id is the first item.
    ULONG env = 0;
    ULONG version = 0;
    // A failed read here leaves rc at 0, because the short form ends at this point. Once an
    // environment has been read, the version must follow, and its absence is an error. The items
    // 300, 1, 'O', 305 give ID 300, option 1, environment 'O' and version 305; 300, 2 alone stops
    // with both at their defaults.
    if (dump.ReadULONG(&env) == 0) {
      rc = dump.ReadULONG(&version);
      // Zero is kept for "no environment", and values above 127 might not fit a char. 'P' (80)
      // passes, while 0x4F00 is refused instead of being cut to its low byte, 0.
      if (rc == 0 && (env == 0 || env > 0x7F)) rc = QZ_INVALID_VALUE;
      if (rc == 0) {
        lpReq->bEnvironmentType = static_cast<char>(env);
        lpReq->ulVersionID = version;
      }
    }
  }
  (void)dump.Close();
  return rc;
}

// Writes the document first and the flow diagram second, the order in which Relay reads them back.
// szDumpFile needs 257 bytes and stays "" unless the dump is complete.
std::uint32_t WriteDownloadRelayAnswer(const char* szXMLFile, const char* szFlowDgrmFile, char* szDumpFile) {
  if (szXMLFile == nullptr || szFlowDgrmFile == nullptr || szDumpFile == nullptr) return QZ_ERROR_INVALID_PARAM;
  szDumpFile[0] = '\0';
  CDUMPFILE dump(1);
  std::uint32_t rc = dump.Open();
  // Done before the first file is copied in, so the content is never written to a file with wider
  // permissions.
  if (rc == 0) MakePrivate(dump.GetDumpFileName());
  if (rc == 0) rc = dump.WriteFile(szXMLFile);
  if (rc == 0) rc = dump.WriteFile(szFlowDgrmFile);
  // Closes after a failed write as well, but the write's code takes precedence over the close
  // code.
  const std::uint32_t closed = dump.Close();
  if (rc == 0) rc = closed;
  if (rc != 0) return rc;
  // The dump outlives its object under a name of its own.
  char kept[257] = "";
  if ((rc = GetServerTempFileName("_qzdown", kept)) != 0) return rc;
  // rename() replaces an existing file of that name and keeps the permissions of the dump, so the
  // private mode carries over. It cannot cross file systems, so both names must lie on the same
  // one.
  if (std::rename(dump.GetDumpFileName(), kept) != 0) {
    ::unlink(kept);
    return QZ_CANNOT_WRITE_FILE;
  }
  std::snprintf(szDumpFile, 257, "%s", kept);
  return 0;
}

namespace {

// Posts the request dump as "engineSendDumpFile" with the command to the
// other server and reads the two answer files into szXMLFile and
// szFlowDgrmFile (removed again on failure).
std::uint32_t Relay(CQZEng* eng, SERVERINFO* lpOther, ULONG ulCommand, const CDUMPFILE& request, char* szXMLFile,
                    char* szFlowDgrmFile) {
  const ULONG logID = eng->GetLogProcID();
  // Logs the failing call and returns the code unchanged, which lets each exit below be a single
  // return.
  auto fail = [&](const char* what, std::uint32_t rc) {
    xERREX(__FILE__, __LINE__, logID, "%s err. (%u)\n", what, static_cast<unsigned>(rc));
    return rc;
  };
  CSOAPUtil soap(1);
  // The login comes first because the message carries its session; if it is refused, nothing is
  // built or posted.
  std::uint32_t rc = soap.Login(lpOther->szServerID);
  if (rc != 0) return fail("CSOAPUtil::Login()", rc);
  const std::string command = std::to_string(ulCommand);
  // The calls run while the array is being initialised, from top to bottom, and that order is the
  // layout of the message. A failing call does not stop the later ones; the loop afterwards
  // returns the first error, before anything is posted.
  const struct Step {
    const char* name;
    std::uint32_t rc;
  } steps[] = {
      {"CSOAPUtil::OpenMIMEFile()", soap.OpenMIMEFile()},
      {"CSOAPUtil::StartSOAPHeaderMsg()", soap.StartSOAPHeaderMsg(11)},
      {"CSOAPUtil::AddMsgCommon()", soap.AddMsgCommon("<Request responsetype=\"MIME\"/>")},
      {"CSOAPUtil::StartSOAPBodyMsg()", soap.StartSOAPBodyMsg("engineSendDumpFile")},
      {"CSOAPUtil::AddSessionInfo()", soap.AddSessionInfo()},
      {"CSOAPUtil::AddMsg(ServerID)", soap.AddMsg(eAscii, "ServerID", "0000000000")},
      {"CSOAPUtil::AddMsg(CommandID)", soap.AddMsg(eAscii, "CommandID", command.c_str())},
      {"CSOAPUtil::AddMsgFileID()", soap.AddMsgFileID("InputParamFile")},
      {"CSOAPUtil::EndSOAPMsg()", soap.EndSOAPMsg()},
      {"CSOAPUtil::AddFileContent()", soap.AddFileContent(request.GetDumpFileName(), 0)},
      {"CSOAPUtil::CloseMIMEFile()", soap.CloseMIMEFile()},
  };
  for (const Step& s : steps) {
    if (s.rc != 0) return fail(s.name, s.rc);
  }
  if ((rc = soap.PostFileToURI(lpOther->szURI, 1)) != 0) return fail("CSOAPUtil::PostFileToURI()", rc);
  ULONG parts = 0;
  if ((rc = soap.GetMIMEPartCount(&parts)) != 0) return fail("CSOAPUtil::GetMIMEPartCount()", rc);
  char part[256] = "";
  // Part 0 is the SOAP text and is removed unread. Of a reply with four parts, 0, 2 and 3 are
  // unlinked and part 1, the dump, is kept. The clean-up comes before the count check so that a
  // reply without a dump leaves no file behind either.
  if (parts > 0 && soap.GetMIMEPartFilePath(0, part) == 0) ::unlink(part);
  for (ULONG i = 2; i < parts; ++i) {
    if (soap.GetMIMEPartFilePath(i, part) == 0) ::unlink(part);
  }
  if (parts < 2) return fail("reply without its dump part", QZ_INVALID_VALUE);
  if ((rc = soap.GetMIMEPartFilePath(1, part)) != 0) return fail("CSOAPUtil::GetMIMEPartFilePath()", rc);
  {
    CDUMPFILE answer(1);
    rc = answer.Open(part);
    // The document comes first in the dump and the diagram second. The block makes sure the answer
    // object is gone before its file is unlinked.
    if (rc == 0) rc = answer.ReadFile(szXMLFile);
    MakePrivate(szXMLFile);
    if (rc == 0) rc = answer.ReadFile(szFlowDgrmFile);
    MakePrivate(szFlowDgrmFile);
    if (rc == 0) {
      rc = answer.Close();
    } else {
      (void)answer.Close();
    }
  }
  ::unlink(part);
  // The two files are returned together or not at all: if the diagram cannot be read, the document
  // already extracted is removed too, and both names become "".
  if (rc != 0) {
    for (char* f : {szXMLFile, szFlowDgrmFile}) {
      if (f[0] != '\0') ::unlink(f);
      f[0] = '\0';
    }
    return fail("CDUMPFILE answer", rc);
  }
  return 0;
}

// The request dump of the items in order; 0 or the dump file's code.
std::uint32_t WriteRequest(CDUMPFILE* request, std::initializer_list<ULONG> items) {
  // Close is called even after a failed open or write, and the first error is the one returned.
  // The file is made private before the items go in.
  std::uint32_t rc = request->Open();
  if (rc == 0) MakePrivate(request->GetDumpFileName());
  for (ULONG v : items) {
    if (rc == 0) rc = request->WriteULONG(v);
  }
  const std::uint32_t closed = request->Close();
  return rc != 0 ? rc : closed;
}

}  // namespace
}  // namespace qzeng::instance

// Downloads a definition from its owner. Both names are cleared before the request is built, so a
// caller finds "" after a failure from there on.
std::uint32_t CQZEng::wMultiSendDownloadProcDefByWT(SERVERINFO* lpOtherSOAPBrokerInfo, ULONG ulProcDefID,
                                                    ULONG ulOption, char* szXMLFile, char* szFlowDgrmFile,
                                                    char bEnvironmentType, ULONG ulVersionID) {
  using namespace qzeng::instance;
  if (lpOtherSOAPBrokerInfo == nullptr || szXMLFile == nullptr || szFlowDgrmFile == nullptr) {
    return QZ_ERROR_INVALID_PARAM;
  }
  szXMLFile[0] = szFlowDgrmFile[0] = '\0';
  CDUMPFILE request(1);
  // Without an environment only the family's id and the option travel.
  const ULONG env = static_cast<unsigned char>(bEnvironmentType);
  // The number of items tells the owner which form it has. Definition 300 with option 1, 'P' and
  // version 0 sends four items; without an environment just 300 and 1 are sent, and ulVersionID is
  // dropped.
  std::uint32_t rc = env == 0 ? WriteRequest(&request, {ulProcDefID, ulOption})
                              : WriteRequest(&request, {ulProcDefID, ulOption, env, ulVersionID});
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CDUMPFILE request err. (%u)\n", static_cast<unsigned>(rc));
    return rc;
  }
  return Relay(this, lpOtherSOAPBrokerInfo, kDownloadProcDefCommand, request, szXMLFile, szFlowDgrmFile);
}

std::uint32_t CQZEng::wMultiSendDownloadProcByWT(SERVERINFO* lpOtherSOAPBrokerInfo, ULONG ulProcID,
                                                 ULONG ulIsArchive, ULONG ulOption, char* szXMLFile,
                                                 char* szFlowDgrmFile) {
  using namespace qzeng::instance;
  if (lpOtherSOAPBrokerInfo == nullptr || szXMLFile == nullptr || szFlowDgrmFile == nullptr) {
    return QZ_ERROR_INVALID_PARAM;
  }
  szXMLFile[0] = szFlowDgrmFile[0] = '\0';
  CDUMPFILE request(1);
  // The archive flag stands between the ID and the option, as ReadDownloadRelayRequest expects for
  // this command.
  std::uint32_t rc = WriteRequest(&request, {ulProcID, ulIsArchive, ulOption});
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "CDUMPFILE request err. (%u)\n", static_cast<unsigned>(rc));
    return rc;
  }
  // request is a local object and has to live until Relay has copied its file into the message.
  return Relay(this, lpOtherSOAPBrokerInfo, kDownloadProcCommand, request, szXMLFile, szFlowDgrmFile);
}

// Settles which version is meant, checks the view right on that version and then downloads it. The
// meaning of ulProcDefID depends on the environment: with one it is the family's original ID,
// without one it is itself the version to download.
std::uint32_t CQZEng::MultiRecvDownloadProcDefByWT(ULONG ulProcDefID, ULONG ulOption, char* szXMLFile,
                                                   char* szFlowDgrmFile, char bEnvironmentType, ULONG ulVersionID) {
  if (szXMLFile == nullptr || szFlowDgrmFile == nullptr) return QZ_ERROR_INVALID_PARAM;
  szXMLFile[0] = szFlowDgrmFile[0] = '\0';
  SetIsMulti(1);
  qzeng::instance::CCallFrame frame(this, "MultiRecvDownloadProcDefByWT", 0, 1, 0);
  ULONG version = ulProcDefID;
  // With 300, 'O', 305 the version is 305. With 300, 'P', 0 the latest version of family 300 in
  // that environment is looked up. With 300 and no environment it stays 300.
  if (bEnvironmentType != '\0') {
    version = ulVersionID;
    if (version == 0) {
      frame.Call("GetLatestVersionIDByOriginID", [&] {
        const std::string org = std::to_string(ulProcDefID);
        return GetLatestVersionIDByOriginID(this, GetSvrID(), org.c_str(), bEnvironmentType, 'D', &version);
      });
    }
  }
  // The relayed login's member needs the view right, as a local download does.
  frame.Call("wCheckUserAuthDef", [&] { return wCheckUserAuthDef(version, nullptr, 0, AUTHID_ITEM_VIEW); });
  // version is captured by reference, so this step and the rights check see the value the lookup
  // stored.
  frame.Call("wDownloadProcDef",
             [&] { return wDownloadProcDef(version, ulOption, 1, szXMLFile, 1, szFlowDgrmFile); });
  // The frame is ended before the files are judged, so an error from ending it also removes them
  // and empties both names.
  const std::uint32_t rc = frame.End();
  if (rc != 0) {
    for (char* f : {szXMLFile, szFlowDgrmFile}) {
      if (f[0] != '\0') ::unlink(f);
      f[0] = '\0';
    }
  }
  return rc;
}

// Leaves the sessions, the view right and the clean-up to DownloadProcUnit; the final true marks
// the call as relayed, so it opens no transaction and does not relay again.
std::uint32_t CQZEng::MultiRecvDownloadProcByWT(ULONG ulProcID, ULONG ulIsArchive, ULONG ulOption, char* szXMLFile,
                                                char* szFlowDgrmFile) {
  SetIsMulti(1);
  return qzeng::instance::DownloadProcUnit(this, ulProcID, ulIsArchive, ulOption, szXMLFile, szFlowDgrmFile, true);
}
