#include "client/autoupdate/site_allow_list.h"

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_text.h"

namespace qzau {

namespace {

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool ParseOrigin(const std::string& url_in, Origin* origin) {
  std::string url = Trim(url_in);
  std::size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = LowerAscii(url.substr(0, colon));
  unsigned default_port;
  if (scheme == "http") {
    default_port = 80;
  } else if (scheme == "https") {
    default_port = 443;
  } else {
    return false;
  }
  std::size_t start = colon + 3;
  // The authority ends at the path, query or fragment; browsers take "\" as "/".
  std::size_t end = url.find_first_of("/\\?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority;
  unsigned port = default_port;
  std::size_t port_colon = authority.rfind(':');
  std::size_t bracket = authority.rfind(']');
  if (port_colon != std::string::npos && (bracket == std::string::npos || port_colon > bracket)) {
    std::string digits = authority.substr(port_colon + 1);
    host = authority.substr(0, port_colon);
    if (!digits.empty()) {
      if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
      port = static_cast<unsigned>(std::stoul(digits));
      if (port == 0 || port > 65535) return false;
    }
  }
  // A trailing dot names the same host.
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return false;
  origin->scheme = scheme;
  origin->host = LowerAscii(host);
  origin->port = port;
  return true;
}

bool SiteAllowed(const std::string& allow_list, const std::string& page_url) {
  Origin page;
  if (!ParseOrigin(page_url, &page)) return false;
  std::size_t pos = 0;
  while (pos <= allow_list.size()) {
    std::size_t next = allow_list.find(';', pos);
    std::string entry = allow_list.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    Origin allowed;
    if (ParseOrigin(entry, &allowed) && allowed == page) return true;
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return false;
}

std::string ReadAllowList(AuRegistry& registry) {
  std::string list;
  ReadRegistryString(registry, "HKLM", kClientKey, kAllowedSitesValue, 4096, &list);
  return list;
}

}  // namespace qzau
