// qzsvinst and qzshdnmon in one process: the command lines of qzsvinst with
// their output, login.dat afterwards and the exit status; the registration
// script per database kind (golden files, the day rows checked against the
// C library's calendar); the copy of the system files; the shutdown-file
// bytes of qzshdnmon. The process has one program directory (CORVANE) for
// all its cases; each case begins with its own login.dat.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/support/login_data.h"
#include "support/qztest.h"
#include "tools/shdnmon.h"
#include "tools/svinst.h"

namespace {

using qztools::SvinstIO;

// The program directory of the process: server.ini (home, temporary
// directory, a log file so that no log line reaches the output), the
// installation's keys, the query catalogue and the script directory; it
// is also the working directory.
const std::string& ProgramDir() {
  // The lambda runs once, on the first call, and the object is never deleted, so the same
  // directory serves the cases until the process ends. Helpers that need it call ProgramDir()
  // first, even when they discard the path.
  static qztest::TempDir* dir = [] {
    auto* d = new qztest::TempDir;
    // The variable has to be set before the tool code first asks for its program directory, so
    // this comes ahead of the other steps.
    setenv("CORVANE", d->path().c_str(), 1);
    for (const char* sub : {"dat", "home", "tmp", "logs", "sql"}) mkdir(d->file(sub).c_str(), 0700);
    qztest::WriteFile(d->file("server.ini"), "[SERVER]\nHOME=" + d->file("home") + "\nTEMP=" + d->file("tmp") +
                                                 "\n[system]\nLEAVE_LOG_FILE=" + d->file("logs/tools.log") + "\n");
    QZSetCipherKeyFile(qztest::InstallCipherKeys(d->path()).c_str());
    qztest::WriteFile(d->file("dat/qzquery.dat"), qztest::ReadFile(qztest::BinDir() + "/dat/qzquery.dat"));
    // The tool writes to the relative path "./sql/qzsvinst.sql", and the cases look for the script
    // below ProgramDir(). The two only meet when this is the working directory.
    EXPECT_EQ(chdir(d->path().c_str()), 0);
    return d;
  }();
  return dir->path();
}

std::string LoginDat() { return ProgramDir() + "/dat/login.dat"; }

// An entry as "user|password|connection|database|pipe".
std::string Line(const DBLOGINDATA& e) {
  // Empty fields keep their place, so an entry without a database name shows as
  // "ann|apw|local||pipeA".
  return std::string(e.szUserName) + "|" + e.szPassword + "|" + e.szConnStr + "|" + e.szDatabaseName + "|" +
         e.szPipeName;
}

// login.dat read back: its entries, or "missing" / "error <code>".
std::vector<std::string> Entries() {
  DBLOGINDATA* list = nullptr;
  ULONG n = 0;
  char version[16];
  const std::uint32_t rc = GetLoginDataList(version, &list, &n);
  std::vector<std::string> out;
  // A missing file gives one element and a file without entries gives none. The cases depend on
  // the difference: deleting the last entry must leave an empty file, not remove it.
  if (rc == QZ_NO_SUCH_FILE) out.push_back("missing");
  else if (rc != 0) out.push_back("error " + std::to_string(rc));
  for (ULONG i = 0; rc == 0 && i < n; ++i) out.push_back(Line(list[i]));
  VyFree(list);
  return out;
}

// Makes login.dat hold these entries ("missing" removes it).
void SetEntries(const std::vector<std::string>& lines) {
  (void)ProgramDir();
  // The old file goes first, so nothing of the case before can survive, whichever way this
  // function ends.
  std::remove(LoginDat().c_str());
  if (lines.size() == 1 && lines[0] == "missing") return;
  std::vector<DBLOGINDATA> list;
  for (const std::string& l : lines) {
    DBLOGINDATA e;
    std::memset(&e, 0, sizeof e);
    std::stringstream in(l);
    std::string f[5];
    // Splitting at '|' turns "||" into an empty field, which is how a line leaves the database
    // name out. A value in these lines can therefore not contain '|' itself.
    for (std::string& x : f) std::getline(in, x, '|');
    std::snprintf(e.szUserName, sizeof e.szUserName, "%s", f[0].c_str());
    std::snprintf(e.szPassword, sizeof e.szPassword, "%s", f[1].c_str());
    std::snprintf(e.szConnStr, sizeof e.szConnStr, "%s", f[2].c_str());
    std::snprintf(e.szDatabaseName, sizeof e.szDatabaseName, "%s", f[3].c_str());
    std::snprintf(e.szPipeName, sizeof e.szPipeName, "%s", f[4].c_str());
    list.push_back(e);
  }
  // An empty vector writes a file without entries, unlike "missing". The assertion only leaves
  // this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_EQ(WriteLoginDataList(list.data(), static_cast<ULONG>(list.size())), 0u);
}

std::string ReadAll(std::FILE* f) {
  // The stream was written to until now; C requires a flush or a reposition before the same stream
  // is read.
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

// A run of the tool with the typed input; its output and exit status. The
// administrator check answers 0 for the password "right" on port 7201.
struct ToolRun {
  std::string out;
  // The starting value is none of the tool's exit statuses 0, 1 and 255.
  int status = -1;
  std::vector<std::pair<std::uint32_t, std::string>> checks;  // what the check was asked
};
ToolRun RunTool(std::vector<std::string> args, const std::string& typed, SvinstIO* custom = nullptr) {
  (void)ProgramDir();
  ToolRun r;
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fputs(typed.c_str(), in);
  std::rewind(in);
  SvinstIO io;
  if (custom != nullptr) io = *custom;
  io.in = in;
  io.out = out;
  if (!io.checkAdmin) {
    // The function holds a reference to r and is called only during SvinstMain, while r is still
    // alive.
    io.checkAdmin = [&r](std::uint32_t port, const char* pw) -> std::uint32_t {
      r.checks.emplace_back(port, pw);
      return port == 7201 && std::strcmp(pw, "right") == 0 ? 0u : std::uint32_t{QZ_INVALID_LOGIN};
    };
  }
  if (!io.host) {
    io.host = [](std::string* name, std::string* address) {
      *name = "qzhost";
      *address = "10.1.2.3";
      return 0u;
    };
  }
  // A fixed year makes the script the same on every run. With 2024 its calendar runs from 2023 to
  // 2033.
  if (!io.year) io.year = [] { return 2024; };
  args.insert(args.begin(), "qzsvinst");
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change after this; the program name is
  // inserted before the loop for that reason.
  for (std::string& a : args) argv.push_back(a.data());
  // The closing null pointer is what argv has by convention; the count passed to SvinstMain comes
  // from args and leaves it out.
  argv.push_back(nullptr);
  r.status = qztools::SvinstMain(static_cast<int>(args.size()), argv.data(), io);
  // The output is read before the files are closed, because a temporary file is gone once it is
  // closed.
  r.out = ReadAll(out);
  std::fclose(in);
  std::fclose(out);
  return r;
}

// Compared as a whole with the output, so a change to the usage text, down to a space, has to be
// made here too.
const std::string kUsage =
    "\nUsage:\n"
    "    // Create an entry in login.dat\n"
    "    qzsvinst -u username -p password <-t connection_string> <-n pipename>\n"
    "             <-dn database name>\n"
    "\n"
    "    // Display all entries in login.dat\n"
    "    qzsvinst -l\n"
    "\n"
    "    // Delete an entry from login.dat\n"
    "    qzsvinst -d\n"
    "\n"
    "    // Generate qzsvinst.sql file\n"
    "    qzsvinst -c -i serverid -h serverport -m iscport -db [oracle | mssql | db2]\n"
    "             <-t connection_string>\n"
    "\n"
    "    // Copy web related files to the qzserver directory\n"
    "    qzsvinst -w serverid\n";

// The version in the heading is read from login.dat, so these cases also show that
// WriteLoginDataList stores it and GetLoginDataList returns it.
const std::string kHead =
    "\n**************************************************\n"
    "          login.dat [ver. 12.04.00.00]\n"
    "**************************************************\n";
const std::string kDash = "--------------------------------------------------\n";
// The text after the port prompt follows on the same line because the typed "7201" is not part of
// the output. The last line end is the one ReadSecretLine prints after the password.
const std::string kAdmin = "\nServer's port : Login ID      : administrator\n\nEnter password: \n";
const std::string kScriptDone =
    "Generating Server Information....\nGenerating Server Information has been finished.\n"
    "Generating calendar data...\nGenerating calendar data has been finished.\n"
    "All data have been created successfully...\n";

// Builds the text of one entry as the tool prints it. The password line appears only when pw is
// given and the database line only when db is not empty. The expected "Deleted" text passes no db
// even for an entry that has one, as that message does not print it.
std::string Entry(const char* user, const char* conn, const char* pipe, const char* db = "", const char* pw = nullptr) {
  std::string s = std::string("UserName         = ") + user + "\n";
  if (pw != nullptr) s += std::string("Password         = ") + pw + "\n";
  s += std::string("ConnectionString = ") + conn + "\n";
  if (db[0] != '\0') s += std::string("DatabaseName     = ") + db + "\n";
  return s + "PipeName         = " + pipe + "\n";
}

// Each row is a full run: login.dat before, arguments, typed input, then the exact output,
// login.dat after and the status. Refused commands are checked for an unchanged file as well as
// for their message.
TEST(Svinst, CommandLines) {
  const std::vector<std::string> two = {"ann|apw|local||pipeA", "bob|bpw|host=h dbname=d|qzarch|pipeB"};
  // The two sides of the password limit: 49 characters are stored in full, 50 are refused whole
  // and not cut.
  const std::string pw49(49, 'p'), pw50(50, 'p');
  struct Case {
    const char* what;
    // The content for SetEntries, where {"missing"} means no file and {} a file without entries.
    std::vector<std::string> before;
    std::vector<std::string> args;
    // The answers in the order the dialogue asks. In "7201\nright\nPIPEB\ny\nn\n" they are the
    // port, the password, the pipe name, yes to the deletion and no to another one.
    std::string typed;
    std::string out;
    // Compared in file order, so an added entry must come last and a deletion must keep the order
    // of the others.
    std::vector<std::string> after;
    // 0 for success, 1 for a command that failed after its message, 255 when the usage text was
    // printed.
    int status;
  } cases[] = {
      {"add with the defaults", {"missing"}, {"-u", "ann", "-p", "apw"}, "",
       "*** Added ***\n" + Entry("ann", "local", "publicpipe"), {"ann|apw|local||publicpipe"}, 0},
      {"add every value", {"ann|apw|local||pipeA"},
       {"-u", "bob", "-p", "bpw", "-t", "host=h dbname=d", "-n", "pipeB", "-dn", "qzarch"}, "",
       "*** Added ***\n" + Entry("bob", "host=h dbname=d", "pipeB", "qzarch"), two, 0},
      {"duplicate alias in another case", {"ann|apw|local||PublicPipe"}, {"-u", "bob", "-p", "bpw"}, "",
       "ERR> MakeLoginInfo Failed. Same Database alias name already exists. Use different database alias name\n",
       {"ann|apw|local||PublicPipe"}, 1},
      {"password prompted without -p", {"missing"}, {"-u", "ann"}, "typed secret\n",
       "Enter password: \n*** Added ***\n" + Entry("ann", "local", "publicpipe"),
       {"ann|typed secret|local||publicpipe"}, 0},
      {"password from the input with -p -", {"missing"}, {"-u", "ann", "-p", "-"}, "piped\n",
       "*** Added ***\n" + Entry("ann", "local", "publicpipe"), {"ann|piped|local||publicpipe"}, 0},
      {"password of 49 characters", {"missing"}, {"-u", "ann", "-p", pw49}, "",
       "*** Added ***\n" + Entry("ann", "local", "publicpipe"), {"ann|" + pw49 + "|local||publicpipe"}, 0},
      {"password of 50 characters refused", {"ann|apw|local||pipeA"}, {"-u", "bob", "-p", pw50}, "",
       "ERR> MakeLoginInfo Failed. A value is longer than 49 characters\n", {"ann|apw|local||pipeA"}, 1},
      {"connection string of 256 characters refused", {"missing"}, {"-u", "a", "-p", "b", "-t", std::string(256, 'c')},
       "", "ERR> MakeLoginInfo Failed. A value is longer than 255 characters\n", {"missing"}, 1},
      {"list", two, {"-l"}, "",
       kHead + Entry("ann", "local", "pipeA") + kDash + Entry("bob", "host=h dbname=d", "pipeB", "qzarch"), two, 0},
      {"list of an empty file", {}, {"-l"}, "", "There is no data.\n", {}, 0},
      {"list without a file", {"missing"}, {"-l"}, "", "PrintDBLoginData() Failed...(6003)\n", {"missing"}, 1},
      {"list with passwords", two, {"-x"}, "7201\nright\n",
       kAdmin + kHead + Entry("ann", "local", "pipeA", "", "apw") + kDash +
           Entry("bob", "host=h dbname=d", "pipeB", "qzarch", "bpw"),
       two, 0},
      {"list with passwords, wrong password", two, {"-x"}, "7201\nwrong\n", kAdmin + "Login failed(3121).\n", two,
       1},
      {"list with passwords, port not a number", two, {"-x"}, "x7201\n",
       "\nServer's port : Login failed(1225).\n", two, 1},
      {"delete confirmed", two, {"-d"}, "7201\nright\nPIPEB\ny\nn\n",
       kAdmin + "\nEnter the pipename to delete: \n" + Entry("bob", "host=h dbname=d", "pipeB", "qzarch") +
           "Are you sure you want to delete it? [N] \n*** Deleted ***\n" + Entry("bob", "host=h dbname=d", "pipeB") +
           "\nDo you want to delete another? [N] " + kHead + Entry("ann", "local", "pipeA"),
       {"ann|apw|local||pipeA"}, 0},
      {"delete declined", two, {"-d"}, "7201\nright\npipeA\nx\nN\nn\n",
       kAdmin + "\nEnter the pipename to delete: \n" + Entry("ann", "local", "pipeA") +
           "Are you sure you want to delete it? [N] Are you sure you want to delete it? [N] "
           "\nDo you want to delete another? [N] " +
           kHead + Entry("ann", "local", "pipeA") + kDash + Entry("bob", "host=h dbname=d", "pipeB", "qzarch"),
       two, 0},
      {"delete another, the last entry too", two, {"-d"}, "7201\nright\n\npipeA\ny\nY\npipeB\ny\nn\n",
       kAdmin + "\nEnter the pipename to delete: \nEnter the pipename to delete: \n" + Entry("ann", "local", "pipeA") +
           "Are you sure you want to delete it? [N] \n*** Deleted ***\n" + Entry("ann", "local", "pipeA") +
           "\nDo you want to delete another? [N] \nEnter the pipename to delete: \n" +
           Entry("bob", "host=h dbname=d", "pipeB", "qzarch") +
           "Are you sure you want to delete it? [N] \n*** Deleted ***\n" + Entry("bob", "host=h dbname=d", "pipeB") +
           "\nDo you want to delete another? [N] There is no data.\n",
       {}, 0},
      {"delete by a part of a name deletes nothing", two, {"-d"}, "7201\nright\npipe\nn\n",
       kAdmin + "\nEnter the pipename to delete: There is no such pipename [pipe].\n"
                "\nDo you want to delete another? [N] " +
           kHead + Entry("ann", "local", "pipeA") + kDash + Entry("bob", "host=h dbname=d", "pipeB", "qzarch"),
       two, 0},
      {"delete with the wrong password", two, {"-d"}, "7201\nwrong\npipeA\ny\n",
       kAdmin + "Login failed(3121).\n", two, 1},
      {"no arguments", two, {}, "", kUsage, two, 255},
      {"unknown switch", two, {"-q"}, "", "Unknown switch: [-q]\n" + kUsage, two, 255},
      {"unknown option before a command", two, {"stray", "-l"}, "",
       "Unknown Option: stray\n" + kHead + Entry("ann", "local", "pipeA") + kDash +
           Entry("bob", "host=h dbname=d", "pipeB", "qzarch"),
       two, 0},
      {"an option missing its argument at the end", two, {"-u", "ann", "-p"}, "",
       "Missing argument: [-p]\n" + kUsage, two, 255},
      {"-l skips the next word", {"missing"}, {"-l", "-u"}, "", "PrintDBLoginData() Failed...(6003)\n",
       {"missing"}, 1},
      {"-u after a command selects nothing", two, {"-l", "x", "-u", "eve", "-p", "epw"}, "",
       kHead + Entry("ann", "local", "pipeA") + kDash + Entry("bob", "host=h dbname=d", "pipeB", "qzarch"), two, 0},
      {"-c before -u writes the script", {"missing"}, {"-c", "-i", "QZSVR00001", "-u", "eve"}, "", kScriptDone,
       {"missing"}, 0},
      {"-u before -c writes the script", {"missing"}, {"-u", "eve", "-c", "-i", "QZSVR00001"}, "", kScriptDone,
       {"missing"}, 0},
      {"a later command wins", two, {"-d", "-l"}, "",
       kHead + Entry("ann", "local", "pipeA") + kDash + Entry("bob", "host=h dbname=d", "pipeB", "qzarch"), two, 0},
      {"another -d option does nothing", two, {"-dx"}, "", "", two, 0},
      {"server id with a quote refused", {"missing"}, {"-c", "-i", "QZ'X"}, "",
       "ERROR>> The server id must be 1 to 10 letters, digits or '_': [QZ'X]\n", {"missing"}, 1},
      {"server id of 11 characters refused", {"missing"}, {"-c", "-i", "QZSVR000011"}, "",
       "ERROR>> The server id must be 1 to 10 letters, digits or '_': [QZSVR000011]\n", {"missing"}, 1},
      {"a port that is no number", {"missing"}, {"-c", "-i", "QZSVR00001", "-h", "72o1"}, "",
       "Not a port number: -h [72o1]\n" + kUsage, {"missing"}, 255},
  };
  for (const Case& c : cases) {
    // Names the row in each failure message, since the rows share the same checks.
    SCOPED_TRACE(c.what);
    // Without this wrapper a failed setup would only end SetEntries, and the row would run on a
    // wrong file.
    ASSERT_NO_FATAL_FAILURE(SetEntries(c.before));
    // A script left by an earlier row is removed, so each row starts without one.
    std::remove((ProgramDir() + "/sql/qzsvinst.sql").c_str());
    const ToolRun r = RunTool(c.args, c.typed);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Entries(), c.after);
  }
  // The password reached the check as typed, with the port.
  const ToolRun r = RunTool({"-x"}, "7201\nright\n");
  // The status and output of this run are not checked: the last row left no login.dat to list. The
  // administrator check is asked before the file is read, so it is recorded all the same.
  ASSERT_EQ(r.checks.size(), 1u);
  EXPECT_EQ(r.checks[0].first, 7201u);
  EXPECT_EQ(r.checks[0].second, "right");
  // login.dat stays private to its owner.
  ASSERT_NO_FATAL_FAILURE(SetEntries({"missing"}));
  // login.dat has to be created by the tool itself here, since the mode of the new file is what is
  // tested.
  EXPECT_EQ(RunTool({"-u", "ann", "-p", "apw"}, "").status, 0);
  struct stat st;
  ASSERT_EQ(stat(LoginDat().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No password reached the log.
  EXPECT_EQ(qztest::ReadFile(ProgramDir() + "/logs/tools.log").find("apw"), std::string::npos);
}

// Two runs adding at once both keep their entry: the file's lock orders
// them.
TEST(Svinst, ConcurrentAddsLoseNothing) {
  // This also sets up the program directory before the first fork, so the children inherit it and
  // work on one login.dat instead of each making a directory of its own.
  ASSERT_NO_FATAL_FAILURE(SetEntries({"missing"}));
  std::vector<pid_t> children;
  for (int i = 0; i < 6; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string n = std::to_string(i);
      // Each child uses a pipe name of its own; with the default name all but one would be refused
      // as duplicates.
      const ToolRun r = RunTool({"-u", "u" + n, "-p", "p" + n, "-n", "pipe" + n}, "");
      // _exit ends the child without exit handlers or static destructors, so it neither goes on
      // with the test program nor cleans up what the parent still uses. The tool's status becomes
      // the child's.
      _exit(r.status);
    }
    children.push_back(pid);
  }
  for (pid_t p : children) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    // WEXITSTATUS has a meaning only for a child that ended normally, so that is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> got = Entries();
  // The order in which the children get the lock is not fixed, so the entries are compared sorted.
  std::sort(got.begin(), got.end());
  std::vector<std::string> want;
  for (int i = 0; i < 6; ++i) want.push_back("u" + std::to_string(i) + "|p" + std::to_string(i) + "|local||pipe" + std::to_string(i));
  EXPECT_EQ(got, want);
}

// The script's lines without the day rows, per database kind, against the
// golden files; the day rows against the C library's calendar.
TEST(Svinst, ScriptPerDatabaseKind) {
  struct Kind {
    // The value for -db. "MSSQL" shows that case does not matter, and "other" that an unknown kind
    // gives the oracle script.
    const char* option;
    const char* golden;
    // What closes a statement in this kind of script: a semicolon, a bare line end, or "@" for
    // db2.
    const char* endMark;
  } kinds[] = {{"oracle", "oracle", ";\n"}, {"MSSQL", "mssql", "\n"}, {"sybase", "sybase", "\n"},
               {"db2", "db2", "@\n"},      {"other", "oracle", ";\n"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.option);
    const std::string path = ProgramDir() + "/sql/qzsvinst.sql";
    // Without this, a run that wrote nothing could pass with the script of the kind before.
    std::remove(path.c_str());
    const ToolRun r = RunTool({"-c", "-i", "QZSVR00042", "-h", "7201", "-m", "7100", "-db", k.option}, "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kScriptDone);
    const std::string script = qztest::ReadFile(path);
    // Cut the day rows out: they follow the head rows, one statement each.
    const std::string dayStart = "insert into cal (svrid, caldtime, dayofweek) values ('QZSVR00042', '";
    // The first day row marks where the head of the script ends; without one the positions below
    // would mean nothing, so the test stops.
    const std::size_t first = script.find(dayStart);
    ASSERT_NE(first, std::string::npos);
    std::size_t at = first;
    int rows = 0;
    std::string wrong;
    // One year before the fixed 2024 up to nine years after it.
    for (int y = 2023; y <= 2033; ++y) {
      for (int yday = 0;; ++yday) {
        struct tm t {};
        t.tm_year = y - 1900;
        // The month stays January and the day simply counts on; timegm carries it over. With yday
        // 31 the date is January 32, which becomes February 1, so leap years need no rule here.
        t.tm_mday = 1 + yday;
        const time_t when = timegm(&t);
        struct tm d {};
        gmtime_r(&when, &d);
        // The first day that falls into the next year ends the loop, after 365 or 366 rows.
        if (d.tm_year != y - 1900) break;
        char want[200];
        // tm_wday counts from 0 for Sunday while the script counts from 1: 2023-01-01, a Sunday,
        // is written with '1' and the Saturday after it with '7'.
        std::snprintf(want, sizeof want, "%s%04d-%02d-%02d 00:00:00', '%d')%s", dayStart.c_str(), y, d.tm_mon + 1,
                      d.tm_mday, d.tm_wday + 1, k.endMark);
        // Only the first wrong row is kept, with what the script has at that place. One missing
        // row would otherwise shift all the later ones and report thousands of failures.
        if (script.compare(at, std::strlen(want), want) != 0 && wrong.empty())
          wrong = want + std::string(" at ") + script.substr(at, 120);
        at += std::strlen(want);
        ++rows;
      }
    }
    EXPECT_EQ(wrong, "");
    // Eleven years of 365 days are 4015, and the leap days of 2024, 2028 and 2032 make 4018.
    EXPECT_EQ(rows, 4018);
    // What remains is the head and whatever follows the last day row. An extra or misplaced day
    // row would stay in this text and show up against the golden file.
    const std::string rest = script.substr(0, first) + script.substr(at);
    EXPECT_EQ(rest, qztest::ReadFile(qztest::SourceDir() + "/tests/golden/tools/qzsvinst_" + k.golden + ".sql"));
  }
}

TEST(Svinst, ScriptFailuresLeaveNoScript) {
  const std::string path = ProgramDir() + "/sql/qzsvinst.sql";
  // The host has no address: the incomplete script is removed.
  SvinstIO noAddress;
  noAddress.host = [](std::string* name, std::string*) {
    *name = "lonely";
    return std::uint32_t{QZ_NO_SUCH_ENTRY};
  };
  ToolRun r = RunTool({"-c", "-i", "QZSVR00042"}, "", &noAddress);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Generating Server Information....\nERROR>> Server Registration has failed...(1210)\n");
  EXPECT_FALSE(std::filesystem::exists(path));
  // No directory for the script.
  std::filesystem::rename(ProgramDir() + "/sql", ProgramDir() + "/sql.away");
  r = RunTool({"-c", "-i", "QZSVR00042"}, "");
  // The directory is moved back before the checks, so the cases that follow find it again even
  // when one of these fails.
  std::filesystem::rename(ProgramDir() + "/sql.away", ProgramDir() + "/sql");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR>> Cannot create ./sql/qzsvinst.sql\n");
}

// The nine markers of the catalogue text are the only thing filled, each
// with a quoted literal; any other count is refused.
TEST(Svinst, RegistrationStatementFill) {
  // The fourth value contains a quote, to show the doubling inside a full statement. The third is
  // the server id without its last three characters.
  const std::string values[9] = {"QZSVR00001", "M", "QZSVR00", "o'host", "10.0.0.1", "7201", "7100", "A", "QZSVR00001"};
  std::string sql;
  // The "%d%%" at the end must come out as it went in. It would not if the text were used as a
  // printf format, where "%%" turns into "%" and "%d" takes an argument.
  EXPECT_EQ(qztools::FillRegistration("v(%s,%s,%s,%s,%s,%s,%s,%s,%s) like '%d%%'", values, &sql), 0u);
  EXPECT_EQ(sql,
            "v('QZSVR00001','M','QZSVR00','o''host','10.0.0.1','7201','7100','A','QZSVR00001') like '%d%%'");
  // Eight markers, one too few; ten are tried below. In both cases a statement with values in the
  // wrong columns must not come about.
  EXPECT_EQ(qztools::FillRegistration("v(%s,%s,%s,%s,%s,%s,%s,%s)", values, &sql),
            static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  // The refusal also clears the string, which still held the statement of the first call.
  EXPECT_EQ(sql, "");
  EXPECT_EQ(qztools::FillRegistration("v(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)", values, &sql),
            static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  // A null text, as for a catalogue without the entry, has a code of its own, different from that
  // of a malformed text.
  EXPECT_EQ(qztools::FillRegistration(nullptr, values, &sql), static_cast<std::uint32_t>(QZ_NO_SUCH_ENTRY));
  // Quotes are doubled one by one, so two in a row become four.
  EXPECT_EQ(qztools::SqlLiteral("a'b''c"), "'a''b''''c'");
}

// The copy of the system files: macros filled in the target paths (the
// first of each), existing targets kept, a target that cannot be written
// fails the command while the other files are copied.
TEST(Svinst, CopySystemFiles) {
  const std::string src = ProgramDir() + "/qzserver";
  const std::string home = ProgramDir() + "/home";
  // The tree is built afresh, so the listing holds only the files named here.
  std::filesystem::remove_all(src);
  std::filesystem::create_directories(src + "/%DOMAINID%/conf");
  std::filesystem::create_directories(src + "/web/%DOMAINID%%DOMAINID%");
  std::filesystem::create_directories(src + "/blocked");
  qztest::WriteFile(src + "/%DOMAINID%/conf/%SERVERID%.ini", "server ini\n");
  // The directory name holds the same macro twice, to show that only the first is filled.
  qztest::WriteFile(src + "/web/%DOMAINID%%DOMAINID%/index.html", "index\n");
  qztest::WriteFile(src + "/kept.txt", "new\n");
  qztest::WriteFile(src + "/blocked/file.txt", "blocked\n");
  qztest::WriteFile(home + "/kept.txt", "old\n");
  // "blocked" is a file in the home: nothing can be made below it.
  qztest::WriteFile(home + "/blocked", "a file\n");

  // The id is split into QZDOM01 for "%DOMAINID%" and 007 for "%SERVERID%".
  ToolRun r = RunTool({"-w", "QZDOM01007"}, "");
  EXPECT_EQ(r.status, 1) << r.out;
  std::vector<std::string> lines;
  std::stringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // The order of the directory listing is not fixed, so both sides are sorted before they are
  // compared.
  std::sort(lines.begin(), lines.end());
  // There is no line for "blocked/file.txt", since a failed copy is reported in the server log. In
  // the output it shows only through the last line, with 1000 as the code of that copy.
  const std::vector<std::string> want = {
      "CopySystemFiles failed = 1000",
      home + "/QZDOM01/conf/007.ini copied successfully.",
      home + "/kept.txt already exist. Not copied",
      home + "/web/QZDOM01%DOMAINID%/index.html copied successfully.",
  };
  std::vector<std::string> sortedWant = want;
  std::sort(sortedWant.begin(), sortedWant.end());
  EXPECT_EQ(lines, sortedWant);
  EXPECT_EQ(qztest::ReadFile(home + "/QZDOM01/conf/007.ini"), "server ini\n");
  // The content proves that the existing file was left alone, not just that the message says so.
  EXPECT_EQ(qztest::ReadFile(home + "/kept.txt"), "old\n");
  // A second run copies nothing: everything is there (the blocked file
  // still fails).
  r = RunTool({"-w", "QZDOM01007"}, "");
  // The files of the first run now count as existing, so a repeated run does no harm to a home
  // already set up.
  EXPECT_EQ(r.out.find("copied successfully"), std::string::npos) << r.out;

  // The default server id; without a source tree the command fails.
  std::filesystem::remove_all(src);
  r = RunTool({"-w"}, "");
  // 1001 is the code for a source directory that is not there; the note about the default id comes
  // before the copy is tried.
  EXPECT_EQ(r.out, "ServerID doesn't specified, so 0000001001 will be used.\nCopySystemFiles failed = 1001\n");
  EXPECT_EQ(r.status, 1);
  std::filesystem::create_directories(src + "/%SERVERID%");
  qztest::WriteFile(src + "/%SERVERID%/a.txt", "a\n");
  r = RunTool({"-w"}, "");
  // The default id 0000001001 has 001 as its server part, which fills the directory name. Status 0
  // also shows that the earlier failure came from the source tree and not from the id.
  EXPECT_EQ(r.out, "ServerID doesn't specified, so 0000001001 will be used.\n" + home +
                       "/001/a.txt copied successfully.\n");
  EXPECT_EQ(r.status, 0);
  // A server id that could leave the home is refused.
  r = RunTool({"-w", "../x"}, "");
  EXPECT_EQ(r.status, 1);
}

// Checks the exact bytes of the shutdown file, then that the file is written in full or a code is
// returned.
TEST(Shdnmon, ShutdownFileBytes) {
  // For the graceful kind the number is not used: 5 still gives "infinite".
  EXPECT_EQ(qztools::ShutdownFileText(qztools::ShutdownKind::kGraceful, 5), "infinite");
  // A grace period is right-aligned in ten characters, so 30 has eight spaces before it and
  // 999999999, with nine digits, has one.
  EXPECT_EQ(qztools::ShutdownFileText(qztools::ShutdownKind::kGracePeriod, 30), "        30");
  EXPECT_EQ(qztools::ShutdownFileText(qztools::ShutdownKind::kGracePeriod, 0), "         0");
  EXPECT_EQ(qztools::ShutdownFileText(qztools::ShutdownKind::kGracePeriod, 999999999), " 999999999");
  qztest::TempDir dir;
  EXPECT_EQ(qztools::WriteShutdownFile(dir.file("qzserd.shutdown"), "infinite"), 0u);
  EXPECT_EQ(qztest::ReadFile(dir.file("qzserd.shutdown")), "infinite");
  // Only the file itself is left: the temporary name was renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
            1);
  // The directory is not made on the way; a path without one gives the code for a file that cannot
  // be created.
  EXPECT_EQ(qztools::WriteShutdownFile(dir.file("no/such/dir/qzserd.shutdown"), "infinite"),
            static_cast<std::uint32_t>(QZ_CANNOT_CREATE_FILE));
}

}  // namespace
