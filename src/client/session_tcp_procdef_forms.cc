// The two facade forms of a definition modification over TCP, both through
// the one TCP operation of ten arguments.
#include "client/session_tcp.h"

long CQZSessionTCP::ModifyProcessDefinition(const char* szSessionInfoXML, const char* szFolderServerID,
                                            long lFolderID, long lProcessDefinitionID, const char* szTotalFlowFile,
                                            const char* szGraphFile, const char* szModifiedFlowFile) {
  // The new definition id is received into a local value and dropped.
  long dropped = 0;
  return ModifyProcessDefinition(szSessionInfoXML, szFolderServerID, lFolderID, lProcessDefinitionID,
                                 szTotalFlowFile, szGraphFile, szModifiedFlowFile, nullptr, nullptr, &dropped);
}

long CQZSessionTCP::ModifyProcessDefinitionEx(const char* szSessionInfoXML, const char* szFolderServerID,
                                              long lFolderID, long lProcessDefinitionID,
                                              const char* szTotalFlowFile, const char* szGraphFile,
                                              const char* szModifiedFlowFile, const char* szFileIDXML,
                                              const char* szMDataFileNameXML, long* plNewProcessDefinitionID) {
  return ModifyProcessDefinition(szSessionInfoXML, szFolderServerID, lFolderID, lProcessDefinitionID,
                                 szTotalFlowFile, szGraphFile, szModifiedFlowFile, szFileIDXML, szMDataFileNameXML,
                                 plNewProcessDefinitionID);
}
