#include "server/login/login_cluster.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"
#include "server/login/login_auth.h"
#include "server/login/loginshm.h"
#include "support/qztest.h"

namespace {

// The peers of RemoteCorvaneServersInCluster: host or host:port, 7201 by
// default, entries as they stand.
TEST(RemoteCorvaneServers, ParsesHostsAndPorts) {
  struct Case {
    const char* value;
    std::vector<std::pair<std::string, ULONG>> want;
  } cases[] = {
      {"", {}},
      {"hostA:7301,hostB", {{"hostA", 7301}, {"hostB", 7201}}},
      {"10.0.0.1:9", {{"10.0.0.1", 9}}},
      {" hostC : 80", {{" hostC ", 80}}},
  };
  for (const Case& c : cases) {
    std::vector<SERVER> got = ParseRemoteCorvaneServers(c.value);
    std::vector<std::pair<std::string, ULONG>> pairs;
    for (const SERVER& s : got) pairs.emplace_back(s.szIP, s.ulPort);
    EXPECT_EQ(pairs, c.want) << c.value;
  }
}

// The session list text: six comma-terminated fields per session; a field
// without its comma is not taken, the member id keeps 10 characters, and
// no more sessions than announced are taken.
TEST(SessionListText, RoundTripsThroughTheTable) {
  ASSERT_EQ(InitEmptyLoginMemory(), 0u);
  auto add = [](const char* key, const char* member, const char* ip, const char* device, time_t t) {
    char k[51];
    std::snprintf(k, sizeof k, "%s", key);
    char conf[256];
    ULONG ref = 0;
    EnterCS();
    std::uint32_t rc = svAppendLoginInfo(k, member, ip, device, conf, t, 0, &ref, nullptr);
    LeaveCS();
    return rc;
  };
  ASSERT_EQ(add("key1", "QZUT000001", "10.1.1.1", "DESKTOP", 1000), 0u);
  ASSERT_EQ(add("key2", "QZUT000002", "10.1.1.2", "MOBILE", 2000), 0u);
  ULONG left = 0;
  ASSERT_EQ(DeleteLoginInfo("key2", "QZUT000002", "", &left), 0u);  // deleted slots are left out
  ULONG count = 0;
  std::string text;
  ASSERT_EQ(GetLiveLoginInfo(&count, &text), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(text, "10.1.1.1,QZUT000001,key1,DESKTOP,1000,1,");
  DestroyLoginMemory();

  std::vector<LOGININFO> r = ParseLoginInfoText("a,QZUT0000019999,k,D,5,2,b,QZUT000002,k2,M,6,1,c,x", 10);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_STREQ(r[0].szClientIP, "a");
  EXPECT_STREQ(r[0].szMemberID, "QZUT000001");
  EXPECT_STREQ(r[0].szSessionKey, "k");
  EXPECT_EQ(r[0].tLastAccessed, 5);
  EXPECT_EQ(r[0].ulReferenceCount, 2u);
  EXPECT_STREQ(r[1].szDevice, "M");
  EXPECT_EQ(ParseLoginInfoText("a,QZUT000001,k,D,5,2,b,QZUT000002,k2,M,6,1,", 1).size(), 1u);
  EXPECT_TRUE(ParseLoginInfoText("", 5).empty());
}

// Peers are compared by the addresses their names resolve to.
TEST(PeerAddresses, HostNamesResolve) {
  EXPECT_TRUE(IsAddressOfHosts({"localhost"}, "127.0.0.1"));
  EXPECT_TRUE(IsAddressOfHosts({"10.9.9.9", "127.0.0.1"}, "127.0.0.1"));
  EXPECT_FALSE(IsAddressOfHosts({"127.0.0.1"}, "127.0.0.3"));
  EXPECT_FALSE(IsAddressOfHosts({}, "127.0.0.1"));
  EXPECT_FALSE(IsAddressOfHosts({"127.0.0.1"}, ""));
}

// server.ini [WAS] TrustedServer.N up to the first empty, missing or
// "NotUse" entry; addresses compare without regard to case.
TEST(TrustedServers, ListEndsAtNotUse) {
  qztest::TempDir dir;
  setenv("CORVANE", dir.path().c_str(), 1);
  qztest::WriteFile(dir.file("server.ini"),
                    "[WAS]\nTrustedServer.0=10.0.0.1\nTrustedServer.1=Web.Example\nTrustedServer.2=notuse\n"
                    "TrustedServer.3=10.0.0.3\n");
  std::vector<TRUSTEDSERVER> list;
  ASSERT_EQ(LoadAllTrustedServer(&list), 0u);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(IsTrustedServerAddress(list, "web.example"));
  EXPECT_FALSE(IsTrustedServerAddress(list, "10.0.0.3"));
  EXPECT_EQ(CheckTrustedServer("10.0.0.1", "test"), 0u);
  EXPECT_EQ(CheckTrustedServer("10.0.0.9", "test"), QZ_UNAUTHORIZED_ACCESS);
}

// The timestamp test checks the form and the ranges of the fields, never
// the time itself.
TEST(EncryptedTimestamp, FormAndRanges) {
  const char* key = "0123456789012345678901234567890123456789";
  struct Case {
    const char* stamp;
    bool valid;
  } cases[] = {
      {"2024-02-30 10:00:00", true},  {"2024/12/31T23:59:59", true}, {"1999-01-01 00:00:00", false},
      {"2024-13-01 00:00:00", false}, {"2024-01-01 24:00:00", false}, {"2024-01-01 00:00", false},
  };
  for (const Case& c : cases) {
    char* token = nullptr;
    std::uint32_t len = 0;
    ASSERT_EQ(EncryptTimestampforAuthorization(c.stamp, 0, key, &token, &len), 0u);
    EXPECT_EQ(CheckEncryptedTimestampValidation(key, token), c.valid) << c.stamp;
    VyFree(token);
  }
  EXPECT_FALSE(CheckEncryptedTimestampValidation(key, "garbage"));
}

// The single-sign-on key of the password form logs only its login id part;
// device tests are exact.
TEST(LoginTexts, KeyPartsAndDevices) {
  EXPECT_EQ(SSOKeyLoginIDPart("ann\vsecret"), "ann");
  EXPECT_EQ(SSOKeyLoginIDPart("nokey"), "nokey");
  EXPECT_TRUE(isLoginFromDesktop("DESKTOP"));
  EXPECT_FALSE(isLoginFromDesktop("desktop"));
}

}  // namespace

// The request-list clean-up's period: SchedulerPolling counts as minutes,
// capped at a day; 0 (or no number) gives a minute.
TEST(RequestListCleanup, PeriodFromSchedulerPolling) {
  const struct {
    const char* value;
    long seconds;
  } cases[] = {{"60", 3600}, {"1", 60}, {"1440", 86400}, {"1441", 86400}, {"2000", 86400},
               {"0", 60},    {"", 60},  {"abc", 60},    {"-5", 86400}, {"30x", 1800}};
  for (const auto& c : cases) EXPECT_EQ(RequestListCleanupSeconds(c.value), c.seconds) << c.value;
}
