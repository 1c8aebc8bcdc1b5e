// Starts the real qzoraexe daemon (from QZ_BIN_DIR) for a benchmark program,
// logged in to the PostgreSQL cluster named by QZ_TEST_PGDSN, in FIFO or in
// socket mode of the DB channel, and points this process's CDConnection
// defaults at it. One program directory serves the whole process (the
// runtime keeps the first one it sees); Start may be called again to switch
// the mode: the running daemons are ended first.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "listen_wait.h"
#include "common/runtime/cipher_keys.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/support/file_store.h"
#include "server/support/login_data.h"
#include "server/support/server_info.h"

namespace qzbench {

// This server's record (type 'M', the id given) in the program directory,
// where this process reads it; false with the reason otherwise.
inline bool WriteServerRecord(const char* id, std::string* why) {
  SERVERINFO me;
  std::memset(&me, 0, sizeof me);
  std::snprintf(me.szServerID, sizeof me.szServerID, "%s", id);
  me.Type = 'M';
  if (WriteServerInfoToFile(1, &me) == 0) return true;
  *why = "cannot write the server record";
  return false;
}

// The blank record set of each table (its columns, no row), fetched
// through the running adapter and saved where the engine of this process
// looks for it; false with the reason otherwise.
inline bool WriteBlankRecordSets(std::initializer_list<const char*> tables, std::string* why) {
  CDConnection c;
  if (c.OpenSession(nullptr) != 0) {
    *why = "no session";
    return false;
  }
  bool ok = true;
  for (const char* t : tables) {
    ULONG n = 0;
    CDRecordSet* rs = nullptr;
    char saved[QZ_PATH_BUFFER_SIZE] = "", blank[QZ_PATH_BUFFER_SIZE] = "";
    ok = c.Execute((std::string("select * from ") + t + " where 1 = 0").c_str(), &n, &rs) == 0 && rs != nullptr &&
         rs->Save(saved) == 0;
    delete rs;
    GetBlankRSFileName(t, blank);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(blank).parent_path(), ec);
    if (!ok || std::rename(saved, blank) != 0) {
      *why = std::string("blank record set of ") + t + " cannot be written";
      ok = false;
      break;
    }
  }
  c.CloseSession();
  return ok;
}

// The libpq connection string of the cluster's archive database (qzarch):
// QZ_TEST_PGDSN with its database changed; "" when it names no database qz.
inline std::string ArchiveDsn() {
  std::string dsn = PgDsn() != nullptr ? PgDsn() : "";
  const std::size_t at = (dsn + " ").find("dbname=qz ");
  if (at == std::string::npos) return "";
  return dsn.replace(at, 9, "dbname=qzarch");
}

class AdapterLauncher {
 public:
  AdapterLauncher() = default;
  AdapterLauncher(const AdapterLauncher&) = delete;
  AdapterLauncher& operator=(const AdapterLauncher&) = delete;
  ~AdapterLauncher() {
    Stop();
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Starts the daemon with ulSessions database sessions, serving at most
  // ulChannels channels at once, and waits (up to 30 s) until it answers;
  // false with the reason in *why otherwise.
  bool Start(bool bFifo, std::uint32_t ulSessions, std::string* why, std::uint32_t ulChannels = 4) {
    if (!HaveEnvironment(why)) return false;
    Stop();
    if (dir_.empty() && !Prepare(why)) return false;
    std::uint32_t port = bFifo ? 7601 : qzbench::FreePort();
    std::ofstream ini(dir_ + "/server.ini", std::ios::trunc);
    ini << "[SERVER]\nHOME=" << dir_ << "/home\nTEMP=" << dir_ << "/tmp\n"
        << "[system]\nNUM_DB_CONNECTION=" << ulSessions << "\nNUM_THREAD_CONNECTION=" << ulChannels << "\n"
        << "TOTAL_MAX_COUNT_PER_ROWSET=100000\nHARD_LIMIT_PER_ROWSET_FOR_ALL=1000000\n";
    if (!bFifo) ini << "[DBIPC]\nUseSocket=TRUE\npublicpipe=" << port << "\n";
    ini.close();
    std::string exe = std::string(BinDir()) + "/qzoraexe";
    std::string count = std::to_string(ulSessions);
    pid_t pid = fork();
    if (pid == 0) {
      int log = open((dir_ + "/adapter.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      execl(exe.c_str(), exe.c_str(), "-c", count.c_str(), "-d", "1", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      *why = "qzoraexe did not start (see " + dir_ + "/adapter.out)";
      return false;
    }
    if (!bFifo && !WaitForListener(static_cast<std::uint16_t>(port))) {
      *why = "qzoraexe did not listen (see " + dir_ + "/adapter.out)";
      return false;
    }
    SetDefaultDBConnectionType(bFifo, 1, port);
    SetDBPipePort(0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    CDConnection probe;
    while (probe.TestSession(nullptr) != 0) {
      if (std::chrono::steady_clock::now() > end) {
        *why = "qzoraexe did not answer";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // Beside the adapter that Start started in socket mode, a second one on
  // the archive pipe "archivepipe" over the cluster's archive database
  // (qzarch), as `make run` starts it: its login entry, server.ini [SERVER]
  // ArchivePipe and its port in [DBIPC]; waits until it listens. False with
  // the reason otherwise.
  bool StartArchive(std::uint32_t ulSessions, std::string* why) {
    const std::string archiveDsn = ArchiveDsn();
    if (dir_.empty() || archiveDsn.empty()) {
      *why = "no adapter started, or QZ_TEST_PGDSN names no database qz";
      return false;
    }
    DBLOGINDATA entries[2];
    std::memset(entries, 0, sizeof entries);
    std::snprintf(entries[0].szConnStr, sizeof entries[0].szConnStr, "%s", PgDsn());
    std::snprintf(entries[0].szPipeName, sizeof entries[0].szPipeName, "%s", "publicpipe");
    std::snprintf(entries[1].szConnStr, sizeof entries[1].szConnStr, "%s", archiveDsn.c_str());
    std::snprintf(entries[1].szPipeName, sizeof entries[1].szPipeName, "%s", "archivepipe");
    if (WriteLoginDataList(entries, 2) != 0) {
      *why = "login data cannot be written";
      return false;
    }
    const std::uint16_t port = FreePort();
    const std::string ini = dir_ + "/server.ini";
    if (!IniInsert(ini, "DBIPC", "archivepipe=" + std::to_string(port) + "\n", why) ||
        !IniInsert(ini, "SERVER", "ArchivePipe=archivepipe\n", why))
      return false;
    const std::string exe = std::string(BinDir()) + "/qzoraexe", count = std::to_string(ulSessions);
    const pid_t pid = fork();
    if (pid == 0) {
      const int log = open((dir_ + "/archive-adapter.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      execl(exe.c_str(), exe.c_str(), "-p", "archivepipe", "-c", count.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !WaitForListener(port)) {
      *why = "the archive adapter did not start (see " + dir_ + "/archive-adapter.out)";
      return false;
    }
    return true;
  }

  // The adapter in FIFO mode for an engine of this process: Start with
  // `sessions` sessions, then the temporary folder and the shipped query
  // catalogue in the program directory. False with the reason, which is
  // also printed, otherwise.
  bool StartForEngine(std::uint32_t ulSessions, std::string* why) {
    if (!Start(true, ulSessions, why) || !CopyShipped(dir_, {"dat/qzquery.dat"}, why)) {
      Complain(*why);
      return false;
    }
    std::filesystem::create_directories(dir_ + "/tmp");
    return true;
  }

  // Ends every process below this one (the detached daemons come back to it
  // as their subreaper).
  void Stop() {
    for (int round = 0; round < 100; ++round) {
      std::vector<pid_t> pids = Descendants();
      if (pids.empty()) break;
      for (pid_t p : pids) kill(p, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
  }

  const std::string& Dir() const { return dir_; }

 private:
  // Program directory with the substitution file and the login entry.
  bool Prepare(std::string* why) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    char tmpl[] = "/tmp/qzbench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      *why = "no program directory";
      return false;
    }
    dir_ = tmpl;
    mkdir((dir_ + "/dat").c_str(), 0700);
    std::ifstream shipped(std::string(BinDir()) + "/dat/qzorafunc.dat", std::ios::binary);
    std::ofstream func(dir_ + "/dat/qzorafunc.dat", std::ios::binary);
    if (shipped) {
      func << shipped.rdbuf();
    } else {
      func << "#define $$QZ_AS_INT \"AS NUMERIC\"\n";
    }
    func.close();
    setenv("CORVANE", dir_.c_str(), 1);
    setenv("CORVANEDIR", dir_.c_str(), 1);
    // FIFO names of the channel are taken relative to the program directory.
    if (chdir(dir_.c_str()) != 0) {
      *why = "cannot enter the program directory";
      return false;
    }
    // The installation's cipher keys, which the login data is enciphered
    // under; this process writes it with them.
    const std::string keyFile = dir_ + "/dat/qzcipher.key";
    if (QZCreateCipherKeyFile(keyFile.c_str()) != 0) {
      *why = "cipher key file cannot be made";
      return false;
    }
    QZSetCipherKeyFile(keyFile.c_str());
    DBLOGINDATA entry;
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.szConnStr, sizeof entry.szConnStr, "%s", PgDsn());
    std::snprintf(entry.szPipeName, sizeof entry.szPipeName, "%s", "publicpipe");
    if (WriteLoginDataList(&entry, 1) != 0) {
      *why = "login data cannot be written";
      return false;
    }
    return true;
  }

  static std::vector<pid_t> Descendants() {
    std::map<pid_t, pid_t> parent;
    if (DIR* d = opendir("/proc")) {
      while (dirent* e = readdir(d)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(f, line);
        std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (state != 'Z') parent[pid] = ppid;
      }
      closedir(d);
    }
    std::vector<pid_t> out, frontier = {getpid()};
    while (!frontier.empty()) {
      std::vector<pid_t> next;
      for (auto& [pid, ppid] : parent) {
        for (pid_t p : frontier) {
          if (ppid == p) next.push_back(pid);
        }
      }
      out.insert(out.end(), next.begin(), next.end());
      frontier = next;
    }
    return out;
  }

  std::string dir_;
};

}  // namespace qzbench
