// The adapters of the design and administration pages whose outputs do not
// follow the plain pattern: the work-item application downloads (outputs
// whatever the result, 4030 answered as 0), the check-outs that answer the
// holder (folder, groups, department, user group), the organisation
// updates with and without the user-group list, the template update that
// hands back its duplicate names with 4093, the project-role deletion
// (authority groups) and the five user-group names, which go over the TCP
// transport whatever protocol the library is set to.
//
// Each is a template over the facade (and, for the user-group names, the
// transport), so the same adapter runs against CQZSession / CQZSessionTCP
// (adapter_instances.cc registers those) or a recording fake. Every adapter
// builds its own facade object and keeps nothing between calls; outputs
// reach the caller whole or not at all. No input value is logged.
#pragma once

#include "client/dispatcher/disp_param.h"
#include "client/dispatcher/dispatcher.h"
#include "common/runtime/qzmemory.h"

namespace sa_admin {

// Reads a number or boolean input; its conversion code, 0 on success.
inline long Read(const tagParamInfo& p, long& v) { return CDispUtil::GetData(p, v); }
inline long Read(const tagParamInfo& p, bool& v) { return CDispUtil::GetDataBool(p, v); }

// A letter input as the character the operation takes (its first byte).
inline char Letter(const tagParamInfo& p) {
  int code = 0;
  CDispUtil::GetData(p, code);
  return static_cast<char>(code);
}

// The record set and the reason number of a check-out that answered 0 (a
// reason other than 0 is the refusal of another member's lock, and the
// record set names the holder); any other result has no outputs.
inline long HandReason(long rc, char* xml, long reason, long* plOutParamCount, tagParamInfo** ppOutParams) {
  if (SAFreeIf(rc != 0, xml)) return rc;
  CDispOutputs out(2);
  out.Text(0, xml);
  out.Number(1, reason);
  return out.Hand(plOutParamCount, ppOutParams);
}

}  // namespace sa_admin

// ---- definitions and applications -----------------------------------------

// TavikDownloadApplication and TavikDownloadApplicationEx: the 15 inputs,
// the three letters (state, type, initialisation option) passed as their
// first characters; both outputs whatever the result (a text the operation
// left unset is a record without value), and 4030 (the application is
// checked out by another member, whose id is the second output) answered
// as 0.
template <class F, bool Ex>
long SAAdminDownloadApplication(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                                tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 15, [&]() -> long {
    long process = 0, activity = 0, witem = 0, witemApp = 0, appDef = 0, map = 0, completion = 0;
    bool readOnly = false, force = false;
    long rc = sa_admin::Read(pParams[2], process);
    if (rc == 0) rc = sa_admin::Read(pParams[3], activity);
    if (rc == 0) rc = sa_admin::Read(pParams[4], witem);
    if (rc == 0) rc = sa_admin::Read(pParams[5], witemApp);
    if (rc == 0) rc = sa_admin::Read(pParams[6], appDef);
    if (rc == 0) rc = sa_admin::Read(pParams[7], map);
    if (rc == 0) rc = sa_admin::Read(pParams[11], completion);
    if (rc == 0) rc = sa_admin::Read(pParams[12], readOnly);
    if (rc == 0) rc = sa_admin::Read(pParams[13], force);
    if (rc != 0) return rc;
    const char state = sa_admin::Letter(pParams[8]), type = sa_admin::Letter(pParams[9]),
               init = sa_admin::Letter(pParams[10]);
    char *files = nullptr, *holder = nullptr;
    F facade;
    if constexpr (Ex) {
      rc = facade.DownloadApplicationEx(pParams[0].szValue, pParams[1].szValue, process, activity, witem, witemApp,
                                        appDef, map, state, type, init, completion, readOnly, force,
                                        pParams[14].szValue, &files, &holder);
    } else {
      rc = facade.DownloadApplication(pParams[0].szValue, pParams[1].szValue, process, activity, witem, witemApp,
                                      appDef, map, state, type, init, completion, readOnly, force,
                                      pParams[14].szValue, &files, &holder);
    }
    CDispOutputs out(2);
    out.Text(0, files);
    out.Text(1, holder);
    if (const long h = out.Hand(plOutParamCount, ppOutParams); h != 0) return h;
    return rc == 4030 ? 0 : rc;
  });
}

// ---- folders, organisation and groups -------------------------------------

// TavikCheckOutFolder: on 0 (the folder is now the caller's) or 4030
// (another member holds it) the result as a number and the check-out record
// set that names the holder, and the adapter answers 0; any other result
// unchanged with no outputs.
template <class F>
long SAAdminCheckOutFolder(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                           tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 4, [&]() -> long {
    bool force = false;
    long folder = 0;
    long rc = sa_admin::Read(pParams[1], force);
    if (rc == 0) rc = sa_admin::Read(pParams[3], folder);
    if (rc != 0) return rc;
    char* rs = nullptr;
    F facade;
    rc = facade.CheckOutFolder(pParams[0].szValue, force, pParams[2].szValue, folder, &rs);
    return SAHandCodeAndText(rc, 4030, rs, plOutParamCount, ppOutParams);
  });
}

// TavikCheckOutGroups: the check-out record set whatever the result (after
// 4030 it names the holders), and the operation's result.
template <class F>
long SAAdminCheckOutGroups(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                           tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 4, [&]() -> long {
    bool force = false;
    if (long rc = sa_admin::Read(pParams[3], force); rc != 0) return rc;
    char* rs = nullptr;
    F facade;
    const long rc = facade.CheckOutGroups(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue, force, &rs);
    return SAHandTextAnyCode(rc, rs, plOutParamCount, ppOutParams);
  });
}

// TavikCheckOutOrg: the reason number starts at 0; on 0 the record set and
// the reason (4030 when another member holds the department, and the
// record set names the holder).
template <class F>
long SAAdminCheckOutOrg(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                        tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 3, [&]() -> long {
    bool force = false;
    if (long rc = sa_admin::Read(pParams[1], force); rc != 0) return rc;
    char* xml = nullptr;
    long reason = 0;
    F facade;
    const long rc = facade.CheckOutOrg(pParams[0].szValue, force, pParams[2].szValue, &xml, &reason);
    return sa_admin::HandReason(rc, xml, reason, plOutParamCount, ppOutParams);
  });
}

// TavikUpdateOrg (five inputs, no user-group participant list) and
// TavikUpdateOrgEx (all six inputs required): the new ids.
template <class F, bool Ex>
long SAAdminUpdateOrg(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                      tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, (Ex ? 6 : 5), [&]() -> long {
    char* newID = nullptr;
    F facade;
    const long rc = facade.UpdateOrg(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue, pParams[3].szValue,
                                     pParams[4].szValue, Ex ? pParams[5].szValue : static_cast<const char*>(nullptr),
                                     &newID);
    return SAHandText(rc, newID, plOutParamCount, ppOutParams);
  });
}

// ---- user groups: the TCP transport whatever the protocol -----------------

// TavikUpdateUserGroupHierarchy: session, server, hierarchy, authority-group
// participants, managers.
template <class T>
long SAAdminUpdateUserGroupHierarchy(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                                     tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 5, [&]() -> long {
    T tcp;
    const long rc = tcp.UpdateUserGroupHierarchy(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue,
                                                 pParams[3].szValue, pParams[4].szValue);
    return SAHandNone(rc, plOutParamCount, ppOutParams);
  });
}

// TavikCopyUserGroupHierarchy: session, server, hierarchy id, new name.
template <class T>
long SAAdminCopyUserGroupHierarchy(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                                   tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 4, [&]() -> long {
    T tcp;
    const long rc =
        tcp.CopyUserGroupHierarchy(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue, pParams[3].szValue);
    return SAHandNone(rc, plOutParamCount, ppOutParams);
  });
}

// TavikUpdateUserGroup: session, server, group, participants,
// authority-group participants, managers.
template <class T>
long SAAdminUpdateUserGroup(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                            tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 6, [&]() -> long {
    T tcp;
    const long rc = tcp.UpdateUserGroup(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue,
                                        pParams[3].szValue, pParams[4].szValue, pParams[5].szValue);
    return SAHandNone(rc, plOutParamCount, ppOutParams);
  });
}

// TavikCheckOutUserGroup: session, server, group id, type keyword, force;
// as TavikCheckOutOrg, the reason number (4030 when another member holds
// the group) beside the record set.
template <class T>
long SAAdminCheckOutUserGroup(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                              tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 5, [&]() -> long {
    bool force = false;
    if (long rc = sa_admin::Read(pParams[4], force); rc != 0) return rc;
    char* xml = nullptr;
    long reason = 0;
    T tcp;
    const long rc = tcp.CheckOutUserGroup(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue,
                                          pParams[3].szValue, force, &xml, &reason);
    return sa_admin::HandReason(rc, xml, reason, plOutParamCount, ppOutParams);
  });
}

// TavikCheckInUserGroup: session, server, group id, type keyword.
template <class T>
long SAAdminCheckInUserGroup(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                             tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 4, [&]() -> long {
    T tcp;
    const long rc =
        tcp.CheckInUserGroup(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue, pParams[3].szValue);
    return SAHandNone(rc, plOutParamCount, ppOutParams);
  });
}

// ---- custom attributes and projects ----------------------------------------

// TavikUpdateCustomAttributeTemplates: the seven texts; on 0 or 4093 (item
// names repeated: the text lists them) the result text, and the operation's
// result is returned.
template <class F>
long SAAdminUpdateCustomAttributeTemplates(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                                           tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 7, [&]() -> long {
    char* result = nullptr;
    F facade;
    const long rc =
        facade.UpdateCustomAttributeTemplates(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue,
                                              pParams[3].szValue, pParams[4].szValue, pParams[5].szValue,
                                              pParams[6].szValue, &result);
    return SAHandText(rc, result, plOutParamCount, ppOutParams, 4093);
  });
}

// TavikDeleteProjectRole: project roles are authority groups; the role
// record set deleted as groups of type "AUTHORITYGROUP". The caller's
// output count and array are never written.
template <class F>
long SAAdminDeleteProjectRole(long lInParamCount, tagParamInfo* pParams, long*, tagParamInfo**) {
  return SAAdapterFrame(lInParamCount, pParams, 2, [&]() -> long {
    F facade;
    return facade.DeleteGroups(pParams[0].szValue, "AUTHORITYGROUP", pParams[1].szValue);
  });
}
