// The adapters of the function table. Every row of api_table.def becomes a
// type SARow_<Name> holding its descriptor columns; the adapter of a row is
//   - the adapter its family registered for DF_<Op>:
//       template <> inline constexpr SARegistered kSAAdapter<SAOp_<Op>> = &DF_<Op>;
//   - else, for a Plain or Keep row whose operation CQZSession has, the
//     plain adapter generated from the row (SARowAdapter);
//   - else the build stops: every row has an adapter.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "client/dispatcher/dispatcher.h"
#include "client/dispatcher/plain_adapter.h"
#include "client/session.h"

enum class SAPolicy { kPlain, kKeep, kRefuse, kSpecial };

// The row forms of a facade whose names carry overloads.
template <class F>
struct SARowForms {};
template <>
struct SARowForms<CQZSession> : CQZSessionRowForms {};

// Each row as a type: its columns, and Operation<F>(), the member pointer
// of the operation it names in facade F, or null while F has none.
#define QZ_API(Name, Op, Min, In, Fn, Out, Policy)                                            \
  struct SAOp_##Op;                                                                           \
  struct SARow_##Name {                                                                       \
    static constexpr std::string_view kName = #Name, kOp = #Op, kFn = #Fn, kIn = In, kOut = Out; \
    static constexpr long kMin = Min;                                                         \
    static constexpr SAPolicy kPolicy = SAPolicy::k##Policy;                                  \
    template <class F>                                                                        \
    static constexpr auto Operation() {                                                       \
      if constexpr (requires { &F::Fn; }) {                                                   \
        return &F::Fn;                                                                        \
      } else if constexpr (requires { SARowForms<F>::Fn; }) {                                 \
        return SARowForms<F>::Fn;                                                             \
      } else {                                                                                \
        return nullptr;                                                                       \
      }                                                                                       \
    }                                                                                         \
  };
#include "client/dispatcher/api_table.def"

// The descriptor columns of every row, in table order.
struct SADescriptor {
  std::string_view name, op;
  long min;
  std::string_view in, fn, out;
  SAPolicy policy;
};
inline constexpr SADescriptor kSADescriptors[] = {
#define QZ_API(Name, Op, Min, In, Fn, Out, Policy) {#Name, #Op, Min, In, #Fn, Out, SAPolicy::k##Policy},
#include "client/dispatcher/api_table.def"
};

// A family's own adapter of DF_<Op>, or none registered.
struct SARegistered {
  DispatchFunction fn = nullptr;
  bool set = false;
  constexpr SARegistered() = default;
  constexpr SARegistered(DispatchFunction f) : fn(f), set(true) {}  // NOLINT: the registration line converts
};
template <class Op>
inline constexpr SARegistered kSAAdapter{};

// Library settings through the dispatcher.
long DF_CheckOutFolders(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CheckInFolders(long, tagParamInfo*, long*, tagParamInfo**);
long DF_SetSALogPath(long, tagParamInfo*, long*, tagParamInfo**);
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CheckOutFolders> = &DF_CheckOutFolders;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CheckInFolders> = &DF_CheckInFolders;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_SetSALogPath> = &DF_SetSALogPath;

// The LDAP search preview and the Kerberos sign-on (ldap_kerberos_adapters.cc).
long DF_GetLDAPPreviewResult(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetKerberosTicket(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetKerberosSessionXML(long, tagParamInfo*, long*, tagParamInfo**);
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetLDAPPreviewResult> = &DF_GetLDAPPreviewResult;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetKerberosTicket> = &DF_GetKerberosTicket;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetKerberosSessionXML> = &DF_GetKerberosSessionXML;

// Lists by numbered query and by filter, and the form web-service data
// (list_form_adapters.cc).
long DF_GetSubProcesses(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetTransitions(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetApplications(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetFormWSDLData(long, tagParamInfo*, long*, tagParamInfo**);
long DF_UpdateFormWSDLData(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetFormWebAppData(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetDepartmentsMIME(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetUsersMIME(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetFoldersMIME(long, tagParamInfo*, long*, tagParamInfo**);
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetSubProcesses> = &DF_GetSubProcesses;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetTransitions> = &DF_GetTransitions;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetApplications> = &DF_GetApplications;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetFormWSDLData> = &DF_GetFormWSDLData;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_UpdateFormWSDLData> = &DF_UpdateFormWSDLData;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetFormWebAppData> = &DF_GetFormWebAppData;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetDepartmentsMIME> = &DF_GetDepartmentsMIME;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetUsersMIME> = &DF_GetUsersMIME;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetFoldersMIME> = &DF_GetFoldersMIME;

// The web tier's main road: logins, creation and start, check-outs,
// variable files, a fellow server's dump file (webtier_adapters.cc).
long DF_Login(long, tagParamInfo*, long*, tagParamInfo**);
long DF_LoginByWebService(long, tagParamInfo*, long*, tagParamInfo**);
long DF_LoginWeb(long, tagParamInfo*, long*, tagParamInfo**);
long DF_LoginBySSO(long, tagParamInfo*, long*, tagParamInfo**);
long DF_LoginWebDevice(long, tagParamInfo*, long*, tagParamInfo**);
long DF_LoginWebMIME(long, tagParamInfo*, long*, tagParamInfo**);
long DF_LoginByPKI(long, tagParamInfo*, long*, tagParamInfo**);
long DF_LoginByPKIWeb(long, tagParamInfo*, long*, tagParamInfo**);
long DF_LoginAndCreateProcess(long, tagParamInfo*, long*, tagParamInfo**);
long DF_UpdateScriptUser(long, tagParamInfo*, long*, tagParamInfo**);
long DF_EncryptString(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetClientTempPathRoot(long, tagParamInfo*, long*, tagParamInfo**);
long DF_SetAlternativeServer(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CreateProcessInstance(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CreateProcessInstanceByEvent(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CreateProcessInstanceByEventEx(long, tagParamInfo*, long*, tagParamInfo**);
long DF_StartProcess(long, tagParamInfo*, long*, tagParamInfo**);
long DF_StartProcessEx(long, tagParamInfo*, long*, tagParamInfo**);
long DF_StartProcessInstance(long, tagParamInfo*, long*, tagParamInfo**);
long DF_StartProcessInstanceByEvent(long, tagParamInfo*, long*, tagParamInfo**);
long DF_DownloadProcess(long, tagParamInfo*, long*, tagParamInfo**);
long DF_DeleteProcess(long, tagParamInfo*, long*, tagParamInfo**);
long DF_UpdateParticipants(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CheckOutWorkitem(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CheckOutWorkitemWithSOAP(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetWorkitemInfoEx(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetRelevantDataCollectionMIME(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetRelevantDataFile(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetRelevantDataFileWithScope(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetGlobalRelevantDataFile(long, tagParamInfo*, long*, tagParamInfo**);
long DF_engineSendDumpFile(long, tagParamInfo*, long*, tagParamInfo**);
template <>
inline constexpr SARegistered kSAAdapter<SAOp_Login> = &DF_Login;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_LoginByWebService> = &DF_LoginByWebService;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_LoginWeb> = &DF_LoginWeb;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_LoginBySSO> = &DF_LoginBySSO;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_LoginWebDevice> = &DF_LoginWebDevice;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_LoginWebMIME> = &DF_LoginWebMIME;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_LoginByPKI> = &DF_LoginByPKI;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_LoginByPKIWeb> = &DF_LoginByPKIWeb;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_LoginAndCreateProcess> = &DF_LoginAndCreateProcess;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_UpdateScriptUser> = &DF_UpdateScriptUser;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_EncryptString> = &DF_EncryptString;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetClientTempPathRoot> = &DF_GetClientTempPathRoot;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_SetAlternativeServer> = &DF_SetAlternativeServer;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CreateProcessInstance> = &DF_CreateProcessInstance;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CreateProcessInstanceByEvent> = &DF_CreateProcessInstanceByEvent;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CreateProcessInstanceByEventEx> = &DF_CreateProcessInstanceByEventEx;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_StartProcess> = &DF_StartProcess;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_StartProcessEx> = &DF_StartProcessEx;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_StartProcessInstance> = &DF_StartProcessInstance;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_StartProcessInstanceByEvent> = &DF_StartProcessInstanceByEvent;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_DownloadProcess> = &DF_DownloadProcess;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_DeleteProcess> = &DF_DeleteProcess;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_UpdateParticipants> = &DF_UpdateParticipants;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CheckOutWorkitem> = &DF_CheckOutWorkitem;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CheckOutWorkitemWithSOAP> = &DF_CheckOutWorkitemWithSOAP;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetWorkitemInfoEx> = &DF_GetWorkitemInfoEx;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetRelevantDataCollectionMIME> = &DF_GetRelevantDataCollectionMIME;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetRelevantDataFile> = &DF_GetRelevantDataFile;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetRelevantDataFileWithScope> = &DF_GetRelevantDataFileWithScope;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetGlobalRelevantDataFile> = &DF_GetGlobalRelevantDataFile;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_engineSendDumpFile> = &DF_engineSendDumpFile;

// Design and administration: application downloads, the check-outs that
// answer the holder, the organisation updates, the user-group names over
// TCP, the template update with its duplicate names and the project-role
// deletion (admin_adapters.cc).
long DF_DownloadApplication(long, tagParamInfo*, long*, tagParamInfo**);
long DF_DownloadApplicationEx(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CheckOutFolder(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CheckOutGroups(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CheckOutOrg(long, tagParamInfo*, long*, tagParamInfo**);
long DF_UpdateOrg(long, tagParamInfo*, long*, tagParamInfo**);
long DF_UpdateOrgEx(long, tagParamInfo*, long*, tagParamInfo**);
long DF_UpdateUserGroupHierarchy(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CopyUserGroupHierarchy(long, tagParamInfo*, long*, tagParamInfo**);
long DF_UpdateUserGroup(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CheckOutUserGroup(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CheckInUserGroup(long, tagParamInfo*, long*, tagParamInfo**);
long DF_UpdateCustomAttributeTemplates(long, tagParamInfo*, long*, tagParamInfo**);
long DF_DeleteProjectRole(long, tagParamInfo*, long*, tagParamInfo**);
template <>
inline constexpr SARegistered kSAAdapter<SAOp_DownloadApplication> = &DF_DownloadApplication;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_DownloadApplicationEx> = &DF_DownloadApplicationEx;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CheckOutFolder> = &DF_CheckOutFolder;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CheckOutGroups> = &DF_CheckOutGroups;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CheckOutOrg> = &DF_CheckOutOrg;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_UpdateOrg> = &DF_UpdateOrg;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_UpdateOrgEx> = &DF_UpdateOrgEx;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_UpdateUserGroupHierarchy> = &DF_UpdateUserGroupHierarchy;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CopyUserGroupHierarchy> = &DF_CopyUserGroupHierarchy;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_UpdateUserGroup> = &DF_UpdateUserGroup;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CheckOutUserGroup> = &DF_CheckOutUserGroup;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CheckInUserGroup> = &DF_CheckInUserGroup;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_UpdateCustomAttributeTemplates> = &DF_UpdateCustomAttributeTemplates;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_DeleteProjectRole> = &DF_DeleteProjectRole;
// Administration and integration at the edge: holders of check-outs,
// the external-server test, settings files and database names over TCP,
// web files, publication, portal statements and the document-management
// connection test (edge_adapters.cc).
long DF_IsObjectPublished(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CheckOutSystemConfiguration(long, tagParamInfo*, long*, tagParamInfo**);
long DF_TestExtServer(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CheckOutLDAP(long, tagParamInfo*, long*, tagParamInfo**);
long DF_CheckOutObject(long, tagParamInfo*, long*, tagParamInfo**);
long DF_AddWebFiles(long, tagParamInfo*, long*, tagParamInfo**);
long DF_DownloadSystemFiles(long, tagParamInfo*, long*, tagParamInfo**);
long DF_DownloadSystemIniFile(long, tagParamInfo*, long*, tagParamInfo**);
long DF_SynchronizeLDAP(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetDBAliases(long, tagParamInfo*, long*, tagParamInfo**);
long DF_GetMaxRecordsetSize(long, tagParamInfo*, long*, tagParamInfo**);
long DF_PublishObjects(long, tagParamInfo*, long*, tagParamInfo**);
long DF_ProcessVistrelSQL(long, tagParamInfo*, long*, tagParamInfo**);
long DF_ProcessVistrelSQLMIME(long, tagParamInfo*, long*, tagParamInfo**);
long DF_ConnectDMServer(long, tagParamInfo*, long*, tagParamInfo**);
template <>
inline constexpr SARegistered kSAAdapter<SAOp_IsObjectPublished> = &DF_IsObjectPublished;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CheckOutSystemConfiguration> = &DF_CheckOutSystemConfiguration;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_TestExtServer> = &DF_TestExtServer;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CheckOutLDAP> = &DF_CheckOutLDAP;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_CheckOutObject> = &DF_CheckOutObject;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_AddWebFiles> = &DF_AddWebFiles;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_DownloadSystemFiles> = &DF_DownloadSystemFiles;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_DownloadSystemIniFile> = &DF_DownloadSystemIniFile;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_SynchronizeLDAP> = &DF_SynchronizeLDAP;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetDBAliases> = &DF_GetDBAliases;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_GetMaxRecordsetSize> = &DF_GetMaxRecordsetSize;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_PublishObjects> = &DF_PublishObjects;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_ProcessVistrelSQL> = &DF_ProcessVistrelSQL;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_ProcessVistrelSQLMIME> = &DF_ProcessVistrelSQLMIME;
template <>
inline constexpr SARegistered kSAAdapter<SAOp_ConnectDMServer> = &DF_ConnectDMServer;

// A family's DF_<Op> as the instance of its adapter template for the
// library's facade (or transport): QZ_SA_ADAPTER(Op, SAWebLogin<CQZSession>).
#define QZ_SA_ADAPTER(Op, ...)                                                                                 \
  long DF_##Op(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) { \
    return __VA_ARGS__(lInParamCount, pParams, plOutParamCount, ppOutParams);                                 \
  }

// True when the row's adapter is generated from it for facade F.
template <class F, class Row>
constexpr bool SAIsGenerated() {
  if constexpr (Row::kPolicy == SAPolicy::kPlain || Row::kPolicy == SAPolicy::kKeep) {
    return !std::is_same_v<decltype(Row::template Operation<F>()), std::nullptr_t>;
  } else {
    return false;
  }
}

// The plain adapter of an operation with a row's minimum and policy. Its
// template arguments are the row's values, so two names of one adapter get
// one and the same function.
template <class F, auto Op, long Min, bool Keep>
long SAGeneratedAdapter(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                        tagParamInfo** ppOutParams) {
  return SAPlainAdapter<F>(Op, Min, Keep, lInParamCount, pParams, plOutParamCount, ppOutParams);
}

// The generated adapter of a row for facade F, its kinds checked against the
// operation's signature.
template <class F, class Row>
constexpr DispatchFunction SARowAdapter() {
  constexpr auto op = Row::template Operation<F>();
  using Sig = SASignature<std::remove_const_t<decltype(op)>>;
  static_assert(Sig::kIn == Row::kIn, "the row's input kinds differ from its operation's parameters");
  static_assert(Sig::kOut == Row::kOut, "the row's output kinds differ from its operation's parameters");
  static_assert(Row::kMin >= static_cast<long>(Row::kIn.size()), "a row's minimum is below its inputs");
  static_assert(Row::kPolicy != SAPolicy::kKeep || Row::kOut.empty(), "a Keep row has no outputs");
  return &SAGeneratedAdapter<F, op, Row::kMin, Row::kPolicy == SAPolicy::kKeep>;
}

template <class Row>
inline constexpr bool kSANoAdapter = false;

// The adapter of a row in the function table.
template <class Op, class Row>
constexpr DispatchFunction SATableAdapter() {
  if constexpr (kSAAdapter<Op>.set) {
    return kSAAdapter<Op>.fn;
  } else if constexpr (SAIsGenerated<CQZSession, Row>()) {
    return SARowAdapter<CQZSession, Row>();
  } else {
    static_assert(kSANoAdapter<Row>, "a row without an adapter: register its DF_<Op> or give the facade its operation");
    return nullptr;
  }
}
