#include "server/support/service_entry.h"

#include <atomic>

namespace {

constexpr UWORD kObjCodeCount = 100;
// Written by the program before it serves, read by request threads.
std::atomic<QZSERVICEPROC> g_services[kObjCodeCount];
std::atomic<QZENGINEQDBPROC> g_engineQDB{nullptr};

}  // namespace

void SetServiceEntry(UWORD uwObjCode, QZSERVICEPROC fpService) {
  if (uwObjCode < kObjCodeCount) g_services[uwObjCode].store(fpService);
}

QZSERVICEPROC GetServiceEntry(UWORD uwObjCode) {
  return uwObjCode < kObjCodeCount ? g_services[uwObjCode].load() : nullptr;
}

void SetEngineQDBEntry(QZENGINEQDBPROC fpEntry) { g_engineQDB.store(fpEntry); }

QZENGINEQDBPROC GetEngineQDBEntry() { return g_engineQDB.load(); }
