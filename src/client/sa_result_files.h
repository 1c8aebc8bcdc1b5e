// The result files the library hands out by path: the seven record-set
// files of a work item (GetWorkitemInfoEx) and the two files of a
// downloaded instance (DownloadProcess), received into the client
// temporary directory (CORVANE_CLIENT_TEMP, else the per-user directory
// under /tmp). They are the caller's, who removes each when done with it.
// What a caller leaves behind the library removes: at the logout of the
// session that received the files, and, for a process that keeps sessions
// open, beyond the last kResultFilesKept files handed out (the oldest
// first), so a long-running host does not fill the directory. Only regular
// files inside the client temporary directory are ever removed.
#pragma once

#include <cstddef>
#include <initializer_list>

inline constexpr std::size_t kResultFilesKept = 1024;

// Records the paths (null or empty ones skipped) as handed out under the
// session of the session text.
void SAKeepResultFiles(const char* szSessionInfoXML, std::initializer_list<const char*> paths);
// Removes the recorded files of the session that are still there; their
// records go.
void SARemoveResultFiles(const char* szSessionInfoXML);
// The number of recorded files (of every session).
std::size_t SAResultFileCount();
