// A client's temporary id and the new id that replaced it: the pair the
// list builders and the folder service both hand back (22 bytes).
#pragma once

typedef struct _VY_DUAL_IDSTR {
  char szOldID[11];
  char szNewID[11];
} VY_DUAL_IDSTR, *LPVY_DUAL_IDSTR;
