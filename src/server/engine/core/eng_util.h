// Small free functions shared by many engine operations: file copy and
// clean-up, the paths of external-interface data files, e-mail address
// lists, text conversions for links and messages, the scrambling of values
// placed in links, the mail-activity error log, log lines of web-call
// errors, sorting comparators and the stamping of record sets. They keep no
// state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <source_location>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"
#include "server/engine/core/engine_types.h"

class CEData;
class CQZEng;
class CXStr;
struct QZQueryID;

// Room of each path uGetWFInterfaceFilePath writes (terminator included).
constexpr unsigned long QZ_WFIF_PATH_SIZE = 1024;

// QZCopyFile (the target's directories are made first) with an error line;
// 0 or the copy's code.
std::uint32_t uCopyFile(const char* szSrc, const char* szDest);

// Deletes the record-set file (when named) and the file of every entry, then
// frees the array (VyFree); a null array is left alone. 0.
std::uint32_t uDeleteWFile(const char* szRSWFile, ULONG ulCount, VY_WFILE* lpWFile);

// The URL and the local path of an external-interface data file of a
// process variable: "<base URL><A>/<B>/<P>/<proc>.<act>.<name>" and
// "<base path><A>/<B>/<P>/<proc>.<act>.<name>", where A and B are the first
// seven and the next three characters of the server id and P is the process
// id modulo 500 (bases from uGetWFInterfaceDir). Either output (of
// QZ_WFIF_PATH_SIZE bytes) may be null. 1225, with empty outputs, for an
// empty variable name or a name or server id holding '/' or "..": the path
// is deleted later, so it must stay inside its directory; also 1225 when a
// result does not fit. Else 0.
std::uint32_t uGetWFInterfaceFilePath(const char* szSvrID, ULONG ulProcID, ULONG ulActSeq, const char* szName,
                                      char* szURL, char* szLocalPath);

// In place: keeps the ';'-separated entries that hold at least one letter,
// joined by ';' again (empty entries disappear; nothing left gives the empty
// text). A null or empty text is left alone.
void uFilteringEmailAddr(char* szList);
// Appends to pcxDiff, each followed by ";", every entry of the old list
// (filtered as above, each at most 100 characters) that is not one of the
// addresses of the new list. Addresses are compared whole (surrounding
// blanks aside), so an address is never taken as present because it is part
// of a longer one. 0.
std::uint32_t uGetEmailAddrDifferenceOfSet(CXStr* pcxOld, CXStr* pcxNew, CXStr* pcxDiff);
// Frees the ten texts of the mail record and sets them to null.
void uFreeVyMailData(VY_MAILDATA* lpMail);

// A new text (VyMalloc) with each of the 33 characters ~`!@#$%^&* ()_-+={}[]|\:;"'<>,.?/
// written as '%' and two lower-case hexadecimal digits; other bytes are
// copied. A null or empty source leaves *lppResult untouched. 0 or 2000.
std::uint32_t uEncodingURLForGetMethod(const char* szSrc, char** lppResult);
// The catalogue statement a member function fn of the engine runs for the
// work of the log's instance, with the values joined as its parameters,
// between fn's START and END trace lines; a failure is logged as
// "wDBExecute() = <code>". Every line is at the caller's file and line.
std::uint32_t TracedExecute(CQZEng* eng, const char* fn, const QZQueryID& query, const std::vector<std::string>& values,
                            std::source_location at = std::source_location::current());
// In place: every "<BR>" (exactly these capitals) becomes CR LF.
void uConvertBRtoReturn(char* szText);
// A text for XML content or an attribute: & < > " as entities, and with
// bApostrophe ' as well.
std::string XmlEscaped(const std::string& s, bool bApostrophe = false);
// The default of an array variable's value: the text after the first ")=["
// up to the last ']' (empty without ")=["), into szDefault, which holds at
// least strlen(szValue) + 1 bytes. 0, or 4203 when no ']' follows ")=[".
std::uint32_t uGetDefaultValueOfArray(const char* szValue, char* szDefault);
// Scrambles a text for a link: each byte combined by exclusive or with the
// installation's six-byte link key (repeating), then Base64 without line
// breaks into a new text (VyMalloc). A null or empty text gives a null
// result and 0. 2000 out of memory; 8602 when the installation has no link
// key. The key is never logged.
std::uint32_t uXOREncrypt(const char* szText, char** lppResult);

// Writes one error line explaining a web-call error code (17900 plus the
// HTTP status, or an internet-client code 12001-12157).
void uPrintLogOfWebError(std::uint32_t errCode);
// Appends "<local time> <message>,From=..,To=..,Cc=..,Subject=[..]" to the
// mail-activity error log (uGetLogFileForErrorOnMailActivity); nothing when
// it cannot be opened. Missing texts are written as "NULL".
void SaveLogFileForErrorOnMailActivity(const char* szErrorMsg, const VY_MAILDATA* lpMail);

// Sorts transition actions by uwOrder, smaller first. 0.
std::uint32_t QSortTransAction(VY_TR_ACTION* lpActions, ULONG ulCount);
// Comparators for qsort: transition actions by uwOrder; lock-list entries
// (VY_SORT_GRLVNT) by ulGRlvntDataID.
int compareOrder(const void* a, const void* b);
int fnLIDSCompare(const void* a, const void* b);

// Writes SvrID and ProcID (decimal text) into every row of the record set;
// added rows keep their add mark. An empty record set gives 0; else 0 or
// the first record-set failure.
std::uint32_t uSetSvrIDAndProcID(CEData* lpcEData, const char* szSvrID, ULONG ulProcID);

// The current row's value of the field as text, cut to the buffer of
// ulSize bytes (always terminated); NULL gives the empty text. 0, or 4321
// when the record set has no such field (or there is none); the buffer is
// then empty.
std::uint32_t uGetFieldText(CEData* lpcEData, const char* szFieldName, char* szOut, std::size_t ulSize);
// The current row's value of the field as an unsigned 32-bit number (NULL
// gives 0). 0, 4321 when there is no such field, 4204 when the value is not
// such a number; *lpulValue is then 0.
std::uint32_t uGetFieldULong(CEData* lpcEData, const char* szFieldName, ULONG* lpulValue);

// The process-wide mutex that serialises the queue-sequence block of
// wGetNewQueueSeq; null until initializeQueueDBMutex has run. The services
// that queue work hold it around wGetNewQueueSeq, which takes it as well
// (it is recursive). Holders release it on every path (std::lock_guard).
extern std::recursive_mutex* ptMutexQueueSeq;
// Makes ptMutexQueueSeq on its first call in the process (threads arriving
// together wait for that one); later calls do nothing. A child made by fork
// starts with the mutex free and an empty block, so that it never hands out
// the numbers of its parent's block.
void initializeQueueDBMutex();
