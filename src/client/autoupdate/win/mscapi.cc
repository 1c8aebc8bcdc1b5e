#include "client/autoupdate/win/mscapi.h"

#include <winscard.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/autoupdate/client_log.h"

namespace qzau::win {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Scoped owners of the CryptoAPI's handles.
struct CertFree {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFree>;

class Store {
 public:
  explicit Store(HCERTSTORE s = nullptr, DWORD close_flags = CERT_CLOSE_STORE_CHECK_FLAG) : s_(s), flags_(close_flags) {}
  ~Store() {
    if (s_ != nullptr) CertCloseStore(s_, flags_);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  HCERTSTORE get() const { return s_; }

 private:
  HCERTSTORE s_;
  DWORD flags_;
};

class Prov {
 public:
  Prov() = default;
  ~Prov() { Reset(); }
  Prov(const Prov&) = delete;
  Prov& operator=(const Prov&) = delete;
  HCRYPTPROV* out() {
    Reset();
    return &h_;
  }
  HCRYPTPROV get() const { return h_; }
  void Reset() {
    if (h_ != 0) CryptReleaseContext(h_, 0);
    h_ = 0;
  }

 private:
  HCRYPTPROV h_ = 0;
};

class Key {
 public:
  ~Key() {
    if (h_ != 0) CryptDestroyKey(h_);
  }
  HCRYPTKEY* out() { return &h_; }
  HCRYPTKEY get() const { return h_; }

 private:
  HCRYPTKEY h_ = 0;
};

struct Msg {
  HCRYPTMSG h = nullptr;
  ~Msg() {
    if (h != nullptr) CryptMsgClose(h);
  }
};

struct LocalBlock {
  BYTE* p = nullptr;
  ~LocalBlock() {
    if (p != nullptr) LocalFree(p);
  }
};

struct ScardContext {
  SCARDCONTEXT h = 0;
  bool valid = false;
  ~ScardContext() {
    if (valid) SCardReleaseContext(h);
  }
};

struct LibraryRef {
  HMODULE h = nullptr;
  ~LibraryRef() {
    if (h != nullptr) FreeLibrary(h);
  }
};

// Writes each text as one client log line.
void LogLines(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) ProcessClientLog().Debug(l);
}

std::string Rendered(PCCERT_CONTEXT cert, DWORD type) {
  char text[2048] = {};
  DWORD n = CertNameToStrA(kEncoding, &cert->pCertInfo->Subject, type, text, sizeof text);
  if (n <= 1) return "";
  return text;
}

bool KeyUsageByte(PCCERT_CONTEXT cert, std::uint8_t* byte) {
  BYTE usage[2] = {0, 0};
  if (!CertGetIntendedKeyUsage(kEncoding, cert->pCertInfo, usage, sizeof usage)) return false;
  *byte = usage[0];
  return true;
}

std::vector<std::string> Ekus(PCCERT_CONTEXT cert) {
  std::vector<std::string> out;
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size) || size == 0) return out;
  std::vector<BYTE> buf(size);
  auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buf.data());
  if (!CertGetEnhancedKeyUsage(cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) return out;
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) out.emplace_back(usage->rgpszUsageIdentifier[i]);
  return out;
}

void Dump(const char* title, PCCERT_CONTEXT cert, const char* indent) {
  if (cert == nullptr) {
    LogLines(DumpCertificate(title, nullptr, indent));
    return;
  }
  CertRecord r = RecordOfCertificate(cert);
  LogLines(DumpCertificate(title, &r, indent));
}

// The certificate selection dialog of CryptUI over a store, looked up at
// run time (not every toolchain has the library's import entry); null when
// the user chose none or there is no dialog.
PCCERT_CONTEXT SelectFromStore(HCERTSTORE store, const wchar_t* title) {
  LibraryRef ui;
  ui.h = LoadLibraryW(L"cryptui.dll");
  if (ui.h == nullptr) return nullptr;
  using SelectFn = PCCERT_CONTEXT(WINAPI*)(HCERTSTORE, HWND, LPCWSTR, LPCWSTR, DWORD, DWORD, void*);
  auto select = reinterpret_cast<SelectFn>(
      reinterpret_cast<void*>(GetProcAddress(ui.h, "CryptUIDlgSelectCertificateFromStore")));
  if (select == nullptr) return nullptr;
  return select(store, nullptr, title, nullptr, 0, 0, nullptr);
}

bool g_win7_decided = false;
bool g_win7 = true;

}  // namespace

const char* _GetErrorText(DWORD code) {
  static char slots[5][512];
  static int next = 0;
  char* slot = slots[next];
  next = (next + 1) % 5;
  slot[0] = '\0';
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0,
                           nullptr);
  if (n > 0 && text != nullptr) {
    std::string t = TrimErrorText(std::string(text, n));
    std::snprintf(slot, 512, "%s", t.c_str());
  }
  if (text != nullptr) LocalFree(text);
  return slot;
}

bool isWindows7OrLater() {
  // Decided at the first call, kept for the process (the control's thread).
  if (!g_win7_decided) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BOOL ok = GetVersionExA(&info);
#pragma GCC diagnostic pop
    g_win7 = IsWindows7OrLaterRule(ok != FALSE, info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion);
    g_win7_decided = true;
  }
  return g_win7;
}

CertRecord RecordOfCertificate(PCCERT_CONTEXT cert) {
  CertRecord r;
  auto form = [&](DWORD type) -> std::optional<std::string> {
    char text[2048] = {};
    DWORD n = CertNameToStrA(kEncoding, &cert->pCertInfo->Subject, type, text, sizeof text);
    if (n == 0) return std::nullopt;
    return std::string(text);
  };
  r.x500 = form(CERT_X500_NAME_STR);
  r.oid_name = form(CERT_OID_NAME_STR);
  r.simple_name = form(CERT_SIMPLE_NAME_STR);
  auto name = [&](DWORD type) {
    char text[4096] = {};
    CertGetNameStringA(cert, type, 0, nullptr, text, sizeof text);
    return std::string(text);
  };
  r.rdn = name(CERT_NAME_RDN_TYPE);
  r.friendly = name(CERT_NAME_FRIENDLY_DISPLAY_TYPE);
  r.email = name(CERT_NAME_EMAIL_TYPE);
  r.attribute = name(CERT_NAME_ATTR_TYPE);
  r.dns = name(CERT_NAME_DNS_TYPE);
  r.simple_display = name(CERT_NAME_SIMPLE_DISPLAY_TYPE);
  r.upn = name(CERT_NAME_UPN_TYPE);
  r.url = name(CERT_NAME_URL_TYPE);
  r.has_key_usage = KeyUsageByte(cert, &r.key_usage);
  r.ekus = Ekus(cert);
  return r;
}

DWORD _QZCryptoAPI_GetCurrentUserDNByCertificateEx(PCCERT_CONTEXT cert, char* dn, std::size_t size) {
  static const char* const kFn = "_QZCryptoAPI_GetCurrentUserDNByCertificateEx()";
  if (dn != nullptr && size > 0) dn[0] = '\0';
  QZ_CLIENT_LOG(kFn, "begins\n");
  DWORD rc = 1;
  if (cert != nullptr && dn != nullptr && size > 0) {
    char text[2048] = {};
    SetLastError(0);
    DWORD n = CertNameToStrA(kEncoding, &cert->pCertInfo->Subject, CERT_X500_NAME_STR, text, sizeof text);
    if (n == 0) {
      QZ_CLIENT_LOG(kFn, "ERR> CertNameToStr() = 0x%08lx\n", GetLastError());
    } else if (text[0] != '\0') {
      std::snprintf(dn, size, "%s", text);
      rc = 0;
    } else {
      DWORD err = GetLastError();
      rc = EmptyDnResult(err);
      QZ_CLIENT_LOG(kFn, "DBG> No Subject found. 0x%lx (%s)\n", err, _GetErrorText(err));
    }
  }
  QZ_CLIENT_LOG(kFn, "ends 0x%08lx\n", rc);
  return rc;
}

DWORD _QZCryptoAPI_GetSubjectFromCert(PCCERT_CONTEXT cert, char* dn, std::size_t size) {
  return _QZCryptoAPI_GetCurrentUserDNByCertificateEx(cert, dn, size);
}

DWORD QZCryptoAPI_VerifyCertificate(PCCERT_CONTEXT cert) {
  static const char* const kFn = "QZCryptoAPI_VerifyCertificate()";
  QZ_CLIENT_LOG(kFn, "DBG> begins with verification mask bits 0x%X\n", kChainVerifyMask);
  if (cert == nullptr) return kCapiNoCertificate;
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain)) {
    DWORD err = GetLastError();
    QZ_CLIENT_LOG(kFn, "ERR> CertGetCertificateChain(0x%X) = 0x%lX, %lu, %s\n", kChainVerifyMask, err, err,
                  _GetErrorText(err));
    return err;
  }
  std::uint32_t status = chain->cChain > 0 ? chain->rgpChain[0]->TrustStatus.dwErrorStatus
                                           : chain->TrustStatus.dwErrorStatus;
  std::vector<std::string> lines;
  DWORD rc = ChainStatusVerdict(status, &lines);
  for (const std::string& l : lines) QZ_CLIENT_LOG(kFn, "%s", l.c_str());
  CertFreeCertificateChain(chain);
  QZ_CLIENT_LOG(kFn, "%s", ChainEndText(rc, rc == 0 ? "" : _GetErrorText(rc)).c_str());
  return rc;
}

DWORD _GetNonRepCertFromCacheIfOnlyOneExists(PCCERT_CONTEXT* out) {
  static const char* const kFn = "_GetNonRepCertFromCacheIfOnlyOneExists()";
  *out = nullptr;
  Store my(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "My"));
  if (my.get() == nullptr) {
    QZ_CLIENT_LOG(kFn, "ERR> CertOpenStore() = %lu\n", GetLastError());
    return kCapiNoNonRepInStore;
  }
  std::vector<CertPtr> certs;
  std::vector<StoreCertificate> seen;
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(my.get(), c)) != nullptr) {
    StoreCertificate s;
    std::string subject = Rendered(c, CERT_X500_NAME_STR);
    if (!subject.empty()) s.subject = subject;
    s.has_key_usage = KeyUsageByte(c, &s.key_usage);
    seen.push_back(s);
    certs.emplace_back(CertDuplicateCertificateContext(c));
  }
  NonRepChoice choice = ChooseNonRepFromStore(seen);
  for (const std::string& l : choice.lines) QZ_CLIENT_LOG(kFn, "%s", l.c_str());
  if (choice.result == 0 && choice.index >= 0) *out = certs[static_cast<std::size_t>(choice.index)].release();
  return choice.result;
}

DWORD _SelectNonRepCertFromCache(PCCERT_CONTEXT* out) {
  *out = nullptr;
  Store my(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "My"));
  if (my.get() == nullptr) return GetLastError();
  // The dialog lists the certificates the non-repudiation filter shows: a
  // memory store holding only those.
  Store shown(CertOpenStore(CERT_STORE_PROV_MEMORY, kEncoding, 0, 0, nullptr), 0);
  if (shown.get() == nullptr) return GetLastError();
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(my.get(), c)) != nullptr) {
    std::uint8_t ku = 0;
    SetLastError(0);
    bool read = KeyUsageByte(c, &ku);
    if (NonRepFilterShows(read, ku, read ? 0 : GetLastError())) {
      CertAddCertificateContextToStore(shown.get(), c, CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
  }
  // Nothing the filter shows: no dialog with an empty list.
  PCCERT_CONTEXT any = CertEnumCertificatesInStore(shown.get(), nullptr);
  if (any == nullptr) return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  CertFreeCertificateContext(any);
  SetLastError(0);
  PCCERT_CONTEXT chosen = SelectFromStore(shown.get(), nullptr);
  if (chosen == nullptr) return GetLastError();
  *out = chosen;
  SetLastError(0);
  return 0;
}

DWORD QZCryptoAPI_GetProvAndReaderName(char* provider, char* reader, DWORD flags) {
  static const char* const kFn = "QZCryptoAPI_GetProvAndReaderName()";
  if (provider != nullptr) provider[0] = '\0';
  if (reader != nullptr) reader[0] = '\0';
  ScardContext ctx;
  LONG rc = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx.h);
  if (rc == SCARD_S_SUCCESS) {
    ctx.valid = true;
    LibraryRef dlg;
    dlg.h = LoadLibraryW(L"scarddlg.dll");
    using SelectFn = LONG(WINAPI*)(LPOPENCARDNAME_EXA);
    auto select = dlg.h == nullptr ? nullptr
                                   : reinterpret_cast<SelectFn>(reinterpret_cast<void*>(
                                         GetProcAddress(dlg.h, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(4)))));
    char rdr[256] = {}, card[256] = {};
    OPENCARDNAME_EXA ocn{};
    ocn.dwStructSize = sizeof ocn;
    ocn.hSCardContext = ctx.h;
    ocn.dwFlags = flags;
    ocn.lpstrRdr = rdr;
    ocn.nMaxRdr = sizeof rdr;
    ocn.lpstrCard = card;
    ocn.nMaxCard = sizeof card;
    rc = select == nullptr ? static_cast<LONG>(SCARD_E_NO_SERVICE) : select(&ocn);
    if (rc != SCARD_S_SUCCESS) {
      QZ_CLIENT_LOG(kFn, "ERR> SCardUIDlgSelectCard() = 0x%08lx, %s\n", static_cast<unsigned long>(rc),
                    _GetErrorText(static_cast<DWORD>(rc)));
    } else {
      LPSTR name = nullptr;
      DWORD len = SCARD_AUTOALLOCATE;
      rc = SCardGetCardTypeProviderNameA(ctx.h, card, SCARD_PROVIDER_CSP, reinterpret_cast<LPSTR>(&name), &len);
      if (rc != SCARD_S_SUCCESS) {
        QZ_CLIENT_LOG(kFn, "ERR> SCardGetCardTypeProviderName() = 0x%08lx, %s\n", static_cast<unsigned long>(rc),
                      _GetErrorText(static_cast<DWORD>(rc)));
      } else {
        if (provider != nullptr) std::snprintf(provider, 512, "%s", name);
        if (reader != nullptr) std::snprintf(reader, 256, "%s", rdr);
        SCardFreeMemory(ctx.h, name);
      }
    }
  }
  if (rc != SCARD_S_SUCCESS) SetLastError(static_cast<DWORD>(rc));
  return static_cast<DWORD>(rc);
}

DWORD _SelectCertFromCard(const char* filter, PCCERT_CONTEXT* out) {
  static const char* const kFn = "_SelectCertFromCard()";
  *out = nullptr;
  QZ_CLIENT_LOG(kFn, "DBG> begins\n");
  char provider[512] = {}, reader[512] = {};
  DWORD rc = QZCryptoAPI_GetProvAndReaderName(provider, reader, SC_DLG_MINIMAL_UI);
  std::string container;
  Prov reader_prov;
  std::vector<CertPtr> collected;
  if (rc != 0) {
    QZ_CLIENT_LOG(kFn, "DBG> QZCryptoAPI_GetProvAndReaderName() = 0x%08lx, %s\n", rc, _GetErrorText(rc));
    QZ_CLIENT_LOG(kFn, "ERR> Previous error = 0x%lX, %lu, %s\n", rc, rc, _GetErrorText(rc));
  } else {
    QZ_CLIENT_LOG(kFn, "[isWindows7OrLater()=F] Using PROV_RSA_FULL, %s, dwFlags = CRYPT_VERIFYCONTEXT for %s\n",
                  provider, reader);
    container = ReaderContainerName(reader);
    QZ_CLIENT_LOG(kFn, "Using full container name: '%s'\n", container.c_str());
    QZ_CLIENT_LOG(kFn, "[isWindows7OrLater()=F] Connecting to CSP... container='%s', provider='%s', provtype=%d\n",
                  container.c_str(), provider, PROV_RSA_FULL);
    if (!CryptAcquireContextA(reader_prov.out(), container.c_str(), provider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
      rc = GetLastError();
    } else {
      QZ_CLIENT_LOG(kFn, "[isWindows7OrLater()=F] Connected to CSP.\n");
    }
  }
  if (rc != 0) {
    if (rc == kCapiBadKeyset || rc == kCapiBadKeysetParam) {
      QZ_CLIENT_LOG(kFn, "ERR> CryptAcquireContext([%s], [%s], %d, CRYPT_VERIFYCONTEXT) = 0x%lX, %lu, %s (No card "
                    "inserted?)\n",
                    provider, container.c_str(), PROV_RSA_FULL, rc, rc, _GetErrorText(rc));
    } else {
      QZ_CLIENT_LOG(kFn, "ERR> Previous error = 0x%lX, %lu, %s (No card inserted?)\n", rc, rc, _GetErrorText(rc));
    }
    QZ_CLIENT_LOG(kFn, "DBG> ends 0x%08lx, %lu (%s)\n", rc, rc, _GetErrorText(rc));
    return rc;
  }
  QZ_CLIENT_LOG(kFn, "DBG> Searching the containers for a certificate with a private key...\n");
  bool full = false;
  for (DWORD flag = CRYPT_FIRST; !full; flag = 0) {
    char name[1024] = {};
    DWORD len = sizeof name;
    if (!CryptGetProvParam(reader_prov.get(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &len, flag)) break;
    QZ_CLIENT_LOG(kFn, "DBG> Container [%s]\n", name);
    Prov prov;
    if (!CryptAcquireContextA(prov.out(), name, provider, PROV_RSA_FULL, 0)) continue;
    for (DWORD spec : {static_cast<DWORD>(AT_KEYEXCHANGE), static_cast<DWORD>(AT_SIGNATURE)}) {
      Key key;
      if (!CryptGetUserKey(prov.get(), spec, key.out())) continue;
      QZ_CLIENT_LOG(kFn, "DBG> CryptGetUserKey(keyspec %lu) succeeded\n", spec);
      DWORD size = 0;
      if (!CryptGetKeyParam(key.get(), KP_CERTIFICATE, nullptr, &size, 0)) continue;
      QZ_CLIENT_LOG(kFn, "DBG> CryptGetKeyParam(KP_CERTIFICATE) succeeded\n");
      LocalBlock bytes;
      bytes.p = static_cast<BYTE*>(LocalAlloc(LPTR, size));
      if (bytes.p == nullptr) {
        QZ_CLIENT_LOG(kFn, "DBG> ERR 0x%08lx\n", static_cast<unsigned long>(kCapiNoMemory));
        continue;
      }
      if (!CryptGetKeyParam(key.get(), KP_CERTIFICATE, bytes.p, &size, 0)) {
        DWORD e = GetLastError();
        QZ_CLIENT_LOG(kFn, "DBG> CryptGetKeyParam(KP_CERTIFICATE, content) = 0x%08lx, %s\n", e, _GetErrorText(e));
        continue;
      }
      CertPtr cert(CertCreateCertificateContext(kEncoding, bytes.p, size));
      if (!cert) {
        DWORD e = GetLastError();
        QZ_CLIENT_LOG(kFn, "DBG> CertCreateCertificateContext() = 0x%08lx, %s\n", e, _GetErrorText(e));
        continue;
      }
      CertRecord r = RecordOfCertificate(cert.get());
      CardFilterVerdict v = CardCertificateQualifies(filter, r.has_key_usage, r.key_usage, r.ekus);
      if (!v.log.empty()) QZ_CLIENT_LOG(kFn, "%s", v.log.c_str());
      if (!v.qualifies) continue;
      if (collected.size() >= kCapiMaxCardCertificates) {
        full = true;
        break;
      }
      LogLines(DumpCertificate(v.title, &r, ""));
      collected.push_back(std::move(cert));
    }
  }
  if (collected.empty()) {
    QZ_CLIENT_LOG(kFn, "DBG> No certificate is found from the smartcard.\n");
    rc = kCapiNoCardCertificate;
  } else if (collected.size() == 1) {
    *out = CertDuplicateCertificateContext(collected[0].get());
  } else {
    // The choice among several: a dialog over a memory store of them.
    Store mem(CertOpenStore(CERT_STORE_PROV_MEMORY, kEncoding, 0, 0, nullptr), 0);
    if (mem.get() == nullptr) {
      rc = GetLastError();
      QZ_CLIENT_LOG(kFn, "DBG> Key Usage: CERTOpenStore failed with error 0x%.8lX\n", rc);
    } else {
      for (const CertPtr& c : collected) {
        Dump("Certificate to be added to the memory store for Select Certificate", c.get(), "");
        if (!CertAddCertificateContextToStore(mem.get(), c.get(), CERT_STORE_ADD_USE_EXISTING, nullptr)) {
          rc = GetLastError();
          QZ_CLIENT_LOG(kFn, "DBG> Key Usage: CERTAddCertificateContextToStore failed with error 0x%.8lX\n", rc);
          break;
        }
      }
      if (rc == 0) {
        std::vector<CertRecord> records;
        for (const CertPtr& c : collected) records.push_back(RecordOfCertificate(c.get()));
        LogLines(DumpCertificateArray(
            records, FormatText("%d certificate(s) to be presented on Select Certificate", static_cast<int>(records.size()))));
        PCCERT_CONTEXT chosen = SelectFromStore(mem.get(), L"Select Certificate");
        if (chosen == nullptr) {
          QZ_CLIENT_LOG(kFn, "ERR> No certificate was selected.\n");
        } else {
          *out = chosen;
          Dump("Selected certificate for PIV authentication", chosen, "");
        }
      }
    }
  }
  if (rc == 0 && *out != nullptr) {
    DWORD v = QZCryptoAPI_VerifyCertificate(*out);
    if (v != 0) {
      QZ_CLIENT_LOG(kFn, "ERR> QZCryptoAPI_VerifyCertificate() = 0x%08lx, %s\n", v, _GetErrorText(v));
      CertFreeCertificateContext(*out);
      *out = nullptr;
      rc = v;
    }
  }
  while (!collected.empty()) collected.pop_back();  // newest first
  QZ_CLIENT_LOG(kFn, "DBG> ends 0x%08lx, %lu (%s)\n", rc, rc, _GetErrorText(rc));
  return rc;
}

DWORD QZCryptoAPI_SelectCertificateForSigningData(PCCERT_CONTEXT* out) {
  static const char* const kFn = "QZCryptoAPI_SelectCertificateForSigningData()";
  *out = nullptr;
  QZ_CLIENT_LOG(kFn, "DBG> begins\n");
  DWORD rc = 0;
  if (isWindows7OrLater()) {
    rc = _GetNonRepCertFromCacheIfOnlyOneExists(out);
    if (rc == 0) {
      QZ_CLIENT_LOG(kFn, "OK> _GetNonRepCertFromCacheIfOnlyOneExists() succeeded\n");
    } else {
      rc = _SelectNonRepCertFromCache(out);
      if (rc == 0) {
        QZ_CLIENT_LOG(kFn, "OK> _SelectNonRepCertFromCache() succeeded\n");
      } else {
        QZ_CLIENT_LOG(kFn, "ERR> _SelectNonRepCertFromCache() = %lu, %s\n", rc, _GetErrorText(rc));
      }
    }
    // The store's certificate is verified as the card's is: an expired or
    // revoked certificate does not pass.
    if (rc == 0 && *out != nullptr) {
      DWORD v = QZCryptoAPI_VerifyCertificate(*out);
      if (v != 0) {
        QZ_CLIENT_LOG(kFn, "ERR> QZCryptoAPI_VerifyCertificate() = 0x%08lx, %s\n", v, _GetErrorText(v));
        CertFreeCertificateContext(*out);
        *out = nullptr;
        rc = v;
      }
    }
  } else {
    rc = _SelectCertFromCard(kOidDocumentSigning, out);
    if (rc == 0) {
      QZ_CLIENT_LOG(kFn, "OK> _SelectCertFromCard(DS) succeeded\n");
    } else {
      QZ_CLIENT_LOG(kFn, "ERR> _SelectCertFromCard(DS) = %lu, %s\n", rc, _GetErrorText(rc));
    }
  }
  if (rc != 0 && *out != nullptr) {
    CertFreeCertificateContext(*out);
    *out = nullptr;
  }
  QZ_CLIENT_LOG(kFn, "DBG> ends with %lu, %s\n", rc, _GetErrorText(rc));
  return rc;
}

DWORD QZCryptoAPI_SignMessageEx(const CRYPT_DATA_BLOB* message, CRYPT_DATA_BLOB* signature, PCCERT_CONTEXT cert,
                                const char* hash_name, const char* pin) {
  static const char* const kFn = "QZCryptoAPI_SignMessageEx()";
  if (signature != nullptr) {
    signature->pbData = nullptr;
    signature->cbData = 0;
  }
  if (message == nullptr || signature == nullptr || cert == nullptr) return ERROR_INVALID_PARAMETER;
  QZ_CLIENT_LOG(kFn, "DBG> begins with pMessageBlob:%lu bytes, szAlgName:%s, szPIN:%s\n", message->cbData,
                hash_name != nullptr ? hash_name : "", PinForLog(pin));
  Dump("Using certificate", cert, "");
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
  DWORD spec = 0;
  BOOL must_free = FALSE;
  if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &handle, &spec, &must_free)) {
    DWORD e = GetLastError();
    QZ_CLIENT_LOG(kFn, "DBG> CryptAcquireCertificatePrivateKey() = 0x%08lx, %s\n", e, _GetErrorText(e));
    QZ_CLIENT_LOG(kFn, "DBG> ends = 0x%08lx, %s\n", e, _GetErrorText(e));
    return e;
  }
  // The provider handle is released on every path from here.
  struct Release {
    HCRYPTPROV h;
    BOOL own;
    ~Release() {
      if (own && h != 0) CryptReleaseContext(h, 0);
    }
  } release{static_cast<HCRYPTPROV>(handle), must_free};
  QZ_CLIENT_LOG(kFn, "OK> CryptAcquireCertificatePrivateKey() succeeded. dwKeySpec=%lu (1 for AT_KEYEXCHANGE, 2 for "
                "AT_SIGNATURE)\n",
                spec);
  DWORD rc = 0;
  if (pin != nullptr && *pin != '\0') {
    if (!CryptSetProvParam(release.h, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(pin), 0)) {
      rc = GetLastError();
      QZ_CLIENT_LOG(kFn, "ERR> CryptSetProvParam(PP_SIGNATURE_PIN) = 0x%08lx, %s\n", rc, _GetErrorText(rc));
      QZ_CLIENT_LOG(kFn, "DBG> CryptSetProvParam(PP_SIGNATURE_PIN) = 0x%08lx, %s\n", rc, _GetErrorText(rc));
    } else {
      QZ_CLIENT_LOG(kFn, "OK> CryptSetProvParam(PP_SIGNATURE_PIN) succeeded.\n");
    }
  }
  if (rc == 0) {
    std::string oid = HashAlgorithmOid(hash_name != nullptr ? hash_name : "");
    CMSG_SIGNER_ENCODE_INFO signer{};
    signer.cbSize = sizeof signer;
    signer.pCertInfo = cert->pCertInfo;
    signer.hCryptProv = release.h;
    signer.dwKeySpec = spec;
    signer.HashAlgorithm.pszObjId = const_cast<char*>(oid.c_str());
    CERT_BLOB cert_blob{cert->cbCertEncoded, cert->pbCertEncoded};
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &signer;
    info.cCertEncoded = 1;
    info.rgCertEncoded = &cert_blob;
    DWORD length = CryptMsgCalculateEncodedLength(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info, nullptr,
                                                  message->cbData);
    if (length == 0) {
      rc = GetLastError();
      QZ_CLIENT_LOG(kFn, "DBG> CryptMsgCalculateEncodedLength(CMSG_SIGNED) = 0x%08lx, %s\n", rc, _GetErrorText(rc));
      if (rc == 0) rc = static_cast<DWORD>(NTE_BAD_ALGID);
    } else {
      QZ_CLIENT_LOG(kFn, "OK> CryptMsgCalculateEncodedLength(CMSG_SIGNED) succeeded.\n");
      auto* buffer = static_cast<BYTE*>(std::malloc(length + 1));
      if (buffer == nullptr) {
        QZ_CLIENT_LOG(kFn, "DBG> malloc(%lu bytes) = 0x%X, %d, %s\n", length + 1, 122, 122, _GetErrorText(122));
        rc = kCapiNoMemory;
      } else {
        QZ_CLIENT_LOG(kFn, "OK> malloc(%lu bytes) succeeded for P7 blob.\n", length + 1);
        Msg msg;
        msg.h = CryptMsgOpenToEncode(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info, nullptr, nullptr);
        DWORD size = length + 1;
        if (msg.h == nullptr) {
          rc = GetLastError();
          QZ_CLIENT_LOG(kFn, "DBG> CryptMsgOpenToEncode() = 0x%08lx, %s\n", rc, _GetErrorText(rc));
        } else if (QZ_CLIENT_LOG(kFn, "OK> CryptMsgOpenToEncode() succeeded.\n"),
                   !CryptMsgUpdate(msg.h, message->pbData, message->cbData, TRUE)) {
          rc = GetLastError();
          QZ_CLIENT_LOG(kFn, "DBG> CryptMsgUpdate() = 0x%08lx, %s\n", rc, _GetErrorText(rc));
        } else if (QZ_CLIENT_LOG(kFn, "OK> CryptMsgUpdate() succeeded to add signed message to P7.\n"),
                   !CryptMsgGetParam(msg.h, CMSG_CONTENT_PARAM, 0, buffer, &size)) {
          rc = GetLastError();
          QZ_CLIENT_LOG(kFn, "DBG> CryptMsgGetParam(CMSG_CONTENT_PARAM) = 0x%08lx, %s\n", rc, _GetErrorText(rc));
        } else {
          QZ_CLIENT_LOG(kFn, "OK> CryptMsgGetParam(CMSG_CONTENT_PARAM) succeeded to retrieve the P7 blob.\n");
          QZ_CLIENT_LOG(kFn, "DBG> Result: input message %lu bytes, pkcs7 signature %lu bytes.\n", message->cbData,
                        size);
          signature->pbData = buffer;
          signature->cbData = size;
          buffer = nullptr;
        }
        if (rc == 0 && signature->pbData == nullptr) rc = static_cast<DWORD>(E_FAIL);
        std::free(buffer);
      }
    }
  }
  QZ_CLIENT_LOG(kFn, "DBG> ends = 0x%08lx, %s\n", rc, _GetErrorText(rc));
  return rc;
}

DWORD _Challenge(PCCERT_CONTEXT cert, const char* pin) {
  static const unsigned char kMessage[] = {'T', 'e', 's', 't', 'M', 'e', 's', 's', 'a', 'g', 'e'};
  std::vector<BYTE> bytes(kMessage, kMessage + sizeof kMessage);
  Dump("Certificate to use for signing a test message", cert, "");
  CRYPT_DATA_BLOB message{static_cast<DWORD>(bytes.size()), bytes.data()};
  CRYPT_DATA_BLOB signature{0, nullptr};
  DWORD rc = QZCryptoAPI_SignMessageEx(&message, &signature, cert, "SHA-1", pin);
  if (rc != 0) {
    WriteClientErrorLog("%s(%d): %s, ERR> %s = 0x%lX, %lu, %s\n", ClientLogSource(__FILE__), __LINE__, "_Challenge()",
                        "QZCryptoAPI_SignMessageEx()", rc, rc, _GetErrorText(rc));
  }
  std::free(signature.pbData);
  return rc;
}

namespace {

// The failure dump: the providers, their types and the inserted card.
DumpAllRecord GatherDump() {
  DumpAllRecord d;
  d.windows7_or_later = isWindows7OrLater();
  for (DWORD i = 0;; ++i) {
    DWORD type = 0, len = 0;
    if (!CryptEnumProvidersA(i, nullptr, 0, &type, nullptr, &len)) break;
    std::vector<char> name(len + 1);
    if (!CryptEnumProvidersA(i, nullptr, 0, &type, name.data(), &len)) break;
    ProviderRecord p;
    p.type = type;
    p.name = name.data();
    Prov prov;
    if (!CryptAcquireContextA(prov.out(), nullptr, p.name.c_str(), type, CRYPT_VERIFYCONTEXT)) {
      p.opened = false;
      p.error = GetLastError();
      p.error_text = _GetErrorText(p.error);
    } else {
      for (DWORD flag = CRYPT_FIRST;; flag = 0) {
        PROV_ENUMALGS alg{};
        DWORD size = sizeof alg;
        if (!CryptGetProvParam(prov.get(), PP_ENUMALGS, reinterpret_cast<BYTE*>(&alg), &size, flag)) break;
        if (GET_ALG_CLASS(alg.aiAlgid) == ALG_CLASS_HASH) p.hash_algorithms.emplace_back(alg.szName);
      }
    }
    d.providers.push_back(std::move(p));
  }
  for (DWORD i = 0;; ++i) {
    DWORD type = 0, len = 0;
    if (!CryptEnumProviderTypesA(i, nullptr, 0, &type, nullptr, &len)) break;
    std::vector<char> name(len + 1);
    if (!CryptEnumProviderTypesA(i, nullptr, 0, &type, name.data(), &len)) break;
    ProviderTypeRecord t;
    t.type = type;
    t.name = name.data();
    char def[512] = {};
    DWORD dlen = sizeof def;
    if (CryptGetDefaultProviderA(type, nullptr, CRYPT_MACHINE_DEFAULT, def, &dlen)) {
      t.default_provider = def;
      for (const ProviderRecord& p : d.providers) {
        if (p.type == type) {
          t.first_provider = p.name;
          break;
        }
      }
    }
    d.provider_types.push_back(std::move(t));
  }
  char provider[512] = {}, reader[512] = {};
  DWORD rc = QZCryptoAPI_GetProvAndReaderName(provider, reader, SC_DLG_NO_UI);
  if (rc != 0) {
    d.card.found = false;
    d.card.error = rc;
    d.card.error_text = _GetErrorText(rc);
    return d;
  }
  d.card.found = true;
  d.card.provider = provider;
  d.card.reader = reader;
  Prov reader_prov;
  std::string container = ReaderContainerName(reader);
  if (!CryptAcquireContextA(reader_prov.out(), container.c_str(), provider, PROV_RSA_FULL, 0)) {
    d.card.reader_error = GetLastError();
    d.card.reader_error_text = _GetErrorText(d.card.reader_error);
    return d;
  }
  d.card.reader_opened = true;
  for (DWORD flag = CRYPT_FIRST;; flag = 0) {
    char name[512] = {};
    DWORD len = sizeof name;
    if (!CryptGetProvParam(reader_prov.get(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &len, flag)) break;
    KeyContainerRecord k;
    k.name = name;
    Prov prov;
    if (!CryptAcquireContextA(prov.out(), name, provider, PROV_RSA_FULL, 0)) {
      k.opened = false;
      k.error = GetLastError();
      k.error_text = _GetErrorText(k.error);
    } else {
      for (DWORD spec : {static_cast<DWORD>(AT_KEYEXCHANGE), static_cast<DWORD>(AT_SIGNATURE)}) {
        Key key;
        DWORD size = 0;
        if (!CryptGetUserKey(prov.get(), spec, key.out())) continue;
        if (!CryptGetKeyParam(key.get(), KP_CERTIFICATE, nullptr, &size, 0)) continue;
        std::vector<BYTE> bytes(size);
        if (!CryptGetKeyParam(key.get(), KP_CERTIFICATE, bytes.data(), &size, 0)) continue;
        CertPtr cert(CertCreateCertificateContext(kEncoding, bytes.data(), size));
        if (!cert) continue;
        char dn[512] = {};
        _QZCryptoAPI_GetSubjectFromCert(cert.get(), dn, sizeof dn);
        k.keys.push_back({spec == AT_KEYEXCHANGE ? "AT_KEYEXCHANGE" : "AT_SIGNATURE", dn});
      }
    }
    d.card.containers.push_back(std::move(k));
  }
  return d;
}

}  // namespace

DWORD QZCryptoAPI_Login(PCCERT_CONTEXT* out, const char* pin) {
  static const char* const kFn = "QZCryptoAPI_Login()";
  *out = nullptr;
  PCCERT_CONTEXT selected = nullptr;
  DWORD rc = QZCryptoAPI_SelectCertificateForSigningData(&selected);
  CertPtr owned(selected);
  if (rc == 0 && !owned) return 0;  // none selected, no error
  if (rc == 0) {
    char dn[1000] = {};
    rc = _QZCryptoAPI_GetSubjectFromCert(owned.get(), dn, sizeof dn);
    if (rc == 0) {
      QZ_CLIENT_LOG(kFn, "DBG> Testing the certificate if the user has PIN for the private key.\n");
      rc = _Challenge(owned.get(), pin);
      if (rc == 0) {
        *out = CertDuplicateCertificateContext(owned.get());
        if (*out == nullptr) {
          QZ_CLIENT_LOG(kFn, "ERR> CertDuplicateCertificateContext() = NULL (dwErr = %d)\n", 122);
          rc = kCapiNoMemory;
        } else {
          QZ_CLIENT_LOG(kFn, "OK> Logged in as [%s].\n", dn);
        }
      } else {
        QZ_CLIENT_LOG(kFn, "ERR> _Challenge() = 0x%08lx (%lu), %s\n", rc, rc, _GetErrorText(rc));
      }
    }
  }
  if (rc != 0) LogLines(DumpAll("QZCryptoAPI_Login failed. Dumping all information...", 0, GatherDump()));
  return rc;
}

DWORD QZCryptoAPI_GetSubject(char* subject) {
  static const char* const kFn = "QZCryptoAPI_GetSubject()";
  QZ_CLIENT_LOG(kFn, "begins\n");
  PCCERT_CONTEXT raw = nullptr;
  DWORD rc = QZCryptoAPI_Login(&raw, nullptr);
  CertPtr cert(raw);
  if (rc != 0) {
    QZ_CLIENT_LOG(kFn, "QZCryptoAPI_Login(pCert, NULL) = 0x%08lx, %s\n", rc, _GetErrorText(rc));
    QZ_CLIENT_LOG(kFn, "ends 0x%08lx, %s\n", rc, _GetErrorText(rc));
    return rc;
  }
  QZ_CLIENT_LOG(kFn, "Logged in.\n");
  char dn[512] = {};
  rc = cert ? _QZCryptoAPI_GetSubjectFromCert(cert.get(), dn, sizeof dn) : kCapiNoCertificate;
  if (rc != 0) {
    QZ_CLIENT_LOG(kFn, "_QZCryptoAPI_GetSubjectFromCert() = 0x%08lx, %s\n", rc, _GetErrorText(rc));
    QZ_CLIENT_LOG(kFn, "ends 0x%08lx, %s\n", rc, _GetErrorText(rc));
    return rc;
  }
  QZ_CLIENT_LOG(kFn, "Logged in as '%s'\n", dn);
  std::snprintf(subject, 512, "%s", dn);
  QZ_CLIENT_LOG(kFn, "ends (ok)\n");
  return 0;
}

}  // namespace qzau::win
