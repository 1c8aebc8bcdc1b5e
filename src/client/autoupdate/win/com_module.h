// What both libraries share as COM modules: the module's instance and lock
// count, a standard class factory, the type information of the library's
// own embedded type library, and BSTR conversions. Each library compiles
// its own copy, so each has its own count.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <new>
#include <string>

#include "client/autoupdate/au_types.h"

namespace qzau::win {

extern HINSTANCE g_instance;
void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

// The library's full path, wide and UTF-8.
std::wstring ModulePathW();
std::string ModulePathUtf8();

// Type information of one interface of the library's own type library
// (resource TYPELIB 1), loaded once.
HRESULT OwnTypeInfo(REFGUID iid, ITypeInfo** info);

// BSTR and UTF-16 texts; a null BSTR is an empty text.
std::u16string FromBstr(BSTR b);
BSTR ToBstr(const std::u16string& s);
inline const GUID& AsGuid(const qzau::Guid& g) { return *reinterpret_cast<const GUID*>(&g); }
inline HRESULT RegResult(long rc) { return rc == 0 ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

// Runs a method's body; an exception ends it with E_FAIL and the log line
// "Exception Error!" instead of crossing the COM boundary.
void LogException();
template <class F>
HRESULT Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    LogException();
    return E_FAIL;
  }
}

// A text of the system code page as a new BSTR (length -1: up to its zero).
BSTR AnsiToBstr(const char* text, int length);

// Standard class factory of class T (constructed with no arguments,
// reference count 1 on creation).
template <class T>
class ClassFactory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T();
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      ModuleLock();
    } else {
      ModuleUnlock();
    }
    return S_OK;
  }
  ClassFactory() { ModuleLock(); }
  virtual ~ClassFactory() { ModuleUnlock(); }

 private:
  LONG refs_ = 1;
};

}  // namespace qzau::win
