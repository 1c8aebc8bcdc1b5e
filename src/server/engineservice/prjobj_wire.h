// The wire record of one object moved between folders (VY_PRJOBJ), used by
// the move commands of instances, definitions and global variables:
//
//   offset size field
//        0   11 szSvrID         server id of the object, zero-terminated
//       11    1                 zero
//       12    4 ulItemID        big-endian
//       16   11 szPrjFldrSvrID  project folder's server id
//       27    1                 zero
//       28    4 ulPrjFldrID     big-endian
//       32   11 szFldrSvrID     server id of the folder the object is in
//       43    1                 zero
//       44    4 ulFldrID        big-endian
//
// A list travels as a counted block: ULONG record count and, when the count
// is not 0, ULONG byte size (48 times the count) and the records. All three
// numbers are turned to host order when read and to network order when
// written; the texts travel as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "common/net/netmng.h"
#include "server/engine/core/engine_types.h"

namespace qzengsvc {

inline constexpr std::uint32_t kPrjObjWireSize = 48;

// One record into 48 bytes; each text is cut to its 10 characters and the
// padding is zero.
void PackPrjObj(const VY_PRJOBJ& obj, unsigned char* out);
// 48 bytes into one record: 0, or 1225 when a text has no terminating zero
// within its field.
std::uint32_t UnpackPrjObj(const unsigned char* in, VY_PRJOBJ* obj);

// A counted block of records from the message: 0; 1102 when the message
// ends too early; 1230 when the byte size is not 48 times the count (before
// any record is read); 1225 for a record whose text overruns its field.
std::uint32_t GetPrjObjs(CNetMng& net, std::vector<VY_PRJOBJ>* out);
// A counted block of count records into the message (count 0 or no records:
// the count 0 alone). The framer's code.
std::uint32_t SendPrjObjs(CNetMng& net, const VY_PRJOBJ* objs, std::uint32_t count);

}  // namespace qzengsvc
