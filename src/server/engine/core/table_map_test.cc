/*
 * Checks two lookups against tables written out by hand: uGetTableName, which turns a table code
 * into a name, and uConvertFieldNameForXMLSync, which turns a field name in another letter case
 * into the spelling listed for that code. The tests share no state; the helpers Split and Case
 * prepare input for the field-name test. Both lookups return 0 or an error code and answer through
 * a pointer argument, so the failing cases also check that this pointer is left as it was.
 */
#include "server/engine/core/table_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"

namespace {

// Walks the full list of codes first, then probes codes outside it, so a code added to the map
// without an entry here fails the second part if it is a multiple of five up to 1000.
TEST(TableMap, EveryCodeAndItsName) {
  const std::vector<std::pair<UWORD, std::string>> map = {
      {110, "Id"},         {120, "ActTmplt"},   {150, "AppTmplt"},   {160, "Member"},       {170, "UsrGrpPrtcp"},
      {180, "Deadline"},   {190, "UsrSession"}, {200, "Cal"},        {210, "CBData"},       {300, "ProcDef"},
      {305, "ActDef"},     {310, "TransDef"},   {315, "ProcAppDef"}, {320, "ActAppDef"},    {325, "CondDef"},
      {335, "ExcptDef"},   {340, "PrtcpDef"},   {345, "ParamDef"},   {350, "RlvntDataDef"}, {355, "MDataDef"},
      {360, "CPDef"},      {400, "Procs"},      {405, "Act"},        {410, "Trans"},        {415, "ProcApp"},
      {420, "ActApp"},     {425, "Cond"},       {435, "Excpt"},      {440, "Prtcp"},        {445, "Param"},
      {450, "RlvntData"},  {455, "Witem"},      {460, "WitemApp"},   {465, "Attach"},       {470, "AppCheckOut"},
      {475, "Cmnt"},       {480, "RespGrpDef"}, {485, "RespDef"},    {490, "RespGrp"},      {495, "Resp"},
      {500, "AuditInfo"},  {600, "WitemTI"},    {605, "MData"},      {700, "EventDef"},     {705, "Event"},
      {800, "ActLoopDef"}, {805, "ActLoop"},    {810, "GRlvntData"}, {815, "DRlvntDataVal"}, {820, "CP"},
  };
  // Collects the codes that passed, so the sweep below can skip them.
  std::set<UWORD> known;
  for (const auto& [code, name] : map) {
    const char* got = nullptr;
    // Has to be an ASSERT: on failure got is still null, and building a std::string from null is
    // undefined.
    ASSERT_EQ(uGetTableName(code, &got), 0u) << code;
    EXPECT_EQ(std::string(got), name) << code;
    known.insert(code);
  }
  // Every other code, 330, 430 and 365 among them, is outside the map.
  for (unsigned code = 0; code <= 1000; code += 5) {
    // The listed codes are all multiples of five, so steps of five meet each of them and the gaps
    // between them.
    if (known.count(static_cast<UWORD>(code))) continue;
    // A preset text shows whether a failed lookup wrote to the output; it must still read "kept"
    // afterwards.
    const char* untouched = "kept";
    ASSERT_EQ(uGetTableName(static_cast<UWORD>(code), &untouched), QZ_ERROR_INVALID_CASE_TAG) << code;
    ASSERT_STREQ(untouched, "kept");
  }
  // Values the sweep cannot reach: 111 and 406 sit right beside the known codes 110 and 405, and
  // 0xFFFF lies far above 1000.
  for (UWORD code : {111, 406, 0xFFFF}) {
    const char* untouched = "kept";
    EXPECT_EQ(uGetTableName(code, &untouched), QZ_ERROR_INVALID_CASE_TAG) << code;
  }
}

// Cuts at commas and drops leading blanks, so "SvrID, Name" gives "SvrID" and "Name". Blanks at
// the end of an item would stay, and an empty list gives no items.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    item.erase(0, item.find_first_not_of(' '));
    out.push_back(item);
  }
  return out;
}

// Applies f to each character of a copy. The names used here are plain ASCII, which keeps the
// values within what tolower and toupper accept.
std::string Case(std::string s, int (*f)(int)) {
  std::transform(s.begin(), s.end(), s.begin(), [f](char c) { return static_cast<char>(f(c)); });
  return s;
}

// Asks for each name under both codes of its row in three spellings, and expects the listed
// spelling back each time.
TEST(TableMap, FieldNamesOfTheDefinitionXml) {
  struct Lists {
    // Two table codes that share one list of names, such as 300 (ProcDef) and 400 (Procs).
    UWORD a, b;
    const char* names;
  } lists[] = {
      {300, 400, "SvrID, Name, CreationDTime, Creator, CreatorName, ModifyDTime, Modifier, ModifierName, FldrSvrID, "
                 "FldrID, InstFldrID, InstFldrName, ArchiveFldrID, ArchiveFldrName, Ver, PKIType, Urgent, Deadline, "
                 "OrgProcDefID, PreProcDefID, RevisionID, PublicationState, EnvType"},
      {305, 405, "SvrID, ProcDefID, ActDefSeq, CmpltOpt, RBackOpt, Name, Dscpt, Priority, TransType, SubProcType, "
                 "SubSvrID, SubProcDefID, SubOrgProcDefID, SubEnvType"},
      {315, 415, "SvrID, ProcDefID, ProcAppDefSeq, Type, EnvType, SendType, KeepingFlag, ViewType, DMSaveFlag, "
                 "DMIDType, AppSvrID, AppID, OrgAppID, AppVer, DispOrder, Name, ExtName, InvokedMethod, "
                 "RlvntDataDefSeq, DMSvrID, DMFldrID, DMDocKind, Dscpt"},
      {320, 420, "SvrID, ProcDefID, ActDefSeq, ActAppDefSeq, Updatable, InitOption, ViewType, ProcAppDefSeq, AppVer, "
                 "AppSvrID, AppID, JobSeq, InRlvntDataDefSeq, OutRlvntDataDefSeq, ModifyDTime"},
      {340, 440, "SvrID, ProcDefID, ActDefSeq, PrtcpDefSeq, Kind, UseFlag, Type, AssignRule, ExistScriptFile, "
                 "PrtcpAuth, Prtcp, MapID, DispOrder, CalMemberID, UsrGrpHID, DeptName, JobTitleName, Expr, PrtcpName"},
      {345, 445, "SvrID, ProcDefID, ActDefSeq, ParamDefSeq, InOutType, ToScope, RlvntDataDefSeq, RlvntDataDefName, "
                 "DispOrder, ToDataName, Const"},
      {350, 450, "SvrID, ProcDefID, RlvntDataDefSeq, IsPublic, Scope, ShowFlag, ValueType, XRefType, XTypeID, "
                 "OrgXTypeID, GRlvntDataID, ParentInOutType, Value, RlvntDataDefName, DispValue, Dscpt, IsPublished"},
      {355, 605, "SvrID, ProcDefID, MDataDefSeq, ObjType, ObjSubType, ValueType, ObjSeq, MDInfo, OrgMDTmpltID, "
                 "MDItemSeq, Name, Value, Dscpt"},
      {360, 820, "SvrID, ProcDefID, CPDefSeq, Value"},
      {480, 490, "SvrID, ProcDefID, RespGrpDefSeq, Name, Dscpt"},
      {485, 495, "SvrID, ProcDefID, RespGrpDefSeq, RespDefSeq, DispOrder, Name"},
      {700, 705, "SvrID, ProcDefID, EventDefSeq, TriggerPoint, EventType, MsgImplType, TimerType, TimerTime, "
                 "ActDefSeq, ToNode, TransDefSeq, StartActDefSeq, RlvntDataDefSeq, Dscpt, LinkID, SendApp, "
                 "SendAttach, SendCmnt, SubSvrID, SubProcDefID, SubOrgProcDefID, EraID"},
      {800, 805, "SvrID, ProcDefId, ActDefSeq, CondDefSeq, TestTime, MIOrdering, MIFlowType, LoopCnt, LoopMaxCnt, "
                 "MIFlowCondSeq"},
  };
  for (const Lists& l : lists) {
    const std::vector<std::string> names = Split(l.names);
    for (UWORD code : {l.a, l.b}) {
      for (const std::string& n : names) {
        // The braced list lives until this loop ends, so the pointer taken from asked stays valid
        // for the comparisons.
        for (const std::string& asked : {n, Case(n, ::tolower), Case(n, ::toupper)}) {
          const char* f = asked.c_str();
          ASSERT_EQ(uConvertFieldNameForXMLSync(code, &f), 0u) << code << " " << asked;
          EXPECT_EQ(std::string(f), n) << code;
          // Compares addresses, not text: even when the spelling was already right, the answer
          // must not be the caller's own buffer.
          EXPECT_NE(f, asked.c_str()) << "points at the program's own text";
        }
      }
      const char* f = "NoSuchColumn";
      EXPECT_EQ(uConvertFieldNameForXMLSync(code, &f), QZ_ERROR_INVALID_FIELD_NAME);
      EXPECT_STREQ(f, "NoSuchColumn");
    }
  }
}

TEST(TableMap, FieldNameEdgeCases) {
  // Within this test the struct hides the helper function of the same name.
  struct Case {
    UWORD code;
    const char* asked;
    std::uint32_t rc;
    const char* result;  // the name after the call
  } cases[] = {
      {405, "actdefseq", 0, "ActDefSeq"},
      {405, "ACTDEFSEQ", 0, "ActDefSeq"},
      {805, "PROCDEFID", 0, "ProcDefId"},
      {800, "procdefid", 0, "ProcDefId"},
      {400, "procdefid", QZ_ERROR_INVALID_FIELD_NAME, "procdefid"},  // the process list has no ProcDefID
      {605, "name", 0, "Name"},
      {355, "name", 0, "Name"},
      {410, "TransSeq", QZ_ERROR_INVALID_CASE_TAG, "TransSeq"},  // transitions have no list
      {455, "SvrID", QZ_ERROR_INVALID_CASE_TAG, "SvrID"},
      {330, "SvrID", QZ_ERROR_INVALID_CASE_TAG, "SvrID"},
      {405, "", QZ_ERROR_INVALID_FIELD_NAME, ""},
  };
  for (const Case& c : cases) {
    const char* f = c.asked;
    EXPECT_EQ(uConvertFieldNameForXMLSync(c.code, &f), c.rc) << c.code << " " << c.asked;
    EXPECT_STREQ(f, c.result) << c.code << " " << c.asked;
  }
  // A null name is reported like an unknown one, and the pointer stays null.
  const char* none = nullptr;
  EXPECT_EQ(uConvertFieldNameForXMLSync(405, &none), QZ_ERROR_INVALID_FIELD_NAME);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
