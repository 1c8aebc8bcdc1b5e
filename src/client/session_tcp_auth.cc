// The TCP operations on folder authorities (55227, 55228), the participants
// of a running activity (96230), user signs (55290-55293) and the relevant
// data a filter selects as a file (60754). Record-set texts go to the
// server unchanged in "_qzsautil1" files deleted on every path; received
// files go to the caller by path.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "client/qzsa.h"
#include "client/sa_log.h"
#include "client/sa_util.h"
#include "client/session_tcp.h"
#include "client/session_tcp_common.h"
#include "client/xml_resultset.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzrecords.h"

namespace {

// One bit for each row mark, handed to SetFilter so that a count sees one kind of row at a time.
// Their sum, 14, is the filter that RecordsWithFiles::Build uses for all changed rows.
constexpr long kAdded = 2, kModified = 4, kDeleted = 8;
// Used both for the buffer that receives a path and for the copy HandFile makes. NewCopy cuts to n
// - 1 characters, so with one size for both a received path is never shortened on its way to the
// caller.
constexpr ULONG kPathBuffer = 260;
constexpr ULONG kQueryPathBuffer = 257;
// The longest server id and the longest folder number text a list item may have: "QZSVR00007" just
// fits, while "QZSVR000071" is refused.
constexpr std::size_t kIdWidth = 10;
constexpr unsigned long kRecordSetX = 'X';
constexpr unsigned long kRelevantDataKind = 160;

using namespace qzsessiontcp;

// The record-set file of one call, deleted when it ends.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    // The path stays empty when Save was never called or produced no file, and then there is
    // nothing to delete.
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }
  // A copy would hold the same path, and the first of the two to end would delete the file under
  // the other.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Writes the text, or an empty one for null, and remembers the path whatever the code, so that a
  // file left by a failed write is deleted too. Use one object for one Save: a second call
  // replaces the path, and the first file would then stay on disk.
  std::uint32_t Save(const char* text) {
    // Zero-filled, so that the assignment below reads an empty text if no path is written.
    char path[257] = {};
    const std::uint32_t rc = CSAUtil::SaveXML(text != nullptr ? text : "", path);
    m_path = path;
    return rc;
  }
  // Valid only while this object lives and Save is not called again.
  const char* path() const { return m_path.c_str(); }

 private:
  std::string m_path;
};

// The folder references of the two ";"-ended lists, read pairwise: 19000
// for a count that differs or an id that does not fit its field (nothing
// cut); 19033 when the records cannot be had (a count of 0 or less too).
long FolderRefs(const char* servers, const char* folders, long count, std::vector<VY_MIXED_ID>* out) {
  // Must come before the cast below, which would turn a negative count into a huge size.
  if (count <= 0) return E_INSUFFICIENTMEMORY;
  out->reserve(static_cast<std::size_t>(count));
  // A missing list counts as an empty one: the loop ends at once with no pair, and the final
  // comparison refuses the call.
  const char* sp = servers != nullptr ? servers : "";
  const char* fp = folders != nullptr ? folders : "";
  for (;;) {
    const char* se = std::strchr(sp, ';');
    const char* fe = std::strchr(fp, ';');
    // An item counts only with its closing ';'. "S1;S2" with "100;200" yields the single pair
    // S1/100, which a count of 2 then refuses.
    if (se == nullptr || fe == nullptr) break;
    const std::size_t sn = static_cast<std::size_t>(se - sp), fn = static_cast<std::size_t>(fe - fp);
    if (sn > kIdWidth || fn > kIdWidth) {
      SA_ERR("a server id or folder id longer than %u characters\n", static_cast<unsigned>(kIdWidth));
      return E_INVALIDARGUMENT;
    }
    // Tested before the append, so one pair too many is refused and the vector never grows past
    // the room reserved for it.
    if (out->size() == static_cast<std::size_t>(count)) return E_INVALIDARGUMENT;
    // The record starts as zeros because memcpy copies no terminator; the bytes after a short id
    // stay zero.
    VY_MIXED_ID r{};
    std::memcpy(r.szID, sp, sn);
    // A copy of this item alone, because strtoul needs a terminated text. It skips leading blanks
    // and stops at the first other character: " 42x" gives 42, and an item without digits gives 0.
    const std::string number(fp, fn);
    r.ulID = static_cast<std::uint32_t>(std::strtoul(number.c_str(), nullptr, 10));
    out->push_back(r);
    // Each cursor steps over its own ';', so items pair by position even when their lengths
    // differ.
    sp = se + 1;
    fp = fe + 1;
  }
  // More pairs were refused in the loop, so a difference here means fewer pairs than announced.
  return out->size() == static_cast<std::size_t>(count) ? 0L : static_cast<long>(E_INVALIDARGUMENT);
}

// The rows visible under one mark. The filter stays set on the record set afterwards, so read
// nothing else from it without setting the filter again.
long Count(QZXML::CXMLResultSetImpl& rs, long mask) {
  rs.SetFilter(mask);
  return rs.GetRowCount();
}

}  // namespace

// ---- authorities ---------------------------------------------------------------------

long CQZSessionTCP::GetAuthority(const char* szSessionInfoXML, const char* szFolderServerID, long lFolderID,
                                 long* plAuthority) {
  // Declared outside the body because Framed fills it from the session text first and runs the
  // body only when that succeeded; the body reads it by reference.
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    // Checked inside the body, so a bad session text is reported before a missing result pointer.
    // The operations with a table of checks test their pointers before the session is parsed.
    if (const long failed = FirstFailed({{plAuthority, Must::kSet, "plAuthority", E_INVALIDARGUMENT}})) return failed;
    unsigned long auth = 0;
    const long r = static_cast<long>(
        SAGetUserAuthInFolder(s.ip, s.uport(), s.key, s.user, szFolderServerID, U(lFolderID), &auth));
    // The caller's variable is written only on success and keeps its value on a failure.
    if (r == 0) *plAuthority = static_cast<long>(auth);
    return r;
  });
  // Logs only a nonzero code and returns it unchanged. The session text goes through Hidden, which
  // prints just "NOT NULL" or "NULL", because it holds the session key.
  return Failed(rc, "GetAuthority(%s, %s, %d)", Hidden(szSessionInfoXML), Nil(szFolderServerID), I(lFolderID));
}

long CQZSessionTCP::GetAuthorities(const char* szSessionInfoXML, const char* szFolderServerIDs,
                                   const char* szFolderIDs, long lFolderIDCount, char** pszAuthXMLFilePath) {
  Session s;
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {pszAuthXMLFilePath, Must::kSet, "pszAuthXMLFilePath", E_INVALIDARGUMENT}};
  const long rc = Framed(checks, szSessionInfoXML, &s, [&]() -> long {
    std::vector<VY_MIXED_ID> refs;
    // The lists are read before the server call, so a malformed list or a wrong count costs no
    // connection.
    long r = FolderRefs(szFolderServerIDs, szFolderIDs, lFolderIDCount, &refs);
    if (r != 0) return r;
    char file[kPathBuffer] = {};
    r = static_cast<long>(SAGetMultipleUserAuthInFolder(s.ip, s.uport(), s.key, s.user, s.server, refs.data(),
                                                        static_cast<unsigned long>(refs.size()), file));
    if (r != 0) return r;
    // The caller receives a newly allocated path and the file itself stays on disk. If the copy
    // cannot be allocated, HandFile deletes the file, since nobody would know its path.
    return HandFile(file, kPathBuffer, pszAuthXMLFilePath);
  });
  return Failed(rc, "GetAuthorities(%s, %d)", Hidden(szSessionInfoXML), I(lFolderIDCount));
}

// ---- participants of a running activity --------------------------------------------------

long CQZSessionTCP::UpdateParticipants(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                       long lActivitySequence, long lCompleteOption, long lRouteBackOption,
                                       const char* szParticipantXML) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    // Lives inside the body, so the file exists until the server call has returned and is deleted
    // on a return as well as on an exception.
    TempFile temp;
    const long r = static_cast<long>(temp.Save(szParticipantXML));
    if (r != 0) return r;
    return static_cast<long>(SAUpdateParticipant(s.ip, s.uport(), s.key, s.user, szProcessServerID, U(lProcessID),
                                                 U(lActivitySequence), U(lCompleteOption), U(lRouteBackOption),
                                                 temp.path()));
  });
  return Failed(rc, "UpdateParticipants(%s, %s, %d, %d, %d, %d, %s)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                I(lProcessID), I(lActivitySequence), I(lCompleteOption), I(lRouteBackOption), Nil(szParticipantXML));
}

long CQZSessionTCP::SetParticipants(const char* szSessionInfoXML, const char* szProcessServerID, long lProcessID,
                                    long lActivitySequence, const char* szParticipantXML) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    TempFile temp;
    const long r = static_cast<long>(temp.Save(szParticipantXML));
    if (r != 0) return r;
    unsigned long count = 0;
    // The reset hands back a list of sequence numbers that this operation has no output for.
    unsigned long* seqs = nullptr;
    const long sent = static_cast<long>(SAResetParticipant(s.ip, s.uport(), s.key, s.user, szProcessServerID,
                                                           U(lProcessID), U(lActivitySequence), temp.path(), &count,
                                                           &seqs));
    // Released before the code is looked at, so the list is freed on a failure as well; the result
    // is kept in a local for that reason.
    VyFree(seqs);
    return sent;
  });
  return Failed(rc, "SetParticipants(%s, %s, %d, %d, %s)", Hidden(szSessionInfoXML), Nil(szProcessServerID),
                I(lProcessID), I(lActivitySequence), Nil(szParticipantXML));
}

// ---- user signs ---------------------------------------------------------------------------

long CQZSessionTCP::UpdateUserSigns(const char* szSessionInfoXML, const char* szXMLRecordSet, long lSignID,
                                    const char* szSignImageFilePath) {
  Session s;
  const long rc = Framed(szSessionInfoXML, &s, [&]() -> long {
    // No record set at all deletes the sign; an empty text is no record
    // set (it would be read as a file name) and is refused.
    if (szXMLRecordSet == nullptr)
      return static_cast<long>(SADeleteUserSignFile(s.ip, s.uport(), s.key, s.user, s.server, U(lSignID)));
    if (const long failed =
            FirstFailed({{[&] { return szXMLRecordSet[0] == '\0'; }, "szXMLRecordSet = empty\n", E_INVALIDARGUMENT}}))
      return failed;
    auto rs = std::make_unique<QZXML::CXMLResultSetImpl>();
    rs->ParseMemory(szXMLRecordSet);
    // Taken separately because the combination decides the command: only deleted rows delete, only
    // added rows add, only modified rows modify.
    const long added = Count(*rs, kAdded), modified = Count(*rs, kModified), deleted = Count(*rs, kDeleted);
    // The counts are all that is needed; the parsed rows are released before any network call.
    rs.reset();
    // Nothing marked: nothing to do.
    if (added == 0 && modified == 0 && deleted == 0) return 0;
    // Only deleted rows remain possible here. The sign deleted is the one lSignID names; the ids
    // inside the rows are not read.
    if (added == 0 && modified == 0)
      return static_cast<long>(SADeleteUserSignFile(s.ip, s.uport(), s.key, s.user, s.server, U(lSignID)));
    const bool image = Given(szSignImageFilePath);
    // At least one of added and modified is above 0 by now, so equal tests mean both are. One
    // modified row with one deleted row is refused too, as is an added row without an image; a
    // modified row may come without one.
    if (const long failed =
            FirstFailed({{[&] { return (added > 0) == (modified > 0) || deleted > 0 || (added > 0 && !image); },
                          "the sign rows mix their marks, or an added sign has no image\n", E_INVALIDARGUMENT}}))
      return failed;
    // Created only after the marks are accepted, so a refused record set never reaches the disk.
    TempFile temp;
    const long r = static_cast<long>(temp.Save(szXMLRecordSet));
    if (r != 0) return r;
    if (added > 0) {
      // Receives the new sign's id, which is not passed on to the caller.
      unsigned long id = 0;
      return static_cast<long>(
          SAAddUserSignFile(s.ip, s.uport(), s.key, s.user, temp.path(), szSignImageFilePath, &id));
    }
    // Null instead of an empty path tells the call that no image comes with the change.
    return static_cast<long>(SAModifyUserSignFile(s.ip, s.uport(), s.key, s.user, s.server, U(lSignID), temp.path(),
                                                  image ? szSignImageFilePath : nullptr));
  });
  return Failed(rc, "UpdateUserSigns(%s, %s, %d, %s)", Hidden(szSessionInfoXML), Nil(szXMLRecordSet), I(lSignID),
                Nil(szSignImageFilePath));
}

long CQZSessionTCP::DownloadUserSign(const char* szSessionInfoXML, const char* szSignUserID, long lSignID,
                                     const char* szExtName, char** pszFilePath) {
  Session s;
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {pszFilePath, Must::kSet, "ppszFilePath", E_INVALIDARGUMENT}};
  const long rc = Framed(checks, szSessionInfoXML, &s, [&]() -> long {
    // Zero-filled and of the size HandFile copies with, as in GetAuthorities.
    char file[kPathBuffer] = {};
    const long r = static_cast<long>(SADownloadUserSignFile(s.ip, s.uport(), s.key, s.user, 1, s.uncompress(), s.server,
                                                            U(lSignID), szExtName, file));
    if (r != 0) return r;
    return HandFile(file, kPathBuffer, pszFilePath);
  });
  return Failed(rc, "DownloadUserSign(%s, %s, %d, %s)", Hidden(szSessionInfoXML), Nil(szSignUserID), I(lSignID),
                Nil(szExtName));
}

// ---- relevant data by filter --------------------------------------------------------------

long CQZSessionTCP::GetRelevantDataCollectionMIME(const char* szSessionInfoXML, const char* szFilterXML,
                                                  bool fCompressed, char** ppszFilePath) {
  Session s;
  const Check checks[] = {{szSessionInfoXML, Must::kGiven, "szSessionInfoXML", E_INVALIDSESSIONINFO},
                          {szFilterXML, Must::kGiven, "szFilterXML", E_INVALIDFILTERXML},
                          {ppszFilePath, Must::kSet, "ppszFilePath", E_INVALIDARGUMENT}};
  const long rc = Framed(checks, szSessionInfoXML, &s, [&]() -> long {
    char* p = static_cast<char*>(VyMalloc(kQueryPathBuffer));
    if (p == nullptr) return QZ_INSUFFICIENT_MEMORY;
    // Zeroed before the caller gets it, so that the path reads as an empty text if the query fails
    // before writing one.
    std::memset(p, 0, kQueryPathBuffer);
    *ppszFilePath = p;  // the caller's from now on, empty on a failure
    return static_cast<long>(CSAUtil::GetQueryResultFileByFilter(s.ip, s.uport(), s.key, s.user, kRelevantDataKind,
                                                                 szFilterXML, kRecordSetX, "QZRelData", p));
  });
  return Failed(rc, "GetRelevantDataCollectionMIME(%s, %s, %d)", Hidden(szSessionInfoXML), Nil(szFilterXML),
                fCompressed ? 1 : 0);
}
