// Dump files of forwarded requests: the inputs of a command that one server
// hands to another travel as a small sequential file of items, read back by
// the receiver in the order they were written. The answer travels back the
// same way.
//
// Items, with nothing between them and no header, count or type tags
// (numbers unsigned, most significant byte first):
//   SBYTE   1 byte
//   ULONG   4 bytes
//   LPSBYTE ULONG n, then n bytes of text without terminator (null and ""
//           are the ULONG 0 alone)
//   File    ULONG size, then size bytes of the file's content
// This differs from the older typed dump-file items (their File item carries
// an extra ULONG); the two are not interchangeable.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/runtime/qztypes.h"

class CDUMPFILE {
 public:
  // uwUseServerTemp 1: temporary names from the server temporary files,
  // 0: from the client temporary files. Prefix "_qzxmlut" either way.
  explicit CDUMPFILE(UWORD uwUseServerTemp);
  // Closes the stream; removes the file when this object created it.
  ~CDUMPFILE();
  CDUMPFILE(const CDUMPFILE&) = delete;
  CDUMPFILE& operator=(const CDUMPFILE&) = delete;

  // Creates a new dump file under a fresh temporary name, for writing and
  // reading. QZ_CANNOT_OPEN_FILE when already open or creation fails.
  std::uint32_t Open();
  // Opens an existing dump file for reading; it is never removed by this
  // object. QZ_CANNOT_OPEN_FILE when already open or it cannot be opened.
  std::uint32_t Open(const char* szFileName);
  // Closes the stream (the file stays); QZ_CANNOT_CLOSE_FILE when not open
  // or when the close fails. After a failed item, the failure kept is
  // returned and the file this object made is removed.
  std::uint32_t Close();
  // Path of the file this object created; "" otherwise.
  const char* GetDumpFileName() const { return m_szFileName; }

  // Writers: QZ_CANNOT_WRITE_FILE when not open or the stream refuses bytes.
  // An item that fails once bytes of it may be in the file is kept: later
  // items write nothing and return it, and Close returns it. An item refused
  // before anything of it is written leaves the file as it was.
  std::uint32_t WriteSBYTE(char cValue);
  std::uint32_t WriteULONG(ULONG ulValue);
  std::uint32_t WriteLPSBYTE(const char* lpszValue);
  // A file item of the named file. QZ_CANNOT_OPEN_FILE when it is missing or
  // unreadable (nothing written), QZ_INVALID_VALUE when it is 4 GiB or more,
  // QZ_CANNOT_READ_FILE when it ends early or fails (the item is incomplete).
  std::uint32_t WriteFile(const char* szFileName);

  // Readers: QZ_CANNOT_WRITE_FILE when not open (as the writers),
  // QZ_CANNOT_READ_FILE when the file ends inside the item.
  std::uint32_t ReadSBYTE(char* pcValue);
  std::uint32_t ReadULONG(ULONG* pulValue);
  // A string item into lpszBuffer of ulCapacity bytes, terminated. A stored
  // text that does not fit (n >= ulCapacity) gives QZ_INVALID_VALUE, the
  // buffer holds "" and nothing more is read.
  std::uint32_t ReadLPSBYTE(char* lpszBuffer, ULONG ulCapacity);
  // Extracts a file item into a new temporary file whose path is written into
  // szFileName (257 bytes); the file belongs to the caller, also when the
  // result is QZ_CANNOT_READ_FILE (a cut dump file). QZ_CANNOT_READ_FILE when
  // not open, QZ_CANNOT_OPEN_FILE when the output cannot be created.
  std::uint32_t ReadFile(char* szFileName);
  // True when no byte follows the items read so far (or nothing is open):
  // a reader of a request that may end after its fixed items.
  bool AtEnd();

 private:
  std::uint32_t TempName(char* pszName) const;
  // Keeps rc (when not 0) as the file's failure; returns rc.
  std::uint32_t Keep(std::uint32_t rc);

  UWORD m_uwUseServerTemp;
  std::FILE* m_fp = nullptr;
  char m_szFileName[257] = {};
  std::uint32_t m_ulWriteError = 0;
  bool m_bWriting = false;  // the stream is the file this object made
};
