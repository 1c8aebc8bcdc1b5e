// Gzip streaming of files to a socket in five-character length chunks, and
// gzip / gunzip between files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/types.h>
#include <zlib.h>

#include "common/net/jxsocket.h"

// Size of the deflate output buffer, of file blocks and the largest chunk.
constexpr std::uint32_t kQZCompBlock = 16384;
// A gunzip whose output passes this size fails.
constexpr long kQZUncompressMaxBytes = 500000000L;

// Streaming to a socket ------------------------------------------------------

// Gzips the file at path into chunks sent through send. 0, 1001, 1003, 6012.
std::uint32_t file_compress_And_Send(const char* path, _jxsocket* pSocket, QZSendFunc send);
// The same on a file already open for reading (left open).
std::uint32_t file_compress_And_Send_Ex(const char* path, _jxsocket* pSocket, QZSendFunc send,
                                        FILE* in);
// Sends a file that already is gzip unchanged: its 10 header bytes as one
// chunk, then write_solution.
std::uint32_t send_compressed_file(FILE* in, _jxsocket* pSocket, QZSendFunc send);
// Sends the rest of the file as chunks of up to 16384 bytes and the end chunk.
std::uint32_t write_solution(FILE* in, _jxsocket* pSocket, QZSendFunc send);
// 1 when the file begins with a valid gzip header, else 0. The caller rewinds.
int file_check_header(FILE* in);

// One compression in progress towards a socket.
struct gz_solution_stream {
  z_stream stream{};
  unsigned char* outbuf = nullptr;  // kQZCompBlock bytes
  uLong crc = 0;                    // CRC-32 of the input so far
  uLong in = 0;                     // input bytes so far
  int z_err = Z_OK;                 // last deflate result (Z_ERRNO after a failed send)
  char mode = 'w';
  char* path = nullptr;             // for reference only
  bool deflateReady = false;
};

// Opens a stream with a mode such as "wb3" and sends the gzip header chunk.
// Null on failure (nothing left allocated).
gz_solution_stream* gz_open_solution(const char* path, const char* mode, _jxsocket* pSocket,
                                     QZSendFunc send);
// Compresses n bytes; returns the number consumed. *pbCompError is set when
// deflate itself failed.
int gzwrite_solution(gz_solution_stream* s, const void* buf, unsigned n, _jxsocket* pSocket,
                     QZSendFunc send, int* pbCompError);
// Drains deflate with the given flush kind; Z_OK or the error.
int do_flush_solution(gz_solution_stream* s, int flush, _jxsocket* pSocket, QZSendFunc send);
// Finishes the stream (pending output, trailer, end chunk) and releases it.
// Z_OK, or an error when draining or sending failed.
int gzclose_solution(gz_solution_stream* s, _jxsocket* pSocket, QZSendFunc send);
// Writes the 8-byte trailer (crc, size, least significant byte first) and a
// zero byte: buf holds at least 9 bytes.
void putLong_solution(uLong crc, uLong size, unsigned char* buf);

// File to file -----------------------------------------------------------------

// Gzips source into target. 0, 1001, 6012.
std::uint32_t file_compress(const char* source, const char* target);
// Gunzips source into target (a source that is not gzip is copied). 0, 1000,
// 1001, 6013; a truncated or damaged stream is 6013, never success; output
// past maxBytes is 2111 (QZ_TOO_LARGE_PACKET). A target that does not exist
// yet is made with newFileMode (less the process's file mode mask).
std::uint32_t file_uncompress(const char* source, const char* target, long maxBytes = kQZUncompressMaxBytes,
                              mode_t newFileMode = 0666);
// The same into memory: *text holds what file_uncompress would write to its
// target (no file is made). 0, 1000, 6013, 2111 as file_uncompress; *text
// is empty after a failure.
std::uint32_t file_uncompress_to_text(const char* source, std::string* text, long maxBytes = kQZUncompressMaxBytes);
// Copy loops of the two; 0 success, 1 failure. gz_uncompress reads the gzip
// file itself (zlib's reader takes a stream cut in its trailer for a whole
// one): every member must end with its CRC and length, members may follow
// each other, other bytes after the stream are ignored, and output past
// maxBytes fails. Runs of zeros are data like any other.
int gz_compress(FILE* in, gzFile out);
int gz_uncompress(FILE* in, FILE* out, long maxBytes = kQZUncompressMaxBytes);

// The compression level (always 3); returns 0.
int GetCompLevel(int* pLevel);
// 1 when all n bytes are zero.
int isAllZero(const unsigned char* buf, std::size_t n);
// Appends "<ctime> qzcomp.dll: <message>" to $TEMP/qzcomp.log.
void Log(const char* message);
