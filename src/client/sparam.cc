#include "client/sparam.h"

#include <new>
#include <stdexcept>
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
  return AddRecords('A', pValues, ulCount, &PARAMSTRUCT::values);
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
  } catch (const std::length_error&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
}

template <class R>
std::uint32_t CSParam::AddRecords(char cType, const R* pRecords, ULONG ulCount, std::vector<R> PARAMSTRUCT::*field) {
  try {
    PARAMSTRUCT p;
    p.cType = cType;
    p.ulArrayCount = ulCount;
    if (pRecords != nullptr) (p.*field).assign(pRecords, pRecords + ulCount);
    return Add(std::move(p));
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  } catch (const std::length_error&) {
    return QZ_INSUFFICIENT_MEMORY;
  }
}

std::uint32_t CSParam::addParam(const VY_MIXED_ID* pRecords, ULONG ulCount) {
  return AddRecords('D', pRecords, ulCount, &PARAMSTRUCT::mixedIDs);
}
std::uint32_t CSParam::addParam(const VY_DUAL_IDSTR* pRecords, ULONG ulCount) {
  return AddRecords('I', pRecords, ulCount, &PARAMSTRUCT::dualIDStrs);
}
std::uint32_t CSParam::addParam(const VY_DUAL_IDNUM* pRecords, ULONG ulCount) {
  return AddRecords('E', pRecords, ulCount, &PARAMSTRUCT::dualIDNums);
}
std::uint32_t CSParam::addParam(const VY_PRJOBJ* pRecords, ULONG ulCount) {
  return AddRecords('G', pRecords, ulCount, &PARAMSTRUCT::objLocs);
}

std::uint32_t CSParam::addParam(const char* pszValue, int isFile, ULONG ulCount) {
  try {
    PARAMSTRUCT p;
    if (isFile != 1) {
      p.cType = 'S';
    } else if (ulCount == kSAOneFile) {
      p.cType = 'F';
    } else {
      // A list of paths: count entries of 256 bytes each.
      if (ulCount == 0) return QZ_INSUFFICIENT_MEMORY;
      p.cType = 'L';
      p.ulArrayCount = ulCount;
      if (pszValue != nullptr) {
        p.bHasValue = true;
        p.value.assign(pszValue, static_cast<std::size_t>(ulCount) * SA_PATH_ENTRY);
      }
      return Add(std::move(p));
    }
    if (pszValue != nullptr) {
      p.bHasValue = true;
      p.value = pszValue;
    }
    return Add(std::move(p));
  } catch (const std::bad_alloc&) {
    return QZ_INSUFFICIENT_MEMORY;
  } catch (const std::length_error&) {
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

std::uint32_t CSParam::getParamValue(ULONG ulIndex, const PARAMSTRUCT** ppEntry) const {
  *ppEntry = getParam(ulIndex);
  return *ppEntry == nullptr ? static_cast<std::uint32_t>(QZ_OUT_OF_RANGE) : 0u;
}
