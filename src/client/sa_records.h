/* The records that client commands carry (common/runtime/qzrecords.h,
 * shared with the server) and the client's own sizes of them. Plain C,
 * shared by the request object and the C entries. */
#ifndef QZ_CLIENT_SA_RECORDS_H
#define QZ_CLIENT_SA_RECORDS_H

#include <stdint.h>

#include "common/runtime/qzrecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of one path entry of a file list (L items, web-file lists). */
#define SA_PATH_ENTRY 256

#ifdef __cplusplus
}
#endif

#endif
