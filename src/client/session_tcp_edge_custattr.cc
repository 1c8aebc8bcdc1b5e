// The TCP operations on custom attributes of folders and users: templates,
// item definitions, enumeration data and values read by filter or template
// id (55850-55865), a template copied (55862), and templates with their
// items saved (55856; 4093 reports duplicate item names with a result)
// or user templates with their values saved (55848).
#include <cstdint>
#include <cstring>
#include <memory>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_admin.h"
#include "client/session_tcp_common.h"
#include "client/xml_resultset.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

using namespace qzsessiontcp;

namespace {

// The checks of a reading operation: session text, filter (when it takes
// one), result pointer; then the session read (its own code).
long ReadChecks(const char* session, bool hasFilter, const char* filter, char** out, Session* s) {
  long r = 0;
  if (SessionMissing(session, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
  if (const long failed = FirstFailed(
          {{[&] { return hasFilter && !Given(filter); }, "szFilterXML = NULL or empty\n", E_INVALIDFILTERXML}}))
    return failed;
  if (const long failed = FirstFailed({{out, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}})) return failed;
  return static_cast<long>(qzsessiontcp::ReadSessionFields(session, s));
}

// A reading operation: checks, the command into a received file, the file
// as text.
template <typename Send>
long ReadOp(const char* session, bool hasFilter, const char* filter, char** out, Send&& send) {
  return Guarded([&]() -> long {
    Session s;
    long r = ReadChecks(session, hasFilter, filter, out, &s);
    if (r != 0) return r;
    Received file;
    if ((r = static_cast<long>(send(s, file.buffer()))) != 0) return r;
    return file.ReadInto(out);
  });
}

// The row count of a caller's record set in the default view (unchanged,
// added and modified rows); the text goes unchanged into its own file.
long CountAndSave(const char* xml, TempInput* file, long* count) {
  auto rs = std::make_unique<QZXML::CXMLResultSetImpl>();
  rs->ParseMemory(xml);
  *count = rs->GetRowCount();
  return static_cast<long>(file->Save(xml));
}

}  // namespace

long CQZSessionTCP::GetCustomAttributes(const char* szSessionInfoXML, const char* szFilterXML, char** pszResultXML) {
  const long rc = ReadOp(szSessionInfoXML, true, szFilterXML, pszResultXML, [&](const Session& s, char* f) {
    return SAGetCustomAttributes(s.ip, s.uport(), s.key, s.user, 'X', "QZMDataDefinitions", szFilterXML, f);
  });
  return Failed(rc, "GetCustomAttributes(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

long CQZSessionTCP::GetCustomAttributeDefinitionByFilter(const char* szSessionInfoXML, const char* szFilterXML,
                                                         char** pszResultXML) {
  const long rc = ReadOp(szSessionInfoXML, true, szFilterXML, pszResultXML, [&](const Session& s, char* f) {
    return SAGetCustomAttributeDefinitionByFilter(s.ip, s.uport(), s.key, s.user, 'X', "QZMDItems", szFilterXML, f);
  });
  return Failed(rc, "GetCustomAttributeDefinitionByFilter(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

long CQZSessionTCP::GetCustomAttributeDefinition(const char* szSessionInfoXML, const char* szProcessServerID,
                                                 long lTmplID, char** pszResultXML) {
  const long rc = ReadOp(szSessionInfoXML, false, nullptr, pszResultXML, [&](const Session& s, char* f) {
    return SAGetCustomAttributeDefinition(s.ip, s.uport(), s.key, s.user, s.server, Text(szProcessServerID),
                                          static_cast<unsigned long>(lTmplID), "QZMDItems", f);
  });
  return Failed(rc, "GetCustomAttributeDefinition(%s, %s, %ld)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                lTmplID);
}

long CQZSessionTCP::GetCustomAttributeTemplates(const char* szSessionInfoXML, const char* szFilterXML,
                                                char** pszResultXML) {
  const long rc = ReadOp(szSessionInfoXML, true, szFilterXML, pszResultXML, [&](const Session& s, char* f) {
    return SAGetCustomAttributeTemplates(s.ip, s.uport(), s.key, s.user, 'X', "QZMDTemplates", szFilterXML, f);
  });
  return Failed(rc, "GetCustomAttributeTemplates(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

long CQZSessionTCP::GetCustomAttributeEnumData(const char* szSessionInfoXML, const char* szFilterXML,
                                               char** pszResultXML) {
  const long rc = ReadOp(szSessionInfoXML, true, szFilterXML, pszResultXML, [&](const Session& s, char* f) {
    return SAGetCustomAttributeEnumData(s.ip, s.uport(), s.key, s.user, 'X', "QZEnumData", szFilterXML, f);
  });
  return Failed(rc, "GetCustomAttributeEnumData(%s, %s)", Hidden(szSessionInfoXML), Nil(szFilterXML));
}

long CQZSessionTCP::GetUserCustomAttributes(const char* szSessionInfoXML, const char* szProcessServerID,
                                            const char* szFilterXML, char** pszResultXML) {
  const long rc = ReadOp(szSessionInfoXML, true, szFilterXML, pszResultXML, [&](const Session& s, char* f) {
    return SAGetUserCustomAttributes(s.ip, s.uport(), s.key, s.user, s.server, Text(szProcessServerID), 'X',
                                     "QZMDataMembers", szFilterXML, f);
  });
  return Failed(rc, "GetUserCustomAttributes(%s, %s, %s)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                Nil(szFilterXML));
}

long CQZSessionTCP::GetUserCustomAttributeDefinition(const char* szSessionInfoXML, const char* szProcessServerID,
                                                     long lTmplID, char** pszResultXML) {
  const long rc = ReadOp(szSessionInfoXML, false, nullptr, pszResultXML, [&](const Session& s, char* f) {
    return SAGetUserCustomAttributeDefinition(s.ip, s.uport(), s.key, s.user, s.server, Text(szProcessServerID),
                                              static_cast<unsigned long>(lTmplID), f);
  });
  return Failed(rc, "GetUserCustomAttributeDefinition(%s, %s, %ld)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                lTmplID);
}

long CQZSessionTCP::GetUserCustomAttributeTemplates(const char* szSessionInfoXML, const char* szProcessServerID,
                                                    const char* szFilterXML, char** pszResultXML) {
  const long rc = ReadOp(szSessionInfoXML, true, szFilterXML, pszResultXML, [&](const Session& s, char* f) {
    return SAGetUserCustomAttributeTemplates(s.ip, s.uport(), s.key, s.user, s.server, Text(szProcessServerID), 'X',
                                             "QZMDTemplates", szFilterXML, f);
  });
  return Failed(rc, "GetUserCustomAttributeTemplates(%s, %s, %s)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                Nil(szFilterXML));
}

long CQZSessionTCP::CopyCustomAttributeTemplate(const char* szSessionInfoXML, const char* szServerID,
                                                long lTemplateID, const char* szTemplateName, long lFolderID,
                                                long* plNewID) {
  const Check checks[] = {SessionRow(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO),
                          {plNewID, Must::kSet, "plNewTmplID", E_INVALIDARGUMENT}};
  const long rc = Administered(checks, szSessionInfoXML, [&](const Session& s) -> long {
    unsigned long id = 0;
    long r = static_cast<long>(SACopyCustomAttributeTemplate(
        s.ip, s.uport(), s.key, s.user, s.server, Text(szServerID), static_cast<unsigned long>(lTemplateID),
        Text(szTemplateName), static_cast<unsigned long>(lFolderID), &id));
    if (r == 0) *plNewID = static_cast<long>(id);
    return r;
  });
  return Failed(rc, "CopyCustomAttributeTemplate(%s, %s, %ld, %s, %ld)", Hidden(szSessionInfoXML), Nil(szServerID),
                lTemplateID, Nil(szTemplateName), lFolderID);
}

long CQZSessionTCP::UpdateCustomAttributeTemplates(const char* szSessionInfoXML, const char* szProcessServerID,
                                                   const char* szMDTmpltXML, const char* szMDItemXML,
                                                   const char* szEnumDataXML, const char* szFldrManagerListXML,
                                                   const char* szDataFileNamesXML, char** pszResultXML) {
  const Check checks[] = {SessionRow(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO),
                          {pszResultXML, Must::kSet, "ppszResultXML", E_INVALIDARGUMENT}};
  const long rc = Administered(checks, szSessionInfoXML, [&](const Session& s) -> long {
    long r = 0;
    const char* texts[4] = {szMDTmpltXML, szMDItemXML, szEnumDataXML, szFldrManagerListXML};
    TempInput files[4];
    for (int i = 0; i < 4; ++i) {
      if (!Given(texts[i])) continue;
      long count = 0;
      if ((r = CountAndSave(texts[i], &files[i], &count)) != 0) return r;
    }
    char* paths = nullptr;
    long pathCount = 0;
    if (Given(szDataFileNamesXML) &&
        (r = static_cast<long>(CSAUtil::GetFilePaths(szDataFileNamesXML, &paths, &pathCount))) != 0)
      return r;
    Received file;
    r = static_cast<long>(SAUpdateCustomAttributeTemplates(
        s.ip, s.uport(), s.key, s.user, s.server, Text(szProcessServerID), files[0].path(), files[1].path(),
        files[2].path(), files[3].path(), static_cast<unsigned long>(pathCount), paths, file.buffer()));
    VyFree(paths);
    // 4093: duplicate item names, listed in the result that comes with it.
    if ((r == 0 || r == static_cast<long>(QZ_DUPLICATED_MDITEM_NAME)) && !file.empty()) file.ReadInto(pszResultXML);
    return r;
  });
  return Failed(rc, "UpdateCustomAttributeTemplates(%s, %s)", Hidden(szSessionInfoXML), Nil(szProcessServerID));
}

long CQZSessionTCP::UpdateUserCustomAttributeTemplate(const char* szSessionInfoXML, const char* szProcessServerID,
                                                      const char* szMDTmpltXML, const char* szMDataXML) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    Session s;
    if (qzsessiontcp::ReadSessionFields(szSessionInfoXML, &s) != 0) return E_INVALIDSESSIONINFO;
    TempInput tmpl, data;
    long tmplCount = 0, dataCount = 0;
    if (Given(szMDTmpltXML) && (r = CountAndSave(szMDTmpltXML, &tmpl, &tmplCount)) != 0) return r;
    if (Given(szMDataXML) && (r = CountAndSave(szMDataXML, &data, &dataCount)) != 0) return r;
    if (const long failed = FirstFailed(
            {{tmplCount <= 0 && dataCount <= 0, "lMDTmpltCount = 0 and lMDataCount = 0\n", E_INVALIDARGUMENT}}))
      return failed;
    return static_cast<long>(SAUpdateUserCustomAttributeTemplate(s.ip, s.uport(), s.key, s.user, s.server,
                                                                 Text(szProcessServerID), tmpl.path(), data.path()));
  });
  return Failed(rc, "UpdateUserCustomAttributeTemplate(%s, %s, %s, %s)", Hidden(szSessionInfoXML),
                Nil(szProcessServerID), Nil(szMDTmpltXML), Nil(szMDataXML));
}
