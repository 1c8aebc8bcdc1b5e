#include "client/autoupdate/version_lists.h"

#include <cstdint>

#include "client/autoupdate/au_lock.h"
#include "client/autoupdate/au_text.h"
#include "client/autoupdate/control_log.h"

namespace qzau {

namespace {

void Raise(const RaiseReason& raise, std::int32_t reason) {
  if (raise) raise(reason);
}

bool StartsNoCase(const std::string& text, const char* prefix) {
  std::string p(prefix);
  return text.size() >= p.size() && EqualsNoCase(std::string_view(text).substr(0, p.size()), p);
}

// The value after the first occurrence of key (which ends with the opening
// quote) at or after from, up to the next quote, cut to the field size;
// false when key is missing.
bool QuotedValue(const std::string& text, std::size_t from, const std::string& key, std::string* value) {
  std::size_t at = text.find(key, from);
  if (at == std::string::npos) return false;
  std::size_t begin = at + key.size();
  std::size_t end = text.find('"', begin);
  if (end == std::string::npos) end = text.size();
  *value = text.substr(begin, std::min(end - begin, kVersionFieldMax));
  return true;
}

// Leading decimal digits; none gives 0. Saturates instead of wrapping.
std::uint64_t LeadingNumber(const std::string& part) {
  std::uint64_t n = 0;
  for (char ch : part) {
    if (ch < '0' || ch > '9') break;
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return n;
}

AuSpinLock& UrlSplitLock() {
  static AuSpinLock lock;
  return lock;
}

}  // namespace

int ParseURL(const std::string& location, ParsedUrl* out) {
  AuLockHold hold(UrlSplitLock());
  if (out == nullptr) return 0;
  std::size_t host_begin;
  bool tls;
  if (StartsNoCase(location, "http://")) {
    host_begin = 7;
    tls = false;
  } else if (StartsNoCase(location, "https://")) {
    host_begin = 8;
    tls = true;
  } else {
    return 0;
  }
  std::size_t slash = location.find('/', host_begin);
  if (slash == std::string::npos) return 0;
  std::string authority = location.substr(host_begin, slash - host_begin);
  int port = 0;
  std::size_t colon = authority.find(':');
  if (colon != std::string::npos) {
    std::string digits = authority.substr(colon + 1);
    std::uint64_t n = LeadingNumber(digits);
    if (n > 65535) return 0;
    port = static_cast<int>(n);
    authority.resize(colon);
  }
  if (authority.empty()) return 0;
  if (port == 0) port = tls ? 443 : 80;
  out->host = authority;
  out->port = port;
  out->object_path = location.substr(slash);
  out->tls = tls;
  return 1;
}

bool StripComments(std::string* text) {
  if (text == nullptr || text->empty()) return false;
  if (text->find("<!--") == std::string::npos) return true;
  std::string out;
  std::size_t pos = 0;
  while (pos < text->size()) {
    std::size_t open = text->find("<!--", pos);
    if (open == std::string::npos) {
      out.append(*text, pos, std::string::npos);
      break;
    }
    out.append(*text, pos, open - pos);
    std::size_t close = text->find("-->", open + 4);
    if (close == std::string::npos) break;
    pos = close + 3;
  }
  *text = std::move(out);
  return true;
}

int CountModuleRows(const std::string& text) {
  int n = 0;
  for (std::size_t at = text.find("<client-module "); at != std::string::npos;
       at = text.find("<client-module ", at + 1))
    ++n;
  return n;
}

int ParseVersionListText(const std::string& input, CMVersionInfo* record, const RaiseReason& raise) {
  *record = CMVersionInfo{};
  int result = 0;
  try {
    std::string text = input;
    if (!StripComments(&text)) {
      Raise(raise, kReasonVersionListBad);
      return 1;
    }
    record->rows.reserve(static_cast<std::size_t>(CountModuleRows(text)));
    std::size_t list = text.find("<client-module-list");
    if (list == std::string::npos) {
      Raise(raise, kReasonVersionListBad);
      return 1;
    }
    QuotedValue(text, list, "CommonVersion=\"", &record->common_version);
    QuotedValue(text, list, "TaskPadVersion=\"", &record->taskpad_version);
    QuotedValue(text, list, "PageSketchVersion=\"", &record->pagesketch_version);
    QuotedValue(text, list, "FormvaleDesignerVersion=\"", &record->formvale_version);
    QuotedValue(text, list, "FlowSketchVersion=\"", &record->flowsketch_version);
    static const std::string kRow = "<client-module ";
    for (std::size_t row = text.find(kRow); row != std::string::npos; row = text.find(kRow, row + kRow.size())) {
      CMModuleEntry& entry = record->rows.emplace_back();
      if (!QuotedValue(text, row, "name=\"", &entry.name) || !QuotedValue(text, row, "version=\"", &entry.version) ||
          !QuotedValue(text, row, "registry=\"", &entry.registry) ||
          !QuotedValue(text, row, "package=\"", &entry.package)) {
        Raise(raise, kReasonVersionListBad);
        result = 1;
      }
    }
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  return result;
}

int ReadVersionLists(AuPlatform& platform, const std::string* client_path, const std::string* server_text,
                     CMVersionInfo* client, CMVersionInfo* server, const RaiseReason& raise) {
  try {
    if (client_path != nullptr) {
      std::string content;
      bool raised = false;
      if (!platform.ReadWholeFile(*client_path, &content)) {
        Raise(raise, kReasonVersionListBad);
        raised = true;
      } else if (ParseVersionListText(content, client, raise) != 0) {
        raised = true;
      }
      if (raised) {
        Raise(raise, kReasonVersionListLocation);
        return 1;
      }
    }
    if (server_text == nullptr) {
      Raise(raise, kReasonVersionListLocation);
      return 1;
    }
    return ParseVersionListText(*server_text, server, raise) != 0 ? 1 : 0;
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
    return 0;
  }
}

int ParseVersionLists(const std::string* first_text, const std::string* second_text, CMVersionInfo* first,
                      CMVersionInfo* second, const RaiseReason& raise) {
  if (first_text != nullptr && first != nullptr && ParseVersionListText(*first_text, first, raise) != 0) return 1;
  if (second_text != nullptr && second != nullptr && ParseVersionListText(*second_text, second, raise) != 0)
    return 1;
  return 0;
}

std::string ClientListText(const CMVersionInfo* client, const CMVersionInfo& server) {
  std::string out = "<?xml version=\"1.0\"?>\r\n<client-module-list CommonVersion=\"" + server.common_version + "\"";
  auto tool = [&](const char* name, const std::string& server_value, bool take, const std::string* client_value) {
    if (take)
      out += std::string(" ") + name + "=\"" + server_value + "\"";
    else if (client_value != nullptr && !client_value->empty())
      out += std::string(" ") + name + "=\"" + *client_value + "\"";
  };
  tool("FormvaleDesignerVersion", server.formvale_version, server.take_formvale,
       client ? &client->formvale_version : nullptr);
  tool("PageSketchVersion", server.pagesketch_version, server.take_pagesketch,
       client ? &client->pagesketch_version : nullptr);
  tool("FlowSketchVersion", server.flowsketch_version, server.take_flowsketch,
       client ? &client->flowsketch_version : nullptr);
  tool("TaskPadVersion", server.taskpad_version, server.take_taskpad, client ? &client->taskpad_version : nullptr);
  out += ">\r\n";
  bool any = false;
  auto row = [&](const CMModuleEntry& e) {
    out += "\t<client-module name=\"" + e.name + "\" version=\"" + e.version + "\" registry=\"" + e.registry +
           "\" package=\"" + e.package + "\"/>\r\n";
    any = true;
  };
  if (client != nullptr)
    for (const auto& e : client->rows) row(e);
  for (const auto& e : server.rows)
    if (e.downloaded) row(e);
  if (!any) out += "<client-module/>\r\n";
  out += "</client-module-list>";
  return out;
}

const char* NextVersionPart(const char* text, std::string* part, std::size_t capacity) {
  part->clear();
  if (text == nullptr) return nullptr;
  while (*text == '.') ++text;
  const char* dot = text;
  while (*dot != '\0' && *dot != '.') ++dot;
  std::size_t n = static_cast<std::size_t>(dot - text);
  if (capacity > 0) part->assign(text, std::min(n, capacity - 1));
  return *dot == '.' ? dot : nullptr;
}

int CompareVersion(const char* a, const char* b, const RaiseReason& raise) {
  try {
    if (a == nullptr || b == nullptr) {
      Raise(raise, kReasonVersionListCompare);
      return 0;
    }
    std::string ca(a), cb(b);
    if (ca.size() > kVersionFieldMax) ca.resize(kVersionFieldMax);
    if (cb.size() > kVersionFieldMax) cb.resize(kVersionFieldMax);
    const char* ra = ca.c_str();
    const char* rb = cb.c_str();
    std::string pa, pb;
    for (;;) {
      ra = NextVersionPart(ra, &pa, kVersionFieldMax + 1);
      rb = NextVersionPart(rb, &pb, kVersionFieldMax + 1);
      bool exhausted = pa.empty() && pb.empty() && ra == nullptr && rb == nullptr;
      std::uint64_t na = LeadingNumber(pa.empty() ? "0" : pa);
      std::uint64_t nb = LeadingNumber(pb.empty() ? "0" : pb);
      if (na < nb) return -1;
      if (na > nb) return 1;
      if (exhausted) return 0;
    }
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
    return 0;
  }
}

std::string FindHighestVersion(const std::string& name, const std::vector<CMModuleEntry>& rows,
                               const RaiseReason& raise) {
  std::string best;
  bool found = false;
  for (const auto& row : rows) {
    if (!EqualsNoCase(row.name, name)) continue;
    if (!found || CompareVersion(row.version.c_str(), best.c_str(), raise) > 0) best = row.version;
    found = true;
  }
  return best;
}

int IsCommonPackage(const char* package) {
  return package != nullptr && EqualsNoCase(std::string_view(package), "CommonVersion") ? 1 : 0;
}

void SetToolVersionFlags(const std::string& setup_package_name, CMVersionInfo* server) {
  server->take_common = true;
  if (EqualsNoCase(setup_package_name, "TaskPadVersion"))
    server->take_taskpad = true;
  else if (EqualsNoCase(setup_package_name, "PageSketchVersion"))
    server->take_pagesketch = true;
  else if (EqualsNoCase(setup_package_name, "FormvaleDesignerVersion"))
    server->take_formvale = true;
  else if (EqualsNoCase(setup_package_name, "FlowSketchVersion"))
    server->take_flowsketch = true;
}

std::vector<std::size_t> SelectFirstInstall(const CMVersionInfo& server) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < server.rows.size(); ++i)
    if (IsCommonPackage(server.rows[i].package.c_str())) out.push_back(i);
  return out;
}

bool WalkUpdateSelection(CMVersionInfo& server, const CMVersionInfo& client, bool upgrade_present,
                         const RaiseReason& raise, const std::function<bool(const UpdateStep&)>& carry_out,
                         const std::function<void(std::size_t, std::size_t, bool)>& visit) {
  bool upgrade_scheduled = false;
  for (std::size_t s = 0; s < server.rows.size(); ++s) {
    if (server.rows[s].handled) continue;
    bool found = false;
    for (std::size_t c = 0; c < client.rows.size() && !server.rows[s].handled; ++c) {
      const CMModuleEntry& sv = server.rows[s];
      const CMModuleEntry& cl = client.rows[c];
      bool same = EqualsNoCase(cl.name, sv.name);
      bool is_upgrade = EqualsNoCase(cl.name, kUpgradeProgramName);
      bool common = IsCommonPackage(cl.package.c_str()) != 0;
      if (visit) visit(s, c, same && common && !(is_upgrade && upgrade_scheduled));
      if (is_upgrade && upgrade_scheduled) continue;
      if (!same) continue;
      found = true;
      if (!common) continue;
      UpdateStep step{UpdateCase::kNewerVersion, s, c};
      if (is_upgrade) {
        if (CompareVersion(cl.version.c_str(), sv.version.c_str(), raise) != -1 && upgrade_present) continue;
        step.kind = UpdateCase::kUpgradeProgram;
        upgrade_scheduled = true;
      } else {
        std::string highest = FindHighestVersion(cl.name, client.rows, raise);
        if (CompareVersion(highest.c_str(), sv.version.c_str(), raise) != -1) continue;
      }
      bool go_on = carry_out(step);
      std::string name = server.rows[s].name;
      for (auto& row : server.rows)
        if (EqualsNoCase(row.name, name)) row.handled = true;
      if (!go_on) return false;
    }
    if (!found && IsCommonPackage(server.rows[s].package.c_str())) {
      if (!carry_out(UpdateStep{UpdateCase::kNewModule, s, kNoRow})) return false;
    }
  }
  return true;
}

int CountUpdateModules(const CMVersionInfo& server, const CMVersionInfo& client, bool upgrade_present,
                       const RaiseReason& raise) {
  int count = 0;
  bool upgrade_counted = false;
  for (const auto& sv : server.rows) {
    bool found = false;
    for (const auto& cl : client.rows) {
      bool is_upgrade = EqualsNoCase(cl.name, kUpgradeProgramName);
      if (is_upgrade && upgrade_counted) continue;
      if (!EqualsNoCase(cl.name, sv.name)) continue;
      found = true;
      if (is_upgrade) {
        if (CompareVersion(cl.version.c_str(), sv.version.c_str(), raise) == -1 || !upgrade_present) {
          ++count;
          upgrade_counted = true;
        }
      } else if (CompareVersion(FindHighestVersion(cl.name, client.rows, raise).c_str(), sv.version.c_str(),
                                raise) == -1) {
        ++count;
      }
    }
    if (!found && IsCommonPackage(sv.package.c_str())) ++count;
  }
  return count;
}

}  // namespace qzau
