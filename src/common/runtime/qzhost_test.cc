/*
 * Checks the host utilities against the real system: real sockets, a real process listing and real
 * forks. Whatever changes process-wide state, such as the zone, the environment or values a
 * function keeps, runs in a child through qztest::InChild, which brings the results back as one
 * string to compare. The slot tests count calls exactly, so an extra call to the same function in
 * the middle of one would break it.
 */
#include "common/runtime/qzhost.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "common/runtime/qzchild_testutil.h"
#include "support/qztest.h"

namespace {

// localtime_r need not notice a changed TZ by itself, so tzset makes the new zone take effect.
void UseZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

}  // namespace

TEST(TimeText, ZonesTable) {
  // Each zone is set in a child so the test program's own zone stays untouched.
  struct Case {
    // POSIX zone strings count westward: JST-9 lies 9 hours east of UTC and EST5 lies 5 hours
    // west.
    const char* tz;
    const char* utcText;     // a UTC time text
    time_t utc;              // the same moment
    const char* localText;   // GetDateTime of that moment
    // The summer row expects 3600 although local time is then 2 hours ahead, because the function
    // reports the standard offset.
    long offsetAtLocalText;  // GetTimezoneOffset(localText)
  } cases[] = {
      {"JST-9", "2000/01/01 00:00:05", 946684805, "2000/01/01 09:00:05", 32400},
      {"UTC0", "2000/01/01 00:00:05", 946684805, "2000/01/01 00:00:05", 0},
      {"EST5", "2021/03/04 05:06:07", 1614834367, "2021/03/04 00:06:07", -18000},
      // A zone with daylight saving: the UTC text still turns into the right moment in summer.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2020/07/01 10:00:00", 1593597600, "2020/07/01 12:00:00", 3600},
  };
  for (const Case& c : cases) {
    // All four conversions run in one child and come back joined by "|", so a mismatch shows every
    // value of the zone at once.
    std::string got = qztest::InChild([&] {
      UseZone(c.tz);
      char a[kDateTimeTextSize], b[kDateTimeTextSize];
      return std::string(GetDateTime(a, c.utc)) + "|" + GetGMTStringFromTime(b, c.utc) + "|" +
             std::to_string(GetTimeFromGMTString(c.utcText)) + "|" + std::to_string(GetTimezoneOffset(c.localText));
    });
    EXPECT_EQ(got, std::string(c.localText) + "|" + c.utcText + "|" + std::to_string(c.utc) + "|" +
                       std::to_string(c.offsetAtLocalText))
        << c.tz;
  }
}

TEST(TimeText, NowAndRotatingSlots) {
  const std::regex plain(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)");
  const std::regex withMs(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3})");
  char buf[kDateTimeTextSize];
  EXPECT_TRUE(std::regex_match(GetDateTime(buf, 0), plain)) << buf;
  EXPECT_TRUE(std::regex_match(GetGMTStringFromTime(buf, 0), plain)) << buf;
  char ex[kDateTimeExTextSize];
  EXPECT_TRUE(std::regex_match(GetCurrentDateTimeEx(ex), withMs)) << ex;

  char* first = GetCurrentDateTime();
  EXPECT_TRUE(std::regex_match(first, plain));
  char* second = GetCurrentDateTime();
  EXPECT_NE(first, second);
  // Two slots are taken already and this loop takes 98 more, which completes the ring of 100
  // wherever the counter stood at the start.
  for (int i = 2; i < 100; ++i) GetCurrentDateTime();
  EXPECT_EQ(GetCurrentDateTime(), first);  // the 101st call reuses the first slot

  EXPECT_EQ(ThreadSleep(0, 1000), 0);
}

TEST(NetworkIdentity, PeerAndHostAddresses) {
  int lsn = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lsn, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0 so the system picks a free one; getsockname below reads it back into
  // addr for the connect.
  ASSERT_EQ(bind(lsn, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(lsn, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(lsn, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int cli = socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes the connection from the listen queue before accept is called, so one
  // thread can play both ends.
  ASSERT_EQ(connect(cli, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int srv = accept(lsn, nullptr, nullptr);
  ASSERT_GE(srv, 0);
  char buf[16];
  EXPECT_STREQ(GetPeerIPEx(srv, buf), "127.0.0.1");
  EXPECT_STREQ(GetPeerIP(cli), "127.0.0.1");
  // getpeername fails on a listening socket, which must clear the address left in buf by the
  // earlier call.
  EXPECT_STREQ(GetPeerIPEx(lsn, buf), "");  // not connected
  close(srv);
  close(cli);
  close(lsn);

  char me[16] = {};
  // Whether the host's name resolves depends on the machine, so both outcomes are accepted, but no
  // other error code.
  std::uint32_t rc = GetMyIPAddress(me);
  if (rc == 0) {
    EXPECT_TRUE(std::regex_match(me, std::regex(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})"))) << me;
  } else {
    EXPECT_EQ(rc, 1290u);  // the host name does not resolve here
  }
}

TEST(ProcessUtilities, ThreadStackSizeFromSettings) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("server.ini"),
                    "[System]\nPOSIX_THREAD_ATTR_STACKSIZE.ENG=16383\nPOSIX_THREAD_ATTR_STACKSIZE.EMPTY=\n"
                    "POSIX_THREAD_ATTR_STACKSIZE=20001\n");
  pthread_attr_t plain;
  // Untouched attributes give the system's default size, needed below because setThreadStackSize
  // never lowers it.
  pthread_attr_init(&plain);
  std::size_t dflt = 0;
  pthread_attr_getstacksize(&plain, &dflt);
  pthread_attr_destroy(&plain);

  // Capturing starts before the child does, so the child inherits the redirected output and its
  // console lines are caught.
  testing::internal::CaptureStdout();
  std::string got = qztest::InChild([&] {
    setenv("CORVANE", dir.path().c_str(), 1);
    std::string r;
    // ENG has its own value, EMPTY has a key without a value, and OTHER has no key, so the last
    // two must reach the general setting.
    for (const char* module : {"ENG", "EMPTY", "OTHER"}) {
      pthread_attr_t attr;
      int rc = setThreadStackSize(module, &attr);
      std::size_t size = 0;
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
      r += std::to_string(rc) + ":" + std::to_string(size) + " ";
    }
    return r;
  });
  std::string out = testing::internal::GetCapturedStdout();
  // The expected size is the larger of the default and the cut setting. With a default of 8388608
  // bytes, 16380 KB wins with 16773120, while a default above that would stay.
  auto expect = [&](std::size_t kbCut) { return std::to_string(std::max(dflt, kbCut * 1024)); };
  // 16383 KB is cut to 16380 KB; an empty module value falls back to the general key.
  EXPECT_EQ(got, "0:" + expect(16380) + " 0:" + expect(20000) + " 0:" + expect(20000) + " ");
  EXPECT_NE(out.find("): server.ini [System] POSIX_THREAD_ATTR_STACKSIZE.ENG=16383 (ENG)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("): Old stack size = "), std::string::npos) << out;
  // "(KB)" stands only in the line for the general key. ENG uses up the single printout with its
  // module line, so the later two calls must leave no such text.
  EXPECT_EQ(out.find("(KB)"), std::string::npos) << "only the first call prints: " << out;
}

TEST(ProcessUtilities, OwnProgramName) {
  // The kernel's own name for the process, which is also the one ps -e lists.
  std::string comm = qztest::ReadFile("/proc/self/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  EXPECT_EQ(std::string(QZGetModuleFileName()), comm);
  // Compares pointers, not texts: both calls must return the same static buffer.
  EXPECT_EQ(QZGetModuleFileName(), QZGetModuleFileName());  // kept
}

// The kept process id follows a fork: a child (and its own child) sees
// its own id, the parent still its own.
TEST(ProcessUtilities, ProcessIdAfterFork) {
  // This call also stores the parent's id before the fork; without it the child would read its id
  // fresh and the test would not exercise the refresh.
  EXPECT_EQ(QZProcessId(), getpid());
  const std::string child = qztest::InChild([] {
    std::string grandchild = qztest::InChild([] { return std::to_string(QZProcessId() == getpid()); });
    return std::to_string(QZProcessId() == getpid()) + grandchild;
  });
  // One "1" from the child followed by one from the grandchild.
  EXPECT_EQ(child, "11");
  EXPECT_EQ(QZProcessId(), getpid());
}

TEST(Formatters, SlotsAndTemplates) {
  EXPECT_STREQ(ConCatStringNumber("ab", -12), "ab-12");
  EXPECT_STREQ(ConCatStringNumber(nullptr, 7), "7");
  EXPECT_STREQ(ConCat(nullptr, "x"), "x");
  EXPECT_STREQ(ConCat("a", nullptr), "a");
  std::string longText(1000, 'L');
  // 255 characters remain of 1004, so nothing of "tail" is left.
  EXPECT_EQ(std::string(ConCat(longText.c_str(), "tail")), std::string(kFormatterSlotSize - 1, 'L'));
  const char* first = ConCat("1", "");
  // The first call and these 99 fill all 100 slots, so the next one gets the first slot again.
  for (int i = 1; i < 100; ++i) ConCat("n", "");
  EXPECT_EQ(ConCat("again", ""), first);

  // The template is kept for the whole process once found, so a child keeps it out of the other
  // tests.
  std::string got = qztest::InChild([] {
    std::string r = std::string(GetIssueUrl("42")) + "\n";
    // The "%d%n" must come out unchanged, which shows that the template is not used as a format.
    setenv("PELLAVINE_KB_URL", "https://h.example/q?id=%s&n=%d%n", 1);
    r += std::string(GetIssueUrl("7")) + "\n";
    unsetenv("PELLAVINE_KB_URL");  // once found, the template is kept
    r += std::string(GetIssueUrl(nullptr)) + "\n";
    return r;
  });
  // "/info/view.php?id=42" has 20 characters, so the first line must end with it; the host before
  // it is left open.
  EXPECT_EQ(got.find("/info/view.php?id=42\n"), got.find('\n') - 20) << got;
  EXPECT_NE(got.find("\nhttps://h.example/q?id=7&n=%d%n\nhttps://h.example/q?id=&n=%d%n\n"), std::string::npos) << got;
}
