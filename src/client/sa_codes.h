// Codes of the client library beside those of the shared table
// (common/runtime/qzerrors.def), under the names the table gives them.
#pragma once

#include <cstdint>

// A Kerberos login answered 0 without session bytes.
constexpr std::uint32_t QZ_KERBEROS_NO_SESSION = 3114;
// An exception caught inside the library.
constexpr std::uint32_t E_SA_EXCEPTION = 19851;
// The session-information text is null or empty, cannot be read, names a
// server the host does not allow, or holds a value longer than its field.
constexpr std::uint32_t E_INVALIDSESSIONINFO = 19852;
// The filter XML of a list operation is null or empty.
constexpr std::uint32_t E_INVALIDFILTERXML = 19853;
// The operation is not available over TCP.
constexpr std::uint32_t E_NOT_AVAILABLE_OVER_TCP = 19996;
