/*
 * Packs workflow notices and their header into byte records without separators and unpacks them
 * again. Small helpers write or read one field at the cursor p and move it on by the field's full
 * width, so a field's place depends on all the fields before it. The packing and unpacking
 * functions must therefore list the same fields in the same order and widths. Text widths come
 * from sizeof on the structure members, which makes a changed array size a changed record format.
 * No buffer length is passed: the caller must provide room, or input, for a whole record.
 */
#include "common/runtime/workflow_noty.h"

#include <cstring>

#include "common/runtime/qzstring.h"

namespace {

// A text field of width w: at most w - 1 characters, zero-filled.
void PutText(unsigned char*& p, const char* text, std::size_t width) {
  // For a width of 8, "abcdefgh" is cut to 7 characters and a zero. The width must be at least 1,
  // or width - 1 would wrap.
  std::size_t n = strnlen(text, width - 1);
  std::memcpy(p, text, n);
  // Fills the whole rest, so that no old buffer content goes out with the record.
  std::memset(p + n, 0, width - n);
  p += width;
}

void GetText(const unsigned char*& p, char* text, std::size_t width) {
  // A field that arrives without a zero byte is cut to width - 1, so the memset below always has
  // at least one byte left for the terminator.
  std::size_t n = strnlen(reinterpret_cast<const char*>(p), width - 1);
  std::memcpy(text, p, n);
  std::memset(text + n, 0, width - n);
  // Moves by the width and not by the text length; otherwise a short text would shift the fields
  // after it.
  p += width;
}

void PutNumber(unsigned char*& p, ULONG value, int width) {
  conv10to256(p, width, value);
  p += width;
}

ULONG GetNumber(const unsigned char*& p, int width) {
  ULONG v = MakeNumber(p, width);
  p += width;
  return v;
}

// Raw fixed field: all bytes of the text field, zero-filled after a shorter text.
void PutFixed(unsigned char*& p, const char* text, std::size_t width) {
  // Unlike PutText this may use the full width, and such a text goes out without a terminator.
  std::size_t n = strnlen(text, width);
  std::memcpy(p, text, n);
  std::memset(p + n, 0, width - n);
  p += width;
}

}  // namespace

int csWorkflowNotyMakeString(char cFlag, const VYNT_WORKFLOW* r, unsigned char* pBytes) {
  // 0 tells the caller that nothing was written; a packed record always has a length above 0.
  if (cFlag != VYNT_FLAG_WORKFLOW || r == nullptr || pBytes == nullptr) return 0;
  unsigned char* p = pBytes;
  PutNumber(p, r->uwPersonType, 2);
  PutNumber(p, r->uwNotyType, 2);
  PutText(p, r->szCharSet, sizeof r->szCharSet);
  PutText(p, r->szDTime, sizeof r->szDTime);
  PutText(p, r->szSvrID, sizeof r->szSvrID);
  PutText(p, r->szSvrName, sizeof r->szSvrName);
  // Numbers take a fixed count of bytes on the wire, independent of the size of ULONG on the
  // platform.
  PutNumber(p, r->ulProcID, 4);
  PutNumber(p, r->ulActSeq, 4);
  PutNumber(p, r->ulWitemSeq, 4);
  PutText(p, r->szProcName, sizeof r->szProcName);
  PutText(p, r->szCreator, sizeof r->szCreator);
  PutText(p, r->szCreatorName, sizeof r->szCreatorName);
  PutText(p, r->szCreatorDeptName, sizeof r->szCreatorDeptName);
  PutText(p, r->szCreatorPosition, sizeof r->szCreatorPosition);
  *p++ = static_cast<unsigned char>(r->bReceiverType);
  PutText(p, r->szReceiverID, sizeof r->szReceiverID);
  PutText(p, r->szReceiverActName, sizeof r->szReceiverActName);
  PutNumber(p, r->ulReceiverActSeq, 4);
  PutText(p, r->szUserNotyMsg, sizeof r->szUserNotyMsg);
  PutText(p, r->szRejector, sizeof r->szRejector);
  PutText(p, r->szRejectorName, sizeof r->szRejectorName);
  PutText(p, r->szRejectorDeptName, sizeof r->szRejectorDeptName);
  PutText(p, r->szRejectorPosition, sizeof r->szRejectorPosition);
  // The distance the cursor has moved, which is the record's length and equals what
  // csMakeWorkflowNoty returns for it.
  return static_cast<int>(p - pBytes);
}

int csMakeWorkflowNoty(char cFlag, const unsigned char* pBytes, VYNT_WORKFLOW* r) {
  // On a wrong flag or a null pointer the structure is left as it was.
  if (cFlag != VYNT_FLAG_WORKFLOW || r == nullptr || pBytes == nullptr) return 0;
  const unsigned char* p = pBytes;
  r->uwPersonType = static_cast<UWORD>(GetNumber(p, 2));
  r->uwNotyType = static_cast<UWORD>(GetNumber(p, 2));
  GetText(p, r->szCharSet, sizeof r->szCharSet);
  GetText(p, r->szDTime, sizeof r->szDTime);
  GetText(p, r->szSvrID, sizeof r->szSvrID);
  GetText(p, r->szSvrName, sizeof r->szSvrName);
  r->ulProcID = GetNumber(p, 4);
  r->ulActSeq = GetNumber(p, 4);
  r->ulWitemSeq = GetNumber(p, 4);
  GetText(p, r->szProcName, sizeof r->szProcName);
  GetText(p, r->szCreator, sizeof r->szCreator);
  GetText(p, r->szCreatorName, sizeof r->szCreatorName);
  GetText(p, r->szCreatorDeptName, sizeof r->szCreatorDeptName);
  GetText(p, r->szCreatorPosition, sizeof r->szCreatorPosition);
  // A single raw byte, the counterpart of the one stored between szCreatorPosition and
  // szReceiverID.
  r->bReceiverType = static_cast<char>(*p++);
  GetText(p, r->szReceiverID, sizeof r->szReceiverID);
  GetText(p, r->szReceiverActName, sizeof r->szReceiverActName);
  r->ulReceiverActSeq = GetNumber(p, 4);
  GetText(p, r->szUserNotyMsg, sizeof r->szUserNotyMsg);
  GetText(p, r->szRejector, sizeof r->szRejector);
  GetText(p, r->szRejectorName, sizeof r->szRejectorName);
  GetText(p, r->szRejectorDeptName, sizeof r->szRejectorDeptName);
  GetText(p, r->szRejectorPosition, sizeof r->szRejectorPosition);
  return static_cast<int>(p - pBytes);
}

int csNotyHeaderMakeString(const VY_NOTYHEADER* h, unsigned char* pBytes) {
  if (h == nullptr || pBytes == nullptr) return 0;
  unsigned char* p = pBytes;
  PutFixed(p, h->szMagic, sizeof h->szMagic);
  // Only the low 32 bits of the time travel: 4294967301 would be sent as 5.
  PutNumber(p, static_cast<ULONG>(h->tSendTime) & 0xFFFFFFFFUL, 4);
  PutNumber(p, h->ulSendCnt, 4);
  PutNumber(p, h->vyID.ulSupID, 4);
  PutNumber(p, h->vyID.ulID, 4);
  PutFixed(p, h->szVersion, sizeof h->szVersion);
  PutFixed(p, h->szType, sizeof h->szType);
  PutNumber(p, h->ulMesgLen, 4);
  return static_cast<int>(p - pBytes);
}

int csMakeNotyHeader(const unsigned char* pBytes, VY_NOTYHEADER* h) {
  if (h == nullptr || pBytes == nullptr) return 0;
  const unsigned char* p = pBytes;
  // Copied raw at full width, as PutFixed wrote it; the terminators are set once all fields are
  // read.
  std::memcpy(h->szMagic, p, sizeof h->szMagic);
  p += sizeof h->szMagic;
  h->tSendTime = static_cast<time_t>(GetNumber(p, 4));
  h->ulSendCnt = GetNumber(p, 4);
  // The cast restores the sign: four bytes of 0xFF come back as -1.
  h->vyID.ulSupID = static_cast<std::int32_t>(GetNumber(p, 4));
  h->vyID.ulID = static_cast<std::int32_t>(GetNumber(p, 4));
  std::memcpy(h->szVersion, p, sizeof h->szVersion);
  p += sizeof h->szVersion;
  std::memcpy(h->szType, p, sizeof h->szType);
  p += sizeof h->szType;
  h->ulMesgLen = GetNumber(p, 4);
  // Texts from the wire always end inside their fields.
  h->szMagic[sizeof h->szMagic - 1] = '\0';
  // Replaces the last byte whatever it was, so a text that filled its field loses its final
  // character here.
  h->szVersion[sizeof h->szVersion - 1] = '\0';
  h->szType[sizeof h->szType - 1] = '\0';
  return static_cast<int>(p - pBytes);
}
