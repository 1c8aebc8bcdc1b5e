#include "common/runtime/qzclientprofile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/runtime/qzchild_testutil.h"
#include "support/qztest.h"

// The client files live under the cache directory, which a process settles once:
// each scenario runs in its own child process.
TEST(ClientProfile, NumbersAndBooleansRoundTrip) {
  qztest::TempDir dir;
  std::string got = qztest::InChild([&] {
    setenv("CORVANE_CACHE_TEMP", dir.path().c_str(), 1);
    std::string r;
    auto add = [&](long v) { r += std::to_string(v) + " "; };
    add(QZWriteProfileBool("u1", "S", "b1", 1));
    add(QZWriteProfileBool("u1", "S", "b0", 0));
    add(QZWriteProfileLong("u1", "S", "l", -1234567890123L));
    add(QZWriteProfileInt("u1", "S", "i", 42));
    add(QZWriteSystemProfileString("u1", "S", "s", "sys"));
    add(QZWriteSystemProfileBool("u1", "S", "b", 1));
    add(QZGetProfileBool("u1", "S", "b1", 0));   // "True" reads back as true
    add(QZGetProfileBool("u1", "S", "b0", 1));   // "False"
    add(QZGetProfileBool("u1", "S", "none", 7)); // missing: the caller's default
    add(QZGetProfileLong("u1", "S", "l", 0));
    add(QZGetProfileInt("u1", "S", "i", 0));
    add(QZGetProfileInt("u1", "S", "none", -3));
    add(QZGetProfileLong("u1", "S", "none", 99));
    add(QZGetSystemProfileBool("u1", "S", "b", 0));
    add(QZGetSystemProfileInt("u1", "S", "s", 5));  // not a number: atoi gives 0
    char buf[16];
    add(QZGetSystemProfileString("u1", "S", "s", "", buf, sizeof buf));
    r += buf;
    add(QZGetProfileString("u1", "S", "s", "dflt", buf, sizeof buf));  // the user file is another file
    r += buf;
    add(QZWriteProfileString("../x", "S", "k", "v"));  // an id that leaves the directory is refused
    return r;
  });
  EXPECT_EQ(got, "1 1 1 1 1 1 1 0 7 -1234567890123 42 -3 99 1 0 3 sys4 dflt0 ");
  std::string dat = dir.path() + "/qzserver/cache/dat/";
  EXPECT_EQ(qztest::ReadFile(dat + "u1.ini"), "[S]\nb1=True\nb0=False\nl=-1234567890123\ni=42\n\n");
  EXPECT_EQ(qztest::ReadFile(dat + "su1.ini"), "[S]\ns=sys\nb=True\n\n");
}

TEST(ClientProfile, BooleanWordsTable) {
  qztest::TempDir dir;
  std::string dat = dir.path() + "/qzserver/cache/dat";
  ASSERT_EQ(system(("mkdir -p " + dat).c_str()), 0);
  qztest::WriteFile(dat + "/u.ini",
                    "[B]\na=true\nb=TRUE\nc=True\nd=yes\ne=Ok\nf=1\ng=no\nh=x\ni= true\nj=truely\n");
  std::string got = qztest::InChild([&] {
    setenv("CORVANE_CACHE_TEMP", dir.path().c_str(), 1);
    std::string r;
    for (const char* k : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}) {
      r += std::to_string(QZGetProfileBool("u", "B", k, 5));
    }
    return r;
  });
  // '1' stays false; the stored word "x" is read as missing.
  EXPECT_EQ(got, "1111100510");
}
