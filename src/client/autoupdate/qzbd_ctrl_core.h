// The browse-and-download control's portable part: its state and members by
// the dispatch identifiers of IQZBDCtrl, its events, the file dialogs'
// filter text and the parsing of their result buffers, the overwrite
// confirmation, the worker's download of the item list and the drawing
// plan. The Windows control (win/qzbd_ctrl.cc) holds one, runs the dialogs
// and the worker thread, and forwards its interface to it.
//
// Like the auto-update control it acts only for pages of the installation's
// sites: ShowDialog, Download, FileExists and FireEvent answer
// E_ACCESSDENIED elsewhere; the lists and texts stay readable and settable.
//
// An item is downloaded into "<target>.part" beside its target and moved
// over the target only when it is complete: a failed item leaves an
// existing target as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/autoupdate/au_platform.h"

namespace qzau {

enum BDDispid : std::int32_t {
  kBdBackColor = -501,
  kBdForeColor = -513,
  kBdSelectedPath = 1,
  kBdInitialDirectory = 2,
  kBdDialogTitle = 3,
  kBdAddFilter = 4,
  kBdDefaultExtension = 5,
  kBdShowDialog = 6,
  kBdAddDownloadInfo = 7,
  kBdDownload = 8,
  kBdDisplayOption = 9,
  kBdDownloadInfoSize = 10,
  kBdGetDownloadURL = 11,
  kBdGetDownloadPath = 12,
  kBdFireEvent = 13,
  kBdDownloadOption = 14,
  kBdClearFilter = 15,
  kBdClearDownloadInfo = 16,
  kBdSelectedPathCount = 17,
  kBdGetSelectedPath = 18,
  kBdEnumFunction = 19,
  kBdFileExists = 20,
};

// Events of _IQZBDCtrlEvents.
enum BDEventDispid : std::int32_t {
  kBdEvOnPathChanged = 1,
  kBdEvOnStartDownload = 2,
  kBdEvOnCompleteDownload = 3,
  kBdEvOnErrorRaised = 4,
  kBdEvOnCurrentDownloadInfo = 5,
  kBdEvOnPreDownload = 6,
  kBdEvOnPostDownload = 7,
  kBdEvOnFileExists = 8,
};

enum EnumBrowseOption : std::int32_t {
  qzFolderBrowse = 0,
  qzFileOpenBrowse = 1,
  qzFileSaveBrowse = 2,
  qzMultiFilesOpenBrowse = 3,
};
enum EnumDownloadOption : std::int32_t { qzContinueNextOnErrorRaised = 1, qzStopOnErrorRaised = 2 };
enum EnumDisplayOption : std::int32_t { qzDisplayPercent = 1, qzDisplayURL = 2, qzDisplayAll = 3, qzDisplayHide = 4 };

// Reason numbers of the browse-and-download control's OnErrorRaised.
enum BDReason : std::int32_t {
  kBdEmptyUrl = 1,
  kBdCannotCreateFile = 2,
  kBdNotHttp = 3,
  kBdNoInternet = 4,
  kBdNoRequest = 5,
  kBdSendFailed = 6,
  kBdNoStatus = 7,
  kBdShortWrite = 8,
  kBdNoDirectory = 9,
  kBdHttpStatus = 10,
  kBdNoConnection = 11,
  kBdReadFailed = 12,
};

// The string table: 101 the overwrite question ("%s" the file names), 102
// "Ready for download", 103 "Download failed", in English, German, French,
// Spanish, Japanese, Korean and simplified and traditional Chinese (by the
// language id; any other language English). UTF-8.
std::string BDString(int id, std::uint16_t language_id);
// The language ids the table holds, English first.
const std::vector<std::uint16_t>& BDStringLanguages();

// One argument of an event.
using BDArg = std::variant<std::int32_t, std::u16string>;
class BDEventSink {
 public:
  virtual ~BDEventSink() = default;
  virtual void Fire(std::int32_t dispid, const std::vector<BDArg>& args) = 0;
};

// What the control needs of its window and thread.
class BDHost {
 public:
  virtual ~BDHost() = default;
  // The OK/Cancel box owned by the control's window: true for OK.
  virtual bool AskOkCancel(const std::string& text, const std::string& caption) = 0;
  // Starts the worker (the control's interface marshalled to it); false
  // when it cannot be started.
  virtual bool StartWorker() = 0;
  virtual void Invalidate() = 0;
  // The pause of the control's thread before an error or progress event.
  virtual void Pause(int milliseconds) = 0;
  // The container's ambient background colour; false when it has none.
  virtual bool AmbientBackColor(std::uint32_t* colour) = 0;
};

// The control as the worker reaches it (through the marshalled pointer).
class BDChannel {
 public:
  virtual ~BDChannel() = default;
  virtual std::int32_t DownloadInfoSize() = 0;
  virtual std::int32_t DownloadOption() = 0;
  virtual hresult GetDownloadURL(std::int32_t index, std::u16string* out) = 0;
  virtual hresult GetDownloadPath(std::int32_t index, std::u16string* out) = 0;
  virtual hresult FireEvent(const std::u16string& name, std::int32_t data, std::int32_t data2) = 0;
};

// The worker's run over the list (OnPreDownload, the items, OnPostDownload).
void RunDownloadWorker(BDChannel& control, AuPlatform& platform);
// One item: true when it was stored completely; failures fire OnErrorRaised
// through the channel (a refused authentication and a status that turns bad
// during the body end the item silently).
bool DownloadItem(BDChannel& control, AuPlatform& platform, std::int32_t index);

// The file dialogs' filter text: pairs of name and pattern, each ended by a
// zero byte, in at most 300 bytes, ended by two zero bytes; without filters
// "All Files (*.*)\0*.*\0\0".
std::string FilterText(const std::vector<std::string>& names, const std::vector<std::string>& patterns);

// The paths of a multiple-selection buffer: one path when file_offset is
// non-zero and inside the first text; else the directory joined to each name.
std::vector<std::string> ParseMultiSelection(const char* buffer, std::size_t size, std::size_t file_offset);

// Where the drawing puts its lines.
struct BDRect {
  int left, top, right, bottom;
  bool operator==(const BDRect&) const = default;
};
struct BDDrawLine {
  BDRect rect;
  std::string text;
};
struct BDDrawingPlan {
  BDRect fill;
  std::uint32_t back, fore;
  std::vector<BDDrawLine> lines;
};

class CQZBDCtrlCore : public BDChannel {
 public:
  CQZBDCtrlCore(AuPlatform& platform, BDEventSink* sink, BDHost* host);
  ~CQZBDCtrlCore() override;
  CQZBDCtrlCore(const CQZBDCtrlCore&) = delete;
  CQZBDCtrlCore& operator=(const CQZBDCtrlCore&) = delete;

  void SetPageUrl(const std::string& url);
  bool PageAllowed() const { return page_allowed_; }

  std::uint32_t BackColor() const { return back_; }
  std::uint32_t ForeColor() const { return fore_; }
  void SetBackColor(std::uint32_t c) { back_ = c; }
  void SetForeColor(std::uint32_t c) { fore_ = c; }

  hresult GetSelectedPath(std::u16string* out) const { return ReadProperty(selected_path_, out); }
  hresult PutSelectedPath(const std::u16string& v) { return WriteProperty(selected_path_, v); }
  hresult GetInitialDirectory(std::u16string* out) const { return ReadProperty(initial_directory_, out); }
  hresult PutInitialDirectory(const std::u16string& v) { return WriteProperty(initial_directory_, v); }
  hresult GetDialogTitle(std::u16string* out) const { return ReadProperty(dialog_title_, out); }
  hresult PutDialogTitle(const std::u16string& v) { return WriteProperty(dialog_title_, v); }
  hresult AddFilter(const std::u16string& display_name, const std::u16string& pattern);
  hresult GetDefaultExtension(std::u16string* out) const { return ReadProperty(default_extension_, out); }
  hresult PutDefaultExtension(const std::u16string& v) { return WriteProperty(default_extension_, v); }
  // The access check of ShowDialog (the dialog itself is the Windows layer's).
  hresult CheckShowDialog(std::int32_t option) const;
  hresult AddDownloadInfo(const std::u16string& url, const std::u16string& path);
  hresult Download(std::int32_t overwrite);
  hresult GetDisplayOption(std::int32_t* out) const { return ReadProperty(display_option_, out); }
  hresult PutDisplayOption(std::int32_t v);
  std::int32_t DownloadInfoSize() override { return static_cast<std::int32_t>(urls_.size()); }
  hresult GetDownloadURL(std::int32_t index, std::u16string* out) override;
  hresult GetDownloadPath(std::int32_t index, std::u16string* out) override;
  hresult FireEvent(const std::u16string& name, std::int32_t data, std::int32_t data2) override;
  std::int32_t DownloadOption() override { return download_option_; }
  hresult PutDownloadOption(std::int32_t v) { return WriteProperty(download_option_, v); }
  hresult ClearFilter();
  hresult ClearDownloadInfo();
  hresult GetSelectedPathCount(std::int32_t* out) const;
  hresult GetSelectedPathAt(std::int32_t index, std::u16string* out) const;
  hresult FileExists(const std::u16string& name, std::int32_t* out);

  // The dialogs' inputs and results (the Windows layer runs the dialogs).
  std::string DialogFilterText() const;
  // A folder or file chosen (S_OK), or the dialog cancelled (nullopt, S_FALSE).
  hresult FolderChosen(const std::optional<std::string>& path);
  hresult FileChosen(const std::optional<std::string>& path, bool save_dialog);
  hresult MultiChosen(const char* buffer, std::size_t size, std::size_t file_offset, bool ok);

  // The overwrite question for the targets that exist (empty: none).
  std::string OverwriteQuestion(const std::vector<std::string>& existing) const;

  BDDrawingPlan Drawing(const BDRect& bounds, int text_height) const;
  const std::u16string& StatusText() const { return status_; }
  std::int32_t ByteCount() const { return byte_count_; }

 private:
  void Fire(std::int32_t dispid, std::vector<BDArg> args);
  std::string Text(int id) const;

  AuPlatform& platform_;
  BDEventSink* sink_;
  BDHost* host_;
  bool page_allowed_ = false;
  std::uint32_t back_ = 0x404040, fore_ = 0xFFFFFF, saved_back_ = 0x404040, saved_fore_ = 0xFFFFFF;
  std::int32_t byte_count_ = 0;
  std::u16string status_;
  std::int32_t display_option_ = qzDisplayAll;
  std::int32_t download_option_ = qzContinueNextOnErrorRaised;
  std::u16string selected_path_, initial_directory_, dialog_title_, default_extension_;
  std::vector<std::u16string> filter_patterns_, filter_names_;
  std::vector<std::u16string> urls_, paths_;
  std::vector<std::u16string> selected_paths_;
};

}  // namespace qzau
