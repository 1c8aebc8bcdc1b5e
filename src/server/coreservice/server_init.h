// The initialisation of a qzserd worker before it accepts (QZInit): the
// queue priorities, the session table, the file system and the server
// information file (init service command 30100), this server's id, the
// cleared organisation caches, three housekeeping threads for the life of
// the process, the object properties, the archive paths and the installed
// patch levels in the log.
//
// Housekeeping settings (minutes; read again before every cycle unless
// said otherwise):
//   server.ini [system] TEMPFILE_POLLING_TIME (10) and TEMPFILE_TIMEOUT (180)
//   server.ini [System] GHOST_POLLING_TIME (10) and LOGIN_TIMEOUT (180),
//     read once per process
//   qzsystem.ini [system] WORKITEM_CHECKOUT_POLLING_TIME (10; 0 is 600
//     seconds) and WORKITEM_CHECKOUT_TIMEOUT (0: no release)
// Each thread sleeps its polling time before its first sweep.
#pragma once

#include <cstdint>

// The whole initialisation. 0; the init service's code (nothing after it
// ran, no thread started); or the object properties' code, after every
// other step ran.
std::uint32_t QZInit();

// Thread bodies; they never return.
void* RemoveTmpFile(void*);
void* RemoveGhost(void*);
void* RemoveCheckedOutWorkitems(void*);

// Logs the rows of table ver between "==== BEGIN OF PATCH INFORMATION ===="
// and "==== END OF PATCH INFORMATION ===="; a failure is logged and
// ignored.
void DisplayAllInstalledVersions();

namespace qzcoresvc {

// How a housekeeping cycle waits its polling time (seconds).
using SleepFn = void (*)(unsigned long ulSeconds);

// One cycle of each thread: read the settings, sleep, sweep.
void TempFileCycle(SleepFn fpSleep);
void GhostCycle(SleepFn fpSleep);
// The release's result (0 when the time-out is 0 and nothing ran).
std::uint32_t CheckedOutWorkitemsCycle(SleepFn fpSleep);

}  // namespace qzcoresvc
