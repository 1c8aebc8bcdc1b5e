/*
 * Pins the byte forms of the notification header and the workflow record, so that a moved, resized
 * or reordered field fails here. The writers' output is compared with golden strings laid out by
 * hand, and the same bytes then go to the readers. Sample() supplies the record for both record
 * tests; its short texts bring the zero fill into the comparison. The last test covers texts that
 * fill their field, input bytes without terminators and flags other than 'W'.
 */
#include "common/runtime/workflow_noty.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The explicit length keeps embedded zero bytes, so comparisons cover the padding too.
std::string Bytes(const unsigned char* p, int n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST(NotyHeader, GoldenBytesAndReadBack) {
  VY_NOTYHEADER h{};
  std::memcpy(h.szMagic, "QZ", 3);
  h.tSendTime = 0x5F5E1000;
  h.ulSendCnt = 1;
  h.vyID = {0x0102, 0x030405};
  std::memcpy(h.szVersion, "60", 3);
  std::strcpy(h.szType, "NT_WORKFLOW");
  h.ulMesgLen = 3011;
  // One byte more than the header needs: the marker at index 43 changes if the writer runs past
  // its 43 bytes.
  unsigned char out[VY_NOTYHEADER_SIZE + 1];
  out[VY_NOTYHEADER_SIZE] = 0xEE;
  ASSERT_EQ(csNotyHeaderMakeString(&h, out), 43);
  EXPECT_EQ(out[VY_NOTYHEADER_SIZE], 0xEE);
  // The length 43 is needed because the literal holds zero bytes and would otherwise end after
  // "QZ". The pieces are split because a hex escape takes every hex digit that follows: joined,
  // \x05 would swallow the "60" of the version. The last four bytes are 3011 = 0x0BC3.
  const std::string golden(
      "QZ\0"
      "\x5F\x5E\x10\x00"
      "\x00\x00\x00\x01"
      "\x00\x00\x01\x02"
      "\x00\x03\x04\x05"
      "60\0"
      "NT_WORKFLOW\0\0\0\0\0\0"
      "\x00\x00\x0B\xC3",
      43);
  EXPECT_EQ(Bytes(out, 43), golden);

  VY_NOTYHEADER back;
  // A non-zero fill, so that terminators and zero bytes must come from the reader and not from a
  // fresh buffer.
  std::memset(&back, 0x55, sizeof back);
  ASSERT_EQ(csMakeNotyHeader(out, &back), 43);
  EXPECT_STREQ(back.szMagic, "QZ");
  EXPECT_EQ(back.tSendTime, 0x5F5E1000);
  EXPECT_EQ(back.ulSendCnt, 1u);
  EXPECT_EQ(back.vyID.ulSupID, 0x0102);
  EXPECT_EQ(back.vyID.ulID, 0x030405);
  EXPECT_STREQ(back.szVersion, "60");
  EXPECT_STREQ(back.szType, "NT_WORKFLOW");
  EXPECT_EQ(back.ulMesgLen, 3011u);

  // Fields filled to the last byte go out whole; read back they stay terminated.
  std::memcpy(h.szVersion, "601", 3);
  std::memset(h.szType, 'T', 17);
  ASSERT_EQ(csNotyHeaderMakeString(&h, out), 43);
  // The version starts at 3 + 4 + 4 + 8 = 19; its 3 bytes and the 17 of the type make the 20
  // compared.
  EXPECT_EQ(Bytes(out + 19, 20), "601TTTTTTTTTTTTTTTTT");
  ASSERT_EQ(csMakeNotyHeader(out, &back), 43);
  EXPECT_STREQ(back.szVersion, "60");
  EXPECT_EQ(std::string(back.szType), std::string(16, 'T'));
}

// Numbers such as 0x0203 and 258 (0x0102) have differing bytes, so a swapped byte order shows. The
// ten-character ids fill their 11-byte fields up to the terminator.
VYNT_WORKFLOW Sample() {
  VYNT_WORKFLOW r{};
  r.uwPersonType = 1;
  r.uwNotyType = 0x0203;
  std::strcpy(r.szCharSet, "UTF-8");
  std::strcpy(r.szDTime, "2024/03/05 10:11:12");
  std::strcpy(r.szSvrID, "0000001001");
  std::strcpy(r.szSvrName, "srv");
  r.ulProcID = 258;
  r.ulActSeq = 7;
  r.ulWitemSeq = 0xA0B0C0D0;
  std::strcpy(r.szProcName, "Order");
  std::strcpy(r.szCreator, "0000001234");
  std::strcpy(r.szCreatorName, "Ann");
  std::strcpy(r.szCreatorDeptName, "Sales");
  std::strcpy(r.szCreatorPosition, "Lead");
  r.bReceiverType = 'U';
  std::strcpy(r.szReceiverID, "0000005678");
  std::strcpy(r.szReceiverActName, "Approve");
  r.ulReceiverActSeq = 9;
  std::strcpy(r.szUserNotyMsg, "Please approve");
  std::strcpy(r.szRejector, "0000000042");
  std::strcpy(r.szRejectorName, "Bob");
  std::strcpy(r.szRejectorDeptName, "Audit");
  std::strcpy(r.szRejectorPosition, "Clerk");
  return r;
}

TEST(WorkflowNoty, GoldenFieldOffsets) {
  VYNT_WORKFLOW r = Sample();
  std::string out(VYNT_WORKFLOW_SIZE + 8, '\x77');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  ASSERT_EQ(csWorkflowNotyMakeString('W', &r, p), 3011);
  EXPECT_EQ(out.substr(3011), std::string(8, '\x77'));
  std::string golden(3011, '\0');
  // Spans carry no terminators; the zeroed golden string supplies them. The span at 152 covers
  // three adjacent numbers, the one at 579 the receiver type and the id after it.
  struct Span {
    std::size_t offset;
    std::string bytes;
  } spans[] = {
      {0, std::string("\x00\x01\x02\x03", 4)},
      {4, "UTF-8"},
      {20, "2024/03/05 10:11:12"},
      {40, "0000001001"},
      {51, "srv"},
      {152, std::string("\x00\x00\x01\x02\x00\x00\x00\x07\xA0\xB0\xC0\xD0", 12)},
      {164, "Order"},
      {265, "0000001234"},
      {276, "Ann"},
      {377, "Sales"},
      {478, "Lead"},
      {579, "U0000005678"},
      {591, "Approve"},
      {692, std::string("\x00\x00\x00\x09", 4)},
      {696, "Please approve"},
      {2697, "0000000042"},
      {2708, "Bob"},
      {2809, "Audit"},
      {2910, "Clerk"},
  };
  for (const auto& s : spans) golden.replace(s.offset, s.bytes.size(), s.bytes);
  EXPECT_EQ(out.substr(0, 3011), golden);

  VYNT_WORKFLOW back;
  std::memset(&back, 0x55, sizeof back);
  ASSERT_EQ(csMakeWorkflowNoty('W', p, &back), 3011);
  EXPECT_STREQ(back.szUserNotyMsg, "Please approve");
  EXPECT_EQ(back.ulWitemSeq, 0xA0B0C0D0u);
  EXPECT_EQ(back.bReceiverType, 'U');
  // Writing the read-back record again checks the fields that have no expectation of their own.
  std::string again(VYNT_WORKFLOW_SIZE, '\0');
  ASSERT_EQ(csWorkflowNotyMakeString('W', &back, reinterpret_cast<unsigned char*>(again.data())), 3011);
  EXPECT_EQ(again, golden);
}

TEST(WorkflowNoty, FullFieldsAndOtherFlags) {
  VYNT_WORKFLOW r = Sample();
  std::memset(r.szCharSet, 'C', sizeof r.szCharSet);  // 16 characters, no terminator
  std::memset(r.szUserNotyMsg, 'm', sizeof r.szUserNotyMsg);
  unsigned char out[VYNT_WORKFLOW_SIZE];
  ASSERT_EQ(csWorkflowNotyMakeString('W', &r, out), 3011);
  // The sixteenth 'C' gives way to the zero byte.
  EXPECT_EQ(Bytes(out + 4, 16), std::string(15, 'C') + '\0');
  EXPECT_EQ(Bytes(out + 696, 2001), std::string(2000, 'm') + '\0');

  // Bytes from outside without terminators are read back terminated.
  std::memset(out, 'z', sizeof out);
  VYNT_WORKFLOW back;
  ASSERT_EQ(csMakeWorkflowNoty('W', out, &back), 3011);
  // Building a string from the bare array relies on the terminator the reader put in the last
  // place.
  EXPECT_EQ(std::string(back.szCharSet), std::string(15, 'z'));
  EXPECT_EQ(std::string(back.szRejectorPosition), std::string(100, 'z'));

  unsigned char untouched[VYNT_WORKFLOW_SIZE];
  std::memset(untouched, 0x33, sizeof untouched);
  EXPECT_EQ(csWorkflowNotyMakeString('X', &r, untouched), 0);
  EXPECT_EQ(untouched[0], 0x33);
  // The flag is case-sensitive: 'w' is not 'W'.
  EXPECT_EQ(csMakeWorkflowNoty('w', out, &back), 0);
}

}  // namespace
