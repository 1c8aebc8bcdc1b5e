// Folder authorities (55227, 55228, 55229) and object validity (55340):
// handlers, request readers and methods.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/admin/admin_commands.h"
#include "server/admin/folder_admin.h"
#include "server/dbo/db_catalogue_query.h"
#include "server/dbo/db_connection.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/db_session_scope.h"
#include "server/folder/admin_common.h"
#include "server/folder/folder_frame.h"
#include "server/folder/folder_rows.h"
#include "server/folder/folder_service.h"
#include "server/folder/qzsfolder.h"
#include "server/query/folder_auth.h"
#include "server/query/folder_list.h"
#include "server/query/generate_sql.h"
#include "server/query/mf_query.h"
#include "server/support/qzlog.h"
#include "server/support/qzquery_ids.h"
#include "server/support/server_files.h"

using namespace qzfolder;

namespace {

// A VyMalloc block freed when the holder goes.
template <typename T>
using Block = VyHeld<T>;

// A counted block of fixed records: count, then (count not 0) byte size
// and the records. A byte size other than count times the record size is
// refused with 1225 before anything is taken.
std::uint32_t ReadRecords(CFldrRequest& r, const char* szName, std::size_t recordSize, void** ppRecords,
                          ULONG* pulCount) {
  *ppRecords = nullptr;
  *pulCount = 0;
  ULONG count = 0, size = 0;
  // A count of 0 is a complete, valid block: the function returns 0 with a null pointer and count
  // 0, so callers must take null together with rc 0 as an empty list.
  std::uint32_t rc = r.Num(szName, &count);
  if (rc != 0 || count == 0) return rc;
  if ((rc = r.Num("ulSize", &size)) != 0) return rc;
  // The product is formed in 64 bits because a 32-bit one could wrap and match a small size. With
  // 16-byte records, a count of 0x10000001 would wrap to 16 bytes, and loops running up to the
  // count would leave the block.
  if (static_cast<unsigned long long>(count) * recordSize != size) {
    xERR(__FILE__, __LINE__, "%s: %lu records in %lu bytes (%d)\n", szName, static_cast<unsigned long>(count),
         static_cast<unsigned long>(size), QZ_INVALID_VALUE);
    return QZ_INVALID_VALUE;
  }
  void* p = VyMalloc(size);
  if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
  // The outputs are set only after the whole block has arrived. On a failed read the block is
  // freed here and the caller still sees null and 0, so it has nothing to release.
  if ((rc = r.Net().ReadData(p, size)) != 0) {
    xERR(__FILE__, __LINE__, "CNetMng::ReadData(%s) = %d\n", szName, static_cast<int>(rc));
    VyFree(p);
    return rc;
  }
  *ppRecords = p;
  *pulCount = count;
  return 0;
}

// A server id field of a record: its text up to the terminator, at most
// ten characters.
std::string RecordServerID(const char* szID) {
  // The limit is tested before the character, so a field with ten characters and no terminator is
  // read no further than index 9. CheckValidity uses this both for the values it binds and for
  // matching rows, which keeps the two sides cut alike.
  std::size_t n = 0;
  while (n < 10 && szID[n] != '\0') ++n;
  return std::string(szID, n);
}

}  // namespace

// ---- 55227 -------------------------------------------------------------------------------

std::uint32_t svrGetAuthorities(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  // The reader lambda fills these locals and the second lambda uses them, both by reference, so
  // they have to live in this frame until ServeCommand returns.
  char server[kIdWidth] = "";
  ULONG folder = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrGetAuthorities", "NRGetAuthorities",
      [&](CFldrRequest& r) { return r.Items({TextItem("pszServerID", server), NumItem("pulFolderID", &folder)}); },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        ULONG auth = 0;
        const std::uint32_t rc = f.GetAuthorities(r.szSessionKey, r.szUserID, pszClientIP, server, folder, &auth);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::GetAuthorities() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        // The format carries one letter for each number sent: one 'U' here for one SendULONG. A
        // further number in the answer needs a further letter.
        return r.Answer(0, "U", [&](CNetMng& net) { net.SendULONG(auth); });
      });
}

// The result is cleared before the session check, so a refused session leaves 0 authority bits
// with the caller. This method opens no database session of its own and passes a null connection
// to GetUserAuth, unlike the methods below that work on a session scope.
std::uint32_t CQZSFolder::GetAuthorities(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                         const char* pszServerID, ULONG ulFolderID, ULONG* pulAuth) {
  *pulAuth = 0;
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if ((rc = GetUserAuth(nullptr, pszServerID, pszUserID, ulFolderID, pulAuth)) != 0) {
      xERR(__FILE__, __LINE__, "GetUserAuth() = %d\n", static_cast<int>(rc));
    }
    return rc;
  } catch (const std::exception&) {
    xERR(__FILE__, __LINE__, "Unhandled exception err in GetAuthorities. (%d)\n", QZ_ERROR_ENG_HANDLER_EXCEPTION);
    return QZ_ERROR_ENG_HANDLER_EXCEPTION;
  }
}

// ---- 55228 -------------------------------------------------------------------------------

std::uint32_t svrGetMultipleAuthorities(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/,
                                        char* pszClientIP) {
  char server[kIdWidth] = "";
  Block<VY_MIXED_ID> folders;
  ULONG count = 0;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrGetMultipleAuthorities", "NRGetMultipleAuthorities",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Text("pszServerID", server, sizeof server);
        void* p = nullptr;
        if (rc == 0) rc = ReadRecords(r, "ppFolderIDs", sizeof(VY_MIXED_ID), &p, &count);
        // The holder takes over the block before rc is looked at. After a failure p is null, so
        // the assignment holds in both cases and no separate release is needed on the error path.
        folders.p = static_cast<VY_MIXED_ID*>(p);
        for (ULONG i = 0; rc == 0 && i < count; ++i) {
          // The folder ids arrive in network byte order and are turned in place, once. The object
          // ids of 55340 arrive in the opposite order and have their own conversion, so the two
          // loops cannot be shared.
          folders.p[i].ulID = ntohl(folders.p[i].ulID);
          // The sender's last byte is overwritten so that the id ends after at most ten
          // characters, whatever was sent. Code that later reads szID as text relies on it.
          folders.p[i].szID[10] = '\0';
        }
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        char file[kPathWidth] = "";
        const std::uint32_t rc =
            f.GetMultipleAuthorities(r.szSessionKey, r.szUserID, pszClientIP, server, folders.p, count, file);
        // The name is handed over before rc is checked because the method can fail after it has
        // chosen a temporary file. If it failed earlier, the name is still the empty text set at
        // its start.
        r.Track(file);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::GetMultipleAuthorities() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        return r.Answer(0, "C", nullptr, {{'C', file}});
      });
}

// Authorities are worked out for the whole folder tree first and the requested folders are picked
// from it last. The cost therefore lies mostly in loading the tree, not in the number of folders
// named, and a request naming none still goes through all these steps.
std::uint32_t CQZSFolder::GetMultipleAuthorities(char* pszSessionKey, const char* pszUserID,
                                                 const char* pszClientIP, const char* pszServerID,
                                                 const VY_MIXED_ID* pFolders, ULONG ulCount, char* pszAuthFile) {
  pszAuthFile[0] = '\0';
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    Block<FOLDERLIST> list;
    ULONG listCount = 0;
    {
      // This inner scope ends the database session and releases the authority rows before the file
      // is written. The folder list is declared outside because GetMultipleUserAuth still reads it
      // afterwards.
      CDSessionScope db;
      if ((rc = OpenDBSession(db)) != 0) return rc;
      // The tree alone: the authorities need no folder's other fields.
      rc = GetAllFolderParents(db.get(), &list.p, &listCount);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "GetAllFolderParents() = %d\n", static_cast<int>(rc));
        return rc;
      }
      Block<VY_FOLDERAUTH> auth;
      ULONG authCount = 0;
      if ((rc = GetAuthByUser(db.get(), pszServerID, pszUserID, &authCount, &auth.p)) != 0) {
        xERR(__FILE__, __LINE__, "GetAuthByUser() = %d\n", static_cast<int>(rc));
        return rc;
      }
      // The member's rows are merged into the same array that MakeFolderTree then works on, so the
      // tree step sees entries that already carry their authorities. Keep this order.
      if ((rc = MergeAuthByFolder(list.p, listCount, auth.p, authCount)) != 0) {
        xERR(__FILE__, __LINE__, "MergeAuthByFolder() = %d\n", static_cast<int>(rc));
        return rc;
      }
      MakeFolderTree(list.p, listCount);
    }
    if ((rc = GetServerTempFileName("_qzsfldr", pszAuthFile)) != 0) return rc;
    // A request naming no folder gets an authorities file without entries.
    rc = ulCount == 0 ? WriteUserAuthXMLFile(nullptr, 0, pszAuthFile)
                      : GetMultipleUserAuth(pFolders, ulCount, list.p, listCount, pszAuthFile);
    if (rc != 0) xERR(__FILE__, __LINE__, "GetMultipleUserAuth() = %d\n", static_cast<int>(rc));
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55229 -------------------------------------------------------------------------------

std::uint32_t svrGetManageAuthorities(_jxsocket* pSocket, int bSAFunction, char* pszServerID, char* pszClientIP) {
  char server[kIdWidth] = "";
  std::string filter;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrGetManageAuthorities", "NRGetManageAuthorities",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Text("pszServerID", server, sizeof server);
        char* text = nullptr;
        if (rc == 0 && (rc = r.Net().GetLPSBYTE(&text)) != 0) {
          xERR(__FILE__, __LINE__, "CNetMng::GetLPSBYTE(ppszFilterXML) = %d\n", static_cast<int>(rc));
        }
        // The text is copied into the string, so the network block can be freed at once. A null
        // text leaves the filter empty, and the builder below still gets a valid C string.
        if (text != nullptr) filter = text;
        VyFree(text);
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        ULONG query = 0, folder = 0, parent = 0;
        // The buffer starts zero-filled, so its data is a terminated text even if the builder
        // writes no values. The builder is told the full size, including the place of the
        // terminator.
        std::vector<char> params(4097, '\0');
        // The builder takes this server's id; the entries carry the request's.
        std::uint32_t rc = CMFQuery::MakeGetManageAuthorities(pszServerID, r.szUserID, filter.c_str(), &query, &folder,
                                                              &parent, params.data(),
                                                              static_cast<ULONG>(params.size()));
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CMFQuery::MakeGetManageAuthorities() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        char file[kPathWidth] = "";
        rc = f.GetManageAuthorities(r.szSessionKey, r.szUserID, pszClientIP, server, query, folder, parent,
                                    params.data(), file);
        r.Track(file);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::GetManageAuthorities() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        return r.Answer(0, "C", nullptr, {{'C', file}});
      });
}

// The result starts as a list of folders with no bits, and a second statement then adds the
// member's bits to it. The folder list thus decides which entries the file has, and authority rows
// can only fill them. Both parent lists, the folder query and the authority statement run on the
// one connection db.
std::uint32_t CQZSFolder::GetManageAuthorities(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                               const char* pszServerID, ULONG ulQueryID, ULONG ulFolderID,
                                               ULONG ulParentFolderID, const char* pszParams, char* pszAuthFile) {
  pszAuthFile[0] = '\0';
  try {
    CDSessionScope db;
    // The session check and the opening of the database session are one call here, where the
    // sibling methods use CheckUserLogInfo followed by OpenDBSession. It stays first, so nothing
    // is queried for a refused session.
    std::uint32_t rc = OpenUserSession(db, pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    if ((rc = MakeParentMemberList(db.get(), pszUserID, nullptr)) != 0) {
      xERR(__FILE__, __LINE__, "MakeParentMemberList('%s') = %d\n", pszUserID, static_cast<int>(rc));
      return rc;
    }
    // A folder id other than 0 wins over the parent id. With folder 32 and parent 5 only folder 32
    // is listed; with folder 0 and parent 5 the children of 5 are. The same test picks the log
    // text, the bound id and the query below, so all four must stay in step.
    rc = ulFolderID != 0 ? MakeParentFolderList(db.get(), ulFolderID) : MakeAllParentFolderList(db.get(), ulParentFolderID);
    const char* listStep = ulFolderID != 0 ? "MakeParentFolderList() = %d\n" : "MakeAllParentFolderList() = %d\n";
    if (rc != 0) {
      xERR(__FILE__, __LINE__, listStep, static_cast<int>(rc));
      return rc;
    }
    // The folders: the one asked for, or the children of the parent; one
    // entry each with the request's server id and no bits yet.
    char me[kIdWidth] = "";
    if ((rc = MyServerID(me)) != 0) return rc;
    const std::string id = std::to_string(ulFolderID != 0 ? ulFolderID : ulParentFolderID);
    std::unique_ptr<CDRecordSet> folders;
    rc = RunCatalogueQuery(db.get(), ulFolderID != 0 ? qzq::QUERY_GET_MANAGE_AUTH_FOLDER : qzq::QUERY_GET_MANAGE_AUTH_CHILDREN,
                           {me, id.c_str()}, &folders);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, listStep, static_cast<int>(rc));
      return rc;
    }
    std::vector<VY_FOLDERAUTH> entries;
    // The map holds positions in entries, not pointers, because entries may move its storage as it
    // grows.
    std::unordered_map<std::uint32_t, std::size_t> byFolder;
    if (folders && folders->GetRecordCount() > 0) {
      // If MoveFirst fails, the loop body never runs and the call ends in the record count error
      // below.
      for (rc = folders->MoveFirst(); rc == 0 && !folders->GetEOF(); rc = folders->MoveNext()) {
        VY_FOLDERAUTH e{};
        CopyField(e.SvrID, sizeof e.SvrID, pszServerID);
        e.ulFolderID = static_cast<std::uint32_t>(std::strtoul(Col(*folders, "fldrid").c_str(), nullptr, 10));
        // The position is taken before push_back, when size() is still the index the new entry
        // will get: 0 for the first folder, 1 for the second. If a folder id came twice, the map
        // would keep the first position.
        byFolder.emplace(e.ulFolderID, entries.size());
        entries.push_back(e);
      }
    }
    if (entries.empty()) {
      xERR(__FILE__, __LINE__, "Record-Count is 0\n");
      xERR(__FILE__, __LINE__, "%d = %s\n", QZ_DB_INVALID_RECORD_COUNT, "QZ_DB_INVALID_RECORD_COUNT");
      xERR(__FILE__, __LINE__, listStep, QZ_DB_INVALID_RECORD_COUNT);
      return QZ_DB_INVALID_RECORD_COUNT;
    }
    // The authority statement of the builder's query: its folder condition
    // is the builder's own text of numbers, every other value stays bound.
    const std::string values = pszParams != nullptr ? pszParams : "";
    // The values go into a VyMalloc block because GenerateSQL gets the address of the pointer and
    // of its length and may change both. The block includes the terminator, while paramLen counts
    // the text alone.
    char* param = static_cast<char*>(VyMalloc(static_cast<ULONG>(values.size() + 1)));
    if (param == nullptr) return QZ_INSUFFICIENT_MEMORY;
    std::memcpy(param, values.c_str(), values.size() + 1);
    ULONG paramLen = static_cast<ULONG>(values.size());
    char* stmt = nullptr;
    ULONG stmtLen = 0;
    rc = GenerateSQL(db.get(), pszUserID, 0, ulQueryID, &param, &paramLen, &stmt, &stmtLen);
    // The holders are made after the call, so they own the pointers as GenerateSQL left them, and
    // before the rc check, so the error return frees both. They live on until ExecuteEx has used
    // the statement and the values.
    std::unique_ptr<char, void (*)(char*)> holdStmt(stmt, [](char* p) { VyFree(p); });
    std::unique_ptr<char, void (*)(char*)> holdParam(param, [](char* p) { VyFree(p); });
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "SubstituteSQLParam() = %d\n", static_cast<int>(rc));
      return rc;
    }
    CDRecordSet* raw = nullptr;
    ULONG affected = 0;
    rc = db->ExecuteEx(stmt, stmtLen, param, paramLen, &affected, &raw);
    // The raw record set gets its owner before rc is checked, so it is released on the error
    // return as well.
    std::unique_ptr<CDRecordSet> rs(raw);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
      return rc;
    }
    // Each row's bits join the entry of its folder; a row of a folder
    // without an entry is left out, and no row leaves every entry at 0.
    if (rs && rs->GetRecordCount() > 0) {
      for (rc = rs->MoveFirst(); rc == 0 && !rs->GetEOF(); rc = rs->MoveNext()) {
        const auto it = byFolder.find(static_cast<std::uint32_t>(std::strtoul(Col(*rs, "fldrid").c_str(), nullptr, 10)));
        if (it != byFolder.end()) {
          // Bits are joined with OR because a folder may have several rows. Rows with 1 and 4 give
          // 5, and a second row with 4 still gives 5, where adding would give 9.
          entries[it->second].ulAuth |= static_cast<std::uint32_t>(std::strtoul(Col(*rs, "auth").c_str(), nullptr, 10));
        }
      }
    }
    // The file name is chosen only after every query has succeeded, so an earlier failure returns
    // the empty name and there is no file to deal with.
    if ((rc = GetServerTempFileName("_qzsfldr", pszAuthFile)) != 0) return rc;
    if ((rc = WriteUserAuthXMLFile(entries.data(), static_cast<ULONG>(entries.size()), pszAuthFile)) != 0) {
      xERR(__FILE__, __LINE__, "WriteUserAuthXMLFile() = %d\n", static_cast<int>(rc));
    }
    return rc;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}

// ---- 55340 -------------------------------------------------------------------------------

std::uint32_t svrCheckValidity(_jxsocket* pSocket, int bSAFunction, char* /*pszServerID*/, char* pszClientIP) {
  ULONG letter = 0, count = 0;
  Block<VY_CHECK_VALID> records;
  return ServeCommand(
      pSocket, bSAFunction, pszClientIP, "svrCheckValidity", "NRCheckValidity",
      [&](CFldrRequest& r) -> std::uint32_t {
        std::uint32_t rc = r.Num("pulCheckObject", &letter);
        void* p = nullptr;
        if (rc == 0) rc = ReadRecords(r, "ppCheckValid", sizeof(VY_CHECK_VALID), &p, &count);
        records.p = static_cast<VY_CHECK_VALID*>(p);
        // The senders write the object id in their own order, little-endian:
        // it is read so on every platform.
        for (ULONG i = 0; rc == 0 && i < count; ++i) {
          unsigned char b[4];
          // The bytes are copied out and shifted together, which gives the same number on either
          // byte order: 05 01 00 00 becomes 5 + 256 = 261. Each byte is widened to an unsigned
          // 32-bit value first, as shifting a top byte of 0x80 or more by 24 as an int would
          // overflow.
          std::memcpy(b, &records.p[i].ulID, sizeof b);
          records.p[i].ulID = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                              static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
        }
        return rc;
      },
      [&](CFldrRequest& r, CQZSFolder& f) -> std::uint32_t {
        // The method writes its results into ulFlag of the records it is given, so the request
        // block is also the result and must stay allocated until the flags are copied out.
        const std::uint32_t rc = f.CheckValidity(r.szSessionKey, r.szUserID, pszClientIP, letter, count, records.p);
        if (rc != 0) {
          xERR(__FILE__, __LINE__, "CQZSFolder::CheckValidity() = %d\n", static_cast<int>(rc));
          return r.Fail(rc);
        }
        // The flags lie apart inside the records, while SendLPULONG takes one contiguous array, so
        // they are gathered here for both answer forms.
        std::vector<std::uint32_t> flags(count);
        for (ULONG i = 0; i < count; ++i) flags[i] = records.p[i].ulFlag;
        if (r.SA() != 0) {
          // The client-API form: one number per record, in request order.
          return r.Answer(0, std::string(count, 'U').c_str(), [&](CNetMng& net) {
            // The number of sends has to equal the number of letters in the format: three records
            // give "UUU" and three numbers.
            for (std::uint32_t v : flags) net.SendULONG(v);
          });
        }
        // The plain form: the flags as one counted block; with no record
        // only the acknowledgement and an empty message go out.
        if (count == 0) return r.Answer(0, "");
        return r.Answer(0, "", [&](CNetMng& net) { net.SendLPULONG(count, flags.data()); });
      });
}

std::uint32_t CQZSFolder::CheckValidity(char* pszSessionKey, const char* pszUserID, const char* pszClientIP,
                                        ULONG ulLetter, ULONG ulCount, VY_CHECK_VALID* pRecords) {
  try {
    std::uint32_t rc = CheckUserLogInfo(pszSessionKey, pszUserID, pszClientIP);
    if (rc != 0) return rc;
    // The flags came in with the request, so they are cleared before use. Only a row found in the
    // database sets one, and a record without a row goes back as 0.
    for (ULONG i = 0; i < ulCount; ++i) pRecords[i].ulFlag = 0;
    // An empty request succeeds before the letter is looked at and without opening a database
    // session.
    if (ulCount == 0) return 0;
    // The whole number is compared, not its low byte. A value of 321 (0x141) would become 'A' in
    // the cast below, but it is refused here, so the cast loses nothing.
    if (ulLetter != 'A' && ulLetter != 'D' && ulLetter != 'F') {
      xERR(__FILE__, __LINE__, "CheckObject(%c) is invalid value. (%d)\n", TypeChar(ulLetter), QZ_INVALID_VALUE);
      return QZ_INVALID_VALUE;
    }
    CDSessionScope db;
    if ((rc = OpenDBSession(db)) != 0) return rc;
    const std::string kind(1, static_cast<char>(ulLetter));
    // With 23 records, from takes 0, 10 and 20, and n is 10, 10 and 3. An error in a later batch
    // ends the call, though flags of earlier batches may already be set; the handler then sends
    // the failure instead of the flags.
    for (ULONG from = 0; from < ulCount; from += kValidityBatch) {
      const ULONG n = std::min<ULONG>(kValidityBatch, ulCount - from);
      // Ten pairs a statement; a shorter batch repeats its last pair.
      std::vector<std::string> texts;
      for (ULONG k = 0; k < kValidityBatch; ++k) {
        // The statement has a fixed number of values, the letter and ten pairs, so 21 in all. In
        // the last batch of 23 records, k from 0 to 2 gives records 20 to 22, and k from 3 to 9
        // gives 22 again. n is at least 1 here, so n - 1 cannot wrap.
        const VY_CHECK_VALID& v = pRecords[from + std::min<ULONG>(k, n - 1)];
        texts.push_back(RecordServerID(v.szID));
        texts.push_back(std::to_string(v.ulID));
      }
      std::vector<const char*> values = {kind.c_str()};
      // The pointers are collected only once texts is complete. Adding to texts could move its
      // strings and leave earlier pointers dangling, and texts must also outlive the query call.
      for (const std::string& t : texts) values.push_back(t.c_str());
      if (fDebug != 0) {
        xDBG(1, __FILE__, __LINE__, "CheckValidity: records %lu to %lu in one statement\n",
             static_cast<unsigned long>(from + 1), static_cast<unsigned long>(from + n));
      }
      std::unique_ptr<CDRecordSet> rs;
      if ((rc = RunCatalogueQuery(db.get(), qzq::QUERY_CHECK_VALIDITY, values, &rs)) != 0) {
        xERR(__FILE__, __LINE__, "CDConnection::Execute() = %d\n", static_cast<int>(rc));
        return rc;
      }
      // A missing record set is an error, but one without rows is a normal answer: none of this
      // batch was found, and its flags stay 0.
      if (!rs) return QZ_INVALID_VALUE;
      if (rs->GetRecordCount() == 0) continue;
      // Each row marks the first record of its object, searched from the
      // first record of the request.
      for (rc = rs->MoveFirst(); rc == 0 && !rs->GetEOF(); rc = rs->MoveNext()) {
        const std::string svr = Col(*rs, "svrid");
        const unsigned long id = std::strtoul(Col(*rs, "id").c_str(), nullptr, 10);
        for (ULONG k = 0; k < ulCount; ++k) {
          // The id alone does not identify an object, so the server id must match too. A row
          // returned twice because of the repeated last pair just sets the same flag to 1 again.
          if (pRecords[k].ulID == id && RecordServerID(pRecords[k].szID) == svr) {
            pRecords[k].ulFlag = 1;
            break;
          }
        }
      }
    }
    return 0;
  } catch (const std::exception&) {
    return UnhandledException();
  }
}
