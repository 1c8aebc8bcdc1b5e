// The client API's one entry: Dispatch finds an API name in the function
// table (client/dispatcher/api_table.def) through a hash index built once,
// runs its adapter with the positional parameters, and writes a START and
// an END line per call to the library log. No line carries an input value.
#pragma once

#include <sys/time.h>

#include <cstddef>

#include "client/dispatcher/disp_param.h"

// An adapter: input count and array, address of the output count and of the
// output array; returns 0 or a result code.
typedef long (*DispatchFunction)(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                                 tagParamInfo** ppOutParams);

struct tagFunctionName2Function {
  const char* szFunctionName;
  DispatchFunction pFunctionPointer;
  const char* szAdapterName;  // "DF_<Op>"
};

struct tagHASH_ITEM {
  const tagFunctionName2Function* pFunction;  // null while empty
  tagHASH_ITEM* pNext;
};

inline constexpr std::size_t kSAFunctionCount = 316;
inline constexpr long kSAHashBuckets = 1308;

extern const tagFunctionName2Function g_FunctionTable[kSAFunctionCount];

extern "C" {
long Dispatch(const char* szFunctionName, long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
              tagParamInfo** ppOutParams, bool bIsJNICall);
}

// The adapter of a name in any letter case, or null.
DispatchFunction FindFunction(const char* szFunctionName);
// The bucket of a name, 0..1307, computed from the name folded to lower case.
long MakeHashIndex(const char* szFunctionName);
// 1 when the row went into bucket lIndex, 0 when no item could be allocated.
long AddHashItem(long lIndex, const tagFunctionName2Function* pRow);
// Builds the index once (also when many threads ask at once).
void InitFunctionTable();
// For the end of the process only.
void FreeHashTable();

// The elapsed-time text of a call: "%3d.%06d", "over 999" or "under 0".
void SAElapsedText(const timeval& start, const timeval& end, char* buf, std::size_t size);
// The wall clock of Dispatch (gettimeofday unless a test sets another);
// null restores the default.
void SASetDispatchClock(void (*clock)(timeval*));
// The lookup of Dispatch (FindFunction unless a test sets another); null
// restores the default.
void SASetFunctionLookup(DispatchFunction (*lookup)(const char*));
