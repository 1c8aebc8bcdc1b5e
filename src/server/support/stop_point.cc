/*
 * Marker files in the program directory make the process die, or a caller take a failure, at a
 * named place.
 */
#include "server/support/stop_point.h"

#ifdef QZ_FAULT_INJECTION

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/runtime/qzpath.h"

void QZStopPoint(const char* pszName) {
  if (pszName == nullptr) return;
  const std::string path = std::string(GetBinDir()) + "/_QZSTOP_" + pszName;
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return;
  char text[16] = "";
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  // Removed before the kill, so that a restarted process gets past this point.
  if (std::strncmp(text, "always", 6) != 0) ::unlink(path.c_str());
  // SIGKILL lets no exit handler run, so buffered stdio output is flushed first.
  std::fflush(nullptr);
  ::kill(::getpid(), SIGKILL);
  ::pause();
}

bool QZFaultPoint(const char* pszName) {
  if (pszName == nullptr) return false;
  const std::string path = std::string(GetBinDir()) + "/_QZFAULT_" + pszName;
  // The unlink is test and removal in one, so of several threads one gets true per file.
  return ::unlink(path.c_str()) == 0;
}

#endif
