// Client side of the FIFO protocol of the outside services on this machine
// (the queue-transport gateway and the PKI service). Each call makes a
// private FIFO pair in the directory "fifo" ($CORVANEDIR/fifo, or fifo
// below the working directory), announces it on the service's public FIFO
// with a 260-byte record, exchanges typed items on the pair and removes it.
//
// Items are host-order images (both ends run on one machine): LONG is 4
// bytes, STR a LONG length and that many bytes without terminator. Every
// exchange starts with a LONG return code from the service.
//
// The fifo directory is made 0700 when missing and refused when it is not
// a directory of this process's user closed to everyone else; the private
// FIFOs are made 0600, and a path that exists and is not a FIFO of this
// user is refused. No wait is endless: opening the public FIFO, every read
// and every write give up after the socket time-out of the process
// (QNetGetTimeout) with 1500, 1502 or 1501; a service that goes away while
// answering gives 1502 at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"

// Pipe ports of the outside services, set from qzserd's -s switch.
void SetQOTPipePort(ULONG ulPort);
ULONG GetQOTPipePort();
void SetPKIPipePort(ULONG ulPort);
ULONG GetPKIPipePort();

// Sizes of the announcement record: output path, input path, thread id.
inline constexpr std::uint32_t kFifoAnnounceSize = 260;
inline constexpr std::uint32_t kFifoAnnouncePath = 128;
// Size of the fixed record of SendCommand: "%5d", in-file, out-file.
inline constexpr std::uint32_t kFifoCommandRecordSize = 517;

// What tells one service's FIFOs from another's.
struct FifoServiceNames {
  const char* pszInputPrefix;   // private input FIFO: "<dir>/fifo/<prefix>pid_tid_n"
  const char* pszOutputPrefix;  // private output FIFO
  const char* pszPublicBase;    // public FIFO: "<dir>/<base><port>"
  bool bPortAlwaysAppended;     // false: port 0 appends nothing
  ULONG (*pfnPort)();
  std::atomic<ULONG>* pCounter;  // call counter of the service's clients
  const char* pszDebugFlag;      // debug flag file
};

// A directory of this process's user that nobody else may enter (the fifo
// directory, the queue's wake-up sockets): made 0700 when missing; false
// when it cannot be made, or exists as anything else (a link, another
// owner, a mode that lets others in).
bool PrivateDirUsable(const char* dir);

// Path of the public FIFO of a service: "$CORVANEDIR/<base><port>" or
// "<base><port>" without CORVANEDIR.
std::string FifoPublicPipeName(const FifoServiceNames& names);

class CQZFifoClient {
 public:
  virtual ~CQZFifoClient();
  CQZFifoClient(const CQZFifoClient&) = delete;
  CQZFifoClient& operator=(const CQZFifoClient&) = delete;

  // Makes and opens the private pair, announces it and reads the service's
  // return code, which is the result (1503 when the pair cannot be made,
  // 1500 when the public FIFO does not open in time, 1501/1502).
  std::uint32_t OpenPool();
  // Closes what is open and removes the pair's files. Returns 0.
  std::uint32_t ClosePool();
  // Reads the LONG return code: the code itself, or the read error.
  std::uint32_t IsReturnOK();

  std::uint32_t WriteData(const void* bytes, std::uint32_t n);
  std::uint32_t ReadData(void* buffer, std::uint32_t n);
  std::uint32_t WriteData_ULONG(std::uint32_t value);
  std::uint32_t ReadData_ULONG(std::uint32_t* value);
  std::uint32_t WriteData_STR(const char* text, std::uint32_t length);
  // Clears capacity bytes of buffer, reads the length and, when it fits
  // capacity, the bytes (1225 otherwise, nothing more read); *pulLength
  // gets the length when given.
  std::uint32_t ReadData_STR(char* buffer, std::uint32_t capacity, std::uint32_t* pulLength = nullptr);
  // The fixed record "%5d" + 256-byte in-file + 256-byte out-file.
  std::uint32_t SendCommand(std::uint32_t ulCommand, const char* lpszInFile, const char* lpszOutFile);

  const char* PrivateInputPipeName() const { return m_szPrivateInputPipeName; }
  const char* PrivateOutputPipeName() const { return m_szPrivateOutputPipeName; }

 protected:
  explicit CQZFifoClient(const FifoServiceNames& names);

  LPSBYTE m_pszBuffer = nullptr;
  ULONG m_ulDataLen = 0;
  int fDebug = 0;
  int m_ulPrivateInputPipeId = -1;
  int m_ulPrivateOutputPipeId = -1;
  int m_ulPublicPipeId = -1;
  char m_szPrivateInputPipeName[129] = {};
  char m_szPrivateOutputPipeName[129] = {};

 private:
  const FifoServiceNames& m_names;
  bool m_bMadeInput = false;
  bool m_bMadeOutput = false;
};
