// The facade operations that are not one transport call: the short forms of
// the application downloads and the TCP-only seven files of a work item.
#include <stdexcept>

#include "client/dispatcher/sa_settings.h"
#include "client/sa_log.h"
#include "client/session.h"
#include "client/session_catalogue.h"
#include "client/session_tcp.h"
#include "common/runtime/fault_inject.h"
#include "common/runtime/qzerror.h"

namespace {

// The defaults the short forms give the full form.
constexpr char kNotRunning = 'N';
constexpr char kForm = 'F';
// Holds the same letter as kNotRunning but fills a different position in the full forms, so the
// two stay separate constants and one can change without the other.
constexpr char kNew = 'N';

}  // namespace

// Fills in the arguments the short form lacks and leaves the work to the longer overload. The
// caller's result pointers go through untouched, so what they hold after a failure is decided
// there.
long CQZSession::DownloadApplication(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                     long lWorkitemSequence, long lWorkitemAppSequence, bool fReadOnly,
                                     bool fForceCheckOut, const char* szFileExtension, char** pszFilePath,
                                     char** pszCheckOutUserID) {
  long rc = 0;
  try {
    // Seventeen arguments against ten select the full overload, so this is no recursion. The
    // fourth, seventh, eighth and twelfth arguments go as 0.
    rc = DownloadApplication(szSessionInfoXML, szProcessServerID, lProcessID, 0, lWorkitemSequence,
                             lWorkitemAppSequence, 0, 0, kNotRunning, kForm, kNew, 0, fReadOnly, fForceCheckOut,
                             szFileExtension, pszFilePath, pszCheckOutUserID);
  } catch (...) {
    // Turning the exception into a code here sends it through the same logging below as a failure
    // the full form returned.
    rc = E_SA_EXCEPTION;
  }
  if (rc != 0)
    error("%s(%d): protocol=%d, DownloadApplication(%s) = %ld\n", __FILE__, __LINE__, g_nProtocol.load(),
          SASession(szSessionInfoXML).c_str(), rc);
  return rc;
}

long CQZSession::DownloadApplicationEx(const char* szSessionInfoXML, const char* szProcessServerID,
                                       long lProcessID, long lWorkitemSequence, long lWorkitemAppSequence,
                                       bool fReadOnly, bool fForceCheckOut, const char* szFileExtension,
                                       char** pszFilesXML, char** pszCheckOutUserID) {
  long rc = 0;
  try {
    // The defaults stand in the same positions as in DownloadApplication, so a change to one short
    // form has to be repeated in the other to keep them alike.
    rc = DownloadApplicationEx(szSessionInfoXML, szProcessServerID, lProcessID, 0, lWorkitemSequence,
                               lWorkitemAppSequence, 0, 0, kNotRunning, kForm, kNew, 0, fReadOnly, fForceCheckOut,
                               szFileExtension, pszFilesXML, pszCheckOutUserID);
  } catch (...) {
    rc = E_SA_EXCEPTION;
  }
  if (rc != 0)
    error("%s(%d): protocol=%d, DownloadApplicationEx(%s) = %ld\n", __FILE__, __LINE__, g_nProtocol.load(),
          SASession(szSessionInfoXML).c_str(), rc);
  return rc;
}

// Only protocol 1 carries this operation: 2 answers 99999 and other values E_NO_TRANSPORT. Neither
// of those paths writes to the seven result pointers, so a caller that reads them after a failure
// must set them beforehand.
long CQZSession::GetWorkitemInfoEx(const char* szSessionInfoXML, long lProcessID, long lWorkitemSequence,
                                   bool bIsArchive, long lOptions, char** pszProcFile, char** pszWitemFile,
                                   char** pszRelDataFile, char** pszRespFile, char** pszAppFile, char** pszAttFile,
                                   char** pszCmntFile) {
  try {
    // Stands inside the try so that an injected fault comes back as E_SA_EXCEPTION, just as a
    // throwing transport would.
    if (QZFaultHit(QZFault::kThrow)) throw std::runtime_error("transport fault");
    switch (g_nProtocol.load()) {
      case 1: {
        CQZSessionTCP tcp;
        return tcp.GetWorkitemInfoEx(szSessionInfoXML, lProcessID, lWorkitemSequence, bIsArchive, lOptions,
                                     pszProcFile, pszWitemFile, pszRelDataFile, pszRespFile, pszAppFile, pszAttFile,
                                     pszCmntFile);
      }
      case 2:
        return 99999;
      default:
        return E_NO_TRANSPORT;
    }
  } catch (...) {
    return E_SA_EXCEPTION;
  }
}
