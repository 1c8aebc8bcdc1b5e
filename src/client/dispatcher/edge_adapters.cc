// The administration and integration adapters at the edge for the session
// facade CQZSession and the TCP transport CQZSessionTCP.
#include "client/dispatcher/edge_adapters.h"

#include "client/dispatcher/adapters.h"
#include "client/session.h"
#include "client/session_tcp.h"

#define QZ_EDGE_ADAPTER(Op, ...)                                                                             \
  long DF_##Op(long lInParamCount, tagParamInfo* pParams, long* plOutParamCount, tagParamInfo** ppOutParams) { \
    return __VA_ARGS__(lInParamCount, pParams, plOutParamCount, ppOutParams);                               \
  }
QZ_EDGE_ADAPTER(IsObjectPublished, SAEdgeIsObjectPublished<CQZSession>)
QZ_EDGE_ADAPTER(CheckOutSystemConfiguration, SAEdgeCheckOut<CQZSession, sa_edge::Holder::kSystemConfiguration>)
QZ_EDGE_ADAPTER(TestExtServer, SAEdgeTestExtServer<CQZSession>)
QZ_EDGE_ADAPTER(CheckOutLDAP, SAEdgeCheckOut<CQZSession, sa_edge::Holder::kLDAP>)
QZ_EDGE_ADAPTER(CheckOutObject, SAEdgeCheckOut<CQZSession, sa_edge::Holder::kObject>)
QZ_EDGE_ADAPTER(AddWebFiles, SAEdgeAddWebFiles<CQZSession>)
QZ_EDGE_ADAPTER(DownloadSystemFiles, SAEdgeDownloadSystemFiles<CQZSessionTCP>)
QZ_EDGE_ADAPTER(DownloadSystemIniFile, SAEdgeDownloadSystemIniFile<CQZSessionTCP>)
QZ_EDGE_ADAPTER(SynchronizeLDAP, SAEdgeSynchronizeLDAP<CQZSessionTCP>)
QZ_EDGE_ADAPTER(GetDBAliases, SAEdgeGetDBAliases<CQZSessionTCP>)
QZ_EDGE_ADAPTER(GetMaxRecordsetSize, SAEdgeGetMaxRecordsetSize<CQZSessionTCP>)
QZ_EDGE_ADAPTER(PublishObjects, SAEdgePublishObjects<CQZSession>)
QZ_EDGE_ADAPTER(ProcessVistrelSQL, SAEdgeProcessVistrelSQL<CQZSession, false>)
QZ_EDGE_ADAPTER(ProcessVistrelSQLMIME, SAEdgeProcessVistrelSQL<CQZSession, true>)
QZ_EDGE_ADAPTER(ConnectDMServer, SAEdgeConnectDMServer<CQZSession>)
#undef QZ_EDGE_ADAPTER
