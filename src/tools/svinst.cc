// qzsvinst: the command line and the commands it selects.
#include <openssl/crypto.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/net/pipe_sock.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "server/support/qzlog.h"
#include "tools/svinst.h"

namespace qztools {
namespace {

enum class Command { kNone, kAdd, kList, kListPasswords, kDelete, kNothing, kScript, kCopy };

constexpr const char* kDefaultServerID = "0000001001";
constexpr const char* kScriptPath = "./sql/qzsvinst.sql";

void PrintUsage(std::FILE* out) {
  static const char* const kLines[] = {
      "\nUsage:",
      "    // Create an entry in login.dat",
      "    qzsvinst -u username -p password <-t connection_string> <-n pipename>",
      "             <-dn database name>",
      "",
      "    // Display all entries in login.dat",
      "    qzsvinst -l",
      "",
      "    // Delete an entry from login.dat",
      "    qzsvinst -d",
      "",
      "    // Generate qzsvinst.sql file",
      "    qzsvinst -c -i serverid -h serverport -m iscport -db [oracle | mssql | db2]",
      "             <-t connection_string>",
      "",
      "    // Copy web related files to the qzserver directory",
      "    qzsvinst -w serverid",
  };
  for (const char* line : kLines) std::fprintf(out, "%s\n", line);
}

// A port value: decimal digits, at most 65535.
bool ParsePort(const char* text, std::uint32_t* port) {
  if (text[0] == '\0' || std::strspn(text, "0123456789") != std::strlen(text) || std::strlen(text) > 5) return false;
  const unsigned long v = std::strtoul(text, nullptr, 10);
  if (v > 65535) return false;
  *port = static_cast<std::uint32_t>(v);
  return true;
}

struct Options {
  Command command = Command::kNone;
  LoginEntryValues entry;
  bool passwordGiven = false;
  ScriptValues script;
  std::string copyServerID = kDefaultServerID;
  bool bad = false;  // an option without its argument, or a bad port
};

// Reads the command line from left to right (see docs/running.md).
Options ParseCommandLine(int argc, char** argv, std::FILE* out) {
  Options o;
  auto select = [&o](Command c) { o.command = c; };
  auto selectIfNone = [&o] {
    if (o.command == Command::kNone) o.command = Command::kAdd;
  };
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      std::fprintf(out, "Unknown Option: %s\n", arg);
      continue;
    }
    // The value of an option that takes one: the next word, never past the
    // end of the line.
    auto value = [&](const char** v) {
      if (i + 1 >= argc) {
        std::fprintf(out, "Missing argument: [%s]\n", arg);
        o.bad = true;
        return false;
      }
      *v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    switch (arg[1]) {
      case 'u':
        if (value(&v)) o.entry.user = v, selectIfNone();
        break;
      case 'p':
        if (value(&v)) o.entry.password = v, o.passwordGiven = true, selectIfNone();
        break;
      case 't':
        if (value(&v)) o.entry.connStr = v, selectIfNone();
        break;
      case 'n':
        if (value(&v)) o.entry.pipe = v, selectIfNone();
        break;
      case 'l':
        if (i + 1 < argc) ++i;
        select(Command::kList);
        break;
      case 'x':
        if (i + 1 < argc) ++i;
        select(Command::kListPasswords);
        break;
      case 'd':
        if (std::strcmp(arg, "-d") == 0) {
          select(Command::kDelete);
        } else if (std::strcmp(arg, "-dn") == 0) {
          if (value(&v)) o.entry.database = v;
        } else if (std::strcmp(arg, "-db") == 0) {
          if (value(&v)) {
            if (strcasecmp(v, "oracle") == 0) o.script.kind = DbKind::kOracle;
            if (strcasecmp(v, "mssql") == 0) o.script.kind = DbKind::kMssql;
            if (strcasecmp(v, "sybase") == 0) o.script.kind = DbKind::kSybase;
            if (strcasecmp(v, "db2") == 0) o.script.kind = DbKind::kDb2;
          }
        } else {
          select(Command::kNothing);
        }
        break;
      case 'c':
        select(Command::kScript);
        break;
      case 'i':
        if (value(&v)) o.script.serverID = v;
        break;
      case 'h':
      case 'm':
        if (value(&v)) {
          std::uint32_t* port = arg[1] == 'h' ? &o.script.serverPort : &o.script.iscPort;
          if (!ParsePort(v, port)) {
            std::fprintf(out, "Not a port number: %s [%s]\n", arg, v);
            o.bad = true;
          }
        }
        break;
      case 'w':
        select(Command::kCopy);
        if (argc < 3 || i + 1 >= argc) {
          std::fprintf(out, "ServerID doesn't specified, so %s will be used.\n", kDefaultServerID);
          o.copyServerID = kDefaultServerID;
        } else {
          o.copyServerID = argv[++i];
        }
        break;
      default:
        std::fprintf(out, "Unknown switch: [%s]\n", arg);
        break;
    }
  }
  return o;
}

// The installation's keys are needed for login.dat: 0 or 1 after the
// program's line about them.
int NeedKeys() { return QZRequireCipherKeys("qzsvinst") == 0 ? 0 : 1; }

int ListFailed(std::FILE* out, std::uint32_t rc) {
  xERR(__FILE__, __LINE__, "PrintDBLoginData() Failed...(%d)\n", rc);
  std::fprintf(out, "PrintDBLoginData() Failed...(%u)\n", rc);
  return 1;
}

}  // namespace

int SvinstMain(int argc, char** argv, SvinstIO& io) {
  try {
    if (argc < 2) {
      PrintUsage(io.out);
      return 255;
    }
    {
      bool isPipe = true;
      std::uint32_t basePort = 7601, daemons = 1;
      CQZTransport::GetConnectionInfo("publicpipe", &isPipe, &basePort, &daemons);
      SetDefaultDBConnectionType(isPipe, daemons, basePort);
    }
    Options o = ParseCommandLine(argc, argv, io.out);
    struct Wipe {
      std::string& s;
      ~Wipe() {
        if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
      }
    } wipe{o.entry.password};
    if (o.bad || o.command == Command::kNone) {
      PrintUsage(io.out);
      return 255;
    }
    std::uint32_t rc = 0;
    switch (o.command) {
      case Command::kNone:
      case Command::kNothing:
        return 0;
      case Command::kAdd:
        if (NeedKeys() != 0) return 1;
        if (!o.passwordGiven || o.entry.password == "-") {
          // The password from the input: typed without echo after a prompt
          // (-u without -p), or the first line (-p -).
          std::string typed;
          const bool ok =
              ReadSecretLine(io.in, io.out, o.passwordGiven ? nullptr : "Enter password: ", kMaxPassword, &typed);
          if (!ok) {
            std::fprintf(io.out, "ERR> MakeLoginInfo Failed. No password of at most %u characters was read\n",
                         static_cast<unsigned>(kMaxPassword));
            return 1;
          }
          o.entry.password.swap(typed);
          if (!typed.empty()) OPENSSL_cleanse(typed.data(), typed.size());
        }
        rc = AddLoginEntry(o.entry, io.out);
        return rc == 0 ? 0 : 1;
      case Command::kList:
        if (NeedKeys() != 0) return 1;
        rc = PrintLoginEntries(false, io.out);
        return rc == 0 ? 0 : ListFailed(io.out, rc);
      case Command::kListPasswords:
        if (NeedKeys() != 0) return 1;
        if (AdministratorCheck(io) != 0) return 1;
        rc = PrintLoginEntries(true, io.out);
        return rc == 0 ? 0 : ListFailed(io.out, rc);
      case Command::kDelete:
        if (NeedKeys() != 0) return 1;
        if (AdministratorCheck(io) != 0) return 1;
        rc = DeleteLoginEntries(io.in, io.out);
        return rc == 0 ? 0 : ListFailed(io.out, rc);
      case Command::kScript:
        if (!ValidServerID(o.script.serverID)) {
          std::fprintf(io.out, "ERROR>> The server id must be 1 to 10 letters, digits or '_': [%s]\n",
                       o.script.serverID.c_str());
          return 1;
        }
        rc = WriteServerScript(kScriptPath, o.script, io);
        if (rc != 0) {
          if (rc == QZ_CANNOT_OPEN_FILE) std::fprintf(io.out, "ERROR>> Cannot create %s\n", kScriptPath);
          return 1;
        }
        std::fprintf(io.out, "All data have been created successfully...\n");
        return 0;
      case Command::kCopy:
        if (!ValidServerID(o.copyServerID)) {
          std::fprintf(io.out, "ERROR>> The server id must be 1 to 10 letters, digits or '_': [%s]\n",
                       o.copyServerID.c_str());
          return 1;
        }
        rc = CopySystemFiles(o.copyServerID.c_str(), io.out);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CopySystemFiles failed = %d\n", rc);
          std::fprintf(io.out, "CopySystemFiles failed = %u\n", rc);
          return 1;
        }
        return 0;
    }
    return 0;
  } catch (const std::exception& e) {
    xERR(__FILE__, __LINE__, "qzsvinst: %s\n", e.what());
    std::fprintf(io.out, "qzsvinst: %s\n", e.what());
    return 1;
  }
}

}  // namespace qztools
