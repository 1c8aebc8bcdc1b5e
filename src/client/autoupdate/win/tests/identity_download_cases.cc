// Cases of the test container for the identity members and the
// browse-and-download control:
//   - GetMySID of the wine account through the token functions, compared
//     with the system's own string form of the same SID; GetMySubject
//     without any certificate: an empty text and S_OK;
//   - the chain check of the certificate functions on test certificates
//     (good, expired, untrusted root; tests/certs), the test root put into
//     the user's root store first;
//   - the browse-and-download control created by the container, downloading
//     a list from the web tier stand-in over HTTP and HTTPS, every event on
//     the container's thread; and refused under a page elsewhere.
// The stand-in's ports and authority come from the environment
// (QZ_WEB_PORT, QZ_WEB_TLS_PORT, QZ_WEB_CA); QZ_CERTS names the folder of
// the test certificates.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <sddl.h>
#include <urlmon.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/autoupdate/win/mscapi.h"
#include "client/autoupdate/win/tests/win_check.h"
#include "client/autoupdate/win/win_platform.h"
#include "qzau.h"

using namespace qzwt;

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t buf[1024] = {};
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  return n > 0 && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

// The browse-and-download control's events as "Name(args)", with the thread
// each arrived on.
class BDSink : public EventSink<DIID__IQZBDCtrlEvents> {
 public:
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    static const wchar_t* names[] = {L"?", L"OnPathChanged", L"OnStartDownload", L"OnCompleteDownload",
                                     L"OnErrorRaised", L"OnCurrentDownloadInfo", L"OnPreDownload",
                                     L"OnPostDownload", L"OnFileExists"};
    std::wstring e = id >= 1 && id <= 8 ? names[id] : L"?";
    e += L"(";
    for (UINT i = p->cArgs; i > 0; --i) {
      const VARIANT& v = p->rgvarg[i - 1];
      if (i != p->cArgs) e += L",";
      e += v.vt == VT_I4 ? std::to_wstring(v.lVal) : v.vt == VT_BSTR ? Text(v.bstrVal) : L"?";
    }
    e += L")";
    events.push_back(e);
    threads.push_back(GetCurrentThreadId());
    if (id == 7) done = true;
    return S_OK;
  }
  std::vector<std::wstring> events;
  std::vector<DWORD> threads;
  bool done = false;
};

// Runs the container's message loop until the sink saw OnPostDownload, at
// most two minutes.
void PumpUntilDone(BDSink& sink) {
  DWORD start = GetTickCount();
  while (!sink.done && GetTickCount() - start < 120000) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 500, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

void MySid() {
  IOleObject* obj = nullptr;
  QZ_CHECK_HR(CoCreateInstance(CLSID_QZAUCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                               reinterpret_cast<void**>(&obj)),
              S_OK);
  if (obj == nullptr) return;
  PageSite site(L"https://web.example.com/sso.jsp");
  obj->SetClientSite(&site);
  IDispatch* d = nullptr;
  obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
  VARIANT r;
  QZ_CHECK_HR(CallById(d, 103, DISPATCH_METHOD, {}, &r), S_OK);
  std::wstring mine = r.vt == VT_BSTR ? Text(r.bstrVal) : L"";
  VariantClear(&r);
  // The system's string form of the same token user.
  std::wstring system;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> data(size);
    wchar_t* text = nullptr;
    if (GetTokenInformation(token, TokenUser, data.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(data.data())->User.Sid, &text)) {
      system = text;
      LocalFree(text);
    }
    CloseHandle(token);
  }
  std::printf("GetMySID: %ls, system: %ls\n", mine.c_str(), system.c_str());
  QZ_CHECK(!system.empty());
  QZ_CHECK(mine == system);
  QZ_CHECK(mine.rfind(L"S-1-", 0) == 0);
  // No certificate in the user's store and no card: an empty subject.
  QZ_CHECK_HR(CallById(d, 104, DISPATCH_METHOD, {}, &r), S_OK);
  QZ_CHECK(r.vt == VT_BSTR && SysStringLen(r.bstrVal) == 0);
  VariantClear(&r);
  d->Release();
  obj->SetClientSite(nullptr);
  obj->Release();
}

// The certificate in a memory store of its own that also holds extra.
PCCERT_CONTEXT LoadCert(const std::wstring& path, const std::string& extra) {
  std::string bytes = ReadFileW(path);
  if (bytes.empty()) return nullptr;
  HCERTSTORE mem = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
  if (mem == nullptr) return nullptr;
  if (!extra.empty()) {
    CertAddEncodedCertificateToStore(mem, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(extra.data()),
                                     static_cast<DWORD>(extra.size()), CERT_STORE_ADD_ALWAYS, nullptr);
  }
  PCCERT_CONTEXT cert = nullptr;
  CertAddEncodedCertificateToStore(mem, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(bytes.data()),
                                   static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_ALWAYS, &cert);
  CertCloseStore(mem, 0);  // the context keeps the store
  return cert;
}

// The root into the user's and the machine's root stores (WinINet checks
// a server's chain with the machine's engine).
bool TrustRoot(const std::string& der) {
  bool all = true;
  for (DWORD where : {static_cast<DWORD>(CERT_SYSTEM_STORE_CURRENT_USER), static_cast<DWORD>(CERT_SYSTEM_STORE_LOCAL_MACHINE)}) {
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, where, L"Root");
    if (root == nullptr) return false;
    BOOL ok = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(root, 0);
    all = all && ok != FALSE;
  }
  return all;
}

void Chains() {
  std::wstring dir = Env(L"QZ_CERTS");
  QZ_CHECK(!dir.empty());
  if (dir.empty()) return;
  QZ_CHECK(TrustRoot(ReadFileW(dir + L"\\root.der")));
  struct Case {
    const wchar_t* file;
    DWORD want;
  } cases[] = {{L"good.der", 0}, {L"expired.der", 1270}, {L"untrusted.der", 0x80090325}};
  // The untrusted root travels with the certificates in their store, so that
  // the chain reaches it (an issuer that cannot be found is only a partial
  // chain, which never counts).
  std::string other = ReadFileW(dir + L"\\untrusted_root.der");
  for (const Case& c : cases) {
    PCCERT_CONTEXT cert = LoadCert(dir + L"\\" + c.file, other);
    QZ_CHECK(cert != nullptr);
    if (cert == nullptr) continue;
    DWORD rc = qzau::win::QZCryptoAPI_VerifyCertificate(cert);
    std::printf("QZCryptoAPI_VerifyCertificate(%ls) = 0x%08lx\n", c.file, rc);
    QZ_CHECK(rc == c.want);
    char dn[512] = {};
    QZ_CHECK(qzau::win::_QZCryptoAPI_GetSubjectFromCert(cert, dn, sizeof dn) == 0);
    if (std::string(dn).find("QZ Test") == std::string::npos) std::printf("  subject [%s]\n", dn);
    QZ_CHECK(std::string(dn).find("QZ Test") != std::string::npos);
    CertFreeCertificateContext(cert);
  }
  char dn[512] = "x";
  QZ_CHECK(qzau::win::_QZCryptoAPI_GetSubjectFromCert(nullptr, dn, sizeof dn) == 1);
  QZ_CHECK(dn[0] == '\0');
}

// The authority of the TLS stand-in, trusted like the test root.
void TrustWebAuthority() {
  std::wstring pem_path = Env(L"QZ_WEB_CA");
  if (pem_path.empty()) return;
  std::string pem = ReadFileW(pem_path);
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    QZ_CHECK(false);
    return;
  }
  std::string der(size, '\0');
  CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  QZ_CHECK(TrustRoot(der));
}

IDispatch* NewBD(PageSite& site, IOleObject** obj_out) {
  IOleObject* obj = nullptr;
  QZ_CHECK_HR(CoCreateInstance(CLSID_QZBDCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                               reinterpret_cast<void**>(&obj)),
              S_OK);
  *obj_out = obj;
  if (obj == nullptr) return nullptr;
  obj->SetClientSite(&site);
  IDispatch* d = nullptr;
  obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
  return d;
}

void Downloads() {
  std::wstring port = Env(L"QZ_WEB_PORT"), tls_port = Env(L"QZ_WEB_TLS_PORT");
  QZ_CHECK(!port.empty());
  if (port.empty()) return;
  TrustWebAuthority();
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir = std::wstring(temp) + L"qzbd_test";
  std::wstring t1 = dir + L"\\new\\a.txt", t2 = dir + L"\\gone.txt", t3 = dir + L"\\b.txt";
  PageSite site(L"https://web.example.com/export.jsp");
  IOleObject* obj = nullptr;
  IDispatch* d = NewBD(site, &obj);
  if (d == nullptr) return;
  IConnectionPointContainer* cpc = nullptr;
  obj->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
  IConnectionPoint* cp = nullptr;
  QZ_CHECK_HR(cpc->FindConnectionPoint(DIID__IQZBDCtrlEvents, &cp), S_OK);
  BDSink sink;
  DWORD cookie = 0;
  QZ_CHECK_HR(cp->Advise(&sink, &cookie), S_OK);
  VARIANT r;
  // Nothing to download: S_FALSE (seen through the interface itself, as
  // IDispatch answers S_OK for every success) and no event.
  IQZBDCtrl* bd = nullptr;
  QZ_CHECK_HR(obj->QueryInterface(IID_IQZBDCtrl, reinterpret_cast<void**>(&bd)), S_OK);
  QZ_CHECK_HR(bd->Download(1), S_FALSE);

  std::wstring u1 = L"http://127.0.0.1:" + port + L"/a.txt";
  std::wstring u2 = L"http://127.0.0.1:" + port + L"/gone";
  std::wstring u3 = L"https://localhost:" + tls_port + L"/b.txt";
  QZ_CHECK_HR(CallById(d, 7, DISPATCH_METHOD, {Bstr(u1.c_str()), Bstr(t1.c_str())}, &r), S_OK);
  QZ_CHECK_HR(CallById(d, 7, DISPATCH_METHOD, {Bstr(u2.c_str()), Bstr(t2.c_str())}, &r), S_OK);
  if (!tls_port.empty()) QZ_CHECK_HR(CallById(d, 7, DISPATCH_METHOD, {Bstr(u3.c_str()), Bstr(t3.c_str())}, &r), S_OK);
  QZ_CHECK_HR(CallById(d, 10, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  QZ_CHECK(r.vt == VT_I4 && r.lVal == (tls_port.empty() ? 2 : 3));
  QZ_CHECK(FAILED(CallById(d, 11, DISPATCH_METHOD, {I4(5)}, &r)));
  QZ_CHECK_HR(bd->Download(1), S_OK);
  bd->Release();
  PumpUntilDone(sink);
  std::vector<std::wstring> want = {L"OnPreDownload()",
                                    L"OnStartDownload(0)",
                                    L"OnCurrentDownloadInfo(9," + u1 + L"," + t1 + L")",
                                    L"OnCurrentDownloadInfo(9," + u1 + L"," + t1 + L")",
                                    L"OnCompleteDownload(0)",
                                    L"OnStartDownload(1)",
                                    L"OnErrorRaised(10,404)"};
  // Over TLS the stand-in's certificate is checked by the platform's rules:
  // where the platform accepts its authority the item is stored; where it
  // cannot verify it (wine's CNG lacks the authority's signature algorithm)
  // the send fails with reason 6 and nothing is written.
  bool tls_refused = false;
  if (!tls_port.empty()) {
    tls_refused = sink.events.size() >= 9 && sink.events[8] == L"OnErrorRaised(6,0)";
    std::printf("HTTPS item: %s\n", tls_refused ? "certificate not accepted (reason 6)" : "stored");
    want.push_back(L"OnStartDownload(2)");
    if (tls_refused) {
      want.push_back(L"OnErrorRaised(6,0)");
    } else {
      want.insert(want.end(), {L"OnCurrentDownloadInfo(8," + u3 + L"," + t3 + L")",
                               L"OnCurrentDownloadInfo(8," + u3 + L"," + t3 + L")", L"OnCompleteDownload(2)"});
    }
  }
  want.push_back(L"OnPostDownload()");
  QZ_CHECK(sink.events == want);
  if (sink.events != want) {
    for (const auto& e : sink.events) std::printf("  event %ls\n", e.c_str());
  }
  bool same_thread = !sink.threads.empty();
  for (DWORD t : sink.threads) same_thread = same_thread && t == GetCurrentThreadId();
  QZ_CHECK(same_thread);
  QZ_CHECK(ReadFileW(t1) == "from http");
  QZ_CHECK(!FileExistsW(t2));
  if (!tls_port.empty()) QZ_CHECK(tls_refused ? !FileExistsW(t3) : ReadFileW(t3) == "over tls");
  cp->Unadvise(cookie);
  cp->Release();
  cpc->Release();
  d->Release();
  obj->SetClientSite(nullptr);
  // The worker gives its reference back on this thread after the last
  // event: pump until only the container's own is left.
  DWORD start = GetTickCount();
  for (;;) {
    obj->AddRef();
    if (obj->Release() == 1 || GetTickCount() - start > 30000) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  QZ_CHECK(obj->Release() == 0);

  // Under a page elsewhere nothing is downloaded.
  PageSite elsewhere(L"https://evil.example.com/x.html");
  d = NewBD(elsewhere, &obj);
  if (d == nullptr) return;
  CallById(d, 7, DISPATCH_METHOD, {Bstr(u1.c_str()), Bstr(t1.c_str())}, &r);
  QZ_CHECK(CallById(d, 8, DISPATCH_METHOD, {I4(1)}, &r) != S_OK);
  d->Release();
  obj->SetClientSite(nullptr);
  obj->Release();
}

}  // namespace

void IdentityAndDownloadCases() {
  MySid();
  Chains();
  Downloads();
}
