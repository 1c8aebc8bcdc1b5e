// Least form of the reserved-word check until the participant code lands:
// any "$$" counts as a reserved word.
#include <cstring>

#include "common/runtime/qzerror.h"
#include "server/engine/core/qzeng.h"

std::uint32_t CQZEng::wCheckExistsReservedWord(const char* szText, UWORD* lpuwIsThere) {
  if (lpuwIsThere == nullptr) return QZ_ERROR_INVALID_PARAM;
  if (szText != nullptr && std::strstr(szText, "$$") != nullptr) *lpuwIsThere = 1;
  return 0;
}
