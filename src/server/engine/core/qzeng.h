// The engine object of one request: the engine base (identity, session,
// transaction and after-commit lists) with the request's server time, the
// per-request record-set caches and the routing counters of flow execution.
#pragma once

#include <cstdint>

#include "server/engine/core/emisc.h"

class CEData;

class CQZEng : public CEMisc {
 public:
  // The matching CEMisc constructor, the TransDiv setting and the current
  // server time.
  CQZEng();
  explicit CQZEng(const VY_CONNDATA* lpConnData);
  // CEMisc(), then a copy of the source (operator=); caches empty.
  explicit CQZEng(CQZEng* source);
  virtual ~CQZEng();
  CQZEng(const CQZEng&) = delete;

  // The server time, then CEMisc::operator=, then the TransDiv flag.
  CQZEng& operator=(CQZEng& other);
  CQZEng& operator+=(CQZEng& other);

  // The request's server time ("YYYY/MM/DD hh:mm:ss", GMT).
  const char* GetSvrTime() const { return m_szSvrTime; }
  // Copies at most 19 characters (a replayed queued request keeps the time
  // of its first arrival).
  void SetSvrTime(const char* szSvrTime);

 protected:
  char m_szSvrTime[20];
  CEData* m_lpcEDataRlvntData;
  CEData* m_lpcEDataRlvntDataWithScope;
  CEData* m_lpcEDataProc;
  CEData* m_lpcEDataMemberCreator;
  CEData* m_lpcEDataMemberUser;
  CEData* m_lpcEDataAttach;
  UWORD m_uwTransDivFlag;
  ULONG m_ulCurProcID;
  ULONG m_ulCurInternalID;
  ULONG m_ulActiveCompletedTransitionCount;
  ULONG m_ulNumCompletedActivities;

 private:
  void ClearCaches();
  void DeleteCaches();
};
