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

// The system's two-part identifier: two 32-bit numbers on the FIFOs, the DB
// channel and in the notification header.
struct VY_ID {
  std::int32_t ulSupID;
  std::int32_t ulID;
};
typedef VY_ID* LPVY_ID;
