#include "client/autoupdate/linux_platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/runtime/qzfileio.h"

namespace qzau {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

bool ReadOnlyMode(const struct stat& st) { return (st.st_mode & kWriteBits) == 0; }

}  // namespace

std::string LinuxPlatform::Native(const std::string& path) {
  std::string out(path);
  for (auto& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool LinuxPlatform::Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(Native(path).c_str(), &st) == 0;
}

bool LinuxPlatform::IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool LinuxPlatform::MakeDirectory(const std::string& path) { return mkdir(Native(path).c_str(), 0755) == 0; }

int LinuxPlatform::AccessWrite(const std::string& path) {
  std::string native = Native(path);
  struct stat st;
  if (stat(native.c_str(), &st) != 0 || ReadOnlyMode(st)) return -1;
  return access(native.c_str(), W_OK) == 0 ? 0 : -1;
}

bool LinuxPlatform::RemovePath(const std::string& path) {
  std::string native = Native(path);
  struct stat st;
  if (lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || ReadOnlyMode(st)) return false;
  return unlink(native.c_str()) == 0;
}

bool LinuxPlatform::RenameFile(const std::string& from, const std::string& to) {
  return renameat2(AT_FDCWD, Native(from).c_str(), AT_FDCWD, Native(to).c_str(), RENAME_NOREPLACE) == 0;
}

std::uint32_t LinuxPlatform::FileAttributes(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(Native(path).c_str(), &st) != 0) return kAttrInvalid;
  std::uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
  if (ReadOnlyMode(st)) attributes |= kAttrReadOnly;
  return attributes == 0 ? kAttrNormal : attributes;
}

bool LinuxPlatform::SetAttributes(const std::string& path, std::uint32_t attributes) {
  std::string native = Native(path);
  struct stat st;
  if (stat(native.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & kAttrReadOnly) ? (mode & ~kWriteBits) : (mode | S_IWUSR);
  return chmod(native.c_str(), mode) == 0;
}

void* LinuxPlatform::OpenForWrite(const std::string& path) {
  std::string native = Native(path);
  struct stat st;
  // A read-only file is not truncated.
  if (stat(native.c_str(), &st) == 0 && ReadOnlyMode(st)) return nullptr;
  return std::fopen(native.c_str(), "wb");
}

std::size_t LinuxPlatform::WriteOpen(void* handle, const void* data, std::size_t n) {
  if (handle == nullptr || n == 0) return 0;
  return QZFileWrite(static_cast<std::FILE*>(handle), data, n) ? n : 0;
}

void LinuxPlatform::CloseOpen(void* handle) {
  if (handle != nullptr) std::fclose(static_cast<std::FILE*>(handle));
}

std::vector<std::string> LinuxPlatform::ListDirectory(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(Native(folder).c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return names;
}

bool LinuxPlatform::ReadWholeFile(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(Native(path).c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) out->append(block, got);
  bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool LinuxPlatform::AppendText(const std::string& path, const std::string& text) {
  // Never creates the file: only one that exists receives lines.
  int fd = open(Native(path).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = QZWriteFull(fd, text.data(), text.size());
  close(fd);
  return ok;
}

std::string LinuxPlatform::TempPath() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

bool LinuxPlatform::QueryDiskFree(const std::string& root, DiskSpace* out) {
  struct statvfs vfs;
  if (statvfs(root.empty() ? "." : Native(root).c_str(), &vfs) != 0) return false;
  out->sectors_per_cluster = 1;
  out->bytes_per_sector = vfs.f_frsize;
  out->free_clusters = vfs.f_bavail;
  return true;
}

bool LinuxPlatform::LastWriteTimeUtc(const std::string& path, FileTimeUtc* out) {
  struct stat st;
  if (path.empty() || stat(Native(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  struct tm t;
  if (gmtime_r(&st.st_mtime, &t) == nullptr) return false;
  *out = FileTimeUtc{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
  return true;
}

RegisterOutcome LinuxPlatform::RegisterComLibrary(const std::string& path, hresult* hr_out) {
  int fd = open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return RegisterOutcome::kNotLoadable;
  std::vector<unsigned char> content;
  unsigned char buf[65536];
  ssize_t n;
  while ((n = QZReadFull(fd, buf, sizeof buf)) > 0) {
    content.insert(content.end(), buf, buf + n);
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
  if (n < 0 || !trust_ || !trust_(path, content)) {
    close(fd);
    return RegisterOutcome::kNotTrusted;
  }
  // Loaded through the descriptor that was read: a file put in its place
  // meanwhile is not the one that runs.
  std::string through = "/proc/self/fd/" + std::to_string(fd);
  void* lib = dlopen(through.c_str(), RTLD_NOW | RTLD_LOCAL);
  close(fd);
  if (lib == nullptr) return RegisterOutcome::kNotLoadable;
  using Entry = hresult (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(lib, "DllRegisterServer"));
  RegisterOutcome outcome = RegisterOutcome::kNoExport;
  if (entry != nullptr) {
    hresult hr = entry();
    if (hr_out != nullptr) *hr_out = hr;
    outcome = Succeeded(hr) ? RegisterOutcome::kRegistered : RegisterOutcome::kExportFailed;
  }
  dlclose(lib);
  return outcome;
}

}  // namespace qzau
