// Getters of the server's settings in server.ini (program directory) and the
// system settings file qzsystem.ini (home directory). Every getter except
// GetDeleteIDTableWhenCompletingProcess reads its key on the first call and
// keeps the value for the life of the process. Getters never fail: a missing
// file, section or key gives the key's default.
//
// Booleans answer 0 or 1. Buffers that receive a text hold at least
// QZ_SETTING_BUFFER_SIZE bytes.
#pragma once

#include <cstdint>

constexpr unsigned long QZ_SETTING_BUFFER_SIZE = 257;

// server.ini
int CheckUseSSO();
int IgnoreLockFailureOnQueueTxFiles();
int GetLockTimeoutOnQdfFile();
int GetArchiveSPOption();
int GetClusteringEnv();
// Connection name of the archive database (at most 127 characters, into a
// buffer of QZ_ARCHIVE_PIPE_NAME_SIZE bytes); empty when none is configured.
constexpr unsigned long QZ_ARCHIVE_PIPE_NAME_SIZE = 128;
std::uint32_t GetArchivePipeName(char* szArchivePipeName);
std::uint32_t GetUseArchiveDatabase(int* pbUseArchiveDatabase);
int GetSendForceLogoutNotiOption();
int GetUseLoginInfoCache();
unsigned long GetLoginTimeoutInSecond();
unsigned long GetUserSessionSyncIntervalInSecond();
unsigned long GetGhostCleanupPollingIntervalInSecond();
unsigned long GetInitialUsrSessionCnt();
const char* GetKeepParentFolderInfoOption();
const char* GetKeepParentInfoOption();
// "QID" followed by [Queue] QueueID.
const char* GetQueueIDKey();
int GetUseQueueDBOption();
// [SERVER] ProcessIDBlock: how many process ids the engine of this process
// reserves under "ProcessID" in one committed step and then hands out one
// by one (1, the default: every new instance reserves its own). A value
// that is not a number from 1 to 100000 counts as 1.
unsigned long GetProcessIDBlockSize();
int GetQzschdRestartNotiOption();
const char* GetLDAPServerName();
unsigned long GetLDAPServerPort();
std::uint32_t GetCoreServerAddress(char* szHost, unsigned long* lpPort);
std::uint32_t GetFormServerAddress(char* szHost, unsigned long* lpPort);
const char* GetEncodingType();
// 1 when the encoding text is exactly "UTF-8".
int CheckUseUTF8();
std::uint32_t GetServerPKIProfile(char* pszProfile);
int CheckServerUsePKI();

// qzsystem.ini
int CheckUseDM();
// Read on every call.
int GetDeleteIDTableWhenCompletingProcess();
int CheckZAROVEVIVIEnabled();
int CheckSPNEGOEnabled();
int CheckUseLDAPAuthentication();
int CheckIPAddressWhenLogin();
std::uint32_t GetScriptUserLoginID(char* pszLoginID);
const char* GetContentType();
int GetUseEncryption();
int GetUseDigitalSignatureForWholeApplicationsAndAttachments();
int UseFileLevelPKIFeatures();
// 0 off ("FALSE"), 2 tracking ("TRACKING"), 1 on (any other text).
int CheckUseTrackInfo();
