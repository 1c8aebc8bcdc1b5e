// The readers of activity-application documents and the transition-action
// list on golden documents: each document read into its structure and the
// fields compared as a table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/emisc.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/engine_testing.h"
#include "server/engine/data/xml_codec.h"
#include "server/support/file_store.h"
#include "support/qztest.h"

namespace {

namespace fs = std::filesystem;

using Fields = std::map<std::string, std::string>;

std::string Golden(const std::string& name) { return qztest::SourceDir() + "/tests/golden/xml/" + name; }

// Turns a null pointer into the visible text "<null>", so a field the reader left unset differs
// from an empty string in the tables, and no std::string is built from null.
std::string T(const char* s) { return s != nullptr ? s : "<null>"; }

// Reads a document by file: the buffer holds the path, and the second argument 1 makes XMLParse
// take it as one, whereas ParseText passes 0 with the document text itself. A failed ASSERT_EQ
// leaves only this helper, so the calling test still goes on with its next line.
void Parse(CEXMLFc& x, const std::string& golden) {
  std::string path = Golden(golden);
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  ASSERT_EQ(x.XMLParse(buf.data(), 1), 0u) << golden;
}

// Hands the parse code back instead of asserting on it, so that a caller's own ASSERT_EQ can end
// the test. The copy gives XMLParse a writable buffer closed by a terminator.
std::uint32_t ParseText(CEXMLFc& x, const std::string& text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  return x.XMLParse(buf.data(), 0);
}

TEST(XmlReaders, MailSettings) {
  CEXMLFc x;
  Parse(x, "act_mail.xml");
  // Zeroed first, so that "<null>" in the table below means the reader supplied no text, as with
  // CC and App.
  VY_MAILDATA mail{};
  ASSERT_EQ(x.FillDataToMailData("Mail", &mail), 0u);
  const Fields got = {{"To", T(mail.szTo)},           {"CC", T(mail.szCC)},
                      {"RA", T(mail.szReturnAddr)},   {"Send", T(mail.szSender)},
                      {"Title", T(mail.szSubject)},   {"Body", T(mail.szBody)},
                      {"App", T(mail.szApplication)}, {"SendAttach", T(mail.szSendAttach)},
                      {"SendCmnt", T(mail.szSendCmnt)}, {"SkipEmptyAddr", T(mail.szSkipEmptyAddr)}};
  // The mail body keeps its "<BR>" as it stands; the SQL statement, script and queue message of
  // the tests below come out with "\r\n" instead.
  const Fields want = {{"To", "ops@example.com;lead@example.com"},
                       {"CC", "<null>"},
                       {"RA", "noreply@example.com"},
                       {"Send", "Workflow"},
                       {"Title", "Second title"},
                       {"Body", "Dear team,<BR>please approve."},
                       {"App", "<null>"},
                       {"SendAttach", "T"},
                       {"SendCmnt", "F"},
                       {"SkipEmptyAddr", "T"}};
  EXPECT_EQ(got, want);
  // The strings are released before the same struct goes into the next call, which looks for an
  // element the document does not have.
  uFreeVyMailData(&mail);
  EXPECT_EQ(x.FillDataToMailData("NoMail", &mail), QZ_ERROR_NO_DATA);
}

TEST(XmlReaders, SqlSettingsCutToTheirBuffers) {
  CEXMLFc x;
  Parse(x, "act_sql.xml");
  char alias[129];
  // Every byte is set, the last one too, so the comparison below holds only if the reader writes
  // the terminator itself: 128 characters and a zero at index 128 fill the 129 bytes.
  std::memset(alias, 'x', sizeof alias);
  char code[101] = "", msg[101] = "";
  char* stmt = nullptr;
  ASSERT_EQ(x.FillDataToSqlData("Sql", alias, &stmt, code, msg), 0u);
  const std::string full = "ALIAS_0123456789_0123456789_0123456789_0123456789_0123456789_0123456789_0123456789_"
                           "0123456789_0123456789_0123456789_0123456789_01234";
  // Guards the test data: with a value of 128 characters or fewer, nothing would be cut and the
  // next comparison would prove nothing about the limit.
  ASSERT_GT(full.size(), 128u);
  EXPECT_EQ(std::string(alias), full.substr(0, 128));
  EXPECT_EQ(T(stmt), "update orders set state = 'A'\r\n/");
  EXPECT_STREQ(code, "3");
  EXPECT_STREQ(msg, "4");
  // The statement has no fixed size, so the reader allocates it and the caller frees it, unlike
  // alias, code and msg, which are the caller's own arrays.
  VyFree(stmt);
}

TEST(XmlReaders, SubProcessSettingsIntoTheCreationRequest) {
  // The flag decides only whether Urgent is taken from the document. With 0 the document's "T"
  // replaces the preset 'F'; with 1 the 'F' stays. All other fields come out the same in both
  // rounds.
  for (UWORD skip : {0, 1}) {
    SCOPED_TRACE(skip);
    CEXMLFc x;
    Parse(x, "act_subproc.xml");
    VY_INSTDATA inst{};
    inst.bUrgent = 'F';
    // This id and the creator below stand for what a caller has already put into the request. The
    // reader must leave them alone, which the "untouched" entry checks as "77/0000000041".
    inst.ulDefOrgProcDefID = 77;
    std::strcpy(inst.szCreator, "0000000041");
    // Room for an id of ten digits, such as "0000002002", and its terminator.
    char virtualSvr[11] = "";
    ASSERT_EQ(x.FillDataToInstData("SubProc", &inst, virtualSvr, skip), 0u);
    const Fields got = {{"Name", inst.szProcName},
                        {"Urgent", std::string(1, inst.bUrgent)},
                        {"PasswdFlag", std::string(1, inst.bPasswdFlag)},
                        {"InstFldrID", std::to_string(inst.ulInstFldrID)},
                        {"ArchiveFldrID", std::to_string(inst.ulArchiveFldrID)},
                        {"Dscpt", inst.szDesc},
                        {"MyVirtualSvrID", virtualSvr},
                        {"StartActName", inst.szStartActName},
                        {"untouched", std::to_string(inst.ulDefOrgProcDefID) + "/" + inst.szCreator}};
    const Fields want = {{"Name", "Child order"},
                         {"Urgent", skip != 0 ? "F" : "T"},
                         {"PasswdFlag", "T"},
                         {"InstFldrID", "41"},
                         {"ArchiveFldrID", "42"},
                         {"Dscpt", "first line\r\nsecond line"},
                         {"MyVirtualSvrID", "0000002002"},
                         {"StartActName", "Begin"},
                         {"untouched", "77/0000000041"}};
    EXPECT_EQ(got, want);
    // Without a buffer the virtual server id is not written.
    EXPECT_EQ(x.FillDataToInstData("SubProc", &inst, nullptr, skip), 0u);
  }
}

// One codec object serves four documents in turn, each Parse replacing the one before. The readers
// fill structs of separately allocated strings, which the test releases one by one before it goes
// on to the next document.
TEST(XmlReaders, ScriptQueueExternalAndWorkflowInterfaces) {
  CEXMLFc x;
  Parse(x, "act_script.xml");
  VY_SSCRIPT script{};
  ASSERT_EQ(x.FillDataToScriptData("Script", &script), 0u);
  EXPECT_EQ((Fields{{"Script", T(script.pszScript)}, {"Import", T(script.pszImport)}, {"Function", T(script.pszFunction)}}),
            (Fields{{"Script", "if (amount > 100)\r\n  return true;"},
                    {"Import", "java.util.*\r\njava.io.*"},
                    {"Function", "check"}}));
  for (char* p : {script.pszScript, script.pszImport, script.pszFunction}) VyFree(p);

  Parse(x, "act_qinterface.xml");
  VY_QIF q{};
  ASSERT_EQ(x.FillDataToQInterfaceData("QInterface", &q), 0u);
  EXPECT_EQ((Fields{{"QName", T(q.szQName)},
                    {"ErrQName", T(q.szErrQName)},
                    {"InOutType", T(q.szInOutType)},
                    {"MsgType", T(q.szMsgType)},
                    {"Msg", T(q.szMsg)}}),
            (Fields{{"QName", "ORDERS.IN"},
                    {"ErrQName", "ORDERS.ERR"},
                    {"InOutType", "O"},
                    {"MsgType", "V"},
                    {"Msg", "header\r\nbody"}}));
  for (char* p : {q.szQName, q.szErrQName, q.szInOutType, q.szMsgType, q.szMsg}) VyFree(p);

  Parse(x, "act_eai.xml");
  VY_EAIIF eai{};
  ASSERT_EQ(x.FillDataToEAIInterfaceData("EAIInterface", &eai), 0u);
  // Parameters keeps its "<BR>", so this reader must not turn it into a line break.
  EXPECT_EQ((Fields{{"ServerName", T(eai.szServerName)},
                    {"ServiceName", T(eai.szServiceName)},
                    {"Callback", T(eai.szCallbackAddr)},
                    {"Parameters", T(eai.szParameters)}}),
            (Fields{{"ServerName", "eai01"},
                    {"ServiceName", "CreditCheck"},
                    {"Callback", "http://callback.example.com/cb"},
                    {"Parameters", "customer=$$Variable(customer)<BR>"}}));
  for (char* p : {eai.szServerName, eai.szServiceName, eai.szCallbackAddr, eai.szParameters}) VyFree(p);

  Parse(x, "act_wfinterface.xml");
  VY_WFIF wf{};
  ASSERT_EQ(x.FillDataToWFInterfaceData("WFInterface", &wf), 0u);
  EXPECT_EQ((Fields{{"URI", T(wf.szURI)}, {"RequestMsg", T(wf.szRequestMsg)}, {"Keys", T(wf.szKeys)}}),
            (Fields{{"URI", "http://partner.example.com/wf"}, {"RequestMsg", "start\r\nnow"}, {"Keys", "order,customer"}}));
  for (char* p : {wf.szURI, wf.szRequestMsg, wf.szKeys}) VyFree(p);
}

TEST(XmlReaders, WebServiceEndpointActionAndTemplate) {
  CEXMLFc x;
  Parse(x, "act_webservice.xml");
  char *url = nullptr, *action = nullptr, *msg = nullptr;
  ASSERT_EQ(x.FillDataToWebService("webservice", &url, &action, &msg), 0u);
  EXPECT_EQ(T(url), "http://svc.example.com/credit");
  EXPECT_EQ(T(action), "urn:credit#check");
  // The envelope comes back as plain text with its markup intact, not as parsed elements.
  EXPECT_EQ(T(msg),
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><check><customer/>"
            "</check></soap:Body></soap:Envelope>");
  for (char* p : {url, action, msg}) VyFree(p);
  // No template element; a template without CDATA leaves the message.
  url = action = msg = nullptr;
  ASSERT_EQ(ParseText(x, "<a><webservice endpointurl=\"u\"/></a>"), 0u);
  // A missing template is an error even though the endpoint is there. The url is released
  // afterwards all the same, since it may have been filled before the template was looked for.
  EXPECT_EQ(x.FillDataToWebService("webservice", &url, &action, &msg), QZ_ERROR_NO_DATA);
  VyFree(url);
  url = nullptr;
  ASSERT_EQ(ParseText(x, "<a><webservice endpointurl=\"u\"/><template>plain</template></a>"), 0u);
  EXPECT_EQ(x.FillDataToWebService("webservice", &url, &action, &msg), 0u);
  // Plain text in the template is not an error: the call succeeds and the message pointer stays
  // null, so a caller has to check the pointer as well as the code.
  EXPECT_EQ(msg, nullptr);
  VyFree(url);
}

// The blank record set of the participants of an instance.
void WriteBlankPrtcp() {
  const std::vector<std::string> cols = {"svrid", "procid", "actseq", "prtcpseq", "kind", "type", "prtcp"};
  CDRecordSet rs(qzeng_test::TextStructure(cols, 20).c_str());
  char saved[257] = "";
  // Saves a set that has columns but no rows; the name of the written file comes back in saved.
  ASSERT_EQ(rs.Save(saved), 0u);
  char blank[QZ_PATH_BUFFER_SIZE] = "";
  GetBlankRSFileName("prtcp", blank);
  // The directory has to exist before the move, because rename does not create one.
  fs::create_directories(fs::path(blank).parent_path());
  fs::rename(saved, blank);
}

TEST(XmlReaders, TransitionActionsWithTheirParticipants) {
  // Has to come before the list is read, so that the blank set for participant rows is already in
  // place.
  WriteBlankPrtcp();
  CEXMLFc x;
  Parse(x, "transaction.xml");
  VY_CONNDATA id{};
  std::strcpy(id.szSvrID, "0000001001");
  CEMisc misc(&id);
  VY_TR_ACTION* actions = nullptr;
  ULONG count = 0;
  // 900 is the process id: it returns as the key "ProcID=900" of the last two actions and as
  // procid in the participant rows.
  ASSERT_EQ(x.GetTransActionList(&misc, 900, &actions, &count), 0u);
  ASSERT_EQ(count, 4u);
  std::vector<std::string> got;
  for (ULONG i = 0; i < count; ++i) {
    const VY_TR_ACTION& a = actions[i];
    // One action becomes one line: order, table code, file flag, key=value, type, operator,
    // field=value, auxiliary value, and whether participant rows hang on it.
    got.push_back(std::to_string(a.uwOrder) + "|" + std::to_string(a.uwDB_ID) + "|" + std::to_string(a.uwIsFileData1) +
                  "|" + T(a.pszPKName) + "=" + T(a.pszPKValue) + "|" + a.vyFValue.szType + "|" +
                  a.vyFValue.szOperator + "|" + T(a.vyFValue.pszName) + "=" + T(a.vyFValue.pszValue) + "|" +
                  T(a.vyFValue.pszAuxValue) + "|" + (a.vyFValue.lpcEDataPrtcp != nullptr ? "rows" : "none"));
  }
  // The list is not sorted by order number, as 2 stands before 1. The last action has an empty
  // value rather than a null one, which would show as "<null>".
  EXPECT_EQ(got, (std::vector<std::string>{
                     "2|405|1|ActSeq=3|X|=!|DSCPT=first\r\nsecond|<null>|rows",
                     "1|450|0|RlvntDataSeq=5|N|+=|Value=10|<null>|none",
                     "3|400|0|ProcID=900|S|=|SubOrgProcDefID=4711|<null>|none",
                     "4|400|0|ProcID=900|S|=|Urgent=|<null>|none",
                 }));
  // Two added participant rows, each with this server and the process.
  CEData* rows = actions[0].vyFValue.lpcEDataPrtcp;
  CDRecordSet* rs = rows->GetDRecordSet();
  // Mode 0 shows the rows whatever their edit status, so the count and the walk below leave none
  // out.
  rs->SetNavigateMode(0);
  ASSERT_EQ(rs->GetRecordCount(), 2u);
  std::vector<std::string> prtcps;
  ASSERT_EQ(rs->MoveFirst(), 0u);
  while (!rs->GetEOF()) {
    auto v = [&](const char* f) { return T(rs->GetFields()->GetItem(f)->GetValue()); };
    // The number before the colon is the row's edit status; the two rows differ in it, 2 and 1.
    prtcps.push_back(std::to_string(static_cast<int>(rs->GetCurrentStatus())) + ":" + v("svrid") + "," + v("procid") +
                     "," + v("actseq") + "," + v("prtcpseq") + "," + v("type") + "," + v("prtcp"));
    rs->MoveNext();
  }
  EXPECT_EQ(prtcps, (std::vector<std::string>{"2:0000001001,900,3,1,U,0000000042", "1:0000001001,900,3,2,D,0000000077"}));
  // The rows and rs pointers above were taken from the first action, so they are not to be used
  // after this call.
  qzeng::data::FreeTransActionList(actions, count);

  // An object element the flow does not change stops the list; what was
  // read before stays.
  ASSERT_EQ(ParseText(x, "<l><TransAction Order=\"1\"><Act ActSeq=\"1\"><Name>n</Name></Act></TransAction>"
                         "<TransAction Order=\"2\"><Witem WitemSeq=\"1\"/></TransAction>"
                         "<TransAction Order=\"3\"><Act ActSeq=\"2\"/></TransAction></l>"),
            0u);
  actions = nullptr;
  count = 0;
  // The second action holds a Witem element, which ends the reading with an error. The third is
  // not read although its Act element is of a known kind, and the first is still handed over, so
  // the caller must free the list even after this code.
  EXPECT_EQ(x.GetTransActionList(&misc, 900, &actions, &count), QZ_ERROR_INVALID_CASE_TAG);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(T(actions[0].vyFValue.pszName), "Name");
  qzeng::data::FreeTransActionList(actions, count);
  ASSERT_EQ(ParseText(x, "<l/>"), 0u);
  // A document without a single TransAction element is reported as no data, not as success with an
  // empty list.
  EXPECT_EQ(x.GetTransActionList(&misc, 900, &actions, &count), QZ_ERROR_NO_DATA);
}

}  // namespace
