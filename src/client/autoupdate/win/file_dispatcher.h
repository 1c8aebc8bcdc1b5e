// CFileDispatcher: the FileDispatcher class of qzauut, IFileDispatcher
// (dual: through IDispatch from the library's type information, and
// through its table of methods) over FileDispatcherCore.
#pragma once

#include <windows.h>

#include "client/autoupdate/file_dispatcher_core.h"
#include "qzauut.h"

namespace qzau::win {

class CFileDispatcher : public IFileDispatcher, public ISupportErrorInfo {
 public:
  CFileDispatcher();
  virtual ~CFileDispatcher();

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* arg_err) override;
  // IFileDispatcher
  STDMETHODIMP RenameOldVersion(BSTR File, BSTR* OldName) override;
  STDMETHODIMP RemoveFile(BSTR filepath) override;
  STDMETHODIMP FileOpen(BSTR filepath, LONG* fp) override;
  STDMETHODIMP FileClose(LONG fp) override;
  STDMETHODIMP FileWrite(IUnknown* pStream, LONG bytesize, LONG datacount, LONG fp, LONG* writecnt) override;
  STDMETHODIMP GetFileAttributes(BSTR filepath, ULONG* dVal) override;
  STDMETHODIMP SetFileAttributes(BSTR filepath, ULONG dVal) override;
  STDMETHODIMP RegisterComDll(BSTR filepath, LONG* pVal) override;
  STDMETHODIMP FileRename(BSTR srcfilepath, BSTR destfilepath) override;
  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

 private:
  LONG refs_ = 1;
  FileDispatcherCore core_;
};

}  // namespace qzau::win
