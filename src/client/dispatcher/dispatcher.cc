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
#include "common/runtime/qzmemory.h"

const tagFunctionName2Function g_FunctionTable[kSAFunctionCount] = {
#define QZ_API(Name, Op, Min, In, Fn, Out, Policy) {#Name, SATableAdapter<SAOp_##Op, SARow_##Name>(), "DF_" #Op},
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

void LocalTime(const timeval& tv, char* buf, std::size_t size) {
  std::tm tm{};
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  // A full date and time text is 23 characters; the fields of a struct tm
  // are bounded by the C library, the snprintf bound covers the rest.
  const int n = std::snprintf(buf, size, "%04d/%02d/%02d %02d:%02d:%02d.%03u", (tm.tm_year + 1900) % 10000,
                              (tm.tm_mon + 1) % 100, tm.tm_mday % 100, tm.tm_hour % 100, tm.tm_min % 100,
                              tm.tm_sec % 100, static_cast<unsigned>(tv.tv_usec / 1000) % 1000u);
  if (n < 0 && size > 0) buf[0] = '\0';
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

void InitFunctionTable() { std::call_once(g_indexOnce, BuildIndex); }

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
  } else if (s < 0) {
    std::snprintf(buf, size, "under 0");
  } else if (end.tv_usec >= start.tv_usec) {
    std::snprintf(buf, size, "%3d.%06d", static_cast<int>(s), static_cast<int>(end.tv_usec - start.tv_usec));
  } else {
    std::snprintf(buf, size, "%3d.%06d", static_cast<int>(s - 1),
                  static_cast<int>(end.tv_usec - start.tv_usec + 1000000));
  }
}

void SASetDispatchClock(void (*clock)(timeval*)) { g_clock.store(clock != nullptr ? clock : &DefaultClock); }

void SASetFunctionLookup(DispatchFunction (*lookup)(const char*)) {
  g_lookup.store(lookup != nullptr ? lookup : &FindFunction);
}

extern "C" long Dispatch(const char* szFunctionName, long lInParamCount, tagParamInfo* pParams,
                         long* plOutParamCount, tagParamInfo** ppOutParams, bool bIsJNICall) {
  const char* kind = bIsJNICall ? "JNI" : "SOAP";
  const char* name = szFunctionName != nullptr ? szFunctionName : "";
  void (*clock)(timeval*) = g_clock.load();
  timeval start{};
  clock(&start);
  const unsigned long tid = SAThreadId();
  char when[32];
  // Exactly one first call of this name goes unlogged, however many threads
  // make it at once.
  const bool silent = strcasecmp(name, "TavikSetSALogPath") == 0 && g_uwFirst.load() && g_uwFirst.exchange(false);
  if (!silent) {
    LocalTime(start, when, sizeof when);
    SA_LOGPrint("%s %s %lu [%s] START\n", when, kind, tid, name);
  }
  long result = 19850;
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
  SA_LOGPrint("%s %s %lu [%s] END = %d (%s sec.)\n", when, kind, tid, name, static_cast<int>(result), elapsed);
  return result;
}
