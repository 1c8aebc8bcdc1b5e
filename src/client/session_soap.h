// The client API over SOAP: one method per operation of the catalogue
// (client/session_ops.def). Every method runs its catalogue row through one
// engine: one CSOAPMessage to the library's SOAP address with the row's
// method and types, the parameters by kind in the row's order, Send, the
// reply's code, the results by kind under the row's rule; 19991 for any
// exception. Operations that never reach the host return their fixed code.
#pragma once

#include <vector>

#include "client/session_catalogue.h"

class CQZSessionSOAP {
 public:
  CQZSessionSOAP() = default;
  ~CQZSessionSOAP() = default;

#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs) long Name Decl;
#define QZ_SOAP_ONLY_OP(Name, Decl, Args, Fmt, LogArgs) long Name Decl;
#include "client/session_ops.def"

  // The engine: the row of the operation with the call's values by
  // argument position.
  static long Run(const char* op, std::vector<SoapVal> args);
};
