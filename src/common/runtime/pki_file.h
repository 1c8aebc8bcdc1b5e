// PKI file container: one file holding a typed header and several embedded
// files back to back, optionally followed by a 4-byte checksum. A file that
// is not a container is accepted everywhere as a plain file (type 'N').
//
// Layout (dump-file items: 4-byte big-endian numbers, strings as a 4-byte
// length and the characters):
//   STR "Corvane PKI File", STR "Version 1.2(20001015)", ULONG PKI type
//   ('B', 'E' or 'S'), ULONG n, n x (ULONG file type, ULONG size), the files'
//   bytes, [ULONG checksum].
// Version "Version 1.0(20000415)" has no type field (type 'S'); version
// "Version 1.1(20000814)" is read like 1.2. Only 1.2 is written.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

constexpr std::uint32_t QZ_PKI_TYPE_B = 'B';
constexpr std::uint32_t QZ_PKI_TYPE_E = 'E';
constexpr std::uint32_t QZ_PKI_TYPE_S = 'S';
constexpr std::uint32_t QZ_PKI_TYPE_NONE = 'N';

typedef struct _PKIFILES {
  std::uint32_t ulFileType;
  std::uint32_t ulFileSize;
  char szFileName[257];
} PKIFILES, *LPPKIFILES;

// Results: 0; 1000 cannot create; 1001 cannot open or already open; 1002 read
// failed or ended early; 1003 write failed or short; 1005 size of a file to
// attach unknown; 1225 wrong state or value; 1307 unknown version; 2000 no
// memory. Errors are returned, never logged.
class CQZPkiFile {
 public:
  CQZPkiFile();
  // Opens the path; the result is not reported (ask GetPkiType).
  explicit CQZPkiFile(const char* pszFileName);
  // Sets the PKI type for writing.
  explicit CQZPkiFile(std::uint32_t ulPkiType);
  virtual ~CQZPkiFile();
  CQZPkiFile(const CQZPkiFile&) = delete;
  CQZPkiFile& operator=(const CQZPkiFile&) = delete;

  // Takes 'B', 'E' or 'S'; other values leave the type unchanged.
  void SetPkiType(std::uint32_t ulPkiType);
  // 'N' for a plain file or before anything was read.
  std::uint32_t GetPkiType() const { return m_ulPkiType; }

  // Adds an entry: the file's current size is recorded (path up to 256 characters).
  std::uint32_t Attach(std::uint32_t ulFileType, const char* pszFileName);
  // Create, WriteHeader, WriteFiles, Close; a failure removes the partial
  // container. The entry list is empty afterwards.
  std::uint32_t Save(const char* pszFileName);
  std::uint32_t Create(const char* pszFileName);
  std::uint32_t WriteHeader();
  std::uint32_t WriteFiles();

  std::uint32_t Open(const char* pszFileName);
  std::uint32_t ReadHeader();
  // Copies the first entry of the type into pszFileName; for a plain file the
  // container's own path is copied into pszFileName (257 bytes) instead.
  std::uint32_t GetFile(std::uint32_t ulFileType, char* pszFileName);
  // Reads the checksum after the last embedded file and writes everything
  // before it to "<path>.chk".
  std::uint32_t SplitCheckSum(std::uint32_t* pulCheckSum);
  // Appends the checksum to the recorded path; the container must be closed.
  std::uint32_t MergeCheckSum(std::uint32_t ulCheckSum);
  std::uint32_t Close();
  // Deletes the file at the recorded path: 0 or -1.
  int Remove();

  static long GetFileLength(int fd);
  static long GetFileLength(const char* pszFileName);

  int m_fid = -1;
  std::uint32_t m_ulFileCount = 0;
  std::uint32_t m_ulHeaderSize = 0;
  char m_szFileName[257] = "";
  char m_szVersion[10] = "";
  std::uint32_t m_ulPkiType = QZ_PKI_TYPE_NONE;
  bool m_bPkiFile = false;
  LPPKIFILES m_pFiles = nullptr;

 private:
  void FreeEntries();
  // Copies ulSize bytes from the current position of fdIn to fdOut.
  static std::uint32_t CopyBytes(int fdIn, int fdOut, std::uint64_t ulSize);
};
