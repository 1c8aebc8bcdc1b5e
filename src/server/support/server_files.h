// Server temporary files, directory scans and small file helpers.
//
// Temporary files lie in one of 500 bucket directories under the temporary
// root (server.ini [SERVER] TEMP, else <home>/tmp): the bucket of the calling
// thread (thread id modulo 500). Their names are
// "<prefix>_<pid>_<tid>_<counter>" in lower-case hexadecimal; the code that
// asks for a name creates, uses and deletes the file, and RemoveTimeoutTempFile
// sweeps away names beginning "_qz" that were left behind.
#pragma once

#include <cstddef>
#include <cstdint>

// Width of one slot of a name list: a zero-terminated name of at most 255
// characters. A list is one block from VyMalloc, freed by the caller with
// VyFree; slot i starts at list + i * QZ_NAME_SLOT.
constexpr unsigned long QZ_NAME_SLOT = 256;
// Buffer size of a server temporary file name.
constexpr unsigned long QZ_TEMP_NAME_SIZE = 257;

// The calling thread's temporary directory (not created).
std::uint32_t GetServerTempPath(char* szTempPath);
// A new temporary file name (prefix null or empty: "_qzsut") into a
// QZ_TEMP_NAME_SIZE buffer; the thread's directory is created, the file not.
std::uint32_t GetServerTempFileName(const char* pszPrefixString, char* pszTempFileName);
// As GetServerTempFileName, with "_" and 32 hex digits of the cryptographic
// random source after the name, for names a client is handed and must not
// be able to guess from its own. QZ_ERROR_CIPHER_FAILURE when the random
// source fails.
std::uint32_t GetServerUnguessableTempFileName(const char* pszPrefixString, char* pszTempFileName);
#ifdef QZ_FAULT_INJECTION
// Test builds only: the random digits of the names above are the given
// ones (null or empty: random again), so that a test can foresee a name.
void SetUnguessablePartForTests(const char* pszDigits);
#endif
// Deletes temporary files ("_qz..." in every bucket) whose status changed
// more than ulCheckTime seconds ago. Returns 0.
std::uint32_t RemoveTimeoutTempFile(unsigned long ulCheckTime);

// Directory scans: plain files of pszDir, optionally only names beginning
// with pszPrefix and whose text after the last '.' begins with
// pszExtention, at most ulMaxCount names when it is not 0. A directory that
// cannot be opened is created when missing and gives an empty list; a scan
// that lists nothing waits 2 seconds first (the poll interval of the queue
// directory readers). QZ_INSUFFICIENT_MEMORY when the list cannot grow.
std::uint32_t _ReadDirFile(const char* pszDir, const char* pszPrefix, const char* pszExtention,
                           char** lpNameList, unsigned long* pulCount, unsigned long ulMaxCount);
std::uint32_t ReadDirFile(const char* pszDir, char** lpNameList, unsigned long* pulCount);
std::uint32_t ReadDirFileP(const char* pszDir, const char* pszPrefix, char** lpNameList,
                           unsigned long* pulCount);
std::uint32_t ReadDirFilePE(const char* pszDir, const char* pszPrefix, const char* pszExtention,
                            char** lpNameList, unsigned long* pulCount);
std::uint32_t ReadDirFileN(const char* pszDir, char** lpNameList, unsigned long* pulCount,
                           unsigned long ulMaxCount);
std::uint32_t ReadDirFilePN(const char* pszDir, const char* pszPrefix, char** lpNameList,
                            unsigned long* pulCount, unsigned long ulMaxCount);
// As ReadDirFileN, without the two-second pause on an empty directory: for
// a caller that waits for the directory's next entry in its own way.
std::uint32_t ReadDirFileNNoPause(const char* pszDir, char** lpNameList, unsigned long* pulCount,
                                  unsigned long ulMaxCount);
// Every entry, files and directories; QZ_CANNOT_OPEN_FILE when the
// directory cannot be opened.
std::uint32_t ReadDirAll(const char* szDir, char** item, unsigned long* count);
// Every plain file of the tree, names below subdirectories as "sub/name".
std::uint32_t ReadDirAll2(const char* szDir, char** item, unsigned long* count);
// 1 when the path exists and is a directory (a link to one counts), else 0.
// The one directory test of the programs.
int IsDir(const char* lpszPathName);

// Moves a queue file into the "error" directory beside it. A file its writer
// has not completed (first byte 'F') is left alone (QZ_ERROR_IGNORE_ERROR_CODE)
// until it was last modified more than an hour ago; it is then moved as
// "<name>.werr" and the result is also QZ_ERROR_IGNORE_ERROR_CODE. An entry
// that is not a regular file is not read and not moved (1002).
std::uint32_t MoveQueueFileToErrorDir(const char* lpszFileName);
// Seconds a queue file still being written (first byte 'F') is left alone
// after its last change.
inline constexpr long kQueueWriterGrace = 3600;

// Whole file into a new VyMalloc block one byte longer than the file, zero-
// terminated; *lppFileData stays null until success.
std::uint32_t uReadFileData(const char* szFileName, char** lppFileData,
                            unsigned long* lpFileLength);
// Creates or truncates the file and writes the text without terminator.
std::uint32_t uWriteFileData(const char* pszFileName, const char* pFileData,
                             unsigned long* lpFileLength);

// The scheduler's empty job marker files "<server>_<process>_<activity>".
std::uint32_t pushWorkingJob(unsigned short uwServerPort, const char* szSvrID,
                             unsigned long ulProcID, unsigned long ulActSeq);
std::uint32_t popWorkingJob(unsigned short uwServerPort, const char* szSvrID,
                            unsigned long ulProcID, unsigned long ulActSeq);

// Packs a gzip form file and a gzip data file into one gzip dump file of two
// file items.
std::uint32_t MergeServerFile(const char* pszInputFile1, const char* pszInputFile2,
                              const char* pszOutputFile);
// The next number of a counter file shared by processes; 0 on failure.
unsigned long fnGenerateUniqueNumber(const char* lpFile);
// 1 when the text is well-formed by the UTF-8 lead-byte scheme.
int isUTF8(const char* srcBuffer);
// A new VyMalloc copy of the text with '"', '&', '<' and '>' escaped for XML.
// An empty text returns 0 and leaves *lppResult alone.
std::uint32_t uEncodingTags(const char* szSrcStr, char** lppResult);
// Publication state to environment letter: E, O -> P; P, R, S -> O; T -> T.
std::uint32_t GetEnvironmentType(char bPublicationState, char* pbEnvironmentType);
