// The wake-up of the queue executor's table readers on this host. After the
// server daemon has committed a row to a queue table (queueprocs for
// priority 0, queuewitem for priority 1), it sends one datagram to the
// local address of that table's reader; a reader waiting after a read that
// found no row reads again at once instead of sleeping out its pause.
//
// Nothing depends on the datagram: a reader that gets none (another host, a
// second executor on the same queue, a full socket buffer) reads at its
// usual interval. The address is a local datagram socket file in the
// directory "wake" of the installation ($CORVANEDIR, else the program
// directory), which is made 0700 when missing and refused (an ERR line, no
// wake-ups) when it is not a directory of this user closed to everyone
// else, so no other user can take the name or send to it. The file is
// named after the queue path, the server id, the queue key and the
// priority, so the queues of different servers and installations on one
// host do not meet. A reader counts only datagrams sent by processes of its
// own user.
#pragma once

#include <chrono>
#include <string>

namespace qzqueue {

// The socket file name (in the wake-up directory) of the reader of
// priority `priority`'s table of server `svrID`'s queue, as server.ini
// names the queue path and the queue key.
std::string TableWakeName(const char* svrID, unsigned long priority);

// Tells the reader of that table that a row was committed; never blocks
// and never fails (no reader: nothing happens).
void WakeTableReader(const char* svrID, unsigned long priority);

// The reader's end: bound once (a socket file left by a reader that ended
// is replaced) and its file removed at the end; when a live reader holds
// the name (another executor of the queue on this host), the directory is
// refused or sockets fail, Wait is a plain sleep.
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
  // Reads the waiting datagrams: true when one came from this user;
  // *flooded (when given) tells that a whole batch came from others.
  bool Take(bool* flooded);

  int m_fd = -1;
  std::string m_path;
  unsigned long m_inode = 0;
};

}  // namespace qzqueue
