// Object property catalogue: maps the business objects and properties that
// XML record-set files use to database tables and columns. The catalogue is
// the text file "<program dir>/dat/properties.dat", read once per process
// and shared by every CDProperty.
//
// File lines (leading white space skipped; fields separated by ':'):
//   empty or ';...'           ignored
//   [object]                  starts an object
//   Table:name                the object's table (first such line only)
//   Record:tag                the XML element name of one record
//   column:property:type[:length]
// Property length by type letter: S, T the length; U three times it; D 23;
// N 10; others 0.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"
#include "server/dbo/dbchannel_msg.h"

struct VY_PROPERTY_STRUCT {
  char szProperty[51];
  char szField[46];
  char cType;
  ULONG ulLen;
};

struct VY_OBJECT_STRUCT {
  char szObjName[51];
  char szTableName[81];
  char szRecordTag[51];
  ULONG ulCount;
  VY_PROPERTY_STRUCT* pProp;
};

class CDProperty {
 public:
  CDProperty() = default;
  // Frees nothing: a loaded catalogue belongs to the process.
  virtual ~CDProperty();
  CDProperty(const CDProperty&) = delete;
  CDProperty& operator=(const CDProperty&) = delete;

  // Attaches the process's catalogue, loading it first when there is none.
  // 0 or QZ_CANNOT_OPEN_FILE (nothing attached; the next lookup tries again).
  std::uint32_t LoadObjectProperties();

  // Lookups: objects and properties are found without regard to case.
  // Each loads the catalogue first when none is attached (returning its
  // error); QZ_NO_SUCH_ENTRY when the object or property is not there.
  std::uint32_t GetRecordTagName(const char* pszObject, char* pszRecordTag);
  std::uint32_t GetFieldTypeByProperty(const char* pszObject, const char* pszProperty, char* pszType);
  std::uint32_t GetPropertyByField(const char* pszObject, const char* pszField, char* pszProperty,
                                   char* pszType);
  // Column name, type (93 for D, 4 for N, else 12) and length of a property;
  // the FIELDINFO stays unchanged when the property is missing.
  std::uint32_t GetFieldInfoByProperty(const char* pszObject, const char* pszProperty,
                                       FIELDINFO* lpFieldInfo);
  // A new array (VyFree) with one FIELDINFO per property, named by the
  // property name. QZ_NULL_COUNT when the object has no properties.
  std::uint32_t GetAllFieldInfo(const char* pszObject, UWORD* lpFieldCnt, FIELDINFO** ppFieldInfo);

  // Building (the loader's steps).
  std::uint32_t AppendObject(const char* lpszObjName);
  std::uint32_t SetObjectTableName(const char* lpszTableName);
  std::uint32_t SetObjectRecordTag(const char* lpszRecordTag);
  std::uint32_t AppendRecord(const char* lpszFieldName, const char* lpszPropertyName,
                             const char* lpszFieldType, const char* lpszFieldLen);
  // Frees this object's own arrays (never the shared catalogue while other
  // objects use it).
  void UnloadObjectProperties();

  ULONG GetObjectCount() const { return m_ulObjectCount; }

 private:
  std::uint32_t FindObject(const char* pszObject, VY_OBJECT_STRUCT** ppObj);
  std::uint32_t FindProperty(const char* pszObject, const char* pszProperty, const VY_PROPERTY_STRUCT** ppProp);
  std::uint32_t ParseFile(const char* pszPath);

  ULONG m_ulObjectCount = 0;
  VY_OBJECT_STRUCT* m_pObj = nullptr;
  ULONG m_ulCurrentIndex = 0;
  bool m_bOwned = false;  // the arrays are this object's own, not the shared ones
};
