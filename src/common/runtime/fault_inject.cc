/*
 * Keeps a call counter per fault kind and thread, which arming resets and QZFaultHit advances
 * until the armed call is reached.
 */
#include "common/runtime/fault_inject.h"

#ifdef QZ_FAULT_INJECTION

namespace {

struct Counter {
  unsigned failAt = 0;  // 0: disarmed
  unsigned calls = 0;
  bool fired = false;
};

// Indexed by the QZFault value, so a new kind needs a larger array.
thread_local Counter g_counters[3];

Counter& Of(QZFault kind) { return g_counters[static_cast<int>(kind)]; }

}  // namespace

void QZFaultFailNth(QZFault kind, unsigned n) {
  Counter& c = Of(kind);
  c.failAt = n;
  c.calls = 0;
  c.fired = false;
}

bool QZFaultHit(QZFault kind) {
  Counter& c = Of(kind);
  // Counted even while disarmed, so QZFaultCalls keeps rising after the hit.
  ++c.calls;
  if (c.failAt == 0 || c.calls != c.failAt) return false;
  c.failAt = 0;
  c.fired = true;
  return true;
}

unsigned QZFaultCalls(QZFault kind) { return Of(kind).calls; }

bool QZFaultScope::Fired() const { return Of(kind_).fired; }

#endif
