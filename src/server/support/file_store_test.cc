#include "server/support/file_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/runtime/qzerror.h"
#include "support/qztest.h"

namespace {

// A program directory whose server.ini names the home directory and the
// extra settings given; paths are computed in a fresh child process because
// every process reads its roots once.
class Installation : public qztest::ProgramDir {
 public:
  explicit Installation(const std::string& serverSettings) : ProgramDir(serverSettings) {}
  // Replaces {home}, {arc}, {att} and {bin} by the installation's roots.
  std::string Expand(std::string s) const {
    const std::pair<std::string, std::string> roots[] = {
        {"{home}", file("home")}, {"{arc}", file("arc0")}, {"{att}", file("att")},
        {"{bin}", path()}};
    for (const auto& [key, value] : roots) {
      for (std::size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), value);
    }
    return s;
  }
};

std::string FileName(int kind, const char* param, unsigned long p1, unsigned long p2) {
  char buf[QZ_PATH_BUFFER_SIZE] = "garbage";
  GetFileNameByType(kind, param, p1, p2, buf);
  return buf;
}

std::string DirName(int kind, const char* param, unsigned long p1, int bDefaultHomePath = 1) {
  char buf[QZ_PATH_BUFFER_SIZE] = "garbage";
  GetDirNameByType(kind, param, p1, bDefaultHomePath, buf);
  return buf;
}

constexpr const char* kServer = "0000001001";

TEST(FileStore, PathOfEveryKind) {
  struct Case {
    int kind;
    const char* param;
    const char* expected;  // path of object 12345, sequence 6
  };
  const Case cases[] = {
      {2, kServer, "{home}/app/0000001/001/345/app12345"},
      {3, kServer, "{home}/app/0000001/001/345/app12345.fmx"},
      {5, kServer, "{home}/actioni/ai12345"},
      {20, kServer, "{home}/procdef/0000001/001/345/pdf12345"},
      {22, kServer, "{home}/procdef/0000001/001/345/pdd12345"},
      {24, kServer, "{home}/actdef/0000001/001/345/actd12345.6"},
      {26, kServer, "{home}/prtcpdef/0000001/001/345/pds12345.6"},
      {28, kServer, "{home}/conddef/0000001/001/345/cdef12345.6"},
      {32, kServer, "{home}/mdatadef/0000001/001/345/mddef12345.6"},
      {33, kServer, "{home}/eventdef/0000001/001/345/eidef12345.6"},
      {50, kServer, "{home}/proc/0000001/001/345/pf12345"},
      {52, kServer, "{home}/proc/0000001/001/345/pd12345"},
      {53, kServer, "{home}/repsign/0000001/001/345/rsgn12345"},
      {54, kServer, "{home}/witem/0000001/001/345/wi12345.6"},
      {56, kServer, "{home}/act/0000001/001/345/act12345.6"},
      {59, kServer, "{home}/procapp/0000001/001/345/papp12345.6"},
      {60, kServer, "{att}/0000001/001/345/att12345.6"},
      {62, kServer, "{home}/witemapp/0000001/001/345/wa12345.6"},
      {63, kServer, "{home}/prtcp/0000001/001/345/ps12345.6"},
      {64, kServer, "{home}/cond/0000001/001/345/cond12345.6"},
      {65, kServer, "{home}/rlvntdata/0000001/001/345/appd12345.6"},
      {66, kServer, "{home}/mdata/0000001/001/345/md12345.6"},
      {67, kServer, "{home}/event/0000001/001/345/ei12345.6"},
      {220, kServer, "{home}/procdef/0000001/001/345/pdf12345"},
      {222, kServer, "{home}/procdef/0000001/001/345/pdd12345"},
      {224, kServer, "{home}/actdef/0000001/001/345/actd12345.6"},
      {226, kServer, "{home}/prtcpdef/0000001/001/345/pds12345.6"},
      {228, kServer, "{home}/conddef/0000001/001/345/cdef12345.6"},
      {232, kServer, "{home}/mdatadef/0000001/001/345/mddef12345.6"},
      {233, kServer, "{home}/eventdef/0000001/001/345/eidef12345.6"},
      {1002, kServer, "{arc}/app/0000001/001/345/app12345"},
      {1050, kServer, "{arc}/proc/0000001/001/345/pf12345"},
      {1052, kServer, "{arc}/proc/0000001/001/345/pd12345"},
      {1053, kServer, "{arc}/repsign/0000001/001/345/rsgn12345"},
      {1054, kServer, "{arc}/witem/0000001/001/345/wi12345.6"},
      {1056, kServer, "{arc}/act/0000001/001/345/act12345.6"},
      {1059, kServer, "{arc}/procapp/0000001/001/345/papp12345.6"},
      {1060, kServer, "{arc}/attach/0000001/001/345/att12345.6"},
      {1062, kServer, "{arc}/witemapp/0000001/001/345/wa12345.6"},
      {1063, kServer, "{arc}/prtcp/0000001/001/345/ps12345.6"},
      {1064, kServer, "{arc}/cond/0000001/001/345/cond12345.6"},
      {1065, kServer, "{arc}/rlvntdata/0000001/001/345/appd12345.6"},
      {1066, kServer, "{arc}/mdata/0000001/001/345/md12345.6"},
      {1077, kServer, "{arc}/event/0000001/001/345/ei12345.6"},
      {2050, kServer, "{home}/procrev/0000001/001/345/pf12345"},
      {2052, kServer, "{home}/procrev/0000001/001/345/pd12345"},
      {2250, kServer, "{home}/procrev/0000001/001/345/pf12345"},
      {2252, kServer, "{home}/procrev/0000001/001/345/pd12345"},
      {2056, kServer, "{home}/actrev/0000001/001/345/act12345.6"},
      {2256, kServer, "{home}/actrev/0000001/001/345/act12345.6"},
      {2063, kServer, "{home}/prtcprev/0000001/001/345/ps12345.6"},
      {2263, kServer, "{home}/prtcprev/0000001/001/345/ps12345.6"},
      {2064, kServer, "{home}/condrev/0000001/001/345/cond12345.6"},
      {2264, kServer, "{home}/condrev/0000001/001/345/cond12345.6"},
      {2066, kServer, "{home}/mdatarev/0000001/001/345/md12345.6"},
      {2266, kServer, "{home}/mdatarev/0000001/001/345/md12345.6"},
      {2067, kServer, "{home}/eventrev/0000001/001/345/ei12345.6"},
      {2267, kServer, "{home}/eventrev/0000001/001/345/ei12345.6"},
      {3001, kServer, "{home}/cbdata/0000001/001/345/cbd12345.6"},
      {3032, kServer, "{home}/grlvntdata/0000001/001/345/gappd12345.6"},
      {3033, kServer, "{home}/grlvntdata/0000001/001/345/gappd12345.6"},
      {3035, kServer, "{home}/drlvntdata/0000001/001/345/dappd12345.6"},
      {3036, kServer, "{home}/drlvntdata/0000001/001/345/dappd12345.6"},
      {5040, kServer, "{home}/acttmplt/0000001/001/actt12345"},
      {5044, kServer, "{home}/mditem/0000001/001/345/mdi12345.6"},
      {5070, "u1", "{home}/userini/u1.ini"},
      {5072, kServer, "{home}/system/qzsystem.ini"},
      {5074, kServer, "{home}/sign/0000001/001/345/sign.12345"},
      {5081, kServer, "{home}/system/users"},
      {5082, kServer, "{home}/system/users.xml"},
      {5085, kServer, "{home}/system/depts"},
      {5086, kServer, "{home}/system/depts.xml"},
      {5092, kServer, "{bin}/dat/passwd.pki"},
      {5093, kServer, "{home}/system/folder.ver"},
      {5094, kServer, "{home}/webStore/current.ver"},
      {5095, kServer, "{bin}/dat/login.dat"},
      {5096, kServer, "{bin}/dat/login.xml"},
      {7050, "en", "{home}/system/terminology_en.xml"},
      {7060, "sync", "{home}/ldap/sync/345/345/ldap12345.log"},
      // Kinds without a form, and texts that would leave the store.
      {5042, kServer, ""},
      {5073, kServer, ""},
      {8080, kServer, ""},
      {8081, kServer, ""},
      {9999, kServer, ""},
      {5070, "../x", ""},
      {5070, "..", "{home}/userini/...ini"},
      {7050, "/../../etc/passwd", ""},
      {7060, "..", ""},
      {54, "000/../001", ""},
  };
  Installation inst("");
  qztest::WriteFile(inst.file("server.ini"),
                    inst.Expand("[SERVER]\nHOME={home}\nArchivePath={arc}\nATTACH={att}\n"));
  inst.Run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " param " << c.param);
      const std::string expected = inst.Expand(c.expected);
      EXPECT_EQ(FileName(c.kind, c.param, 12345, 6), expected);
      // The directory is the path without its file name.
      if (expected.empty()) continue;
      const std::string dir = DirName(c.kind, c.param, 12345, 0);
      EXPECT_EQ(dir + "/", expected.substr(0, expected.rfind('/') + 1));
      // The same name under another directory.
      char base[QZ_PATH_BUFFER_SIZE];
      GetFileNameByTypeBase(c.kind, "/b", c.param, 12345, 6, base);
      EXPECT_EQ(base, "/b" + expected.substr(expected.rfind('/')));
    }
    for (int kind : {5042, 5073, 8080, 8081, 9999}) {
      char base[QZ_PATH_BUFFER_SIZE] = "garbage";
      GetFileNameByTypeBase(kind, "/b", kServer, 1, 2, base);
      EXPECT_STREQ(base, "") << kind;
      EXPECT_EQ(DirName(kind, kServer, 1), "") << kind;
    }
    // The attachment kind under "attach" of the home directory, or the root given.
    EXPECT_EQ(DirName(60, kServer, 12345), inst.Expand("{home}/attach/0000001/001/345"));
    char dir[QZ_PATH_BUFFER_SIZE];
    GetEachDirNameByType(60, "/r", kServer, 12345, dir);
    EXPECT_STREQ(dir, "/r/attach/0000001/001/345");
    GetEachDirNameByType(60, "/r", kServer, 12345, 0, dir);
    EXPECT_EQ(dir, inst.Expand("{att}/0000001/001/345"));
    GetEachDirNameByType(22, "/r", kServer, 999, dir);
    EXPECT_STREQ(dir, "/r/procdef/0000001/001/499");
  });
}

TEST(FileStore, BucketOfAnIdText) {
  const std::pair<const char*, unsigned long> cases[] = {
      {"0000001234", 234}, {"0000001789", 289}, {"ABCDEFG12Z", 210},
      {"00000019", 400},   {"0000000", 0},      {"", 0},
      {"9999999999", 499}, {nullptr, 0},
  };
  for (const auto& [id, bucket] : cases) {
    EXPECT_EQ(GetHashNumber(id), bucket) << (id ? id : "(null)");
  }
  for (int kind : {20, 22, 24, 26, 28, 32, 33}) EXPECT_TRUE(IsDefinitionFile(kind)) << kind;
  for (int kind : {2, 50, 220, 5040}) EXPECT_FALSE(IsDefinitionFile(kind)) << kind;
}

TEST(FileStore, AttachmentFallsBackToTheHomeDirectory) {
  Installation inst("");
  qztest::WriteFile(inst.file("server.ini"),
                    inst.Expand("[SERVER]\nHOME={home}\nATTACH={att}\n"));
  inst.Run([&] {
    char path[QZ_PATH_BUFFER_SIZE];
    // Nowhere: the home directory's path, whether or not it exists.
    GetFileNameByType(60, kServer, 1234, 5, 1, path);
    EXPECT_EQ(path, inst.Expand("{home}/attach/0000001/001/234/att1234.5"));
    // Present under the attachment directory: that path.
    EXPECT_EQ(MakeDirByType(60, kServer, 1234), 0u);  // the home form
    std::filesystem::create_directories(inst.Expand("{att}/0000001/001/234"));
    qztest::WriteFile(inst.Expand("{att}/0000001/001/234/att1234.5"), "x");
    GetFileNameByType(60, kServer, 1234, 5, 1, path);
    EXPECT_EQ(path, inst.Expand("{att}/0000001/001/234/att1234.5"));
    EXPECT_TRUE(std::filesystem::is_directory(inst.Expand("{home}/attach/0000001/001/234")));
  });
}

TEST(FileStore, SingleArchiveIsTheHomeDirectory) {
  Installation inst("ArchivePath.1=/arc1\n");
  inst.Run([&] {
    EXPECT_EQ(LoadAllArchivePathName(), 0u);
    EXPECT_EQ(LoadAllArchivePathName(), 0u);
    EXPECT_EQ(GetArchivePathByIndex(0), inst.file("home"));
    EXPECT_EQ(GetArchivePathByIndex(1), nullptr);
    char root[QZ_PATH_BUFFER_SIZE];
    EXPECT_EQ(uGetArchivePathName(root), 0u);
    EXPECT_EQ(root, inst.file("home"));
    EXPECT_EQ(FileName(1054, kServer, 1234, 5), inst.Expand("{home}/witem/0000001/001/234/wi1234.5"));
    char path[QZ_PATH_BUFFER_SIZE];
    GetArchiveFileNameByIndex(3, 1052, kServer, 7, 0, path);
    EXPECT_EQ(path, inst.Expand("{home}/proc/0000001/001/7/pd7"));
  });
}

TEST(FileStore, MultipleArchivesAreSearchedInOrder) {
  Installation inst("");
  qztest::WriteFile(inst.file("server.ini"),
                    inst.Expand("[SERVER]\nHOME={home}\nArchivePath={bin}/arc0\n"
                                "ArchivePath.1={bin}/arc1\nArchivePath.2=NotUse\n"
                                "ArchivePath.3={bin}/arc3\n"));
  inst.Run([&] {
    EXPECT_EQ(GetArchivePathByIndex(0), inst.file("arc0"));
    EXPECT_EQ(GetArchivePathByIndex(1), inst.file("arc1"));
    EXPECT_EQ(GetArchivePathByIndex(2), nullptr);

    const std::string in0 = inst.file("arc0/proc/0000001/001/7/pd7");
    const std::string in1 = inst.file("arc1/proc/0000001/001/7/pd7");
    char path[QZ_PATH_BUFFER_SIZE];
    // Neither readable: the path tried last.
    GetArchiveFileNameByType(1052, kServer, 7, 0, path);
    EXPECT_EQ(path, in1);
    EXPECT_EQ(GetRealArchiveIndex(1052, kServer, 7, 0), QZ_NO_ARCHIVE_INDEX);

    std::filesystem::create_directories(inst.file("arc1/proc/0000001/001/7"));
    qztest::WriteFile(in1, "copy");
    GetArchiveFileNameByType(1052, kServer, 7, 0, path);
    EXPECT_EQ(path, in1);
    EXPECT_EQ(GetRealArchiveIndex(1052, kServer, 7, 0), 1u);

    std::filesystem::create_directories(inst.file("arc0/proc/0000001/001/7"));
    qztest::WriteFile(in0, "copy");
    GetArchiveFileNameByType(1052, kServer, 7, 0, path);
    EXPECT_EQ(path, in0);
    EXPECT_EQ(GetRealArchiveIndex(1052, kServer, 7, 0), 0u);

    GetArchiveFileNameByIndex(1, 1052, kServer, 7, 0, path);
    EXPECT_EQ(path, in1);
    GetPrimaryArchiveFileNameByType(1052, kServer, 7, 0, path);
    EXPECT_EQ(path, in0);
    GetArchiveDirNameByType(5, 1052, kServer, 7, path);
    EXPECT_STREQ(path, "/proc/0000001/001/7");

    // Kinds the archives do not hold.
    GetPrimaryArchiveFileNameByType(54, kServer, 7, 1, path);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(GetRealArchiveIndex(54, kServer, 7, 1), QZ_NO_ARCHIVE_INDEX);
    // A readable archive copy of a kind that is not a process kind gives no index.
    std::filesystem::create_directories(inst.file("arc0/witem/0000001/001/7"));
    qztest::WriteFile(inst.file("arc0/witem/0000001/001/7/wi7.1"), "w");
    EXPECT_EQ(GetRealArchiveIndex(1054, kServer, 7, 1), QZ_NO_ARCHIVE_INDEX);
  });
}

TEST(FileStore, FixedFiles) {
  Installation inst("[Queue]\nQueueID=3\n");
  inst.Run([&] {
    char path[QZ_PATH_BUFFER_SIZE];
    GetBlankRSFileName("member", path);
    EXPECT_EQ(path, inst.file("dat/blankrs/member.rs"));
    EXPECT_EQ(GetDMDocKindFileNameByID("0000002001", path), 0u);
    EXPECT_EQ(path, inst.file("home/system/0000002001.xml"));
    const std::pair<char, const char*> kinds[] = {
        {'A', "alfdockind.xml"},   {'U', "alfdockind.xml"},  {'C', "cyberdockind.xml"},
        {'D', "dcmtdockind.xml"},  {'H', "hbdockind.xml"},   {'N', "fndockind.xml"},
        {'O', "shptdockind.xml"},  {'S', "shptdockind.xml"},
    };
    for (const auto& [letter, file] : kinds) {
      EXPECT_EQ(GetDMDocKindFileNameByType(letter, path), 0u);
      EXPECT_EQ(path, inst.file(std::string("dat/") + file)) << letter;
    }
    EXPECT_EQ(GetDMDocKindFileNameByType('X', path), QZ_ERROR_INVALID_CASE_TAG);
    EXPECT_EQ(GetWebStorePath(), inst.file("home/webStore/data"));
    GetMainVersionFileName(path);
    EXPECT_EQ(path, inst.file("home/version/mversion"));
    GetUserAuthFileName(kServer, "0000001234", path);
    EXPECT_EQ(path, inst.file("home/userauth/0000001/001/234/ua.0000001234"));
    GetUserAuthFileName(kServer, "../../x", path);
    EXPECT_STREQ(path, "");

    EXPECT_EQ(GetJobFilePath(7001), inst.file("home/schd/QID3/7001"));
    EXPECT_TRUE(std::filesystem::is_directory(inst.file("home/schd/QID3/7001")));
    EXPECT_EQ(GetJobFilePath(7002), inst.file("home/schd/QID3/7001"));
  });
}

}  // namespace
