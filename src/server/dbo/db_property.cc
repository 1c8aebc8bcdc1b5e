/*
 * Reads the property catalogue from its text file and answers lookups on it. ParseFile feeds each
 * line to the building methods, which extend the object that m_ulCurrentIndex points to.
 * LoadObjectProperties runs the parser once under a lock, hands the finished arrays to the
 * process-wide SharedCatalogue and lets later CDProperty objects point at the same arrays. Lookups
 * go through FindObject, which attaches the catalogue on demand and remembers the last object
 * found. m_bOwned decides whether an instance may free what it points to.
 */
#include "server/dbo/db_property.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "server/support/qzlog.h"

namespace {

// The process's catalogue, published once under the lock.
struct SharedCatalogue {
  std::mutex lock;
  bool bLoaded = false;
  ULONG ulCount = 0;
  VY_OBJECT_STRUCT* pObj = nullptr;
};

SharedCatalogue& Shared() {
  static SharedCatalogue* s = new SharedCatalogue;  // lives as long as the process
  return *s;
}

// Copies at most size - 1 characters and always terminates; a null source gives an empty text. A
// column name of 60 characters going into the 46 bytes of szField keeps its first 45. size must
// not be 0.
void CopyCut(char* dst, std::size_t size, const char* src) {
  if (!src) src = "";
  std::size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The property arrays go first, since their pointers are stored in the object array that is freed
// last.
void FreeObjects(VY_OBJECT_STRUCT* pObj, ULONG ulCount) {
  if (!pObj) return;
  for (ULONG i = 0; i < ulCount; ++i) VyFree(pObj[i].pProp);
  VyFree(pObj);
}

// Removes the line end (CR and LF) from a text in place.
void CutLineEnd(char* s) { s[std::strcspn(s, "\r\n")] = '\0'; }

std::string CatalogueFilePath() {
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%s%cdat%cproperties.dat", GetBinDir(), '/', '/');
  return buf;
}

}  // namespace

CDProperty::~CDProperty() {
  if (m_bOwned) UnloadObjectProperties();
}

// Grows the array by one through a fresh block. The old entries are copied with their pProp
// pointers, so only the old outer array is freed and the property arrays live on. When memory runs
// out, the existing objects stay as they were. The new object becomes the current one, to which
// the following table, record and property calls apply.
std::uint32_t CDProperty::AppendObject(const char* lpszObjName) {
  void* p = VyMalloc(static_cast<ULONG>((m_ulObjectCount + 1) * sizeof(VY_OBJECT_STRUCT)));
  if (!p) return QZ_INSUFFICIENT_MEMORY;
  auto* objs = static_cast<VY_OBJECT_STRUCT*>(p);
  if (m_ulObjectCount) std::memcpy(objs, m_pObj, m_ulObjectCount * sizeof(VY_OBJECT_STRUCT));
  VyFree(m_pObj);
  m_pObj = objs;
  VY_OBJECT_STRUCT& o = m_pObj[m_ulObjectCount];
  // Leaves ulCount 0 and pProp null, the state from which AppendRecord starts growing.
  std::memset(&o, 0, sizeof o);
  CopyCut(o.szObjName, sizeof o.szObjName, lpszObjName);
  m_ulCurrentIndex = m_ulObjectCount++;
  m_bOwned = true;
  return 0;
}

std::uint32_t CDProperty::SetObjectTableName(const char* lpszTableName) {
  if (!m_pObj || m_ulCurrentIndex >= m_ulObjectCount) return QZ_NO_SUCH_ENTRY;
  VY_OBJECT_STRUCT& o = m_pObj[m_ulCurrentIndex];
  CopyCut(o.szTableName, sizeof o.szTableName, lpszTableName);
  return 0;
}

std::uint32_t CDProperty::SetObjectRecordTag(const char* lpszRecordTag) {
  if (!m_pObj || m_ulCurrentIndex >= m_ulObjectCount) return QZ_NO_SUCH_ENTRY;
  VY_OBJECT_STRUCT& o = m_pObj[m_ulCurrentIndex];
  CopyCut(o.szRecordTag, sizeof o.szRecordTag, lpszRecordTag);
  return 0;
}

// Appends one property to the current object, growing its array in the same way as AppendObject.
// The length is derived from the type letter: "U" with "100" gives 300, while "D" and "N" ignore
// the given text.
std::uint32_t CDProperty::AppendRecord(const char* lpszFieldName, const char* lpszPropertyName,
                                       const char* lpszFieldType, const char* lpszFieldLen) {
  if (!m_pObj || m_ulCurrentIndex >= m_ulObjectCount) return QZ_NO_SUCH_ENTRY;
  VY_OBJECT_STRUCT& o = m_pObj[m_ulCurrentIndex];
  void* p = VyMalloc(static_cast<ULONG>((o.ulCount + 1) * sizeof(VY_PROPERTY_STRUCT)));
  if (!p) return QZ_INSUFFICIENT_MEMORY;
  auto* props = static_cast<VY_PROPERTY_STRUCT*>(p);
  if (o.ulCount) std::memcpy(props, o.pProp, o.ulCount * sizeof(VY_PROPERTY_STRUCT));
  VyFree(o.pProp);
  o.pProp = props;
  VY_PROPERTY_STRUCT& pr = o.pProp[o.ulCount++];
  std::memset(&pr, 0, sizeof pr);
  CopyCut(pr.szField, sizeof pr.szField, lpszFieldName);
  CopyCut(pr.szProperty, sizeof pr.szProperty, lpszPropertyName);
  pr.cType = lpszFieldType ? lpszFieldType[0] : '\0';
  long len = lpszFieldLen ? std::strtol(lpszFieldLen, nullptr, 10) : 0;
  if (len < 0) len = 0;
  // With this cap even three times the length, 0xBFFFFFFD, still fits in 32 bits.
  if (len > 0x3FFFFFFF) len = 0x3FFFFFFF;
  switch (pr.cType) {
    case 'S':
    case 'T': pr.ulLen = static_cast<ULONG>(len); break;
    case 'U': pr.ulLen = static_cast<ULONG>(len) * 3; break;
    case 'D': pr.ulLen = 23; break;
    case 'N': pr.ulLen = 10; break;
    default: pr.ulLen = 0; break;
  }
  return 0;
}

void CDProperty::UnloadObjectProperties() {
  // Arrays that are not owned are merely let go of. The null pointer set next makes the following
  // lookup attach a catalogue again.
  if (m_bOwned) FreeObjects(m_pObj, m_ulObjectCount);
  m_pObj = nullptr;
  m_ulObjectCount = 0;
  m_ulCurrentIndex = 0;
  m_bOwned = false;
}

std::uint32_t CDProperty::ParseFile(const char* pszPath) {
  FILE* fp = std::fopen(pszPath, "r");
  if (!fp) return QZ_CANNOT_OPEN_FILE;
  char line[514];
  bool bTableSeen = true;  // no object yet
  std::uint32_t ret = 0;
  // The first building step that fails ends the loop, and its code is returned once the file is
  // closed.
  while (ret == 0 && std::fgets(line, sizeof line, fp)) {
    char* s = line;
    while (*s == ' ' || *s == '\t') ++s;
    if (*s == '\0' || *s == '\r' || *s == '\n' || *s == ';') continue;
    if (*s == '[') {
      ++s;
      CutLineEnd(s);
      // Without a closing bracket the name runs to the line end, so "[member" still starts the
      // object "member".
      if (char* close = std::strchr(s, ']')) *close = '\0';
      ret = AppendObject(s);
      bTableSeen = false;
      continue;
    }
    if (m_ulObjectCount == 0) continue;  // property line before the first object
    CutLineEnd(s);
    char* fields[4] = {nullptr, nullptr, nullptr, nullptr};
    int n = 0;
    char* cur = s;
    // Splits in place at the colons: "procid:ProcessID:S:10" gives four fields. A shorter line
    // leaves the remaining pointers null, and text after a fourth colon is dropped.
    while (n < 4) {
      fields[n++] = cur;
      char* colon = std::strchr(cur, ':');
      if (!colon) break;
      *colon = '\0';
      cur = colon + 1;
    }
    // Just the first Table line of an object names its table. A later one, such as
    // "Table:Oops:S:3", falls through to AppendRecord as a column called "Table". Record lines
    // have no such limit; the last one wins.
    if (!bTableSeen && strcasecmp(fields[0], "Table") == 0) {
      bTableSeen = true;
      ret = SetObjectTableName(fields[1] ? fields[1] : "");
    } else if (strcasecmp(fields[0], "Record") == 0) {
      ret = SetObjectRecordTag(fields[1] ? fields[1] : "");
    } else {
      ret = AppendRecord(fields[0], fields[1] ? fields[1] : "", fields[2] ? fields[2] : "", fields[3]);
    }
  }
  std::fclose(fp);
  return ret;
}

std::uint32_t CDProperty::LoadObjectProperties() {
  SharedCatalogue& sc = Shared();
  // Held during parsing too, so threads that arrive during the first load wait and then attach the
  // finished arrays.
  std::lock_guard<std::mutex> guard(sc.lock);
  if (!sc.bLoaded) {
    std::string path = CatalogueFilePath();
    xINFO(__FILE__, __LINE__, "%s, Loading [%s] ...\n", "LoadObjectProperties()", path.c_str());
    // ParseFile appends to whatever the object holds, so arrays built by hand have to go first.
    UnloadObjectProperties();
    std::uint32_t ret = ParseFile(path.c_str());
    // bLoaded stays false here, so the next attempt reads the file again.
    if (ret == QZ_CANNOT_OPEN_FILE) {
      xERR(__FILE__, __LINE__, "%s, Failed to open [%s]\n", "LoadObjectProperties()", path.c_str());
      return ret;
    }
    if (ret != 0) {
      // Drops the objects parsed before the failure, so that a partial catalogue is never shared.
      UnloadObjectProperties();
      return ret;
    }
    sc.pObj = m_pObj;
    sc.ulCount = m_ulObjectCount;
    sc.bLoaded = true;
    // From here the arrays belong to the process; the destructor of this instance must leave them
    // alone.
    m_bOwned = false;
    xINFO(__FILE__, __LINE__, "%s, Loaded [%s].\n", "LoadObjectProperties()", path.c_str());
  } else if (m_bOwned) {
    UnloadObjectProperties();
  }
  m_pObj = sc.pObj;
  m_ulObjectCount = sc.ulCount;
  m_ulCurrentIndex = 0;
  m_bOwned = false;
  return 0;
}

// Tries the object found last before searching from the start, which spares the scan when one
// object is asked for repeatedly. A catalogue without objects leaves m_pObj null; each lookup then
// attaches again, without rereading the file, and ends in QZ_NO_SUCH_ENTRY.
std::uint32_t CDProperty::FindObject(const char* pszObject, VY_OBJECT_STRUCT** ppObj) {
  if (!m_pObj) {
    std::uint32_t ret = LoadObjectProperties();
    if (ret) return ret;
  }
  if (!pszObject) return QZ_NO_SUCH_ENTRY;
  if (m_ulCurrentIndex < m_ulObjectCount &&
      strcasecmp(m_pObj[m_ulCurrentIndex].szObjName, pszObject) == 0) {
    *ppObj = &m_pObj[m_ulCurrentIndex];
    return 0;
  }
  for (ULONG i = 0; i < m_ulObjectCount; ++i) {
    if (strcasecmp(m_pObj[i].szObjName, pszObject) == 0) {
      m_ulCurrentIndex = i;
      *ppObj = &m_pObj[i];
      return 0;
    }
  }
  return QZ_NO_SUCH_ENTRY;
}

std::uint32_t CDProperty::GetRecordTagName(const char* pszObject, char* pszRecordTag) {
  VY_OBJECT_STRUCT* o = nullptr;
  std::uint32_t ret = FindObject(pszObject, &o);
  if (ret) return ret;
  // The caller's buffer has to hold up to 51 bytes, the size of szRecordTag.
  std::strcpy(pszRecordTag, o->szRecordTag);
  return 0;
}

namespace {

const VY_PROPERTY_STRUCT* PropertyByName(const VY_OBJECT_STRUCT* o, const char* pszProperty) {
  if (!pszProperty) return nullptr;
  for (ULONG i = 0; i < o->ulCount; ++i)
    if (strcasecmp(o->pProp[i].szProperty, pszProperty) == 0) return &o->pProp[i];
  return nullptr;
}

// Letters the catalogue does not know, such as X, are treated as text like S, T and U.
std::int16_t SqlTypeOfLetter(char c) {
  if (c == 'D') return 93;
  if (c == 'N') return 4;
  return 12;
}

// Caps instead of wrapping: a U property of 30000 has length 90000 and is reported as 65535, where
// a bare cast would give 24464.
std::uint16_t FieldLen(ULONG ulLen) { return static_cast<std::uint16_t>(ulLen > 0xFFFF ? 0xFFFF : ulLen); }

}  // namespace

// The property of the object: 0, or the code of FindObject, or
// QZ_NO_SUCH_ENTRY when the object has no such property.
std::uint32_t CDProperty::FindProperty(const char* pszObject, const char* pszProperty,
                                       const VY_PROPERTY_STRUCT** ppProp) {
  VY_OBJECT_STRUCT* o = nullptr;
  std::uint32_t ret = FindObject(pszObject, &o);
  if (ret) return ret;
  *ppProp = PropertyByName(o, pszProperty);
  return *ppProp != nullptr ? 0 : static_cast<std::uint32_t>(QZ_NO_SUCH_ENTRY);
}

std::uint32_t CDProperty::GetFieldTypeByProperty(const char* pszObject, const char* pszProperty,
                                                 char* pszType) {
  const VY_PROPERTY_STRUCT* p = nullptr;
  std::uint32_t ret = FindProperty(pszObject, pszProperty, &p);
  if (ret) return ret;
  pszType[0] = p->cType;
  pszType[1] = '\0';
  return 0;
}

// The reverse lookup, from column to property; the first match in file order wins. pszProperty
// needs room for 51 bytes and pszType for 2.
std::uint32_t CDProperty::GetPropertyByField(const char* pszObject, const char* pszField,
                                             char* pszProperty, char* pszType) {
  VY_OBJECT_STRUCT* o = nullptr;
  std::uint32_t ret = FindObject(pszObject, &o);
  if (ret) return ret;
  if (!pszField) return QZ_NO_SUCH_ENTRY;
  for (ULONG i = 0; i < o->ulCount; ++i) {
    if (strcasecmp(o->pProp[i].szField, pszField) == 0) {
      std::strcpy(pszProperty, o->pProp[i].szProperty);
      pszType[0] = o->pProp[i].cType;
      pszType[1] = '\0';
      return 0;
    }
  }
  return QZ_NO_SUCH_ENTRY;
}

std::uint32_t CDProperty::GetFieldInfoByProperty(const char* pszObject, const char* pszProperty,
                                                 FIELDINFO* lpFieldInfo) {
  const VY_PROPERTY_STRUCT* p = nullptr;
  std::uint32_t ret = FindProperty(pszObject, pszProperty, &p);
  if (ret) return ret;
  // Only name, type and length are written; the other members keep the caller's values.
  CopyCut(lpFieldInfo->szFieldName, sizeof lpFieldInfo->szFieldName, p->szField);
  lpFieldInfo->wFieldType = SqlTypeOfLetter(p->cType);
  lpFieldInfo->uwFieldLen = FieldLen(p->ulLen);
  return 0;
}

std::uint32_t CDProperty::GetAllFieldInfo(const char* pszObject, UWORD* lpFieldCnt,
                                          FIELDINFO** ppFieldInfo) {
  VY_OBJECT_STRUCT* o = nullptr;
  std::uint32_t ret = FindObject(pszObject, &o);
  if (ret) return ret;
  if (o->ulCount == 0) return QZ_NULL_COUNT;
  auto* fi = static_cast<FIELDINFO*>(VyMalloc(static_cast<ULONG>(o->ulCount * sizeof(FIELDINFO))));
  if (!fi) return QZ_INSUFFICIENT_MEMORY;
  for (ULONG i = 0; i < o->ulCount; ++i) {
    std::memset(&fi[i], 0, sizeof fi[i]);
    // Takes the property name, whereas GetFieldInfoByProperty reports the column name.
    CopyCut(fi[i].szFieldName, sizeof fi[i].szFieldName, o->pProp[i].szProperty);
    fi[i].wFieldType = SqlTypeOfLetter(o->pProp[i].cType);
    fi[i].uwFieldLen = FieldLen(o->pProp[i].ulLen);
    fi[i].bNullable = 1;
  }
  *lpFieldCnt = static_cast<UWORD>(o->ulCount);
  *ppFieldInfo = fi;
  return 0;
}
