// Client of the outside PKI service: has files deciphered (or verified),
// enciphered (or signed) for a member, or deciphered and enciphered again
// (commands 80100 to 80102 over the FIFO protocol of fifo_client.h; public
// FIFO "pkipipe<port>", or "pkipipe" for port 0; private pairs
// "fifo/pkififoin..." and "fifo/pkififoout..."). One object per thread.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"
#include "server/support/fifo_client.h"

class CDConnection;

// Room of the out-file path given back (256 bytes and a terminator).
inline constexpr std::uint32_t kPKIPathSize = 257;
// Fixed fields of the requests.
inline constexpr std::uint32_t kPKIPathField = 256;
inline constexpr std::uint32_t kPKIInfoField = 1000;
// PKI type of a file that is not protected.
inline constexpr char kPKITypeNone = 'N';

class CQZSIPKI : public CQZFifoClient {
 public:
  CQZSIPKI();
  ~CQZSIPKI() override = default;

  // 80100. *pbResult, *pulPKIType 0 and pszOutFile empty first; on success
  // the service's result flag, PKI type and the deciphered file's path.
  std::uint32_t Decryption(const char* pszInFile, int bAll, int* pbResult, ULONG* pulPKIType, char* pszOutFile);
  // 80101: the file deciphered and enciphered again for the member.
  std::uint32_t DecryptionAndEncryption(CDConnection* pConn, const char* pszUserID, const char* pszInFile,
                                        char* pszOutFile);
  // 80102: the file enciphered or signed for the member with the PKI type.
  std::uint32_t Encryption(CDConnection* pConn, const char* pszUserID, const char* pszInFile, char bPKIType,
                           char* pszOutFile);

  static const FifoServiceNames& Names();

 private:
  std::uint32_t Exchange(std::uint32_t ulCommand, const char* pszPKIInfo, const char* pszInFile, char bPKIType,
                         char* pszOutFile);
};
