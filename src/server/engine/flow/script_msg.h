// The script service's request and reply (script_cond.cc sends and reads
// them). The request is one text without framing: a request line, two
// line feeds and an XML document; the reply is everything the service
// sends before it closes the connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/runtime/qztypes.h"

namespace qzeng::flow {

struct ScriptRequest {
  std::string stamp;  // "0" with reserved words, else "%3d%07d" of (RevisionID + 100, PreProcDefID)
  std::string serverIP;
  ULONG serverPort = 0;
  std::string serverID;
  std::string loginID;
  std::string password;
  ULONG procID = 0, actSeq = 0, witemSeq = 0, condSeq = 0;
  std::string importList;  // ImportList() of the import text
  std::string function;
  std::string code;
};

// The request text. Every value is escaped for XML; the function text and
// the code go into CDATA sections, a "]]>" inside split across two.
std::string BuildScriptRequest(const ScriptRequest& r);
// The request with the content of its Password element removed (for logs).
std::string WithoutPassword(const std::string& request);
// For each "import" of the text: what follows the word up to the next ';',
// CR or LF (or the end), followed by ','.
std::string ImportList(const char* szImport);
// A value put into script code, escaped as the content of a string literal
// (backslash, quotes and control characters as escapes), so that process
// data never adds code.
std::string ScriptLiteral(const std::string& value);

// The reply of a verdict: 0 with *lpIsTrue set, or 4062 (no success status
// opening the reply, an error report, or neither a result nor an error).
std::uint32_t ReadScriptVerdict(const std::string& reply, UWORD* lpIsTrue);
// The reply of a split condition: 0 with the list text (empty: no
// transition), or 4062 as above or for a list without its end.
std::uint32_t ReadScriptTransList(const std::string& reply, std::string* lpList);

}  // namespace qzeng::flow
