#include "server/engine/core/eng_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/runtime/base64_coder.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/support/xml_util.h"
#include "server/engine/core/engine_testing.h"
#include "support/qztest.h"

namespace {

std::string Take(char* heap) {
  std::string s = heap != nullptr ? heap : "<null>";
  VyFree(heap);
  return s;
}

// A text and what an in-place edit makes of it.
struct InOut {
  const char* in;
  const char* out;
};

// What the in-place edit leaves of the text, up to its first NUL.
std::string EditedInPlace(void (*edit)(char*), const char* in) {
  std::string s = in;
  edit(s.data());
  return s.c_str();
}

std::string InChild(const std::string& serverIni, const std::function<void()>& checks) {
  return qzeng_test::RunWithSettings(serverIni.c_str(), nullptr, checks);
}

TEST(EngineUtil, UrlEncodingForGetRequests) {
  struct Case {
    const char* src;
    const char* encoded;
  } cases[] = {
      {"a b", "a%20b"},
      {"x/y", "x%2fy"},
      {"f_g.h", "f%5fg%2eh"},
      {"AZaz09", "AZaz09"},
      {"~`!@#$%^&* ()_-+={}[]|\\:;\"'<>,.?/",
       "%7e%60%21%40%23%24%25%5e%26%2a%20%28%29%5f%2d%2b%3d%7b%7d%5b%5d%7c%5c%3a%3b%22%27%3c%3e%2c%2e%3f%2f"},
      {"\t\x7f\x80\xff", "\t\x7f\x80\xff"},  // control characters and high bytes stay
  };
  for (const Case& c : cases) {
    char* out = nullptr;
    ASSERT_EQ(uEncodingURLForGetMethod(c.src, &out), 0u) << c.src;
    EXPECT_EQ(Take(out), c.encoded) << c.src;
  }
  char* untouched = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(uEncodingURLForGetMethod("", &untouched), 0u);
  EXPECT_EQ(uEncodingURLForGetMethod(nullptr, &untouched), 0u);
  EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
}

TEST(EngineUtil, LineBreakTags) {
  const InOut cases[] = {
      {"a<BR>b", "a\r\nb"}, {"<BR><BR>", "\r\n\r\n"}, {"<br>", "<br>"}, {"<Br>", "<Br>"},
      {"<BR", "<BR"},       {"", ""},                 {"x<BR>", "x\r\n"},
  };
  for (const InOut& c : cases) EXPECT_EQ(EditedInPlace(uConvertBRtoReturn, c.in), c.out) << c.in;
  uConvertBRtoReturn(nullptr);
}

TEST(EngineUtil, DefaultValueOfAnArray) {
  struct Case {
    const char* value;
    std::uint32_t rc;
    const char* def;
  } cases[] = {
      {"abc", 0, ""},
      {nullptr, 0, ""},
      {"(3)=[x,y]", 0, "x,y"},
      {"(2)=[a]b]", 0, "a]b"},  // up to the last ']'
      {"(2)=[]", 0, ""},
      {"(2)=[abc", QZ_ERROR_NOT_VALID_CHAR, ""},
      {"]x(1)=[abc", QZ_ERROR_NOT_VALID_CHAR, ""},  // a ']' only before the mark
  };
  for (const Case& c : cases) {
    std::string def(64, 'z');
    EXPECT_EQ(uGetDefaultValueOfArray(c.value, def.data()), c.rc) << (c.value ? c.value : "null");
    EXPECT_EQ(std::string(def.c_str()), c.def) << (c.value ? c.value : "null");
  }
}

TEST(EngineUtil, EmailAddressFilter) {
  const InOut cases[] = {
      {"123;abc@x.com;456", "abc@x.com"},
      {"a@x;;b@y", "a@x;b@y"},
      {"1;2;3", ""},
      {";;", ""},
      {"solo@x", "solo@x"},
      {"  a@x ;9", "  a@x "},
  };
  for (const InOut& c : cases) EXPECT_EQ(EditedInPlace(uFilteringEmailAddr, c.in), c.out) << c.in;
  std::string empty;
  uFilteringEmailAddr(empty.data());
  uFilteringEmailAddr(nullptr);
}

TEST(EngineUtil, EmailAddressDifferenceComparesWholeAddresses) {
  ASSERT_EQ(CXMLUtil::QZXMLInit(), 0u);
  struct Case {
    const char* oldList;
    const char* newList;
    const char* diff;
  } cases[] = {
      // An address inside a longer address of the new list is not present.
      {"bob@x.com;al@x.com;123", "jim.bob@x.com;al@x.com", "bob@x.com;"},
      {"a@x;b@y", "b@y; a@x ", ""},
      {"a@x;b@y", "", "a@x;b@y;"},
      {"a@x;;b@y", "A@X", "a@x;b@y;"},
      {"1;2", "", ""},
      {"", "a@x", ""},
  };
  for (const Case& c : cases) {
    CXStr oldList(c.oldList), newList(c.newList), diff;
    diff = "";
    EXPECT_EQ(uGetEmailAddrDifferenceOfSet(&oldList, &newList, &diff), 0u);
    EXPECT_EQ(std::string(diff.GetAscii() ? diff.GetAscii() : ""), c.diff) << c.oldList << " - " << c.newList;
  }
  // Each old entry is taken at most 100 characters long.
  const std::string longAddress = std::string(120, 'a') + "@x";
  CXStr oldList(longAddress.c_str()), newList("b@y"), diff;
  EXPECT_EQ(uGetEmailAddrDifferenceOfSet(&oldList, &newList, &diff), 0u);
  EXPECT_EQ(std::string(diff.GetAscii()), std::string(100, 'a') + ";");
}

TEST(EngineUtil, MailRecordFreed) {
  VY_MAILDATA m{};
  auto dup = [](const char* s) {
    char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(std::strlen(s) + 1)));
    std::strcpy(p, s);
    return p;
  };
  m.szTo = dup("a@x");
  m.szBody = dup("body");
  m.szSkipEmptyAddr = dup("T");
  uFreeVyMailData(&m);
  for (char* p : {m.szTo, m.szCC, m.szReturnAddr, m.szSender, m.szSubject, m.szBody, m.szApplication, m.szSendAttach,
                  m.szSendCmnt, m.szSkipEmptyAddr}) {
    EXPECT_EQ(p, nullptr);
  }
  uFreeVyMailData(nullptr);
}

class LinkKey : public ::testing::Test {
 protected:
  void UseKeyFile(const std::string& text) {
    const std::string path = dir_.file("qzcipher.key");
    qztest::WriteFile(path, text);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    QZSetCipherKeyFile(path.c_str());
  }
  void TearDown() override { QZSetCipherKeyFile(nullptr); }
  qztest::TempDir dir_;
};

TEST_F(LinkKey, ScramblesWithTheInstallationKey) {
  UseKeyFile(
      "[Cipher]\nSTRINGKEY=00112233445566778899AABBCCDDEEFF\nLOGINKEY=0102030405060708090a0b0c0d0e0f10\n"
      "LINKKEY=0102030405f0\n");
  char* out = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(uXOREncrypt("", &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(uXOREncrypt(nullptr, &out), 0u);
  EXPECT_EQ(out, nullptr);

  // Six bytes give eight Base64 characters; the key repeats after six.
  const unsigned char key[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0xf0};
  for (const std::string& text : {std::string("abcdef"), std::string("user=0000001001&proc=42"), std::string("x")}) {
    ASSERT_EQ(uXOREncrypt(text.c_str(), &out), 0u);
    const std::string encoded = Take(out);
    if (text.size() == 6) {
      EXPECT_EQ(encoded.size(), 8u);
    }
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    Base64Coder c;
    c.Decode(encoded.c_str());
    ASSERT_EQ(static_cast<std::size_t>(c.GetDecodedDataLength()), text.size());
    std::string back(c.DecodedMessage(), text.size());
    for (std::size_t i = 0; i < back.size(); ++i) back[i] = static_cast<char>(back[i] ^ key[i % 6]);
    EXPECT_EQ(back, text);
  }
  ASSERT_EQ(uXOREncrypt("abcdef", &out), 0u);
  EXPECT_EQ(Take(out), "YGBgYGCW");
  // A long text stays one line.
  ASSERT_EQ(uXOREncrypt(std::string(300, 'q').c_str(), &out), 0u);
  const std::string longText = Take(out);
  EXPECT_EQ(longText.size(), 400u);
  EXPECT_EQ(longText.find_first_of("\r\n"), std::string::npos);  // 'a'^01 'b'^02 'c'^03 'd'^04 'e'^05 'f'^f0
}

TEST_F(LinkKey, RefusedWithoutAnInstallationKey) {
  UseKeyFile("[Cipher]\nSTRINGKEY=00112233445566778899AABBCCDDEEFF\nLOGINKEY=0102030405060708090a0b0c0d0e0f10\n");
  char* out = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(uXOREncrypt("abcdef", &out), QZ_ERROR_CIPHER_FAILURE);
  EXPECT_EQ(out, nullptr);
  QZSetCipherKeyFile(dir_.file("none.key").c_str());
  EXPECT_EQ(uXOREncrypt("abcdef", &out), QZ_ERROR_CIPHER_FAILURE);
  EXPECT_EQ(out, nullptr);
}

TEST(EngineUtil, InterfaceDataFilePaths) {
  InChild("[WFInterface]\nDataFileURL=http://files.example/wf/\nDataFileLocalPath=/data/wf/\n", [] {
    char url[QZ_WFIF_PATH_SIZE] = "x";
    char path[QZ_WFIF_PATH_SIZE] = "x";
    ASSERT_EQ(uGetWFInterfaceFilePath("0000001001", 1234, 5, "invoice", url, path), 0u);
    EXPECT_STREQ(url, "http://files.example/wf/0000001/001/234/1234.5.invoice");
    EXPECT_STREQ(path, "/data/wf/0000001/001/234/1234.5.invoice");
    ASSERT_EQ(uGetWFInterfaceFilePath("0000001001", 500, 1, "v.xml", nullptr, path), 0u);
    EXPECT_STREQ(path, "/data/wf/0000001/001/0/500.1.v.xml");
    ASSERT_EQ(uGetWFInterfaceFilePath("12345", 7, 2, "v", url, nullptr), 0u);
    EXPECT_STREQ(url, "http://files.example/wf/12345//7/7.2.v");

    // Names that would leave the directory are refused with empty outputs.
    struct Refused {
      const char* svr;
      const char* name;
    } refused[] = {{"0000001001", ""},      {"0000001001", nullptr},    {"0000001001", "../../etc/passwd"},
                   {"0000001001", "a/b"},   {"0000001001", ".."},       {"0000001001", "x..y"},
                   {"../../../x", "v"},     {"00000/1001", "v"},        {nullptr, "v"}};
    for (const Refused& r : refused) {
      std::strcpy(url, "x");
      std::strcpy(path, "x");
      EXPECT_EQ(uGetWFInterfaceFilePath(r.svr, 1, 1, r.name, url, path), QZ_INVALID_VALUE) << (r.name ? r.name : "null");
      EXPECT_STREQ(url, "");
      EXPECT_STREQ(path, "");
    }
  });
  // Without a configuration the bases are "NULL".
  InChild("", [] {
    char path[QZ_WFIF_PATH_SIZE];
    ASSERT_EQ(uGetWFInterfaceFilePath("0000001001", 1, 1, "v", nullptr, path), 0u);
    EXPECT_STREQ(path, "NULL0000001/001/1/1.1.v");
  });
}

TEST(EngineUtil, WebErrorLines) {
  const std::string log = InChild("", [] {
    for (std::uint32_t code : {18350u, 500u, 18304u, 18300u, 18317u, 18400u, 18405u, 12002u, 17999u}) {
      uPrintLogOfWebError(code);
    }
  });
  for (const char* line : {"Web Error 18350 - 17900 => HTTP Error 450", "Unknown Web Error 500",
                           "HTTP Error 404: Not Found", "HTTP Error 400: Bad Request",
                           "HTTP Error 417: Expectation Failed", "HTTP Error 500: Internal Server Error",
                           "HTTP Error 505: HTTP Version not supported", "uPrintLogOfWebError(), Error 12002, see",
                           "Web Error 17999 - 17900 => HTTP Error 99"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST(EngineUtil, MailActivityErrorLog) {
  qztest::TempDir logs;
  const std::string file = logs.file("mail/err.log");
  // Two failures: one of a mail, one without the mail.
  const auto logTwoFailures = [] {
    VY_MAILDATA m{};
    char to[] = "a@x;b@y";
    char subject[] = "Order 42";
    m.szTo = to;
    m.szSubject = subject;
    SaveLogFileForErrorOnMailActivity("550 mailbox unavailable", &m);
    SaveLogFileForErrorOnMailActivity("timeout", nullptr);
  };
  InChild("[Mail]\nLogFileForErrorOnMailActivity=" + file + "\n", logTwoFailures);
  // The configured file's directory does not exist: nothing is written.
  EXPECT_FALSE(std::filesystem::exists(file));

  std::filesystem::create_directories(logs.file("mail"));
  InChild("[Mail]\nLogFileForErrorOnMailActivity=" + file + "\n", logTwoFailures);
  const std::string text = qztest::ReadFile(file);
  const std::regex form(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d 550 mailbox unavailable,From=NULL,To=a@x;b@y,Cc=NULL,"
      "Subject=\\[Order 42\\]\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d timeout,From=NULL,To=NULL,Cc=NULL,Subject=\\[NULL\\]\n");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(EngineUtil, SortingComparators) {
  std::vector<VY_TR_ACTION> actions(5);
  const UWORD orders[] = {30, 10, 20, 10, 0};
  for (std::size_t i = 0; i < actions.size(); ++i) actions[i].uwOrder = orders[i];
  EXPECT_EQ(QSortTransAction(actions.data(), actions.size()), 0u);
  std::vector<UWORD> sorted;
  for (const auto& a : actions) sorted.push_back(a.uwOrder);
  EXPECT_EQ(sorted, (std::vector<UWORD>{0, 10, 10, 20, 30}));
  EXPECT_EQ(QSortTransAction(nullptr, 0), 0u);

  std::vector<VY_SORT_GRLVNT> locks(4);
  const std::uint32_t ids[] = {4000000000u, 7, 300, 7};
  for (std::size_t i = 0; i < locks.size(); ++i) {
    locks[i].ulPos = static_cast<std::uint32_t>(i);
    locks[i].ulGRlvntDataID = ids[i];
  }
  std::qsort(locks.data(), locks.size(), sizeof(VY_SORT_GRLVNT), fnLIDSCompare);
  std::vector<std::uint32_t> lockOrder;
  for (const auto& l : locks) lockOrder.push_back(l.ulGRlvntDataID);
  EXPECT_EQ(lockOrder, (std::vector<std::uint32_t>{7, 7, 300, 4000000000u}));
}

// Column-structure text of a record set (count, then per column: name
// length, name, type, length, nullable flag).
std::string Struct(const std::vector<std::pair<std::string, int>>& cols) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(cols.size()));
  std::string s = buf;
  for (const auto& [name, len] : cols) {
    std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(name.size()));
    s += buf + name;
    std::snprintf(buf, sizeof buf, "%10d%10d%1d", static_cast<int>(DBFT_VARCHAR), len, 1);
    s += buf;
  }
  return s;
}

std::string Field(CEData& d, const char* name) {
  char* v = nullptr;
  EXPECT_EQ(d.GetFData(name, &v), 0u);
  return Take(v);
}

TEST(EngineUtil, RecordSetStampedWithServerAndProcess) {
  CEData empty(nullptr, "Attach");
  EXPECT_EQ(uSetSvrIDAndProcID(&empty, "0000001001", 42), 0u);
  empty.SetDRecordSet(new CDRecordSet(Struct({{"svrid", 10}, {"procid", 10}}).c_str()));
  EXPECT_EQ(uSetSvrIDAndProcID(&empty, "0000001001", 42), 0u);

  CEData d(nullptr, "Attach");
  auto* rs = new CDRecordSet(Struct({{"svrid", 10}, {"procid", 10}, {"name", 20}}).c_str());
  d.SetDRecordSet(rs);
  // A stored row (no change mark) and a row to be added.
  ASSERT_EQ(rs->AddNew(), 0u);
  ASSERT_EQ(rs->GetFields()->GetItem("name")->PutValue("stored", 0), 0u);
  rs->CleanCurrentStatus();
  ASSERT_EQ(rs->AddNew(), 0u);
  ASSERT_EQ(rs->GetFields()->GetItem("name")->PutValue("new", 1), 0u);

  ASSERT_EQ(uSetSvrIDAndProcID(&d, "0000001001", 4294967295UL), 0u);
  ASSERT_EQ(rs->MoveFirst(), 0u);
  EXPECT_EQ(Field(d, "SvrID"), "0000001001");
  EXPECT_EQ(Field(d, "ProcID"), "4294967295");
  EXPECT_NE(rs->GetCurrentStatus(), qgEditAdd);
  EXPECT_FALSE(rs->GetFields()->GetItem("svrid")->IsDirty());
  ASSERT_EQ(rs->MoveNext(), 0u);
  EXPECT_EQ(Field(d, "name"), "new");
  EXPECT_EQ(Field(d, "ProcID"), "4294967295");
  EXPECT_EQ(rs->GetCurrentStatus(), qgEditAdd);
  EXPECT_TRUE(rs->GetFields()->GetItem("procid")->IsDirty());

  // A record set without the columns: the first failure is returned.
  CEData other(nullptr, "Cmnt");
  auto* rs2 = new CDRecordSet(Struct({{"name", 10}}).c_str());
  other.SetDRecordSet(rs2);
  ASSERT_EQ(rs2->AddNew(), 0u);
  EXPECT_EQ(uSetSvrIDAndProcID(&other, "0000001001", 1), QZ_ERROR_INVALID_FIELD_NAME);
}

TEST(EngineUtil, CopyAndDeleteRequestFiles) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("src.txt"), "content");
  EXPECT_EQ(uCopyFile(dir.file("src.txt").c_str(), dir.file("a/b/dest.txt").c_str()), 0u);
  EXPECT_EQ(qztest::ReadFile(dir.file("a/b/dest.txt")), "content");
  EXPECT_EQ(uCopyFile(dir.file("none.txt").c_str(), dir.file("x.txt").c_str()), QZ_CANNOT_OPEN_FILE);
  EXPECT_EQ(uCopyFile(nullptr, dir.file("x.txt").c_str()), QZ_CANNOT_OPEN_FILE);

  qztest::WriteFile(dir.file("rs.xml"), "r");
  qztest::WriteFile(dir.file("f1"), "1");
  qztest::WriteFile(dir.file("f2"), "2");
  auto* files = static_cast<VY_WFILE*>(VyMalloc(3 * sizeof(VY_WFILE)));
  std::snprintf(files[0].szFileName, sizeof files[0].szFileName, "%s", dir.file("f1").c_str());
  std::snprintf(files[1].szFileName, sizeof files[1].szFileName, "%s", dir.file("missing").c_str());
  std::snprintf(files[2].szFileName, sizeof files[2].szFileName, "%s", dir.file("f2").c_str());
  EXPECT_EQ(uDeleteWFile(dir.file("rs.xml").c_str(), 3, files), 0u);  // frees the array
  for (const char* f : {"rs.xml", "f1", "f2"}) EXPECT_FALSE(std::filesystem::exists(dir.file(f))) << f;
  EXPECT_EQ(uDeleteWFile("", 0, nullptr), 0u);
}

}  // namespace
