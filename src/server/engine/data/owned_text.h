// A text block of the memory wrappers owned by one scope: the activity
// connectors fill it through &p (an out parameter) and it is freed when
// the scope ends.
#pragma once

#include "common/runtime/qzmemory.h"

namespace qzeng::data {

struct OwnedText {
  char* p = nullptr;
  OwnedText() = default;
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
  ~OwnedText() { VyFree(p); }
};

}  // namespace qzeng::data
