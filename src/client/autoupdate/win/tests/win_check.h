// The small checking frame of the Windows test programs: each check prints
// its line on failure; the program's exit status is the number of failures.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qzwt {

inline int g_failures = 0;
inline int g_checks = 0;

#define QZ_CHECK(cond)                                                          \
  do {                                                                          \
    ++::qzwt::g_checks;                                                         \
    if (!(cond)) {                                                              \
      ++::qzwt::g_failures;                                                     \
      std::printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond);               \
    }                                                                           \
  } while (0)
#define QZ_CHECK_HR(expr, want)                                                                  \
  do {                                                                                           \
    HRESULT qz_hr_ = (expr);                                                                     \
    ++::qzwt::g_checks;                                                                          \
    if (qz_hr_ != static_cast<HRESULT>(want)) {                                                  \
      ++::qzwt::g_failures;                                                                      \
      std::printf("FAIL %s:%d: %s = 0x%08lX, want 0x%08lX\n", __FILE__, __LINE__, #expr,         \
                  static_cast<unsigned long>(qz_hr_), static_cast<unsigned long>(want));         \
    }                                                                                            \
  } while (0)

// Calls a member by DISPID; args in declaration order.
inline HRESULT CallById(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{};
  params.cArgs = static_cast<UINT>(reversed.size());
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  DISPID put = DISPID_PROPERTYPUT;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.cNamedArgs = 1;
    params.rgdispidNamedArgs = &put;
  }
  if (result != nullptr) VariantInit(result);
  EXCEPINFO excep{};
  UINT arg_err = 0;
  HRESULT hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, &arg_err);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  return hr;
}

inline VARIANT Bstr(const wchar_t* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  return v;
}
inline VARIANT I4(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}
inline VARIANT I2(SHORT n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = n;
  return v;
}
inline VARIANT Unk(IUnknown* u) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = u;
  return v;
}
inline std::wstring Text(BSTR b) { return b == nullptr ? std::wstring() : std::wstring(b, SysStringLen(b)); }

inline bool FileExistsW(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
inline void WriteFileW(const std::wstring& p, const char* text) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD w = 0;
  if (h != INVALID_HANDLE_VALUE) {
    WriteFile(h, text, static_cast<DWORD>(strlen(text)), &w, nullptr);
    CloseHandle(h);
  }
}
inline std::string ReadFileW(const std::wstring& p) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

inline int Finish(const char* name) {
  std::printf("%s: %d checks, %d failed\n", name, g_checks, g_failures);
  return g_failures == 0 ? 0 : 1;
}

}  // namespace qzwt
