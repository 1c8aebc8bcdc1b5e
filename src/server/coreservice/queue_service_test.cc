// The queued-command runner without a database: the command of a queue
// file's name, the wait for its writer's lock, and the hand-over to the
// engine's entries. Tests that need a program directory run in a child.
#include "server/coreservice/queue_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

TEST(QueueRunner, TheCommandComesFromTheName) {
  qztest::TempDir dir;
  struct Case {
    std::string name;
    std::uint32_t rc;
    ULONG command;
  };
  const Case cases[] = {
      {dir.file("_qzque_1_2_3_0_96103.qdf"), 0, 96103},
      {dir.file("x_7_96162.qdf"), 0, 96162},
      {dir.file("x_7_40100.qdf"), 0, 40100},
      {dir.file("x_7_9610a.qdf"), QZ_INVALID_VALUE, 0},
      {dir.file("short"), QZ_INVALID_VALUE, 0},
      {"/no/such/dir/x_1_96116.qdf", 0, 96116},  // a file that cannot be opened is not waited for
  };
  for (const Case& c : cases) {
    if (c.name.rfind(dir.path(), 0) == 0) qztest::WriteFile(c.name, "T");
    ULONG command = 1;
    EXPECT_EQ(GetCommandFromFile(&command, c.name.c_str()), c.rc) << c.name;
    EXPECT_EQ(command, c.command) << c.name;
  }
  // A FIFO named like a queue file is refused without waiting for a writer.
  const std::string fifo = dir.file("x_8_96162.qdf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ULONG command = 0;
  EXPECT_EQ(GetCommandFromFile(&command, fifo.c_str()), QZ_INVALID_VALUE);
}

TEST(QueueRunner, WaitsUntilTheWriterReleasesTheFirstByte) {
  qztest::TempDir dir;
  const std::string file = dir.file("w_0_96103.qdf");
  qztest::WriteFile(file, "F");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open(file.c_str(), O_RDWR);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_len = 1;
    if (fd < 0 || fcntl(fd, F_SETLKW, &l) != 0) _exit(1);
    (void)!write(ready[1], "L", 1);
    usleep(1500 * 1000);
    _exit(0);  // the lock goes with the process
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ULONG command = 0;
  EXPECT_EQ(GetCommandFromFile(&command, file.c_str()), 0u);
  EXPECT_EQ(command, 96103u);
  // The runner went on only after the writer had ended.
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, WNOHANG), writer);
  close(ready[0]);
  close(ready[1]);
}

struct Call {
  ULONG command;
  bool socket;
  UWORD port;
  std::string server;
  std::string file;
};
std::vector<Call> g_calls;

std::uint32_t StubEngine(ULONG ulCommand, _jxsocket* pSocket, UWORD uwPort, UWORD, SBYTE* pszServerID, SBYTE*,
                         SBYTE* pszFileName) {
  g_calls.push_back({ulCommand, pSocket != nullptr, uwPort, pszServerID, pszFileName});
  return ulCommand == 96162 ? 7777u : 0u;
}
std::uint32_t StubRows(ULONG ulCommand, _jxsocket*, UWORD, UWORD, SBYTE*, SBYTE*, void*) {
  g_calls.push_back({ulCommand, false, 0, "", "row"});
  return 0;
}

LPQUEUECOM_STR Job(const std::string& file) {
  auto* job = static_cast<LPQUEUECOM_STR>(VyMalloc(sizeof(QUEUECOM_STR)));
  std::snprintf(job->szFileName, sizeof job->szFileName, "%s", file.c_str());
  std::strcpy(job->MyServerInfo.szServerID, "QZTQR00001");
  job->MyServerInfo.ulServerPort = 7201;
  return job;
}

TEST(QueueRunner, EngineCommandsGoToTheEngineAndItsResultComesBack) {
  qztest::TempDir dir;
  for (const char* n : {"a_0_96103.qdf", "b_0_96162.qdf", "c_0_40100.qdf"}) qztest::WriteFile(dir.file(n), "T");
  // Without an engine nothing runs.
  EXPECT_EQ(DoProcCommand(Job(dir.file("a_0_96103.qdf"))), static_cast<std::uint32_t>(QZ_ERROR_NOT_SUPPORTED));
  SetServiceEntry(kObjCodeEngine, StubEngine);
  g_calls.clear();
  EXPECT_EQ(DoProcCommand(Job(dir.file("a_0_96103.qdf"))), 0u);
  EXPECT_EQ(DoProcCommand(Job(dir.file("b_0_96162.qdf"))), 7777u);
  EXPECT_EQ(DoProcCommand(Job(dir.file("c_0_40100.qdf"))), 0u);  // not an engine command: not run
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].command, 96103u);
  EXPECT_FALSE(g_calls[0].socket);
  EXPECT_EQ(g_calls[0].port, 7201);
  EXPECT_EQ(g_calls[0].server, "QZTQR00001");
  EXPECT_EQ(g_calls[0].file, dir.file("a_0_96103.qdf"));
  EXPECT_EQ(g_calls[1].command, 96162u);
  SetServiceEntry(kObjCodeEngine, nullptr);

  // Queue-table rows: 96103 and 96162 only.
  g_calls.clear();
  EXPECT_EQ(DoProcCommandQDB(96103, nullptr), nullptr);  // no row entry yet
  SetEngineQDBEntry(StubRows);
  for (ULONG command : {96103ul, 96162ul, 96116ul}) DoProcCommandQDB(command, nullptr);
  SetEngineQDBEntry(nullptr);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].command, 96103u);
  EXPECT_EQ(g_calls[1].command, 96162u);
}

}  // namespace
