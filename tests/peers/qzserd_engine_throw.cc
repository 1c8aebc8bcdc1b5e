// A handler of the test qzserd that throws, for the tests of the engine
// service's exception guard. No engine command can be made to throw from
// outside, so the test program is linked with the linker's --wrap for the
// handler of 96117 (svStartInstance; see tests/CMakeLists.txt): the
// command table's entry reaches ThrowingStartInstance, which hands every
// request to the real handler, except while the file "_TEST_ENGINE_THROW"
// lies in the program directory (looked for at every command, with a stat
// of its own: the debug switches are seen only within a second). Then it reads the request message, writes a line in the
// thread's live log, as an engine operation does while it works, and
// throws, so the exception leaves a handler after the request was read and
// goes through the real switch and entry of object code 96. The production qzserd has
// no such file check and no wrapped handler.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "common/net/netmng.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qztypes.h"
#include "server/dbo/server_util.h"
#include "server/support/qzlog.h"
#include "server/support/server_info.h"

// The real handler and its wrapper, by their linker names
// (qzengsvc::svStartInstance).
std::uint32_t RealStartInstance(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP)
    __asm__("__real__ZN8qzengsvc15svStartInstanceER7CNetMngmP11_SERVERINFOPKc");
std::uint32_t ThrowingStartInstance(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP)
    __asm__("__wrap__ZN8qzengsvc15svStartInstanceER7CNetMngmP11_SERVERINFOPKc");

std::uint32_t ThrowingStartInstance(CNetMng& net, ULONG ulCommand, SERVERINFO* lpServerInfo, const char* szClientIP) {
  struct stat st;
  const std::string flag = std::string(GetBinDir()) + "/_TEST_ENGINE_THROW";
  if (::stat(flag.c_str(), &st) != 0) return RealStartInstance(net, ulCommand, lpServerInfo, szClientIP);
  (void)net.RealRecvData();
  char live[257] = "";
  GetLiveLogFileName(live);
  if (FILE* f = live[0] != '\0' ? std::fopen(live, "a") : nullptr) {
    std::fprintf(f, "96117 throws\n");
    std::fclose(f);
  }
  throw std::runtime_error("test exception inside the handler of 96117");
}
