// The settings of the scheduled LDAP jobs and their error mail's parts,
// read from a server.ini of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/runtime/qzpath.h"

#include "server/scheduler/ldap_jobs.h"
#include "support/qztest.h"

namespace {

// The attempts and the pause of a run are read on every run: out-of-range
// and unreadable values give their limits and defaults. The worker count is
// read once: 250 gives 100 while the lock is on.
TEST(ScheduledLDAPSettings, LimitsAndDefaults) {
  qztest::TempDir dir;
  setenv("CORVANE", dir.path().c_str(), 1);
  struct Case {
    const char* max;
    long attempts;
    const char* interval;
    long seconds;
  } cases[] = {
      {"20", 10, "0", 1}, {"abc", 3, "", 10}, {"", 3, "-4", 1}, {"0", 3, "7", 7}, {"10", 10, "x", 10}, {"1", 1, "1", 1},
  };
  for (const Case& c : cases) {
    qztest::WriteFile(dir.file("server.ini"), std::string("[QZSCHD]\nScheduledLDAPRetryMaxCount=") + c.max +
                                                  "\nScheduledLDAPRetryInterval=" + c.interval +
                                                  "\nScheduledLDAPThreadCount=250\n");
    EXPECT_EQ(qzsched::GetScheduledLDAPRetryMaxCount(), c.attempts) << c.max;
    EXPECT_EQ(qzsched::GetScheduledLDAPRetryInterval(), c.seconds) << c.interval;
  }
  EXPECT_EQ(qzsched::GetScheduledLDAPThreadCount(), 100);
  EXPECT_EQ(qzsched::UseLockForScheduledLDAP('L'), 1);
  EXPECT_EQ(qzsched::UseLockForScheduledLDAP('M'), 1);

  // The mail: receiver cut to 99 characters, the default subject, the body
  // of a template file under the home ("${qzserver}"), else the default
  // with its final period.
  const std::string name = "ldap_mail_" + std::to_string(getpid()) + ".txt";
  qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.path() + "\n[QZSCHD]\nScheduledLDAPErrLogEmailTo=" +
                                                std::string(120, 'a') + "\nScheduledLDAPErrLogEmailBodyFile=${qzserver}/" +
                                                name + "\n");
  const std::string home = GetHomePath();
  std::filesystem::create_directories(home);
  EXPECT_EQ(qzsched::GetScheduledLDAPErrLogEmailTo(), std::string(99, 'a'));
  EXPECT_EQ(qzsched::GetScheduledLDAPErrLogEmailSubject(), qzsched::kScheduledLDAPDefaultSubject);
  EXPECT_EQ(qzsched::GetScheduledLDAPErrLogEmailBodyTemplate(), std::string(qzsched::kScheduledLDAPDefaultSubject) + ".");
  qztest::WriteFile(home + "/" + name, "pkg ${deadline.procid}");
  EXPECT_EQ(qzsched::GetScheduledLDAPErrLogEmailBodyTemplate(), "pkg ${deadline.procid}");
  std::filesystem::remove(home + "/" + name);
}

}  // namespace
