#include "server/engine/core/table_map.h"

#include <strings.h>

#include "common/runtime/qzerror.h"
#include "server/engine/core/eng_log.h"

namespace {

struct TableEntry {
  UWORD uwDB_ID;
  const char* szName;
};

constexpr TableEntry kTables[] = {
    {110, "Id"},         {120, "ActTmplt"},    {150, "AppTmplt"},     {160, "Member"},     {170, "UsrGrpPrtcp"},
    {180, "Deadline"},   {190, "UsrSession"},  {200, "Cal"},          {210, "CBData"},     {300, "ProcDef"},
    {305, "ActDef"},     {310, "TransDef"},    {315, "ProcAppDef"},   {320, "ActAppDef"},  {325, "CondDef"},
    {335, "ExcptDef"},   {340, "PrtcpDef"},    {345, "ParamDef"},     {350, "RlvntDataDef"}, {355, "MDataDef"},
    {360, "CPDef"},      {400, "Procs"},       {405, "Act"},          {410, "Trans"},      {415, "ProcApp"},
    {420, "ActApp"},     {425, "Cond"},        {435, "Excpt"},        {440, "Prtcp"},      {445, "Param"},
    {450, "RlvntData"},  {455, "Witem"},       {460, "WitemApp"},     {465, "Attach"},     {470, "AppCheckOut"},
    {475, "Cmnt"},       {480, "RespGrpDef"},  {485, "RespDef"},      {490, "RespGrp"},    {495, "Resp"},
    {500, "AuditInfo"},  {600, "WitemTI"},     {605, "MData"},        {700, "EventDef"},   {705, "Event"},
    {800, "ActLoopDef"}, {805, "ActLoop"},     {810, "GRlvntData"},   {815, "DRlvntDataVal"}, {820, "CP"},
};
static_assert(sizeof kTables / sizeof kTables[0] == 50, "the map holds 50 codes");

const char* const kProcFields[] = {
    "SvrID", "Name", "CreationDTime", "Creator", "CreatorName", "ModifyDTime", "Modifier", "ModifierName",
    "FldrSvrID", "FldrID", "InstFldrID", "InstFldrName", "ArchiveFldrID", "ArchiveFldrName", "Ver", "PKIType",
    "Urgent", "Deadline", "OrgProcDefID", "PreProcDefID", "RevisionID", "PublicationState", "EnvType", nullptr};
const char* const kActFields[] = {
    "SvrID", "ProcDefID", "ActDefSeq", "CmpltOpt", "RBackOpt", "Name", "Dscpt", "Priority", "TransType",
    "SubProcType", "SubSvrID", "SubProcDefID", "SubOrgProcDefID", "SubEnvType", nullptr};
const char* const kProcAppFields[] = {
    "SvrID", "ProcDefID", "ProcAppDefSeq", "Type", "EnvType", "SendType", "KeepingFlag", "ViewType",
    "DMSaveFlag", "DMIDType", "AppSvrID", "AppID", "OrgAppID", "AppVer", "DispOrder", "Name", "ExtName",
    "InvokedMethod", "RlvntDataDefSeq", "DMSvrID", "DMFldrID", "DMDocKind", "Dscpt", nullptr};
const char* const kActAppFields[] = {
    "SvrID", "ProcDefID", "ActDefSeq", "ActAppDefSeq", "Updatable", "InitOption", "ViewType", "ProcAppDefSeq",
    "AppVer", "AppSvrID", "AppID", "JobSeq", "InRlvntDataDefSeq", "OutRlvntDataDefSeq", "ModifyDTime", nullptr};
const char* const kPrtcpFields[] = {
    "SvrID", "ProcDefID", "ActDefSeq", "PrtcpDefSeq", "Kind", "UseFlag", "Type", "AssignRule", "ExistScriptFile",
    "PrtcpAuth", "Prtcp", "MapID", "DispOrder", "CalMemberID", "UsrGrpHID", "DeptName", "JobTitleName", "Expr",
    "PrtcpName", nullptr};
const char* const kParamFields[] = {
    "SvrID", "ProcDefID", "ActDefSeq", "ParamDefSeq", "InOutType", "ToScope", "RlvntDataDefSeq",
    "RlvntDataDefName", "DispOrder", "ToDataName", "Const", nullptr};
const char* const kRlvntDataFields[] = {
    "SvrID", "ProcDefID", "RlvntDataDefSeq", "IsPublic", "Scope", "ShowFlag", "ValueType", "XRefType", "XTypeID",
    "OrgXTypeID", "GRlvntDataID", "ParentInOutType", "Value", "RlvntDataDefName", "DispValue", "Dscpt",
    "IsPublished", nullptr};
const char* const kMDataFields[] = {
    "SvrID", "ProcDefID", "MDataDefSeq", "ObjType", "ObjSubType", "ValueType", "ObjSeq", "MDInfo",
    "OrgMDTmpltID", "MDItemSeq", "Name", "Value", "Dscpt", nullptr};
const char* const kCPFields[] = {"SvrID", "ProcDefID", "CPDefSeq", "Value", nullptr};
const char* const kRespGrpFields[] = {"SvrID", "ProcDefID", "RespGrpDefSeq", "Name", "Dscpt", nullptr};
const char* const kRespFields[] = {"SvrID", "ProcDefID", "RespGrpDefSeq", "RespDefSeq", "DispOrder", "Name", nullptr};
const char* const kEventFields[] = {
    "SvrID", "ProcDefID", "EventDefSeq", "TriggerPoint", "EventType", "MsgImplType", "TimerType", "TimerTime",
    "ActDefSeq", "ToNode", "TransDefSeq", "StartActDefSeq", "RlvntDataDefSeq", "Dscpt", "LinkID", "SendApp",
    "SendAttach", "SendCmnt", "SubSvrID", "SubProcDefID", "SubOrgProcDefID", "EraID", nullptr};
// The activity-loop list spells ProcDefId with a lower-case d.
const char* const kActLoopFields[] = {
    "SvrID", "ProcDefId", "ActDefSeq", "CondDefSeq", "TestTime", "MIOrdering", "MIFlowType", "LoopCnt",
    "LoopMaxCnt", "MIFlowCondSeq", nullptr};

struct FieldList {
  UWORD uwFirst;
  UWORD uwSecond;
  const char* const* lpszFields;
};

constexpr FieldList kFieldLists[] = {
    {300, 400, kProcFields},    {305, 405, kActFields},       {315, 415, kProcAppFields},
    {320, 420, kActAppFields},  {340, 440, kPrtcpFields},     {345, 445, kParamFields},
    {350, 450, kRlvntDataFields}, {355, 605, kMDataFields},   {360, 820, kCPFields},
    {480, 490, kRespGrpFields}, {485, 495, kRespFields},      {700, 705, kEventFields},
    {800, 805, kActLoopFields},
};

}  // namespace

std::uint32_t uGetTableName(UWORD uwDB_ID, const char** lppTableName) {
  QZENG_DBG("uGetTableName() START\n");
  std::uint32_t rc = QZ_ERROR_INVALID_CASE_TAG;
  for (const TableEntry& t : kTables) {
    if (t.uwDB_ID == uwDB_ID) {
      *lppTableName = t.szName;
      rc = 0;
      break;
    }
  }
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_CASE_TAG, "QZ_ERROR_INVALID_CASE_TAG");
    xERR(__FILE__, __LINE__, "uGetTableName()\n");
  }
  QZENG_DBG("uGetTableName() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t uConvertFieldNameForXMLSync(UWORD uwDB_ID, const char** lppFieldName) {
  const char* const* list = nullptr;
  for (const FieldList& l : kFieldLists) {
    if (l.uwFirst == uwDB_ID || l.uwSecond == uwDB_ID) {
      list = l.lpszFields;
      break;
    }
  }
  if (list == nullptr) {
    xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_CASE_TAG, "QZ_ERROR_INVALID_CASE_TAG");
    return QZ_ERROR_INVALID_CASE_TAG;
  }
  const char* name = *lppFieldName != nullptr ? *lppFieldName : "";
  for (const char* const* f = list; *f != nullptr; ++f) {
    if (strcasecmp(*f, name) == 0) {
      *lppFieldName = *f;
      return 0;
    }
  }
  xERR(__FILE__, __LINE__, "%d = %s\n", QZ_ERROR_INVALID_FIELD_NAME, "QZ_ERROR_INVALID_FIELD_NAME");
  xERR(__FILE__, __LINE__, "Invalid FieldName => [%s]\n", name);
  return QZ_ERROR_INVALID_FIELD_NAME;
}
