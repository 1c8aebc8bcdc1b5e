// The sites whose pages the controls act for. The installation writes them
// into HKLM "SOFTWARE\Pellavine\Corvane" value "AllowedSites" (beside
// "BinDir"): origins "scheme://host[:port]" separated by ";", for example
// "https://web.example.com;https://intranet:8443". A page is allowed when
// its address is http or https and its scheme, host (without regard to
// case) and port (80 and 443 when not given) equal those of one entry.
#pragma once

#include <string>

#include "client/autoupdate/au_platform.h"

namespace qzau {

struct Origin {
  std::string scheme, host;
  unsigned port = 0;
  bool operator==(const Origin&) const = default;
};

// The origin of an http or https address; false for any other address.
bool ParseOrigin(const std::string& url, Origin* origin);
// Whether the page's address matches an entry of the list text.
bool SiteAllowed(const std::string& allow_list, const std::string& page_url);
// The list the installation wrote ("" when none).
std::string ReadAllowList(AuRegistry& registry);

}  // namespace qzau
