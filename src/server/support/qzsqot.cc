/*
 * Sends requests to the queue-transport gateway over the pipe pair of the base class and reads its
 * answers. The two enqueue calls check their arguments and share Put, the two dequeue calls share
 * Take, and the command number tells the text and file variants apart. Each request opens the
 * pool, writes the command and the transport name, reads the acknowledgement and closes the pool
 * again. Both sides depend on the exact order of the fields, so after a failed read or write the
 * exchange is abandoned and not resumed.
 */
#include "server/support/qzsqot.h"

#include <cstring>
#include <exception>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/support/qzlog.h"

namespace {

// One counter for all objects of the process, handed to the base class by address through Names().
// It is atomic because objects on different threads share it.
std::atomic<ULONG> g_ulQOTCounter{0};

// The commands go over the pipe as text of exactly five characters, so a new one must have five
// digits as well.
constexpr std::uint32_t kEnqueue = 80200;
constexpr std::uint32_t kEnqueueFile = 80201;
constexpr std::uint32_t kDequeue = 80202;
constexpr std::uint32_t kDequeueFile = 80203;

// Null counts as length 0, so Put sends a missing text and an empty one in the same way.
std::uint32_t Len(const char* s) { return s != nullptr ? static_cast<std::uint32_t>(std::strlen(s)) : 0; }

// A put needs the transport name, and a header or a body: 0, or the code of
// a refused call with its error line (noData when both texts are missing).
std::uint32_t PutArguments(const char* transport, const char* header, const char* body, const char* noData) {
  // Only null is refused. An empty header with a null body passes and goes out as two zero
  // lengths. The transport name is tested first, so its message wins when everything is missing.
  const char* why = nullptr;
  if (transport == nullptr) {
    why = "TransportName is null.";
  } else if (header == nullptr && body == nullptr) {
    why = noData;
  }
  if (why == nullptr) return 0;
  xERR(__FILE__, __LINE__, "%s (%d)\n", why, QZ_ERROR_UNHANDLED_EXCEPTION);
  return QZ_ERROR_UNHANDLED_EXCEPTION;
}

}  // namespace

const FifoServiceNames& CQZSQOT::Names() {
  // Built on the first call and kept until the process ends, so the reference stays valid for each
  // client. The values are positional and must follow the field order of FifoServiceNames.
  static const FifoServiceNames names = {"fifoin",       "fifoout",       "qotpipe", true,
                                         GetQOTPipePort, &g_ulQOTCounter, "_DEBUG_QZSQOT"};
  return names;
}

// Names() is static, so it can be called here before the base class exists.
CQZSQOT::CQZSQOT() : CQZFifoClient(Names()) {}

std::uint32_t CQZSQOT::Enqueue(const char* lpszTransportName, const char* lpszHeaderMessage,
                               const char* lpszMessage) {
  const std::uint32_t rc = PutArguments(lpszTransportName, lpszHeaderMessage, lpszMessage, "There is no data.");
  return rc != 0 ? rc : Put(kEnqueue, lpszTransportName, lpszHeaderMessage, lpszMessage);
}

std::uint32_t CQZSQOT::EnqueueFile(const char* lpszTransportName, const char* lpszHeaderMessage,
                                   const char* lpszFile) {
  // The third text is the file's name and is sent as such: this class does not open the file.
  const std::uint32_t rc =
      PutArguments(lpszTransportName, lpszHeaderMessage, lpszFile, "lpszFile &&  HeaderMessage are null .");
  return rc != 0 ? rc : Put(kEnqueueFile, lpszTransportName, lpszHeaderMessage, lpszFile);
}

std::uint32_t CQZSQOT::Dequeue(const char* lpszTransportName, char** lpszHeaderMessage, char** lpszMessage) {
  // Take checks its own arguments, since it also has to clear the out pointers before it can
  // refuse a call.
  return Take(kDequeue, lpszTransportName, lpszHeaderMessage, lpszMessage);
}

std::uint32_t CQZSQOT::DequeueFile(const char* lpszTransportName, char** lpszHeaderMessage, char** lpszFile) {
  return Take(kDequeueFile, lpszTransportName, lpszHeaderMessage, lpszFile);
}

// Relies on PutArguments for a transport name that is not null. The file variant differs just in
// the command number and the log texts.
std::uint32_t CQZSQOT::Put(std::uint32_t ulCommand, const char* lpszTransportName, const char* lpszHeaderMessage,
                           const char* lpszMessage) {
  std::uint32_t rc = 0;
  try {
    // Leaves without the ClosePool below, because Open has already closed the pool when it fails.
    if ((rc = Open(ulCommand == kEnqueue ? "Enqueue" : "EnqueueFile")) != 0) return rc;
    char command[8];
    std::snprintf(command, sizeof command, "%5u", ulCommand);
    const std::uint32_t ulLenHeader = Len(lpszHeaderMessage);
    const std::uint32_t ulLenMessage = Len(lpszMessage);
    const char* what = nullptr;
    // The chain fixes the order of the fields and stops at the first failed write, keeping its
    // code in rc and its name in what. A text of length 0 is not written, only its length: with a
    // null header and the message "abc" the fields are 80200, the transport name, 0, 3 and "abc".
    if ((rc = WriteData_STR(command, 5)) != 0) {
      what = "WriteData_STR(Command)";
    } else if ((rc = WriteData_STR(lpszTransportName, Len(lpszTransportName))) != 0) {
      what = "WriteData_STR(TransportName)";
    } else if ((rc = WriteData_ULONG(ulLenHeader)) != 0) {
      what = "WriteData_LONG(ulLenHeader)";
    } else if (ulLenHeader != 0 && (rc = WriteData_STR(lpszHeaderMessage, ulLenHeader)) != 0) {
      what = "WriteData_STR(HeaderMessage)";
    } else if ((rc = WriteData_ULONG(ulLenMessage)) != 0) {
      what = "WriteData_LONG(ulLenMessage)";
    } else if (ulLenMessage != 0 && (rc = WriteData_STR(lpszMessage, ulLenMessage)) != 0) {
      what = ulCommand == kEnqueue ? "WriteData_STR(Message)" : "WriteData_STR(InFile)";
    }
    if (what != nullptr) {
      xERR(__FILE__, __LINE__, "%s err. (%d)\n", what, static_cast<int>(rc));
    } else {
      // The answer is read only after the whole request has been written.
      rc = Acknowledged();
    }
  } catch (const std::exception&) {
    // Turns the exception into a return code, so that control still reaches ClosePool and the
    // caller sees no exception of this kind.
    xERR(__FILE__, __LINE__, "Unhandled exception err. (%d)\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  ClosePool();
  if (fDebug) xDBG(1, __FILE__, __LINE__, "%s() END = %d\n", ulCommand == kEnqueue ? "Enqueue" : "EnqueueFile",
                   static_cast<int>(rc));
  return rc;
}

// Writes the START line of the operation and opens the pipe; when it does
// not open, the error line is written and the pool closed.
std::uint32_t CQZSQOT::Open(const char* pszOperation) {
  // The operation name serves only the log line.
  if (fDebug) xDBG(1, __FILE__, __LINE__, "%s() START\n", pszOperation);
  const std::uint32_t rc = OpenPool();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "OpenPool() err. (%d)\n", static_cast<int>(rc));
    ClosePool();
  }
  return rc;
}

// The daemon's answer to a written request: its return code, then the
// result flag (logged, not judged).
std::uint32_t CQZSQOT::Acknowledged() {
  std::uint32_t rc = IsReturnOK();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "IsReturnOK() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  std::uint32_t bResult = 0;
  // The flag has to be read even though it decides nothing: left in the pipe, it would be taken by
  // ReadItem as the length of the header.
  rc = ReadData_ULONG(&bResult);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "ReadData_ULONG(bResult) err. (%d)\n", static_cast<int>(rc));
  } else if (fDebug) {
    xDBG(1, __FILE__, __LINE__, "ReadData_ULONG(bResult) = %d\n", static_cast<int>(bResult));
  }
  return rc;
}

// A LONG length and, when it is not 0, a STR of that length into a new
// buffer.
std::uint32_t CQZSQOT::ReadItem(char** out, const char* pszName) {
  std::uint32_t len = 0;
  std::uint32_t rc = ReadData_ULONG(&len);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "ReadData_LONG(ulLen%s) err. (%d)\n", pszName, static_cast<int>(rc));
    return rc;
  }
  // Leaves *out untouched, so the caller must have set it to null. An empty item therefore reaches
  // the user of the class as null and not as "".
  if (len == 0) return 0;
  // Tested before the allocation, which keeps a wrong length from requesting a huge buffer and
  // keeps len + 1 from wrapping: 0xFFFFFFFF + 1 would be 0. Exactly kQOTMaxItemLength is still
  // accepted.
  if (len > kQOTMaxItemLength) {
    xERR(__FILE__, __LINE__, "ReadData_STR(%s) err. (%d)\n", pszName, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  auto* buf = static_cast<char*>(VyMalloc(len + 1));
  if (buf == nullptr) return QZ_INSUFFICIENT_MEMORY;
  rc = ReadData_STR(buf, len);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "ReadData_STR(%s) err. (%d)\n", pszName, static_cast<int>(rc));
    // The buffer has not been handed to *out yet, so it has to be released here.
    VyFree(buf);
    return rc;
  }
  // The terminator is not part of the transmitted length, hence the extra byte in the allocation.
  buf[len] = '\0';
  *out = buf;
  return 0;
}

std::uint32_t CQZSQOT::Take(std::uint32_t ulCommand, const char* lpszTransportName, char** lpszHeaderMessage,
                            char** lpszMessage) {
  // Cleared before any check, so each failing call leaves null in the pointers it was given. Each
  // is guarded on its own because a null out pointer is refused only below.
  if (lpszHeaderMessage != nullptr) *lpszHeaderMessage = nullptr;
  if (lpszMessage != nullptr) *lpszMessage = nullptr;
  if (lpszTransportName == nullptr || lpszHeaderMessage == nullptr || lpszMessage == nullptr) {
    xERR(__FILE__, __LINE__, "TransportName is null. (%d)\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  std::uint32_t rc = 0;
  try {
    // Nothing has been received yet, so the out texts are still null and need no release.
    if ((rc = Open(ulCommand == kDequeue ? "Dequeue" : "DequeueFile")) != 0) return rc;
    char command[8];
    std::snprintf(command, sizeof command, "%5u", ulCommand);
    if ((rc = WriteData_STR(command, 5)) != 0) {
      xERR(__FILE__, __LINE__, "WriteData_STR(Command) err. (%d)\n", static_cast<int>(rc));
    } else if ((rc = WriteData_STR(lpszTransportName, Len(lpszTransportName))) != 0) {
      if (ulCommand == kDequeueFile) {
        xERR(__FILE__, __LINE__, "WriteData_STR(TransportName) err. [%s](%d)\n", lpszTransportName,
             static_cast<int>(rc));
      } else {
        xERR(__FILE__, __LINE__, "WriteData_STR(TransportName) err. (%d)\n", static_cast<int>(rc));
      }
    } else if ((rc = Acknowledged()) == 0) {
      // The header always comes before the message, and a failed header read leaves the message
      // unread.
      rc = ReadItem(lpszHeaderMessage, "HeaderMessage");
      if (rc == 0) rc = ReadItem(lpszMessage, "Message");
    }
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception err. (%d)\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  // Covers a header that arrived before the message failed: its buffer is released and both
  // pointers become null again.
  if (rc != 0) {
    // Nothing half received reaches the caller.
    VyFree(*lpszHeaderMessage);
    VyFree(*lpszMessage);
    *lpszHeaderMessage = *lpszMessage = nullptr;
  }
  ClosePool();
  if (fDebug) xDBG(1, __FILE__, __LINE__, "%s() END = %d\n", ulCommand == kDequeue ? "Dequeue" : "DequeueFile",
                   static_cast<int>(rc));
  return rc;
}
