// The adapters of the administration and integration names at the edge
// that need more than the plain pattern: the check-outs that answer their
// holder whatever the result (the system configuration and the LDAP
// configuration also turning "held by another" into success), the
// external-server test that answers its test result whatever the result,
// the server settings and database names that go over TCP whatever the
// protocol setting (the system settings file from a given server or from
// the last server reached), the web-file upload's optional compression
// flag, the publication and the document-management connection test that
// answer their outputs also on a partial success or a warning, and the
// portal statements with their fixed compression.
// Each is a template over the facade F (and, for the direct TCP names, the
// TCP transport T), so the same adapter runs against CQZSession and
// CQZSessionTCP (adapter_instances.cc registers those) or a recording fake.
// Every adapter builds its own objects and keeps nothing between calls; no
// input value (passwords among them) is logged or handed back.
#pragma once

#include "client/dispatcher/disp_param.h"
#include "client/dispatcher/dispatcher.h"
#include "client/dispatcher/plain_adapter.h"
#include "client/dispatcher/webtier_adapters.h"

namespace sa_edge {

// The check-outs whose one output is the holder.
enum class Holder { kSystemConfiguration, kLDAP, kObject };

}  // namespace sa_edge

// TavikCheckOutSystemConfiguration (session, force), TavikCheckOutLDAP
// (session, force) and TavikCheckOutObject (session, server, object type,
// object id, force): one output, the holder, whatever the operation
// returned (a null value when it named none). The two configuration
// check-outs return 0 in place of 4030, so the host reads who holds it from
// the output; the object check-out returns its result unchanged.
template <class F, sa_edge::Holder Kind>
long SAEdgeCheckOut(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) {
  constexpr long inputs = Kind == sa_edge::Holder::kObject ? 5 : 2;
  return SAAdapterFrame(lInParamCount, pParams, inputs, [&]() -> long {
    bool force = false;
    long type = 0;
    if constexpr (Kind == sa_edge::Holder::kObject) {
      if (long rc = sa_web::Read(pParams[2], type); rc != 0) return rc;
    }
    if (long rc = sa_web::Read(pParams[inputs - 1], force); rc != 0) return rc;
    char* holder = nullptr;
    F facade;
    long rc = 0;
    if constexpr (Kind == sa_edge::Holder::kSystemConfiguration) {
      rc = facade.CheckOutSystemConfiguration(pParams[0].szValue, force, &holder);
    } else if constexpr (Kind == sa_edge::Holder::kLDAP) {
      rc = facade.CheckOutLDAP(pParams[0].szValue, force, &holder);
    } else {
      rc = facade.CheckOutObject(pParams[0].szValue, pParams[1].szValue, type, pParams[3].szValue, force, &holder);
    }
    const long answer = Kind != sa_edge::Holder::kObject && rc == 4030 ? 0 : rc;
    return SAHandTextAnyCode(answer, holder, plOutParamCount, ppOutParams);
  });
}

// TavikTestExtServer: session, server type, URI, address, port, user id,
// password; one output, the test result number (0 unless the operation set
// it), whatever the operation returned, which is returned unchanged. The
// password goes to the operation only.
template <class F>
long SAEdgeTestExtServer(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                         tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 7, [&]() -> long {
    long port = 0;
    if (long rc = sa_web::Read(pParams[4], port); rc != 0) return rc;
    long result = 0;
    F facade;
    const long rc = facade.TestExtServer(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue,
                                         pParams[3].szValue, port, pParams[5].szValue, pParams[6].szValue, &result);
    CDispOutputs out(1);
    out.Number(0, result);
    if (const long h = out.Hand(plOutParamCount, ppOutParams); h != 0) return h;
    return rc;
  });
}

// TavikAddWebFiles: session, base directory, file list and, from the
// fourth input on, the compression flag (three inputs: compressed).
template <class F>
long SAEdgeAddWebFiles(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 3, [&]() -> long {
    bool compress = true;
    if (lInParamCount >= 4) {
      if (long rc = sa_web::Read(pParams[3], compress); rc != 0) return rc;
    }
    F facade;
    const long rc = facade.AddWebFiles(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue, compress);
    return SAHandNone(rc, plOutParamCount, ppOutParams);
  });
}

// TavikPublishObjects: session, project, object list. On 0 and on 4092
// (some objects not published) two outputs, the operation's code and the
// check result, and 0; any other code without outputs.
template <class F>
long SAEdgePublishObjects(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                          tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 3, [&]() -> long {
    long project = 0;
    if (long rc = sa_web::Read(pParams[1], project); rc != 0) return rc;
    char* check = nullptr;
    F facade;
    const long rc = facade.PublishObjects(pParams[0].szValue, project, pParams[2].szValue, &check);
    return SAHandCodeAndText(rc, 4092, check, plOutParamCount, ppOutParams);
  });
}

// TavikConnectDMServer: session, adapter address, port, user id, password.
// On 0 and on 17103 (the bridge's warning) one output, the result text, and
// the operation's code; any other code without outputs. The user id and
// password go to the operation only.
template <class F>
long SAEdgeConnectDMServer(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                           tagParamInfo** ppOutParams) {
  try {
    F facade;
    if (lInParamCount < 5 || pParams == nullptr) return 19000;
    long port = 0;
    if (long rc = sa_web::Read(pParams[2], port); rc != 0) return rc;
    char* result = nullptr;
    const long rc = facade.ConnectDMServer(pParams[0].szValue, pParams[1].szValue, port, pParams[3].szValue,
                                           pParams[4].szValue, &result);
    return SAHandText(rc, result, plOutParamCount, ppOutParams, 17103);
  } catch (...) {
    return 19993;
  }
}

// TavikProcessVistrelSQL (uncompressed) and TavikProcessVistrelSQLMIME
// (the file as the server compressed it): the portlet's record-set name,
// statement, parameters, columns and settings passed on unchanged; the
// server's member check and read-only statements are the guard.
template <class F, bool Compressed>
long SAEdgeProcessVistrelSQL(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                             tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 6, [&]() -> long {
    char* path = nullptr;
    F facade;
    const long rc = facade.ProcessVistrelSQL(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue,
                                             pParams[3].szValue, pParams[4].szValue, pParams[5].szValue, Compressed,
                                             &path);
    return SAHandText(rc, path, plOutParamCount, ppOutParams);
  });
}

// TavikIsObjectPublished: session, object type letter, object id, name;
// one boolean output.
template <class F>
long SAEdgeIsObjectPublished(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                             tagParamInfo** ppOutParams) {
  return SAPlainAdapter<F>(&F::IsObjectPublished, 4, false, lInParamCount, pParams, plOutParamCount, ppOutParams);
}

// ---- over TCP whatever the protocol ---------------------------------------
// The plain adapter over the transport T where the inputs are texts used in
// place and the outputs the operation's own.

// TavikSynchronizeLDAP: session, package, directory password; no outputs.
template <class T>
long SAEdgeSynchronizeLDAP(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                           tagParamInfo** ppOutParams) {
  return SAPlainAdapter<T>(&T::SynchronizeLDAP, 3, false, lInParamCount, pParams, plOutParamCount, ppOutParams);
}

// TavikGetDBAliases: the session's server's database aliases.
template <class T>
long SAEdgeGetDBAliases(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) {
  return SAPlainAdapter<T>(&T::GetDBAliases, 1, false, lInParamCount, pParams, plOutParamCount, ppOutParams);
}

// TavikGetMaxRecordsetSize: one number.
template <class T>
long SAEdgeGetMaxRecordsetSize(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                               tagParamInfo** ppOutParams) {
  return SAPlainAdapter<T>(&T::GetMaxRecordsetSize, 1, false, lInParamCount, pParams, plOutParamCount, ppOutParams);
}

// TavikDownloadSystemFiles: the user and the system settings files of the
// session's user.
template <class T>
long SAEdgeDownloadSystemFiles(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                               tagParamInfo** ppOutParams) {
  return SAPlainAdapter<T>(&T::DownloadSystemFiles, 1, false, lInParamCount, pParams, plOutParamCount, ppOutParams);
}

// TavikDownloadSystemIniFile: address and port of a server, or, for an
// empty address or a port of 0 or below, the last server this process
// reached, read as one pair under its lock (at most 255 characters of a
// given address are kept).
template <class T>
long SAEdgeDownloadSystemIniFile(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                                 tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 2, [&]() -> long {
    long port = 0;
    if (long rc = sa_web::Read(pParams[1], port); rc != 0) return rc;
    const sa_web::Server s = sa_web::ChooseServer(pParams[0].szValue, port);
    char* path = nullptr;
    T tcp;
    const long rc = tcp.DownloadSystemIniFile(s.address, s.port, &path);
    return SAHandText(rc, path, plOutParamCount, ppOutParams);
  });
}
