// Helpers of the administration of running instances.
#include "server/engine/instance/wadmin_ut.h"

#include <sys/stat.h>

#include <cstdio>

#include "server/dbo/db_command.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/support/settings.h"

namespace qzeng::instance {

void ArchivePipeOf(char* szPipe) {
  szPipe[0] = '\0';
  // Blanked again on failure, so that nothing the lookup left there passes for a name.
  if (GetArchivePipeName(szPipe) != 0) szPipe[0] = '\0';
}

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a regular file counts, while a directory, an empty path or a
  // failing stat gives false.
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint32_t RunProcOfInstance(CQZEng* eng, const char* szProc, const char* szSvrID, ULONG ulProcID) {
  CDCommand cmd;
  // The procedure runs on the engine's own connection; no transaction is begun or ended here,
  // which leaves that to the caller.
  cmd.PutRefActiveConnection(eng);
  cmd.PutCommandText(szProc);
  cmd.PutCommandType(qgCmdStoredProc);
  cmd.Parameters->Append(cmd.CreateParameter("i_svrid", qgChar, qgParamInput, 10, szSvrID));
  cmd.Parameters->Append(CreateIDParameter(cmd, "i_procid", ulProcID));
  ULONG affected = 0;
  const std::uint32_t rc = cmd.Execute(&affected, nullptr);
  if (rc != 0) xERREX(__FILE__, __LINE__, ulProcID, "%s() = %d\n", szProc, static_cast<int>(rc));
  return rc;
}

}  // namespace qzeng::instance
