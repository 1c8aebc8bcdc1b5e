// Helpers of the administration of running instances: deletion, purge,
// moves, copies and attribute changes.
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/qztypes.h"

class CQZEng;

namespace qzeng::instance {

// The connection name of the archive database into szPipe (a buffer of
// QZ_ARCHIVE_PIPE_NAME_SIZE bytes); empty when none is configured.
void ArchivePipeOf(char* szPipe);
// Whether a regular file of that path exists.
bool FileExists(const std::string& path);
// Runs a stored procedure of the two inputs i_svrid and i_procid; a failure
// is logged with the procedure's name.
std::uint32_t RunProcOfInstance(CQZEng* eng, const char* szProc, const char* szSvrID, ULONG ulProcID);

}  // namespace qzeng::instance
