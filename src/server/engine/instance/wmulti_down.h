// The request and answer dump files of downloads relayed between servers:
// the owner's command layer reads the request with ReadDownloadRelayRequest
// and answers with the dump WriteDownloadRelayAnswer makes.
#pragma once

#include <cstdint>

#include "common/runtime/qztypes.h"

class CQZEng;

namespace qzeng::instance {

inline constexpr ULONG kDownloadProcDefCommand = 96657;
inline constexpr ULONG kDownloadProcCommand = 96502;

// A relayed download as its request dump holds it. Definition (96657): the
// family's original id (or a version id in the short form), the option,
// then the environment letter and the version asked for. Instance (96502):
// the process id, the archive flag, the option.
struct DownloadRelayRequest {
  ULONG ulID = 0;
  ULONG ulIsArchive = 0;
  ULONG ulOption = 0;
  char bEnvironmentType = '\0';  // '\0': a dump without the two trailing items
  ULONG ulVersionID = 0;
};

// Reads the request dump of the command (96657 or 96502); a definition
// dump of the first two items alone leaves bEnvironmentType '\0'.
std::uint32_t ReadDownloadRelayRequest(const char* szDumpFile, ULONG ulCommand, DownloadRelayRequest* lpReq);

// A new answer dump under a server temporary name (szDumpFile, 257 bytes,
// the caller's to remove): the document, then the flow-diagram file.
std::uint32_t WriteDownloadRelayAnswer(const char* szXMLFile, const char* szFlowDgrmFile, char* szDumpFile);

// The unit of work of an instance download: sessions (an archived instance
// from the archive database when one is configured, its rights read on the
// operational one), the view right, the download, the close. A local
// download (bRelayed false) reads the record of the server its identity
// names and relays the download there when that is another server; a
// relayed one opens no transaction.
std::uint32_t DownloadProcUnit(CQZEng* lpcEng, ULONG ulProcID, ULONG ulIsArchive, ULONG ulOption, char* szXMLFile,
                               char* szFlowDgrmFile, bool bRelayed);

}  // namespace qzeng::instance
