#include "server/login/qzsipki.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "common/runtime/qzerror.h"
#include "server/login/pki_data.h"
#include "server/support/qzlog.h"

namespace {

std::atomic<ULONG> g_ulPKICounter{0};

constexpr std::uint32_t kDecryption = 80100;
constexpr std::uint32_t kDecryptionAndEncryption = 80101;
constexpr std::uint32_t kEncryption = 80102;

// A path in its fixed 256-byte field; false when it does not fit 255
// characters (a cut path would name another file).
bool PathField(const char* pszPath, char* field) {
  std::memset(field, 0, kPKIPathField);
  if (pszPath == nullptr) return true;
  const std::size_t n = std::strlen(pszPath);
  if (n >= kPKIPathField) return false;
  std::memcpy(field, pszPath, n);
  return true;
}

std::uint32_t Exception() {
  xERR(__FILE__, __LINE__, "Unhandled exception err. (%d)\n", QZ_ERROR_QZSPKI_EXCEPTION);
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_QZSPKI_EXCEPTION, "QZ_ERROR_QZSPKI_EXCEPTION");
  return QZ_ERROR_QZSPKI_EXCEPTION;
}

}  // namespace

const FifoServiceNames& CQZSIPKI::Names() {
  static const FifoServiceNames names = {"pkififoin",    "pkififoout",    "pkipipe", false,
                                         GetPKIPipePort, &g_ulPKICounter, "_DEBUG_QZSIPKI"};
  return names;
}

CQZSIPKI::CQZSIPKI() : CQZFifoClient(Names()) {}

std::uint32_t CQZSIPKI::Decryption(const char* pszInFile, int bAll, int* pbResult, ULONG* pulPKIType,
                                   char* pszOutFile) {
  if (pbResult == nullptr || pulPKIType == nullptr || pszOutFile == nullptr) return QZ_ERROR_INVALID_PARAM;
  *pbResult = 0;
  *pulPKIType = 0;
  pszOutFile[0] = '\0';
  if (fDebug) xDBG(1, __FILE__, __LINE__, "Decryption() START\n");
  std::uint32_t rc = 0;
  try {
    char inField[kPKIPathField];
    if (!PathField(pszInFile, inField)) {
      xERR(__FILE__, __LINE__, "WriteData_STR(InFile) err. (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    rc = OpenPool();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "OpenPool() err. (%d)\n", static_cast<int>(rc));
    } else {
      char command[8];
      std::snprintf(command, sizeof command, "%5u", kDecryption);
      if ((rc = WriteData_STR(command, 5)) != 0) {
        xERR(__FILE__, __LINE__, "WriteData_STR(Command) err. (%d)\n", static_cast<int>(rc));
      } else if ((rc = WriteData_STR(inField, kPKIPathField)) != 0) {
        xERR(__FILE__, __LINE__, "WriteData_STR(InFile) err. (%d)\n", static_cast<int>(rc));
      } else if ((rc = WriteData_ULONG(static_cast<std::uint32_t>(bAll))) != 0) {
        xERR(__FILE__, __LINE__, "WriteData_ULONG(bAll) err. (%d)\n", static_cast<int>(rc));
      } else if ((rc = IsReturnOK()) != 0) {
        xERR(__FILE__, __LINE__, "IsReturnOK() err. (%d)\n", static_cast<int>(rc));
      } else {
        std::uint32_t result = 0, type = 0;
        char out[kPKIPathSize];
        if ((rc = ReadData_ULONG(&result)) != 0) {
          xERR(__FILE__, __LINE__, "ReadData_ULONG(bResult) err. (%d)\n", static_cast<int>(rc));
        } else if ((rc = ReadData_ULONG(&type)) != 0) {
          xERR(__FILE__, __LINE__, "ReadData_ULONG(PKIType) err. (%d)\n", static_cast<int>(rc));
        } else if ((rc = ReadData_STR(out, kPKIPathField)) != 0) {
          xERR(__FILE__, __LINE__, "ReadData_STR(OutFile) err. (%d)\n", static_cast<int>(rc));
        } else {
          out[kPKIPathField] = '\0';
          *pbResult = static_cast<int>(result);
          *pulPKIType = type;
          std::snprintf(pszOutFile, kPKIPathSize, "%s", out);
          if (fDebug) xDBG(1, __FILE__, __LINE__, "ReadData_STR(OutFile) = [%s]\n", pszOutFile);
        }
      }
    }
  } catch (const std::exception&) {
    rc = Exception();
  }
  ClosePool();
  if (fDebug) xDBG(1, __FILE__, __LINE__, "Decryption() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZSIPKI::DecryptionAndEncryption(CDConnection* pConn, const char* pszUserID, const char* pszInFile,
                                                char* pszOutFile) {
  if (pszOutFile == nullptr || pszUserID == nullptr) return QZ_ERROR_INVALID_PARAM;
  pszOutFile[0] = '\0';
  if (fDebug) xDBG(1, __FILE__, __LINE__, "DecryptionAndEncryption() START\n");
  char info[kPKIInfoSize] = {};
  std::uint32_t rc = GetUserPKIInfo(pConn, pszUserID, info);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetUserPKIInfo() err. (%d)\n", static_cast<int>(rc));
  } else {
    rc = Exchange(kDecryptionAndEncryption, info, pszInFile, 0, pszOutFile);
  }
  if (fDebug) xDBG(1, __FILE__, __LINE__, "DecryptionAndEncryption() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZSIPKI::Encryption(CDConnection* pConn, const char* pszUserID, const char* pszInFile, char bPKIType,
                                   char* pszOutFile) {
  if (pszOutFile == nullptr || pszUserID == nullptr) return QZ_ERROR_INVALID_PARAM;
  pszOutFile[0] = '\0';
  if (fDebug) xDBG(1, __FILE__, __LINE__, "Encryption() START\n");
  char info[kPKIInfoSize] = {};
  std::uint32_t rc = GetUserPKIInfo(pConn, pszUserID, info);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetUserPKIInfo() err. (%d)\n", static_cast<int>(rc));
  } else {
    rc = Exchange(kEncryption, info, pszInFile, bPKIType, pszOutFile);
  }
  if (fDebug) xDBG(1, __FILE__, __LINE__, "Encryption() END = %d\n", static_cast<int>(rc));
  return rc;
}

// 80101 and 80102: PKI information (1000 bytes), in-file (256 bytes) and for
// 80102 the PKI type (1 byte); the answer is the out-file path.
std::uint32_t CQZSIPKI::Exchange(std::uint32_t ulCommand, const char* pszPKIInfo, const char* pszInFile,
                                 char bPKIType, char* pszOutFile) {
  std::uint32_t rc = 0;
  try {
    char inField[kPKIPathField];
    if (!PathField(pszInFile, inField)) {
      xERR(__FILE__, __LINE__, "WriteData_STR(szInFile) err. (%d)\n", QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    char infoField[kPKIInfoField] = {};
    std::memcpy(infoField, pszPKIInfo, strnlen(pszPKIInfo, kPKIInfoField));
    rc = OpenPool();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "OpenPool() err. (%d)\n", static_cast<int>(rc));
    } else {
      char command[8];
      std::snprintf(command, sizeof command, "%5u", ulCommand);
      if ((rc = WriteData_STR(command, 5)) != 0) {
        xERR(__FILE__, __LINE__, "WriteData_STR(szCommand) err. (%d)\n", static_cast<int>(rc));
      } else if ((rc = WriteData_STR(infoField, kPKIInfoField)) != 0) {
        xERR(__FILE__, __LINE__, "WriteData_STR(szPKIInfo) err. (%d)\n", static_cast<int>(rc));
      } else if ((rc = WriteData_STR(inField, kPKIPathField)) != 0) {
        xERR(__FILE__, __LINE__, "WriteData_STR(szInFile) err. (%d)\n", static_cast<int>(rc));
      } else if (ulCommand == kEncryption && (rc = WriteData_STR(&bPKIType, 1)) != 0) {
        xERR(__FILE__, __LINE__, "WriteData_STR(bPKIType) err. (%d)\n", static_cast<int>(rc));
      } else if ((rc = IsReturnOK()) != 0) {
        xERR(__FILE__, __LINE__, "IsReturnOK() err. (%d)\n", static_cast<int>(rc));
      } else {
        char out[kPKIPathSize];
        if ((rc = ReadData_STR(out, kPKIPathField)) != 0) {
          xERR(__FILE__, __LINE__, "ReadData_STR(szOutFile) err. (%d)\n", static_cast<int>(rc));
        } else {
          out[kPKIPathField] = '\0';
          std::snprintf(pszOutFile, kPKIPathSize, "%s", out);
          if (fDebug) xDBG(1, __FILE__, __LINE__, "ReadData_STR(szOutFile) = [%s]\n", pszOutFile);
        }
      }
    }
  } catch (const std::exception&) {
    rc = Exception();
  }
  ClosePool();
  return rc;
}
