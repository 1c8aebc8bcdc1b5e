// A server information file prepared beside the old one and put in its
// place: readers find the old records until the rename, the new ones after
// it, and a failed rename leaves the old file. Each case runs in a child
// process because the program directory is kept once per process.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/support/server_info.h"
#include "server/support/server_info_testing.h"
#include "support/qztest.h"

namespace {

SERVERINFO Server(const char* id, const char* name, char type) {
  SERVERINFO s;
  std::memset(&s, 0, sizeof s);
  std::strcpy(s.szServerID, id);
  std::strcpy(s.szServerName, name);
  std::strcpy(s.szIPAddress, "127.0.0.1");
  s.Type = type;
  s.Status = QZ_SERVER_STATUS_ALIVE;
  return s;
}

class ServerInfoInstall : public ServerInfoProgramDir {
 protected:
  // The names of the records a reader of the file finds.
  static std::string Names() {
    ULONG count = 0;
    LPSERVERINFO list = nullptr;
    if (GetServerInfo(&count, &list) != 0) return "(unreadable)";
    std::string names;
    for (ULONG i = 0; i < count; ++i) names += std::string(names.empty() ? "" : " ") + list[i].szServerName;
    VyFree(list);
    return names;
  }

  SERVERINFO master_ = Server("0000000001", "main", 'M');
  SERVERINFO peer_ = Server("0000000002", "peer", 'S');
};

TEST_F(ServerInfoInstall, ReadersFindTheOldFileUntilTheNewOneIsPutInPlace) {
  const std::string info = dir_.file("dat/svrinfo.dat");
  InProgramDir([&] {
    ASSERT_EQ(WriteServerInfoToFile(1, &master_), 0u);
    SERVERINFO both[2] = {master_, peer_};
    char prepared[257] = "";
    ASSERT_EQ(PrepareServerInfo(2, both, prepared), 0u);
    EXPECT_EQ(std::string(prepared).rfind(info + ".", 0), 0u) << prepared;
    struct stat st{};
    ASSERT_EQ(::stat(prepared, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Names(), "main");
    ASSERT_EQ(InstallServerInfo(prepared), 0u);
    EXPECT_EQ(Names(), "main peer");
    EXPECT_NE(::stat(prepared, &st), 0);
    // Two prepared files have names of their own.
    char a[257] = "", b[257] = "";
    ASSERT_EQ(PrepareServerInfo(1, &master_, a), 0u);
    ASSERT_EQ(PrepareServerInfo(1, &master_, b), 0u);
    EXPECT_STRNE(a, b);
    ASSERT_EQ(InstallServerInfo(b), 0u);
    ::unlink(a);
    EXPECT_EQ(Names(), "main");
  });
}

TEST_F(ServerInfoInstall, AFileThatCannotBePutInPlaceLeavesTheOldOne) {
  InProgramDir([&] {
    ASSERT_EQ(WriteServerInfoToFile(1, &master_), 0u);
    EXPECT_EQ(InstallServerInfo(dir_.file("dat/svrinfo.dat.missing").c_str()), static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE));
    EXPECT_EQ(Names(), "main");
    // A directory in the way of the prepared file: nothing is left behind.
    char prepared[257] = "";
    SERVERINFO one[1] = {peer_};
    ::mkdir((dir_.file("dat/svrinfo.dat.") + std::to_string(::getpid()) + ".3").c_str(), 0755);
    ASSERT_EQ(PrepareServerInfo(1, one, prepared), 0u);  // serial 1
    ::unlink(prepared);
    ASSERT_EQ(PrepareServerInfo(1, one, prepared), 0u);  // serial 2
    ::unlink(prepared);
    EXPECT_EQ(PrepareServerInfo(1, one, prepared), static_cast<std::uint32_t>(QZ_CANNOT_CREATE_FILE));
    EXPECT_STREQ(prepared, "");
    EXPECT_EQ(Names(), "main");
  });
}

}  // namespace
