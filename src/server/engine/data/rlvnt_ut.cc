// Process variables: the stored paths of their data files and the lookup of
// one variable's value by name and scope (CQZEng::wGetRlvntDataValue).
#include <strings.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_model.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"

namespace qzeng::data {

bool IsScalarValueType(char bValueType) { return std::strchr("ADFNPSX", bValueType) != nullptr && bValueType != 0; }

bool IsArrayValueType(char bValueType) { return std::strchr("BEGOQTY", bValueType) != nullptr && bValueType != 0; }

bool HasDataFile(char bValueType) {
  return bValueType == 'A' || bValueType == 'F' || bValueType == 'X' || bValueType == 'Y';
}

char ItemValueType(char bArrayType) { return IsArrayValueType(bArrayType) ? static_cast<char>(bArrayType - 1) : '\0'; }

const RlvntDataColumn kRlvntDataColumns[17] = {
    {"SvrID", 10},       {"ProcID", 0},          {"RlvntDataSeq", 0},  {"IsPublic", 1},    {"Scope", 1},
    {"ShowFlag", 1},     {"ValueType", 1},       {"XRefType", 1},      {"XTypeID", 100},   {"OrgXTypeID", 100},
    {"GRlvntDataID", 0}, {"ParentInOutType", 1}, {"Value", 6000},      {"RlvntDataName", 100},
    {"DispValue", 300},  {"Dscpt", 300},         {"IsPublished", 1}};

const RlvntDataColumn* FindRlvntDataColumn(const char* szName) {
  for (const RlvntDataColumn& c : kRlvntDataColumns) {
    if (szName != nullptr && strcasecmp(c.name, szName) == 0) return &c;
  }
  return nullptr;
}

const char* DefaultOfMissingItem(char bArrayType) {
  switch (bArrayType) {
    case 'B': return "0000000000.0";
    case 'E': return "1900/01/01 00:00:00";
    case 'O': return "0";
    case 'Q': return "[U]0";
    default: return "";
  }
}

}  // namespace qzeng::data

std::uint32_t CQZEng::wGetRlvntDataFilePath(ULONG ulProcID, ULONG ulSeq, char* szPath) {
  GetFileNameByType(eRlvntData_AppDataFile, GetSvrID(), ulProcID, ulSeq, szPath);
  return 0;
}

std::uint32_t CQZEng::wGetDRlvntDataFilePath(ULONG ulOrgProcDefID, ULONG ulFileID, char* szPath) {
  GetFileNameByType(eDRlvntData_AppDataFile, GetSvrID(), ulOrgProcDefID, ulFileID, szPath);
  return 0;
}

std::uint32_t CQZEng::wGetGRlvntDataFilePath(ULONG ulGRlvntDataID, char* szPath) {
  GetFileNameByType(eGRlvntData_AppDataFile, GetSvrID(), ulGRlvntDataID, 0, szPath);
  return 0;
}

std::uint32_t CQZEng::wGetRlvntDataValue(ULONG ulProcID, const char* szRlvntDataName, const char* szIndex,
                                         char* lpbScope, char* lpbValueType, char* szValue, char* szDataFile) {
  using namespace qzeng::data;
  QZENG_TRACE(GetLogProcID(), "wGetRlvntDataValue() START\n");
  const char* name = szRlvntDataName != nullptr ? szRlvntDataName : "";
  CEData* vars = nullptr;
  std::uint32_t rc = wGetRlvntDataRSWithScope(ulProcID, &vars);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "wGetRlvntDataRSWithScope() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (*lpbScope == '\0') *lpbScope = QZ_SCOPE_INSTANCE;
  const char scope[2] = {*lpbScope, '\0'};
  rc = vars->SearchRecord("RlvntDataName", name, "Scope", scope, nullptr);
  if (rc == QZ_ERROR_RECORD_NOT_FOUND) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "szRlvntDataName = %s\n", name);
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_NOT_FOUND_RLVNTDATA,
           "QZ_ERROR_NOT_FOUND_RLVNTDATA");
    return QZ_ERROR_NOT_FOUND_RLVNTDATA;
  }
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntData->SearchRecord() = %d\n", static_cast<int>(rc));
    return rc;
  }

  char type[2] = "";
  ULONG seq = 0;
  std::vector<char> value(QZ_RLVNTDATA_VALUE_SIZE, '\0');
  if ((rc = uGetFieldText(vars, "ValueType", type, sizeof type)) != 0 ||
      (rc = uGetFieldULong(vars, "RlvntDataSeq", &seq)) != 0 ||
      (rc = uGetFieldText(vars, "Value", value.data(), value.size())) != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntData->GetFData() = %d\n", static_cast<int>(rc));
    return rc;
  }

  // The letter that decides whether a data file is looked for.
  char fileLetter = type[0];
  if (IsScalarValueType(type[0])) {
    *lpbValueType = type[0];
    qxlstrncpy(szValue, value.data(), QZ_RLVNTDATA_VALUE_SIZE);
  } else if (IsArrayValueType(type[0])) {
    const std::string itemName = std::string("#") + name + "." + (szIndex != nullptr ? szIndex : "");
    rc = vars->SearchRecord("RlvntDataName", itemName.c_str(), nullptr);
    if (rc == 0) {
      char itemType[2] = "";
      std::vector<char> itemValue(QZ_RLVNTDATA_VALUE_SIZE, '\0');
      if ((rc = uGetFieldText(vars, "ValueType", itemType, sizeof itemType)) != 0 ||
          (rc = uGetFieldULong(vars, "RlvntDataSeq", &seq)) != 0 ||
          (rc = uGetFieldText(vars, "Value", itemValue.data(), itemValue.size())) != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntData->GetFData() = %d\n", static_cast<int>(rc));
        return rc;
      }
      *lpbValueType = itemType[0];
      qxlstrncpy(szValue, itemValue.data(), QZ_RLVNTDATA_VALUE_SIZE);
      fileLetter = itemType[0];
    } else if (rc == QZ_ERROR_RECORD_NOT_FOUND) {
      // A missing item reads as the array's default; the array's row stays
      // current for its data file.
      if (vars->SearchRecord("RlvntDataName", name, "Scope", scope, nullptr) != 0) return QZ_ERROR_NOT_FOUND_RLVNTDATA;
      std::vector<char> defaultValue(value.size(), '\0');
      rc = uGetDefaultValueOfArray(value.data(), defaultValue.data());
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "szRlvntDataName = %s, szValue = %s\n", name, value.data());
        xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_NOT_VALID_CHAR, "QZ_ERROR_NOT_VALID_CHAR");
        return QZ_ERROR_NOT_VALID_CHAR;
      }
      if (type[0] == 'G') {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "No item [%s] of the file array\n", itemName.c_str());
        xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_TYPE_MISMATCH, "QZ_ERROR_TYPE_MISMATCH");
        return QZ_ERROR_TYPE_MISMATCH;
      }
      *lpbValueType = static_cast<char>(type[0] - 1);
      qxlstrncpy(szValue, defaultValue[0] != '\0' ? defaultValue.data() : DefaultOfMissingItem(type[0]),
                 QZ_RLVNTDATA_VALUE_SIZE);
    } else {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntData->SearchRecord() = %d\n", static_cast<int>(rc));
      return rc;
    }
  } else {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "szRlvntDataName = %s, ValueType = [%s]\n", name, type);
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_TYPE_MISMATCH, "QZ_ERROR_TYPE_MISMATCH");
    return QZ_ERROR_TYPE_MISMATCH;
  }

  if (szDataFile == nullptr || !HasDataFile(fileLetter)) {
    QZENG_TRACE(GetLogProcID(), "wGetRlvntDataValue() = 0 END\n");
    return 0;
  }
  char stored[QZ_PATH_BUFFER_SIZE] = "";
  if (*lpbScope == QZ_SCOPE_DEFINITION) {
    ULONG orgProcDefID = 0;
    ULONG fileID = 0;
    if ((rc = uGetFieldULong(vars, "OrgProcDefID", &orgProcDefID)) != 0 ||
        (rc = uGetFieldULong(vars, "FileID", &fileID)) != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntData->GetFData() = %d\n", static_cast<int>(rc));
      return rc;
    }
    wGetDRlvntDataFilePath(orgProcDefID, fileID, stored);
  } else if (*lpbScope == QZ_SCOPE_GLOBAL) {
    ULONG globalID = 0;
    if ((rc = uGetFieldULong(vars, "GRlvntDataID", &globalID)) != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "lpcEDataRlvntData->GetFData() = %d\n", static_cast<int>(rc));
      return rc;
    }
    wGetGRlvntDataFilePath(globalID, stored);
  } else {
    wGetRlvntDataFilePath(ulProcID, seq, stored);
  }
  struct stat st {};
  if (stored[0] == '\0' || ::stat(stored, &st) != 0) {
    QZENG_TRACE(GetLogProcID(), "No data file [%s]\n", stored);
    return 0;
  }
  // The copy is the caller's: delete type 0, so that the end of the
  // transaction leaves it.
  char copy[QZ_PATH_BUFFER_SIZE] = "";
  rc = GetTempFileName(copy, QZ_DELTYPE_NEVER);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "GetTempFileName() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = uCopyFile(stored, copy);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "uCopyFile() = %d\n", static_cast<int>(rc));
    return rc;
  }
  qxlstrncpy(szDataFile, copy, QZ_PATH_BUFFER_SIZE);
  QZENG_TRACE(GetLogProcID(), "wGetRlvntDataValue() = 0 END\n");
  return 0;
}
