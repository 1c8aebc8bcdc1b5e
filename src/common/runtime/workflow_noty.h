// Byte forms of user notifications: the 43-byte notification header and the
// 3011-byte workflow notification record carried as the payload of every
// notification the server sends (work items, forced logout, forced check-in).
// Numbers are unsigned big-endian; texts occupy fixed-width fields holding at
// most width - 1 characters and a zero byte, zero-filled after the text.
#pragma once

#include <ctime>

#include "common/runtime/qztypes.h"

constexpr int VYNT_WORKFLOW_SIZE = 3011;
constexpr int VY_NOTYHEADER_SIZE = 43;

// The flag of the workflow record form.
constexpr char VYNT_FLAG_WORKFLOW = 'W';

// One workflow notification; wire offsets in the comments.
typedef struct _VYNT_WORKFLOW {
  UWORD uwPersonType;             // 0
  UWORD uwNotyType;               // 2
  char szCharSet[16];             // 4
  char szDTime[20];               // 20
  char szSvrID[11];               // 40
  char szSvrName[101];            // 51
  ULONG ulProcID;                 // 152
  ULONG ulActSeq;                 // 156
  ULONG ulWitemSeq;               // 160
  char szProcName[101];           // 164
  char szCreator[11];             // 265
  char szCreatorName[101];        // 276
  char szCreatorDeptName[101];    // 377
  char szCreatorPosition[101];    // 478
  char bReceiverType;             // 579
  char szReceiverID[11];          // 580
  char szReceiverActName[101];    // 591
  ULONG ulReceiverActSeq;         // 692
  char szUserNotyMsg[2001];       // 696
  char szRejector[11];            // 2697
  char szRejectorName[101];       // 2708
  char szRejectorDeptName[101];   // 2809
  char szRejectorPosition[101];   // 2910
} VYNT_WORKFLOW, *LPVYNT_WORKFLOW;

// The notification header. szVersion and szType are fixed fields: on the wire
// all 3 and 17 bytes are copied; a header read back always ends each text
// with a zero byte in its last place.
typedef struct _VY_NOTYHEADER {
  char szMagic[3];
  time_t tSendTime;
  ULONG ulSendCnt;
  VY_ID vyID;
  char szVersion[3];
  char szType[17];
  ULONG ulMesgLen;
} VY_NOTYHEADER, *LPVY_NOTYHEADER;

// With the flag 'W' writes the record into 3011 bytes and returns 3011; any
// other flag writes nothing and returns 0.
int csWorkflowNotyMakeString(char cFlag, const VYNT_WORKFLOW* pRecord, unsigned char* pBytes);
// With 'W' reads 3011 bytes into the record (texts up to width - 1 characters,
// terminated) and returns 3011; any other flag returns 0.
int csMakeWorkflowNoty(char cFlag, const unsigned char* pBytes, VYNT_WORKFLOW* pRecord);
// Writes the header into 43 bytes; returns 43.
int csNotyHeaderMakeString(const VY_NOTYHEADER* pHeader, unsigned char* pBytes);
// Reads 43 bytes into a header; returns 43.
int csMakeNotyHeader(const unsigned char* pBytes, VY_NOTYHEADER* pHeader);
