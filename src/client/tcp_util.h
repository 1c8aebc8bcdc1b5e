// Helpers of the TCP session operations that read the caller's record-set
// texts: the record set's row element name and the class of a process
// instance's state.
#pragma once

#include <cstdint>

class CTCPUtil {
 public:
  // The value of the RECORD attribute (the element name of one row) of the
  // record-set text, without white space at either end, in a new buffer
  // (VyMalloc, freed by the caller with VyFree) stored in *pszName: the text
  // is searched for "RECORDSET", then for "RECORD" from the eighth character
  // past that match on, then for the double-quoted value after it. 0; 19000
  // when the text, the marks or the closing quote are missing (*pszName
  // untouched); 19033 when no buffer can be had.
  static std::uint32_t GetRecordSetName(const char* szXML, char** pszName);
  // The class of an instance by the first letter of its STATE: 1 running
  // (D, E, J, N, R, S, V), 2 archived (any other letter), 0 for no state.
  static int IsRunningInstance(const char* szState);
};
