/*
 * Moves files as gzip data in two ways: over a socket in framed chunks, through a caller-supplied
 * send function, and between local files or into a string. A chunk is a length as five characters
 * of decimal text, then that many bytes; length 0 ends the transfer and -1 aborts it. The live
 * sender opens a stream, which sends the gzip header, feeds it blocks, and closes it, which sends
 * the rest, the trailer and the end chunk. Its state lives in one gz_solution_stream passed from
 * call to call. On the way back, one capped inflate loop serves both the file and the string
 * variants.
 */
#include "common/net/qzcomp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"

namespace {

// The flags byte is zero, so no optional fields follow and the deflate data starts right after
// these ten bytes.
constexpr unsigned char kGzipHeader[10] = {0x1f, 0x8b, Z_DEFLATED, 0, 0, 0, 0, 0, 0, 0x03};

// Gzip header flag bits.
constexpr int kFlagHeaderCrc = 0x02;
constexpr int kFlagExtra = 0x04;
constexpr int kFlagName = 0x08;
constexpr int kFlagComment = 0x10;
// A header with one of these bits set is refused, since it may announce fields that
// file_check_header cannot skip.
constexpr int kFlagReserved = 0xE0;

// Writes the "%5d" text of n into five bytes (no terminator).
void PutChunkLength(long n, unsigned char* out) {
  // 8 becomes four spaces and "8", -1 becomes three spaces and "-1". Longer text is cut to its
  // first five characters, so 100000 would go out as 10000: kQZCompBlock must not exceed 99999.
  char text[24];
  std::snprintf(text, sizeof text, "%5ld", n);
  std::memcpy(out, text, 5);
}

std::uint32_t SendChunkLength(long n, _jxsocket* pSocket, QZSendFunc send) {
  unsigned char head[5];
  PutChunkLength(n, head);
  return send(pSocket, head, 5);
}

// Frees a stream in any state of construction, without sending anything. deflateEnd runs only
// after deflateInit2 succeeded, and free accepts the pointers that were never set.
void DestroyStream(gz_solution_stream* s) {
  if (s == nullptr) return;
  if (s->deflateReady) deflateEnd(&s->stream);
  std::free(s->outbuf);
  std::free(s->path);
  delete s;
}

// Sends the output buffer's pending bytes as one chunk (length, then bytes).
int FlushOutput(gz_solution_stream* s, _jxsocket* pSocket, QZSendFunc send) {
  // The fill level is derived from avail_out, so next_out and avail_out must be reset together
  // after a send. An empty buffer sends nothing, because a chunk of length 0 would tell the peer
  // that the file has ended.
  std::uint32_t len = kQZCompBlock - s->stream.avail_out;
  if (len == 0) return Z_OK;
  if (SendChunkLength(len, pSocket, send) != 0 || send(pSocket, s->outbuf, len) != 0) {
    s->z_err = Z_ERRNO;
    return Z_ERRNO;
  }
  s->stream.next_out = s->outbuf;
  s->stream.avail_out = kQZCompBlock;
  return Z_OK;
}

int ReadByte(FILE* in) { return std::fgetc(in); }

}  // namespace

// Returns null for a mode without 'w' or 'a', for failed memory or zlib setup, and for a failed
// header send. Otherwise the caller owns the stream and must end it with gzclose_solution or
// DestroyStream. Other mode letters are ignored: "wb3" gives level 3 with the default strategy.
gz_solution_stream* gz_open_solution(const char* path, const char* mode, _jxsocket* pSocket,
                                     QZSendFunc send) {
  if (mode == nullptr || send == nullptr) return nullptr;
  int level = Z_DEFAULT_COMPRESSION;
  int strategy = Z_DEFAULT_STRATEGY;
  char kind = '\0';
  for (const char* p = mode; *p; ++p) {
    if (*p >= '0' && *p <= '9') level = *p - '0';
    if (*p == 'f') strategy = Z_FILTERED;
    if (*p == 'h') strategy = Z_HUFFMAN_ONLY;
    if (*p == 'w' || *p == 'a') kind = 'w';
  }
  if (kind != 'w') return nullptr;

  auto* s = new (std::nothrow) gz_solution_stream;
  if (s == nullptr) return nullptr;
  s->mode = 'w';
  s->crc = crc32(0L, Z_NULL, 0);
  if (path != nullptr) s->path = strdup(path);
  s->outbuf = static_cast<unsigned char*>(std::malloc(kQZCompBlock));
  // The negative window size makes zlib emit raw deflate data. The header below and the trailer in
  // gzclose_solution are therefore written by this code, which also has to keep the CRC and the
  // byte count.
  if (s->outbuf == nullptr ||
      deflateInit2(&s->stream, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) {
    DestroyStream(s);
    return nullptr;
  }
  s->deflateReady = true;
  s->stream.next_out = s->outbuf;
  s->stream.avail_out = kQZCompBlock;

  // The length text "   10" and the ten header bytes go out in one send, 15 bytes in all.
  unsigned char header[15];
  PutChunkLength(sizeof kGzipHeader, header);
  std::memcpy(header + 5, kGzipHeader, sizeof kGzipHeader);
  if (send(pSocket, header, sizeof header) != 0) {
    DestroyStream(s);
    return nullptr;
  }
  return s;
}

// Returns the number of input bytes taken; fewer than n means failure. *pbCompError is set to 1
// only when deflate fails and is left alone when a send fails, so the caller must clear it first.
// Compressed bytes stay in the output buffer until it is full or the stream is flushed.
int gzwrite_solution(gz_solution_stream* s, const void* buf, unsigned n, _jxsocket* pSocket,
                     QZSendFunc send, int* pbCompError) {
  if (s == nullptr || s->mode != 'w') return 0;
  s->stream.next_in = static_cast<Bytef*>(const_cast<void*>(buf));
  s->stream.avail_in = n;
  while (s->stream.avail_in != 0) {
    if (s->stream.avail_out == 0) {
      if (FlushOutput(s, pSocket, send) != Z_OK) break;
    }
    s->z_err = deflate(&s->stream, Z_NO_FLUSH);
    if (s->z_err != Z_OK) {
      if (pbCompError != nullptr) *pbCompError = 1;
      break;
    }
  }
  // The CRC and the size cover only what deflate accepted, so they match the compressed data even
  // after an early break.
  unsigned consumed = n - s->stream.avail_in;
  s->crc = crc32(s->crc, static_cast<const Bytef*>(buf), consumed);
  s->in += consumed;
  return static_cast<int>(consumed);
}

// Alternates between sending the pending output and calling deflate. Room left in the buffer means
// that deflate has nothing more to give; done then allows one more pass, which sends that last
// part before the loop ends.
int do_flush_solution(gz_solution_stream* s, int flush, _jxsocket* pSocket, QZSendFunc send) {
  if (s == nullptr || s->mode != 'w') return Z_STREAM_ERROR;
  s->stream.avail_in = 0;
  bool done = false;
  for (;;) {
    bool hadOutput = s->stream.avail_out != kQZCompBlock;
    if (FlushOutput(s, pSocket, send) != Z_OK) return Z_ERRNO;
    if (done) break;
    s->z_err = deflate(&s->stream, flush);
    // No progress without pending output is not an error.
    if (!hadOutput && s->z_err == Z_BUF_ERROR) s->z_err = Z_OK;
    done = s->stream.avail_out != 0 || s->z_err == Z_STREAM_END;
    if (s->z_err != Z_OK && s->z_err != Z_STREAM_END) break;
  }
  return s->z_err == Z_STREAM_END ? Z_OK : s->z_err;
}

// Stores both values with the low byte first, as gzip's trailer wants: a CRC of 0x12345678 becomes
// 78 56 34 12. The buffer needs nine bytes, because a zero is written behind the eight. Only the
// low 32 bits of size are kept.
void putLong_solution(uLong crc, uLong size, unsigned char* buf) {
  for (int i = 0; i < 4; ++i) buf[i] = static_cast<unsigned char>((crc >> (8 * i)) & 0xff);
  for (int i = 0; i < 4; ++i) buf[4 + i] = static_cast<unsigned char>((size >> (8 * i)) & 0xff);
  buf[8] = 0;
}

// Releases s whatever the result, so the caller must not touch it afterwards. If the final flush
// fails, neither trailer nor end chunk is sent.
int gzclose_solution(gz_solution_stream* s, _jxsocket* pSocket, QZSendFunc send) {
  if (s == nullptr) return Z_STREAM_ERROR;
  int err = Z_OK;
  if (s->mode == 'w') {
    err = do_flush_solution(s, Z_FINISH, pSocket, send);
    if (err == Z_OK) {
      // One unit: trailer chunk (length 8, CRC-32, size) and the end chunk.
      unsigned char tail[5 + 9 + 5];  // the trailer writes a zero byte after its 8
      // Layout: length text at 0 to 4, trailer at 5 to 12, end chunk at 13 to 17. The end chunk
      // must be written last, since putLong_solution puts its zero byte at 13. The 18 bytes sent
      // leave out the spare one.
      PutChunkLength(8, tail);
      putLong_solution(s->crc, s->in, tail + 5);
      PutChunkLength(0, tail + 13);
      if (send(pSocket, tail, 18) != 0) err = Z_ERRNO;
    }
  }
  DestroyStream(s);
  return err;
}

// Reads from the current position of in and leaves closing it to the caller. A failed header send
// is also reported as QZ_CANNOT_OPEN_FILE, as gz_open_solution returns null for it.
std::uint32_t file_compress_And_Send_Ex(const char* path, _jxsocket* pSocket, QZSendFunc send,
                                        FILE* in) {
  int level = 3;
  GetCompLevel(&level);
  char mode[16];
  std::snprintf(mode, sizeof mode, "wb%d", level);
  gz_solution_stream* s = gz_open_solution(path, mode, pSocket, send);
  if (s == nullptr) return QZ_CANNOT_OPEN_FILE;

  std::unique_ptr<unsigned char[]> buf(new unsigned char[kQZCompBlock]);
  int compError = 0;
  int result = 0;
  for (;;) {
    std::size_t n = std::fread(buf.get(), 1, kQZCompBlock, in);
    if (n == 0) {
      if (std::ferror(in)) result = 1;
      break;
    }
    int written = gzwrite_solution(s, buf.get(), static_cast<unsigned>(n), pSocket, send, &compError);
    if (written != static_cast<int>(n)) {
      // Keeps a deflate failure apart from a failed send: after the former the abort chunk can
      // still be sent.
      result = compError ? static_cast<int>(QZ_COMPRESS_FAILED) : 1;
      break;
    }
  }

  if (result == 0) {
    // A stream whose end did not reach the peer is a failed transfer.
    return gzclose_solution(s, pSocket, send) == Z_OK ? 0u : static_cast<std::uint32_t>(QZ_CANNOT_WRITE_FILE);
  }
  if (result == static_cast<int>(QZ_COMPRESS_FAILED)) {
    SendChunkLength(-1, pSocket, send);  // abort: the peer expects the file again in mode 1
    DestroyStream(s);
    return QZ_COMPRESS_FAILED;
  }
  // The stream is dropped without gzclose_solution, which would send the trailer and end chunk and
  // make a cut file look complete.
  DestroyStream(s);
  return QZ_CANNOT_WRITE_FILE;
}

std::uint32_t file_compress_And_Send(const char* path, _jxsocket* pSocket, QZSendFunc send) {
  if (path == nullptr) return QZ_CANNOT_OPEN_FILE;
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return QZ_CANNOT_OPEN_FILE;
  std::uint32_t rc = file_compress_And_Send_Ex(path, pSocket, send, in);
  std::fclose(in);
  return rc;
}

// Sends the rest of in unchanged. The first five bytes of the buffer are kept free for the length,
// so that each chunk goes out in one send; an empty file yields just the end chunk.
std::uint32_t write_solution(FILE* in, _jxsocket* pSocket, QZSendFunc send) {
  std::unique_ptr<unsigned char[]> buf(new unsigned char[5 + kQZCompBlock]);
  for (;;) {
    std::size_t n = std::fread(buf.get() + 5, 1, kQZCompBlock, in);
    if (n == 0) {
      // A read failure must not look like a complete file to the peer.
      if (std::ferror(in)) return QZ_CANNOT_WRITE_FILE;
      break;
    }
    PutChunkLength(static_cast<long>(n), buf.get());
    std::uint32_t rc = send(pSocket, buf.get(), static_cast<std::uint32_t>(5 + n));
    if (rc != 0) return rc;
  }
  return SendChunkLength(0, pSocket, send);
}

// For a file that is already gzip. Its first ten bytes form a chunk of their own, the same framing
// that gz_open_solution gives its header. They are not checked here, and a file shorter than that
// fails before anything is sent.
std::uint32_t send_compressed_file(FILE* in, _jxsocket* pSocket, QZSendFunc send) {
  unsigned char head[15];
  if (std::fread(head + 5, 1, 10, in) != 10) return QZ_CANNOT_READ_FILE;
  PutChunkLength(10, head);
  std::uint32_t rc = send(pSocket, head, sizeof head);
  if (rc != 0) return rc;
  return write_solution(in, pSocket, send);
}

// Returns 1 with in placed just behind the header, or 0 with in left wherever the check stopped.
// The optional fields must be skipped in this order, which is their order in the file.
int file_check_header(FILE* in) {
  if (in == nullptr) return 0;
  if (ReadByte(in) != 0x1f || ReadByte(in) != 0x8b) return 0;
  int method = ReadByte(in);
  int flags = ReadByte(in);
  if (method != Z_DEFLATED || flags == EOF || (flags & kFlagReserved) != 0) return 0;
  for (int i = 0; i < 6; ++i) {  // time, extra flags, operating system
    if (ReadByte(in) == EOF) return 0;
  }
  if (flags & kFlagExtra) {
    int lo = ReadByte(in);
    int hi = ReadByte(in);
    if (lo == EOF || hi == EOF) return 0;
    // The field length is stored low byte first: lo 5 and hi 1 give 261 bytes to skip.
    for (int len = lo | (hi << 8); len > 0; --len) {
      if (ReadByte(in) == EOF) return 0;
    }
  }
  for (int bit : {kFlagName, kFlagComment}) {
    if (flags & bit) {
      int c;
      while ((c = ReadByte(in)) != 0) {
        if (c == EOF) return 0;
      }
    }
  }
  // The header CRC is skipped, not compared.
  if (flags & kFlagHeaderCrc) {
    if (ReadByte(in) == EOF || ReadByte(in) == EOF) return 0;
  }
  return 1;
}

int gz_compress(FILE* in, gzFile out) {
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kQZCompBlock]);
  for (;;) {
    std::size_t n = std::fread(buf.get(), 1, kQZCompBlock, in);
    if (n == 0) return std::ferror(in) ? 1 : 0;
    if (gzwrite(out, buf.get(), static_cast<unsigned>(n)) != static_cast<int>(n)) return 1;
  }
}

namespace {

// The loop of gz_uncompress: 0 or 1; *pbTooLarge tells that the output
// passed maxBytes.
int GzUncompress(FILE* in, FILE* out, long maxBytes, bool* pbTooLarge) {
  std::unique_ptr<unsigned char[]> inbuf(new unsigned char[kQZCompBlock]);
  std::unique_ptr<unsigned char[]> outbuf(new unsigned char[kQZCompBlock]);
  long total = 0;
  auto put = [&](const unsigned char* p, std::size_t n) {
    // Whatever the stream holds is data, long runs of zeros too; only the
    // size cap stops a stream that expands without end.
    total += static_cast<long>(n);
    // The check comes before the write, so the piece that passes the cap is not written. With a
    // cap of 100 and two pieces of 60, the second makes 120 and fails; exactly 100 would pass.
    if (total > maxBytes) {
      char msg[128];
      std::snprintf(msg, sizeof msg, "output file size %ld exceeded max %ld.", total, maxBytes);
      Log(msg);
      *pbTooLarge = true;
      return false;
    }
    return n == 0 || std::fwrite(p, 1, n, out) == n;
  };

  std::size_t have = std::fread(inbuf.get(), 1, kQZCompBlock, in);
  if (std::ferror(in)) return 1;
  // An empty or one-byte file also takes this path, so empty input gives empty output and success.
  if (have < 2 || inbuf[0] != 0x1f || inbuf[1] != 0x8b) {
    // Not gzip: the file is copied as it is.
    while (have > 0) {
      if (!put(inbuf.get(), have)) return 1;
      have = std::fread(inbuf.get(), 1, kQZCompBlock, in);
    }
    return std::ferror(in) ? 1 : 0;
  }

  z_stream z{};
  // Adding 16 makes zlib expect the gzip wrapper and verify its CRC and length itself.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return 1;
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  z.next_in = inbuf.get();
  z.avail_in = static_cast<uInt>(have);
  // With read errors ruled out, a short read means the end of the file. A file that exactly fills
  // the block shows its end only at the next read.
  bool eof = have < kQZCompBlock;
  for (;;) {
    if (z.avail_in == 0 && !eof) {
      have = std::fread(inbuf.get(), 1, kQZCompBlock, in);
      if (std::ferror(in)) return 1;
      eof = have < kQZCompBlock;
      z.next_in = inbuf.get();
      z.avail_in = static_cast<uInt>(have);
    }
    // Every member must reach its end: a stream cut anywhere, in its
    // trailer too, is a failure, as is a wrong CRC or length word
    // (Z_DATA_ERROR).
    if (z.avail_in == 0 && eof) return 1;
    z.next_out = outbuf.get();
    z.avail_out = kQZCompBlock;
    int ret = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR means no progress was possible this time; the next pass offers an empty output
    // buffer and, if needed, new input.
    if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) return 1;
    if (!put(outbuf.get(), kQZCompBlock - z.avail_out)) return 1;
    if (ret != Z_STREAM_END) continue;
    // A member ended. Another member may follow; any other bytes after the
    // stream are ignored, as gzip readers do.
    if (z.avail_in < 2 && !eof) {
      // The two magic bytes of a following member may be split by the block's end. A single
      // leftover 0x1f moves to the front and the read continues behind it, so both can be compared
      // together.
      std::memmove(inbuf.get(), z.next_in, z.avail_in);
      std::size_t more = std::fread(inbuf.get() + z.avail_in, 1, kQZCompBlock - z.avail_in, in);
      if (std::ferror(in)) return 1;
      eof = z.avail_in + more < kQZCompBlock;
      z.next_in = inbuf.get();
      z.avail_in += static_cast<uInt>(more);
    }
    if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b) return 0;
    // The reset keeps the remaining input in place. total is not reset, so the cap applies to all
    // members together.
    if (inflateReset(&z) != Z_OK) return 1;
  }
}

}  // namespace

// Returns 1 for passing the cap as well as for damage, and closes neither file.
int gz_uncompress(FILE* in, FILE* out, long maxBytes) {
  bool tooLarge = false;
  return GzUncompress(in, out, maxBytes, &tooLarge);
}

std::uint32_t file_compress(const char* source, const char* target) {
  if (source == nullptr || target == nullptr) return QZ_CANNOT_OPEN_FILE;
  FILE* in = std::fopen(source, "rb");
  if (in == nullptr) return QZ_CANNOT_OPEN_FILE;
  struct stat st;
  if (stat(target, &st) != 0) {
    // Creating the file first gives a new target owner-only access, because gzopen then opens an
    // existing file. A target that was already there keeps its mode.
    int fd = ::open(target, O_CREAT | O_WRONLY, 0600);
    if (fd >= 0) ::close(fd);
  }
  int level = 3;
  GetCompLevel(&level);
  char mode[16];
  std::snprintf(mode, sizeof mode, "wb%d", level);
  gzFile out = gzopen(target, mode);
  if (out == nullptr) {
    std::fclose(in);
    std::remove(target);
    return QZ_CANNOT_OPEN_FILE;
  }
  int failed = gz_compress(in, out);
  std::fclose(in);
  // gzclose writes the last compressed data and the trailer, so its result decides too whether the
  // target is complete.
  if (gzclose(out) != Z_OK) failed = 1;
  if (failed) {
    std::remove(target);
    return QZ_COMPRESS_FAILED;
  }
  return 0;
}

namespace {

// Gunzips in into out and closes both: 0, QZ_TOO_LARGE_PACKET past
// maxBytes, QZ_UNCOMPRESS_FAILED for a damaged stream or a failed write.
std::uint32_t UncompressAndClose(FILE* in, FILE* out, long maxBytes) {
  bool tooLarge = false;
  int failed = GzUncompress(in, out, maxBytes, &tooLarge);
  std::fclose(in);
  // Buffered output may reach the disk only in fclose, so a full disk can first show here. For a
  // memory stream, this call also makes the buffer pointer and size final.
  if (std::fclose(out) != 0) failed = 1;
  if (!failed) return 0;
  return tooLarge ? QZ_TOO_LARGE_PACKET : QZ_UNCOMPRESS_FAILED;
}

}  // namespace

// source and target must be different files, because target is truncated before source is read.
// newFileMode, reduced by the umask, applies just to a newly created target. If unpacking fails
// the target is removed, even one that existed before.
std::uint32_t file_uncompress(const char* source, const char* target, long maxBytes, mode_t newFileMode) {
  if (source == nullptr || target == nullptr) return QZ_CANNOT_OPEN_FILE;
  FILE* in = std::fopen(source, "rb");
  if (in == nullptr) return QZ_CANNOT_OPEN_FILE;
  const int fd = ::open(target, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, newFileMode);
  FILE* out = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
  if (out == nullptr) {
    if (fd >= 0) ::close(fd);
    std::fclose(in);
    return QZ_CANNOT_CREATE_FILE;
  }
  const std::uint32_t rc = UncompressAndClose(in, out, maxBytes);
  if (rc != 0) std::remove(target);
  return rc;
}

std::uint32_t file_uncompress_to_text(const char* source, std::string* text, long maxBytes) {
  if (text == nullptr) return QZ_INVALID_VALUE;
  text->clear();
  if (source == nullptr) return QZ_CANNOT_OPEN_FILE;
  FILE* in = std::fopen(source, "rb");
  if (in == nullptr) return QZ_CANNOT_OPEN_FILE;
  char* data = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&data, &size);
  if (out == nullptr) {
    std::fclose(in);
    return QZ_INSUFFICIENT_MEMORY;
  }
  // data and size may be used only after this call has closed the stream. The buffer then belongs
  // to this function and is freed on success and failure alike; the explicit size lets text hold
  // zero bytes.
  const std::uint32_t rc = UncompressAndClose(in, out, maxBytes);
  if (rc == 0 && data != nullptr) text->assign(data, size);
  std::free(data);
  return rc;
}

int GetCompLevel(int* pLevel) {
  if (pLevel != nullptr) *pLevel = 3;
  return 0;
}

// An empty buffer counts as all zero.
int isAllZero(const unsigned char* buf, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (buf[i] != 0) return 0;
  }
  return 1;
}

// Logging is best effort: if the file cannot be opened the message is dropped. Without TEMP the
// path becomes "/qzcomp.log".
void Log(const char* message) {
  const char* dir = std::getenv("TEMP");
  std::string path = std::string(dir ? dir : "") + "/qzcomp.log";
  FILE* f = std::fopen(path.c_str(), "a");
  if (f == nullptr) return;
  std::time_t now = std::time(nullptr);
  char when[64] = "";
  ctime_r(&now, when);
  // ctime_r ends its text with a newline, which would split the log entry in two.
  when[std::strcspn(when, "\n")] = '\0';
  std::fprintf(f, "%s qzcomp.dll: %s\n", when, message ? message : "");
  std::fclose(f);
}
