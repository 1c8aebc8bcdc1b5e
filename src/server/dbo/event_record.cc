/*
 * Writes audit entries through stored procedures, as far as the server settings ask for them. The
 * first call reads the [Event] section once and the result is shared by all later calls, so a
 * changed setting takes effect only in a new process. suAddEvent and suAddGRlvntDataEvent first
 * test the flag and the level, then build a command parameter by parameter and execute it through
 * Run. An event that is filtered out returns 0, just like one that was written.
 */
#include "server/dbo/event_record.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbo/db_command.h"
#include "server/dbo/db_connection.h"
#include "server/support/qzlog.h"

namespace {

// These defaults mean "record nothing" and remain in place when the log is switched off.
struct EventSettings {
  UWORD uwFlag = 0;
  ULONG ulLevel = 0;
};

// Accepts either one of the names, in any case, or a set of capital letters whose bits are
// combined: "PW" gives QZ_EVENT_PROC and QZ_EVENT_WITEM together. Other characters are skipped, so
// "pw" gives 0 and no event passes the level test.
ULONG LevelOf(const char* text) {
  struct Named {
    const char* name;
    ULONG level;
  } names[] = {{"All", QZ_EVENT_ALL},     {"Proc", QZ_EVENT_PROC},   {"Act", QZ_EVENT_ACT},
               {"Witem", QZ_EVENT_WITEM}, {"Error", QZ_EVENT_ERROR}, {"StartAndComplete", QZ_EVENT_START_AND_COMPLETE}};
  // Names have to be tried before letters: read letter by letter, "All" would give only
  // QZ_EVENT_ACT.
  for (const Named& n : names) {
    if (strcasecmp(text, n.name) == 0) return n.level;
  }
  ULONG level = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case 'A': level |= QZ_EVENT_ACT; break;
      case 'C': level |= QZ_EVENT_C; break;
      case 'E': level |= QZ_EVENT_ERROR; break;
      case 'P': level |= QZ_EVENT_PROC; break;
      case 'R': level |= QZ_EVENT_R; break;
      case 'W': level |= QZ_EVENT_WITEM; break;
      default: break;
    }
  }
  return level;
}

const EventSettings& Settings() {
  static std::once_flag once;
  static EventSettings settings;
  // Threads that arrive together wait until one of them has filled the settings; afterwards they
  // are only read, so no further lock is needed.
  std::call_once(once, [] {
    char buf[257] = "";
    // A missing entry counts as "True", and a missing level below as "All", so logging is on
    // unless it is turned off.
    jzGetPrivateProfileString("Event", "EventLog", "True", buf, sizeof buf, GetServerIniPath());
    // Any other text, "1" or "Yes" included, leaves the log off.
    if (strcasecmp(buf, "True") != 0) return;
    settings.uwFlag = 1;
    jzGetPrivateProfileString("Event", "EventLogLevel", "All", buf, sizeof buf, GetServerIniPath());
    settings.ulLevel = LevelOf(buf);
    xINFO(__FILE__, __LINE__, "server.ini [Event] EventLogLevel=%s\n", buf);
  });
  return settings;
}

// Capital letters only. There is no 'E' here, because errors are selected by the event's error
// code and not by its category; an unknown letter gives 0.
ULONG CategoryBit(char c) {
  switch (c) {
    case 'A': return QZ_EVENT_ACT;
    case 'C': return QZ_EVENT_C;
    case 'P': return QZ_EVENT_PROC;
    case 'R': return QZ_EVENT_R;
    case 'W': return QZ_EVENT_WITEM;
    default: return 0;
  }
}

// Appends an input parameter; a null text gives one without value.
void AddText(CDCommand& cmd, const char* name, ULONG size, const char* value) {
  cmd.Parameters->Append(cmd.CreateParameter(name, qgChar, qgParamInput, size, value));
}

void AddChar(CDCommand& cmd, const char* name, char value) {
  const char text[2] = {value, '\0'};
  AddText(cmd, name, 1, text);
}

void AddInteger(CDCommand& cmd, const char* name, ULONG value) {
  // The parameter is a signed 32-bit integer, so numbers up to 2147483647 arrive unchanged.
  const std::int32_t v = static_cast<std::int32_t>(value);
  cmd.Parameters->Append(cmd.CreateParameter(name, qgInteger, qgParamInput, 10, &v));
}

std::uint32_t Run(CDCommand& cmd) {
  ULONG affected = 0;
  // The null says that no record set is expected; the affected count is required by the call but
  // not used.
  const std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc) xERR(__FILE__, __LINE__, "CDCommand.Execute() = %d\n", static_cast<int>(rc));
  return rc;
}

}  // namespace

// Either pointer may be null when the caller wants only the other value.
std::uint32_t uGetEventFlag(UWORD* lpuwEventLogFlag, ULONG* lpulEventLogLevel) {
  const EventSettings& s = Settings();
  if (lpuwEventLogFlag != nullptr) *lpuwEventLogFlag = s.uwFlag;
  if (lpulEventLogLevel != nullptr) *lpulEventLogLevel = s.ulLevel;
  return 0;
}

std::uint32_t suAddEvent(const char* szSvrID, const char* szSvrTime, CDConnection* lpcDConn, char bEventCategory,
                         char bEventKind, const char* szUsrID, ULONG ulProcID, ULONG ulActSeq, ULONG ulWitemSeq,
                         ULONG ulWitemAppSeq, std::uint32_t Event_errCode, const char* szRealUsrLoginID,
                         const char* pszObjName, const char* szAuditDescription) {
  UWORD flag = 0;
  ULONG level = 0;
  uGetEventFlag(&flag, &level);
  if (!flag) return 0;
  // With the error bit set, a non-zero code lets the event through whatever its category. At level
  // "Error", a 'P' event with code 0 is dropped, while the same event with code 4600 is written.
  const bool byError = (level & QZ_EVENT_ERROR) != 0 && Event_errCode != 0;
  if (!byError) {
    const ULONG bit = CategoryBit(bEventCategory);
    // Without an error to report, the category must be known and its bit must be part of the
    // level.
    if (bit == 0 || (level & bit) == 0) return 0;
  }
  CDCommand cmd;
  cmd.PutRefActiveConnection(lpcDConn);
  cmd.PutCommandType(qgCmdStoredProc);
  cmd.PutCommandText("sp_create_audit");
  AddChar(cmd, "pobjtype", bEventCategory);
  AddChar(cmd, "pevent", bEventKind);
  AddText(cmd, "pdtime", 19, szSvrTime);
  AddText(cmd, "pactor", 10, szUsrID);
  AddText(cmd, "psvrid", 10, szSvrID);
  AddInteger(cmd, "pprocid", ulProcID);
  AddInteger(cmd, "pactseq", ulActSeq);
  AddInteger(cmd, "pwitemseq", ulWitemSeq);
  AddInteger(cmd, "pwitemappseq", ulWitemAppSeq);
  AddInteger(cmd, "peventerrcode", Event_errCode);
  AddText(cmd, "prealusrloginid", 100, szRealUsrLoginID);
  AddText(cmd, "pobjname", 100, pszObjName);
  AddText(cmd, "pdescription", 250, szAuditDescription);
  return Run(cmd);
}

std::uint32_t suAddGRlvntDataEvent(CDConnection* lpcDConn, const char* szSvrID, ULONG ulGRlvntDataID,
                                   char bValueType, ULONG ulProcDefID, const char* szSvrTime, const char* szUsrID,
                                   const char* szName, const char* szDscpt, const char* szDispValue,
                                   const char* szValue) {
  UWORD flag = 0;
  ULONG level = 0;
  uGetEventFlag(&flag, &level);
  // This event carries no error code, so only the work item bit admits it; a level of "Error" or
  // "Proc" alone does not.
  if (!flag || (level & QZ_EVENT_WITEM) == 0) return 0;
  CDCommand cmd;
  cmd.PutRefActiveConnection(lpcDConn);
  cmd.PutCommandType(qgCmdStoredProc);
  cmd.PutCommandText("sp_create_grlvntdata_audit");
  AddText(cmd, "i_svrid", 10, szSvrID);
  AddInteger(cmd, "i_grlvntid", ulGRlvntDataID);
  AddChar(cmd, "i_valuetype", bValueType);
  AddInteger(cmd, "i_procdefid", ulProcDefID);
  AddText(cmd, "i_modifydtime", 19, szSvrTime);
  AddText(cmd, "i_actor", 10, szUsrID);
  AddText(cmd, "i_name", 100, szName);
  AddText(cmd, "i_dscpt", 300, szDscpt);
  AddText(cmd, "i_dispvalue", 300, szDispValue);
  AddText(cmd, "i_value", 6000, szValue);
  return Run(cmd);
}
