// The adapters of the lists by numbered query and by filter whose inputs
// need more than the plain pattern (archive letters, a fixed compression
// flag, an optional sixth input), and of the form web-service data, which
// goes over TCP whatever the protocol setting.
#include "client/dispatcher/adapters.h"
#include "client/session.h"
#include "client/session_tcp.h"

namespace {

// An archive flag given as a letter: true only for a capital "T".
bool ArchiveLetter(const tagParamInfo& param) {
  int code = 0;
  CDispUtil::GetData(param, code);
  return code == 'T';
}

// A list by filter written to a file: the facade operation with compression on.
template <long (CQZSession::*Op)(const char*, const char*, bool, char**)>
long FilterFile(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 2, [&]() -> long {
    char* path = nullptr;
    CQZSession session;
    const long rc = (session.*Op)(pParams[0].szValue, pParams[1].szValue, true, &path);
    return SAHandText(rc, path, plOutParamCount, ppOutParams);
  });
}

// A form data list of one process server, over TCP.
template <long (CQZSessionTCP::*Op)(const char*, const char*, char**)>
long FormList(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 2, [&]() -> long {
    char* xml = nullptr;
    CQZSessionTCP tcp;
    const long rc = (tcp.*Op)(pParams[0].szValue, pParams[1].szValue, &xml);
    return SAHandText(rc, xml, plOutParamCount, ppOutParams);
  });
}

}  // namespace

long DF_GetSubProcesses(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                        tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 6, [&]() -> long {
    long process = 0;
    long activity = 0;
    if (const long rc = CDispUtil::GetData(pParams[3], process); rc != 0) return rc;
    if (const long rc = CDispUtil::GetData(pParams[4], activity); rc != 0) return rc;
    char* xml = nullptr;
    CQZSession session;
    const long rc = session.GetSubProcesses(pParams[0].szValue, pParams[1].szValue, pParams[2].szValue, process,
                                            activity, ArchiveLetter(pParams[5]), &xml);
    return SAHandText(rc, xml, plOutParamCount, ppOutParams);
  });
}

long DF_GetTransitions(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                       tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 4, [&]() -> long {
    long process = 0;
    if (const long rc = CDispUtil::GetData(pParams[2], process); rc != 0) return rc;
    char* xml = nullptr;
    CQZSession session;
    const long rc =
        session.GetTransitions(pParams[0].szValue, pParams[1].szValue, process, ArchiveLetter(pParams[3]), &xml);
    return SAHandText(rc, xml, plOutParamCount, ppOutParams);
  });
}

// GetApplications and GetApplicationsEx: the archive flag is read only when
// exactly six inputs are given.
long DF_GetApplications(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                        tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 5, [&]() -> long {
    long process = 0;
    long activity = 0;
    long workitem = 0;
    bool archive = false;
    if (const long rc = CDispUtil::GetData(pParams[2], process); rc != 0) return rc;
    if (const long rc = CDispUtil::GetData(pParams[3], activity); rc != 0) return rc;
    if (const long rc = CDispUtil::GetData(pParams[4], workitem); rc != 0) return rc;
    if (lInParamCount == 6) {
      if (const long rc = CDispUtil::GetDataBool(pParams[5], archive); rc != 0) return rc;
    }
    char* xml = nullptr;
    CQZSession session;
    const long rc =
        session.GetApplications(pParams[0].szValue, pParams[1].szValue, process, activity, workitem, archive, &xml);
    return SAHandText(rc, xml, plOutParamCount, ppOutParams);
  });
}

long DF_GetFormWSDLData(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                        tagParamInfo** ppOutParams) {
  return FormList<&CQZSessionTCP::GetFormWSDLData>(lInParamCount, pParams, plOutParamCount, ppOutParams);
}

long DF_GetFormWebAppData(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                          tagParamInfo** ppOutParams) {
  return FormList<&CQZSessionTCP::GetFormWebAppData>(lInParamCount, pParams, plOutParamCount, ppOutParams);
}

long DF_UpdateFormWSDLData(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                           tagParamInfo** ppOutParams) {
  return SAAdapterFrame(lInParamCount, pParams, 2, [&]() -> long {
    CQZSessionTCP tcp;
    const long rc = tcp.UpdateFormWSDLData(pParams[0].szValue, pParams[1].szValue);
    return SAHandNone(rc, plOutParamCount, ppOutParams);
  });
}

long DF_GetDepartmentsMIME(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                           tagParamInfo** ppOutParams) {
  return FilterFile<&CQZSession::GetDepartmentsMIME>(lInParamCount, pParams, plOutParamCount, ppOutParams);
}

long DF_GetUsersMIME(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) {
  return FilterFile<&CQZSession::GetUsersMIME>(lInParamCount, pParams, plOutParamCount, ppOutParams);
}

long DF_GetFoldersMIME(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount,
                       tagParamInfo** ppOutParams) {
  return FilterFile<&CQZSession::GetFoldersMIME>(lInParamCount, pParams, plOutParamCount, ppOutParams);
}
