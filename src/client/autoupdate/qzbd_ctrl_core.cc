#include "client/autoupdate/qzbd_ctrl_core.h"

#include <cstdio>
#include <cstring>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_text.h"
#include "client/autoupdate/control_log.h"
#include "client/autoupdate/module_download.h"
#include "client/autoupdate/module_file.h"
#include "client/autoupdate/site_allow_list.h"
#include "client/autoupdate/version_lists.h"

namespace qzau {

namespace {
// The entry at index of a download list; kEInvalidArg out of range.
hresult ListEntry(const std::vector<std::u16string>& list, std::int32_t index, std::u16string* out) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return kEInvalidArg;
  *out = list[static_cast<std::size_t>(index)];
  return kSOk;
}

struct LangStrings {
  std::uint16_t language;
  const char* text[3];
};

// 0x0409 English, 0x0407 German, 0x040C French, 0x0C0A Spanish, 0x0411
// Japanese, 0x0412 Korean, 0x0804 simplified and 0x0404 traditional Chinese.
const LangStrings kStrings[] = {
    {0x0409,
     {"An export file, %s, already exists. Do you want to overwrite this file?", "Ready for download",
      "Download failed"}},
    {0x0407,
     {"Eine Exportdatei, %s, ist bereits vorhanden. M\xC3\xB6" "chten Sie diese Datei \xC3\xBC" "berschreiben?",
      "Bereit zum Herunterladen", "Herunterladen fehlgeschlagen"}},
    {0x040C,
     {"Un fichier d'exportation, %s, existe d\xC3\xA9j\xC3\xA0. Voulez-vous remplacer ce fichier ?",
      "Pr\xC3\xAAt pour le t\xC3\xA9l\xC3\xA9" "chargement", "\xC3\x89" "chec du t\xC3\xA9l\xC3\xA9" "chargement"}},
    {0x0C0A,
     {"Ya existe un archivo de exportaci\xC3\xB3n, %s. \xC2\xBF" "Desea sobrescribir este archivo?",
      "Listo para descargar", "Error en la descarga"}},
    {0x0411,
     {"\xE3\x82\xA8\xE3\x82\xAF\xE3\x82\xB9\xE3\x83\x9D\xE3\x83\xBC\xE3\x83\x88 \xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4"
      "\xE3\x83\xAB %s \xE3\x81\xAF\xE6\x97\xA2\xE3\x81\xAB\xE5\xAD\x98\xE5\x9C\xA8\xE3\x81\x97\xE3\x81\xBE\xE3\x81"
      "\x99\xE3\x80\x82\xE3\x81\x93\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x82\x92\xE4\xB8"
      "\x8A\xE6\x9B\xB8\xE3\x81\x8D\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xE3\x81\x8B?",
      "\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89\xE3\x81\xAE\xE6\xBA\x96\xE5\x82\x99"
      "\xE3\x81\x8C\xE3\x81\xA7\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F",
      "\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89\xE3\x81\xAB\xE5\xA4\xB1\xE6\x95\x97"
      "\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F"}},
    {0x0412,
     {"\xEB\x82\xB4\xEB\xB3\xB4\xEB\x82\xB4\xEA\xB8\xB0 \xED\x8C\x8C\xEC\x9D\xBC %s\xEC\x9D\xB4(\xEA\xB0\x80) "
      "\xEC\x9D\xB4\xEB\xAF\xB8 \xEC\x9E\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4. \xEC\x9D\xB4 \xED\x8C\x8C\xEC\x9D"
      "\xBC\xEC\x9D\x84 \xEB\x8D\xAE\xEC\x96\xB4\xEC\x93\xB0\xEC\x8B\x9C\xEA\xB2\xA0\xEC\x8A\xB5\xEB\x8B\x88\xEA\xB9"
      "\x8C?",
      "\xEB\x8B\xA4\xEC\x9A\xB4\xEB\xA1\x9C\xEB\x93\x9C \xEC\xA4\x80\xEB\xB9\x84 \xEC\x99\x84\xEB\xA3\x8C",
      "\xEB\x8B\xA4\xEC\x9A\xB4\xEB\xA1\x9C\xEB\x93\x9C \xEC\x8B\xA4\xED\x8C\xA8"}},
    {0x0804,
     {"\xE5\xAF\xBC\xE5\x87\xBA\xE6\x96\x87\xE4\xBB\xB6 %s \xE5\xB7\xB2\xE5\xAD\x98\xE5\x9C\xA8\xE3\x80\x82\xE6\x98"
      "\xAF\xE5\x90\xA6\xE8\xA6\x86\xE7\x9B\x96\xE6\xAD\xA4\xE6\x96\x87\xE4\xBB\xB6?",
      "\xE5\x87\x86\xE5\xA4\x87\xE4\xB8\x8B\xE8\xBD\xBD", "\xE4\xB8\x8B\xE8\xBD\xBD\xE5\xA4\xB1\xE8\xB4\xA5"}},
    {0x0404,
     {"\xE5\x8C\xAF\xE5\x87\xBA\xE6\xAA\x94\xE6\xA1\x88 %s \xE5\xB7\xB2\xE5\xAD\x98\xE5\x9C\xA8\xE3\x80\x82\xE6\x98"
      "\xAF\xE5\x90\xA6\xE8\xA6\x81\xE8\xA6\x86\xE5\xAF\xAB\xE6\xAD\xA4\xE6\xAA\x94\xE6\xA1\x88?",
      "\xE6\xBA\x96\xE5\x82\x99\xE4\xB8\x8B\xE8\xBC\x89", "\xE4\xB8\x8B\xE8\xBC\x89\xE5\xA4\xB1\xE6\x95\x97"}},
};

const LangStrings& StringsFor(std::uint16_t language_id) {
  std::uint16_t primary = language_id & 0x3FF;
  std::uint16_t sub = language_id >> 10;
  if (primary == 0x04) {
    // Chinese: PRC and Singapore simplified; Taiwan, Hong Kong, Macao traditional.
    return (sub == 2 || sub == 4) ? kStrings[6] : kStrings[7];
  }
  for (const LangStrings& s : kStrings) {
    if ((s.language & 0x3FF) == primary) return s;
  }
  return kStrings[0];
}

constexpr std::size_t kFilterBufferSize = 300;
constexpr std::size_t kUrlMax = 4095;
constexpr std::size_t kPieceSize = 4096;
constexpr int kCredentialRounds = 5;
constexpr int kErrorPauseMs = 300;
constexpr int kProgressPauseMs = 200;

std::string FileNamePart(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string BDString(int id, std::uint16_t language_id) {
  if (id < 101 || id > 103) return "";
  return StringsFor(language_id).text[id - 101];
}

const std::vector<std::uint16_t>& BDStringLanguages() {
  static const std::vector<std::uint16_t> ids = LanguagesOf(kStrings, &LangStrings::language);
  return ids;
}

std::string FilterText(const std::vector<std::string>& names, const std::vector<std::string>& patterns) {
  if (names.empty()) return std::string("All Files (*.*)\0*.*\0\0", 21);
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < patterns.size(); ++i) {
    std::string entry;
    if (!names[i].empty()) entry += names[i] + '\0';
    if (!patterns[i].empty()) entry += patterns[i] + '\0';
    // The text keeps room for the zero byte that closes the list.
    if (out.size() + entry.size() + 1 > kFilterBufferSize) break;
    out += entry;
  }
  out += '\0';
  if (out.size() < 2) out += '\0';
  return out;
}

std::vector<std::string> ParseMultiSelection(const char* buffer, std::size_t size, std::size_t file_offset) {
  std::vector<std::string> paths;
  if (buffer == nullptr || size == 0) return paths;
  std::size_t first_len = strnlen(buffer, size);
  std::string first(buffer, first_len);
  if (file_offset != 0 && file_offset < first_len) {
    paths.push_back(first);
    return paths;
  }
  std::string dir = first;
  std::size_t pos = first_len + 1;
  while (pos < size && buffer[pos] != '\0') {
    std::size_t len = strnlen(buffer + pos, size - pos);
    if (pos + len >= size) break;  // a name not ended inside the buffer is not taken
    std::string name(buffer + pos, len);
    std::string joined = dir;
    if (joined.empty() || joined.back() != '\\') joined += '\\';
    joined += name;
    paths.push_back(joined);
    pos += len + 1;
  }
  return paths;
}

CQZBDCtrlCore::CQZBDCtrlCore(AuPlatform& platform, BDEventSink* sink, BDHost* host)
    : platform_(platform), sink_(sink), host_(host) {
  status_ = ToUtf16(Text(102));
}

CQZBDCtrlCore::~CQZBDCtrlCore() = default;

std::string CQZBDCtrlCore::Text(int id) const { return BDString(id, platform_.UserDefaultLanguage()); }

void CQZBDCtrlCore::SetPageUrl(const std::string& url) {
  page_allowed_ = SiteAllowed(ReadAllowList(platform_.Registry()), url);
}

void CQZBDCtrlCore::Fire(std::int32_t dispid, std::vector<BDArg> args) {
  if (sink_ != nullptr) sink_->Fire(dispid, args);
}

hresult CQZBDCtrlCore::AddFilter(const std::u16string& display_name, const std::u16string& pattern) {
  if (display_name.empty() || pattern.empty()) return ClearFilter();
  for (const std::u16string& p : filter_patterns_) {
    if (p == pattern) return kSFalse;
  }
  filter_patterns_.push_back(pattern);
  filter_names_.push_back(display_name);
  return kSOk;
}

hresult CQZBDCtrlCore::ClearFilter() {
  filter_patterns_.clear();
  filter_names_.clear();
  return kSOk;
}

hresult CQZBDCtrlCore::AddDownloadInfo(const std::u16string& url, const std::u16string& path) {
  if (url.empty() || path.empty()) {
    ClearDownloadInfo();
    return kSFalse;
  }
  urls_.push_back(url);
  paths_.push_back(path);
  return kSOk;
}

hresult CQZBDCtrlCore::ClearDownloadInfo() {
  urls_.clear();
  paths_.clear();
  return kSOk;
}

hresult CQZBDCtrlCore::GetDownloadURL(std::int32_t index, std::u16string* out) {
  return ListEntry(urls_, index, out);
}

hresult CQZBDCtrlCore::GetDownloadPath(std::int32_t index, std::u16string* out) {
  return ListEntry(paths_, index, out);
}

hresult CQZBDCtrlCore::PutDisplayOption(std::int32_t v) {
  if (v == display_option_) return kSOk;
  display_option_ = v;
  if ((v & qzDisplayHide) != 0) {
    saved_back_ = back_;
    saved_fore_ = fore_;
    std::uint32_t ambient = back_;
    if (host_ != nullptr && host_->AmbientBackColor(&ambient)) back_ = ambient;
    fore_ = back_;
  } else {
    back_ = saved_back_;
    fore_ = saved_fore_;
  }
  if (host_ != nullptr) host_->Invalidate();
  return kSOk;
}

hresult CQZBDCtrlCore::GetSelectedPathCount(std::int32_t* out) const {
  if (selected_paths_.empty()) {
    *out = selected_path_.empty() ? 0 : 1;
  } else {
    *out = static_cast<std::int32_t>(selected_paths_.size());
  }
  return kSOk;
}

hresult CQZBDCtrlCore::GetSelectedPathAt(std::int32_t index, std::u16string* out) const {
  if (index == 0) {
    *out = selected_path_;
    return kSOk;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= selected_paths_.size()) return kEInvalidArg;
  *out = selected_paths_[static_cast<std::size_t>(index)];
  return kSOk;
}

hresult CQZBDCtrlCore::FileExists(const std::u16string& name, std::int32_t* out) {
  *out = 0;
  if (!page_allowed_) return kEAccessDenied;
  *out = !name.empty() && platform_.Exists(ToUtf8(name)) ? 1 : 0;
  return kSOk;
}

hresult CQZBDCtrlCore::CheckShowDialog(std::int32_t option) const {
  if (!page_allowed_) return kEAccessDenied;
  return option < qzFolderBrowse || option > qzMultiFilesOpenBrowse ? kSFalse : kSOk;
}

std::string CQZBDCtrlCore::DialogFilterText() const {
  std::vector<std::string> names, patterns;
  for (const auto& n : filter_names_) names.push_back(ToUtf8(n));
  for (const auto& p : filter_patterns_) patterns.push_back(ToUtf8(p));
  return FilterText(names, patterns);
}

hresult CQZBDCtrlCore::FolderChosen(const std::optional<std::string>& path) {
  if (!path || path->empty()) return kSFalse;
  selected_paths_.clear();
  selected_path_ = ToUtf16(*path);
  Fire(kBdEvOnPathChanged, {selected_path_});
  return kSOk;
}

hresult CQZBDCtrlCore::FileChosen(const std::optional<std::string>& path, bool save_dialog) {
  if (!path) return kSFalse;
  selected_paths_.clear();
  selected_path_ = ToUtf16(*path);
  Fire(kBdEvOnPathChanged, {selected_path_});
  if (save_dialog && platform_.Exists(*path)) Fire(kBdEvOnFileExists, {selected_path_});
  return kSOk;
}

hresult CQZBDCtrlCore::MultiChosen(const char* buffer, std::size_t size, std::size_t file_offset, bool ok) {
  if (!ok) return kSFalse;
  selected_paths_.clear();
  std::vector<std::string> paths = ParseMultiSelection(buffer, size, file_offset);
  if (paths.empty()) return kSOk;
  bool single = file_offset != 0 && file_offset < strnlen(buffer, size);
  selected_path_ = ToUtf16(paths.front());
  if (!single) {
    for (const std::string& p : paths) selected_paths_.push_back(ToUtf16(p));
  }
  Fire(kBdEvOnPathChanged, {selected_path_});
  return kSOk;
}

std::string CQZBDCtrlCore::OverwriteQuestion(const std::vector<std::string>& existing) const {
  if (existing.empty()) return "";
  std::string names;
  for (const std::string& path : existing) {
    if (!names.empty()) names += ", ";
    names += FileNamePart(path);
  }
  std::string pattern = Text(101);
  std::size_t at = pattern.find("%s");
  if (at != std::string::npos) pattern.replace(at, 2, names);
  return pattern;
}

hresult CQZBDCtrlCore::Download(std::int32_t overwrite) {
  if (!page_allowed_) return kEAccessDenied;
  if (paths_.empty()) return kSFalse;
  if (overwrite == 0) {
    // Every target that would be replaced is named in the one question.
    std::vector<std::string> existing;
    for (const std::u16string& p : paths_) {
      std::string path = ToUtf8(p);
      if (platform_.Exists(path)) existing.push_back(path);
    }
    if (!existing.empty()) {
      if (host_ == nullptr || !host_->AskOkCancel(OverwriteQuestion(existing), "Corvane")) return kSFalse;
    }
  }
  // Existing targets are replaced when each item is complete, not before.
  if (host_ == nullptr || !host_->StartWorker()) return kEFail;
  return kSOk;
}

hresult CQZBDCtrlCore::FireEvent(const std::u16string& name, std::int32_t data, std::int32_t data2) {
  if (!page_allowed_) return kEAccessDenied;
  if (name.empty()) return kSFalse;
  auto item_text = [&](const std::vector<std::u16string>& list) {
    return data >= 0 && static_cast<std::size_t>(data) < list.size() ? list[static_cast<std::size_t>(data)]
                                                                      : std::u16string();
  };
  if (EqualsNoCase(name, u"OnPathChanged")) {
    Fire(kBdEvOnPathChanged, {selected_path_});
  } else if (EqualsNoCase(name, u"OnStartDownload")) {
    status_ = item_text(urls_);
    byte_count_ = 0;
    if (host_ != nullptr) host_->Invalidate();
    Fire(kBdEvOnStartDownload, {data});
  } else if (EqualsNoCase(name, u"OnCompleteDownload")) {
    Fire(kBdEvOnCompleteDownload, {data});
  } else if (EqualsNoCase(name, u"OnErrorRaised")) {
    status_ = ToUtf16(Text(103));
    if (host_ != nullptr) {
      host_->Invalidate();
      host_->Pause(kErrorPauseMs);
    }
    Fire(kBdEvOnErrorRaised, {data, data2});
  } else if (EqualsNoCase(name, u"OnCurrentDownloadInfo")) {
    byte_count_ += data2;
    if (host_ != nullptr) {
      host_->Invalidate();
      host_->Pause(kProgressPauseMs);
    }
    Fire(kBdEvOnCurrentDownloadInfo, {byte_count_, item_text(urls_), item_text(paths_)});
  } else if (EqualsNoCase(name, u"OnPreDownload")) {
    Fire(kBdEvOnPreDownload, {});
  } else if (EqualsNoCase(name, u"OnPostDownload")) {
    Fire(kBdEvOnPostDownload, {});
  } else {
    return kSFalse;
  }
  return kSOk;
}

BDDrawingPlan CQZBDCtrlCore::Drawing(const BDRect& bounds, int h) const {
  BDDrawingPlan plan{bounds, back_, fore_, {}};
  if ((display_option_ & qzDisplayHide) != 0) return plan;
  BDRect text{bounds.left + 5, bounds.top, bounds.right - 5, bounds.bottom};
  std::string status = ToUtf8(status_);
  char bytes[32];
  std::snprintf(bytes, sizeof bytes, "%d Bytes", byte_count_);
  switch (display_option_ & 3) {
    case qzDisplayAll: {
      BDRect upper = text;
      upper.bottom += 5 - h;
      plan.lines.push_back({upper, status});
      BDRect lower = upper;
      lower.bottom += 2 * h + 5;
      plan.lines.push_back({lower, bytes});
      break;
    }
    case qzDisplayURL:
      plan.lines.push_back({text, status});
      break;
    case qzDisplayPercent:
      plan.lines.push_back({text, bytes});
      break;
    default:
      break;
  }
  return plan;
}

bool DownloadItem(BDChannel& control, AuPlatform& platform, std::int32_t index) {
  auto fail = [&](std::int32_t reason, std::int32_t status = 0) {
    control.FireEvent(u"OnErrorRaised", reason, status);
    return false;
  };
  std::u16string url16, path16;
  control.GetDownloadURL(index, &url16);
  control.GetDownloadPath(index, &path16);
  if (url16.empty()) return fail(kBdEmptyUrl);
  std::string url = ToUtf8(url16);
  if (url.size() > kUrlMax) url.resize(kUrlMax);
  std::string target = ToUtf8(path16);

  std::size_t slash = target.find_last_of("\\/");
  if (slash != std::string::npos && slash > 0) {
    std::string dir = target.substr(0, slash);
    if (!platform.IsDirectory(dir) && MakeDirectories(platform, dir) != 0) return fail(kBdNoDirectory);
  }
  std::string temp = target + kPartialSuffix;
  void* file = platform.OpenForWrite(temp);
  if (file == nullptr) return fail(kBdCannotCreateFile);
  bool complete = false;
  auto finish = [&](bool ok) {
    if (file != nullptr) platform.CloseOpen(file);
    file = nullptr;
    if (!ok) platform.RemovePath(temp);
    return ok;
  };

  ParsedUrl parts;
  if (ParseURL(url, &parts) != 1) {
    finish(false);
    return fail(kBdNotHttp);
  }
  HttpOpenFailure failure = HttpOpenFailure::kNone;
  std::unique_ptr<AuHttpRequest> request =
      platform.OpenHttpRequest(kHttpAgent, parts.host, parts.port, parts.object_path, parts.tls, &failure);
  if (!request) {
    finish(false);
    return fail(failure == HttpOpenFailure::kConnect   ? kBdNoConnection
                : failure == HttpOpenFailure::kRequest ? kBdNoRequest
                                                       : kBdNoInternet);
  }
  int rounds = 0;
  int status = 0;
  for (;;) {
    if (!request->Send()) {
      finish(false);
      return fail(kBdSendFailed);
    }
    if (!request->QueryStatus(&status)) {
      finish(false);
      return fail(kBdNoStatus);
    }
    if (status == 401 || status == 407) {
      unsigned char discard[kPieceSize];
      std::size_t got = 0;
      while (request->Read(discard, sizeof discard, &got) && got > 0) {
      }
      if (++rounds <= kCredentialRounds && request->AskCredentials()) continue;
      return finish(false);  // refused authentication: no event
    }
    break;
  }
  if (status >= 300) {
    finish(false);
    return fail(kBdHttpStatus, status);
  }
  std::vector<unsigned char> piece(kPieceSize);
  for (;;) {
    std::size_t got = 0;
    if (!request->Read(piece.data(), piece.size(), &got)) {
      finish(false);
      return fail(kBdReadFailed);
    }
    int again = 0;
    if (!request->QueryStatus(&again) || again > 299) return finish(false);
    if (got > 0 && platform.WriteOpen(file, piece.data(), got) != got) {
      finish(false);
      return fail(kBdShortWrite);
    }
    control.FireEvent(u"OnCurrentDownloadInfo", index, static_cast<std::int32_t>(got));
    if (got == 0) {
      complete = true;
      break;
    }
  }
  platform.CloseOpen(file);
  file = nullptr;
  // Complete: the new file replaces the target.
  if (platform.Exists(target)) {
    platform.SetAttributes(target, kAttrNormal);
    platform.RemovePath(target);
  }
  if (!complete || !platform.RenameFile(temp, target)) {
    platform.RemovePath(temp);
    return fail(kBdCannotCreateFile);
  }
  return true;
}

void RunDownloadWorker(BDChannel& control, AuPlatform& platform) {
  std::int32_t count = control.DownloadInfoSize();
  if (count <= 0) return;
  std::int32_t option = control.DownloadOption();
  control.FireEvent(u"OnPreDownload", 0, 0);
  for (std::int32_t i = 0; i < count; ++i) {
    control.FireEvent(u"OnStartDownload", i, 0);
    bool ok = false;
    try {
      ok = DownloadItem(control, platform, i);
    } catch (...) {
      QZAU_LOG("Exception Error!\n");
    }
    if (ok) {
      control.FireEvent(u"OnCompleteDownload", i, 0);
    } else if ((option & qzStopOnErrorRaised) != 0) {
      break;
    }
  }
  control.FireEvent(u"OnPostDownload", 0, 0);
}

}  // namespace qzau
