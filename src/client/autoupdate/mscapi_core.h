// The portable part of the certificate functions: the chain-status table and
// its log lines, the hash and key-usage tables, the OID names, the Windows
// version rule, the non-repudiation choice over the certificates of the
// user's store, the card road's filter, and the diagnostic dumps formatted
// from recorded certificate, provider and card data. The CryptoAPI,
// smart-card and dialog calls that gather the data are in win/mscapi.cc.
//
// Result codes are 32-bit unsigned (Windows codes and HRESULTs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qzau {

// Own result codes.
inline constexpr std::uint32_t kCapiNoMemory = 122;        // also the Windows "insufficient buffer"
inline constexpr std::uint32_t kCapiNoCertificate = 1;
inline constexpr std::uint32_t kCapiNoNonRepInStore = 9993;
inline constexpr std::uint32_t kCapiSeveralNonRepInStore = 68;
inline constexpr std::uint32_t kCapiNoCardCertificate = 0x8010000C;  // SCARD_E_NO_SMARTCARD
inline constexpr std::uint32_t kCapiBadKeyset = 0x80090016;
inline constexpr std::uint32_t kCapiBadKeysetParam = 0x8009001F;

// Extended key usages the module tests.
inline constexpr const char* kOidDocumentSigning = "1.3.6.1.4.1.311.10.3.12";
inline constexpr const char* kOidSmartcardLogon = "1.3.6.1.4.1.311.20.2.2";
inline constexpr const char* kOidClientAuth = "1.3.6.1.5.5.7.3.2";
inline constexpr std::uint8_t kKeyUsageNonRepudiation = 0x40;

// Limits.
inline constexpr std::size_t kCapiMaxCardCertificates = 128;
inline constexpr std::size_t kCapiSubjectMax = 511;
inline constexpr std::size_t kCapiErrorTextMax = 511;

// One row of the chain check, in table order.
struct ChainCheckRow {
  const char* flag;
  std::uint32_t bit;
  std::uint32_t code;
  const char* code_name;
};
const std::vector<ChainCheckRow>& ChainCheckTable();
// Every chain-status bit, CERT_TRUST_IS_PARTIAL_CHAIN included: a chain
// that could not be built up to a root is refused (CERT_E_CHAINING), so a
// certificate whose issuer cannot be found never passes as good.
inline constexpr std::uint32_t kChainVerifyMask = 0xFFFFFFFF;

// The verdict on a chain's error status: the result (0, or the code of the
// first failing check in table order) and the log texts from the status on
// (without the "begins" and "ends" lines, each ending in "\n").
std::uint32_t ChainStatusVerdict(std::uint32_t error_status, std::vector<std::string>* lines);
// "DBG> ends 0x%08x (%s certificate) %s".
std::string ChainEndText(std::uint32_t result, const std::string& error_text);

// The hash algorithm's OID by name (any case); "" for a name not in the table.
std::string HashAlgorithmOid(const std::string& name);

// The CryptoAPI constant name of an OID, "UNKNOWN" for any other.
std::string GetOidName(const std::string& oid);

// The Windows version rule: query_ok false (GetVersionExA failed) counts as
// Windows 7 or later; else an NT platform with 6.1 or later of major 6, or 10.
bool IsWindows7OrLaterRule(bool query_ok, std::uint32_t platform_id, std::uint32_t major, std::uint32_t minor);
inline constexpr std::uint32_t kVerPlatformWin32Nt = 2;

// The PIN as a log shows it: "********" when non-empty, "NOPIN" otherwise.
const char* PinForLog(const char* pin);

// The subject result when CertNameToStrA gave an empty text: the last error
// in HRESULT form (a positive code c becomes 0x80070000 | (c & 0xFFFF), a
// negative one stays, 0 gives 1).
std::uint32_t EmptyDnResult(std::uint32_t last_error);

// A system message text as the log writes it: cut to 511 characters, up to
// two trailing CR or LF removed.
std::string TrimErrorText(std::string text);

// The fully qualified reader container name: "\\.\" and the reader.
std::string ReaderContainerName(const std::string& reader);

// A certificate of the user's store "My" as the non-repudiation search sees it.
struct StoreCertificate {
  std::optional<std::string> subject;  // nullopt: the subject cannot be rendered (skipped)
  bool has_key_usage = false;
  std::uint8_t key_usage = 0;
};
struct NonRepChoice {
  std::uint32_t result = kCapiNoNonRepInStore;  // 0, 9993 or 68
  int index = -1;                               // the chosen certificate when 0
  std::vector<std::string> lines;
};
NonRepChoice ChooseNonRepFromStore(const std::vector<StoreCertificate>& certificates);

// Whether the selection dialog over "My" shows a certificate: key usage with
// the non-repudiation bit, or no key-usage extension at all (the query
// failed with last error 0).
bool NonRepFilterShows(bool key_usage_read, std::uint8_t key_usage, std::uint32_t last_error);

// The card road's filter: whether a certificate qualifies, and the dump title
// ("" when none); an unknown filter never qualifies and gives a log text.
struct CardFilterVerdict {
  bool qualifies = false;
  const char* title = "";
  std::string log;  // non-empty for an unknown filter
};
CardFilterVerdict CardCertificateQualifies(const char* filter, bool has_key_usage, std::uint8_t key_usage,
                                           const std::vector<std::string>& ekus);
bool HasEnhancedKeyUsage(const std::vector<std::string>& ekus, const std::string& oid);

// A certificate's name forms and usages, as the dump writes them.
struct CertRecord {
  std::optional<std::string> x500, oid_name, simple_name;  // nullopt: the rendering failed
  std::string rdn, friendly, email, attribute, dns, simple_display, upn, url;
  bool has_key_usage = false;
  std::uint8_t key_usage = 0;
  std::vector<std::string> ekus;
};

// "2·n" blanks.
std::string DumpIndent(int level);
// The dump lines (each ending in "\n") of one certificate; null: "= NULL".
std::vector<std::string> DumpCertificate(const std::string& title, const CertRecord* cert, const std::string& indent);
std::vector<std::string> DumpCertificateArray(const std::vector<CertRecord>& certs, const std::string& title);

// Recorded data of the failure dump.
struct ProviderRecord {
  std::uint32_t type = 0;
  std::string name;
  bool opened = true;  // the verify context for the hash list could be had
  std::uint32_t error = 0;
  std::string error_text;
  std::vector<std::string> hash_algorithms;  // names of the hash class, in order
};
struct ProviderTypeRecord {
  std::uint32_t type = 0;
  std::string name;
  std::optional<std::string> default_provider;  // nullopt: cannot be read
  std::optional<std::string> first_provider;    // nullopt: none of the type
};
struct KeyContainerRecord {
  std::string name;
  bool opened = true;
  std::uint32_t error = 0;
  std::string error_text;
  struct Key {
    std::string spec;  // "AT_KEYEXCHANGE" or "AT_SIGNATURE"
    std::string dn;
  };
  std::vector<Key> keys;
};
struct SmartCardRecord {
  bool found = false;  // the reader and provider could be had
  std::uint32_t error = 0;
  std::string error_text;
  std::string provider, reader;
  bool reader_opened = false;  // the reader container could be acquired
  std::uint32_t reader_error = 0;
  std::string reader_error_text;
  std::vector<KeyContainerRecord> containers;
};
struct DumpAllRecord {
  bool windows7_or_later = true;
  std::vector<ProviderRecord> providers;
  std::vector<ProviderTypeRecord> provider_types;
  SmartCardRecord card;
};
std::vector<std::string> DumpAll(const std::string& title, int level, const DumpAllRecord& data);

}  // namespace qzau
