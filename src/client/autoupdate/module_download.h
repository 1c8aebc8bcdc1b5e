// The client module download: the HTTP transfer of one location into a
// CModuleFile, and the run that brings the bin folder up to date from the
// web tier's version list (backups, replacement, registration, the client
// list, the events).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/autoupdate/au_platform.h"
#include "client/autoupdate/module_file.h"
#include "client/autoupdate/version_lists.h"

namespace qzau {

inline constexpr const char* kHttpAgent = "CorvaneQZAU";
inline constexpr std::size_t kHttpBlock = 4096;
inline constexpr const char* kBackupSuffix = ".vy_temp_backup_module";
inline constexpr const char* kClientListName = "cmversioninfo.xml";
inline constexpr const char* kServerListName = "cmversioninfoserver.xml";
// How many times a transfer answered 401 or 407 asks for credentials.
inline constexpr int kCredentialRoundsMax = 5;
// How often the box of a module in use offers Retry before the rename counts as refused.
inline constexpr int kInUseRetriesMax = 10;

// The progress line: "Downloading %s (%d / %d).".
std::string ProgressLine(const std::string& name, int index, int total);

// 1 when the whole body came with a success status, else 0. A 401 or 407
// asks the platform's credentials dialog and sends again while it says so.
int DownloadClientModules(AuPlatform& platform, const std::string& location, CModuleFile* target,
                          AuProgress* progress);

// The bin folder, "\" when missing, and the file name (259 characters at most).
std::string GetBinPath(const std::string& bin_dir, const std::string& name);
// The bin folder's copy of a version list (HKLM BinDir; the client's
// directories when it is missing); an older per-user copy (HKCU AppData
// "\Corvane\") is moved there first when the bin folder has none.
std::string GetVersionListPath(AuPlatform& platform, const std::string& file_name);
// Deletes the leftover backups ("*.vy_temp_backup_module*", not folders) of
// the bin folder.
void RemoveBackupFiles(AuPlatform& platform, const std::string& bin_dir);
// Whether a module name from a list is a plain file name.
bool ModuleNameSafe(const std::string& name);

// One run of the update.
struct UpdateRun {
  AuPlatform& platform;
  std::function<AuFileDispatcher*()> get_dispatcher;
  // FireEvent("OnErrorRaised", reason, 0) and FireEvent("OnCompleteUpdateClientModules").
  std::function<void(std::int32_t)> raise;
  std::function<void()> complete;
  std::string url;  // the server list location
  std::string bin_dir;
  int mode = 0;  // 5 first installation, 6 update
  std::string setup_package_name;
  // The progress dialog of the run; without it the platform's.
  std::function<std::unique_ptr<AuProgress>()> create_progress;
};

// Moves an existing module aside: true done (*backup "" when there was no
// file), false refused.
bool RenameOldVersion(UpdateRun& run, const std::string& path, std::string* backup);
// true registered or nothing to register; false failed (reason 101).
bool RegisterModule(UpdateRun& run, const std::string& path);
// Writes the client list through the dispatcher (old list moved aside and
// deleted after the new one is in place).
void UpdateClientCMVersionInfoXML(UpdateRun& run, const std::string& path, const CMVersionInfo* client,
                                  const CMVersionInfo& server);
// 1 ended normally; 0 no dispatcher, a refused rename, a location without
// "/" or a server list that could not be fetched (the last two raise 107).
int DownloadModules(UpdateRun& run);

}  // namespace qzau
