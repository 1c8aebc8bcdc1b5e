#include "client/autoupdate/win/com_file_dispatcher.h"

#include <objidl.h>

#include "client/autoupdate/au_text.h"

namespace qzau::win {

namespace {

// A BSTR owned for one call.
class CallText {
 public:
  explicit CallText(const std::string& utf8) {
    std::u16string w = ToUtf16(utf8);
    text_ = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(w.data()), static_cast<UINT>(w.size()));
  }
  ~CallText() { SysFreeString(text_); }
  CallText(const CallText&) = delete;
  CallText& operator=(const CallText&) = delete;
  BSTR get() const { return text_; }

 private:
  BSTR text_;
};

}  // namespace

hresult ComFileDispatcher::RemoveFile(const std::string& path) {
  CallText p(path);
  return object_->RemoveFile(p.get());
}

hresult ComFileDispatcher::GetFileAttributes(const std::string& path, std::uint32_t* attributes) {
  CallText p(path);
  ULONG a = kAttrInvalid;
  HRESULT hr = object_->GetFileAttributes(p.get(), &a);
  *attributes = a;
  return hr;
}

hresult ComFileDispatcher::SetFileAttributes(const std::string& path, std::uint32_t attributes) {
  CallText p(path);
  return object_->SetFileAttributes(p.get(), attributes);
}

hresult ComFileDispatcher::FileOpen(const std::string& path, std::int32_t* fp) {
  CallText p(path);
  LONG h = 0;
  HRESULT hr = object_->FileOpen(p.get(), &h);
  *fp = h;
  return hr;
}

hresult ComFileDispatcher::FileWrite(const std::vector<unsigned char>& content, std::int32_t bytesize,
                                     std::int32_t datacount, std::int32_t fp, std::int32_t* written) {
  *written = 0;
  IStream* stream = nullptr;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) return hr;
  ULONG put = 0;
  if (!content.empty()) hr = stream->Write(content.data(), static_cast<ULONG>(content.size()), &put);
  if (SUCCEEDED(hr)) hr = stream->Commit(STGC_DEFAULT);
  LONG count = 0;
  if (SUCCEEDED(hr)) hr = object_->FileWrite(stream, bytesize, datacount, fp, &count);
  stream->Release();
  *written = count;
  return hr;
}

hresult ComFileDispatcher::FileClose(std::int32_t fp) { return object_->FileClose(fp); }

hresult ComFileDispatcher::FileRename(const std::string& from, const std::string& to) {
  CallText f(from), t(to);
  return object_->FileRename(f.get(), t.get());
}

hresult ComFileDispatcher::RegisterComDll(const std::string& path, std::int32_t* registered) {
  CallText p(path);
  LONG r = 0;
  HRESULT hr = object_->RegisterComDll(p.get(), &r);
  *registered = r;
  return hr;
}

}  // namespace qzau::win
