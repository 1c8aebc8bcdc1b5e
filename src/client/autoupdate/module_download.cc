#include "client/autoupdate/module_download.h"

#include "client/autoupdate/update_progress.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_text.h"
#include "client/autoupdate/control_log.h"

namespace qzau {

namespace {

constexpr std::size_t kLocationMax = 4095;
constexpr int kBackupNumbersMax = 10000;

std::string Extension(const std::string& path) {
  std::size_t sep = path.find_last_of("\\/");
  std::string last = sep == std::string::npos ? path : path.substr(sep + 1);
  std::size_t dot = last.rfind('.');
  return dot == std::string::npos ? std::string() : LowerAscii(last.substr(dot + 1));
}

bool IsCodeFile(const std::string& path) {
  std::string ext = Extension(path);
  return ext == "dll" || ext == "ocx" || ext == "exe";
}

}  // namespace

std::string ProgressLine(const std::string& name, int index, int total) {
  return FormatProgressLine(ClientModuleText(0x0409, kTextProgressLine), name, index, total);
}

int DownloadClientModules(AuPlatform& platform, const std::string& location, CModuleFile* target,
                          AuProgress* progress) {
  QZAU_LOG("DownloadClientModules() START\n");
  int result = 0;
  try {
    ParsedUrl url;
    if (ParseURL(location, &url) == 0) {
      QZAU_LOG("ParseURL() Failed\n");
    } else {
      if (url.tls) QZAU_LOG("It's SSL\n");
      HttpOpenFailure failure = HttpOpenFailure::kNone;
      std::unique_ptr<AuHttpRequest> request =
          platform.OpenHttpRequest(kHttpAgent, url.host, url.port, url.object_path, url.tls, &failure);
      if (!request) {
        if (failure == HttpOpenFailure::kConnect)
          QZAU_LOG("InternetConnect() failed\n");
        else if (failure == HttpOpenFailure::kRequest)
          QZAU_LOG("HttpOpenRequest() failed\n");
        else
          QZAU_LOG("InternetOpen() failed\n");
        QZAU_LOG("DownloadClientModules() END = %d\n", 0);
        return 0;
      }
      unsigned long size = 0;
      int credential_rounds = 0;
      for (;;) {
        if (!request->Send() && !request->Send()) {
          QZAU_LOG("HttpSendRequest() failed\n");
          break;
        }
        int status = 0;
        if (!request->QueryStatus(&status)) {
          QZAU_LOG("HttpQueryInfo() failed\n");
          break;
        }
        if (progress != nullptr) {
          std::string length;
          if (!request->QueryContentLength(&length)) {
            QZAU_LOG("HttpQueryInfo() for filesize failed. Skipping progressbar display \n");
            progress = nullptr;
          } else {
            size = std::strtoul(length.c_str(), nullptr, 10);
            progress->SetFileSize(size);
            progress->Refresh();
          }
        }
        if (status == 401 || status == 407) {
          unsigned char discard[kHttpBlock];
          std::size_t got = 0;
          while (request->Read(discard, sizeof discard, &got) && got > 0) {
          }
          // A bounded number of rounds: a server that refuses every answer
          // does not keep the page's thread for ever.
          if (++credential_rounds <= kCredentialRoundsMax && request->AskCredentials()) continue;
        }
        if (status >= 300) break;
        unsigned char block[kHttpBlock];
        unsigned long received = 0;
        for (;;) {
          std::size_t got = 0;
          if (!request->Read(block, sizeof block, &got)) break;
          int again = 0;
          if (!request->QueryStatus(&again) || again >= 300) break;
          target->Append(block, got);
          received += static_cast<unsigned long>(got);
          if (progress != nullptr) {
            if (size != 0) progress->SetFileBar(static_cast<int>(static_cast<unsigned long long>(received) * 100 / size));
            progress->Refresh();
          }
          if (got == 0) {
            result = 1;
            break;
          }
        }
        break;
      }
    }
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
    result = 0;
  }
  QZAU_LOG("DownloadClientModules() END = %d\n", result);
  return result;
}

std::string GetBinPath(const std::string& bin_dir, const std::string& name) {
  std::string path = bin_dir;
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  path += name;
  if (path.size() > kModulePathMax) path.resize(kModulePathMax);
  return path;
}

std::string GetVersionListPath(AuPlatform& platform, const std::string& file_name) {
  std::string app_data, bin;
  ReadRegistryString(platform.Registry(), "HKCU", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                     "AppData", 260, &app_data);
  ReadRegistryString(platform.Registry(), "HKLM", kClientKey, "BinDir", 260, &bin);
  if (bin.empty()) bin = DetermineDirectories(platform).bin;
  std::string path = GetBinPath(bin, file_name);
  if (!app_data.empty()) {
    std::string old = GetBinPath(GetBinPath(app_data, "Corvane"), file_name);
    if (platform.Exists(old) && !platform.Exists(path)) platform.RenameFile(old, path);
  }
  return path;
}

void RemoveBackupFiles(AuPlatform& platform, const std::string& bin_dir) {
  try {
    for (const std::string& name : platform.ListDirectory(bin_dir)) {
      if (name.find(kBackupSuffix) == std::string::npos) continue;
      std::string path = GetBinPath(bin_dir, name);
      if (platform.IsDirectory(path)) continue;
      platform.RemovePath(path);
    }
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
}

bool ModuleNameSafe(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}

bool RenameOldVersion(UpdateRun& run, const std::string& path, std::string* backup) {
  backup->clear();
  AuFileDispatcher* d = run.get_dispatcher ? run.get_dispatcher() : nullptr;
  if (d == nullptr) {
    QZAU_LOG("GetFileDispatcher failed. \n");
    return false;
  }
  for (int attempt = 0; attempt <= kInUseRetriesMax; ++attempt) {
    if (!run.platform.Exists(path)) {
      backup->clear();
      return true;
    }
    std::string b;
    for (int n = 0; n < kBackupNumbersMax; ++n) {
      b = path + kBackupSuffix + std::to_string(n);
      if (!run.platform.Exists(b)) break;
    }
    hresult hr = d->FileRename(path, b);
    if (hr == kSOk) {
      QZAU_LOG("Renamed [%s] to [%s]\n", path.c_str(), b.c_str());
      *backup = b;
      return true;
    }
    if (hr == kEAccessDenied) {
      QZAU_LOG("Access is denied. Cannot rename %s to %s. :RenameOldVersion\n", path.c_str(), b.c_str());
      return false;
    }
    if (attempt == kInUseRetriesMax ||
        !run.platform.AskRetry(ClientModuleText(run.platform.UserDefaultLanguage(), kTextModuleInUse), "Corvane"))
      break;
  }
  QZAU_LOG("Cannot rename %s: the file stays in use\n", path.c_str());
  return false;
}

bool RegisterModule(UpdateRun& run, const std::string& path) {
  AuFileDispatcher* d = run.get_dispatcher ? run.get_dispatcher() : nullptr;
  if (d == nullptr) {
    QZAU_LOG("GetFileDispatcher failed. \n");
    return false;
  }
  std::string ext = Extension(path);
  bool ok = true;
  if (ext == "ocx" || ext == "dll") {
    QZAU_LOG("Registering OCX or DLL [%s]\n", path.c_str());
    std::int32_t registered = 0;
    d->RegisterComDll(path, &registered);
    ok = registered == 1;
  } else if (ext == "exe") {
    QZAU_LOG("Registering EXE [%s]\n", path.c_str());
  }
  if (!ok) {
    QZAU_LOG("Registration failed\n");
    if (run.raise) run.raise(kReasonRegistrationFailed);
  }
  return ok;
}

void UpdateClientCMVersionInfoXML(UpdateRun& run, const std::string& path, const CMVersionInfo* client,
                                  const CMVersionInfo& server) {
  QZAU_LOG("UpdateClientCMVersionInfoXML() START\n");
  try {
    AuFileDispatcher* d = run.get_dispatcher ? run.get_dispatcher() : nullptr;
    if (d == nullptr) {
      QZAU_LOG("GetFileDispatcher failed. \n");
    } else {
      std::string backup;
      if (!RenameOldVersion(run, path, &backup)) {
        QZAU_LOG("Access is denied. Cannot rename %s to %s. :UpdateClientCMVersionInfoXML\n", path.c_str(),
                 backup.c_str());
      } else {
        CModuleFile file(path);
        std::string text = ClientListText(client, server);
        file.Append(text.data(), text.size());
        if (file.WriteThroughDispatcher(d) == WriteResult::kTarget) {
          if (!backup.empty()) d->RemoveFile(backup);
        } else {
          // The new list did not land: the old one gets its name back.
          QZAU_LOG("Cannot write %s\n", path.c_str());
          d->RemoveFile(path);
          if (!backup.empty()) d->FileRename(backup, path);
        }
      }
    }
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  QZAU_LOG("UpdateClientCMVersionInfoXML() END\n");
}

namespace {

struct RunState {
  bool run_ok = true;
  bool step_ok = true;
  std::string base;
  std::string last_backup;
  AuProgress* progress = nullptr;
  AuFileDispatcher* dispatcher = nullptr;
};

// Replaces one module; false when its rename was refused (the run ends).
bool ReplaceModule(UpdateRun& run, RunState& st, const std::string& name, const std::string& registry,
                   bool through_dispatcher, CMModuleEntry* row) {
  if (!ModuleNameSafe(name)) {
    QZAU_LOG("Module name [%s] is not a plain file name: skipped\n", name.c_str());
    return true;
  }
  std::string path = GetBinPath(run.bin_dir, name);
  std::string backup;
  if (!RenameOldVersion(run, path, &backup)) {
    st.run_ok = false;
    st.step_ok = false;
    return false;
  }
  st.last_backup = backup;
  if (st.progress) st.progress->Refresh();
  CModuleFile buffer(path);
  std::string location = st.base + name;
  if (location.size() > kLocationMax) location.resize(kLocationMax);
  QZAU_LOG("Downloading [%s] from [%s]\n", path.c_str(), location.c_str());
  st.step_ok = DownloadClientModules(run.platform, location, &buffer, st.progress) == 1;
  if (st.step_ok && IsCodeFile(path) && !run.platform.VerifyCodeSignature(path, buffer.Content())) {
    QZAU_LOG("Code signature of [%s] does not verify\n", path.c_str());
    st.step_ok = false;
  }
  if (st.step_ok) {
    WriteResult w = through_dispatcher ? buffer.WriteThroughDispatcher(st.dispatcher) : buffer.WriteFile(run.platform);
    if (w != WriteResult::kTarget) {
      QZAU_LOG("Cannot write [%s]\n", path.c_str());
      if (w == WriteResult::kSideName) st.dispatcher->RemoveFile(buffer.GetRedirectedPath());
      st.step_ok = false;
    }
  }
  if (st.step_ok && EqualsNoCase(registry, "yes")) st.step_ok = RegisterModule(run, path);
  if (st.step_ok) {
    row->downloaded = true;
    if (!backup.empty()) st.dispatcher->RemoveFile(backup);
  } else {
    st.dispatcher->RemoveFile(path);
    if (!backup.empty()) st.dispatcher->FileRename(backup, path);
  }
  if (st.progress) st.progress->Refresh();
  return true;
}

}  // namespace

int DownloadModules(UpdateRun& run) {
  QZAU_LOG("DownloadModules() START\n");
  RunState st;
  st.dispatcher = run.get_dispatcher ? run.get_dispatcher() : nullptr;
  if (st.dispatcher == nullptr) {
    QZAU_LOG("GetFileDispatcher failed. \n");
    return 0;
  }
  auto raise = [&run](std::int32_t r) {
    if (run.raise) run.raise(r);
  };
  RemoveBackupFiles(run.platform, run.bin_dir);
  std::string url = run.url.substr(0, kLocationMax);
  std::size_t slash = url.rfind('/');
  if (slash == std::string::npos) {
    QZAU_LOG("Parsing of URL for cmversioninfoxml failed (could not find base path)\n");
    raise(kReasonVersionListLocation);
    QZAU_LOG("DownloadModules() END\n");
    return 0;
  }
  st.base = url.substr(0, slash + 1);
  QZAU_LOG("Source is [%s]\n", st.base.c_str());
  if (run.mode != 5 && run.mode != 6) {
    QZAU_LOG("DownloadModules() END\n");
    return 1;
  }
  QZAU_LOG("Installing CMVERSIONINFO... from URL [%s]\n", url.c_str());
  std::string client_path = GetVersionListPath(run.platform, kClientListName);
  std::string buffer_path = run.mode == 5 ? client_path : GetVersionListPath(run.platform, kServerListName);
  QZAU_LOG("CMVERSIONINFO Path = [%s]\n", buffer_path.c_str());
  CModuleFile list(buffer_path);
  if (DownloadClientModules(run.platform, url, &list, nullptr) != 1) {
    // The page hears of it instead of waiting for a completion that never comes.
    raise(kReasonVersionListLocation);
    QZAU_LOG("DownloadModules() END\n");
    return 0;
  }
  std::string text;
  bool has_text = list.GetText(&text);
  std::unique_ptr<AuProgress> progress = run.create_progress ? run.create_progress() : run.platform.CreateProgress();
  st.progress = progress.get();
  QZAU_LOG("Setup Package Name = [%s]\n", run.setup_package_name.c_str());
  CMVersionInfo client, server;
  int index = 0;
  if (run.mode == 5) {
    // An empty body is a list without rows.
    if (!has_text) text = "<client-module-list>";
    if (ParseVersionLists(&text, nullptr, &server, nullptr, raise) == 0) {
      QZAU_LOG("Number of Entries in CMVERSIONINFOXML = [%d]\n", server.RowCount());
      std::vector<std::size_t> rows = SelectFirstInstall(server);
      if (st.progress) st.progress->SetModuleCount(static_cast<int>(rows.size()));
      for (std::size_t i = 0; i < server.rows.size(); ++i) {
        CMModuleEntry& row = server.rows[i];
        QZAU_LOG("Comparing package: [%s] to Client[%d]=[%s]\n", run.setup_package_name.c_str(), static_cast<int>(i),
                 row.package.c_str());
        if (!IsCommonPackage(row.package.c_str())) continue;
        ++index;
        if (st.progress) {
          st.progress->SetCurrentModule(index, row.name);
          st.progress->Refresh();
        }
        if (!ReplaceModule(run, st, row.name, row.registry, true, &row)) {
          QZAU_LOG("Access is denied. Cannot rename %s to %s. :DownloadModules-1\n",
                   GetBinPath(run.bin_dir, row.name).c_str(), st.last_backup.c_str());
          break;
        }
      }
      if (st.run_ok && st.step_ok) {
        SetToolVersionFlags(run.setup_package_name, &server);
        UpdateClientCMVersionInfoXML(run, client_path, nullptr, server);
      }
    }
  } else if (run.platform.Exists(client_path)) {
    std::string* server_text = has_text ? &text : nullptr;
    if (ReadVersionLists(run.platform, &client_path, server_text, &client, &server, raise) == 0) {
      bool upgrade_present = run.platform.Exists(GetBinPath(run.bin_dir, kUpgradeProgramName));
      int count = CountUpdateModules(server, client, upgrade_present, raise);
      QZAU_LOG("Entries in CMVERSIONINFOXML[%d], CMVERSIONINFOXMLSERVER[%d]\n", client.RowCount(), server.RowCount());
      if (st.progress) st.progress->SetModuleCount(count);
      WalkUpdateSelection(
          server, client, upgrade_present, raise,
          [&](const UpdateStep& step) {
            CMModuleEntry& srow = server.rows[step.server_row];
            const CMModuleEntry* crow = step.client_row == kNoRow ? nullptr : &client.rows[step.client_row];
            const std::string& name = crow ? crow->name : srow.name;
            const std::string& registry = crow ? crow->registry : srow.registry;
            if (step.kind == UpdateCase::kNewModule) {
              QZAU_LOG("Found entry [%s] that's not in client's CMVERSIONINFOXML\n", name.c_str());
            } else {
              ++index;
              if (st.progress) {
                st.progress->SetCurrentModule(index, name);
                st.progress->Refresh();
              }
            }
            bool through = step.kind != UpdateCase::kNewerVersion;
            if (!ReplaceModule(run, st, name, registry, through, &srow)) {
              const char* tag = step.kind == UpdateCase::kUpgradeProgram ? "2"
                                : step.kind == UpdateCase::kNewerVersion ? "3"
                                                                           : "4";
              QZAU_LOG("Access is denied. Cannot rename %s to %s. :DownloadModules-%s\n",
                       GetBinPath(run.bin_dir, name).c_str(), st.last_backup.c_str(), tag);
              return false;
            }
            return true;
          },
          [&](std::size_t s, std::size_t c, bool matched) {
            QZAU_LOG("Comparing package: [%s] to Client[%d]=[%s]\n", run.setup_package_name.c_str(),
                     static_cast<int>(c), client.rows[c].package.c_str());
            if (matched)
              QZAU_LOG("Found match [%s]. Comparing version client [%s], server [%s]\n", client.rows[c].name.c_str(),
                       client.rows[c].version.c_str(), server.rows[s].version.c_str());
          });
      if (st.run_ok && st.step_ok) {
        SetToolVersionFlags(run.setup_package_name, &server);
        UpdateClientCMVersionInfoXML(run, client_path, &client, server);
      }
    }
  }
  progress.reset();
  if (!st.run_ok) {
    raise(kReasonVersionListLocation);
    return 0;
  }
  QZAU_LOG("Firing event (wininet download) OnCompleteUpdateClientModules\n");
  if (run.complete) run.complete();
  QZAU_LOG("DownloadModules() END\n");
  return 1;
}

}  // namespace qzau
