// Endpoints of the DB channel: a pair of named FIFOs or a TCP connection to
// the loopback address behind one read/write interface (CQZPipeSock), and the
// adapter's listening side (CQZTransport), which hands each new channel over
// as a DBCHANNELPARAM record.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>

enum OpenPipeMode {
  PIPEMODE_CLIENT = 0,
  PIPEMODE_NONBLOCKCLIENT = 1,
  PIPEMODE_TRUNC = 2,
  PIPEMODE_REOPEN = 3,
};

// How long the adapter waits for a client to open its end of a channel's
// FIFO pair before it gives the channel up.
inline constexpr unsigned kPipePartnerWaitSeconds = 30;

// Whether the DB channel's port is served by this installation's adapter:
// the process that holds the port's listening socket is of this process's
// user and reads the same cipher keys from its program directory (the keys
// each installation makes at random when it is set up). 0 when it is, or
// when this process has no keys to compare (only the user counts then);
// QZ_NO_SUCH_ENTRY when nothing listens on the port; QZ_INVALID_USER_IP
// when another user's program or another installation's adapter holds it,
// *why naming it as a phrase for a log line ("an adapter of another
// installation (process 12, program directory /x)"). A listener found good
// is remembered by its socket, so that the process table is searched once
// per adapter, and for 5 s after it was last found the port is not looked
// up again.
std::uint32_t QZCheckChannelPort(std::uint32_t port, std::string* why);

class CQZPipeSock {
 public:
  // FIFO mode, both handles closed, no names, no socket.
  CQZPipeSock();
  // Socket mode over a connected descriptor.
  explicit CQZPipeSock(int socketFd);
  ~CQZPipeSock();
  // An endpoint owns descriptors; copying one would close them twice.
  CQZPipeSock(const CQZPipeSock&) = delete;
  CQZPipeSock& operator=(const CQZPipeSock&) = delete;

  // FIFO mode: creates (and opens) the input FIFO and, when given, the output
  // FIFO. 0, or 1503 when a creation fails.
  std::uint32_t CreatePipe(const char* inputName, const char* outputName);
  // FIFO mode: opens the input FIFO for reading and the output FIFO for
  // writing (client mode waits for a reader, up to partnerWaitSeconds when not
  // 0; non-blocking mode does not wait and fails when no reader holds the
  // output FIFO). 0, or 1500.
  std::uint32_t OpenPipeInClient(OpenPipeMode mode, const char* inputName, const char* outputName,
                                 unsigned partnerWaitSeconds = 0);
  // FIFO mode: PIPEMODE_REOPEN opens the input FIFO again (1500 on failure).
  std::uint32_t OpenPipeInServer(OpenPipeMode mode);
  // Socket mode: connects to 127.0.0.1 on the port, with up to 5 further
  // attempts 2 seconds apart unless bRetry is false. 0 or the error; 2113
  // (QZ_INVALID_USER_IP) when the port is served by a program of another
  // user than this process's, or by an adapter of another installation (its
  // program directory holds other cipher keys than this process's): the
  // connection is closed unused and Refusal() tells which.
  std::uint32_t Open(std::uint32_t port, bool bRetry = true);
  // Who served the port of the last refused Open, as a phrase for a log
  // line ("an adapter of another installation (process ..."); "" when the
  // last Open was not refused.
  const std::string& Refusal() const { return m_refusal; }
  // Socket mode: a listening socket on 127.0.0.1, address reuse, backlog 5.
  std::uint32_t CreateServerSocket(std::uint32_t port);
  // Accepts one connection: 0 with a new socket-mode endpoint (TCP_NODELAY
  // on), -1 when the accept fails, 2000 when out of memory, 2113
  // (QZ_INVALID_USER_IP) when the connection came from a program of another
  // user than this process's, or from a socket no program holds any more
  // (it is closed unread).
  std::int32_t AcceptSocket(CQZPipeSock** out);
  int SetSockOpt(int value);

  // Exactly n bytes: FIFO mode 0 or 1502; socket mode 0, 1101 when the peer
  // closed, or the system error. n = 0 reads nothing and gives 0.
  //
  // A channel endpoint reads ahead: each system read takes what the peer has
  // sent so far (up to kReadAheadSize bytes), so that a message and its reply
  // cost one read each instead of one per field. The bytes read ahead belong
  // to this endpoint's peer alone (a private FIFO or a connection); an
  // endpoint shared by several writers (the adapter's public FIFO) reads
  // exactly what it is asked for (SetReadAhead(false)).
  std::uint32_t ReadData(void* buffer, std::uint32_t n);
  static constexpr std::uint32_t kReadAheadSize = 64 * 1024;
  void SetReadAhead(bool on) { m_bReadAhead = on; }
  // Bytes read ahead and not yet handed out.
  std::uint32_t Buffered() const { return m_ulBufEnd - m_ulBufPos; }
  // Exactly n bytes: FIFO mode 0 or 1501; socket mode 0, the system error,
  // or 1103 for n = 0.
  //
  // A FIFO write of at least kGrowPipeAt bytes first widens the FIFO to
  // kGrownPipeSize (when the system allows it), so that a large reply flows
  // without a wait for the reader every 64 KiB; the next read on the
  // endpoint gives the FIFO its former size back once the reader has
  // emptied it, so that idle channels hold no more kernel memory than
  // before.
  std::uint32_t WriteData(const void* bytes, std::uint32_t n);
  static constexpr std::uint32_t kGrowPipeAt = 128 * 1024;
  static constexpr int kGrownPipeSize = 1024 * 1024;
  std::uint32_t ReadUWORD(std::uint16_t* value);
  std::uint32_t ReadULONG(std::uint32_t* value);
  std::uint32_t WriteUWORD(std::uint16_t value);
  std::uint32_t WriteULONG(std::uint32_t value);

  // True when the other end is gone: the peer closed the connection, or no
  // process reads the FIFO this endpoint writes to any more. Checked without
  // reading or waiting; an endpoint not open yet is not gone.
  bool PeerGone() const;

  // FIFO mode: true when both FIFOs are open, still carry their names (not
  // removed) and hold no byte that nobody read, and nothing is read ahead:
  // the pair can serve a new channel. False in socket mode.
  bool FifoPairReusable() const;

  // Closes every open descriptor. Returns 0.
  std::uint32_t Close();
  // FIFO mode: removes both FIFO files and clears the names. Returns 0.
  std::uint32_t Unlink();
  const char* GetInputPipeName() const { return m_p.szInputPipeName; }
  const char* GetOutputPipeName() const { return m_p.szOutputPipeName; }
  bool IsPipe() const { return m_bIsPipe != 0; }
  int GetSocket() const { return m_s; }

 private:
  struct PipePair {
    int inpid;   // read side; -1 closed, 0 opened on first use
    int outpid;  // write side; -1 closed, 0 opened on first use
    char szInputPipeName[257];
    char szOutputPipeName[257];
  };

  // One system read into buf (at most n bytes) from the FIFO or the socket:
  // the count read, or 0 with *rc set to the failure.
  std::uint32_t ReadSome(void* buf, std::uint32_t n, std::uint32_t* rc);

  int m_bIsPipe;
  PipePair m_p;
  int m_s;
  bool m_bReadAhead = true;
  int m_nPipeSizeBefore = 0;  // size of the output FIFO before it was widened, 0 when not widened
  std::unique_ptr<char[]> m_buf;  // read-ahead bytes, allocated on first use
  std::uint32_t m_ulBufPos = 0;
  std::uint32_t m_ulBufEnd = 0;
  std::string m_refusal;  // who served the port of a refused Open
};

// One accepted DB channel; the adapter owns it after the accept.
struct DBCHANNELPARAM {
  char szCommand[6];
  std::uint32_t ulConnRequestCount;
  std::uint32_t ulSpareConnCount;
  pthread_t hMyThread;
  std::uint32_t dwMyThreadId;
  char szExecuteDTime[24];
  std::uint32_t ulCallerThreadID;
  CQZPipeSock* ps;
  char szInputPipeName[257];
  char szOutputPipeName[257];
  std::uint32_t ulProcID;
  int fDebug;
  int fDebug2;
};

// Deletes the record's endpoint (closing it) and the record. Null is ignored.
void FreeChannelParam(DBCHANNELPARAM* p);

class CQZTransport {
 public:
  CQZTransport(bool bIsPipe, const char* pipeName, std::uint32_t port);
  ~CQZTransport();
  CQZTransport(const CQZTransport&) = delete;
  CQZTransport& operator=(const CQZTransport&) = delete;

  // Creates the public FIFO or the listening socket. 0, the creation's code,
  // or 3000 when the endpoint cannot be allocated.
  std::uint32_t Initialize();
  // Waits for the next channel; 0 with a new record, else an error (2113:
  // a connection of another user was refused, see AcceptSocket).
  std::int32_t AcceptConnection(DBCHANNELPARAM** out);
  std::uint32_t Uninitialize();

  // server.ini [DBIPC] UseSocket and the channel's base port, [SYSTEM]
  // NUM_DAEMON_COUNT. Outputs start as FIFO mode, 7601 and 1.
  static void GetConnectionInfo(const char* pipeName, bool* bIsPipe, std::uint32_t* basePort,
                                std::uint32_t* daemonCount);

 private:
  bool m_bIsPipe;
  char m_szPipeName[257];
  std::uint32_t m_ulPortNo;
  CQZPipeSock* m_psListen;
  CQZPipeSock* m_psData;
};
