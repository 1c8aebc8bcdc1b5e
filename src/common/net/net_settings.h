// Settings access of the network code: the program directory and single
// values of server.ini, as std::string over the runtime's path and INI
// functions.
#pragma once

#include <cstdint>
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
// A whole decimal number of [section] key: def when the key is missing, empty
// or not a number (blanks around it allowed); a number outside [lo, hi] is
// kept to the nearer end.
std::uint64_t IniNumber(const std::string& file, const std::string& section, const std::string& key,
                        std::uint64_t def, std::uint64_t lo, std::uint64_t hi);
// The number of a setting's text by the rule of IniNumber.
std::uint64_t NumberSetting(const char* text, std::uint64_t def, std::uint64_t lo, std::uint64_t hi);

}  // namespace qznet
