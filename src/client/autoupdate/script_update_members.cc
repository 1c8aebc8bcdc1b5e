// The control's script-driven update: BeginUpdate with the pending work of
// an earlier run, the receivers of the install script, module files, the
// module list and the package descriptor, the version comparison, the
// writing and registration of modules, the end of a run, and the members
// that show the installed files.
//
// A module counts as complete only when its bytes equal its SIZE, or,
// without SIZE, when its transfer ended with success; an incomplete module
// is never written over the installed file and never registered. Modules
// that were not fetched in a run leave the run's all-downloaded flag alone.
#include <algorithm>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/control_log.h"
#include "client/autoupdate/install_script.h"
#include "client/autoupdate/module_download.h"
#include "client/autoupdate/qzau_ctrl_core.h"
#include "client/autoupdate/script_update.h"

namespace qzau {

namespace {

// The bytes of a download kept one to a unit until the text is whole: a
// character of a multi-byte code page may be split between two chunks.
void AppendBytes(std::u16string* text, const unsigned char* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) text->push_back(static_cast<char16_t>(data[i]));
}

std::string BytesOf(const std::u16string& kept) {
  std::string bytes;
  bytes.reserve(kept.size());
  for (char16_t c : kept) bytes.push_back(static_cast<char>(c & 0xFF));
  return bytes;
}

bool IsAbsoluteUrl(const std::string& url) { return url.find("://") != std::string::npos; }

}  // namespace

// One download at a time: a call that would start another while the
// background download runs does nothing.
hresult CQZAUCtrlCore::DownloadBusy() {
  QZAU_LOG("A download is running: the call is ignored\n");
  check_only_ = false;
  return kSOk;
}

std::string CQZAUCtrlCore::PendingUpdatePath() const { return GetBinPath(dirs_.home, kPendingUpdateFile); }

std::string CQZAUCtrlCore::LocalPathOf(const CModuleRecord& module) {
  EnsureDirectories();
  return ModuleLocalPath(platform_, module, dirs_, tokens_);
}

void CQZAUCtrlCore::StartDownload(const std::string& url_in, int mode) {
  std::string url = url_in;
  // A relative address is taken against the page's address.
  if (!IsAbsoluteUrl(url) && !page_url_.empty()) {
    std::size_t slash = page_url_.rfind('/');
    std::string base = slash == std::string::npos ? page_url_ + "/" : page_url_.substr(0, slash + 1);
    url = base + (url.rfind('/', 0) == 0 ? url.substr(1) : url);
  }
  QZAU_LOG("Downloading [%s] (mode %d)\n", url.c_str(), mode);
  download_mode_ = static_cast<std::int16_t>(mode);
  if (use_wininet_ && worker_starter_) {
    // The worker posts to this thread: the receivers run here.
    SetDownloadReceiver(static_cast<std::int16_t>(mode), [this, mode](const unsigned char* bytes, std::size_t count) {
      if (count == 0)
        ReceiveEnd(mode, true);
      else
        ReceiveChunk(mode, bytes, count);
    });
    if (StartWininetDownload(static_cast<std::int16_t>(mode), mode == kModeModule ? current_module_ : nullptr) !=
        kSOk)
      ReceiveFailure(mode, kReasonHttpStatus);
    return;
  }
  if (download_starter_) {
    if (!download_starter_(url, mode)) ReceiveFailure(mode, kReasonHttpStatus);
    return;
  }
  CModuleFile buffer(std::string{});
  if (DownloadClientModules(platform_, url, &buffer, nullptr) != 1) {
    ReceiveFailure(mode, kReasonHttpStatus);
    return;
  }
  const std::vector<unsigned char>& bytes = buffer.Content();
  for (std::size_t at = 0; at < bytes.size(); at += kHttpBlock)
    ReceiveChunk(mode, bytes.data() + at, std::min(kHttpBlock, bytes.size() - at));
  ReceiveEnd(mode, true);
}

hresult CQZAUCtrlCore::BeginUpdate() {
  if (!page_allowed_) return kEAccessDenied;
  ++begin_update_starts_;
  QZAU_LOG("CQZAUCtrl::BeginUpdate() START\n");
  if (DownloadRunning()) return DownloadBusy();
  try {
    EnsureDirectories();
    if (!FinishPendingUpdates()) {
      check_only_ = false;
      SetCurrentState(kStatePendingFailed);
      Fire(kEvComplete);
      return kSOk;
    }
    CPackageRecord* p = Current();
    if (p == nullptr) return kSOk;
    if (p->script_loaded) {
      ContinueLoadedScript();
    } else {
      script_text_.clear();
      StartDownload(ToUtf8(p->script_url), kModeScript);
    }
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  return kSOk;
}

void CQZAUCtrlCore::ContinueLoadedScript() {
  CPackageRecord* p = Current();
  if (p == nullptr) return;
  if (check_only_) {
    need_update_ = false;
    for (auto& m : p->modules) {
      if (NeedsUpdate(*m)) {
        need_update_ = true;
        break;
      }
    }
    check_only_ = false;
    SetCurrentState(kStateCheckFinished);
  } else {
    StartModuleDownloads();
  }
}

bool CQZAUCtrlCore::NeedsUpdate(CModuleRecord& module) {
  if (module.force_update) return true;
  std::string path = LocalPathOf(module);
  // A module whose file is missing is installed whatever its VERSION and DATE.
  if (!platform_.Exists(path)) return true;
  std::string installed = platform_.FileVersionText(path).substr(0, kVersionTextMax);
  std::string script = ToUtf8(module.version).substr(0, kVersionTextMax);
  if (!installed.empty() && !script.empty()) {
    int c = CompareVersionTexts(script, installed);
    if (c != 0) return c > 0;
  }
  FileTimeUtc t;
  std::string time_text = platform_.LastWriteTimeUtc(path, &t) ? FileTimeText(t) : std::string();
  return ToUtf8(module.date) > time_text;
}

void CQZAUCtrlCore::StartModuleDownloads() {
  CPackageRecord* p = Current();
  if (p == nullptr) return;
  // Each run starts from fresh counters and module states.
  double all = 0;
  for (auto& m : p->modules) {
    all += m->size;
    m->pending = false;
    m->bytes_received = 0;
    m->complete = false;
    m->needs_update = false;
    m->local_path.clear();
  }
  if (size_known_) total_size_ = p->GetSelectionSize(all);
  received_size_ = 0;
  modules_downloaded_ = false;
  all_downloaded_ = false;
  module_index_ = 0;
  ProcessNextModule(p->GetNextModule(&module_index_));
}

void CQZAUCtrlCore::ProcessNextModule(CModuleRecord* module) {
  CPackageRecord* p = Current();
  while (p != nullptr) {
    if (module == nullptr) {
      if (modules_downloaded_)
        InstallModules();
      else
        FinishRun();
      return;
    }
    std::string url = ToUtf8(p->module_url);
    if (url.empty() || url.back() != '/') url += '/';
    url += ToUtf8(module->name);
    if (!p->modules.empty() && !size_known_)
      download_percent_ = static_cast<std::int16_t>(p->GetProgressPercent(static_cast<unsigned>(module_index_)));
    if (NeedsUpdate(*module)) {
      module->needs_update = true;
      current_module_ = module;
      module_file_.reset();
      StartDownload(url, kModeModule);
      return;
    }
    if (size_known_) {
      received_size_ = std::min(total_size_, received_size_ + module->size);
      download_percent_ = SizePercent(received_size_, total_size_);
    }
    ++module_index_;
    module = p->GetNextModule(&module_index_);
  }
}

void CQZAUCtrlCore::ReceiveChunk(int mode, const unsigned char* data, std::size_t count) {
  if (data == nullptr || count == 0) return;
  try {
    switch (mode) {
      case kModeScript:
      case kModeModuleList:
        AppendBytes(&script_text_, data, count);
        break;
      case kModeDescriptor:
        AppendBytes(&descriptor_text_, data, count);
        break;
      case kModeModule: {
        if (current_module_ == nullptr) return;
        current_module_->bytes_received += static_cast<double>(count);
        if (!module_file_) module_file_ = std::make_unique<CModuleFile>(LocalPathOf(*current_module_));
        module_file_->Append(data, count);
        received_size_ = std::min(total_size_, received_size_ + static_cast<double>(count));
        if (size_known_) {
          std::int16_t percent = SizePercent(received_size_, total_size_);
          if (percent != download_percent_) {
            download_percent_ = percent;
            current_state_ = kStateReceiving;
            if (repaint_) repaint_();
            Fire(kEvCurrentStateChange);
          }
        }
        break;
      }
      default:
        break;
    }
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
}

void CQZAUCtrlCore::ReceiveEnd(int mode, bool success) {
  try {
    CPackageRecord* p = Current();
    switch (mode) {
      case kModeScript: {
        if (p == nullptr) return;
        p->DeleteModules();
        p->ClearModuleSelection();
        p->script_loaded = true;
        std::string text = platform_.AnsiToUtf8(BytesOf(script_text_));
        p->script_text = ToUtf16(text);
        ScriptSizes sizes;
        ParseInstallScript(text, &p->modules, &sizes);
        total_size_ = sizes.total;
        received_size_ = sizes.received;
        size_known_ = sizes.size_known;
        if (!check_only_) {
          ParseCommandSection(text, "<BEFOREINSTALL>", &before_install_);
          ParseCommandSection(text, "<AFTERINSTALL>", &after_install_);
        }
        script_text_.clear();
        ContinueLoadedScript();
        break;
      }
      case kModeModuleList: {
        if (p == nullptr) return;
        p->DeleteModules();
        p->ClearModuleSelection();
        ScriptSizes sizes;
        std::string text = platform_.AnsiToUtf8(BytesOf(script_text_));
        ParseInstallScript(text, &p->modules, &sizes);
        total_size_ = sizes.total;
        received_size_ = sizes.received;
        size_known_ = sizes.size_known;
        p->script_text = ToUtf16(text);
        script_text_.clear();
        p->script_loaded = true;
        Fire(kEvLoaded);
        break;
      }
      case kModeDescriptor: {
        descriptor_loaded_ = true;
        PackageDescriptor d;
        ParsePackageDescriptor(platform_.AnsiToUtf8(BytesOf(descriptor_text_)), ToUtf8(current_uri_), platform_.Registry(), &d);
        descriptor_text_.clear();
        for (auto& pkg : d.packages) packages_.push_back(std::move(pkg));
        if (!d.option_value.empty() || !d.option_name.empty() || !d.option_type.empty() ||
            !d.option_redirect.empty()) {
          option_value_ = ToUtf16(d.option_value);
          option_name_ = ToUtf16(d.option_name);
          option_type_ = ToUtf16(d.option_type);
          option_redirect_ = ToUtf16(d.option_redirect);
        }
        for (auto& [name, value] : d.tokens) tokens_[name] = value;
        Fire(kEvLoaded);
        break;
      }
      case kModeModule: {
        CModuleRecord* m = current_module_;
        if (p == nullptr || m == nullptr) return;
        current_module_ = nullptr;
        std::unique_ptr<CModuleFile> file = std::move(module_file_);
        std::string path = LocalPathOf(*m);
        m->complete = m->size > 0 ? m->bytes_received == m->size : success;
        m->pending = false;
        m->local_path = ToUtf16(path);
        if (m->complete) {
          if (!file) file = std::make_unique<CModuleFile>(path);
          WriteResult w = file->WriteFile(platform_);
          if (w == WriteResult::kSideName) {
            m->pending = true;
            need_reboot_ = true;
            m->local_path = ToUtf16(file->GetRedirectedPath());
            QZAU_LOG("[%s] is in use: written as [%s]\n", path.c_str(), file->GetRedirectedPath().c_str());
          } else if (w == WriteResult::kFailed) {
            m->complete = false;
            QZAU_LOG("Cannot write [%s]: the installed file stays\n", path.c_str());
          }
        } else {
          QZAU_LOG("[%s] arrived incomplete (%.0f of %.0f bytes): not installed\n", path.c_str(), m->bytes_received,
                   m->size);
        }
        if (!size_known_) SetCurrentState(kStateReceiving);
        modules_downloaded_ = true;
        ++module_index_;
        ProcessNextModule(p->GetNextModule(&module_index_));
        break;
      }
      default:
        break;
    }
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
}

void CQZAUCtrlCore::ReceiveFailure(int mode, std::int32_t reason) {
  QZAU_LOG("Download failed (mode %d)\n", mode);
  FireEvent(u"OnErrorRaised", reason, 0);
  EndFailedDownload(mode);
}

void CQZAUCtrlCore::EndFailedDownload(int mode) {
  try {
    // The run ends here instead of waiting for an end that never comes.
    switch (mode) {
      case kModeScript:
        script_text_.clear();
        if (check_only_) {
          check_only_ = false;
          SetCurrentState(kStateCheckFinished);
          Fire(kEvComplete);
        } else {
          FinishRun();
        }
        break;
      case kModeModule:
        module_file_.reset();
        current_module_ = nullptr;
        if (modules_downloaded_)
          InstallModules();
        else
          FinishRun();
        break;
      case kModeModuleList:
        script_text_.clear();
        break;
      case kModeDescriptor:
        descriptor_text_.clear();
        break;
      default:
        break;
    }
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
}

void CQZAUCtrlCore::InstallModules() {
  CPackageRecord* p = Current();
  SetCurrentState(kStateInstalling);
  all_downloaded_ = true;
  if (p != nullptr) {
    for (auto& m : p->modules) {
      if (!m->needs_update) continue;
      if (!m->complete) {
        all_downloaded_ = false;
      } else if (m->reg_flag && !RegisterScriptModule(*m)) {
        m->pending = true;
      }
    }
  }
  if (modules_downloaded_) RunCommandList(after_install_);
  FinishRun();
}

bool CQZAUCtrlCore::RegisterScriptModule(CModuleRecord& module) {
  if (module.pending) return false;
  std::u16string type = UpperAscii(module.type);
  if (type == u"COM DLL") {
    SetCurrentState(kStateInstalling);
    std::string path = ToUtf8(module.local_path.empty() ? ToUtf16(LocalPathOf(module)) : module.local_path);
    hresult hr = kSOk;
    RegisterOutcome r = platform_.RegisterComLibrary(path, &hr);
    if (r != RegisterOutcome::kRegistered) QZAU_LOG("Registration of [%s] failed (%d)\n", path.c_str(), static_cast<int>(r));
    return r == RegisterOutcome::kRegistered;
  }
  if (type == u"COM EXE") SetCurrentState(kStateInstalling);
  return true;
}

void CQZAUCtrlCore::WritePendingUpdateFile() {
  if (pending_updates_.empty()) return;
  CModuleFile file(PendingUpdatePath());
  std::string text = PendingUpdateText(pending_updates_);
  file.Append(text.data(), text.size());
  file.SetAttributes(kAttrHidden);
  if (file.WriteFile(platform_) != WriteResult::kTarget) QZAU_LOG("Cannot write [%s]\n", PendingUpdatePath().c_str());
  pending_updates_.clear();
}

void CQZAUCtrlCore::FinishRun() {
  pending_updates_.clear();
  CPackageRecord* p = Current();
  if (p != nullptr) {
    p->ClearModuleSelection();
    for (auto& m : p->modules)
      if (m->pending) pending_updates_.push_back(std::make_unique<CModuleRecord>(*m));
  }
  if (!pending_updates_.empty()) need_reboot_ = true;
  EnsureDirectories();
  WritePendingUpdateFile();
  ++completed_count_;
  SetCurrentState(kStateRunCompleted);
  Fire(kEvComplete);
}

std::string CQZAUCtrlCore::LoadPendingUpdates() {
  EnsureDirectories();
  std::string file = PendingUpdatePath();
  std::string text;
  pending_updates_.clear();
  if (platform_.ReadWholeFile(file, &text)) ReadPendingUpdateText(text, &pending_updates_);
  return file;
}

void CQZAUCtrlCore::DropPendingUpdates(const std::string& file) {
  pending_updates_.clear();
  if (platform_.Exists(file)) {
    platform_.SetAttributes(file, kAttrNormal);
    platform_.RemovePath(file);
  }
}

bool CQZAUCtrlCore::FinishPendingUpdates() {
  const std::string file = LoadPendingUpdates();
  for (auto& e : pending_updates_) {
    std::string pending = ToUtf8(e->extract_dir);
    if (!platform_.Exists(pending) || platform_.IsDirectory(pending)) continue;
    std::string target;
    if (SplitPendingName(pending, &target)) {
      // A target that is gone needs no removal: the pending file takes its place.
      if (platform_.Exists(target) && !platform_.RemovePath(target)) {
        QZAU_LOG("Cannot remove [%s]: pending update stays\n", target.c_str());
        pending_updates_.clear();
        return false;
      }
      if (!platform_.RenameFile(pending, target)) {
        QZAU_LOG("Cannot rename [%s] to [%s]: pending update stays\n", pending.c_str(), target.c_str());
        pending_updates_.clear();
        return false;
      }
    } else {
      target = pending;
    }
    std::string type = ToUtf8(e->type);
    if (type == "COM DLL") {
      SetCurrentState(kStateInstalling);
      hresult hr = kSOk;
      if (platform_.RegisterComLibrary(target, &hr) != RegisterOutcome::kRegistered) {
        QZAU_LOG("Registration of [%s] failed: pending update stays\n", target.c_str());
        pending_updates_.clear();
        return false;
      }
    } else if (type == "COM EXE") {
      SetCurrentState(kStateInstalling);
    }
  }
  DropPendingUpdates(file);
  return true;
}

hresult CQZAUCtrlCore::RemoveUpdateFiles() {
  if (!page_allowed_) return kEAccessDenied;
  try {
    const std::string file = LoadPendingUpdates();
    for (auto& e : pending_updates_) {
      // Only the files written under a pending name go: an entry kept for a
      // registration names the installed file itself.
      std::string pending = ToUtf8(e->extract_dir), target;
      if (SplitPendingName(pending, &target) && !platform_.IsDirectory(pending)) platform_.RemovePath(pending);
    }
    DropPendingUpdates(file);
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  return kSOk;
}

hresult CQZAUCtrlCore::PutPackage(const std::u16string& value) {
  if (!page_allowed_) return kEAccessDenied;
  if (value.empty()) return kSOk;
  if (DownloadRunning()) return DownloadBusy();
  try {
    package_url_ = ToUtf16(ResolveUrl(ToUtf8(current_uri_), ToUtf8(value)));
    if (descriptor_loaded_) return kSOk;
    descriptor_text_.clear();
    StartDownload(ToUtf8(package_url_), kModeDescriptor);
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  return kSOk;
}

hresult CQZAUCtrlCore::DownloadModuleXML() {
  if (!page_allowed_) return kEAccessDenied;
  CPackageRecord* p = Current();
  if (p == nullptr) return kEFail;
  if (DownloadRunning()) return DownloadBusy();
  try {
    if (!p->script_loaded) {
      std::size_t slash = p->script_url.rfind(u'/');
      p->manifest_file = slash == std::u16string::npos ? p->script_url : p->script_url.substr(slash + 1);
      if (!p->script_url.empty()) p->manifest_set = true;
      script_text_.clear();
      StartDownload(ToUtf8(p->script_url), kModeModuleList);
    } else {
      Fire(kEvLoaded);
    }
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  return kSOk;
}

template <class Read>
hresult CQZAUCtrlCore::ReadLocalModule(std::int32_t index, std::optional<std::u16string>* out, Read&& read) {
  if (!page_allowed_) return kEAccessDenied;
  *out = std::u16string();
  CPackageRecord* p = Current();
  if (p == nullptr || index < 0 || static_cast<std::size_t>(index) >= p->modules.size()) return kSOk;
  try {
    read(LocalPathOf(*p->modules[index]));
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  return kSOk;
}

hresult CQZAUCtrlCore::GetLocalModuleVersion(std::int32_t index, std::optional<std::u16string>* out) {
  return ReadLocalModule(index, out, [&](const std::string& path) {
    *out = ToUtf16(platform_.FileVersionText(path).substr(0, kVersionTextMax));
  });
}

hresult CQZAUCtrlCore::GetLocalModuleDate(std::int32_t index, std::optional<std::u16string>* out) {
  return ReadLocalModule(index, out, [&](const std::string& path) {
    FileTimeUtc t;
    if (platform_.LastWriteTimeUtc(path, &t)) *out = ToUtf16(FileTimeText(t));
  });
}

}  // namespace qzau
