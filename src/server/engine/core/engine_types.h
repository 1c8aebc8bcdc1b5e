// Records shared by the engine's subsystems: the caller identity carried by
// every engine object, the after-commit lists, the context of one activity
// step, one resolved participant, the file entries of requests, the
// creation request of an instance, the settings of automatic activities
// read from their XML documents, transition actions and the lock list of
// global variables.
//
// Text fields are fixed-size, zero-terminated character arrays whose size
// counts the terminator (usable length one less); every copy into them is
// bounded. Numbers have the widths their names state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/runtime/file_type.h"
#include "common/runtime/qzrecords.h"
#include "common/runtime/qztypes.h"
#include "common/runtime/workflow_noty.h"

class CEData;

// The identity that travels with every engine request; copied as one block.
typedef struct _VY_CONNDATA {
  char szSvrID[11];                 // server that owns the objects of the request
  char szUsrID[11];                 // member id of the acting user
  char szSessionInfo[51];           // session key ("key,loginid" when acting for another user)
  char szEffectiveUsrLoginID[101];  // login id of the user acted for, else empty
  char szRealUsrLoginID[101];       // login id of the user who really acts
} VY_CONNDATA, *LPVY_CONNDATA;

static_assert(sizeof(VY_CONNDATA) == 275, "VY_CONNDATA is five texts, no padding");
static_assert(offsetof(VY_CONNDATA, szSessionInfo) == 22);
static_assert(offsetof(VY_CONNDATA, szEffectiveUsrLoginID) == 73);
static_assert(offsetof(VY_CONNDATA, szRealUsrLoginID) == 174);

// The process context of queued notifications.
typedef struct _VY_PROCESS {
  std::uint32_t ulProcID;
  char szName[101];
  char szCreator[11];            // member id
  char szCreatorPosition[101];   // job title
  char szCreatorName[101];
  char szCreatorDeptName[101];
  char bPasswdFlag;              // 'T' for a password-protected process
} VY_PROCESS, *LPVY_PROCESS;

// Delete types of the file list.
constexpr UWORD QZ_DELTYPE_NEVER = 0;          // never deleted through the list
constexpr UWORD QZ_DELTYPE_ON_ROLLBACK = 1;    // files created in the transaction
constexpr UWORD QZ_DELTYPE_ON_COMMIT = 2;      // files the committed state no longer needs
constexpr UWORD QZ_DELTYPE_ALWAYS = 3;         // temporary files

// One file to delete after the transaction.
typedef struct _VY_DELFILE {
  UWORD uwDelType;
  char szSvrID[11];
  char szUsrID[11];
  char szFileName[257];
} VY_DELFILE, *LPVY_DELFILE;

// One file overwritten in the transaction and the copy of its former content.
typedef struct _VY_BACKUPFILE {
  char szOrgFilePath[257];
  char szBackupFile[257];
} VY_BACKUPFILE, *LPVY_BACKUPFILE;

// The context of one activity step. Copied by value; the record sets stay
// the caller's.
typedef struct _VY_PROCARG {
  std::uint16_t uwCmpltBy;           // what drives the step (1 normal ... 8 web service)
  std::uint16_t uwIsCreateInstance;  // 1 when the step comes from instance creation or start
  std::uint32_t ulProcID;
  std::uint32_t ulActSeq;
  std::uint32_t ulWitemSeq;          // work item that started the step, 0 when none
  std::uint32_t ulResponse;          // response chosen with that work item, 0 when none
  CEData* lpcEDataProc;              // the Procs row
  CEData* lpcEDataAct;               // every Act row; the current row is this step's activity
  CEData* lpcEDataTrans;             // every Trans row
  CEData* lpcEDataActLoop;           // ActLoop rows (may be empty)
} VY_PROCARG, *LPVY_PROCARG;

static_assert(offsetof(VY_PROCARG, ulProcID) == 4 && offsetof(VY_PROCARG, ulResponse) == 16,
              "two 16-bit and four 32-bit numbers before the record sets");

// One resolved participant.
typedef struct _VY_WPRTCP {
  char bKind;                   // mail lists: 'P', 'T', 'C', 'S', 'R'; 0 for work items
  char bType;                   // 'U' user, 'D' department, 'G' group, 'R' role
  char bState;                  // 'N' normal, 'L' locked
  char bIsAbsent;               // 'T' absent now, else 'F'
  char szMemberID[11];
  char szCalMemberID[11];
  char szLoginID[101];
  char szName[101];
  char szJobTitleName[101];
  char szDeptName[101];
  char szEmail[101];
  char szAbsSurrogater[11];
  char szCarrier[101];
  char szReminderDelivery[11];
  char szCell[21];
} VY_WPRTCP, *LPVY_WPRTCP;

static_assert(sizeof(VY_WPRTCP) == 4 + 11 + 11 + 101 * 5 + 11 + 101 + 11 + 21, "VY_WPRTCP has no padding");

// One file sent with a request.
typedef struct _VY_WFILE {
  EWFileType eFileType;
  std::uint32_t ulFileID;      // the number the kind's file naming uses (a meta-data sequence, ...)
  char szFileName[257];        // path of the received file
} VY_WFILE, *LPVY_WFILE;

// One object of a folder move: VY_PRJOBJ of common/runtime/qzrecords.h.
// One attachment change handed to the document-management save: the row's
// values as read before wAttachManage rewrote them (the request letter in
// bDMDocRType), the new numbers of an added row, and the uploaded document
// and metadata files matched to it (empty when none).
typedef struct _VY_DMATTFILE {
  std::uint32_t qgEditModeEnum;  // QgEditModeEnum as read: 1 update, 2 add, 4 delete
  signed char bType;
  signed char bDMDocRType;
  std::uint32_t ulAttachSeq;
  std::uint32_t ulFileID;
  char szDMSvrID[11];
  char szDMDocID[1025];
  char szDMDocKind[31];
  char szFileName[257];
  char szMetaFileName[257];
  std::uint32_t ulCorrespondenceSeq;
} VY_DMATTFILE, *LPVY_DMATTFILE;

// The definition request of registration and modification.
typedef struct _VY_DEFDATA {
  char szFldrSvrID[11];        // server of the target folder
  std::uint32_t ulFldrID;      // target folder (normal or project folder)
  char szXMLFile[257];         // received definition document, gzip-compressed
  char szFlowDgrmFile[257];    // received flow-diagram file; empty: none
  char szRSRlvntDataFile[257]; // record-set file of RlvntDataDef rows; empty: none
} VY_DEFDATA, *LPVY_DEFDATA;

// What a parent hands to a new sub-process (every member may be absent;
// the record sets stay the caller's).
typedef struct _VY_SPROCDATA {
  CEData* lpcEDataAttach;          // Attach rows to copy
  std::uint32_t ulAttachFileCnt;
  VY_WFILE* lpAttachFile;
  CEData* lpcEDataCmnt;            // comment rows to copy
  CEData* lpcEDataRlvntData;       // variable values with their mapping columns
  std::uint32_t ulAppDataFileCnt;
  struct _VY_WAPPDATA* lpAppDataFile;
} VY_SPROCDATA, *LPVY_SPROCDATA;

// The variables a sub-process that finished during its creation returns
// (made by the callee, owned by the caller).
typedef struct _VY_RETSPROCDATA {
  CEData* lpcEDataRlvntData;
} VY_RETSPROCDATA, *LPVY_RETSPROCDATA;

// One activity completion handed to flow execution.
typedef struct _VY_ACTCMPLT {
  std::uint16_t uwCmpltBy;
  std::uint16_t uwIsCreateInstance;
  std::uint32_t ulProcID;
  std::uint32_t ulActSeq;
  std::uint32_t ulWitemSeq;
  std::uint32_t ulResponse;
  CEData* lpcEDataAct;              // the caller's Act rows of the instance, or null (read here)
  CEData* lpcEDataTrans;            // not read by the completion
  char szSubProcFile[257];          // a client's file for the sub-process this completion starts
  char szRSAttachFile[257];         // Attach record-set file (client completion), empty: none
  std::uint32_t ulAttachFileCnt;
  VY_WFILE* lpAttachFile;
} VY_ACTCMPLT, *LPVY_ACTCMPLT;

// The work-item situation of an activity handed to its completion: its
// TransType and the work items still open ("G" with items left routes on
// but returns to "R").
typedef struct _VY_WITEMSET {
  char bTransTypeOfAct;
  std::uint32_t ulRemainWitemCnt;
} VY_WITEMSET, *LPVY_WITEMSET;

// One activity visited by a routing run, with the state it was given.
typedef struct _VY_VISITACT {
  signed char bState;
  std::uint32_t ulActSeq;
} VY_VISITACT, *LPVY_VISITACT;

// Transitions remembered per pass of one walk.
constexpr std::uint32_t QZ_MAX_TRANSITIONS = 1000;

// The control record of one routing run (made by the caller that starts
// the run: everything zero, ulStartActSeq the completed activity,
// ulMaxTraverseCnt 1, lpVisitAct one slot per Act row).
typedef struct _VY_FLOWCTLDATA {
  std::uint32_t ulDepth;            // walks entered in this run; never lowered
  std::uint32_t ulStartActSeq;      // the activity the request completes
  std::uint32_t ulVisitActCnt;
  std::uint32_t ulVisitActMax;      // slots of lpVisitAct
  VY_VISITACT* lpVisitAct;
  std::uint16_t uwExistsXORJoin;    // some activity has JoinType "X"
  std::uint32_t ulMaxTraverseCnt;   // passes of every walk: 2 with an XOR join, else 1
  std::uint32_t transVisited[2][QZ_MAX_TRANSITIONS];
  std::uint32_t ulNumTransVisited[2];
} VY_FLOWCTLDATA, *LPVY_FLOWCTLDATA;

// One file name sent with a request (the data files of file-type variables,
// the files that accompany a record set).
typedef struct _VY_WFILENAME {
  char szFileName[257];
} VY_WFILENAME, *LPVY_WFILENAME;

// A work-item completion request, filled by the command layer from a
// client request or by the queue replay from a queue file or queue-table
// row; the completion reads it and never frees it. Texts are
// NUL-terminated; an empty text means nothing was sent.
typedef struct _VY_WITEMCMPLT {
  std::uint32_t ulProcID;
  std::uint32_t ulActSeq;
  std::uint32_t ulWitemSeq;
  std::uint32_t ulResponse;          // chosen response (0 none), stored as RespSeq
  std::uint32_t ulCmpltMode;         // ID_WITEM_CMPLT...; others: partial
  char szRSWitemAppFile[257];        // WitemApp record-set file as the client edited it
  std::uint32_t ulWitemAppFileCnt;
  VY_WFILE* lpWitemAppFile;          // form files
  char szRSAttachFile[257];          // Attach record-set file
  std::uint32_t ulAttachFileCnt;
  VY_WFILE* lpAttachFile;
  char szSubProcFile[257];           // data handed to activity completion and sub-process start
  char szRepSignFile[257];           // the process's signature file
  char szRSCmntFile[257];            // Cmnt record-set file
  char* szExecSql;                   // statements, each ended by character 11; null: none
  char szRSRlvntDataFile[257];       // RlvntData record-set file
  std::uint32_t ulWFileNameCnt;
  VY_WFILENAME* lpWFileName;         // files that accompany the variable record set
  char szQID[11];                    // queue id key of a queue-table row
  std::uint32_t ulQueueSeq;
  char szSvrID[11];
  char szUsrID[11];
  char szSessionInfo[51];
  char szSvrTime[20];
} VY_WITEMCMPLT, *LPVY_WITEMCMPLT;

// Completion modes of VY_WITEMCMPLT::ulCmpltMode; any other value saves the
// work and leaves the item open.
constexpr std::uint32_t ID_WITEM_CMPLT = 1;
constexpr std::uint32_t ID_WITEM_CMPLT_PARTIAL = 2;
constexpr std::uint32_t ID_WITEM_CMPLT_ADHOCACT = 3;

// Kinds of work-item creation (not stored).
constexpr char ID_ACT_DOAPP = 'N';        // person activity: every participant definition
constexpr char ID_WITEM_SUBPROC = 'S';    // manual sub-process: as 'N'
constexpr char ID_ACT_DOAPP_ADHOC = 'A';  // ad-hoc: the first remaining participant row
constexpr char ID_WITEM_SUBPROCEX = 'X';  // sequential sub-process: one row per round

// State letters of a work item (Witem.State).
constexpr char QZ_WITEM_OFFERED = 'I';     // open, offered to its participant
constexpr char QZ_WITEM_STARTED = 'R';     // open
constexpr char QZ_WITEM_PENDING = 'P';     // open
constexpr char QZ_WITEM_OVERDUE = 'V';     // open and overdue
constexpr char QZ_WITEM_COMPLETED = 'C';
constexpr char QZ_WITEM_FORWARDED = 'W';
constexpr char QZ_WITEM_RECALLED = 'L';
constexpr char QZ_WITEM_REJECTED = 'J';
constexpr char QZ_WITEM_ABORTED = 'A';
constexpr char QZ_WITEM_TERMINATED = 'T';
constexpr char QZ_WITEM_SUSPENDED = 'S';
constexpr char QZ_WITEM_DEAD = 'D';

// One application data file of a sub-process hand-over or an external
// completion.
typedef struct _VY_WAPPDATA {
  char szRlvntDataName[101];   // source variable
  char szToDataName[101];      // target: scope letter, a comma and the name
  char szFileName[257];        // path of the data file
  char szQJFileName[257];      // form file
} VY_WAPPDATA, *LPVY_WAPPDATA;

// The creation request of a process instance.
typedef struct _VY_INSTDATA {
  char szDefSvrID[11];              // server of the definition
  std::uint32_t ulDefOrgProcDefID;  // definition family; the creation picks the version
  char szProcName[101];             // name of the new instance
  char bUrgent;                     // 'T' or 'F'; NUL is taken as 'F'
  char bPasswdFlag;                 // 'T' for a password-protected instance; NUL is 'F'
  char szParentSvrURI[256];         // web address of the parent's server (relayed creation)
  char szReturnSvrID[11];           // server a sub-process reports back to; empty: this one
  char szParentSvrID[11];
  std::uint32_t ulParentProcID;     // 0: no parent
  std::uint32_t ulParentActSeq;
  char bParentActType;              // NUL is taken as 'F'
  std::uint32_t ulInstFldrID;
  std::uint32_t ulArchiveFldrID;
  char szCreator[11];               // member id
  char szDesc[256];
  char szRSAttachFile[257];         // Attach record-set file of the initial attachments; empty: none
  std::uint32_t ulAttachFileCnt;
  VY_WFILE* lpAttachFile;
  char szRSRlvntDataFile[257];      // RlvntData record-set file of initial values; empty: none
  std::uint32_t ulWFileNameCnt;
  VY_WFILENAME* lpWFileName;
  std::uint32_t ulSendRSType;       // 88 ('X') legacy XML work-item file, else RAW
  char szRSInfo[2049];
  std::uint32_t ulSendWitemToClient;
  char szCustomID[256];
  std::uint32_t ulStartFlag;        // not read by the engine
  char szStartActName[101];         // empty: the default start activity
  char szQID[11];                   // queued requests
  std::uint32_t ulQueueSeq;
  char szSvrID[11];
  char szUsrID[11];
  char szSessionInfo[51];
  char szSvrTime[20];
  std::uint32_t ulProcID;           // 0: allocate a new one
} VY_INSTDATA, *LPVY_INSTDATA;

// One value an outside system reports for an interface activity.
typedef struct _VY_RLVNTDATA {
  char szName[101];
  char szValue[6000];
} VY_RLVNTDATA, *LPVY_RLVNTDATA;

// Settings of an external-system interface call (owned texts, null when
// not given).
typedef struct _VY_EAIIF {
  char* szServerName;
  char* szServiceName;
  char* szCallbackAddr;
  char* szParameters;
} VY_EAIIF, *LPVY_EAIIF;

// Settings of a queue-interface activity (owned texts, null when not given).
typedef struct _VY_QIF {
  char* szQName;
  char* szErrQName;
  char* szInOutType;
  char* szMsgType;
  char* szMsg;
} VY_QIF, *LPVY_QIF;

// Settings of a workflow-interface call (owned texts, null when not given).
typedef struct _VY_WFIF {
  char* szURI;
  char* szRequestMsg;
  char* szKeys;
} VY_WFIF, *LPVY_WFIF;

// A script condition (owned texts, null when not given).
typedef struct _VY_SSCRIPT {
  char* pszScript;
  char* pszImport;
  char* pszFunction;
} VY_SSCRIPT, *LPVY_SSCRIPT;

// One parameter read from a parameter element (owned texts, null when the
// attribute is absent or empty).
typedef struct _VY_XCOMPARAM {
  char* pszName;
  char* pszType;
  char* pszVType;
  char* pszScope;
  char* pszValue;
} VY_XCOMPARAM, *LPVY_XCOMPARAM;

// Settings of a mail activity: owned texts (VyMalloc), null when not given.
typedef struct _VY_MAILDATA {
  char* szTo;
  char* szCC;
  char* szReturnAddr;
  char* szSender;
  char* szSubject;
  char* szBody;
  char* szApplication;
  char* szSendAttach;
  char* szSendCmnt;
  char* szSkipEmptyAddr;
} VY_MAILDATA, *LPVY_MAILDATA;

// The value operand of a transition action.
typedef struct _VY_FVALUE {
  char szType[2];        // value-type letter, default "S"
  char szOperator[3];    // "=", "+=", "-=", "=!"
  char* pszName;         // column or attribute changed (owned)
  char* pszValue;        // operand text (owned)
  char* pszAuxValue;     // owned, null when unused
  CEData* lpcEDataPrtcp; // owned participant rows, or null
} VY_FVALUE, *LPVY_FVALUE;

// One transition action.
typedef struct _VY_TR_ACTION {
  UWORD uwOrder;
  UWORD uwDB_ID;          // 400 Procs, 405 Act, 450 RlvntData
  UWORD uwIsFileData1;
  char* pszPKName;        // owned
  char* pszPKValue;       // owned
  VY_FVALUE vyFValue;
} VY_TR_ACTION, *LPVY_TR_ACTION;

// One entry of the lock list of global variables.
typedef struct _VY_SORT_GRLVNT {
  std::uint32_t ulPos;
  std::uint32_t ulGRlvntDataID;
  char szGRlvntDataName[101];
} VY_SORT_GRLVNT, *LPVY_SORT_GRLVNT;

// One live activity that a change of the instance's definition copy
// restarts (change propagation): the activity, its type and state letters in
// the instance, and the transition type it restarts with ('N', or the new
// TransType of a changed activity row). Kept in a growable array with a
// separate count (qxPtrCombine); the caller frees it with VyFree.
typedef struct _VY_RESTART_ACT {
  std::uint32_t ulActSeq;
  char bType;
  char bState;
  char bTransType;
} VY_RESTART_ACT, *LPVY_RESTART_ACT;

// One variable reference or constant of an SQL-activity statement: bScope
// 'I' instance, 'D' definition-wide, 'G' global variable, 'V' constant;
// bInOutType 'I', 'O' or 'B' (input and output); bValueType 'N', 'S' or 0
// (bound as a number only for 'N'). pszValue (input entries) and pszName
// (output entries) are VyMalloc texts; CQZEng::FreevySQLVariable frees an
// array of them.
typedef struct _VY_SQLVAR {
  char bScope;
  char bInOutType;
  char bValueType;
  char* pszValue;
  char* pszName;
} VY_SQLVAR, *LPVY_SQLVAR;
