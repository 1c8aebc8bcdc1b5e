// The auto-update control's portable part: its state, its members by the
// dispatch identifiers of IQZAUCtrl, its events and its drawing, over the
// platform interface. The Windows control (win/) holds one and forwards its
// interface to it.
//
// The control acts only for pages of the installation's sites
// (site_allow_list.h): for a page elsewhere, or before the container has
// told the page address, every member that acts (starts work, touches files,
// the registry or the system, hands out the file dispatcher) answers
// E_ACCESSDENIED and does nothing; reading the control's own state stays
// possible.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_platform.h"
#include "client/autoupdate/background_download.h"
#include "client/autoupdate/install_script.h"
#include "client/autoupdate/module_file.h"
#include "client/autoupdate/package_records.h"

namespace qzau {

// DISPIDs of IQZAUCtrl.
enum CtrlDispid : std::int32_t {
  kDispManifest = 1,
  kDispSource = 2,
  kDispAutoUpdate = 3,
  kDispBeginUpdate = 4,
  kDispCurrentState = 5,
  kDispDownloadPercent = 6,
  kDispCurrentDownloadModuleName = 7,
  kDispModuleDownloadPercent = 8,
  kDispNeedReboot = 9,
  kDispGetRV = 10,
  kDispCompletedCount = 11,
  kDispNeedUpdate = 12,
  kDispInstallEnabled = 13,
  kDispStartCheckNeedUpdate = 14,
  kDispGetDiskFreeSpace = 15,
  kDispInstallationMode = 16,
  kDispRemoveUpdateFiles = 17,
  kDispAddToken = 18,
  kDispPackage = 19,
  kDispPackageCount = 20,
  kDispGetPackageOption = 21,
  kDispGetPackageValue = 22,
  kDispCurrentPackage = 23,
  kDispModule = 24,
  kDispModuleCount = 25,
  kDispGetModuleValue = 26,
  kDispAddUpdateModuleIndex = 27,
  kDispClearAllData = 28,
  kDispDownloadModuleXML = 29,
  kDispCurrentURI = 30,
  kDispGetLocalModuleVersion = 31,
  kDispGetLocalModuleDate = 32,
  kDispGetOSLanguage = 33,
  kDispRun = 34,
  kDispRestartBrowser = 35,
  kDispCurrentDir = 36,
  kDispSetInitialDownloadPercent = 37,
  kDispCMVersionInfoXML = 40,
  kDispBeginUpdateClientModules = 44,
  kDispUseWininet = 45,
  kDispCurOnDataIDClientModules = 46,
  kDispURL = 47,
  kDispSetupPackageName = 48,
  kDispCorvaneBinDir = 49,
  kDispGetExistence = 50,
  kDispFireEvent = 100,
  kDispFileDispatcher = 101,
  kDispRemoveFiles = 102,
  kDispGetMySID = 103,
  kDispGetMySubject = 104,
  kDispElevateUpdateClients = 105,
};

// One member of IQZAUCtrl: its name, whether it is hidden and whether it acts.
struct CtrlMember {
  std::int32_t dispid;
  const char* name;
  bool hidden;
  bool acts;
};
// The 51 members in DISPID order.
const std::vector<CtrlMember>& CtrlMembers();

// The geometry of the control's drawing.
struct Rect {
  int left, top, right, bottom;
  bool operator==(const Rect&) const = default;
};
struct DrawingPlan {
  Rect outline;          // outlined and filled with RGB 127,127,127
  Rect bar;              // filled with RGB 0,0,255
  std::string text;      // "%d %%", white on a transparent background
  int text_center_x;     // centred horizontally
  int text_baseline_y;   // the vertical middle or 16 below the top, the lower
  int percent;
};
DrawingPlan PlanDrawing(const Rect& bounds, std::int16_t initial_percent, std::int16_t download_percent);

// The language of a language id: sublanguage 1 of Korean, Japanese,
// English, Chinese; any other id qzLangUnknown.
EnumLanguage MapLanguageId(std::uint16_t language_id);

// Whether the file dispatcher is to be created elevated: account control on.
bool ShouldElevateFileDispatcher(AuRegistry& registry);

// Forgets the process-wide protected-mode answer (for the tests).
void ResetProtectedModeCache();

class CQZAUCtrlCore {
 public:
  // Creates the file dispatcher: elevated when account control is on.
  using DispatcherFactory = std::function<std::unique_ptr<AuFileDispatcher>(bool elevated)>;
  void SetDispatcherFactory(DispatcherFactory factory) { dispatcher_factory_ = std::move(factory); }
  // Makes the progress dialog of the module download (owned by the
  // control's window); without it the platform's.
  using ProgressFactory = std::function<std::unique_ptr<AuProgress>()>;
  void SetProgressFactory(ProgressFactory factory) { progress_factory_ = std::move(factory); }
  // The control's file dispatcher, created on first use (null when it
  // cannot be had; the next use tries again).
  AuFileDispatcher* GetFileDispatcher();
  // The calling thread's (else the process's) token holds the
  // Administrators group, with any attributes.
  bool IsUserAdmin();
  // The browser's protected mode, its answer kept for the process once it
  // is S_OK or E_NOTIMPL.
  hresult IsProtectedModeProcess(bool* flag);

  CQZAUCtrlCore(AuPlatform& platform, AuEventSink* sink);
  ~CQZAUCtrlCore();
  CQZAUCtrlCore(const CQZAUCtrlCore&) = delete;
  CQZAUCtrlCore& operator=(const CQZAUCtrlCore&) = delete;

  // The page address the container reports; decides PageAllowed.
  void SetPageUrl(const std::string& url);
  bool PageAllowed() const { return page_allowed_; }
  const std::string& PageUrl() const { return page_url_; }

  // Properties and methods (an out parameter of null text is nullopt).
  hresult GetManifest(std::u16string* out) { return ReadPackage0(&CPackageRecord::script_url, out); }
  hresult PutManifest(const std::u16string& value);
  hresult GetSource(std::u16string* out) { return ReadPackage0(&CPackageRecord::module_url, out); }
  hresult PutSource(const std::u16string& value) { return WritePackage0Source(&CPackageRecord::module_url, value); }
  hresult GetAutoUpdate(std::int32_t* out) { return ReadProperty(auto_update_, out); }
  hresult PutAutoUpdate(std::int32_t value);
  hresult BeginUpdate();
  hresult GetCurrentState(std::int32_t* out) { return ReadProperty(current_state_, out); }
  hresult GetDownloadPercent(std::int16_t* out) { return ReadProperty(download_percent_, out); }
  hresult GetCurrentDownloadModuleName(std::u16string* out);
  hresult GetModuleDownloadPercent(std::int16_t* out);
  hresult GetNeedReboot(std::int32_t* out);
  hresult GetRV(const std::u16string& key, const std::u16string& key_path, const std::u16string& name,
                std::int32_t size, std::u16string* value);
  hresult GetCompletedCount(std::int32_t* out) { return ReadProperty(completed_count_, out); }
  hresult GetNeedUpdate(std::int32_t* out);
  hresult GetInstallEnabled(std::int32_t* out);
  hresult StartCheckNeedUpdate();
  hresult DiskFreeSpace(const std::u16string& path, double* out);
  hresult GetInstallationMode(std::int32_t* out) { return ReadProperty(installation_mode_, out); }
  hresult PutInstallationMode(std::int32_t value) { return WriteProperty(installation_mode_, value); }
  hresult RemoveUpdateFiles();
  hresult AddToken(const std::u16string& token, const std::u16string& value);
  hresult GetPackage(std::u16string* out) { return ReadProperty(package_url_, out); }
  hresult PutPackage(const std::u16string& value);
  hresult GetPackageCount(std::int32_t* out);
  hresult GetPackageOption(const std::u16string& key, std::u16string* out);
  hresult GetPackageValue(std::int32_t index, const std::u16string& key, std::optional<std::u16string>* out);
  hresult GetCurrentPackage(std::int32_t* out) { return ReadProperty(current_package_, out); }
  hresult PutCurrentPackage(std::int32_t value) { return WriteProperty(current_package_, value); }
  hresult GetModule(std::u16string* out);
  hresult GetModuleCount(std::int32_t* out);
  hresult GetModuleValue(std::int32_t index, const std::u16string& key, std::optional<std::u16string>* out);
  hresult AddUpdateModuleIndex(std::int32_t index);
  hresult ClearAllData();
  hresult DownloadModuleXML();
  hresult GetCurrentURI(std::u16string* out) { return ReadProperty(current_uri_, out); }
  hresult PutCurrentURI(const std::u16string& value);
  hresult GetLocalModuleVersion(std::int32_t index, std::optional<std::u16string>* out);
  hresult GetLocalModuleDate(std::int32_t index, std::optional<std::u16string>* out);
  hresult GetOSLanguage(EnumLanguage* out);
  hresult Run(const std::u16string& verb, const std::u16string& file, const std::u16string& params,
              std::int32_t show, std::int32_t wait);
  hresult RestartBrowser(const std::u16string& url);
  hresult GetCurrentDir(std::u16string* out) { return ReadProperty(current_dir_, out); }
  hresult PutCurrentDir(const std::u16string& value);
  hresult SetInitialDownloadPercent(std::int16_t percent);
  hresult GetCMVersionInfoXML(std::u16string* out) { return ReadPackage0(&CPackageRecord::version_list_url, out); }
  hresult PutCMVersionInfoXML(const std::u16string& value) {
    return WritePackage0Source(&CPackageRecord::version_list_url, value);
  }
  hresult BeginUpdateClientModules(const std::u16string& setup_package_name);
  hresult UseWininet(const std::u16string& value);
  hresult GetCurOnDataIDClientModules(std::int32_t* out);
  hresult GetURL(std::u16string* out);
  hresult GetSetupPackageName(std::u16string* out) { return ReadProperty(setup_package_name_, out); }
  hresult GetCorvaneBinDir(std::u16string* out) { return ReadProperty(bin_dir_shown_, out); }
  hresult GetExistence(const std::u16string& name, bool* exists);
  hresult FireEvent(const std::u16string& event_name, std::int32_t data, std::int32_t data2);
  // FileDispatcher (101) lives in the Windows layer; here only its access check.
  hresult CheckFileDispatcherAccess();
  hresult RemoveFiles(const std::u16string& dir_name, const std::u16string& mask);
  // The SID of the process token's user ("S-1-..."); empty when none was
  // obtained (the control then answers a null text; failures also fire
  // OnErrorRaised 100, 141, 142 or 143).
  hresult GetMySID(std::u16string* out);
  hresult GetMySubject(std::u16string* out);
  hresult ElevateUpdateClients(const std::u16string& context_url, const std::u16string& setup_package_name);
  // Writes the SID's text into text (size characters with the terminator);
  // when size is too small only stores the size needed. Always 0.
  static long ConvertSid(const SidData& sid, char* text, unsigned long* size);

  // Background downloads (background_download.h). The platform layer gives
  // the starter of worker threads whose posts run on the control's thread;
  // the script-driven update gives a receiver per kind.
  void SetWorkerStarter(WorkerStarter starter) { worker_starter_ = std::move(starter); }
  void SetDownloadReceiver(std::int16_t kind, DownloadReceiver receiver);
  // Sets the download mode and starts the download of the kind for the
  // current package (kind 2: of the module) on a worker. Its blocks, and the
  // final call with no bytes, reach the kind's receiver on the control's
  // thread; a transfer that fails raises OnErrorRaised with reason 133 and
  // the HTTP status (0 when none came) there instead of the final call.
  // E_FAIL when a download runs already, the kind has no location, or no
  // worker can be started.
  hresult StartWininetDownload(std::int16_t kind, const CModuleRecord* module = nullptr);
  bool DownloadRunning() const { return worker_ != nullptr; }
  std::int16_t DownloadMode() const { return download_mode_; }

  // The drawing of the current percentages into bounds.
  DrawingPlan Drawing(const Rect& bounds) const { return PlanDrawing(bounds, initial_percent_, download_percent_); }
  // Sets CurrentState and fires CurrentStateChange.
  void SetCurrentState(std::int32_t state);

  // The script-driven update's downloads. Modes of the receivers: 1 the
  // install script of an update, 2 a module file, 3 the install script of
  // the module list, 4 the package descriptor. The starter begins a download
  // of an absolute URL whose chunks and end reach the receivers on the
  // control's thread; false when it cannot. Without a starter the platform's
  // HTTP request is read here and fed to the receivers before the call ends.
  enum DownloadMode : int { kModeScript = 1, kModeModule = 2, kModeModuleList = 3, kModeDescriptor = 4 };
  using DownloadStarter = std::function<bool(const std::string& url, int mode)>;
  void SetDownloadStarter(DownloadStarter starter) { download_starter_ = std::move(starter); }
  // A received chunk; the end of a transfer (success: it ended with
  // success); a transfer that failed with an HTTP status and delivers no end.
  void ReceiveChunk(int mode, const unsigned char* data, std::size_t count);
  void ReceiveEnd(int mode, bool success);
  void ReceiveFailure(int mode, std::int32_t reason);
  // After OnErrorRaised of a failed transfer: the run of the mode ends
  // (Complete), the module list and descriptor stay unloaded.
  void EndFailedDownload(int mode);
  // Redraws the control while a module arrives (the Windows layer: invalidate
  // the window, or pump messages when there is none).
  void SetRepaint(std::function<void()> repaint) { repaint_ = std::move(repaint); }
  void SetBrowserWindow(AuBrowserWindow* window) { browser_window_ = window; }
  // The steps of the script-driven update and the command runner.
  bool NeedsUpdate(CModuleRecord& module);
  bool FinishPendingUpdates();
  bool RegisterScriptModule(CModuleRecord& module);
  void RunCommand(const std::string& verb, const std::string& file, const std::string& params, std::int32_t show,
                  std::int32_t wait);
  void RunCommandList(const std::vector<RunRecord>& list);
  const std::vector<RunRecord>& AfterInstallCommands() const { return after_install_; }
  const std::vector<RunRecord>& BeforeInstallCommands() const { return before_install_; }

  // State the tests and the Windows layer read.
  std::size_t PackageCountValue() const { return packages_.size(); }
  CPackageRecord* PackageAt(std::size_t i) { return i < packages_.size() ? packages_[i].get() : nullptr; }
  const std::map<std::string, std::string>& Tokens() const { return tokens_; }
  bool UsesWininet() const { return use_wininet_; }
  int BeginUpdateStarts() const { return begin_update_starts_; }

 private:
  CPackageRecord& Package0();
  // A URL of the first package (empty when there is none).
  hresult ReadPackage0(std::u16string CPackageRecord::*field, std::u16string* out) const;
  // A source URL of the first package set from the page: refused on a page
  // of a site not allowed; a non-empty one marks the source set and may
  // start the update.
  hresult WritePackage0Source(std::u16string CPackageRecord::*field, const std::u16string& value);
  CPackageRecord* Current();
  void AutoStart();
  void EnsureDirectories();
  void Fire(std::int32_t dispid, const std::vector<std::int32_t>& args = {});
  void StartDownload(const std::string& url, int mode);
  void ContinueLoadedScript();
  void StartModuleDownloads();
  void ProcessNextModule(CModuleRecord* module);
  void InstallModules();
  void FinishRun();
  void WritePendingUpdateFile();
  std::string PendingUpdatePath() const;
  // Reads the pending-update file into pending_updates_ (none when it cannot
  // be read), the directories made first; the file's path.
  std::string LoadPendingUpdates();
  // Forgets the pending updates and removes their file.
  void DropPendingUpdates(const std::string& file);
  std::string LocalPathOf(const CModuleRecord& module);
  // The frame of the reads of a current module's local file: refused off an
  // allowed page; the empty text for an index outside the current package;
  // read(path) sets the text, an exception out of it is logged.
  template <class Read>
  hresult ReadLocalModule(std::int32_t index, std::optional<std::u16string>* out, Read&& read);
  bool ProgramMayStart(const std::string& file, const std::string& directory);
  hresult DownloadBusy();

  AuPlatform& platform_;
  AuEventSink* sink_;
  std::string page_url_;
  bool page_allowed_ = false;

  std::int16_t download_mode_ = 0;
  std::int16_t list_state_ = 0;
  std::int32_t completed_count_ = 0;
  std::int32_t installation_mode_ = 0;
  bool paths_ready_ = false;
  bool installed_ = false;
  std::int32_t auto_update_ = 0;
  bool modules_downloaded_ = false;
  bool need_reboot_ = false;
  bool check_only_ = false;
  bool need_update_ = false;
  bool all_downloaded_ = false;
  bool use_wininet_ = false;
  std::int32_t module_index_ = 0;
  std::int16_t initial_percent_ = 0;
  std::int16_t download_percent_ = 0;
  std::int32_t current_state_ = kStateNothingRun;
  std::u16string script_text_;
  std::u16string setup_package_name_;
  std::vector<std::unique_ptr<CModuleRecord>> pending_updates_;
  std::vector<RunRecord> before_install_, after_install_;
  std::map<std::string, std::string> tokens_;
  ClientDirectories dirs_;
  bool size_known_ = false;
  double total_size_ = 0, received_size_ = 0;
  std::int32_t current_package_ = 0;
  bool descriptor_loaded_ = false;
  std::u16string descriptor_text_;
  std::u16string package_url_;
  std::vector<std::unique_ptr<CPackageRecord>> packages_;
  std::u16string option_value_, option_name_, option_type_, option_redirect_;
  std::u16string current_uri_;
  std::u16string current_dir_;
  std::u16string bin_dir_shown_;  // CorvaneBinDir: set by the update calls
  int begin_update_starts_ = 0;
  DispatcherFactory dispatcher_factory_;
  ProgressFactory progress_factory_;
  std::unique_ptr<AuFileDispatcher> dispatcher_;
  DownloadStarter download_starter_;
  std::function<void()> repaint_;
  AuBrowserWindow* browser_window_ = nullptr;
  std::unique_ptr<CModuleFile> module_file_;
  CModuleRecord* current_module_ = nullptr;

  void OnDownloadBlock(std::int16_t kind, const std::vector<unsigned char>& bytes);
  void OnDownloadFailed(int status);
  // Ends the running download's worker (the destructor: cancelled first).
  void EndDownload(bool cancel);
  WorkerStarter worker_starter_;
  std::map<std::int16_t, DownloadReceiver> receivers_;
  // Posted tasks hold it weakly: once the control has gone they do nothing.
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
  std::shared_ptr<std::atomic<bool>> download_cancel_;
  std::unique_ptr<AuWorker> worker_;
};

}  // namespace qzau
