#include "client/autoupdate/mscapi_core.h"

#include <cstdio>
#include <map>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/client_log.h"

namespace qzau {

const std::vector<ChainCheckRow>& ChainCheckTable() {
  static const std::vector<ChainCheckRow> table = {
      {"CERT_TRUST_CTL_IS_NOT_TIME_VALID", 0x00020000, 0x80090328, "SEC_E_CERT_EXPIRED"},
      {"CERT_TRUST_IS_NOT_TIME_VALID", 0x00000001, 1270, "SEC_E_SMARTCARD_CERT_EXPIRED"},
      {"CERT_TRUST_IS_NOT_SIGNATURE_VALID", 0x00000008, 0x80096004, "TRUST_E_CERT_SIGNATURE"},
      {"CERT_TRUST_IS_NOT_TIME_NESTED", 0x00000002, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_IS_REVOKED", 0x00000004, 1266, "SEC_E_SMARTCARD_CERT_REVOKED"},
      {"CERT_TRUST_IS_NOT_VALID_FOR_USAGE", 0x00000010, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_IS_UNTRUSTED_ROOT", 0x00000020, 0x80090325, "SEC_E_UNTRUSTED_ROOT"},
      {"CERT_TRUST_REVOCATION_STATUS_UNKNOWN", 0x00000040, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_IS_CYCLIC", 0x00000080, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_INVALID_EXTENSION", 0x00000100, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_INVALID_POLICY_CONSTRAINTS", 0x00000200, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_INVALID_BASIC_CONSTRAINTS", 0x00000400, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_INVALID_NAME_CONSTRAINTS", 0x00000800, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT", 0x00001000, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT", 0x00002000, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT", 0x00004000, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT", 0x00008000, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_IS_OFFLINE_REVOCATION", 0x01000000, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY", 0x02000000, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID", 0x00040000, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE", 0x00080000, 0x80090327, "SEC_E_CERT_UNKNOWN"},
      {"CERT_TRUST_IS_PARTIAL_CHAIN", 0x00010000, 0x800B010A, "CERT_E_CHAINING"},
  };
  return table;
}

std::uint32_t ChainStatusVerdict(std::uint32_t error_status, std::vector<std::string>* lines) {
  std::uint32_t working = error_status & kChainVerifyMask;
  if (working == 0) {
    lines->push_back(FormatText("OK> CertGetCertificateChain(0x%08x) succeeded, no error on the certificate.\n",
                                kChainVerifyMask));
    return 0;
  }
  lines->push_back(FormatText("ERR> Error(s) found from the certificate: 0x%08x\n", working));
  std::uint32_t result = 0;
  for (const ChainCheckRow& row : ChainCheckTable()) {
    if ((working & row.bit) == 0) {
      lines->push_back(FormatText("DBG> checking %s 0x%08x... ok\n", row.flag, row.bit));
    } else if (result == 0) {
      result = row.code;
      lines->push_back(
          FormatText("ERR> checking %s 0x%08x failed => %s 0x%08x\n", row.flag, row.bit, row.code_name, row.code));
    } else {
      lines->push_back(FormatText("ERR> checking %s 0x%08x additionally failed => %s\n", row.flag, row.bit,
                                  row.code_name));
    }
  }
  return result;
}

std::string ChainEndText(std::uint32_t result, const std::string& error_text) {
  return FormatText("DBG> ends 0x%08x (%s certificate) %s\n", result, result == 0 ? "Good" : "Bad",
                    result == 0 ? "succeeded" : error_text.c_str());
}

std::string HashAlgorithmOid(const std::string& name) {
  static const std::pair<const char*, const char*> table[] = {
      {"MD2", "1.2.840.113549.1.1.2"},      {"MD4", "1.2.840.113549.1.1.3"},
      {"MD5", "1.2.840.113549.1.1.4"},      {"SHA-1", "1.2.840.113549.1.1.5"},
      {"SHA-256", "1.2.840.113549.1.1.11"}, {"SHA-384", "1.2.840.113549.1.1.12"},
      {"SHA-512", "1.2.840.113549.1.1.13"},
  };
  for (const auto& [n, oid] : table) {
    if (EqualsNoCase(name, n)) return oid;
  }
  return "";
}

std::string GetOidName(const std::string& oid) {
  static const std::map<std::string, const char*> names = {
      {"1.3.6.1.5.5.7.3", "szOID_PKIX_KP"},
      {"1.3.6.1.5.5.7.3.1", "szOID_PKIX_KP_SERVER_AUTH"},
      {"1.3.6.1.5.5.7.3.2", "szOID_PKIX_KP_CLIENT_AUTH"},
      {"1.3.6.1.5.5.7.3.3", "szOID_PKIX_KP_CODE_SIGNING"},
      {"1.3.6.1.5.5.7.3.4", "szOID_PKIX_KP_EMAIL_PROTECTION"},
      {"1.3.6.1.5.5.7.3.5", "szOID_PKIX_KP_IPSEC_END_SYSTEM"},
      {"1.3.6.1.5.5.7.3.6", "szOID_PKIX_KP_IPSEC_TUNNEL"},
      {"1.3.6.1.5.5.7.3.7", "szOID_PKIX_KP_IPSEC_USER"},
      {"1.3.6.1.5.5.7.3.8", "szOID_PKIX_KP_TIMESTAMP_SIGNING"},
      {"1.3.6.1.5.5.8.2.2", "szOID_IPSEC_KP_IKE_INTERMEDIATE"},
      {"1.3.6.1.4.1.311.10.3.1", "szOID_KP_CTL_USAGE_SIGNING"},
      {"1.3.6.1.4.1.311.10.3.2", "szOID_KP_TIME_STAMP_SIGNING"},
      {"1.3.6.1.4.1.311.10.3.3", "szOID_SERVER_GATED_CRYPTO"},
      {"1.3.6.1.4.1.311.10.3.4", "szOID_EFS_CRYPTO"},
      {"1.3.6.1.4.1.311.10.3.4.1", "szOID_EFS_RECOVERY"},
      {"1.3.6.1.4.1.311.10.3.5", "szOID_WHQL_CRYPTO"},
      {"1.3.6.1.4.1.311.10.3.6", "szOID_NT5_CRYPTO"},
      {"1.3.6.1.4.1.311.10.3.7", "szOID_OEM_WHQL_CRYPTO"},
      {"1.3.6.1.4.1.311.10.3.8", "szOID_EMBEDDED_NT_CRYPTO"},
      {"1.3.6.1.4.1.311.10.3.9", "szOID_ROOT_LIST_SIGNER"},
      {"1.3.6.1.4.1.311.10.3.10", "szOID_KP_QUALIFIED_SUBORDINATION"},
      {"1.3.6.1.4.1.311.10.3.11", "szOID_KP_KEY_RECOVERY"},
      {"1.3.6.1.4.1.311.10.3.12", "szOID_KP_DOCUMENT_SIGNING"},
      {"1.3.6.1.4.1.311.10.3.13", "szOID_KP_LIFETIME_SIGNING"},
      {"1.3.6.1.4.1.311.10.3.14", "szOID_KP_MOBILE_DEVICE_SOFTWARE"},
      {"2.16.840.1.113730.4.1", "szOID_SGC_NETSCAPE"},
      {"1.3.6.1.4.1.311.10.5.1", "szOID_DRM"},
      {"1.3.6.1.4.1.311.10.5.2", "szOID_DRM_INDIVIDUALIZATION"},
      {"1.3.6.1.4.1.311.10.6.1", "szOID_LICENSES"},
      {"1.3.6.1.4.1.311.10.6.2", "szOID_LICENSE_SERVER"},
      {"1.3.6.1.4.1.311.20.2.2", "szOID_KP_SMARTCARD_LOGON"},
      {"2.5.29.37", "szOID_ENHANCED_KEY_USAGE"},
      {"2.5.29.37.0", "szOID_ENHANCED_KEY_USAGE"},
      {"2.16.840.1.101.3.6.8", "Public Key for PIV card rather than PIV cardholder"},
  };
  auto it = names.find(oid);
  return it == names.end() ? "UNKNOWN" : it->second;
}

bool IsWindows7OrLaterRule(bool query_ok, std::uint32_t platform_id, std::uint32_t major, std::uint32_t minor) {
  if (!query_ok) return true;
  return platform_id == kVerPlatformWin32Nt && ((major == 6 && minor >= 1) || major == 10);
}

const char* PinForLog(const char* pin) { return pin != nullptr && *pin != '\0' ? "********" : "NOPIN"; }

std::uint32_t EmptyDnResult(std::uint32_t last_error) {
  auto signed_error = static_cast<std::int32_t>(last_error);
  if (signed_error > 0) return 0x80070000u | (last_error & 0xFFFFu);
  if (signed_error < 0) return last_error;
  return 1;
}

std::string TrimErrorText(std::string text) {
  if (text.size() > kCapiErrorTextMax) text.resize(kCapiErrorTextMax);
  for (int i = 0; i < 2 && !text.empty() && (text.back() == '\r' || text.back() == '\n'); ++i) text.pop_back();
  return text;
}

std::string ReaderContainerName(const std::string& reader) { return "\\\\.\\" + reader; }

NonRepChoice ChooseNonRepFromStore(const std::vector<StoreCertificate>& certificates) {
  NonRepChoice choice;
  int number = 0;
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    const StoreCertificate& c = certificates[i];
    ++number;
    if (!c.subject) continue;
    const char* subject = c.subject->c_str();
    if (!c.has_key_usage) {
      choice.lines.push_back(
          FormatText("DBG> %d. Subject: [%s] does not have an enhanced key usage attribute.\n", number, subject));
    } else if ((c.key_usage & kKeyUsageNonRepudiation) == 0) {
      choice.lines.push_back(FormatText("DBG> %d. Subject: [%s] is not for digital signature.\n", number, subject));
    } else if (choice.index < 0) {
      choice.index = static_cast<int>(i);
      choice.lines.push_back(FormatText("OK> %d. Subject: [%s] is a certificate for digital signature (key usage "
                                        "0x%02X).\n",
                                        number, subject, c.key_usage));
    } else {
      choice.lines.push_back(
          FormatText("OK> %d. Subject: [%s] is the second certificate for digital signature.\n", number, subject));
      choice.lines.push_back(
          "OK> Use certmgr.msc / Personal / Certificates to remove unnecessary certificate caches from the system "
          "store if you want.\n");
      choice.lines.push_back(
          "OK> A certificate selection window will be used to select a non-repudiation certificate from the system "
          "store.\n");
      choice.index = -1;
      choice.result = kCapiSeveralNonRepInStore;
      return choice;
    }
  }
  choice.result = choice.index >= 0 ? 0 : kCapiNoNonRepInStore;
  return choice;
}

bool NonRepFilterShows(bool key_usage_read, std::uint8_t key_usage, std::uint32_t last_error) {
  if (key_usage_read) return (key_usage & kKeyUsageNonRepudiation) != 0;
  return last_error == 0;
}

bool HasEnhancedKeyUsage(const std::vector<std::string>& ekus, const std::string& oid) {
  for (const std::string& e : ekus) {
    if (e == oid) return true;
  }
  return false;
}

CardFilterVerdict CardCertificateQualifies(const char* filter, bool has_key_usage, std::uint8_t key_usage,
                                           const std::vector<std::string>& ekus) {
  CardFilterVerdict v;
  if (filter == nullptr) {
    v.qualifies = true;
    v.title = "No EKU filter";
  } else if (std::string(filter) == kOidSmartcardLogon) {
    v.qualifies = HasEnhancedKeyUsage(ekus, kOidClientAuth) || HasEnhancedKeyUsage(ekus, kOidSmartcardLogon);
    v.title = "Detected a certificate for PIV Authentication";
  } else if (std::string(filter) == kOidDocumentSigning) {
    v.qualifies = (has_key_usage && (key_usage & kKeyUsageNonRepudiation) != 0) ||
                  HasEnhancedKeyUsage(ekus, kOidDocumentSigning);
    v.title = "Detected a certificate for Non Repudiation";
  } else {
    v.log = FormatText("DBG> Unrecognized EKU [%s] was used with _SelectCertFromCard()\n", filter);
  }
  if (!v.qualifies && v.log.empty()) v.title = "";
  return v;
}

std::string DumpIndent(int level) { return std::string(static_cast<std::size_t>(level > 0 ? level * 2 : 0), ' '); }

std::vector<std::string> DumpCertificate(const std::string& title, const CertRecord* cert, const std::string& indent) {
  std::vector<std::string> out;
  const char* in = indent.c_str();
  if (cert == nullptr) {
    out.push_back(FormatText("%s%s = NULL\n", in, title.c_str()));
    return out;
  }
  out.push_back(FormatText("%s%s = {\n", in, title.c_str()));
  auto field = [&](const char* label, const std::string& value) {
    out.push_back(FormatText("%s    %-15s: [%s]\n", in, label, value.c_str()));
  };
  if (cert->x500) field("X.500 Name", *cert->x500);
  if (cert->oid_name) field("OID Name", *cert->oid_name);
  if (cert->simple_name) field("Simple Name", *cert->simple_name);
  const std::pair<const char*, const std::string*> names[] = {
      {"RDN", &cert->rdn},   {"Friendly Name", &cert->friendly},       {"E-mail", &cert->email},
      {"Attribute", &cert->attribute}, {"DNS", &cert->dns}, {"Simple Display", &cert->simple_display},
      {"UPN", &cert->upn},   {"URL", &cert->url},
  };
  for (const auto& [label, value] : names) {
    if (!value->empty()) field(label, *value);
  }
  if (cert->has_key_usage) {
    static const std::pair<std::uint8_t, const char*> bits[] = {
        {0x80, "CERT_DIGITAL_SIGNATURE_KEY_USAGE"}, {0x40, "CERT_NON_REPUDIATION_KEY_USAGE"},
        {0x20, "CERT_KEY_ENCIPHERMENT_KEY_USAGE"},  {0x10, "CERT_DATA_ENCIPHERMENT_KEY_USAGE"},
        {0x08, "CERT_KEY_AGREEMENT_KEY_USAGE"},     {0x04, "CERT_KEY_CERT_SIGN_KEY_USAGE"},
        {0x02, "CERT_OFFLINE_CRL_SIGN_KEY_USAGE"},  {0x02, "CERT_CRL_SIGN_KEY_USAGE"},
        {0x01, "CERT_ENCIPHER_ONLY_KEY_USAGE"},
    };
    for (const auto& [bit, name] : bits) {
      if ((cert->key_usage & bit) != 0) out.push_back(FormatText("%s    %-15s: [0x%X] (%s)\n", in, "Key Usage", bit, name));
    }
  }
  for (const std::string& eku : cert->ekus) {
    out.push_back(FormatText("%s    %-15s: [%s] (%s)\n", in, "EKU", eku.c_str(), GetOidName(eku).c_str()));
  }
  out.push_back(FormatText("%s}\n", in));
  return out;
}

std::vector<std::string> DumpCertificateArray(const std::vector<CertRecord>& certs, const std::string& title) {
  std::vector<std::string> out;
  out.push_back(FormatText("%s = {\n", title.c_str()));
  for (std::size_t i = 0; i < certs.size(); ++i) {
    auto lines = DumpCertificate(FormatText("Item[%d]", static_cast<int>(i)), &certs[i], "    ");
    out.insert(out.end(), lines.begin(), lines.end());
  }
  out.push_back("}\n");
  return out;
}

namespace {

void DumpProviders(const std::vector<ProviderRecord>& providers, int level, std::vector<std::string>* out) {
  std::string ind = DumpIndent(level);
  const char* in = ind.c_str();
  out->push_back(FormatText("%s%s = { \n", in, "available_providers"));
  int i = 0;
  for (const ProviderRecord& p : providers) {
    out->push_back(FormatText("%s  [%d] = {\n", in, i++));
    out->push_back(FormatText("%s    type=%u\n", in, p.type));
    out->push_back(FormatText("%s    name='%s'\n", in, p.name.c_str()));
    std::string hind = DumpIndent(level + 2);
    if (!p.opened) {
      out->push_back(FormatText("%s%s = { Error 0x%08x, %s }\n", hind.c_str(), "hash_algorithms", p.error,
                                p.error_text.c_str()));
    } else {
      std::string list;
      for (const std::string& h : p.hash_algorithms) list += h + " ";
      if (list.size() > 1023) list.resize(1023);
      out->push_back(FormatText("%s%s = { %s}\n", hind.c_str(), "hash_algorithms", list.c_str()));
    }
    out->push_back(FormatText("%s  }\n", in));
  }
  out->push_back(FormatText("%s}\n", in));
}

void DumpProviderTypes(const std::vector<ProviderTypeRecord>& types, int level, std::vector<std::string>* out) {
  std::string ind = DumpIndent(level);
  const char* in = ind.c_str();
  out->push_back(FormatText("%s%s = {\n", in, "available_provider_types"));
  int i = 0;
  for (const ProviderTypeRecord& t : types) {
    bool full = t.default_provider && t.first_provider;
    out->push_back(FormatText(full ? "%s  [%d] = {\n" : "%s [%d] = {\n", in, i++));
    out->push_back(FormatText("%s    type=%u\n", in, t.type));
    out->push_back(FormatText("%s    name='%s'\n", in, t.name.c_str()));
    if (t.default_provider) {
      out->push_back(FormatText("%s    default_provider='%s'\n", in, t.default_provider->c_str()));
      if (t.first_provider) out->push_back(FormatText("%s    first_provider='%s'\n", in, t.first_provider->c_str()));
    }
    out->push_back(FormatText("%s  }\n", in));
  }
  out->push_back(FormatText("%s}\n", in));
}

void DumpKeyContainers(const SmartCardRecord& card, bool windows7_or_later, int level, std::vector<std::string>* out) {
  std::string ind = DumpIndent(level);
  const char* in = ind.c_str();
  const char* title = "key_containers";
  std::string container = ReaderContainerName(card.reader);
  if (!card.reader_opened) {
    if (windows7_or_later) {
      out->push_back(FormatText("%s%s = { Information not available. Ignored error 0x%08x, %s }\n", in, title,
                                card.reader_error, card.reader_error_text.c_str()));
    } else {
      out->push_back(FormatText("%s%s = { CryptAcquireContext(containername='%s', provname='%s', provtype=%d) = "
                                "0x%08x, %s }\n",
                                in, title, container.c_str(), card.provider.c_str(), 1, card.reader_error,
                                card.reader_error_text.c_str()));
    }
    return;
  }
  out->push_back(FormatText("%s%s = {\n", in, title));
  int i = 0;
  for (const KeyContainerRecord& k : card.containers) {
    out->push_back(FormatText("%s  [%d] = {\n", in, i++));
    out->push_back(FormatText("%s    name=%s\n", in, k.name.c_str()));
    if (k.opened) {
      for (const auto& key : k.keys) {
        out->push_back(FormatText("%s    keyspec=%s\n", in, key.spec.c_str()));
        out->push_back(FormatText("%s    dn='%s'\n", in, key.dn.c_str()));
      }
    } else {
      out->push_back(FormatText("%s    CryptAcquireContext(containername='%s', provname='%s', provtype=%d) = 0x%08x, "
                                "%s }\n",
                                in, k.name.c_str(), card.provider.c_str(), 1, k.error, k.error_text.c_str()));
    }
    out->push_back(FormatText("%s  }\n", in));
  }
  out->push_back(FormatText("%s}\n", in));
}

void DumpSmartCard(const DumpAllRecord& data, int level, std::vector<std::string>* out) {
  const SmartCardRecord& card = data.card;
  std::string ind = DumpIndent(level);
  const char* in = ind.c_str();
  const char* title = "available_smartcard";
  if (!card.found) {
    out->push_back(FormatText("%s%s = { ERROR 0x%08x %s }\n", in, title, card.error, card.error_text.c_str()));
    return;
  }
  out->push_back(FormatText("%s%s = {\n", in, title));
  out->push_back(FormatText("%s  provider='%s'\n", in, card.provider.c_str()));
  out->push_back(FormatText("%s  reader='%s'\n", in, card.reader.c_str()));
  DumpKeyContainers(card, data.windows7_or_later, level + 1, out);
  out->push_back(FormatText("%s}\n", in));
}

}  // namespace

std::vector<std::string> DumpAll(const std::string& title, int level, const DumpAllRecord& data) {
  std::vector<std::string> out;
  std::string ind = DumpIndent(level);
  out.push_back(FormatText("%s%s = {\n", ind.c_str(), title.c_str()));
  DumpProviders(data.providers, level + 1, &out);
  DumpProviderTypes(data.provider_types, level + 1, &out);
  DumpSmartCard(data, level + 1, &out);
  out.push_back(FormatText("%s}\n", ind.c_str()));
  return out;
}

}  // namespace qzau
