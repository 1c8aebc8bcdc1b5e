#include "server/support/xml_entities.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/runtime/qzpath.h"
#include "common/runtime/qzprofile.h"

namespace {

// Nesting deeper than this is counted as without end.
constexpr int kMaxNesting = 64;

bool StartsAt(std::string_view s, std::size_t at, std::string_view what) { return s.substr(at, what.size()) == what; }
bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool NameChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_' || c == '-' || c == '.' || c == ':' || u >= 0x80;
}
std::size_t SkipSpace(std::string_view s, std::size_t at) {
  while (at < s.size() && Space(s[at])) ++at;
  return at;
}
// The index after the literal whose quote is at `at` (s.size() when open).
std::size_t SkipLiteral(std::string_view s, std::size_t at) {
  const std::size_t end = s.find(s[at], at + 1);
  return end == std::string_view::npos ? s.size() : end + 1;
}
std::string_view LiteralText(std::string_view s, std::size_t at) {
  const std::size_t end = SkipLiteral(s, at);
  return s.substr(at + 1, end > at + 1 ? end - at - 2 : 0);
}
// The index after the '>' closing a declaration, literals skipped.
std::size_t SkipDeclaration(std::string_view s, std::size_t at) {
  while (at < s.size() && s[at] != '>') at = s[at] == '"' || s[at] == '\'' ? SkipLiteral(s, at) : at + 1;
  return at < s.size() ? at + 1 : at;
}

// A parameter entity's value with its character references replaced: the
// text the library reads as declarations where the entity is referenced.
std::string DecodeCharRefs(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '&' && i + 2 < v.size() && v[i + 1] == '#') {
      const std::size_t semi = v.find(';', i);
      if (semi != std::string_view::npos) {
        const bool hex = v[i + 2] == 'x';
        const std::string digits(v.substr(i + (hex ? 3 : 2), semi - i - (hex ? 3 : 2)));
        const unsigned long code = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
        out += code < 0x80 ? static_cast<char>(code) : '?';
        i = semi;
        continue;
      }
    }
    out += v[i];
  }
  return out;
}

struct Declarations {
  std::map<std::string, std::string, std::less<>> general;  // name -> raw value
  std::vector<std::string> defaults;                        // attribute defaults
};

std::size_t ScanDeclarations(std::string_view s, std::size_t at, Declarations* d, int depth);

std::size_t ScanEntity(std::string_view s, std::size_t at, Declarations* d, int depth) {
  at = SkipSpace(s, at);
  const bool parameter = at < s.size() && s[at] == '%';
  if (parameter) at = SkipSpace(s, at + 1);
  const std::size_t nameAt = at;
  while (at < s.size() && NameChar(s[at])) ++at;
  const std::string name(s.substr(nameAt, at - nameAt));
  at = SkipSpace(s, at);
  if (at < s.size() && (s[at] == '"' || s[at] == '\'')) {
    const std::string_view value = LiteralText(s, at);
    at = SkipLiteral(s, at);
    if (parameter) {
      // Its value may hold declarations that come into being where it is
      // referenced: read them whether it is referenced or not.
      if (depth < kMaxNesting) ScanDeclarations(DecodeCharRefs(value), 0, d, depth + 1);
    } else if (!name.empty()) {
      d->general.emplace(name, std::string(value));  // the first declaration holds
    }
  }
  // External entities are never loaded: nothing to count.
  return SkipDeclaration(s, at);
}

std::size_t ScanAttlist(std::string_view s, std::size_t at, Declarations* d) {
  while (at < s.size() && s[at] != '>') {
    if (s[at] == '"' || s[at] == '\'') {
      d->defaults.emplace_back(LiteralText(s, at));
      at = SkipLiteral(s, at);
    } else {
      ++at;
    }
  }
  return at < s.size() ? at + 1 : at;
}

// Reads the declarations of DTD text from `at`; the index of the ']' that
// ends the internal subset (depth 0), else the end of the text.
std::size_t ScanDeclarations(std::string_view s, std::size_t at, Declarations* d, int depth) {
  while (at < s.size()) {
    if (StartsAt(s, at, "<!--")) {
      const std::size_t end = s.find("-->", at + 4);
      at = end == std::string_view::npos ? s.size() : end + 3;
    } else if (StartsAt(s, at, "<?")) {
      const std::size_t end = s.find("?>", at + 2);
      at = end == std::string_view::npos ? s.size() : end + 2;
    } else if (StartsAt(s, at, "<!ENTITY")) {
      at = ScanEntity(s, at + 8, d, depth);
    } else if (StartsAt(s, at, "<!ATTLIST")) {
      at = ScanAttlist(s, at + 9, d);
    } else if (s[at] == '"' || s[at] == '\'') {
      at = SkipLiteral(s, at);
    } else if (s[at] == ']' && depth == 0) {
      return at;
    } else {
      ++at;
    }
  }
  return at;
}

// Expanded sizes of the general entities, each at most cap + 1.
class Sizes {
 public:
  Sizes(const Declarations& d, std::uint64_t cap) : d_(d), over_(cap + 1) {}

  // What the references in the text add.
  std::uint64_t Refs(std::string_view text, int depth) {
    std::uint64_t sum = 0;
    for (std::size_t at = text.find('&'); at != std::string_view::npos && sum < over_; at = text.find('&', at + 1)) {
      std::size_t end = at + 1;
      while (end < text.size() && NameChar(text[end])) ++end;
      if (end == at + 1 || end >= text.size() || text[end] != ';') continue;
      const auto it = d_.general.find(text.substr(at + 1, end - at - 1));
      if (it != d_.general.end()) sum = Add(sum, Of(it->first, it->second, depth + 1));
    }
    return sum;
  }
  std::uint64_t Add(std::uint64_t a, std::uint64_t b) const { return a >= over_ || b >= over_ - a ? over_ : a + b; }
  std::uint64_t Times(std::uint64_t a, std::uint64_t n) const {
    return a == 0 || n == 0 ? 0 : (n > over_ / a ? over_ : std::min(over_, a * n));
  }

 private:
  std::uint64_t Of(const std::string& name, const std::string& value, int depth) {
    const auto known = memo_.find(name);
    if (known != memo_.end()) return known->second;
    if (depth > kMaxNesting || !active_.insert(name).second) return over_;  // a cycle or a chain without end
    const std::uint64_t size = Add(value.size(), Refs(value, depth));
    active_.erase(name);
    memo_.emplace(name, size);
    return size;
  }

  const Declarations& d_;
  const std::uint64_t over_;
  std::map<std::string, std::uint64_t> memo_;
  std::set<std::string> active_;
};

}  // namespace

std::uint64_t XMLEntityExpansionBytes(std::string_view doc, std::uint64_t ullCap) {
  if (ullCap >= UINT64_MAX / 2) ullCap = UINT64_MAX / 2;
  const std::size_t doctype = doc.find("<!DOCTYPE");
  if (doctype == std::string_view::npos) return 0;
  std::size_t at = doctype + 9;
  while (at < doc.size() && doc[at] != '[') {
    if (doc[at] == '>') return 0;  // no internal subset
    at = doc[at] == '"' || doc[at] == '\'' ? SkipLiteral(doc, at) : at + 1;
  }
  if (at >= doc.size()) return 0;
  Declarations d;
  const std::size_t end = ScanDeclarations(doc, at + 1, &d, 0);
  if (d.general.empty()) return 0;
  Sizes sizes(d, ullCap);
  const std::string_view body = doc.substr(std::min(end + 1, doc.size()));
  std::uint64_t total = sizes.Refs(body, 0);
  // An attribute default is copied to every element that leaves it out.
  std::uint64_t perElement = 0;
  for (const std::string& v : d.defaults) perElement = sizes.Add(perElement, sizes.Refs(v, 0));
  if (perElement != 0) {
    std::uint64_t elements = 0;
    for (char c : body) elements += c == '<' ? 1 : 0;
    total = sizes.Add(total, sizes.Times(perElement, elements));
  }
  return total;
}

std::uint64_t GetMaxXMLEntityExpansionBytes() {
  static const std::uint64_t v = [] {
    char text[64] = "";
    jzGetPrivateProfileString("System", "MaxXMLEntityExpansionBytes", "1048576", text, sizeof text,
                              GetServerIniPath());
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (end == text) return static_cast<std::uint64_t>(1048576);
    return static_cast<std::uint64_t>(std::min<unsigned long long>(n, 1ULL << 32));
  }();
  return v;
}
