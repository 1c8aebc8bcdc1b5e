/* The fixed-size records that requests between clients and servers carry
 * as counted arrays, and the query record of several queries at once: one
 * definition for the client library and the server. In memory the numbers
 * are host order and the text fields zero-terminated within their width;
 * the wire form (numbers big-endian) is written field by field by each
 * side's framer. Plain C, so that the client library's C entries declare
 * them too. */
#ifndef QZ_COMMON_RUNTIME_QZRECORDS_H
#define QZ_COMMON_RUNTIME_QZRECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An id text with a number: a folder by server id and folder id, an item
 * by server and number (16 bytes). */
typedef struct _VY_MIXED_ID {
  char szID[11];
  char cPad;
  uint32_t ulID;
} VY_MIXED_ID, *LPVY_MIXED_ID;

/* An object moved between folders: the object's server and id, its project
 * folder and the folder it lies in, each as server id and number (48
 * bytes). In a list of moved objects only szSvrID and ulItemID are set. */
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
} VY_PRJOBJ, *LPVY_PRJOBJ;

/* The old and new id of a renumbered object: a temporary id sent by the
 * client and the id the server gave it (22 bytes). */
typedef struct _VY_DUAL_IDSTR {
  char szOldID[11];
  char szNewID[11];
} VY_DUAL_IDSTR;

/* The same pairing for numeric ids (8 bytes). */
typedef struct _VY_DUAL_IDNUM {
  uint32_t ulOldID;
  uint32_t ulNewID;
} VY_DUAL_IDNUM;

/* One query of a multiple-query request (60802): the query id, the server
 * that owns its data (empty: this one), its parameter text, its result
 * file, whether it runs on the archive database, the result's record-set
 * type and name and its column information. The texts are borrowed: the
 * holder of the record keeps them alive. ulParamLen does not travel. */
typedef struct _MULTISQL {
  uint32_t ulSQLID;
  char szInputServerID[11];
  const char* pszParam;
  uint32_t ulParamLen;
  char szFileName[257];
  uint32_t bIsArchive;
  uint32_t ulRecordSetType;
  char szRecordSetInfo[2049];
  const char* pszColumnInfo;
} MULTISQL;

#ifdef __cplusplus
}
static_assert(sizeof(VY_MIXED_ID) == 16, "VY_MIXED_ID is 16 bytes");
static_assert(sizeof(VY_PRJOBJ) == 48, "VY_PRJOBJ is 48 bytes");
static_assert(sizeof(VY_DUAL_IDSTR) == 22, "VY_DUAL_IDSTR is 22 bytes");
static_assert(sizeof(VY_DUAL_IDNUM) == 8, "VY_DUAL_IDNUM is 8 bytes");
#endif

#endif
