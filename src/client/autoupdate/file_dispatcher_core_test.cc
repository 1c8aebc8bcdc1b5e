// The file dispatcher's operations over the Linux file system: each method
// with its answers, the table of open files, the paths it refuses and the
// library registration behind the trust check.
#include "client/autoupdate/file_dispatcher_core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_text.h"
#include "client/autoupdate/linux_platform.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"

namespace qzau {
namespace {

class FileDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "/home";
    bin_ = home_ + "/bin";
    mkdir(home_.c_str(), 0755);
    mkdir(bin_.c_str(), 0755);
    platform_.Memory().SetValue(RegRoot::kLocalMachine, kClientKey, "InstallDir", RegValue::String(home_));
    platform_.Memory().SetValue(RegRoot::kLocalMachine, kClientKey, "BinDir", RegValue::String(bin_));
  }
  std::u16string U(const std::string& s) { return ToUtf16(s); }
  std::string Bin(const std::string& name) { return bin_ + "/" + name; }
  static bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }

  qztest::TempDir dir_;
  std::string home_, bin_;
  LinuxPlatform platform_;
  FileDispatcherCore fd_{platform_};
};

TEST_F(FileDispatcherTest, RenameOldVersion) {
  std::u16string old;
  // Missing file: empty name, S_OK.
  EXPECT_EQ(fd_.RenameOldVersion(U(Bin("a.dll")), &old), kSOk);
  EXPECT_TRUE(old.empty());
  qztest::WriteFile(Bin("a.dll"), "v1");
  EXPECT_EQ(fd_.RenameOldVersion(U(Bin("a.dll")), &old), kSOk);
  EXPECT_EQ(ToUtf8(old), Bin("a.dll.vy_temp_backup_module0"));
  EXPECT_FALSE(Exists(Bin("a.dll")));
  // The name with 0 taken: the next free number.
  qztest::WriteFile(Bin("a.dll"), "v2");
  EXPECT_EQ(fd_.RenameOldVersion(U(Bin("a.dll")), &old), kSOk);
  EXPECT_EQ(ToUtf8(old), Bin("a.dll.vy_temp_backup_module1"));
  EXPECT_EQ(qztest::ReadFile(Bin("a.dll.vy_temp_backup_module1")), "v2");
}

TEST_F(FileDispatcherTest, RemoveAndAttributes) {
  qztest::WriteFile(Bin("r.dll"), "x");
  std::uint32_t attributes = 0;
  EXPECT_EQ(fd_.GetAttributes(U(Bin("r.dll")), &attributes), kSOk);
  EXPECT_EQ(attributes, kAttrNormal);
  EXPECT_EQ(fd_.SetAttributes(U(Bin("r.dll")), kAttrReadOnly), kSOk);
  fd_.GetAttributes(U(Bin("r.dll")), &attributes);
  EXPECT_EQ(attributes, kAttrReadOnly);
  // Read-only: not removed; after FILE_ATTRIBUTE_NORMAL it is.
  EXPECT_EQ(fd_.RemoveFile(U(Bin("r.dll"))), kSFalse);
  EXPECT_TRUE(Exists(Bin("r.dll")));
  EXPECT_EQ(fd_.SetAttributes(U(Bin("r.dll")), kAttrNormal), kSOk);
  EXPECT_EQ(fd_.RemoveFile(U(Bin("r.dll"))), kSOk);
  EXPECT_FALSE(Exists(Bin("r.dll")));
  // Missing.
  EXPECT_EQ(fd_.RemoveFile(U(Bin("r.dll"))), kSFalse);
  EXPECT_EQ(fd_.GetAttributes(U(Bin("r.dll")), &attributes), kSOk);
  EXPECT_EQ(attributes, kAttrInvalid);
  EXPECT_EQ(fd_.SetAttributes(U(Bin("r.dll")), kAttrNormal), kSFalse);
  fd_.GetAttributes(U(bin_ + "/sub/.."), &attributes);
  EXPECT_EQ(attributes, kAttrInvalid);
  mkdir(Bin("sub").c_str(), 0755);
  fd_.GetAttributes(U(Bin("sub")), &attributes);
  EXPECT_EQ(attributes, kAttrDirectory);
}

TEST_F(FileDispatcherTest, OpenWriteClose) {
  std::int32_t fp = -1;
  // A folder that does not exist: 0 and S_OK; closing 0 is harmless.
  EXPECT_EQ(fd_.FileOpen(U(Bin("none/x.dll")), &fp), kSOk);
  EXPECT_EQ(fp, 0);
  EXPECT_EQ(fd_.FileClose(0), kSOk);

  qztest::WriteFile(Bin("w.dll"), "old content that is longer");
  EXPECT_EQ(fd_.FileOpen(U(Bin("w.dll")), &fp), kSOk);
  ASSERT_GT(fp, 0);
  std::vector<unsigned char> content = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  std::int32_t written = -1;
  // bytesize 1, datacount the size: all of it.
  EXPECT_EQ(fd_.FileWrite(&content, 1, 7, fp, &written), kSOk);
  EXPECT_EQ(written, 7);
  // Never more than the content holds: 3 items of 2 bytes from 7.
  EXPECT_EQ(fd_.FileWrite(&content, 2, 9, fp, &written), kSOk);
  EXPECT_EQ(written, 3);
  // Not a stream: E_INVALIDARG and nothing written.
  EXPECT_EQ(fd_.FileWrite(nullptr, 1, 7, fp, &written), kEInvalidArg);
  // Unknown index, zero and negative sizes write nothing.
  EXPECT_EQ(fd_.FileWrite(&content, 1, 7, fp + 100, &written), kSOk);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(fd_.FileWrite(&content, 0, 7, fp, &written), kSOk);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(fd_.FileWrite(&content, -1, -7, fp, &written), kSOk);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(fd_.OpenCount(), 1u);
  EXPECT_EQ(fd_.FileClose(fp), kSOk);
  EXPECT_EQ(qztest::ReadFile(Bin("w.dll")), "abcdefgabcdef");
  // Closed index: nothing happens, not even to a later file.
  std::int32_t fp2 = 0;
  fd_.FileOpen(U(Bin("w2.dll")), &fp2);
  EXPECT_NE(fp2, fp);
  EXPECT_EQ(fd_.FileClose(fp), kSOk);
  EXPECT_EQ(fd_.FileWrite(&content, 1, 1, fp2, &written), kSOk);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(fd_.OpenCount(), 1u);
}

TEST_F(FileDispatcherTest, FileRename) {
  qztest::WriteFile(Bin("s.dll"), "src");
  qztest::WriteFile(Bin("d.dll"), "dst");
  // Onto an existing destination: -1, both unchanged.
  EXPECT_EQ(fd_.FileRename(U(Bin("s.dll")), U(Bin("d.dll"))), kRenameFailed);
  EXPECT_EQ(static_cast<std::uint32_t>(kRenameFailed), 0xFFFFFFFFu);
  EXPECT_EQ(qztest::ReadFile(Bin("s.dll")), "src");
  EXPECT_EQ(qztest::ReadFile(Bin("d.dll")), "dst");
  EXPECT_EQ(fd_.FileRename(U(Bin("s.dll")), U(home_ + "/moved.dll")), kSOk);
  EXPECT_EQ(qztest::ReadFile(home_ + "/moved.dll"), "src");
  EXPECT_EQ(fd_.FileRename(U(Bin("s.dll")), U(Bin("t.dll"))), kRenameFailed);
}

// Outside the client's directories every method gives its failure answer
// and the file system is untouched.
TEST_F(FileDispatcherTest, RefusedPaths) {
  std::string outside = dir_.file("outside.dll");
  qztest::WriteFile(outside, "keep");
  const std::vector<std::string> refused = {
      outside,
      bin_ + "/../../outside.dll",
      bin_ + "/./x.dll",
      bin_ + "/x.dll.",
      bin_ + "/x.dll ",
      bin_ + "/x.dll:stream",
      home_,
      home_ + "/",
      home_ + "bin2/x.dll",
      "relative/x.dll",
      "",
      bin_ + "/" + std::string(260, 'n'),
  };
  for (const auto& p : refused) {
    SCOPED_TRACE(p);
    EXPECT_EQ(fd_.Allowed(U(p)), "");
    std::u16string old = u"x";
    EXPECT_EQ(fd_.RenameOldVersion(U(p), &old), kSOk);
    EXPECT_TRUE(old.empty());
    EXPECT_EQ(fd_.RemoveFile(U(p)), kSFalse);
    std::int32_t fp = 5;
    EXPECT_EQ(fd_.FileOpen(U(p), &fp), kSOk);
    EXPECT_EQ(fp, 0);
    std::uint32_t attributes = 0;
    fd_.GetAttributes(U(p), &attributes);
    EXPECT_EQ(attributes, kAttrInvalid);
    EXPECT_EQ(fd_.SetAttributes(U(p), kAttrReadOnly), kSFalse);
    std::int32_t registered = 1;
    EXPECT_EQ(fd_.RegisterComDll(U(p), &registered), kSOk);
    EXPECT_EQ(registered, 0);
    EXPECT_EQ(fd_.FileRename(U(p), U(Bin("in.dll"))), kRenameFailed);
    EXPECT_EQ(fd_.FileRename(U(Bin("in.dll")), U(p)), kRenameFailed);
  }
  EXPECT_EQ(qztest::ReadFile(outside), "keep");
  // Inside, with either separator and doubled ones.
  EXPECT_EQ(fd_.Allowed(U(bin_ + "\\x.dll")), bin_ + "\\x.dll");
  EXPECT_NE(fd_.Allowed(U(home_ + "//sub/x.dll")), "");
  // Not installed: nothing allowed.
  LinuxPlatform bare;
  FileDispatcherCore none(bare);
  EXPECT_EQ(none.Allowed(U(Bin("x.dll"))), "");
}

TEST(PathInside, CaseRules) {
  EXPECT_TRUE(PathInside("C:\\Corvane\\bin\\x.dll", "C:\\Corvane\\bin", false));
  EXPECT_TRUE(PathInside("c:\\CORVANE\\Bin\\x.dll", "C:\\Corvane\\bin\\", true));
  EXPECT_FALSE(PathInside("c:\\CORVANE\\Bin\\x.dll", "C:\\Corvane\\bin", false));
  EXPECT_FALSE(PathInside("C:\\Corvane\\binx\\x.dll", "C:\\Corvane\\bin", true));
  EXPECT_FALSE(PathInside("C:\\Corvane\\bin\\..\\x.dll", "C:\\Corvane\\bin", true));
  EXPECT_FALSE(PathInside("C:\\Corvane\\bin\\...\\x.dll", "C:\\Corvane\\bin", true));
  EXPECT_FALSE(PathInside("\\\\?\\C:\\Corvane\\bin\\x.dll", "C:\\Corvane\\bin", true));
}

// Registration: only a library the trust check accepts, checked on the
// bytes that are loaded; a failing export and a non-library give 0.
TEST_F(FileDispatcherTest, RegisterComDll) {
  std::string good = Bin("good.dll");
  std::string failing = Bin("failing.dll");
  ASSERT_EQ(copyfile(QZAU_TESTLIB_DIR "/libqzau_testlib_good.so", good.c_str()), 0u);
  ASSERT_EQ(copyfile(QZAU_TESTLIB_DIR "/libqzau_testlib_failing.so", failing.c_str()), 0u);
  qztest::WriteFile(Bin("text.dll"), "not a library");
  std::string good_bytes = qztest::ReadFile(good);
  std::string mark = dir_.file("registered");
  setenv("QZAU_TESTLIB_MARK", mark.c_str(), 1);

  std::int32_t registered = 5;
  // Nothing trusted yet: refused before loading.
  EXPECT_EQ(fd_.RegisterComDll(U(good), &registered), kSOk);
  EXPECT_EQ(registered, 0);
  EXPECT_FALSE(Exists(mark));

  platform_.SetTrustCheck([](const std::string& path, const std::vector<unsigned char>& content) {
    return path.find("text.dll") != std::string::npos || path.find("failing.dll") != std::string::npos ||
           path.find("good.dll") != std::string::npos;
  });
  EXPECT_EQ(fd_.RegisterComDll(U(good), &registered), kSOk);
  EXPECT_EQ(registered, 1);
  EXPECT_TRUE(Exists(mark));
  EXPECT_EQ(fd_.RegisterComDll(U(failing), &registered), kSOk);
  EXPECT_EQ(registered, 0);
  EXPECT_EQ(fd_.RegisterComDll(U(Bin("text.dll")), &registered), kSOk);
  EXPECT_EQ(registered, 0);
  EXPECT_EQ(fd_.RegisterComDll(U(Bin("missing.dll")), &registered), kSOk);
  EXPECT_EQ(registered, 0);

  // The check sees the content that is then loaded: a check that accepts
  // only the good library's bytes refuses the failing one under its name.
  unlink(mark.c_str());
  platform_.SetTrustCheck([good_bytes](const std::string&, const std::vector<unsigned char>& content) {
    return std::string(content.begin(), content.end()) == good_bytes;
  });
  unlink(good.c_str());
  ASSERT_EQ(copyfile(QZAU_TESTLIB_DIR "/libqzau_testlib_failing.so", good.c_str()), 0u);
  EXPECT_EQ(fd_.RegisterComDll(U(good), &registered), kSOk);
  EXPECT_EQ(registered, 0);
  unsetenv("QZAU_TESTLIB_MARK");
}

}  // namespace
}  // namespace qzau
