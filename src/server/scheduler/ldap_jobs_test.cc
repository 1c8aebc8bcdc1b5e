// The settings of the scheduled LDAP jobs and their error mail's parts,
// read from a server.ini of the test's own: the case runs again in a fresh
// process of this program (the program directory and the settings read
// once are that process's own).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "common/runtime/qzpath.h"
#include "server/scheduler/ldap_jobs.h"
#include "support/qztest.h"

namespace {

// The attempts and the pause of a run are read on every run: out-of-range
// and unreadable values give their limits and defaults. The worker count is
// read once: 250 gives 100 while the lock is on.
TEST(ScheduledLDAPSettings, LimitsAndDefaults) {
  const char* own = getenv("QZT_LDAP_SETTINGS_DIR");
  if (own == nullptr) {
    qztest::TempDir dir;
    const int rc = qztest::RunInChild([&] {
      setenv("QZT_LDAP_SETTINGS_DIR", dir.path().c_str(), 1);
      setenv("CORVANE", dir.path().c_str(), 1);
      execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=ScheduledLDAPSettings.LimitsAndDefaults",
            static_cast<char*>(nullptr));
      _exit(127);
    });
    EXPECT_EQ(rc, 0);
    return;
  }
  struct Dir {
    std::string p;
    std::string path() const { return p; }
    std::string file(const std::string& n) const { return p + "/" + n; }
  } dir{own};
  const std::string dflt = qzsched::kScheduledLDAPDefaultSubject;
  {
    std::string out;
    for (const char* v : {"20", "abc", "", "0", "10", "1", "-4", "7", "x"}) {
      qztest::WriteFile(dir.file("server.ini"), std::string("[QZSCHD]\nScheduledLDAPRetryMaxCount=") + v +
                                                    "\nScheduledLDAPRetryInterval=" + v +
                                                    "\nScheduledLDAPThreadCount=250\n");
      out += std::to_string(qzsched::GetScheduledLDAPRetryMaxCount()) + "/" +
             std::to_string(qzsched::GetScheduledLDAPRetryInterval()) + " ";
    }
    out += std::to_string(qzsched::GetScheduledLDAPThreadCount()) + " " +
           std::to_string(qzsched::UseLockForScheduledLDAP('L')) + " ";
    // The mail: the receiver cut to 99 characters, the default subject, the
    // default body with its final period, then the template file under the
    // home ("${qzserver}").
    qztest::WriteFile(dir.file("server.ini"), "[SERVER]\nHOME=" + dir.path() + "\n[QZSCHD]\nScheduledLDAPErrLogEmailTo=" +
                                                  std::string(120, 'a') +
                                                  "\nScheduledLDAPErrLogEmailBodyFile=${qzserver}/t.txt\n");
    out += std::to_string(qzsched::GetScheduledLDAPErrLogEmailTo().size()) + "|" +
           qzsched::GetScheduledLDAPErrLogEmailSubject() + "|" + qzsched::GetScheduledLDAPErrLogEmailBodyTemplate() + "|";
    qztest::WriteFile(dir.file("t.txt"), "pkg ${deadline.procid}");
    out += qzsched::GetScheduledLDAPErrLogEmailBodyTemplate() + "|" + GetHomePath();
    EXPECT_EQ(out, "10/20 3/10 3/10 3/1 10/10 1/1 3/1 7/7 3/10 100 1 99|" + dflt + "|" + dflt + ".|pkg ${deadline.procid}|" +
                       dir.path());
  }
}

}  // namespace
