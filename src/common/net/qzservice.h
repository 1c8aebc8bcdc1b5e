// Turning a server program into a daemon and serving its TCP port: one
// detached thread per connection, or a fixed pool of worker threads that are
// each handed connections through their own slot.
//
// Pool protocol. The program fills g_pThread with g_ulThreadPoolCnt slots
// (mutex and condition initialised, index set, Socket.s 0, bWorking false)
// and starts one worker per slot before calling
// QNetStartServiceWithThreadPool. A worker serves its slot in a loop:
//
//   lock(mutex); while (Socket.s == 0) wait(cond, mutex);
//   take Socket; unlock(mutex);
//   ...serve and close the connection...
//   lock(mutex); Socket.s = 0; bWorking = false; unlock(mutex);
//
// The accept thread marks a free slot busy, writes Socket and signals cond,
// all under the slot's mutex, so a hand-over made before the worker waits is
// never lost.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "common/net/jxsocket.h"
#include "common/runtime/qztypes.h"

struct VY_THREAD {
  pthread_t thid;     // the slot's worker
  _jxsocket Socket;   // the connection handed over; s 0 while none
  int bWorking;       // the slot has (or is about to get) a connection
  pthread_cond_t cond;
  pthread_mutex_t mutex;
  ULONG index;        // position of the slot in the pool
};
typedef VY_THREAD* LPVY_THREAD;

// The program's pool, set up before the pool loop starts.
extern LPVY_THREAD g_pThread;
extern ULONG g_ulThreadPoolCnt;
// Slot where the next search for a free one begins (accept thread only).
extern ULONG g_ulThreadPoolNext;

// Thread routine of a connection; receives a VyMalloc'ed _jxsocket* that it
// closes and frees with VyFree when done.
typedef void* (*QNET_SERVICE_HANDLER)(void*);

// Listen backlog of the accept loops.
constexpr int QNET_LISTEN_BACKLOG = 8000;

// Thread-per-connection loop on all interfaces. Returns only on failure: the
// error number of socket, bind or listen, or 0 when accept fails (the caller
// restarts it). pTemplate gives the SSL flag of accepted records.
std::uint32_t QNetStartService(std::uint32_t port, const _jxsocket* pTemplate, QNET_SERVICE_HANDLER handler);
std::uint32_t QNetStartServiceNProcess(std::uint32_t port, const _jxsocket* pTemplate,
                                       QNET_SERVICE_HANDLER handler, int nProcess);
// Whether the accept loops can listen on the port now: binds and listens
// on all interfaces as they do, then closes the socket again. 0, or the
// error number of socket, bind or listen (its line printed as the loops
// print it, "QNetStartService(bind) : Address already in use.").
std::uint32_t QNetProbeListen(std::uint32_t port);
// Pool loop; the handler is not used (the pool's workers serve). Same results.
std::uint32_t QNetStartServiceWithThreadPool(std::uint32_t port, const _jxsocket* pTemplate,
                                             QNET_SERVICE_HANDLER handler);
std::uint32_t QNetStartServiceNProcessWithThreadPool(std::uint32_t port, const _jxsocket* pTemplate,
                                                     QNET_SERVICE_HANDLER handler, int nProcess);

// Finds a free slot from g_ulThreadPoolNext on, marks it busy and stores its
// index; polls every millisecond while all are busy. Returns 0.
std::uint32_t GetAvailableThread(ULONG* pulIndex);

// Switches TCP_NODELAY on for an accepted socket when server.ini [System]
// TCP_NODELAY is 1 (read once per process). 0, or the failed call's result.
int SetTcpNoDelayOption(int s);

// A listening socket on the port (all interfaces, address reuse); -1 on failure.
int socket_init(std::uint32_t port);

// Detaches the process: double fork with a new session, SIGHUP to the empty
// handler, SIGCHLD ignored. A process whose parent is init only ignores SIGCHLD.
void start_deamon();
// Writes the message to standard error and ends the process with status 1.
[[noreturn]] void err_sys(const char* msg);

void signal_handler(int sig);
void sigchildhandler(int sig);
// Ends the process with status 1.
[[noreturn]] void sigcatch(int sig);
// Ignores the asynchronous signals a daemon does not want to end it.
void skfnRegisterSignalHandlers();

// "%3d.%06d" of end - start (seconds, microseconds) into a 32-byte buffer;
// the monitor lines of the accept loop print it.
char* QNetFormatElapsed(const struct timeval& start, const struct timeval& end, char* buf);
