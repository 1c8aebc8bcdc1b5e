// Handlers of the integration administration commands (operations in
// integration_admin.cc) and of the questions asked before a login, 55371
// and 55370 (operations in admin_objects.cc).
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/admin/admin_commands.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/support/qzlog.h"
#include "server/support/settings.h"

using namespace qzfolder;

namespace {

// Buffer sizes that include the closing zero byte, so the longest texts held are 255, 100 and 256
// characters.
constexpr std::size_t kJndiWidth = 256;
constexpr std::size_t kObjectNameWidth = 101;
constexpr std::size_t kFeatureWidth = 257;

// 55970-55974.
std::uint32_t ServeWSA(_jxsocket* pSocket, char* pszClientIP, ULONG ulCall, const char* szHandler, const char* szReader) {
  // These locals sit outside the two lambdas because the reader fills them and the operation uses
  // them afterwards. An item the command does not carry keeps its empty or zero start value and
  // reaches CallWSA that way.
  char svr[kIdWidth] = "";
  ULONG app = 0;
  char input[kPathWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, szHandler, szReader,
      [&](CFldrRequest& r) {
        std::uint32_t rc = r.Text("szServerID", svr, sizeof svr);
        // The command number decides what is read, in wire order. 55970 sends the server id alone,
        // 55971 a file flag and a file, 55972 and 55973 an application id, 55974 an application id
        // and a file. The flag of 55971 shares the variable app, so CallWSA receives it in that
        // parameter.
        if (rc == 0 && ulCall != 55970) rc = r.Num(ulCall == 55971 ? "ulFileFlag" : "ulAppID", &app);
        if (rc == 0 && ulCall == 55971) rc = r.RecvTmp('O', input);
        if (rc == 0 && ulCall == 55974) rc = r.RecvTmp('R', input);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char doc[kPathWidth] = "";
        const std::uint32_t rc = f.CallWSA(r.szSessionKey, r.szUserID, r.ClientIP(), ulCall, svr, app, input, doc);
        // Tracked before the result is looked at, so a document left behind by a failed call goes
        // with the request too.
        r.Track(doc);
        if (rc != 0) return r.Fail(rc, "");
        // The server-side name of a received document is not the client's.
        if (ulCall == 55974) return r.Answer(0, "S", [](CNetMng& net) { net.SendLPSBYTE(""); });
        return r.Answer(0, "C", nullptr, {{'R', doc}});
      });
}

// 55846, 55840, 55904: a result file.
std::uint32_t ServeResultFile(_jxsocket* pSocket, char* pszClientIP, const char* szHandler, const char* szReader,
                              const std::function<std::uint32_t(CFldrRequest&)>& read,
                              const std::function<std::uint32_t(CFldrRequest&, CQZSFolder&, char*)>& op) {
  // The caller's reader stores the items in the caller's own locals, and op takes them from there
  // and writes the path of its result into file. The path is tracked before the code is checked,
  // which also covers a file made by an operation that then failed.
  return ServeCommand(pSocket, 1, pszClientIP, szHandler, szReader, read,
                      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
                        char file[kPathWidth] = "";
                        const std::uint32_t rc = op(r, f, file);
                        r.Track(file);
                        if (rc != 0) return r.Fail(rc, "");
                        return r.Answer(0, "C", nullptr, {{'C', file}});
                      });
}

}  // namespace

// This handler and the four after it bind a command number to its log names and ignore the int and
// the first text. The number must fit the command, since ServeWSA picks the request items and the
// form of the answer by it.
std::uint32_t svrGetWSDLListWSA(int, _jxsocket* s, char*, char* ip) {
  return ServeWSA(s, ip, 55970, "svrGetWSDLListWSA", "NRGetWSDLListWSA");
}
std::uint32_t svrGetWSPolicyTemplateWSA(int, _jxsocket* s, char*, char* ip) {
  return ServeWSA(s, ip, 55971, "svrGetWSPolicyTemplateWSA", "NRGetWSPolicyTemplateWSA");
}
std::uint32_t svrGetChangedWSDLInfoWSA(int, _jxsocket* s, char*, char* ip) {
  return ServeWSA(s, ip, 55972, "svrGetChangedWSDLInfoWSA", "NRGetChangedWSDLInfoWSA");
}
std::uint32_t svrGetComplexTypeListWSA(int, _jxsocket* s, char*, char* ip) {
  return ServeWSA(s, ip, 55973, "svrGetComplexTypeListWSA", "NRGetComplexTypeListWSA");
}
std::uint32_t svrUpdateWSDLDataWSA(int, _jxsocket* s, char*, char* ip) {
  return ServeWSA(s, ip, 55974, "svrUpdateWSDLDataWSA", "NRUpdateWSDLDataWSA");
}

std::uint32_t svrUpdateFormWSDLData(_jxsocket* pSocket, char* pszServerID, char* pszClientIP) {
  char file[kPathWidth] = "";
  return ServeCommand(
      pSocket, 1, pszClientIP, "svrUpdateFormWSDLData", "NRUpdateFormWSDLData",
      [&](CFldrRequest& r) {
        // The flag is read to move past it in the request; its value is not used, and the file is
        // received whatever it says.
        ULONG flag = 0;
        std::uint32_t rc = r.Num("ulFileFlag", &flag);
        if (rc == 0) rc = r.RecvTmp('O', file);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // The server id comes from the caller of the handler, not from the request as in ServeWSA.
        // No file goes back, so success and failure both answer with an empty body.
        const std::uint32_t rc = f.UpdateFormWSDLData(r.szSessionKey, r.szUserID, r.ClientIP(), pszServerID, file);
        return rc != 0 ? r.Fail(rc, "") : r.Answer(0, "");
      });
}

std::uint32_t svrGetEJBMethods(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  // Filled by the reader in the order of its item list, service id first, which is the order the
  // client must send.
  char service[kIdWidth] = "";
  char jndi[kJndiWidth] = "";
  return ServeResultFile(
      pSocket, pszClientIP, "svrGetEJBMethods", "NRGetEJBMethods",
      [&](CFldrRequest& r) { return r.Items({TextItem("szServiceID", service), TextItem("szJNDIName", jndi)}); },
      [&](CFldrRequest& r, CQZSFolder& f, char* file) {
        return f.GetEJBMethods(r.szSessionKey, r.szUserID, r.ClientIP(), service, jndi, file);
      });
}

std::uint32_t svrGetSupportedEJBContainers(_jxsocket* pSocket, char* /*pszServerID*/, char* pszClientIP) {
  return ServeResultFile(
      pSocket, pszClientIP, "svrGetSupportedEJBContainers", "NRGetSupportedEJBContainers",
      [](CFldrRequest&) { return 0u; },
      [](CFldrRequest& r, CQZSFolder& f, char* file) {
        return f.GetSupportedEJBContainers(r.szSessionKey, r.szUserID, r.ClientIP(), file);
      });
}

// 55371 and 55370: no session block; a failed read sends nothing.
std::uint32_t svrIsObjectPublished(_jxsocket* pSocket, int bSAFunction, char* pszServerID) {
  CQZSFolder f;
  CNetMng net(pSocket);
  std::uint32_t type = 0;
  std::uint32_t id = 0;
  char name[kObjectNameWidth] = "";
  // A chain of steps: once a read fails, the later reads and the debug lines are skipped and rc
  // keeps the first error.
  std::uint32_t rc = 0;
  try {
    rc = net.RealRecvData();
    if (rc == 0) rc = net.GetULONG(&type);
    if (rc == 0 && f.fDebug) xDBG(1, __FILE__, __LINE__, "ulObjectType -> %c\n", TypeChar(type));
    if (rc == 0) rc = net.GetULONG(&id);
    if (rc == 0 && f.fDebug) xDBG(1, __FILE__, __LINE__, "ulObjectID -> %lu\n", static_cast<unsigned long>(id));
    if (rc == 0) rc = ReadBoundedString(&net, name, sizeof name, "szObjectName");
    if (rc == 0 && f.fDebug) xDBG(1, __FILE__, __LINE__, "szObjectName -> %s\n", name);
    if (rc != 0) {
      // This return bypasses the common close at the end of the function, so the socket is closed
      // here.
      net.SocketClose();
      return rc;
    }
    int use = 0;
    rc = f.IsObjectPublished(pszServerID, type, id, name, &use);
    if (rc != 0) {
      // The results of these sends are dropped, so the handler still returns the code of the
      // failed operation. With bSAFunction set, an empty string follows the code.
      net.SendAck(static_cast<int>(rc));
      if (bSAFunction != 0) {
        net.SendLPSBYTE("");
        net.RealSendData();
      }
    } else {
      net.SendAck(0);
      // With bSAFunction set and use = 1 the client reads 0, "U", 1; without it, 0 and 1. The
      // first send that fails stops the rest and becomes the return value.
      std::uint32_t s = bSAFunction != 0 ? net.SendLPSBYTE("U") : 0;
      if (s == 0) s = net.SendULONG(static_cast<ULONG>(use));
      if (s == 0) s = net.RealSendData();
      rc = s;
    }
  } catch (const std::exception&) {
    // Control goes on to the close below, so an exception also ends with the socket closed and a
    // code returned.
    rc = QZ_ERROR_ENG_HANDLER_EXCEPTION;
  }
  net.SocketClose();
  return rc;
}

std::uint32_t svrIsFeatureEnabled(_jxsocket* pSocket, int bSAFunction) {
  CQZSFolder f;
  CNetMng net(pSocket);
  char user[kIdWidth] = "";
  char feature[kFeatureWidth] = "";
  std::uint32_t rc = 0;
  try {
    rc = net.RealRecvData();
    // With no session block there is no logged-in user to take the id from, so the user asked
    // about is an item of the request itself.
    if (rc == 0) rc = ReadBoundedString(&net, user, sizeof user, "szUserID");
    if (rc == 0 && f.fDebug) xDBG(1, __FILE__, __LINE__, "szUserID -> %s\n", user);
    if (rc == 0) rc = ReadBoundedString(&net, feature, sizeof feature, "szFeatureType");
    if (rc == 0 && f.fDebug) xDBG(1, __FILE__, __LINE__, "szFeatureType -> %s\n", feature);
    if (rc != 0) {
      net.SocketClose();
      return rc;
    }
    int use = 0;
    rc = f.IsFeatureEnabled(user, feature, &use);
    if (rc != 0) {
      net.SendAck(static_cast<int>(rc));
      if (bSAFunction != 0) {
        net.SendLPSBYTE("");
        net.RealSendData();
      }
    } else {
      net.SendAck(0);
      // The same answer form as in svrIsObjectPublished: the "U" text goes out just for
      // bSAFunction, then the number, and a failed send replaces rc.
      std::uint32_t s = bSAFunction != 0 ? net.SendLPSBYTE("U") : 0;
      if (s == 0) s = net.SendULONG(static_cast<ULONG>(use));
      if (s == 0) s = net.RealSendData();
      rc = s;
    }
  } catch (const std::exception&) {
    rc = QZ_ERROR_ENG_HANDLER_EXCEPTION;
  }
  net.SocketClose();
  return rc;
}
