// The three small formats of the script-driven update, all read by one
// element scanner (not an XML parser, whose rules decide what the formats
// accept): the install script with its INSTALL section of MODULE elements
// and its command sections of RUN elements, the pending-update file
// "~updelay.ser" the control writes for modules it could not finish, and
// the package descriptor with its packages, option and path tokens. Also the
// resolution of relative locations against the page's CurrentURI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_platform.h"
#include "client/autoupdate/package_records.h"

namespace qzau {

// One element found by the scanner; positions are indexes into the text,
// kNone where there is nothing.
struct ScannedElement {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t lt = kNone, gt = kNone;
  std::string name;
  std::string attributes;  // "" when the element has no attribute text
  bool has_attributes = false;
  bool self_closing = false;
  std::size_t content_begin = kNone, content_end = kNone;  // [begin, end)
  std::size_t end_tag_end = kNone;                          // after "</name>"
  bool has_children = false;
  std::string Content(const std::string& text) const;
};

class ElementScanner {
 public:
  explicit ElementScanner(const std::string& text, std::size_t position = 0) : text_(text), pos_(position) {}
  // The next element from the scan position; false when none can be read
  // (no "<", no ">" after it, or an end tag that is missing).
  bool Step(ScannedElement* out);
  std::size_t Position() const { return pos_; }
  void SetPosition(std::size_t p) { pos_ = p; }

 private:
  const std::string& text_;
  std::size_t pos_;
};

// The value of an attribute (name compared with case; a match that follows
// a letter is passed over): the text between the two double quotes after
// the next "=", at most 255 characters; "" when anything is missing.
std::string ScriptAttribute(const std::string& attributes, const std::string& name);

// The control's size counters that an install script resets and fills.
struct ScriptSizes {
  double total = 0;
  double received = 0;
  bool size_known = false;
};

// Appends one module record per MODULE element of the INSTALL section.
void ParseInstallScript(const std::string& text, std::vector<std::unique_ptr<CModuleRecord>>* target,
                        ScriptSizes* sizes);

// One RUN element of a command section.
struct RunRecord {
  int verb_code = 3;
  std::string verb = "open";
  std::string file, params;
  bool show = false, wait = false, check_downloaded = false;
};
// Empties target, then appends one record per RUN element of the section
// that starts with the first exact occurrence of tag ("<AFTERINSTALL>").
void ParseCommandSection(const std::string& text, const std::string& tag, std::vector<RunRecord>* target);

// The pending-update file's name in the client home directory.
inline constexpr const char* kPendingUpdateFile = "~updelay.ser";
// The text of the pending-update file for the pending list (its
// EXTRACTDIR the full path of the file written for each module); "" for an
// empty list.
std::string PendingUpdateText(const std::vector<std::unique_ptr<CModuleRecord>>& pending);
// Empties the list and parses the file's text into it.
void ReadPendingUpdateText(const std::string& text, std::vector<std::unique_ptr<CModuleRecord>>* pending);

// What a package descriptor fills.
struct PackageDescriptor {
  std::vector<std::unique_ptr<CPackageRecord>> packages;
  std::string option_value, option_name, option_type, option_redirect;
  std::map<std::string, std::string> tokens;
};
// Parses a descriptor: packages (script and module locations resolved
// against current_uri), the last OPTION, and UPDATEPATH tokens (REGISTRY
// ones read from the registry, ALT when the value is empty).
void ParsePackageDescriptor(const std::string& text, const std::string& current_uri, AuRegistry& registry,
                            PackageDescriptor* out);

// A location against CurrentURI: unchanged when CurrentURI is empty or the
// value starts with "http://" or "https://"; else CurrentURI
// followed by the value without a leading "./" (two characters when it
// starts with ".") or "/".
std::string ResolveUrl(const std::string& current_uri, const std::string& value);

// Where a module of a script goes: its EXTRACTDIR with the macros expanded,
// a "\" when missing (its folders made), then its NAME.
std::string ModuleLocalPath(AuPlatform& platform, const CModuleRecord& module, const ClientDirectories& dirs,
                            const std::map<std::string, std::string>& tokens);

}  // namespace qzau
