// The IDL files of the Windows layer against the core's tables: every
// member of IQZAUCtrl with its DISPID, hidden flag and name, the methods of
// IFileDispatcher, the events, and the identifiers of both libraries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "client/autoupdate/au_types.h"
#include "client/autoupdate/qzau_ctrl_core.h"
#include "support/qztest.h"

namespace qzau {
namespace {

std::string Idl(const char* name) {
  std::string text = qztest::ReadFile(qztest::SourceDir() + "/src/client/autoupdate/win/" + name);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

struct IdlMember {
  bool hidden = false;
  std::set<std::string> names;
};

// DISPID -> attributes and names of the members of the text between two marks.
std::map<int, IdlMember> Members(const std::string& text) {
  std::map<int, IdlMember> out;
  std::regex line(R"(\[([^\]]*)\bid\((\d+)\)([^\]]*)\]\s*HRESULT\s+(\w+)\s*\()");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    IdlMember& m = out[std::stoi((*it)[2])];
    std::string attrs = (*it)[1].str() + (*it)[3].str();
    if (attrs.find("hidden") != std::string::npos) m.hidden = true;
    m.names.insert((*it)[4]);
  }
  return out;
}

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  std::size_t a = text.find(from);
  std::size_t b = text.find(to, a == std::string::npos ? 0 : a);
  EXPECT_NE(a, std::string::npos) << from;
  EXPECT_NE(b, std::string::npos) << to;
  return text.substr(a, b - a);
}

TEST(IdlTables, ControlMembers) {
  std::string idl = Idl("qzau.idl");
  auto members = Members(Between(idl, "interface IQZAUCtrl", "library QZAULib"));
  ASSERT_EQ(members.size(), CtrlMembers().size());
  for (const auto& m : CtrlMembers()) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(members.count(m.dispid), 1u);
    EXPECT_EQ(members[m.dispid].names, std::set<std::string>{m.name});
    EXPECT_EQ(members[m.dispid].hidden, m.hidden);
  }
  // 60 slots: properties with a put count twice.
  std::regex slot(R"(\]\s*HRESULT\s+\w+\s*\()");
  std::string iface = Between(idl, "interface IQZAUCtrl", "library QZAULib");
  EXPECT_EQ(std::distance(std::sregex_iterator(iface.begin(), iface.end(), slot), std::sregex_iterator()), 60);

  auto events = Members(Between(idl, "dispinterface _IQZAUCtrlEvents", "coclass QZAUCtrl"));
  std::map<int, std::string> expect_events = {{kEvCurrentStateChange, "CurrentStateChange"},
                                              {kEvComplete, "Complete"},
                                              {kEvLoaded, "Loaded"},
                                              {kEvOnErrorRaised, "OnErrorRaised"},
                                              {kEvCompleteUpdateClientModules, "CompleteUpdateClientModules"}};
  ASSERT_EQ(events.size(), expect_events.size());
  for (const auto& [id, name] : expect_events) EXPECT_EQ(events[id].names, std::set<std::string>{name});

  for (const Guid& g : {kLibidQZAU, kClsidQZAUCtrl, kIidIQZAUCtrl, kDiidIQZAUCtrlEvents}) {
    std::string text = FormatGuid(g).substr(1, 36);
    EXPECT_NE(idl.find("uuid(" + text + ")"), std::string::npos) << text;
  }
}

TEST(IdlTables, FileDispatcherMethods) {
  std::string idl = Idl("qzauut.idl");
  auto members = Members(idl);
  std::map<int, std::string> expect = {
      {kDispRenameOldVersion, "RenameOldVersion"}, {kDispRemoveFile, "RemoveFile"},
      {kDispFileOpen, "FileOpen"},                 {kDispFileClose, "FileClose"},
      {kDispFileWrite, "FileWrite"},               {kDispGetFileAttributes, "GetFileAttributes"},
      {kDispSetFileAttributes, "SetFileAttributes"}, {kDispRegisterComDll, "RegisterComDll"},
      {kDispFileRename, "FileRename"}};
  ASSERT_EQ(members.size(), expect.size());
  for (const auto& [id, name] : expect) EXPECT_EQ(members[id].names, std::set<std::string>{name});
  for (const Guid& g : {kLibidQZAUUT, kClsidFileDispatcher, kIidIFileDispatcher}) {
    std::string text = FormatGuid(g).substr(1, 36);
    EXPECT_NE(idl.find("uuid(" + text + ")"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qzau
