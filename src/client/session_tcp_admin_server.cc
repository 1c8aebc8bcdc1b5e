// The TCP operations that send one command each to ask the server or have
// it do one thing: an EDMS account tried (55733), the server version
// (55980), a work item's context (55960), the latest definition version
// (96153), a portal query (60810), the shutdown probe (10130), the largest
// record-set size (55908), the database aliases (55904), the EJB lists
// (55840, 55846), terminology stored and fetched (55820, 55818), a folder
// purged (96119), an object's presence (55825) and a definition replaced
// by a modified one (96143).
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_admin.h"
#include "client/session_tcp_common.h"
#include "client/soap_message.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzstring.h"

using namespace qzsessiontcp;

namespace {

// The session text read, a failure not logged.
long ReadSession(const char* session, Session* s) {
  return static_cast<long>(qzsessiontcp::ReadSessionFields(session, s));
}

bool NullOutput(const void* out, const char* name) {
  if (out != nullptr) return false;
  SA_ERR("%s = NULL\n", name);
  return true;
}

// A file that must be sent: given and present as a regular file.
bool FilePresent(const char* path) {
  struct stat st {};
  return Given(path) && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The EJB lists: read only when the command answered 0 and a file came.
template <typename Send>
long EJBList(const char* session, long missingSession, const char* output, char** out, Send&& send) {
  const Check checks[] = {SessionRow(session, "szSessionInfoXML", missingSession),
                          {out, Must::kSet, output, E_INVALIDARGUMENT}};
  return Administered(checks, session, [&](const Session& s) -> long {
    Received file;
    long rc = static_cast<long>(send(s, file.buffer()));
    if (rc != 0 || !file.exists()) return rc;
    return file.ReadInto(out);
  });
}

}  // namespace

long CQZSessionTCP::ConnectDMServer(const char* szSessionInfoXML, const char* pszAdapterIP, long lAdapterPort,
                                    const char* pszUserID, const char* pszPassword, char** ppszResult) {
  const Check checks[] = {SessionRow(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO),
                          {pszAdapterIP, Must::kGiven, "pszAdapterIP", E_INVALIDARGUMENT},
                          {pszUserID, Must::kGiven, "pszUserID", E_INVALIDARGUMENT},
                          {pszPassword, Must::kGiven, "pszPassword", E_INVALIDARGUMENT},
                          {ppszResult, Must::kSet, "ppszResult", E_INVALIDARGUMENT}};
  const long rc = Administered(checks, szSessionInfoXML, SessionRead::kLogged, [&](const Session& s) -> long {
    Received file;
    const long r = static_cast<long>(SAConnectDMServer(s.ip, s.uport(), s.key, s.user, pszAdapterIP,
                                                       static_cast<unsigned long>(lAdapterPort), pszUserID,
                                                       pszPassword, file.buffer()));
    // 17103: the account was accepted with a warning; the result comes too.
    if (r != 0 && r != 17103) return r;
    if (file.ReadInto(ppszResult) != 0) {
      SA_ERR("Exception error occurred.\n");
      return E_SA_EXCEPTION;
    }
    return r;
  });
  return Failed(rc, "ConnectDMServer(%s, %s, %ld, %s, %s)", Hidden(szSessionInfoXML), Nil(pszAdapterIP), lAdapterPort,
                Nil(pszUserID), Hidden(pszPassword));
}

long CQZSessionTCP::GetServerVersion(const char* pszSessionInfoXML, char** ppszResult) {
  const Check checks[] = {SessionRow(pszSessionInfoXML, "pszSessionInfoXML", E_INVALIDSESSIONINFO),
                          {ppszResult, Must::kSet, "ppszResult", E_INVALIDARGUMENT}};
  const long rc = Administered(checks, pszSessionInfoXML, SessionRead::kLogged, [&](const Session& s) -> long {
    char* text = nullptr;
    long r = static_cast<long>(SAGetInfo(s.ip, s.uport(), s.key, s.user, s.server, "SERVER_VERSION", &text));
    if (r == 0)
      *ppszResult = text;
    else
      VyFree(text);
    return r;
  });
  return Failed(rc, "GetServerVersion(%s)", Hidden(pszSessionInfoXML));
}

long CQZSessionTCP::GetWorkitemContext(const char* szSessionInfoXML, long lProcessID, long lWorkitemSequence,
                                       long lApplicationSequence, bool fIsArchive, char** ppszResultXML) {
  const Check checks[] = {SessionRow(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO),
                          {ppszResultXML, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}};
  const long rc = Administered(checks, szSessionInfoXML, SessionRead::kLogged, [&](const Session& s) -> long {
    char* xml = nullptr;
    long r = static_cast<long>(
        SAGetWorkitemContext(s.ip, s.uport(), s.key, s.user, s.server, static_cast<unsigned long>(lProcessID),
                             static_cast<unsigned long>(lWorkitemSequence),
                             static_cast<unsigned long>(lApplicationSequence), fIsArchive ? 1 : 0, &xml));
    if (r == 0)
      *ppszResultXML = xml;
    else
      VyFree(xml);
    return r;
  });
  return Failed(rc, "GetWorkitemContext(%s, %ld, %ld, %ld, %d)", Hidden(szSessionInfoXML), lProcessID,
                lWorkitemSequence, lApplicationSequence, fIsArchive ? 1 : 0);
}

long CQZSessionTCP::SetLastestProcessDefinition(const char* szSessionInfoXML, const char* szServerID,
                                                long lProcessDefinitionID, long lProcessDefinitionVersion) {
  const long rc = Administered(szSessionInfoXML, [&](const Session& s) -> long {
    return static_cast<long>(SASetLastestProcDef(s.ip, s.uport(), s.key, s.user, Text(szServerID),
                                                 static_cast<unsigned long>(lProcessDefinitionID),
                                                 static_cast<unsigned long>(lProcessDefinitionVersion)));
  });
  return Failed(rc, "SetLastestProcessDefinition(%s, %s, %ld, %ld)", Hidden(szSessionInfoXML), Nil(szServerID),
                lProcessDefinitionID, lProcessDefinitionVersion);
}

long CQZSessionTCP::ProcessVistrelSQL(const char* szSessionInfoXML, const char* szRecordSetInfo,
                                      const char* szSQLStatement, const char* szSQLParameters,
                                      const char* szColumnInfo, const char* szEtcInfo, bool fCompressed,
                                      char** ppszResultFilePath) {
  const Check checks[] = {SessionRow(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO),
                          {szRecordSetInfo, Must::kGiven, "szRecordSetInfo", E_INVALIDARGUMENT},
                          {szSQLStatement, Must::kGiven, "szSQLStatement", E_INVALIDARGUMENT},
                          {szColumnInfo, Must::kGiven, "szColumnInfo", E_INVALIDARGUMENT},
                          {ppszResultFilePath, Must::kSet, "ppszResultFilePath", E_INVALIDARGUMENT}};
  const long rc = Administered(checks, szSessionInfoXML, [&](const Session& s) -> long {
    Received file;
    const long r = static_cast<long>(SAProcessVistrelSQL(s.ip, s.uport(), s.key, s.user, szRecordSetInfo,
                                                         szSQLStatement, Text(szSQLParameters), szColumnInfo,
                                                         Text(szEtcInfo), fCompressed ? 0 : 1, file.buffer()));
    if (r != 0) return r;
    return file.HandOver(kAdminPathBuffer, ppszResultFilePath);
  });
  return Failed(rc, "ProcessVistrelSQL(%s, %s, %s, %s, %d)", Hidden(szSessionInfoXML), Nil(szSQLStatement),
                Nil(szSQLParameters), Nil(szEtcInfo), fCompressed ? 1 : 0);
}

long CQZSessionTCP::CheckShutdownProcess(const char* pszSessionInfoXML) {
  const Check checks[] = {SessionRow(pszSessionInfoXML, "pszSessionInfoXML", E_INVALIDSESSIONINFO)};
  const long rc = Administered(checks, pszSessionInfoXML, [&](const Session& s) -> long {
    return static_cast<long>(SACheckShutdownProcess(s.ip, s.uport()));
  });
  return Failed(rc, "CheckShutdownProcess(%s)", Hidden(pszSessionInfoXML));
}

long CQZSessionTCP::GetMaxRecordsetSize(const char* szSessionInfoXML, long* plMaxRecordsetSize) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    if (NullOutput(plMaxRecordsetSize, "plMaxRecordsetSize")) return E_INVALIDARGUMENT;
    *plMaxRecordsetSize = 0;
    Session s;
    if ((r = ReadSession(szSessionInfoXML, &s)) != 0) return r;
    unsigned long size = 0;
    r = static_cast<long>(SAGetMaxRecordsetSize(s.ip, s.uport(), s.key, s.user, &size));
    *plMaxRecordsetSize = r == 0 ? static_cast<long>(size) : 0;
    return r;
  });
  return Failed(rc, "GetMaxRecordsetSize(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::GetDBAliases(const char* szSessionInfoXML, char** pszResultXML) {
  const Check checks[] = {SessionRow(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO),
                          {pszResultXML == nullptr, "pszResultXML = NULL or empty\n", E_INVALIDARGUMENT}};
  const long rc = Administered(checks, szSessionInfoXML, [&](const Session& s) -> long {
    Received file;
    const long r = static_cast<long>(SAGetDBAliases(s.ip, s.uport(), s.key, s.user, file.buffer()));
    if (r != 0) return r;
    return file.ReadInto(pszResultXML);
  });
  return Failed(rc, "GetDBAliases(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::GetSupportedEJBContainers(const char* szSessionInfoXML, char** ppszContainersXML) {
  const long rc = EJBList(szSessionInfoXML, E_INVALIDARGUMENT, "ppszContainersXML", ppszContainersXML,
                          [&](const Session& s, char* path) {
                            return SAGetSupportedEJBContainers(s.ip, s.uport(), s.key, s.user, s.server, path);
                          });
  return Failed(rc, "GetSupportedEJBContainers(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::GetEJBMethods(const char* szSessionInfoXML, const char* pszServiceID, const char* pszJNDIName,
                                  char** ppszMethodsXML) {
  const long rc = EJBList(szSessionInfoXML, E_INVALIDSESSIONINFO, "ppszMethodsXML", ppszMethodsXML,
                          [&](const Session& s, char* path) {
                            return SAGetEJBMethods(s.ip, s.uport(), s.key, s.user, s.server, Text(pszServiceID),
                                                   Text(pszJNDIName), path);
                          });
  return Failed(rc, "GetEJBMethods(%s, %s, %s)", Hidden(szSessionInfoXML), Nil(pszServiceID), Nil(pszJNDIName));
}

long CQZSessionTCP::SetTerminology(const char* szSessionInfoXML, const char* szLanguageID,
                                   const char* szXMLRecordSet) {
  const long rc = Administered(szSessionInfoXML, [&](const Session& s) -> long {
    long r = 0;
    TempInput file;
    if ((r = file.SaveLogged(szXMLRecordSet, "szXMLRecordSet")) != 0) return r;
    return static_cast<long>(
        SASetTerminology(s.ip, s.uport(), s.key, s.user, s.server, Text(szLanguageID), file.path()));
  });
  return Failed(rc, "SetTerminology(%s, %s)", Hidden(szSessionInfoXML), Nil(szLanguageID));
}

long CQZSessionTCP::GetTerminology(const char* szServerIP, long lServerPort, const char* szLanguageID,
                                   char** ppszLocales, char** ppszFilesXML) {
  char* list = nullptr;
  char* paths = nullptr;
  const long rc = Guarded([&]() -> long {
    if (NullOutput(ppszLocales, "ppszLocales")) return E_INVALIDARGUMENT;
    if (NullOutput(ppszFilesXML, "ppszFilesXML")) return E_INVALIDARGUMENT;
    char* locales = nullptr;
    unsigned long count = 0;
    long r = static_cast<long>(SADownloadTerminology(Text(szServerIP), static_cast<unsigned long>(lServerPort), 1,
                                                     Text(szLanguageID), &locales, &paths, &count));
    if (r != 0) {
      VyFree(locales);
      return r;
    }
    // The client's local code page is UTF-8: the paths go into the list as
    // they are, as attribute text.
    ULONG length = 0;
    r = static_cast<long>(qzStrcat(&list, &length, "<FILES>"));
    for (unsigned long i = 0; r == 0 && i < count; ++i) {
      const char* slot = paths + i * SA_PATH_ENTRY;
      const std::string path = EncodeString(std::string(slot, strnlen(slot, SA_PATH_ENTRY)), false);
      r = static_cast<long>(qzStrcatEx(&list, &length, "<FILE PATH=\"", path.c_str(), "\"/>", nullptr));
    }
    if (r == 0) r = static_cast<long>(qzStrcat(&list, &length, "</FILES>"));
    if (r != 0) {
      VyFree(locales);
      return r;
    }
    *ppszLocales = locales;
    *ppszFilesXML = list;
    list = nullptr;
    return 0;
  });
  // A list built but not handed over goes; the path array always does.
  VyFree(list);
  VyFree(paths);
  if (rc != 0 && ppszFilesXML != nullptr) *ppszFilesXML = nullptr;
  return Failed(rc, "GetTerminology(%s, %ld, %s)", Nil(szServerIP), lServerPort, Nil(szLanguageID));
}

long CQZSessionTCP::PurgeFolder(const char* szSessionInfoXML, const char* szFilterXML) {
  const Check checks[] = {SessionRow(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO),
                          SessionRow(szFilterXML, "szFilterXML", E_INVALIDFILTERXML)};
  const long rc = Administered(checks, szSessionInfoXML, [&](const Session& s) -> long {
    return static_cast<long>(SAPurgeFolder(s.ip, s.uport(), s.key, s.user, s.server, szFilterXML));
  });
  return Failed(rc, "PurgeFolder(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

long CQZSessionTCP::IsObjectPresent(const char* szSessionInfoXML, const char* szFilterXML, bool* bExists) {
  const Check checks[] = {SessionRow(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO),
                          SessionRow(szFilterXML, "szFilterXML", E_INVALIDFILTERXML),
                          {bExists, Must::kSet, "bExists", E_INVALIDARGUMENT}};
  const long rc = Administered(checks, szSessionInfoXML, [&](const Session& s) -> long {
    unsigned long exists = 0;
    long r = static_cast<long>(SACheckObjectPresence(s.ip, s.uport(), s.key, s.user, szFilterXML, &exists));
    if (r == 0) *bExists = exists != 0;
    return r;
  });
  return Failed(rc, "IsObjectPresent(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

long CQZSessionTCP::ModifyProcessDefinition(const char* szSessionInfoXML, const char* szFolderServerID,
                                            long lFolderID, long lProcessDefinitionID, const char* szTotalFlowFile,
                                            const char* szGraphFile, const char* szModifiedFlowFile,
                                            const char* szFileIDXML, const char* szMDataFileNameXML,
                                            long* plNewProcessDefinitionID) {
  char* files = nullptr;
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    const struct {
      const char* path;
      const char* name;
    } required[] = {{szTotalFlowFile, "szTotalFlowFile"},
                    {szGraphFile, "szGraphFile"},
                    {szModifiedFlowFile, "szModifiedFlowFile"}};
    for (const auto& f : required) {
      if (!FilePresent(f.path)) {
        SA_ERR("%s = NULL or empty\n", f.name);
        return E_INVALIDARGUMENT;
      }
    }
    if (NullOutput(plNewProcessDefinitionID, "plNewProcessDefinitionID")) return E_INVALIDARGUMENT;
    Session s;
    if ((r = ReadSession(szSessionInfoXML, &s)) != 0) return r;
    long count = 0;
    if (Given(szMDataFileNameXML) && (r = static_cast<long>(CSAUtil::GetFilePaths(szMDataFileNameXML, &files,
                                                                                  &count))) != 0)
      return r;
    unsigned long id = 0;
    r = static_cast<long>(SAModifyProcDef(s.ip, s.uport(), s.key, s.user, s.server, Text(szFolderServerID),
                                          static_cast<unsigned long>(lFolderID),
                                          static_cast<unsigned long>(lProcessDefinitionID), szTotalFlowFile,
                                          szGraphFile, szModifiedFlowFile, Text(szFileIDXML),
                                          static_cast<unsigned long>(count), files, &id));
    if (r == 0) *plNewProcessDefinitionID = static_cast<long>(id);
    return r;
  });
  VyFree(files);
  return Failed(rc, "ModifyProcessDefinition(%s, %s, %ld, %ld, %s, %s, %s)", Hidden(szSessionInfoXML),
                Nil(szFolderServerID), lFolderID, lProcessDefinitionID, Nil(szTotalFlowFile), Nil(szGraphFile),
                Nil(szModifiedFlowFile));
}
