// Sequential binary files of typed items written and read through a plain
// file descriptor. A writer puts items one after another, a reader takes the
// same items in the same order; the file has no header, count or type tags.
//
// Items on disk (numbers unsigned, most significant byte first):
//   UWORD  2 bytes
//   ULONG  4 bytes
//   STR    ULONG n, then n bytes of text without terminator
//   File   ULONG 1, ULONG size, then size bytes of the embedded file
//   raw    the bytes as they are
//
// Every function returns a result code (0 success). The descriptor stays open
// after every item operation; only DumpFile_Close closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Creates or truncates the file (read-write, mode 0644). *pFd is -1 and the
// result QZ_CANNOT_CREATE_FILE on failure.
std::uint32_t DumpFile_Create(int* pFd, const char* pszPath);
// Opens an existing file read-only. *pFd is -1 and the result
// QZ_CANNOT_OPEN_FILE on failure.
std::uint32_t DumpFile_Open(int* pFd, const char* pszPath);
// Closes the descriptor; QZ_CANNOT_CLOSE_FILE on failure.
std::uint32_t DumpFile_Close(int fd);

std::uint32_t WriteDumpFile_UWORD(int fd, std::uint16_t uwValue);
std::uint32_t WriteDumpFile_ULONG(int fd, std::uint32_t ulValue);
// Writes min(strlen(pszText), ulLimit) characters as a STR item; a null text
// is the empty string. QZ_INSUFFICIENT_MEMORY (nothing written) when the
// item's block cannot be had.
std::uint32_t WriteDumpFile_STR(int fd, const char* pszText, std::uint32_t ulLimit);
// Embeds a whole file as a File item. QZ_NO_SUCH_FILE when it cannot be
// opened, QZ_CANNOT_GET_FILE_SIZE when its size cannot be learned,
// QZ_CANNOT_READ_FILE when it cannot be read (or ends early),
// QZ_CANNOT_WRITE_FILE on a short write.
std::uint32_t WriteDumpFile_File(int fd, const char* pszPath);
// Raw bytes; QZ_CANNOT_WRITE_FILE unless all were written.
std::uint32_t WriteDumpFile(int fd, const void* pData, std::size_t ulLength);
// Raw bytes; QZ_CANNOT_WRITE_FILE unless all were written (or for size 0).
std::uint32_t WriteDumpFile_BUFFER(int fd, const void* pData, std::size_t ulSize);

std::uint32_t ReadDumpFile_UWORD(int fd, unsigned short* puwValue);
std::uint32_t ReadDumpFile_ULONG(int fd, unsigned long* pulValue);
// Reads a STR item into pszBuffer (at least ulLimit + 1 bytes) and terminates
// it. A stored length above ulLimit gives QZ_INVALID_VALUE with the file
// position just after the length.
std::uint32_t ReadDumpFile_STR(int fd, char* pszBuffer, std::uint32_t ulLimit);
// Reads a File item into a new file at pszPath (created or truncated, mode
// 0644). On failure the partial file stays; removing it is the caller's task.
std::uint32_t ReadDumpFile_File(int fd, const char* pszPath);
// Raw bytes; QZ_CANNOT_READ_FILE unless exactly ulLength bytes were read.
std::uint32_t ReadDumpFile(int fd, void* pBuffer, std::size_t ulLength);
// Raw bytes; QZ_CANNOT_READ_FILE only when the read returned nothing.
std::uint32_t ReadDumpFile_BUFFER(int fd, void* pBuffer, std::size_t ulSize);

// Packs two files into one dump file of two File items; the output is removed
// on failure.
std::uint32_t MergeFile(const char* pszInputFile1, const char* pszInputFile2,
                        const char* pszOutputFile);
// Unpacks the two File items of a dump file made by MergeFile. When the first
// item fails its output is removed; when the second fails both are.
std::uint32_t SplitFile(const char* pszInputFile, const char* pszOutputFile1,
                        const char* pszOutputFile2);

// A dump file written item by item, under the rule of every item writer:
// the first failure is kept, later items write nothing and return it, and
// Close returns it and removes the file, so that no reader ever finds a
// file with an item missing or cut. A writer destroyed before Close removes
// its file too.
class CDumpFileWriter {
 public:
  CDumpFileWriter() = default;
  ~CDumpFileWriter();
  CDumpFileWriter(const CDumpFileWriter&) = delete;
  CDumpFileWriter& operator=(const CDumpFileWriter&) = delete;

  // DumpFile_Create; QZ_CANNOT_CREATE_FILE also while a file is open.
  std::uint32_t Create(const char* pszPath);
  // The items of the functions above.
  std::uint32_t WriteUWORD(std::uint16_t uwValue);
  std::uint32_t WriteULONG(std::uint32_t ulValue);
  std::uint32_t WriteSTR(const char* pszText, std::uint32_t ulLimit);
  std::uint32_t WriteFile(const char* pszPath);
  std::uint32_t Write(const void* pData, std::size_t ulLength);
  // Closes the file: 0 and the file complete, or the first failure (of an
  // item or of the close) and no file.
  std::uint32_t Close();
  // The failure kept so far, 0 while none.
  std::uint32_t Error() const { return m_ulError; }

 private:
  template <typename F>
  std::uint32_t Item(F writeItem);

  int m_fd = -1;
  std::string m_path;
  std::uint32_t m_ulError = 0;
};
