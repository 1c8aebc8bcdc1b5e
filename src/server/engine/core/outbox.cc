#include "server/engine/core/outbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_settings.h"
#include "server/engine/core/qzeng.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_info.h"

namespace qzeng {
namespace {

namespace fs = std::filesystem;

// How long a sender holds a claimed post (longer than any exchange).
constexpr int kClaimSeconds = 300;
// The longest wait between two tries.
constexpr ULONG kMaxRetrySeconds = 600;

std::string Escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c == '%' || c < 0x20 || c == 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool Unescape(const std::string& s, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const std::string hex = s.substr(i + 1, 2);
    if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[1]))) {
      return false;
    }
    *out += static_cast<char>(std::strtoul(hex.c_str(), nullptr, 16));
    i += 2;
  }
  return true;
}

std::string Field(CDRecordSet& rs, const char* name) {
  CDFields* fields = rs.GetFields();
  CDField* f = fields != nullptr ? fields->GetItem(name) : nullptr;
  const char* v = f != nullptr ? f->GetValue() : nullptr;
  std::string out = v != nullptr ? v : "";
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string CopyName(const std::string& svr, ULONG outboxID, std::size_t n) {
  return OutboxDir() + "/" + svr + "_" + std::to_string(outboxID) + "_" + std::to_string(n);
}

void RemoveCopies(const std::string& svr, ULONG outboxID, ULONG count) {
  for (ULONG i = 0; i < count; ++i) ::unlink(CopyName(svr, outboxID, i).c_str());
}

// A key that tells this sender's claim from every other's.
std::string NewClaimKey() {
  static std::atomic<unsigned long> counter{0};
  thread_local std::mt19937_64 gen{std::random_device{}()};
  char key[41];
  std::snprintf(key, sizeof key, "%ld-%lu-%016llx", static_cast<long>(::getpid()), ++counter,
                static_cast<unsigned long long>(gen()));
  return key;
}

// The UTC time text "YYYY/MM/DD hh:mm:ss" of now plus the seconds.
std::string UtcText(long seconds) {
  const std::time_t t = std::time(nullptr) + seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

ULONG RetryInterval() {
  ULONG s = 30;
  uGetOutboxRetryInterval(&s);
  return s == 0 ? 1 : s;
}

// The wait before try number `tries` + 1.
ULONG Backoff(ULONG tries) {
  ULONG wait = RetryInterval();
  for (ULONG i = 1; i < tries && wait < kMaxRetrySeconds; ++i) wait *= 2;
  return wait < kMaxRetrySeconds ? wait : kMaxRetrySeconds;
}

// The beginning of a reply part (its Result is near the start).
std::string ReadSmallFile(const char* path) {
  std::string out;
  if (std::FILE* f = std::fopen(path, "rb")) {
    char buf[4096];
    std::size_t n;
    while (out.size() < 65536 && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// The Result of a reply text, 0 when it names none.
std::uint32_t ReplyResult(const char* reply) {
  const char* result = reply != nullptr ? std::strstr(reply, "<Result>") : nullptr;
  return result != nullptr ? static_cast<std::uint32_t>(std::strtoul(result + 8, nullptr, 10)) : 0;
}

void CopyText(char* field, std::size_t size, const std::string& value) {
  std::snprintf(field, size, "%s", value.c_str());
}

// The record of the server a post goes to as table svr holds it now (its
// address may have changed since the post was made, or since this
// process wrote its server information file); QZ_INVALID_SERVER_INFO
// without a row.
std::uint32_t TargetRecord(CQZEng* eng, ULONG procID, const std::string& target, SERVERINFO* out) {
  std::memset(out, 0, sizeof *out);
  std::unique_ptr<CDRecordSet> rs;
  std::uint32_t rc = RunCatalogueQuery(eng, qzq::QUERY_ENG_OUTBOX_TARGET, {target.c_str()}, &rs);
  if (rc == 0 && (rs == nullptr || rs->GetRecordCount() != 1 || rs->MoveFirst() != 0)) rc = QZ_INVALID_SERVER_INFO;
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, procID, "outbox: no record of server [%s]: %d\n", target.c_str(), static_cast<int>(rc));
    return rc;
  }
  CopyText(out->szServerID, sizeof out->szServerID, Field(*rs, "svrid"));
  CopyText(out->szServerName, sizeof out->szServerName, Field(*rs, "name"));
  CopyText(out->szIPAddress, sizeof out->szIPAddress, Field(*rs, "ipaddr"));
  out->ulServerPort = static_cast<std::uint32_t>(std::strtoul(Field(*rs, "svrport").c_str(), nullptr, 10));
  out->ulISCPort = static_cast<std::uint32_t>(std::strtoul(Field(*rs, "iscport").c_str(), nullptr, 10));
  const std::string type = Field(*rs, "type");
  out->Type = type.empty() ? '\0' : type[0];
  out->Status = QZ_SERVER_STATUS_ALIVE;
  CopyText(out->szUniqueServerID, sizeof out->szUniqueServerID, Field(*rs, "uniquesvrid"));
  CopyText(out->szLoginID, sizeof out->szLoginID, Field(*rs, "loginid"));
  CopyText(out->szURI, sizeof out->szURI, Field(*rs, "uri"));
  // The table keeps the password enciphered; the record the clear text.
  if ((rc = ServerPasswordFromStored(Field(*rs, "passwd").c_str(), out->szPassword)) != 0) {
    xERREX(__FILE__, __LINE__, procID, "outbox: the password of server [%s] cannot be read = %d\n", target.c_str(),
           static_cast<int>(rc));
    std::memset(out->szPassword, 0, sizeof out->szPassword);
  }
  return 0;
}

// One exchange of a claimed post with its server (the record given): 0
// when the server answered (its Result is logged when it is not 0), else
// the code of the failed step.
std::uint32_t Send(ULONG procID, const SERVERINFO& server, const std::string& method, const COutboxPost& post,
                   const std::vector<std::string>& files) {
  const std::string target = server.szServerID;
  std::uint32_t rc = 0;
  if (method == kOutboxDumpFileMethod) {
    // A forwarded engine command: its number is the one element.
    const std::string body = post.Body();
    const std::size_t tab = body.find('\t', 2);
    const ULONG command = tab != std::string::npos ? std::strtoul(body.c_str() + tab + 1, nullptr, 10) : 0;
    if (command == 0 || files.size() != 1) return QZ_INVALID_VALUE;
    char answer[257] = "";
    rc = SendDumpFileToServer(server, command, files[0].c_str(), answer);
    if (answer[0] != '\0') ::unlink(answer);
    return rc;
  }
  const bool mimeReply = method == "engineStartProcess";
  CSOAPUtil soap(1);
  if ((rc = soap.Login(server)) == 0 && (rc = soap.OpenMIMEFile()) == 0 &&
      (rc = soap.StartSOAPMsg(method.c_str(), 0)) == 0 && (rc = soap.AddSessionInfo()) == 0 &&
      (rc = post.WriteElements(&soap)) == 0 && (rc = soap.EndSOAPMsg()) == 0) {
    for (const std::string& f : files) {
      if ((rc = soap.AddFileContent(f.c_str(), 0)) != 0) break;
    }
  }
  if (rc == 0) rc = soap.CloseMIMEFile();
  if (rc == 0) rc = soap.PostFileToURI(server.szURI, mimeReply ? 1 : 0);
  std::uint32_t result = 0;
  if (mimeReply) {
    // The creation's result dump is not read: a child on another server
    // reports its end through its own completion post.
    ULONG parts = 0;
    soap.GetMIMEPartCount(&parts);
    for (ULONG i = 0; i < parts; ++i) {
      char path[256] = "";
      if (soap.GetMIMEPartFilePath(i, path) != 0) continue;
      if (i == 0) result = ReplyResult(ReadSmallFile(path).c_str());
      ::unlink(path);
    }
  } else if (rc == 0) {
    result = ReplyResult(soap.GetCallbackSoapMsg());
  }
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, procID, "outbox: %s to [%s] failed: %d\n", method.c_str(), target.c_str(),
           static_cast<int>(rc));
    return rc;
  }
  if (result != 0) {
    xINFOEX(__FILE__, __LINE__, procID, "warning: outbox: server [%s] answered %s with %d\n", target.c_str(),
            method.c_str(), static_cast<int>(result));
  }
  return 0;
}

}  // namespace

std::string OutboxDir() { return std::string(GetHomePath()) + "/outbox"; }

std::uint32_t COutboxPost::AddMsg(QgSOAPEncodeEnum eEncode, const char* szTagName, const char* szValue) {
  elements_.push_back({eEncode == eUTF8 ? 'U' : 'A', szTagName != nullptr ? szTagName : "",
                       szValue != nullptr ? szValue : ""});
  return 0;
}

std::uint32_t COutboxPost::AddMsg(QgSOAPEncodeEnum eEncode, const char* szTagName, char bValue) {
  return AddMsg(eEncode, szTagName, std::string(1, bValue).c_str());
}

std::uint32_t COutboxPost::AddMsg(QgSOAPEncodeEnum eEncode, const char* szTagName, ULONG ulValue) {
  return AddMsg(eEncode, szTagName, std::to_string(ulValue).c_str());
}

std::uint32_t COutboxPost::AddMsgCommon(const char* szMsg) {
  elements_.push_back({'C', "", szMsg != nullptr ? szMsg : ""});
  return 0;
}

std::uint32_t COutboxPost::AddMsgFileID(const char* szTagName) {
  elements_.push_back({'F', szTagName != nullptr ? szTagName : "", ""});
  return 0;
}

std::uint32_t COutboxPost::AddFileContent(const char* szFilePath, int) {
  if (szFilePath == nullptr || ::access(szFilePath, R_OK) != 0) return QZ_CANNOT_OPEN_FILE;
  files_.emplace_back(szFilePath);
  return 0;
}

std::string COutboxPost::Body() const {
  std::string out;
  for (const Element& e : elements_) {
    out += e.kind;
    out += '\t';
    out += Escape(e.tag);
    out += '\t';
    out += Escape(e.value);
    out += '\n';
  }
  return out;
}

std::uint32_t COutboxPost::FromBody(const std::string& method, const std::string& body, COutboxPost* out) {
  *out = COutboxPost(method);
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t end = body.find('\n', at);
    if (end == std::string::npos) return QZ_INVALID_VALUE;
    const std::string line = body.substr(at, end - at);
    at = end + 1;
    const std::size_t t1 = line.find('\t');
    const std::size_t t2 = t1 != std::string::npos ? line.find('\t', t1 + 1) : std::string::npos;
    if (t1 != 1 || t2 == std::string::npos) return QZ_INVALID_VALUE;
    Element e{line[0], "", ""};
    if (std::strchr("AUFC", e.kind) == nullptr || !Unescape(line.substr(t1 + 1, t2 - t1 - 1), &e.tag) ||
        !Unescape(line.substr(t2 + 1), &e.value)) {
      return QZ_INVALID_VALUE;
    }
    out->elements_.push_back(std::move(e));
  }
  return 0;
}

std::uint32_t COutboxPost::WriteElements(CSOAPUtil* soap) const {
  std::uint32_t rc = 0;
  for (const Element& e : elements_) {
    switch (e.kind) {
      case 'A': rc = soap->AddMsg(eAscii, e.tag.c_str(), e.value.c_str()); break;
      case 'U': rc = soap->AddMsg(eUTF8, e.tag.c_str(), e.value.c_str()); break;
      case 'F': rc = soap->AddMsgFileID(e.tag.c_str()); break;
      default: rc = soap->AddMsgCommon(e.value.c_str()); break;
    }
    if (rc != 0) return rc;
  }
  return 0;
}

std::uint32_t QueueOutboxPost(CQZEng* eng, const char* szTargetSvrID, ULONG ulProcID, const COutboxPost& post) {
  auto failed = [&](const char* what, std::uint32_t rc) {
    xERREX(__FILE__, __LINE__, ulProcID, "outbox: %s = %d\n", what, static_cast<int>(rc));
    return rc;
  };
  ULONG id = 0;
  std::uint32_t rc = eng->wGetNewIDByOtherConn(&id, "OutboxID", 1, 0);
  if (rc != 0) return failed("wGetNewIDByOtherConn(OutboxID)", rc);
  const std::string svr = eng->GetSvrID();
  std::error_code ec;
  fs::create_directories(OutboxDir(), ec);
  ::chmod(OutboxDir().c_str(), 0700);
  for (std::size_t i = 0; i < post.Files().size(); ++i) {
    const std::string copy = CopyName(svr, id, i);
    // Registered first: a copy that failed half-way goes with the rollback.
    if ((rc = eng->InsertDeleteFileName(QZ_DELTYPE_ON_ROLLBACK, copy.c_str())) != 0) {
      return failed("InsertDeleteFileName", rc);
    }
    if (!fs::copy_file(post.Files()[i], copy, fs::copy_options::overwrite_existing, ec) || ec) {
      xERREX(__FILE__, __LINE__, ulProcID, "outbox: copy of [%s] failed: %s\n", post.Files()[i].c_str(),
             ec.message().c_str());
      return QZ_CANNOT_WRITE_FILE;
    }
  }
  const std::string idText = std::to_string(id), proc = std::to_string(ulProcID),
                    count = std::to_string(post.Files().size()), body = post.Body();
  if (body.size() > 16000) return failed("body longer than 16000", QZ_OUT_OF_RANGE);
  ULONG affected = 0;
  const std::string now = UtcText(0);
  rc = RunCatalogueQuery(eng, qzq::QUERY_ENG_OUTBOX_ADD,
                         {svr.c_str(), idText.c_str(), szTargetSvrID, post.Method().c_str(), proc.c_str(), body.c_str(),
                          count.c_str(), now.c_str(), now.c_str()},
                         nullptr, false, false, &affected);
  if (rc != 0) return failed("Execute(402620)", rc);
  QZENG_TRACE(ulProcID, "outbox: post %lu (%s to [%s]) waits for the commit\n", id, post.Method().c_str(),
              szTargetSvrID);
  const VY_CONNDATA conn = *eng->GetConnData();
  eng->QueueAfterCommitJob([conn, id] {
    DeliverOutboxPost(conn, id);
    MaybeSweepOutbox(conn);
  });
  return 0;
}

std::uint32_t DeliverOutboxPost(const VY_CONNDATA& id, ULONG ulOutboxID) {
  const std::string svr = id.szSvrID;
  const std::string outboxID = std::to_string(ulOutboxID), claim = NewClaimKey(), now = UtcText(0),
                    hold = UtcText(kClaimSeconds);
  std::string method, target, body;
  ULONG files = 0, tries = 0, procID = 0;
  SERVERINFO server{};
  std::uint32_t recordRc = 0;
  {
    // The claim commits at once, so that no other sender takes the post
    // while this one sends it.
    CQZEng eng(&id);
    std::uint32_t rc = eng.Start(0, 1, 0);
    ULONG affected = 0;
    std::unique_ptr<CDRecordSet> rs;
    if (rc == 0) {
      rc = RunCatalogueQuery(&eng, qzq::QUERY_ENG_OUTBOX_CLAIM,
                             {claim.c_str(), hold.c_str(), svr.c_str(), outboxID.c_str(), now.c_str()},
                             nullptr, false, false, &affected);
    }
    if (rc == 0 && affected == 1) {
      rc = RunCatalogueQuery(&eng, qzq::QUERY_ENG_OUTBOX_GET_CLAIMED, {svr.c_str(), outboxID.c_str(), claim.c_str()},
                             &rs);
    }
    eng.End(rc, 0, 0, -1);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "outbox: claim of post %lu = %d\n", ulOutboxID, static_cast<int>(rc));
      return rc;
    }
    if (affected != 1 || rs == nullptr || rs->GetRecordCount() != 1 || rs->MoveFirst() != 0) return 0;
    method = Field(*rs, "method");
    target = Field(*rs, "targetsvrid");
    body = Field(*rs, "body");
    files = std::strtoul(Field(*rs, "filecnt").c_str(), nullptr, 10);
    tries = std::strtoul(Field(*rs, "tries").c_str(), nullptr, 10);
    procID = std::strtoul(Field(*rs, "procid").c_str(), nullptr, 10);
    CQZEng lookup(&id);
    recordRc = lookup.Start(0, 1, 0);
    if (recordRc == 0) recordRc = TargetRecord(&lookup, procID, target, &server);
    lookup.End(recordRc, 0, 0, -1);
  }
  COutboxPost post(method);
  std::uint32_t rc = COutboxPost::FromBody(method, body, &post);
  std::vector<std::string> paths;
  for (ULONG i = 0; i < files; ++i) paths.push_back(CopyName(svr, ulOutboxID, i));
  if (rc == 0) rc = recordRc;
  if (rc == 0) rc = Send(procID, server, method, post, paths);
  std::memset(server.szPassword, 0, sizeof server.szPassword);
  ULONG maxTries = 100;
  uGetOutboxMaxTries(&maxTries);
  const bool givenUp = rc != 0 && tries >= maxTries;

  CQZEng eng(&id);
  std::uint32_t rowRc = eng.Start(0, 1, 0);
  if (rowRc == 0) {
    if (rc == 0) {
      rowRc = RunCatalogueQuery(&eng, qzq::QUERY_ENG_OUTBOX_DELETE, {svr.c_str(), outboxID.c_str(), claim.c_str()},
                                nullptr);
    } else {
      const std::string code = std::to_string(rc), wait = UtcText(static_cast<long>(Backoff(tries)));
      rowRc = RunCatalogueQuery(&eng, qzq::QUERY_ENG_OUTBOX_RETRY_LATER,
                                {code.c_str(), wait.c_str(), givenUp ? "E" : "W", svr.c_str(), outboxID.c_str(),
                                 claim.c_str()},
                                nullptr);
    }
  }
  eng.End(rowRc, 0, 0, -1);
  if (rowRc != 0) {
    xERR(__FILE__, __LINE__, "outbox: the row of post %lu after its try (%d) = %d\n", ulOutboxID,
         static_cast<int>(rc), static_cast<int>(rowRc));
  }
  if (givenUp && rowRc == 0) {
    // The row and its file copies stay for an administrator.
    xERREX(__FILE__, __LINE__, procID,
           "outbox: post %lu (%s to [%s]) given up after %lu tries, the last = %d; its row stays with state 'E'\n",
           ulOutboxID, method.c_str(), target.c_str(), tries, static_cast<int>(rc));
  }
  if (rc == 0 && rowRc == 0) {
    RemoveCopies(svr, ulOutboxID, files);
    QZENG_TRACE(procID, "outbox: post %lu (%s to [%s]) delivered\n", ulOutboxID, method.c_str(), target.c_str());
  }
  return rc;
}

std::uint32_t SweepOutbox(const VY_CONNDATA& id, ULONG* lpulLeft) {
  if (lpulLeft != nullptr) *lpulLeft = 0;
  std::unique_ptr<CDRecordSet> rs;
  {
    CQZEng eng(&id);
    std::uint32_t rc = eng.Start(0, 1, 0);
    const std::string now = UtcText(0);
    if (rc == 0) rc = RunCatalogueQuery(&eng, qzq::QUERY_ENG_OUTBOX_DUE, {id.szSvrID, now.c_str(), now.c_str()}, &rs);
    eng.End(rc, 0, 0, -1);
    if (rc != 0) return rc;
  }
  std::vector<ULONG> due;
  const ULONG n = rs != nullptr ? rs->GetRecordCount() : 0;
  for (ULONG i = 0; i < n; ++i) {
    if (i == 0 ? rs->MoveFirst() != 0 : rs->MoveNext() != 0) break;
    due.push_back(std::strtoul(Field(*rs, "outboxid").c_str(), nullptr, 10));
  }
  for (ULONG outboxID : due) {
    if (DeliverOutboxPost(id, outboxID) != 0 && lpulLeft != nullptr) ++*lpulLeft;
  }
  return 0;
}

void MaybeSweepOutbox(const VY_CONNDATA& id) {
  static std::atomic<long long> last{0};
  const long long now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  long long seen = last.load();
  if (seen != 0 && now - seen < static_cast<long long>(RetryInterval())) return;
  if (!last.compare_exchange_strong(seen, now)) return;
  // Nothing was ever queued under this home: nothing to sweep.
  if (::access(OutboxDir().c_str(), F_OK) != 0) return;
  const VY_CONNDATA conn = id;
  SubmitAfterCommitWork([conn] { SweepOutbox(conn, nullptr); });
}

}  // namespace qzeng
