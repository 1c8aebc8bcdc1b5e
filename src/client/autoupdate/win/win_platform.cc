#include "client/autoupdate/win/win_platform.h"

#include <io.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <softpub.h>
#include <wininet.h>
#include <wintrust.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_text.h"

namespace qzau::win {

std::wstring Wide(const std::string& utf8) {
  std::u16string u = ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string Utf8(const wchar_t* wide) {
  if (wide == nullptr) return "";
  return ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(wide)));
}

namespace {

HKEY RootKey(RegRoot root) {
  switch (root) {
    case RegRoot::kClassesRoot: return HKEY_CLASSES_ROOT;
    case RegRoot::kLocalMachine: return HKEY_LOCAL_MACHINE;
    case RegRoot::kCurrentConfig: return HKEY_CURRENT_CONFIG;
    case RegRoot::kCurrentUser: return HKEY_CURRENT_USER;
    case RegRoot::kUsers: return HKEY_USERS;
  }
  return HKEY_CLASSES_ROOT;
}

}  // namespace

long Win32Registry::ReadValue(RegRoot root, const std::string& key, const std::string& name, RegValue* out) {
  HKEY h;
  LONG rc = RegOpenKeyExW(RootKey(root), Wide(key).c_str(), 0, KEY_READ, &h);
  if (rc != ERROR_SUCCESS) return rc;
  std::wstring wname = Wide(name);
  DWORD type = 0, size = 0;
  rc = RegQueryValueExW(h, wname.c_str(), nullptr, &type, nullptr, &size);
  if (rc == ERROR_SUCCESS) {
    std::vector<BYTE> data(size + sizeof(wchar_t), 0);
    DWORD got = size;
    rc = RegQueryValueExW(h, wname.c_str(), nullptr, &type, data.data(), &got);
    if (rc == ERROR_SUCCESS) {
      if (type == REG_DWORD && got == sizeof(DWORD)) {
        DWORD v;
        memcpy(&v, data.data(), sizeof v);
        *out = RegValue::Dword(v);
      } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // The text ends at its terminator or at the data's end, whichever is first.
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), got / sizeof(wchar_t));
        std::size_t nul = text.find(L'\0');
        if (nul != std::wstring::npos) text.resize(nul);
        *out = RegValue::String(Utf8(text.c_str()));
      } else {
        rc = ERROR_INVALID_DATA;
      }
    }
  }
  RegCloseKey(h);
  return rc;
}

long Win32Registry::CreateKey(RegRoot root, const std::string& key) {
  HKEY h;
  LONG rc = RegCreateKeyExW(RootKey(root), Wide(key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
  if (rc == ERROR_SUCCESS) RegCloseKey(h);
  return rc;
}

long Win32Registry::SetValue(RegRoot root, const std::string& key, const std::string& name, const RegValue& value) {
  HKEY h;
  LONG rc = RegCreateKeyExW(RootKey(root), Wide(key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  std::wstring wname = Wide(name);
  if (value.kind == RegValue::Kind::kDword) {
    DWORD v = value.dword;
    rc = RegSetValueExW(h, wname.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  } else {
    std::wstring text = Wide(value.text);
    rc = RegSetValueExW(h, wname.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(h);
  return rc;
}

long Win32Registry::DeleteTree(RegRoot root, const std::string& key) {
  HKEY h;
  std::wstring wkey = Wide(key);
  LONG rc = RegOpenKeyExW(RootKey(root), wkey.c_str(), 0, KEY_ALL_ACCESS, &h);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegDeleteTreeW(h, nullptr);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS) return rc;
  return RegDeleteKeyW(RootKey(root), wkey.c_str());
}

bool Win32Registry::KeyExists(RegRoot root, const std::string& key) {
  HKEY h;
  if (RegOpenKeyExW(RootKey(root), Wide(key).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

bool Win32Platform::Exists(const std::string& path) {
  return !path.empty() && GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Win32Platform::IsDirectory(const std::string& path) {
  DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Win32Platform::MakeDirectory(const std::string& path) { return CreateDirectoryW(Wide(path).c_str(), nullptr) != 0; }

int Win32Platform::AccessWrite(const std::string& path) { return _waccess(Wide(path).c_str(), 2) == 0 ? 0 : -1; }

bool Win32Platform::RemovePath(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }

bool Win32Platform::RenameFile(const std::string& from, const std::string& to) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0) != 0;
}

std::uint32_t Win32Platform::FileAttributes(const std::string& path) {
  if (path.empty()) return kAttrInvalid;
  return GetFileAttributesW(Wide(path).c_str());
}

bool Win32Platform::SetAttributes(const std::string& path, std::uint32_t attributes) {
  return SetFileAttributesW(Wide(path).c_str(), attributes) != 0;
}

void* Win32Platform::OpenForWrite(const std::string& path) { return _wfopen(Wide(path).c_str(), L"wb"); }

std::size_t Win32Platform::WriteOpen(void* handle, const void* data, std::size_t n) {
  if (handle == nullptr || n == 0) return 0;
  return fwrite(data, 1, n, static_cast<FILE*>(handle));
}

void Win32Platform::CloseOpen(void* handle) {
  if (handle != nullptr) fclose(static_cast<FILE*>(handle));
}

bool Win32Platform::ReadWholeFile(const std::string& path, std::string* out) {
  FILE* f = _wfopen(Wide(path).c_str(), L"rb");
  if (f == nullptr) return false;
  out->clear();
  char block[4096];
  std::size_t got;
  while ((got = fread(block, 1, sizeof block, f)) > 0) out->append(block, got);
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

bool Win32Platform::AppendText(const std::string& path, const std::string& text) {
  HANDLE h = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == text.size();
}

std::string Win32Platform::TempPath() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  return (n == 0 || n > MAX_PATH) ? std::string() : Utf8(buf);
}

std::string Win32Platform::WindowsDirectory() {
  wchar_t buf[MAX_PATH + 1];
  UINT n = GetWindowsDirectoryW(buf, MAX_PATH + 1);
  return (n == 0 || n > MAX_PATH) ? std::string() : Utf8(buf);
}

std::string Win32Platform::SystemDirectory() {
  wchar_t buf[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
  return (n == 0 || n > MAX_PATH) ? std::string() : Utf8(buf);
}

bool Win32Platform::QueryDiskFree(const std::string& root, DiskSpace* out) {
  DWORD spc = 0, bps = 0, free_clusters = 0, total = 0;
  std::wstring w = Wide(root);
  if (!GetDiskFreeSpaceW(root.empty() ? nullptr : w.c_str(), &spc, &bps, &free_clusters, &total)) return false;
  out->sectors_per_cluster = spc;
  out->bytes_per_sector = bps;
  out->free_clusters = free_clusters;
  return true;
}

std::string Win32Platform::FileVersion(const std::string& path) {
  std::wstring w = Wide(path);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(w.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(w.c_str(), 0, size, data.data())) return "";
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || info == nullptr) return "";
  char text[64];
  snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(info->dwFileVersionMS)),
           static_cast<unsigned long>(LOWORD(info->dwFileVersionMS)),
           static_cast<unsigned long>(HIWORD(info->dwFileVersionLS)),
           static_cast<unsigned long>(LOWORD(info->dwFileVersionLS)));
  return text;
}

bool Win32Platform::IsNtLine() {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  return GetVersionExW(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

unsigned Win32Platform::OsMajorVersion() {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  return GetVersionExW(&v) ? v.dwMajorVersion : 0;
}

int Win32Platform::HttpGet(const std::string& url, std::vector<unsigned char>* body) {
  HINTERNET net = InternetOpenW(L"QZAU", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (net == nullptr) return -1;
  int status = -1;
  HINTERNET req = InternetOpenUrlW(net, Wide(url).c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0);
  if (req != nullptr) {
    DWORD code = 0, len = sizeof code;
    if (HttpQueryInfoW(req, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &len, nullptr)) {
      status = static_cast<int>(code);
    }
    BYTE buf[8192];
    DWORD got = 0;
    while (InternetReadFile(req, buf, sizeof buf, &got) && got > 0) body->insert(body->end(), buf, buf + got);
    InternetCloseHandle(req);
  }
  InternetCloseHandle(net);
  return status;
}

bool Win32Platform::ShellStart(const std::string& verb, const std::string& file, const std::string& params,
                               const std::string& directory, int show) {
  std::wstring v = Wide(verb), f = Wide(file), p = Wide(params), d = Wide(directory);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpVerb = v.empty() ? nullptr : v.c_str();
  info.lpFile = f.c_str();
  info.lpParameters = p.empty() ? nullptr : p.c_str();
  info.lpDirectory = d.empty() ? nullptr : d.c_str();
  info.nShow = show;
  return ShellExecuteExW(&info) != 0;
}

std::string Win32Platform::TokenUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  std::string result;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size > 0) {
    std::vector<BYTE> data(size);
    if (GetTokenInformation(token, TokenUser, data.data(), size, &size)) {
      wchar_t* text = nullptr;
      if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(data.data())->User.Sid, &text)) {
        result = Utf8(text);
        LocalFree(text);
      }
    }
  }
  CloseHandle(token);
  return result;
}

bool Win32Platform::VerifyTrust(const std::wstring& path, HANDLE file) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG rc = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return rc == ERROR_SUCCESS;
}

RegisterOutcome Win32Platform::RegisterComLibrary(const std::string& path, hresult* hr_out) {
  std::wstring w = Wide(path);
  // Held open without sharing for writing or deletion from the check to the
  // load: the file verified is the file that runs.
  HANDLE file = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return RegisterOutcome::kNotLoadable;
  RegisterOutcome outcome = RegisterOutcome::kNotTrusted;
  try {
    if (VerifyTrust(w, file)) {
      HMODULE lib = LoadLibraryExW(w.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (lib == nullptr) {
        outcome = RegisterOutcome::kNotLoadable;
      } else {
        using Entry = HRESULT(STDAPICALLTYPE*)();
        auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(lib, "DllRegisterServer")));
        outcome = RegisterOutcome::kNoExport;
        if (entry != nullptr) {
          HRESULT hr = entry();
          if (hr_out != nullptr) *hr_out = hr;
          outcome = SUCCEEDED(hr) ? RegisterOutcome::kRegistered : RegisterOutcome::kExportFailed;
        }
        FreeLibrary(lib);
      }
    }
  } catch (...) {
    outcome = RegisterOutcome::kException;
  }
  CloseHandle(file);
  return outcome;
}

std::string Win32Platform::FileVersionText(const std::string& path) {
  std::wstring w = Wide(path);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(w.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(w.c_str(), 0, size, data.data())) return "";
  struct Translation {
    WORD language, code_page;
  };
  Translation* list = nullptr;
  UINT bytes = 0;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&list), &bytes) ||
      list == nullptr)
    return "";
  for (UINT i = 0; i < bytes / sizeof(Translation); ++i) {
    wchar_t key[64];
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", list[i].language, list[i].code_page);
    wchar_t* text = nullptr;
    UINT chars = 0;
    if (VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&text), &chars) && text != nullptr && chars > 0 &&
        text[0] != L'\0')
      return Utf8(text);
  }
  return "";
}

std::string Win32Platform::AnsiToUtf8(const std::string& bytes) {
  if (bytes.empty()) return "";
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return bytes;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return Utf8(wide.c_str());
}

bool Win32Platform::LastWriteTimeUtc(const std::string& path, FileTimeUtc* out) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME written{};
  SYSTEMTIME t{};
  bool ok = GetFileTime(h, nullptr, nullptr, &written) && FileTimeToSystemTime(&written, &t);
  CloseHandle(h);
  if (!ok) return false;
  *out = FileTimeUtc{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  return true;
}

bool Win32Platform::ShellStartAndWait(const std::string& verb, const std::string& file, const std::string& params,
                                      const std::string& directory, int show) {
  std::wstring v = Wide(verb), f = Wide(file), p = Wide(params), d = Wide(directory);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = v.empty() ? nullptr : v.c_str();
  info.lpFile = f.c_str();
  info.lpParameters = p.empty() ? nullptr : p.c_str();
  info.lpDirectory = d.empty() ? nullptr : d.c_str();
  info.nShow = show;
  if (!ShellExecuteExW(&info)) return false;
  if (info.hProcess != nullptr) {
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
  }
  return true;
}

Win32Platform& ProcessPlatform() {
  static Win32Platform platform;
  return platform;
}

std::vector<std::string> Win32Platform::ListDirectory(const std::string& folder) {
  std::vector<std::string> names;
  std::string pattern = folder;
  if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/')) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(Wide(pattern).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::u16string n(reinterpret_cast<const char16_t*>(found.cFileName));
    if (n != u"." && n != u"..") names.push_back(ToUtf8(n));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

bool Win32Platform::AskRetry(const std::string& text, const std::string& caption) {
  return MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
}

bool Win32Platform::TokenHasAdministrators() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  bool found = false;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  if (size > 0 && AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                           0, 0, &admins)) {
    std::vector<unsigned char> buffer(size);
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    if (GetTokenInformation(token, TokenGroups, groups, size, &size)) {
      // The attributes are not looked at: a deny-only group counts.
      for (DWORD i = 0; i < groups->GroupCount && !found; ++i)
        if (EqualSid(groups->Groups[i].Sid, admins)) found = true;
    }
    FreeSid(admins);
  }
  CloseHandle(token);
  return found;
}

hresult Win32Platform::QueryProtectedMode(bool* flag) {
  HMODULE lib = LoadLibraryW(L"ieframe.dll");
  if (lib == nullptr) return kENotImpl;
  using Query = HRESULT(WINAPI*)(BOOL*);
  auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(lib, "IEIsProtectedModeProcess")));
  hresult hr = kENotImpl;
  if (query != nullptr) {
    BOOL on = FALSE;
    hr = query(&on);
    if (hr == kSOk) *flag = on != FALSE;
  }
  FreeLibrary(lib);
  return hr;
}

std::string Win32Platform::ProgramFilesFolder() {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path))) return "";
  return ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(path)));
}

namespace {

// One WinINet GET request; the handles are closed with it.
class WinInetRequest : public AuHttpRequest {
 public:
  WinInetRequest(HINTERNET inet, HINTERNET conn, HINTERNET req) : inet_(inet), conn_(conn), req_(req) {}
  ~WinInetRequest() override {
    InternetCloseHandle(req_);
    InternetCloseHandle(conn_);
    InternetCloseHandle(inet_);
  }
  WinInetRequest(const WinInetRequest&) = delete;
  WinInetRequest& operator=(const WinInetRequest&) = delete;
  bool Send() override { return HttpSendRequestW(req_, nullptr, 0, nullptr, 0) != FALSE; }
  bool QueryStatus(int* status) override {
    DWORD code = 0, len = sizeof code;
    if (!HttpQueryInfoW(req_, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &len, nullptr)) return false;
    *status = static_cast<int>(code);
    return true;
  }
  bool QueryContentLength(std::string* text) override {
    wchar_t buf[256] = {};
    DWORD len = sizeof buf - sizeof(wchar_t);
    if (!HttpQueryInfoW(req_, HTTP_QUERY_CONTENT_LENGTH, buf, &len, nullptr)) return false;
    *text = ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(buf), len / sizeof(wchar_t)));
    return true;
  }
  bool Read(unsigned char* block, std::size_t size, std::size_t* got) override {
    DWORD n = 0;
    if (!InternetReadFile(req_, block, static_cast<DWORD>(size), &n)) return false;
    *got = n;
    return true;
  }
  bool AskCredentials() override {
    return InternetErrorDlg(GetDesktopWindow(), req_, ERROR_INTERNET_INCORRECT_PASSWORD,
                            FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA |
                                FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS,
                            nullptr) == ERROR_INTERNET_FORCE_RETRY;
  }

 private:
  HINTERNET inet_, conn_, req_;
};

}  // namespace

std::unique_ptr<AuHttpRequest> Win32Platform::OpenHttpRequest(const std::string& agent, const std::string& host,
                                                              int port, const std::string& object_path, bool tls,
                                                              HttpOpenFailure* failure) {
  HINTERNET inet = InternetOpenW(Wide(agent).c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (inet == nullptr) {
    *failure = HttpOpenFailure::kInternet;
    return nullptr;
  }
  HINTERNET conn = InternetConnectW(inet, Wide(host).c_str(), static_cast<INTERNET_PORT>(port), L"", L"",
                                    INTERNET_SERVICE_HTTP, 0, 0);
  if (conn == nullptr) {
    InternetCloseHandle(inet);
    *failure = HttpOpenFailure::kConnect;
    return nullptr;
  }
  const wchar_t* accept[] = {L"*/*", nullptr};
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
  if (tls) flags |= INTERNET_FLAG_SECURE;
  HINTERNET req = HttpOpenRequestW(conn, L"GET", Wide(object_path).c_str(), L"HTTP/1.0", nullptr, accept, flags, 0);
  if (req == nullptr) {
    InternetCloseHandle(conn);
    InternetCloseHandle(inet);
    *failure = HttpOpenFailure::kRequest;
    return nullptr;
  }
  *failure = HttpOpenFailure::kNone;
  return std::make_unique<WinInetRequest>(inet, conn, req);
}

bool Win32Platform::VerifyCodeSignature(const std::string& path, const std::vector<unsigned char>& content) {
  std::string dot_ext;
  std::size_t sep = path.find_last_of("\\/");
  std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) dot_ext = path.substr(dot);
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, dir);
  if (n == 0 || n >= MAX_PATH || GetTempFileNameW(dir, L"qzv", 0, name) == 0) return false;
  std::wstring stub = name;
  std::wstring check = stub + Wide(dot_ext);
  bool ok = false;
  HANDLE file = CreateFileW(check.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD put = 0;
    bool written = content.empty() ||
                   (WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &put, nullptr) &&
                    put == content.size());
    if (written && FlushFileBuffers(file) && VerifyTrust(check, file)) {
      // Only the publishers the installation names ("TrustedPublishers",
      // names separated by ";"), compared without regard to case.
      std::string allowed;
      ReadRegistryString(Registry(), "HKLM", kClientKey, "TrustedPublishers", 4096, &allowed);
      std::string signer = ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(SignerName(check).c_str())));
      std::size_t from = 0;
      while (!signer.empty() && from <= allowed.size()) {
        std::size_t end = allowed.find(';', from);
        if (end == std::string::npos) end = allowed.size();
        if (EqualsNoCase(std::string_view(allowed).substr(from, end - from), signer)) ok = true;
        from = end + 1;
      }
    }
    CloseHandle(file);
    DeleteFileW(check.c_str());
  }
  DeleteFileW(stub.c_str());
  return ok;
}

std::wstring Win32Platform::SignerName(const std::wstring& path) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG msg = nullptr;
  std::wstring name;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &msg, nullptr))
    return name;
  DWORD size = 0;
  if (CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::vector<unsigned char> buffer(size);
    if (CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
      auto* info = reinterpret_cast<CMSG_SIGNER_INFO*>(buffer.data());
      CERT_INFO wanted{};
      wanted.Issuer = info->Issuer;
      wanted.SerialNumber = info->SerialNumber;
      PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                       CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
      if (cert != nullptr) {
        wchar_t text[256] = {};
        if (CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text, 256) > 1) name = text;
        CertFreeCertificateContext(cert);
      }
    }
  }
  CryptMsgClose(msg);
  CertCloseStore(store, 0);
  return name;
}

}  // namespace qzau::win
