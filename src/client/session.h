// The session facade of the client API: one method per operation of the
// catalogue (client/session_ops.def). Each writes its entry line, runs the
// same-named operation of the transport the protocol setting chooses (1 TCP,
// 2 SOAP; any other value 19990, nothing sent) inside one guard that turns
// any exception into 19851, writes the error line of a failure and returns
// the transport's code. Lines never carry a password or the session key.
// The first construction in the process writes the start banner (once, also
// when threads construct their first facades at the same moment); every
// construction runs the library's one-time Initialize.
#pragma once

class CQZSession {
 public:
  CQZSession();
  virtual ~CQZSession() = default;

#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs) long Name Decl;
#include "client/session_ops.def"

  // The short forms of the application downloads: the full form with
  // activity, definition and map 0, state 'N', type 'F', init option 'N'
  // and completion count 0, in a guard of their own (19851) with their own
  // error line.
  long DownloadApplication(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                           long lWorkitemSequence, long lWorkitemAppSequence, bool fReadOnly, bool fForceCheckOut,
                           const char* szFileExtension, char** pszFilePath, char** pszCheckOutUserID);
  long DownloadApplicationEx(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                             long lWorkitemSequence, long lWorkitemAppSequence, bool fReadOnly,
                             bool fForceCheckOut, const char* szFileExtension, char** pszFilesXML,
                             char** pszCheckOutUserID);
  // The seven files of a work item: TCP only (99999 over SOAP, nothing
  // sent); writes no line whatever its result.
  long GetWorkitemInfoEx(const char* szSessionInfoXML, long lProcessID, long lWorkitemSequence, bool bIsArchive,
                         long lOptions, char** pszProcFile, char** pszWitemFile, char** pszRelDataFile,
                         char** pszRespFile, char** pszAppFile, char** pszAttFile, char** pszCmntFile);

  // The system's short-text encryption: 19000 when either argument is
  // missing ("szNew" at least 49 bytes).
  static long EncryptString(const char* szOld, char* szNew);
};
