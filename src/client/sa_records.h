/* The fixed-size records that client commands carry as counted arrays, in
 * memory as on the wire (numbers big-endian on the wire, host order in
 * memory; text fields zero-terminated within their width), and the query
 * record of several queries at once. Plain C, shared by the request object
 * and the C entries. */
#ifndef QZ_CLIENT_SA_RECORDS_H
#define QZ_CLIENT_SA_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An id text with a number (16 bytes). */
typedef struct _VY_MIXED_ID {
  char szID[11];
  char cPad;
  uint32_t ulID;
} VY_MIXED_ID;

/* An item with its project folder and its folder, each as server id and
 * number (48 bytes). */
typedef struct _VY_PRJOBJ {
  char szSvrID[11];
  char cPad1;
  uint32_t ulItemID;
  char szPrjFldrSvrID[11];
  char cPad2;
  uint32_t ulPrjFldrID;
  char szFldrSvrID[11];
  char cPad3;
  uint32_t ulFldrID;
} VY_PRJOBJ;

/* A temporary id sent by the client and the id the server gave it (22
 * bytes). */
typedef struct _VY_DUAL_IDSTR {
  char szOldID[11];
  char szNewID[11];
} VY_DUAL_IDSTR;

/* The same pairing for numeric ids (8 bytes). */
typedef struct _VY_DUAL_IDNUM {
  uint32_t ulOldID;
  uint32_t ulNewID;
} VY_DUAL_IDNUM;

/* One query of SADBProcMultiSQL. */
typedef struct _MULTISQL {
  uint32_t ulSQLID;
  char szInputServerID[11];
  const char* pszParam;
  uint32_t ulParamLen; /* not sent */
  char szFileName[257];
  uint32_t bIsArchive;
  uint32_t ulRecordSetType;
  char szRecordSetInfo[2049];
  const char* pszColumnInfo;
} MULTISQL;

/* Bytes of one path entry of a file list (L items, web-file lists). */
#define SA_PATH_ENTRY 256

#ifdef __cplusplus
}
static_assert(sizeof(VY_MIXED_ID) == 16);
static_assert(sizeof(VY_PRJOBJ) == 48);
static_assert(sizeof(VY_DUAL_IDSTR) == 22);
static_assert(sizeof(VY_DUAL_IDNUM) == 8);
#endif

#endif
