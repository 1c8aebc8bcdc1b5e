// The folder-service and engine-service entries against the recording
// peer: every entry's request in golden bytes (its code, every item, the
// file bodies after the message in order), the results read from scripted
// replies (on 0, on the acknowledgements that still carry results, and an
// error acknowledgement that leaves the outputs as they were), and the
// checks made before anything is connected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/qzsa.h"
#include "client/sa_command.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using namespace qztest::peer_cases;

// A file holding its own name as body.
std::string Body(qztest::TempDir& dir, const std::string& content) {
  // The content doubles as the file name, so two calls with equal content in one directory name
  // the same file. Table rows reuse labels such as "b5" in this way: the file is just written
  // again with the same text.
  const std::string path = dir.file(content + ".xml");
  // The file has to exist before an entry is called with its path, because the entry reads it and
  // sends its text. Body(dir, "b5") gives a path ending in b5.xml whose text is b5.
  qztest::WriteFile(path, content);
  return path;
}
// One 256-byte slot naming a file whose body is content.
std::string Slots(qztest::TempDir& dir, const std::string& content) {
  // The slot starts as SA_PATH_ENTRY zero bytes, so whatever the path does not cover stays zero.
  // The entries refuse a slot that holds no end of text, so this fill is part of a valid argument.
  std::string slots(SA_PATH_ENTRY, '\0');
  const std::string path = Body(dir, content);
  // Copies the characters without a terminator and relies on the zero fill to end the text. The
  // path must therefore be at least one byte shorter than SA_PATH_ENTRY: with 256 bytes, 255
  // characters at most.
  std::memcpy(slots.data(), path.c_str(), path.size());
  // The string keeps its full slot size, embedded zeros included. Callers must hand over data() of
  // a string that outlives the call, and the count passed beside it is 1 because one slot is made
  // here.
  return slots;
}

// One row of the expected wire traffic: how to call the entry, what the recording peer should have
// received, and what the entry should return for the empty reply. The rows are built once and run
// one by one against a fresh peer.
struct Golden {
  // A code is not a unique key. SAUpdateParticipant and SAResetParticipant both send 96230 and
  // differ in the numbers after 107: 0, 108, 109, 0, 1 for the first and 1, 0, 0, 1, 1 for the
  // second.
  std::uint32_t code;
  // Names the row in failure output and is matched against pszEntry of the command table after the
  // loop, so it must be spelled exactly as there, odd spellings such as SAGetWSDLListFormServer
  // included.
  const char* name;
  // The call is deferred because the port is known only once the row's peer exists. Sample files
  // are written and output variables created inside the lambda, so they live just as long as the
  // one call that uses them.
  std::function<std::uint32_t(std::uint32_t port)> call;
  // Items in wire order without the code, which Request adds. A file argument shows as U32(1). A
  // number array shows as count, size in bytes and values: {7} gives U32(1) + U32(4) + U32(7),
  // four bytes per element even where unsigned long has eight. A null array with count 0 is a
  // single U32(0). Path slots add no item of their own, just bodies.
  std::string items;
  // Texts of the files expected after the message. "b<n>" comes from the file at argument n and
  // "lb<n>" from the slot at argument n, so a swapped pair of files shows up as a wrong label. The
  // size also tells the peer how many bodies to take in.
  std::vector<std::string> bodies;
  // Expected return for the empty reply. It is 0 except for SADownloadTerminology, which answers
  // QZ_OUT_OF_RANGE when the reply brings none of its results; its request is still recorded and
  // compared like the others.
  std::uint32_t rc;
};

// Each entry, called with sample arguments (texts "t<n>", numbers 100+n by
// argument position, counts 1, one file per file argument and slot), sends
// exactly its row: the code, every item in order, the bodies after the
// message compressed and in item order. Server ids a command does not carry
// ("UNSENT") never reach the wire.
TEST(SACatalogue, EveryEntrySendsItsRow) {
  // Declared before the table because the lambdas capture it by reference and write their sample
  // files into it when the loop calls them.
  qztest::TempDir dir;
  // Items do not simply mirror the argument list. SAUpdateSSO sends t9 ahead of t6, t7 and t8;
  // SAUpdateOrgs puts 110 before its fifth file flag; SAGetRelevantDataValue and
  // SAGetRelevantDataFile send t7 last; SAGetUserCustomAttributeDefinition adds a fixed text and
  // SAGetOrgInfo a closing 0. File extensions such as "e9" and "e11", and the pair 1, 1 after "U",
  // stay off the wire.
  const Golden cases[] = {
      {55100, "SADownloadFileByType", [&](std::uint32_t p) { char o12[SA_VALUE_SIZE] = ""; return SADownloadFileByType("127.0.0.1", p, "K", "U", 1, 1, 107, "t8", 109, 110, "e11", o12); }, Str("K") + Str("U") + U32(107) + Str("t8") + U32(109) + U32(110), {}, 0},
      {55101, "SADownloadApp", [&](std::uint32_t p) { char o13[SA_VALUE_SIZE] = ""; return SADownloadApp("127.0.0.1", p, "K", "U", 1, 1, "t7", 108, 109, 110, 111, "e12", o13); }, Str("K") + Str("U") + Str("t7") + U32(108) + U32(109) + U32(110) + U32(111), {}, 0},
      {55102, "SADownloadWitemAppData", [&](std::uint32_t p) { char o15[SA_VALUE_SIZE] = ""; char o16[SA_VALUE_SIZE] = ""; return SADownloadWitemAppData("127.0.0.1", p, "K", "U", 1, 1, "t7", 108, 109, 110, 111, 112, "e13", "e14", o15, o16); }, Str("K") + Str("U") + Str("t7") + U32(108) + U32(109) + U32(110) + U32(111) + U32(112), {}, 0},
      {55103, "SADownloadSystemIni", [&](std::uint32_t p) { char o5[SA_VALUE_SIZE] = ""; return SADownloadSystemIni("127.0.0.1", p, 1, 1, o5); }, std::string(), {}, 0},
      {55161, "SACheckOutFolder", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; return SACheckOutFolder("127.0.0.1", p, "K", "U", "t5", 106, "t7", 108, 109, o10); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t7") + U32(108) + U32(109), {}, 0},
      {55170, "SACheckOutOrgs", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; return SACheckOutOrgs("127.0.0.1", p, "K", "U", "t5", 106, "t7", 108, "t9", o10); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t7") + U32(108) + Str("t9"), {}, 0},
      {55180, "SACheckOutSystemIni", [&](std::uint32_t p) { char o7[SA_VALUE_SIZE] = ""; return SACheckOutSystemIni("127.0.0.1", p, "K", "U", "t5", 106, o7); }, Str("K") + Str("U") + Str("t5") + U32(106), {}, 0},
      {55200, "SAAddApp", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); unsigned long o8 = 0; return SAAddApp("127.0.0.1", p, "K", "U", f5.c_str(), f6.c_str(), f7.c_str(), &o8); }, Str("K") + Str("U") + U32(1) + U32(1) + U32(1), {"b5", "b6", "b7"}, 0},
      {55201, "SAModifyApp", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); const std::string f8 = Body(dir, "b8"); const std::string f9 = Body(dir, "b9"); unsigned long o10 = 0; return SAModifyApp("127.0.0.1", p, "K", "U", "t5", 106, f7.c_str(), f8.c_str(), f9.c_str(), &o10); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(1) + U32(1) + U32(1), {"b7", "b8", "b9"}, 0},
      {55202, "SADeleteApp", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); return SADeleteApp("127.0.0.1", p, "K", "U", f5.c_str()); }, Str("K") + Str("U") + U32(1), {"b5"}, 0},
      {55203, "SARemoveApp", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); return SARemoveApp("127.0.0.1", p, "K", "U", f5.c_str()); }, Str("K") + Str("U") + U32(1), {"b5"}, 0},
      {55204, "SAMoveApp", [&](std::uint32_t p) { VY_PRJOBJ* o10 = nullptr; unsigned long o11 = 0; return SAMoveApp("127.0.0.1", p, "K", "U", 105, "t6", 107, nullptr, 0, &o10, &o11); }, Str("K") + Str("U") + U32(105) + Str("t6") + U32(107) + U32(0), {}, 0},
      {55220, "SAUpdateFolders", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); char o8[SA_VALUE_SIZE] = ""; return SAUpdateFolders("127.0.0.1", p, "K", "U", f5.c_str(), f6.c_str(), f7.c_str(), o8); }, Str("K") + Str("U") + U32(1) + U32(1) + U32(1), {"b5", "b6", "b7"}, 0},
      {55223, "SAUpdateProjectFolders", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); const std::string f8 = Body(dir, "b8"); char o9[SA_VALUE_SIZE] = ""; return SAUpdateProjectFolders("127.0.0.1", p, "K", "U", f5.c_str(), f6.c_str(), f7.c_str(), f8.c_str(), o9); }, Str("K") + Str("U") + U32(1) + U32(1) + U32(1) + U32(1), {"b5", "b6", "b7", "b8"}, 0},
      {55227, "SAGetUserAuthInFolder", [&](std::uint32_t p) { unsigned long o7 = 0; return SAGetUserAuthInFolder("127.0.0.1", p, "K", "U", "t5", 106, &o7); }, Str("K") + Str("U") + Str("t5") + U32(106), {}, 0},
      {55228, "SAGetMultipleUserAuthInFolder", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SAGetMultipleUserAuthInFolder("127.0.0.1", p, "K", "U", "t5", nullptr, 0, o8); }, Str("K") + Str("U") + Str("t5") + U32(0), {}, 0},
      {55229, "SAGetManageAuthority", [&](std::uint32_t p) { char o9[SA_VALUE_SIZE] = ""; return SAGetManageAuthority("127.0.0.1", p, "K", "U", "t5", "t6", 107, "t8", o9); }, Str("K") + Str("U") + Str("t5") + Str("t6") + U32(107) + Str("t8"), {}, 0},
      {55240, "SAUpdateOrgs", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); const std::string f8 = Body(dir, "b8"); const std::string f9 = Body(dir, "b9"); VY_DUAL_IDSTR* o11 = nullptr; unsigned long o12 = 0; return SAUpdateOrgs("127.0.0.1", p, "K", "U", f5.c_str(), f6.c_str(), f7.c_str(), f8.c_str(), f9.c_str(), 110, &o11, &o12); }, Str("K") + Str("U") + U32(1) + U32(1) + U32(1) + U32(1) + U32(110) + U32(1), {"b5", "b6", "b7", "b8", "b9"}, 0},
      {55250, "SAAddGroup", [&](std::uint32_t p) { const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); char o8[SA_VALUE_SIZE] = ""; return SAAddGroup("127.0.0.1", p, "K", "U", 105, f6.c_str(), f7.c_str(), o8); }, Str("K") + Str("U") + U32(105) + U32(1) + U32(1), {"b6", "b7"}, 0},
      {55251, "SAModifyGroup", [&](std::uint32_t p) { const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); return SAModifyGroup("127.0.0.1", p, "K", "U", 105, f6.c_str(), f7.c_str()); }, Str("K") + Str("U") + U32(105) + U32(1) + U32(1), {"b6", "b7"}, 0},
      {55252, "SADeleteGroup", [&](std::uint32_t p) { const std::string f6 = Body(dir, "b6"); return SADeleteGroup("127.0.0.1", p, "K", "U", 105, f6.c_str()); }, Str("K") + Str("U") + U32(105) + U32(1), {"b6"}, 0},
      {55253, "SACheckDuplicateInHierarchy", [&](std::uint32_t p) {  return SACheckDuplicateInHierarchy("127.0.0.1", p, "K", "U", 105, "t6", "t7"); }, Str("K") + Str("U") + U32(105) + Str("t6") + Str("t7"), {}, 0},
      {55254, "SAGetGroups", [&](std::uint32_t p) { char o7[SA_VALUE_SIZE] = ""; return SAGetGroups("127.0.0.1", p, "K", "U", "t5", 106, o7); }, Str("K") + Str("U") + Str("t5") + U32(106), {}, 0},
      {55255, "SAUpdateUserGroupHierarchy", [&](std::uint32_t p) { const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); const std::string f8 = Body(dir, "b8"); return SAUpdateUserGroupHierarchy("127.0.0.1", p, "K", "U", "t5", f6.c_str(), f7.c_str(), f8.c_str()); }, Str("K") + Str("U") + Str("t5") + U32(1) + U32(1) + U32(1), {"b6", "b7", "b8"}, 0},
      {55256, "SACopyUserGroupHierarchy", [&](std::uint32_t p) {  return SACopyUserGroupHierarchy("127.0.0.1", p, "K", "U", "t5", "t6", "t7"); }, Str("K") + Str("U") + Str("t5") + Str("t6") + Str("t7"), {}, 0},
      {55257, "SAUpdateUserGroup", [&](std::uint32_t p) { const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); const std::string f8 = Body(dir, "b8"); const std::string f9 = Body(dir, "b9"); return SAUpdateUserGroup("127.0.0.1", p, "K", "U", "t5", f6.c_str(), f7.c_str(), f8.c_str(), f9.c_str()); }, Str("K") + Str("U") + Str("t5") + U32(1) + U32(1) + U32(1) + U32(1), {"b6", "b7", "b8", "b9"}, 0},
      {55258, "SACheckOutUserGroup", [&](std::uint32_t p) { char o11[SA_VALUE_SIZE] = ""; return SACheckOutUserGroup("127.0.0.1", p, "K", "U", "t5", "t6", 107, 108, 109, "t10", o11); }, Str("K") + Str("U") + Str("t5") + Str("t6") + U32(107) + U32(108) + U32(109) + Str("t10"), {}, 0},
      {55260, "SAUpdateJobTitle", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); VY_DUAL_IDSTR* o6 = nullptr; unsigned long o7 = 0; return SAUpdateJobTitle("127.0.0.1", p, "K", "U", f5.c_str(), &o6, &o7); }, Str("K") + Str("U") + U32(1), {"b5"}, 0},
      {55261, "SACheckDeleteJobTitle", [&](std::uint32_t p) {  return SACheckDeleteJobTitle("127.0.0.1", p, "K", "U", "t5"); }, Str("K") + Str("U") + Str("t5"), {}, 0},
      {55270, "SAUpdateMembers", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); return SAUpdateMembers("127.0.0.1", p, "K", "U", f5.c_str()); }, Str("K") + Str("U") + U32(1), {"b5"}, 0},
      {55280, "SAUploadSystemIniFile", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); return SAUploadSystemIniFile("127.0.0.1", p, "K", "U", f5.c_str()); }, Str("K") + Str("U") + U32(1), {"b5"}, 0},
      {55281, "SAUploadUserIniFile", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); return SAUploadUserIniFile("127.0.0.1", p, "K", "U", f5.c_str()); }, Str("K") + Str("U") + U32(1), {"b5"}, 0},
      {55290, "SAAddUserSignFile", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); const std::string f6 = Body(dir, "b6"); unsigned long o7 = 0; return SAAddUserSignFile("127.0.0.1", p, "K", "U", f5.c_str(), f6.c_str(), &o7); }, Str("K") + Str("U") + U32(1) + U32(1), {"b5", "b6"}, 0},
      {55291, "SAModifyUserSignFile", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); const std::string f8 = Body(dir, "b8"); return SAModifyUserSignFile("127.0.0.1", p, "K", "U", "t5", 106, f7.c_str(), f8.c_str()); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(1) + U32(1), {"b7", "b8"}, 0},
      {55292, "SADeleteUserSignFile", [&](std::uint32_t p) {  return SADeleteUserSignFile("127.0.0.1", p, "K", "U", "t5", 106); }, Str("K") + Str("U") + Str("t5") + U32(106), {}, 0},
      {55293, "SADownloadUserSignFile", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; return SADownloadUserSignFile("127.0.0.1", p, "K", "U", 1, 1, "t7", 108, "e9", o10); }, Str("K") + Str("U") + Str("t7") + U32(108), {}, 0},
      {55300, "SAGetServerTime", [&](std::uint32_t p) { char o5[SA_VALUE_SIZE] = ""; return SAGetServerTime("127.0.0.1", p, "K", "U", o5); }, Str("K") + Str("U"), {}, 0},
      {55342, "SACheckCanBeDeleted", [&](std::uint32_t p) {  return SACheckCanBeDeleted("127.0.0.1", p, "K", "U", "t5"); }, Str("K") + Str("U") + Str("t5"), {}, 0},
      {55350, "SAUpdateServer", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); return SAUpdateServer("127.0.0.1", p, "K", "U", f5.c_str()); }, Str("K") + Str("U") + U32(1), {"b5"}, 0},
      {55370, "SAIsFeatureEnabled", [&](std::uint32_t p) { int o5 = 0; return SAIsFeatureEnabled("127.0.0.1", p, "t3", "t4", &o5); }, Str("t3") + Str("t4"), {}, 0},
      {55371, "SAIsObjectPublished", [&](std::uint32_t p) { int o6 = 0; return SAIsObjectPublished("127.0.0.1", p, 103, 104, "t5", &o6); }, U32(103) + U32(104) + Str("t5"), {}, 0},
      {55400, "SAGetWorkitemCount", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SAGetWorkitemCount("127.0.0.1", p, "K", "U", 105, 106, "t7", o8); }, Str("K") + Str("U") + U32(105) + U32(106) + Str("t7"), {}, 0},
      {55402, "SAGetWorkitems", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SAGetWorkitems("127.0.0.1", p, "K", "U", "t5", 106, "t7", o8); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t7"), {}, 0},
      {55430, "SADeleteLDAPImportHistory", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); return SADeleteLDAPImportHistory("127.0.0.1", p, "K", "U", f5.c_str()); }, Str("K") + Str("U") + U32(1), {"b5"}, 0},
      {55702, "SAGetDMDocumentHistory", [&](std::uint32_t p) { char o11[SA_VALUE_SIZE] = ""; return SAGetDMDocumentHistory("127.0.0.1", p, "K", "U", "t5", "t6", "t7", "t8", 109, "t10", o11); }, Str("K") + Str("U") + Str("t5") + Str("t6") + Str("t7") + Str("t8") + U32(109) + Str("t10"), {}, 0},
      {55719, "SADownloadDMDocument", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; return SADownloadDMDocument("127.0.0.1", p, "K", "U", "t5", "t6", "t7", "t8", "e9", o10); }, Str("K") + Str("U") + Str("t5") + Str("t6") + Str("t7") + Str("t8"), {}, 0},
      {55726, "SAGetDMServer", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; char o11[SA_VALUE_SIZE] = ""; return SAGetDMServer("127.0.0.1", p, "K", "U", "t5", 106, "t7", 108, 109, o10, o11); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t7") + U32(108) + U32(109), {}, 0},
      {55727, "SAGetDMResultSetFileByFilter", [&](std::uint32_t p) { char o9[SA_VALUE_SIZE] = ""; return SAGetDMResultSetFileByFilter("127.0.0.1", p, "K", "U", 105, "t6", 107, "t8", o9); }, Str("K") + Str("U") + U32(105) + Str("t6") + U32(107) + Str("t8"), {}, 0},
      {55728, "SAUpdateExtServers", [&](std::uint32_t p) { const std::string f6 = Body(dir, "b6"); return SAUpdateExtServers("127.0.0.1", p, "K", "U", "t5", f6.c_str()); }, Str("K") + Str("U") + Str("t5") + U32(1), {"b6"}, 0},
      {55729, "SATestExtServer", [&](std::uint32_t p) { unsigned long o11 = 0; return SATestExtServer("127.0.0.1", p, "K", "U", "t5", "t6", "t7", 108, "t9", "t10", &o11); }, Str("K") + Str("U") + Str("t5") + Str("t6") + Str("t7") + U32(108) + Str("t9") + Str("t10"), {}, 0},
      {55733, "SAConnectDMServer", [&](std::uint32_t p) { char o9[SA_VALUE_SIZE] = ""; return SAConnectDMServer("127.0.0.1", p, "K", "U", "t5", 106, "t7", "t8", o9); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t7") + Str("t8"), {}, 0},
      {55734, "SAGetDMDocumentURL", [&](std::uint32_t p) { const std::string f6 = Body(dir, "b6"); char o7[SA_VALUE_SIZE] = ""; return SAGetDMDocumentURL("127.0.0.1", p, "K", "U", "t5", f6.c_str(), o7); }, Str("K") + Str("U") + Str("t5") + U32(1), {"b6"}, 0},
      {55801, "SAUpdateSSO", [&](std::uint32_t p) {  return SAUpdateSSO("127.0.0.1", p, "K", "U", "t5", "t6", "t7", "t8", "t9"); }, Str("K") + Str("U") + Str("t5") + Str("t9") + Str("t6") + Str("t7") + Str("t8"), {}, 0},
      {55802, "SAGetSSOList", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SAGetSSOList("127.0.0.1", p, "K", "U", "t5", 106, "t7", o8); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t7"), {}, 0},
      {55808, "SAAddAuthGroup", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); char o8[SA_VALUE_SIZE] = ""; return SAAddAuthGroup("127.0.0.1", p, "K", "U", f5.c_str(), f6.c_str(), f7.c_str(), o8); }, Str("K") + Str("U") + U32(1) + U32(1) + U32(1), {"b5", "b6", "b7"}, 0},
      {55810, "SAModifyAuthGroup", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); return SAModifyAuthGroup("127.0.0.1", p, "K", "U", f5.c_str(), f6.c_str(), f7.c_str()); }, Str("K") + Str("U") + U32(1) + U32(1) + U32(1), {"b5", "b6", "b7"}, 0},
      {55812, "SACheckOutGroups", [&](std::uint32_t p) { const std::string f9 = Body(dir, "b9"); char o10[SA_VALUE_SIZE] = ""; return SACheckOutGroups("127.0.0.1", p, "K", "U", 105, 106, "t7", 108, f9.c_str(), o10); }, Str("K") + Str("U") + U32(105) + U32(106) + Str("t7") + U32(108) + U32(1), {"b9"}, 0},
      {55816, "SACheckOutLDAP", [&](std::uint32_t p) { char o7[SA_VALUE_SIZE] = ""; return SACheckOutLDAP("127.0.0.1", p, "K", "U", "t5", 106, o7); }, Str("K") + Str("U") + Str("t5") + U32(106), {}, 0},
      {55818, "SADownloadTerminology", [&](std::uint32_t p) { char* o5 = nullptr; char* o6 = nullptr; unsigned long o7 = 0; return SADownloadTerminology("127.0.0.1", p, 1, "t4", &o5, &o6, &o7); }, Str("t4"), {}, QZ_OUT_OF_RANGE},
      {55820, "SASetTerminology", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); return SASetTerminology("127.0.0.1", p, "K", "U", "UNSENT", "t6", f7.c_str()); }, Str("K") + Str("U") + Str("t6") + U32(1), {"b7"}, 0},
      {55825, "SACheckObjectPresence", [&](std::uint32_t p) { unsigned long o6 = 0; return SACheckObjectPresence("127.0.0.1", p, "K", "U", "t5", &o6); }, Str("K") + Str("U") + Str("t5"), {}, 0},
      {55827, "SAUpdateCalendars", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); return SAUpdateCalendars("127.0.0.1", p, "K", "U", f5.c_str(), f6.c_str(), f7.c_str()); }, Str("K") + Str("U") + U32(1) + U32(1) + U32(1), {"b5", "b6", "b7"}, 0},
      {55828, "SADeleteCalendar", [&](std::uint32_t p) {  return SADeleteCalendar("127.0.0.1", p, "K", "U", "t5"); }, Str("K") + Str("U") + Str("t5"), {}, 0},
      {55829, "SACopyCalendar", [&](std::uint32_t p) {  return SACopyCalendar("127.0.0.1", p, "K", "U", "t5", "t6"); }, Str("K") + Str("U") + Str("t5") + Str("t6"), {}, 0},
      {55834, "SAGetWSDLListFormServer", [&](std::uint32_t p) { char o6[SA_VALUE_SIZE] = ""; return SAGetWSDLListFormServer("127.0.0.1", p, "K", "U", "t5", o6); }, Str("K") + Str("U") + Str("t5"), {}, 0},
      {55840, "SAGetSupportedEJBContainers", [&](std::uint32_t p) { char o6[SA_VALUE_SIZE] = ""; return SAGetSupportedEJBContainers("127.0.0.1", p, "K", "U", "UNSENT", o6); }, Str("K") + Str("U"), {}, 0},
      {55846, "SAGetEJBMethods", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SAGetEJBMethods("127.0.0.1", p, "K", "U", "UNSENT", "t6", "t7", o8); }, Str("K") + Str("U") + Str("t6") + Str("t7"), {}, 0},
      {55848, "SAUpdateUserCustomAttributeTemplate", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); const std::string f8 = Body(dir, "b8"); return SAUpdateUserCustomAttributeTemplate("127.0.0.1", p, "K", "U", "UNSENT", "t6", f7.c_str(), f8.c_str()); }, Str("K") + Str("U") + Str("t6") + U32(1) + U32(1), {"b7", "b8"}, 0},
      {55850, "SAGetUserCustomAttributeTemplates", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; return SAGetUserCustomAttributeTemplates("127.0.0.1", p, "K", "U", "UNSENT", "t6", 107, "t8", "t9", o10); }, Str("K") + Str("U") + Str("t6") + U32(107) + Str("t8") + Str("t9"), {}, 0},
      {55852, "SAGetUserCustomAttributeDefinition", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SAGetUserCustomAttributeDefinition("127.0.0.1", p, "K", "U", "UNSENT", "t6", 107, o8); }, Str("K") + Str("U") + Str("t6") + U32(107) + Str("QZUserCustomAttrDefinition"), {}, 0},
      {55854, "SAGetUserCustomAttributes", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; return SAGetUserCustomAttributes("127.0.0.1", p, "K", "U", "UNSENT", "t6", 107, "t8", "t9", o10); }, Str("K") + Str("U") + Str("t6") + U32(107) + Str("t8") + Str("t9"), {}, 0},
      {55856, "SAUpdateCustomAttributeTemplates", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); const std::string f8 = Body(dir, "b8"); const std::string f9 = Body(dir, "b9"); const std::string f10 = Body(dir, "b10"); const std::string l12 = Slots(dir, "lb12"); char o13[SA_VALUE_SIZE] = ""; return SAUpdateCustomAttributeTemplates("127.0.0.1", p, "K", "U", "UNSENT", "t6", f7.c_str(), f8.c_str(), f9.c_str(), f10.c_str(), 1, l12.data(), o13); }, Str("K") + Str("U") + Str("t6") + U32(1) + U32(1) + U32(1) + U32(1) + U32(1), {"b7", "b8", "b9", "b10", "lb12"}, 0},
      {55858, "SAGetCustomAttributeTemplates", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SAGetCustomAttributeTemplates("127.0.0.1", p, "K", "U", 105, "t6", "t7", o8); }, Str("K") + Str("U") + U32(105) + Str("t6") + Str("t7"), {}, 0},
      {55860, "SAGetCustomAttributeDefinition", [&](std::uint32_t p) { char o9[SA_VALUE_SIZE] = ""; return SAGetCustomAttributeDefinition("127.0.0.1", p, "K", "U", "UNSENT", "t6", 107, "t8", o9); }, Str("K") + Str("U") + Str("t6") + U32(107) + Str("t8"), {}, 0},
      {55861, "SAGetCustomAttributeDefinitionByFilter", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SAGetCustomAttributeDefinitionByFilter("127.0.0.1", p, "K", "U", 105, "t6", "t7", o8); }, Str("K") + Str("U") + U32(105) + Str("t6") + Str("t7"), {}, 0},
      {55862, "SACopyCustomAttributeTemplate", [&](std::uint32_t p) { unsigned long o10 = 0; return SACopyCustomAttributeTemplate("127.0.0.1", p, "K", "U", "UNSENT", "t6", 107, "t8", 109, &o10); }, Str("K") + Str("U") + Str("t6") + U32(107) + Str("t8") + U32(109), {}, 0},
      {55864, "SAGetCustomAttributes", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SAGetCustomAttributes("127.0.0.1", p, "K", "U", 105, "t6", "t7", o8); }, Str("K") + Str("U") + U32(105) + Str("t6") + Str("t7"), {}, 0},
      {55865, "SAGetCustomAttributeEnumData", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SAGetCustomAttributeEnumData("127.0.0.1", p, "K", "U", 105, "t6", "t7", o8); }, Str("K") + Str("U") + U32(105) + Str("t6") + Str("t7"), {}, 0},
      {55866, "SAUpdateProjectPublicationFolder", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); return SAUpdateProjectPublicationFolder("127.0.0.1", p, "K", "U", "UNSENT", 106, f7.c_str()); }, Str("K") + Str("U") + U32(106) + U32(1), {"b7"}, 0},
      {55877, "SACheckPublishConstraints", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); char o8[SA_VALUE_SIZE] = ""; return SACheckPublishConstraints("127.0.0.1", p, "K", "U", "UNSENT", 106, f7.c_str(), o8); }, Str("K") + Str("U") + U32(106) + U32(1), {"b7"}, 0},
      {55878, "SAPublishObjects", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); char o8[SA_VALUE_SIZE] = ""; return SAPublishObjects("127.0.0.1", p, "K", "U", "UNSENT", 106, f7.c_str(), o8); }, Str("K") + Str("U") + U32(106) + U32(1), {"b7"}, 0},
      {55879, "SAGetPublicationFolders", [&](std::uint32_t p) { char o9[SA_VALUE_SIZE] = ""; return SAGetPublicationFolders("127.0.0.1", p, "K", "U", "t5", "t6", 107, "t8", o9); }, Str("K") + Str("U") + Str("t5") + Str("t6") + U32(107) + Str("t8"), {}, 0},
      {55880, "SAGetFolders", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; return SAGetFolders("127.0.0.1", p, "K", "U", 1, 1, "t7", 108, "t9", o10); }, Str("K") + Str("U") + Str("t7") + U32(108) + Str("t9"), {}, 0},
      {55882, "SAUpdateKerberosPreferenc", [&](std::uint32_t p) {  return SAUpdateKerberosPreferenc("127.0.0.1", p, "K", "U", "t5"); }, Str("K") + Str("U") + Str("t5"), {}, 0},
      {55884, "SAUpdateVistrel", [&](std::uint32_t p) { const std::string f6 = Body(dir, "b6"); char n8[SA_PATH_ENTRY] = "name8"; const std::string l10 = Slots(dir, "lb10"); char o11[SA_VALUE_SIZE] = ""; return SAUpdateVistrel("127.0.0.1", p, "K", "U", "t5", f6.c_str(), 1, n8, 1, l10.data(), o11); }, Str("K") + Str("U") + Str("t5") + U32(1) + Str("name8") + U32(1) + U32(1), {"b6", "lb10"}, 0},
      {55886, "SACheckOutObject", [&](std::uint32_t p) { char o9[SA_VALUE_SIZE] = ""; return SACheckOutObject("127.0.0.1", p, "K", "U", "t5", 106, "t7", 108, o9); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t7") + U32(108), {}, 0},
      {55888, "SAUpdateSystemUser", [&](std::uint32_t p) { const std::string f6 = Body(dir, "b6"); return SAUpdateSystemUser("127.0.0.1", p, "K", "U", "t5", f6.c_str()); }, Str("K") + Str("U") + Str("t5") + U32(1), {"b6"}, 0},
      {55890, "SAGetParentCheckoutXML", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; return SAGetParentCheckoutXML("127.0.0.1", p, "K", "U", 105, "t6", "t7", 108, "t9", o10); }, Str("K") + Str("U") + U32(105) + Str("t6") + Str("t7") + U32(108) + Str("t9"), {}, 0},
      {55894, "SAGetOrgInfo", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; return SAGetOrgInfo("127.0.0.1", p, "K", "U", 105, "t6", 107, "t8", 109, o10); }, Str("K") + Str("U") + U32(105) + Str("t6") + U32(107) + Str("t8") + U32(109) + U32(0), {}, 0},
      {55900, "SASynchronizeLDAP", [&](std::uint32_t p) {  return SASynchronizeLDAP("127.0.0.1", p, "K", "U", "t5", "t6", "t7"); }, Str("K") + Str("U") + Str("t5") + Str("t6") + Str("t7"), {}, 0},
      {55902, "SADeleteLDAPSupportFiles", [&](std::uint32_t p) {  return SADeleteLDAPSupportFiles("127.0.0.1", p, "K", "U", "t5", "t6"); }, Str("K") + Str("U") + Str("t5") + Str("t6"), {}, 0},
      {55904, "SAGetDBAliases", [&](std::uint32_t p) { char o5[SA_VALUE_SIZE] = ""; return SAGetDBAliases("127.0.0.1", p, "K", "U", o5); }, Str("K") + Str("U"), {}, 0},
      {55906, "SAGetLDAPObjects", [&](std::uint32_t p) { char* o10 = nullptr; return SAGetLDAPObjects("127.0.0.1", p, "K", "U", "t5", 106, "t7", "t8", "t9", &o10); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t7") + Str("t8") + Str("t9"), {}, 0},
      {55908, "SAGetMaxRecordsetSize", [&](std::uint32_t p) { unsigned long o5 = 0; return SAGetMaxRecordsetSize("127.0.0.1", p, "K", "U", &o5); }, Str("K") + Str("U"), {}, 0},
      {55910, "SAProcNestedXML", [&](std::uint32_t p) { char o11[SA_VALUE_SIZE] = ""; return SAProcNestedXML("127.0.0.1", p, "K", "U", 1, 106, "t7", 108, "t9", "t10", o11); }, Str("K") + Str("U") + U32(106) + Str("t7") + U32(108) + Str("t9") + Str("t10"), {}, 0},
      {55914, "SAGetProject", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SAGetProject("127.0.0.1", p, "K", "U", "t5", 106, "t7", o8); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t7"), {}, 0},
      {55916, "SAAddProject", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); char o8[SA_VALUE_SIZE] = ""; return SAAddProject("127.0.0.1", p, "K", "U", f5.c_str(), f6.c_str(), f7.c_str(), o8); }, Str("K") + Str("U") + U32(1) + U32(1) + U32(1), {"b5", "b6", "b7"}, 0},
      {55918, "SAModifyProject", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); const std::string f6 = Body(dir, "b6"); return SAModifyProject("127.0.0.1", p, "K", "U", f5.c_str(), f6.c_str()); }, Str("K") + Str("U") + U32(1) + U32(1), {"b5", "b6"}, 0},
      {55920, "SADeleteProject", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); return SADeleteProject("127.0.0.1", p, "K", "U", f5.c_str()); }, Str("K") + Str("U") + U32(1), {"b5"}, 0},
      {55922, "SAGetProjectRole", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SAGetProjectRole("127.0.0.1", p, "K", "U", "t5", 106, "t7", o8); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t7"), {}, 0},
      {55924, "SAAddProjectRole", [&](std::uint32_t p) { const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); const std::string f8 = Body(dir, "b8"); const std::string f9 = Body(dir, "b9"); char o10[SA_VALUE_SIZE] = ""; return SAAddProjectRole("127.0.0.1", p, "K", "U", 105, f6.c_str(), f7.c_str(), f8.c_str(), f9.c_str(), o10); }, Str("K") + Str("U") + U32(105) + U32(1) + U32(1) + U32(1) + U32(1), {"b6", "b7", "b8", "b9"}, 0},
      {55926, "SAModifyProjectRole", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); const std::string f6 = Body(dir, "b6"); const std::string f7 = Body(dir, "b7"); const std::string f8 = Body(dir, "b8"); return SAModifyProjectRole("127.0.0.1", p, "K", "U", f5.c_str(), f6.c_str(), f7.c_str(), f8.c_str()); }, Str("K") + Str("U") + U32(1) + U32(1) + U32(1) + U32(1), {"b5", "b6", "b7", "b8"}, 0},
      {55928, "SADeleteProjectRole", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); return SADeleteProjectRole("127.0.0.1", p, "K", "U", f5.c_str()); }, Str("K") + Str("U") + U32(1), {"b5"}, 0},
      {55932, "SAImportObjectFromOperationalEnv", [&](std::uint32_t p) { const std::string f6 = Body(dir, "b6"); return SAImportObjectFromOperationalEnv("127.0.0.1", p, "K", "U", 105, f6.c_str()); }, Str("K") + Str("U") + U32(105) + U32(1), {"b6"}, 0},
      {55934, "SAUpdateFormWSDLData", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); return SAUpdateFormWSDLData("127.0.0.1", p, "K", "U", f5.c_str()); }, Str("K") + Str("U") + U32(1), {"b5"}, 0},
      {55936, "SAGetLDAPPreviewResult", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; return SAGetLDAPPreviewResult("127.0.0.1", p, "K", "U", "t5", "t6", "t7", "t8", 109, o10); }, Str("K") + Str("U") + Str("t5") + Str("t6") + Str("t7") + Str("t8") + U32(109), {}, 0},
      {55940, "SAGetTabDefinitions", [&](std::uint32_t p) { char o6[SA_VALUE_SIZE] = ""; return SAGetTabDefinitions("127.0.0.1", p, "K", "U", "t5", o6); }, Str("K") + Str("U") + Str("t5"), {}, 0},
      {55944, "SAGetTabParamDefinitions", [&](std::uint32_t p) { char o6[SA_VALUE_SIZE] = ""; return SAGetTabParamDefinitions("127.0.0.1", p, "K", "U", "t5", o6); }, Str("K") + Str("U") + Str("t5"), {}, 0},
      {55946, "SAGetProcessTabDefinition", [&](std::uint32_t p) { char o6[SA_VALUE_SIZE] = ""; return SAGetProcessTabDefinition("127.0.0.1", p, "K", "U", "t5", o6); }, Str("K") + Str("U") + Str("t5"), {}, 0},
      {55948, "SAUpdateTabDefinition", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); const std::string f6 = Body(dir, "b6"); char* o7 = nullptr; return SAUpdateTabDefinition("127.0.0.1", p, "K", "U", f5.c_str(), f6.c_str(), &o7); }, Str("K") + Str("U") + U32(1) + U32(1), {"b5", "b6"}, 0},
      {55950, "SAUpdateProcessTabDefinition", [&](std::uint32_t p) { const std::string f5 = Body(dir, "b5"); return SAUpdateProcessTabDefinition("127.0.0.1", p, "K", "U", f5.c_str()); }, Str("K") + Str("U") + U32(1), {"b5"}, 0},
      {55960, "SAGetWorkitemContext", [&](std::uint32_t p) { char* o10 = nullptr; return SAGetWorkitemContext("127.0.0.1", p, "K", "U", "t5", 106, 107, 108, 109, &o10); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(108) + U32(109), {}, 0},
      {55970, "SAGetWSDLListWSA", [&](std::uint32_t p) { char o6[SA_VALUE_SIZE] = ""; return SAGetWSDLListWSA("127.0.0.1", p, "K", "U", "t5", o6); }, Str("K") + Str("U") + Str("t5"), {}, 0},
      {55971, "SAGetWSPolicyTemplateWSA", [&](std::uint32_t p) { const std::string f6 = Body(dir, "b6"); char o7[SA_VALUE_SIZE] = ""; return SAGetWSPolicyTemplateWSA("127.0.0.1", p, "K", "U", "t5", f6.c_str(), o7); }, Str("K") + Str("U") + Str("t5") + U32(1), {"b6"}, 0},
      {55972, "SAGetChangedWSDLInfoWSA", [&](std::uint32_t p) { char o7[SA_VALUE_SIZE] = ""; return SAGetChangedWSDLInfoWSA("127.0.0.1", p, "K", "U", "t5", 106, o7); }, Str("K") + Str("U") + Str("t5") + U32(106), {}, 0},
      {55973, "SAGetComplexTypeListWSA", [&](std::uint32_t p) { char o7[SA_VALUE_SIZE] = ""; return SAGetComplexTypeListWSA("127.0.0.1", p, "K", "U", "t5", 106, o7); }, Str("K") + Str("U") + Str("t5") + U32(106), {}, 0},
      {55974, "SAUpdateWSDLDataWSA", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); return SAUpdateWSDLDataWSA("127.0.0.1", p, "K", "U", "t5", 106, f7.c_str()); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(1), {"b7"}, 0},
      {55980, "SAGetInfo", [&](std::uint32_t p) { char* o7 = nullptr; return SAGetInfo("127.0.0.1", p, "K", "U", "t5", "t6", &o7); }, Str("K") + Str("U") + Str("t5") + Str("t6"), {}, 0},
      {96100, "SACreateInstance", [&](std::uint32_t p) { const std::string f25 = Body(dir, "b25"); const unsigned long a27[1] = {7}; const std::string l28 = Slots(dir, "lb28"); const std::string f29 = Body(dir, "b29"); const std::string l31 = Slots(dir, "lb31"); unsigned long o34 = 0; char o35[SA_VALUE_SIZE] = ""; return SACreateInstance("127.0.0.1", p, "K", "U", 1, 1, "t7", "t8", 109, "t10", 111, 112, "t13", 114, 115, 116, 117, 118, "t19", "t20", "t21", "t22", 123, 124, f25.c_str(), 1, a27, l28.data(), f29.c_str(), 1, l31.data(), 132, "t33", &o34, o35); }, Str("K") + Str("U") + Str("t7") + Str("t8") + U32(109) + Str("t10") + U32(111) + U32(112) + Str("t13") + U32(114) + U32(115) + U32(116) + U32(117) + U32(118) + Str("t19") + Str("t20") + Str("t21") + Str("t22") + U32(123) + U32(124) + U32(1) + U32(1) + U32(1) + U32(4) + U32(7) + U32(1) + U32(1) + U32(132) + Str("t33"), {"b25", "lb28", "b29", "lb31"}, 0},
      {96101, "SACreateInstanceAsync", [&](std::uint32_t p) { const std::string f23 = Body(dir, "b23"); const unsigned long a25[1] = {7}; const std::string l26 = Slots(dir, "lb26"); const std::string f27 = Body(dir, "b27"); const std::string l29 = Slots(dir, "lb29"); return SACreateInstanceAsync("127.0.0.1", p, "K", "U", 1, 1, "t7", "t8", 109, "t10", 111, 112, "t13", 114, 115, 116, 117, 118, "t19", "t20", "t21", "t22", f23.c_str(), 1, a25, l26.data(), f27.c_str(), 1, l29.data()); }, Str("K") + Str("U") + Str("t7") + Str("t8") + U32(109) + Str("t10") + U32(111) + U32(112) + Str("t13") + U32(114) + U32(115) + U32(116) + U32(117) + U32(118) + Str("t19") + Str("t20") + Str("t21") + Str("t22") + U32(1) + U32(1) + U32(1) + U32(4) + U32(7) + U32(1) + U32(1), {"b23", "lb26", "b27", "lb29"}, 0},
      {96105, "SADeleteProcInstance", [&](std::uint32_t p) {  return SADeleteProcInstance("127.0.0.1", p, "K", "U", "t5", 106, 107, 108); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(108), {}, 0},
      {96107, "SAModifyProcInstance", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); const std::string f8 = Body(dir, "b8"); const std::string f9 = Body(dir, "b9"); const std::string l13 = Slots(dir, "lb13"); char o14[SA_VALUE_SIZE] = ""; return SAModifyProcInstance("127.0.0.1", p, "K", "U", "t5", 106, f7.c_str(), f8.c_str(), f9.c_str(), "t10", "t11", 1, l13.data(), o14); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(1) + U32(1) + U32(1) + Str("t10") + Str("t11") + U32(1), {"b7", "b8", "b9", "lb13"}, 0},
      {96109, "SASetProcInstanceState", [&](std::uint32_t p) {  return SASetProcInstanceState("127.0.0.1", p, "K", "U", "t5", 106, 107); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107), {}, 0},
      {96111, "SADownloadProcInstance", [&](std::uint32_t p) { char o9[SA_VALUE_SIZE] = ""; char o10[SA_VALUE_SIZE] = ""; return SADownloadProcInstance("127.0.0.1", p, "K", "U", "t5", 106, 107, 108, o9, o10); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(108), {}, 0},
      {96113, "SAMoveProcInstance", [&](std::uint32_t p) { VY_PRJOBJ* o10 = nullptr; unsigned long o11 = 0; return SAMoveProcInstance("127.0.0.1", p, "K", "U", 105, "t6", 107, nullptr, 0, &o10, &o11); }, Str("K") + Str("U") + U32(105) + Str("t6") + U32(107) + U32(0), {}, 0},
      {96115, "SAModifyProcByRS", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); return SAModifyProcByRS("127.0.0.1", p, "K", "U", "t5", 106, f7.c_str()); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(1), {"b7"}, 0},
      {96117, "SAStartInstance", [&](std::uint32_t p) { char o12[SA_VALUE_SIZE] = ""; return SAStartInstance("127.0.0.1", p, "K", "U", "t5", "t6", 107, "t8", 109, 110, "t11", o12); }, Str("K") + Str("U") + Str("t5") + Str("t6") + U32(107) + Str("t8") + U32(109) + U32(110) + Str("t11"), {}, 0},
      {96118, "SAStartInstanceAsync", [&](std::uint32_t p) {  return SAStartInstanceAsync("127.0.0.1", p, "K", "U", "t5", "t6", 107, "t8", 109, "t10"); }, Str("K") + Str("U") + Str("t5") + Str("t6") + U32(107) + Str("t8") + U32(109) + Str("t10"), {}, 0},
      {96119, "SAPurgeFolder", [&](std::uint32_t p) {  return SAPurgeFolder("127.0.0.1", p, "K", "U", "t5", "t6"); }, Str("K") + Str("U") + Str("t5") + Str("t6"), {}, 0},
      {96121, "SACopyProcessInstance", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); const std::string l8 = Slots(dir, "lb8"); unsigned long o10 = 0; return SACopyProcessInstance("127.0.0.1", p, "K", "U", "t5", 106, f7.c_str(), l8.data(), 1, &o10); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(1) + U32(1), {"b7", "lb8"}, 0},
      {96140, "SAAddProcDef", [&](std::uint32_t p) { const std::string f8 = Body(dir, "b8"); const std::string f10 = Body(dir, "b10"); const std::string f11 = Body(dir, "b11"); const std::string l14 = Slots(dir, "lb14"); unsigned long o15 = 0; char o16[SA_VALUE_SIZE] = ""; return SAAddProcDef("127.0.0.1", p, "K", "U", "t5", "t6", 107, f8.c_str(), 109, f10.c_str(), f11.c_str(), "t12", 1, l14.data(), &o15, o16); }, Str("K") + Str("U") + Str("t5") + Str("t6") + U32(107) + U32(1) + U32(109) + U32(1) + U32(1) + Str("t12") + U32(1), {"b8", "b10", "b11", "lb14"}, 0},
      {96142, "SADeleteProcDef", [&](std::uint32_t p) {  return SADeleteProcDef("127.0.0.1", p, "K", "U", "t5", "t6", 107, 108); }, Str("K") + Str("U") + Str("t5") + Str("t6") + U32(107) + U32(108), {}, 0},
      {96143, "SAModifyProcDef", [&](std::uint32_t p) { const std::string f9 = Body(dir, "b9"); const std::string f10 = Body(dir, "b10"); const std::string f11 = Body(dir, "b11"); const std::string l14 = Slots(dir, "lb14"); unsigned long o15 = 0; return SAModifyProcDef("127.0.0.1", p, "K", "U", "t5", "t6", 107, 108, f9.c_str(), f10.c_str(), f11.c_str(), "t12", 1, l14.data(), &o15); }, Str("K") + Str("U") + Str("t5") + Str("t6") + U32(107) + U32(108) + U32(1) + U32(1) + U32(1) + Str("t12") + U32(1), {"b9", "b10", "b11", "lb14"}, 0},
      {96145, "SADownloadProcDef", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; char o11[SA_VALUE_SIZE] = ""; return SADownloadProcDef("127.0.0.1", p, "K", "U", "t5", 106, 107, 108, 109, o10, o11); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(108) + U32(109), {}, 0},
      {96147, "SAMoveProcDef", [&](std::uint32_t p) { VY_PRJOBJ* o10 = nullptr; unsigned long o11 = 0; return SAMoveProcDef("127.0.0.1", p, "K", "U", 105, "t6", 107, nullptr, 0, &o10, &o11); }, Str("K") + Str("U") + U32(105) + Str("t6") + U32(107) + U32(0), {}, 0},
      {96150, "SACheckConsistencyOfProcDef", [&](std::uint32_t p) { const std::string f6 = Body(dir, "b6"); char o7[SA_VALUE_SIZE] = ""; return SACheckConsistencyOfProcDef("127.0.0.1", p, "K", "U", "t5", f6.c_str(), o7); }, Str("K") + Str("U") + Str("t5") + U32(1), {"b6"}, 0},
      {96152, "SASetProcDefPublicationState", [&](std::uint32_t p) {  return SASetProcDefPublicationState("127.0.0.1", p, "K", "U", "t5", 106, 107); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107), {}, 0},
      {96153, "SASetLastestProcDef", [&](std::uint32_t p) {  return SASetLastestProcDef("127.0.0.1", p, "K", "U", "t5", 106, 107); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107), {}, 0},
      {96160, "SAWitemCompleteSync", [&](std::uint32_t p) { const std::string f15 = Body(dir, "b15"); const unsigned long a17[1] = {7}; const std::string l18 = Slots(dir, "lb18"); const std::string f19 = Body(dir, "b19"); const unsigned long a21[1] = {7}; const std::string l22 = Slots(dir, "lb22"); const std::string f23 = Body(dir, "b23"); const std::string f24 = Body(dir, "b24"); const std::string f25 = Body(dir, "b25"); const std::string f27 = Body(dir, "b27"); const std::string l29 = Slots(dir, "lb29"); return SAWitemCompleteSync("127.0.0.1", p, "K", "U", 1, 1, "t7", 108, 109, 110, 111, 112, 113, 114, f15.c_str(), 1, a17, l18.data(), f19.c_str(), 1, a21, l22.data(), f23.c_str(), f24.c_str(), f25.c_str(), "t26", f27.c_str(), 1, l29.data()); }, Str("K") + Str("U") + Str("t7") + U32(108) + U32(109) + U32(110) + U32(111) + U32(112) + U32(113) + U32(114) + U32(1) + U32(1) + U32(1) + U32(4) + U32(7) + U32(1) + U32(1) + U32(1) + U32(4) + U32(7) + U32(1) + U32(1) + U32(1) + Str("t26") + U32(1) + U32(1), {"b15", "lb18", "b19", "lb22", "b23", "b24", "b25", "b27", "lb29"}, 0},
      {96161, "SAWitemCompleteAsync", [&](std::uint32_t p) { const std::string f15 = Body(dir, "b15"); const unsigned long a17[1] = {7}; const std::string l18 = Slots(dir, "lb18"); const std::string f19 = Body(dir, "b19"); const unsigned long a21[1] = {7}; const std::string l22 = Slots(dir, "lb22"); const std::string f23 = Body(dir, "b23"); const std::string f24 = Body(dir, "b24"); const std::string f25 = Body(dir, "b25"); const std::string f27 = Body(dir, "b27"); const std::string l29 = Slots(dir, "lb29"); return SAWitemCompleteAsync("127.0.0.1", p, "K", "U", 1, 1, "t7", 108, 109, 110, 111, 112, 113, 114, f15.c_str(), 1, a17, l18.data(), f19.c_str(), 1, a21, l22.data(), f23.c_str(), f24.c_str(), f25.c_str(), "t26", f27.c_str(), 1, l29.data()); }, Str("K") + Str("U") + Str("t7") + U32(108) + U32(109) + U32(110) + U32(111) + U32(112) + U32(113) + U32(114) + U32(1) + U32(1) + U32(1) + U32(4) + U32(7) + U32(1) + U32(1) + U32(1) + U32(4) + U32(7) + U32(1) + U32(1) + U32(1) + Str("t26") + U32(1) + U32(1), {"b15", "lb18", "b19", "lb22", "b23", "b24", "b25", "b27", "lb29"}, 0},
      {96163, "SAReassignWitem", [&](std::uint32_t p) {  return SAReassignWitem("127.0.0.1", p, "K", "U", "t5", 106, 107, 108, "t9"); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(108) + Str("t9"), {}, 0},
      {96164, "SASetStartWitem", [&](std::uint32_t p) {  return SASetStartWitem("127.0.0.1", p, "K", "U", "t5", 106, 107, 108); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(108), {}, 0},
      {96165, "SARecreateWitem", [&](std::uint32_t p) {  return SARecreateWitem("127.0.0.1", p, "K", "U", "t5", 106, 107); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107), {}, 0},
      {96167, "SARecoverWorkitem", [&](std::uint32_t p) {  return SARecoverWorkitem("127.0.0.1", p, "K", "U", "t5", 106, 107, 108); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(108), {}, 0},
      {96168, "SAModifyWitemByRS", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); return SAModifyWitemByRS("127.0.0.1", p, "K", "U", "t5", 106, f7.c_str()); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(1), {"b7"}, 0},
      {96170, "SARecallWorkitem", [&](std::uint32_t p) {  return SARecallWorkitem("127.0.0.1", p, "K", "U", "t5", 106, 107, 108); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(108), {}, 0},
      {96172, "SARejectWorkitem", [&](std::uint32_t p) { const std::string f11 = Body(dir, "b11"); const unsigned long a13[1] = {7}; const std::string l14 = Slots(dir, "lb14"); const std::string f15 = Body(dir, "b15"); const unsigned long a17[1] = {7}; const std::string l18 = Slots(dir, "lb18"); const std::string f19 = Body(dir, "b19"); return SARejectWorkitem("127.0.0.1", p, "K", "U", 1, 1, "t7", 108, 109, 110, f11.c_str(), 1, a13, l14.data(), f15.c_str(), 1, a17, l18.data(), f19.c_str()); }, Str("K") + Str("U") + Str("t7") + U32(108) + U32(109) + U32(110) + U32(1) + U32(1) + U32(1) + U32(4) + U32(7) + U32(1) + U32(1) + U32(1) + U32(4) + U32(7) + U32(1), {"b11", "lb14", "b15", "lb18", "b19"}, 0},
      {96174, "SAGetWorkitemInfoEx", [&](std::uint32_t p) { char o9[SA_VALUE_SIZE] = ""; char o10[SA_VALUE_SIZE] = ""; char o11[SA_VALUE_SIZE] = ""; char o12[SA_VALUE_SIZE] = ""; char o13[SA_VALUE_SIZE] = ""; char o14[SA_VALUE_SIZE] = ""; char o15[SA_VALUE_SIZE] = ""; return SAGetWorkitemInfoEx("127.0.0.1", p, "K", "U", 105, 106, 107, 108, o9, o10, o11, o12, o13, o14, o15); }, Str("K") + Str("U") + U32(105) + U32(106) + U32(107) + U32(108), {}, 0},
      {96190, "SACheckOutWitemApp", [&](std::uint32_t p) { char o12[SA_VALUE_SIZE] = ""; return SACheckOutWitemApp("127.0.0.1", p, "K", "U", "t5", 106, 107, 108, 109, 110, 111, o12); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(108) + U32(109) + U32(110) + U32(111), {}, 0},
      {96191, "SACheckOutWitem", [&](std::uint32_t p) { char o9[SA_VALUE_SIZE] = ""; return SACheckOutWitem("127.0.0.1", p, "K", "U", "t5", 106, 107, 108, o9); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(108), {}, 0},
      {96192, "SACheckOutProcInstance", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SACheckOutProcInstance("127.0.0.1", p, "K", "U", "t5", 106, 107, o8); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107), {}, 0},
      {96193, "SACheckOutProcDef", [&](std::uint32_t p) { char o9[SA_VALUE_SIZE] = ""; return SACheckOutProcDef("127.0.0.1", p, "K", "U", "t5", 106, 107, 108, o9); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(108), {}, 0},
      {96194, "SAGetWorkitemCheckOutUser", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; return SAGetWorkitemCheckOutUser("127.0.0.1", p, "K", "U", "t5", 106, 107, 108, "t9", o10); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(108) + Str("t9"), {}, 0},
      {96200, "SAActivityComplete", [&](std::uint32_t p) { const std::string f9 = Body(dir, "b9"); const unsigned long a11[1] = {7}; const std::string l12 = Slots(dir, "lb12"); return SAActivityComplete("127.0.0.1", p, "K", "U", "t5", 106, 107, 108, f9.c_str(), 1, a11, l12.data()); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(108) + U32(1) + U32(1) + U32(1) + U32(4) + U32(7), {"b9", "lb12"}, 0},
      {96201, "SAModifyActByRS", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); return SAModifyActByRS("127.0.0.1", p, "K", "U", "t5", 106, f7.c_str()); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(1), {"b7"}, 0},
      {96202, "SACompleteActivityWS", [&](std::uint32_t p) { const std::string f11 = Body(dir, "b11"); const std::string f12 = Body(dir, "b12"); const unsigned long a14[1] = {7}; const std::string l15 = Slots(dir, "lb15"); const std::string f16 = Body(dir, "b16"); const std::string l18 = Slots(dir, "lb18"); return SACompleteActivityWS("127.0.0.1", p, "K", "U", 1, 1, "t7", 108, 109, "t10", f11.c_str(), f12.c_str(), 1, a14, l15.data(), f16.c_str(), 1, l18.data()); }, Str("K") + Str("U") + Str("t7") + U32(108) + U32(109) + Str("t10") + U32(1) + U32(1) + U32(1) + U32(1) + U32(4) + U32(7) + U32(1) + U32(1), {"b11", "b12", "lb15", "b16", "lb18"}, 0},
      {96210, "SAUpdateAttachments", [&](std::uint32_t p) { const std::string f10 = Body(dir, "b10"); const unsigned long a12[1] = {7}; const std::string l13 = Slots(dir, "lb13"); return SAUpdateAttachments("127.0.0.1", p, "K", "U", 1, 1, "t7", 108, 109, f10.c_str(), 1, a12, l13.data()); }, Str("K") + Str("U") + Str("t7") + U32(108) + U32(109) + U32(1) + U32(1) + U32(1) + U32(4) + U32(7), {"b10", "lb13"}, 0},
      {96220, "SAModifyComment", [&](std::uint32_t p) { const std::string f8 = Body(dir, "b8"); return SAModifyComment("127.0.0.1", p, "K", "U", "t5", 106, 107, f8.c_str()); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(1), {"b8"}, 0},
      {96230, "SAUpdateParticipant", [&](std::uint32_t p) { const std::string f10 = Body(dir, "b10"); return SAUpdateParticipant("127.0.0.1", p, "K", "U", "t5", 106, 107, 108, 109, f10.c_str()); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(0) + U32(108) + U32(109) + U32(0) + U32(1), {"b10"}, 0},
      {96230, "SAResetParticipant", [&](std::uint32_t p) { const std::string f8 = Body(dir, "b8"); unsigned long o9 = 0; unsigned long* o10 = nullptr; return SAResetParticipant("127.0.0.1", p, "K", "U", "t5", 106, 107, f8.c_str(), &o9, &o10); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(1) + U32(0) + U32(0) + U32(1) + U32(1), {"b8"}, 0},
      {96240, "SAUpdateRelevantData", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); const std::string l9 = Slots(dir, "lb9"); unsigned long o10 = 0; unsigned long* o11 = nullptr; return SAUpdateRelevantData("127.0.0.1", p, "K", "U", "t5", 106, f7.c_str(), 1, l9.data(), &o10, &o11); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(1) + U32(1), {"b7", "lb9"}, 0},
      {96242, "SAGetRelevantDataValue", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; char o11[SA_VALUE_SIZE] = ""; return SAGetRelevantDataValue("127.0.0.1", p, "K", "U", "t5", 106, "t7", "t8", "t9", o10, o11); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t8") + Str("t9") + Str("t7"), {}, 0},
      {96244, "SAGetRelevantDataFile", [&](std::uint32_t p) { char o10[SA_VALUE_SIZE] = ""; return SAGetRelevantDataFile("127.0.0.1", p, "K", "U", "t5", 106, "t7", "t8", "t9", o10); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t8") + Str("t9") + Str("t7"), {}, 0},
      {96246, "SAUpdateGlobalRelevantData", [&](std::uint32_t p) { const std::string f7 = Body(dir, "b7"); const std::string l9 = Slots(dir, "lb9"); char o10[SA_VALUE_SIZE] = ""; return SAUpdateGlobalRelevantData("127.0.0.1", p, "K", "U", "t5", 106, f7.c_str(), 1, l9.data(), o10); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(1) + U32(1), {"b7", "lb9"}, 0},
      {96248, "SAGetGlobalRelevantDataValue", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; char o9[SA_VALUE_SIZE] = ""; return SAGetGlobalRelevantDataValue("127.0.0.1", p, "K", "U", "t5", "t6", "t7", o8, o9); }, Str("K") + Str("U") + Str("t5") + Str("t6") + Str("t7"), {}, 0},
      {96250, "SAGetGlobalRelevantDataFile", [&](std::uint32_t p) { char o8[SA_VALUE_SIZE] = ""; return SAGetGlobalRelevantDataFile("127.0.0.1", p, "K", "U", "t5", "t6", "t7", o8); }, Str("K") + Str("U") + Str("t5") + Str("t6") + Str("t7"), {}, 0},
      {96254, "SAMoveGlobalVariable", [&](std::uint32_t p) { VY_PRJOBJ* o10 = nullptr; unsigned long o11 = 0; return SAMoveGlobalVariable("127.0.0.1", p, "K", "U", 105, "t6", 107, nullptr, 0, &o10, &o11); }, Str("K") + Str("U") + U32(105) + Str("t6") + U32(107) + U32(0), {}, 0},
      {96260, "SAActivityCompleteByOtherSystem", [&](std::uint32_t p) { const std::string l10 = Slots(dir, "lb10"); return SAActivityCompleteByOtherSystem("127.0.0.1", p, "K", "U", "t5", 106, "t7", 1, "t9", l10.data(), 111, "t12", "t13"); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t7") + U32(1) + Str("t9") + U32(111) + Str("t12") + Str("t13"), {"lb10"}, 0},
      {96262, "SAActivityCompleteByEAI", [&](std::uint32_t p) {  return SAActivityCompleteByEAI("127.0.0.1", p, "K", "U", "t5", 106, "t7", "t8"); }, Str("K") + Str("U") + Str("t5") + U32(106) + Str("t7") + Str("t8"), {}, 0},
      {96501, "SAMultiCreateInstanceByWT", [&](std::uint32_t p) { const std::string f21 = Body(dir, "b21"); const std::string f22 = Body(dir, "b22"); const std::string l24 = Slots(dir, "lb24"); const std::string f25 = Body(dir, "b25"); const std::string l27 = Slots(dir, "lb27"); char o28[SA_VALUE_SIZE] = ""; return SAMultiCreateInstanceByWT("127.0.0.1", p, "K", "U", "t5", "t6", 107, "t8", 109, 110, "t11", "t12", 113, 114, 115, 116, 117, "t18", "t19", "t20", f21.c_str(), f22.c_str(), 1, l24.data(), f25.c_str(), 1, l27.data(), o28); }, Str("K") + Str("U") + Str("t5") + Str("t6") + U32(107) + Str("t8") + U32(109) + U32(110) + Str("t11") + Str("t12") + U32(113) + U32(114) + U32(115) + U32(116) + U32(117) + Str("t18") + Str("t19") + Str("t20") + U32(1) + U32(1) + U32(1) + U32(1) + U32(1), {"b21", "b22", "lb24", "b25", "lb27"}, 0},
      {96583, "SAMultiActivityCompleteByWT", [&](std::uint32_t p) { const std::string f8 = Body(dir, "b8"); const std::string f9 = Body(dir, "b9"); const std::string l11 = Slots(dir, "lb11"); const std::string f12 = Body(dir, "b12"); const std::string l14 = Slots(dir, "lb14"); return SAMultiActivityCompleteByWT("127.0.0.1", p, "K", "U", "t5", 106, 107, f8.c_str(), f9.c_str(), 1, l11.data(), f12.c_str(), 1, l14.data()); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107) + U32(1) + U32(1) + U32(1) + U32(1) + U32(1), {"b8", "b9", "lb11", "b12", "lb14"}, 0},
      {96584, "SAMultiSetDeadMarkActByWT", [&](std::uint32_t p) {  return SAMultiSetDeadMarkActByWT("127.0.0.1", p, "K", "U", "t5", 106, 107); }, Str("K") + Str("U") + Str("t5") + U32(106) + U32(107), {}, 0},
  };
  // Collects entry names, not codes, for the completeness check below. By code, the second 96230
  // entry could be dropped from the table without notice.
  std::set<std::string> seen;
  for (const Golden& c : cases) {
    // Adds the entry name to failures raised inside this round of the loop; without it the many
    // rows would fail at the same source lines with nothing to tell them apart.
    SCOPED_TRACE(c.name);
    seen.insert(c.name);
    // A new peer for each row, scripted with a single reply, keeps one row's traffic out of the
    // next. The second field is the number of file bodies that follow the message: SAAddApp needs
    // 3, SAGetServerTime 0.
    RecordingPeer peer({{kEmptyReply, static_cast<int>(c.bodies.size())}});
    // The call has to come before Requests() is read, since it produces the traffic that is
    // inspected below.
    EXPECT_EQ(c.call(peer.port()), c.rc);
    auto r = peer.Requests();
    // Exactly one request per call: an entry that sent twice, or returned its code without
    // sending, stops here. It is an ASSERT because r[0] is read next, and it ends the whole test,
    // so later rows are not run.
    ASSERT_EQ(r.size(), 1u);
    // Both sides are turned into hex so that a mismatch prints as readable text; the messages hold
    // binary numbers and lengths. Request joins the row's code and items into the full expected
    // message.
    EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(c.code, c.items)));
    // The golden comparison would already fail on a stray server id; this check names the cause
    // directly. It depends on rows passing the literal "UNSENT" for ids the command does not
    // carry.
    EXPECT_EQ(r[0].message.find("UNSENT"), std::string::npos);
    // Guards the indexing below: with fewer recorded bodies than expected, r[0].bodies[i] would
    // run past the end.
    ASSERT_EQ(r[0].bodies.size(), c.bodies.size());
    for (std::size_t i = 0; i < c.bodies.size(); ++i) {
      // Compared by position, so this also fixes the order of the bodies. For SAActivityComplete
      // the file "b9" has to come first and the slot's file "lb12" second.
      EXPECT_EQ(r[0].bodies[i].content, c.bodies[i]);
      // The transfer mode is recorded apart from the content, so a body sent in another mode would
      // still match by text. 2 is the mode expected here for request files, whether given as an
      // argument or in a slot.
      EXPECT_EQ(r[0].bodies[i].mode, 2u);
    }
  }
  // Every row of the two services has its entry here.
  for (const SACommandRow& row : SACommandTable()) {
    // Turned into a std::string so that it can be searched for '/' and looked up in the set by
    // value instead of by pointer.
    const std::string name = row.pszEntry;
    // Integer division keeps the leading digits: 55605 / 1000 is 55 and 96100 / 1000 is 96. Rows
    // of other code ranges are skipped and need no golden row in this table.
    if (row.ulCode / 1000 != 55 && row.ulCode / 1000 != 96) continue;
    // Rows whose entry text contains a slash are left out of the check, as such a text cannot
    // equal one of the single function names collected in seen.
    if (name.find('/') != std::string::npos) continue;
    // A new 55xxx or 96xxx row in the command table fails here until it gets a golden row above.
    // The one exempted name has two request forms on one code, which do not fit a single row, and
    // is covered by the next test.
    EXPECT_TRUE(seen.count(name) == 1 || name == "SAGetWorkitemsSetPaginationByFilter") << name;
  }
}

// The two forms of 55605 on one code: the total count sends the flag and the
// filter only and fills the total alone; the page form sends the rest and
// reads handle, three counts and the page file.
TEST(SACatalogue, WorkitemPaginationForms) {
  qztest::TempDir dir;
  RecordingPeer peer(
      {{U32(0) + PeerMessage(Str("U") + U32(42)), 0},
       {U32(0) + PeerMessage(Str("SUUUC") + Str("H1") + U32(1) + U32(5) + U32(10)) + PeerPlainFile("<page/>"), 0}});
  // The counts start at 9, a value that neither reply contains, so an output that was wrongly left
  // alone or wrongly written can be told from a correct one.
  unsigned long total = 0, cur = 9, pages = 9, recs = 9;
  char handle[SA_WITEM_HANDLE_SIZE] = "", file[SA_PATH_SIZE] = "";
  // Flag 1 asks for the total. The page arguments 10, 30, 88 and "I" are passed as well, to show
  // below that they do not reach the wire in this form.
  ASSERT_EQ(SAGetWorkitemsSetPaginationByFilter("127.0.0.1", peer.port(), "K", "U", 1, "<F/>", 10, 30, 88, "I", handle,
                                                &cur, &pages, &recs, file, &total),
            0u);
  // The first reply holds the single number 42, and it has to land in total and not in the first
  // of the page counts.
  EXPECT_EQ(total, 42u);
  // Still the starting 9: the total form leaves the page outputs alone even though valid pointers
  // were passed for them.
  EXPECT_EQ(cur, 9u);
  // Flag 0 asks for a page. The total pointer is null here, which this form accepts; the handle,
  // the three counts and the file path are filled from the second reply.
  ASSERT_EQ(SAGetWorkitemsSetPaginationByFilter("127.0.0.1", peer.port(), "K", "U", 0, "<F/>", 10, 30, 88, "I", handle,
                                                &cur, &pages, &recs, file, nullptr),
            0u);
  EXPECT_STREQ(handle, "H1");
  // The reply carries 1, 5 and 10, which make 16. If one or more of the three kept its starting 9
  // the sum would differ: 24, 14 or 15 for a single one, 27 for all three.
  EXPECT_EQ(cur + pages + recs, 16u);
  // The entry stored the received file itself and returned its path, so the content is checked
  // through that path.
  EXPECT_EQ(qztest::ReadFile(file), "<page/>");
  // The downloaded file is left to the caller, so the test removes it once its content has been
  // checked.
  unlink(file);
  auto r = peer.Requests();
  // Both calls must have reached the peer, one request each; the two lookups below index r[0] and
  // r[1].
  ASSERT_EQ(r.size(), 2u);
  // The message ends after the filter. Had the entry added 10, 30, 88 or "I" from the call, the
  // bytes would be longer than these.
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(55605, Str("K") + Str("U") + U32(1) + Str("<F/>"))));
  // The same code, now with flag 0 followed by the filter, the three numbers in argument order and
  // the closing text. The two messages part at the flag, which tells the two forms apart.
  EXPECT_EQ(qztest::Hex(r[1].message), qztest::Hex(Request(55605, Str("K") + Str("U") + U32(0) + Str("<F/>") + U32(10) +
                                                                      U32(30) + U32(88) + Str("I"))));
}

// Results also copied on the named acknowledgements: the entry hands them
// over and returns the acknowledgement. An error acknowledgement carries
// none and leaves every output as it was, "always" rows included.
TEST(SACatalogue, NamedAcknowledgementsAndErrors) {
  // One check-out or update entry whose result is a file path, with the acknowledgement on which
  // that result still has to be delivered. The shared signature of call lets the loop treat five
  // different entries alike.
  struct Case {
    const char* name;
    // Non-zero, yet expected both as the return value and together with a filled output. A caller
    // that takes a non-zero return to mean there is no result would miss the file.
    std::uint32_t ack;
    // A result message followed by one plain file. The custom attribute entry is answered with "Y"
    // where the other four use "C"; in either case the file ends up under the path the entry
    // returns.
    std::string reply;  // after the acknowledgement
    // Takes the port and the path buffer. The lambdas capture nothing, so the other arguments are
    // fixed and the same request can be made twice, first for the result and then for the error.
    std::function<std::uint32_t(std::uint32_t, char*)> call;
  } cases[] = {
      {"55161 held by another", 4030, PeerMessage(Str("C")) + PeerPlainFile("<holder/>"),
       [](std::uint32_t p, char* f) { return SACheckOutFolder("127.0.0.1", p, "K", "U", "S", 88, "I", 'O', 7, f); }},
      {"55170 conflicting", 5903, PeerMessage(Str("C")) + PeerPlainFile("<holder/>"),
       [](std::uint32_t p, char* f) { return SACheckOutOrgs("127.0.0.1", p, "K", "U", "S", 0, "D1", 88, "I", f); }},
      {"55878 published in part", 4092, PeerMessage(Str("C")) + PeerPlainFile("<holder/>"),
       [](std::uint32_t p, char* f) { return SAPublishObjects("127.0.0.1", p, "K", "U", "S", 3, nullptr, f); }},
      {"55856 templates in part", 4093, PeerMessage(Str("Y")) + PeerPlainFile("<holder/>"),
       [](std::uint32_t p, char* f) {
         // The four files are null and the slot count is 0 with a null buffer. This entry accepts
         // them as not given, unlike the required files that other entries refuse.
         return SAUpdateCustomAttributeTemplates("127.0.0.1", p, "K", "U", "S", "P", nullptr, nullptr, nullptr, nullptr,
                                                 0, nullptr, f);
       }},
      {"55733 login answer", 17103, PeerMessage(Str("C")) + PeerPlainFile("<holder/>"),
       [](std::uint32_t p, char* f) {
         return SAConnectDMServer("127.0.0.1", p, "K", "U", "10.0.0.1", 7000, "d", "pw", f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two replies for two calls: first the named acknowledgement with its result, then 4001 alone.
    // Swapping them would make the first call expect a result that is not there.
    RecordingPeer peer({{U32(c.ack) + c.reply, 0}, {U32(4001), 0}});
    char f[SA_PATH_SIZE] = "";
    // The acknowledgement must come back unchanged. It is an ASSERT because the path read next has
    // been filled only if this call delivered its result.
    ASSERT_EQ(c.call(peer.port(), f), c.ack);
    EXPECT_EQ(qztest::ReadFile(f), "<holder/>");
    unlink(f);
    // Replaces the path with a known text after the file has been removed, so the next check
    // proves that the buffer was not touched. The old path left in place could hide a rewrite.
    std::strcpy(f, "as it was");
    // The same arguments again, now answered by 4001 without a message: the code is passed through
    // and the buffer below must still hold its text, neither cleared nor filled.
    EXPECT_EQ(c.call(peer.port(), f), 4001u);
    EXPECT_STREQ(f, "as it was");
  }
  // Arrays on 5904: the items moved; an error keeps pointer and count.
  std::string rec(48, '\0');
  // The record is 48 zero bytes with an id at the very start, which is where szSvrID is read from
  // below. The zero byte after the five characters ends the text.
  std::memcpy(rec.data(), "SVR01", 5);
  // The replies serve three move entries in turn: 5904 with one record of 48 bytes, 0 with a count
  // of 0 and no block, and a bare 4001. The calls below have to keep this order.
  RecordingPeer peer({{U32(5904) + PeerMessage(Str("G") + U32(1) + U32(48) + rec), 0},
                      {U32(0) + PeerMessage(Str("G") + U32(0)), 0},
                      {U32(4001), 0}});
  // Starts as null so that a non-null value after the first call can only come from the entry.
  VY_PRJOBJ* moved = nullptr;
  unsigned long n = 0;
  // 5904 still brings the moved items, so the return value is non-zero while pointer and count are
  // filled. The null list with count 0 is accepted as input.
  ASSERT_EQ(SAMoveProcInstance("127.0.0.1", peer.port(), "K", "U", 1, "S", 5, nullptr, 0, &moved, &n), 5904u);
  // Count and pointer are both asserted before moved[0] is read; without that a missing result
  // would crash the test program instead of failing this test.
  ASSERT_EQ(n, 1u);
  ASSERT_NE(moved, nullptr);
  EXPECT_STREQ(moved[0].szSvrID, "SVR01");
  // A second pointer to the block, because the same variable is passed to the next two calls. It
  // proves that they left the pointer alone, and it is what gets freed at the end.
  VY_PRJOBJ* keep = moved;
  // A successful reply with count 0 does write the count but not the pointer. A caller reusing its
  // variables must therefore go by the count: here moved still points to the block of the earlier
  // call.
  EXPECT_EQ(SAMoveProcDef("127.0.0.1", peer.port(), "K", "U", 1, "S", 5, nullptr, 0, &moved, &n), 0u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(moved, keep);
  // Set to a value other than the 0 left by the call before, so that an untouched count can be
  // told from one written as 0.
  n = 7;
  // An error keeps both outputs, in contrast to the count-0 reply just before, which set n to 0.
  EXPECT_EQ(SAMoveGlobalVariable("127.0.0.1", peer.port(), "K", "U", 1, "S", 5, nullptr, 0, &moved, &n), 4001u);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(moved, keep);
  // The array belongs to the caller and is released once with VyFree. The calls that passed the
  // same variable afterwards neither freed nor replaced it, so this is its single release.
  VyFree(keep);
  // A block whose size disagrees with count times the record size is
  // refused (1102); nothing is allocated and the outputs stay.
  RecordingPeer bad({{U32(0) + PeerMessage(Str("G") + U32(2) + U32(48) + rec), 0}});
  // Set back to null because it still holds the address just freed. A value other than null after
  // the call would mean that a block had been handed out.
  moved = nullptr;
  n = 7;
  // The reply claims 2 records but a block of 48 bytes, where two records take 2 * 48 = 96. The
  // mismatch turns an acknowledgement of 0 into QZ_NET_SHORT_MESSAGE on the client side.
  EXPECT_EQ(SAMoveApp("127.0.0.1", bad.port(), "K", "U", 1, "S", 5, nullptr, 0, &moved, &n), QZ_NET_SHORT_MESSAGE);
  EXPECT_EQ(moved, nullptr);
  // The claimed count of 2 must not leak out: the size check has to come before either output is
  // written, or a caller would see 2 records with no block behind them.
  EXPECT_EQ(n, 7u);
  // "Always" rows with a reply of no results: outputs as they were.
  RecordingPeer other({{U32(4001), 0}, {U32(6007) + PeerMessage(Str("")), 0}});
  // An arbitrary starting value; neither reply contains 77, so finding it afterwards shows that
  // the entry wrote nothing.
  unsigned long result = 77;
  // The reply is the bare code 4001 with no result message after it, so there is nothing to copy
  // and the code is returned as it came.
  EXPECT_EQ(SATestExtServer("127.0.0.1", other.port(), "K", "U", "EDMS", "uri", "ip", 1, "u", "p", &result), 4001u);
  EXPECT_EQ(result, 77u);
  char holder[SA_ID_SIZE] = "before";
  // Here a message does follow the code, but its list of results is empty. That differs from a
  // missing message and must be read without error; the holder buffer still keeps its text.
  EXPECT_EQ(SACheckOutWitem("127.0.0.1", other.port(), "K", "U", "S", 1, 2, 3, holder), 6007u);
  EXPECT_STREQ(holder, "before");
}

// Typed results: check-out holders, the LDAP holder made a refusal, the
// participant sequence numbers of a reset, the relevant-data value and file
// (none, or one), a downloaded definition's two files under one name, the
// additional file of a work item's application data beside the first.
TEST(SACatalogue, TypedResults) {
  // Twelve replies for the twelve calls of this test, taken strictly in order. Adding, removing or
  // moving a call means changing this list at the same place, or the calls after it read results
  // meant for another entry. The second field is 1 for the two participant calls, which send one
  // file each.
  RecordingPeer peer({
      {U32(0) + PeerMessage(Str("S") + Str("QZLM000009")), 0},  // LDAP held by another
      {U32(0) + PeerMessage(Str("S") + Str("U")), 0},           // held by the caller
      {U32(0) + PeerMessage(Str("S") + Str("")), 0},            // free
      {U32(4001), 0},                                           // failed
      {U32(0) + PeerMessage(Str("A") + U32(2) + U32(8) + U32(3) + U32(4)), 1},
      {U32(0) + PeerMessage(Str("")), 1},
      {U32(0) + PeerMessage(Str("US") + U32('S') + Str("value")), 0},
      {U32(0) + PeerMessage(Str("UN") + U32(0)), 0},
      {U32(0) + PeerMessage(Str("UC") + U32(1)) + PeerPlainFile("data"), 0},
      {U32(0) + PeerMessage(Str("CC")) + PeerPlainFile("<wdl/>") + PeerPlainFile("<wgf/>"), 0},
      {U32(0) + PeerMessage(Str("SCC") + Str("QZLM000001")) + PeerPlainFile("app") + PeerPlainFile("extra"), 0},
      {U32(0) + PeerMessage(Str("S") + Str("QZLM0000011")), 0},  // 11 characters
  });
  // SA_ID_SIZE bytes hold ten characters and the terminator, which "QZLM000009" fills exactly. The
  // buffer is shared by several calls below, so its content carries over from one to the next.
  char holder[SA_ID_SIZE] = "";
  // The server acknowledges with 0, but the returned holder is neither empty nor the caller's own
  // "U". The entry turns that into QZ_ERROR_ALREADY_CHECKOUT and still hands over the holder's id.
  EXPECT_EQ(SACheckOutLDAP("127.0.0.1", peer.port(), "K", "U", "S", 'O', holder), QZ_ERROR_ALREADY_CHECKOUT);
  EXPECT_STREQ(holder, "QZLM000009");
  // The holder in this reply is "U", the same text the call passes as its user, so the object is
  // already held by the caller and this is no refusal.
  EXPECT_EQ(SACheckOutLDAP("127.0.0.1", peer.port(), "K", "U", "S", 'O', holder), 0u);
  // An empty holder means that nobody had the object checked out, which also counts as success.
  EXPECT_EQ(SACheckOutLDAP("127.0.0.1", peer.port(), "K", "U", "S", 'O', holder), 0u);
  // A failing acknowledgement is returned as it is; the comparison of holder and caller does not
  // replace it with the check-out error.
  EXPECT_EQ(SACheckOutLDAP("127.0.0.1", peer.port(), "K", "U", "S", 'O', holder), 4001u);

  qztest::TempDir dir;
  // One file serves both participant calls. It also supplies the single body the peer waits for
  // after each of their messages.
  const std::string rs = Body(dir, "prtcp");
  // The sequence array is allocated by the entry, so the test passes a null pointer to be filled
  // in.
  unsigned long n = 0, *seq = nullptr;
  // The reply's array is count 2, size 8 bytes, then 3 and 4, so each number takes four bytes on
  // the wire. The entry has to widen them into unsigned long elements instead of handing over the
  // raw block.
  ASSERT_EQ(SAResetParticipant("127.0.0.1", peer.port(), "K", "U", "S", 1, 2, rs.c_str(), &n, &seq), 0u);
  ASSERT_EQ(n, 2u);
  // 3 + 4 = 7. Reading the eight bytes as one wide number, or taking an element twice, would give
  // another sum.
  EXPECT_EQ(seq[0] + seq[1], 7u);
  // The array was allocated for the caller, who releases it with VyFree.
  VyFree(seq);
  // Uses the same command code as the reset but has no outputs: it is answered by a message with
  // an empty result list and has to report plain success.
  EXPECT_EQ(SAUpdateParticipant("127.0.0.1", peer.port(), "K", "U", "S", 1, 2, 3, 4, rs.c_str()), 0u);

  // The type is a single character and not a text, so it is passed by address and compared as a
  // character.
  char type = 0, value[SA_VALUE_SIZE] = "";
  // The type travels as a whole number, U32('S'), and is narrowed to one character; the value
  // follows as text. The two results land in separate outputs.
  ASSERT_EQ(SAGetRelevantDataValue("127.0.0.1", peer.port(), "K", "U", "S", 1, "P", "amount", "", &type, value), 0u);
  EXPECT_EQ(type, 'S');
  EXPECT_STREQ(value, "value");
  // Starts non-empty on purpose: the next reply says that there is no file, and an entry that
  // merely skipped the output would leave this text in place.
  char path[SA_PATH_SIZE] = "old";
  // The number 0 in the reply means that no file follows. The call still succeeds and empties the
  // path, which differs from an error, where outputs keep their content.
  ASSERT_EQ(SAGetRelevantDataFile("127.0.0.1", peer.port(), "K", "U", "S", 1, "P", "doc", "", path), 0u);
  EXPECT_STREQ(path, "");
  // The number 1 announces one file after the message. The path buffer, emptied by the call
  // before, now receives the name of the stored file.
  ASSERT_EQ(SAGetGlobalRelevantDataFile("127.0.0.1", peer.port(), "K", "U", "S", "doc", "", path), 0u);
  EXPECT_EQ(qztest::ReadFile(path), "data");
  // Removed here because the received file stays on disk for the caller.
  unlink(path);

  char xml[SA_PATH_SIZE] = "", flow[SA_PATH_SIZE] = "";
  // Two files arrive after the message and two paths are returned. The first file belongs to the
  // first output and the second to the second, which the content checks below confirm.
  ASSERT_EQ(SADownloadProcDef("127.0.0.1", peer.port(), "K", "U", "S", 10, 'O', 1, 0, xml, flow), 0u);
  // Copied into strings so that the endings can be cut and compared; the character buffers keep
  // the names for reading and removing the files.
  const std::string x = xml, f = flow;
  // Needed before size() - 4 is used: for a shorter path the unsigned subtraction would wrap
  // around and substr would throw.
  ASSERT_GT(x.size(), 4u);
  EXPECT_EQ(x.substr(x.size() - 4), ".wdl");
  // Both files share one base name and differ in the ending, for example a.wdl and a.wgf. Code
  // that derives one name from the other depends on this.
  EXPECT_EQ(f, x.substr(0, x.size() - 4) + ".wgf");
  EXPECT_EQ(qztest::ReadFile(xml), "<wdl/>");
  EXPECT_EQ(qztest::ReadFile(flow), "<wgf/>");
  unlink(xml);
  unlink(flow);

  char file[SA_PATH_SIZE] = "";
  // Two endings go in but a single path comes out. The entry names the first file with ".doc" and
  // puts the second beside it with ".pdf"; the caller has to work out the second name.
  ASSERT_EQ(SADownloadWitemAppData("127.0.0.1", peer.port(), "K", "U", 1, 1, "S", 1, 2, 3, 0, 'O', ".doc", ".pdf",
                                   holder, file),
            0u);
  // The buffer last held a result of the LDAP calls, so this also shows that the id was replaced
  // by the one in the new reply.
  EXPECT_STREQ(holder, "QZLM000001");
  const std::string first = file;
  // The ending is asserted first because the second name is made by replacing just these four
  // characters.
  ASSERT_EQ(first.substr(first.size() - 4), ".doc");
  // Repeats the naming rule from the caller's side: drop the four characters of ".doc" and append
  // ".pdf". If the entry chose an unrelated name for the second file, the read below would not
  // find its content.
  const std::string second = first.substr(0, first.size() - 4) + ".pdf";
  EXPECT_EQ(qztest::ReadFile(first), "app");
  EXPECT_EQ(qztest::ReadFile(second), "extra");
  unlink(first.c_str());
  // Both files have to be removed, including the one whose path was never returned.
  unlink(second.c_str());

  // An id that does not fit its 11 bytes is refused, never cut.
  std::strcpy(holder, "keep");
  // The reply's id has 11 characters, and with its terminator it needs 12 bytes where the buffer
  // has 11. The acknowledgement was 0, so the error comes from the client's own length check.
  EXPECT_EQ(SACheckOutProcDef("127.0.0.1", peer.port(), "K", "U", "S", 1, 'O', 'O', holder), QZ_NET_DATA_TOO_LONG);
  // The length is checked before anything is copied; a partial copy would have changed the first
  // characters of this text.
  EXPECT_STREQ(holder, "keep");
}

// Terminology: the count, the locales as a new text and the files' paths in
// a new buffer of 256-byte slots; count 0 gives a null slot buffer.
TEST(SACatalogue, TerminologyFilesInSlots) {
  // The first reply brings count 2, the list of locales and two files; the second brings count 0
  // with a locale text and no files. In the first the files come after the message, in the order
  // of the locales.
  RecordingPeer peer(
      {{U32(0) + PeerMessage(Str("USCC") + U32(2) + Str("ko,en") + "") + PeerPlainFile("ko") + PeerPlainFile("en"), 0},
       {U32(0) + PeerMessage(Str("US") + U32(0) + Str("ko")), 0}});
  char* locales = nullptr;
  // A marker that is not null and is never read through. A null start would look the same as a
  // buffer that was never assigned.
  char* paths = reinterpret_cast<char*>(1);
  unsigned long n = 0;
  // The outputs are two separate allocations, the text and the slot buffer, plus the count. The 1
  // before the locale is not part of the request, as the message check at the end shows.
  ASSERT_EQ(SADownloadTerminology("127.0.0.1", peer.port(), 1, "ko", &locales, &paths, &n), 0u);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(locales, "ko,en");
  // The buffer's start is itself the first path, since a slot holds an ended text and can be used
  // directly as a file name.
  EXPECT_EQ(qztest::ReadFile(paths), "ko");
  // Slot i begins at i * SA_PATH_ENTRY, so the second path is found 256 bytes on, however short
  // the first one is.
  EXPECT_EQ(qztest::ReadFile(paths + SA_PATH_ENTRY), "en");
  // The files go before the buffer is freed, because their names live in that buffer.
  unlink(paths);
  unlink(paths + SA_PATH_ENTRY);
  // One release covers all the slots; the paths are not separate allocations. The locale text is
  // its own allocation and is freed on its own.
  VyFree(paths);
  VyFree(locales);
  // Both pointers still hold the addresses just freed, so the checks below show that the entry
  // assigns them anew and does not read or release what they held.
  ASSERT_EQ(SADownloadTerminology("127.0.0.1", peer.port(), 1, "ko", &locales, &paths, &n), 0u);
  EXPECT_EQ(n, 0u);
  // Null is written explicitly for count 0. The variable held a non-null address before the call,
  // so an untouched output would fail here.
  EXPECT_EQ(paths, nullptr);
  EXPECT_STREQ(locales, "ko");
  // The text is allocated even when there are no files, so it has to be freed in this case too;
  // the null slot buffer needs nothing.
  VyFree(locales);
  auto r = peer.Requests();
  // The whole request is the locale text: no session key and no user come before it, unlike most
  // other commands in the table.
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(55818, Str("ko"))));
}

// Refused before any connect with 19000: a required file not given, a
// name or path slot not ended within its 256 bytes, a null output; null
// and empty texts send the same bytes.
TEST(SACatalogue, InputsCheckedBeforeConnecting) {
  // The two replies are for the two successful calls at the end. The refused calls before them
  // must not use one up, and the connection count checks exactly that.
  RecordingPeer peer({{kEmptyReply, 0}, {kEmptyReply, 0}});
  qztest::TempDir dir;
  const std::string rs = Body(dir, "rs");
  // A full slot of 'x' with no zero byte among its 256. It serves as a bad name slot and a bad
  // path slot; the entry has to stop looking at the slot's end.
  std::string open(SA_PATH_ENTRY, 'x');
  char id[SA_ID_SIZE];
  // Used as a result output in some calls and as a one-element number array in another, so that
  // the argument under test is the only wrong one.
  unsigned long v = 0;
  // The file is required here, so a null path is refused at once and not sent as "no file".
  EXPECT_EQ(SAUpdateMembers("127.0.0.1", peer.port(), "K", "U", nullptr), E_INVALIDARGUMENT);
  // An empty path counts as not given, the same as null; the entry does not try to open a file
  // with an empty name.
  EXPECT_EQ(SAUpdateMembers("127.0.0.1", peer.port(), "K", "U", ""), E_INVALIDARGUMENT);
  // The first file is valid and the second is missing. The refusal shows that the required files
  // are checked one by one and not just the first.
  EXPECT_EQ(SAAddUserSignFile("127.0.0.1", peer.port(), "K", "U", rs.c_str(), nullptr, &v), E_INVALIDARGUMENT);
  // Count 1 with a name slot that never ends. The required file is valid and the other list is
  // empty, so the slot alone causes the refusal.
  EXPECT_EQ(SAUpdateVistrel("127.0.0.1", peer.port(), "K", "U", "S", rs.c_str(), 1, open.data(), 0, nullptr, id),
            E_INVALIDARGUMENT);
  // Both lists are empty, which is accepted, so the refusal comes from the missing required file.
  EXPECT_EQ(SAUpdateVistrel("127.0.0.1", peer.port(), "K", "U", "S", nullptr, 0, nullptr, 0, nullptr, id),
            E_INVALIDARGUMENT);
  // The same unended slot, now used as a file path. It must be refused before the text is used as
  // a file name, which would run past the slot.
  EXPECT_EQ(SAUpdateAttachments("127.0.0.1", peer.port(), "K", "U", 1, 1, "S", 1, 2, rs.c_str(), 1, &v, open.data()),
            E_INVALIDARGUMENT);
  // Count 1 promises one number and one slot, but both pointers are null. A null list is accepted
  // with count 0 only, as the move calls show.
  EXPECT_EQ(SAUpdateAttachments("127.0.0.1", peer.port(), "K", "U", 1, 1, "S", 1, 2, rs.c_str(), 1, nullptr, nullptr),
            E_INVALIDARGUMENT);
  // The inputs are fine but there is nowhere to put the result. This is refused up front, before
  // the server has done any work whose answer would be lost.
  EXPECT_EQ(SAGetServerTime("127.0.0.1", peer.port(), "K", "U", nullptr), E_INVALIDARGUMENT);
  // For an array result both the pointer and the count are needed; here the count is given and the
  // pointer output is null.
  EXPECT_EQ(SAMoveProcInstance("127.0.0.1", peer.port(), "K", "U", 1, "S", 5, nullptr, 0, nullptr, &v),
            E_INVALIDARGUMENT);
  // Must stand before the two good calls below, which do connect. It covers the refusals above in
  // one go: none of them opened a connection.
  EXPECT_EQ(peer.Connections(), 0);
  char* text = nullptr;
  // Null texts are not an error for these two arguments, in contrast to the required files above;
  // the entry goes ahead and sends them.
  EXPECT_EQ(SAGetInfo("127.0.0.1", peer.port(), "K", "U", nullptr, nullptr, &text), 0u);
  // The same call with empty texts in place of null ones. The peer's second reply answers it.
  EXPECT_EQ(SAGetInfo("127.0.0.1", peer.port(), "K", "U", "", "", &text), 0u);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  // The server cannot tell a null text from an empty one, so callers must not give the two
  // different meanings.
  EXPECT_EQ(r[0].message, r[1].message);
  // Fixes the form of an absent text as a plain U32(0). Equality of the two messages alone would
  // also hold if both had left the items out.
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(55980, Str("K") + Str("U") + U32(0) + U32(0))));
}

// 96174 writes its failure lines on standard output with the server and
// the code only; the session key never shows.
TEST(SACatalogue, WorkitemInfoFailureLines) {
  qztest::TempDir dir;
  // The path is made in the parent so that it can read the file after the child, which writes it,
  // has ended.
  const std::string out = dir.file("stdout.txt");
  // Run in a child process because descriptor 1 is redirected for good. In this process the
  // redirection would swallow the test program's own output. The child's exit status, 0 when its
  // checks hold, is the only thing compared here.
  EXPECT_EQ(qztest::RunInChild([&] {
              // Opened before the peer and the calls, so that everything they print goes to the
              // file. O_TRUNC makes sure that no earlier content takes part in the searches below.
              const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
              ::dup2(fd, 1);
              // Created inside the child, where the calls are made. One reply is enough, because
              // the second call has no server address and fails before it connects.
              RecordingPeer peer({{U32(4001), 0}});
              // Seven path buffers, one for each output of the entry. Only the first is given a
              // content and compared; the others just have to be valid addresses.
              char a[SA_PATH_SIZE], b[SA_PATH_SIZE], c[SA_PATH_SIZE], d[SA_PATH_SIZE], e[SA_PATH_SIZE], f[SA_PATH_SIZE],
                  g[SA_PATH_SIZE];
              // Marks the first output, so that the child can see whether either of the two
              // failures wrote to it.
              std::strcpy(a, "as it was");
              // The first failure comes from the server: the request goes out and the peer answers
              // 4001, which is returned and printed.
              const std::uint32_t rc =
                  SAGetWorkitemInfoEx("127.0.0.1", peer.port(), "SECRETKEY", "U", 1, 2, 0, 0, a, b, c, d, e, f, g);
              // The second failure comes from the client: a null server address is refused with
              // E_NO_SERVER_ADDRESS. The port 7 is never connected to and just appears in the
              // printed line.
              const std::uint32_t none =
                  SAGetWorkitemInfoEx(nullptr, 7, "SECRETKEY", "U", 1, 2, 0, 0, a, b, c, d, e, f, g);
              // Standard output is fully buffered when it goes to a file, and std::_Exit does not
              // flush it. Without this the lines could be missing from the file.
              std::fflush(stdout);
              // Results are reported through the exit status, since a failed expectation in the
              // child would not reach the parent's test result. 3 marks a wrong return code or a
              // changed output buffer.
              if (rc != 4001 || none != E_NO_SERVER_ADDRESS || std::strcmp(a, "as it was") != 0) std::_Exit(3);
            }),
            0);
  // Read after RunInChild has returned, when the child has finished writing.
  const std::string text = qztest::ReadFile(out);
  // The line names the entry, the failing step and the code, and ends with a newline; the text is
  // searched, so other output around it does no harm. The file's content is printed when the line
  // is missing.
  EXPECT_NE(text.find("SAGetWorkitemInfoEx, sendAndRecv() = 4001\n"), std::string::npos) << text;
  // A null address is printed as NIL instead of being passed on as a text. The port follows it,
  // and 19201 is the code the call returned as E_NO_SERVER_ADDRESS.
  EXPECT_NE(text.find("SAGetWorkitemInfoEx, setConnInfo(NIL,7) = 19201\n"), std::string::npos) << text;
  // Covers the output of both calls, since the two were given the same session key. A change to
  // the wording of these lines must keep the key out of them.
  EXPECT_EQ(text.find("SECRETKEY"), std::string::npos);
}

}  // namespace
