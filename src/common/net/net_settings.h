// Settings access of the network layer: one value of server.ini in the
// program directory. A small reader of its own until the shared INI reader
// is in the common runtime.
#pragma once

#include <string>

namespace qznet {

// Program directory: environment CORVANE, else the working directory,
// without a trailing '/'.
std::string BinDir();
// server.ini in the program directory.
std::string ServerIniPath();
// Value of [section] key in an INI file (section and key compared without
// regard to case, leading blanks of the value dropped), or def when the
// file, section or key is missing.
std::string IniValue(const std::string& file, const std::string& section,
                     const std::string& key, const std::string& def);

}  // namespace qznet
