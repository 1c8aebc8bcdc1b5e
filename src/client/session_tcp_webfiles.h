// The local side of the web tier's copy of the server's web store: the
// recursive walk of a local directory that the synchronisation of
// CQZSessionTCP::GetAllWebFiles uses to find the files the store dropped,
// its directory helpers and the order of both lists.
#pragma once

#include <dirent.h>

// Every entry below szDir that is not a directory, as its path relative to
// szDir with '/' between the parts, into a new array of 256-byte slots
// (*item, freed with VyFree; null with *count 0 when there is none), in the
// order of the walk. 0; 1001 when the directory cannot be opened (a missing
// one is made, mode 0755, and still gives 1001); 2000 out of memory; 1105
// for a relative path of 256 characters or more (refused, never cut); 19000
// for a null argument. On failure the caller's outputs are left as they
// were (1001) or empty.
long ReadDirAll3(const char* szDir, char** item, long* count);
// 1 when the path can be examined and is a directory, else 0.
int SAUTIL_IsDir(const char* lpszPathName);
// *result null, then the next entry of the directory into *entry with
// *result pointing at it; null at the end. 0 or the system's error number.
int SAUTIL_readdir_r(DIR* dirp, struct dirent* entry, struct dirent** result);
// Byte-wise order of two 256-byte slots as zero-terminated texts.
int alphasort2(const void* a, const void* b);
