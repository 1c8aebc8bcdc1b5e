// Schedules of LDAP synchronisation packages: a package is a gzip-compressed
// XML document in the web store whose "schedule" element says when the
// synchronisation runs. CQZScheduleLDAP reads it and turns the schedule
// into rows of table deadline (server id "SLDAPSvrID", the package id as
// process id, response type 'L') that the scheduler daemon fires.
//
//   CQZScheduleLDAP s;
//   rc = s.Parse("ldap/pkg_17.gz");               // 4019, 18200, 18202, 18203, 1225
//   s.SetDBConnection(pConn);
//   rc = s.UpdateLDAPSchedule(svr, 17, s.IsScheduled() ? editMode : qgEditDelete);
//
// Every write (add, update, delete) runs in one transaction on the given
// connection: an update deletes the package's rows and writes the new ones
// together, so a failure leaves the old rows and never a partial schedule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include "common/runtime/qztypes.h"
#include "server/dbo/db_result.h"

class CDConnection;

// One deadline row of a schedule.
struct PKG_TAVIKSCHEDULE {
  char szDeadLineType[11];  // 'Y' once, 'D' every N days, 'W' weekly, 'M' month day, 'P' month weekday
  char szDeadLine[11];      // seconds
  char szInterval[11];      // seconds
  char szStartTime[20];     // YYYY-MM-DD hh:mm:ss
  char szEndTime[20];
  char szNextTime[20];
};
typedef PKG_TAVIKSCHEDULE* LPPKG_TAVIKSCHEDULE;

struct PKG_SCHEDULEINFO {
  char szAttribName[31];
  char szValue[257];
};

// Server id of the deadline rows of LDAP schedules.
inline constexpr const char* kLDAPScheduleSvrID = "SLDAPSvrID";
inline constexpr ULONG kLDAPScheduleAttribCount = 14;

class CQZScheduleLDAP : public xercesc::HandlerBase {
 public:
  CQZScheduleLDAP();
  ~CQZScheduleLDAP() override;
  CQZScheduleLDAP(const CQZScheduleLDAP&) = delete;
  CQZScheduleLDAP& operator=(const CQZScheduleLDAP&) = delete;

  // Fetches the package (a web-store name), uncompresses and parses it and
  // computes the schedule instances. 0; 4019 without a name; 18203 for a
  // package that is missing (absolute names and names with a ".." component
  // count as missing) or has no root element or children; 18202 for an XML
  // error or no document; 18200 for a fatal parse error or another
  // exception; 1225 for a schedule value that cannot be read (a start time
  // that is not hh:mm, a weekday entry that is not one digit 1 to 7, a date
  // that does not match its format); or the fetch's code.
  std::uint32_t Parse(const char* pszFileName);
  ULONG IsScheduled() const { return m_ulHasSchedule; }
  void SetDBConnection(CDConnection* pConn) { m_lpcDConn = pConn; }

  // Edit mode qgEditAdd writes the rows, qgEditUpdate replaces the
  // package's rows, qgEditDelete deletes them; 4019 for another mode or
  // without a connection.
  std::uint32_t UpdateLDAPSchedule(const char* pszSvrID, ULONG ulPackageID, QgEditModeEnum mode);
  std::uint32_t AddLDAPSchedule(const char* pszSvrID, ULONG ulPackageID);
  std::uint32_t DeleteLDAPSchedule(const char* pszSvrID, ULONG ulPackageID);

  // Copies the named web-store files to temporary files (prefix "_qzsut")
  // unless ulVersion is the store's current version (*pulNewVersion). A
  // directory stands for every file below it; a name that is missing,
  // absolute or has a ".." component gets an empty temporary path.
  std::uint32_t GetWebFiles(ULONG ulVersion, ULONG* pulNewVersion, const std::vector<std::string>& names,
                            std::vector<std::string>* pNames, std::vector<std::string>* pTempFiles);

  // The computed instances (for the caller's log and the tests).
  ULONG InstanceCount() const { return static_cast<ULONG>(m_instances.size()); }
  const PKG_TAVIKSCHEDULE& Instance(ULONG i) const { return m_instances[i]; }
  // The value of a schedule attribute by name ("" when unknown).
  const char* ScheduleValue(const char* pszName) const;

 private:
  std::uint32_t FillSchedulePackageInfo(xercesc::DOMDocument* pDoc);
  std::uint32_t FilloutScheduleInstace();
  std::uint32_t WriteRows(const char* pszSvrID, ULONG ulPackageID, bool bDelete, bool bAdd);

  CDConnection* m_lpcDConn = nullptr;
  char m_szTableName[65] = "Deadline";
  char m_szFileName[257] = "";
  char m_szTimeFormat[257] = "";
  ULONG m_scheduleInfoCount = kLDAPScheduleAttribCount;
  ULONG m_ulHasSchedule = 0;
  std::vector<PKG_TAVIKSCHEDULE> m_instances;
  PKG_SCHEDULEINFO m_scheduleInfo[kLDAPScheduleAttribCount] = {};
  int fDebug = 0;
};
