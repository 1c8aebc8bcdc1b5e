// Helpers the instance operations share: creation, start and state changes.
#pragma once

#include <cstdint>
#include <string>

#include "server/engine/core/qzeng.h"
#include "server/engine/instance/call_frame.h"

namespace qzeng::instance {

// The field's text of the current row ("" for NULL): 0 or the read's code.
std::uint32_t FieldText(CEData& data, const char* name, std::string* out);
// 0 when a client's process id was reserved under "ProcessID" on this
// server and no instance holds it; 1225 otherwise.
std::uint32_t ReserveRequestedProcID(CQZEng* eng, ULONG ulProcID);
// Applies a RlvntData record-set file to the new instance's variables: every
// row stamped with this server and the process, then the variable save.
std::uint32_t ApplyRlvntDataFile(CQZEng* eng, ULONG ulProcID, const char* szRSFile, ULONG ulWFileNameCnt,
                                 VY_WFILENAME* lpWFileName);
// The start activity of the instance (0: none) among the Act rows; with
// several start activities the ones not chosen are dead-marked and saved.
std::uint32_t ChooseStartActivity(CQZEng* eng, ULONG ulProcID, const char* szStartActName, CEData* act,
                                  CEData* trans, ULONG* lpulStartActSeq);
// Completes the chosen start activity (4098/4099 without one); a failed
// completion is rolled back at once and marked in error on its own.
std::uint32_t CompleteStartActivity(CQZEng* eng, ULONG ulProcID, ULONG ulStartActSeq, const char* szStartActName,
                                    CEData* act, CEData* trans, UWORD* lpuwIsFinished);
// The checks of a creation request before anything is made or queued, as
// steps of the frame: the initiate right on the definition, the create right
// on the instance folder and on the archive folder (when one is named), and
// the definition's publication state (4057 unless published or testing).
void CheckCreationRequest(CCallFrame& frame, CQZEng* eng, const VY_INSTDATA& d);
// After the public creation or start committed: the failure the routing
// contained on an activity of the instance (CQZEng::StartFailure), logged;
// 0 when there was none.
std::uint32_t AnswerStartFailure(CQZEng* eng, ULONG ulProcID);
// The new work items of the acting user into a new temporary record-set
// file (XML form for 88, else RAW).
std::uint32_t SaveWitemFile(CQZEng* eng, ULONG ulProcID, ULONG ulSendRSType, const char* szRSInfo,
                            char* szRSWitemFile);

}  // namespace qzeng::instance
