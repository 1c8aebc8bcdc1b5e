// Data received from an outside service (a web-service reply, an external
// system's returned file) stored as a new or replaced process attachment,
// inside the caller's transaction.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/login/qzsipki.h"
#include "server/support/file_store.h"
#include "server/support/settings.h"

namespace {

// Longest attachment name and received file path taken.
constexpr std::size_t kMaxReceivedName = 256;
// Digits of an attachment index (ten are refused).
constexpr std::size_t kMaxIndexDigits = 9;

// Advanced once for each new name, so two names made in one second differ.
std::atomic<ULONG> ulNo{0};

using qzeng::data::FDataText;

}  // namespace

// The reserved word selects the target: "[.xml]" creates an attachment with that extension, while
// "[2]" replaces the body of the third existing one. Both paths first bring the data into a file,
// then compress it. Database and file steps are not undone here on failure, so the caller has to
// treat a nonzero code as a reason to roll back its transaction.
std::uint32_t CQZEng::wSetReceivedDataToAttFile(ULONG ulProcID, ULONG ulActSeq, char* szReservedWord,
                                                char* szReceivedData, ULONG ulReceivedDataSize, UWORD uwIsFile) {
  QZENG_TRACE(ulProcID, "wSetReceivedDataToAttFile() START\n");
  std::uint32_t rc = 0;
  // Every return after this point goes through done(), which keeps the END trace paired with
  // START.
  auto done = [&](std::uint32_t code) {
    QZENG_TRACE(ulProcID, "wSetReceivedDataToAttFile() = %d END\n", static_cast<int>(code));
    return code;
  };
  // May be called with a null reserved word, which is why the log line substitutes an empty
  // string.
  auto invalid = [&]() {
    xERREX(__FILE__, __LINE__, ulProcID, "szReservedWord = [%s]\n", szReservedWord != nullptr ? szReservedWord : "");
    xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", static_cast<int>(QZ_INVALID_VALUE), "QZ_INVALID_VALUE");
    return done(QZ_INVALID_VALUE);
  };

  // 1. The bracketed part of the reserved word.
  const char* open = szReservedWord != nullptr ? std::strchr(szReservedWord, '[') : nullptr;
  if (open == nullptr) return invalid();
  const char* inside = open + 1;
  const bool isNew = *inside == '.';
  // Guarantees at least one digit for the index parsing in step 5, so an empty index cannot be
  // read as 0.
  if (!isNew && !std::isdigit(static_cast<unsigned char>(*inside))) return invalid();

  // 2. The name of a new attachment: "Recv_<seconds>_<n>" and the extension.
  std::string name;
  if (isNew) {
    const char* close = std::strchr(inside, ']');
    // The range starts at the dot and stops before the bracket, so "[.xml]" gives ".xml". Without
    // a closing bracket the rest of the word is taken.
    const std::string ext = close != nullptr ? std::string(inside, close) : std::string(inside);
    char head[64];
    // The text is at most 46 characters even with two 20-digit numbers, so head cannot truncate
    // it. fetch_add() returns the value before the increment, so the first name in a process ends
    // in _0 and concurrent calls get different numbers.
    std::snprintf(head, sizeof head, "Recv_%lu_%lu", static_cast<unsigned long>(std::time(nullptr)),
                  static_cast<unsigned long>(ulNo.fetch_add(1)));
    name = head + ext;
    if (name.size() > kMaxReceivedName) {
      xERREX(__FILE__, __LINE__, ulProcID, "attachment name of %lu characters\n",
             static_cast<unsigned long>(name.size()));
      return invalid();
    }
  }

  // 3. The received data in a file.
  char received[QZ_PATH_BUFFER_SIZE] = "";
  // The size before any enciphering or compression; this is what the attachment row records, not
  // the length of the stored file.
  ULONG size = 0;
  // Only the value 1 makes szReceivedData a path, and ulReceivedDataSize is then ignored in favour
  // of the size on disk. Any other value means the buffer holds the data itself.
  if (uwIsFile == 1) {
    if (szReceivedData == nullptr || std::strlen(szReceivedData) > kMaxReceivedName) {
      xERREX(__FILE__, __LINE__, ulProcID, "received file path over %lu characters\n",
             static_cast<unsigned long>(kMaxReceivedName));
      return invalid();
    }
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path through ec instead of throwing,
    // so the method can return its own code.
    const auto bytes = std::filesystem::file_size(szReceivedData, ec);
    if (ec) {
      xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", static_cast<int>(QZ_NO_SUCH_FILE), "QZ_NO_SUCH_FILE");
      xERREX(__FILE__, __LINE__, ulProcID, "szReceivedData = %s\n", szReceivedData);
      return done(QZ_NO_SUCH_FILE);
    }
    // Done only once the size could be read, so a path that does not exist is never registered.
    if ((rc = InsertDeleteFileName(QZ_DELTYPE_ALWAYS, szReceivedData)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "CEMisc::InsertDeleteFileName() = %d\n", static_cast<int>(rc));
      return done(rc);
    }
    std::snprintf(received, sizeof received, "%s", szReceivedData);
    size = static_cast<ULONG>(bytes);
  } else {
    // A null buffer is accepted with size 0 and produces an empty file; with any other size there
    // would be nothing to read from.
    if (szReceivedData == nullptr && ulReceivedDataSize != 0) return invalid();
    if ((rc = GetTempFileName(received, QZ_DELTYPE_ALWAYS)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "CEMisc::GetTempFileName() = %d\n", static_cast<int>(rc));
      return done(rc);
    }
    if ((rc = qxWriteToFileByName(received, szReceivedData != nullptr ? szReceivedData : "", ulReceivedDataSize, 0)) !=
        0) {
      xERREX(__FILE__, __LINE__, ulProcID, "qxWriteToFileByName() = %d\n", static_cast<int>(rc));
      return done(rc);
    }
    size = ulReceivedDataSize;
  }

  char packed[QZ_PATH_BUFFER_SIZE] = "";
  // Fills packed with a fresh temporary name and writes the compressed copy there, so packed is
  // usable only after this has returned 0. The source file is passed separately and can be the
  // received or the sealed one.
  auto compress = [&](const char* source) {
    std::uint32_t r = GetTempFileName(packed, QZ_DELTYPE_ALWAYS);
    if (r != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "CEMisc::GetTempFileName() = %d\n", static_cast<int>(r));
    } else if ((r = file_compress(source, packed)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "file_compress() = %d\n", static_cast<int>(r));
    }
    return r;
  };

  if (isNew) {
    // 4. A new attachment row and its compressed body.
    CEData att(this, "Attach");
    if ((rc = att.CreateBlankRSet()) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataAttach->CreateBlankRSet() = %d\n", static_cast<int>(rc));
      return done(rc);
    }
    // The row is built in att only; wAttachManage() below receives it together with the file. The
    // generated name is passed for both name arguments.
    rc = wAddAttachRecord(&att, 0, 'G', 'C', 'N', 'N', 'N', "", "", "", ulActSeq, 0, GetSvrTime(), "0000000000", size,
                          name.c_str(), name.c_str(), "", "", "");
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "wAddAttachRecord() = %d\n", static_cast<int>(rc));
      return done(rc);
    }
    if ((rc = compress(received)) != 0) return done(rc);
    VY_WFILE file;
    // Zeroing the structure first leaves the fields not set below with a defined value.
    std::memset(&file, 0, sizeof file);
    file.eFileType = eAttach_File;
    file.ulFileID = 0;
    std::snprintf(file.szFileName, sizeof file.szFileName, "%s", packed);
    // The row count of 1 matches the single file entry; this call is the last step for a new
    // attachment, so its code is the result.
    if ((rc = wAttachManage(ulProcID, ulActSeq, "0000000000", &att, 1, &file, 0)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "wAttachManage() = %d\n", static_cast<int>(rc));
    }
    return done(rc);
  }

  // 5. An existing attachment by its index.
  CEData* att = nullptr;
  // Success without a usable record set is reported as QZ_DB_NO_RECORD, so rc is never 0 on this
  // return. The pointer is not released here on any path.
  if ((rc = wGetAttachRS(ulProcID, &att)) != 0 || att == nullptr || att->GetDRecordSet() == nullptr) {
    if (rc == 0) rc = QZ_DB_NO_RECORD;
    xERREX(__FILE__, __LINE__, ulProcID, "wGetAttachRS() = %d\n", static_cast<int>(rc));
    return done(rc);
  }
  std::string digits;
  // Collects up to ten digits, one more than allowed, so that the test below can tell an overlong
  // index from a valid one. "[12]" gives 12; "[0000000012]" is refused for its length although its
  // value is small. Nine digits reach at most 999999999, which fits a 32-bit ULONG.
  for (const char* p = inside; std::isdigit(static_cast<unsigned char>(*p)) && digits.size() <= kMaxIndexDigits; ++p) {
    digits += *p;
  }
  if (digits.size() > kMaxIndexDigits) {
    xERREX(__FILE__, __LINE__, ulProcID, "%d = %s\n", static_cast<int>(QZ_ERROR_NOT_VALID_CHAR),
           "QZ_ERROR_NOT_VALID_CHAR");
    xERREX(__FILE__, __LINE__, ulProcID, "%s[%s]\n", szReservedWord, digits.c_str());
    return done(QZ_ERROR_NOT_VALID_CHAR);
  }
  const ULONG index = static_cast<ULONG>(std::strtoul(digits.c_str(), nullptr, 10));
  CDRecordSet* rs = att->GetDRecordSet();
  rs->SetNavigateMode(0);
  const ULONG count = rs->GetRecordCount();
  // The index counts from 0 while Move() is given a position counted from 1. With three rows,
  // "[2]" becomes Move(3) and "[3]" is refused.
  if (index >= count) {
    xERREX(__FILE__, __LINE__, ulProcID, "ulAttIndx(%d) > RecordCnt(%d)\n", static_cast<int>(index),
           static_cast<int>(count));
    return done(QZ_NO_SUCH_ENTRY);
  }
  if ((rc = rs->Move(index + 1)) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataAttach->GetDRecordSet()->Move() = %d\n", static_cast<int>(rc));
    return done(rc);
  }
  // The new size is written to the row before the stored file is replaced. If a later step fails,
  // the row and the file disagree until the caller's transaction is rolled back.
  if ((rc = att->FillData("AttachSize", std::to_string(size).c_str(), 1)) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataAttach->FillData(AttachSize) = %d\n", static_cast<int>(rc));
    return done(rc);
  }
  std::string seq, pkiType;
  // Both values come from the row Move() selected. AttachSeq identifies the stored file, whereas
  // the index is only a position in the record set.
  if ((rc = FDataText(*att, "AttachSeq", &seq)) != 0 || (rc = FDataText(*att, "PKIType", &pkiType)) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataAttach->GetFData() = %d\n", static_cast<int>(rc));
    return done(rc);
  }
  if ((rc = att->DBSync(1)) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "lpcEDataAttach->DBSync() = %d\n", static_cast<int>(rc));
    return done(rc);
  }
  // A protected attachment keeps its protection: the PKI service enciphers
  // or signs the received data with the attachment's PKI type.
  char sealed[kPKIPathSize] = "";
  // All conditions must hold: PKI in use on the server, file-level features on, and a PKI type
  // other than 'N'. Only the first letter of the type counts. Otherwise sealed stays empty and the
  // received file is used.
  if (CheckServerUsePKI() && UseFileLevelPKIFeatures() && !pkiType.empty() && pkiType[0] != 'N') {
    CQZSIPKI pki;
    if ((rc = pki.Encryption(this, "0000000000", received, pkiType[0], sealed)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "CQZSIPKI::Encryption() = %d\n", static_cast<int>(rc));
      return done(rc);
    }
    if (sealed[0] == '\0') {
      // Never the plain data in place of a protected body.
      rc = QZ_NO_SUCH_FILE;
      xERREX(__FILE__, __LINE__, ulProcID, "CQZSIPKI::Encryption() gave no file = %d\n", static_cast<int>(rc));
      return done(rc);
    }
    // The sealed file is an intermediate result, because only its compressed copy is stored, so it
    // is registered with the same deletion type as the temporary files.
    if ((rc = InsertDeleteFileName(QZ_DELTYPE_ALWAYS, sealed)) != 0) {
      xERREX(__FILE__, __LINE__, ulProcID, "CEMisc::InsertDeleteFileName() = %d\n", static_cast<int>(rc));
      return done(rc);
    }
  }
  // Enciphering comes before compression, so a reader of the stored file has to decompress first
  // and then undo the protection.
  if ((rc = compress(sealed[0] != '\0' ? sealed : received)) != 0) return done(rc);
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(eAttach_File, GetSvrID(), ulProcID, std::strtoul(seq.c_str(), nullptr, 10), path);
  // Replacing the stored file comes last, so a failure in sealing or compressing leaves the
  // existing body untouched.
  if ((rc = CopyFileAndBackup(packed, path)) != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "CEMisc::CopyFileAndBackup() = %d\n", static_cast<int>(rc));
  }
  return done(rc);
}
