// The TCP operations that keep the system's servers and external servers
// with their passwords, ask whether an object is published or a feature
// enabled, delete or resubmit queue errors, and keep the single-sign-on
// entries. Passwords travel enciphered (EncryptLongString) and come back
// deciphered only inside the returned text; no error line carries one.
#include <openssl/crypto.h>
#include <string.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_admin.h"
#include "client/session_soap_secrets.h"
#include "client/session_tcp_common.h"
#include "client/xml_resultset.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"

using namespace qzsessiontcp;

namespace {

constexpr const char* kMasterMember = "UribupSwmc";
constexpr long kAllRows = 15;

long ReadSession(const char* session, Session* s) {
  return static_cast<long>(qzsessiontcp::ReadSessionFields(session, s));
}

bool NullOutput(const void* out, const char* name) {
  if (out != nullptr) return false;
  SA_ERR("%s = NULL\n", name);
  return true;
}

bool SameNoCase(const char* a, const char* b) { return a != nullptr && ::strcasecmp(a, b) == 0; }


void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}


// Every PASSWORD field marked changed in the rows of the filter enciphered
// in place; 19036 or the cipher's code stops it.
long EncipherMarked(QZXML::CXMLResultSetImpl& rs, long filter) {
  rs.SetFilter(filter);
  const long rows = rs.GetRowCount();
  for (long i = 0; i < rows; ++i) {
    if (rs.GetFieldDirty(i, "PASSWORD") != 'T') continue;
    std::string plain = SecretFieldText(rs, i, "PASSWORD");
    EncipheredSecret c;
    const long rc = c.Encipher(plain.c_str());
    Wipe(plain);
    if (rc != 0) return rc;
    rs.SetFieldValueAt(i, "PASSWORD", c.text, true);
  }
  rs.SetFilter(kAllRows);
  return 0;
}

// The record-set text of an error line: each PASSWORD value as "NOT NULL".
std::string Masked(const char* xml) {
  if (!Given(xml)) return Nil(xml);
  try {
    const auto rs = ParsedRecordSet(xml, kAllRows);
    for (long i = 0; i < rs->GetRowCount(); ++i) {
      std::string v = SecretFieldText(*rs, i, "PASSWORD");
      if (!v.empty()) rs->SetFieldValueAt(i, "PASSWORD", "NOT NULL", rs->GetFieldDirty(i, "PASSWORD") == 'T');
      Wipe(v);
    }
    return SecretSerialized(*rs);
  } catch (...) {
    return "(record set not readable)";
  }
}

// The rows of a received list with PASSWORD deciphered; marked changed
// when asked, so that writing the list back enciphers them again.
long DecipherList(Received& file, bool markChanged, bool skipEmpty, char** out) {
  try {
    QZXML::CXMLResultSetImpl rs;
    rs.SetFilter(kAllRows);
    rs.Parse(file.buffer(), false);
    const long rows = rs.GetRowCount();
    for (long i = 0; i < rows; ++i) {
      std::string enciphered = SecretFieldText(rs, i, "PASSWORD");
      if (skipEmpty && enciphered.empty()) continue;
      char plain[QZ_CRYPT_TEXT_SIZE] = {};
      if (!enciphered.empty() && DecryptString(enciphered.c_str(), plain) != 0) plain[0] = '\0';
      rs.SetFieldValueAt(i, "PASSWORD", plain, markChanged);
      explicit_bzero(plain, sizeof plain);
    }
    std::string text = SecretSerialized(rs);
    char* copy = static_cast<char*>(VyMalloc(static_cast<ULONG>(text.size() + 1)));
    if (copy == nullptr) {
      Wipe(text);
      return QZ_INSUFFICIENT_MEMORY;
    }
    std::memcpy(copy, text.c_str(), text.size() + 1);
    Wipe(text);
    *out = copy;
    return 0;
  } catch (...) {
    // The record set's own errors and the parser's alike.
    SA_ERR("XML exception occurred.\n");
    return E_XMLRS_EXCEPTIONERROR;
  }
}

}  // namespace

// ---- servers and external servers ------------------------------------------------

long CQZSessionTCP::UpdateServers(const char* szSessionInfoXML, const char* szServersXML) {
  const long rc = Administered(szSessionInfoXML, [&](const Session& s) -> long {
    long r = 0;
    auto rs = std::make_unique<QZXML::CXMLResultSetImpl>();
    rs->SetFilter(kAllRows);
    rs->ParseMemory(Text(szServersXML));
    // Added and modified rows only: deleted and unchanged ones keep theirs.
    if ((r = EncipherMarked(*rs, 6)) != 0) return r;
    std::string text = SecretSerialized(*rs);
    TempInput file;
    r = static_cast<long>(file.Save(text.c_str()));
    Wipe(text);
    if (r != 0) return r;
    return static_cast<long>(SAUpdateServer(s.ip, s.uport(), s.key, s.user, file.path()));
  });
  return Failed(rc, "UpdateServers(%s, %s)", Hidden(szSessionInfoXML), Masked(szServersXML).c_str());
}

long CQZSessionTCP::UpdateExtServers(const char* szSessionInfoXML, const char* szSvcType,
                                     const char* szExtServersXML) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    Session s;
    if (ReadSession(szSessionInfoXML, &s) != 0) return E_INVALIDSESSIONINFO;
    // A password marked changed (as GetExtServers hands them out) is
    // enciphered here, so that a list read and written back never stores
    // one in clear; unmarked values are sent as they are.
    std::string text;
    if (Given(szExtServersXML)) {
      auto rs = std::make_unique<QZXML::CXMLResultSetImpl>();
      rs->SetFilter(kAllRows);
      rs->ParseMemory(szExtServersXML);
      if ((r = EncipherMarked(*rs, 6)) != 0) return r;
      text = SecretSerialized(*rs);
    }
    TempInput file;
    r = static_cast<long>(file.Save(text.c_str()));
    Wipe(text);
    if (r != 0) return r;
    return static_cast<long>(SAUpdateExtServers(s.ip, s.uport(), s.key, s.user, Text(szSvcType), file.path()));
  });
  return Failed(rc, "UpdateExtServers(%s, %s, %s)", Hidden(szSessionInfoXML), Nil(szSvcType),
                Masked(szExtServersXML).c_str());
}

long CQZSessionTCP::UpdateDMServer(const char* szSessionInfoXML, const char* szRecordSetXML) {
  const long rc = UpdateExtServers(szSessionInfoXML, "EDMS", szRecordSetXML);
  return Failed(rc, "UpdateDMServer(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::TestExtServer(const char* szSessionInfoXML, const char* szServerType, const char* szServerURI,
                                  const char* szServerIP, long ulServerPort, const char* szUserID,
                                  const char* szPassword, long* plTestResult) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    if (szServerURI == nullptr && (szServerIP == nullptr || ulServerPort == 0)) {
      SA_ERR("szServerURI = NULL\n");
      if (szServerIP == nullptr) SA_ERR("szServerIP = NULL\n");
      if (ulServerPort == 0) SA_ERR("ulServerPort = 0\n");
      return E_INVALIDARGUMENT;
    }
    Session s;
    if (ReadSession(szSessionInfoXML, &s) != 0) return E_INVALIDSESSIONINFO;
    unsigned long result = 0;
    bool answered = false;
    r = static_cast<long>(SATestExtServer(s.ip, s.uport(), s.key, s.user, Text(szServerType), Text(szServerURI),
                                          Text(szServerIP), static_cast<unsigned long>(ulServerPort),
                                          Text(szUserID), Text(szPassword), &result));
    answered = r == 0 || result != 0;
    if (answered && plTestResult != nullptr) *plTestResult = static_cast<long>(result);
    return r;
  });
  return Failed(rc, "TestExtServer(%s, %s, %s, %s, %ld, %s)", Hidden(szSessionInfoXML), Nil(szServerType),
                Nil(szServerURI), Nil(szServerIP), ulServerPort, Nil(szUserID));
}

// ---- publication and feature queries ------------------------------------------------

long CQZSessionTCP::IsObjectPublished(const char* szSessionInfoXML, char bObjectType, long lObjectID,
                                      const char* szObjectName, bool* pbPublished) {
  const long rc = Guarded([&]() -> long {
    if (const long failed =
            FirstFailed({{!Given(szSessionInfoXML), "szSessionInfoXML is NULL or empty\n", E_INVALIDSESSIONINFO},
                         {bObjectType == 0, "bObjectType is NULL\n", E_INVALIDARGUMENT},
                         {lObjectID == 0, "lObjectID is NULL\n", E_INVALIDARGUMENT},
                         {pbPublished == nullptr, "pbPublished is NULL\n", E_INVALIDARGUMENT},
                         {bObjectType == 'V' && !Given(szObjectName), "szObjectName is NULL\n", E_INVALIDARGUMENT}}))
      return failed;
    Session s;
    long r = ReadSession(szSessionInfoXML, &s);
    if (r != 0) return r;
    int published = 0;
    r = static_cast<long>(SAIsObjectPublished(s.ip, s.uport(), static_cast<unsigned char>(bObjectType),
                                              static_cast<unsigned long>(lObjectID), Text(szObjectName),
                                              &published));
    if (r == 0) *pbPublished = published != 0;
    return r;
  });
  return Failed(rc, "IsObjectPublished(%s, %c, %ld, %s)", Hidden(szSessionInfoXML),
                bObjectType != 0 ? bObjectType : ' ', lObjectID, Nil(szObjectName));
}

namespace {

// The address, port and user of a feature query: from the session text
// when one is given, else from the caller's address (19000 without one).
long FeatureTarget(const char* session, const char* ip, long port, const char* user, Session* s) {
  if (Given(session)) {
    ReadSession(session, s);
  } else if (Given(ip) && port != 0) {
    std::snprintf(s->ip, sizeof s->ip, "%s", ip);
    s->port = port;
    std::snprintf(s->user, sizeof s->user, "%s", Text(user));
  }
  if (const long failed = FirstFailed(
          {{[&] { return s->ip[0] == '\0' || s->port == 0; }, "IP or Port is not exist\n", E_INVALIDARGUMENT}}))
    return failed;
  return 0;
}

}  // namespace

long CQZSessionTCP::IsFeatureEnabled(const char* szSessionInfoXML, const char* szServerIP, long lServerPort,
                                     const char* szUserID, const char* szFeatureType, bool* pbEnabled) {
  long rc = 0;
  if (pbEnabled == nullptr) {
    SA_ERR("pbEnabled is NULL\n");
    rc = E_INVALIDARGUMENT;
  } else {
    Session s;
    rc = FeatureTarget(szSessionInfoXML, szServerIP, lServerPort, szUserID, &s);
    if (rc == 0) {
      int enabled = 0;
      rc = static_cast<long>(SAIsFeatureEnabled(s.ip, s.uport(), s.user, Text(szFeatureType), &enabled));
      if (rc == 0) *pbEnabled = enabled != 0;
    }
  }
  return Failed(rc, "IsFeatureEnabled(%s, %s, %ld, %s, %s)", Hidden(szSessionInfoXML), Nil(szServerIP), lServerPort,
                Nil(szUserID), Nil(szFeatureType));
}

long CQZSessionTCP::PKIEnabled(const char* szSessionInfoXML, const char* szServerIP, long lServerPort,
                               bool* pbEnabled) {
  const Check checks[] = {{pbEnabled, Must::kSet, "pbEnabled", E_INVALIDARGUMENT}};
  long rc = FirstFailed(checks);
  if (rc == 0) {
    Session s;
    rc = FeatureTarget(szSessionInfoXML, szServerIP, lServerPort, nullptr, &s);
    if (rc == 0) {
      int enabled = 0;
      rc = static_cast<long>(SAIsFeatureEnabled(s.ip, s.uport(), "", "PKI", &enabled));
      if (rc == 0) *pbEnabled = enabled != 0;
    }
  }
  return Failed(rc, "PKIEnabled(%s, %s, %ld)", Hidden(szSessionInfoXML), Nil(szServerIP), lServerPort);
}

// ---- queue errors -------------------------------------------------------------------

namespace {

// The record set sent when the view of the filter holds a row (deleted
// rows for 8, the others for 7); nothing sent and 0 otherwise.
long QueueErrorRows(const char* session, const char* xml, long filter,
                    std::uint32_t (*send)(const char*, unsigned long, const char*, const char*, const char*)) {
  const Check checks[] = {SessionRow(session, "szSessionInfoXML", E_INVALIDSESSIONINFO)};
  return Administered(checks, session, [&](const Session& s) -> long {
    long r = 0;
    std::string text;
    try {
      QZXML::CXMLResultSetImpl rs;
      rs.SetFilter(filter);
      rs.ParseMemory(Text(xml));
      if (rs.GetRowCount() == 0) return 0;
      rs.SetFilter(kAllRows);
      text = SecretSerialized(rs);
    } catch (...) {
      SA_ERR("XML exception occurred.\n");
      return E_XMLRS_EXCEPTIONERROR;
    }
    TempInput file;
    if ((r = static_cast<long>(file.Save(text.c_str()))) != 0) return r;
    return static_cast<long>(send(s.ip, s.uport(), s.key, s.user, file.path()));
  });
}

}  // namespace

long CQZSessionTCP::DeleteQueueError(const char* szSessionInfoXML, const char* szDeletedQueueErrorXML) {
  const long rc = QueueErrorRows(szSessionInfoXML, szDeletedQueueErrorXML, 8, &SADeleteQueueErrorLog);
  return Failed(rc, "DeleteQueueError(%s, %s)", Hidden(szSessionInfoXML), Nil(szDeletedQueueErrorXML));
}

long CQZSessionTCP::ResubmitQueueError(const char* szSessionInfoXML, const char* szQueueErrorXML) {
  const long rc = QueueErrorRows(szSessionInfoXML, szQueueErrorXML, 7, &SAErrorLogProcess);
  return Failed(rc, "ResubmitQueueError(%s, %s)", Hidden(szSessionInfoXML), Nil(szQueueErrorXML));
}

// ---- single sign-on ------------------------------------------------------------------

long CQZSessionTCP::GetScriptUser(const char* szSessionInfoXML, char** ppszScriptUser) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    if (NullOutput(ppszScriptUser, "ppszScriptUser")) return E_INVALIDARGUMENT;
    Session s;
    if (ReadSession(szSessionInfoXML, &s) != 0) return E_INVALIDSESSIONINFO;
    Received file;
    if (SAGetSSOList(s.ip, s.uport(), s.key, s.user, "SCRIPT", 'X', "QZSSOLists", file.buffer()) != 0)
      return E_INVALIDARGUMENT;
    if (!file.exists()) return 0;
    try {
      QZXML::CXMLResultSetImpl rs;
      rs.Parse(file.buffer(), false);
      if (rs.GetRowCount() == 0) return 0;
      const std::string login = SecretFieldText(rs, 0, "LOGINID");
      char* copy = static_cast<char*>(VyMalloc(static_cast<ULONG>(login.size() + 1)));
      if (copy == nullptr) return QZ_INSUFFICIENT_MEMORY;
      std::memcpy(copy, login.c_str(), login.size() + 1);
      *ppszScriptUser = copy;
      return 0;
    } catch (...) {
      SA_ERR("XML exception occurred.\n");
      return E_XMLRS_EXCEPTIONERROR;
    }
  });
  return Failed(rc, "GetScriptUser(%s)", Hidden(szSessionInfoXML));
}

long CQZSessionTCP::UpdateSSO(const char* szSessionInfoXML, const char* pszCategory, const char* szExServerID,
                              const char* szExMemberID, const char* szExOldPassword, const char* szExNewPassword) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    Session s;
    if (ReadSession(szSessionInfoXML, &s) != 0) return E_INVALIDSESSIONINFO;
    const bool edms = SameNoCase(pszCategory, "EDMS");
    const bool withNew = edms || SameNoCase(pszCategory, "SCRIPT") || SameNoCase(pszCategory, "MASTER");
    // A login id over 256 characters is refused as a password is.
    if (Given(szExMemberID) && std::strlen(szExMemberID) > EncipheredSecret::kLongest) {
      SA_ERR("Login id length is more than allowed length(%d)\n", static_cast<int>(EncipheredSecret::kLongest));
      return E_PASSWORD_TOO_LONG;
    }
    EncipheredSecret oldInfo, newInfo;
    if (edms && (r = oldInfo.Encipher(szExOldPassword)) != 0) return r;
    if (withNew && (r = newInfo.Encipher(szExNewPassword)) != 0) return r;
    const bool master = pszCategory != nullptr && std::strcmp(pszCategory, "MASTER") == 0;
    return static_cast<long>(SAUpdateSSO(s.ip, s.uport(), s.key, master ? kMasterMember : s.user,
                                         Text(szExServerID), Text(szExMemberID), oldInfo.text, newInfo.text,
                                         Text(pszCategory)));
  });
  return Failed(rc, "UpdateSSO(%s, %s, %s, %s, %s, %s)", Hidden(szSessionInfoXML), Nil(pszCategory), Nil(szExServerID),
                Nil(szExMemberID), szExOldPassword != nullptr ? "NOT NULL" : "NULL",
                szExNewPassword != nullptr ? "NOT NULL" : "NULL");
}

namespace {

long UpdateOwnEntry(const char* session, const char* category, const char* value) {
  const Check checks[] = {SessionRow(session, "szSessionInfoXML", E_INVALIDSESSIONINFO)};
  return Administered(checks, session, [&](const Session& s) -> long {
    return static_cast<long>(SAUpdateSSO(s.ip, s.uport(), s.key, s.user, "", "", "", Text(value), category));
  });
}

}  // namespace

long CQZSessionTCP::UpdateNTSID(const char* szSessionInfoXML, const char* szPublicKey) {
  const long rc = UpdateOwnEntry(szSessionInfoXML, "NT", szPublicKey);
  return Failed(rc, "UpdateNTSID(%s, %s)", Hidden(szSessionInfoXML), Nil(szPublicKey));
}

long CQZSessionTCP::UpdatePublicKey(const char* szSessionInfoXML, const char* szPublicKey) {
  const long rc = UpdateOwnEntry(szSessionInfoXML, "PKI", szPublicKey);
  return Failed(rc, "UpdatePublicKey(%s, %s)", Hidden(szSessionInfoXML), Nil(szPublicKey));
}

long CQZSessionTCP::GetSSOLists(const char* szSessionInfoXML, const char* pszCategory, char** pszResultXML) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    if (NullOutput(pszResultXML, "pszResultXML")) return E_INVALIDARGUMENT;
    Session s;
    if (ReadSession(szSessionInfoXML, &s) != 0) return E_INVALIDSESSIONINFO;
    Received file;
    if (SameNoCase(pszCategory, "SERVERDN")) {
      r = static_cast<long>(CSAUtil::GetQueryResultFile(s.ip, s.port, s.key, s.user, "", 1140, "", nullptr, false,
                                                        "QZSSOLists", false, file.buffer()));
    } else {
      const bool master = pszCategory != nullptr && std::strcmp(pszCategory, "MASTER") == 0;
      r = static_cast<long>(SAGetSSOList(s.ip, s.uport(), s.key, master ? kMasterMember : s.user, Text(pszCategory),
                                         'X', "QZSSOLists", file.buffer()));
    }
    if (r != 0) return r;
    if (SameNoCase(pszCategory, "EDMS")) return DecipherList(file, true, false, pszResultXML);
    return file.ReadInto(pszResultXML);
  });
  return Failed(rc, "GetSSOLists(%s, %s)", Hidden(szSessionInfoXML), Nil(pszCategory));
}

long CQZSessionTCP::GetExtServers(const char* szSessionInfoXML, const char* szSvcType, char** ppszResultXML) {
  const long rc = Guarded([&]() -> long {
    long r = 0;
    if (SessionMissing(szSessionInfoXML, "szSessionInfoXML", E_INVALIDSESSIONINFO, &r)) return r;
    if (NullOutput(ppszResultXML, "ppszResultXML")) return E_INVALIDARGUMENT;
    // The service type is the whole query text: a separator would make it
    // two values.
    if (const long failed =
            FirstFailed({{[&] { return szSvcType != nullptr && std::strchr(szSvcType, '\v') != nullptr; },
                          "szSvcType holds a separator\n", E_INVALIDARGUMENT}}))
      return failed;
    Session s;
    if (ReadSession(szSessionInfoXML, &s) != 0) return E_INVALIDSESSIONINFO;
    const char* name = SameNoCase(szSvcType, "EDMS") ? "QZDMServers" : "QZEXTServers";
    Received file;
    r = static_cast<long>(CSAUtil::GetQueryResultFile(s.ip, s.port, s.key, s.user, "", 1114, Text(szSvcType),
                                                      nullptr, false, name, false, file.buffer()));
    if (r != 0) return r;
    if (file.empty()) return E_INVALIDFILENAME;
    // Marked changed: written back with UpdateExtServers they are
    // enciphered again, never stored in clear.
    return DecipherList(file, true, true, ppszResultXML);
  });
  return Failed(rc, "GetExtServers(%s, %s)", Hidden(szSessionInfoXML), Nil(szSvcType));
}

long CQZSessionTCP::GetDMServerList(const char* szSessionInfoXML, char** pszResultXML) {
  const long rc = GetExtServers(szSessionInfoXML, "EDMS", pszResultXML);
  return Failed(rc, "GetDMServerList(%s)", Hidden(szSessionInfoXML));
}
