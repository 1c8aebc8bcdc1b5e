// The pieces of the work-item operations of CQZSessionTCP that tests drive
// on their own: the numbered queries of the one-request work-item read, the
// form-file extensions asked for and the file list handed back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The statement of one process by server id and process id (both bound,
// under the member's view rule), answering "QZProcesses".
constexpr std::uint32_t kSAQueryProcessOfWorkitem = 1117;

// One numbered query of the work-item read: its id, record-set name and
// parameter text (values joined by character 11, numbers unsigned decimal).
struct SAWorkitemQuery {
  std::uint32_t ulSQLID;
  const char* name;
  std::string param;
};

// The seven queries in the order they are sent (the responses last, sent
// only for a group id above 0); every parameter text starts with the
// session's server id.
std::vector<SAWorkitemQuery> SAWorkitemInfoQueries(const char* pszSessionServerID, const char* pszUserID,
                                                   long lProcessID, long lActivitySequence, long lWorkitemSequence,
                                                   long lGroupID, bool fIsArchive);

// A text as an SQL string literal's inside: every single quote doubled.
std::string SAEscapeSQLText(const char* pszText);

// The two extensions a form download asks for: ".qjf" and ".xml" for
// ".qjf.xml" (any case), else the extension and ".fmx".
std::pair<std::string, std::string> SAFormExtensions(const char* pszFileExtension);

// "<FILES>" with a FILE element for the path and, for ".fom" or ".qjf.xml"
// (any case), one for its companion (".fmx" or ".xml" in place of the
// path's last extension) when that file exists; then "</FILES>".
std::string SAFormFilesXML(const char* pszPath, const char* pszFileExtension);
