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
// is the empty string.
std::uint32_t WriteDumpFile_STR(int fd, const char* pszText, std::uint32_t ulLimit);
// Embeds a whole file as a File item. QZ_NO_SUCH_FILE when it cannot be
// opened, QZ_CANNOT_GET_FILE_SIZE when its size cannot be learned,
// QZ_CANNOT_READ_FILE when it cannot be read (or ends early),
// QZ_CANNOT_WRITE_FILE on a short write.
std::uint32_t WriteDumpFile_File(int fd, const char* pszPath);
// Raw bytes; QZ_CANNOT_WRITE_FILE unless all were written.
std::uint32_t WriteDumpFile(int fd, const void* pData, std::size_t ulLength);
// Raw bytes; QZ_CANNOT_WRITE_FILE only when nothing was written.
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
