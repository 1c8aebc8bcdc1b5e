// The adapters of the web tier's main road: logins and sessions, instance
// creation and start, the flags read as letters, the check-outs that answer
// the holder, the work-item files with their own log lines, the variable
// files with a found flag and the forwarded dump file of a fellow server.
// Each is a template over the facade, so the same adapter runs against the
// session facade CQZSession (adapter_instances.cc registers those) or a
// recording fake. Every adapter builds its own facade object and keeps
// nothing between calls; outputs reach the caller whole or not at all.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/capi.h"
#include "client/dispatcher/disp_param.h"
#include "client/dispatcher/dispatcher.h"
#include "client/sa_log.h"
#include "common/runtime/qzconsole.h"
#include "common/runtime/qzmemory.h"

namespace sa_web {

// A new text holding s; null without memory.
inline char* NewText(const char* s) {
  const std::size_t n = std::strlen(s);
  char* p = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (p != nullptr) std::memcpy(p, s, n + 1);
  return p;
}

// The server a login goes to: the address and port given, or, when the
// address is absent or empty or the port is 0 or below, the last server
// this process reached, read as one pair under its lock. At most 255
// characters of the address are kept.
struct Server {
  char address[256] = "";
  long port = 0;
};
inline Server ChooseServer(const char* ip, long port) {
  Server s;
  if (ip == nullptr || ip[0] == '\0' || port <= 0) {
    ULONG last = 0;
    CCapi::GetLastServer(s.address, sizeof s.address, &last);
    s.port = static_cast<long>(last);
  } else {
    std::snprintf(s.address, sizeof s.address, "%.255s", ip);
    s.port = port;
  }
  return s;
}

// The inputs every login form reads first: the port (input 1) and the
// force flag (input iForce), in that order, then the server chosen from
// input 0 and the port. The first failed read gives its code.
struct LoginInputs : Server {
  bool force = false;
};
inline long ReadLogin(const tagParamInfo* pParams, long iForce, LoginInputs& in);

// A letter flag: true only for a value beginning with a capital "T".
inline bool Letter(const tagParamInfo& p) {
  int code = 0;
  CDispUtil::GetData(p, code);
  return code == 'T';
}

// Reads inputs of the given kinds from pParams in order; the first failed
// number or boolean gives its code.
inline long Read(const tagParamInfo& p, long& v) { return CDispUtil::GetData(p, v); }
inline long Read(const tagParamInfo& p, bool& v) { return CDispUtil::GetDataBool(p, v); }

inline long ReadLogin(const tagParamInfo* pParams, long iForce, LoginInputs& in) {
  long port = 0;
  if (long rc = Read(pParams[1], port); rc != 0) return rc;
  if (long rc = Read(pParams[iForce], in.force); rc != 0) return rc;
  static_cast<Server&>(in) = ChooseServer(pParams[0].szValue, port);
  return 0;
}

// count records as VyMalloc gives them (no name, no value, type 0): the
// empty records of a call that has no value for them. False without memory
// (nothing handed).
inline bool HandEmpty(long count, long* plOutParamCount, tagParamInfo** ppOutParams) {
  auto* p = static_cast<tagParamInfo*>(VyMalloc(static_cast<ULONG>(sizeof(tagParamInfo) * count)));
  if (p == nullptr) return false;
  if (plOutParamCount == nullptr || ppOutParams == nullptr) {
    VyFree(p);
    return false;
  }
  *plOutParamCount = count;
  *ppOutParams = p;
  return true;
}

inline bool LoginAnswer(long rc) { return rc == 0 || rc == 3108 || rc == 3112; }

// The result code and the session text of a login that answered 0, 3108 or
// 3112; the adapter then returns 0 (a 2000 replaces the 19033 of a missing
// array where the name asks for it).
inline long HandLogin(long rc, char* session, long* plOutParamCount, tagParamInfo** ppOutParams, bool noMemory2000) {
  if (SAFreeIf(!LoginAnswer(rc), session)) return rc;
  CDispOutputs out(2);
  out.Number(0, rc);
  out.Text(1, session);
  const long h = out.Hand(plOutParamCount, ppOutParams);
  return h == 19033 && noMemory2000 ? 2000 : h;
}

}  // namespace sa_web

// ---- logins ---------------------------------------------------------------

// TavikLogin: server, port, login id, password, force.
template <class F>
long SAWebLogin(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 5, [&]() -> long {
    sa_web::LoginInputs s;
    if (long rc = sa_web::ReadLogin(pParams, 4, s); rc != 0) return rc;
    char* session = nullptr;
    F facade;
    const long rc = facade.Login(s.address, s.port, pParams[2].szValue, pParams[3].szValue, s.force, &session);
    return sa_web::HandLogin(rc, session, plOutParamCount, ppOutParams, true);
  });
}

// TavikLoginWeb and TavikLoginBySSO: server, port, browser, login id (or
// category), password (or identity), force.
template <class F, bool SSO>
long SAWebLoginWeb(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 6, [&]() -> long {
    sa_web::LoginInputs s;
    if (long rc = sa_web::ReadLogin(pParams, 5, s); rc != 0) return rc;
    char* session = nullptr;
    F facade;
    long rc = 0;
    if constexpr (SSO) {
      rc = facade.LoginBySSO(s.address, s.port, pParams[2].szValue, pParams[3].szValue, pParams[4].szValue, s.force,
                             &session);
    } else {
      rc = facade.LoginWeb(s.address, s.port, pParams[2].szValue, pParams[3].szValue, pParams[4].szValue, s.force,
                           &session);
    }
    return sa_web::HandLogin(rc, session, plOutParamCount, ppOutParams, false);
  });
}

// TavikLoginWebDevice: as TavikLoginWeb with the device before the force flag.
template <class F>
long SAWebLoginWebDevice(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                         tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 7, [&]() -> long {
    sa_web::LoginInputs s;
    if (long rc = sa_web::ReadLogin(pParams, 6, s); rc != 0) return rc;
    char* session = nullptr;
    F facade;
    const long rc = facade.LoginWebDevice(s.address, s.port, pParams[2].szValue, pParams[3].szValue,
                                          pParams[4].szValue, pParams[5].szValue, s.force, &session);
    return sa_web::HandLogin(rc, session, plOutParamCount, ppOutParams, false);
  });
}

// TavikLoginWebMIME: the login's code, the session, the user id and the
// user INI path (the system INI path is not passed on).
template <class F>
long SAWebLoginWebMIME(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                       tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 6, [&]() -> long {
    sa_web::LoginInputs s;
    if (long rc = sa_web::ReadLogin(pParams, 5, s); rc != 0) return rc;
    char *session = nullptr, *user = nullptr, *userIni = nullptr, *systemIni = nullptr;
    F facade;
    const long rc = facade.LoginWebMIME(s.address, s.port, pParams[2].szValue, pParams[3].szValue,
                                        pParams[4].szValue, s.force, &session, &user, &userIni, &systemIni);
    VyFree(systemIni);
    if (SAFreeIf(!sa_web::LoginAnswer(rc), session, user, userIni)) return rc;
    CDispOutputs out(4);
    out.Number(0, rc);
    out.Text(1, session);
    out.Text(2, user);
    out.Text(3, userIni);
    return out.Hand(plOutParamCount, ppOutParams);
  });
}

// TavikLoginByPKI (the session for result 0 alone) and TavikLoginByPKIWeb
// (also for 3108 and 3112, returning that code).
template <class F, bool Web>
long SAWebLoginByPKI(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) {
  constexpr long inputs = Web ? 6 : 5;
  return SAAdapterFrame(lInParamCount, pParams, inputs, [&]() -> long {
    sa_web::LoginInputs s;
    if (long rc = sa_web::ReadLogin(pParams, inputs - 1, s); rc != 0) return rc;
    char* session = nullptr;
    F facade;
    long rc = 0;
    if constexpr (Web) {
      rc = facade.LoginByPKIWeb(s.address, s.port, pParams[2].szValue, pParams[3].szValue, pParams[4].szValue, s.force,
                                &session);
    } else {
      rc = facade.LoginByPKI(s.address, s.port, pParams[2].szValue, pParams[3].szValue, s.force, &session);
    }
    if (SAFreeIf(!(Web ? sa_web::LoginAnswer(rc) : rc == 0), session)) return rc;
    return SAHandTextAnyCode(rc, session, plOutParamCount, ppOutParams);
  });
}

// How often TavikLoginByWebService repeats its round after the single
// sign-on answered 3104 (the user logged in elsewhere), a second apart,
// before it gives up with 3104: a host thread is never held for ever.
inline constexpr int kSAWebServiceLoginRetries = 3;
// The pause between two rounds, one second unless a test sets another.
void SASetWebServiceRetryPause(long milliseconds);
void SAWebServicePause();

// TavikLoginByWebService: server, port, category, employee number; the
// session and "F" for a user who has one, else the single-sign-on login's
// session and "T".
template <class F>
long SAWebLoginByWebService(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                            tagParamInfo** ppOutParams);

// TavikUpdateScriptUser: the script user's password as the single-sign-on
// credentials of category "SCRIPT".
template <class F>
long SAWebUpdateScriptUser(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                           tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 3, [&]() -> long {
    F facade;
    const long rc = facade.UpdateSSO(pParams[0].szValue, "SCRIPT", "PASSWD_ENC", pParams[1].szValue, "",
                                     pParams[2].szValue);
    return SAHandNone(rc, plOutParamCount, ppOutParams);
  });
}

// ---- creation and start ---------------------------------------------------

// The creation forms by their inputs.
enum class SACreateForm { kCreate, kByEvent, kByEventEx, kStart, kStartEx };

// The two records of a creation that answered 0, by the flags passed.
inline long SAHandCreated(bool fSync, bool fNeedWorkitem, bool start, long pid, char* xml, long* plOutParamCount,
                          tagParamInfo** ppOutParams) {
  if (!fSync) {
    VyFree(xml);
    if (sa_web::HandEmpty(2, plOutParamCount, ppOutParams)) return 0;
    return start ? 2000 : 19033;
  }
  CDispOutputs out(2);
  out.Number(0, pid);
  if (fNeedWorkitem) {
    out.Text(1, xml);
  } else {
    VyFree(xml);
  }
  return out.Hand(plOutParamCount, ppOutParams);
}

template <class F, SACreateForm Form>
long SAWebCreate(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) {
  constexpr bool start = Form == SACreateForm::kStart || Form == SACreateForm::kStartEx;
  constexpr long inputs = Form == SACreateForm::kCreate      ? 17
                          : Form == SACreateForm::kByEvent   ? 18
                          : Form == SACreateForm::kByEventEx ? 19
                          : Form == SACreateForm::kStart     ? 14
                                                             : 15;
  return SAAdapterFrame(lInParamCount, pParams, inputs, [&]() -> long {
    const tagParamInfo* p = pParams;
    long definition = 0, instFolder = 0, archFolder = 0, parent = 0;
    bool urgent = false, usePassword = false, fSync = false, fIsStart = true, fNeed = false;
    const char *description = nullptr, *customID = nullptr, *startAct = nullptr;
    const tagParamInfo* tail = nullptr;  // the four variable and attachment texts
    long rc = sa_web::Read(p[2], definition);
    if constexpr (start) {
      // session, server, definition, name, urgent, password, folders, description,
      // [custom id,] the four texts, need-work-item.
      if (rc == 0) rc = sa_web::Read(p[4], urgent);
      if (rc == 0) rc = sa_web::Read(p[5], usePassword);
      if (rc == 0) rc = sa_web::Read(p[6], instFolder);
      if (rc == 0) rc = sa_web::Read(p[7], archFolder);
      description = p[8].szValue;
      if constexpr (Form == SACreateForm::kStartEx) customID = p[9].szValue;
      tail = &p[Form == SACreateForm::kStartEx ? 10 : 9];
      if (rc == 0) rc = sa_web::Read(p[inputs - 1], fNeed);
      fSync = fNeed;
    } else {
      // session, server, definition, name, description, urgent, password,
      // folders, sync, start, need, custom id, [start activity, [parent,]]
      // the four texts.
      description = p[4].szValue;
      if (rc == 0) rc = sa_web::Read(p[5], urgent);
      if (rc == 0) rc = sa_web::Read(p[6], usePassword);
      if (rc == 0) rc = sa_web::Read(p[7], instFolder);
      if (rc == 0) rc = sa_web::Read(p[8], archFolder);
      if (rc == 0) rc = sa_web::Read(p[9], fSync);
      if (rc == 0) rc = sa_web::Read(p[10], fIsStart);
      if (rc == 0) rc = sa_web::Read(p[11], fNeed);
      customID = p[12].szValue;
      if constexpr (Form != SACreateForm::kCreate) startAct = p[13].szValue;
      if constexpr (Form == SACreateForm::kByEventEx) {
        if (rc == 0) rc = sa_web::Read(p[14], parent);
      }
      tail = &p[inputs - 4];
    }
    if (rc != 0) return rc;
    long pid = 0;
    char* xml = nullptr;
    F facade;
    if constexpr (Form == SACreateForm::kByEventEx) {
      rc = facade.CreateProcessInstance(p[0].szValue, p[1].szValue, definition, p[3].szValue, description, urgent,
                                        usePassword, instFolder, archFolder, fSync, fIsStart, fNeed, customID,
                                        startAct, parent, tail[0].szValue, tail[1].szValue, tail[2].szValue,
                                        tail[3].szValue, &pid, &xml);
    } else {
      rc = facade.CreateProcessInstance(p[0].szValue, p[1].szValue, definition, p[3].szValue, description, urgent,
                                        usePassword, instFolder, archFolder, fSync, fIsStart, fNeed, customID,
                                        startAct, tail[0].szValue, tail[1].szValue, tail[2].szValue,
                                        tail[3].szValue, &pid, &xml);
    }
    if (SAFreeIf(rc != 0, xml)) return rc;
    return SAHandCreated(fSync, fNeed, start, pid, xml, plOutParamCount, ppOutParams);
  });
}

// TavikStartProcessInstance (no start activity) and
// TavikStartProcessInstanceByEvent: one record, the result XML with
// fNeedWorkitem, else empty.
template <class F, bool ByEvent>
long SAWebStartInstance(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                        tagParamInfo** ppOutParams) {
  constexpr long inputs = ByEvent ? 6 : 5;
  return SAAdapterFrame(lInParamCount, pParams, inputs, [&]() -> long {
    bool need = false;
    if (long rc = sa_web::Read(pParams[inputs - 1], need); rc != 0) return rc;
    char* xml = nullptr;
    F facade;
    const long rc = facade.StartProcessInstance(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue,
                                                pParams[3].szValue, ByEvent ? pParams[4].szValue : nullptr, need,
                                                &xml);
    if (SAFreeIf(rc != 0, xml)) return rc;
    if (!need) {
      VyFree(xml);
      return sa_web::HandEmpty(1, plOutParamCount, ppOutParams) ? 0 : 2000;
    }
    CDispOutputs out(1);
    out.Text(0, xml);
    return out.Hand(plOutParamCount, ppOutParams);
  });
}

// ---- instances and activities ---------------------------------------------

// TavikDownloadProcess: the archive flag as a letter.
template <class F>
long SAWebDownloadProcess(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                          tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 6, [&]() -> long {
    long pid = 0, version = 0, option = 0;
    long rc = sa_web::Read(pParams[2], pid);
    if (rc == 0) rc = sa_web::Read(pParams[3], version);
    if (rc == 0) rc = sa_web::Read(pParams[5], option);
    if (rc != 0) return rc;
    char *xmlPath = nullptr, *flowPath = nullptr;
    F facade;
    rc = facade.DownloadProcess(pParams[0].szValue, pParams[1].szValue, pid, version, sa_web::Letter(pParams[4]),
                                option, &xmlPath, &flowPath);
    return SAHandTexts(rc, xmlPath, flowPath, plOutParamCount, ppOutParams);
  });
}

// TavikDeleteProcess: the force and archive flags as letters.
template <class F>
long SAWebDeleteProcess(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                        tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 4, [&]() -> long {
    long pid = 0;
    if (long rc = sa_web::Read(pParams[1], pid); rc != 0) return rc;
    F facade;
    const long rc = facade.DeleteProcess(pParams[0].szValue, pid, sa_web::Letter(pParams[2]) ? 1 : 0,
                                         sa_web::Letter(pParams[3]) ? 1 : 0);
    return SAHandNone(rc, plOutParamCount, ppOutParams);
  });
}

// TavikUpdateParticipants: the two options as characters; either of them
// '0' passes both as 0 (no option).
template <class F>
long SAWebUpdateParticipants(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                             tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 7, [&]() -> long {
    long pid = 0, activity = 0;
    long rc = sa_web::Read(pParams[2], pid);
    if (rc == 0) rc = sa_web::Read(pParams[3], activity);
    if (rc != 0) return rc;
    char complete = 0, routeBack = 0;
    CDispUtil::GetData(pParams[4], complete);
    CDispUtil::GetData(pParams[5], routeBack);
    long lComplete = static_cast<unsigned char>(complete), lRouteBack = static_cast<unsigned char>(routeBack);
    if (complete == '0' || routeBack == '0') lComplete = lRouteBack = 0;
    F facade;
    rc = facade.UpdateParticipants(pParams[0].szValue, pParams[1].szValue, pid, activity, lComplete, lRouteBack,
                                   pParams[6].szValue);
    return SAHandNone(rc, plOutParamCount, ppOutParams);
  });
}

// ---- work items -----------------------------------------------------------

// TavikCheckOutWorkitem and TavikCheckOutWorkitemWithSOAP: the holder as the
// one output whatever the result (null when there is none); the SOAP form
// answers 4030 (held by another member) as 0.
template <class F, bool WithSOAP>
long SAWebCheckOutWorkitem(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                           tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 5, [&]() -> long {
    long pid = 0, witem = 0;
    bool force = false;
    long rc = sa_web::Read(pParams[2], pid);
    if (rc == 0) rc = sa_web::Read(pParams[3], witem);
    if (rc == 0) rc = sa_web::Read(pParams[4], force);
    if (rc != 0) return rc;
    char* holder = nullptr;
    F facade;
    rc = facade.CheckOutWorkitem(pParams[0].szValue, pParams[1].szValue, pid, witem, force, &holder);
    return SAHandTextAnyCode(WithSOAP && rc == 4030 ? 0 : rc, holder, plOutParamCount, ppOutParams);
  });
}

// TavikGetWorkitemInfoEx: the seven files of a work item, with log lines
// of its own.
template <class F>
long SAWebGetWorkitemInfoEx(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                            tagParamInfo** ppOutParams) {
  try {
    if (lInParamCount < 5 || pParams == nullptr) {
      SA_ERR("DF_GetWorkitemInfoEx expects 5 parameters. %d received\n", static_cast<int>(lInParamCount));
      return 19000;
    }
    long pid = 0, witem = 0, options = 0;
    bool archive = false;
    long rc = sa_web::Read(pParams[1], pid);
    if (rc == 0) rc = sa_web::Read(pParams[2], witem);
    if (rc == 0) rc = sa_web::Read(pParams[3], archive);
    if (rc == 0) rc = sa_web::Read(pParams[4], options);
    if (rc != 0) {
      SA_ERR("DF_GetWorkitemInfoEx, Unexpected exception occurred while getting 5 input parameters from pParams.\n");
      return rc;
    }
    char* files[7] = {};
    F facade;
    rc = facade.GetWorkitemInfoEx(pParams[0].szValue, pid, witem, archive, options, &files[0], &files[1], &files[2],
                                  &files[3], &files[4], &files[5], &files[6]);
    if (rc != 0) {
      for (char*& f : files) VyFree(f);
      return rc;
    }
    auto* out = static_cast<tagParamInfo*>(VyMalloc(static_cast<ULONG>(sizeof(tagParamInfo) * 7)));
    if (out == nullptr || plOutParamCount == nullptr || ppOutParams == nullptr) {
      VyFree(out);
      for (char*& f : files) VyFree(f);
      if (out != nullptr) return 19000;
      SA_ERR("DF_GetWorkitemInfoEx, VyMalloc(%d bytes) failed\n", static_cast<int>(sizeof(tagParamInfo) * 7));
      return 19033;
    }
    for (int i = 0; i < 7; ++i) CDispUtil::MakeParam(files[i], out[i], false);
    *plOutParamCount = 7;
    *ppOutParams = out;
    return 0;
  } catch (...) {
    SA_LOGPrint("%s(%d): DF_GetWorkitemInfoEx(), exception\n", QZSourceName(__FILE__), __LINE__);
    SA_ERR("DF_GetWorkitemInfoEx, Unexpected exception occurred.\n");
    return 19993;
  }
}

// ---- variables ------------------------------------------------------------

// TavikGetRelevantDataCollectionMIME: the record set as a compressed file.
template <class F>
long SAWebRelevantDataMIME(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                           tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 2, [&]() -> long {
    char* path = nullptr;
    F facade;
    const long rc = facade.GetRelevantDataCollectionMIME(pParams[0].szValue, pParams[1].szValue, true, &path);
    return SAHandText(rc, path, plOutParamCount, ppOutParams);
  });
}

// The two records of a variable file: found flag 1 and the path, or found
// flag 0 and a number record whose value is the empty text.
inline long SAHandVariableFile(char* path, long* plOutParamCount, tagParamInfo** ppOutParams) {
  const bool found = path != nullptr && path[0] != '\0';
  CDispOutputs out(2);
  out.Number(0, found ? 1 : 0);
  if (found) {
    out.Text(1, path);
    return out.Hand(plOutParamCount, ppOutParams);
  }
  VyFree(path);
  // Made as a number and then emptied: type 3 with the empty text.
  out.Number(1, 0);
  const long h = out.Hand(plOutParamCount, ppOutParams);
  if (h == 0) (*ppOutParams)[1].szValue[0] = '\0';
  return h;
}

// The variable-file forms by their inputs.
enum class SAFileForm { kInstance, kWithScope, kGlobal };

template <class F, SAFileForm Form>
long SAWebVariableFile(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                       tagParamInfo** ppOutParams) {
  constexpr long inputs = Form == SAFileForm::kInstance ? 5 : Form == SAFileForm::kWithScope ? 6 : 4;
  return SAAdapterFrame(lInParamCount, pParams, inputs, [&]() -> long {
    char* path = nullptr;
    long rc = 0;
    F facade;
    if constexpr (Form == SAFileForm::kGlobal) {
      rc = facade.GetGlobalRelevantDataFile(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue,
                                            pParams[3].szValue, &path);
    } else {
      long pid = 0;
      if ((rc = sa_web::Read(pParams[2], pid)) != 0) return rc;
      if constexpr (Form == SAFileForm::kInstance) {
        rc = facade.GetRelevantDataFile(pParams[0].szValue, pParams[1].szValue, pid, pParams[3].szValue,
                                        pParams[4].szValue, &path);
      } else {
        rc = facade.GetRelevantDataFileWithScope(pParams[0].szValue, pParams[1].szValue, pid, pParams[3].szValue,
                                                 pParams[4].szValue, pParams[5].szValue, &path);
      }
    }
    if (SAFreeIf(rc != 0, path)) return rc;
    return SAHandVariableFile(path, plOutParamCount, ppOutParams);
  });
}

// ---- a fellow server's forwarded dump file --------------------------------

// True for a command that servers forward to one another in dump files
// (docs/engine-commands.md lists them).
bool SAForwardedDumpCommand(long lCommandID);
// True when path names a regular file inside the client temporary
// directory, where the SOAP host keeps the parts it received.
bool SAInClientTemp(const char* path);

// engineSendDumpFile: only a dump file inside the client temporary
// directory, only under a forwarded command; anything else is 19000 before
// anything is sent.
template <class F>
long SAWebSendDumpFile(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                       tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 4, [&]() -> long {
    long command = 0;
    if (long rc = sa_web::Read(pParams[2], command); rc != 0) return rc;
    if (!SAForwardedDumpCommand(command) || !SAInClientTemp(pParams[3].szValue)) return 19000;
    char* answer = nullptr;
    F facade;
    const long rc = facade.engineSendDumpFile(pParams[0].szValue, pParams[1].szValue, command, pParams[3].szValue,
                                              &answer);
    return SAHandText(rc, answer, plOutParamCount, ppOutParams);
  });
}

// ---- the web-service login and the login that creates an instance ---------

template <class F>
long SAWebLoginByWebService(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                            tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 4, [&]() -> long {
    long port = 0;
    if (long rc = sa_web::Read(pParams[1], port); rc != 0) return rc;
    const char* server = pParams[0].szValue;
    for (int round = 0;; ++round) {
      char* session = nullptr;
      char* loginID = nullptr;
      F facade;
      long rc = facade.LoginByWebService(server, port, pParams[2].szValue, pParams[3].szValue, &session, &loginID);
      const char* flag = "F";
      if (rc == 3103) {
        // No session yet: the single sign-on with the login id found.
        VyFree(session);
        session = nullptr;
        rc = facade.LoginBySSO(server, port, "127.0.0.1", pParams[2].szValue, loginID, false, &session);
        flag = "T";
      }
      VyFree(loginID);
      if (rc == 3104 && flag[0] == 'T' && round < kSAWebServiceLoginRetries) {
        VyFree(session);
        SAWebServicePause();
        continue;
      }
      if (SAFreeIf(!(rc == 0 || (flag[0] == 'T' && sa_web::LoginAnswer(rc))), session)) return rc;
      CDispOutputs out(2);
      out.Text(0, session);
      out.Text(1, sa_web::NewText(flag));
      const long h = out.Hand(plOutParamCount, ppOutParams);
      return h != 0 ? h : rc;
    }
  });
}

// TavikLoginAndCreateProcess: the five inputs of TavikLogin, then inputs 2
// to 15 of TavikStartProcessEx. Logs in, starts the instance with the new
// session (its outputs go to the caller), logs out again whatever the start
// answered.
template <class F>
long SAWebLoginAndCreateProcess(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                                tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 19, [&]() -> long {
    long loginCount = 0;
    tagParamInfo* login = nullptr;
    long rc = SAWebLogin<F>(5, pParams, &loginCount, &login);
    if (rc != 0) return rc;
    struct Free {
      tagParamInfo*& p;
      long& n;
      ~Free() { CDispUtil::FreeParams(p, n); }
    } freeLogin{login, loginCount};
    if (loginCount < 2 || login == nullptr || login[1].szValue == nullptr) return 19033;
    // A password that has expired or must be changed (3108, 3112) gives the
    // user's record in place of a session: nothing to create an instance
    // with or to log out, so the caller gets the login's own answer.
    if (login[0].szValue != nullptr && std::strtol(login[0].szValue, nullptr, 10) != 0)
      return std::strtol(login[0].szValue, nullptr, 10);
    tagParamInfo start[15];
    start[0] = tagParamInfo{nullptr, login[1].szValue, CDispUtil::kText};
    for (int i = 1; i < 15; ++i) start[i] = pParams[4 + i];
    const long started = SAWebCreate<F, SACreateForm::kStartEx>(15, start, plOutParamCount, ppOutParams);
    F facade;
    const long out = facade.Logout(login[1].szValue);
    return started != 0 ? started : out;
  });
}
