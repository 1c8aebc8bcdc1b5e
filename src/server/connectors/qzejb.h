// The EJB bridge client: CQZEJB, the facade the server uses; CQZEJBUtil,
// which prepares what goes to the bridge (supported containers of server.ini
// [EJB], the service's connection data of query 1119, the get-methods
// request file, the completed invoke file, the container list file); and
// CQZEJBCapi, which performs the two exchanges with the bridge (75002
// methods of a bean, 75003 invoke): the login id and the plain password of
// the service as the request block, the request file in compressed mode, a
// four-byte acknowledgement, on 0 the answer file uncompressed into the
// request file's path. The password is never written to a log and is wiped
// from the buffers of this code after use.
//
// Results: 0; 18000 the bridge refused the connection; 18001 not exactly one
// ejb element in the invoke file; 18007 no configured container of the
// service's type; 5760 the service id does not name exactly one row; 9450 an
// exception; 1000/1003 file creation and writing; 2000 no memory; the
// bridge's non-zero acknowledgement and the framing errors unchanged.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CDConnection;
class CXMLUtil;

struct _ejb_container {
  char szName[100];
  char sbType;
  char szFactory[100];
  char szCallbackClass[100];
  char szCallbackMethod[100];
};

struct _ejb_connection {
  char sbType;
  char szLoginID[101];
  char szPassword[769];
  char szProviderURL[256];
};

class CQZEJB {
 public:
  CQZEJB();
  virtual ~CQZEJB();
  std::uint32_t GetSupportedEJBContainersXML(char* pszXMLFile);
  std::uint32_t GetMethods(CDConnection* pConn, char* pszServiceID, char* pszJNDIName, char* pszMethodsXML);
  // pszOutputXML gets the result document's path on success, and also
  // with a bean's error (18001-18049) when the bridge sent one.
  std::uint32_t InvokeEJB(CDConnection* pConn, char* pszInputXML, char* pszOutputXML);

  int fDebug;
};

class CQZEJBUtil {
 public:
  explicit CQZEJBUtil(int nDebug);
  virtual ~CQZEJBUtil();
  // A new copy of the cached list (VyFree); null and 0 without containers.
  std::uint32_t ReadSupportedEJBContainers(_ejb_container** ppEJBContainers, ULONG* pulEJBContainerCount);
  std::uint32_t WriteSupportedEJBContainersXML(_ejb_container* pejbcontainers, ULONG ulejbcontainercount,
                                               char* pszXMLFile);
  std::uint32_t GetEJBContainerInfoByType(char sbType, _ejb_container* pEJBContainer);
  std::uint32_t GetConnectionInfo(CDConnection* pConn, char* pszServiceID, _ejb_connection* pEJBConnection);
  std::uint32_t WriteGetMethodsXML(char* pszServiceID, char* pszJNDIName, _ejb_connection* pEJBConnection,
                                   _ejb_container* pEJBContainer, char* pszMethodsXML);
  std::uint32_t GetMethods(CDConnection* pConn, char* pszServiceID, char* pszJNDIName, char* pszLoginID,
                           char* pszPassword, char* pszMethodsXML);
  std::uint32_t ModifyInvokeXML(CDConnection* pConn, CXMLUtil* pXMLUtil, char* pszLoginID, char* pszPassword);
  std::uint32_t InvokeEJB(CDConnection* pConn, char* pszInputXML, char* pszLoginID, char* pszPassword,
                          char* pszOutputXML);

  int fDebug;
};

class CQZEJBCapi {
 public:
  explicit CQZEJBCapi(int nDebug);
  virtual ~CQZEJBCapi();
  // The bridge address of server.ini [EJB] (read once); always 0.
  std::uint32_t GetConnInfo(char* pszServerIP, ULONG* pulServerPort);
  std::uint32_t GetMethods(char* pszLoginID, char* pszPassword, char* pszMethodsXML);
  std::uint32_t InvokeEJB(char* pszLoginID, char* pszPassword, char* pszMethodXML);

  int fDebug;
};
