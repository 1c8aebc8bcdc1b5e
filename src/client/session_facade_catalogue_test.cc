// The facade's one operation catalogue: its methods by name against the
// list of API operations, the lines of rows of every shape (entry and error
// lines, the session key as "NOT NULL", no password or login text), a
// damaged protocol setting and a throwing transport on rows of every shape,
// the local EncryptString's bounds, and 32 threads calling mixed rows while
// another switches the protocol.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/dispatcher/sa_settings.h"
#include "client/sa_log.h"
#include "client/session.h"
#include "client/session_catalogue.h"
#include "common/runtime/cipher_keys.h"
#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/string_crypt.h"
#include "support/client_temp_test.h"
#include "support/qztest.h"

namespace {

// The API operations the facade offers, one name each.
const char* const kOperationNames =
    "AddAppDefinition AddAuthorityGroup AddGroup AddProcessDefinition AddProcessDefinitionEx AddProject "
    "AddProjectRole AddWebFiles ChangePassword ChangeProcessDefinitionState ChangeProcessState "
    "CheckConsistencyOfProcDef CheckDeleteJobTitle CheckDuplicateInHierarchy CheckInApplication CheckInFolder "
    "CheckInGroups CheckInLDAP CheckInObject CheckInOrg CheckInProcess CheckInSystemConfiguration "
    "CheckInUserGroup CheckInWorkitem CheckOutFolder CheckOutGroups CheckOutLDAP CheckOutObject CheckOutOrg "
    "CheckOutProcess CheckOutSystemConfiguration CheckOutUserGroup CheckOutWorkitem CheckPublishConstraints "
    "CheckShutdownProcess CheckUserPassword CompleteActivity CompleteActivityEAI CompleteActivityEx "
    "CompleteActivityWS CompleteWorkitem CompleteWorkitemBySync ConnectDMServer CopyCalendar "
    "CopyCustomAttributeTemplate CopyProcessInstance CopyUserGroupHierarchy CreateProcessInstance "
    "CreateSoapMessageFromWSDL DelWebFiles DeleteAppDefinition DeleteCalendar DeleteGroups "
    "DeleteLDAPImportHistory DeleteLDAPSupportFiles DeleteProcess DeleteProcessDefinition DeleteProject "
    "DeleteProjectRole DeleteQueueError DownloadActivity DownloadAppDefinition DownloadAppDefinitionEx "
    "DownloadApplication DownloadApplicationEx DownloadAttachment DownloadDMDocument "
    "DownloadLDAPImportLogFile DownloadMetaDataFile DownloadProcess DownloadProcessDefinition "
    "DownloadProcessDefinitionEx DownloadSign DownloadUserSign DownloadWebService EncryptString "
    "ForwardWorkitem GetActivities GetAllWebFiles GetAppDefinitions GetApplications GetAttachments GetAudits "
    "GetAuthorities GetAuthority GetCalendarHead GetCalendars GetCalendarsWithDayType GetChangedWSDLInfoWSA "
    "GetCheckOutList GetComments GetComplexTypeListWSA GetCurrentServerTime GetCurrentServerTimeEx "
    "GetCustomAttributeDefinition GetCustomAttributeDefinitionByFilter GetCustomAttributeEnumData "
    "GetCustomAttributeTemplates GetCustomAttributes GetDBAliases GetDMColumns GetDMDocKindLists "
    "GetDMDocKindListsMIME GetDMDocumentHistory GetDMDocumentLists GetDMDocumentURL GetDMFolders "
    "GetDMProcDocHistory GetDMProcDocumentLists GetDMServer GetDMServerList "
    "GetDefinitionRelevantDataValueCollection GetDepartments GetDepartmentsMIME GetDependencyList "
    "GetEJBMethods GetExtServers GetFolderMembers GetFolderMembersByFilter GetFolders GetFoldersMIME "
    "GetGlobalRelevantDataCollection GetGlobalRelevantDataCollectionEx GetGlobalRelevantDataCollectionExFile "
    "GetGlobalRelevantDataFile GetGlobalRelevantDataHistory GetGlobalRelevantDataHistoryEx "
    "GetGlobalRelevantDataHistoryExFile GetGlobalRelevantDataValue GetGroups GetJobTitles "
    "GetKerberosSSOSessionXML GetKerberosSSOTicket GetLDAPImportHistory GetLDAPObjects GetManageAuthority "
    "GetManageMembers GetMaxRecordsetSize GetMemberCalendars GetParentCheckoutXML GetParticipants "
    "GetParticipantsEx GetProcessDefinitions GetProcessDefinitionsEx GetProcessDefinitionsExFile "
    "GetProcessTabDefinition GetProcesses GetProcessesEx GetProcessesExFile GetProject GetProjectRole "
    "GetPublicationFolders GetQueueErrors GetRelevantDataCollection GetRelevantDataCollectionMIME "
    "GetRelevantDataFile GetRelevantDataFileWithScope GetRelevantDataValue GetRelevantDataValueWithScope "
    "GetReportQuery GetResponseGroups GetResponses GetSSOLists GetScriptUser GetServerVersion GetServers "
    "GetSubProcesses GetSupportedEJBContainers GetSurrogaters GetSystemFilePath GetSystemFilePathEx "
    "GetTabDefinitions GetTabParamDefinitions GetTerminology GetTotalRecordCount GetTransitions "
    "GetUserCustomAttributeDefinition GetUserCustomAttributeTemplates GetUserCustomAttributes "
    "GetUserIniFilePath GetUserInitFilePath GetUserSigns GetUsers GetUsersEx GetUsersExFile GetUsersMIME "
    "GetVistrelList GetWSDL GetWSDLListFormServer GetWSDLListWSA GetWSPolicyTemplateWSA GetWebFiles "
    "GetWorkitemCheckOutUser GetWorkitemContext GetWorkitemCount GetWorkitemInfoEx GetWorkitemResponses "
    "GetWorkitemSigns GetWorkitems GetWorkitemsEx GetWorkitemsExFile ImportObjectFromOperationalEnv "
    "IsFeatureEnabled IsObjectPresent IsObjectPublished IsRemovable Login LoginByPKI LoginByPKIWeb LoginBySSO "
    "LoginByWebService LoginWeb LoginWebDevice LoginWebMIME Logout ModifyActivityInfo ModifyAppDefinition "
    "ModifyAuthorityGroup ModifyGroup ModifyProcess ModifyProcessDefinition ModifyProcessDefinitionEx "
    "ModifyProcessInfo ModifyProject ModifyProjectRole ModifyWorkitemInfo MoveAppDefinitions MoveObjects "
    "OleDBSqlProcess OleDBStoredProcess PKIEnabled ProcessVistrelSQL PublishObjects PurgeFolder "
    "RecallWorkitem RecoverWorkitem RejectWorkitem RestartActivity ResubmitQueueError SetEnvironment "
    "SetLastestProcessDefinition SetParticipants SetTerminology StartProcessInstance SynchronizeLDAP "
    "TPDGetWorkitemInfo TestExtServer TestOleDBConnection UpdateAbsentInfo UpdateAttachments UpdateCalendars "
    "UpdateComment UpdateCustomAttributeTemplates UpdateDMServer UpdateExtServers UpdateFolderMembers "
    "UpdateFolders UpdateGlobalRelevantData UpdateJobTitles UpdateKerberosPreference UpdateNTSID UpdateOrg "
    "UpdateParticipants UpdateProcessTabDefinition UpdateProjectFolders UpdateProjectPublicationFolder "
    "UpdatePublicKey UpdateRecordSetProcess UpdateRelevantData UpdateSSO UpdateServers UpdateSystemUser "
    "UpdateTabDefinition UpdateUserCustomAttributeTemplate UpdateUserGroup UpdateUserGroupHierarchy "
    "UpdateUserInfo UpdateUserSigns UpdateVistrelList UpdateWSDLDataWSA UpdateWorkitemStartDate "
    "UploadSystemINIFile UploadSystemINIFileMIME UploadUserINIFile UploadUserINIFileMIME "
    "engineCompleteActivity engineSendDumpFile engineSetDeadMarkActivity engineStartProcess ";

// The names that carry a second method.
const char* const kOverloaded[] = {"AddWebFiles",         "CreateProcessInstance", "UpdateOrg",
                                   "GetApplications",     "DownloadApplication",   "DownloadApplicationEx",
                                   "CompleteActivity"};

// An installation key file of the test's own for the string cipher.
class CipherKeys {
 public:
  // The key file goes into dir_, which is a member and so already exists when this body runs. Code
  // that encrypts or decrypts must stay within the lifetime of this object.
  CipherKeys() { QZSetCipherKeyFile(qztest::InstallCipherKeys(dir_.path()).c_str()); }
  // Members are destroyed after the destructor body, so the path is withdrawn while the directory
  // still stands.
  ~CipherKeys() { QZSetCipherKeyFile(nullptr); }

 private:
  qztest::TempDir dir_;
};

// The session text the cases pass in. Its KEY value is a distinct word, so a search of the log for
// "secret-key-9" finds a leak of it wherever it was printed.
const std::string kSession = "<SESSIONINFO KEY=\"secret-key-9\" USERID=\"QZLM000001\" IP=\"127.0.0.1\" PORT=\"1\"/>";
// What SASession makes of kSession: KEY=" is found at index 13 behind a space, so it counts as a
// whole attribute name, and the 12 characters from index 18 up to the closing quote become NOT
// NULL. The rest has to match kSession letter for letter, or the expected lines of the cases no
// longer match.
const std::string kShown = "<SESSIONINFO KEY=\"NOT NULL\" USERID=\"QZLM000001\" IP=\"127.0.0.1\" PORT=\"1\"/>";

// Runs body in a child with the library's log in use; returns the lines it
// wrote through out.
template <class F>
void WithLog(F body) {
  qztest::UserLogMark userLog;
  // The assertion returns from WithLog on failure, so body does not run without a valid mark. This
  // is also why the function returns void and hands the lines to body instead of returning them.
  ASSERT_NO_FATAL_FAILURE(qztest::MarkUserLog("qzsa.log", &userLog));
  // The log is shared with the machine's other test processes: only this
  // thread's lines count.
  const std::string mine = std::to_string(SAThreadId()) + " ";
  // body receives a function, not a text: each call reads the log again from the mark. A case can
  // therefore take the length before its call and cut off everything up to there afterwards, which
  // leaves only the lines of that call.
  body([&] {
    const std::string all = qztest::ReadFile(userLog.path);
    std::string kept;
    // Reading starts at the mark, so what the log held earlier is not counted. A mark past the end
    // of the text gives an empty result.
    std::size_t at = std::min(userLog.from, all.size());
    while (at < all.size()) {
      std::size_t end = all.find('\n', at);
      // The line break belongs to the line, which lets the cases match "...)\n" and tell an entry
      // line from an error line that goes on with " = 19990". A last line without a break runs to
      // the end of the text.
      end = end == std::string::npos ? all.size() : end + 1;
      // The space at the end of mine makes the match cover the whole number: the prefix "12 " does
      // not accept a line of thread 123.
      if (all.compare(at, mine.size(), mine) == 0) kept.append(all, at, end - at);
      at = end;
    }
    return kept;
  });
  // The log is removed only when the mark says this run made it; a log that was there before
  // stays. This comes after body, since the reader handed to it opens the file by path on each
  // call.
  if (userLog.made) unlink(userLog.path.c_str());
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search moves on by one character and not by the length of part, so overlapping hits count
  // too: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Compares the two name lists in both directions. The totals fit together as 289 names plus one
// extra method for each of the 7 entries in kOverloaded, which makes 296; a new operation or
// overload has to change the lists and these numbers together.
TEST(FacadeCatalogue, MethodsUnderTheOperationNames) {
  std::size_t count = 0;
  const char* const* methods = SAFacadeMethodNames(&count);
  ASSERT_EQ(count, 296u);
  std::map<std::string, int> have;
  for (std::size_t i = 0; i < count; ++i) ++have[methods[i]];
  std::istringstream in(kOperationNames);
  std::set<std::string> want;
  for (std::string name; in >> name;) want.insert(name);
  // The set drops repeats, so a name entered twice in kOperationNames leaves it short of 289 and
  // is noticed here.
  ASSERT_EQ(want.size(), 289u);
  for (const std::string& name : want) {
    const bool two = std::find_if(std::begin(kOverloaded), std::end(kOverloaded),
                                  [&](const char* o) { return name == o; }) != std::end(kOverloaded);
    // Indexing the map adds a missing name with the count 0, so an operation the facade lacks
    // fails here as 0 against 1 or 2.
    EXPECT_EQ(have[name], two ? 2 : 1) << name;
  }
  // The other direction: a method whose name is not on the list. Names added by the loop above
  // come from want and so pass.
  for (const auto& [name, n] : have) EXPECT_TRUE(want.count(name)) << name << " is not an operation";
}

// Rows of every shape under a damaged protocol setting: 19990 without any
// transport, and the lines each row's shape gives.
TEST(FacadeCatalogue, LinesOfEveryShapeUnderADamagedProtocol) {
  // The body runs in a child process, so the protocol value it stores does not reach the other
  // tests of this program.
  EXPECT_EQ(qztest::RunInChild([] {
              WithLog([](auto lines) {
                // Constructed before the first length is taken. The first construction in a
                // process writes the start banner, which would otherwise be counted among the
                // lines of the first case.
                CQZSession facade;
                const char* s = kSession.c_str();
                char* out = nullptr;
                char* out2 = nullptr;
                long n = 0;
                // The value 3 selects neither transport, and it shows up again as "protocol=3" in
                // the expected lines. It is stored straight into the setting, where the other
                // tests go through SetProtocol.
                g_nProtocol.store(3);
                struct Case {
                  const char* what;
                  std::function<long()> call;
                  long code;
                  std::vector<std::string> lines;  // present, in this order
                  std::vector<std::string> absent;
                };
                // The calls capture by reference and run later in the loop, sharing out and out2.
                // Expected texts are the ends of lines, because each line starts with a thread
                // number and further prefix text. The delegating case shows how control passes on:
                // GetRelevantDataValue writes its entry line only, and both the second entry line
                // and the error line come from GetRelevantDataValueWithScope. The short
                // GetApplications is similar, its line ending in "1, 2" and that of the longer
                // form in "1, 2, 0".
                const std::vector<Case> cases = {
                    {"login", [&] { return facade.Login("127.0.0.1", 7, "ann", "pw-secret", true, &out); }, 19990,
                     {"protocol=3, Login(127.0.0.1)\n", "protocol=3, Login(127.0.0.1) = 19990\n"}, {"ann"}},
                    {"web login",
                     [&] { return facade.LoginWeb("127.0.0.1", 7, "10.0.0.9", "ann", "pw-secret", false, &out); },
                     19990,
                     {"protocol=3, LoginWeb(NOT NULL, 10.0.0.9)\n", "protocol=3, LoginWeb(127.0.0.1) = 19990\n"},
                     {"ann"}},
                    {"PKI login", [&] { return facade.LoginByPKI("127.0.0.1", 7, "ann", "CN=ann", false, &out); },
                     19990, {"LoginByPKI(NOT NULL)\n", "LoginByPKI(127.0.0.1) = 19990\n"}, {"CN=ann", "ann"}},
                    {"password change", [&] { return facade.ChangePassword("ann", "pw-secret", "pw-secret2"); },
                     19990, {"ChangePassword(NOT NULL)\n", "ChangePassword(NOT NULL) = 19990\n"}, {"ann"}},
                    {"plain", [&] { return facade.GetProcesses(s, "<F/>", &out); }, 19990,
                     {"protocol=3, GetProcesses(" + kShown + ")\n",
                      "protocol=3, GetProcesses(" + kShown + ") = 19990\n"},
                     {}},
                    {"password check", [&] { return facade.CheckUserPassword(s, "pw-secret"); }, 19990,
                     {"CheckUserPassword(" + kShown + ", NOT NULL)\n"}, {}},
                    {"document server",
                     [&] { return facade.ConnectDMServer(s, nullptr, 8080, "dmuser", "pw-secret", &out); }, 19990,
                     {"ConnectDMServer(" + kShown + ", NULL, 8080, NOT NULL, NOT NULL)\n",
                      "ConnectDMServer(" + kShown + ", NIL, 8080, NOT NULL, NOT NULL) = 19990\n"},
                     {"dmuser"}},
                    {"delegating",
                     [&] { return facade.GetRelevantDataValue(s, "S1", 5, "amount", "0", &out, &out2); }, 19990,
                     {"GetRelevantDataValue(" + kShown + ")\n", "GetRelevantDataValueWithScope(" + kShown + ")\n",
                      "GetRelevantDataValueWithScope(" + kShown + ") = 19990\n"},
                     {"GetRelevantDataValue(" + kShown + ") = "}},
                    {"short overload without a line",
                     [&] { return facade.GetApplications(s, "S1", 5, 1, 2, &out); }, 19990,
                     {"GetApplications(" + kShown + ", S1, 5, 1, 2)\n", "GetApplications(" + kShown + ", S1, 5, 1, 2, 0)\n",
                      "GetApplications(" + kShown + ") = 19990\n"},
                     {}},
                    {"short download",
                     [&] { return facade.DownloadApplicationEx(s, "S1", 5, 2, 3, true, false, "xml", &out, &out2); },
                     19990, {"DownloadApplicationEx(" + kShown + ")\n", "DownloadApplicationEx(" + kShown + ") = 19990\n"},
                     {}},
                    {"no entry line", [&] { return facade.DeleteProject(s, "<P/>"); }, 19990,
                     {"protocol=3, DeleteProject(" + kShown + ") = 19990\n"}, {"DeleteProject(" + kShown + ")\n"}},
                    {"own entry line", [&] { return facade.GetSurrogaters(s, "QZLM000002", &out); }, 19990,
                     {"): ::GetSurrogaters\n", "GetSurrogaters(" + kShown + ") = 19990\n"}, {}},
                    {"no line at all",
                     [&] {
                       // Each output gets an element of its own, set to null. The case looks only
                       // at the code and at the absence of the method's name from the log.
                       char* f[7] = {};
                       return facade.GetWorkitemInfoEx(s, 1, 1, false, 0, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5],
                                                       &f[6]);
                     },
                     19990, {}, {"GetWorkitemInfoEx"}},
                    {"transport-only", [&] { return facade.GetWorkitemContext(s, 1, 1, 1, false, &out); }, 19990,
                     {"GetWorkitemContext(" + kShown + ") = 19990\n"}, {}},
                    {"local", [&] { return CQZSession::EncryptString("pw-secret", nullptr); }, E_INVALIDARGUMENT,
                     {"protocol=3, EncryptString()\n", "protocol=3, EncryptString(NOT NULL) = 19000\n"}, {}},
                    {"completion",
                     [&] {
                       // Among the null arguments, the texts that are given show which parameter
                       // lines print a value in brackets and which print [NULL]. The text holding
                       // pw-secret is there for the search the loop makes in every case, so it
                       // must not appear in the parameter lines either.
                       return facade.CompleteWorkitem(s, "S1", 5, 2, 3, 1, 1, 0, "<A/>", nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, "<C/>", nullptr, "<V>pw-secret</V>", nullptr);
                     },
                     19990,
                     {"CompleteWorkitem(" + kShown + ", S1, procid=5, actseq=2, witemseq=3, 1, 1, 0) = 19990\n",
                      "): Parameters:\n", "):   szApplicationXML = [<A/>]\n", "):   szApplicationFiles = [NULL]\n",
                      "):   szCommentXML = [<C/>]\n", "):   szVariableFilesXML = [NULL]\n"},
                     {"g_szURL", "szVariablesXML"}},
                    {"counted", [&] { return facade.GetMaxRecordsetSize(s, &n); }, 19990,
                     {"GetMaxRecordsetSize(" + kShown + ") = 19990\n"}, {}},
                };
                for (const Case& c : cases) {
                  // The length before the call; the same reader is used afterwards, so the
                  // difference is what this thread wrote during the call.
                  const std::size_t from = lines().size();
                  EXPECT_EQ(c.call(), c.code) << c.what;
                  const std::string mine = lines().substr(from);
                  // at moves past each hit, so the expected lines must appear in the order given.
                  // After a miss it stays where it was, and the remaining lines are still looked
                  // for from the last hit.
                  std::size_t at = 0;
                  for (const std::string& l : c.lines) {
                    const std::size_t found = mine.find(l, at);
                    EXPECT_NE(found, std::string::npos) << c.what << ": " << l << "\n" << mine;
                    if (found != std::string::npos) at = found + l.size();
                  }
                  // These are searched for in all the lines of the call, regardless of order. An
                  // entry line that must be absent is given with its line break, so the error line
                  // of the same method, which continues with " = ", does not match it.
                  for (const std::string& l : c.absent) EXPECT_EQ(mine.find(l), std::string::npos) << c.what << ": " << l;
                  // Checked for every case, also those that pass no password, so a new case is
                  // covered without listing it under absent. The search also catches "pw-secret2",
                  // which begins with the same text.
                  EXPECT_EQ(mine.find("pw-secret"), std::string::npos) << c.what;
                  EXPECT_EQ(mine.find("secret-key-9"), std::string::npos) << c.what;
                }
                // All cases that take an output share this one, so a single check after the loop
                // shows that none of them wrote to it when nothing was sent.
                EXPECT_EQ(out, nullptr);
                g_nProtocol.store(1);
              });
            }),
            0);
}

// A transport that throws, on rows of every shape: 19851 once, the error
// line written, the next call normal.
TEST(FacadeCatalogue, ThrowingTransportOnRowsOfEveryShape) {
  EXPECT_EQ(qztest::RunInChild([] {
              WithLog([](auto lines) {
                CQZSession facade;
                const char* s = kSession.c_str();
                char* out = nullptr;
                char* out2 = nullptr;
                // A valid protocol is needed here: with a damaged one the call would end in 19990
                // before any transport could throw.
                SetProtocol(1);
                struct Case {
                  const char* what;
                  std::function<long()> call;
                  // An empty text stands for a row that writes no lines at all, and the loop then
                  // demands an empty log instead of one error line.
                  std::string errorLine;
                };
                // As in the test above, a delegating method fails under the name of its target:
                // the call is GetRelevantDataFile, while the error line names
                // GetRelevantDataFileWithScope.
                const std::vector<Case> cases = {
                    {"login", [&] { return facade.Login("127.0.0.1", 7, "ann", "pw-secret", true, &out); },
                     "Login(127.0.0.1) = 19851\n"},
                    {"plain", [&] { return facade.Logout(s); }, "Logout(" + kShown + ") = 19851\n"},
                    {"delegating", [&] { return facade.GetRelevantDataFile(s, "S1", 5, "f", "0", &out); },
                     "GetRelevantDataFileWithScope(" + kShown + ") = 19851\n"},
                    {"short download",
                     [&] { return facade.DownloadApplication(s, "S1", 5, 2, 3, true, false, "xml", &out, &out2); },
                     "DownloadApplication(" + kShown + ") = 19851\n"},
                    {"per-transport", [&] { return facade.CompleteActivity(s, "S1", 5, 2); },
                     "CompleteActivity(" + kShown + ") = 19851\n"},
                    {"transport-only", [&] { return facade.GetWorkitemContext(s, 1, 1, 1, false, &out); },
                     "GetWorkitemContext(" + kShown + ") = 19851\n"},
                    {"silent",
                     [&] {
                       char* f[7] = {};
                       return facade.GetWorkitemInfoEx(s, 1, 1, false, 0, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5],
                                                       &f[6]);
                     },
                     ""},
                };
                for (const Case& c : cases) {
                  const std::size_t from = lines().size();
                  {
                    // The fault lives only in this inner block, so it is gone before the log is
                    // read and before the next case makes its own. Fired has to be asked inside
                    // the block for the same reason.
                    QZFaultScope fault(QZFault::kThrow, 1);
                    EXPECT_EQ(c.call(), E_SA_EXCEPTION) << c.what;
                    // Shows that the injected throw was really reached; without this, a code of
                    // 19851 from some other cause would pass.
                    EXPECT_TRUE(fault.Fired()) << c.what;
                  }
                  const std::string mine = lines().substr(from);
                  if (!c.errorLine.empty())
                    EXPECT_EQ(Count(mine, c.errorLine), 1u) << c.what << "\n" << mine;
                  else
                    EXPECT_EQ(mine, "") << c.what;
                }
                // The next call runs normally: the TCP frame refuses a
                // missing session information.
                EXPECT_EQ(facade.Logout(nullptr), E_INVALIDSESSIONINFO);
                // The source text is valid, so it is the missing buffer that is refused. The
                // method is static and needs no facade object.
                EXPECT_EQ(CQZSession::EncryptString("abc", nullptr), E_INVALIDARGUMENT);
              });
            }),
            0);
}

// The expected lengths follow one pattern: every started block of 16 characters gives 48 digits.
// So 3 and 16 characters give 48, 17 give 96, and 255 and 256 both give 768, while an empty text
// gives none. The cases 256 and 257 sit on either side of the accepted length.
TEST(FacadeCatalogue, EncryptStringLongFormWithinTheCallersBuffer) {
  CipherKeys keys;
  // Eight bytes more than the output may use, so that a write past its end lands in memory the
  // test owns and can inspect.
  char buffer[QZ_CRYPT_TEXT_SIZE + 8];
  struct Case {
    std::size_t length;
    long code;
    std::size_t written;  // digits
  };
  for (const Case& c : {Case{0, 0, 0}, Case{3, 0, 48}, Case{16, 0, 48}, Case{17, 0, 96}, Case{255, 0, 768},
                        Case{256, 0, 768}, Case{257, E_PASSWORD_TOO_LONG, 0}, Case{4000, E_PASSWORD_TOO_LONG, 0}}) {
    const std::string text(c.length, 'p');
    std::memset(buffer, '#', sizeof buffer);
    // Ends the text in any case: should the method write no terminator, strlen stops here and
    // reports a wrong length instead of running out of the array.
    buffer[sizeof buffer - 1] = '\0';
    EXPECT_EQ(CQZSession::EncryptString(text.c_str(), buffer), c.code) << c.length;
    if (c.code == 0) {
      EXPECT_EQ(std::strlen(buffer), c.written) << c.length;
      char back[QZ_CRYPT_TEXT_SIZE];
      // Stops the test on failure, since back has no initial value and the next line reads it as a
      // text.
      ASSERT_EQ(DecryptString(buffer, back), 0u);
      EXPECT_EQ(std::string(back), text);
    } else {
      EXPECT_EQ(buffer[0], '#') << "the caller's buffer is left alone";
    }
    // The longest output, 768 digits and a terminator, fills its room exactly, so the bytes behind
    // it must still hold the fill character. The last byte is left out because it was set to the
    // terminator above.
    for (std::size_t i = QZ_CRYPT_TEXT_SIZE; i + 1 < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << c.length;
  }
  EXPECT_EQ(CQZSession::EncryptString(nullptr, buffer), E_INVALIDARGUMENT);
}

// Lists the entries of the temporary directory whose names contain "_qzsautil1". The thread test
// takes this list before and after its calls and compares the two.
std::vector<std::string> SautilFiles() {
  std::vector<std::string> names;
  char dir[256];
  // Without a path, and likewise when the directory cannot be opened, the list is empty and no
  // failure is reported.
  if (_GetTempPath(sizeof dir, dir) <= 0) return names;
  if (DIR* d = ::opendir(dir)) {
    while (const struct dirent* e = ::readdir(d))
      if (std::strstr(e->d_name, "_qzsautil1") != nullptr) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// 32 threads call mixed rows while another switches the protocol: every
// call ends with its TCP code or its SOAP code, nothing left behind.
TEST(FacadeCatalogue, ThirtyTwoThreadsWhileTheProtocolSwitches) {
  EXPECT_EQ(qztest::RunInChild([] {
              // The EncryptString row expects 0 and so needs a key file. The object stays alive
              // until the end of the body, after all threads have been joined.
              CipherKeys keys;
              const std::vector<std::string> before = SautilFiles();
              struct Row {
                std::function<long(CQZSession&)> call;
                // The two codes a row may end with. Which of them comes depends on the protocol at
                // the moment of the call, so both are accepted; anything else, such as 19851 from
                // an exception or 19990 for an unknown protocol, counts as wrong.
                long tcp, soap;
              };
              // Most rows pass a null session, which TCP answers with the same code throughout,
              // while the SOAP code differs from row to row. Rows whose result does not depend on
              // the transport give 0 twice.
              const std::vector<Row> rows = {
                  {[](CQZSession& f) {
                     char* o = nullptr;
                     return f.GetWorkitemContext(nullptr, 1, 1, 1, false, &o);
                   },
                   E_INVALIDSESSIONINFO, 19996},
                  {[](CQZSession& f) { return f.UpdateKerberosPreference(nullptr, "u"); }, E_INVALIDSESSIONINFO,
                   3120},
                  {[](CQZSession& f) { return f.SetEnvironment("127.0.0.1", 1); }, 0, 0},
                  {[](CQZSession& f) {
                     char* o[7] = {};
                     return f.GetWorkitemInfoEx(nullptr, 1, 1, false, 0, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5],
                                                &o[6]);
                   },
                   E_INVALIDSESSIONINFO, 99999},
                  {[](CQZSession& f) {
                     long id = 0;
                     char* o = nullptr;
                     return f.CreateProcessInstance(nullptr, "S1", 1, "n", "d", false, false, 0, 0, true, true, false,
                                                    "", "", 5, nullptr, nullptr, nullptr, nullptr, &id, &o);
                   },
                   E_INVALIDSESSIONINFO, 19996},
                  {[](CQZSession&) {
                     // A buffer for each call, so the threads do not write into each other's
                     // output.
                     char buffer[QZ_CRYPT_TEXT_SIZE];
                     return CQZSession::EncryptString("pw", buffer);
                   },
                   0, 0},
              };
              std::atomic<bool> stop{false};
              // The workers only count, and the totals are compared once they have finished. Both
              // counters are atomic because 32 threads raise them.
              std::atomic<long> wrong{0}, calls{0};
              std::thread switcher([&] {
                // Alternates between 2 and 1, both valid, for as long as the workers run.
                for (int i = 0; !stop.load(); ++i) SetProtocol(i % 2 == 0 ? 2 : 1);
              });
              std::vector<std::thread> threads;
              for (int t = 0; t < 32; ++t)
                threads.emplace_back([&, t] {
                  for (int i = 0; i < 100; ++i) {
                    // A new facade for every call, so construction also runs in parallel with the
                    // calls of other threads.
                    CQZSession facade;
                    // The thread number shifts the starting row: with 6 rows, thread 0 begins at
                    // row 0, thread 5 at row 5 and thread 6 at row 0 again. Each thread then walks
                    // through the rows in turn, so different rows overlap in time.
                    const Row& r = rows[static_cast<std::size_t>(t + i) % rows.size()];
                    const long rc = r.call(facade);
                    if (rc != r.tcp && rc != r.soap) ++wrong;
                    ++calls;
                  }
                });
              for (std::thread& th : threads) th.join();
              // The order matters: the switcher is stopped only after all workers are done, so the
              // protocol keeps changing during every call, and it is joined before the protocol is
              // set back to 1, so it cannot overwrite that value.
              stop.store(true);
              switcher.join();
              SetProtocol(1);
              // 32 threads with 100 calls each; a lower number would mean that some calls did not
              // return normally.
              EXPECT_EQ(calls.load(), 3200);
              EXPECT_EQ(wrong.load(), 0);
              EXPECT_EQ(SautilFiles(), before);
            }),
            0);
}

}  // namespace
