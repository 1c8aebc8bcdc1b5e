// Project folders as the folder service keeps them: a project is its folder
// row of type 'J', a role of a project a member row whose id is "prja" and
// six digits. The folder update makes the four roles of each new project
// folder; the project commands build on the same ids.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

namespace qzfolder {

// The role names of a new project, in the order of their numbers (the
// first number of the project's block is its publication role's).
inline constexpr const char* kProjectRoleNames[4] = {"Project Manager", "Designer", "Publisher", "Guest"};
// Role numbers a role id can hold ("prja" and six digits).
inline constexpr ULONG kMaxProjectRoleNumber = 999999;

// "prja%06lu" of the number into pszRoleID (11 bytes). A number above
// kMaxProjectRoleNumber does not fit the ten characters: 1225 (logged) and
// an empty id, never a cut one.
std::uint32_t GetProjectRoleIDFromNumber(ULONG ulNumber, char* pszRoleID);

}  // namespace qzfolder
