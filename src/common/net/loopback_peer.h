// Who is at the other end of a loopback TCP connection of this host: the
// user that owns the peer's socket, found in the kernel's socket table by the
// connection's two addresses (sock_diag; /proc/net/tcp where that is not
// available).
//
// The DB channel over loopback TCP serves and trusts programs of one user
// only, the one the adapter runs as: the adapter closes a connection whose
// client socket belongs to another user, or to no process any more, before
// it reads a byte; a client gives up a connection whose accepting socket
// belongs to another user (a program that took the port before the adapter)
// before it writes a byte.
#pragma once

#include <sys/types.h>

#include <cstdint>

// The accepting side's check: true when the socket at the other end of the
// connected IPv4 socket fd was made by a process of this process's effective
// user and is still open in a process. *puid (when given) receives the
// peer's user id, or (uid_t)-1 when the peer socket was not found.
bool QZLoopbackClientIsOwnUser(int fd, uid_t* puid = nullptr);

// The connecting side's check: true when the socket that accepted the
// connection fd belongs to this process's effective user (the user of the
// listening socket). Waits up to waitMs for the accepting end to be complete
// after the handshake. *puid as above.
bool QZLoopbackServerIsOwnUser(int fd, unsigned waitMs, uid_t* puid = nullptr);

// The owner of the socket whose local end is the peer address of fd and
// whose remote end is fd's local address: 0 with *puid, *pinode (0: no
// process holds the socket) and *pstate (the kernel's TCP state number);
// QZ_NO_SUCH_ENTRY when the kernel knows no such socket; QZ_INVALID_VALUE
// when fd is not a connected IPv4 socket. bUseProcFile: look it up in
// /proc/net/tcp (as when sock_diag is not available).
std::uint32_t QZLoopbackPeerSocket(int fd, bool bUseProcFile, uid_t* puid, std::uint64_t* pinode, int* pstate);

// The socket listening on 127.0.0.1 (or on every address) at the port: 0
// with *puid and *pinode; QZ_NO_SUCH_ENTRY when nothing listens there.
std::uint32_t QZLoopbackListener(std::uint16_t port, uid_t* puid, std::uint64_t* pinode);

// The process of user uid that holds the socket of the inode, this process
// first: 0 with *ppid; QZ_NO_SUCH_ENTRY when no process this process can
// see holds it. Searches the process table.
std::uint32_t QZSocketHolder(std::uint64_t inode, uid_t uid, pid_t* ppid);
