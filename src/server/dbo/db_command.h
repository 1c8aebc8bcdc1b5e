// Stored-procedure commands: a command names a procedure (or holds SQL
// text), is bound to a connection, carries a list of typed and directed
// parameters, runs (request 85105 for a procedure) and hands the output
// values back through its parameters. A command and its parameter values
// can also be saved to and loaded from a command file.
//
// Command file (numbers 4-byte big-endian): text length L, L bytes of
// command text, parameter count N, then N records of: name length, name,
// type, direction, size, value length V, V bytes of value text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/obj_set.h"

class CDConnection;
class CDRecordSet;

enum QgCommandTypeEnum : std::int32_t {
  qgCmdUnspecified = -1,
  qgCmdText = 1,
  qgCmdTable = 2,
  qgCmdStoredProc = 4,
  qgCmdUnknown = 8,
  qgCmdFile = 256,
  qgCmdTableDirect = 512,
};

// Longest command text, name and value text of a command file.
inline constexpr std::uint32_t kSPFileTextMax = 1020;
// Size an output parameter without a size asks the adapter for.
inline constexpr ULONG kSPDefaultOutputSize = 2000;
// Prefix of the server temporary files written by SaveSPData.
inline constexpr const char* kSPFilePrefix = "_qzdbosp";

class CDParameter {
 public:
  // Type 0, direction 0, size 0, no name, no value.
  CDParameter();
  // Stores type, direction and size, copies the name, then stores the value
  // (PutValue(const void*)): without a value the size becomes 0.
  CDParameter(const char* lpszParamName, QgDataTypeEnum ParamType,
              QgParameterDirectionEnum ParamDirection, ULONG ulSize, const void* pValue);
  virtual ~CDParameter();
  CDParameter(const CDParameter&) = delete;
  CDParameter& operator=(const CDParameter&) = delete;

  void PutName(const char* lpszName);
  const char* GetName() const { return m_lpszName.empty() ? nullptr : m_lpszName.c_str(); }
  QgDataTypeEnum GetType() const { return m_Type; }
  QgParameterDirectionEnum GetDirection() const { return m_Direction; }
  ULONG GetSize() const { return m_Size; }
  void PutSize(ULONG ulSize) { m_Size = ulSize; }

  // Stores a value in binary form; null leaves the parameter without value
  // and with size 0. By type:
  //   qgSmallInt  std::int16_t; wire text "%d", size 5 (6 for -10000 and below)
  //   qgInteger   std::int32_t; wire text "%d", size 10 (11 below -999999999)
  //   qgNumeric   double; wire text "%f", size = its length
  //   qgDate, qgChar, qgVarChar  text of at most the declared size (up to
  //               its first NUL); size unchanged
  //   other types hold no value.
  void PutValue(const void* pValue);
  // Stores a value given as text: numbers are parsed from it (a numeric text
  // that is a whole number text is kept as its wire text unchanged); the
  // text types take it as it is; other types keep what they hold.
  void PutValue(const char* lpszValue);

  // The wire text of the value, or null when there is none.
  const char* GetValue() const;
  // Copies the binary value: qgSmallInt 2 bytes, qgInteger 4, qgNumeric 8
  // (double), qgDate at most 23 characters and a terminator (24 bytes),
  // qgChar and qgVarChar the size in bytes and a terminator (none when the
  // size is 1). Without a value nothing is copied. 0, or 5803 when there is
  // no value to copy.
  std::uint32_t GetValue(void* pRetData) const;
  bool HasValue() const { return !m_lpszValue.empty(); }

  // Bytes of the parameter's 85105 entry: 42, plus the size for input and
  // input/output parameters.
  ULONG CalcLen() const;

 private:
  void ClearValue();
  void SetWire(const std::string& text, std::size_t bufferSize);

  QgDataTypeEnum m_Type;
  QgParameterDirectionEnum m_Direction;
  ULONG m_Size;
  std::vector<char> m_Value;      // binary value; empty when none
  std::vector<char> m_lpszValue;  // wire text, zero-filled; empty when none
  std::string m_lpszName;
};

// The value of a parameter that holds an unsigned 32-bit value (an id) as
// its decimal text, as a qgNumeric parameter carries it: 0, or 1225 when it
// has no value, is not a whole number or is past 4294967295.
std::uint32_t GetUnsignedValue(const CDParameter* pParameter, ULONG* pulValue);

class CDCommand;
// A new input parameter holding an unsigned 32-bit id (for a procedure's
// bigint): a whole-number numeric parameter of the id's decimal text, which
// reaches the procedure as it is; a qgInteger parameter carries signed
// 32-bit values only. The caller appends it.
CDParameter* CreateIDParameter(CDCommand& cmd, const char* lpszName, ULONG ulID);

class CDParameters {
 public:
  CDParameters() = default;
  // Deletes every parameter appended.
  virtual ~CDParameters();
  CDParameters(const CDParameters&) = delete;
  CDParameters& operator=(const CDParameters&) = delete;

  // Takes ownership of the parameter; null is ignored.
  void Append(CDParameter* pParameter);
  // The parameter appended as the index-th (from 0); null when none.
  CDParameter* GetItemByIndex(ULONG ulIndex) const;
  ULONG GetParamCount() const { return m_pCollection.in_GetCount(); }

 private:
  CHObjSet m_pCollection;
};

class CDCommand {
 public:
  // No connection, an empty parameter list, no text, type qgCmdUnspecified.
  CDCommand();
  virtual ~CDCommand();
  CDCommand(const CDCommand&) = delete;
  CDCommand& operator=(const CDCommand&) = delete;

  void PutRefActiveConnection(CDConnection* pConnection) { m_ActiveConnection = pConnection; }
  CDConnection* GetActiveConnection() const { return m_ActiveConnection; }
  void PutCommandType(QgCommandTypeEnum type) { m_CommandType = type; }
  QgCommandTypeEnum GetCommandType() const { return m_CommandType; }
  // Replaces the text (SQL, or the procedure name) with a copy; null clears it.
  void PutCommandText(const char* lpszText);
  const char* GetCommandText() const {
    return m_lpszSqlStmt.empty() ? nullptr : m_lpszSqlStmt.c_str();
  }

  // A new parameter; the caller appends it to Parameters.
  CDParameter* CreateParameter(const char* lpszName, QgDataTypeEnum Type,
                               QgParameterDirectionEnum Direction, ULONG ulSize,
                               const void* pValue);

  // qgCmdText runs the text on the connection (a select gives *ppRS);
  // qgCmdStoredProc calls the procedure with the parameters; any other type
  // does nothing and returns 0. Without a connection 5805.
  std::uint32_t Execute(ULONG* lpulRecordsAffected, CDRecordSet** ppRS);

  // Writes the command file into a new server temporary file (prefix
  // "_qzdbosp") whose name goes to the caller's buffer (QZ_TEMP_NAME_SIZE).
  std::uint32_t SaveSPData(char* lpszFileName);
  // Writes the command file (created or truncated, 0644): 0, 1000 when it
  // cannot be created, 1003 when it cannot be written (no file is left),
  // 1225 when the text, a name or a value text is longer than 1020 bytes.
  std::uint32_t SaveSPHeaderInfoAndData(const char* lpszFileName);
  // Loads a command file: the text becomes the command text; with an empty
  // parameter list the parameters are created from the file, else the
  // output and input/output parameters take the file's value texts by
  // position. 0, 1001 (cannot open), 1002 (short or malformed file).
  std::uint32_t OpenSPData(const char* lpszFileName);

  CDParameters* Parameters;

 private:
  CDConnection* m_ActiveConnection;
  std::string m_lpszSqlStmt;
  QgCommandTypeEnum m_CommandType;
};
