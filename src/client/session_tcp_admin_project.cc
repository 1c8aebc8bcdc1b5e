// The TCP operations on projects and their publication: projects added,
// modified, deleted and listed (55916, 55918, 55920, 55914), publication
// folders (55879, 55866), the publication checked and carried out (55877,
// 55878) and an object imported from the operational environment (55932).
// XML arguments travel as temporary files; one that cannot be written
// ends the call before anything is sent, so the server never gets a
// request announcing a file that does not follow.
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

constexpr unsigned long kXMLRecordSet = 'X';

// A text argument into its temporary file: a null text gives no file, any
// other (the empty one too) a file.
long SaveUnlessNull(const char* text, const char* name, TempInput* file) {
  if (text == nullptr) return 0;
  return file->SaveLogged(text, name);
}

// The readers' run: session text, filter, output pointer, session, the
// command's record-set file read into the output.
template <typename Send>
long FolderRead(const char* session, const char* filter, char** out, Send&& send) {
  const Check checks[] = {SessionRow(session, "szSessionInfoXML", E_INVALIDSESSIONINFO),
                          {filter, Must::kGiven, "szFilterXML", E_INVALIDFILTERXML},
                          {out, Must::kSet, "pszResultXML", E_INVALIDARGUMENT}};
  return Administered(checks, session, [&](const Session& s) -> long {
    Received file;
    long rc = static_cast<long>(send(s, file.buffer()));
    if (rc != 0) return rc;
    return file.ReadInto(out);
  });
}

// The publication operations' run: the session text (code by operation),
// the output pointer where there is one, the session, the XML argument
// always as a file (a null text: an empty one), the command.
template <typename Send>
long Publication(const char* session, long missingSession, const char* xml, const char* name, bool hasOutput,
                 char** out, Send&& send) {
  const Check checks[] = {
      SessionRow(session, "pszSessionInfoXML", missingSession),
      {[&] { return hasOutput && out == nullptr; }, "ppszCheckResultXML = NULL\n", E_INVALIDARGUMENT}};
  return Administered(checks, session, [&](const Session& s) -> long {
    TempInput file;
    if (const long rc = file.SaveLogged(xml, name)) return rc;
    return static_cast<long>(send(s, file.path()));
  });
}

}  // namespace

long CQZSessionTCP::AddProject(const char* szSessionInfoXML, const char* szProjectXML, const char* szMembersXML,
                               const char* szManagersXML, char** pszResultXML) {
  const Check checks[] = {SessionRow(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO),
                          {pszResultXML, Must::kSet, "pszResultXML", E_INVALIDARGUMENT}};
  const long rc = Administered(checks, szSessionInfoXML, [&](const Session& s) -> long {
    long r = 0;
    TempInput project, members, managers;
    if ((r = SaveUnlessNull(szProjectXML, "szProjectXML", &project)) != 0) return r;
    if ((r = SaveUnlessNull(szMembersXML, "szMembersXML", &members)) != 0) return r;
    if ((r = SaveUnlessNull(szManagersXML, "szManagersXML", &managers)) != 0) return r;
    Received file;
    r = static_cast<long>(SAAddProject(s.ip, s.uport(), s.key, s.user, project.path(), members.path(),
                                       managers.path(), file.buffer()));
    if (r != 0) return r;
    return file.ReadInto(pszResultXML);
  });
  return Failed(rc, "AddProject(%s, %s)", Hidden(szSessionInfoXML), Nil(szProjectXML));
}

long CQZSessionTCP::ModifyProject(const char* szSessionInfoXML, const char* szProjectXML,
                                  const char* szManagersXML) {
  const long rc = Administered(szSessionInfoXML, [&](const Session& s) -> long {
    long r = 0;
    TempInput project, managers;
    if ((r = SaveUnlessNull(szProjectXML, "szProjectXML", &project)) != 0) return r;
    if ((r = SaveUnlessNull(szManagersXML, "szManagersXML", &managers)) != 0) return r;
    return static_cast<long>(SAModifyProject(s.ip, s.uport(), s.key, s.user, project.path(), managers.path()));
  });
  return Failed(rc, "ModifyProject(%s, %s, %s)", Hidden(szSessionInfoXML), Nil(szProjectXML), Nil(szManagersXML));
}

long CQZSessionTCP::DeleteProject(const char* szSessionInfoXML, const char* szProjectXML) {
  const long rc = Administered(szSessionInfoXML, [&](const Session& s) -> long {
    long r = 0;
    TempInput project;
    if ((r = SaveUnlessNull(szProjectXML, "szProjectXML", &project)) != 0) return r;
    return static_cast<long>(SADeleteProject(s.ip, s.uport(), s.key, s.user, project.path()));
  });
  return Failed(rc, "DeleteProject(%s, %s)", Hidden(szSessionInfoXML), Nil(szProjectXML));
}

long CQZSessionTCP::GetProject(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML) {
  const long rc = FolderRead(szSessionInfoXML, szFilterXML, pszResultXML, [&](const Session& s, char* path) {
    return SAGetProject(s.ip, s.uport(), s.key, s.user, szFilterXML, kXMLRecordSet, "QZFolders", path);
  });
  return Failed(rc, "GetProject(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

long CQZSessionTCP::GetPublicationFolders(const char* szSessionInfoXML, const char* szFilterXML,
                                          char** pszResultXML) {
  const long rc = FolderRead(szSessionInfoXML, szFilterXML, pszResultXML, [&](const Session& s, char* path) {
    return SAGetPublicationFolders(s.ip, s.uport(), s.key, s.user, s.server, szFilterXML, kXMLRecordSet, "QZFolders",
                                   path);
  });
  return Failed(rc, "GetPublicationFolders(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

long CQZSessionTCP::UpdateProjectPublicationFolder(const char* szSessionInfoXML, long lProjectID,
                                                   const char* szPublicationFolderXML) {
  const long rc = Publication(szSessionInfoXML, E_INVALIDARGUMENT, szPublicationFolderXML, "szPublicationFolderXML",
                              false, nullptr, [&](const Session& s, const char* file) {
                                return SAUpdateProjectPublicationFolder(s.ip, s.uport(), s.key, s.user, s.server,
                                                                        static_cast<unsigned long>(lProjectID), file);
                              });
  return Failed(rc, "UpdateProjectPublicationFolder(%s, %ld, %s)", Hidden(szSessionInfoXML), lProjectID,
                Nil(szPublicationFolderXML));
}

long CQZSessionTCP::CheckPublishConstraints(const char* szSessionInfoXML, long lProjectID,
                                            const char* pszObjectListXML, char** ppszCheckResultXML) {
  const long rc = Publication(szSessionInfoXML, E_INVALIDARGUMENT, pszObjectListXML, "pszObjectListXML", true,
                              ppszCheckResultXML, [&](const Session& s, const char* file) -> long {
                                Received result;
                                const long r = static_cast<long>(SACheckPublishConstraints(
                                    s.ip, s.uport(), s.key, s.user, s.server, static_cast<unsigned long>(lProjectID),
                                    file, result.buffer()));
                                // No check-result file: 0 with the output untouched.
                                if (r != 0 || !result.exists()) return r;
                                return result.ReadInto(ppszCheckResultXML);
                              });
  return Failed(rc, "CheckPublishConstraints(%s, %ld, %s)", Hidden(szSessionInfoXML), lProjectID,
                Nil(pszObjectListXML));
}

long CQZSessionTCP::PublishObjects(const char* szSessionInfoXML, long lProjectID, const char* pszObjectListXML,
                                   char** ppszCheckResultXML) {
  const long rc = Publication(szSessionInfoXML, E_INVALIDARGUMENT, pszObjectListXML, "pszObjectListXML", true,
                              ppszCheckResultXML, [&](const Session& s, const char* file) -> long {
                                Received result;
                                const long r = static_cast<long>(SAPublishObjects(
                                    s.ip, s.uport(), s.key, s.user, s.server, static_cast<unsigned long>(lProjectID),
                                    file, result.buffer()));
                                // 4092 still carries the check result; the
                                // command's code is the result whatever the
                                // read gave.
                                if ((r == 0 || r == 4092) && result.exists()) result.ReadInto(ppszCheckResultXML);
                                return r;
                              });
  return Failed(rc, "PublishObjects(%s, %ld, %s)", Hidden(szSessionInfoXML), lProjectID, Nil(pszObjectListXML));
}

long CQZSessionTCP::ImportObjectFromOperationalEnv(const char* szSessionInfoXML, long lProjectID,
                                                   const char* szObjectXML) {
  const long rc = Publication(szSessionInfoXML, E_INVALIDSESSIONINFO, szObjectXML, "szObjectXML", false, nullptr,
                              [&](const Session& s, const char* file) {
                                return SAImportObjectFromOperationalEnv(s.ip, s.uport(), s.key, s.user,
                                                                        static_cast<unsigned long>(lProjectID), file);
                              });
  return Failed(rc, "ImportObjectFromOperationalEnv(%s, %ld, %s)", Hidden(szSessionInfoXML), lProjectID,
                Nil(szObjectXML));
}
