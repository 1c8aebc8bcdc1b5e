/*
 * Converts moved-object records between their struct and a fixed 48-byte wire form, singly or as a
 * counted block inside a framed message. PackPrjObj and UnpackPrjObj work from one set of offsets,
 * and SendPrjObjs and GetPrjObjs wrap them with the count and size words. Reading checks the size
 * against the count before touching a record, then checks the texts of each record, and a failure
 * at any point leaves the caller's list empty.
 */
#include "server/engineservice/prjobj_wire.h"

#include <cstdint>
#include <cstring>

#include "common/runtime/byte_order.h"
#include "common/runtime/qzerror.h"
#include "server/support/qzlog.h"

namespace qzengsvc {
namespace {

constexpr std::size_t kTextField = sizeof(VY_PRJOBJ::szSvrID);  // 11
static_assert(sizeof(VY_PRJOBJ::szPrjFldrSvrID) == kTextField && sizeof(VY_PRJOBJ::szFldrSvrID) == kTextField);

// Offsets of the fields on the wire.
constexpr std::size_t kSvrID = 0, kItemID = 12, kPrjFldrSvrID = 16, kPrjFldrID = 28, kFldrSvrID = 32, kFldrID = 44;

// Clearing 12 bytes covers the field and the pad byte behind it. At most 10 characters are copied,
// so the last field byte stays zero even when the source has no terminator.
void PutText(unsigned char* out, const char* field) {
  std::memset(out, 0, kTextField + 1);
  std::memcpy(out, field, strnlen(field, kTextField - 1));
}

// Only the 11 field bytes are searched; the pad byte is not looked at. On false the target is left
// untouched.
bool GetText(const unsigned char* in, char* field) {
  if (std::memchr(in, '\0', kTextField) == nullptr) return false;
  std::memcpy(field, in, kTextField);
  return true;
}

}  // namespace

void PackPrjObj(const VY_PRJOBJ& obj, unsigned char* out) {
  PutText(out + kSvrID, obj.szSvrID);
  QZPutBE32(out + kItemID, obj.ulItemID);
  PutText(out + kPrjFldrSvrID, obj.szPrjFldrSvrID);
  QZPutBE32(out + kPrjFldrID, obj.ulPrjFldrID);
  PutText(out + kFldrSvrID, obj.szFldrSvrID);
  QZPutBE32(out + kFldrID, obj.ulFldrID);
}

std::uint32_t UnpackPrjObj(const unsigned char* in, VY_PRJOBJ* obj) {
  *obj = VY_PRJOBJ{};
  // A later text can fail after an earlier one was copied, hence the second reset.
  if (!GetText(in + kSvrID, obj->szSvrID) || !GetText(in + kPrjFldrSvrID, obj->szPrjFldrSvrID) ||
      !GetText(in + kFldrSvrID, obj->szFldrSvrID)) {
    *obj = VY_PRJOBJ{};
    return QZ_INVALID_VALUE;
  }
  obj->ulItemID = QZGetBE32(in + kItemID);
  obj->ulPrjFldrID = QZGetBE32(in + kPrjFldrID);
  obj->ulFldrID = QZGetBE32(in + kFldrID);
  return 0;
}

std::uint32_t GetPrjObjs(CNetMng& net, std::vector<VY_PRJOBJ>* out) {
  out->clear();
  std::uint32_t count = 0, size = 0;
  std::uint32_t rc = net.GetULONG(&count);
  if (rc != 0 || count == 0) return rc;
  rc = net.GetULONG(&size);
  if (rc != 0) return rc;
  // The product needs 64 bits: 0x10000000 records times 48 is 0x300000000, whose low 32 bits are 0
  // and would match a size of 0.
  if (static_cast<std::uint64_t>(size) != static_cast<std::uint64_t>(count) * kPrjObjWireSize) {
    xERR(__FILE__, __LINE__, "record block of %lu bytes for %lu records: %d = %s\n", static_cast<unsigned long>(size),
         static_cast<unsigned long>(count), QZ_OUT_OF_RANGE, "QZ_OUT_OF_RANGE");
    return QZ_OUT_OF_RANGE;
  }
  // Record by record: a count the message cannot hold ends at its end
  // instead of reserving memory for it.
  unsigned char wire[kPrjObjWireSize];
  for (std::uint32_t i = 0; i < count; ++i) {
    rc = net.ReadData(wire, kPrjObjWireSize);
    if (rc != 0) break;
    VY_PRJOBJ obj{};
    rc = UnpackPrjObj(wire, &obj);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "record %lu: a text overruns its field: %d = %s\n", static_cast<unsigned long>(i),
           static_cast<int>(rc), "QZ_INVALID_VALUE");
      break;
    }
    out->push_back(obj);
  }
  // Records read before the failure are dropped too, so a caller gets the whole list or nothing.
  if (rc != 0) out->clear();
  return rc;
}

std::uint32_t SendPrjObjs(CNetMng& net, const VY_PRJOBJ* objs, std::uint32_t count) {
  if (count == 0 || objs == nullptr) return net.SendULONG(0);
  // A list larger than a message is refused by the framer, which keeps the
  // failure for the rest of the message.
  if (count > kNetMngMaxMessage / kPrjObjWireSize) return net.SendData(objs, UINT32_MAX, count);
  std::vector<unsigned char> wire(static_cast<std::size_t>(count) * kPrjObjWireSize);
  for (std::uint32_t i = 0; i < count; ++i) {
    PackPrjObj(objs[i], wire.data() + static_cast<std::size_t>(i) * kPrjObjWireSize);
  }
  // The limit checked above keeps this product within kNetMngMaxMessage.
  return net.SendData(wire.data(), count * kPrjObjWireSize, count);
}

}  // namespace qzengsvc
