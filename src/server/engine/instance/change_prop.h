// The change of a running instance's definition copy, read once from the
// modification XML and written to any number of instances: one record set
// per definition table. Every row keeps its edit mark after each write, so
// that the same change can be applied again to the next instance.
#pragma once

#include "server/dbo/edata.h"

struct VY_CHANGEPROP {
  // All fifteen start empty (no connection, no table); the caller binds
  // and fills them. Members are destroyed in reverse order.
  CEData cEDataProc;
  CEData cEDataAct;
  CEData cEDataTrans;
  CEData cEDataProcApp;
  CEData cEDataActApp;
  CEData cEDataCond;
  CEData cEDataExcpt;
  CEData cEDataPrtcp;
  CEData cEDataParam;
  CEData cEDataRlvntData;
  CEData cEDataRespGrp;
  CEData cEDataResp;
  CEData cEDataMData;
  CEData cEDataEvent;
  CEData cEDataActLoop;
};
