// The progress dialog of the module download (CUpdateProgressDlg) without
// its window: the texts of its string table in each language the
// resource holds, the line of the current module, and what its two bars
// show. The Windows dialog (win/update_progress_dlg.h) applies this state
// to its controls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qzau {

// Entries of the string table the module download uses.
enum ClientModuleTextId : int {
  kTextModuleInUse = 108,
  kTextProgressLine = 109,
  kTextProgressTitle = 110,
  kTextProgressWait = 111,
};

// The languages the string table holds (Windows language ids): English,
// German, Spanish, French, Japanese, Korean, simplified and traditional
// Chinese.
const std::vector<std::uint16_t>& ClientModuleLanguages();
// The UTF-8 text of the entry in the language; a language the table does
// not hold gives the English text (Chinese by its sublanguage: Taiwan, Hong
// Kong and Macao the traditional texts, else the simplified ones); "" for
// an id the table does not hold.
std::string ClientModuleText(std::uint16_t language_id, int id);

// The line format filled in: each "%s" and "%d" takes the next of name,
// index and total in that order, "%%" is a "%"; any other "%" stays as it
// is, and a directive past the third is left unfilled. Never more than 259
// characters (the dialog's buffer), cut at a whole UTF-8 character.
std::string FormatProgressLine(const std::string& format, const std::string& name, int index, int total);

// What the dialog shows.
class UpdateProgressState {
 public:
  explicit UpdateProgressState(std::string line_format) : format_(std::move(line_format)) {}
  // The overall bar's range 0 .. count (taken as a 16-bit value), the file
  // bar back to 0.
  void SetModuleCount(int count);
  // The line of the module, the overall bar at its index.
  void SetCurrentModule(int index, const std::string& name);
  // The file bar's range 0 .. 100, back to 0.
  void SetFileSize(unsigned long bytes);
  // The file bar at the percentage, held within 0 .. 100.
  void SetFileBar(int percent);

  int total() const { return total_; }
  unsigned overall_max() const { return overall_max_; }
  int overall_pos() const { return overall_pos_; }
  unsigned file_max() const { return file_max_; }
  int file_pos() const { return file_pos_; }
  unsigned long file_size() const { return file_size_; }
  const std::string& line() const { return line_; }

 private:
  std::string format_;
  int total_ = 0;
  unsigned overall_max_ = 100;
  int overall_pos_ = 0;
  unsigned file_max_ = 100;
  int file_pos_ = 0;
  unsigned long file_size_ = 0;
  std::string line_;
};

}  // namespace qzau
