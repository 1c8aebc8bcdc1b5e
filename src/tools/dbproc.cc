// qzsvinst: the administrator check and the script that registers this
// machine as a server with its default calendar.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzstring.h"
#include "server/dbo/db_connection.h"
#include "server/login/login_db.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "tools/svinst.h"

namespace qztools {
namespace {

constexpr const char* kAdministrator = "administrator";
// The catalogue query of the server registration.
constexpr ULONG kQueryRegisterServer = 70016;
constexpr int kRegistrationValues = 9;

struct KindText {
  const char* first;
  const char* endMark;
  const char* last;
};
KindText TextsOf(DbKind kind) {
  switch (kind) {
    case DbKind::kMssql:
    case DbKind::kSybase: return {"set dateformat ymd\n", "\n", "\n"};
    case DbKind::kDb2: return {"", "@\n", ""};
    case DbKind::kOracle: break;
  }
  return {"alter session set nls_date_format = 'YYYY/MM/DD hh24:mi:ss';\n", ";\n", "\nexit\n"};
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Weekday of 1 January, 0 for Sunday.
int FirstWeekday(int y) { return (y + (y - 1) / 4 + (y - 1) / 400 - (y - 1) / 100) % 7; }

// The eight head rows of the default calendar.
void AppendCalendarHeads(std::string* s, const char* endMark) {
  for (int code = 0; code <= 7; ++code) {
    const char type = code == 1 || code == 7 ? 'H' : 'W';
    char row[512];
    std::snprintf(row, sizeof row,
                  "insert into calhead (memberid, dayofweek, isdefault, daytype, tzsign, tzid, dstid, timediff, "
                  "totdaywtime, sworktime1, eworktime1, sworktime2, eworktime2, sworktime3, eworktime3, "
                  "sworktime4, eworktime4, sworktime5, eworktime5) values ('0000000000', '%d', 'T', '%c', '-', "
                  "11, 1, 18000, 28800, 28800, 43200, 46800, 61200, 0, 0, 0, 0, 0, 0)",
                  code, type);
    *s += row;
    *s += endMark;
  }
}

// The day rows of the eleven years around y0.
void AppendCalendarDays(std::string* s, const std::string& serverLiteral, int y0, const char* endMark) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int y = y0 - 1; y <= y0 + 9; ++y) {
    int weekday = FirstWeekday(y);
    for (int m = 0; m < 12; ++m) {
      const int days = kDays[m] + (m == 1 && IsLeap(y) ? 1 : 0);
      for (int d = 1; d <= days; ++d) {
        char row[200];
        std::snprintf(row, sizeof row, "insert into cal (svrid, caldtime, dayofweek) values (%s, '%04d-%02d-%02d 00:00:00', '%d')",
                      serverLiteral.c_str(), y, m + 1, d, weekday + 1);
        *s += row;
        *s += endMark;
        weekday = (weekday + 1) % 7;
      }
    }
  }
}

int LocalYear() {
  const time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  return t.tm_year + 1900;
}

}  // namespace

std::uint32_t CheckAdministrator(std::uint32_t port, const char* password) {
  // The DB channel of the server of that port (its pipe names carry it).
  SetDBPipePort(port);
  return DBCheckLoginPassword(kAdministrator, password);
}

std::uint32_t AdministratorCheck(SvinstIO& io) {
  std::fputs("\nServer's port : ", io.out);
  std::fflush(io.out);
  std::string text;
  std::uint32_t rc = 0;
  unsigned long port = 0;
  if (!ReadLine(io.in, 10, &text) || text.empty() ||
      text.find_first_not_of("0123456789") != std::string::npos ||
      (port = std::strtoul(text.c_str(), nullptr, 10)) > 65535) {
    rc = QZ_INVALID_VALUE;
  }
  std::string password;
  if (rc == 0) {
    std::fprintf(io.out, "Login ID      : %s\n", kAdministrator);
    if (!ReadSecretLine(io.in, io.out, "\nEnter password: ", 768, &password)) rc = QZ_INVALID_VALUE;
  }
  if (rc == 0) {
    rc = io.checkAdmin ? io.checkAdmin(static_cast<std::uint32_t>(port), password.c_str())
                       : CheckAdministrator(static_cast<std::uint32_t>(port), password.c_str());
  }
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
  if (rc != 0) std::fprintf(io.out, "Login failed(%u).\n", rc);
  return rc;
}

std::uint32_t HostNameAndAddress(std::string* name, std::string* address) {
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0) return QZ_ERROR_FAILED;
  host[sizeof host - 1] = '\0';
  *name = host;
  address->clear();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return QZ_NO_SUCH_ENTRY;
  char dotted[INET_ADDRSTRLEN] = "";
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted) != nullptr;
  freeaddrinfo(found);
  if (!ok) return QZ_NO_SUCH_ENTRY;
  *address = dotted;
  return 0;
}

bool ValidServerID(const std::string& id) {
  if (id.empty() || id.size() > 10) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

std::string SqlLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::uint32_t FillRegistration(const char* catalogueText, const std::string (&values)[9], std::string* sql) {
  sql->clear();
  if (catalogueText == nullptr) return QZ_NO_SUCH_ENTRY;
  // One line: the script separates statements by line ends for some kinds.
  std::string text;
  for (const char* p = catalogueText; *p != '\0'; ++p) {
    if (*p != '\n' && *p != '\r') {
      text += *p;
      continue;
    }
    // A line end and the blanks after it are one blank.
    while (p[1] == ' ' || p[1] == '\n' || p[1] == '\r') ++p;
    text += ' ';
  }
  int n = 0;
  for (std::size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 2)) ++n;
  if (n != kRegistrationValues) return QZ_INVALID_VALUE;
  int next = 0;
  for (std::size_t at = 0;;) {
    const std::size_t mark = text.find("%s", at);
    if (mark == std::string::npos) {
      sql->append(text, at, std::string::npos);
      break;
    }
    sql->append(text, at, mark - at);
    sql->append(SqlLiteral(values[next++]));
    at = mark + 2;
  }
  return 0;
}

std::uint32_t WriteServerScript(const std::string& path, const ScriptValues& v, SvinstIO& io) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_CANNOT_OPEN_FILE, "QZ_CANNOT_OPEN_FILE");
    return QZ_CANNOT_OPEN_FILE;
  }
  const KindText k = TextsOf(v.kind);
  std::string script;
  std::uint32_t rc = 0;
  try {
    script = k.first;
    std::fprintf(io.out, "Generating Server Information....\n");
    std::string name, address;
    rc = io.host ? io.host(&name, &address) : HostNameAndAddress(&name, &address);
    if (rc != 0) {
      std::fprintf(io.out, "ERROR>> Server Registration has failed...(%u)\n", rc);
    } else {
      if (name.size() > 100) name.resize(100);
      char domainID[11] = "";
      char serverNo[11] = "";
      SplitID(v.serverID.c_str(), domainID, serverNo);
      const std::string values[kRegistrationValues] = {v.serverID,
                                                       "M",
                                                       domainID,
                                                       name,
                                                       address,
                                                       std::to_string(v.serverPort),
                                                       std::to_string(v.iscPort),
                                                       "A",
                                                       v.serverID};
      CQZQuery query;
      std::string registration;
      rc = FillRegistration(query.GetQuery(kQueryRegisterServer), values, &registration);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "query %lu is missing or does not hold %d values = %d\n",
             static_cast<unsigned long>(kQueryRegisterServer), kRegistrationValues, rc);
        std::fprintf(io.out, "ERROR>> Server Registration has failed...(%u)\n", rc);
      } else {
        script += registration;
        script += k.endMark;
        std::fprintf(io.out, "Generating Server Information has been finished.\n");
        std::fprintf(io.out, "Generating calendar data...\n");
        AppendCalendarHeads(&script, k.endMark);
        const int year = io.year ? io.year() : LocalYear();
        AppendCalendarDays(&script, SqlLiteral(v.serverID), year, k.endMark);
        std::fprintf(io.out, "Generating calendar data has been finished.\n");
        script += k.last;
      }
    }
  } catch (const std::bad_alloc&) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    rc = QZ_INSUFFICIENT_MEMORY;
  }
  if (rc == 0 && std::fwrite(script.data(), 1, script.size(), f) != script.size()) rc = QZ_CANNOT_WRITE_FILE;
  if (std::fclose(f) != 0 && rc == 0) rc = QZ_CANNOT_WRITE_FILE;
  if (rc != 0) {
    // An incomplete script is not left for somebody to run.
    std::remove(path.c_str());
    xERR(__FILE__, __LINE__, "WriteServerScript(%s) = %d\n", path.c_str(), rc);
  }
  return rc;
}

}  // namespace qztools
