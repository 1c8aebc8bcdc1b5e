#include "client/autoupdate/install_script.h"

#include <cstdio>

#include "client/autoupdate/au_text.h"

namespace qzau {

namespace {

constexpr std::size_t kAttributeMax = 255;
constexpr std::size_t kPathMax = 259;
// Descriptors nest a few levels; deeper ones are not visited.
constexpr int kDescriptorDepthMax = 32;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string Upper(const std::string& s) { return ToUtf8(UpperAscii(ToUtf16(s))); }

// Leading decimal digits as a byte count; none gives 0.
double DecimalNumber(const std::string& s) {
  double n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The text after the first exact occurrence of tag, or npos.
std::size_t AfterTag(const std::string& text, const std::string& tag) {
  std::size_t at = text.find(tag);
  return at == std::string::npos ? at : at + tag.size();
}

}  // namespace

std::string ScannedElement::Content(const std::string& text) const {
  if (content_begin == kNone || content_end == kNone || content_end < content_begin) return {};
  return text.substr(content_begin, content_end - content_begin);
}

bool ElementScanner::Step(ScannedElement* out) {
  *out = ScannedElement{};
  if (pos_ >= text_.size()) return false;
  std::size_t lt = text_.find('<', pos_);
  if (lt == std::string::npos) return false;
  std::size_t gt = text_.find('>', lt + 1);
  if (gt == std::string::npos) return false;
  out->lt = lt;
  out->gt = gt;
  out->self_closing = gt > lt + 1 && text_[gt - 1] == '/';
  std::size_t name_end = out->self_closing ? gt - 1 : gt;
  std::size_t blank = text_.find(' ', lt + 1);
  if (blank != std::string::npos && blank < name_end) name_end = blank;
  out->name = text_.substr(lt + 1, name_end - (lt + 1));
  std::size_t tag_length = gt - lt + 1;
  if (tag_length >= out->name.size() + 4) {
    std::size_t begin = lt + 1 + out->name.size() + 1;
    std::size_t end = out->self_closing ? gt + 1 : gt;
    if (end > begin) out->attributes = text_.substr(begin, end - begin);
    out->has_attributes = true;
  }
  if (out->self_closing) {
    pos_ = gt + 1;
    return true;
  }
  std::string end_tag = "</" + out->name + ">";
  std::size_t end_at = text_.find(end_tag, gt);
  if (end_at == std::string::npos) return false;
  out->content_begin = gt + 1;
  out->content_end = end_at;
  out->end_tag_end = end_at + end_tag.size();
  out->has_children = text_.find('<', gt + 1) < end_at;
  std::size_t next = text_.find('<', out->end_tag_end);
  pos_ = next == std::string::npos ? out->end_tag_end : next;
  return true;
}

std::string ScriptAttribute(const std::string& attributes, const std::string& name) {
  if (name.empty()) return {};
  std::size_t at = attributes.find(name);
  while (at != std::string::npos && at > 0 && IsLetter(attributes[at - 1]))
    at = attributes.find(name, at + name.size());
  if (at == std::string::npos) return {};
  std::size_t eq = attributes.find('=', at + name.size());
  if (eq == std::string::npos) return {};
  std::size_t open = attributes.find('"', eq + 1);
  if (open == std::string::npos) return {};
  std::size_t close = attributes.find('"', open + 1);
  if (close == std::string::npos) return {};
  return attributes.substr(open + 1, std::min(close - open - 1, kAttributeMax));
}

void ParseInstallScript(const std::string& text, std::vector<std::unique_ptr<CModuleRecord>>* target,
                        ScriptSizes* sizes) {
  std::size_t start = AfterTag(text, "<INSTALL>");
  if (start == std::string::npos) return;
  sizes->total = 0;
  sizes->received = 0;
  ElementScanner scanner(text, start);
  ScannedElement e;
  while (scanner.Step(&e)) {
    if (e.has_children && !e.self_closing) continue;
    if (!EqualsNoCase(e.name, "MODULE")) continue;
    const std::string& a = e.attributes;
    std::string size_text = ScriptAttribute(a, "SIZE");
    double size = DecimalNumber(size_text);
    target->push_back(std::make_unique<CModuleRecord>(
        ToUtf16(ScriptAttribute(a, "NAME")), ToUtf16(ScriptAttribute(a, "DATE")), ToUtf16(ScriptAttribute(a, "TYPE")),
        ToUtf16(ScriptAttribute(a, "VERSION")), ToUtf16(ScriptAttribute(a, "EXTRACTDIR")),
        !EqualsNoCase(ScriptAttribute(a, "REGFLAG"), "NO"), EqualsNoCase(ScriptAttribute(a, "FORCEUPDATE"), "YES"),
        !EqualsNoCase(ScriptAttribute(a, "TEMPORARY"), "NO"), size));
    sizes->total += size;
    if (!sizes->size_known && !size_text.empty() && size > 0) sizes->size_known = true;
  }
}

void ParseCommandSection(const std::string& text, const std::string& tag, std::vector<RunRecord>* target) {
  target->clear();
  std::size_t start = AfterTag(text, tag);
  if (start == std::string::npos) return;
  static const struct {
    const char* attribute;
    int code;
    const char* verb;
  } kVerbs[] = {{"EDIT", 1, "edit"}, {"EXPLORE", 2, "explore"}, {"OPEN", 3, "open"}, {"PRINT", 4, "print"},
                {"PROPERTIES", 5, "properties"}};
  ElementScanner scanner(text, start);
  ScannedElement e;
  while (scanner.Step(&e)) {
    if (e.has_children && !e.self_closing) continue;
    if (!EqualsNoCase(e.name, "RUN")) continue;
    RunRecord r;
    std::string verb = ScriptAttribute(e.attributes, "VERB");
    for (const auto& v : kVerbs)
      if (verb == v.attribute) {
        r.verb_code = v.code;
        r.verb = v.verb;
      }
    r.file = ScriptAttribute(e.attributes, "FILE");
    r.params = ScriptAttribute(e.attributes, "PARAMS");
    r.show = Upper(ScriptAttribute(e.attributes, "SHOW")) == "TRUE";
    r.wait = Upper(ScriptAttribute(e.attributes, "WAIT")) == "TRUE";
    r.check_downloaded = Upper(ScriptAttribute(e.attributes, "CHECKDOWNLOADED")) == "TRUE";
    target->push_back(std::move(r));
  }
}

std::string PendingUpdateText(const std::vector<std::unique_ptr<CModuleRecord>>& pending) {
  if (pending.empty()) return {};
  std::string out = "<QZINSTALL>\r\n<INSTALL>\r\n";
  for (const auto& m : pending) {
    unsigned long size = m->size > 0 ? static_cast<unsigned long>(m->size) : 0;
    out += "<MODULE NAME=\"" + ToUtf8(m->name) + "\" DATE=\"" + ToUtf8(m->date) + "\" TYPE=\"" + ToUtf8(m->type) +
           "\" VERSION=\"" + ToUtf8(m->version) + "\" EXTRACTDIR=\"" + ToUtf8(m->local_path) + "\" REGFLAG=\"" +
           (m->reg_flag ? "YES" : "NO") + "\" FORCEUPDATE=\"" + (m->force_update ? "YES" : "NO") + "\" SIZE=\"" +
           std::to_string(size) + "\"/>\r\n";
  }
  out += "</INSTALL>\r\n</QZINSTALL>\r\n";
  return out;
}

void ReadPendingUpdateText(const std::string& text, std::vector<std::unique_ptr<CModuleRecord>>* pending) {
  pending->clear();
  ScriptSizes ignored;
  ParseInstallScript(text, pending, &ignored);
}

std::string ResolveUrl(const std::string& current_uri, const std::string& value) {
  if (current_uri.empty()) return value;
  if (value.rfind("http://", 0) == 0 || value.rfind("https://", 0) == 0) return value;
  if (!value.empty() && value[0] == '.') return current_uri + (value.size() > 2 ? value.substr(2) : std::string());
  if (!value.empty() && value[0] == '/') return current_uri + value.substr(1);
  return current_uri + value;
}

namespace {

class DescriptorVisit {
 public:
  DescriptorVisit(const std::string& text, const std::string& uri, AuRegistry& registry, PackageDescriptor* out)
      : text_(text), uri_(uri), registry_(registry), out_(out) {}

  void Level(std::size_t from, std::size_t limit, int depth) {
    if (depth > kDescriptorDepthMax) return;
    ElementScanner scanner(text_, from);
    ScannedElement e;
    while (scanner.Position() < limit && scanner.Step(&e)) {
      if (e.lt >= limit) break;
      if (e.has_children && !e.self_closing) {
        Handle(e, std::string());
        Level(e.content_begin, e.content_end, depth + 1);
      } else {
        Handle(e, e.Content(text_));
      }
    }
  }

 private:
  void Handle(const ScannedElement& e, const std::string& content) {
    const std::string& a = e.attributes;
    CPackageRecord* last = out_->packages.empty() ? nullptr : out_->packages.back().get();
    if (EqualsNoCase(e.name, "OPTION")) {
      if (!e.has_attributes) return;
      out_->option_value = ScriptAttribute(a, "VALUE");
      out_->option_name = ScriptAttribute(a, "NAME");
      out_->option_type = ScriptAttribute(a, "TYPE");
      out_->option_redirect = ScriptAttribute(a, "REDIRECT");
    } else if (EqualsNoCase(e.name, "PACKAGE")) {
      auto p = std::make_unique<CPackageRecord>();
      if (e.has_attributes) {
        p->name = ToUtf16(ScriptAttribute(a, "NAME"));
        p->script_url = ToUtf16(ResolveUrl(uri_, ScriptAttribute(a, "XML")));
        p->module_url = ToUtf16(ResolveUrl(uri_, ScriptAttribute(a, "MODULE")));
      }
      out_->packages.push_back(std::move(p));
    } else if (EqualsNoCase(e.name, "TITLE")) {
      if (last != nullptr) last->title = ToUtf16(content);
    } else if (EqualsNoCase(e.name, "DESCRIPTION")) {
      if (last != nullptr) last->description = ToUtf16(content);
    } else if (EqualsNoCase(e.name, "UPDATEPATH")) {
      if (!e.has_attributes || last == nullptr) return;
      std::string name = ScriptAttribute(a, "NAME");
      std::string value = ScriptAttribute(a, "VALUE");
      if (EqualsNoCase(ScriptAttribute(a, "TYPE"), "REGISTRY")) {
        std::size_t c1 = value.find(',');
        std::size_t c2 = c1 == std::string::npos ? c1 : value.find(',', c1 + 1);
        std::string read;
        if (c2 != std::string::npos)
          ReadRegistryString(registry_, value.substr(0, c1), value.substr(c1 + 1, c2 - c1 - 1), value.substr(c2 + 1),
                             1024, &read);
        out_->tokens[name] = read.empty() ? ScriptAttribute(a, "ALT") : read;
      } else {
        out_->tokens[name] = value;
      }
    }
  }

  const std::string& text_;
  const std::string& uri_;
  AuRegistry& registry_;
  PackageDescriptor* out_;
};

}  // namespace

void ParsePackageDescriptor(const std::string& text, const std::string& current_uri, AuRegistry& registry,
                            PackageDescriptor* out) {
  std::size_t decl = text.find("?>");
  std::size_t from = decl == std::string::npos ? 0 : decl + 2;
  DescriptorVisit(text, current_uri, registry, out).Level(from, text.size(), 0);
}

std::string ModuleLocalPath(AuPlatform& platform, const CModuleRecord& module, const ClientDirectories& dirs,
                            const std::map<std::string, std::string>& tokens) {
  std::string path = ExpandMacros(ToUtf8(module.extract_dir), dirs, tokens, kPathMax);
  if (path.empty() || path.back() != '\\') path += '\\';
  MakeParentDirectories(platform, path);
  path += ToUtf8(module.name);
  if (path.size() > kPathMax) path.resize(kPathMax);
  return path;
}

}  // namespace qzau
