// The wake-up of the queue executor's table readers on this host. After the
// server daemon has committed a row to a queue table (queueprocs for
// priority 0, queuewitem for priority 1), it sends one datagram to the
// local address of that table's reader; a reader waiting after a read that
// found no row reads again at once instead of sleeping out its pause.
//
// Nothing depends on the datagram: a reader that gets none (another host, a
// second executor on the same queue, a full socket buffer) reads at its
// usual interval. The address is an abstract local socket named after the
// queue path, the server id, the queue key and the priority, so the queues
// of different servers and installations on one host do not meet. A reader
// counts only datagrams sent by processes of its own user.
#pragma once

#include <chrono>
#include <string>

namespace qzqueue {

// The abstract socket name (without its leading NUL) of the reader of
// priority `priority`'s table of server `svrID`'s queue, as server.ini
// names the queue path and the queue key.
std::string TableWakeName(const char* svrID, unsigned long priority);

// Tells the reader of that table that a row was committed; never blocks
// and never fails (no reader: nothing happens).
void WakeTableReader(const char* svrID, unsigned long priority);

// The reader's end: bound once; when the name is taken (another executor
// of the queue on this host) or sockets fail, Wait is a plain sleep.
class CTableWake {
 public:
  explicit CTableWake(const std::string& name);
  ~CTableWake();
  CTableWake(const CTableWake&) = delete;
  CTableWake& operator=(const CTableWake&) = delete;

  // True when the reader receives wake-ups.
  bool Listening() const { return m_fd >= 0; }
  // Forgets the wake-ups received so far (before a read, which sees their
  // rows).
  void Drain();
  // Waits until a wake-up of this user arrives or the time has passed;
  // true when woken.
  bool Wait(std::chrono::milliseconds upTo);

 private:
  // Reads the waiting datagrams: true when one came from this user.
  bool Take();

  int m_fd = -1;
};

}  // namespace qzqueue
