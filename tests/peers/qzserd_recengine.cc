// qzserd with a recording engine on object code 96, for the system tests of
// the queued-command runner: everything of the real program (its
// initialisation, the login, init and queue services) plus an engine entry
// that, for a queued command (no socket, a queue file), appends one line
// "<command> <server port> <server id> <file> <first byte or -1>\n" to
// engine_calls.txt of the program directory, answers the code written in
// engine_answer there (0 when the file is missing) and, when that code is
// not 0, logs the failure with SaveErrorLog as the engine does. A command
// over a connection is closed with 6007. Built as bin/recengine/qzserd so
// that its processes are those of a qzserd.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/net/netmng.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzhost.h"
#include "common/runtime/qzpath.h"
#include "server/coreservice/init_service.h"
#include "server/coreservice/queue_service.h"
#include "server/coreservice/server_init.h"
#include "server/daemon/qzserd.h"
#include "server/login/login_service.h"
#include "server/query/queue_errlog.h"
#include "server/support/service_entry.h"

namespace {

std::string ProgramFile(const char* name) { return std::string(GetBinDir()) + "/" + name; }

const char* Description(ULONG ulCommand) {
  switch (ulCommand) {
    case QZ_ENG_ASYNC_COMPLETE_WITEM: return "Error in CompleteWitem()";
    case QZ_ENG_ASYNC_START_INSTANCE: return "Error in StartInstance()";
    default: return "Error in CreateInstance()";
  }
}

std::uint32_t RecordingEngine(ULONG ulCommand, _jxsocket* pSocket, UWORD uwServerPort, UWORD, SBYTE* pszServerID,
                              SBYTE*, SBYTE* pszFileName) {
  if (pSocket != nullptr) {
    CNetMng net(pSocket);
    net.SendAck(6007);
    net.SocketClose();
    return 6007;
  }
  int first = -1;
  int fd = ::open(pszFileName, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    unsigned char c = 0;
    if (::read(fd, &c, 1) == 1) first = c;
    ::close(fd);
  }
  std::uint32_t answer = 0;
  if (FILE* f = std::fopen(ProgramFile("engine_answer").c_str(), "r")) {
    unsigned long v = 0;
    if (std::fscanf(f, "%lu", &v) == 1) answer = static_cast<std::uint32_t>(v);
    std::fclose(f);
  }
  if (answer != 0) {
    char svr[11] = "";
    char now[kDateTimeExTextSize] = "";
    GetCurrentDateTimeEx(now);
    SaveErrorLog(svr, "", ulCommand, "", now, answer, pszFileName, Description(ulCommand), 0, 0, 0);
  }
  if (FILE* f = std::fopen(ProgramFile("engine_calls.txt").c_str(), "a")) {
    std::fprintf(f, "%lu %u %s %s %d\n", static_cast<unsigned long>(ulCommand), static_cast<unsigned>(uwServerPort),
                 pszServerID != nullptr ? pszServerID : "", pszFileName != nullptr ? pszFileName : "", first);
    std::fclose(f);
  }
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  const bool bVersionOnly = argc > 1 && strncasecmp(argv[1], "-ver", 4) == 0;
  if (!bVersionOnly && QZRequireCipherKeys("qzserd") != 0) return 1;
  SetServiceEntry(kObjCodeLogin, svLoginThread);
  SetServiceEntry(kObjCodeInit, svInitThread);
  SetServiceEntry(kObjCodeQueue, svQueueThread);
  SetServiceEntry(kObjCodeEngine, RecordingEngine);
  return QzserdMain(argc, argv, QZInit);
}
