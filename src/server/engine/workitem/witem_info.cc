// The one-call read of a work item: the process, the item, the variables,
// the responses, the forms, the attachments and the comments as seven
// record-set files, from the instance or the archive database, with the
// first opening of a live item recorded as its start; and the work item a
// deadline mail of an activity refers to.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/dbo/dbchannel_msg.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/rlvnt_rows.h"
#include "server/engine/workitem/witem_cmd_util.h"
#include "server/login/loginshm.h"
#include "server/query/access_check.h"
#include "server/query/db_config.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"
#include "server/support/server_info.h"
#include "server/support/settings.h"

namespace qzeng::witem {

std::string FillTextSlots(const char* pszTemplate, const std::vector<std::string>& texts) {
  std::string out;
  std::size_t next = 0;
  for (const char* p = pszTemplate; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out += "%%";
      ++p;
    } else if (p[0] == '%' && p[1] == 's' && next < texts.size()) {
      out += texts[next++];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::uint32_t PickMaxOverdueWitemSeq(const std::vector<std::pair<std::string, ULONG>>& items) {
  ULONG overdue = 0, running = 0;
  for (const auto& [state, seq] : items) {
    if (state == "V") {
      if (seq > overdue) overdue = seq;
    } else if (state == "I" || state == "R") {
      if (seq > running) running = seq;
    }
  }
  return overdue != 0 ? overdue : running;
}

}  // namespace qzeng::witem

namespace {

using namespace qzeng::data;

constexpr int kSlots = 7;

// One slot of the read: where its rows come from and how its file is named.
struct Slot {
  ULONG ulQueryID;
  const char* pszHeader;
  const char* pszEmptyPrefix;  // null: the XML file is written even when empty
};

// A one-space file under a server temporary name; 1003 when it cannot be
// made.
std::uint32_t WriteOneSpaceFile(const char* prefix, char* name) {
  if (GetServerTempFileName(prefix, name) != 0) return QZ_CANNOT_WRITE_FILE;
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return QZ_CANNOT_WRITE_FILE;
  const bool ok = std::fputc(' ', f) != EOF;
  if (std::fclose(f) != 0 || !ok) return QZ_CANNOT_WRITE_FILE;
  return 0;
}

}  // namespace

std::uint32_t CQZEng::GetWorkitemInfoEx(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        const char* pszServerID, ULONG ulProcID, ULONG ulWitemSeq, ULONG bIsArchive,
                                        ULONG ulOptions, char (*szRSFiles)[256]) {
  try {
    std::uint32_t rc = CheckLoginInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CheckLoginInfo() = %d\n", static_cast<int>(rc));
      return rc;
    }
    char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
    if (bIsArchive == 1) GetArchivePipeName(pipe);
    const bool archive = bIsArchive == 1 && pipe[0] != '\0' && std::strcmp(pipe, "NotUse") != 0;
    // The reads run on a session of their own; the rights of the caller
    // always come from the instance database.
    CDSessionScope inst, arch;
    if ((rc = inst.Open(nullptr)) != 0) {
      xERR(__FILE__, __LINE__, "OpenSession() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (archive && (rc = arch.Open(pipe)) != 0) {
      xERR(__FILE__, __LINE__, "OpenSession(%s) = %d\n", pipe, static_cast<int>(rc));
      return rc;
    }
    CDConnection* conn = archive ? arch.get() : inst.get();
    SERVERINFO me{};
    if ((rc = GetMyServerInfo(&me)) != 0) {
      xERR(__FILE__, __LINE__, "Failed to load my server information, errCode %d\n", static_cast<int>(rc));
      return rc;
    }
    const std::string svr = pszServerID != nullptr ? pszServerID : "";
    const std::string proc = std::to_string(ulProcID), witem = std::to_string(ulWitemSeq);
    const Slot slots[kSlots] = {
        {1143, "QZProcesses", nullptr},
        {50119, "QZWorkitems", nullptr},
        {1504, "QZRelData", "qzsfldr_reldata"},
        {1026, "QZResponses", "qzsfldr_resp"},
        {archive ? 1524UL : 1523UL, "QZApplications", "qzsfldr_app"},
        {1027, "QZAttachments", "qzsfldr_att"},
        {1041, "QZComments", "qzsfldr_cmnt"},
    };
    char names[kSlots][QZ_TEMP_NAME_SIZE] = {};
    std::string respGrp = "0", startTime;
    const std::string key = JoinParams({svr, proc, witem});
    bool haveItem = false;
    std::uint32_t isPrtcp = 0;
    // The process row, kept for the access check when there is no item.
    std::unique_ptr<CDRecordSet> procRow;
    CQZQuery catalogue;
    for (int i = 0; i < kSlots && rc == 0; ++i) {
      const Slot& s = slots[i];
      const char* text = catalogue.GetQuery(s.ulQueryID);
      if (text == nullptr) {
        xERR(__FILE__, __LINE__, "Failed to load query %lu, errCode %d\n", s.ulQueryID, QZ_NOT_DEFINED_QUERY);
        continue;
      }
      std::string sql;
      std::vector<std::string> values = {svr, proc};
      bool checks = false;
      switch (s.ulQueryID) {
        case 1143:
          // The template's condition slot gets bound markers only.
          sql = qzeng::witem::FillTextSlots(text, {"", "a.svrid = %s AND a.procid = %s"});
          break;
        case 50119: {
          char buf[QZ_QUERY_MAX_LEN + 1];
          std::snprintf(buf, sizeof buf, "%s", text);
          ReplaceCorrespondenceQuery(buf);
          sql = buf;
          values.push_back(witem);
          checks = true;
          break;
        }
        case 1504:
          sql = qzeng::witem::FillTextSlots(text, {"%s", "%s", "", ""});
          break;
        case 1026:
          sql = text;
          values.push_back(respGrp);
          break;
        case 1523:
          sql = text;
          values.push_back(witem);
          values.push_back(pszUserID);
          break;
        case 1524:
          sql = text;
          values.push_back(witem);
          break;
        default:
          sql = text;
          break;
      }
      const std::string params = JoinParams(values);
      ULONG affected = 0;
      CDRecordSet* raw = nullptr;
      rc = conn->Execute(sql.c_str(), params.c_str(), &affected, &raw, checks, checks);
      std::unique_ptr<CDRecordSet> rs(raw);
      if (rc == 0 && !rs) rc = QZ_INVALID_VALUE;
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "Failed to run query %lu, errCode %d\n", s.ulQueryID, static_cast<int>(rc));
        xERR(__FILE__, __LINE__, "%s\n", sql.c_str());
        break;
      }
      const ULONG rows = rs->GetRecordCount();
      if (s.ulQueryID == 50119) {
        if (rows > 1) {
          xERR(__FILE__, __LINE__,
               "GetWorkitemInfoEx(%lu,%lu) is supposed to return 0 or 1 row. %lu rows are returned. What happened "
               "on query %d\n",
               ulProcID, ulWitemSeq, rows, 50119);
        }
        if (rows == 0) {
          xINFO(__FILE__, __LINE__, "%s, Below SQL was successfully executed but no data returned, errCode %d\n",
                "GetWorkitemInfoEx()", 0);
        } else {
          haveItem = true;
          CEData item(this, "Witem");
          item.SetDRecordSet(rs.release());
          MoveTo(&item, 0);
          if (!HasField(&item, "respgrpseq") || ReadText(&item, "respgrpseq", &respGrp) != 0 || respGrp.empty()) {
            rc = QZ_INVALID_VALUE;
            xERR(__FILE__, __LINE__, "Field 'respgrpseq' was not found from the result set, errCode %d\n",
                 static_cast<int>(rc));
            break;
          }
          startTime = HasField(&item, "startdtime") ? TextOf(&item, "startdtime") : "";
          while (!startTime.empty() && startTime.back() == ' ') startTime.pop_back();
          // The caller must be a participant of the item or see it by the
          // authority on its folder.
          rc = isParticipant(inst.get(), pszUserID, key.c_str(), &isPrtcp);
          if (rc == 0 && isPrtcp != 1) {
            rc = CheckAccessAuthofWitem(inst.get(), conn, item.GetDRecordSet(), svr.c_str(), pszUserID,
                                        archive ? 1 : 0, key.c_str(), nullptr);
          }
          if (rc == 0) rc = item.GetDRecordSet()->SaveXML(s.pszHeader, names[i], 0);
          if (rc != 0) {
            xERR(__FILE__, __LINE__, "GetWorkitemInfoEx(%lu,%lu) access or file = %d\n", ulProcID, ulWitemSeq,
                 static_cast<int>(rc));
          }
          continue;
        }
      }
      if (rows == 0 && s.pszEmptyPrefix != nullptr) {
        rc = WriteOneSpaceFile(s.pszEmptyPrefix, names[i]);
      } else {
        rc = rs->SaveXML(s.pszHeader, names[i], 0);
      }
      if (rc != 0) xERR(__FILE__, __LINE__, "Failed to write the file of query %lu, errCode %d\n", s.ulQueryID, rc);
      if (s.ulQueryID == 1143) procRow = std::move(rs);
    }
    if (rc == 0 && !haveItem && procRow && procRow->GetRecordCount() > 0) {
      // No such item of an existing process: the process's rows go only to
      // a member who may see the process by the authority on its folder.
      rc = CheckAccessAuthofWitem(inst.get(), conn, procRow.get(), svr.c_str(), pszUserID, archive ? 1 : 0,
                                  key.c_str(), nullptr);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "GetWorkitemInfoEx(%lu,%lu): no such work item, the process refused = %d\n",
             ulProcID, ulWitemSeq, static_cast<int>(rc));
      }
    }
    // Neither the process nor the item: nothing to refuse, the files hold
    // no rows.
    if (rc == 0 && (ulOptions & 1) != 0 && !archive) {
      if (!startTime.empty()) {
        xINFO(__FILE__, __LINE__, "This work item was already opened before at %s. No update of witem.startdtime.\n",
              startTime.c_str());
      } else if (isPrtcp == 1 || !haveItem) {
        // Only a participant's opening starts the item; the start of an
        // item that is not there answers its not-found code.
        rc = SetStartWitem(ulProcID, 0, ulWitemSeq);
      }
    }
    for (int i = 0; i < kSlots && rc == 0; ++i) {
      // The caller's slots hold 255 characters and the terminator.
      if (std::strlen(names[i]) > 255) rc = QZ_INVALID_VALUE;
    }
    if (rc == 0) {
      for (int i = 0; i < kSlots; ++i) std::memcpy(szRSFiles[i], names[i], std::strlen(names[i]) + 1);
    }
    if (rc != 0) {
      // Files the caller is not told of would stay behind.
      for (auto& name : names) {
        if (name[0] != '\0') std::remove(name);
      }
    }
    // The sessions are given back by their scopes.
    return rc;
  } catch (...) {
    xERR(__FILE__, __LINE__, "Unknown exception occurred, errCode %d\n", QZ_ERROR_UNHANDLED_EXCEPTION);
    return QZ_ERROR_UNHANDLED_EXCEPTION;
  }
}

std::uint32_t CQZEng::wGetMaxOverdueWitemSeq(ULONG ulProcID, ULONG ulActSeq, ULONG* pulMaxOverdueWitemSeq) {
  if (pulMaxOverdueWitemSeq == nullptr) return QZ_INVALID_VALUE;
  *pulMaxOverdueWitemSeq = 0;
  CEData witem(this, "Witem");
  std::uint32_t rc = ReadRows(this, &witem, qzq::QUERY_ENG_GET_OPEN_WITEMS_OF_ACT,
                              {GetSvrID(), std::to_string(ulProcID), std::to_string(ulActSeq)});
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, ulProcID, "ReadRows(401778) = %d\n", static_cast<int>(rc));
    return rc;
  }
  std::vector<std::pair<std::string, ULONG>> items;
  const ULONG n = RowCount(&witem);
  for (ULONG i = 0; i < n; ++i) {
    if (!MoveTo(&witem, i)) continue;
    std::string state, seq;
    for (const char* field : {"State", "WitemSeq"}) {
      std::string* out = std::strcmp(field, "State") == 0 ? &state : &seq;
      if ((rc = ReadText(&witem, field, out)) != 0) {
        xERREX(__FILE__, __LINE__, ulProcID,
               "wGetMaxWitemSeqOfRunningWitems(procid = %lu, actseq = %lu) = %d. lpcEDataWitem does not have field "
               "'%s'.\n",
               ulProcID, ulActSeq, static_cast<int>(rc), field);
      }
    }
    if (state.empty() || seq.empty()) continue;
    items.emplace_back(state.substr(0, 1), std::strtoul(seq.c_str(), nullptr, 10));
  }
  *pulMaxOverdueWitemSeq = qzeng::witem::PickMaxOverdueWitemSeq(items);
  return rc;
}
