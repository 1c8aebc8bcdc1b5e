/*
 * Turns ini switches into 0 or 1 and keeps each answer for the life of the process. Each getter
 * pairs a function-local once_flag with a static value: concurrent first callers wait for one
 * read, later callers take the stored number. An edit of an ini file therefore shows only after a
 * restart.
 */
#include "server/engine/flow/flow_settings.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>

#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/engine/core/eng_log.h"
#include "server/support/qzlog.h"

namespace {

std::string Read(const char* file, const char* section, const char* key, const char* def) {
  // buf starts out empty, so a read that writes nothing yields an empty string and not stack
  // contents.
  char buf[128] = "";
  jzGetPrivateProfileString(section, key, def, buf, sizeof buf, file);
  return buf;
}

}  // namespace

int GetRestartActivityOnNoRunningActivityCondition() {
  static std::once_flag once;
  static int value = 1;
  std::call_once(once, [] {
    const std::string raw = Read(GetServerIniPath(), "ACTIVITY", "RestartActivityOnNoRunningActivityCondition", "");
    // Anything but FALSE leaves the switch on: "no" or "0" still gives 1.
    value = strcasecmp(raw.c_str(), "FALSE") == 0 ? 0 : 1;
    xINFO(__FILE__, __LINE__, "server.ini [ACTIVITY] RestartActivityOnNoRunningActivityCondition=%s (%s)\n",
          raw.c_str(), value != 0 ? "TRUE" : "FALSE");
  });
  return value;
}

int GetCheckVisitedTransition() {
  static std::once_flag once;
  static int value = 1;
  std::call_once(once, [] {
    const std::string raw = Read(GetSystemIniPath(), "System", "CheckVisitedTransition", "True");
    value = strcasecmp(raw.c_str(), "False") == 0 ? 0 : 1;
    QZENG_DBG("qzsystem.ini [System] CheckVisitedTransition=%s => (%s)\n", raw.c_str(),
         value != 0 ? "TRUE" : "FALSE");
  });
  return value;
}

int GetDiagnosticFilesFlag() {
  static std::once_flag once;
  static int value = 0;
  std::call_once(once, [] {
    // The test is turned round here: anything but TRUE, "1" and "yes" included, gives 0.
    value = strcasecmp(Read(GetServerIniPath(), "System", "DiagnosticFiles", "FALSE").c_str(), "TRUE") == 0 ? 1 : 0;
  });
  return value;
}

int GetScriptConditionsEnabled() {
  static std::once_flag once;
  static int value = 0;
  std::call_once(once, [] {
    const std::string raw = Read(GetSystemIniPath(), "SCRIPT", "ENABLED", "False");
    value = strcasecmp(raw.c_str(), "True") == 0 ? 1 : 0;
    QZENG_DBG("qzsystem.ini [SCRIPT] ENABLED=%s => (%s)\n", raw.c_str(), value != 0 ? "TRUE" : "FALSE");
  });
  return value;
}

namespace {

// Reads and logs on every call; the once_flag of the calling getter limits that to once.
int SiblingFlag(const char* key) {
  const std::string raw = Read(GetSystemIniPath(), "System", key, "FALSE");
  const int value = strcasecmp(raw.c_str(), "TRUE") == 0 ? 1 : 0;
  xINFO(__FILE__, __LINE__, "qzsystem.ini [System] %s=%s (%s)\n", key, raw.c_str(), value != 0 ? "TRUE" : "FALSE");
  return value;
}

}  // namespace

int GetSendAttachToSiblingSubProcess() {
  static std::once_flag once;
  static int value = 0;
  std::call_once(once, [] { value = SiblingFlag("SendAttachToSiblingSubProcess"); });
  return value;
}
