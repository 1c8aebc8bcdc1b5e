// The file dispatcher under Windows: created in-process through COM (the
// library registered by regsvr32 beforehand), every method called through
// its table of methods and through IDispatch by DISPID, and the library
// registration through the Win32 platform with the signature check
// replaced by the test's own (nothing here is signed).
//
//   fd_test <work folder> <folder of the test libraries>
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <string>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/file_dispatcher_core.h"
#include "client/autoupdate/win/win_platform.h"
#include "client/autoupdate/win/tests/win_check.h"
#include "qzauut.h"

using namespace qzwt;

namespace {

// Trusts exactly one file.
class TrustingPlatform : public qzau::win::Win32Platform {
 public:
  explicit TrustingPlatform(std::wstring trusted) : trusted_(std::move(trusted)) {}

 protected:
  bool VerifyTrust(const std::wstring& path, HANDLE file) override {
    return lstrcmpiW(path.c_str(), trusted_.c_str()) == 0 && file != INVALID_HANDLE_VALUE;
  }

 private:
  std::wstring trusted_;
};

IStream* StreamOf(const char* text) {
  IStream* s = nullptr;
  CreateStreamOnHGlobal(nullptr, TRUE, &s);
  ULONG w = 0;
  s->Write(text, static_cast<ULONG>(strlen(text)), &w);
  return s;
}

void VtableCases(IFileDispatcher* fd, const std::wstring& bin) {
  std::wstring a = bin + L"\\a.dll";
  BSTR old = nullptr;
  BSTR pa = SysAllocString(a.c_str());
  // RenameOldVersion: missing, then the first two backup names.
  QZ_CHECK_HR(fd->RenameOldVersion(pa, &old), S_OK);
  QZ_CHECK(SysStringLen(old) == 0);
  SysFreeString(old);
  WriteFileW(a, "v1");
  QZ_CHECK_HR(fd->RenameOldVersion(pa, &old), S_OK);
  QZ_CHECK(Text(old) == a + L".vy_temp_backup_module0");
  SysFreeString(old);
  WriteFileW(a, "v2");
  QZ_CHECK_HR(fd->RenameOldVersion(pa, &old), S_OK);
  QZ_CHECK(Text(old) == a + L".vy_temp_backup_module1");
  SysFreeString(old);

  // Open, write from a stream, close.
  std::wstring w = bin + L"\\written.dll";
  BSTR pw = SysAllocString(w.c_str());
  LONG fp = 0;
  QZ_CHECK_HR(fd->FileOpen(pw, &fp), S_OK);
  QZ_CHECK(fp > 0);
  IStream* s = StreamOf("content-of-module");
  LONG cnt = 0;
  QZ_CHECK_HR(fd->FileWrite(s, 1, 17, fp, &cnt), S_OK);
  QZ_CHECK(cnt == 17);
  QZ_CHECK_HR(fd->FileWrite(nullptr, 1, 17, fp, &cnt), E_INVALIDARG);
  QZ_CHECK_HR(fd->FileClose(fp), S_OK);
  QZ_CHECK_HR(fd->FileClose(fp), S_OK);  // closed: nothing happens
  QZ_CHECK_HR(fd->FileWrite(s, 1, 17, fp, &cnt), S_OK);
  QZ_CHECK(cnt == 0);
  s->Release();
  QZ_CHECK(ReadFileW(w) == "content-of-module");
  BSTR missing_dir = SysAllocString((bin + L"\\none\\x.dll").c_str());
  QZ_CHECK_HR(fd->FileOpen(missing_dir, &fp), S_OK);
  QZ_CHECK(fp == 0);
  QZ_CHECK_HR(fd->FileClose(0), S_OK);
  SysFreeString(missing_dir);

  // Attributes, read-only removal.
  ULONG attr = 0;
  QZ_CHECK_HR(fd->SetFileAttributes(pw, FILE_ATTRIBUTE_READONLY), S_OK);
  QZ_CHECK_HR(fd->GetFileAttributes(pw, &attr), S_OK);
  QZ_CHECK((attr & FILE_ATTRIBUTE_READONLY) != 0);
  QZ_CHECK_HR(fd->RemoveFile(pw), S_FALSE);
  QZ_CHECK_HR(fd->SetFileAttributes(pw, FILE_ATTRIBUTE_NORMAL), S_OK);
  QZ_CHECK_HR(fd->RemoveFile(pw), S_OK);
  QZ_CHECK_HR(fd->GetFileAttributes(pw, &attr), S_OK);
  QZ_CHECK(attr == 0xFFFFFFFFu);

  // Rename onto an existing file: -1, both unchanged.
  std::wstring x = bin + L"\\x.dll", y = bin + L"\\y.dll";
  WriteFileW(x, "x");
  WriteFileW(y, "y");
  BSTR px = SysAllocString(x.c_str()), py = SysAllocString(y.c_str());
  QZ_CHECK_HR(fd->FileRename(px, py), 0xFFFFFFFF);
  QZ_CHECK(ReadFileW(x) == "x" && ReadFileW(y) == "y");
  QZ_CHECK_HR(fd->RemoveFile(py), S_OK);
  QZ_CHECK_HR(fd->FileRename(px, py), S_OK);
  QZ_CHECK(ReadFileW(y) == "x");

  // Outside the client's folders: refused.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring outside = std::wstring(temp) + L"qzau_outside.txt";
  WriteFileW(outside, "keep");
  BSTR po = SysAllocString(outside.c_str());
  QZ_CHECK_HR(fd->RemoveFile(po), S_FALSE);
  QZ_CHECK_HR(fd->FileOpen(po, &fp), S_OK);
  QZ_CHECK(fp == 0);
  QZ_CHECK_HR(fd->FileRename(px, po), 0xFFFFFFFF);
  BSTR dotted = SysAllocString((bin + L"\\..\\..\\qzau_outside.txt").c_str());
  QZ_CHECK_HR(fd->RemoveFile(dotted), S_FALSE);
  QZ_CHECK(ReadFileW(outside) == "keep");
  DeleteFileW(outside.c_str());

  for (BSTR b : {pa, pw, px, py, po, dotted}) SysFreeString(b);
}

void DispatchCases(IFileDispatcher* fd, const std::wstring& bin) {
  IDispatch* d = nullptr;
  QZ_CHECK_HR(fd->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
  UINT count = 0;
  QZ_CHECK_HR(d->GetTypeInfoCount(&count), S_OK);
  QZ_CHECK(count == 1);
  const wchar_t* names[] = {L"RenameOldVersion", L"RemoveFile", L"FileOpen", L"FileClose", L"FileWrite",
                            L"GetFileAttributes", L"SetFileAttributes", L"RegisterComDll", L"FileRename"};
  for (int i = 0; i < 9; ++i) {
    LPOLESTR n = const_cast<LPOLESTR>(names[i]);
    DISPID id = 0;
    QZ_CHECK_HR(d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    QZ_CHECK(id == i + 1);
  }
  std::wstring f = bin + L"\\disp.dll";
  VARIANT r;
  QZ_CHECK_HR(CallById(d, 3, DISPATCH_METHOD, {Bstr(f.c_str())}, &r), S_OK);  // FileOpen
  QZ_CHECK(r.vt == VT_I4 && r.lVal > 0);
  LONG fp = r.lVal;
  IStream* s = StreamOf("dispatched");
  VARIANT w;
  QZ_CHECK_HR(CallById(d, 5, DISPATCH_METHOD, {Unk(s), I4(1), I4(10), I4(fp)}, &w), S_OK);  // FileWrite
  QZ_CHECK(w.vt == VT_I4 && w.lVal == 10);
  s->Release();
  QZ_CHECK_HR(CallById(d, 4, DISPATCH_METHOD, {I4(fp)}, nullptr), S_OK);  // FileClose
  QZ_CHECK(ReadFileW(f) == "dispatched");
  VARIANT a;
  QZ_CHECK_HR(CallById(d, 7, DISPATCH_METHOD, {Bstr(f.c_str()), I4(FILE_ATTRIBUTE_READONLY)}, nullptr), S_OK);
  QZ_CHECK_HR(CallById(d, 6, DISPATCH_METHOD, {Bstr(f.c_str())}, &a), S_OK);
  QZ_CHECK((a.vt == VT_UI4 || a.vt == VT_I4) && (a.ulVal & FILE_ATTRIBUTE_READONLY) != 0);
  VARIANT rm;
  // RemoveFile of a read-only file: refused (the automation layer hands the
  // success code S_FALSE on as a success, S_OK under wine).
  HRESULT rm_hr = CallById(d, 2, DISPATCH_METHOD, {Bstr(f.c_str())}, &rm);
  QZ_CHECK(rm_hr == S_OK || rm_hr == S_FALSE);
  QZ_CHECK(FileExistsW(f));
  CallById(d, 7, DISPATCH_METHOD, {Bstr(f.c_str()), I4(FILE_ATTRIBUTE_NORMAL)}, nullptr);
  std::wstring g = bin + L"\\disp2.dll";
  QZ_CHECK_HR(CallById(d, 9, DISPATCH_METHOD, {Bstr(f.c_str()), Bstr(g.c_str())}, nullptr), S_OK);  // FileRename
  VARIANT old;
  QZ_CHECK_HR(CallById(d, 1, DISPATCH_METHOD, {Bstr(g.c_str())}, &old), S_OK);  // RenameOldVersion
  QZ_CHECK(old.vt == VT_BSTR && Text(old.bstrVal) == g + L".vy_temp_backup_module0");
  VariantClear(&old);
  VARIANT reg;
  std::wstring lib = bin + L"\\testreg_good.dll";
  QZ_CHECK_HR(CallById(d, 8, DISPATCH_METHOD, {Bstr(lib.c_str())}, &reg), S_OK);  // RegisterComDll
  // Not signed: the dispatcher refuses it.
  QZ_CHECK(reg.vt == VT_I4 && reg.lVal == 0);
  ISupportErrorInfo* sei = nullptr;
  QZ_CHECK_HR(fd->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
  QZ_CHECK_HR(sei->InterfaceSupportsErrorInfo(IID_IFileDispatcher), S_OK);
  QZ_CHECK_HR(sei->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  sei->Release();
  d->Release();
}

void RegistrationCases(const std::wstring& bin) {
  std::wstring good = bin + L"\\testreg_good.dll";
  std::wstring failing = bin + L"\\testreg_failing.dll";
  std::wstring mark = bin + L"\\registered.mark";
  SetEnvironmentVariableW(L"QZAU_TESTREG_MARK", mark.c_str());
  {
    TrustingPlatform platform(good);
    qzau::FileDispatcherCore core(platform);
    std::int32_t registered = 0;
    core.RegisterComDll(std::u16string(reinterpret_cast<const char16_t*>(good.c_str())), &registered);
    QZ_CHECK(registered == 1);
    QZ_CHECK(FileExistsW(mark));
    DeleteFileW(mark.c_str());
  }
  {
    TrustingPlatform platform(failing);
    qzau::FileDispatcherCore core(platform);
    std::int32_t registered = 1;
    core.RegisterComDll(std::u16string(reinterpret_cast<const char16_t*>(failing.c_str())), &registered);
    QZ_CHECK(registered == 0);
    // Trusted only as another file: not loaded at all.
    core.RegisterComDll(std::u16string(reinterpret_cast<const char16_t*>(good.c_str())), &registered);
    QZ_CHECK(registered == 0);
    QZ_CHECK(!FileExistsW(mark));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::printf("usage: fd_test <work folder> <test library folder>\n");
    return 2;
  }
  std::wstring home = argv[1];
  std::wstring bin = home + L"\\bin";
  CreateDirectoryW(home.c_str(), nullptr);
  CreateDirectoryW(bin.c_str(), nullptr);
  for (const wchar_t* lib : {L"testreg_good.dll", L"testreg_failing.dll"}) {
    CopyFileW((std::wstring(argv[2]) + L"\\" + lib).c_str(), (bin + L"\\" + lib).c_str(), FALSE);
  }
  // The installation's values that the dispatcher reads itself.
  qzau::win::Win32Registry reg;
  reg.SetValue(qzau::RegRoot::kLocalMachine, qzau::kClientKey, "InstallDir",
               qzau::RegValue::String(qzau::win::Utf8(home.c_str())));
  reg.SetValue(qzau::RegRoot::kLocalMachine, qzau::kClientKey, "BinDir",
               qzau::RegValue::String(qzau::win::Utf8(bin.c_str())));

  CoInitialize(nullptr);
  IFileDispatcher* fd = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FileDispatcher, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDispatcher,
                                reinterpret_cast<void**>(&fd));
  QZ_CHECK_HR(hr, S_OK);
  if (SUCCEEDED(hr)) {
    VtableCases(fd, bin);
    DispatchCases(fd, bin);
    fd->Release();
  }
  RegistrationCases(bin);
  CoUninitialize();
  return Finish("fd_test");
}
