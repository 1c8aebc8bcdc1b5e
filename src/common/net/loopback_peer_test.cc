/*
 * Checks the loopback ownership functions against real TCP connections on 127.0.0.1. Connections
 * within the test process cover the matching user, a closed client and a socket of the wrong
 * family. The two-user tests fork a child that drops to another user before making its socket, so
 * the kernel records that user as owner. Pipes keep parent and child in step, and the child
 * reports its result through its exit status.
 */
#include "common/net/loopback_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/net/pipe_sock.h"
#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

using namespace std::chrono_literals;

// The user of the tests that need a second one: "nobody".
constexpr uid_t kStranger = 65534;

// Binds to port 0 so that the kernel chooses a free port, which is handed back through port. On
// failure the result is -1 and port is left unchanged.
int Listen(std::uint32_t* port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0) {
    close(s);
    return -1;
  }
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  *port = ntohs(a.sin_port);
  return s;
}

// The connect completes once the listener's backlog takes it, so one thread can call this first
// and accept afterwards.
int Connect(std::uint32_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Becomes the stranger (in a forked child only).
bool BecomeStranger() {
  // The groups go first and the user id last: after setuid the process no longer has the privilege
  // to change the others.
  return setgroups(0, nullptr) == 0 && setgid(kStranger) == 0 && setuid(kStranger) == 0;
}

TEST(LoopbackPeer, OwnUsersConnectionIsKnownFromBothEndsByBothLookups) {
  std::uint32_t port = 0;
  int l = Listen(&port);
  ASSERT_GE(l, 0);
  int c = Connect(port);
  ASSERT_GE(c, 0);
  int a = accept(l, nullptr, nullptr);
  ASSERT_GE(a, 0);
  // With false the lookup starts with sock_diag and may fall back to the proc file; with true it
  // reads the proc file alone.
  for (bool proc : {false, true}) {
    uid_t uid = 1;
    std::uint64_t inode = 0;
    int state = 0;
    ASSERT_EQ(QZLoopbackPeerSocket(a, proc, &uid, &inode, &state), 0u) << proc;
    EXPECT_EQ(uid, geteuid());
    EXPECT_NE(inode, 0u);
    EXPECT_EQ(state, 1);  // established
    ASSERT_EQ(QZLoopbackPeerSocket(c, proc, &uid, &inode, &state), 0u) << proc;
    EXPECT_EQ(uid, geteuid());
  }
  EXPECT_TRUE(QZLoopbackClientIsOwnUser(a));
  EXPECT_TRUE(QZLoopbackServerIsOwnUser(c, 1000));

  // A client that is gone (its socket closed, no process holds it) has no
  // owner to check any more.
  close(c);
  uid_t uid = 0;
  EXPECT_FALSE(QZLoopbackClientIsOwnUser(a, &uid));
  close(a);
  close(l);

  // Not a connected IPv4 socket.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // getsockname succeeds here but reports a family other than AF_INET, which is what the lookup
  // rejects.
  EXPECT_EQ(QZLoopbackPeerSocket(fds[0], false, &uid, nullptr, nullptr), std::uint32_t{QZ_INVALID_VALUE});
  EXPECT_FALSE(QZLoopbackClientIsOwnUser(fds[0]));
  close(fds[0]);
  close(fds[1]);
}

// The checks between two users need a second one: run as root (as CI does).
class TwoUsers : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  }
};

TEST_F(TwoUsers, ConnectionOfAnotherUsersProcessIsRefused) {
  std::uint32_t port = 0;
  int l = Listen(&port);
  ASSERT_GE(l, 0);
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t child = fork();
  if (child == 0) {
    // The child must drop its copy of the write end; otherwise its read below would never see the
    // end of the pipe.
    close(hold[1]);
    // Distinct exit codes tell the parent which step failed, and _exit keeps the child from
    // running the test program's own cleanup.
    if (!BecomeStranger()) _exit(2);
    int c = Connect(port);
    if (c < 0) _exit(3);
    char b;
    (void)!read(hold[0], &b, 1);  // holds the connection until the parent is done
    _exit(0);
  }
  close(hold[0]);
  int a = accept(l, nullptr, nullptr);
  ASSERT_GE(a, 0);
  for (bool proc : {false, true}) {
    // Starts as root's id, the parent's own, so the expectation holds only if the lookup really
    // wrote the stranger's.
    uid_t uid = 0;
    ASSERT_EQ(QZLoopbackPeerSocket(a, proc, &uid, nullptr, nullptr), 0u);
    EXPECT_EQ(uid, kStranger) << proc;
  }
  uid_t uid = 0;
  EXPECT_FALSE(QZLoopbackClientIsOwnUser(a, &uid));
  EXPECT_EQ(uid, kStranger);
  // Ends the child's blocking read; waiting for the child before this would hang.
  close(hold[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(a);
  close(l);
}

TEST_F(TwoUsers, ListenerOfAnotherUserIsRefusedBeforeAByteGoesOut) {
  // ready carries the port from child to parent; hold keeps the child alive until the parent has
  // made its checks.
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(hold[1]);
    if (!BecomeStranger()) _exit(2);
    std::uint32_t port = 0;
    int l = Listen(&port);
    (void)!write(ready[1], &port, sizeof port);
    int a = accept(l, nullptr, nullptr);
    // What the client sent before it gave up: nothing.
    char b;
    // Returns 0 when the client closes without sending; a byte received gives exit code 4 instead.
    ssize_t n = read(a, &b, 1);
    (void)!read(hold[0], &b, 1);
    _exit(n == 0 ? 0 : 4);
  }
  close(ready[1]);
  close(hold[0]);
  std::uint32_t port = 0;
  ASSERT_EQ(read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  // The endpoint of the DB channel gives the connection up unused.
  CQZPipeSock ep(-1);
  // The connection itself succeeds, since the child listens; the refusal comes from the owner
  // check and leaves no socket in ep.
  EXPECT_EQ(ep.Open(port, false), std::uint32_t{QZ_INVALID_USER_IP});
  EXPECT_EQ(ep.GetSocket(), -1);
  close(hold[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the listener read bytes of the refused client";
}

}  // namespace
