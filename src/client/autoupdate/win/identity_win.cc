// The identity functions of the Windows platform: the process token's user
// SID, read through the token functions of the system security library
// (looked up at run time, as old systems may lack them), and the subject of
// the user's signing certificate from the certificate functions.
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/autoupdate/win/mscapi.h"
#include "client/autoupdate/win/win_platform.h"

namespace qzau::win {

namespace {

using OpenProcessTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using GetTokenInformationFn = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);

// The library, unloaded at the end only when this loaded it.
struct Library {
  HMODULE module = nullptr;
  bool loaded = false;
  ~Library() {
    if (loaded && module != nullptr) FreeLibrary(module);
  }
};

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr) CloseHandle(h);
  }
};

struct HeapBlock {
  void* p = nullptr;
  ~HeapBlock() {
    if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
  }
};

template <class F>
F Lookup(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

}  // namespace

TokenUserRead Win32Platform::ReadTokenUser(SidData* sid) {
  Library lib;
  lib.module = GetModuleHandleW(L"Advapi32.dll");
  if (lib.module == nullptr) {
    lib.module = LoadLibraryW(L"Advapi32.dll");
    lib.loaded = lib.module != nullptr;
  }
  if (lib.module == nullptr) return TokenUserRead::kNoLibrary;
  auto open_token = Lookup<OpenProcessTokenFn>(lib.module, "OpenProcessToken");
  if (open_token == nullptr) return TokenUserRead::kNoToken;
  Handle token;
  if (!open_token(GetCurrentProcess(), STANDARD_RIGHTS_READ | TOKEN_QUERY, &token.h)) return TokenUserRead::kNoToken;
  auto get_info = Lookup<GetTokenInformationFn>(lib.module, "GetTokenInformation");
  if (get_info == nullptr) return TokenUserRead::kNoFunction;
  DWORD size = 0;
  if (get_info(token.h, TokenUser, nullptr, 0, &size)) return TokenUserRead::kSizeQuerySucceeded;
  DWORD err = GetLastError();
  if (err != ERROR_INSUFFICIENT_BUFFER && err != 0) return TokenUserRead::kSizeQueryFailed;
  HeapBlock block;
  block.p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
  if (block.p == nullptr) return TokenUserRead::kSizeQueryFailed;
  if (!get_info(token.h, TokenUser, block.p, size, &size)) return TokenUserRead::kReadFailed;
  PSID user = static_cast<TOKEN_USER*>(block.p)->User.Sid;
  if (!IsValidSid(user)) return TokenUserRead::kReadFailed;
  SidData out;
  PSID_IDENTIFIER_AUTHORITY auth = GetSidIdentifierAuthority(user);
  std::memcpy(out.authority, auth->Value, 6);
  out.revision = static_cast<SID*>(user)->Revision;
  UCHAR count = *GetSidSubAuthorityCount(user);
  for (UCHAR i = 0; i < count; ++i) out.sub_authorities.push_back(*GetSidSubAuthority(user, i));
  *sid = std::move(out);
  return TokenUserRead::kOk;
}

std::uint32_t Win32Platform::CertificateSubject(std::string* subject) {
  char buffer[512] = {};
  std::uint32_t rc = QZCryptoAPI_GetSubject(buffer);
  if (rc == 0) {
    // The certificate functions answer in the ANSI code page.
    int n = MultiByteToWideChar(CP_ACP, 0, buffer, -1, nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, buffer, -1, wide.data(), n);
    *subject = Utf8(wide.c_str());
  }
  return rc;
}

}  // namespace qzau::win
