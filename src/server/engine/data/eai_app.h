// What the activities that call an outside service (an enterprise bean, a
// web service) share: the parameter list the application document declares,
// owned by one scope, the application document itself and the activity's
// parameter rows. Failures are logged at the caller's file and line.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

#include "common/runtime/qztypes.h"
#include "server/engine/data/xml_codec.h"

class CEData;
class CQZEng;
struct QZQueryID;

namespace qzeng::data {

// The parameters an application document declares (CEXMLFc::GetParamValue
// fills p and n), freed when the scope ends.
struct OwnedParams {
  VY_XCOMPARAM* p = nullptr;
  unsigned long n = 0;
  OwnedParams() = default;
  OwnedParams(const OwnedParams&) = delete;
  OwnedParams& operator=(const OwnedParams&) = delete;
  ~OwnedParams() { FreeXComParams(p, n); }
  // The parameter of that name, or null.
  const VY_XCOMPARAM* ByName(const std::string& name) const {
    for (unsigned long i = 0; i < n; ++i) {
      if (p[i].pszName != nullptr && name == p[i].pszName) return &p[i];
    }
    return nullptr;
  }
};

// The application document of the activity (the file of its ActApp row)
// parsed into codec: 0, QZ_NO_SUCH_ENTRY when the activity has no
// application, or the failing call's code.
std::uint32_t ParseActivityApp(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq, CEXMLFc* codec,
                               std::source_location at = std::source_location::current());
// The activity's rows of query (its parameters, or the variables they
// name; the query takes the server, process and activity twice) into rows:
// 0 or the read's code, logged as the call szLoggedAs when one is given.
std::uint32_t ReadActivityRows(CQZEng* eng, ULONG ulProcID, ULONG ulActSeq, const QZQueryID& query, CEData* rows,
                               const char* szLoggedAs = nullptr,
                               std::source_location at = std::source_location::current());

}  // namespace qzeng::data
