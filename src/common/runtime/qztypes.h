// Fixed names of the integer and text types used across the system's
// interfaces. ULONG is the platform's unsigned long (matches "%lu");
// wire and file fields state their own byte widths.
#pragma once

#include <cstdint>

typedef unsigned long ULONG;
typedef unsigned short UWORD;
typedef char SBYTE;
typedef char* LPSBYTE;
typedef ULONG* LPULONG;
typedef UWORD* LPUWORD;
