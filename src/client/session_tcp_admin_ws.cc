// The TCP operations of the web-service administration of an application
// (55970-55974) and of the tab definitions (55940-55950).
#include <cstdint>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_admin.h"
#include "client/session_tcp_common.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

using namespace qzsessiontcp;

namespace {

// --- Web-service administration ----------------------------------------------

// The checks of the family: the session text, the input document where the
// operation sends one (both 19852), the output pointer where it has one.
long WSAChecks(const char* session, bool needsInput, const char* input, bool hasOutput, char** out) {
  long rc = 0;
  if (SessionMissing(session, "pszSessionInfoXML", E_INVALIDSESSIONINFO, &rc)) return rc;
  if (const long failed = FirstFailed(
          {{[&] { return needsInput && !qzsessiontcp::Given(input); }, "pszInputDocument = NULL or empty\n",
            E_INVALIDSESSIONINFO},
           {[&] { return hasOutput && out == nullptr; }, "ppszReturnDocument = NULL\n", E_INVALIDARGUMENT}}))
    return failed;
  return 0;
}

// A reading operation: the checks, the session, the command into a
// received path, the path handed over.
template <typename Send>
long WSARead(const char* session, bool needsInput, const char* input, char** out, Send&& send) {
  return Guarded([&]() -> long {
    long rc = WSAChecks(session, needsInput, input, true, out);
    if (rc != 0) return rc;
    Session s;
    rc = static_cast<long>(qzsessiontcp::ReadSessionFields(session, &s));
    if (rc != 0) return rc;
    Received file;
    rc = static_cast<long>(send(s, file.buffer()));
    if (rc != 0) return rc;
    return file.HandOver(kAdminPathBuffer, out);
  });
}

// The readers by application (the server's id and the application's): the
// command, and the operation's name for its error line.
using ApplicationCommand = std::uint32_t (*)(const char*, unsigned long, const char*, const char*, const char*,
                                             unsigned long, char*);
long ApplicationRead(ApplicationCommand command, const char* name, const char* session, const char* server,
                     long application, char** out) {
  const long rc = WSARead(session, false, nullptr, out, [&](const Session& s, char* path) {
    return command(s.ip, s.uport(), s.key, s.user, Text(server), static_cast<unsigned long>(application), path);
  });
  return Failed(rc, "%s(%s, %s, %ld)", name, Hidden(session), Nil(server), application);
}

// --- Tab definitions ---------------------------------------------------------

// A reader: the filter unchanged, the received record set as text.
template <typename Send>
long TabRead(const char* session, char** out, Send&& send) {
  const Check checks[] = {SessionRow(session, "pszSessionInfoXML", E_INVALIDSESSIONINFO),
                          {out, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}};
  return Administered(checks, session, SessionRead::kLogged, [&](const Session& s) -> long {
    Received file;
    long rc = static_cast<long>(send(s, file.buffer()));
    if (rc != 0) return rc;
    rc = file.ReadInto(out);
    if (rc != 0) SA_ERR("CSAUtil::ReadXMLFromFile() = %ld\n", rc);
    return rc;
  });
}

// A record set of a writer into its temporary file when it is given.
long SaveGiven(const char* text, const char* name, TempInput* file) {
  if (!qzsessiontcp::Given(text)) return 0;
  return file->SaveLogged(text, name);
}

}  // namespace

long CQZSessionTCP::GetWSDLListWSA(const char* pszSessionInfoXML, const char* pszServerID,
                                   char** ppszReturnDocument) {
  const long rc = WSARead(pszSessionInfoXML, false, nullptr, ppszReturnDocument, [&](const Session& s, char* path) {
    return SAGetWSDLListWSA(s.ip, s.uport(), s.key, s.user, Text(pszServerID), path);
  });
  return Failed(rc, "GetWSDLListWSA(%s, %s)", Hidden(pszSessionInfoXML), Nil(pszServerID));
}

long CQZSessionTCP::GetWSPolicyTemplateWSA(const char* pszSessionInfoXML, const char* pszServerID,
                                           const char* pszInputDocument, char** ppszReturnDocument) {
  const long rc =
      WSARead(pszSessionInfoXML, true, pszInputDocument, ppszReturnDocument, [&](const Session& s, char* path) {
        return SAGetWSPolicyTemplateWSA(s.ip, s.uport(), s.key, s.user, Text(pszServerID), pszInputDocument, path);
      });
  return Failed(rc, "GetWSPolicyTemplateWSA(%s, %s, %s)", Hidden(pszSessionInfoXML), Nil(pszServerID),
                Nil(pszInputDocument));
}

long CQZSessionTCP::GetChangedWSDLInfoWSA(const char* pszSessionInfoXML, const char* pszServerID, long lApplicationID,
                                          char** ppszReturnDocument) {
  return ApplicationRead(SAGetChangedWSDLInfoWSA, "GetChangedWSDLInfoWSA", pszSessionInfoXML, pszServerID,
                         lApplicationID, ppszReturnDocument);
}

long CQZSessionTCP::GetComplexTypeListWSA(const char* pszSessionInfoXML, const char* pszServerID, long lApplicationID,
                                          char** ppszReturnDocument) {
  return ApplicationRead(SAGetComplexTypeListWSA, "GetComplexTypeListWSA", pszSessionInfoXML, pszServerID,
                         lApplicationID, ppszReturnDocument);
}

long CQZSessionTCP::UpdateWSDLDataWSA(const char* pszSessionInfoXML, const char* pszServerID, long lApplicationID,
                                      const char* pszInputDocument) {
  const long rc = Guarded([&]() -> long {
    long r = WSAChecks(pszSessionInfoXML, true, pszInputDocument, false, nullptr);
    if (r != 0) return r;
    Session s;
    r = static_cast<long>(qzsessiontcp::ReadSessionFields(pszSessionInfoXML, &s));
    if (r != 0) return r;
    return static_cast<long>(SAUpdateWSDLDataWSA(s.ip, s.uport(), s.key, s.user, Text(pszServerID),
                                                 static_cast<unsigned long>(lApplicationID), pszInputDocument));
  });
  return Failed(rc, "UpdateWSDLDataWSA(%s, %s, %ld, %s)", Hidden(pszSessionInfoXML), Nil(pszServerID), lApplicationID,
                Nil(pszInputDocument));
}

long CQZSessionTCP::GetTabDefinitions(const char* pszSessionInfoXML, const char* pszFilterXML, char** ppszResultXML) {
  const long rc = TabRead(pszSessionInfoXML, ppszResultXML, [&](const Session& s, char* path) {
    return SAGetTabDefinitions(s.ip, s.uport(), s.key, s.user, Text(pszFilterXML), path);
  });
  return Failed(rc, "GetTabDefinitions(%s, %s)", Hidden(pszSessionInfoXML), Nil(pszFilterXML));
}

long CQZSessionTCP::GetTabParamDefinitions(const char* pszSessionInfoXML, const char* pszFilterXML,
                                           char** ppszResultXML) {
  const long rc = TabRead(pszSessionInfoXML, ppszResultXML, [&](const Session& s, char* path) {
    return SAGetTabParamDefinitions(s.ip, s.uport(), s.key, s.user, Text(pszFilterXML), path);
  });
  return Failed(rc, "GetTabParamDefinitions(%s, %s)", Hidden(pszSessionInfoXML), Nil(pszFilterXML));
}

long CQZSessionTCP::GetProcessTabDefinition(const char* pszSessionInfoXML, const char* pszFilterXML,
                                            char** ppszResultXML) {
  const long rc = TabRead(pszSessionInfoXML, ppszResultXML, [&](const Session& s, char* path) {
    return SAGetProcessTabDefinition(s.ip, s.uport(), s.key, s.user, Text(pszFilterXML), path);
  });
  return Failed(rc, "GetProcessTabDefinition(%s, %s)", Hidden(pszSessionInfoXML), Nil(pszFilterXML));
}

long CQZSessionTCP::UpdateTabDefinition(const char* pszSessionInfoXML, const char* pszTabDefRS,
                                        const char* pszTabParamDefRS, char** ppszNewIDXML) {
  const Check checks[] = {SessionRow(pszSessionInfoXML, "pszSessionInfoXML", E_INVALIDSESSIONINFO),
                          {ppszNewIDXML, Must::kSet, "ppszNewIDXML", E_INVALIDARGUMENT}};
  const long rc = Administered(checks, pszSessionInfoXML, SessionRead::kLogged, [&](const Session& s) -> long {
    long r = 0;
    TempInput tabDef, tabParamDef;
    if ((r = SaveGiven(pszTabDefRS, " pszTabDefRS", &tabDef)) != 0) return r;
    if ((r = SaveGiven(pszTabParamDefRS, " pszTabParamDefRS", &tabParamDef)) != 0) return r;
    char* ids = nullptr;
    r = static_cast<long>(
        SAUpdateTabDefinition(s.ip, s.uport(), s.key, s.user, tabDef.path(), tabParamDef.path(), &ids));
    if (r == 0)
      *ppszNewIDXML = ids;
    else
      VyFree(ids);
    return r;
  });
  return Failed(rc, "UpdateTabDefinition(%s)", Hidden(pszSessionInfoXML));
}

long CQZSessionTCP::UpdateProcessTabDefinition(const char* pszSessionInfoXML, const char* pszProcTabDefRS) {
  const Check checks[] = {SessionRow(pszSessionInfoXML, "pszSessionInfoXML", E_INVALIDSESSIONINFO)};
  const long rc = Administered(checks, pszSessionInfoXML, SessionRead::kLogged, [&](const Session& s) -> long {
    long r = 0;
    TempInput procTabDef;
    if ((r = SaveGiven(pszProcTabDefRS, "szProcTabDefFile", &procTabDef)) != 0) return r;
    return static_cast<long>(SAUpdateProcessTabDefinition(s.ip, s.uport(), s.key, s.user, procTabDef.path()));
  });
  return Failed(rc, "UpdateProcessTabDefinition(%s)", Hidden(pszSessionInfoXML));
}
