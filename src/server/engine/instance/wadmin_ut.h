// Helpers of the administration of running instances: deletion, purge,
// moves, copies and attribute changes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace qzeng::instance {

// The connection name of the archive database into szPipe (a buffer of
// QZ_ARCHIVE_PIPE_NAME_SIZE bytes); empty when none is configured.
void ArchivePipeOf(char* szPipe);
// Values joined by the character 11, a parameter text of the catalogue.
std::string JoinParams(std::initializer_list<std::string> values);
// Whether a regular file of that path exists.
bool FileExists(const std::string& path);

}  // namespace qzeng::instance
