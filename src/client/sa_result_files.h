// The result files the library hands out by path: the seven record-set
// files of a work item (GetWorkitemInfoEx) and the two files of a
// downloaded instance (DownloadProcess), received into the client
// temporary directory (CORVANE_CLIENT_TEMP, else the per-user directory
// under /tmp). They are the caller's, who removes each when done with it.
// What a caller leaves behind the library removes: at the logout of the
// session that received the files, and, for a process that keeps sessions
// open, beyond the last kResultFilesKept files handed out (the oldest
// first), so a long-running host does not fill the directory; and the
// received files of processes that ended without their logout, once per
// process. Only regular files of this user inside the client temporary
// directory are ever removed.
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
// Removes the received files ("_qzsa1_<process id>_...") of the client
// temporary directory whose process no longer runs and which were last
// written more than kEndedProcessFileAge seconds ago (a process of the same
// id in another container sharing the directory keeps its newer files).
// Done once per process at its first recorded result file.
inline constexpr long kEndedProcessFileAge = 3600;
void SARemoveEndedProcessFiles();
// The number of recorded files (of every session).
std::size_t SAResultFileCount();
