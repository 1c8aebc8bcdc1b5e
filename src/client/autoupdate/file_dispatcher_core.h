// The file operations of the file dispatcher (the object of qzauut), over
// the platform interface. It holds no state between calls but the table of
// the files it has opened: FileOpen hands out an index into that table (a
// 32-bit number that means nothing outside this object), never a pointer,
// and an unknown or closed index does nothing.
//
// It acts only on paths inside the client's home and binary directories,
// which it reads itself from the registry (HKLM "SOFTWARE\Pellavine\Corvane"
// "InstallDir" and "BinDir"), taken apart at "\" and "/" and refused when a
// part is "." or "..", ends in a dot or a space, or holds a ":" past a drive
// letter: the object may run elevated and must not write, delete or rename
// anything else for its caller. A refused path gets the method's failure
// answer. RegisterComDll registers a library only when the platform has
// verified its signature right before loading it, on the file it loads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/autoupdate/au_platform.h"

namespace qzau {

class FileDispatcherCore {
 public:
  explicit FileDispatcherCore(AuPlatform& platform);
  ~FileDispatcherCore();  // closes what is still open
  FileDispatcherCore(const FileDispatcherCore&) = delete;
  FileDispatcherCore& operator=(const FileDispatcherCore&) = delete;

  // The path followed by ".vy_temp_backup_module" and the smallest free n;
  // "" when the file is missing or the rename failed. S_OK.
  hresult RenameOldVersion(const std::u16string& file, std::u16string* old_name);
  // S_OK when deleted, S_FALSE when not.
  hresult RemoveFile(const std::u16string& path);
  // Creates or truncates for writing; *fp the index, 0 when it cannot. S_OK.
  hresult FileOpen(const std::u16string& path, std::int32_t* fp);
  // S_OK; 0, an unknown or a closed index does nothing.
  hresult FileClose(std::int32_t fp);
  // Writes datacount items of bytesize bytes of the stream's content (null:
  // not a stream, E_INVALIDARG), never more than the content holds;
  // *writecnt the items written. S_OK.
  hresult FileWrite(const std::vector<unsigned char>* content, std::int32_t bytesize, std::int32_t datacount,
                    std::int32_t fp, std::int32_t* writecnt);
  // kAttrInvalid when missing or refused. S_OK.
  hresult GetAttributes(const std::u16string& path, std::uint32_t* attributes);
  // S_OK when set, S_FALSE when not.
  hresult SetAttributes(const std::u16string& path, std::uint32_t attributes);
  // *registered 1 when the library verified, loaded and its
  // "DllRegisterServer" succeeded, else 0. S_OK.
  hresult RegisterComDll(const std::u16string& path, std::int32_t* registered);
  // S_OK when renamed; kRenameFailed when not (the destination exists, the
  // source is missing, a path is refused).
  hresult FileRename(const std::u16string& from, const std::u16string& to);

  // The path in the platform's form when it lies inside the client's
  // directories, else "".
  std::string Allowed(const std::u16string& path);
  // Number of files open (for the tests and the object's release).
  std::size_t OpenCount() const { return open_.size(); }

 private:
  AuPlatform& platform_;
  std::map<std::int32_t, void*> open_;
  std::int32_t next_ = 1;
};

// Whether path lies strictly inside dir (both taken apart at "\" and "/"),
// with the part rules above; names compared without regard to case when
// ignore_case.
bool PathInside(const std::string& path, const std::string& dir, bool ignore_case);

}  // namespace qzau
