// The client library's process-wide settings and its one-time start-up:
// the transport the session facade chooses (1 TCP, 2 SOAP), the SOAP
// endpoint, the HTTP proxy and the credentials every SOAP message carries.
// Every setter keeps its old value for a missing or empty argument; texts
// that do not fit their fields are refused, never cut. The settings are read
// and written under one lock; the protocol is one atomic int.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

// 1 TCP, 2 SOAP; 1 when the process starts; written only by SetProtocol.
extern std::atomic<int> g_nProtocol;
// Whether Initialize has done its work.
extern std::atomic<bool> g_fInitialized;
// Set by SetLogLevel and SetLogDevice; 0 until set.
extern std::atomic<int> g_nLogLevel;
extern std::atomic<int> g_nLogDevice;

// Width of the SOAP endpoint (with its terminator) and of each proxy and
// credential text.
inline constexpr std::size_t kSAURLSize = 1024;
inline constexpr std::size_t kSASettingTextSize = 30;

// The SOAP endpoint, empty until SetURI; written by SetURI and read through
// SAGetSoapSettings, both under the settings lock.
extern char g_szURL[kSAURLSize];

extern "C" {
// Stores 1 or 2; any other value is ignored.
void SetProtocol(int nProtocol);
int GetProtocol();
// A non-empty address of at most 1023 characters becomes the SOAP
// endpoint; anything else leaves it unchanged.
void SetURI(const char* szURL);
void SetProxyServer(const char* address);
// Positive values only; 80 until set.
void SetProxyPort(long port);
void SetProxyAuthorization(const char* user, const char* password);
void SetServerAuthorization(const char* user, const char* password);
void SetSendRequestEx(int flag);
// Stored for the host; nothing in the library reads them.
void SetLogLevel(int nLogLevel);
void SetLogDevice(int nDevice);
int GetLogLevel();
int GetLogDevice();
// Kept for hosts that call it: does nothing and returns 0.
int ConnInfoInit(const char* pszAddress, long ulport);
// The XML library's start-up, the function table's index and the start line in the library log, once
// per process; every later call returns at once.
void Initialize();
}

// What one SOAP message takes from the settings when it is made.
struct SASoapSettings {
  std::string url;  // a copy of g_szURL
  std::string proxyAddress;
  long proxyPort = 80;
  std::string proxyUser, proxyPassword;
  std::string serverUser, serverPassword;
  int sendRequestEx = 0;
};
SASoapSettings SAGetSoapSettings();
