// Activity completions from outside the engine's own routing: a user
// (96200), a web-service client (96202), an outside system answering an
// interface activity (96260) and an EAI provider's callback (96262). None
// of them answers with outputs: acknowledgement 0 is followed by an empty
// protocol string.
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/workitem/witem_util.h"
#include "server/engineservice/eng_frame.h"
#include "server/engineservice/eng_handlers.h"
#include "server/support/qzlog.h"

namespace qzengsvc {

namespace {

// Longest callback id the engine stores with an interface activity's call.
constexpr std::size_t kCallbackIDField = 101;
// Most name/value pairs an outside system may report at once.
constexpr std::uint32_t kMaxReportedValues = 1024;
// Longest name list and value list of such a report.
constexpr std::uint32_t kMaxNameListBytes = kMaxReportedValues * 101;
constexpr std::uint32_t kMaxValueListBytes = kMaxReportedValues * 6000;

// The attachment record set (letter 'O') and its files (letter 'R'), the
// i-th file under the i-th map id; nothing unless the flag is 1. The caller
// has checked the count against the id list.
std::uint32_t RecvAttachments(CEngRequest& q, std::uint32_t flag, std::uint32_t count,
                              const std::vector<std::uint32_t>& ids, char* szRSPath, std::vector<VY_WFILE>* lpFiles) {
  if (flag != 1) return 0;
  std::uint32_t rc = q.RecvTmp('O', szRSPath);
  for (std::uint32_t i = 0; rc == 0 && i < count; ++i) {
    char path[257] = "";
    rc = q.RecvTmp('R', path);
    if (rc == 0) lpFiles->push_back(FileEntry(eAttach_File, ids[i], path));
  }
  return rc;
}

}  // namespace

std::vector<std::string> SplitReportList(const std::string& text, std::uint32_t count, std::size_t width) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\v', start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string& p = i < pieces.size() ? pieces[i] : pieces.back();
    out.push_back(p.substr(0, width));
  }
  return out;
}

std::uint32_t svCompleteActivity(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svCompleteActivity", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  VY_ACTCMPLT c{};
  std::uint32_t attFlag = 0, attCnt = 0;
  std::vector<std::uint32_t> attIds;
  std::uint32_t rc = q.Items({{"ulProcID", c.ulProcID}, {"ulActSeq", c.ulActSeq}, {"ulResponse", c.ulResponse},
                              {"attachment file flag", attFlag}, {"ulAttachFileCnt", attCnt}});
  if (rc == 0) rc = q.Ids("attachment map ids", &attIds);
  if (rc == 0) rc = CheckCompanions(attFlag, attCnt, &attIds);
  std::vector<VY_WFILE> files;
  if (rc == 0) rc = RecvAttachments(q, attFlag, attCnt, attIds, c.szRSAttachFile, &files);
  if (rc != 0) return q.Fail(rc);
  c.uwCmpltBy = 4;
  c.ulAttachFileCnt = static_cast<std::uint32_t>(files.size());
  c.lpAttachFile = files.empty() ? nullptr : files.data();
  return WithEngine(id, c.ulProcID, [&](CQZEng& eng) {
    rc = eng.CompleteActivity(&c);
    return q.Answer(rc);
  });
}

std::uint32_t svCompleteActivityWS(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  qzeng::witem::PerfLines perf(static_cast<int>(ulCommand));
  CEngRequest q(net, "svCompleteActivityWS", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, actSeq = 0, cmntFlag = 0, attFlag = 0, attCnt = 0, varFlag = 0, varCnt = 0;
  std::string sql;
  std::vector<std::uint32_t> attIds;
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"ulActSeq", actSeq}});
  if (rc == 0) rc = q.LongText("pszExecSQL", &sql, kMaxExecSqlBytes);
  if (rc == 0) rc = q.Items({{"comment file flag", cmntFlag}, {"attachment file flag", attFlag},
                             {"ulAttachFileCnt", attCnt}});
  if (rc == 0) rc = q.Ids("attachment map ids", &attIds);
  if (rc == 0) rc = q.Items({{"variable file flag", varFlag}, {"ulWFileNameCnt", varCnt}});
  if (rc == 0) rc = CheckCompanions(attFlag, attCnt, &attIds);
  if (rc == 0) rc = CheckCompanions(varFlag, varCnt, nullptr);
  // Only catalogue statements a client may run, their values bound.
  if (rc == 0) rc = CheckExecSqlList(sql);
  char cmntRS[257] = "", attRS[257] = "", varRS[257] = "";
  std::vector<VY_WFILE> attFiles;
  std::vector<VY_WFILENAME> varFiles;
  if (rc == 0 && cmntFlag == 1) rc = q.RecvTmp('O', cmntRS);
  if (rc == 0) rc = RecvAttachments(q, attFlag, attCnt, attIds, attRS, &attFiles);
  if (rc == 0 && varFlag == 1) {
    rc = q.RecvTmp('O', varRS);
    for (std::uint32_t i = 0; rc == 0 && i < varCnt; ++i) {
      char path[257] = "";
      rc = q.RecvTmp('R', path);
      if (rc == 0) varFiles.push_back(NameEntry(path));
    }
  }
  if (rc != 0) return q.Fail(rc);
  perf.Line("Network recv.");
  return WithEngine(id, procID, [&](CQZEng& eng) {
    rc = eng.CompleteActivityWS(procID, actSeq, sql.empty() ? nullptr : sql.c_str(), cmntRS, attRS,
                                attFiles.empty() ? nullptr : attFiles.data(), static_cast<ULONG>(attFiles.size()),
                                varRS, varFiles.empty() ? nullptr : varFiles.data(),
                                static_cast<ULONG>(varFiles.size()));
    if (rc == 0) perf.Line("DB & Queue write");
    return q.Answer(rc);
  });
}

std::uint32_t svCompleteActivityByOtherSystem(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svCompleteActivityByOtherSystem", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t provider = 0, appCnt = 0, varCnt = 0;
  char callbackID[kCallbackIDField] = "";
  std::string appNames, varNames, varValues;
  std::uint32_t rc = q.Items({{"ulProviderID", provider}, {"szCallbackID", callbackID}, {"ulAppDataFileCnt", appCnt}});
  if (rc == 0) rc = q.LongText("application data names", &appNames, kMaxNameListBytes);
  if (rc == 0) rc = q.Num("ulhsRlvntDataCnt", &varCnt);
  if (rc == 0) rc = q.LongText("variable names", &varNames, kMaxNameListBytes);
  if (rc == 0) rc = q.LongText("variable values", &varValues, kMaxValueListBytes);
  if (rc == 0) rc = CheckCompanions(1, appCnt, nullptr);
  if (rc == 0 && varCnt > kMaxReportedValues) {
    xERR(__FILE__, __LINE__, "%lu variable values: %d = %s\n", static_cast<unsigned long>(varCnt), QZ_OUT_OF_RANGE,
         "QZ_OUT_OF_RANGE");
    rc = QZ_OUT_OF_RANGE;
  }
  // Sized only once the count is known to be within its bound.
  std::vector<VY_WAPPDATA> apps;
  if (rc == 0 && appCnt != 0) {
    apps.resize(appCnt);
    const std::vector<std::string> names = SplitReportList(appNames, appCnt, sizeof(VY_WAPPDATA::szToDataName) - 1);
    for (std::uint32_t i = 0; rc == 0 && i < appCnt; ++i) {
      std::snprintf(apps[i].szToDataName, sizeof apps[i].szToDataName, "%s", names[i].c_str());
      rc = q.RecvTmp('R', apps[i].szFileName);
    }
  }
  if (rc != 0) return q.Fail(rc);
  std::vector<VY_RLVNTDATA> vars(varCnt);
  if (varCnt != 0) {
    const std::vector<std::string> names = SplitReportList(varNames, varCnt, sizeof(VY_RLVNTDATA::szName) - 1);
    const std::vector<std::string> values = SplitReportList(varValues, varCnt, sizeof(VY_RLVNTDATA::szValue) - 1);
    for (std::uint32_t i = 0; i < varCnt; ++i) {
      std::snprintf(vars[i].szName, sizeof vars[i].szName, "%s", names[i].c_str());
      std::snprintf(vars[i].szValue, sizeof vars[i].szValue, "%s", values[i].c_str());
    }
  }
  return WithEngine(id, 0, [&](CQZEng& eng) {
    rc = eng.CompleteActivityByOtherSystem(provider, callbackID, appCnt, apps.empty() ? nullptr : apps.data(), varCnt,
                                           vars.empty() ? nullptr : vars.data());
    return q.Answer(rc);
  });
}

std::uint32_t svCompleteActivityByEAI(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svCompleteActivityByEAI", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t provider = 0;
  char callbackID[kCallbackIDField] = "";
  std::string response;
  std::uint32_t rc = q.Items({{"ulProviderID", provider}, {"szCallbackID", callbackID}});
  // The message is already whole in memory: the response may be as long.
  if (rc == 0) rc = q.LongText("szResponseData", &response, std::numeric_limits<std::uint32_t>::max());
  if (rc != 0) return q.Fail(rc);
  // The engine looks the callback up again each second until its limit,
  // without holding a session between the tries: the caller may report
  // before the activity's own transaction has committed the callback.
  return WithEngine(id, 0, [&](CQZEng& eng) {
    rc = eng.CompleteActivityByEAI(provider, callbackID, response.empty() ? nullptr : response.data());
    return q.Answer(rc);
  });
}

}  // namespace qzengsvc
