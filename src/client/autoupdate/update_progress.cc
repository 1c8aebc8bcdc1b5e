#include "client/autoupdate/update_progress.h"

#include <array>

#include "client/autoupdate/au_text.h"

namespace qzau {

namespace {

struct LanguageTexts {
  std::uint16_t language_id;
  std::array<const char*, 4> texts;  // 108 .. 111
};

// The same texts, as UTF-8, are the string table of win/qzau.rc (a test
// compares the two).
const LanguageTexts kTexts[] = {
    {0x0409,
     {"A file that must be patched is being used. Please close all TaskPads and FlowSketchs.",
      "Downloading %s (%d / %d).", "Updating Client Module", "Please wait until all modules are updated."}},
    {0x0407,
     {"Eine Datei, die aktualisiert werden muss, wird gerade verwendet. Bitte schließen Sie alle TaskPads und "
      "FlowSketchs.",
      "%s wird heruntergeladen (%d / %d).", "Client-Module werden aktualisiert",
      "Bitte warten Sie, bis alle Module aktualisiert sind."}},
    {0x0c0a,
     {"Se está usando un archivo que debe actualizarse. Cierre todos los TaskPads y FlowSketchs.",
      "Descargando %s (%d / %d).", "Actualizando los módulos del cliente",
      "Espere hasta que se actualicen todos los módulos."}},
    {0x040c,
     {"Un fichier qui doit être mis à jour est en cours d'utilisation. Veuillez fermer tous les TaskPads et "
      "FlowSketchs.",
      "Téléchargement de %s (%d / %d).", "Mise à jour des modules client",
      "Veuillez patienter pendant la mise à jour de tous les modules."}},
    {0x0411,
     {"更新が必要なファイルが使用中です。すべての TaskPad と FlowSketch を閉じてください。",
      "%s をダウンロードしています (%d / %d)。", "クライアント モジュールを更新しています",
      "すべてのモジュールが更新されるまでお待ちください。"}},
    {0x0412,
     {"패치해야 할 파일이 사용 중입니다. 모든 TaskPad와 FlowSketch를 닫으십시오.", "%s 다운로드 중 (%d / %d).",
      "클라이언트 모듈 업데이트 중", "모든 모듈이 업데이트될 때까지 기다려 주십시오."}},
    {0x0804,
     {"需要更新的文件正在使用中。请关闭所有 TaskPad 和 FlowSketch。", "正在下载 %s (%d / %d)。",
      "正在更新客户端模块", "请等待所有模块更新完毕。"}},
    {0x0404,
     {"需要更新的檔案正在使用中。請關閉所有 TaskPad 和 FlowSketch。", "正在下載 %s (%d / %d)。",
      "正在更新用戶端模組", "請等待所有模組更新完畢。"}},
};

constexpr std::size_t kLineMax = 259;

const LanguageTexts& TextsFor(std::uint16_t language_id) {
  const std::uint16_t primary = language_id & 0x3ff;
  if (primary == 0x04) {  // Chinese: Taiwan, Hong Kong and Macao write the traditional forms
    const std::uint16_t sub = language_id >> 10;
    const bool traditional = sub == 0x01 || sub == 0x03 || sub == 0x05;
    for (const auto& t : kTexts)
      if (t.language_id == (traditional ? 0x0404 : 0x0804)) return t;
  }
  for (const auto& t : kTexts)
    if ((t.language_id & 0x3ff) == primary) return t;
  return kTexts[0];
}

}  // namespace

const std::vector<std::uint16_t>& ClientModuleLanguages() {
  static const std::vector<std::uint16_t> languages = LanguagesOf(kTexts, &LanguageTexts::language_id);
  return languages;
}

std::string ClientModuleText(std::uint16_t language_id, int id) {
  if (id < kTextModuleInUse || id > kTextProgressWait) return std::string();
  return TextsFor(language_id).texts[static_cast<std::size_t>(id - kTextModuleInUse)];
}

std::string FormatProgressLine(const std::string& format, const std::string& name, int index, int total) {
  std::string out;
  int filled = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    const char next = i + 1 < format.size() ? format[i + 1] : '\0';
    if (c == '%' && next == '%') {
      out += '%';
      ++i;
    } else if (c == '%' && (next == 's' || next == 'd') && filled < 3) {
      out += filled == 0 ? name : std::to_string(filled == 1 ? index : total);
      ++filled;
      ++i;
    } else {
      out += c;
    }
  }
  if (out.size() > kLineMax) {
    std::size_t cut = kLineMax;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

void UpdateProgressState::SetModuleCount(int count) {
  total_ = count;
  overall_max_ = static_cast<std::uint16_t>(count);
  file_pos_ = 0;
}

void UpdateProgressState::SetCurrentModule(int index, const std::string& name) {
  line_ = FormatProgressLine(format_, name, index, total_);
  overall_pos_ = index;
}

void UpdateProgressState::SetFileSize(unsigned long bytes) {
  file_size_ = bytes;
  file_max_ = 100;
  file_pos_ = 0;
}

void UpdateProgressState::SetFileBar(int percent) { file_pos_ = percent < 0 ? 0 : percent > 100 ? 100 : percent; }

}  // namespace qzau
