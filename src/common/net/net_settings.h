// Settings access of the DB-channel code: the program directory and single
// values of server.ini, as std::string over the runtime's path and INI
// functions.
#pragma once

#include <string>

namespace qznet {

// Program directory (cached by the runtime on first use).
std::string BinDir();
// server.ini in the program directory.
std::string ServerIniPath();
// Value of [section] key in an INI file, or def when the file, section or
// key is missing.
std::string IniValue(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& def);

}  // namespace qznet
