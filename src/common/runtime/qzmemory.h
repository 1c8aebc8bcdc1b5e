// Memory wrappers used for every buffer handed across function boundaries.
// Blocks are ordinary heap blocks of 1 to kVyMaxBlockSize bytes; new blocks
// are zero-filled; a null block is tolerated everywhere.
#pragma once

#include <cstddef>

#include "common/runtime/qztypes.h"

// Largest block the wrappers hand out (included).
inline constexpr ULONG kVyMaxBlockSize = 100000000UL;

// A zero-filled block of ulSize bytes; null for 0, above kVyMaxBlockSize or out of memory.
void* VyMalloc(ULONG ulSize);
// Resizes lpBlock to ulOldSize + ulIncrease bytes keeping the first ulOldSize; null block acts
// as VyMalloc(ulIncrease); on failure returns null and lpBlock stays valid and the caller's.
void* VyRealloc(void* lpBlock, ULONG ulOldSize, ULONG ulIncrease);
// Frees a block of these wrappers; null is ignored.
void VyFree(void* lpBlock);

// Traced VyMalloc: appends a line to "memcheck.dat" while "memcheck.write" exists in the cwd
// (looked for at each call, see WorkDirSwitchOn).
void* VyMalloc2(ULONG ulSize, const char* pszSource, int nLine);
// Traced VyRealloc: writes the free of the old block and the allocation of the new one.
void* VyRealloc2(void* lpBlock, ULONG ulOldSize, ULONG ulIncrease, const char* pszSource, int nLine);
// Traced VyFree.
void VyFree2(void* lpBlock, const char* pszSource, int nLine);
