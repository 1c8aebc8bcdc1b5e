// The adapters written by hand beside the function table (its Special
// rows), instantiated over the recording facade, by API name: the web
// tier's main road, design and administration, and the names at the edge.
// The dispatch tests run them against their golden tables;
// front_tables_test.cc reads from them the order of each name's inputs.
#pragma once

#include <map>
#include <string>

#include "client/dispatcher/admin_adapters.h"
#include "client/dispatcher/edge_adapters.h"
#include "client/dispatcher/webtier_adapters.h"
#include "client/recording_facade_test.h"

namespace qzrec {

// Maps each web-tier API name to its adapter over Recording, in the form that Rows() takes as its
// specials. Rows() writes rows[name].fake for each key, so a key has to match a name of the API
// table exactly. An unknown key would create a new row whose descriptor pointer is null, and
// FullInputs() reads through that pointer.
inline const std::map<std::string, DispatchFunction>& WebTierSpecials() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid. Several names share one template and differ only in its argument: SAWebCreate serves
  // five names through SACreateForm, SAWebVariableFile three through SAFileForm, and a bool
  // separates pairs such as TavikStartProcessInstance (false) and TavikStartProcessInstanceByEvent
  // (true). An exchanged argument still compiles.
  static const std::map<std::string, DispatchFunction> m = {
      {"TavikLogin", &SAWebLogin<Recording>},
      {"TavikLoginByWebService", &SAWebLoginByWebService<Recording>},
      {"TavikLoginWeb", &SAWebLoginWeb<Recording, false>},
      {"TavikLoginBySSO", &SAWebLoginWeb<Recording, true>},
      {"TavikLoginWebDevice", &SAWebLoginWebDevice<Recording>},
      {"TavikLoginWebMIME", &SAWebLoginWebMIME<Recording>},
      {"TavikLoginByPKI", &SAWebLoginByPKI<Recording, false>},
      {"TavikLoginByPKIWeb", &SAWebLoginByPKI<Recording, true>},
      {"TavikLoginAndCreateProcess", &SAWebLoginAndCreateProcess<Recording>},
      {"TavikUpdateScriptUser", &SAWebUpdateScriptUser<Recording>},
      {"TavikCreateProcessInstance", &SAWebCreate<Recording, SACreateForm::kCreate>},
      {"TavikCreateProcessInstanceByEvent", &SAWebCreate<Recording, SACreateForm::kByEvent>},
      {"TavikCreateProcessInstanceByEventEx", &SAWebCreate<Recording, SACreateForm::kByEventEx>},
      {"TavikStartProcess", &SAWebCreate<Recording, SACreateForm::kStart>},
      {"TavikStartProcessEx", &SAWebCreate<Recording, SACreateForm::kStartEx>},
      {"TavikStartProcessInstance", &SAWebStartInstance<Recording, false>},
      {"TavikStartProcessInstanceByEvent", &SAWebStartInstance<Recording, true>},
      {"TavikDownloadProcess", &SAWebDownloadProcess<Recording>},
      {"TavikDeleteProcess", &SAWebDeleteProcess<Recording>},
      {"TavikUpdateParticipants", &SAWebUpdateParticipants<Recording>},
      {"TavikCheckOutWorkitem", &SAWebCheckOutWorkitem<Recording, false>},
      {"TavikCheckOutWorkitemWithSOAP", &SAWebCheckOutWorkitem<Recording, true>},
      {"TavikGetWorkitemInfoEx", &SAWebGetWorkitemInfoEx<Recording>},
      {"TavikGetRelevantDataCollectionMIME", &SAWebRelevantDataMIME<Recording>},
      {"TavikGetRelevantDataFile", &SAWebVariableFile<Recording, SAFileForm::kInstance>},
      {"TavikGetRelevantDataFileWithScope", &SAWebVariableFile<Recording, SAFileForm::kWithScope>},
      {"TavikGetGlobalRelevantDataFile", &SAWebVariableFile<Recording, SAFileForm::kGlobal>},
      {"engineSendDumpFile", &SAWebSendDumpFile<Recording>},
  };
  return m;
}

// A map of the same form for the design and administration names. A name left out here keeps
// whatever SAGeneratedOrNull gave its row in Rows(), which may be null, and a null adapter cannot
// be run by Call().
inline const std::map<std::string, DispatchFunction>& AdminSpecials() {
  // Keys must be unique: a map built from a braced list keeps the first of two equal keys and
  // drops the second without a message. The two Ex names use the template of their plain form with
  // true.
  static const std::map<std::string, DispatchFunction> m = {
      {"TavikDownloadApplication", &SAAdminDownloadApplication<Recording, false>},
      {"TavikDownloadApplicationEx", &SAAdminDownloadApplication<Recording, true>},
      {"TavikCheckOutFolder", &SAAdminCheckOutFolder<Recording>},
      {"TavikCheckOutGroups", &SAAdminCheckOutGroups<Recording>},
      {"TavikCheckOutOrg", &SAAdminCheckOutOrg<Recording>},
      {"TavikUpdateOrg", &SAAdminUpdateOrg<Recording, false>},
      {"TavikUpdateOrgEx", &SAAdminUpdateOrg<Recording, true>},
      {"TavikUpdateUserGroupHierarchy", &SAAdminUpdateUserGroupHierarchy<Recording>},
      {"TavikCopyUserGroupHierarchy", &SAAdminCopyUserGroupHierarchy<Recording>},
      {"TavikUpdateUserGroup", &SAAdminUpdateUserGroup<Recording>},
      {"TavikCheckOutUserGroup", &SAAdminCheckOutUserGroup<Recording>},
      {"TavikCheckInUserGroup", &SAAdminCheckInUserGroup<Recording>},
      {"TavikUpdateCustomAttributeTemplates", &SAAdminUpdateCustomAttributeTemplates<Recording>},
      {"TavikDeleteProjectRole", &SAAdminDeleteProjectRole<Recording>},
  };
  return m;
}

// The edge names, again for Rows(). A DispatchFunction is called with the inputs and the output
// places and no context value, so what tells two names apart has to be fixed at compile time. That
// is why SAEdgeCheckOut takes its Holder as a template argument, one value for each of three
// check-out names.
inline const std::map<std::string, DispatchFunction>& EdgeSpecials() {
  static const std::map<std::string, DispatchFunction> m = {
      {"TavikIsObjectPublished", &SAEdgeIsObjectPublished<Recording>},
      {"TavikCheckOutSystemConfiguration", &SAEdgeCheckOut<Recording, sa_edge::Holder::kSystemConfiguration>},
      {"TavikTestExtServer", &SAEdgeTestExtServer<Recording>},
      {"TavikCheckOutLDAP", &SAEdgeCheckOut<Recording, sa_edge::Holder::kLDAP>},
      {"TavikCheckOutObject", &SAEdgeCheckOut<Recording, sa_edge::Holder::kObject>},
      {"TavikAddWebFiles", &SAEdgeAddWebFiles<Recording>},
      {"TavikDownloadSystemFiles", &SAEdgeDownloadSystemFiles<Recording>},
      {"TavikDownloadSystemIniFile", &SAEdgeDownloadSystemIniFile<Recording>},
      {"TavikSynchronizeLDAP", &SAEdgeSynchronizeLDAP<Recording>},
      {"TavikGetDBAliases", &SAEdgeGetDBAliases<Recording>},
      {"TavikGetMaxRecordsetSize", &SAEdgeGetMaxRecordsetSize<Recording>},
      {"TavikPublishObjects", &SAEdgePublishObjects<Recording>},
      {"TavikProcessVistrelSQL", &SAEdgeProcessVistrelSQL<Recording, false>},
      {"TavikProcessVistrelSQLMIME", &SAEdgeProcessVistrelSQL<Recording, true>},
      {"TavikConnectDMServer", &SAEdgeConnectDMServer<Recording>},
  };
  return m;
}

}  // namespace qzrec
