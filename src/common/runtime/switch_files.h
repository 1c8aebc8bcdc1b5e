#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

// Switch files: a trace or diagnostic is on while a file of its name
// exists. The hot paths ask on every call, so an answer is kept: a name is
// looked up on its first ask and again once its answer is older than a
// second. A file made or removed is thus seen within that second; Forget
// makes the next ask of every name look again (after a switch file was
// made or removed on purpose, or after a change of directory).
class CSwitchFiles {
 public:
  // dir gives, on a look-up, the directory the names are under, ending in
  // '/' ("" for the working directory).
  explicit CSwitchFiles(std::function<std::string()> dir) : dir_(std::move(dir)) {}
  CSwitchFiles(const CSwitchFiles&) = delete;
  CSwitchFiles& operator=(const CSwitchFiles&) = delete;

  // Whether <dir><name> exists, as looked up at most a second ago.
  bool On(const char* name);
  void Forget();

 private:
  struct Answer {
    bool on = false;
    std::int64_t checkedNs = 0;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view v) const noexcept { return std::hash<std::string_view>{}(v); }
  };
  std::function<std::string()> dir_;
  std::shared_mutex mutex_;
  std::unordered_map<std::string, Answer, Hash, std::equal_to<>> answers_;
};

// The switch files of the working directory ("_DEBUG_QZNETAPI",
// "xml_time.dbg", "memcheck.write", ...).
bool WorkDirSwitchOn(const char* name);
// Forgets what WorkDirSwitchOn has seen.
void RefreshWorkDirSwitches();
