#include "common/runtime/qzmemory.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/runtime/fault_inject.h"
#include "common/runtime/switch_files.h"

namespace {

// The trace file is opened once per process and kept open; any thread may
// write a line (lines are written with one call each).
FILE* TraceFile() {
  static std::once_flag once;
  static FILE* fp = nullptr;
  std::call_once(once, [] { fp = std::fopen("memcheck.dat", "a"); });
  return fp;
}

bool TraceOn() { return WorkDirSwitchOn("memcheck.write"); }

const char* Src(const char* s) { return s ? s : ""; }

void TraceAlloc(void* p, ULONG ulSize, const char* src, int line) {
  if (!TraceOn()) return;
  FILE* fp = TraceFile();
  if (!fp) return;
  std::fprintf(fp, "%-10d VyMalloc  0x%08lx %-10lu %s(%d)\n", static_cast<int>(getpid()),
               static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)), ulSize, Src(src), line);
  std::fflush(fp);
}

void TraceFree(void* p, const char* src, int line) {
  if (!TraceOn()) return;
  FILE* fp = TraceFile();
  if (!fp) return;
  std::fprintf(fp, "%-10d VyFree    0x%08lx            %s(%d)\n", static_cast<int>(getpid()),
               static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)), Src(src), line);
  std::fflush(fp);
}

void TraceResize(void* oldp, ULONG oldSize, void* newp, ULONG newSize, const char* src, int line) {
  if (!TraceOn()) return;
  FILE* fp = TraceFile();
  if (!fp) return;
  std::fprintf(fp, "%-10d VyFree    0x%08lx %-10lu %s(%d)\n", static_cast<int>(getpid()),
               static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(oldp)), oldSize, Src(src), line);
  std::fprintf(fp, "%-10d VyMalloc  0x%08lx %-10lu %s(%d)\n", static_cast<int>(getpid()),
               static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(newp)), newSize, Src(src), line);
  std::fflush(fp);
}

}  // namespace

void* VyMalloc(ULONG ulSize) {
  if (ulSize == 0 || ulSize > kVyMaxBlockSize) return nullptr;
  if (QZFaultHit(QZFault::kAlloc)) return nullptr;
  return std::calloc(1, ulSize);
}

void* VyRealloc(void* lpBlock, ULONG ulOldSize, ULONG ulIncrease) {
  if (lpBlock == nullptr) return VyMalloc(ulIncrease);
  // The new size is bounded like any block; an overflowing sum is refused.
  if (ulOldSize > kVyMaxBlockSize || ulIncrease > kVyMaxBlockSize - ulOldSize) return nullptr;
  ULONG ulNew = ulOldSize + ulIncrease;
  if (ulNew == 0) return nullptr;
  if (QZFaultHit(QZFault::kAlloc)) return nullptr;
  void* p = std::realloc(lpBlock, ulNew);
  if (p != nullptr) return p;
  // Could not grow or move: take a fresh block and copy by hand.
  void* fresh = VyMalloc(ulNew);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, lpBlock, ulOldSize < ulNew ? ulOldSize : ulNew);
  std::free(lpBlock);
  return fresh;
}

void VyFree(void* lpBlock) { std::free(lpBlock); }

void* VyMalloc2(ULONG ulSize, const char* pszSource, int nLine) {
  void* p = VyMalloc(ulSize);
  if (p) TraceAlloc(p, ulSize, pszSource, nLine);
  return p;
}

void* VyRealloc2(void* lpBlock, ULONG ulOldSize, ULONG ulIncrease, const char* pszSource, int nLine) {
  if (lpBlock == nullptr) return VyMalloc2(ulIncrease, pszSource, nLine);
  // The old address is only printed, never read after the resize.
  std::uintptr_t oldAddr = reinterpret_cast<std::uintptr_t>(lpBlock);
  void* p = VyRealloc(lpBlock, ulOldSize, ulIncrease);
  if (p) TraceResize(reinterpret_cast<void*>(oldAddr), ulOldSize, p, ulOldSize + ulIncrease, pszSource, nLine);
  return p;
}

void VyFree2(void* lpBlock, const char* pszSource, int nLine) {
  if (lpBlock == nullptr) return;
  TraceFree(lpBlock, pszSource, nLine);
  VyFree(lpBlock);
}
