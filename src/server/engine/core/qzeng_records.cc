// The process row and the member rows an engine request reads once and keeps:
// wGetProcRS (archive database included), wGetMemberUserRS and
// wGetMemberCreatorRS.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/dbo/edata.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/qzeng.h"
#include "server/engine/data/n2s.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/settings.h"

namespace {

// True when the record set holds at least one row.
bool HasRows(CEData* lpcEData) {
  // A null set or one without a record set counts as having no rows, so a caller can test a fresh
  // read without checking either pointer itself.
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  return rs != nullptr && rs->GetRecordCount() > 0;
}

}  // namespace

// ---- member rows ------------------------------------------------------------

std::uint32_t CQZEng::GetMemberRS(CEData** lppcMember, const char* szMemberName, const char* szMemberID,
                                  CEData** lppcOut) {
  // A null id becomes the empty string, since both the comparison with the kept row and the value
  // bound to the query need text.
  const char* wanted = szMemberID != nullptr ? szMemberID : "";
  if (*lppcMember != nullptr) {
    // A kept set always holds the row of the id it was read for.
    CDRecordSet* rs = (*lppcMember)->GetDRecordSet();
    // Whoever got this set earlier may have moved its cursor, so it goes back to the first row
    // before the id is read from it. On a failure the set stays kept and the error goes to the
    // caller.
    std::uint32_t rc = rs != nullptr ? rs->MoveFirst() : QZ_DB_NO_RECORD;
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "%s->GetDRecordSet()->MoveFirst() = %d\n", szMemberName,
             static_cast<int>(rc));
      return rc;
    }
    char cached[11];
    rc = uGetFieldText(*lppcMember, "MemberID", cached, sizeof cached);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "%s->GetFData() = %d\n", szMemberName, static_cast<int>(rc));
      return rc;
    }
    // The comparison minds letter case: a row kept for "000000004a" does not serve a request for
    // "000000004A", which is another member.
    if (std::strcmp(cached, wanted) == 0) {
      if (lppcOut != nullptr) *lppcOut = *lppcMember;
      return 0;
    }
    // The old set goes before the new read, so a read that fails or finds nothing leaves the
    // member null and the next call reads again, even for the id kept before. A pointer handed out
    // earlier for the old set is dead from here on.
    delete *lppcMember;
    *lppcMember = nullptr;
  }
  std::unique_ptr<CEData> fresh(new (std::nothrow) CEData(this, "Member"));
  if (fresh == nullptr) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
    return QZ_INSUFFICIENT_MEMORY;
  }
  // Until release() below, the unique_ptr owns the new set: each error return frees it and leaves
  // *lppcOut as the caller had it.
  std::uint32_t rc = fresh->GetRecord(qzq::QUERY_ENG_GET_MEMBER_RS, wanted, nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%s->GetRecord() = %d\n", szMemberName, static_cast<int>(rc));
    return rc;
  }
  // A member without a row is an error and is not kept, unlike in GetCachedRS, which keeps empty
  // sets. The check of a kept set above depends on this, because it reads the id from the first
  // row.
  if (!HasRows(fresh.get())) {
    rc = QZ_NO_SUCH_ENTRY;
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_NO_SUCH_ENTRY, "QZ_NO_SUCH_ENTRY");
    xERREX(__FILE__, __LINE__, GetLogProcID(), "%s.GetRecord() = %d\n", szMemberName, static_cast<int>(rc));
    return rc;
  }
  fresh->GetDRecordSet()->MoveFirst();
  *lppcMember = fresh.release();
  if (lppcOut != nullptr) *lppcOut = *lppcMember;
  return 0;
}

// The engine object keeps ownership of the set it hands out, so the caller must not delete it. The
// user and the creator each have their own member, so reading one leaves the other's row in place.
std::uint32_t CQZEng::wGetMemberUserRS(const char* szMemberID, CEData** lppcEDataMember) {
  QZENG_TRACE(GetLogProcID(), "wGetMemberUserRS() START\n");
  const std::uint32_t rc = GetMemberRS(&m_lpcEDataMemberUser, "m_lpcEDataMemberUser", szMemberID, lppcEDataMember);
  QZENG_TRACE(GetLogProcID(), "wGetMemberUserRS() = %d END\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CQZEng::wGetMemberCreatorRS(const char* szMemberID, CEData** lppcEDataMember) {
  QZENG_TRACE(GetLogProcID(), "wGetMemberCreatorRS() START\n");
  const std::uint32_t rc =
      GetMemberRS(&m_lpcEDataMemberCreator, "m_lpcEDataMemberCreator", szMemberID, lppcEDataMember);
  QZENG_TRACE(GetLogProcID(), "wGetMemberCreatorRS() = %d END\n", static_cast<int>(rc));
  return rc;
}

// ---- the process row ----------------------------------------------------------

std::uint32_t CQZEng::wGetProcRS(ULONG ulProcID, CEData** lppcEDataProc, ULONG* lpulArchiveFlag) {
  QZENG_TRACE(GetLogProcID(), "wGetProcRS() START\n");
  const std::uint32_t rc = GetProcRS(ulProcID, lppcEDataProc, lpulArchiveFlag);
  QZENG_TRACE(GetLogProcID(), "wGetProcRS() = %d END\n", static_cast<int>(rc));
  return rc;
}

// The row is looked for in three places in turn: the kept set, the instance database and, when the
// flag asks for it, the archive. The flag is question and answer in one: 1 comes back as 0 for a
// row of the instance database and stays 1 for an archived one, while 0 and 2 come back unchanged.
std::uint32_t CQZEng::GetProcRS(ULONG ulProcID, CEData** lppcEDataProc, ULONG* lpulArchiveFlag) {
  // A null flag counts as QZ_ARCHIVE_NONE. So QZ_ARCHIVE_LOOK implies a pointer that is not null,
  // and the writes to *lpulArchiveFlag further down need no check of their own.
  const ULONG ulFlagIn = lpulArchiveFlag != nullptr ? *lpulArchiveFlag : QZ_ARCHIVE_NONE;

  if (m_lpcEDataProc != nullptr) {
    CDRecordSet* rs = m_lpcEDataProc->GetDRecordSet();
    std::uint32_t rc = rs != nullptr ? rs->MoveFirst() : QZ_DB_NO_RECORD;
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "m_lpcEDataProc->GetDRecordSet()->MoveFirst() = %d\n",
             static_cast<int>(rc));
      return rc;
    }
    ULONG cached = 0;
    rc = uGetFieldULong(m_lpcEDataProc, "ProcID", &cached);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "m_lpcEDataProc->GetFData() = %d\n", static_cast<int>(rc));
      return rc;
    }
    if (cached == ulProcID) {
      // A caller that asks where the row is learns it also from a kept row:
      // one of the instance database is never reported as archived.
      if (ulFlagIn == QZ_ARCHIVE_LOOK && m_uwProcFromArchive == 0) *lpulArchiveFlag = QZ_ARCHIVE_NONE;
      if (lppcEDataProc != nullptr) *lppcEDataProc = m_lpcEDataProc;
      return 0;
    }
    delete m_lpcEDataProc;
    m_lpcEDataProc = nullptr;
    // This mark describes the kept row and has to be cleared with it, or a row read next from the
    // instance database would pass for an archived one.
    m_uwProcFromArchive = 0;
  }

  const CN2S procID(ulProcID);
  std::unique_ptr<CEData> fresh(new (std::nothrow) CEData(this, "Procs"));
  if (fresh == nullptr) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "new CEData() failed in wGetProcRS() = %d\n", QZ_INSUFFICIENT_MEMORY);
    return QZ_INSUFFICIENT_MEMORY;
  }
  std::uint32_t rc = fresh->GetRecord(qzq::QUERY_ENG_GET_PROCS, GetSvrID(), procID.GetStr(), nullptr);
  if (rc != 0) {
    xERREX(__FILE__, __LINE__, GetLogProcID(), "m_lpcEDataProc->GetRecord() = %d\n", static_cast<int>(rc));
    return rc;
  }
  if (HasRows(fresh.get())) {
    if (ulFlagIn == QZ_ARCHIVE_LOOK) {
      QZENG_TRACE(GetLogProcID(), "wGetProcRS() we don't have to check if process in Archive DB\n");
      *lpulArchiveFlag = QZ_ARCHIVE_NONE;
    }
    fresh->GetDRecordSet()->MoveFirst();
    m_lpcEDataProc = fresh.release();
    if (lppcEDataProc != nullptr) *lppcEDataProc = m_lpcEDataProc;
    return 0;
  }

  if (ulFlagIn == QZ_ARCHIVE_LOOK) {
    QZENG_TRACE(GetLogProcID(), "wGetProcRS() Check if process in Archive DB\n");
    char pipe[QZ_ARCHIVE_PIPE_NAME_SIZE] = "";
    rc = GetArchivePipeName(pipe);
    if (rc != 0) {
      xERREX(__FILE__, __LINE__, GetLogProcID(), "GetArchivePipeName() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // An empty pipe name or "NotUse", in any letter case, means no archive is configured. The call
    // then ends as for an absent process, with the flag still at 1.
    if (pipe[0] != '\0' && strcasecmp(pipe, "NotUse") != 0) {
      // The archive session is the call's own and ends with it.
      CDSessionScope archive;
      rc = archive.Open(pipe);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "cnPublicPipe.OpenSession() = %d\n", static_cast<int>(rc));
        return rc;
      }
      // This set reads over the archive session, not over the engine's own. It is declared after
      // the session, so on an early return it is destroyed first.
      std::unique_ptr<CEData> archived(new (std::nothrow) CEData(archive.get(), "Procs"));
      if (archived == nullptr) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_INSUFFICIENT_MEMORY, "QZ_INSUFFICIENT_MEMORY");
        return QZ_INSUFFICIENT_MEMORY;
      }
      rc = archived->GetRecord(qzq::QUERY_ENG_GET_PROCS, GetSvrID(), procID.GetStr(), nullptr);
      if (rc != 0) {
        xERREX(__FILE__, __LINE__, GetLogProcID(), "m_lpcEDataProc->GetRecord() = %d\n", static_cast<int>(rc));
        return rc;
      }
      if (HasRows(archived.get())) {
        // Read only: the session it came over is gone, and a write must
        // never reach the instance database instead.
        archived->SetDConnection(nullptr);
        archived->GetDRecordSet()->MoveFirst();
        m_lpcEDataProc = archived.release();
        // The flag itself is not written here: staying at QZ_ARCHIVE_LOOK tells the caller that
        // the row is archived. The mark lets a later call that finds the row kept give the same
        // answer.
        m_uwProcFromArchive = 1;
        if (lppcEDataProc != nullptr) *lppcEDataProc = m_lpcEDataProc;
        return 0;
      }
    }
  }

  // No row is kept at this point, so asking for the same process again goes back to the database.
  rc = QZ_ERROR_INVALID_MSGID;
  xERREX(__FILE__, __LINE__, GetLogProcID(),
         "GetRecord(procid  %lu) = %d, The process does not exist on the database.\n", ulProcID, static_cast<int>(rc));
  xERREX(__FILE__, __LINE__, GetLogProcID(), "%d = %s\n", QZ_ERROR_INVALID_MSGID, "QZ_ERROR_INVALID_MSGID");
  return rc;
}
