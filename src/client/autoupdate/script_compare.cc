#include "client/autoupdate/script_update.h"

#include <cstdio>
#include <vector>

namespace qzau {

namespace {

constexpr std::size_t kPartMax = 20;

std::vector<double> VersionParts(const std::string& text) {
  std::vector<double> parts;
  std::string part;
  auto flush = [&] {
    double n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') break;
      n = n * 10 + (c - '0');
    }
    if (parts.size() < static_cast<std::size_t>(kVersionPartsMax)) parts.push_back(n);
    part.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (c == '.' || c == ',') {
      flush();
      continue;
    }
    if (part.size() < kPartMax) part += c;
  }
  flush();
  parts.resize(kVersionPartsMax, 0);
  return parts;
}

}  // namespace

int CompareVersionTexts(const std::string& script, const std::string& installed) {
  std::vector<double> a = VersionParts(script.substr(0, kVersionTextMax));
  std::vector<double> b = VersionParts(installed.substr(0, kVersionTextMax));
  for (int i = 0; i < kVersionPartsMax; ++i) {
    if (a[i] > b[i]) return 1;
    if (a[i] < b[i]) return -1;
  }
  return 0;
}

std::string FileTimeText(const FileTimeUtc& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

std::int16_t SizePercent(double received, double total) {
  if (total <= 0) return 100;
  double p = static_cast<double>(static_cast<std::uint64_t>(received * 100 / total));
  return p < 99 ? static_cast<std::int16_t>(p + 1) : static_cast<std::int16_t>(100);
}

bool SplitPendingName(const std::string& path, std::string* target) {
  std::size_t end = path.size();
  std::size_t digits = end;
  while (digits > 0 && path[digits - 1] >= '0' && path[digits - 1] <= '9') --digits;
  if (digits == end || digits < 3) return false;
  std::size_t at = digits - 3;
  if (path[at] != '.' || (path[at + 1] != 'U' && path[at + 1] != 'u') || (path[at + 2] != 'P' && path[at + 2] != 'p'))
    return false;
  if (at == 0) return false;
  *target = path.substr(0, at);
  return true;
}

}  // namespace qzau
