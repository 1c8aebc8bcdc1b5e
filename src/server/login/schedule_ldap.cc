/*
 * Reads the schedule out of a packed XML package and keeps it as deadline rows ready to be stored.
 * Parse fetches the package into a temporary file, unpacks it, walks the DOM tree and lets
 * FilloutScheduleInstace turn the attribute texts in m_scheduleInfo into m_instances. The add,
 * update and delete calls all end in WriteRows, which stores m_instances or removes a package's
 * rows. An add or update therefore needs both SetDBConnection and a successful Parse first, while
 * a delete needs just the connection.
 */
#include "server/login/schedule_ldap.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_session_scope.h"
#include "server/login/qzlogin.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/xml_util.h"

namespace {

using xercesc::XMLString;

// Same order as enum Attrib: the constructor copies these names by index and the code reads the
// values back as m_scheduleInfo[kStartTime] and so on. A name added, dropped or moved here must be
// matched there and in kLDAPScheduleAttribCount.
constexpr const char* kAttribNames[kLDAPScheduleAttribCount] = {
    "starttime",   "runoption",          "startdate",     "recuroption",         "recurdayoption",
    "recurday",    "recurweek",          "recurdayofweek", "recurmonthoption",   "recurmonthday",
    "recurmonth",  "recurmonthweekordinal", "recurmonthdayofweek", "recurweekmonth"};
enum Attrib {
  kStartTime, kRunOption, kStartDate, kRecurOption, kRecurDayOption, kRecurDay, kRecurWeek, kRecurDayOfWeek,
  kRecurMonthOption, kRecurMonthDay, kRecurMonth, kRecurMonthWeekOrdinal, kRecurMonthDayOfWeek, kRecurWeekMonth
};

// The date format when the package names none before its schedule.
constexpr const char* kDefaultTimeFormat = "M/d/y";
constexpr unsigned long kDay = 86400;
constexpr unsigned long kWeek = 604800;

bool IsName(const XMLCh* name, const char* text) { return CXMLUtil::QZStrCmp(name, text) == 0; }

// Gives false at the first character that is not a digit, the terminator included, and *value then
// holds just the digits before it. Use the value only after true.
bool Digits(const char* p, std::size_t n, unsigned long* value) {
  *value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
    *value = *value * 10 + static_cast<unsigned long>(p[i] - '0');
  }
  return true;
}

// A field of a date text at the position its letter has in the format.
bool DateField(const char* format, const char* date, char letter, unsigned long* value) {
  const char* at = std::strchr(format, letter);
  if (at == nullptr) return false;
  const std::size_t p = static_cast<std::size_t>(at - format);
  const std::size_t width = letter == 'y' ? 4 : 2;
  // Turns the letter's index in the format into an index in the date, where day and month take two
  // characters for one letter. With M/d/y and 03/15/2025, M is at 0 and read at 0, d is at 2 and
  // read at 2 + 1 = 3, and y is at 4 and read at 4 + 2 = 6.
  const std::size_t pos = letter == 'y' || p <= 3 ? p + p / 2 : p + p / 3;
  // Must come before Digits, because pos may lie beyond the end of a short date. An empty date
  // fails here whatever the letter.
  if (std::strlen(date) < pos + width) return false;
  return Digits(date + pos, width, value);
}

// Text that does not start with a number gives 0 without an error, so a missing attribute counts
// as 0 in the sums below.
unsigned long Number(const char* text) { return std::strtoul(text, nullptr, 10); }

void Put(char* dst, std::size_t size, unsigned long v) { std::snprintf(dst, size, "%lu", v); }

// A text into a fixed field, cut to fit and terminated.
void CopyText(char* dst, std::size_t size, const char* src) {
  // size must be at least 1: with 0 the subtraction would wrap round to a huge limit.
  const std::size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

CQZScheduleLDAP::CQZScheduleLDAP() {
  for (ULONG i = 0; i < kLDAPScheduleAttribCount; ++i) {
    std::snprintf(m_scheduleInfo[i].szAttribName, sizeof m_scheduleInfo[i].szAttribName, "%s", kAttribNames[i]);
  }
}

CQZScheduleLDAP::~CQZScheduleLDAP() = default;

// The pointer leads into this object, so a later Parse can change the text behind it. Parse clears
// the instances at its start but not these texts; they are replaced when a schedule element is
// read.
const char* CQZScheduleLDAP::ScheduleValue(const char* pszName) const {
  for (const auto& info : m_scheduleInfo) {
    if (std::strcmp(info.szAttribName, pszName) == 0) return info.szValue;
  }
  return "";
}

// Splits the names first and lets CQZLogin fetch those that stay inside the store. Refused names
// are appended afterwards with an empty path, so the order of pNames can differ from that of
// names: pair pNames with pTempFiles by index, not with the input. On a fetch error the refused
// names are not added.
std::uint32_t CQZScheduleLDAP::GetWebFiles(ULONG ulVersion, ULONG* pulNewVersion,
                                           const std::vector<std::string>& names, std::vector<std::string>* pNames,
                                           std::vector<std::string>* pTempFiles) {
  fDebug = GetDebugFlag("_DEBUG_QZLDAP");
  pNames->clear();
  pTempFiles->clear();
  std::vector<std::string> inside;
  std::vector<std::string> outside;
  for (const std::string& name : names) {
    // An absolute name would leave the store: missing, as one with "..".
    if (!name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))) {
      outside.push_back(name);
    } else {
      inside.push_back(name);
    }
  }
  CQZLogin login;
  std::uint32_t rc = login.GetWebFiles(ulVersion, pulNewVersion, &inside, pNames, pTempFiles);
  if (rc != 0) return rc;
  for (const std::string& name : outside) {
    pNames->push_back(name);
    pTempFiles->push_back("");
  }
  if (fDebug) xDBG(1, __FILE__, __LINE__, "File Count => %d\n", static_cast<int>(pNames->size()));
  return 0;
}

std::uint32_t CQZScheduleLDAP::Parse(const char* pszFileName) {
  fDebug = GetDebugFlag("_DEBUG_QZSDBUT");
  if (fDebug) xDBG(1, __FILE__, __LINE__, "CQZScheduleLDAP::Parse() START\n");
  // Cleared before the first test, so that the early returns below leave an object that reports no
  // schedule instead of the one from an earlier call.
  m_instances.clear();
  m_ulHasSchedule = 0;
  if (pszFileName == nullptr || *pszFileName == '\0') return QZ_ERROR_INVALID_PARAM;
  if (fDebug) xDBG(1, __FILE__, __LINE__, "Parsing LDAP Package XML[%s]\n", pszFileName);

  std::vector<std::string> names;
  std::vector<std::string> temps;
  ULONG ulNewVersion = 0;
  // The fetch copies nothing when the version passed equals the store's current one, hence a value
  // at the top of the 32-bit range.
  std::uint32_t rc = GetWebFiles(0xFFFFFFFFUL, &ulNewVersion, {pszFileName}, &names, &temps);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetWebFiles() Err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  // A missing or refused name is no error of the fetch; it shows up as an empty temporary path and
  // has to be caught here.
  if (temps.empty() || temps[0].empty()) {
    xERR(__FILE__, __LINE__, "Invalid Package XML File\n");
    return QZ_LDAP_INVALID_PACKAGE;
  }
  // A second name is needed because the packed file is read while the unpacked one is written. The
  // packed file goes right after unpacking, the XML file once the parser is done with it.
  const std::string xmlPath = temps[0] + ".xml";
  std::snprintf(m_szFileName, sizeof m_szFileName, "%s", xmlPath.c_str());
  if (fDebug) xDBG(1, __FILE__, __LINE__, "Got package files, uncompressing (%s)\n", temps[0].c_str());
  // A package that does not uncompress shows as a failed parse below.
  (void)file_uncompress(temps[0].c_str(), xmlPath.c_str(), kQZUncompressMaxBytes, 0600);
  ::unlink(temps[0].c_str());

  try {
    xercesc::XercesDOMParser parser;
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Auto);
    parser.setDoNamespaces(false);
    parser.setDoSchema(false);
    parser.setValidationSchemaFullChecking(false);
    parser.setCreateEntityReferenceNodes(false);
    // Nothing outside the package is read, and entities cannot blow up.
    parser.setLoadExternalDTD(false);
    parser.setDisableDefaultEntityResolution(true);
    xercesc::SecurityManager security;
    security.setEntityExpansionLimit(1000);
    parser.setSecurityManager(&security);
    // This object is the handler through HandlerBase, whose fatalError throws a SAXParseException.
    // That is not an XMLException, so a malformed document lands in the catch (...) branch and
    // gives QZ_LDAP_PACKAGE_PARSE_FAILED.
    parser.setErrorHandler(this);
    parser.parse(xmlPath.c_str());
    // The parser owns the document, so the tree has to be read inside this block, before the
    // parser is destroyed.
    xercesc::DOMDocument* doc = parser.getDocument();
    rc = doc == nullptr ? static_cast<std::uint32_t>(QZ_LDAP_PACKAGE_XML_ERROR) : FillSchedulePackageInfo(doc);
  } catch (const xercesc::XMLException& e) {
    char text[512] = "";
    CXMLUtil::QZStrCpy(text, e.getMessage(), sizeof text);
    xERR(__FILE__, __LINE__, "XMLException error = %s\n", text);
    rc = QZ_LDAP_PACKAGE_XML_ERROR;
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unexpected Parser Error\n");
    rc = QZ_LDAP_PACKAGE_PARSE_FAILED;
  }
  ::unlink(xmlPath.c_str());
  // A schedule element may have set the flag before its values were found bad. Since IsScheduled()
  // gives 0 both for a failed parse and for a package without a schedule, a caller must test the
  // return code first.
  if (rc != 0) {
    m_instances.clear();
    m_ulHasSchedule = 0;
  }
  if (fDebug) xDBG(1, __FILE__, __LINE__, "CQZLDAPImportPackage::parse() END = %d\n", static_cast<int>(rc));
  return rc;
}

// Handles the root's children in document order, so a datetimeFormat counts for a schedule element
// only if its ldapserver element comes earlier. If there are several schedule elements, the last
// one read replaces the instances of those before it. A root with neither element gives 0 and no
// schedule.
std::uint32_t CQZScheduleLDAP::FillSchedulePackageInfo(xercesc::DOMDocument* pDoc) {
  if (fDebug) xDBG(1, __FILE__, __LINE__, "CQZScheduleLDAP::FillSchedulePackageInfo() START\n");
  xercesc::DOMElement* root = pDoc->getDocumentElement();
  xercesc::DOMNodeList* children = root != nullptr ? root->getChildNodes() : nullptr;
  if (children == nullptr || children->getLength() == 0) return QZ_LDAP_INVALID_PACKAGE;
  std::uint32_t rc = 0;
  for (XMLSize_t i = 0; rc == 0 && i < children->getLength(); ++i) {
    xercesc::DOMNode* node = children->item(i);
    if (node->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) continue;
    auto* element = static_cast<xercesc::DOMElement*>(node);
    if (IsName(element->getNodeName(), "schedule")) {
      if (fDebug) xDBG(1, __FILE__, __LINE__, "Filling schedule info from package xml file...\n");
      for (auto& info : m_scheduleInfo) {
        XMLCh* name = XMLString::transcode(info.szAttribName);
        const XMLCh* value = element->getAttribute(name);
        // The value belongs to the DOM tree and not to the transcoded name, so the name can be
        // released before the value is used.
        XMLString::release(&name);
        // Emptied first, so that an attribute absent from this element does not keep the text of
        // an earlier one.
        info.szValue[0] = '\0';
        if (value != nullptr && *value != 0) CXMLUtil::QZStrCpy(info.szValue, value, sizeof info.szValue);
      }
      m_instances.clear();
      // Just the word none, in any case, switches the schedule off. A missing runoption counts as
      // a schedule and is worked out as a recurring one.
      if (strcasecmp(m_scheduleInfo[kRunOption].szValue, "none") == 0) {
        m_ulHasSchedule = 0;
      } else {
        m_ulHasSchedule = 1;
        rc = FilloutScheduleInstace();
      }
    } else if (IsName(element->getNodeName(), "ldapserver")) {
      XMLCh* name = XMLString::transcode("datetimeFormat");
      const XMLCh* value = element->getAttribute(name);
      XMLString::release(&name);
      if (value != nullptr && *value != 0) CXMLUtil::QZStrCpy(m_szTimeFormat, value, sizeof m_szTimeFormat);
    }
  }
  if (fDebug) xDBG(1, __FILE__, __LINE__, "CQZScheduleLDAP::FillSchedulePackageInfo() END = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZScheduleLDAP::FilloutScheduleInstace() {
  const char* startTime = m_scheduleInfo[kStartTime].szValue;
  unsigned long hour = 0, minute = 0;
  // The length test comes first because the index 2 and the two Digits calls rely on it. For 06:30
  // the digits are read at 0 and 3; text after the fifth character is not looked at.
  if (std::strlen(startTime) < 5 || startTime[2] != ':' || !Digits(startTime, 2, &hour) ||
      !Digits(startTime + 3, 2, &minute) || hour > 23 || minute > 59) {
    xERR(__FILE__, __LINE__, "Invalid starttime [%s] (%d)\n", startTime, QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  // Seconds for n days plus the start time. At 06:30, D(0) is 21600 + 1800 = 23400 and D(7) is
  // 604800 + 23400 = 628200.
  auto D = [&](unsigned long n) { return n * kDay + hour * 3600 + minute * 60; };
  // In the recurring rows the interval is the deadline plus the length of the period, so interval
  // minus deadline gives the time between two runs. The next time starts out equal to the start
  // time.
  auto Add = [&](const char* type, unsigned long deadline, unsigned long interval, const char* start,
                 const char* end) {
    PKG_TAVIKSCHEDULE s{};
    CopyText(s.szDeadLineType, sizeof s.szDeadLineType, type);
    Put(s.szDeadLine, sizeof s.szDeadLine, deadline);
    Put(s.szInterval, sizeof s.szInterval, interval);
    CopyText(s.szStartTime, sizeof s.szStartTime, start);
    CopyText(s.szNextTime, sizeof s.szNextTime, start);
    CopyText(s.szEndTime, sizeof s.szEndTime, end);
    m_instances.push_back(s);
  };

  if (strcasecmp(m_scheduleInfo[kRunOption].szValue, "once") == 0) {
    const char* format = m_szTimeFormat[0] != '\0' ? m_szTimeFormat : kDefaultTimeFormat;
    const char* date = m_scheduleInfo[kStartDate].szValue;
    unsigned long y = 0, mo = 0, d = 0;
    if (!DateField(format, date, 'y', &y) || !DateField(format, date, 'M', &mo) || !DateField(format, date, 'd', &d) ||
        mo < 1 || mo > 12 || d < 1 || d > 31) {
      xERR(__FILE__, __LINE__, "Invalid startdate [%s] for format [%s] (%d)\n", date, format, QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    char start[64], end[64];
    // A single run gets a window of one second: 03/15/2025 at 06:30 gives 2025-03-15 06:30:00 as
    // start and 06:30:01 as end. Its deadline is 0 and its interval 365 days in seconds.
    std::snprintf(start, sizeof start, "%04lu-%02lu-%02lu %02lu:%02lu:%02d", y, mo, d, hour, minute, 0);
    std::snprintf(end, sizeof end, "%04lu-%02lu-%02lu %02lu:%02lu:%02d", y, mo, d, hour, minute, 1);
    Add("Y", 0, 31536000UL, start, end);
    return 0;
  }

  // Recurring: today's UTC date at the start time.
  const std::time_t now = std::time(nullptr);
  // gmtime_r keeps the server's time zone out of the date. The resulting moment may already be
  // past when the rows are stored.
  std::tm utc{};
  gmtime_r(&now, &utc);
  char today[64];
  std::snprintf(today, sizeof today, "%04d-%02d-%02d %02lu:%02lu:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, hour, minute, 0);
  // A recuroption other than the three names below matches no branch and ends with 0 and no
  // instances.
  const char* recur = m_scheduleInfo[kRecurOption].szValue;
  if (strcasecmp(recur, "daily") == 0) {
    if (strcasecmp(m_scheduleInfo[kRecurDayOption].szValue, "everyday") == 0) {
      // With recurday 3 at 06:30 the deadline is 23400 and the interval 259200 + 23400 = 282600,
      // which is three days apart.
      Add("D", D(0), D(Number(m_scheduleInfo[kRecurDay].szValue)), today, today);
    } else {
      // Any other recurdayoption gives five weekly rows, one for each day number from 2 to 6,
      // built like the rows of the weekly list below.
      for (unsigned long day = 2; day <= 6; ++day) Add("W", D(day), D(day + 7), today, today);
    }
  } else if (strcasecmp(recur, "weekly") == 0) {
    // Day digits 1 to 7, each ended by '~' (the last '~' may be missing).
    const std::string list = m_scheduleInfo[kRecurDayOfWeek].szValue;
    std::size_t at = 0;
    int days = 0;
    // Reading stops after seven entries, and whatever follows them is not checked. An empty list
    // gives no rows and no error, and a repeated digit gives a repeated row.
    while (at < list.size() && days < 7) {
      std::size_t end = list.find('~', at);
      if (end == std::string::npos) end = list.size();
      const std::string entry = list.substr(at, end - at);
      // An empty entry is refused too, so 1~~3 fails while 1~3~ gives two rows.
      if (entry.size() != 1 || entry[0] < '1' || entry[0] > '7') {
        xERR(__FILE__, __LINE__, "Invalid recurdayofweek [%s] (%d)\n", list.c_str(), QZ_INVALID_VALUE);
        m_instances.clear();
        return QZ_INVALID_VALUE;
      }
      const unsigned long day = static_cast<unsigned long>(entry[0] - '0');
      // Day 2 at 06:30 gives the deadline 172800 + 23400 = 196200 and the interval 777600 + 23400
      // = 801000, seven days more.
      Add("W", D(day), D(day + 7), today, today);
      ++days;
      // Steps over the '~'. When the last one is missing this lands one past the end of the list,
      // which also ends the loop.
      at = end + 1;
    }
  } else if (strcasecmp(recur, "monthly") == 0) {
    if (strcasecmp(m_scheduleInfo[kRecurMonthOption].szValue, "day") == 0) {
      const unsigned long day = Number(m_scheduleInfo[kRecurMonthDay].szValue);
      // Months count as 31 days. Day 15 every 2 months at 06:30 gives the deadline D(15) = 1319400
      // and the interval D(62 + 15) = 6676200.
      Add("M", D(day), D(Number(m_scheduleInfo[kRecurMonth].szValue) * 31 + day), today, today);
    } else {
      unsigned long ordinal = Number(m_scheduleInfo[kRecurMonthWeekOrdinal].szValue);
      // An ordinal of 9 is stored as 7 weeks, so its deadline carries 4233600 seconds for the week
      // part.
      if (ordinal == 9) ordinal = 7;
      const unsigned long w = ordinal * kWeek;
      const unsigned long dow = Number(m_scheduleInfo[kRecurMonthDayOfWeek].szValue);
      // Week and weekday are packed into one number. Ordinal 2, weekday 3 and recurweekmonth 1 at
      // 06:30 give the deadline 282600 + 1209600 = 1492200 and an interval 31 days greater,
      // 4170600.
      Add("P", D(dow) + w, D(Number(m_scheduleInfo[kRecurWeekMonth].szValue) * 31 + dow) + w, today, today);
    }
  }
  return 0;
}

std::uint32_t CQZScheduleLDAP::UpdateLDAPSchedule(const char* pszSvrID, ULONG ulPackageID, QgEditModeEnum mode) {
  switch (mode) {
    case qgEditAdd:
      return AddLDAPSchedule(pszSvrID, ulPackageID);
    case qgEditUpdate:
      // Delete and add in one WriteRows call share a transaction. With no instances the update
      // comes down to a delete.
      return WriteRows(pszSvrID, ulPackageID, true, true);
    case qgEditDelete:
      return DeleteLDAPSchedule(pszSvrID, ulPackageID);
    default:
      return QZ_ERROR_INVALID_PARAM;
  }
}

// Deletes nothing first, and row numbers start at 0 again; for a package that already has rows use
// the update mode.
std::uint32_t CQZScheduleLDAP::AddLDAPSchedule(const char* pszSvrID, ULONG ulPackageID) {
  return WriteRows(pszSvrID, ulPackageID, false, true);
}

// Does not look at m_instances, so it works without a Parse.
std::uint32_t CQZScheduleLDAP::DeleteLDAPSchedule(const char* pszSvrID, ULONG ulPackageID) {
  return WriteRows(pszSvrID, ulPackageID, true, false);
}

// In one transaction on the caller's connection: the package's rows
// deleted (bDelete), the instances written (bAdd). Any failure rolls all of
// it back.
std::uint32_t CQZScheduleLDAP::WriteRows(const char* /*pszSvrID*/, ULONG ulPackageID, bool bDelete, bool bAdd) {
  if (m_lpcDConn == nullptr) return QZ_ERROR_INVALID_PARAM;
  std::uint32_t rc = 0;
  try {
    // There is no Rollback call in this function: an error or exception leaves without Commit, and
    // the undoing rests on db going out of scope.
    CDSessionScope db(m_lpcDConn);
    rc = db.Open();
    if (rc == 0) rc = db.Begin();
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection:OpenSession Failed(%d)\n", static_cast<int>(rc));
      return rc;
    }
    const std::string id = std::to_string(ulPackageID);
    if (bDelete) {
      rc = RunCatalogueQuery(db.get(), qzq::QUERY_ENG_DEL_DEADLINE_OF_PROC, {kLDAPScheduleSvrID, id.c_str()}, nullptr);
      if (rc != 0) xERR(__FILE__, __LINE__, "DeleteLDAPSchedule()\n");
    }
    // The index becomes the row's number within the package, and the first failed insert ends the
    // loop with its code in rc.
    for (std::size_t i = 0; rc == 0 && bAdd && i < m_instances.size(); ++i) {
      const PKG_TAVIKSCHEDULE& s = m_instances[i];
      const std::string seq = std::to_string(i);
      rc = RunCatalogueQuery(db.get(), qzq::QUERY_INSERT_LDAP_SCHEDULE,
                             {kLDAPScheduleSvrID, id.c_str(), seq.c_str(), s.szDeadLineType, "L", s.szDeadLine,
                              s.szStartTime, s.szEndTime, s.szNextTime, s.szInterval, "NoCalendar"},
                             nullptr);
      if (rc != 0) xERR(__FILE__, __LINE__, "Deadline row %lu of package %lu err. (%d)\n", static_cast<unsigned long>(i),
                        static_cast<unsigned long>(ulPackageID), static_cast<int>(rc));
    }
    if (rc == 0) rc = db.Commit();
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception err. (%d)\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    rc = QZ_ERROR_UNHANDLED_EXCEPTION;
  }
  return rc;
}
