/*
 * Drives the session table through its public calls and checks the results, mostly on a table made
 * empty for the test and freed after it, so no usrsession row has to be loaded. Small helpers wrap
 * add, slot lookup, logout and check; they take the lock where the called function expects it held
 * and give in-and-out buffers room for what is written back. Tests that depend on a setting cached
 * once per process run in child processes after the settings file is written. Session checks here
 * use keys held in memory or ids that are refused outright, because a well-formed key missing from
 * memory would be looked up in the database.
 */
#include "server/login/loginshm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/query/mf_query.h"
#include "support/own_process.h"
#include "support/qztest.h"

namespace {

// What the slot lookups write when an id has no bucket or no slot matches: all bits set, so it
// can't collide with a real bucket or slot number.
constexpr ULONG kNone = ~ULONG{0};

// An empty table for the test's lifetime.
class LoginTable : public testing::Test {
 protected:
  // The load from the database is bypassed, so the fixture needs no adapter and each test starts
  // with every bucket empty.
  void SetUp() override { ASSERT_EQ(InitEmptyLoginMemory(), 0u); }
  void TearDown() override { DestroyLoginMemory(); }
};

// What one add hands back through its return code and its in-and-out parameters, copied so that
// tests can compare it after the buffers are gone.
struct AddResult {
  std::uint32_t rc;
  std::string key;  // the key the caller holds afterwards
  std::string confIP;
  ULONG ref;
};

// Performs one plain add under the lock, which svAppendLoginInfo expects its caller to hold. The
// defaults describe an unforced desktop login with a fixed access time of 1000, so tests name only
// what they vary.
AddResult Add(const char* key, const char* member, const char* ip, const char* device = "DESKTOP",
              ULONG force = 0, ULONG refIn = 0, const char* type = nullptr, time_t t = 1000) {
  // The add may replace the key with that of a shared session, so it gets a writable copy of the
  // full 51 bytes. Longer keys are cut to 50 characters here, before the table sees them.
  char k[51];
  std::snprintf(k, sizeof k, "%s", key);
  // Starts non-empty so that an expected empty conflict address proves the add cleared the buffer.
  char conf[256] = "garbage";
  ULONG ref = refIn;
  EnterCS();
  std::uint32_t rc = svAppendLoginInfo(k, member, ip, device, conf, t, force, &ref, type);
  LeaveCS();
  return {rc, k, conf, ref};
}

// A copy of the member's slot of the device; bDeleted -1 when there is none.
LOGININFO Slot(const char* member, const char* device = "DESKTOP") {
  LOGININFO copy{};
  // No stored slot has -1 here (live is 0, ended is 1), so it tells "no slot" apart from an ended
  // one.
  copy.bDeleted = -1;
  ULONG b = 0, i = 0;
  EnterCS();
  GetSlotOfLoginInfoByDevice(member, device, &b, &i);
  // Copied while the lock is held; a pointer into the bucket could show another thread's changes
  // once the lock is released.
  if (b != kNone && i != kNone) copy = g_bucket[b].pLoginInfo[i];
  LeaveCS();
  return copy;
}

// DeleteLoginInfo takes the lock itself, so callers need not hold it, though they may.
std::uint32_t Logout(const char* key, const char* member, ULONG* ref) {
  return DeleteLoginInfo(key, member, "10.0.0.1", ref);
}

// The key is copied to a 51-byte buffer because the check may write the member's live key into it.
// The copy also cuts at 50 characters, so the refusal of overlong keys has to be tested by calling
// CheckLoginInfo directly.
std::uint32_t Check(const char* key, const char* member) {
  char k[51];
  std::snprintf(k, sizeof k, "%s", key);
  return CheckLoginInfo(k, member, "ignored");
}

// The program directory of this test program, set before anything reads
// (and caches) its paths.
class ProgramDir : public testing::Environment {
 public:
  // Runs before the first test. The home/system directory must exist already, since
  // WithAddressCheck later writes qzsystem.ini into it.
  void SetUp() override {
    std::filesystem::create_directories(dir_.file("home/system"));
    qztest::WriteFile(dir_.file("server.ini"), "[SERVER]\nHOME=" + dir_.file("home") + "\n");
    ::setenv("CORVANE", dir_.path().c_str(), 1);
  }
  // Lies below the HOME that server.ini names, so it is the settings file the code under test
  // reads.
  std::string SystemIni() const { return dir_.file("home/system/qzsystem.ini"); }

 private:
  qztest::TempDir dir_;
};
// Registered during static initialisation, before the tests run. GoogleTest owns and deletes the
// object; this pointer only gives WithAddressCheck the path.
ProgramDir* const g_programDir = static_cast<ProgramDir*>(testing::AddGlobalTestEnvironment(new ProgramDir));

// CheckIPAddressWhenLogin is read once per process: the body runs in a child
// after qzsystem.ini has been written with the value. (Tests in this process
// itself never add from a second address without force, so that it is not
// read here first.)
void WithAddressCheck(const char* value, const std::function<void()>& body) {
  // Written before the child starts, so the child's first read of the setting finds this value.
  // Each call replaces the whole file.
  qztest::WriteFile(g_programDir->SystemIni(), std::string("[System]\nCheckIPAddressWhenLogin=") + value + "\n");
  EXPECT_EQ(qztest::RunInChild([&] {
              // The table is built inside the child because the calling test uses no fixture. A
              // failed assertion leaves only this lambda, so the body is then skipped.
              ASSERT_EQ(InitEmptyLoginMemory(), 0u);
              body();
              DestroyLoginMemory();
            }),
            0)
      << value;
}

// Uses plain TEST, not the fixture, because the absence of the table is the condition under test.
TEST(LoginTableAbsent, EveryCheckSucceedsAndNothingIsStored) {
  char key[51] = "anything";
  EXPECT_EQ(CheckLoginInfo(key, "QZSM000001", "10.0.0.1"), 0u);
  EXPECT_EQ(CheckLoginInfo(key, "short", "10.0.0.1"), 0u);
  ULONG b = 0, i = 0;
  // Both outputs start at 0, a valid bucket and slot number, so the lookup must really write the
  // "none" value to pass.
  GetSlotOfLoginInfoByDevice("QZSM000001", "DESKTOP", &b, &i);
  EXPECT_EQ(b, kNone);
  EXPECT_EQ(i, kNone);
  // The lock functions do nothing and do not leave the mutex held.
  EnterCS();
  LeaveCS();
  // One LeaveCS more than EnterCS: acceptable only while no table exists, since both calls then do
  // nothing.
  LeaveCS();
  // After a table has been made and freed, every check succeeds again.
  ASSERT_EQ(InitEmptyLoginMemory(), 0u);
  // With a table present the five-character id is refused before any lookup, so no database is
  // needed; the same call returns 0 once the table is gone.
  EXPECT_EQ(Check("nothing", "short"), QZ_NO_SUCH_SESSION);
  DestroyLoginMemory();
  EXPECT_EQ(Check("nothing", "short"), 0u);
}

// The number is read from the last three characters up to the first non-digit: "1A3" gives 1,
// "12X" gives 12 and "XYZ" gives 0. Ids of 9, 11 or 0 characters get no bucket.
TEST_F(LoginTable, BucketRule) {
  struct Case {
    const char* member;
    ULONG bucket;
  } cases[] = {
      {"QZSM000123", 123}, {"QZSM000999", 999}, {"QZSM000000", 0},  {"QZSM0001A3", 1},
      {"QZSM00012X", 12},  {"QZSMABCXYZ", 0},   {"ABCDEFG007", 7},  {"QZSM00012", kNone},
      {"QZSM0000123", kNone}, {"", kNone},
  };
  for (const Case& c : cases) {
    // No row expects 5, so a value left unwritten shows up as a failure.
    ULONG b = 5, i = 5;
    EnterCS();
    GetSlotOfLoginInfoByDevice(c.member, "DESKTOP", &b, &i);
    LeaveCS();
    EXPECT_EQ(b, c.bucket) << c.member;
    EXPECT_EQ(i, kNone) << c.member;
  }
}

// A comma may end the match on either side: "K0123456789,anything" finds the stored "K0123456789",
// and "K9" finds the stored "K9,client-extra". Text after both commas must not differ, so
// "K9,other" finds nothing, and neither does a key with nothing before its comma.
TEST_F(LoginTable, KeyComparisonWithTheCommaRule) {
  ASSERT_EQ(Add("K0123456789", "QZSM000001", "10.0.0.1").rc, 0u);
  ASSERT_EQ(Add("K9,client-extra", "QZSM000002", "10.0.0.1").rc, 0u);
  struct Case {
    const char* key;
    const char* member;
    bool found;
  } cases[] = {
      {"K0123456789", "QZSM000001", true},
      {"K0123456789,anything", "QZSM000001", true},  // comma and more after the stored key
      {"K0123456789,", "QZSM000001", true},
      {"K012345678", "QZSM000001", false},           // only part of the stored key
      {"K01234567890", "QZSM000001", false},
      {"K0123456789;x", "QZSM000001", false},
      {"", "QZSM000001", false},
      {",K0123456789", "QZSM000001", false},
      {"K0123456789", "QZSM000002", false},          // another member's key
      {"K9", "QZSM000002", true},                    // stored key carries the comma
      {"K9,other", "QZSM000002", false},
  };
  for (const Case& c : cases) {
    ULONG b = 0, i = 0;
    EnterCS();
    GetSlotOfLoginInfoBySessionKey(c.member, c.key, &b, &i);
    LeaveCS();
    EXPECT_EQ(i != kNone, c.found) << c.key;
  }
  // The check answers from memory for the keys that are found.
  EXPECT_EQ(Check("K0123456789,web", "QZSM000001"), 0u);
  EXPECT_EQ(Check("K9", "QZSM000002"), 0u);
}

// Follows one slot through its life: the count goes 1, 2 on two logins and 1, 0 on two logouts.
// Only the step to 0 ends the session.
TEST_F(LoginTable, SharedSessionCountsLoginsAndLogoutsDown) {
  AddResult first = Add("KEYA", "QZSM000010", "10.0.0.1");
  EXPECT_EQ(first.rc, 0u);
  EXPECT_EQ(first.ref, 1u);
  EXPECT_EQ(first.confIP, "");
  // A second login from the same address joins the session.
  AddResult second = Add("KEYB", "QZSM000010", "10.0.0.1");
  EXPECT_EQ(second.rc, 0u);
  EXPECT_EQ(second.key, "KEYA");
  EXPECT_EQ(second.confIP, "10.0.0.1");
  EXPECT_EQ(second.ref, 2u);
  EXPECT_EQ(Slot("QZSM000010").ulReferenceCount, 2u);

  ULONG ref = 99;
  EnterCS();  // a holder of the lock may call the locking forms
  EXPECT_EQ(Logout("KEYA", "QZSM000010", &ref), 0u);
  LeaveCS();
  EXPECT_EQ(ref, 1u);
  EXPECT_EQ(Check("KEYA", "QZSM000010"), 0u);  // still valid
  EXPECT_EQ(Logout("KEYA", "QZSM000010", &ref), 0u);
  EXPECT_EQ(ref, 0u);
  EXPECT_EQ(Slot("QZSM000010").bDeleted, 1);
  // The ended slot keeps its key, so a further logout finds it and reports 3103, while a key that
  // no slot holds gives 3101.
  EXPECT_EQ(Logout("KEYA", "QZSM000010", &ref), QZ_ERROR_NO_SESSION_INFO);
  EXPECT_EQ(Logout("OTHER", "QZSM000010", &ref), QZ_NO_SUCH_SESSION);
  EXPECT_EQ(ref, 0u);

  // The next add revives the slot in place with its new key.
  AddResult again = Add("KEYC", "QZSM000010", "10.0.0.2");
  EXPECT_EQ(again.rc, 0u);
  EXPECT_EQ(again.key, "KEYC");
  EXPECT_EQ(again.confIP, "");
  EXPECT_EQ(again.ref, 1u);
  LOGININFO s = Slot("QZSM000010");
  EXPECT_EQ(s.bDeleted, 0);
  EXPECT_STREQ(s.szSessionKey, "KEYC");
  EXPECT_STREQ(s.szClientIP, "10.0.0.2");
  // The id ends in 010, hence bucket 10. Still one slot in use means the add reused the ended slot
  // instead of appending one.
  EXPECT_EQ(g_bucket[10].ulIndex, 1u);
}

// The count passed in is added to the slot's count: 1 + 5 = 6, then 6 + 1 = 7. The default of 0
// still counts as one login, as the other tests' second adds show.
TEST_F(LoginTable, RefCountInAddsToTheSharedCount) {
  ASSERT_EQ(Add("KEYA", "QZSM000011", "10.0.0.1").rc, 0u);
  AddResult r = Add("KEYB", "QZSM000011", "10.0.0.1", "DESKTOP", 0, 5);
  EXPECT_EQ(r.ref, 6u);
  r = Add("KEYB", "QZSM000011", "10.0.0.1", "DESKTOP", 0, 1);
  EXPECT_EQ(r.ref, 7u);
}

TEST_F(LoginTable, ForcedLoginFromAnotherAddressTakesTheSlotOver) {
  ASSERT_EQ(Add("KEYA", "QZSM000020", "10.0.0.1", "DESKTOP", 0, 0, nullptr, 1000).rc, 0u);
  Add("KEYA", "QZSM000020", "10.0.0.1");  // count 2
  // Force is 1 and the address differs, so the old session is displaced: its two logins are
  // dropped and the count restarts at 1 instead of becoming 3.
  AddResult r = Add("KEYB", "QZSM000020", "10.0.0.2", "DESKTOP", 1, 0, nullptr, 2000);
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.key, "KEYB");
  EXPECT_EQ(r.confIP, "10.0.0.1");  // the displaced address
  EXPECT_EQ(r.ref, 1u);
  LOGININFO s = Slot("QZSM000020");
  EXPECT_STREQ(s.szSessionKey, "KEYB");
  EXPECT_STREQ(s.szClientIP, "10.0.0.2");
  EXPECT_EQ(s.ulReferenceCount, 1u);
  EXPECT_EQ(s.tLastAccessed, 2000);
  EXPECT_EQ(Check("KEYB", "QZSM000020"), 0u);
  ULONG b = 0, i = 0;
  EnterCS();
  // Looks in the table directly. Check would go on to the usrsession row for a key missing from
  // memory.
  GetSlotOfLoginInfoBySessionKey("QZSM000020", "KEYA", &b, &i);
  LeaveCS();
  EXPECT_EQ(i, kNone);  // the displaced key is gone from memory
}

// Unlike a forced desktop login, a forced mobile login from a new address joins the existing
// session: the first key and address stay, and no conflict address is reported.
TEST_F(LoginTable, ForcedMobileLoginsShareOneSession) {
  ASSERT_EQ(Add("KEYM", "QZSM000030", "10.0.0.1", "MOBILE", 1).rc, 0u);
  // n is also the expected count, as the add above made it 1.
  for (ULONG n = 2; n <= 4; ++n) {
    std::string ip = "10.0.1." + std::to_string(n);
    AddResult r = Add("NEWKEY", "QZSM000030", ip.c_str(), "MOBILE", 1);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.key, "KEYM");
    EXPECT_EQ(r.confIP, "");
    EXPECT_EQ(r.ref, n);
  }
  LOGININFO s = Slot("QZSM000030", "MOBILE");
  EXPECT_STREQ(s.szClientIP, "10.0.0.1");
  EXPECT_EQ(s.ulReferenceCount, 4u);
  // The member's desktop session is a slot of its own.
  EXPECT_EQ(Add("KEYD", "QZSM000030", "10.0.0.9").ref, 1u);
  EXPECT_EQ(Slot("QZSM000030").ulReferenceCount, 1u);
}

TEST_F(LoginTable, SystemUserSharesFromAnyAddress) {
  ASSERT_EQ(Add("KEYS", "QZSM000040", "10.0.0.1").rc, 0u);
  // Member type "S" shares the session with or without force, so neither pass displaces it: 1
  // login plus 2 gives the 3 checked below.
  for (ULONG force : {0u, 1u}) {
    AddResult r = Add("NEW", "QZSM000040", "10.0.0.7", "DESKTOP", force, 0, "S");
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.key, "KEYS");
    EXPECT_EQ(r.confIP, "10.0.0.1");
  }
  EXPECT_EQ(Slot("QZSM000040").ulReferenceCount, 3u);
}

TEST(LoginTableSetting, UnforcedAddFromAnotherAddressFollowsTheAddressCheck) {
  QZTEST_IN_OWN_PROCESS();  // reads settings a process caches once
  // With the check on, the second address is refused with 3104; the caller keeps its own key and
  // the stored session is left untouched.
  WithAddressCheck("TRUE", [] {
    ASSERT_EQ(Add("KEYA", "QZSM000050", "10.0.0.1").rc, 0u);
    AddResult r = Add("KEYB", "QZSM000050", "10.0.0.2");
    EXPECT_EQ(r.rc, QZ_ALREADY_LOGIN_OTHER_PLACE);
    EXPECT_EQ(r.key, "KEYB");
    LOGININFO s = Slot("QZSM000050");
    EXPECT_STREQ(s.szSessionKey, "KEYA");
    EXPECT_STREQ(s.szClientIP, "10.0.0.1");
    EXPECT_EQ(s.ulReferenceCount, 1u);
  });
  // With the check off, the second login joins: the caller receives KEYA, and the slot keeps the
  // address of the first login although the count rises to 2.
  WithAddressCheck("FALSE", [] {
    ASSERT_EQ(Add("KEYA", "QZSM000050", "10.0.0.1").rc, 0u);
    AddResult r = Add("KEYB", "QZSM000050", "10.0.0.2");
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.key, "KEYA");
    EXPECT_EQ(r.confIP, "10.0.0.1");
    EXPECT_EQ(r.ref, 2u);
    EXPECT_STREQ(Slot("QZSM000050").szClientIP, "10.0.0.1");
  });
}

// The add returns 0 for such an id even though it stores nothing, so a zero result alone does not
// prove that a session exists.
TEST_F(LoginTable, MemberIdOfWrongLengthIsNeverStoredOrFound) {
  for (const char* member : {"QZSM00001", "QZSM0000012", ""}) {
    AddResult r = Add("KEYW", member, "10.0.0.1");
    EXPECT_EQ(r.rc, 0u) << member;
    EXPECT_EQ(Slot(member).bDeleted, -1) << member;
    EXPECT_EQ(Check("KEYW", member), QZ_NO_SUCH_SESSION) << member;
  }
  // Goes through all 1000 buckets, so a slot stored under a wrong bucket number would be noticed
  // too.
  for (const LOGININFO_BUCKET& b : g_bucket) EXPECT_EQ(b.ulIndex, 0u);
}

TEST_F(LoginTable, BucketGrowsBy20AndRevivesBeforeGrowing) {
  // Twenty members of bucket 7.
  auto member = [](int n) {
    // Two letters, five digits and "007" make exactly 10 characters plus the terminator; n varies
    // the id while the bucket stays 7.
    char id[11];
    std::snprintf(id, sizeof id, "QZ%05d007", n);
    return std::string(id);
  };
  // Fills the first allocation exactly, so the next new member has to grow the array.
  for (int n = 0; n < 20; ++n) ASSERT_EQ(Add(("K" + std::to_string(n)).c_str(), member(n).c_str(), "10.0.0.1").rc, 0u);
  EXPECT_EQ(g_bucket[7].ulAllocCount, 20u);
  EXPECT_EQ(g_bucket[7].ulIndex, 20u);
  // A logged-out member's slot is revived without growing the bucket.
  ULONG ref = 0;
  ASSERT_EQ(Logout("K5", member(5).c_str(), &ref), 0u);
  // The bucket is full at this point, so an add that looked for a free slot before an ended one
  // would grow it to 40.
  ASSERT_EQ(Add("K5b", member(5).c_str(), "10.0.0.3").rc, 0u);
  EXPECT_EQ(g_bucket[7].ulAllocCount, 20u);
  EXPECT_EQ(g_bucket[7].ulIndex, 20u);
  // The 21st member grows the array to 40 slots; every session survives.
  ASSERT_EQ(Add("K20", member(20).c_str(), "10.0.0.1").rc, 0u);
  EXPECT_EQ(g_bucket[7].ulAllocCount, 40u);
  EXPECT_EQ(g_bucket[7].ulIndex, 21u);
  for (int n = 0; n <= 20; ++n) {
    std::string key = n == 5 ? "K5b" : "K" + std::to_string(n);
    EXPECT_EQ(Check(key.c_str(), member(n).c_str()), 0u) << n;
  }
  // Other buckets are untouched.
  EXPECT_EQ(g_bucket[6].pLoginInfo, nullptr);
}

// Add already cuts the key to 50 characters; the address (300 to 40) and the device (18 to 10)
// reach the table at full length and are cut there.
TEST_F(LoginTable, LongValuesAreCutToTheirFields) {
  std::string longKey(80, 'k');
  std::string longIP(300, '1');
  AddResult r = Add(longKey.c_str(), "QZSM000060", longIP.c_str(), "VERYLONGDEVICENAME");
  EXPECT_EQ(r.rc, 0u);
  LOGININFO s = Slot("QZSM000060", "VERYLONGDE");
  ASSERT_EQ(s.bDeleted, 0);
  EXPECT_EQ(std::string(s.szSessionKey), std::string(50, 'k'));
  EXPECT_EQ(std::string(s.szClientIP), std::string(40, '1'));
  EXPECT_STREQ(s.szDevice, "VERYLONGDE");
  // The same long address counts as the same address.
  AddResult again = Add("x", "QZSM000060", longIP.c_str(), "VERYLONGDEVICENAME");
  EXPECT_EQ(again.ref, 2u);
  // A key longer than any stored key is refused at once.
  std::vector<char> key(longKey.begin(), longKey.end());
  key.push_back('\0');
  EXPECT_EQ(CheckLoginInfo(key.data(), "QZSM000060", "10.0.0.1"), QZ_NO_SUCH_SESSION);
}

// The desktop slot holds two logins, yet one removal ends it, where two logouts would be needed.
// The mobile session of the same member is not affected.
TEST_F(LoginTable, RemovalForAPeerEndsTheSessionWhateverItsCount) {
  Add("KEYP", "QZSM000070", "10.0.0.1");
  Add("KEYP", "QZSM000070", "10.0.0.1");
  Add("KEYQ", "QZSM000070", "10.0.0.1", "MOBILE");
  EXPECT_EQ(DeleteAllSessions("QZSM000070", "DESKTOP", "192.168.0.9"), 0u);
  EXPECT_EQ(Slot("QZSM000070").bDeleted, 1);
  EXPECT_EQ(Slot("QZSM000070", "MOBILE").bDeleted, 0);
  ULONG ref = 0;
  EXPECT_EQ(Logout("KEYP", "QZSM000070", &ref), QZ_ERROR_NO_SESSION_INFO);
  // Repeating the removal, or naming a member without a slot, also returns 0, so the result does
  // not tell whether a session was ended.
  EXPECT_EQ(DeleteAllSessions("QZSM000070", "DESKTOP", "192.168.0.9"), 0u);
  EXPECT_EQ(DeleteAllSessions("QZSM000099", "DESKTOP", "192.168.0.9"), 0u);
}

TEST_F(LoginTable, AddressesOfLoggedInUsers) {
  // Added before the desktop login, so this is the member's first slot and its address is the one
  // reported.
  Add("K1", "QZSM000081", "10.0.0.1", "MOBILE");
  Add("K2", "QZSM000081", "10.0.0.2", "DESKTOP");
  Add("K3", "QZSM000082", "10.0.0.3", "MOBILE");  // no desktop slot
  Add("K4", "QZSM000083", "10.0.0.4", "DESKTOP");
  ULONG ref = 0;
  Logout("K4", "QZSM000083", &ref);  // a deleted desktop slot, no live one
  Add("K5", "QZSM000084", "10.0.0.5", "TABLET");
  Add("K6", "QZSM000084", "10.0.0.6", "DESKTOP");
  // A desktop slot counts even when ended: it makes the member eligible, and the address then
  // comes from the live tablet slot, 10.0.0.5.
  DeleteAllSessions("QZSM000084", "DESKTOP", "peer");  // deleted desktop, live tablet

  LOGINIDIP e[5];
  // Fills the entries with non-zero bytes, so an expected empty address proves that the function
  // wrote the terminator. The ids must be set afterwards.
  std::memset(e, 'x', sizeof e);
  const char* members[] = {"QZSM000081", "QZSM000082", "QZSM000083", "QZSM000084", "QZSM000085"};
  for (int n = 0; n < 5; ++n) std::snprintf(e[n].szMemberID, sizeof e[n].szMemberID, "%s", members[n]);
  EXPECT_EQ(GetLoginIDIP(5, e), 0u);
  EXPECT_STREQ(e[0].szIP, "10.0.0.1");  // the first live slot, whatever its device
  EXPECT_STREQ(e[1].szIP, "");
  EXPECT_STREQ(e[2].szIP, "");
  EXPECT_STREQ(e[3].szIP, "10.0.0.5");
  EXPECT_STREQ(e[4].szIP, "");
}

// The text has fixed width, zero padding and the largest unit first, so plain string order is time
// order. Equal times make neither side newer, and an empty text sorts before every time.
TEST(LoginTableTimes, DatabaseTextAgainstMemoryTime) {
  // 2026/03/04 05:06:07 UTC
  const time_t t = 1772600767;
  struct Case {
    const char* text;
    bool databaseNewer;
    bool memoryNewer;
  } cases[] = {
      {"2026/03/04 05:06:07", false, false},
      {"2026/03/04 05:06:08", true, false},
      {"2026/03/04 05:06:06", false, true},
      {"2027/01/01 00:00:00", true, false},
      {"", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasDatabaseNewerValue(c.text, t), c.databaseNewer) << c.text;
    EXPECT_EQ(hasInMemoryCacheNewerValue(c.text, t), c.memoryNewer) << c.text;
  }
  // Past 2038 the times keep their order.
  const time_t late = 4102444800;  // 2100/01/01 00:00:00 UTC
  EXPECT_FALSE(hasDatabaseNewerValue("2100/01/01 00:00:00", late));
  EXPECT_TRUE(hasInMemoryCacheNewerValue("2099/12/31 23:59:59", late));
}

TEST(LoginTableTexts, DateAndSlotTextsHideTheKey) {
  const time_t t = 1772600767;
  struct tm tm {};
  // The expected text is built from the machine's own local time, so the test passes in any time
  // zone.
  localtime_r(&t, &tm);
  char expect[64];
  std::snprintf(expect, sizeof expect, "%d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  char date[32];
  GetDate(t, date);
  EXPECT_STREQ(date, expect);

  LOGININFO s{};
  std::snprintf(s.szSessionKey, sizeof s.szSessionKey, "%s", "0123456789abcdef0123456789abcdef");
  std::snprintf(s.szMemberID, sizeof s.szMemberID, "%s", "QZSM000001");
  std::snprintf(s.szClientIP, sizeof s.szClientIP, "%s", "10.0.0.1");
  std::snprintf(s.szDevice, sizeof s.szDevice, "%s", "DESKTOP");
  s.tLastAccessed = t;
  s.ulReferenceCount = 3;
  char out[1024];
  LoginInfoToString(&s, out);
  std::string text = out;
  // Only the first six characters of the key appear, followed by dots. The last access is printed
  // both as UTC and as local time.
  EXPECT_EQ(text, std::string("{memberid='QZSM000001', clientip='10.0.0.1', last-access-gmt=2026/03/04 05:06:07 "
                              "last-access-local-time=") +
                      expect + "', sessionkey='012345...', device='DESKTOP', cnt=3}");
  // Searches for 16 characters of the key, since the six that are shown on purpose would match a
  // shorter search.
  EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos);

  time_t now = 0;
  SetLastAccessTime(&now);
  EXPECT_GT(now, 1700000000);
}

TEST_F(LoginTable, DumpWritesEverySlotWithoutItsKey) {
  Add("0123456789abcdef0123456789abcdef", "QZSM000090", "10.0.0.1");
  Add("fedcba9876543210fedcba9876543210", "QZSM000091", "10.0.0.2");
  ULONG ref = 0;
  Logout("fedcba9876543210fedcba9876543210", "QZSM000091", &ref);
  testing::internal::CaptureStdout();
  // With bDebug 0 nothing may be written. Both calls share one capture, so the comparison of first
  // and last start marker at the end reveals a second dump.
  DumpLoginMemory(0, 60);
  DumpLoginMemory(1, 60);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("DumpLoginMemory starts."), std::string::npos);
  EXPECT_NE(out.find("[QZSM000090]: Active,"), std::string::npos) << out;
  EXPECT_NE(out.find("[QZSM000091]: Inactive,"), std::string::npos) << out;
  // Slots made by a plain add have never been reconciled with their row, so their sync time is 0
  // and prints as NA.
  EXPECT_NE(out.find("last-sync=NA (0 secs)"), std::string::npos) << out;
  EXPECT_NE(out.find("DumpLoginMemory ends."), std::string::npos);
  EXPECT_EQ(out.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(out.find("fedcba9876543210"), std::string::npos);
  // Only one dump was written.
  EXPECT_EQ(out.find("DumpLoginMemory starts."), out.rfind("DumpLoginMemory starts."));
}

// Logins, checks and logouts of many threads at once on members that share
// buckets: every thread's own sessions end where its own steps put them.
TEST_F(LoginTable, ConcurrentLoginsChecksAndLogouts) {
  constexpr int kThreads = 8;
  constexpr int kMembers = 30;  // per thread, three buckets shared by all threads
  // Worker threads only count mismatches here; the total is asserted once, after they have all
  // finished.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads are running.
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 20; ++round) {
        for (int m = 0; m < kMembers; ++m) {
          char id[11], key[51];
          // 2 + 1 + 4 + 3 characters give the required 10, which holds only while t is a single
          // digit. t and m make each id unique to one thread, and m % 3 puts them all in buckets 0
          // to 2.
          std::snprintf(id, sizeof id, "QZ%d%04d%03d", t, m, m % 3);
          std::snprintf(key, sizeof key, "K%d-%d-%d", t, m, round);
          if (Add(key, id, "10.0.0.1").rc != 0) ++failures;
          // Joins the session just added, so the caller must get this thread's own key back with a
          // count of 2; anything else means another thread's slot was touched.
          AddResult second = Add("other", id, "10.0.0.1");
          if (second.key != key || second.ref != 2) ++failures;
          if (Check(key, id) != 0) ++failures;
          ULONG ref = 9;
          if (Logout(key, id, &ref) != 0 || ref != 1) ++failures;
          if (Logout(key, id, &ref) != 0 || ref != 0) ++failures;
          if (Logout(key, id, &ref) != QZ_ERROR_NO_SESSION_INFO) ++failures;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Read without the lock, as all threads have been joined. 8 threads with 30 members give 240
  // slots; the 20 rounds add none, because each round revives the slots ended in the round before.
  EXPECT_EQ(g_bucket[0].ulIndex + g_bucket[1].ulIndex + g_bucket[2].ulIndex,
            static_cast<ULONG>(kThreads * kMembers));
}

}  // namespace

namespace {

// The table installs the session check of the custom-attribute builders:
// a live session passes, a refused one ends the builder with the check's
// code.
TEST_F(LoginTable, CustomAttributeBuildersCheckTheSessionTable) {
  ASSERT_EQ(Add("KEY1", "QZM0000001", "10.0.0.1").rc, 0u);
  const char* filter = "<FILTER RECORD=\"QZMData\"><KEY NAME=\"PROCESSID\" OPERATOR=\"E\" VALUE=\"1\"/></FILTER>";
  // A writable buffer of the full key size, since the session check may write a key into it.
  char key[51] = "KEY1";
  char params[QZ_MF_LIST_PARAM_SIZE];
  char record[QZ_MF_RECORD_SIZE];
  ULONG id = 0, archive = 0;
  EXPECT_EQ(CMFQuery::GetCustomAttributes(key, "QZM0000001", "10.0.0.1", "QZSVR00001", filter, nullptr, &archive, &id,
                                          params, sizeof params, record),
            0u);
  EXPECT_EQ(id, 52052u);
  char other[51] = "KEY1";
  // Cleared so that the id left by the successful call can't hide whether the refused call set
  // one.
  id = 0;
  testing::internal::CaptureStdout();
  // "short" is not 10 characters long, so the check refuses it without asking the database,
  // although the key itself is live for another member.
  EXPECT_EQ(CMFQuery::GetCustomAttributes(other, "short", "10.0.0.1", "QZSVR00001", filter, nullptr, &archive, &id,
                                          params, sizeof params, record),
            std::uint32_t{QZ_NO_SUCH_SESSION});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(id, 0u);
  // The refusal is also logged to standard output with the check's code, 3101, which is why the
  // output is captured around the call.
  EXPECT_NE(out.find("CheckLoginInfo() err = 3101"), std::string::npos) << out;
}

}  // namespace
