// The administration and integration adapters at the edge for the session
// facade CQZSession and the TCP transport CQZSessionTCP.
#include "client/dispatcher/edge_adapters.h"

#include "client/dispatcher/adapters.h"
#include "client/session.h"
#include "client/session_tcp.h"

QZ_SA_ADAPTER(IsObjectPublished, SAEdgeIsObjectPublished<CQZSession>)
QZ_SA_ADAPTER(CheckOutSystemConfiguration, SAEdgeCheckOut<CQZSession, sa_edge::Holder::kSystemConfiguration>)
QZ_SA_ADAPTER(TestExtServer, SAEdgeTestExtServer<CQZSession>)
QZ_SA_ADAPTER(CheckOutLDAP, SAEdgeCheckOut<CQZSession, sa_edge::Holder::kLDAP>)
QZ_SA_ADAPTER(CheckOutObject, SAEdgeCheckOut<CQZSession, sa_edge::Holder::kObject>)
QZ_SA_ADAPTER(AddWebFiles, SAEdgeAddWebFiles<CQZSession>)
QZ_SA_ADAPTER(DownloadSystemFiles, SAEdgeDownloadSystemFiles<CQZSessionTCP>)
QZ_SA_ADAPTER(DownloadSystemIniFile, SAEdgeDownloadSystemIniFile<CQZSessionTCP>)
QZ_SA_ADAPTER(SynchronizeLDAP, SAEdgeSynchronizeLDAP<CQZSessionTCP>)
QZ_SA_ADAPTER(GetDBAliases, SAEdgeGetDBAliases<CQZSessionTCP>)
QZ_SA_ADAPTER(GetMaxRecordsetSize, SAEdgeGetMaxRecordsetSize<CQZSessionTCP>)
QZ_SA_ADAPTER(PublishObjects, SAEdgePublishObjects<CQZSession>)
QZ_SA_ADAPTER(ProcessVistrelSQL, SAEdgeProcessVistrelSQL<CQZSession, false>)
QZ_SA_ADAPTER(ProcessVistrelSQLMIME, SAEdgeProcessVistrelSQL<CQZSession, true>)
QZ_SA_ADAPTER(ConnectDMServer, SAEdgeConnectDMServer<CQZSession>)
