#include "client/dispatcher/sa_settings.h"

#include <cstring>
#include <mutex>

#include "client/dispatcher/dispatcher.h"
#include "client/sa_log.h"
#include "server/support/xml_util.h"

std::atomic<int> g_nProtocol{1};
std::atomic<bool> g_fInitialized{false};
char g_szURL[kSAURLSize] = "";
std::atomic<int> g_nLogLevel{0};
std::atomic<int> g_nLogDevice{0};

namespace {

std::mutex& Lock() {
  static std::mutex m;
  return m;
}
SASoapSettings& Settings() {
  static SASoapSettings s;
  return s;
}

// A non-empty text that fits a field of `size` bytes.
bool Fits(const char* s, std::size_t size) { return s != nullptr && *s != '\0' && std::strlen(s) < size; }

}  // namespace

extern "C" {

void SetProtocol(int nProtocol) {
  if (nProtocol == 1 || nProtocol == 2) g_nProtocol.store(nProtocol);
}

int GetProtocol() { return g_nProtocol.load(); }

void SetURI(const char* szURL) {
  if (!Fits(szURL, kSAURLSize)) return;
  std::lock_guard<std::mutex> g(Lock());
  std::memcpy(g_szURL, szURL, std::strlen(szURL) + 1);
}

void SetProxyServer(const char* address) {
  if (!Fits(address, kSASettingTextSize)) return;
  std::lock_guard<std::mutex> g(Lock());
  Settings().proxyAddress = address;
}

void SetProxyPort(long port) {
  if (port <= 0 || port > 65535) return;
  std::lock_guard<std::mutex> g(Lock());
  Settings().proxyPort = port;
}

void SetProxyAuthorization(const char* user, const char* password) {
  std::lock_guard<std::mutex> g(Lock());
  if (Fits(user, kSASettingTextSize)) Settings().proxyUser = user;
  if (Fits(password, kSASettingTextSize)) Settings().proxyPassword = password;
}

void SetServerAuthorization(const char* user, const char* password) {
  std::lock_guard<std::mutex> g(Lock());
  if (Fits(user, kSASettingTextSize)) Settings().serverUser = user;
  if (Fits(password, kSASettingTextSize)) Settings().serverPassword = password;
}

void SetSendRequestEx(int flag) {
  std::lock_guard<std::mutex> g(Lock());
  Settings().sendRequestEx = flag;
}

void SetLogLevel(int nLogLevel) { g_nLogLevel.store(nLogLevel); }
void SetLogDevice(int nDevice) { g_nLogDevice.store(nDevice); }
int GetLogLevel() { return g_nLogLevel.load(); }
int GetLogDevice() { return g_nLogDevice.load(); }

int ConnInfoInit(const char*, long) { return 0; }

void Initialize() {
  // Every call of Dispatch comes here: after the start-up one load suffices.
  if (g_fInitialized.load(std::memory_order_acquire)) return;
  static std::once_flag once;
  std::call_once(once, [] {
    // From here on the shared layers' console messages are the library's:
    // they go to its message log, never to the host's own output.
    QZSetConsoleSink(&SAConsoleToLog);
    CXMLUtil::QZXMLInit();
    InitFunctionTable();
    g_fInitialized.store(true);
    SA_LOGPrint("QZSA compiled at %s %s.\n", __DATE__, __TIME__);
  });
}

}  // extern "C"

SASoapSettings SAGetSoapSettings() {
  std::lock_guard<std::mutex> g(Lock());
  SASoapSettings s = Settings();
  s.url = g_szURL;
  return s;
}
