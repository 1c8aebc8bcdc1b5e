// The registration tables against their golden text, and what applying and
// removing them leaves in a registry.
#include "client/autoupdate/registry_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "client/autoupdate/memory_registry.h"

namespace qzau {
namespace {

constexpr const char* kModule = "C:\\Program Files\\Corvane\\bin\\qzauut.dll";

TEST(RegistryTables, FileDispatcherGolden) {
  EXPECT_EQ(RenderScript(FileDispatcherClassScript(), kModule),
            "HKCR\\QZAUUT.FileDispatcher.1 @ = \"FileDispatcher Class\"\n"
            "HKCR\\QZAUUT.FileDispatcher.1\\CLSID @ = \"{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}\"\n"
            "HKCR\\QZAUUT.FileDispatcher @ = \"FileDispatcher Class\"\n"
            "HKCR\\QZAUUT.FileDispatcher\\CLSID @ = \"{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}\"\n"
            "HKCR\\QZAUUT.FileDispatcher\\CurVer @ = \"QZAUUT.FileDispatcher.1\"\n"
            "HKCR\\CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC} @ = \"FileDispatcher Class\"\n"
            "HKCR\\CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC} AppID = \"{B228FE35-A279-4526-A810-B2B8F036F84D}\"\n"
            "HKCR\\CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC} LocalizedString = "
            "\"@C:\\Program Files\\Corvane\\bin\\qzauut.dll,-100\"\n"
            "HKCR\\CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}\\ProgID @ = \"QZAUUT.FileDispatcher.1\"\n"
            "HKCR\\CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}\\VersionIndependentProgID @ = "
            "\"QZAUUT.FileDispatcher\"\n"
            "HKCR\\CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}\\Programmable\n"
            "HKCR\\CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}\\InprocServer32 @ = "
            "\"C:\\Program Files\\Corvane\\bin\\qzauut.dll\"\n"
            "HKCR\\CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}\\InprocServer32 ThreadingModel = \"Apartment\"\n"
            "HKCR\\CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}\\TypeLib @ = "
            "\"{30EF51E1-B39B-4E9F-9AA4-5E55253C73FC}\"\n"
            "HKCR\\CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}\\Elevation Enabled = dword:1\n");
  EXPECT_EQ(RenderScript(FileDispatcherAppIdScript(), kModule),
            "HKCR\\AppID\\{B228FE35-A279-4526-A810-B2B8F036F84D} @ = \"QZAUUT\"\n"
            "HKCR\\AppID\\{B228FE35-A279-4526-A810-B2B8F036F84D} DllSurrogate = \"\"\n"
            "HKCR\\AppID\\QZAUUT.DLL AppID = \"{B228FE35-A279-4526-A810-B2B8F036F84D}\"\n");
}

TEST(RegistryTables, ControlsGolden) {
  const std::string m = "C:\\c\\qzau.dll";
  const std::string c = "HKCR\\CLSID\\{427BD09A-B354-4AF3-89CC-7EB3B315554B}";
  EXPECT_EQ(RenderScript(AutoUpdateControlScript(), m),
            "HKCR\\QZAU.QZAUCtrl.7 @ = \"QZAUCtrl Class\"\n"
            "HKCR\\QZAU.QZAUCtrl.7\\CLSID @ = \"{427BD09A-B354-4AF3-89CC-7EB3B315554B}\"\n"
            "HKCR\\QZAU.QZAUCtrl @ = \"QZAUCtrl Class\"\n"
            "HKCR\\QZAU.QZAUCtrl\\CLSID @ = \"{427BD09A-B354-4AF3-89CC-7EB3B315554B}\"\n"
            "HKCR\\QZAU.QZAUCtrl\\CurVer @ = \"QZAU.QZAUCtrl.7\"\n" +
                c + " @ = \"QZAUCtrl Class\"\n" + c + " AppID = \"{15F8B00F-0B18-428a-858F-830CED6A1C93}\"\n" + c +
                " LocalizedString = \"@C:\\c\\qzau.dll,-100\"\n" + c + "\\ProgID @ = \"QZAU.QZAUCtrl.7\"\n" + c +
                "\\VersionIndependentProgID @ = \"QZAU.QZAUCtrl\"\n" + c + "\\Programmable\n" + c + "\\Control\n" + c +
                "\\Insertable\n" + c + "\\InprocServer32 @ = \"C:\\c\\qzau.dll\"\n" + c +
                "\\InprocServer32 ThreadingModel = \"Apartment\"\n" + c + "\\ToolboxBitmap32 @ = \"C:\\c\\qzau.dll, 101\"\n" +
                c + "\\MiscStatus @ = \"0\"\n" + c + "\\MiscStatus\\1 @ = \"131473\"\n" + c +
                "\\TypeLib @ = \"{4F431518-0A49-4653-99F5-90BDD98251FF}\"\n" + c + "\\Version @ = \"7.1\"\n" + c +
                "\\Elevation Enabled = dword:1\n");
  const std::string b = "HKCR\\CLSID\\{CCD82E0F-7947-42C6-9197-B2FDEE679827}";
  EXPECT_EQ(RenderScript(BrowseDownloadControlScript(), m),
            "HKCR\\QZAU.QZBDCtrl.1 @ = \"QZBDCtrl Class\"\n"
            "HKCR\\QZAU.QZBDCtrl.1\\CLSID @ = \"{CCD82E0F-7947-42C6-9197-B2FDEE679827}\"\n"
            "HKCR\\QZAU.QZBDCtrl.1\\Insertable\n"
            "HKCR\\QZAU.QZBDCtrl @ = \"QZBDCtrl Class\"\n"
            "HKCR\\QZAU.QZBDCtrl\\CLSID @ = \"{CCD82E0F-7947-42C6-9197-B2FDEE679827}\"\n"
            "HKCR\\QZAU.QZBDCtrl\\CurVer @ = \"QZAU.QZBDCtrl.1\"\n" +
                b + " @ = \"QZBDCtrl Class\"\n" + b + "\\ProgID @ = \"QZAU.QZBDCtrl.1\"\n" + b +
                "\\VersionIndependentProgID @ = \"QZAU.QZBDCtrl\"\n" + b + "\\Programmable\n" + b + "\\Control\n" + b +
                "\\Insertable\n" + b + "\\InprocServer32 @ = \"C:\\c\\qzau.dll\"\n" + b +
                "\\InprocServer32 ThreadingModel = \"Apartment\"\n" + b + "\\ToolboxBitmap32 @ = \"C:\\c\\qzau.dll, 101\"\n" +
                b + "\\MiscStatus @ = \"0\"\n" + b + "\\MiscStatus\\1 @ = \"131473\"\n" + b +
                "\\TypeLib @ = \"{4F431518-0A49-4653-99F5-90BDD98251FF}\"\n" + b + "\\Version @ = \"1.0\"\n");
  EXPECT_EQ(RenderScript(ControlAppIdScript(), m),
            "HKCR\\AppID\\{15F8B00F-0B18-428a-858F-830CED6A1C93} @ = \"QZAU\"\n"
            "HKCR\\AppID\\{15F8B00F-0B18-428a-858F-830CED6A1C93} DllSurrogate = \"\"\n"
            "HKCR\\AppID\\QZAU.DLL AppID = \"{15F8B00F-0B18-428a-858F-830CED6A1C93}\"\n");
  // 131473 is the sum of the five OLE status bits.
  EXPECT_EQ(0x20000 + 0x100 + 0x80 + 0x10 + 0x1, 131473);
}

// Applied to a registry that already holds the parents and a stale subkey:
// the class keys are replaced as a whole; removal takes every key the
// scripts own with their subkeys and leaves CLSID, AppID and the rest.
TEST(RegistryTables, ApplyAndRemove) {
  MemoryRegistry reg;
  reg.CreateKey(RegRoot::kClassesRoot, "CLSID\\{00000000-0000-0000-0000-000000000001}");
  reg.CreateKey(RegRoot::kClassesRoot, "AppID\\{00000000-0000-0000-0000-000000000002}");
  reg.CreateKey(RegRoot::kClassesRoot, "CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}\\Stale\\Deeper");
  reg.SetValue(RegRoot::kClassesRoot, "CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}", "Old", RegValue::String("x"));
  std::string before = reg.Dump(RegRoot::kClassesRoot);

  for (RegScript s : {FileDispatcherClassScript(), FileDispatcherAppIdScript()}) {
    ASSERT_EQ(ApplyScript(reg, s, kModule), kRegOk);
  }
  std::string dump = reg.Dump(RegRoot::kClassesRoot);
  EXPECT_EQ(dump.find("Stale"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("Old ="), std::string::npos) << dump;
  // Every line of the tables is in the registry.
  for (RegScript s : {FileDispatcherClassScript(), FileDispatcherAppIdScript()}) {
    std::string lines = RenderScript(s, kModule);
    std::size_t pos = 0;
    while (pos < lines.size()) {
      std::size_t nl = lines.find('\n', pos);
      std::string line = lines.substr(pos, nl - pos + 1);
      EXPECT_NE(dump.find(line), std::string::npos) << line;
      pos = nl + 1;
    }
  }
  // Registering twice gives the same registry.
  for (RegScript s : {FileDispatcherClassScript(), FileDispatcherAppIdScript()}) ApplyScript(reg, s, kModule);
  EXPECT_EQ(reg.Dump(RegRoot::kClassesRoot), dump);

  for (RegScript s : {FileDispatcherClassScript(), FileDispatcherAppIdScript()}) {
    ASSERT_EQ(RemoveScript(reg, s), kRegOk);
  }
  EXPECT_EQ(reg.Dump(RegRoot::kClassesRoot),
            "HKCR\\AppID\n"
            "HKCR\\AppID\\{00000000-0000-0000-0000-000000000002}\n"
            "HKCR\\CLSID\n"
            "HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}\n");
  // Removing again is no failure.
  EXPECT_EQ(RemoveScript(reg, FileDispatcherClassScript()), kRegOk);
  (void)before;

  // The controls' scripts likewise.
  MemoryRegistry reg2;
  for (RegScript s : {AutoUpdateControlScript(), BrowseDownloadControlScript(), ControlAppIdScript()}) {
    ASSERT_EQ(ApplyScript(reg2, s, "C:\\qzau.dll"), kRegOk);
  }
  for (RegScript s : {AutoUpdateControlScript(), BrowseDownloadControlScript(), ControlAppIdScript()}) {
    ASSERT_EQ(RemoveScript(reg2, s), kRegOk);
  }
  EXPECT_EQ(reg2.Dump(RegRoot::kClassesRoot), "HKCR\\AppID\nHKCR\\CLSID\n");
}

TEST(RegistryTables, OwnedKeys) {
  std::vector<std::string> expect = {"QZAUUT.FileDispatcher.1", "QZAUUT.FileDispatcher",
                                     "CLSID\\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}"};
  EXPECT_EQ(OwnedKeys(FileDispatcherClassScript()), expect);
  expect = {"AppID\\{B228FE35-A279-4526-A810-B2B8F036F84D}", "AppID\\QZAUUT.DLL"};
  EXPECT_EQ(OwnedKeys(FileDispatcherAppIdScript()), expect);
}

}  // namespace
}  // namespace qzau
