#include "client/sparam.h"

#include <new>
#include <utility>

#include "common/runtime/qzerror.h"

std::uint32_t CSParam::Add(PARAMSTRUCT&& p) {
  try {
    m_params.push_back(std::move(p));
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
  return 0;
}

std::uint32_t CSParam::addParam(ULONG ulValue) {
  PARAMSTRUCT p;
  p.cType = 'U';
  p.ulValue = ulValue;
  return Add(std::move(p));
}

std::uint32_t CSParam::addParam(const ULONG* pValues, ULONG ulCount) {
  try {
    PARAMSTRUCT p;
    p.cType = 'A';
    p.ulArrayCount = ulCount;
    if (pValues != nullptr) p.values.assign(pValues, pValues + ulCount);
    return Add(std::move(p));
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
}

std::uint32_t CSParam::addParam(const char* pBytes, ULONG ulCount) {
  try {
    PARAMSTRUCT p;
    p.cType = 'B';
    p.ulArrayCount = ulCount;
    if (pBytes != nullptr) {
      p.bHasValue = true;
      p.value.assign(pBytes, ulCount);
    }
    return Add(std::move(p));
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
}

std::uint32_t CSParam::addParam(const char* pszValue, int isFile) {
  try {
    PARAMSTRUCT p;
    p.cType = isFile == 1 ? 'F' : 'S';
    if (pszValue != nullptr) {
      p.bHasValue = true;
      p.value = pszValue;
    }
    return Add(std::move(p));
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
}

const PARAMSTRUCT* CSParam::getParam(ULONG ulIndex) const {
  return ulIndex < m_params.size() ? &m_params[ulIndex] : nullptr;
}

std::uint32_t CSParam::getParamValue(ULONG ulIndex, const char** ppszValue) const {
  const PARAMSTRUCT* p = getParam(ulIndex);
  if (p == nullptr) {
    *ppszValue = nullptr;
    return QZ_OUT_OF_RANGE;
  }
  *ppszValue = p->bHasValue ? p->value.c_str() : nullptr;
  return 0;
}

std::uint32_t CSParam::getParamValue(ULONG ulIndex, ULONG* pulValue) const {
  const PARAMSTRUCT* p = getParam(ulIndex);
  if (p == nullptr) return QZ_OUT_OF_RANGE;
  *pulValue = p->ulValue;
  return 0;
}
