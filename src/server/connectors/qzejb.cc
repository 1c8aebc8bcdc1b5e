// The EJB bridge client (see qzejb.h).
#include "server/connectors/qzejb.h"

#include <unistd.h>
#include <xercesc/dom/DOM.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "common/runtime/string_crypt.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_recordset.h"
#include "server/query/query_util.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/xml_util.h"

namespace {

// Sends a request file to a bridge process over a socket and gets the answer back as a file, in
// three layers. CQZEJB's calls have CQZEJBUtil look up the service's login, match its type letter
// to a configured container and write the request file; CQZEJBCapi then passes that file to
// Exchange, which puts the answer under the same name. A path can therefore hold either a request
// or an answer, and the returned code tells which. The container list and the bridge address are
// loaded once per process and only read afterwards, so a changed configuration needs a restart.
// Failures travel as numeric codes, and Guard turns exceptions into one.
constexpr const char* kTempPrefix = "_qzejb";

// Overwrites a secret so that it does not outlive its use.
void Wipe(void* p, std::size_t n) {
  // The writes go through a volatile pointer, so the compiler must carry them out although nobody
  // reads the buffer again; a plain memset just before a return could be dropped as a dead store.
  volatile char* v = static_cast<volatile char*>(p);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}

// Returning a std::string copies the text out of the local buffer before that goes out of scope.
// It is called only from the two call_once blocks below, so looking up the ini path each time
// costs little.
std::string Ini(const char* key, const char* def) {
  char value[1024] = "";
  jzGetPrivateProfileString("EJB", key, def, value, sizeof value, GetServerIniPath());
  return value;
}

// Copies a configured text into a field; a longer value is cut to the field.
void Put(char* field, std::size_t size, const std::string& value) { std::snprintf(field, size, "%s", value.c_str()); }

// The process-wide container list, read once.
struct ContainerCache {
  std::vector<_ejb_container> list;
  // Kept beside the list because the load runs only once: a shortage of memory is remembered and
  // reported to later callers too, without a second try.
  std::uint32_t rc = 0;
};

// The first caller loads the list while others wait in call_once. After that nothing changes the
// cache, which is why the reference can be read without a lock.
const ContainerCache& Containers() {
  static ContainerCache cache;
  static std::once_flag once;
  std::call_once(once, [] {
    // The catch sits inside the call_once body on purpose. An exception that left it would keep
    // the flag unset, and the next caller would run the load again and append to entries already
    // in the list.
    try {
      // Entries are numbered from 0 without gaps, and the first missing or empty name ends the
      // list: with server.0.name and server.2.name set but no server.1.name, only the first is
      // loaded.
      for (unsigned long n = 0;; ++n) {
        const std::string base = "server." + std::to_string(n) + ".";
        const std::string name = Ini((base + "name").c_str(), "");
        if (name.empty()) break;
        _ejb_container c{};
        Put(c.szName, sizeof c.szName, name);
        // Only the first character of the type counts. For an empty text, [0] is the string's
        // terminating zero, so sbType becomes '\0' and nothing is read out of range.
        c.sbType = Ini((base + "type").c_str(), "")[0];
        Put(c.szFactory, sizeof c.szFactory, Ini((base + "factory").c_str(), ""));
        Put(c.szCallbackClass, sizeof c.szCallbackClass, Ini((base + "urlcallback.class").c_str(), ""));
        Put(c.szCallbackMethod, sizeof c.szCallbackMethod, Ini((base + "urlcallback.setmethod").c_str(), ""));
        cache.list.push_back(c);
      }
    } catch (const std::bad_alloc&) {
      // Entries loaded before the failure are dropped, so that a partial list cannot pass for the
      // whole configuration.
      cache.list.clear();
      cache.rc = QZ_INSUFFICIENT_MEMORY;
      xERR(__FILE__, __LINE__, "Insufficient memory: %lu(bytes) X %lu = %d\n",
           static_cast<unsigned long>(sizeof(_ejb_container)), static_cast<unsigned long>(cache.list.size() + 1),
           QZ_INSUFFICIENT_MEMORY);
    }
  });
  return cache;
}

struct BridgeAddress {
  char host[255] = "localhost";
  ULONG port = 7500;
};

const BridgeAddress& Bridge() {
  static BridgeAddress address;
  static std::once_flag once;
  std::call_once(once, [] {
    Put(address.host, sizeof address.host, Ini("ServerIP", "localhost"));
    // An empty ServerIP is replaced as well, so the host is never an empty string.
    if (address.host[0] == '\0') Put(address.host, sizeof address.host, "localhost");
    // Nine digits give at most 999999999, which fits the 32 bits Exchange narrows the port to;
    // "7500" passes unchanged. Text that does not begin with a number gives 0.
    const std::string port = Ini("ServerPort", "7500").substr(0, 9);
    address.port = std::strtoul(port.c_str(), nullptr, 10);
  });
  return address;
}

// XML text with &, <, > and the double quote escaped.
std::string Escaped(const char* text) {
  std::string out;
  // Null counts as empty text, so a missing value becomes an empty attribute. Each input character
  // is handled once, so the ampersand of an added entity is not escaped again: a&b becomes
  // a&amp;b. The apostrophe stays as it is, which is why attributes built from this must stand in
  // double quotes.
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}

// Writes the text to the file ("w"): 1000 when it cannot be made, 1003 when
// the text does not go in whole.
std::uint32_t WriteText(const char* path, const std::string& text) {
  FILE* f = std::fopen(path ? path : "", "w");
  if (f == nullptr) {
    xERR(__FILE__, __LINE__, "Cannot create file(%s) = %d\n", path ? path : "NULL", QZ_CANNOT_CREATE_FILE);
    return QZ_CANNOT_CREATE_FILE;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The text is buffered, so a full disk may show only when fclose flushes it; that is why the
  // close is checked too. It also runs after a failed fwrite, so the handle is released on both
  // paths.
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) {
    xERR(__FILE__, __LINE__, "Cannot write file(%s) = %d\n", path, QZ_CANNOT_WRITE_FILE);
    return QZ_CANNOT_WRITE_FILE;
  }
  return 0;
}

// The codes of a bean that reported an error.
constexpr std::uint32_t kBeanErrorFirst = 18001, kBeanErrorLast = 18049;

// One exchange with the bridge.
std::uint32_t Exchange(int fDebug, std::uint32_t code, const char* login, const char* password, const char* file) {
  // Command, login, password, file, acknowledgement, answer: this order is the protocol, so no
  // step can move without the bridge changing as well. The file must be complete on disk before
  // the call, and after a 0 its request text has been replaced by the answer.
  CNetMng net;
  const BridgeAddress& a = Bridge();
  std::uint32_t rc = net.SocketConnect(a.host, static_cast<std::uint32_t>(a.port));
  if (rc != 0) {
    // Only the refused connection gets a code of this connector, which lets a caller tell a bridge
    // that is not listening from other network trouble; the other codes pass through.
    if (rc == QZ_NET_CONNECTION_REFUSED) rc = QZ_ERROR_EJB_CANNOT_CONNECT_TO_SERVICE;
    xERR(__FILE__, __LINE__, "CNetMng::SocketConnect(%s, %lu) = %d\n", a.host, a.port, static_cast<int>(rc));
    return rc;
  }
  // Declared after the connect has succeeded, so a failed connect returns without a SocketClose
  // and each later return closes the socket. It is destroyed before net, to which it holds a
  // reference.
  struct Closer {
    CNetMng& n;
    ~Closer() { n.SocketClose(); }
  } closer{net};
  rc = net.SendCommand(code);
  // The login is sent only if the command went through, and a failure of either is reported by the
  // one message below.
  if (rc == 0) rc = net.SendLPSBYTE(login);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::SendLPSBYTE(pszLoginID) '%s' = %d\n", login ? login : "NULL",
         static_cast<int>(rc));
    return rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendLPSBYTE(pszLoginID) '%s'\n", login ? login : "NULL");
  rc = net.SendLPSBYTE(password);
  // The log says only whether a password was given. New messages here must keep to that.
  const char* shown = password ? "NOT NULL" : "NULL";
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::SendLPSBYTE(pszPassword) '%s' = %d\n", shown, static_cast<int>(rc));
    return rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "CNetMng::SendLPSBYTE(pszPassword) '%s'\n", shown);
  rc = net.RealSendData();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::RealSendData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = net.SendFileCompress(file ? file : "");
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::SendFileCompress(%s) err.(%lu)\n", file ? file : "NULL",
         static_cast<unsigned long>(rc));
    return rc;
  }
  rc = static_cast<std::uint32_t>(net.GetAck(1));
  // The acknowledgement is the bridge's status, and only 0 promises an answer file. The special
  // range counts for an invoke alone: 18005 after 75002 takes the plain error path further down
  // and leaves the request file where it is.
  if (code == 75003 && rc >= kBeanErrorFirst && rc <= kBeanErrorLast) {
    // A bean's error on an invoke: the bridge may follow it with the result
    // document that carries the error message. Without one the file is
    // removed, so that the request is never taken for a result.
    xERR(__FILE__, __LINE__, "CNetMng::GetAck() = %d\n", static_cast<int>(rc));
    if (net.GetFileUnCompress(file) != 0) ::unlink(file);
    // This still returns the bean's code, because the result of GetFileUnCompress was tested
    // without being stored in rc.
    return rc;
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::GetAck() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = net.GetFileUnCompress(file);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::GetFileUnCompress(%s) err.(%lu)\n", file, static_cast<unsigned long>(rc));
    return rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "File Path: [%s]\n", file);
  return 0;
}

// Runs the body and returns its code, so that no exception leaves a method wrapped in it. In
// CQZEJBUtil, GetEJBContainerInfoByType, GetMethods, ModifyInvokeXML and InvokeEJB have no guard
// of their own; when CQZEJB calls them, its own guard covers them.
template <typename F>
std::uint32_t Guard(const char* name, F&& body) {
  try {
    return body();
  } catch (...) {
    xERR(__FILE__, __LINE__, "%s: Unhandled exception = %d\n", name, QZ_ERROR_EJB_EXCEPTION);
    return QZ_ERROR_EJB_EXCEPTION;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// CQZEJBCapi

CQZEJBCapi::CQZEJBCapi(int nDebug) : fDebug(nDebug) {}
CQZEJBCapi::~CQZEJBCapi() = default;

// Either pointer may be null when that value is not wanted. The length of the address buffer is
// not passed in: up to 254 characters and a terminator are written, so it needs 255 bytes.
std::uint32_t CQZEJBCapi::GetConnInfo(char* pszServerIP, ULONG* pulServerPort) {
  const BridgeAddress& a = Bridge();
  if (pszServerIP != nullptr) {
    const std::size_t n = strnlen(a.host, sizeof a.host - 1);
    std::memcpy(pszServerIP, a.host, n);
    pszServerIP[n] = '\0';
  }
  if (pulServerPort != nullptr) *pulServerPort = a.port;
  return 0;
}

std::uint32_t CQZEJBCapi::GetMethods(char* pszLoginID, char* pszPassword, char* pszMethodsXML) {
  return Guard("CQZEJBCapi::GetMethods()",
               [&] { return Exchange(fDebug, 75002, pszLoginID, pszPassword, pszMethodsXML); });
}

// A code from 18001 to 18049 can come with or without a result document. The caller finds out by
// checking whether the file at pszMethodXML still exists.
std::uint32_t CQZEJBCapi::InvokeEJB(char* pszLoginID, char* pszPassword, char* pszMethodXML) {
  return Guard("CQZEJBCapi::InvokeEJB()", [&] { return Exchange(fDebug, 75003, pszLoginID, pszPassword, pszMethodXML); });
}

// ---------------------------------------------------------------------------
// CQZEJBUtil

CQZEJBUtil::CQZEJBUtil(int nDebug) : fDebug(nDebug) {}
CQZEJBUtil::~CQZEJBUtil() = default;

std::uint32_t CQZEJBUtil::ReadSupportedEJBContainers(_ejb_container** ppEJBContainers,
                                                     ULONG* pulEJBContainerCount) {
  return Guard("CQZEJBUtil::ReadSupportedEJBContainers()", [&]() -> std::uint32_t {
    const ContainerCache& c = Containers();
    // Returns before the out parameters are set, so on this path they keep the caller's values.
    // The callers in this code start them at null and 0 and can go on to VyFree without a check.
    if (c.rc != 0) return c.rc;
    *ppEJBContainers = nullptr;
    *pulEJBContainerCount = 0;
    if (c.list.empty()) return 0;
    auto* copy = static_cast<_ejb_container*>(VyMalloc(sizeof(_ejb_container) * c.list.size()));
    if (copy == nullptr) {
      xERR(__FILE__, __LINE__, "Insufficient memory = %d\n", QZ_INSUFFICIENT_MEMORY);
      return QZ_INSUFFICIENT_MEMORY;
    }
    // A bytewise copy is enough because _ejb_container holds only characters and character arrays.
    // Callers get their own block, so changing or freeing it leaves the shared cache alone.
    std::memcpy(copy, c.list.data(), sizeof(_ejb_container) * c.list.size());
    *ppEJBContainers = copy;
    *pulEJBContainerCount = static_cast<ULONG>(c.list.size());
    return 0;
  });
}

std::uint32_t CQZEJBUtil::WriteSupportedEJBContainersXML(_ejb_container* pejbcontainers, ULONG ulejbcontainercount,
                                                         char* pszXMLFile) {
  return Guard("CQZEJBUtil::WriteSupportedEJBContainersXML()", [&] {
    // The fixed text and a count of up to 20 digits stay below 256 characters. Names, whose length
    // varies, are added to the std::string instead.
    char head[256];
    std::snprintf(head, sizeof head,
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?><QZRECORDSET NAME=\"QZEJBContainers\" "
                  "RECORD=\"QZEJBCONTAINER\" RECORDCOUNT=\"%lu\">\t<QZRECBODY>",
                  ulejbcontainercount);
    std::string text = head;
    // With a count of 0 the array is not touched, so the null list of a server without containers
    // is accepted and gives a record set with an empty body.
    for (ULONG i = 0; i < ulejbcontainercount; ++i) {
      const _ejb_container& c = pejbcontainers[i];
      // The one-character string gives the type a terminator for Escaped. A type of '\0' ends
      // there at once and leaves the TYPE element empty.
      text += "\t\t<QZEJBCONTAINER>\t\t\t<NAME>" + Escaped(c.szName) + "</NAME>\t\t\t<TYPE>" +
              Escaped(std::string(1, c.sbType).c_str()) + "</TYPE>\t\t</QZEJBCONTAINER>";
    }
    text += "\t</QZRECBODY></QZRECORDSET>";
    return WriteText(pszXMLFile, text);
  });
}

std::uint32_t CQZEJBUtil::GetEJBContainerInfoByType(char sbType, _ejb_container* pEJBContainer) {
  _ejb_container* list = nullptr;
  ULONG count = 0;
  std::uint32_t rc = ReadSupportedEJBContainers(&list, &count);
  if (rc != 0) return rc;
  // Starting from the error means that only a match clears it, so an empty list and an unknown
  // type give the same code. The first match wins: of two containers with the same type, the one
  // with the lower server number is used. Without a match pEJBContainer is left untouched.
  rc = QZ_ERROR_EJB_NOT_SUPPORTED_CONTAINER;
  for (ULONG i = 0; i < count; ++i) {
    if (list[i].sbType == sbType) {
      *pEJBContainer = list[i];
      rc = 0;
      xDBG(fDebug, __FILE__, __LINE__, "Name = %s, Type = '%c', Factory = %s, Callback class = %s, method = %s\n",
           list[i].szName, list[i].sbType, list[i].szFactory, list[i].szCallbackClass, list[i].szCallbackMethod);
      break;
    }
  }
  // Freed once, with or without a match. The match was copied into the caller's struct above, so
  // nothing points into the list any more.
  VyFree(list);
  if (rc != 0) xERR(__FILE__, __LINE__, "Not supported EJB container ('%c') = %d\n", sbType, static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEJBUtil::GetConnectionInfo(CDConnection* pConn, char* pszServiceID, _ejb_connection* pEJBConnection) {
  return Guard("CQZEJBUtil::GetConnectionInfo()", [&]() -> std::uint32_t {
    // Cleared first so that nothing from an earlier use remains: at each error return below, the
    // password field is still empty.
    std::memset(pEJBConnection, 0, sizeof *pEJBConnection);
    std::unique_ptr<CDRecordSet> rs;
    std::uint32_t rc = RunCatalogueQuery(pConn, qzq::QUERY_GET_EDMS_SYSTEM_LOGIN, {pszServiceID}, &rs);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // A missing record set counts as 0 rows and is refused like any other count than 1, so a login
    // is never picked from several rows.
    const ULONG n = rs ? rs->GetRecordCount() : 0;
    if (n != 1) {
      xERR(__FILE__, __LINE__, "RecordCount is not 1, but %lu = %d\n", n, QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    rs->MoveFirst();
    pEJBConnection->sbType = qzquery::FieldText(rs.get(), "type")[0];
    std::snprintf(pEJBConnection->szLoginID, sizeof pEJBConnection->szLoginID, "%s",
                  qzquery::FieldText(rs.get(), "loginid").c_str());
    // Trailing blanks are cut because DecryptString would otherwise get them as part of the stored
    // text. A value of blanks only becomes empty and counts as no password.
    std::string stored = qzquery::FieldText(rs.get(), "passwd");
    while (!stored.empty() && stored.back() == ' ') stored.pop_back();
    char plain[QZ_CRYPT_TEXT_SIZE] = {};
    // An empty stored value skips the decryption: plain stays zeroed, and the service is used with
    // an empty password.
    rc = stored.empty() ? 0 : DecryptString(stored.c_str(), plain);
    // Done before rc is looked at, so that success and failure are both covered.
    Wipe(stored.data(), stored.size());
    if (rc != 0) {
      // A decryption that fails may already have written part of its result, so the buffer is
      // cleared on this path too.
      Wipe(plain, sizeof plain);
      xERR(__FILE__, __LINE__, "DecryptString() = %d\n", static_cast<int>(rc));
      return rc;
    }
    std::snprintf(pEJBConnection->szPassword, sizeof pEJBConnection->szPassword, "%s", plain);
    Wipe(plain, sizeof plain);
    std::snprintf(pEJBConnection->szProviderURL, sizeof pEJBConnection->szProviderURL, "%s",
                  qzquery::FieldText(rs.get(), "url").c_str());
    xDBG(fDebug, __FILE__, __LINE__, "Type = '%c'\n", pEJBConnection->sbType);
    xDBG(fDebug, __FILE__, __LINE__, "LoginID = %s\n", pEJBConnection->szLoginID);
    xDBG(fDebug, __FILE__, __LINE__, "URL = %s\n", pEJBConnection->szProviderURL);
    return 0;
  });
}

std::uint32_t CQZEJBUtil::WriteGetMethodsXML(char* pszServiceID, char* pszJNDIName, _ejb_connection* pEJBConnection,
                                             _ejb_container* pEJBContainer, char* pszMethodsXML) {
  return Guard("CQZEJBUtil::WriteGetMethodsXML()", [&] {
    // The request is a single element that carries its data in attributes. Login and password are
    // left out, because Exchange sends them apart from the file. A null service id or JNDI name
    // becomes an empty attribute.
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ejb\n\tversion=\"9.1.0.0\"\n\tserviceid=\"" +
                             Escaped(pszServiceID) + "\"\n\tfactoryname=\"" + Escaped(pEJBContainer->szFactory) +
                             "\"\n\tproviderurl=\"" + Escaped(pEJBConnection->szProviderURL) + "\"\n\tjndiname=\"" +
                             Escaped(pszJNDIName) + "\"\n\turlcallbackclass=\"" +
                             Escaped(pEJBContainer->szCallbackClass) + "\"\n\turlcallbackset=\"" +
                             Escaped(pEJBContainer->szCallbackMethod) + "\"/>";
    return WriteText(pszMethodsXML, text);
  });
}

std::uint32_t CQZEJBUtil::GetMethods(CDConnection* pConn, char* pszServiceID, char* pszJNDIName, char* pszLoginID,
                                     char* pszPassword, char* pszMethodsXML) {
  _ejb_connection conn{};
  std::uint32_t rc = GetConnectionInfo(pConn, pszServiceID, &conn);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CQZEJBUtil::GetConnectionInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  _ejb_container container{};
  rc = GetEJBContainerInfoByType(conn.sbType, &container);
  if (rc == 0) rc = WriteGetMethodsXML(pszServiceID, pszJNDIName, &conn, &container, pszMethodsXML);
  // The login and password are handed out only once the request file is written. The limits are
  // the sizes of conn's fields, so the caller's buffers must hold at least 101 and 769 bytes.
  if (rc == 0) {
    std::snprintf(pszLoginID, sizeof conn.szLoginID, "%s", conn.szLoginID);
    std::snprintf(pszPassword, sizeof conn.szPassword, "%s", conn.szPassword);
  }
  // Container error, write error and success all pass here. The early return above needs no wipe,
  // as GetConnectionInfo fails with the password still empty.
  Wipe(conn.szPassword, sizeof conn.szPassword);
  return rc;
}

std::uint32_t CQZEJBUtil::ModifyInvokeXML(CDConnection* pConn, CXMLUtil* pXMLUtil, char* pszLoginID,
                                          char* pszPassword) {
  using namespace xercesc;
  // Works on the document the caller has already loaded and changes it in memory only; the caller
  // has to write it out afterwards.
  DOMDocument* doc = pXMLUtil->GetParser() ? pXMLUtil->GetParser()->getDocument() : nullptr;
  if (doc == nullptr) return QZ_ERROR_XML_PARSE;
  DOMNodeList* list = doc->getElementsByTagName(CXStr("ejb").GetUni());
  const XMLSize_t n = list ? list->getLength() : 0;
  if (n != 1) {
    xERR(__FILE__, __LINE__, "# of ejb element must 1, not %d = %d\n", static_cast<int>(n),
         QZ_ERROR_EJB_INVALID_INVOKE_XML);
    return QZ_ERROR_EJB_INVALID_INVOKE_XML;
  }
  auto* ejb = static_cast<DOMElement*>(list->item(0));
  CXStr sidName("serviceid");
  // Without a serviceid the document stays as it is and the login buffers are not written.
  // CQZEJB::InvokeEJB has set them to empty strings, so the exchange then goes on with an empty
  // login and password.
  if (!ejb->hasAttribute(sidName.GetUni())) return 0;
  char* serviceID = nullptr;
  CXMLUtil::XMLCh2LPSBYTE(ejb->getAttribute(sidName.GetUni()), &serviceID);
  _ejb_connection conn{};
  std::uint32_t rc = GetConnectionInfo(pConn, serviceID, &conn);
  // The converted text is needed only for the lookup, so it is freed before rc is tested, once for
  // both outcomes.
  VyFree(serviceID);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CQZEJBUtil::GetConnectionInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // As in GetMethods, the buffers need 101 and 769 bytes. They are filled before the container
  // lookup, so a failure there returns with the password already in the caller's buffer, and the
  // caller has to wipe it on errors as well.
  std::snprintf(pszLoginID, sizeof conn.szLoginID, "%s", conn.szLoginID);
  std::snprintf(pszPassword, sizeof conn.szPassword, "%s", conn.szPassword);
  Wipe(conn.szPassword, sizeof conn.szPassword);
  _ejb_container container{};
  rc = GetEJBContainerInfoByType(conn.sbType, &container);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CQZEJBUtil::GetEJBContainerInfoByType() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // setAttribute adds or replaces, so the configured values win over whatever the input file says
  // for these four names. They go in without Escaped, since DOM attributes hold plain text and
  // escaping belongs to writing the document out.
  const std::pair<const char*, const char*> attrs[] = {{"factoryname", container.szFactory},
                                                       {"providerurl", conn.szProviderURL},
                                                       {"urlcallbackclass", container.szCallbackClass},
                                                       {"urlcallbackset", container.szCallbackMethod}};
  for (const auto& [name, value] : attrs) {
    CXStr n1(name), v1(value);
    ejb->setAttribute(n1.GetUni(), v1.GetUni());
  }
  return 0;
}

std::uint32_t CQZEJBUtil::InvokeEJB(CDConnection* pConn, char* pszInputXML, char* pszLoginID, char* pszPassword,
                                    char* pszOutputXML) {
  CXMLUtil xml;
  std::uint32_t rc = xml.InitParser();
  if (rc == 0) rc = xml.LoadXML(pszInputXML, true);
  // A failed InitParser is reported here too, under the LoadXML message.
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CXMLUtil::LoadXML(%s) = %d\n", pszInputXML, static_cast<int>(rc));
    return rc;
  }
  rc = ModifyInvokeXML(pConn, &xml, pszLoginID, pszPassword);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CQZEJBUtil::ModifyInvokeXML() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The completed document goes to a file of its own. The input file is not changed, so the caller
  // decides when it can be deleted.
  rc = xml.PrintXMLToFile(pszOutputXML);
  if (rc != 0) xERR(__FILE__, __LINE__, "CXMLUtil::PrintXMLToFile(%s) = %d\n", pszOutputXML, static_cast<int>(rc));
  return rc;
}

// ---------------------------------------------------------------------------
// CQZEJB

CQZEJB::CQZEJB() : fDebug(GetDebugFlag("_DEBUG_QZEJB")) {}
CQZEJB::~CQZEJB() = default;

std::uint32_t CQZEJB::GetSupportedEJBContainersXML(char* pszXMLFile) {
  return Guard("CQZEJB::GetSupportedEJBContainersXML()", [&] {
    CQZEJBUtil util(fDebug);
    _ejb_container* list = nullptr;
    ULONG count = 0;
    std::uint32_t rc = util.ReadSupportedEJBContainers(&list, &count);
    if (rc == 0) rc = util.WriteSupportedEJBContainersXML(list, count, pszXMLFile);
    // Also runs after a failed read or write; list is null when the read failed or found no
    // containers.
    VyFree(list);
    return rc;
  });
}

std::uint32_t CQZEJB::GetMethods(CDConnection* pConn, char* pszServiceID, char* pszJNDIName, char* pszMethodsXML) {
  return Guard("CQZEJB::GetMethods()", [&] {
    xDBG(fDebug, __FILE__, __LINE__, "ServiceID = %s\n", pszServiceID ? pszServiceID : "NULL");
    xDBG(fDebug, __FILE__, __LINE__, "JNDIName = %s\n", pszJNDIName ? pszJNDIName : "NULL");
    // Both sizes must follow szLoginID and szPassword in _ejb_connection, since CQZEJBUtil writes
    // up to those lengths without being told the size of the buffers.
    char login[101] = "";
    char password[769] = "";
    CQZEJBUtil util(fDebug);
    std::uint32_t rc = util.GetMethods(pConn, pszServiceID, pszJNDIName, login, password, pszMethodsXML);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CQZEJBUtil::GetMethods() = %d\n", static_cast<int>(rc));
    } else {
      CQZEJBCapi capi(fDebug);
      rc = capi.GetMethods(login, password, pszMethodsXML);
      if (rc != 0) xERR(__FILE__, __LINE__, "CQZEJBCapi::GetMethods() = %d\n", static_cast<int>(rc));
    }
    Wipe(password, sizeof password);
    return rc;
  });
}

std::uint32_t CQZEJB::InvokeEJB(CDConnection* pConn, char* pszInputXML, char* pszOutputXML) {
  return Guard("CQZEJB::InvokeEJB()", [&] {
    xDBG(fDebug, __FILE__, __LINE__, "InputXML = %s\n", pszInputXML ? pszInputXML : "NULL");
    char temp[QZ_TEMP_NAME_SIZE] = "";
    // This file first holds the completed request and later the answer. Its name is what the
    // caller gets, so the file has to outlive the call.
    GetServerTempFileName(kTempPrefix, temp);
    char login[101] = "";
    char password[769] = "";
    CQZEJBUtil util(fDebug);
    std::uint32_t rc = util.InvokeEJB(pConn, pszInputXML, login, password, temp);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CQZEJBUtil::InvokeEJB() = %d\n", static_cast<int>(rc));
      Wipe(password, sizeof password);
      return rc;
    }
    ::unlink(pszInputXML);
    // The input file is gone by now, as its completed copy is in temp; a caller cannot repeat the
    // call with the same path after a failure from here on.
    CQZEJBCapi capi(fDebug);
    rc = capi.InvokeEJB(login, password, temp);
    Wipe(password, sizeof password);
    // Exchange removes temp when a bean's error came without a document, so a file that still
    // exists must be the answer. With 18010 and no file, control falls to the general error below
    // and pszOutputXML is not written.
    if (rc >= kBeanErrorFirst && rc <= kBeanErrorLast && ::access(temp, F_OK) == 0) {
      // The bean's error with the bridge's result document.
      xERR(__FILE__, __LINE__, "CQZEJBCapi::InvokeEJB() = %d\n", static_cast<int>(rc));
      // The caller's buffer must hold QZ_TEMP_NAME_SIZE bytes.
      std::snprintf(pszOutputXML, QZ_TEMP_NAME_SIZE, "%s", temp);
      return rc;
    }
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CQZEJBCapi::InvokeEJB() = %d\n", static_cast<int>(rc));
      return rc;
    }
    std::snprintf(pszOutputXML, QZ_TEMP_NAME_SIZE, "%s", temp);
    return rc;
  });
}
