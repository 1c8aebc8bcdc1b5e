// The server information file: this server's own record (type 'M') and the
// records of its peers, written by the server initialisation from the
// database's server table and read by every program of the installation.
//
// File "<program dir>/dat/svrinfo.dat": a 4-byte record count in host byte
// order, then that many 800-byte SERVERINFO records. Readers hold the file's
// shared named lock, writers its exclusive one (side file svrinfo.dat.lck).
// The file carries the peers' login passwords, so it is kept private to the
// installation's account (mode 0600).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/runtime/qztypes.h"

// This server's id (its own record's), as the server initialisation learns
// it; empty until then and in programs that do not learn it. Written once
// before the program serves.
extern char g_szServerID[11];

// Type letter of this server's own record.
constexpr char QZ_SERVER_TYPE_MASTER = 'M';
// Status letter of every record the initialisation writes.
constexpr char QZ_SERVER_STATUS_ALIVE = 'A';

// One server's record, byte for byte as in the file (integers in host order).
typedef struct _SERVERINFO {
  char szServerID[11];
  char szServerName[101];
  char szIPAddress[256];
  std::uint32_t ulServerPort;
  std::uint32_t ulISCPort;
  char Type;
  char Status;
  char szUniqueServerID[11];
  char szLoginID[101];
  char szPassword[51];
  char szURI[256];
  char szFill[3];
} SERVERINFO, *LPSERVERINFO;

static_assert(sizeof(SERVERINFO) == 800, "SERVERINFO is 800 bytes in the file");
static_assert(offsetof(SERVERINFO, ulServerPort) == 368);
static_assert(offsetof(SERVERINFO, ulISCPort) == 372);
static_assert(offsetof(SERVERINFO, Type) == 376);
static_assert(offsetof(SERVERINFO, szUniqueServerID) == 378);
static_assert(offsetof(SERVERINFO, szLoginID) == 389);
static_assert(offsetof(SERVERINFO, szPassword) == 490);
static_assert(offsetof(SERVERINFO, szURI) == 541);

// The login password of a peer as its record keeps it (szPassword, at most
// 50 characters), from the value table svr holds: the text enciphered with
// the system's string cipher (EncryptLongString, three digits a byte in
// whole 48-digit blocks), deciphered here. A value not in that form is the
// clear password of a database written before the table held it
// enciphered, and is taken as it is. pszPassword has 51 bytes; it is empty
// on failure: QZ_INVALID_VALUE for a text that does not decipher or a
// password longer than 50 characters, else the cipher's code.
std::uint32_t ServerPasswordFromStored(const char* pszStored, char* pszPassword);
// True when the value is in the enciphered form of ServerPasswordFromStored.
bool IsEncipheredServerPassword(const char* pszStored);

// Writes "<program dir>/dat/svrinfo.dat" into a buffer of 257 characters.
void GetServerInfoFileName(char* pszFileName);

// Reads the whole file. On success *pulCount is the record count and
// *ppServerInfo a new array from VyMalloc (null for 0 records) that the caller
// frees with VyFree. On failure both are 0/null: a lock failure code,
// QZ_CANNOT_OPEN_FILE, QZ_CANNOT_READ_FILE (short file or a count the file
// cannot hold), QZ_INSUFFICIENT_MEMORY.
std::uint32_t GetServerInfo(ULONG* pulCount, LPSERVERINFO* ppServerInfo);

// Zero *pServerInfo and copy the first record whose server id, unique server
// id or URI equals the argument byte for byte. 0 whether or not one matched
// (an empty szServerID tells "not found"); a read failure is returned.
std::uint32_t GetServerInfoByID(const char* pszServerID, LPSERVERINFO pServerInfo);
std::uint32_t GetServerInfoByUniqueSvrID(const char* pszUniqueSvrID, LPSERVERINFO pServerInfo);
std::uint32_t GetServerInfoByURI(const char* pszURI, LPSERVERINFO pServerInfo);

// The first record of type 'M'. The first success is kept for the life of
// the process; later calls do not read the file. QZ_INVALID_VALUE when the
// file holds no such record, else a read failure.
std::uint32_t GetMasterServerInfo(LPSERVERINFO pServerInfo);
// This server's own record: the same as GetMasterServerInfo.
std::uint32_t GetMyServerInfo(LPSERVERINFO pServerInfo);

// Creates the queue directory "<queue path>/<server id>" (and its "error"
// subdirectory) of every record that lacks one, then writes the file under
// its exclusive lock. 0, QZ_CANNOT_CREATE_FILE, or QZ_CANNOT_WRITE_FILE
// (the partial file is then removed).
std::uint32_t WriteServerInfoToFile(ULONG ulCount, const SERVERINFO* pServerInfo);
// Writes the file under its exclusive lock without touching queue
// directories. Returns the lock's result only.
std::uint32_t RewriteServerInfo(ULONG ulCount, const SERVERINFO* pServerInfo);
// Writes the records into a new private file beside the server information
// file and its path into pszTempFile (257 bytes), to be put in place by
// InstallServerInfo or removed by the caller. 0, QZ_CANNOT_CREATE_FILE or
// QZ_CANNOT_WRITE_FILE (nothing is left behind then).
std::uint32_t PrepareServerInfo(ULONG ulCount, const SERVERINFO* pServerInfo, char* pszTempFile);
// Renames a prepared file over the server information file, so that
// readers find the old file or the new one whole. 0 or
// QZ_CANNOT_WRITE_FILE (the prepared file is removed then).
std::uint32_t InstallServerInfo(const char* pszTempFile);

// True when a caller's dotted IPv4 address is that of a server of the
// cluster: the address of a record of the server information file, or a
// host of the configured peer lists (the system settings file's
// [CORVANESERVER] NumCorvaneServers and CorvaneServer.1, .2, ...;
// server.ini [Server] RemoteCorvaneServersInCluster), each "host" or
// "host:port". Host names are resolved to their IPv4 addresses. An empty or
// malformed address is never a server's.
bool IsClusterServerAddress(const char* pszClientIP);
