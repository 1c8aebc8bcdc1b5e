// Helpers of the TCP session operations that read the caller's record-set
// texts: the record set's name and the class of a process instance's state.
#pragma once

#include <string>

class CTCPUtil {
 public:
  // The NAME attribute of the first QZRECORDSET element of the text; false
  // (and out empty) when the text has none or is null.
  static bool GetRecordSetName(const char* szXML, std::string* out);
  // The class of an instance by the first letter of its STATE: 1 running
  // (D, E, J, N, R, S, V), 2 archived (any other letter), 0 for no state.
  static int IsRunningInstance(const char* szState);
};
