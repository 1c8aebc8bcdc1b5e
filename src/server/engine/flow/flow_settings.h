// Settings of flow execution, each read once per process.
#pragma once

#include "common/runtime/qztypes.h"

// server.ini [ACTIVITY] RestartActivityOnNoRunningActivityCondition: 1
// unless "FALSE" (any case); the first read writes an information line.
int GetRestartActivityOnNoRunningActivityCondition();
// qzsystem.ini [System] CheckVisitedTransition: 1 unless "False" (any case).
int GetCheckVisitedTransition();
// server.ini [System] DiagnosticFiles: 1 only for "TRUE" (any case). While
// off, the diagnostic marker files of the working directory
// ("onlyactcmplt.dbg") are not looked at.
int GetDiagnosticFilesFlag();
// qzsystem.ini [SCRIPT] ENABLED: 1 only for "True" (any case); script
// conditions are sent to the script service only while it is on.
int GetScriptConditionsEnabled();
// qzsystem.ini [System] SendAttachToSiblingSubProcess: 1 only for "TRUE"
// (any case); an attachment meant for both directions ("B") keeps "B" when
// a sub-process returns it to its parent.
int GetSendAttachToSiblingSubProcess();
