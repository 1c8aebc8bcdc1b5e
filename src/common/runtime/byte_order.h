// Integers in byte buffers: the one place where words are coded into bytes
// and back. Wire messages, dump files, record-set files and queue files use
// big-endian words; a few files are little-endian; the DB channel between
// programs on one machine keeps host order. The buffers need no alignment.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

// Big-endian (most significant byte first) --------------------------------

inline void QZPutBE16(void* out, std::uint16_t v) {
  auto* b = static_cast<unsigned char*>(out);
  b[0] = static_cast<unsigned char>(v >> 8);
  b[1] = static_cast<unsigned char>(v);
}

inline void QZPutBE32(void* out, std::uint32_t v) {
  auto* b = static_cast<unsigned char*>(out);
  b[0] = static_cast<unsigned char>(v >> 24);
  b[1] = static_cast<unsigned char>(v >> 16);
  b[2] = static_cast<unsigned char>(v >> 8);
  b[3] = static_cast<unsigned char>(v);
}

inline std::uint16_t QZGetBE16(const void* in) {
  const auto* b = static_cast<const unsigned char*>(in);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

inline std::uint32_t QZGetBE32(const void* in) {
  const auto* b = static_cast<const unsigned char*>(in);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

// A number of nWidth bytes, most significant first: the low nWidth bytes of
// v are written (bytes before the last eight are zero), higher ones dropped.
inline void QZPutBEN(void* out, int nWidth, std::uint64_t v) {
  auto* b = static_cast<unsigned char*>(out);
  for (int i = nWidth - 1; i >= 0; --i) {
    b[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
}

// The unsigned number of nWidth bytes, most significant first; only the
// last eight bytes count.
inline std::uint64_t QZGetBEN(const void* in, int nWidth) {
  const auto* b = static_cast<const unsigned char*>(in);
  std::uint64_t v = 0;
  for (int i = 0; i < nWidth; ++i) v = (v << 8) | b[i];
  return v;
}

// Little-endian (least significant byte first) -----------------------------

inline void QZPutLE16(void* out, std::uint16_t v) {
  auto* b = static_cast<unsigned char*>(out);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}

inline void QZPutLE32(void* out, std::uint32_t v) {
  auto* b = static_cast<unsigned char*>(out);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
  b[2] = static_cast<unsigned char>(v >> 16);
  b[3] = static_cast<unsigned char>(v >> 24);
}

inline std::uint16_t QZGetLE16(const void* in) {
  const auto* b = static_cast<const unsigned char*>(in);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline std::uint32_t QZGetLE32(const void* in) {
  const auto* b = static_cast<const unsigned char*>(in);
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
         (std::uint32_t{b[3]} << 24);
}

// Host order (both ends on one machine) -------------------------------------

inline void QZPutHost16(void* out, std::uint16_t v) { std::memcpy(out, &v, sizeof v); }
inline void QZPutHost32(void* out, std::uint32_t v) { std::memcpy(out, &v, sizeof v); }

inline std::uint16_t QZGetHost16(const void* in) {
  std::uint16_t v;
  std::memcpy(&v, in, sizeof v);
  return v;
}

inline std::uint32_t QZGetHost32(const void* in) {
  std::uint32_t v;
  std::memcpy(&v, in, sizeof v);
  return v;
}

// Appending to a byte string ------------------------------------------------

// Appends the value as the bytes put writes for it (sizeof v of them).
template <class T>
inline void QZAppendWith(std::string* out, T v, void (*put)(void*, T)) {
  char b[sizeof v];
  put(b, v);
  out->append(b, sizeof b);
}

inline void QZAppendBE16(std::string* out, std::uint16_t v) { QZAppendWith(out, v, QZPutBE16); }
inline void QZAppendBE32(std::string* out, std::uint32_t v) { QZAppendWith(out, v, QZPutBE32); }
inline void QZAppendLE32(std::string* out, std::uint32_t v) { QZAppendWith(out, v, QZPutLE32); }
inline void QZAppendHost16(std::string* out, std::uint16_t v) { QZAppendWith(out, v, QZPutHost16); }
inline void QZAppendHost32(std::string* out, std::uint32_t v) { QZAppendWith(out, v, QZPutHost32); }
