// A host of the client library as a web tier is one: it walks a short road
// through Dispatch and prints nothing itself, so that whatever reaches its
// standard output or standard error was written by the library.
//
//   client_road LOG_DIR REPORT HOST PORT SERVER_ID LOGIN PASSWORD PROCESS WORKITEM BAD_PROCESS
//
// The road: the library's log directory set (TavikSetSALogPath), a login,
// the seven files of a work item of a process that does not exist
// (BAD_PROCESS) and of one that does (PROCESS, WORKITEM), the instance's
// two files downloaded from SERVER_ID, the logout. REPORT receives one line
// per call, "<API name> <code> <output count>", and after them one line per
// file path the calls handed back, "file <path> <there>", <there> 1 when the
// file was there before the logout, else 0. The exit status is 0 when every
// call could be made (whatever its code), 2 for wrong arguments.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/dispatcher/disp_param.h"
#include "client/dispatcher/dispatcher.h"

namespace {

struct Answer {
  long rc = 0;
  std::vector<std::string> out;
};

Answer Call(const char* name, const std::vector<std::string>& values) {
  std::vector<tagParamInfo> in;
  for (const std::string& v : values) in.push_back({nullptr, const_cast<char*>(v.c_str()), 0});
  long n = 0;
  tagParamInfo* out = nullptr;
  Answer a;
  a.rc = Dispatch(name, static_cast<long>(in.size()), in.empty() ? nullptr : in.data(), &n, &out, false);
  if (out != nullptr) {
    for (long i = 0; i < n; ++i) a.out.push_back(out[i].szValue != nullptr ? out[i].szValue : "");
    CDispUtil::FreeParams(out, n);
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 11) return 2;
  const std::string logDir = argv[1], host = argv[3], port = argv[4], server = argv[5], login = argv[6],
                    password = argv[7], process = argv[8], witem = argv[9], badProcess = argv[10];
  FILE* report = std::fopen(argv[2], "w");
  if (report == nullptr) return 2;
  std::vector<std::string> files;
  auto note = [&](const char* name, const Answer& a) {
    std::fprintf(report, "%s %ld %zu\n", name, a.rc, a.out.size());
  };

  note("TavikSetSALogPath", Call("TavikSetSALogPath", {logDir}));
  const Answer login1 = Call("TavikLogin", {host, port, login, password, "TRUE"});
  note("TavikLogin", login1);
  const std::string session = login1.out.size() == 2 ? login1.out[1] : "";
  // Opening (options 1) a work item of an instance that is not there fails
  // (4032): the library's failure line goes to its log.
  note("TavikGetWorkitemInfoEx", Call("TavikGetWorkitemInfoEx", {session, badProcess, "1", "FALSE", "1"}));
  const Answer info = Call("TavikGetWorkitemInfoEx", {session, process, witem, "FALSE", "0"});
  note("TavikGetWorkitemInfoEx", info);
  files.insert(files.end(), info.out.begin(), info.out.end());
  const Answer download = Call("TavikDownloadProcess", {session, server, process, "0", "F", "0"});
  note("TavikDownloadProcess", download);
  files.insert(files.end(), download.out.begin(), download.out.end());
  std::vector<int> there;
  for (const std::string& f : files) {
    struct stat st {};
    there.push_back(::stat(f.c_str(), &st) == 0 ? 1 : 0);
  }
  note("TavikLogout", Call("TavikLogout", {session}));
  for (std::size_t i = 0; i < files.size(); ++i) std::fprintf(report, "file %s %d\n", files[i].c_str(), there[i]);
  std::fclose(report);
  return 0;
}
