/*
 * Checks the getters of the settings against ini files written for each case. Every test builds an
 * installation with its own server.ini and qzsystem.ini and calls the getters inside Run, in a
 * separate process, because a value cached by one case would otherwise answer for the next. The
 * tests go from empty files to a full set of values, then to unusual spellings, changes made after
 * the first read, and an overlong text. A new getter needs an expectation both for its default and
 * for a configured value.
 */
#include "server/support/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/qztest.h"

namespace {

// Program directory with server.ini ([SERVER] HOME pointing at its "home"
// and the given text after it) and home/system/qzsystem.ini. The settings
// are read by a fresh child process, since each process reads them once.
using Installation = qztest::ProgramDir;

// The buffer starts with other text, so a getter that returns 0 without writing its result fails
// the comparison, even where the expected text is empty.
std::string Text(std::uint32_t (*getter)(char*)) {
  char buf[QZ_SETTING_BUFFER_SIZE] = "garbage";
  EXPECT_EQ(getter(buf), 0u);
  return buf;
}

// Returns host and port as one pair, so that a single EXPECT_EQ compares both. The port starts at
// 0, which no expectation here uses, so a port left unset is noticed.
std::pair<std::string, unsigned long> Address(std::uint32_t (*getter)(char*, unsigned long*)) {
  char host[QZ_SETTING_BUFFER_SIZE] = "";
  unsigned long port = 0;
  EXPECT_EQ(getter(host, &port), 0u);
  return {host, port};
}

// Starts from -1, which is neither of the two valid answers, so an output left untouched cannot
// pass for off.
int UseArchiveDatabase() {
  int on = -1;
  EXPECT_EQ(GetUseArchiveDatabase(&on), 0u);
  return on;
}

// Both files have no keys beyond the HOME entry that the fixture writes, so each value below is
// the one used for a missing key. Not every switch defaults to off: the logout notice, the login
// cache, the address check and the ID table deletion answer 1.
TEST(Settings, DefaultsOfEmptyFiles) {
  Installation inst("", "");
  inst.Run([] {
    EXPECT_EQ(CheckUseSSO(), 0);
    EXPECT_EQ(IgnoreLockFailureOnQueueTxFiles(), 0);
    EXPECT_EQ(GetLockTimeoutOnQdfFile(), 30);
    EXPECT_EQ(GetArchiveSPOption(), 0);
    EXPECT_EQ(GetClusteringEnv(), 0);
    EXPECT_EQ(Text(GetArchivePipeName), "");
    EXPECT_EQ(UseArchiveDatabase(), 0);
    EXPECT_EQ(GetSendForceLogoutNotiOption(), 1);
    EXPECT_EQ(GetUseLoginInfoCache(), 1);
    EXPECT_EQ(GetLoginTimeoutInSecond(), 10800u);
    // With no flush time configured, the expected interval is one minute below the login time-out:
    // 10800 - 60 = 10740.
    EXPECT_EQ(GetUserSessionSyncIntervalInSecond(), 10740u);
    EXPECT_EQ(GetGhostCleanupPollingIntervalInSecond(), 600u);
    EXPECT_EQ(GetInitialUsrSessionCnt(), 20u);
    EXPECT_STREQ(GetKeepParentFolderInfoOption(), "New");
    EXPECT_STREQ(GetKeepParentInfoOption(), "New");
    EXPECT_STREQ(GetQueueIDKey(), "QID0");
    EXPECT_EQ(GetUseQueueDBOption(), 0);
    EXPECT_EQ(GetQzschdRestartNotiOption(), 0);
    EXPECT_STREQ(GetLDAPServerName(), "localhost");
    EXPECT_EQ(GetLDAPServerPort(), 7300u);
    EXPECT_EQ(Address(GetCoreServerAddress), std::make_pair(std::string("localhost"), 8000ul));
    EXPECT_EQ(Address(GetFormServerAddress), std::make_pair(std::string("localhost"), 9207ul));
    EXPECT_STREQ(GetEncodingType(), "US-ASCII");
    EXPECT_EQ(CheckUseUTF8(), 0);
    EXPECT_EQ(Text(GetServerPKIProfile), "");
    EXPECT_EQ(CheckServerUsePKI(), 0);
    EXPECT_EQ(CheckUseDM(), 0);
    EXPECT_EQ(GetDeleteIDTableWhenCompletingProcess(), 1);
    EXPECT_EQ(CheckZAROVEVIVIEnabled(), 0);
    EXPECT_EQ(CheckSPNEGOEnabled(), 0);
    EXPECT_EQ(CheckUseLDAPAuthentication(), 0);
    EXPECT_EQ(CheckIPAddressWhenLogin(), 1);
    EXPECT_EQ(Text(GetScriptUserLoginID), "");
    EXPECT_STREQ(GetContentType(), "text/html");
    EXPECT_EQ(GetUseEncryption(), 0);
    EXPECT_EQ(GetUseDigitalSignatureForWholeApplicationsAndAttachments(), 0);
    EXPECT_EQ(UseFileLevelPKIFeatures(), 0);
    EXPECT_EQ(CheckUseTrackInfo(), 1);
  });
}

TEST(Settings, ValuesAndTheirInterpretation) {
  // The first lines have no section header of their own. They follow the fixture's HOME line and
  // so belong to [SERVER]; a key moved below another header would no longer be found there.
  Installation inst(
      "IGNORE_LOCK_FAILURE_ON_QUEUE_TX_FILES=true\n"
      "LOCK_TIMEOUT_ON_QUEUE_TX_FILES= 45s\n"
      "UseStoredProcedureForArchive=TRUE\n"
      "CLUSTERING_ENVIRONMENT=yes\n"
      "ArchivePipe=ARCDB\n"
      "[EDMS]\nUSE_SSO=True\n"
      "[System]\n"
      "SendForceLogoutNoti=no\n"
      "UseLoginInfoCache=false\n"
      "LOGIN_TIMEOUT=2.5\n"
      "UserSessionFlushTimeout=5\n"
      "GHOST_POLLING_TIME=abc\n"
      "InitialUsrSessionCnt=50\n"
      "KeepParentFolderInfo=Old\n"
      "KeepParentInfo=Both\n"
      "PKI_PROFILE=srv\n"
      "USE_PKI=true\n"
      "[Queue]\nQueueID=7\nUseQueueDB=yes\n"
      "[qzschd]\nAdminMailReceiver=admin@example.org\n"
      "[QZLDPEXE]\nServerIP=\nServerPort=7400\n"
      "[Core]\nServerIP=LocalHost\nServerPort=8100\n"
      "[FormServer]\nServerIP=10.0.0.5\n"
      "[XMLEncoding]\nENCODING_MODE=UTF-8\n",
      "[EDMS]\nENABLED=TRUE\n"
      "[SYSTEM]\nDELETE_IDTABLE_WHEN_COMPLETING_PROCESS=no\n"
      "[AUTHENTICATION]\nSSO=spnego\nAUTHENTICATION_SOURCE=ldap\n"
      "[System]\nCheckIPAddressWhenLogin=no\n"
      "[Script]\nLoginID=scripter\n"
      "[Mail]\nMailContentTypeFormat=text/plain\n"
      "[PKI]\nENABLED=True\nUSE_ENCRYPTION=TRUE\n"
      "[WorkitemRecallRejection]\nEnabled=tracking\n");
  inst.Run([] {
    EXPECT_EQ(CheckUseSSO(), 1);
    EXPECT_EQ(IgnoreLockFailureOnQueueTxFiles(), 1);
    // The configured text is " 45s": the leading blank and the trailing letter do not keep the
    // number from being used.
    EXPECT_EQ(GetLockTimeoutOnQdfFile(), 45);
    EXPECT_EQ(GetArchiveSPOption(), 1);
    EXPECT_EQ(GetClusteringEnv(), 0);  // only TRUE turns it on
    EXPECT_EQ(Text(GetArchivePipeName), "ARCDB");
    // No key switches the archive database on by itself in this input; naming a connection in
    // ArchivePipe is enough.
    EXPECT_EQ(UseArchiveDatabase(), 1);
    EXPECT_EQ(GetSendForceLogoutNotiOption(), 0);
    EXPECT_EQ(GetUseLoginInfoCache(), 0);
    // LOGIN_TIMEOUT is given in minutes and may have a fraction: 2.5 * 60 = 150 seconds. The flush
    // time on the next line is converted likewise, 5 * 60 = 300.
    EXPECT_EQ(GetLoginTimeoutInSecond(), 150u);
    EXPECT_EQ(GetUserSessionSyncIntervalInSecond(), 300u);
    EXPECT_EQ(GetGhostCleanupPollingIntervalInSecond(), 600u);  // not a number: 10 minutes
    EXPECT_EQ(GetInitialUsrSessionCnt(), 50u);
    EXPECT_STREQ(GetKeepParentFolderInfoOption(), "Old");
    EXPECT_STREQ(GetKeepParentInfoOption(), "Both");
    EXPECT_STREQ(GetQueueIDKey(), "QID7");
    EXPECT_EQ(GetUseQueueDBOption(), 0);  // only TRUE turns it on
    // The [qzschd] section sets nothing but a mail receiver, and that alone turns the notice on.
    EXPECT_EQ(GetQzschdRestartNotiOption(), 1);
    // ServerIP is present but empty, which counts like a missing key, while the port of the same
    // section is still taken.
    EXPECT_STREQ(GetLDAPServerName(), "localhost");
    EXPECT_EQ(GetLDAPServerPort(), 7400u);
    // The file says "LocalHost"; the getter is expected to answer with the lower-case spelling.
    EXPECT_EQ(Address(GetCoreServerAddress), std::make_pair(std::string("localhost"), 8100ul));
    // Host and port fall back separately: the host is configured, the port is missing and keeps
    // its default 9207.
    EXPECT_EQ(Address(GetFormServerAddress), std::make_pair(std::string("10.0.0.5"), 9207ul));
    EXPECT_EQ(CheckUseUTF8(), 1);
    EXPECT_EQ(Text(GetServerPKIProfile), "srv");
    EXPECT_EQ(CheckServerUsePKI(), 1);
    EXPECT_EQ(CheckUseDM(), 1);
    EXPECT_EQ(GetDeleteIDTableWhenCompletingProcess(), 0);
    // Both SSO getters look at the same value, "spnego", so just one of them may answer 1. The
    // lower-case spelling must match as well.
    EXPECT_EQ(CheckZAROVEVIVIEnabled(), 0);
    EXPECT_EQ(CheckSPNEGOEnabled(), 1);
    EXPECT_EQ(CheckUseLDAPAuthentication(), 1);
    EXPECT_EQ(CheckIPAddressWhenLogin(), 1);  // only FALSE turns it off
    EXPECT_EQ(Text(GetScriptUserLoginID), "scripter");
    EXPECT_STREQ(GetContentType(), "text/plain");
    EXPECT_EQ(GetUseEncryption(), 1);
    EXPECT_EQ(GetUseDigitalSignatureForWholeApplicationsAndAttachments(), 0);
    EXPECT_EQ(UseFileLevelPKIFeatures(), 1);
    EXPECT_EQ(CheckUseTrackInfo(), 2);
  });
}

TEST(Settings, ShortLoginTimeOutsAndOtherSpellings) {
  struct Case {
    const char* serverIni;
    const char* systemIni;
    unsigned long loginTimeout;
    unsigned long syncInterval;
  };
  // Minutes become seconds: 0.5 gives 30 and 1 gives 60, whose interval is 60 - 60 = 0. A time-out
  // of 30 seconds expects 29, with or without a flush time of 5 minutes. Empty or non-numeric
  // time-outs give the default 10800, and a flush time of 500 minutes is then taken as 30000.
  const Case cases[] = {
      {"[System]\nLOGIN_TIMEOUT=0.5\n", "", 30, 29},
      {"[System]\nLOGIN_TIMEOUT=0.5\nUserSessionFlushTimeout=5\n", "", 30, 29},
      {"[System]\nLOGIN_TIMEOUT=1\n", "", 60, 0},
      {"[System]\nLOGIN_TIMEOUT=\n", "", 10800, 10740},
      {"[System]\nLOGIN_TIMEOUT=x\nUserSessionFlushTimeout=500\n", "", 10800, 30000},
  };
  for (const Case& c : cases) {
    // Adds the ini text to a failure message, since all cases fail on the same two lines.
    SCOPED_TRACE(c.serverIni);
    Installation inst(c.serverIni, c.systemIni);
    inst.Run([&] {
      EXPECT_EQ(GetLoginTimeoutInSecond(), c.loginTimeout);
      EXPECT_EQ(GetUserSessionSyncIntervalInSecond(), c.syncInterval);
    });
  }

  Installation other(
      "ArchivePipe=notuse\n"
      "[Core]\nServerIP=127.0.0.1\n"
      "[XMLEncoding]\nENCODING_MODE=utf-8\n"
      "[SYSTEM]\nUSE_PKI=yes\n",
      "[AUTHENTICATION]\nSSO=ZaroveVivi\n"
      "[PKI]\nENABLED=TRUE\n"
      "[WorkitemRecallRejection]\nEnabled=false\n");
  other.Run([] {
    // The word "notuse" counts as no connection name, so the archive database is off too.
    EXPECT_EQ(Text(GetArchivePipeName), "");
    EXPECT_EQ(UseArchiveDatabase(), 0);
    // The loopback address is reported as "localhost", the same text as for a configured
    // "LocalHost".
    EXPECT_EQ(Address(GetCoreServerAddress).first, "localhost");
    // The comparison is case-sensitive, so lower-case "utf-8" does not count.
    EXPECT_EQ(CheckUseUTF8(), 0);
    EXPECT_EQ(CheckServerUsePKI(), 0);
    EXPECT_EQ(CheckZAROVEVIVIEnabled(), 1);
    EXPECT_EQ(CheckSPNEGOEnabled(), 0);
    EXPECT_EQ(CheckUseTrackInfo(), 0);
  });
}

TEST(Settings, CachedValuesIgnoreLaterChanges) {
  Installation inst("[System]\nLOGIN_TIMEOUT=2\n",
                    "[SYSTEM]\nDELETE_IDTABLE_WHEN_COMPLETING_PROCESS=TRUE\n");
  const std::string serverIni = inst.file("server.ini");
  const std::string systemIni = inst.file("home/system/qzsystem.ini");
  inst.Run([&] {
    // These first calls must come before the files are rewritten: they put the value 2 * 60 = 120
    // into the cache that the later call is compared with.
    EXPECT_EQ(GetLoginTimeoutInSecond(), 120u);
    EXPECT_EQ(GetDeleteIDTableWhenCompletingProcess(), 1);
    qztest::WriteFile(serverIni, "[System]\nLOGIN_TIMEOUT=3\n");
    qztest::WriteFile(systemIni, "[SYSTEM]\nDELETE_IDTABLE_WHEN_COMPLETING_PROCESS=FALSE\n");
    EXPECT_EQ(GetLoginTimeoutInSecond(), 120u);
    // The one getter without a cache has to show the new value, while the time-out above stays at
    // 120 although the file now says 3.
    EXPECT_EQ(GetDeleteIDTableWhenCompletingProcess(), 0);
  });
}

}  // namespace

TEST(Settings, LongArchivePipeNameIsCutToItsBuffer) {
  Installation inst("ArchivePipe=" + std::string(200, 'p') + "\n", "");
  inst.Run([] {
    // Eight bytes more than the getter may use, all set to 'x'. The 127 characters and their
    // terminator fill indexes 0 to 127, so index 128 must still hold 'x'.
    char buf[QZ_ARCHIVE_PIPE_NAME_SIZE + 8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetArchivePipeName(buf), 0u);
    EXPECT_EQ(std::string(buf), std::string(127, 'p'));
    EXPECT_EQ(buf[QZ_ARCHIVE_PIPE_NAME_SIZE], 'x') << "nothing written beyond the buffer";
  });
}
