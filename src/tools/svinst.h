// qzsvinst: the installation tool of a server. It keeps the database login
// entries of the installation (dat/login.dat), checks the administrator's
// password against the database of a running server, writes the script that
// registers this machine as a server with its default calendar
// ("./sql/qzsvinst.sql"), and copies the system files of the installation
// into the server home directory. Messages go to the output stream of the
// run, error lines to the server log. docs/running.md has the command lines,
// the messages and the exit statuses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "server/support/login_data.h"

namespace qztools {

// The database kinds of the script (-db).
enum class DbKind { kOracle = 0, kMssql = 1, kSybase = 2, kDb2 = 3 };

// What a run reads and writes besides its files, so that tests can drive
// it: the input and output streams, the administrator check, the host and
// the clock of the script. The defaults are the terminal, the real check,
// the machine's host name and address and the local year.
struct SvinstIO {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  // Checks the administrator's password on the database of the server of
  // the given port (0 or the check's code; QZ_INVALID_LOGIN for a wrong
  // password). Default: CheckAdministrator.
  std::function<std::uint32_t(std::uint32_t port, const char* password)> checkAdmin;
  // The host name and its first IPv4 address in dotted decimal. 0, the
  // code of gethostname, or QZ_NO_SUCH_ENTRY when the name has no address.
  // Default: HostNameAndAddress.
  std::function<std::uint32_t(std::string* name, std::string* address)> host;
  // The current year. Default: the local clock's.
  std::function<int()> year;
};

// One run of the tool over its command line (argv[0] is the program);
// the exit status: 0 the command succeeded, 1 it failed (after its
// message), 255 after the usage text.
int SvinstMain(int argc, char** argv, SvinstIO& io);

// ---- svutil: login entries, terminal input, the copy of system files ----

// Field capacities of a login entry without the terminator.
constexpr std::size_t kMaxUserName = sizeof(DBLOGINDATA::szUserName) - 1;
// login.dat keeps at most 49 characters of a password when it is read.
constexpr std::size_t kMaxPassword = sizeof(DBLOGINDATA::szPassword) - 2;
constexpr std::size_t kMaxConnStr = sizeof(DBLOGINDATA::szConnStr) - 1;
constexpr std::size_t kMaxDatabaseName = sizeof(DBLOGINDATA::szDatabaseName) - 1;
constexpr std::size_t kMaxPipeName = sizeof(DBLOGINDATA::szPipeName) - 1;

// A line of the input without its line end, at most max characters (a
// longer line is read whole and refused: false). false at the end of the
// input.
bool ReadLine(std::FILE* in, std::size_t max, std::string* line);
// Prints the prompt (when not null) and reads a line without echo when the
// input is a terminal: the echo is off before the prompt shows and on again
// afterwards, with a line end printed for the one not echoed. As ReadLine
// otherwise.
bool ReadSecretLine(std::FILE* in, std::FILE* out, const char* prompt, std::size_t max, std::string* line);

// The values of an entry to add.
struct LoginEntryValues {
  std::string user, password, connStr = "local", database, pipe = "publicpipe";
};
// Adds an entry to login.dat under the file's lock (a pipe name that is
// there already, compared without regard to case, is QZ_DUPLICATE_DB_ALIAS);
// prints the added entry. A value longer than its field is QZ_INVALID_VALUE
// before anything is read or written.
std::uint32_t AddLoginEntry(const LoginEntryValues& v, std::FILE* out);
// Prints the entries (with their passwords when withPasswords). 0 or the
// reading code.
std::uint32_t PrintLoginEntries(bool withPasswords, std::FILE* out);
// The delete dialogue (the administrator check has passed): asks for a
// pipe name, shows its entry and asks before it removes it, then offers
// another. 0 or the first failing code.
std::uint32_t DeleteLoginEntries(std::FILE* in, std::FILE* out);

// Copies every file below <program directory>/qzserver into the home
// directory with "%DOMAINID%" and "%SERVERID%" of the target path filled
// (the first of each); files that exist are left. 0, the code of the last
// failed copy, or the code of listing the source.
std::uint32_t CopySystemFiles(const char* serverID, std::FILE* out);

// ---- dbproc: the administrator check and the server registration script ----

// The administrator dialogue: the server's port and the password (without
// echo), then io.checkAdmin. 0 or its code (after "Login failed(%d).").
std::uint32_t AdministratorCheck(SvinstIO& io);
// The password check of the login "administrator" on the DB channel of the
// server of that port, without a session. 0 or the check's code.
std::uint32_t CheckAdministrator(std::uint32_t port, const char* password);
// The machine's host name and the first IPv4 address of that name.
std::uint32_t HostNameAndAddress(std::string* name, std::string* address);

// The values of the registration script.
struct ScriptValues {
  std::string serverID;
  std::uint32_t serverPort = 0, iscPort = 0;
  DbKind kind = DbKind::kOracle;
};
// True for a server id of 1 to 10 letters, digits and '_'.
bool ValidServerID(const std::string& id);
// The SQL string literal of a text: in single quotes, each quote doubled.
std::string SqlLiteral(const std::string& text);
// The registration statement: the catalogue text of 70016 with its nine
// "%s" markers filled by the literals in order; QZ_INVALID_VALUE when the
// text does not hold exactly nine markers.
std::uint32_t FillRegistration(const char* catalogueText, const std::string (&values)[9], std::string* sql);
// Writes the script to path; the file is removed again when a step fails.
// 0, QZ_CANNOT_OPEN_FILE, QZ_CANNOT_WRITE_FILE, the host's code, or the
// code of a missing or malformed 70016.
std::uint32_t WriteServerScript(const std::string& path, const ScriptValues& v, SvinstIO& io);

}  // namespace qztools
