#include "server/login/qzlogin.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

void GetDevice(const char* lpszDevice, char* lpszOut) {
  std::snprintf(lpszOut, 11, "%s", lpszDevice != nullptr && lpszDevice[0] != '\0' ? lpszDevice : "DESKTOP");
}

bool isLoginFromMobile(const char* lpszDevice) {
  return lpszDevice != nullptr && std::strcmp(lpszDevice, "MOBILE") == 0;
}

bool isPortletLoginToken(const char* lpszLoginID) {
  return lpszLoginID != nullptr && lpszLoginID[0] == '@' && std::strlen(lpszLoginID) >= 9 && lpszLoginID[8] == ';';
}

bool isSSOMode(const char* lpszCategory, const char* lpszPublicKey) {
  return lpszCategory != nullptr && lpszPublicKey != nullptr;
}

int GetCheckPasswordForEmptyDNUser() { return 1; }

int IsDirectory(const char* lpszPath) {
  struct stat st;
  return lpszPath != nullptr && stat(lpszPath, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}
