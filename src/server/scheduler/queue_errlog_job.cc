// The queue error log mail: every row of this server's queue error log not
// mailed yet goes once, from an HTML template, to the administrator and to
// the user concerned. Each row is marked in a transaction that commits only
// after its mail went out, so a failed mail leaves it for a later pass and
// two schedulers never mail one row.
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/query/query_util.h"
#include "server/scheduler/housekeeping.h"
#include "server/support/graceful_shutdown.h"
#include "server/support/qzlog.h"
#include "server/support/qzmail.h"
#include "server/support/qzquery_ids.h"

namespace qzsched {

namespace {

bool EngDebug() { return GetDebugFlag("_DEBUG_QZENG") != 0; }
bool QErrDebug() { return GetDebugFlag("_DEBUG_QERRLOG") != 0; }

// The size counts the terminator, so a caller that passes 100 gets at most 99 characters. The file
// is read again on each call; settings that must hold for the life of the process are kept by
// their callers behind a once_flag.
std::string Setting(const char* key, const char* dflt, std::size_t size) {
  std::vector<char> buf(size, '\0');
  jzGetPrivateProfileString("QZSCHD", key, dflt, buf.data(), static_cast<int>(size), GetServerIniPath());
  return buf.data();
}

// Only a regular file counts, so a directory of that name, or a path that stat() cannot reach, is
// treated as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The result is terminated whenever size is not 0: "abcdef" into 4 bytes gives "abc". The test for
// 0 comes first because size - 1 would wrap round to a huge count.
void CopyBounded(char* dst, std::size_t size, const std::string& src) {
  if (size == 0) return;
  const std::size_t n = std::min(src.size(), size - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// A value without '@', the empty one included, gives way to kQErrLogAdminAddress, so a missing
// setting still leads to a sender and a receiver. The result is 0 in both cases.
std::uint32_t Address(const char* key, char* out, std::size_t size) {
  const std::string v = Setting(key, "", 100);
  CopyBounded(out, size, v.find('@') == std::string::npos ? std::string(kQErrLogAdminAddress) : v);
  return 0;
}

// The path is settled once per process, under call_once because several workers may ask for it at
// the same moment. A changed setting therefore needs a restart, while the content of the template
// file is read again for every mail.
const std::string& TemplatePath() {
  static std::once_flag once;
  static std::string path;
  std::call_once(once, [] {
    path = Setting("QErrLogMailTemplateFile", "", 1024);
    if (path.empty()) {
      char buf[1200];
      std::snprintf(buf, sizeof buf, "%s%csystem%ctemplates%cqerrlog_en.html", GetHomePath(), '/', '/', '/');
      path = buf;
    }
  });
  return path;
}

// Cuts a text to at most max bytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& s, std::size_t max) {
  if (s.size() <= max) return s;
  // s[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
  // would fall inside a character, so it moves back to that character's lead byte. With max 300
  // and a three-byte character at 299 to 301, s[300] is a continuation byte and s[299] is not, so
  // 299 bytes are kept.
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

QErrLogRow ReadRow(CDRecordSet* rs) {
  using qzquery::FieldText;
  using qzquery::FieldULong;
  QErrLogRow r;
  // Only trailing blanks go, and before the length cut. An address made of blanks thus becomes
  // empty, and QErrLogReceivers() then leaves the user out.
  const auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  // These three values are taken over unchanged because uModifyQueueErrLog() passes them back to
  // find the row. Trimming or cutting one could make the mark match nothing, and the row would
  // then be skipped as if another scheduler held it.
  r.svrID = FieldText(rs, "svrid");
  r.execDTime = FieldText(rs, "execdtime");
  r.fileName = FieldText(rs, "filename");
  r.userID = trimmed(FieldText(rs, "userid")).substr(0, 10);
  // Texts that may hold multi-byte characters are cut with CutUtf8(), so that the mail stays valid
  // UTF-8.
  r.userName = CutUtf8(FieldText(rs, "username"), 100);
  r.email = trimmed(FieldText(rs, "email")).substr(0, 100);
  r.ipAddr = FieldText(rs, "ipaddr").substr(0, 15);
  r.dscpt = CutUtf8(FieldText(rs, "dscpt"), 300);
  r.state = FieldText(rs, "state");
  r.detailInfo = CutUtf8(FieldText(rs, "detailinfo"), 255);
  FieldULong(rs, "command", &r.command);
  FieldULong(rs, "errno", &r.errNo);
  FieldULong(rs, "procdefid", &r.procDefID);
  FieldULong(rs, "procid", &r.procID);
  FieldULong(rs, "witemseq", &r.witemSeq);
  return r;
}

// The rows of one pass, read on a session of their own.
std::uint32_t uGetQueueErrLogData(const std::string& svrID, std::vector<QErrLogRow>* rows) {
  CDSessionScope db;
  std::uint32_t rc = db.Open();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CDConnection::OpenSession() = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::unique_ptr<CDRecordSet> rs;
  rc = RunCatalogueQuery(db.get(), qzq::QUERY_SCHD_GET_UNMAILED_QUEUEERRLOG, {svrID.c_str()}, &rs);
  // Having nothing to mail is the normal case and no error: the list stays empty and the pass ends
  // with 0.
  if (rc == QZ_DB_NO_RECORD) return 0;
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "lpcEDataQErrLog->GetRecord() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (rs && rs->GetRecordCount() > 0) {
    // The loop ends at the end of the set or at the first move that does not return 0. Rows read
    // up to then are still handed to the workers.
    for (std::uint32_t m = rs->MoveFirst(); m == 0 && !rs->GetEOF(); m = rs->MoveNext()) rows->push_back(ReadRow(rs.get()));
  }
  return 0;
}

// The record pool of one pass: each row is taken by one worker.
struct QErrLogPool {
  // Guards the flags only. The rows themselves need no lock, as they are not changed once the
  // workers run.
  std::mutex lock;
  // One flag per row, at the same index as in the row list. A taken flag is not set back, so a row
  // whose mail failed is not tried again within the pass.
  std::vector<ULONG> flags;  // 1 free, 0 taken
  // Takes the lowest free index: flags 0,1,1 give position 1 and become 0,0,1. False means that no
  // row is left, which ends the worker's loop.
  bool uGetQErrLogRecPos(ULONG* lpulPos) {
    std::lock_guard<std::mutex> guard(lock);
    for (ULONG i = 0; i < flags.size(); ++i) {
      if (flags[i] == 1) {
        flags[i] = 0;
        *lpulPos = i;
        return true;
      }
    }
    return false;
  }
};

// One worker: claims, mails and commits row after row; a failure other than
// a row another scheduler holds stops it.
int ProcessQueueErrLogThread(QErrLogPool* pool, const std::vector<QErrLogRow>* rows, std::atomic<ULONG>* mailed) {
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Start thread[%lu]\n", static_cast<unsigned long>(pthread_self()));
  int done = 0;
  ULONG pos = 0;
  while (pool->uGetQErrLogRecPos(&pos)) {
    // Must be matched by one DecreaseThreadCount() on every way out of this loop body. The branch
    // that continues calls it itself; the others, exceptions included, reach the call after the
    // try block.
    IncreaseThreadCount();
    const QErrLogRow& row = (*rows)[pos];
    std::uint32_t rc = 0;
    try {
      // Session and transaction belong to a single row. The scope is declared inside the try
      // block, so a path that leaves without Commit() gives up the mark together with the session,
      // and rows committed earlier are not touched.
      CDSessionScope db;
      if ((rc = db.Open()) != 0) {
        xERR(__FILE__, __LINE__, "CDConnection::OpenSession() = %d\n", static_cast<int>(rc));
      } else if ((rc = db.Begin()) != 0) {
        xERR(__FILE__, __LINE__, "CDConnection::BeginTransaction() = %d\n", static_cast<int>(rc));
      } else {
        if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Modify QueueErrLog data...\n");
        // The mark is set before the mail is sent, so a row that another scheduler has already
        // marked is noticed while there is still nothing to take back.
        rc = uModifyQueueErrLog(db.get(), row);
        // This code is no failure: the row is passed over, counts neither in done nor in *mailed,
        // and the worker goes on to the next one.
        if (rc == QZ_ERROR_IGNORE_ERROR_CODE) {
          // Another scheduler mailed it, or is mailing it now.
          rc = 0;
          DecreaseThreadCount();
          continue;
        }
        if (rc != 0) {
          // The mail goes out while the transaction is still open. If sending fails, Commit() is
          // not reached, the mark is dropped and the row turns up again in a later pass.
          xERR(__FILE__, __LINE__, "uModifyQueueErrLog() = %d\n", static_cast<int>(rc));
        } else if ((rc = uProcessQueueErrLog(row)) != 0) {
          xERR(__FILE__, __LINE__, "uProcessQueueErrLog() = %d\n", static_cast<int>(rc));
        } else if ((rc = db.Commit()) != 0) {
          // The mail went out but the mark is lost: stop rather than mail
          // the rest while the database refuses.
          xERR(__FILE__, __LINE__, "uModifyQueueErrLog() = %d\n", static_cast<int>(rc));
        }
      }
    } catch (...) {
      // An exception that left the thread's function would end the whole process through
      // std::terminate(). Here it becomes an error code that stops this worker alone.
      rc = QZ_ERROR_UNHANDLED_EXCEPTION;
      xERR(__FILE__, __LINE__, "ProcessQueueErrLogThread(): unhandled exception\n");
    }
    DecreaseThreadCount();
    // Only this worker ends. The others go on claiming the free rows until the pool is empty or
    // they fail too; rows nobody claimed stay unmailed for the next pass.
    if (rc != 0) break;
    ++done;
    // Shared by the workers of the pass, hence atomic, whereas done is this worker's own count for
    // the log.
    ++*mailed;
  }
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "This thread processed %d queueerrlog record(s).\n", done);
  return done;
}

}  // namespace

// ---- settings ----------------------------------------------------------------------

std::uint32_t uGetQErrLogInterval(long* lplInterval) {
  // The older key is looked up only to warn about it; its value is logged but does not set the
  // interval.
  const std::string old = Setting("SchedulerQErrLogPolling", "", 128);
  if (!old.empty()) {
    xINFO(__FILE__, __LINE__, "Warning: server.in [QZSCHD] SchedulerQErrLogPolling=%s was deprecated.\n", old.c_str());
    xINFO(__FILE__, __LINE__, "Warning: Use server.in [QZSCHD] QErrLogPollingInterval=%s instead.\n", old.c_str());
  }
  *lplInterval = std::atol(Setting("QErrLogPollingInterval", "0", 128).c_str());
  // The default is 0, so the job is off unless an interval is configured. Text that is no number
  // also reads as 0. The polling thread runs only for an interval above 0, so a negative value
  // turns the job off as well.
  xINFO(__FILE__, __LINE__, "server.ini [QZSCHD] QErrLogPollingInterval=%d %s\n", static_cast<int>(*lplInterval),
        *lplInterval == 0 ? "(disabled)" : "");
  return 0;
}

std::uint32_t uGetQErrLogDefaultSender(char* szSender, std::size_t size) {
  return Address("QErrLogMailSender", szSender, size);
}

std::uint32_t uGetQErrLogAdminReceiver(char* szReceiver, std::size_t size) {
  return Address("QErrLogAdminReceiver", szReceiver, size);
}

// The title may be empty; the subject then begins directly with its "[ERROR:" part.
std::uint32_t uGetQErrLogDefaultSubject(char* szSubject, std::size_t size) {
  CopyBounded(szSubject, size, Setting("QErrLogMailTitle", "", 100));
  return 0;
}

// Read and logged once per process. The number is returned as atol() gives it, without limits:
// ProcessQueueErrLog() caps it at the number of rows and starts no worker for 0 or less.
long uGetQErrLogThreadCount() {
  static std::once_flag once;
  static long count = 2;
  std::call_once(once, [] {
    const std::string old = Setting("QeueuErrLogThreadCount", "", 256);
    if (!old.empty()) {
      xINFO(__FILE__, __LINE__, "Warning: server.ini [QZSCHD] QeueuErrLogThreadCount=%s was deprecated.\n",
            old.c_str());
      xINFO(__FILE__, __LINE__, "Warning: Use server.ini [QZSCHD] QErrLogThreadCount=%s instead.\n", old.c_str());
    }
    const std::string v = Setting("QErrLogThreadCount", "2", 256);
    xINFO(__FILE__, __LINE__, "server.ini [QZSCHD] QErrLogThreadCount=%s\n", v.c_str());
    count = std::atol(v.c_str());
  });
  return count;
}

// ---- the template --------------------------------------------------------------------

const char* QErrLogBuiltinTemplate() {
  // The placeholders must be among those that QErrLogBody() replaces, as an unknown one would
  // appear in the mail as it stands. No placeholder may occur more than six times, the limit of
  // replaceAllStrings().
  return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
         "<html>\n"
         "<head>\n"
         "<meta http-equiv=Content-Type content=\"text/html; charset=UTF-8\">\n"
         "</head>\n"
         "<body>\n"
         "An error occurred on an instance created from [${procdef.name}].<BR>\n"
         "- Process definition name: ${procdef.name}<BR>\n"
         "- Process instance ID: ${queueerrlog.procid}<BR>\n"
         "- Initiator: ${procs.creator} (${member.email})<BR>\n"
         "- Action: ${actiontype_en}<BR>\n"
         "- Time: ${queueerrlog.execdtime} (GMT)<BR>\n"
         "- Error code: ${queueerrlog.errno}\n"
         "</body>\n"
         "</html>\n";
}

// The text comes from the configured file, else from a copy of its ".default" neighbour made on
// the spot, else from the built-in template. A missing file is therefore no error; the only
// failing result is for a size that leaves no room for the terminator.
std::uint32_t uGetQErrLogMailTemplate(char* szText, int nSize) {
  if (nSize <= 0) return QZ_ERROR_INVALID_PARAM;
  const std::size_t size = static_cast<std::size_t>(nSize);
  szText[0] = '\0';
  const std::string& path = TemplatePath();
  const std::string dflt = path + ".default";
  if (!Exists(path)) {
    if (Exists(dflt)) {
      // The copy gives the administrator a file to edit, and later mails find it in place. A
      // failed copy is only logged, because the built-in text still stands in.
      if (copyfile(dflt.c_str(), path.c_str()) == 0) {
        xINFO(__FILE__, __LINE__, "Copied the default E-mail template file [%s] to [%s]\n", dflt.c_str(), path.c_str());
      } else {
        xINFO(__FILE__, __LINE__, "Failed to copy E-mail template file [%s] to [%s] (ignored)\n", dflt.c_str(),
              path.c_str());
      }
    } else if (QErrDebug()) {
      xDBG(1, __FILE__, __LINE__, "No E-mail template, nor default template file found. Builtin template will be used.\n");
    }
  } else if (QErrDebug()) {
    xDBG(1, __FILE__, __LINE__, "E-mail template [%s] ok, no copy from the default file.\n", path.c_str());
  }
  if (QErrDebug()) xDBG(1, __FILE__, __LINE__, "server.ini [QZSCHD] QErrLogMailTemplateFile=%s\n", path.c_str());

  // The file is looked for again because the copy above may just have created it. A file that
  // exists but cannot be opened also leads to the built-in text.
  std::FILE* f = Exists(path) ? std::fopen(path.c_str(), "r") : nullptr;
  if (f == nullptr) {
    CopyBounded(szText, size, QErrLogBuiltinTemplate());
    // The hint is logged once per process, though the built-in text is used for every mail that
    // finds no file.
    static std::once_flag warned;
    std::call_once(warned, [] {
      xINFO(__FILE__, __LINE__, "Warning: Mail template file for notifying queue errors on queueerrlog table is not set up.\n");
      xINFO(__FILE__, __LINE__, "Warning: Use server.ini [QZSCHD] QErrLogMailTemplateFile=<filename> for your own message.\n");
      xINFO(__FILE__, __LINE__, "Warning: A predefined message will be used instead:\n");
      xINFO(__FILE__, __LINE__, "Warning: [%s]\n", QErrLogBuiltinTemplate());
    });
    return 0;
  }
  std::size_t len = 0;
  char line[1024];
  // A line longer than 1023 bytes arrives in several pieces, which are appended one after another,
  // so nothing of it is lost.
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const std::size_t n = std::strlen(line);
    // One byte stays reserved for the terminator. With size 10 and 6 bytes stored, a piece of 3
    // still fits, while a piece of 4 would need 11 bytes and ends the reading. The text is cut
    // between pieces, not within one.
    if (len + n >= size) {
      xINFO(__FILE__, __LINE__, "Warning: The message in %s has been cut at %d bytes. Make it shorter.\n", path.c_str(),
            static_cast<int>(len));
      break;
    }
    // n + 1 takes the terminator along, so the text is a complete string after every piece; the
    // next piece overwrites that terminator.
    std::memcpy(szText + len, line, n + 1);
    len += n;
  }
  std::fclose(f);
  return 0;
}

// Works on a copy and writes it back at the end; size is the whole buffer of szText. A null
// replacement counts as empty text, and an empty search text is refused because it would match
// everywhere. Returns the number of replacements made.
int replaceAllStrings(char* szText, const char* szFind, const char* szReplacement, std::size_t size) {
  if (szText == nullptr || szFind == nullptr || szFind[0] == '\0' || size == 0) return 0;
  const std::string repl = szReplacement != nullptr ? szReplacement : "";
  const std::size_t findLen = std::strlen(szFind);
  std::string text = szText;
  std::size_t from = 0;
  int made = 0;
  while (made < 6) {
    const std::size_t at = text.find(szFind, from);
    if (at == std::string::npos) break;
    // The left side is the length after the replacement, which must stay below size for the
    // terminator. With 95 bytes of text, a 10-byte placeholder and size 100, a value of 14 bytes
    // gives 99 and fits, while one of 20 gives 105 and is refused. The subtraction cannot wrap,
    // since the placeholder was just found in the text.
    if (text.size() - findLen + repl.size() >= size) {
      xINFO(__FILE__, __LINE__, "Warning: Replacing [%s] would make the message longer than %d bytes; left as it is.\n",
            szFind, static_cast<int>(size - 1));
      break;
    }
    text.replace(at, findLen, repl);
    // The search goes on after the replacement: a value holding the
    // placeholder is not replaced again.
    from = at + repl.size();
    ++made;
  }
  // Reached whenever six replacements were made, even if no seventh placeholder follows; further
  // ones stay in the text. szText still holds the wording from before the call here, because the
  // copy back comes last.
  if (made == 6) {
    xINFO(__FILE__, __LINE__, "Warning: Too many patterns found by [%s] from [%s].\n", szFind, szText);
    xINFO(__FILE__, __LINE__, "Warning: szMessage: [%s]\n", text.c_str());
    xINFO(__FILE__, __LINE__, "Warning: szFind: [%s]\n", szFind);
    xINFO(__FILE__, __LINE__, "Warning: szReplacement: [%s]\n", repl.c_str());
  }
  CopyBounded(szText, size, text);
  return made;
}

int replaceAllNumbers(char* szText, const char* szFind, unsigned long ulNumber, std::size_t size) {
  char number[32];
  std::snprintf(number, sizeof number, "%lu", ulNumber);
  return replaceAllStrings(szText, szFind, number, size);
}

// ---- one row's mail -------------------------------------------------------------------

void QErrLogActionTexts(ULONG ulCommand, const char** lpszKorean, const char** lpszEnglish) {
  // Both texts are string literals that the caller must not free. An unknown command gives empty
  // strings rather than null, so the results can go straight into a format or a replacement.
  switch (ulCommand) {
    case 96101:
    case 96103:
      *lpszKorean = "\xEC\x83\x9D\xEC\x84\xB1";  // "creation", UTF-8
      *lpszEnglish = "CreateProcess";
      return;
    case 96116:
    case 96118:
      *lpszKorean = "\xEC\x8B\x9C\xEC\x9E\x91";  // "start"
      *lpszEnglish = "StartProcess";
      return;
    case 96161:
    case 96162:
      *lpszKorean = "\xEC\x99\x84\xEB\xA3\x8C";  // "completion"
      *lpszEnglish = "CompleteWorkitem";
      return;
    default:
      *lpszKorean = "";
      *lpszEnglish = "";
  }
}

// Each character is looked at once and the output is not scanned again, so the ampersand of an
// entity just written is not escaped a second time. The five characters are ASCII, so the bytes of
// multi-byte UTF-8 characters pass unchanged.
std::string HtmlEscape(const std::string& sValue) {
  std::string out;
  out.reserve(sValue.size());
  for (const char c : sValue) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Error 5, command 96101, process 12, work item 3 and detail "Order" under an empty title give
// "[ERROR:5][CreateProcess][#12][#3][Order]". With work item 0 the fourth part is "[]".
std::string QErrLogSubject(const QErrLogRow& row, const char* szTitle) {
  const char* ko = "";
  const char* en = "";
  QErrLogActionTexts(row.command, &ko, &en);
  char witem[24] = "[]";
  if (row.witemSeq != 0) std::snprintf(witem, sizeof witem, "[#%d]", static_cast<int>(row.witemSeq));
  // Large enough for the longest case: the action text has at most 16 characters and the numbers
  // at most 11 each, which makes fewer than 70. The detail text has no such bound and is therefore
  // appended to the string instead.
  char core[96];
  std::snprintf(core, sizeof core, "[ERROR:%d][%s][#%d]%s[", static_cast<int>(row.errNo), en,
                static_cast<int>(row.procID), witem);
  std::string subject = std::string(szTitle != nullptr ? szTitle : "") + core + row.detailInfo + "]";
  // A mail header ends at a line break, so a break within the title or the detail text must not
  // reach the subject.
  for (char& c : subject) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // The cut comes last and covers the whole subject, so a long detail text may lose its end and
  // the closing bracket.
  return CutUtf8(subject, kQErrLogSubjectSize - 1);
}

std::string QErrLogBody(const QErrLogRow& row) {
  const char* ko = "";
  const char* en = "";
  QErrLogActionTexts(row.command, &ko, &en);
  std::vector<char> msg(kQErrLogMessageSize, '\0');
  if (QErrDebug()) xDBG(1, __FILE__, __LINE__, "Loading E-mail template for notifying errors on queueerrlog table\n");
  uGetQErrLogMailTemplate(msg.data(), static_cast<int>(msg.size()));
  if (QErrDebug()) {
    xDBG(1, __FILE__, __LINE__, "Loading E-mail template for notifying errors on queueerrlog table.. done\n");
    xDBG(1, __FILE__, __LINE__, "Replacing macros in E-mail template.\n");
  }
  char* m = msg.data();
  // Values from the row are escaped because the template is HTML. The action texts are fixed words
  // and the numbers are digits, so they go in as they are.
  replaceAllStrings(m, "${procdef.name}", HtmlEscape(row.detailInfo).c_str());
  if (QErrDebug()) xDBG(1, __FILE__, __LINE__, "Replacing macros in E-mail template... in progress.\n");
  replaceAllStrings(m, "${actiontype_ko}", ko);
  replaceAllStrings(m, "${actiontype_en}", en);
  replaceAllNumbers(m, "${queueerrlog.procid}", row.procID);
  replaceAllStrings(m, "${procs.creator}", HtmlEscape(row.userName).c_str());
  replaceAllStrings(m, "${member.email}", HtmlEscape(row.email).c_str());
  // The first 19 characters are the length of a time written as YYYY-MM-DD hh:mm:ss; a fraction
  // after it is left out of the mail. The row keeps the full value, which the mark needs.
  replaceAllStrings(m, "${queueerrlog.execdtime}", HtmlEscape(row.execDTime.substr(0, 19)).c_str());
  replaceAllNumbers(m, "${queueerrlog.errno}", row.errNo);
  if (QErrDebug()) xDBG(1, __FILE__, __LINE__, "Replacing macros in E-mail template... done\n");
  return m;
}

// The administrator comes first, then the user, joined by a semicolon. Without a user address the
// result ends in the semicolon; without a receiver it is the user's address alone.
std::string QErrLogReceivers(const char* szReceiver, const std::string& sEMail) {
  std::string to;
  if (szReceiver != nullptr && szReceiver[0] != '\0') to = std::string(szReceiver) + ";";
  if (!sEMail.empty()) {
    // A semicolon would turn one address into several receivers, and a line break would end the
    // header. Such an address is dropped and the mail still goes to the administrator.
    if (sEMail.find_first_of("\r\n;") != std::string::npos) {
      xINFO(__FILE__, __LINE__, "Warning: The mail address of the user is not valid and is left out.\n");
    } else {
      to += sEMail;
    }
  }
  return to;
}

// The settings are read for each mail, so a new sender, receiver or title applies from the next
// row on. The result of the sending is returned unchanged; the calling worker commits the row's
// mark only when it is 0.
std::uint32_t uProcessQueueErrLog(const QErrLogRow& row) {
  if (QErrDebug()) xDBG(1, __FILE__, __LINE__, "uProcessQueueErrLog() BEGIN\n");
  char sender[100] = "", receiver[100] = "", title[100] = "";
  uGetQErrLogDefaultSender(sender, sizeof sender);
  uGetQErrLogAdminReceiver(receiver, sizeof receiver);
  uGetQErrLogDefaultSubject(title, sizeof title);
  std::string cleanTitle = title;
  for (char& c : cleanTitle) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  const std::string body = QErrLogBody(row);
  const std::string subject = QErrLogSubject(row, cleanTitle.c_str());
  const std::string to = QErrLogReceivers(receiver, row.email);
  if (QErrDebug()) xDBG(1, __FILE__, __LINE__, "Sending E-mail to %s [%s]...\n", to.c_str(), subject.c_str());
  CQZMail mail;
  const std::uint32_t rc = mail.Send(sender, to.c_str(), nullptr, nullptr, subject.c_str(), body.c_str(), row.procID, 0);
  // Logged for a failed sending too: the number in parentheses is the result, 0 for success.
  xINFO(__FILE__, __LINE__, "Sent E-mail [%s] to the administrator [%s] (%d)\n", subject.c_str(), to.c_str(),
        static_cast<int>(rc));
  if (rc != 0) xERR(__FILE__, __LINE__, "qzMail.Send() = %d\n", static_cast<int>(rc));
  if (QErrDebug()) xDBG(1, __FILE__, __LINE__, "uProcessQueueErrLog() END\n");
  return rc;
}

// Must run inside the caller's open transaction, as the mark may last only if the mail goes out. A
// query that succeeds but changes no row means that the row is no longer there to be marked, which
// is reported by a code of its own so that the worker can tell it from a database error.
std::uint32_t uModifyQueueErrLog(CDConnection* lpConn, const QErrLogRow& row) {
  ULONG changed = 0;
  const std::uint32_t rc = RunCatalogueQuery(lpConn, qzq::QUERY_SCHD_MARK_QUEUEERRLOG_MAILED,
                                             {row.svrID.c_str(), row.execDTime.c_str(), row.fileName.c_str()},
                                             nullptr, false, false, &changed);
  if (GetDebugFlag("_DEBUG_QZSCHD")) xDBG(1, __FILE__, __LINE__, "Modified count of queueerrlog = %lu\n", changed);
  if (rc != 0) return rc;
  return changed == 0 ? static_cast<std::uint32_t>(QZ_ERROR_IGNORE_ERROR_CODE) : 0u;
}

// ---- the pass and the loop ---------------------------------------------------------------

std::uint32_t ProcessQueueErrLog(ULONG* lpulMailed) {
  // Set before the first return, so a pass that fails early reports 0 mails.
  if (lpulMailed != nullptr) *lpulMailed = 0;
  std::string svrID;
  if (!HousekeepingServerID(&svrID)) return QZ_ERROR_INVALID_PARAM;
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Read QueueErrLog data ...\n");
  std::vector<QErrLogRow> rows;
  std::uint32_t rc = uGetQueueErrLogData(svrID, &rows);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "uGetQueueErrLogData() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (rows.empty()) {
    if (EngDebug()) xDBG(1, __FILE__, __LINE__, "There is no data.\n");
    return 0;
  }
  if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Processing QueueErrLog...\n");
  QErrLogPool pool;
  pool.flags.assign(rows.size(), 1);
  const long count = uGetQErrLogThreadCount();
  // No more threads than rows: a count of 2 with a single row starts one worker.
  const std::size_t workers = count > 0 ? std::min<std::size_t>(static_cast<std::size_t>(count), rows.size()) : 0;
  std::atomic<ULONG> mailed{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) {
    // When the system refuses another thread, the workers already started carry on and share out
    // the rows among themselves.
    try {
      threads.emplace_back([&] { ProcessQueueErrLogThread(&pool, &rows, &mailed); });
    } catch (const std::system_error& e) {
      xERR(__FILE__, __LINE__, "pthread_create error (%d)...\n", e.code().value());
      break;
    }
  }
  // The workers use pool, rows and mailed by reference, so they must have ended before these
  // locals go. Destroying a thread that was not joined would also end the process. After the joins
  // the count is final.
  for (std::thread& t : threads) t.join();
  if (lpulMailed != nullptr) *lpulMailed = mailed.load();
  // A worker's failure does not show in this result, only in the log and in a count of mails below
  // the number of rows.
  return 0;
}

void ProcessingQueueErrLogThread(void* /*lpArg*/) {
  SleepSeconds(JobStartDelay(20));
  long interval = 0;
  // Read once before the loop, so a new interval needs a restart. With 0 or less the loop is not
  // entered and the thread ends.
  uGetQErrLogInterval(&interval);
  unsigned long passes = 0;
  while (interval > 0) {
    // While a shutdown is requested no new pass begins; the thread merely sleeps and looks again
    // after each interval.
    if (GetShutdownFlag() != 0) {
      SleepSeconds(interval);
      continue;
    }
    // Measured on the monotonic clock, so a pass that waits on the
    // database or the mail server shortens the pause as much as it lasted.
    const auto start = std::chrono::steady_clock::now();
    // Keeps the detached thread, and with it the process, alive when a pass throws; the next pass
    // starts as usual.
    try {
      ProcessQueueErrLog();
    } catch (...) {
      xERR(__FILE__, __LINE__, "ProcessQueueErrLog(): unhandled exception\n");
    }
    const long used = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
    // With an interval of 60 and a pass of 12.7 seconds, used is 12 and the pause 48. A pass
    // longer than the interval makes this negative, which the log shows as 0.
    const long wait = interval - used;
    ++passes;
    if (EngDebug()) xDBG(1, __FILE__, __LINE__, "Processing QueueErrLog[%lu] = The time required : %d sec. & sleep(%d)\n",
         passes, static_cast<int>(used), static_cast<int>(wait > 0 ? wait : 0));
    SleepSeconds(wait);
  }
}

void CreateThreadforProcessingQueueErrLog() {
  std::thread([] { ProcessingQueueErrLogThread(nullptr); }).detach();
}

}  // namespace qzsched
