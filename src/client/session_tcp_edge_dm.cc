// The TCP operations of document management: the DM lists by filter
// (55727 with a filter kind and the record-set name the client gives),
// a document downloaded (55719), its viewing URL (55734), its history
// (55702) and the DM server of a process variable (55726).
#include <unistd.h>

#include <cstdint>
#include <cstring>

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

// A DM list by filter: kind and record-set name; the result as text, or
// (asPath) the result file's path.
long DMList(const char* session, const char* filter, unsigned long kind, const char* name, const char* outName,
            bool ownParseCode, bool asPath, char** out) {
  return Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(session, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    if (const long failed = FirstFailed({{filter, Must::kGiven, "szFilterXML", E_INVALIDFILTERXML}})) return failed;
    if (out == nullptr) {
      SA_ERR("%s = NULL\n", outName);
      return E_INVALIDARGUMENT;
    }
    Session s;
    if ((r = static_cast<long>(qzsessiontcp::ReadSessionFields(session, &s))) != 0)
      return ownParseCode ? r : static_cast<long>(E_INVALIDSESSIONINFO);
    Received file;
    r = static_cast<long>(
        SAGetDMResultSetFileByFilter(s.ip, s.uport(), s.key, s.user, kind, filter, 'X', name, file.buffer()));
    if (r != 0) return r;
    return asPath ? file.HandOver(kAdminPathBuffer, out) : file.ReadInto(out);
  });
}

}  // namespace

long CQZSessionTCP::GetDMDocKindListsMIME(const char* szSessionInfoXML, const char* szFilterXML,
                                          char** pszFilePath) {
  const long rc = DMList(szSessionInfoXML, szFilterXML, 240, "QZDMDocKindLists", "pszFilePath", false, true,
                         pszFilePath);
  return Failed(rc, "GetDMDocKindListsMIME(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

long CQZSessionTCP::GetDMDocKindLists(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML) {
  const long rc = DMList(szSessionInfoXML, szFilterXML, 240, "QZDMDocKindLists", "pszResultXML", false, false,
                         pszResultXML);
  return Failed(rc, "GetDMDocKindLists(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

long CQZSessionTCP::GetDMProcDocumentLists(const char* szSessionInfoXML, const char* szFilterXML,
                                           char** pszResultXML) {
  const long rc = DMList(szSessionInfoXML, szFilterXML, 230, "QZDMProcDocumentLists", "pszResultXML", false, false,
                         pszResultXML);
  return Failed(rc, "GetDMProcDocumentLists(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

long CQZSessionTCP::GetDMProcDocHistory(const char* szSessionInfoXML, const char* szFilterXML,
                                        char** pszResultXML) {
  const long rc = DMList(szSessionInfoXML, szFilterXML, 220, "QZDMProcDocumentHistory", "pszResultXML", false,
                         false, pszResultXML);
  return Failed(rc, "GetDMProcDocHistory(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

long CQZSessionTCP::GetDMColumns(const char* szSessionInfoXML, const char* pszFilterXML, char** ppszResultXML) {
  const long rc =
      DMList(szSessionInfoXML, pszFilterXML, 280, "QZDMColumns", "ppszResultXML", true, false, ppszResultXML);
  return Failed(rc, "GetDMColumns(%s, %s)", Hidden(szSessionInfoXML), Nil(pszFilterXML));
}

long CQZSessionTCP::GetDMDocumentLists(const char* szSessionInfoXML, const char* pszFilterXML,
                                       char** ppszResultXML) {
  const long rc = DMList(szSessionInfoXML, pszFilterXML, 250, "QZDMDocumentLists", "ppszResultXML", true, false,
                         ppszResultXML);
  return Failed(rc, "GetDMDocumentLists(%s, %s)", Hidden(szSessionInfoXML), Nil(pszFilterXML));
}

long CQZSessionTCP::GetDMFolders(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML) {
  const long rc =
      DMList(szSessionInfoXML, szFilterXML, 210, "QZDMFolders", "ppszResultXML", false, false, pszResultXML);
  return Failed(rc, "GetDMFolders(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::DownloadDMDocument(const char* szSessionInfoXML, const char* szSvrID, const char* szDMServerID,
                                       const char* szDMDocumentID, const char* szVer, const char* szExtName,
                                       char** pszFilePath) {
  const Check checks[] = {SessionRow(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO),
                          {pszFilePath, Must::kSet, "pszFilePath", E_INVALIDARGUMENT}};
  const long rc = Administered(checks, szSessionInfoXML, [&](const Session& s) -> long {
    Received file;
    long r = static_cast<long>(SADownloadDMDocument(s.ip, s.uport(), s.key, s.user, Text(szSvrID), Text(szDMServerID),
                                                    Text(szDMDocumentID), Text(szVer), Text(szExtName), file.buffer()));
    if (r != 0) return r;
    return file.HandOver(kAdminPathBuffer, pszFilePath);
  });
  return Failed(rc, "DownloadDMDocument(%s, %s, %s, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(szSvrID),
                Nil(szDMServerID), Nil(szDMDocumentID), Nil(szVer), Nil(szExtName));
}

long CQZSessionTCP::GetDMDocumentURL(const char* szSessionInfoXML, const char* szDMServerID,
                                     const char* szMetaDataFilePath, char** pszReturnURL) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    if (SessionMissing(szDMServerID, "szDMServerID", E_INVALIDSESSIONINFO, &r)) return r;
    if (const long failed = FirstFailed({{szMetaDataFilePath, Must::kGiven, "szMetaDataFilePath", E_INVALIDARGUMENT}}))
      return failed;
    if (::access(szMetaDataFilePath, F_OK) != 0) {
      SA_ERR("szMetaDataFilePath does not exist. [%s]\n", szMetaDataFilePath);
      return E_INVALIDARGUMENT;
    }
    if (const long failed = FirstFailed({{pszReturnURL, Must::kSet, "pszReturnURL", E_INVALIDARGUMENT}})) return failed;
    Session s;
    if (qzsessiontcp::ReadSessionFields(szSessionInfoXML, &s) != 0) return E_INVALIDSESSIONINFO;
    char url[SA_VALUE_SIZE] = {};
    r = static_cast<long>(
        SAGetDMDocumentURL(s.ip, s.uport(), s.key, s.user, szDMServerID, szMetaDataFilePath, url));
    if (url[0] == '\0') return r;
    char* copy = static_cast<char*>(VyMalloc(SA_VALUE_SIZE));
    if (copy == nullptr) {
      SA_ERR("Out of memory\n");
      return QZ_INSUFFICIENT_MEMORY;
    }
    std::memset(copy, 0, SA_VALUE_SIZE);
    std::memcpy(copy, url, ::strnlen(url, SA_VALUE_SIZE - 1));
    *pszReturnURL = copy;
    return r;
  });
  return Failed(rc, "GetDMDocumentURL(%s, %s, %s)", Hidden(szSessionInfoXML), Nil(szDMServerID),
                Nil(szMetaDataFilePath));
}

long CQZSessionTCP::GetDMDocumentHistory(const char* szSessionInfoXML, const char* pszSvrID,
                                         const char* pszDMServerID, const char* pszDMDocID, const char* pszDMVer,
                                         char** ppszResultXML) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    if (const long failed = FirstFailed({{ppszResultXML, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}}))
      return failed;
    Session s;
    if (qzsessiontcp::ReadSessionFields(szSessionInfoXML, &s) != 0) return E_INVALIDSESSIONINFO;
    Received file;
    r = static_cast<long>(SAGetDMDocumentHistory(s.ip, s.uport(), s.key, s.user, Text(pszSvrID),
                                                 Text(pszDMServerID), Text(pszDMDocID), Text(pszDMVer), 'X',
                                                 "QZDMProcDocumentHistory", file.buffer()));
    if (r != 0) return r;
    return file.ReadInto(ppszResultXML);
  });
  return Failed(rc, "GetDMDocumentHistory(%s, %s, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(pszSvrID),
                Nil(pszDMServerID), Nil(pszDMDocID), Nil(pszDMVer));
}

long CQZSessionTCP::GetDMServer(const char* szSessionInfoXML, const char* szSvrID, long lDMIDType,
                                const char* szDMServerID, long lProcID, long lRlvntDataSeq, char** pszRetDMServerID,
                                char** pszResultXML) {
  const Check checks[] = {SessionRow(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO),
                          {pszResultXML, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}};
  const long rc = Administered(checks, szSessionInfoXML, [&](const Session& s) -> long {
    long r = 0;
    char dmServer[11] = {};
    Received file;
    r = static_cast<long>(SAGetDMServer(s.ip, s.uport(), s.key, s.user, Text(szSvrID),
                                        static_cast<unsigned long>(lDMIDType), Text(szDMServerID),
                                        static_cast<unsigned long>(lProcID),
                                        static_cast<unsigned long>(lRlvntDataSeq), dmServer, file.buffer()));
    if (r != 0) return r;
    if (dmServer[0] != '\0' && pszRetDMServerID != nullptr) {
      char* copy = static_cast<char*>(VyMalloc(sizeof dmServer));
      if (copy == nullptr) {
        SA_ERR("Out of memory\n");
        return QZ_INSUFFICIENT_MEMORY;
      }
      std::memcpy(copy, dmServer, sizeof dmServer);
      *pszRetDMServerID = copy;
    }
    return file.ReadInto(pszResultXML);
  });
  return Failed(rc, "GetDMServer(%s, %s, %ld, %s, %ld, %ld)", Hidden(szSessionInfoXML), Nil(szSvrID), lDMIDType,
                Nil(szDMServerID), lProcID, lRlvntDataSeq);
}
