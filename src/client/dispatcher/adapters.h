// The adapters built so far, registered for the function table. Each family
// of API functions declares its DF_<Op> here and adds one line
//   template <> inline constexpr DispatchFunction kSAAdapter<SAOp_<Op>> = &DF_<Op>;
// every row whose adapter is not registered answers 19992 through
// DF_NotAvailable.
#pragma once

#include "client/dispatcher/dispatcher.h"

#define QZ_API(Name, Op) struct SAOp_##Op;
#include "client/dispatcher/api_table.def"

// The stand-in of every API function not built yet: 19992, no outputs.
long DF_NotAvailable(long, tagParamInfo*, long*, tagParamInfo**);

template <class Op>
inline constexpr DispatchFunction kSAAdapter = &DF_NotAvailable;

// Library settings through the dispatcher.
long DF_CheckOutFolders(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CheckInFolders(long, tagParamInfo*, long*, tagParamInfo**);
long DF_SetSALogPath(long, tagParamInfo*, long*, tagParamInfo**);
template <>
inline constexpr DispatchFunction kSAAdapter<SAOp_CheckOutFolders> = &DF_CheckOutFolders;
template <>
inline constexpr DispatchFunction kSAAdapter<SAOp_CheckInFolders> = &DF_CheckInFolders;
template <>
inline constexpr DispatchFunction kSAAdapter<SAOp_SetSALogPath> = &DF_SetSALogPath;
