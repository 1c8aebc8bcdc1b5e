// The comparisons of the script-driven update: a module's VERSION against
// the installed file's version text, its DATE against the installed file's
// last-write time, and the percentages of a run.
#pragma once

#include <cstdint>
#include <string>

#include "client/autoupdate/au_platform.h"

namespace qzau {

inline constexpr std::size_t kVersionTextMax = 19;
inline constexpr int kVersionPartsMax = 10;

// Compares two version texts part by part: blanks ignored, "." and ","
// separate parts, any other character collects into the part (at most 20),
// each part read as a decimal number from its leading digits, missing parts
// 0, at most 10 parts. 1 when script is newer, -1 when older, 0 equal.
int CompareVersionTexts(const std::string& script, const std::string& installed);

// "%04d/%02d/%02d %02d:%02d:%02d".
std::string FileTimeText(const FileTimeUtc& t);

// received * 100 / total rounded down, plus 1 while below 99, else 100.
std::int16_t SizePercent(double received, double total);

// Whether a path ends with a pending name's suffix (".UP" and digits, any
// case); *target receives the path before it.
bool SplitPendingName(const std::string& path, std::string* target);

}  // namespace qzau
