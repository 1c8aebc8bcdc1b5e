#include "client/autoupdate/win/file_dispatcher.h"

#include <vector>

#include "client/autoupdate/win/com_module.h"
#include "client/autoupdate/win/win_platform.h"

namespace qzau::win {

CFileDispatcher::CFileDispatcher() : core_(ProcessPlatform()) { ModuleLock(); }

CFileDispatcher::~CFileDispatcher() { ModuleUnlock(); }

STDMETHODIMP CFileDispatcher::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IFileDispatcher) {
    *out = static_cast<IFileDispatcher*>(this);
  } else if (riid == IID_ISupportErrorInfo) {
    *out = static_cast<ISupportErrorInfo*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CFileDispatcher::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) CFileDispatcher::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

STDMETHODIMP CFileDispatcher::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

STDMETHODIMP CFileDispatcher::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return OwnTypeInfo(IID_IFileDispatcher, info);
}

STDMETHODIMP CFileDispatcher::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  ITypeInfo* info = nullptr;
  HRESULT hr = OwnTypeInfo(IID_IFileDispatcher, &info);
  if (FAILED(hr)) return hr;
  hr = info->GetIDsOfNames(names, count, ids);
  info->Release();
  return hr;
}

STDMETHODIMP CFileDispatcher::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, UINT* arg_err) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  HRESULT hr = OwnTypeInfo(IID_IFileDispatcher, &info);
  if (FAILED(hr)) return hr;
  hr = info->Invoke(static_cast<IFileDispatcher*>(this), id, flags, params, result, excep, arg_err);
  info->Release();
  return hr;
}

STDMETHODIMP CFileDispatcher::RenameOldVersion(BSTR File, BSTR* OldName) {
  return Guarded([&]() -> HRESULT {
    if (OldName == nullptr) return E_POINTER;
    std::u16string old;
    HRESULT hr = core_.RenameOldVersion(FromBstr(File), &old);
    *OldName = ToBstr(old);
    return hr;
  });
}

STDMETHODIMP CFileDispatcher::RemoveFile(BSTR filepath) {
  return Guarded([&]() -> HRESULT { return core_.RemoveFile(FromBstr(filepath)); });
}

STDMETHODIMP CFileDispatcher::FileOpen(BSTR filepath, LONG* fp) {
  return Guarded([&]() -> HRESULT {
    if (fp == nullptr) return E_POINTER;
    std::int32_t index = 0;
    HRESULT hr = core_.FileOpen(FromBstr(filepath), &index);
    *fp = index;
    return hr;
  });
}

STDMETHODIMP CFileDispatcher::FileClose(LONG fp) {
  return Guarded([&]() -> HRESULT { return core_.FileClose(fp); });
}

STDMETHODIMP CFileDispatcher::FileWrite(IUnknown* pStream, LONG bytesize, LONG datacount, LONG fp, LONG* writecnt) {
  return Guarded([&]() -> HRESULT {
    if (writecnt == nullptr) return E_POINTER;
    *writecnt = 0;
    IStream* stream = nullptr;
    if (pStream == nullptr || FAILED(pStream->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)))) {
      return E_INVALIDARG;
    }
    std::vector<unsigned char> content;
    LARGE_INTEGER zero{};
    STATSTG stat{};
    if (SUCCEEDED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)) && SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) {
      content.resize(stat.cbSize.LowPart);
      ULONG got = 0;
      if (!content.empty() && FAILED(stream->Read(content.data(), static_cast<ULONG>(content.size()), &got))) got = 0;
      content.resize(got);
    }
    stream->Release();
    std::int32_t count = 0;
    HRESULT hr = core_.FileWrite(&content, bytesize, datacount, fp, &count);
    *writecnt = count;
    return hr;
  });
}

STDMETHODIMP CFileDispatcher::GetFileAttributes(BSTR filepath, ULONG* dVal) {
  return Guarded([&]() -> HRESULT {
    if (dVal == nullptr) return E_POINTER;
    std::uint32_t a = kAttrInvalid;
    HRESULT hr = core_.GetAttributes(FromBstr(filepath), &a);
    *dVal = a;
    return hr;
  });
}

STDMETHODIMP CFileDispatcher::SetFileAttributes(BSTR filepath, ULONG dVal) {
  return Guarded([&]() -> HRESULT { return core_.SetAttributes(FromBstr(filepath), dVal); });
}

STDMETHODIMP CFileDispatcher::RegisterComDll(BSTR filepath, LONG* pVal) {
  return Guarded([&]() -> HRESULT {
    if (pVal == nullptr) return E_POINTER;
    std::int32_t registered = 0;
    HRESULT hr = core_.RegisterComDll(FromBstr(filepath), &registered);
    *pVal = registered;
    return hr;
  });
}

STDMETHODIMP CFileDispatcher::FileRename(BSTR srcfilepath, BSTR destfilepath) {
  return Guarded([&]() -> HRESULT { return core_.FileRename(FromBstr(srcfilepath), FromBstr(destfilepath)); });
}

STDMETHODIMP CFileDispatcher::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IFileDispatcher ? S_OK : S_FALSE;
}

}  // namespace qzau::win
