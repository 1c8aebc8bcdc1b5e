// The certificate functions' portable part: the chain-status verdict and its
// log lines, the OID and hash tables, the Windows version rule, the client
// log's once-made decisions and its line format, the non-repudiation choice
// over the user's store, the card filter and the dumps as golden text.
#include "client/autoupdate/mscapi_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/autoupdate/client_log.h"
#include "client/autoupdate/linux_platform.h"
#include "support/qztest.h"

namespace qzau {
namespace {

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l;
  return s;
}

TEST(ChainVerdict, StatusesAsATable) {
  struct Case {
    std::uint32_t status;
    std::uint32_t result;
  } cases[] = {
      {0, 0},
      {0x00010000, 0x800B010A},    // partial chain: the issuer was not found
      {0x00000001, 1270},          // expired
      {0x00000005, 1270},          // expired and revoked: the first in table order
      {0x00000004, 1266},          // revoked
      {0x00000020, 0x80090325},    // untrusted root
      {0x00020000 | 0x1, 0x80090328},
      {0x00000008, 0x80096004},
      {0x00000040, 0x80090327},
      {0x00100000, 0},             // a bit outside the table never sets a result
      {0x00010020, 0x80090325},    // the untrusted root comes first in table order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::vector<std::string> lines;
    EXPECT_EQ(ChainStatusVerdict(c.status, &lines), c.result);
  }
  EXPECT_EQ(ChainCheckTable().size(), 22u);
}

TEST(ChainVerdict, GoldenLines) {
  std::vector<std::string> lines;
  EXPECT_EQ(ChainStatusVerdict(0, &lines), 0u);
  EXPECT_EQ(Join(lines), "OK> CertGetCertificateChain(0xffffffff) succeeded, no error on the certificate.\n");
  EXPECT_EQ(ChainEndText(0, "x"), "DBG> ends 0x00000000 (Good certificate) succeeded\n");

  lines.clear();
  ASSERT_EQ(ChainStatusVerdict(0x00010005, &lines), 1270u);
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[0], "ERR> Error(s) found from the certificate: 0x00010005\n");
  EXPECT_EQ(lines[1], "DBG> checking CERT_TRUST_CTL_IS_NOT_TIME_VALID 0x00020000... ok\n");
  EXPECT_EQ(lines[2],
            "ERR> checking CERT_TRUST_IS_NOT_TIME_VALID 0x00000001 failed => SEC_E_SMARTCARD_CERT_EXPIRED 0x000004f6\n");
  EXPECT_EQ(lines[5], "ERR> checking CERT_TRUST_IS_REVOKED 0x00000004 additionally failed => "
                      "SEC_E_SMARTCARD_CERT_REVOKED\n");
  EXPECT_EQ(lines[22], "ERR> checking CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000 additionally failed => CERT_E_CHAINING\n");
  EXPECT_EQ(ChainEndText(1270, "The smart card certificate used for authentication has expired."),
            "DBG> ends 0x000004f6 (Bad certificate) The smart card certificate used for authentication has expired.\n");
}

TEST(CapiTables, OidAndHashNames) {
  struct {
    const char* oid;
    const char* name;
  } oids[] = {
      {"1.3.6.1.5.5.7.3.2", "szOID_PKIX_KP_CLIENT_AUTH"},
      {"1.3.6.1.4.1.311.20.2.2", "szOID_KP_SMARTCARD_LOGON"},
      {"1.3.6.1.4.1.311.10.3.12", "szOID_KP_DOCUMENT_SIGNING"},
      {"1.3.6.1.4.1.311.10.3.4.1", "szOID_EFS_RECOVERY"},
      {"2.5.29.37", "szOID_ENHANCED_KEY_USAGE"},
      {"2.5.29.37.0", "szOID_ENHANCED_KEY_USAGE"},
      {"2.16.840.1.101.3.6.8", "Public Key for PIV card rather than PIV cardholder"},
      {"1.3.6.1.5.5.7.3.9", "UNKNOWN"},
      {"", "UNKNOWN"},
  };
  for (const auto& c : oids) EXPECT_EQ(GetOidName(c.oid), c.name) << c.oid;
  EXPECT_EQ(HashAlgorithmOid("SHA-1"), "1.2.840.113549.1.1.5");
  EXPECT_EQ(HashAlgorithmOid("sha-256"), "1.2.840.113549.1.1.11");
  EXPECT_EQ(HashAlgorithmOid("Md5"), "1.2.840.113549.1.1.4");
  EXPECT_EQ(HashAlgorithmOid("SHA256"), "");
  EXPECT_EQ(HashAlgorithmOid(""), "");
}

TEST(CapiTables, VersionRulePinTextAndCodes) {
  EXPECT_TRUE(IsWindows7OrLaterRule(false, 0, 0, 0));
  EXPECT_TRUE(IsWindows7OrLaterRule(true, kVerPlatformWin32Nt, 6, 1));
  EXPECT_TRUE(IsWindows7OrLaterRule(true, kVerPlatformWin32Nt, 6, 3));
  EXPECT_TRUE(IsWindows7OrLaterRule(true, kVerPlatformWin32Nt, 10, 0));
  EXPECT_FALSE(IsWindows7OrLaterRule(true, kVerPlatformWin32Nt, 6, 0));  // Vista
  EXPECT_FALSE(IsWindows7OrLaterRule(true, kVerPlatformWin32Nt, 5, 1));
  EXPECT_FALSE(IsWindows7OrLaterRule(true, 1, 10, 0));
  EXPECT_STREQ(PinForLog(nullptr), "NOPIN");
  EXPECT_STREQ(PinForLog(""), "NOPIN");
  EXPECT_STREQ(PinForLog("1234"), "********");
  EXPECT_EQ(EmptyDnResult(0), 1u);
  EXPECT_EQ(EmptyDnResult(5), 0x80070005u);
  EXPECT_EQ(EmptyDnResult(0x12345), 0x80072345u);
  EXPECT_EQ(EmptyDnResult(0x80090016), 0x80090016u);
  EXPECT_EQ(TrimErrorText("Access is denied.\r\n"), "Access is denied.");
  EXPECT_EQ(TrimErrorText("x\n\n\n"), "x\n");
  EXPECT_EQ(TrimErrorText(std::string(600, 'a')).size(), 511u);
  EXPECT_EQ(ReaderContainerName("Reader 0"), "\\\\.\\Reader 0");
}

TEST(NonRepChoice, ByKeyUsageInStoreOrder) {
  StoreCertificate none{std::string("CN=a"), false, 0};
  StoreCertificate enc{std::string("CN=b"), true, 0x20};
  StoreCertificate nr1{std::string("CN=c"), true, 0xC0};
  StoreCertificate nr2{std::string("CN=d"), true, 0x40};
  StoreCertificate unnamed{std::nullopt, true, 0x40};

  NonRepChoice one = ChooseNonRepFromStore({none, unnamed, enc, nr1});
  EXPECT_EQ(one.result, 0u);
  EXPECT_EQ(one.index, 3);
  ASSERT_EQ(one.lines.size(), 3u);
  EXPECT_EQ(one.lines[0], "DBG> 1. Subject: [CN=a] does not have an enhanced key usage attribute.\n");
  EXPECT_EQ(one.lines[1], "DBG> 3. Subject: [CN=b] is not for digital signature.\n");

  NonRepChoice nothing = ChooseNonRepFromStore({none, enc});
  EXPECT_EQ(nothing.result, 9993u);
  EXPECT_EQ(nothing.index, -1);
  EXPECT_EQ(ChooseNonRepFromStore({}).result, 9993u);

  NonRepChoice two = ChooseNonRepFromStore({nr1, enc, nr2, nr1});
  EXPECT_EQ(two.result, 68u);
  EXPECT_EQ(two.index, -1);
  ASSERT_EQ(two.lines.size(), 5u);  // the scan ends at the second one
  EXPECT_EQ(two.lines[2], "OK> 3. Subject: [CN=d] is the second certificate for digital signature.\n");

  EXPECT_TRUE(NonRepFilterShows(true, 0x40, 0));
  EXPECT_FALSE(NonRepFilterShows(true, 0x80, 0));
  EXPECT_TRUE(NonRepFilterShows(false, 0, 0));  // no key-usage extension
  EXPECT_FALSE(NonRepFilterShows(false, 0, 0x80092004));
}

TEST(CardFilter, DocumentSigningAndLogon) {
  std::vector<std::string> client_auth = {kOidClientAuth};
  std::vector<std::string> doc = {"1.3.6.1.5.5.7.3.4", kOidDocumentSigning};
  auto ds = CardCertificateQualifies(kOidDocumentSigning, true, 0x40, {});
  EXPECT_TRUE(ds.qualifies);
  EXPECT_STREQ(ds.title, "Detected a certificate for Non Repudiation");
  EXPECT_FALSE(CardCertificateQualifies(kOidDocumentSigning, true, 0x80, client_auth).qualifies);
  EXPECT_TRUE(CardCertificateQualifies(kOidDocumentSigning, false, 0, doc).qualifies);
  EXPECT_TRUE(CardCertificateQualifies(kOidSmartcardLogon, false, 0, client_auth).qualifies);
  EXPECT_FALSE(CardCertificateQualifies(kOidSmartcardLogon, true, 0x40, doc).qualifies);
  EXPECT_TRUE(CardCertificateQualifies(nullptr, false, 0, {}).qualifies);
  auto odd = CardCertificateQualifies("1.2.3", true, 0x40, doc);
  EXPECT_FALSE(odd.qualifies);
  EXPECT_EQ(odd.log, "DBG> Unrecognized EKU [1.2.3] was used with _SelectCertFromCard()\n");
}

TEST(CapiDumps, CertificateGolden) {
  CertRecord c;
  c.x500 = "CN=Ann Lee, O=Example";
  c.simple_name = "Ann Lee";
  c.friendly = "Ann";
  c.upn = "ann@example.com";
  c.has_key_usage = true;
  c.key_usage = 0xC2;
  c.ekus = {"1.3.6.1.5.5.7.3.2", "1.9.9"};
  EXPECT_EQ(Join(DumpCertificate("Using certificate", &c, "  ")),
            "  Using certificate = {\n"
            "      X.500 Name     : [CN=Ann Lee, O=Example]\n"
            "      Simple Name    : [Ann Lee]\n"
            "      Friendly Name  : [Ann]\n"
            "      UPN            : [ann@example.com]\n"
            "      Key Usage      : [0x80] (CERT_DIGITAL_SIGNATURE_KEY_USAGE)\n"
            "      Key Usage      : [0x40] (CERT_NON_REPUDIATION_KEY_USAGE)\n"
            "      Key Usage      : [0x2] (CERT_OFFLINE_CRL_SIGN_KEY_USAGE)\n"
            "      Key Usage      : [0x2] (CERT_CRL_SIGN_KEY_USAGE)\n"
            "      EKU            : [1.3.6.1.5.5.7.3.2] (szOID_PKIX_KP_CLIENT_AUTH)\n"
            "      EKU            : [1.9.9] (UNKNOWN)\n"
            "  }\n");
  EXPECT_EQ(Join(DumpCertificate("Selected certificate", nullptr, "")), "Selected certificate = NULL\n");
  CertRecord bare;
  EXPECT_EQ(Join(DumpCertificateArray({bare, bare}, "2 certificate(s) to be presented on Select Certificate")),
            "2 certificate(s) to be presented on Select Certificate = {\n"
            "    Item[0] = {\n    }\n"
            "    Item[1] = {\n    }\n"
            "}\n");
}

TEST(CapiDumps, DumpAllGolden) {
  DumpAllRecord d;
  d.windows7_or_later = false;
  ProviderRecord base{1, "Base Provider", true, 0, "", {"MD5", "SHA-1"}};
  ProviderRecord broken{24, "Broken", false, 0x80090019, "The keyset is not defined.", {}};
  d.providers = {base, broken};
  d.provider_types = {{1, "RSA Full", std::string("Base Provider"), std::string("Base Provider")},
                      {24, "RSA AES", std::nullopt, std::nullopt},
                      {12, "RSA SChannel", std::string("SChannel"), std::nullopt}};
  d.card.found = true;
  d.card.provider = "Card CSP";
  d.card.reader = "Reader 0";
  d.card.reader_opened = true;
  KeyContainerRecord k1{"c1", true, 0, "", {{"AT_SIGNATURE", "CN=Ann"}}};
  KeyContainerRecord k2{"c2", false, 0x80090016, "Keyset does not exist", {}};
  d.card.containers = {k1, k2};
  EXPECT_EQ(Join(DumpAll("QZCryptoAPI_Login failed. Dumping all information...", 0, d)),
            "QZCryptoAPI_Login failed. Dumping all information... = {\n"
            "  available_providers = { \n"
            "    [0] = {\n"
            "      type=1\n"
            "      name='Base Provider'\n"
            "      hash_algorithms = { MD5 SHA-1 }\n"
            "    }\n"
            "    [1] = {\n"
            "      type=24\n"
            "      name='Broken'\n"
            "      hash_algorithms = { Error 0x80090019, The keyset is not defined. }\n"
            "    }\n"
            "  }\n"
            "  available_provider_types = {\n"
            "    [0] = {\n"
            "      type=1\n"
            "      name='RSA Full'\n"
            "      default_provider='Base Provider'\n"
            "      first_provider='Base Provider'\n"
            "    }\n"
            "   [1] = {\n"
            "      type=24\n"
            "      name='RSA AES'\n"
            "    }\n"
            "   [2] = {\n"
            "      type=12\n"
            "      name='RSA SChannel'\n"
            "      default_provider='SChannel'\n"
            "    }\n"
            "  }\n"
            "  available_smartcard = {\n"
            "    provider='Card CSP'\n"
            "    reader='Reader 0'\n"
            "    key_containers = {\n"
            "      [0] = {\n"
            "        name=c1\n"
            "        keyspec=AT_SIGNATURE\n"
            "        dn='CN=Ann'\n"
            "      }\n"
            "      [1] = {\n"
            "        name=c2\n"
            "        CryptAcquireContext(containername='c2', provname='Card CSP', provtype=1) = 0x80090016, Keyset "
            "does not exist }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");

  // No card, and a reader container that does not open, on both roads.
  DumpAllRecord none;
  none.card.found = false;
  none.card.error = 0x8010002E;
  none.card.error_text = "No smart card reader";
  EXPECT_EQ(Join(DumpAll("T", 1, none)), "  T = {\n    available_providers = { \n    }\n"
                                         "    available_provider_types = {\n    }\n"
                                         "    available_smartcard = { ERROR 0x8010002e No smart card reader }\n  }\n");
  DumpAllRecord closed;
  closed.card.found = true;
  closed.card.provider = "P";
  closed.card.reader = "R";
  closed.card.reader_error = 0x80090016;
  closed.card.reader_error_text = "Keyset does not exist";
  std::string win7 = Join(DumpAll("T", 0, closed));
  EXPECT_NE(win7.find("    key_containers = { Information not available. Ignored error 0x80090016, Keyset does "
                      "not exist }\n"),
            std::string::npos)
      << win7;
  closed.windows7_or_later = false;
  std::string older = Join(DumpAll("T", 0, closed));
  EXPECT_NE(older.find("    key_containers = { CryptAcquireContext(containername='\\\\.\\R', provname='P', "
                       "provtype=1) = 0x80090016, Keyset does not exist }\n"),
            std::string::npos)
      << older;
}

class TempPlatform : public LinuxPlatform {
 public:
  explicit TempPlatform(std::string dir) : dir_(std::move(dir)) {}
  std::string TempPath() override { return dir_ + "/"; }

 private:
  std::string dir_;
};

std::tm FixedTime() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 5;
  t.tm_min = 6;
  t.tm_sec = 7;
  return t;
}

TEST(ClientLog, LineFormats) {
  EXPECT_EQ(ClientLogLine(false, FixedTime(), "a 100% b\n"), "2026-03-04 05:06:07 D qzau.dll a 100% b\n");
  EXPECT_EQ(ClientLogLine(true, FixedTime(), "ERR> x\n"), "2026-03-04 05:06:07 E ERR> x\n");
  EXPECT_EQ(ClientLogLine(false, FixedTime(), std::string(9000, 'x')).size(), 7999u);
  TempPlatform p("/t");
  EXPECT_EQ(ClientLogPath(p), "/t/\\corvaneclient.log");
}

TEST(ClientLog, DecidedOncePerWriterByTheFilesPresence) {
  qztest::TempDir dir;
  TempPlatform p(dir.path());
  std::string file = dir.file(kClientLogName);
  {
    // Absent at the first use: silent for good, even once the file exists.
    ClientLog log(&p, FixedTime);
    log.Debug("first\n");
    qztest::WriteFile(file, "");
    log.Debug("second\n");
    EXPECT_EQ(qztest::ReadFile(file), "");
    EXPECT_EQ(log.DebugState(), ClientLog::State::kOff);
    // The error writer decides at its own first call: now the file is there.
    EXPECT_EQ(log.ErrorState(), ClientLog::State::kUndecided);
    log.Error("ERR> late\n");
    EXPECT_EQ(qztest::ReadFile(file), "2026-03-04 05:06:07 E ERR> late\n");
  }
  {
    // Present: every line appended, nothing truncated.
    qztest::WriteFile(file, "kept\n");
    ClientLog log(&p, FixedTime);
    log.Debug("one %s\n");
    log.Debug("two\n");
    EXPECT_EQ(qztest::ReadFile(file), "kept\n2026-03-04 05:06:07 D qzau.dll one %s\n"
                                      "2026-03-04 05:06:07 D qzau.dll two\n");
    // Removed afterwards: the line is skipped silently and the file is not made again.
    std::remove(file.c_str());
    log.Debug("three\n");
    EXPECT_FALSE(p.Exists(file));
  }
}

}  // namespace
}  // namespace qzau
