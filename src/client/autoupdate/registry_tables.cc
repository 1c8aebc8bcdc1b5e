#include "client/autoupdate/registry_tables.h"

#include <algorithm>

#include "client/autoupdate/au_text.h"

namespace qzau {

namespace {

using K = RegEntry::Kind;

#define QZAUUT_CLSID "CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}"
constexpr RegEntry kScript103[] = {
    {"QZAUUT.FileDispatcher.1", "", K::kString, "FileDispatcher Class", false},
    {"QZAUUT.FileDispatcher.1\\CLSID", "", K::kString, "{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}", false},
    {"QZAUUT.FileDispatcher", "", K::kString, "FileDispatcher Class", false},
    {"QZAUUT.FileDispatcher\\CLSID", "", K::kString, "{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}", false},
    {"QZAUUT.FileDispatcher\\CurVer", "", K::kString, "QZAUUT.FileDispatcher.1", false},
    {QZAUUT_CLSID, "", K::kString, "FileDispatcher Class", true},
    {QZAUUT_CLSID, "AppID", K::kString, "{B228FE35-A279-4526-A810-B2B8F036F84D}", false},
    {QZAUUT_CLSID, "LocalizedString", K::kString, "@%MODULE%,-100", false},
    {QZAUUT_CLSID "\\ProgID", "", K::kString, "QZAUUT.FileDispatcher.1", false},
    {QZAUUT_CLSID "\\VersionIndependentProgID", "", K::kString, "QZAUUT.FileDispatcher", false},
    {QZAUUT_CLSID "\\Programmable", "", K::kKey, "", true},
    {QZAUUT_CLSID "\\InprocServer32", "", K::kString, "%MODULE%", false},
    {QZAUUT_CLSID "\\InprocServer32", "ThreadingModel", K::kString, "Apartment", false},
    {QZAUUT_CLSID "\\TypeLib", "", K::kString, "{30EF51E1-B39B-4E9F-9AA4-5E55253C73FC}", false},
    {QZAUUT_CLSID "\\Elevation", "Enabled", K::kDword, "1", false},
};
#undef QZAUUT_CLSID

constexpr RegEntry kScript202[] = {
    {"AppID\\{B228FE35-A279-4526-A810-B2B8F036F84D}", "", K::kString, "QZAUUT", false},
    {"AppID\\{B228FE35-A279-4526-A810-B2B8F036F84D}", "DllSurrogate", K::kString, "", false},
    {"AppID\\QZAUUT.DLL", "AppID", K::kString, "{B228FE35-A279-4526-A810-B2B8F036F84D}", false},
};

#define QZAU_CLSID "CLSID\\{427BD09A-B354-4AF3-89CC-7EB3B315554B}"
constexpr RegEntry kScript102[] = {
    {"QZAU.QZAUCtrl.7", "", K::kString, "QZAUCtrl Class", false},
    {"QZAU.QZAUCtrl.7\\CLSID", "", K::kString, "{427BD09A-B354-4AF3-89CC-7EB3B315554B}", false},
    {"QZAU.QZAUCtrl", "", K::kString, "QZAUCtrl Class", false},
    {"QZAU.QZAUCtrl\\CLSID", "", K::kString, "{427BD09A-B354-4AF3-89CC-7EB3B315554B}", false},
    {"QZAU.QZAUCtrl\\CurVer", "", K::kString, "QZAU.QZAUCtrl.7", false},
    {QZAU_CLSID, "", K::kString, "QZAUCtrl Class", true},
    {QZAU_CLSID, "AppID", K::kString, "{15F8B00F-0B18-428a-858F-830CED6A1C93}", false},
    {QZAU_CLSID, "LocalizedString", K::kString, "@%MODULE%,-100", false},
    {QZAU_CLSID "\\ProgID", "", K::kString, "QZAU.QZAUCtrl.7", false},
    {QZAU_CLSID "\\VersionIndependentProgID", "", K::kString, "QZAU.QZAUCtrl", false},
    {QZAU_CLSID "\\Programmable", "", K::kKey, "", true},
    {QZAU_CLSID "\\Control", "", K::kKey, "", true},
    {QZAU_CLSID "\\Insertable", "", K::kKey, "", true},
    {QZAU_CLSID "\\InprocServer32", "", K::kString, "%MODULE%", false},
    {QZAU_CLSID "\\InprocServer32", "ThreadingModel", K::kString, "Apartment", false},
    {QZAU_CLSID "\\ToolboxBitmap32", "", K::kString, "%MODULE%, 101", true},
    {QZAU_CLSID "\\MiscStatus", "", K::kString, "0", false},
    {QZAU_CLSID "\\MiscStatus\\1", "", K::kString, "131473", false},
    {QZAU_CLSID "\\TypeLib", "", K::kString, "{4F431518-0A49-4653-99F5-90BDD98251FF}", false},
    {QZAU_CLSID "\\Version", "", K::kString, "7.1", false},
    {QZAU_CLSID "\\Elevation", "Enabled", K::kDword, "1", false},
};
#undef QZAU_CLSID

#define QZBD_CLSID "CLSID\\{CCD82E0F-7947-42C6-9197-B2FDEE679827}"
constexpr RegEntry kScript104[] = {
    {"QZAU.QZBDCtrl.1", "", K::kString, "QZBDCtrl Class", false},
    {"QZAU.QZBDCtrl.1\\CLSID", "", K::kString, "{CCD82E0F-7947-42C6-9197-B2FDEE679827}", false},
    {"QZAU.QZBDCtrl.1\\Insertable", "", K::kKey, "", false},
    {"QZAU.QZBDCtrl", "", K::kString, "QZBDCtrl Class", false},
    {"QZAU.QZBDCtrl\\CLSID", "", K::kString, "{CCD82E0F-7947-42C6-9197-B2FDEE679827}", false},
    {"QZAU.QZBDCtrl\\CurVer", "", K::kString, "QZAU.QZBDCtrl.1", false},
    {QZBD_CLSID, "", K::kString, "QZBDCtrl Class", true},
    {QZBD_CLSID "\\ProgID", "", K::kString, "QZAU.QZBDCtrl.1", false},
    {QZBD_CLSID "\\VersionIndependentProgID", "", K::kString, "QZAU.QZBDCtrl", false},
    {QZBD_CLSID "\\Programmable", "", K::kKey, "", true},
    {QZBD_CLSID "\\Control", "", K::kKey, "", true},
    {QZBD_CLSID "\\Insertable", "", K::kKey, "", true},
    {QZBD_CLSID "\\InprocServer32", "", K::kString, "%MODULE%", false},
    {QZBD_CLSID "\\InprocServer32", "ThreadingModel", K::kString, "Apartment", false},
    {QZBD_CLSID "\\ToolboxBitmap32", "", K::kString, "%MODULE%, 101", true},
    {QZBD_CLSID "\\MiscStatus", "", K::kString, "0", false},
    {QZBD_CLSID "\\MiscStatus\\1", "", K::kString, "131473", false},
    {QZBD_CLSID "\\TypeLib", "", K::kString, "{4F431518-0A49-4653-99F5-90BDD98251FF}", false},
    {QZBD_CLSID "\\Version", "", K::kString, "1.0", false},
};
#undef QZBD_CLSID

constexpr RegEntry kScript203[] = {
    {"AppID\\{15F8B00F-0B18-428a-858F-830CED6A1C93}", "", K::kString, "QZAU", false},
    {"AppID\\{15F8B00F-0B18-428a-858F-830CED6A1C93}", "DllSurrogate", K::kString, "", false},
    {"AppID\\QZAU.DLL", "AppID", K::kString, "{15F8B00F-0B18-428a-858F-830CED6A1C93}", false},
};

std::string WithModule(const char* data, const std::string& module_path) {
  std::string text = data;
  std::size_t at = text.find("%MODULE%");
  if (at != std::string::npos) text.replace(at, 8, module_path);
  return text;
}

}  // namespace

RegScript FileDispatcherClassScript() { return {103, kScript103}; }
RegScript FileDispatcherAppIdScript() { return {202, kScript202}; }
RegScript AutoUpdateControlScript() { return {102, kScript102}; }
RegScript BrowseDownloadControlScript() { return {104, kScript104}; }
RegScript ControlAppIdScript() { return {203, kScript203}; }

std::string RenderScript(const RegScript& script, const std::string& module_path) {
  std::string out;
  for (const RegEntry& e : script.entries) {
    std::string head = std::string("HKCR\\") + e.key;
    if (e.kind == K::kKey) {
      out += head + "\n";
      continue;
    }
    out += head + " " + (*e.name == '\0' ? std::string("@") : std::string(e.name)) + " = ";
    if (e.kind == K::kDword) {
      out += std::string("dword:") + e.data + "\n";
    } else {
      out += "\"" + WithModule(e.data, module_path) + "\"\n";
    }
  }
  return out;
}

long ApplyScript(AuRegistry& registry, const RegScript& script, const std::string& module_path) {
  // Keys replaced as a whole go first, each once, so that what the script
  // writes below them afterwards stays.
  std::vector<std::string> replaced;
  for (const RegEntry& e : script.entries) {
    if (!e.replace) continue;
    if (std::find(replaced.begin(), replaced.end(), e.key) != replaced.end()) continue;
    replaced.emplace_back(e.key);
    long rc = registry.DeleteTree(RegRoot::kClassesRoot, e.key);
    if (rc != kRegOk && rc != kRegNotFound) return rc;
  }
  for (const RegEntry& e : script.entries) {
    long rc;
    switch (e.kind) {
      case K::kKey:
        rc = registry.CreateKey(RegRoot::kClassesRoot, e.key);
        break;
      case K::kDword:
        rc = registry.SetValue(RegRoot::kClassesRoot, e.key, e.name,
                               RegValue::Dword(static_cast<std::uint32_t>(std::stoul(e.data))));
        break;
      default:
        rc = registry.SetValue(RegRoot::kClassesRoot, e.key, e.name, RegValue::String(WithModule(e.data, module_path)));
        break;
    }
    if (rc != kRegOk) return rc;
  }
  return kRegOk;
}

std::vector<std::string> OwnedKeys(const RegScript& script) {
  std::vector<std::string> owned;
  for (const RegEntry& e : script.entries) {
    std::string key = e.key;
    std::size_t first = key.find('\\');
    std::string head = key.substr(0, first);
    if ((EqualsNoCase(head, "CLSID") || EqualsNoCase(head, "AppID")) && first != std::string::npos) {
      std::size_t second = key.find('\\', first + 1);
      head = key.substr(0, second);
    }
    if (std::find(owned.begin(), owned.end(), head) == owned.end()) owned.push_back(head);
  }
  return owned;
}

long RemoveScript(AuRegistry& registry, const RegScript& script) {
  for (const std::string& key : OwnedKeys(script)) {
    long rc = registry.DeleteTree(RegRoot::kClassesRoot, key);
    if (rc != kRegOk && rc != kRegNotFound) return rc;
  }
  return kRegOk;
}

}  // namespace qzau
