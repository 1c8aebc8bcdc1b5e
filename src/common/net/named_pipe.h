// Named FIFOs and typed values on them. A FIFO handle is a file descriptor;
// -1 means failure or closed. Typed values are raw host-order images: both
// ends of a FIFO are processes of one machine.
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"


// Creates the FIFO (mode 0600; an existing one stays as it is) and opens it
// for reading and writing, so the open never waits for a partner.
int CreateServerPipe(const char* name);
// The server's open step; nothing to do on this platform. Returns 1.
int OpenServerPipe(int handle);
// Opens an existing FIFO again for reading and writing.
int ReopenServerPipe(const char* name);
// Opens a FIFO for reading. The open itself does not wait; reads block until
// data arrives and see end of file once no writer is left.
int OpenClientPipeToRead(const char* name);
// Opens a FIFO for writing; while no reader has it open (or it is missing)
// waits 1 second and tries again, printing a waiting line at the first
// failure and then at every tenth try. maxWaitSeconds 0 waits without limit;
// otherwise -1 once that many seconds have passed. The descriptor is switched
// to blocking writes.
int OpenClientPipeToWrite(const char* name, unsigned maxWaitSeconds = 0);
// One attempt to open a FIFO for writing: -1 at once when no reader has it
// open. The descriptor is switched to blocking writes.
int TryOpenPipeToWrite(const char* name);
// Opens a FIFO for reading and writing without blocking (tests for a server).
int TestClientPipe(const char* name);
// Closes the descriptor; 1 on success, 0 on failure.
int ClosePipe(int handle);

// Exactly n bytes; 0, or 1502 on end of file or a failure.
std::uint32_t ReadData(int handle, void* buffer, std::uint32_t n);
// Exactly n bytes; 0, or 1501. A reader that has gone gives 1501, not a
// signal.
std::uint32_t WriteData(int handle, const void* bytes, std::uint32_t n);

std::uint32_t WriteData_BOOL(int handle, std::int32_t value);
std::uint32_t ReadData_BOOL(int handle, std::int32_t* value);
std::uint32_t WriteData_UWORD(int handle, std::uint16_t value);
std::uint32_t ReadData_UWORD(int handle, std::uint16_t* value);
std::uint32_t WriteData_LONG(int handle, std::int32_t value);
std::uint32_t ReadData_LONG(int handle, std::int32_t* value);
// count elements of ulSupID, ulID (8 bytes each); the count is not written.
std::uint32_t WriteData_VY_ID(int handle, const VY_ID* ids, std::uint32_t count);
std::uint32_t ReadData_VY_ID(int handle, VY_ID* ids, std::uint32_t count);
// LONG n, then n bytes; no terminator is written or added.
std::uint32_t WriteData_STR(int handle, const char* text, std::uint32_t length);
// Reads the length; 1225 without reading the bytes when it exceeds capacity.
std::uint32_t ReadData_STR(int handle, char* buffer, std::uint32_t capacity);

// server.ini [System] MAX_NAMEDPIPE_BUFFER_SIZE, default 0, read once.
std::uint32_t GetMaxNamedPipeBuffer();
