// The client module version lists: the server's list that the web tier
// publishes and the desktop's "cmversioninfo.xml" in the bin folder share
// one text format, read by substring search (first occurrence, searches not
// bounded by the row) into CMVersionInfo records. Also the location split
// of the HTTP transfers, the version comparison, and the rules by which a
// run decides which modules to fetch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/autoupdate/au_platform.h"

namespace qzau {

// Receives the OnErrorRaised reason numbers the readers raise.
using RaiseReason = std::function<void(std::int32_t reason)>;

// A location taken apart for an HTTP request.
struct ParsedUrl {
  std::string host;
  int port = 0;
  std::string object_path;  // from the first "/" after the host, inclusive
  bool tls = false;
};

// 1 parsed; 0 not "http://" or "https://" (any case), no host, a bad port,
// or no "/" after the host. The port is taken only from the host part, so a
// ":" in the path is no port. Serialised by one process-wide lock.
int ParseURL(const std::string& location, ParsedUrl* out);

// Values are cut to this many characters.
inline constexpr std::size_t kVersionFieldMax = 255;

struct CMModuleEntry {
  std::string name, version, registry, package;
  bool downloaded = false;  // replaced in the current run
  bool handled = false;     // done for this run; later rows of the name skipped
};

struct CMVersionInfo {
  std::string common_version;
  bool take_common = false;
  std::string formvale_version;
  bool take_formvale = false;
  std::string pagesketch_version;
  bool take_pagesketch = false;
  std::string taskpad_version;
  bool take_taskpad = false;
  std::string flowsketch_version;
  bool take_flowsketch = false;
  std::vector<CMModuleEntry> rows;
  int RowCount() const { return static_cast<int>(rows.size()); }
};

// Removes every part from "<!--" up to and including the next "-->" (an
// unclosed comment removes the rest); false for an empty text.
bool StripComments(std::string* text);
// The number of "<client-module" followed by a blank.
int CountModuleRows(const std::string& text);

// Parses one list text into a cleared record: 0 read, 1 failure (reason 105
// for an empty text, a missing list element, each row lacking an attribute).
int ParseVersionListText(const std::string& text, CMVersionInfo* record, const RaiseReason& raise);

// Reads the client list file (when client_path is given) into client and
// the server text (when given) into server: 0 read, 1 failure. Reason 105
// for an unopenable file, 107 after it or without a server text.
int ReadVersionLists(AuPlatform& platform, const std::string* client_path, const std::string* server_text,
                     CMVersionInfo* client, CMVersionInfo* server, const RaiseReason& raise);
// Parses up to two texts into their records; missing ones are skipped.
int ParseVersionLists(const std::string* first_text, const std::string* second_text, CMVersionInfo* first,
                      CMVersionInfo* second, const RaiseReason& raise);

// The text of the client list written from the client record (or none) and
// the server record: CR LF line ends, no final line end.
std::string ClientListText(const CMVersionInfo* client, const CMVersionInfo& server);

// -1 a lower, 0 equal, 1 a higher; a missing version raises 110 and gives 0.
int CompareVersion(const char* a, const char* b, const RaiseReason& raise);
// Clears part; skips leading "." and copies up to the next "." (capacity - 1
// characters at most); the rest from that "." on, or null.
const char* NextVersionPart(const char* text, std::string* part, std::size_t capacity);
// The highest version of the rows named name (any case); "" for none.
std::string FindHighestVersion(const std::string& name, const std::vector<CMModuleEntry>& rows,
                               const RaiseReason& raise);
// 1 when package is given and is "CommonVersion" (any case).
int IsCommonPackage(const char* package);

// Sets the common flag and the take-from-server flag of the tool that the
// setup package name names (any case); other names set no tool flag.
void SetToolVersionFlags(const std::string& setup_package_name, CMVersionInfo* server);

// The upgrade program's module name.
inline constexpr const char* kUpgradeProgramName = "upgrd.exe";

// First installation: the common server rows in list order.
std::vector<std::size_t> SelectFirstInstall(const CMVersionInfo& server);

// The cases of an update.
enum class UpdateCase { kUpgradeProgram, kNewerVersion, kNewModule };
// One selected module: the case, the server row and the client row (the
// client row of cases A and B; npos for case C).
struct UpdateStep {
  UpdateCase kind;
  std::size_t server_row;
  std::size_t client_row;
};
inline constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
// Walks the server rows in list order and carries out each selected module
// at once through carry_out; false from it (a refused rename) ends the walk.
// After case A or B every server row of that name is marked handled.
// visit(server row, client row, matched) is told of each pair visited.
// Returns false when the walk was ended.
bool WalkUpdateSelection(CMVersionInfo& server, const CMVersionInfo& client, bool upgrade_present,
                         const RaiseReason& raise, const std::function<bool(const UpdateStep&)>& carry_out,
                         const std::function<void(std::size_t, std::size_t, bool)>& visit = {});
// The progress count of an update, taken by the same walk without marks.
int CountUpdateModules(const CMVersionInfo& server, const CMVersionInfo& client, bool upgrade_present,
                       const RaiseReason& raise);

}  // namespace qzau
