// Closes a connector call's socket on every path (the framer itself does
// not).
#pragma once

#include "common/net/netmng.h"

namespace qzconn {

class SocketCloser {
 public:
  explicit SocketCloser(CNetMng& net) : net_(net) {}
  ~SocketCloser() { net_.SocketClose(); }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

 private:
  CNetMng& net_;
};

}  // namespace qzconn
