/*
 * Sets up, copies and tears down the engine object, which owns its six cached record sets.
 * Constructors start with empty caches, and copying passes on the base state, server time and
 * TransDiv flag but no record set.
 */
#include "server/engine/core/qzeng.h"

#include "server/dbo/edata.h"
#include "server/dbo/server_time.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/eng_settings.h"

CQZEng::CQZEng() : CEMisc() {
  uGetTransDivFlag(&m_uwTransDivFlag);
  suGetServerTime(m_szSvrTime);
  ClearCaches();
}

CQZEng::CQZEng(const VY_CONNDATA* lpConnData) : CEMisc(lpConnData) {
  uGetTransDivFlag(&m_uwTransDivFlag);
  suGetServerTime(m_szSvrTime);
  ClearCaches();
}

CQZEng::CQZEng(CQZEng* source) : CEMisc(), m_szSvrTime{}, m_uwTransDivFlag(0) {
  ClearCaches();
  // With a null source the time stays empty and the flag 0.
  if (source != nullptr) *this = *source;
}

CQZEng::~CQZEng() { DeleteCaches(); }

// Overwrites the pointers without deleting, so it suits construction only; on an object with
// loaded caches it would leak them.
void CQZEng::ClearCaches() {
  m_lpcEDataRlvntData = nullptr;
  m_lpcEDataRlvntDataWithScope = nullptr;
  m_lpcEDataProc = nullptr;
  m_lpcEDataMemberCreator = nullptr;
  m_lpcEDataMemberUser = nullptr;
  m_lpcEDataAttach = nullptr;
  m_ulRlvntDataProcID = 0;
  m_ulRlvntDataWithScopeProcID = 0;
  m_ulAttachProcID = 0;
  m_uwProcFromArchive = 0;
  m_ulCurProcID = 0;
  m_ulCurInternalID = 0;
  m_ulActiveCompletedTransitionCount = 0;
  m_ulNumCompletedActivities = 0;
}

// Resets pointers and their process ids together, so a second call is harmless; the routing
// counters keep their values.
void CQZEng::DeleteCaches() {
  for (CEData** p : {&m_lpcEDataRlvntData, &m_lpcEDataRlvntDataWithScope, &m_lpcEDataProc, &m_lpcEDataMemberCreator,
                     &m_lpcEDataMemberUser, &m_lpcEDataAttach}) {
    delete *p;
    *p = nullptr;
  }
  m_ulRlvntDataProcID = 0;
  m_ulRlvntDataWithScopeProcID = 0;
  m_ulAttachProcID = 0;
  m_uwProcFromArchive = 0;
}

// Cached sets are not copied, since two owners would delete the same set twice.
CQZEng& CQZEng::operator=(CQZEng& other) {
  if (&other == this) return *this;
  SetSvrTime(other.m_szSvrTime);
  CEMisc::operator=(other);
  m_uwTransDivFlag = other.m_uwTransDivFlag;
  return *this;
}

CQZEng& CQZEng::operator+=(CQZEng& other) {
  CEMisc::operator+=(other);
  return *this;
}

void CQZEng::SetSvrTime(const char* szSvrTime) {
  qxlstrncpy(m_szSvrTime, szSvrTime != nullptr ? szSvrTime : "", sizeof m_szSvrTime);
}
