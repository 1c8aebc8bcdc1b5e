// The SOAP forms of the administration operations against a recording
// peer: one table over every row (method, message types, every parameter's
// name, kind and argument in order as the request carries it, every result
// element by kind), the rules per row under a fault code, the codes that
// still carry a result (4092, 4093 from a faulted MIME reply), golden
// request envelopes of one row per send and receive type, and a table of
// missing uploads, replies without an element or part and empty file
// lists; passwords never in clear; received files under client names only.
#include <gtest/gtest.h>
#include <dirent.h>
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
#include "client/sa_util.h"
#include "client/session_soap.h"
#include "client/session_soap_secrets.h"
#include "client/soap_message.h"
#include "common/net/http_testing.h"
#include "common/net/qzcomp.h"
#include "common/net/wire_transfer_params.h"
#include "common/runtime/base64_coder.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/string_crypt.h"
#include "support/qztest.h"
#include "support/soap_test_messages.h"

namespace {

using namespace qztest::soap;

// The parts after the envelope of a MIME body (content id, uncompressed).
std::map<std::string, std::string> Parts(const std::string& body) {
  // The MIME parts are looked for after the envelope's closing text, so the envelope itself is not
  // in the map. A body without that text gives an empty map, and Token then reports each href in
  // it as "?part ...".
  const std::size_t at = body.find(kTail);
  if (at == std::string::npos) return {};
  std::map<std::string, std::string> parts;
  // The binding is a non-const reference, so the bytes are moved out of the parsed list rather
  // than copied. If two parts carried the same content id, the later one would replace the earlier
  // one in the map.
  for (auto& [id, bytes] : MimeParts(body, at + kTail.size())) parts[id] = std::move(bytes);
  return parts;
}

// The value the generic call gives argument i, and what comes back.
std::string In(std::size_t i) { return "a" + std::to_string(i); }
// The reply values start with another letter than the request values, so an argument echoed back
// cannot pass for a result: argument 2 goes out as "a2" and comes back as "r2".
std::string Out(std::size_t i) { return "r" + std::to_string(i); }

// Which argument and kind an element's content carries: "t3" for the text
// of argument 3, "c3" wrapped as CDATA, "n3" the number, "s3" scrambled,
// "b3" Base64, "f3" a part of the element's name holding argument 3's
// file, "l3" one numbered part per listed file, "-" empty; "?" otherwise.
std::string Token(const std::string& name, const std::string& tag, const std::string& content,
                  const std::map<std::string, std::string>& parts, std::size_t count) {
  // The ten characters of the attribute's start are skipped to reach the content id, which runs to
  // the next quote: href="cid:SqlFile" gives "SqlFile". This test comes before the empty-content
  // test because a file element has its reference in the tag and no content, and would otherwise
  // be shown as "-".
  const std::size_t href = tag.find("href=\"cid:");
  if (href != std::string::npos) {
    const std::string id = tag.substr(href + 10, tag.find('"', href + 10) - href - 10);
    const auto p = parts.find(id);
    // A single file's part must be named after its element and must be present in the body. The
    // "?" token keeps the id found, so a mismatch in the golden comparison shows which name was
    // sent.
    if (id != name || p == parts.end()) return "?part " + id;
    for (std::size_t i = 0; i < count; ++i)
      if (p->second == In(i)) return "f" + std::to_string(i);
    return "?file";
  }
  if (content.empty()) return "-";
  // A file list holds one MIMEFile element per file, numbered from 1. Call lists just one file, so
  // the single accepted form for FileList is a reference to "FileList1" with that part present; a
  // second file or another numbering gives "?list" with the content.
  if (content.compare(0, 10, "<MIMEFile ") == 0) {
    const std::string id = name + "1";
    const auto p = parts.find(id);
    if (content != "<MIMEFile href=\"cid:" + id + "\"/>" || p == parts.end()) return "?list " + content;
    for (std::size_t i = 0; i < count; ++i)
      if (p->second == In(i)) return "l" + std::to_string(i);
    return "?listfile";
  }
  // Plain forms are tried before the decoded ones. With argument 2, "a2" gives "t2",
  // "<![CDATA[a2]]>" gives "c2" and "102" gives "n2". The values contain nothing that needs
  // escaping, so escaping itself does not show here; the golden envelopes below cover it.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string k = std::to_string(i);
    if (content == In(i)) return "t" + k;
    if (content == "<![CDATA[" + In(i) + "]]>") return "c" + k;
    if (content == std::to_string(100 + i)) return "n" + k;
  }
  // What is left can be Base64 or scrambled text, and both readings are tried against each
  // argument. For argument 3, "YTM=" decodes to "a3" and gives "b3". The decoded message may be a
  // null pointer, which std::string must not be given, hence the empty string in its place.
  Base64Coder coder;
  coder.Decode(content.c_str());
  const std::string decoded(coder.DecodedMessage() != nullptr ? coder.DecodedMessage() : "",
                            static_cast<std::size_t>(coder.GetDecodedDataLength()));
  // The buffer starts as an empty string, and the result of DecryptString is not looked at: the
  // comparison with the argument values decides. An empty text equals none of them, because each
  // has at least the letter and one digit.
  char plain[QZ_CRYPT_TEXT_SIZE] = "";
  DecryptString(content.c_str(), plain);
  for (std::size_t i = 0; i < count; ++i) {
    if (decoded == In(i)) return "b" + std::to_string(i);
    if (plain == In(i)) return "s" + std::to_string(i);
  }
  // Unrecognised content is returned whole after the "?", so the failed comparison in the test
  // prints what the request really carried.
  return "?" + content;
}

// A request as "[MIME ]Method[/MIME](Name=token ...)".
std::string Render(const std::string& request, std::size_t count) {
  const std::string body = BodyOf(request);
  const std::map<std::string, std::string> parts = Parts(body);
  // The request's send type is read from the start of the body: a MIME body opens with its version
  // header, a plain one with the envelope. The reply type asked for is a separate matter, taken
  // further down from the responsetype attribute, so the four combinations give four different
  // renderings.
  std::string out = body.compare(0, 12, "MIME-Version") == 0 ? "MIME " : "";
  std::size_t at = body.find("<SOAP-ENV:Body>");
  if (at == std::string::npos) return "<no body>";
  // Skips the 15 characters of the Body tag, so that "at" stands on the "<" of the method element.
  // That element is taken to have no attributes: everything up to its ">" is the method's name and
  // is also used to build its closing tag.
  at += 15;
  const std::size_t nameEnd = body.find('>', at);
  const std::string method = body.substr(at + 1, nameEnd - at - 1);
  out += method + (body.find("responsetype=\"MIME\"") != std::string::npos ? "/MIME" : "") + "(";
  const std::string close = "</" + method + ">";
  std::size_t p = nameEnd + 1;
  bool first = true;
  // Walks the direct children of the method element in the order they were sent. Each turn moves p
  // past one whole child, so the loop ends when p stands on the method's closing tag. The order
  // goes into the output, which makes a swapped pair of parameters a mismatch.
  while (p < body.size() && body.compare(p, close.size(), close) != 0) {
    std::size_t e = p + 1;
    while (e < body.size() && body[e] != '>' && body[e] != '/' && body[e] != ' ') ++e;
    const std::string name = body.substr(p + 1, e - p - 1);
    const std::size_t gt = body.find('>', p);
    const std::string tag = body.substr(p, gt - p + 1);
    std::string content;
    // A tag closed in itself has no content. This covers an empty parameter such as FileList
    // without files and also a file parameter, whose reference is in the tag; Token tells the two
    // apart by the href.
    if (body[gt - 1] == '/') {
      p = gt + 1;
    } else {
      // The content runs to the first closing tag of the same name, so markup inside it, such as a
      // CDATA section or the MIMEFile elements of a list, is handed to Token in one piece.
      const std::string end = "</" + name + ">";
      const std::size_t endAt = body.find(end, gt);
      content = body.substr(gt + 1, endAt - gt - 1);
      p = endAt + end.size();
    }
    out += (first ? "" : " ") + name + "=" + Token(name, tag, content, parts, count);
    first = false;
  }
  return out + ")";
}

// One result element of a reply: its name, its kind ('t' text, 'n' number, 'f' file, 'l' file
// list) and the position of the argument that receives it. Answer, Received and Expected share
// these kinds, so a new kind has to be added to each of them.
struct Result {
  std::string name;
  char kind;
  std::size_t arg;
};

// "Name=kA ..." of the golden results.
std::vector<Result> Results(const std::string& items) {
  // The items are split at single spaces, the kind is the character after "=" and the rest is the
  // position. "NewVer=n4 RetFileList=l6" gives {NewVer, n, 4} and {RetFileList, l, 6}. An empty
  // string gives no results, and a position of several digits is read whole.
  std::vector<Result> out;
  std::size_t at = 0;
  while (at < items.size()) {
    std::size_t end = items.find(' ', at);
    if (end == std::string::npos) end = items.size();
    const std::string item = items.substr(at, end - at);
    const std::size_t eq = item.find('=');
    out.push_back(Result{item.substr(0, eq), item[eq + 1], std::stoul(item.substr(eq + 2))});
    at = end + 1;
  }
  return out;
}

// The reply that answers every golden result: texts "rA", numbers 700+A,
// files and file lists as parts holding "rA"; the fault code when given.
std::string Answer(const std::vector<Result>& results, bool mime, long fault) {
  // The response element is called R for every operation here; the results inside are told apart
  // by their own names.
  std::string inner = "<R>";
  std::vector<std::pair<std::string, std::string>> files;
  for (const Result& r : results) {
    // Numbers start at 700, clear of the 100 used for request numbers and of the -1 that marks an
    // untouched result. Argument 4 is answered with 704.
    if (r.kind == 'n') inner += "<" + r.name + ">" + std::to_string(700 + r.arg) + "</" + r.name + ">";
    else if (r.kind == 'f') {
      // The content id repeats the element's name, and the bytes travel as a separate part. Files
      // and lists therefore need a MIME reply: with a plain one, the parts collected here are not
      // passed on.
      inner += "<" + r.name + " href=\"cid:" + r.name + "\"/>";
      files.emplace_back(r.name, Out(r.arg));
    } else if (r.kind == 'l') {
      inner += "<" + r.name + "><MIMEFile href=\"cid:" + r.name + "1\"/></" + r.name + ">";
      files.emplace_back(r.name + "1", Out(r.arg));
    } else {
      inner += "<" + r.name + ">" + Out(r.arg) + "</" + r.name + ">";
    }
  }
  inner += "</R>";
  // The fault is placed beside the response element, and the results stay in the reply. A rule
  // that withholds results under a fault is thus tested against values that are there to be read,
  // not against their absence.
  if (fault != 0) inner += "<SOAP-ENV:Fault><faultcode>" + std::to_string(fault) + "</faultcode></SOAP-ENV:Fault>";
  return mime ? MimeReply(inner, files) : Reply(inner);
}

// The expectation for one catalogue row. The request is compared as one string, so a renamed,
// added, missing or reordered parameter fails, as does one sent in another form, for instance as
// escaped text instead of CDATA. The rule letter must equal the row's own and also selects the
// extra cases the test runs.
struct Golden {
  const char* op;
  const char* request;  // the request as Render shows it
  const char* results;  // "Name=kA ..." of the reply
  char rule;            // D, S, P (read only on 0), K (also 4093), X (also 4092)
};

// The administration rows as the tables give them.
const std::vector<Golden>& Table() {
  // The digits are argument positions of the call, not counts of elements, and gaps are meant:
  // GetUsersMIME sends arguments 0 and 1 and receives into 3, so nothing in the message stands for
  // argument 2. The method can also differ from the operation's name, as for OleDBStoredProcess. A
  // new row goes under the operation's name, with its parameters in the order they are sent.
  static const std::vector<Golden> rows = {
      // Definitions and applications.
      {"GetProcessDefinitions", "TavikGetProcessDefinitions(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"DownloadProcessDefinition",
       "TavikDownloadProcessDefinition/MIME(SessionInfoXML=t0 ServerID=t1 DefinitionID=n2 Version=n3 Option=n4)",
       "XMLFilePath=f5 FlowFilePath=f6", 'D'},
      {"AddProcessDefinition",
       "MIME TavikAddProcessDefinition(SessionInfoXML=t0 FolderServerID=t1 FolderID=n2 DiagramFile=f3 "
       "DefInfoFile=f4)",
       "ResultXML=t5", 'D'},
      {"AddProcessDefinitionEx",
       "MIME TavikAddProcessDefinitionEx(SessionInfoXML=t0 FolderServerID=t1 FolderID=n2 DiagramFile=f3 "
       "DefInfoFile=f4 FileIDXML=c5 MDataFiles=l6)",
       "ResultXML=t7", 'D'},
      {"ModifyProcessDefinition",
       "MIME TavikModifyProcessDefinition(SessionInfoXML=t0 FolderServerID=t1 FolderID=n2 ProcessDefinitionID=n3 "
       "TotalFlowFilePath=f4 GraphFilePath=f5 ModifiedFlowFilePath=f6)",
       "", 'D'},
      {"ModifyProcessDefinitionEx",
       "MIME TavikModifyProcessDefinitionEx(SessionInfoXML=t0 FolderServerID=t1 FolderID=n2 ProcessDefinitionID=n3 "
       "TotalFlowFilePath=f4 GraphFilePath=f5 ModifiedFlowFilePath=f6 FileIDXML=c7 MDataFiles=l8)",
       "NewID=n9", 'P'},
      {"DeleteProcessDefinition",
       "TavikDeleteProcessDefinition(SessionInfoXML=t0 FolderServerID=t1 FolderID=n2 ProcessDefinitionID=n3)", "",
       'D'},
      {"SetLastestProcessDefinition",
       "TavikSetLastestProcessDefinition(SessionInfoXML=t0 ServerID=t1 ProcessDefinitionID=n2 "
       "ProcessDefinitionVersion=n3)",
       "", 'D'},
      {"CheckConsistencyOfProcDef", "MIME TavikCheckConsistencyOfProcDef/MIME(SessionInfoXML=t0 ListFile=f1)",
       "FilePath=f2", 'D'},
      {"GetAppDefinitions", "TavikGetAppDefinitions(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"MoveAppDefinitions",
       "TavikMoveAppDefinitions(SessionInfoXML=t0 Mode=t1 DesFolderServerID=t2 DesFolderID=n3 SrcServerIDList=t4 "
       "SrcAppDefinitionIDList=t5 SrcFolderServerIDList=t6 SrcFolderIDList=t7 SrcAppDefinitionCount=n8)",
       "", 'D'},
      {"DownloadAppDefinition",
       "TavikDownloadAppDefinition/MIME(SessionInfoXML=t0 ServerID=t1 ID=n2 FileExtension=t3)", "FilePath=f4", 'D'},
      // Tabs and custom attributes.
      {"UpdateProcessTabDefinition", "TavikUpdateProcessTabDefinition/MIME(SessionInfoXML=t0 ProcDefRSXML=c1)", "",
       'D'},
      {"UpdateTabDefinition",
       "TavikUpdateTabDefinition/MIME(SessionInfoXML=t0 TabDefRSXML=c1 TabParamDefRSXML=c2)", "ResultXML=t3", 'S'},
      {"GetProcessTabDefinition", "TavikGetProcessTabDefinition/MIME(SessionInfoXML=t0 FilterXML=t1)",
       "ResultXML=f2", 'D'},
      {"GetTabParamDefinitions", "TavikGetTabParamDefinitions/MIME(SessionInfoXML=t0 FilterXML=t1)", "ResultXML=f2",
       'D'},
      {"GetTabDefinitions", "TavikGetTabDefinitions/MIME(SessionInfoXML=t0 FilterXML=t1)", "ResultXML=f2", 'D'},
      {"GetCustomAttributeEnumData", "TavikGetCustomAttributeEnumData/MIME(SessionInfoXML=t0 FilterXML=c1)",
       "ResultXML=t2", 'D'},
      {"GetCustomAttributes", "TavikGetCustomAttributes/MIME(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"GetCustomAttributeDefinitionByFilter",
       "TavikGetCustomAttributeDefinitionByFilter/MIME(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"GetCustomAttributeDefinition",
       "TavikGetCustomAttributeDefinition/MIME(SessionInfoXML=t0 ServerID=t1 TemplateID=n2)", "ResultXML=t3", 'D'},
      {"GetCustomAttributeTemplates", "TavikGetCustomAttributeTemplates/MIME(SessionInfoXML=t0 FilterXML=c1)",
       "ResultXML=t2", 'D'},
      {"UpdateCustomAttributeTemplates",
       "MIME TavikUpdateCustomAttributeTemplates/MIME(SessionInfoXML=t0 ServerID=t1 CustomAttributeTemplatesXML=t2 "
       "DefinitionXML=t3 EnumDataXML=t4 FldrManagerListXML=t5 DataFiles=l6)",
       "ResultXML=t7", 'K'},
      {"GetUserCustomAttributes", "TavikGetUserCustomAttributes/MIME(SessionInfoXML=t0 ServerID=t1 FilterXML=c2)",
       "ResultXML=t3", 'D'},
      {"GetUserCustomAttributeDefinition",
       "TavikGetUserCustomAttributeDefinition/MIME(SessionInfoXML=t0 ServerID=t1 TmplID=n2)", "ResultXML=t3", 'D'},
      {"GetUserCustomAttributeTemplates",
       "TavikGetUserCustomAttributeTemplates/MIME(SessionInfoXML=t0 ServerID=t1 FilterXML=c2)", "ResultXML=t3", 'D'},
      {"UpdateUserCustomAttributeTemplate",
       "TavikUpdateUserCustomAttributeTemplate/MIME(SessionInfoXML=t0 ServerID=t1 MDTmpltXML=t2 MDataXML=t3)", "",
       'D'},
      // The organisation, users and groups.
      {"GetUsers", "TavikGetUsers(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"GetUsersMIME", "TavikGetUsersMIME/MIME(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=f3", 'D'},
      {"GetDepartments", "TavikGetDepartments(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"GetDepartmentsMIME", "TavikGetDepartmentsMIME/MIME(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=f3", 'D'},
      {"GetGroups", "TavikGetGroups(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"AddGroup", "TavikAddGroup(SessionInfoXML=t0 GroupType=t1 GroupRecordSet=c2 ParticipantRecordSet=c3)",
       "NewID=t4", 'P'},
      {"ModifyGroup", "TavikModifyGroup(SessionInfoXML=t0 GroupType=t1 GroupRecordSet=c2 ParticipantRecordSet=c3)",
       "", 'D'},
      {"DeleteGroups", "TavikDeleteGroups(SessionInfoXML=t0 GroupType=t1 GroupXML=c2)", "", 'D'},
      {"CheckInGroups", "TavikCheckInGroups(SessionInfoXML=t0 GroupType=t1 GroupXML=c2)", "", 'D'},
      {"UpdateOrg",
       "TavikUpdateOrg(SessionInfoXML=t0 Department=c1 User=c2 AuthGrpPrtcp=c3 ManagerMemberListRS=c4 "
       "UsrGrpPrtcp=c5)",
       "NewID=t6", 'P'},
      {"CheckInOrg", "TavikCheckInOrg(SessionInfoXML=t0 DepartmentID=t1)", "", 'D'},
      {"GetJobTitles", "TavikGetJobTitles(SessionInfoXML=t0)", "ResultXML=t1", 'D'},
      {"UpdateJobTitles", "TavikUpdateJobTitles(SessionInfoXML=t0 JobTitleRSXML=c1)", "NewID=t2", 'P'},
      {"CheckDeleteJobTitle", "TavikCheckDeleteJobTitle(SessionInfoXML=t0 JobTitleID=t1)", "", 'D'},
      {"UpdateUserInfo", "TavikUpdateUserInfo(SessionInfoXML=t0 UserRS=c1)", "", 'D'},
      {"UpdateAbsentInfo", "TavikUpdateAbsentInfo(SessionInfoXML=t0 UserRS=c1)", "", 'D'},
      {"GetSurrogaters", "TavikGetSurrogaters(SessionInfoXML=t0 UserID=t1)", "ResultXML=t2", 'D'},
      {"CheckDuplicateInHierarchy",
       "TavikCheckDuplicateInHierarchy(SessionInfoXML=t0 CheckType=n1 HierarchyID=t2 CheckUserID=t3)", "", 'D'},
      {"CheckInUserGroup", "TavikCheckInUserGroup(SessionInfoXML=t0 ServerID=t1 UserGroupID=t2 GroupType=t3)", "",
       'D'},
      {"UpdateUserGroup",
       "TavikUpdateUserGroup(SessionInfoXML=t0 ServerID=t1 UserGroupRecordSetXML=c2 UserGroupPrtcpRecordSetXML=c3 "
       "AuthGroupPrtcpRecordSetXML=c4 ManagerRecordSetXML=c5)",
       "", 'D'},
      {"CopyUserGroupHierarchy",
       "TavikCopyUserGroupHierarchy(SessionInfoXML=t0 ServerID=t1 UserGroupHierarchyID=t2 "
       "UserGroupHierarchyName=t3)",
       "", 'D'},
      {"UpdateUserGroupHierarchy",
       "TavikUpdateUserGroupHierarchy(SessionInfoXML=t0 ServerID=t1 UserGroupHierarchyRecordSetXML=c2 "
       "AuthGroupPrtcpRecordSetXML=c3 ManagerRecordSetXML=c4)",
       "", 'D'},
      {"GetParentCheckoutXML", "TavikGetParentCheckoutXML(SessionInfoXML=t0 ServerID=t1 DeptID=t2)", "ResultXML=t3",
       'D'},
      {"UpdateSystemUser", "TavikUpdateSystemUser(SessionInfoXML=t0 RecordSetXML=c1)", "", 'D'},
      // Signs, settings files, calendars and LDAP.
      {"UpdateUserSigns",
       "MIME TavikUpdateUserSigns(SessionInfoXML=t0 XMLRecordSet=c1 SignID=n2 SignImageFilePath=f3)", "", 'D'},
      {"DownloadUserSign", "TavikDownloadUserSign/MIME(SessionInfoXML=t0 SignUserID=t1 SignID=n2 ExtName=t3)",
       "FilePath=f4", 'D'},
      {"GetUserSigns", "TavikGetUserSigns(SessionInfoXML=t0 SignUserID=t1)", "ResultXML=t2", 'D'},
      {"GetUserIniFilePath", "TavikGetUserIniFilePath(SessionInfoXML=t0 UserID=t1)", "UserIniFilePath=t2", 'D'},
      {"UploadUserINIFile", "TavikUploadUserINIFile(SessionInfoXML=t0)", "", 'D'},
      {"UploadUserINIFileMIME", "MIME TavikUploadUserINIFileMIME(SessionInfoXML=t0 UserINIFilePath=f1)", "", 'D'},
      {"CopyCalendar", "TavikCopyCalendar(SessionInfoXML=t0 SourceMemberID=t1 TargetMemberID=t2)", "", 'D'},
      {"DeleteCalendar", "TavikDeleteCalendar(SessionInfoXML=t0 MemberID=t1)", "", 'D'},
      {"GetCalendarHead", "TavikGetCalendarHead(SessionInfoXML=t0 MemberID=t1)", "ResultXML=t2", 'D'},
      {"UpdateCalendars", "TavikUpdateCalendars(SessionInfoXML=t0 CalHeadXML=c1 CalXML=c2 MemCalXML=c3)", "", 'D'},
      {"DeleteLDAPImportHistory", "TavikDeleteLDAPImportHistory/MIME(SessionInfoXML=t0 RecordSetXML=c1)", "", 'D'},
      {"DownloadLDAPImportLogFile", "TavikDownloadLDAPImportLogFile/MIME(SessionInfoXML=t0 PackageID=t1 LogID=n2)",
       "FilePath=f3", 'D'},
      {"GetLDAPImportHistory", "TavikGetLDAPImportHistory/MIME(SessionInfoXML=t0 FilterXML=c1)", "FilePath=f2", 'S'},
      // The passwords scrambled, not as the plain text of the tables.
      {"GetLDAPObjects",
       "TavikGetLDAPObjects/MIME(SessionInfoXML=t0 ServerIP=t1 ServerPort=n2 LoginID=t3 Passwd=s4 DN=t5)",
       "FilePath=f6", 'S'},
      {"SynchronizeLDAP", "TavikSynchronizeLDAP(SessionInfoXML=t0 PackageID=t1 DNPassword=s2)", "", 'D'},
      {"CheckInLDAP", "TavikCheckInLDAP(SessionInfoXML=t0)", "", 'D'},
      {"DeleteLDAPSupportFiles", "TavikDeleteLDAPSupportFiles(SessionInfoXML=t0 PackageID=t1)", "", 'D'},
      // Folders, authorities and portal lists.
      {"GetFolders", "TavikGetFolders(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"GetFoldersMIME", "TavikGetFoldersMIME/MIME(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=f3", 'D'},
      {"CheckInFolder", "TavikCheckInFolder(SessionInfoXML=t0 FolderServerID=t1 FolderID=n2)", "", 'D'},
      {"UpdateFolders",
       "TavikUpdateFolders(SessionInfoXML=t0 FoldersXML=c1 FolderMemberXML=c2 ManagerMemberXML=c3)", "ResultXML=t4",
       'D'},
      {"UpdateProjectFolders",
       "TavikUpdateProjectFolders(SessionInfoXML=t0 FoldersXML=c1 FolderMemberXML=c2 ManagerMemberXML=c3 "
       "PrtcpXML=c4)",
       "ResultXML=t5", 'D'},
      {"UpdateFolderMembers", "TavikUpdateFolderMembers(SessionInfoXML=t0 FolderMembersRS=c1)", "", 'D'},
      {"GetFolderMembers", "TavikGetFolderMembers(SessionInfoXML=t0 FolderServerID=t1 FolderID=n2)", "ResultXML=t3",
       'D'},
      {"GetFolderMembersByFilter", "TavikGetFolderMembersByFilter(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2",
       'D'},
      {"PurgeFolder", "TavikPurgeFolder(SessionInfoXML=t0 FilterXML=c1)", "", 'D'},
      {"GetAuthorities",
       "TavikGetAuthorities/MIME(SessionInfoXML=t0 FolderServerID=t1 FolderIDs=t2 FolderIDCount=n3)", "FilePath=f4",
       'D'},
      {"ModifyAuthorityGroup",
       "TavikModifyAuthorityGroup(SessionInfoXML=t0 GroupXML=c1 ParticipantXML=c2 FolderXML=c3)", "", 'D'},
      {"AddAuthorityGroup", "TavikAddAuthorityGroup(SessionInfoXML=t0 GroupXML=c1 ParticipantXML=c2 FolderXML=c3)",
       "", 'D'},
      {"GetManageMembers", "TavikGetManageMembers(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"GetManageAuthority", "TavikGetManageAuthority(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"IsRemovable", "TavikIsRemovable(SessionInfoXML=t0 FilterXML=c1)", "", 'D'},
      {"CheckInObject", "TavikCheckInObject(SessionInfoXML=t0 ServerID=t1 ObjectType=n2 ObjectID=t3)", "", 'D'},
      {"GetVistrelList", "TavikGetVistrelList(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"UpdateVistrelList",
       "MIME TavikUpdateVistrelList(SessionInfoXML=t0 ServerID=t1 VistrelListXML=c2 BasePath=t3 FileList=l4)",
       "NewID=t5", 'D'},
      {"GetCheckOutList", "TavikGetCheckOutList(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      // Projects and publication.
      {"DeleteProject", "TavikDeleteProject(SessionInfoXML=t0 ProjectXML=c1)", "", 'D'},
      {"ModifyProject", "TavikModifyProject(SessionInfoXML=t0 ProjectXML=c1 ProjectManagerXML=c2)", "", 'D'},
      {"AddProject", "TavikAddProject(SessionInfoXML=t0 ProjectXML=c1 ProjectMemberXML=c2 ProjectManagerXML=c3)",
       "ResultXML=t4", 'S'},
      {"GetProject", "TavikGetProject(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"GetPublicationFolders", "TavikGetPublicationFolders/MIME(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2",
       'D'},
      {"PublishObjects", "TavikPublishObjects(SessionInfoXML=t0 ProjectID=n1 ObjectListXML=c2)", "ResultXML=t3", 'X'},
      {"CheckPublishConstraints", "TavikCheckPublishConstraints(SessionInfoXML=t0 ProjectID=n1 ObjectListXML=c2)",
       "ResultXML=t3", 'D'},
      {"UpdateProjectPublicationFolder",
       "TavikUpdateProjectPublicationFolder(SessionInfoXML=t0 ProjectID=n1 PublicationFolderXML=c2)", "", 'D'},
      {"ImportObjectFromOperationalEnv",
       "TavikImportObjectFromOperationalEnv(SessionInfoXML=t0 ProjectID=n1 ObjectXML=c2)", "", 'D'},
      {"GetDependencyList", "TavikGetDependencyList(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"DeleteProjectRole", "TavikDeleteProjectRole(SessionInfoXML=t0 ProjectRoleXML=c1)", "", 'D'},
      {"ModifyProjectRole",
       "TavikModifyProjectRole(SessionInfoXML=t0 ProjectRoleXML=c1 ParticipantXML=c2 FolderMemberXML=c3 "
       "FolderManagerXML=c4)",
       "", 'D'},
      {"AddProjectRole",
       "TavikAddProjectRole(SessionInfoXML=t0 ProjectID=n1 ProjectRoleXML=c2 ParticipantXML=c3 FolderMemberXML=c4 "
       "FolderManagerXML=c5)",
       "ResultXML=t6", 'S'},
      {"GetProjectRole", "TavikGetProjectRole(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      // Servers, system files, web files, databases, reports and EJB.
      {"GetServers", "TavikGetServers(SessionInfoXML=t0)", "ResultXML=t1", 'D'},
      {"UpdateServers", "TavikUpdateServers(SessionInfoXML=t0 ServersXML=c1)", "", 'D'},
      {"GetExtServers", "TavikGetExtServers(SessionInfoXML=t0 SvcType=t1)", "ResultXML=t2", 'D'},
      {"UpdateExtServers", "TavikUpdateExtServers(SessionInfoXML=t0 SvcType=t1 ExtServersXML=c2)", "", 'D'},
      {"DeleteQueueError", "TavikDeleteQueueError(SessionInfoXML=t0 QueueErrorsXML=c1)", "", 'D'},
      {"ResubmitQueueError", "TavikResubmitQueueError(SessionInfoXML=t0 QueueErrorsXML=c1)", "", 'D'},
      {"CheckInSystemConfiguration", "TavikCheckInSystemConfiguration(SessionInfoXML=t0)", "", 'D'},
      {"UploadSystemINIFile", "TavikUploadSystemINIFile(SessionInfoXML=t0)", "", 'D'},
      {"UploadSystemINIFileMIME", "MIME TavikUploadSystemINIFileMIME(SessionInfoXML=t0 SystemINIFilePath=f1)", "",
       'D'},
      {"GetWebFiles", "MIME TavikGetWebFiles/MIME(SessionInfoXML=t0 BasePath=t1 FileList=t2)",
       "RetFileNamesXML=t3 RetFileList=l4", 'D'},
      {"DelWebFiles", "MIME TavikDelWebFiles(SessionInfoXML=t0 BasePath=t1 FileList=t2)", "", 'D'},
      {"AddWebFiles", "MIME TavikAddWebFiles(SessionInfoXML=t0 BasePath=t1 FileList=l2)", "", 'D'},
      {"GetAllWebFiles", "MIME TavikGetAllWebFiles/MIME(ServerIP=t0 Port=n1 AbsolutePath=t2 CurrentVer=n3)",
       "NewVer=n4 RetFileNamesXML=t5 RetFileList=l6", 'D'},
      {"GetDBAliases", "TavikGetDBAliases(SessionInfoXML=t0)", "ResultXML=t1", 'D'},
      {"OleDBStoredProcess", "MIME TavikOleDBStoredProcessMIME/MIME(SessionInfoXML=t0 PipeName=t1 SqlFile=f2)",
       "RsFilePath=f3", 'D'},
      {"TestOleDBConnection", "TavikTestOleDBConnection(SessionInfoXML=t0 PipeName=t1)", "", 'D'},
      {"ProcessVistrelSQL",
       "TavikProcessVistrelSQL/MIME(SessionInfoXML=t0 RecordSetInfo=t1 SQLStatement=t2 SQLParameters=b3 "
       "ColumnInfo=t4 EtcInfo=t5)",
       "ResultXML=f7", 'D'},
      {"GetReportQuery", "TavikGetReportQuery(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"GetEJBMethods", "TavikGetEJBMethods(SessionInfoXML=t0 ServiceID=t1 JNDIName=t2)", "MethodsXML=t3", 'D'},
      {"GetSupportedEJBContainers", "TavikGetSupportedEJBContainers(SessionInfoXML=t0)", "ContainersXML=t1", 'D'},
      // Document management and web services.
      {"ConnectDMServer",
       "TavikConnectDMServer/MIME(SessionInfoXML=t0 adapterIP=t1 adapterPort=n2 loginID=t3 password=s4)", "Result=t5",
       'D'},
      {"GetDMDocKindListsMIME", "TavikGetDMDocKindListsMIME/MIME(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=f2",
       'D'},
      {"GetDMDocKindLists", "TavikGetDMDocKindLists(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"DownloadDMDocument",
       "TavikDownloadDMDocumentMIME/MIME(SessionInfoXML=t0 ServerID=t1 DMServerID=t2 DMDocumentID=t3 Version=t4 "
       "FileExtension=t5)",
       "FilePath=f6", 'D'},
      {"GetDMDocumentURL", "MIME TavikGetDMDocumentURL(SessionInfoXML=t0 DMServerID=t1 MetaFilePath=f2)",
       "ReturnURL=t3", 'D'},
      {"GetDMDocumentHistory",
       "TavikGetDMDocumentHistory(SessionInfoXML=t0 ServerID=t1 DMServerID=t2 DMDocumentID=t3 DMVersion=t4)",
       "ResultXML=t5", 'D'},
      {"GetDMProcDocumentLists", "TavikGetDMProcDocumentLists(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"GetDMProcDocHistory", "TavikGetDMProcDocHistory(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"GetDMColumns", "TavikGetDMColumns(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"GetDMDocumentLists", "TavikGetDMDocumentLists(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"GetDMFolders", "TavikGetDMFolders(SessionInfoXML=t0 FilterXML=c1)", "ResultXML=t2", 'D'},
      {"UpdateDMServer", "TavikUpdateDMServer(SessionInfoXML=t0 RecordSetXML=c1)", "", 'D'},
      {"GetDMServer",
       "TavikGetDMServer(SessionInfoXML=t0 ServerID=t1 DMIDType=n2 DMServerID=t3 ProcessID=n4 "
       "RelevantDataSequence=n5)",
       "DMServerID=t6 ResultXML=t7", 'D'},
      {"GetDMServerList", "TavikGetDMServerList(SessionInfoXML=t0)", "ResultXML=t1", 'D'},
      {"GetWSDL", "TavikGetWSDL/MIME(SessionInfoXML=t0 ServerID=t1 ApplicationID=n2)", "FilePath=f3", 'D'},
      {"UpdateWSDLDataWSA",
       "MIME TavikUpdateWSDLDataWSA/MIME(SessionInfoXML=t0 ServerID=t1 ApplicationID=n2 InputDocument=f3)", "", 'D'},
      {"GetComplexTypeListWSA", "TavikGetComplexTypeListWSA/MIME(SessionInfoXML=t0 ServerID=t1 ApplicationID=n2)",
       "ReturnDocument=f3", 'D'},
      {"GetChangedWSDLInfoWSA", "TavikGetChangedWSDLInfoWSA/MIME(SessionInfoXML=t0 ServerID=t1 lApplicationID=n2)",
       "ReturnDocument=f3", 'D'},
      {"GetWSPolicyTemplateWSA",
       "MIME TavikGetWSPolicyTemplateWSA/MIME(SessionInfoXML=t0 ServerID=t1 InputDocument=f2)", "ReturnDocument=f3",
       'D'},
      {"GetWSDLListWSA", "TavikGetWSDLListWSA/MIME(SessionInfoXML=t0 ServerID=t1)", "ReturnDocument=f2", 'D'},
      {"CreateSoapMessageFromWSDL",
       "TavikCreateSoapMessageFromWSDL/MIME(SessionInfoXML=c0 WsdlUrl=t1 ServiceName=t2 Type=n3)", "return=t4", 'D'},
      {"DownloadWebService", "TavikDownloadWebService/MIME(SessionInfoXML=t0 ServerID=t1 ApplicationID=n2)",
       "FilePath=f3", 'D'},
      {"GetWSDLListFormServer", "TavikGetWSDLListFormServer/MIME(SessionInfoXML=t0 ServerID=t1)", "FilePath=f2", 'D'},
  };
  return rows;
}

// One call of a row through the engine: every argument distinct by
// position (texts "aN", numbers 100+N, files holding "aN", file lists of
// one such file), every result pointer set.
struct Call {
  // The entries hold bare pointers into the vectors below: text points into texts, outText into
  // outs and outNum into nums. A Call must therefore stay where it was built for as long as args
  // is in use, and a copy would point into the first object and free its buffers a second time.
  std::vector<SoapVal> args;
  // Owns the argument strings. For a file this is its path, for a file list the XML naming it, and
  // otherwise the value itself.
  std::vector<std::string> texts;
  std::vector<char*> outs;
  // Starts at -1, which Received takes as "not written"; the replies use 700 and up.
  std::vector<long> nums;
  std::size_t count = 0;

  Call(const SoapRow& row, qztest::TempDir& dir) {
    // The number of arguments is the highest position used plus one, not the number of items.
    // GetUsersMIME has the items 0, 1 and 3 and so needs at least 4. The row's argCount can raise
    // it further, for arguments past the last named item.
    for (const SoapItem& p : row.params) count = std::max(count, p.arg + 1);
    for (const SoapItem& r : row.results) count = std::max(count, r.arg + 1);
    count = std::max(count, row.argCount);
    // The vectors get their final size before an address into them is taken. Growing them later
    // would move the elements and leave the pointers in args dangling; for short strings the
    // characters themselves can move along with the string object.
    args.resize(count);
    texts.resize(count);
    outs.assign(count, nullptr);
    nums.assign(count, -1);
    for (const SoapItem& p : row.params) {
      switch (p.kind) {
        // A number goes in by value, so texts stays empty at this position and no text pointer is
        // set for it below.
        case 'n': args[p.arg].num = static_cast<long>(100 + p.arg); break;
        case 'f':
          // The argument is a path, but the file's content is "aN". That content is what Token
          // compares, so a row that sent the path as text, or the file of another argument, would
          // be noticed.
          texts[p.arg] = dir.file("in" + std::to_string(p.arg));
          qztest::WriteFile(texts[p.arg], In(p.arg));
          break;
        case 'l': {
          const std::string f = dir.file("in" + std::to_string(p.arg));
          qztest::WriteFile(f, In(p.arg));
          // A list argument is XML that names its files by the PATH attribute. The one file in it
          // holds "aN", so the part numbered 1 leads back to this argument.
          texts[p.arg] = "<FILES><FILE PATH=\"" + f + "\"/></FILES>";
          break;
        }
        // Text, CDATA, scrambled and Base64 parameters all start from the same plain value. How it
        // is wrapped on the way is left to the row, and Token finds out which form was sent.
        default: texts[p.arg] = In(p.arg);
      }
      // Taken after the switch, once the string has its final value; a later assignment to the
      // string could invalidate the pointer.
      if (p.kind != 'n') args[p.arg].text = texts[p.arg].c_str();
    }
    for (const SoapItem& r : row.results) {
      // Files and file lists come back through a text pointer as well, as a path or as the XML of
      // a list, so a number is the one kind with a pointer of its own.
      if (r.kind == 'n') args[r.arg].outNum = &nums[r.arg];
      else args[r.arg].outText = &outs[r.arg];
    }
  }
  ~Call() {
    // Frees what the result pointers still hold at the end of a case, for instance when an
    // assertion returned before the results were taken. Entries that were never filled are null.
    for (char*& p : outs) VyFree(p);
  }
};

// What a result argument received: "rN" for a text, the content of a
// received file (deleted here), "[rN]" for a one-file list, the number;
// "<unset>" when untouched.
std::string Received(Call& c, const Result& r) {
  // Must be called after the engine has run and once per result, since it takes the buffer and,
  // for files, removes the file too. "<unset>" cannot be confused with a delivered value, as those
  // are "rN" texts or numbers from 700.
  if (r.kind == 'n') return c.nums[r.arg] == -1 ? "<unset>" : std::to_string(c.nums[r.arg]);
  char*& p = c.outs[r.arg];
  if (p == nullptr) return "<unset>";
  std::string v = Take(p);
  if (r.kind == 'f') {
    const std::string content = qztest::ReadFile(v);
    ::unlink(v.c_str());
    return content;
  }
  if (r.kind == 'l') {
    char* paths = nullptr;
    long n = 0;
    // The paths come back as one block of 256-byte entries, so file k starts at k * 256, the third
    // one at 512. strnlen stops at the end of an entry, which keeps a path that fills it
    // completely from running into the next. The block is freed after the loop.
    CSAUtil::GetFilePaths(v.c_str(), &paths, &n);
    std::string out = "[";
    for (long k = 0; k < n; ++k) {
      const std::string path(paths + k * 256, strnlen(paths + k * 256, 256));
      // The contents are joined inside the brackets, so the number of files counts too: a list for
      // argument 4 with the file delivered twice would give "[r4r4]" instead of "[r4]".
      out += qztest::ReadFile(path);
      ::unlink(path.c_str());
    }
    VyFree(paths);
    return out + "]";
  }
  return v;
}

// The counterpart of Answer in the form Received returns: NewVer=n4 is expected as "704",
// RetFileList=l6 as "[r6]", and a text or file as the bare "rN". The three functions have to
// change together.
std::string Expected(const Result& r) {
  if (r.kind == 'n') return std::to_string(700 + r.arg);
  if (r.kind == 'l') return "[" + Out(r.arg) + "]";
  return Out(r.arg);
}

// The set-up of a child's case: a client temporary directory, the
// installation's cipher keys, and a loopback SOAP host at the library's
// address that answers each request with `next`.
struct ChildHost {
  // The order of the members matters. The peer's handler reads next, so next must be constructed
  // before the peer and must outlive it; members are destroyed in reverse order, which takes the
  // peer down first and the directory last.
  qztest::TempDir dir;
  // Read anew at each request, so a test sets it before the call it is meant for, and the same
  // reply is repeated until it is replaced. Changing it does not need a new peer.
  std::string next;
  httptest::HttpPeer peer;
  explicit ChildHost(std::string first = "")
      : next(std::move(first)), peer([this](const std::string&) { return httptest::Reply{next}; }) {
    ::setenv("CORVANE_CLIENT_TEMP", dir.file("ctmp").c_str(), 1);
    // The key file, the SOAP address and the environment variable are settings of the whole
    // process, which is why the tests build this object inside a child process. The keys must be
    // in place before the first call that scrambles a password.
    QZSetCipherKeyFile(qztest::InstallCipherKeys(dir.path()).c_str());
    SetURI(peer.url("/soap").c_str());
  }
};

// Every row as the tables give it: the request by name, kind and argument
// in order; every result read by name and kind; under a fault code the
// results read by the row's rule; the codes that still carry a result.
TEST(SoapAdmin, EveryRowByTheTablesWithItsRule) {
  EXPECT_EQ(qztest::RunInChild([] {
    ChildHost host;
    qztest::TempDir& dir = host.dir;
    std::string& next = host.next;
    httptest::HttpPeer& peer = host.peer;
    // The names in the client's temporary directory before the first call. Files that appear later
    // are taken as left by the calls and removed after each row.
    const std::set<std::string> tempBefore = TempNames();
    std::set<std::string> methods;
    for (const Golden& g : Table()) {
      SCOPED_TRACE(g.op);
      // The assertions on the row end the child's lambda, because the code below dereferences it;
      // an operation name in the table that the catalogue lacks therefore stops the run at that
      // row.
      const SoapRow* row = SoapFindRow(g.op);
      ASSERT_NE(row, nullptr);
      ASSERT_NE(row->method, nullptr);
      EXPECT_EQ(SoapFindMethod(row->method), row) << "one row per method, found by the host";
      // insert reports false for a name already in the set, so two operations that share a method
      // are found here. Looking a row up by its method depends on that being unique.
      EXPECT_TRUE(methods.insert(row->method).second);
      EXPECT_EQ(row->rule, g.rule);
      const std::vector<Result> results = Results(g.results);
      // The row decides how the host must answer: the same results are sent as MIME parts or
      // inside a plain envelope. The golden request shows the matching side as "/MIME" after the
      // method.
      const bool mime = row->receive == 1;

      // Success: the request as the table gives it, every result read.
      {
        // Each case builds its own Call, so its result pointers start out null and its numbers at
        // -1. Values from the case before cannot make a result look delivered.
        Call c(*row, dir);
        next = Answer(results, mime, 0);
        // The peer keeps the requests of the whole test. The count taken here proves that the call
        // posted exactly one and makes back() the request that belongs to it.
        const std::size_t before = peer.requests().size();
        EXPECT_EQ(CQZSessionSOAP::Run(g.op, c.args), 0);
        ASSERT_EQ(peer.requests().size(), before + 1);
        EXPECT_EQ(Render(peer.requests().back(), c.count), g.request);
        for (const Result& r : results) EXPECT_EQ(Received(c, r), Expected(r)) << r.name;
      }
      // A fault code: read under rule delivered from a plain reply only (a
      // MIME reply's fault is Send's code and answers nothing more).
      {
        Call c(*row, dir);
        next = Answer(results, mime, 1001);
        EXPECT_EQ(CQZSessionSOAP::Run(g.op, c.args), 1001);
        // For the code 1001, GetUsers (rule D, plain) still delivers "r2", while GetUsersMIME
        // (rule D, MIME) and UpdateOrg (rule P) leave their outputs untouched. The return value is
        // 1001 in each case.
        const bool read = g.rule == 'D' && !mime;
        for (const Result& r : results) EXPECT_EQ(Received(c, r), read ? Expected(r) : "<unset>") << r.name;
      }
      // The code that comes with a result.
      if (g.rule == 'K' || g.rule == 'X') {
        // These two codes count as an answer with a result, and that holds for a MIME reply as
        // well: UpdateCustomAttributeTemplates asks for MIME, and its text is read under 4093,
        // although a 1001 in the same kind of reply gives nothing.
        const long code = g.rule == 'K' ? 4093 : 4092;
        Call c(*row, dir);
        next = Answer(results, mime, code);
        EXPECT_EQ(CQZSessionSOAP::Run(g.op, c.args), code);
        for (const Result& r : results) EXPECT_EQ(Received(c, r), Expected(r)) << r.name;
      }
      // Success with pointer: no pointer, nothing read, the code returned.
      if (g.rule == 'P') {
        Call c(*row, dir);
        // Takes away the result pointers that Call had set, as a caller does who has no use for
        // the new id. The reply still carries the value, so the engine has to skip it without
        // writing through the null pointer.
        for (const Result& r : results) c.args[r.arg].outText = nullptr;
        next = Answer(results, mime, 0);
        EXPECT_EQ(CQZSessionSOAP::Run(g.op, c.args), 0);
      }
      // Removes files that the calls left in the temporary directory, so one row's leftovers do
      // not build up behind the next. Files that were there before the test are kept.
      for (const std::string& f : TempNames())
        if (tempBefore.count(f) == 0) ::unlink(f.c_str());
    }
    EXPECT_EQ(TempNames(), tempBefore);
  }),
            0);
}

// Golden envelopes: plain / plain, plain / MIME with the filter as text,
// MIME / plain whose only part is the envelope, MIME / MIME with a part.
TEST(SoapAdmin, RequestEnvelopesInGoldenBytes) {
  EXPECT_EQ(qztest::RunInChild([] {
    ChildHost host(Reply("<R/>"));
    qztest::TempDir& dir = host.dir;
    std::string& next = host.next;
    httptest::HttpPeer& peer = host.peer;
    CQZSessionSOAP soap;
    char* t = nullptr;

    // The values contain markup on purpose. The session text must arrive with its brackets
    // escaped, while the record set stands unescaped inside CDATA, quotes included; the one-word
    // values of the table test cannot show this difference.
    ASSERT_EQ(soap.UpdateExtServers("<S/>", "LDAP", "<RS a=\"1\"/>"), 0);
    EXPECT_EQ(BodyOf(peer.requests().back()),
              kHead + kBodyOpen +
                  "<TavikUpdateExtServers><SessionInfoXML>&lt;S/&gt;</SessionInfoXML><SvcType>LDAP</SvcType>"
                  "<ExtServersXML><![CDATA[<RS a=\"1\"/>]]></ExtServersXML></TavikUpdateExtServers>" + kTail);

    // The filter is a text parameter in this row, not CDATA, so even its quotes are escaped. The
    // reply is MIME but carries no ResultXML, which is still a success with code 0; t was null
    // before the call and stays so.
    next = MimeReply("<R/>", {});
    ASSERT_EQ(soap.GetTabDefinitions("<S/>", "<F id=\"1\"/>", &t), 0);
    EXPECT_EQ(BodyOf(peer.requests().back()),
              kHead + " responsetype=\"MIME\"" + kBodyOpen +
                  "<TavikGetTabDefinitions><SessionInfoXML>&lt;S/&gt;</SessionInfoXML><FilterXML>&lt;F "
                  "id=&quot;1&quot;/&gt;</FilterXML></TavikGetTabDefinitions>" + kTail);
    EXPECT_EQ(t, nullptr);

    // A portal list without web files: an empty list element, the
    // envelope the only part.
    next = Reply("<R><NewID>42</NewID></R>");
    // An empty list argument is a valid call without files. The request is nevertheless sent as
    // MIME, because the row fixes the send type, not the number of files. The reply to this row is
    // a plain one.
    ASSERT_EQ(soap.UpdateVistrelList("<S/>", "QZSVR00001", "<VL/>", "portal/1", "", &t), 0);
    // After the envelope comes nothing but the closing boundary, so the whole body can be compared
    // in one go; an empty part for the missing files would show up here.
    EXPECT_EQ(BodyOf(peer.requests().back()),
              kMimeHead + kHead + kBodyOpen +
                  "<TavikUpdateVistrelList><SessionInfoXML>&lt;S/&gt;</SessionInfoXML><ServerID>QZSVR00001</ServerID>"
                  "<VistrelListXML><![CDATA[<VL/>]]></VistrelListXML><BasePath>portal/1</BasePath><FileList/>"
                  "</TavikUpdateVistrelList>" + kTail + "\r\n\r\n--" + kB + "--");
    EXPECT_EQ(Take(t), "42");

    // The file has to exist before the call, because its content, not its path, is what goes into
    // the SqlFile part. The reply's part is in turn written to a local file, and t receives the
    // path of that file.
    qztest::WriteFile(dir.file("q.sql"), "select 1");
    next = MimeReply("<R><RsFilePath href=\"cid:RsFilePath\"/></R>", {{"RsFilePath", "<RS/>"}});
    ASSERT_EQ(soap.OleDBStoredProcess("<S/>", "pipe1", dir.file("q.sql").c_str(), &t), 0);
    const std::string body = BodyOf(peer.requests().back());
    const std::string envelope = kMimeHead + kHead + " responsetype=\"MIME\"" + kBodyOpen +
                                 "<TavikOleDBStoredProcessMIME><SessionInfoXML>&lt;S/&gt;</SessionInfoXML><PipeName>"
                                 "pipe1</PipeName><SqlFile href=\"cid:SqlFile\"/></TavikOleDBStoredProcessMIME>" +
                                 kTail;
    // The envelope is compared byte by byte as the front of the body. The part behind it is
    // compared by content id and uncompressed content, so the check does not depend on how the
    // part's bytes were packed.
    ASSERT_EQ(body.substr(0, envelope.size()), envelope);
    EXPECT_EQ(Parts(body), (std::map<std::string, std::string>{{"SqlFile", "select 1"}}));
    const std::string rs = Take(t);
    EXPECT_EQ(qztest::ReadFile(rs), "<RS/>");
    ::unlink(rs.c_str());
  }),
            0);
}

// Missing uploads, replies without an element or a part, empty file lists,
// received names chosen by the client, passwords never in clear.
TEST(SoapAdmin, MissingFilesElementsAndPartsAsATable) {
  EXPECT_EQ(qztest::RunInChild([] {
    ChildHost host;
    qztest::TempDir& dir = host.dir;
    std::string& next = host.next;
    httptest::HttpPeer& peer = host.peer;
    CQZSessionSOAP soap;
    const std::set<std::string> tempBefore = TempNames();
    // An address that is surely not null and that the client would not hand out as a result. It is
    // compared but not read or freed, and it separates two outcomes a null start value would
    // merge: marker afterwards means the output was not touched, null means it was written as
    // null.
    char* marker = reinterpret_cast<char*>(&soap);
    char* t = marker;
    char* u = marker;
    long n = -1;
    // A path in the test's own directory that is not created at any point, used wherever an upload
    // has to be missing.
    const std::string gone = dir.file("gone");
    struct Case {
      const char* what;
      std::string reply;
      std::function<long()> call;
      long rc;
      // False for calls that must fail before anything is sent, so that the host sees no
      // half-filled request.
      bool posted;
      // Runs after the call and inspects the outputs; it also takes the buffers and removes the
      // files the call delivered.
      std::function<void()> check;
    };
    // The reply texts are built here, but the calls and checks are lambdas that run later, in the
    // loop. They capture by reference and so see t, u and n as reset for their own case. Missing
    // elements differ by kind: a text becomes null, a number 0, while a file or a file list leaves
    // the pointer as it was.
    const std::vector<Case> cases = {
        {"a settings file that does not exist is not posted", Reply("<R/>"),
         [&] { return soap.UploadUserINIFileMIME("<S/>", gone.c_str()); }, WT_FILE_OPEN_FAILED, false, [] {}},
        {"a sign image that does not exist is not posted", Reply("<R/>"),
         [&] { return soap.UpdateUserSigns("<S/>", "<RS/>", 1, gone.c_str()); }, WT_FILE_OPEN_FAILED, false, [] {}},
        {"web files to add of which one is missing", Reply("<R/>"),
         [&] {
           // The first file of the list does exist, so the missing second one alone must stop the
           // call. A client that sent the files it could find would fail on the return code and on
           // the request count.
           qztest::WriteFile(dir.file("w1"), "w1");
           const std::string list =
               "<FILES><FILE PATH=\"" + dir.file("w1") + "\"/><FILE PATH=\"" + gone + "\"/></FILES>";
           return soap.AddWebFiles("<S/>", "web", list.c_str(), false);
         },
         WT_FILE_OPEN_FAILED, false, [] {}},
        {"the definition download with the XML part only leaves the flow file", 
         MimeReply("<R><XMLFilePath href=\"cid:XMLFilePath\"/></R>", {{"XMLFilePath", "<DEF/>"}}),
         [&] { return soap.DownloadProcessDefinition("<S/>", "S1", 1, 1, 0, &t, &u); }, 0, true,
         [&] {
           const std::string f = Take(t);
           EXPECT_EQ(qztest::ReadFile(f), "<DEF/>");
           ::unlink(f.c_str());
           // The flow file is a second file result whose element is not in the reply. Its pointer
           // keeps the marker, while the XML file is delivered and the call returns 0.
           EXPECT_EQ(u, marker);
         }},
        {"web files of which none arrive give the empty list",
         MimeReply("<R><RetFileNamesXML>&lt;N/&gt;</RetFileNamesXML><RetFileList></RetFileList></R>", {}),
         [&] { return soap.GetWebFiles("<S/>", "web", "<L/>", &t, &u); }, 0, true,
         [&] {
           EXPECT_EQ(Take(t), "<N/>");
           // The list element is there but empty, which gives a valid list without files. Compare
           // the next case, where the element itself is missing and the pointer stays unchanged.
           EXPECT_EQ(Take(u), "<FILES></FILES>");
         }},
        {"all web files without a new version give version 0",
         MimeReply("<R><RetFileNamesXML>&lt;N/&gt;</RetFileNamesXML></R>", {}),
         [&] { return soap.GetAllWebFiles("127.0.0.1", 9, "/web", 3, &n, &t, &u); }, 0, true,
         [&] {
           // The number was -1 before the call, so the 0 has been written: a missing number
           // element is read as 0, not left alone.
           EXPECT_EQ(n, 0);
           EXPECT_EQ(Take(t), "<N/>");
           EXPECT_EQ(u, marker) << "no list element: unchanged";
         }},
        {"a web file's content id never names the local file",
         MimeReply("<R><RetFileList><MIMEFile href=\"cid:../../x.html\"/></RetFileList></R>",
                   {{"../../x.html", "page"}}),
         [&] { return soap.GetWebFiles("<S/>", "web", "<L/>", &t, &u); }, 0, true,
         [&] {
           // This reply has no RetFileNamesXML. A missing text is set to null, and the marker that
           // stood there before is overwritten.
           EXPECT_EQ(t, nullptr);
           char* paths = nullptr;
           long count = 0;
           const std::string list = Take(u);
           CSAUtil::GetFilePaths(list.c_str(), &paths, &count);
           ASSERT_EQ(count, 1);
           const std::string path(paths, strnlen(paths, 256));
           VyFree(paths);
           char tempDir[257] = "";
           ASSERT_EQ(GetClientTempPath(sizeof tempDir, tempDir), 0u);
           // A match at position 0 means the path starts with the client's temporary directory.
           // The next line then looks for a further slash behind that prefix; finding none, the
           // file lies directly in the directory. This relies on the directory's path ending in
           // its own slash.
           EXPECT_EQ(path.rfind(tempDir, 0), 0u) << path;
           EXPECT_EQ(path.find('/', std::strlen(tempDir)), std::string::npos) << path;
           // The part is still found by its full content id and its bytes arrive intact; the id
           // merely has no influence on the local name.
           EXPECT_EQ(qztest::ReadFile(path), "page");
           ::unlink(path.c_str());
           EXPECT_FALSE(std::filesystem::exists(dir.file("x.html")));
         }},
        {"the report query list from ResultXML", Reply("<R><ResultXML>&lt;QZReports/&gt;</ResultXML></R>"),
         [&] { return soap.GetReportQuery("<S/>", "<F/>", &t); }, 0, true,
         [&] { EXPECT_EQ(Take(t), "<QZReports/>"); }},
        {"the DM server id and the record set",
         Reply("<R><DMServerID>DM7</DMServerID><ResultXML>&lt;RS/&gt;</ResultXML></R>"),
         [&] { return soap.GetDMServer("<S/>", "S1", 1, "DM1", 5, 2, &t, &u); }, 0, true,
         [&] {
           // DMServerID is both a parameter and a result of this operation. The call sends "DM1"
           // and the reply answers "DM7", so an output filled from the request instead of the
           // reply would be noticed.
           EXPECT_EQ(Take(t), "DM7");
           EXPECT_EQ(Take(u), "<RS/>");
         }},
        {"the DM server reply without the id leaves it null", Reply("<R><ResultXML>&lt;RS/&gt;</ResultXML></R>"),
         [&] { return soap.GetDMServer("<S/>", "S1", 1, "DM1", 5, 2, &t, &u); }, 0, true,
         [&] {
           // The id is null and not the marker: under code 0 the text was looked for and its
           // absence written out. The record set in the same reply is delivered regardless.
           EXPECT_EQ(t, nullptr);
           EXPECT_EQ(Take(u), "<RS/>");
         }},
        {"the LDAP objects on a fault stay unchanged",
         MimeReply("<R><FilePath href=\"cid:FilePath\"/></R><SOAP-ENV:Fault><faultcode>5001</faultcode>"
                   "</SOAP-ENV:Fault>",
                   {{"FilePath", "x"}}),
         [&] { return soap.GetLDAPObjects("<S/>", "ldap", 389, "cn=a", "secret-pw", "dc=x", &t); }, 5001, true,
         [&] { EXPECT_EQ(t, marker); }},
        {"the tab update on 1001 leaves its ids untouched",
         MimeReply("<R><ResultXML>x</ResultXML></R><SOAP-ENV:Fault><faultcode>1001</faultcode></SOAP-ENV:Fault>", {}),
         [&] { return soap.UpdateTabDefinition("<S/>", "<T/>", "<P/>", &t); }, 1001, true,
         [&] { EXPECT_EQ(t, marker); }},
        {"a publication answered 1001 leaves its check result",
         Reply("<R><ResultXML>x</ResultXML></R><SOAP-ENV:Fault><faultcode>1001</faultcode></SOAP-ENV:Fault>"),
         [&] { return soap.PublishObjects("<S/>", 3, "<O/>", &t); }, 1001, true, [&] { EXPECT_EQ(t, marker); }},
        {"a project added on a fault leaves its result",
         Reply("<R><ResultXML>x</ResultXML></R><SOAP-ENV:Fault><faultcode>1001</faultcode></SOAP-ENV:Fault>"),
         [&] { return soap.AddProject("<S/>", "<P/>", nullptr, nullptr, &t); }, 1001, true,
         [&] { EXPECT_EQ(t, marker); }},
        {"the templates' update on 4093 without a result", 
         MimeReply("<R/><SOAP-ENV:Fault><faultcode>4093</faultcode></SOAP-ENV:Fault>", {}),
         [&] { return soap.UpdateCustomAttributeTemplates("<S/>", "S1", "<T/>", nullptr, nullptr, nullptr, "", &t); },
         4093, true, [&] { EXPECT_EQ(t, nullptr); }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Both pointers go back to the marker before each case, because a check may have taken or
      // changed them in the case before.
      t = u = marker;
      n = -1;
      next = c.reply;
      const std::size_t before = peer.requests().size();
      EXPECT_EQ(c.call(), c.rc);
      // The count must grow by one for a posted call and stay the same for one stopped on the
      // client's side, so a second attempt by the client would fail here as well.
      EXPECT_EQ(peer.requests().size(), before + (c.posted ? 1 : 0));
      c.check();
    }

    // Passwords go scrambled: the plain texts never stand in a request.
    next = Reply("<R/>");
    EXPECT_EQ(soap.SynchronizeLDAP("<S/>", "PKG1", "dn-secret"), 0);
    next = MimeReply("<R><Result>ok</Result></R>", {});
    t = nullptr;
    EXPECT_EQ(soap.ConnectDMServer("<S/>", "10.0.0.1", 7000, "dmuser", "dm-secret", &t), 0);
    EXPECT_EQ(Take(t), "ok");
    // Covers the requests of the whole test, not just the two calls above. The LDAP call in the
    // table used "secret-pw", and these two use "dn-secret" and "dm-secret", so the one word they
    // share finds each of them in clear, wherever in the request it stood.
    for (const std::string& r : peer.requests()) {
      EXPECT_EQ(r.find("secret"), std::string::npos);
    }
    for (const std::string& f : TempNames())
      if (tempBefore.count(f) == 0) ::unlink(f.c_str());
  }),
            0);
}

// The fault code wherever a reply carries it (inside a Fault, bare beside
// the response element, among the results, ahead of the response) is the
// operation's code, and each operation delivers or leaves its outputs by
// its rule: the test of an external server delivers its result whatever
// the code, a publication only on 0 and 4092, a project only on 0. A text
// that merely reads "<faultcode>" is no fault.
TEST(SoapAdmin, FaultCodesWhereverTheyStandAsATable) {
  EXPECT_EQ(qztest::RunInChild([] {
    ChildHost host;
    std::string& next = host.next;
    CQZSessionSOAP soap;
    char* marker = reinterpret_cast<char*>(&soap);
    char* t = marker;
    long n = -1;
    // The opening pieces of three replies, with the response element deliberately left open. Each
    // case closes it itself and so chooses whether the fault code stands inside the response,
    // behind it or ahead of it.
    const std::string in = "<TavikTestExtServerResponse><LongValue>17</LongValue>";
    const std::string pub = "<TavikPublishObjectsResponse><ResultXML>&lt;Check/&gt;</ResultXML>";
    const std::string add = "<TavikAddProjectResponse><ResultXML>&lt;New/&gt;</ResultXML>";
    // The three calls stand for three rules, so the same placement of a code can be seen to have
    // different effects: with 1001 or 3101 the number of the server test is delivered, while the
    // texts of the publication and the project are withheld.
    const auto test = [&] { return soap.TestExtServer("<S/>", "WS", "http://x", nullptr, 0, "u", "p", &n); };
    const auto publish = [&] { return soap.PublishObjects("<S/>", 3, "<O/>", &t); };
    const auto project = [&] { return soap.AddProject("<S/>", "<P/>", nullptr, nullptr, &t); };
    struct Case {
      const char* what;
      std::string reply;
      std::function<long()> call;
      long rc;
      // The publication and project cases expect -1 here, the value set before each call, since
      // they do not write the number.
      long number;       // the test result afterwards
      const char* text;  // the text result afterwards; null: untouched
    };
    // The server test delivers 17 whatever the code and wherever it stands. A code of 0 is a
    // success like no code at all. In the case of a text naming a code, one is escaped and the
    // other inside CDATA, so neither is an element and the return value is 0. For the publication,
    // 4092 delivers the check result and 1001 does not, in both positions.
    const std::vector<Case> cases = {
        {"test, code beside the response", Reply(in + "</TavikTestExtServerResponse><faultcode>3101</faultcode>"), test,
         3101, 17, nullptr},
        {"test, code ahead of the response", Reply("<faultcode>3101</faultcode>" + in + "</TavikTestExtServerResponse>"),
         test, 3101, 17, nullptr},
        {"test, code among the results", Reply(in + "<faultcode>3101</faultcode></TavikTestExtServerResponse>"), test,
         3101, 17, nullptr},
        {"test, code in a Fault",
         Reply(in + "</TavikTestExtServerResponse><SOAP-ENV:Fault><faultcode>3101</faultcode></SOAP-ENV:Fault>"), test,
         3101, 17, nullptr},
        {"test, code 0", Reply(in + "</TavikTestExtServerResponse><faultcode>0</faultcode>"), test, 0, 17, nullptr},
        {"test, a text naming a code is none",
         Reply(in + "<Note>&lt;faultcode&gt;3101&lt;/faultcode&gt;</Note><Other><![CDATA[<faultcode>5</faultcode>]]>"
                    "</Other></TavikTestExtServerResponse>"),
         test, 0, 17, nullptr},
        {"publication, 4092 beside its check result", Reply(pub + "</TavikPublishObjectsResponse><faultcode>4092</faultcode>"),
         publish, 4092, -1, "<Check/>"},
        {"publication, 4092 among the results", Reply(pub + "<faultcode>4092</faultcode></TavikPublishObjectsResponse>"),
         publish, 4092, -1, "<Check/>"},
        {"publication, 1001 beside its check result", Reply(pub + "</TavikPublishObjectsResponse><faultcode>1001</faultcode>"),
         publish, 1001, -1, nullptr},
        {"publication, 1001 among the results", Reply(pub + "<faultcode>1001</faultcode></TavikPublishObjectsResponse>"),
         publish, 1001, -1, nullptr},
        {"publication, no code", Reply(pub + "</TavikPublishObjectsResponse>"), publish, 0, -1, "<Check/>"},
        {"project, 1001 beside its result", Reply(add + "</TavikAddProjectResponse><faultcode>1001</faultcode>"), project,
         1001, -1, nullptr},
        {"project, no code", Reply(add + "</TavikAddProjectResponse>"), project, 0, -1, "<New/>"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      t = marker;
      n = -1;
      next = c.reply;
      EXPECT_EQ(c.call(), c.rc);
      EXPECT_EQ(n, c.number);
      // A null text in the table means the output must still be the marker. Otherwise the pointer
      // has to be neither marker nor null before it is read as a string; the assertions end the
      // child at that point, so neither value is dereferenced or freed.
      if (c.text == nullptr) {
        EXPECT_EQ(t, marker);
      } else {
        ASSERT_NE(t, marker);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, c.text);
        VyFree(t);
      }
    }
  }),
            0);
}

// Server lists: a changed password goes enciphered in the envelope, still
// marked changed; a list read arrives enciphered and is handed out
// deciphered and marked, as the TCP form hands it out; unmarked values
// travel as they are.
TEST(SoapAdmin, ServerListsCarryChangedPasswordsEnciphered) {
  EXPECT_EQ(qztest::RunInChild([] {
    ChildHost host(Reply("<R/>"));
    std::string& next = host.next;
    httptest::HttpPeer& peer = host.peer;
    CQZSessionSOAP soap;
    // A value that does not decipher gives a fixed text that no expectation uses, so a password
    // sent in plain fails the comparison with a readable message instead of passing by accident.
    auto deciphered = [](const std::string& v) {
      char plain[QZ_CRYPT_TEXT_SIZE] = "";
      return DecryptString(v.c_str(), plain) == 0 ? std::string(plain) : std::string("<not enciphered>");
    };
    // The PASSWORD elements of a text: value and mark.
    auto passwords = [](const std::string& text) {
      std::vector<std::pair<std::string, bool>> out;
      // Closing tags do not match, because a slash follows their bracket. The mark is searched
      // within the PASSWORD tag itself, so a DIRTY attribute on the surrounding server record does
      // not count. An element closed in itself gives an empty value with its mark.
      for (std::size_t at = text.find("<PASSWORD"); at != std::string::npos; at = text.find("<PASSWORD", at + 1)) {
        const std::size_t gt = text.find('>', at);
        const bool marked = text.substr(at, gt - at).find("DIRTY=\"T\"") != std::string::npos;
        if (text[gt - 1] == '/') {
          out.emplace_back("", marked);
          continue;
        }
        out.emplace_back(text.substr(gt + 1, text.find("</PASSWORD>", gt) - gt - 1), marked);
      }
      return out;
    };
    // One record with a changed password, marked "T" on the element, and one whose password
    // carries no mark. Just the first may be altered on the way; the second must arrive letter for
    // letter.
    const std::string list = "<QZRECORDSET NAME=\"QZServers\" RECORD=\"SVR\"><QZRECBODY>"
                             "<SVR DIRTY=\"A\"><ID>QZSVR00011</ID><PASSWORD DIRTY=\"T\">plain-one</PASSWORD></SVR>"
                             "<SVR DIRTY=\"M\"><ID>QZSVR00012</ID><PASSWORD>kept-as-is</PASSWORD></SVR>"
                             "</QZRECBODY></QZRECORDSET>";
    // The same list goes through both update operations, which carry it as different elements and
    // argument positions, so the treatment of passwords is checked for each row separately.
    for (int ext : {0, 1}) {
      SCOPED_TRACE(ext ? "UpdateExtServers" : "UpdateServers");
      ASSERT_EQ(ext ? soap.UpdateExtServers("<S/>", "EDMS", list.c_str()) : soap.UpdateServers("<S/>", list.c_str()),
                0);
      const std::string body = BodyOf(peer.requests().back());
      EXPECT_EQ(body.find("plain-one"), std::string::npos);
      // Starts at the CDATA section, where the list stands, so that the session text ahead of it
      // is left out. The order of the pairs is the order of the records.
      const auto pw = passwords(body.substr(body.find("<![CDATA[")));
      ASSERT_EQ(pw.size(), 2u) << body;
      EXPECT_EQ(deciphered(pw[0].first), "plain-one");
      // The mark has to survive together with the enciphered value, since it is what tells the
      // receiving side which passwords to decipher; the unmarked one below is taken as it stands.
      EXPECT_TRUE(pw[0].second);
      EXPECT_EQ(pw[1], (std::pair<std::string, bool>{"kept-as-is", false}));
      // The host's side gives the TCP rules the plain, marked value back.
      std::string opened;
      // Nine characters further on lies the list itself, and it runs to the end of the CDATA
      // section. That piece is given to SoapOpenPasswords, which must undo what the client did:
      // "plain-one" in clear again, with its mark.
      const std::size_t from = body.find("<![CDATA[") + 9;
      ASSERT_EQ(SoapOpenPasswords(body.substr(from, body.find("]]>", from) - from).c_str(), &opened), 0);
      EXPECT_EQ(passwords(opened)[0], (std::pair<std::string, bool>{"plain-one", true}));
    }
    // A list read: enciphered and marked in the reply, handed out deciphered.
    std::string sealed;
    ASSERT_EQ(SoapSealPasswords("<QZRECORDSET NAME=\"QZDMServers\" RECORD=\"SVR\"><QZRECBODY><SVR><ID>QZDMS00001</ID>"
                                "<PASSWORD DIRTY=\"T\">dm-plain</PASSWORD></SVR><SVR><ID>QZDMS00002</ID><PASSWORD/>"
                                "</SVR></QZRECBODY></QZRECORDSET>",
                                &sealed),
              0);
    // Makes sure the reply really carries an enciphered value. If the sealing had changed nothing,
    // the comparison after the read would succeed without a password having been deciphered.
    EXPECT_EQ(sealed.find("dm-plain"), std::string::npos);
    std::string escaped;
    // The list travels as escaped text in ResultXML. Each source character is replaced once in a
    // single pass, so the ampersands of the entities just written are not escaped again.
    for (char c : sealed) escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
    next = Reply("<R><ResultXML>" + escaped + "</ResultXML></R>");
    char* t = nullptr;
    ASSERT_EQ(soap.GetExtServers("<S/>", "EDMS", &t), 0);
    const std::string got = Take(t);
    const auto pw = passwords(got);
    ASSERT_EQ(pw.size(), 2u) << got;
    EXPECT_EQ(pw[0], (std::pair<std::string, bool>{"dm-plain", true}));
    // The second server has an empty PASSWORD element. It must come back empty rather than as the
    // result of deciphering an empty text.
    EXPECT_EQ(pw[1].first, "");
    // A password too long for the cipher stops the update before sending.
    const std::size_t sent = peer.requests().size();
    // The marked password has 300 characters. The call must return the error code for it, and the
    // unchanged request count proves that the list was not sent, neither shortened nor in clear.
    const std::string longList = "<QZRECORDSET NAME=\"QZServers\" RECORD=\"SVR\"><QZRECBODY><SVR DIRTY=\"A\"><ID>X</ID>"
                                 "<PASSWORD DIRTY=\"T\">" + std::string(300, 'p') + "</PASSWORD></SVR></QZRECBODY>"
                                 "</QZRECORDSET>";
    EXPECT_EQ(soap.UpdateServers("<S/>", longList.c_str()), E_PASSWORD_TOO_LONG);
    EXPECT_EQ(peer.requests().size(), sent);
  }),
            0);
}

}  // namespace
