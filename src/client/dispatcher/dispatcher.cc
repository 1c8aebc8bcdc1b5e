#include "client/dispatcher/dispatcher.h"

#include <strings.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "client/dispatcher/adapters.h"
#include "client/dispatcher/sa_settings.h"
#include "client/sa_log.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"

const tagFunctionName2Function g_FunctionTable[kSAFunctionCount] = {
#define QZ_API(Name, Op, Min, In, Fn, Out, Policy) {#Name, SATableAdapter<SARow_##Name>(), "DF_" #Op},
#include "client/dispatcher/api_table.def"
};

namespace {

// Build-time checks of the table: the count, names unequal without regard to
// case, each adapter named after its API name, the descriptor columns well
// formed, and the rows of a shared adapter alike.
using Row = SADescriptor;
static_assert(sizeof kSADescriptors / sizeof kSADescriptors[0] == kSAFunctionCount,
              "the function table holds 316 names");
constexpr const auto& kRows = kSADescriptors;

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}
constexpr bool NoTwoEqual() {
  for (std::size_t i = 0; i < kSAFunctionCount; ++i)
    for (std::size_t j = i + 1; j < kSAFunctionCount; ++j)
      if (EqualNoCase(kRows[i].name, kRows[j].name)) return false;
  return true;
}
static_assert(NoTwoEqual(), "two API names are equal without regard to case");

constexpr std::string_view Bare(std::string_view name) {
  return name.starts_with("Tavik") ? name.substr(5) : name;
}
// 0 own adapter, 1 shares its base name's adapter, -1 misnamed.
constexpr int AdapterKind(const Row& r) {
  const std::string_view bare = Bare(r.name);
  if (bare == r.op) return 0;
  if (bare.ends_with("MIME") && bare.substr(0, bare.size() - 4) == r.op) return 1;
  if (bare == "GetApplicationsEx" && r.op == "GetApplications") return 1;
  if (bare == "GetUserInitFilePath" && r.op == "GetUserIniFilePath") return 1;
  return -1;
}
constexpr int SharedCount() {
  int n = 0;
  for (const Row& r : kRows) {
    const int k = AdapterKind(r);
    if (k < 0) return -1;
    n += k;
  }
  return n;
}
static_assert(SharedCount() >= 0, "an adapter is not named DF_<Op> after its API name");
static_assert(SharedCount() == 9, "nine adapters serve two names each");

constexpr bool KindsIn(std::string_view kinds, std::string_view allowed) {
  for (char c : kinds)
    if (allowed.find(c) == std::string_view::npos) return false;
  return true;
}
constexpr bool Columns(const Row& r) {
  const bool generated = r.policy == SAPolicy::kPlain || r.policy == SAPolicy::kKeep;
  if (generated && r.min < static_cast<long>(r.in.size())) return false;
  if (!KindsIn(r.in, "thnbdic")) return false;
  if (r.out != "*" && !KindsIn(r.out, "tnbdi")) return false;
  if (r.policy == SAPolicy::kKeep && !r.out.empty()) return false;
  if (r.policy == SAPolicy::kRefuse && (r.min != 0 || !r.in.empty() || !r.out.empty())) return false;
  if (generated && (r.fn == "None" || r.out == "*")) return false;
  return true;
}
constexpr bool ColumnsWellFormed() {
  for (const Row& r : kRows)
    if (!Columns(r)) return false;
  return true;
}
static_assert(ColumnsWellFormed(),
              "a generated row's minimum is below its inputs, a kind letter is unknown, or a policy does not fit its "
              "columns");

constexpr bool SharedRowsAlike() {
  for (std::size_t i = 0; i < kSAFunctionCount; ++i)
    for (std::size_t j = i + 1; j < kSAFunctionCount; ++j) {
      const Row& a = kRows[i];
      const Row& b = kRows[j];
      if (a.op == b.op &&
          (a.min != b.min || a.in != b.in || a.fn != b.fn || a.out != b.out || a.policy != b.policy))
        return false;
    }
  return true;
}
static_assert(SharedRowsAlike(), "two names of one adapter have different descriptor columns");

tagHASH_ITEM* g_pHashTable = nullptr;
std::once_flag g_indexOnce;
std::atomic<bool> g_indexBuilt{false};

// 1 at load; the first call named TavikSetSALogPath clears it and is not logged.
std::atomic<bool> g_uwFirst{true};

void DefaultClock(timeval* tv) { ::gettimeofday(tv, nullptr); }
std::atomic<void (*)(timeval*)> g_clock{&DefaultClock};
std::atomic<DispatchFunction (*)(const char*)> g_lookup{&FindFunction};

void BuildIndex() {
  g_pHashTable = static_cast<tagHASH_ITEM*>(VyMalloc(static_cast<ULONG>(sizeof(tagHASH_ITEM) * kSAHashBuckets)));
  if (g_pHashTable == nullptr) {
    SA_ERR("Out of memory\n");
    return;
  }
  for (const tagFunctionName2Function& row : g_FunctionTable) AddHashItem(MakeHashIndex(row.szFunctionName), &row);
}

// Writes v as `width` decimal digits, zero-padded, at p.
void PutDigits(char* p, unsigned v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10u);
    v /= 10u;
  }
}

// The date and time of one second, "YYYY/MM/DD HH:MM:SS", kept per thread:
// localtime_r and its formatting run once per second of a thread's calls,
// not twice per call.
struct SecondText {
  bool valid = false;
  time_t sec = 0;
  int len = 0;
  char text[32] = "";
};
thread_local SecondText t_second;

void LocalTime(const timeval& tv, char* buf, std::size_t size) {
  if (size == 0) return;
  const time_t secs = tv.tv_sec;
  SecondText& cached = t_second;
  if (!cached.valid || cached.sec != secs) {
    std::tm tm{};
    localtime_r(&secs, &tm);
    // The fields of a struct tm are bounded by the C library; the snprintf
    // bound covers the rest.
    const int n = std::snprintf(cached.text, sizeof cached.text, "%04d/%02d/%02d %02d:%02d:%02d",
                                (tm.tm_year + 1900) % 10000, (tm.tm_mon + 1) % 100, tm.tm_mday % 100,
                                tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100);
    cached.len = n < 0 ? 0 : (n < static_cast<int>(sizeof cached.text) ? n : static_cast<int>(sizeof cached.text) - 1);
    cached.sec = secs;
    cached.valid = true;
  }
  // The text, '.', three digits of milliseconds and the terminator.
  const std::size_t len = static_cast<std::size_t>(cached.len);
  if (len + 5 > size) {
    // Too small a buffer: as much of the date and time as fits.
    const std::size_t n = len < size - 1 ? len : size - 1;
    std::memcpy(buf, cached.text, n);
    buf[n] = '\0';
    return;
  }
  std::memcpy(buf, cached.text, len);
  buf[len] = '.';
  PutDigits(buf + len + 1, static_cast<unsigned>(tv.tv_usec / 1000) % 1000u, 3);
  buf[len + 4] = '\0';
}

void NotFoundLines(const char* name) {
  SA_LOGPrint("ERR> QZSA library has failed to find an internal function '%s'.\n", name);
  SA_LOGPrint("ERR> It seems an incorrect version of QZSA is used by the Web server.\n");
  SA_LOGPrint("ERR> This QZSA was compiled at %s %s.\n", __DATE__, __TIME__);
  SA_LOGPrint("Checklist:\n");
  SA_LOGPrint("1. Make sure that you have only one QZSA library on the PATH.\n");
  SA_LOGPrint("2. Make sure that the QZSA library is up-to-date.\n");
  SA_LOGPrint(
      "3.1 (Windows) Try 'listdlls.exe -d qzsa.dll' to find the actual path to the library file being used by "
      "the Web server. Get this utility from the Internet. This is not provided by Pellavine.\n");
  SA_LOGPrint(
      "3.2 (UNIX) Try 'lsof -a' to find the actual path to the library file being used by the Web server. Get "
      "this utility from the Internet. This is not provided by Pellavine.\n");
}

}  // namespace

long MakeHashIndex(const char* szFunctionName) {
  if (szFunctionName == nullptr) return 0;
  const std::size_t n = std::strlen(szFunctionName);
  const std::size_t k = n <= 2 ? 0 : (n - 2 > 32 ? 32 : n - 2);
  std::uint32_t p = 1;
  for (std::size_t i = 0; i < k; ++i)
    p *= static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(Lower(szFunctionName[i]))));
  return static_cast<long>((p * static_cast<std::uint32_t>(k)) % static_cast<std::uint32_t>(kSAHashBuckets));
}

long AddHashItem(long lIndex, const tagFunctionName2Function* pRow) {
  if (g_pHashTable == nullptr || lIndex < 0 || lIndex >= kSAHashBuckets) return 0;
  tagHASH_ITEM* item = &g_pHashTable[lIndex];
  while (item->pFunction != nullptr) {
    if (item->pNext == nullptr) {
      item->pNext = static_cast<tagHASH_ITEM*>(VyMalloc(sizeof(tagHASH_ITEM)));
      if (item->pNext == nullptr) {
        SA_ERR("Out of memory\n");
        return 0;
      }
    }
    item = item->pNext;
  }
  item->pFunction = pRow;
  return 1;
}

void InitFunctionTable() {
  // Once built, a lookup passes with one load instead of entering call_once.
  if (g_indexBuilt.load(std::memory_order_acquire)) return;
  std::call_once(g_indexOnce, [] {
    BuildIndex();
    g_indexBuilt.store(true, std::memory_order_release);
  });
}

void FreeHashTable() {
  if (g_pHashTable == nullptr) return;
  for (long b = 0; b < kSAHashBuckets; ++b) {
    tagHASH_ITEM* item = g_pHashTable[b].pNext;
    while (item != nullptr) {
      tagHASH_ITEM* next = item->pNext;
      VyFree(item);
      item = next;
    }
  }
  VyFree(g_pHashTable);
  g_pHashTable = nullptr;
}

DispatchFunction FindFunction(const char* szFunctionName) {
  if (szFunctionName == nullptr) return nullptr;
  InitFunctionTable();
  if (g_pHashTable == nullptr) return nullptr;
  for (const tagHASH_ITEM* item = &g_pHashTable[MakeHashIndex(szFunctionName)]; item != nullptr;
       item = item->pNext) {
    if (item->pFunction == nullptr) return nullptr;
    if (strcasecmp(szFunctionName, item->pFunction->szFunctionName) == 0) return item->pFunction->pFunctionPointer;
  }
  return nullptr;
}

void SAElapsedText(const timeval& start, const timeval& end, char* buf, std::size_t size) {
  const long long s = static_cast<long long>(end.tv_sec) - static_cast<long long>(start.tv_sec);
  if (s > 999) {
    std::snprintf(buf, size, "over 999");
    return;
  }
  if (s < 0) {
    std::snprintf(buf, size, "under 0");
    return;
  }
  long long secs = s;
  long long usec = static_cast<long long>(end.tv_usec) - static_cast<long long>(start.tv_usec);
  if (usec < 0) {
    secs -= 1;
    usec += 1000000;
  }
  // "%3d.%06d" written directly for the values a clock gives; anything else
  // (microseconds outside a second, a buffer too small) through snprintf.
  if (size < 11 || secs < 0 || usec < 0 || usec > 999999) {
    std::snprintf(buf, size, "%3d.%06d", static_cast<int>(secs), static_cast<int>(usec));
    return;
  }
  const unsigned v = static_cast<unsigned>(secs);
  buf[0] = v >= 100 ? static_cast<char>('0' + v / 100) : ' ';
  buf[1] = v >= 10 ? static_cast<char>('0' + v / 10 % 10) : ' ';
  buf[2] = static_cast<char>('0' + v % 10);
  buf[3] = '.';
  PutDigits(buf + 4, static_cast<unsigned>(usec), 6);
  buf[10] = '\0';
}

void SASetDispatchClock(void (*clock)(timeval*)) { g_clock.store(clock != nullptr ? clock : &DefaultClock); }

void SASetFunctionLookup(DispatchFunction (*lookup)(const char*)) {
  g_lookup.store(lookup != nullptr ? lookup : &FindFunction);
}

extern "C" long Dispatch(const char* szFunctionName, long lInParamCount, tagParamInfo* pParams,
                         long* plOutParamCount, tagParamInfo** ppOutParams, bool bIsJNICall) {
  const char* name = szFunctionName != nullptr ? szFunctionName : "";
  void (*clock)(timeval*) = g_clock.load();
  timeval start{};
  clock(&start);
  const unsigned long tid = SAThreadId();
  char when[32];
  // Exactly one first call of this name goes unlogged, however many threads
  // make it at once.
  const bool silent = g_uwFirst.load() && strcasecmp(name, "TavikSetSALogPath") == 0 && g_uwFirst.exchange(false);
  if (!silent) {
    LocalTime(start, when, sizeof when);
    // The entry kind is part of each line's format, not one more conversion.
    SA_LOGPrint(bIsJNICall ? "%s JNI %lu [%s] START\n" : "%s SOAP %lu [%s] START\n", when, tid, name);
  }
  long result = E_UNKNOWN_API_NAME;
  if (*name != '\0') {
    try {
      Initialize();
      DispatchFunction fn = g_lookup.load()(name);
      if (fn == nullptr) {
        NotFoundLines(name);
      } else {
        result = fn(lInParamCount, pParams, plOutParamCount, ppOutParams);
      }
    } catch (...) {
      result = 19993;
    }
  }
  if (silent) return result;
  timeval end{};
  clock(&end);
  char elapsed[32];
  SAElapsedText(start, end, elapsed, sizeof elapsed);
  LocalTime(end, when, sizeof when);
  SA_LOGPrint(bIsJNICall ? "%s JNI %lu [%s] END = %d (%s sec.)\n" : "%s SOAP %lu [%s] END = %d (%s sec.)\n", when,
              tid, name, static_cast<int>(result), elapsed);
  return result;
}
