// The engine's settings: switches, numbers and texts from server.ini in the
// program directory and the system file qzsystem.ini. Each getter reads its
// key on its first call in the process (once, also when threads arrive
// together) and returns the kept value from then on; a change of the file
// takes effect at the next start. A missing file, section or key gives the
// default. Every getter returns 0 except GetUseCritcalPathOption, which
// returns the flag itself.
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"

// Buffer sizes of the text getters (terminator included).
constexpr unsigned long QZ_WITEM_EMAIL_SENDER_SIZE = 101;
constexpr unsigned long QZ_BASE_URL_SIZE = 256;
constexpr unsigned long QZ_WFIF_DIR_SIZE = 257;
constexpr unsigned long QZ_MAILACT_LOG_PATH_SIZE = 257;

// Switches: *lpuwFlag 1 when the value equals the word (any case), else 0.
std::uint32_t uGetTransDivFlag(UWORD* lpuwFlag);                   // server.ini [QZEng] TransDiv, "True"
std::uint32_t uGetNoDuplicatedWitemFlag(UWORD* lpuwFlag);          // server.ini [System] NoDuplicatedWitem, "True"
std::uint32_t uGetCommitTransactionFlag(UWORD* lpuwFlag);          // server.ini [ACTIVITY] CommitTransactionForExternalService, "True"
std::uint32_t uGetCheckSecondDeadTransitionFlag(UWORD* lpuwFlag);  // server.ini [ACTIVITY] CheckSecondDeadTransition, "True"
std::uint32_t uGetIgnoreErrorOnMailActivityFlag(UWORD* lpuwFlag);  // server.ini [Mail] IgnoreErrorOnMailActivity, "False"
int GetUseCritcalPathOption();                                     // server.ini [System] UseCriticalPath, "False"
std::uint32_t uGetLoginAsFlag(UWORD* lpuwFlag);                    // qzsystem.ini [Login] UseLoginAs, "True"
// qzsystem.ini [Login] SystemLoginAsAllowed, "True": the login "system" may
// act for other users whatever LoginAsAllowed lists.
std::uint32_t uGetSystemLoginAsFlag(UWORD* lpuwFlag);
std::uint32_t uGetForceEvaluationFlag(UWORD* lpuwFlag);            // qzsystem.ini [Activity] TransitionConditionEvaluation, "Always"
std::uint32_t uGetUsePostMethod(UWORD* lpuwFlag);                  // qzsystem.ini [AGENT] URLSubmitMethod, "POST"
std::uint32_t uGetUseScriptService(UWORD* lpuwFlag);               // qzsystem.ini [SCRIPT] ENABLED, "False"
std::uint32_t uGetSaveToArchiveFlag(UWORD* lpuwFlag);              // qzsystem.ini [EDMS] SAVE_TO_ARCHIVE, "True"
std::uint32_t uGetRecyclebinFlag(UWORD* lpuwFlag);                 // qzsystem.ini [SYSTEM] USE_RECYCLEBIN, "False"
std::uint32_t uGetCheckUseModifyProcFlag(UWORD* lpuwFlag);         // qzsystem.ini [FlowSketch] UseProcessModify, "True"

// qzsystem.ini [Mail] IncludeOriginalRecipientEvenIfAbsent, "True": 1 when an
// absent mail recipient replaced by a designee still gets the mail too (the
// value is logged on the first reading).
int IncludeOriginalRecipientEvenIfAbsent();
// server.ini [SYSTEM] OVERDUE_NOTIFICATION_TO_GROUP: 1 for "everyone" (any
// case; deadline mails to a user group go to all its users), else 0
// (default "dedicated_only").
std::uint32_t uGetOverdueNotificationToGroup(UWORD* lpuwMode);

// server.ini [SERVER] ReservedWordFileDir: the only directory "$$File" reads
// from (default "rwfiles" under the home directory), as given.
std::string uGetReservedWordFileDir();
// server.ini [AGENT] AgentDir: the only directory agent programs run from
// (default "agent" under the home directory), as given.
std::string uGetAgentDir();
// server.ini [Mail] LinkExpiryDays: days the links of mails stay valid
// (default 30; 0 or a text that is no number gives the default).
ULONG uGetLinkExpiryDays();

// Numbers (decimal text; anything else gives 0).
std::uint32_t uGetMailActivityRetryInterval(ULONG* lpulSeconds);   // server.ini [Mail] MailActivityRetryInterval, 5
std::uint32_t uGetOutboxRetryInterval(ULONG* lpulSeconds);         // server.ini [QZEng] OutboxRetryInterval, 30
std::uint32_t uGetOutboxMaxTries(ULONG* lpulTries);                // server.ini [QZEng] OutboxMaxTries, 100 (0: 100)
std::uint32_t uGetMailActivityRetryMaxCount(ULONG* lpulCount);     // server.ini [Mail] MailActivityRetryMaxCount, 0
std::uint32_t uGetTimeOutFromServerINI(ULONG* lpulSeconds);        // server.ini [system] EXEC_AGENT_TIMEOUT, 20

// qzsystem.ini [Login] LoginAsAllowed as it stands now (read at every call,
// default empty): the logins that may act for other users, separated by
// commas. *lpbCut (may be null) is true when the value was longer than the
// reader keeps, its last characters then missing.
std::string uReadLoginAsAllowed(bool* lpbCut);

// Texts, copied into the caller's buffer of the size named above.
// qzsystem.ini [FLOWSKETCH] WITEM_EMAIL_SENDER (at most 100 characters): the
// built-in sender when the key is missing; a key with an empty value gives
// the empty text.
std::uint32_t uGetWitemEmailSender(char* szSender);
// qzsystem.ini [FLOWSKETCH] BASE_URL (at most 255 characters), default empty.
std::uint32_t uGetBaseURL(char* szBaseURL);
// server.ini [WFInterface] DataFileURL and DataFileLocalPath (at most 256
// characters each), default "NULL" each; a null buffer is skipped.
std::uint32_t uGetWFInterfaceDir(char* szURL, char* szLocalPath);
// server.ini [Mail] LogFileForErrorOnMailActivity (at most 256 characters);
// empty: "<program dir>/logs/mailact/error.log", whose directories are
// created.
std::uint32_t uGetLogFileForErrorOnMailActivity(char* szPath);
