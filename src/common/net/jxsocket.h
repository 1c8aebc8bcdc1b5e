// The socket record shared by the socket layer, the gzip stream writer and
// the request framer.
#pragma once

#include <cstdint>

struct _jxsocket {
  int s = 0;      // descriptor; 0 = no socket, -1 = the last open failed
  int bSSL = 0;   // never set on this platform
};

// A send function: writes exactly n bytes to the record's socket and returns
// 0 or an error code (in practice QNetWriteStream).
using QZSendFunc = std::uint32_t (*)(_jxsocket* pSocket, const void* pBytes, std::uint32_t n);
