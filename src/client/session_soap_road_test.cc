// The SOAP forms of work items, activities, forwarded engine requests,
// instances and variables against a recording peer: every row's method,
// message types and parameter names in order as one table; golden request
// envelopes of the completion (every kind present, every optional one
// empty), the rejection and the forwarded dump file; replies missing a
// result element, a file reference or a part; fault codes under the rules
// delivered and success; an upload whose file is missing; the operations
// answered without traffic; received files left to the caller and nothing
// else left in the client temporary directory.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/dispatcher/sa_settings.h"
#include "client/session.h"
#include "client/session_catalogue.h"
#include "client/session_soap.h"
#include "client/soap_message.h"
#include "common/net/http_testing.h"
#include "common/net/qzcomp.h"
#include "common/net/wire_transfer_params.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"
#include "support/soap_test_messages.h"

namespace {

using namespace qztest::soap;

// The method and its parameter names in order, "Method(A, B)"; a MIME body
// is marked "MIME " and a request for a MIME reply "/MIME".
std::string Shape(const std::string& request) {
  // BodyOf drops what comes ahead of the HTTP body, so every position below counts from the body's
  // first byte.
  const std::string body = BodyOf(request);
  // The compare is anchored at offset 0 over the 12 characters of "MIME-Version", so the same word
  // deeper in an envelope does not mark the body, and a body shorter than that compares unequal
  // instead of throwing.
  std::string out = body.compare(0, 12, "MIME-Version") == 0 ? "MIME " : "";
  std::size_t at = body.find("<SOAP-ENV:Body>");
  // This text equals no expected shape, so a body without an envelope fails its case with a
  // readable difference and the offsets below are never computed from npos.
  if (at == std::string::npos) return "<no body>";
  // The attribute is written ahead of the SOAP body element, as the golden dump envelope shows, so
  // the search has to cover the whole text and cannot start at the position just found.
  const bool mimeReply = body.find("responsetype=\"MIME\"") != std::string::npos;
  // Fifteen is the length of "<SOAP-ENV:Body>". The position must now be the "<" of the method
  // element, so no white space may stand between the two. For "<SOAP-ENV:Body><TavikGetComments>"
  // the name is then cut out between "<" and ">" as "TavikGetComments".
  at += 15;
  const std::size_t nameEnd = body.find('>', at);
  const std::string method = body.substr(at + 1, nameEnd - at - 1);
  out += method + (mimeReply ? "/MIME" : "") + "(";
  // The walk ends at this exact tag, which is why the method element must carry no attributes: its
  // name is reused here just as it was cut out.
  const std::string close = "</" + method + ">";
  std::size_t p = nameEnd + 1;
  bool first = true;
  // Each round starts with p on the "<" of one direct child of the method element. The length test
  // ends the walk when p reaches the end of a body that lacks the closing tag.
  while (body.compare(p, close.size(), close) != 0 && p < body.size()) {
    // A name ends at one of three characters, which covers the three forms a parameter takes:
    // "<ServerID>", "<ApplicationFiles/>" and "<SignFilePath href=...>".
    std::size_t e = p + 1;
    while (e < body.size() && body[e] != '>' && body[e] != '/' && body[e] != ' ') ++e;
    const std::string name = body.substr(p + 1, e - p - 1);
    out += (first ? "" : ", ") + name;
    first = false;
    // The first ">" after p closes the opening tag, on the condition that no attribute value holds
    // that character. A "/" just before it means the element has no content, as with an empty
    // parameter or a single file given by reference.
    const std::size_t gt = body.find('>', p);
    if (body[gt - 1] == '/') {
      p = gt + 1;
    } else {
      const std::string end = "</" + name + ">";
      // A filled element is skipped as a whole, so the MIMEFile children of a file list and the
      // markup inside a CDATA section are not taken for parameters. This relies on the value not
      // containing the closing tag of its own parameter. The search starts at gt, behind the
      // opening tag.
      p = body.find(end, gt) + end.size();
    }
  }
  return out + ")";
}

// The parts after the envelope of a MIME body: content id and uncompressed
// bytes; the envelope's length into *envelopeEnd.
std::vector<std::pair<std::string, std::string>> Parts(const std::string& body, std::size_t envelopeEnd) {
  std::size_t at = envelopeEnd;
  // The offset given must be the first byte after the envelope; the tests make sure of that by
  // asserting that the body starts with the expected envelope and then passing its size. MimeParts
  // moves "at" on to where its reading stopped.
  auto parts = MimeParts(body, envelopeEnd, &at);
  // What is left must be the closing boundary and not one byte more. Otherwise the rest is
  // appended as an extra pair, so a comparison with the expected parts also fails on a bad or
  // missing end of the body, and shows the bytes in question.
  if (body.substr(at) != "\r\n\r\n--" + kB + "--") parts.emplace_back("<tail>", body.substr(at));
  return parts;
}

// Every row of the work-item, activity, forwarding, instance and variable
// operations: its method, its types and its parameter names in order.
TEST(SoapRoad, EveryRowsMethodTypesAndParameterNames) {
  // The temporary directory variable, the URI and the protocol are settings of the whole process,
  // so each test body runs in a child and does not pass them on to the next test.
  EXPECT_EQ(qztest::RunInChild([] {
    qztest::TempDir dir;
    ::setenv("CORVANE_CLIENT_TEMP", dir.file("ctmp").c_str(), 1);
    // Every request gets the same plain reply without a result element, including the rows that
    // ask for a MIME reply. Only the request is examined here, and each operation still has to
    // return 0 on such a reply.
    httptest::HttpPeer peer([](const std::string&) { return httptest::Reply{Reply("<R/>")}; });
    SetURI(peer.url("/soap").c_str());
    CQZSessionSOAP soap;
    const char* S = "<S/>";
    // The out values start as null because both texts are freed after every case, including the
    // many cases whose operation takes no out text.
    char* t = nullptr;
    char* u = nullptr;
    long n = 0;
    // The operation name serves twice, as the trace text and as the key of the row lookup. The
    // calls capture the locals above by reference, so they may run only inside this block.
    struct Case {
      const char* op;
      std::function<long()> call;
      const char* shape;
    };
    // Optional arguments are mostly null here, and their parameters must still appear in their
    // places: a row sends all its elements whatever the caller leaves out. The MIME mark likewise
    // appears where every file argument is null, so the form of the body belongs to the row and
    // not to the arguments. A new parameter has to be added to its shape at the position where it
    // is sent.
    const std::vector<Case> cases = {
        {"GetWorkitems", [&] { return soap.GetWorkitems(S, "<F/>", &t); },
         "TavikGetWorkitems(SessionInfoXML, FilterXML)"},
        {"GetWorkitemResponses", [&] { return soap.GetWorkitemResponses(S, "S1", 1, 2, &t); },
         "TavikGetWorkitemResponses(SessionInfoXML, ServerID, ProcessID, WorkitemSequence)"},
        {"ForwardWorkitem", [&] { return soap.ForwardWorkitem(S, "S1", 1, 2, 3, "S2", "U"); },
         "TavikForwardWorkitem(SessionInfoXML, ServerID, ProcessID, ActivitySequence, WorkitemSequence, "
         "UserServerID, UserID)"},
        {"CheckInWorkitem", [&] { return soap.CheckInWorkitem(S, "S1", 1, 2); },
         "TavikCheckInWorkitem(SessionInfoXML, ServerID, ProcessID, WorkitemSequence)"},
        {"GetWorkitemCheckOutUser", [&] { return soap.GetWorkitemCheckOutUser(S, "S1", 1, 2, &t); },
         "TavikGetWorkitemCheckOutUser(SessionInfoXML, ServerID, ProcessID, WorkitemSequence)"},
        {"UpdateWorkitemStartDate", [&] { return soap.UpdateWorkitemStartDate(S, "S1", 1, 2, 3); },
         "TavikUpdateWorkitemStartDate(SessionInfoXML, ServerID, ProcessID, ActivitySequence, WorkitemSequence)"},
        {"RejectWorkitem",
         [&] { return soap.RejectWorkitem(S, "S1", 1, 2, 3, nullptr, nullptr, nullptr, nullptr, nullptr); },
         "MIME TavikRejectWorkitem(SessionInfoXML, ServerID, ProcessID, ActivitySequence, WorkitemSequence, "
         "ApplicationXML, ApplicationFiles, AttachXML, AttachFiles, CommentXML)"},
        {"RecallWorkitem", [&] { return soap.RecallWorkitem(S, "S1", 1, 2, 3); },
         "TavikRecallWorkitem(SessionInfoXML, ServerID, ProcessID, ActivitySequence, WorkitemSequence)"},
        {"RecoverWorkitem", [&] { return soap.RecoverWorkitem(S, 1, 2, 3); },
         "TavikRecoverWorkitem(SessionInfoXML, ProcessID, WorkitemSequence, WorkitemAppSequence)"},
        {"CompleteWorkitemBySync",
         [&] {
           // The numbers 1, 2, 3, 4 are process, activity, work item and response, followed by
           // completed 1 and priority 0. The ten nulls stand for ApplicationXML through
           // VariableFileNames.
           return soap.CompleteWorkitemBySync(S, "S1", 1, 2, 3, 4, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         "MIME TavikCompleteWorkitemBySync(SessionInfoXML, ServerID, ProcessID, ActivitySequence, "
         "WorkitemSequence, ResponseID, Completed, Priority, ApplicationXML, ApplicationFiles, AttachXML, "
         "AttachFiles, XMLSubProcInfoFile, SignFilePath, CommentXML, SQLParameters, VariablesXML, "
         "VariableFileNames)"},
        {"DownloadSign", [&] { return soap.DownloadSign(S, "S1", 1, 2, &t); },
         "TavikDownloadSign/MIME(SessionInfoXML, ServerID, ProcessID, ID)"},
        {"DownloadAttachment", [&] { return soap.DownloadAttachment(S, "S1", 1, 2, ".txt", &t); },
         "TavikDownloadAttachment/MIME(SessionInfoXML, ServerID, ProcessID, ID, FileExtension)"},
        {"CheckInApplication", [&] { return soap.CheckInApplication(S, "S1", 1, 2, 3, 4); },
         "TavikCheckInApplication(SessionInfoXML, ServerID, ProcessID, WorkitemSequence, WorkitemAppSequence, "
         "MapID)"},
        {"ModifyWorkitemInfo", [&] { return soap.ModifyWorkitemInfo(S, "S1", 1, "<RS/>"); },
         "TavikModifyWorkitemInfo(SessionInfoXML, ProcessServerID, ProcessID, WorkitemXML)"},
        {"GetWorkitemSigns", [&] { return soap.GetWorkitemSigns(S, "S1", 1, 2, &t); },
         "TavikGetWorkitemSigns(SessionInfoXML, ServerID, ProcessID, WorkitemSequence)"},
        {"GetResponses", [&] { return soap.GetResponses(S, "S1", 1, 2, &t); },
         "TavikGetResponses(SessionInfoXML, ServerID, ProcessID, GroupID)"},
        {"GetResponseGroups", [&] { return soap.GetResponseGroups(S, "<F/>", &t); },
         "TavikGetResponseGroups(SessionInfoXML, FilterXML)"},
        {"GetComments", [&] { return soap.GetComments(S, "<F/>", &t); }, "TavikGetComments(SessionInfoXML, FilterXML)"},
        {"UpdateComment", [&] { return soap.UpdateComment(S, "<RS/>"); },
         "TavikUpdateComment(SessionInfoXML, RecordSetXML)"},
        {"GetAttachments", [&] { return soap.GetAttachments(S, "<F/>", &t); },
         "TavikGetAttachments(SessionInfoXML, FilterXML)"},
        {"UpdateAttachments", [&] { return soap.UpdateAttachments(S, "S1", 1, 2, "<RS/>", nullptr); },
         "MIME TavikUpdateAttachments(SessionInfoXML, ServerID, ProcessID, ActivitySequence, AttachXML, "
         "AttachFiles)"},
        {"GetActivities", [&] { return soap.GetActivities(S, "<F/>", &t); },
         "TavikGetActivities(SessionInfoXML, FilterXML)"},
        {"ModifyActivityInfo", [&] { return soap.ModifyActivityInfo(S, "S1", 1, "<RS/>"); },
         "TavikModifyActivityInfo(SessionInfoXML, ProcessServerID, ProcessID, ActivityXML)"},
        {"CompleteActivity", [&] { return soap.CompleteActivity(S, "S1", 1, 2, nullptr, nullptr); },
         "MIME TavikCompleteActivity(SessionInfoXML, ServerID, ProcessID, ActivitySequence, AttachXML, "
         "AttachFiles)"},
        {"RestartActivity", [&] { return soap.RestartActivity(S, "S1", 1, 2); },
         "TavikRestartActivity(SessionInfoXML, ServerID, ProcessID, ActivitySequence)"},
        {"DownloadActivity", [&] { return soap.DownloadActivity(S, "S1", 1, 2, &t); },
         "TavikDownloadActivity/MIME(SessionInfoXML, ServerID, ProcessID, ActivitySequence)"},
        {"UpdateParticipants", [&] { return soap.UpdateParticipants(S, "S1", 1, 2, 3, 4, "<RS/>"); },
         "TavikUpdateParticipants(SessionInfoXML, ServerID, ProcessID, ActivitySequence, CompleteOption, "
         "RouteBackOption, ParticipantXML)"},
        {"SetParticipants", [&] { return soap.SetParticipants(S, "S1", 1, 2, "<RS/>"); },
         "TavikSetParticipants(SessionInfoXML, ServerID, ProcessID, ActivitySequence, ParticipantXML)"},
        {"GetParticipants", [&] { return soap.GetParticipants(S, "<F/>", &t); },
         "TavikGetParticipants(SessionInfoXML, FilterXML)"},
        {"CompleteActivityWS",
         [&] { return soap.CompleteActivityWS(S, "S1", 1, 2, "p", nullptr, nullptr, nullptr, nullptr, nullptr); },
         "MIME TavikCompleteActivityWS(SessionInfoXML, ServerID, ProcessID, ActivitySequence, SQLParameters, "
         "CommentXML, AttachXML, AttachFiles, VariableXML, VariableFiles)"},
        {"CompleteActivityEAI", [&] { return soap.CompleteActivityEAI(S, 7, "CB", "<r/>"); },
         "MIME TavikCompleteActivityEAI(SessionInfoXML, ProviderID, CallbackID, ResponseData)"},
        {"CompleteActivityEx", [&] { return soap.CompleteActivityEx(S, 7, "CB", "app", nullptr, "v", "1"); },
         "MIME TavikCompleteActivityEx(SessionInfoXML, ProviderID, CallbackID, AppDataName, AppDataFileName, "
         "RlvntDataName, RlvntDataValue)"},
        {"engineSendDumpFile", [&] { return soap.engineSendDumpFile(S, "S2", 96161, nullptr, &t); },
         "MIME engineSendDumpFile/MIME(SessionInfoXML, ServerID, CommandID, InputParamFile)"},
        {"engineSetDeadMarkActivity", [&] { return soap.engineSetDeadMarkActivity(S, "S2", 1, 2); },
         "engineSetDeadMarkActivity(SessionInfoXML, ServerID, ProcessID, ActivitySequence)"},
        {"engineCompleteActivity",
         [&] { return soap.engineCompleteActivity(S, "S2", 1, 2, nullptr, nullptr, nullptr, nullptr, nullptr); },
         "MIME engineCompleteActivity(SessionInfoXML, ServerID, ProcessID, ActivitySequence, CommentRSXMLFile, "
         "AttachRSXMLFile, AttachFiles, RelevantDataRSXMLFile, RelevantDataFiles)"},
        {"GetProcesses", [&] { return soap.GetProcesses(S, "<F/>", &t); }, "TavikGetProcesses(SessionInfoXML, FilterXML)"},
        {"ModifyProcess",
         [&] { return soap.ModifyProcess(S, "S1", 1, nullptr, nullptr, nullptr, "<L/>", "<IDS/>", nullptr, &t); },
         "MIME TavikModifyProcess(SessionInfoXML, ServerID, ProcessID, GraphFilePath, TotalFlowFilePath, "
         "ModifiedFlowFilePath, ProcessIDListXML, FileIDXML, MDataFiles)"},
        {"CheckInProcess", [&] { return soap.CheckInProcess(S, "S1", 1); },
         "TavikCheckInProcess(SessionInfoXML, ServerID, ProcessID)"},
        {"ModifyProcessInfo", [&] { return soap.ModifyProcessInfo(S, "S1", 1, "<RS/>"); },
         "TavikModifyProcessInfo(SessionInfoXML, ProcessServerID, ProcessID, ProcessXML)"},
        {"CopyProcessInstance", [&] { return soap.CopyProcessInstance(S, "S1", 1, "<RS/>", nullptr, &n); },
         "MIME TavikCopyProcessInstance/MIME(SessionInfoXML, ServerID, ProcessID, VariableXML, VariableFileNames)"},
        {"GetRelevantDataCollection", [&] { return soap.GetRelevantDataCollection(S, "<F/>", &t); },
         "TavikGetRelevantDataCollection(SessionInfoXML, FilterXML)"},
        {"GetRelevantDataCollectionMIME", [&] { return soap.GetRelevantDataCollectionMIME(S, "<F/>", true, &t); },
         "TavikGetRelevantDataCollectionMIME/MIME(SessionInfoXML, FilterXML)"},
        {"GetGlobalRelevantDataCollection", [&] { return soap.GetGlobalRelevantDataCollection(S, "<F/>", &t); },
         "TavikGetGlobalRelevantDataCollection(SessionInfoXML, FilterXML)"},
        {"GetDefinitionRelevantDataValueCollection",
         [&] { return soap.GetDefinitionRelevantDataValueCollection(S, "<F/>", &t); },
         "TavikGetDefinitionRelevantDataValueCollection(SessionInfoXML, FilterXML)"},
        {"GetRelevantDataValue", [&] { return soap.GetRelevantDataValue(S, "S1", 1, "v", "", &t, &u); },
         "TavikGetRelevantDataValue(SessionInfoXML, ServerID, ProcessID, Name, Index)"},
        {"GetRelevantDataValueWithScope",
         [&] { return soap.GetRelevantDataValueWithScope(S, "S1", 1, "I", "v", "", &t, &u); },
         "TavikGetRelevantDataValueWithScope(SessionInfoXML, ServerID, ProcessID, Scope, Name, Index)"},
        {"GetGlobalRelevantDataValue", [&] { return soap.GetGlobalRelevantDataValue(S, "S1", "v", "", &t, &u); },
         "TavikGetGlobalRelevantDataValue(SessionInfoXML, ServerID, Name, Index)"},
        {"GetGlobalRelevantDataHistory", [&] { return soap.GetGlobalRelevantDataHistory(S, "<F/>", &t); },
         "TavikGetGlobalRelevantDataHistory(SessionInfoXML, FilterXML)"},
        {"UpdateRelevantData", [&] { return soap.UpdateRelevantData(S, "<RS/>", nullptr); },
         "MIME TavikUpdateRelevantData(SessionInfoXML, RecordSetXML, FilesXML)"},
        {"UpdateGlobalRelevantData", [&] { return soap.UpdateGlobalRelevantData(S, "<RS/>", nullptr, &t); },
         "MIME TavikUpdateGlobalRelevantData(SessionInfoXML, RecordSetXML, FilesXML)"},
        {"UpdateRecordSetProcess", [&] { return soap.UpdateRecordSetProcess(S, "qzt", "<RS/>"); },
         "TavikUpdateRecordSetProcess(SessionInfoXML, TableName, RecordSetXML)"},
        {"DownloadMetaDataFile", [&] { return soap.DownloadMetaDataFile(S, "S1", "P", 1, 2, ".x", &t); },
         "TavikDownloadMetaDataFile/MIME(SessionInfoXML, ServerID, Location, ID, Sequence, FileExtension)"},
    };
    for (const Case& c : cases) {
      // All cases share the checks below, so without this trace a failure would not tell which
      // operation it belongs to.
      SCOPED_TRACE(c.op);
      // The count is taken before each call, so the check below proves exactly one request per
      // operation; a silent second request would fail it.
      const std::size_t before = peer.requests().size();
      // A wrong code does not end the loop, so the shape is still compared. The count is asserted
      // instead, because without a new request back() would be that of the previous case.
      EXPECT_EQ(c.call(), 0);
      ASSERT_EQ(peer.requests().size(), before + 1);
      EXPECT_EQ(Shape(peer.requests().back()), c.shape);
      // The host finds the same row by the method.
      const SoapRow* row = SoapFindRow(c.op);
      ASSERT_NE(row, nullptr);
      // The same row object must come back, not just one with equal content. Two rows sharing a
      // method could not both pass, so this also keeps the methods listed here distinct.
      EXPECT_EQ(SoapFindMethod(row->method), row);
      VyFree(t);
      VyFree(u);
      // Without the reset, a following case whose operation writes no text would hand the freed
      // pointer to VyFree a second time.
      t = u = nullptr;
    }
  }),
            0);
}

// The completion with every kind present and with every optional one
// empty, the rejection and the forwarded dump file: envelopes and parts.
TEST(SoapRoad, RequestEnvelopesInGoldenBytes) {
  EXPECT_EQ(qztest::RunInChild([] {
    qztest::TempDir dir;
    ::setenv("CORVANE_CLIENT_TEMP", dir.file("ctmp").c_str(), 1);
    // The choice is made on the opening tag of the method, so only the forwarded dump gets a MIME
    // answer with a part; the completion and the rejection get a plain reply without results.
    httptest::HttpPeer peer([](const std::string& request) {
      if (request.find("<engineSendDumpFile>") != std::string::npos)
        return httptest::Reply{MimeReply("<R><OutputParamFile href=\"cid:OutputParamFile\"/></R>",
                                         {{"OutputParamFile", "the answer's dump"}})};
      return httptest::Reply{Reply("<R/>")};
    });
    SetURI(peer.url("/soap").c_str());
    CQZSessionSOAP soap;
    for (const char* f : {"form1", "form2", "att1", "sub", "sign", "var1"})
      qztest::WriteFile(dir.file(f), std::string("bytes of ") + f);
    // Builds the file list in the form the operations take, one FILE element per name in the given
    // order. That order decides the part numbers: form1 before form2 becomes ApplicationFiles1
    // before ApplicationFiles2.
    auto list = [&](std::vector<const char*> names) {
      std::string out = "<FILES>";
      for (const char* n : names) out += "<FILE PATH=\"" + dir.file(n) + "\"/>";
      return out + "</FILES>";
    };
    // Taken before the first call, so the comparison at the end shows whether any call left a file
    // of its own behind.
    const std::set<std::string> tempBefore = TempNames();

    // Every kind: texts escaped, record sets as CDATA split at "]]>", file
    // lists as numbered parts, single files as parts, the SQL parameters
    // Base64, -1 as its two's complement.
    ASSERT_EQ(soap.CompleteWorkitemBySync("<SESSIONINFO KEY=\"k\"/>", "S&1", 7, 2, 3, 4, 1, -1,
                                          "<RS v=\"]]>\"/>", list({"form1", "form2"}).c_str(), "<ATT/>",
                                          list({"att1"}).c_str(), dir.file("sub").c_str(), dir.file("sign").c_str(),
                                          "<C>a < b & c</C>", "id=7;name='<a&b>'", "<V/>",
                                          list({"var1"}).c_str()),
              0);
    std::string body = BodyOf(peer.requests().back());
    // The derived values, traced: in v="]]>" the first section keeps "]]" and is closed by "]]>",
    // then a new section opens and goes on with ">", which gives "]]]]><![CDATA[>". Priority -1
    // goes out as 32 bits, 2^32 - 1 = 4294967295. The 17 bytes of the SQL parameters become 24
    // Base64 characters with one "=" of padding, so their quotes, "<" and "&" need no escaping.
    std::string envelope =
        kMimeHead + kHead + kBodyOpen +
        "<TavikCompleteWorkitemBySync><SessionInfoXML>&lt;SESSIONINFO KEY=&quot;k&quot;/&gt;</SessionInfoXML>"
        "<ServerID>S&amp;1</ServerID><ProcessID>7</ProcessID><ActivitySequence>2</ActivitySequence>"
        "<WorkitemSequence>3</WorkitemSequence><ResponseID>4</ResponseID><Completed>1</Completed>"
        "<Priority>4294967295</Priority><ApplicationXML><![CDATA[<RS v=\"]]]]><![CDATA[>\"/>]]></ApplicationXML>"
        "<ApplicationFiles><MIMEFile href=\"cid:ApplicationFiles1\"/><MIMEFile href=\"cid:ApplicationFiles2\"/>"
        "</ApplicationFiles><AttachXML><![CDATA[<ATT/>]]></AttachXML><AttachFiles><MIMEFile "
        "href=\"cid:AttachFiles1\"/></AttachFiles><XMLSubProcInfoFile href=\"cid:XMLSubProcInfoFile\"/>"
        "<SignFilePath href=\"cid:SignFilePath\"/><CommentXML><![CDATA[<C>a < b & c</C>]]></CommentXML>"
        "<SQLParameters>aWQ9NztuYW1lPSc8YSZiPic=</SQLParameters><VariablesXML><![CDATA[<V/>]]></VariablesXML>"
        "<VariableFileNames><MIMEFile href=\"cid:VariableFileNames1\"/></VariableFileNames>"
        "</TavikCompleteWorkitemBySync>" + kTail;
    // Asserted, not expected, because the size of the envelope is used next as the offset of the
    // first part and means nothing unless the body really starts with it.
    ASSERT_EQ(body.substr(0, envelope.size()), envelope);
    // Parts follow the order of the parameters in the envelope. A file list numbers its parts from
    // 1 under its own parameter name, while a single file uses the bare name, and each id matches
    // an href above. Every file holds its own name, so two swapped parts would show.
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"ApplicationFiles1", "bytes of form1"}, {"ApplicationFiles2", "bytes of form2"},
        {"AttachFiles1", "bytes of att1"},       {"XMLSubProcInfoFile", "bytes of sub"},
        {"SignFilePath", "bytes of sign"},       {"VariableFileNames1", "bytes of var1"}};
    EXPECT_EQ(Parts(body, envelope.size()), parts);

    // Every optional one empty: empty elements, the envelope the only part.
    ASSERT_EQ(soap.CompleteWorkitemBySync("<S/>", "S1", 7, 2, 3, 0, 1, 0, nullptr, "", nullptr, nullptr, "", nullptr,
                                          "", nullptr, nullptr, ""),
              0);
    body = BodyOf(peer.requests().back());
    // The call mixes null and empty strings, for example null for ApplicationXML and "" for
    // ApplicationFiles, and both must give the same empty element. Numbers are not optional:
    // response 0 is sent as "0". The whole body is compared, so the closing boundary has to follow
    // the envelope directly.
    EXPECT_EQ(body, kMimeHead + kHead + kBodyOpen +
                        "<TavikCompleteWorkitemBySync><SessionInfoXML>&lt;S/&gt;</SessionInfoXML><ServerID>S1"
                        "</ServerID><ProcessID>7</ProcessID><ActivitySequence>2</ActivitySequence><WorkitemSequence>3"
                        "</WorkitemSequence><ResponseID>0</ResponseID><Completed>1</Completed><Priority>0</Priority>"
                        "<ApplicationXML/><ApplicationFiles/><AttachXML/><AttachFiles/><XMLSubProcInfoFile/>"
                        "<SignFilePath/><CommentXML/><SQLParameters/><VariablesXML/><VariableFileNames/>"
                        "</TavikCompleteWorkitemBySync>" + kTail + "\r\n\r\n--" + kB + "--");

    // The rejection: an application record set with an empty file list.
    ASSERT_EQ(soap.RejectWorkitem("<S/>", "S1", 7, 3, 5, "<APP/>", "", "<ATT/>", list({"att1"}).c_str(),
                                  "<C>back</C>"),
              0);
    body = BodyOf(peer.requests().back());
    // The record set and its file list are independent: a filled ApplicationXML goes with an empty
    // ApplicationFiles element. Activity 3 and work item 5 differ so that an exchange of the two
    // would be seen.
    envelope = kMimeHead + kHead + kBodyOpen +
               "<TavikRejectWorkitem><SessionInfoXML>&lt;S/&gt;</SessionInfoXML><ServerID>S1</ServerID>"
               "<ProcessID>7</ProcessID><ActivitySequence>3</ActivitySequence><WorkitemSequence>5</WorkitemSequence>"
               "<ApplicationXML><![CDATA[<APP/>]]></ApplicationXML><ApplicationFiles/><AttachXML><![CDATA[<ATT/>]]>"
               "</AttachXML><AttachFiles><MIMEFile href=\"cid:AttachFiles1\"/></AttachFiles><CommentXML><![CDATA["
               "<C>back</C>]]></CommentXML></TavikRejectWorkitem>" + kTail;
    ASSERT_EQ(body.substr(0, envelope.size()), envelope);
    EXPECT_EQ(Parts(body, envelope.size()),
              (std::vector<std::pair<std::string, std::string>>{{"AttachFiles1", "bytes of att1"}}));

    // The forwarded dump file: without the prefix, a MIME reply asked for,
    // the dump as the part "InputParamFile"; the answer's dump is the
    // caller's file.
    qztest::WriteFile(dir.file("dump"), "a request's dump");
    // Starts as null so that the assertion further down proves the call has set it.
    char* back = nullptr;
    ASSERT_EQ(soap.engineSendDumpFile("<S/>", "QZSVR00002", 96501, dir.file("dump").c_str(), &back), 0);
    body = BodyOf(peer.requests().back());
    // The attribute goes between kHead and kBodyOpen, inside a tag that is still open at that
    // point. It is independent of the request's own form: the completion is also sent as MIME but
    // asks for a plain reply.
    envelope = kMimeHead + kHead + " responsetype=\"MIME\"" + kBodyOpen +
               "<engineSendDumpFile><SessionInfoXML>&lt;S/&gt;</SessionInfoXML><ServerID>QZSVR00002</ServerID>"
               "<CommandID>96501</CommandID><InputParamFile href=\"cid:InputParamFile\"/></engineSendDumpFile>" +
               kTail;
    ASSERT_EQ(body.substr(0, envelope.size()), envelope);
    EXPECT_EQ(Parts(body, envelope.size()),
              (std::vector<std::pair<std::string, std::string>>{{"InputParamFile", "a request's dump"}}));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(qztest::ReadFile(back), "the answer's dump");
    // The path is copied first because it is needed twice more after the text is freed. VyFree
    // releases only the text; the file itself remains and is removed by the test in the caller's
    // place.
    const std::string backPath = back;
    VyFree(back);
    // The caller's files stay; the client temporary directory holds only
    // the received dump.
    EXPECT_TRUE(qztest::ReadFile(dir.file("sign")) == "bytes of sign");
    std::set<std::string> now = TempNames();
    // The received dump belongs to the caller and is taken out of the set, so anything else that
    // is new, such as a copy of the request, makes the comparison fail.
    now.erase(backPath);
    EXPECT_EQ(now, tempBefore);
    ::unlink(backPath.c_str());
  }),
            0);
}

// Replies missing a result element, a file reference or a part; fault
// codes under the rules delivered and success; a value equal to a result's
// tag; an upload whose file is missing; the operations that never reach
// the host; received files left to the caller.
TEST(SoapRoad, RepliesFaultsMissingFilesAndFixedCodes) {
  EXPECT_EQ(qztest::RunInChild([] {
    qztest::TempDir dir;
    ::setenv("CORVANE_CLIENT_TEMP", dir.file("ctmp").c_str(), 1);
    std::string next = Reply("<R/>");
    // The handler holds the reply text by reference and reads it when a request arrives. Each step
    // below must therefore assign it before its call, and a step that does not gets the previous
    // reply again.
    httptest::HttpPeer peer([&](const std::string&) { return httptest::Reply{next}; });
    SetURI(peer.url("/soap").c_str());
    CQZSessionSOAP soap;
    const std::set<std::string> tempBefore = TempNames();
    // An address that is neither null nor a text, used to tell "set to null" from "left alone". It
    // points at a local object, so it must never be read as text or freed; a result is taken only
    // once it is known to have been replaced.
    char* marker = reinterpret_cast<char*>(&soap);
    char* t = marker;
    char* u = marker;
    long n = 7;

    // Text results: a missing element is a null text, the other still read;
    // an element's tag inside a value answers nothing.
    next = Reply("<R><Value>&lt;Type&gt;S&lt;/Type&gt;</Value></R>");
    // The reply has no Type element, only an escaped one within Value. The type must come back
    // null while the value comes back as "<Type>S</Type>", so elements have to be found before the
    // text is unescaped.
    EXPECT_EQ(soap.GetRelevantDataValue("<S/>", "S1", 5, "amount", "", &t, &u), 0);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(Take(u), "<Type>S</Type>");
    next = Reply("<R><Note>&lt;ResultXML&gt;fake&lt;/ResultXML&gt;</Note></R>");
    t = marker;
    // The marker was put back just before, so the null below was written by this call and is not
    // left over from the last one.
    EXPECT_EQ(soap.GetWorkitemCheckOutUser("<S/>", "S1", 5, 1, &t), 0);
    EXPECT_EQ(t, nullptr);

    // Number results: a missing "LongValue" is 0.
    next = MimeReply("<R/>", {});
    // The number starts at 7, so the 0 below shows that a missing element overwrites the caller's
    // value and does not leave it.
    EXPECT_EQ(soap.CopyProcessInstance("<S/>", "S1", 5, "<RS/>", nullptr, &n), 0);
    EXPECT_EQ(n, 0);

    // File results: no reference, or a reference without its part, leaves
    // the result; the reply's code is returned.
    t = marker;
    next = MimeReply("<R/>", {{"Other", "x"}});
    // File results differ from text results here: with nothing to deliver the pointer is not set
    // to null but keeps what the caller put in. A caller who needs to tell must initialise it,
    // since the code is 0 either way.
    EXPECT_EQ(soap.DownloadAttachment("<S/>", "S1", 5, 1, ".txt", &t), 0);
    EXPECT_EQ(t, marker);
    next = MimeReply("<R><FilePath href=\"cid:FilePath\"/></R>", {{"Other", "x"}});
    // Here the reference exists but names a part that did not arrive, while an unrelated part did.
    // The part must not be taken in its place.
    EXPECT_EQ(soap.DownloadSign("<S/>", "S1", 5, 1, &t), 0);
    EXPECT_EQ(t, marker);
    next = MimeReply("<R/>", {});
    EXPECT_EQ(soap.engineSendDumpFile("<S/>", "S2", 96161, nullptr, &t), 0);
    EXPECT_EQ(t, marker);
    // Parts that no result names stay as received files; cleared here.
    for (const std::string& f : TempNames())
      if (tempBefore.count(f) == 0) ::unlink(f.c_str());
    // A part arrives: the caller's file, named by the client, whatever the
    // content id says.
    next = MimeReply("<R><FilePath href=\"cid:../../evil\"/></R>", {{"../../evil", "the sign"}});
    // The id only links the reference to its part. It has to match on both sides, slashes and dots
    // included, yet it must have no influence on where the file is written.
    EXPECT_EQ(soap.DownloadSign("<S/>", "S1", 5, 1, &t), 0);
    // Asserted because the next line takes the pointer as a text, which the marker is not.
    ASSERT_NE(t, marker);
    const std::string got = Take(t);
    EXPECT_EQ(qztest::ReadFile(got), "the sign");
    // Under a client temporary name in the client temporary directory; the
    // id never leaves it.
    char tempDir[257] = "";
    ASSERT_EQ(GetClientTempPath(sizeof tempDir, tempDir), 0u);
    // Searching backwards from position 0 can match only at position 0, so this is a test for the
    // prefix. The prefix alone would also accept a path that climbs out again through "..", which
    // is why the name and the absence of "/../" are checked too.
    EXPECT_EQ(got.rfind(tempDir, 0), 0u) << got;
    EXPECT_EQ(got.substr(got.rfind('/') + 1, 6), "_qzwt_") << got;
    EXPECT_EQ(got.find("/../"), std::string::npos) << got;
    EXPECT_TRUE(std::filesystem::exists(got)) << "the received file stays after the call";
    ::unlink(got.c_str());
    t = marker;
    // The collection as a file: the compression flag is not sent.
    next = MimeReply("<R><ResultXML href=\"cid:ResultXML\"/></R>", {{"ResultXML", "<QZRelData/>"}});
    // The flag is given as true, so the check below is not met merely because there was nothing to
    // send.
    EXPECT_EQ(soap.GetRelevantDataCollectionMIME("<S/>", "<F/>", true, &t), 0);
    EXPECT_EQ(peer.requests().back().find("Compress"), std::string::npos);
    const std::string collection = Take(t);
    EXPECT_EQ(qztest::ReadFile(collection), "<QZRelData/>");
    ::unlink(collection.c_str());

    // A fault code: under rule delivered the results are read, under rule
    // success they are not; a MIME reply's fault is Send's code.
    t = nullptr;
    next = Reply("<R><ResultXML>&lt;QZSigns/&gt;</ResultXML></R><SOAP-ENV:Fault><faultcode>1001</faultcode>"
                 "</SOAP-ENV:Fault>");
    // This reply carries both a result and a fault, and it is used unchanged for the two calls
    // that follow each other here. The different outcomes, text read or null, therefore come from
    // the rule of each row and not from the reply.
    EXPECT_EQ(soap.GetWorkitemSigns("<S/>", "S1", 5, 1, &t), 1001);
    EXPECT_EQ(Take(t), "<QZSigns/>");
    EXPECT_EQ(soap.UpdateGlobalRelevantData("<S/>", "<RS/>", nullptr, &t), 1001);
    EXPECT_EQ(t, nullptr);
    next = Reply("<R><ResultXML>&lt;QZRelData/&gt;</ResultXML></R>");
    // The counterpart to the null above: the same operation does read ResultXML once the fault is
    // gone, so the fault was the reason for the null.
    EXPECT_EQ(soap.UpdateGlobalRelevantData("<S/>", "<RS/>", nullptr, &t), 0);
    EXPECT_EQ(Take(t), "<QZRelData/>");
    t = marker;
    next = MimeReply("<R><FilePath href=\"cid:FilePath\"/></R><SOAP-ENV:Fault><faultcode>2020</faultcode>"
                     "</SOAP-ENV:Fault>",
                     {{"FilePath", "x"}});
    // Reference and part match, so only the fault can keep the result from being set. The part may
    // still have been stored as a file, which the loop below clears before the final comparison.
    EXPECT_EQ(soap.DownloadMetaDataFile("<S/>", "S1", "P", 1, 1, ".wdl", &t), 2020);
    EXPECT_EQ(t, marker);
    for (const std::string& f : TempNames())
      if (tempBefore.count(f) == 0) ::unlink(f.c_str());

    // An upload whose file is missing fails before anything is posted and
    // leaves no request copy.
    next = Reply("<R/>");
    // The first file of the list exists and only the second is missing, so the failure comes in
    // the middle of the list and not at its start.
    qztest::WriteFile(dir.file("here"), "here");
    const std::size_t sent = peer.requests().size();
    const std::string missing = "<FILES><FILE PATH=\"" + dir.file("here") + "\"/><FILE PATH=\"" + dir.file("gone") +
                                "\"/></FILES>";
    EXPECT_EQ(soap.CompleteWorkitemBySync("<S/>", "S1", 7, 2, 3, 0, 1, 0, nullptr, nullptr, "<ATT/>", missing.c_str(),
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              WT_FILE_OPEN_FAILED);
    // A good call between the failing ones shows that the same object stays usable after a failed
    // upload. It also accounts for the single request counted below.
    EXPECT_EQ(soap.RejectWorkitem("<S/>", "S1", 7, 3, 5, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Here the missing file is a single path and not an entry of a list; both kinds must give the
    // same code.
    EXPECT_EQ(soap.ModifyProcess("<S/>", "S1", 7, dir.file("gone").c_str(), nullptr, nullptr, nullptr, nullptr,
                                 nullptr, &t),
              WT_FILE_OPEN_FAILED);
    EXPECT_EQ(soap.engineSendDumpFile("<S/>", "S2", 96161, dir.file("gone").c_str(), &t), WT_FILE_OPEN_FAILED);
    // Four calls were made since the count was taken and three of them failed, so exactly one
    // request may have been added.
    EXPECT_EQ(peer.requests().size(), sent + 1) << "only the rejection was posted";

    // Never reaching the host.
    SetProtocol(2);
    // From here the calls go through CQZSession under protocol 2, where the earlier ones used the
    // SOAP class directly.
    CQZSession facade;
    // One marker for each of the seven out texts, so the loop below can show that none was
    // touched, not even set to null.
    char* f[7] = {marker, marker, marker, marker, marker, marker, marker};
    EXPECT_EQ(facade.GetWorkitemInfoEx("<S/>", 1, 1, false, 0, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]),
              99999);
    for (char* p : f) EXPECT_EQ(p, marker);
    EXPECT_EQ(facade.GetWorkitemContext("<S/>", 1, 1, 1, false, &t), 19996);
    EXPECT_EQ(t, marker);
    long id = 0;
    // The code alone would not prove that the host was left out, since a host could answer with a
    // code as well; the request count below does.
    EXPECT_EQ(facade.CreateProcessInstance("<S/>", "S1", 1, "n", "d", false, false, 0, 0, true, true, false,
                                                     "", "", 5, nullptr, nullptr, nullptr, nullptr, &id, &t),
              19996);
    EXPECT_EQ(peer.requests().size(), sent + 1) << "no traffic";
    SetProtocol(1);
    // Every received file was removed along the way, so this comparison covers what the calls
    // themselves might leave, including request copies of the failed uploads.
    EXPECT_EQ(TempNames(), tempBefore) << "the client temporary directory holds nothing else";
  }),
            0);
}

}  // namespace
