// Variable commands: the variables of one instance (96240, 96242, 96244)
// and the global variables (96246-96254).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/core/qzeng.h"
#include "server/engineservice/eng_frame.h"
#include "server/engineservice/eng_handlers.h"
#include "server/support/qzlog.h"

namespace qzengsvc {
namespace {

// Field widths of the request texts: a longer text is refused with 1225.
constexpr std::size_t kNameField = 101;
constexpr std::size_t kIndexField = 256;
constexpr std::size_t kScopeField = 256;
// A variable's value: 6000 characters.
constexpr std::size_t kValueField = 6001;

struct VyFreeDeleter {
  void operator()(void* p) const { VyFree(p); }
};

bool FileExists(const char* szPath) {
  struct stat st {};
  return szPath[0] != '\0' && stat(szPath, &st) == 0 && S_ISREG(st.st_mode);
}

// The record set ('O') and ulCount data files ('R') of a change request,
// each into a new temporary file removed when the request ends.
std::uint32_t RecvChangeFiles(CEngRequest& q, std::uint32_t ulCount, char* szRSFile, std::vector<VY_WFILENAME>* names) {
  std::uint32_t rc = CheckCompanions(1, ulCount, nullptr);
  if (rc == 0) rc = q.RecvTmp('O', szRSFile);
  for (std::uint32_t i = 0; rc == 0 && i < ulCount; ++i) {
    char path[257] = "";
    rc = q.RecvTmp('R', path);
    if (rc == 0) names->push_back(NameEntry(path));
  }
  return rc;
}

// The reply of a value read: "US", the type letter and the value.
std::uint32_t AnswerValue(CEngRequest& q, std::uint32_t rc, char type, const char* szValue) {
  return q.Answer(rc, "US", [&](CNetMng& n) {
    n.SendULONG(static_cast<unsigned char>(type));
    n.SendLPSBYTE(szValue);
  });
}

// The reply of a data-file read: "UC", 1 and the copy after the message,
// or "U" and 0 when no copy was made. The copy is removed afterwards.
std::uint32_t AnswerDataFile(CEngRequest& q, std::uint32_t rc, const char* szCopy) {
  q.Track(szCopy);
  const bool has = rc == 0 && FileExists(szCopy);
  std::vector<std::pair<char, std::string>> files;
  if (has) files.emplace_back('R', szCopy);
  return q.Answer(rc, has ? "UC" : "U", [&](CNetMng& n) { n.SendULONG(has ? 1 : 0); }, files);
}

std::uint32_t GetRlvntData(CNetMng& net, ULONG ulCommand, const char* szClientIP, bool bFile) {
  CEngRequest q(net, bFile ? "svGetRlvntDataFile" : "svGetRlvntDataValue", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0;
  char name[kNameField] = "", index[kIndexField] = "", scopeText[kScopeField] = "";
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"szRlvntDataName", name}, {"szIndex", index},
                              {"szScope", scopeText}});
  if (rc != 0) return q.Fail(rc);
  // The scope is one letter; none means the instance's own variable.
  char scope = scopeText[0] != '\0' ? scopeText[0] : 'I';
  char type = '\0';
  std::vector<char> value(kValueField, '\0');
  char copy[257] = "";
  return WithEngine(id, 0, [&](CQZEng& eng) {
    rc = eng.GetRlvntDataValue(procID, name, index, &scope, &type, value.data(), bFile ? copy : nullptr);
    return bFile ? AnswerDataFile(q, rc, copy) : AnswerValue(q, rc, type, value.data());
  });
}

std::uint32_t GetGRlvntData(CNetMng& net, ULONG ulCommand, const char* szClientIP, bool bFile) {
  CEngRequest q(net, bFile ? "svGetGRlvntDataFile" : "svGetGRlvntDataValue", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  char name[kNameField] = "", index[kIndexField] = "";
  std::uint32_t rc = q.Items({{"szGRlvntDataName", name}, {"szIndex", index}});
  if (rc != 0) return q.Fail(rc);
  char type = '\0';
  std::vector<char> value(kValueField, '\0');
  char copy[257] = "";
  return WithEngine(id, 0, [&](CQZEng& eng) {
    rc = eng.GetGRlvntDataValue(name, index, &type, value.data(), bFile ? copy : nullptr);
    return bFile ? AnswerDataFile(q, rc, copy) : AnswerValue(q, rc, type, value.data());
  });
}

// The request of the two variable-change commands: the process, the
// data-file count, then the record set and the data files. The record-set
// flag clients put last in the message is left unread: the record set
// always follows.
std::uint32_t RecvChangeRequest(CEngRequest& q, std::uint32_t* procID, char* rsFile,
                                std::vector<VY_WFILENAME>* names) {
  std::uint32_t fileCount = 0;
  std::uint32_t rc = q.Num("ulProcID", procID);
  if (rc == 0) rc = q.Num("ulWFileNameCnt", &fileCount);
  if (rc == 0) rc = RecvChangeFiles(q, fileCount, rsFile, names);
  return rc;
}

}  // namespace

std::uint32_t svModifyRlvntData(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svModifyRlvntData", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0;
  char rsFile[257] = "";
  std::vector<VY_WFILENAME> names;
  if (std::uint32_t rc = RecvChangeRequest(q, &procID, rsFile, &names); rc != 0) return q.Fail(rc);
  CQZEng eng(&id);
  ULONG* list = nullptr;
  ULONG count = 0;
  std::uint32_t rc = eng.ModifyRlvntData(procID, rsFile, static_cast<ULONG>(names.size()),
                                         names.empty() ? nullptr : names.data(), &list, &count);
  std::unique_ptr<ULONG, VyFreeDeleter> owned(list);
  std::vector<std::uint32_t> seqs;
  for (ULONG i = 0; list != nullptr && i < count; ++i) seqs.push_back(static_cast<std::uint32_t>(list[i]));
  rc = q.Answer(rc, "A", [&](CNetMng& n) {
    n.SendLPULONG(static_cast<std::uint32_t>(seqs.size()), seqs.empty() ? nullptr : seqs.data());
  });
  eng.WaitThread();
  return rc;
}

std::uint32_t svGetRlvntDataValue(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  return GetRlvntData(net, ulCommand, szClientIP, false);
}

std::uint32_t svGetRlvntDataFile(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  return GetRlvntData(net, ulCommand, szClientIP, true);
}

std::uint32_t svModifyGRlvntData(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svModifyGRlvntData", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0;
  char rsFile[257] = "";
  std::vector<VY_WFILENAME> names;
  if (std::uint32_t rc = RecvChangeRequest(q, &procID, rsFile, &names); rc != 0) return q.Fail(rc);
  return WithEngine(id, 0, [&](CQZEng& eng) {
    // The engine answers in a result file whose path replaces the request's.
    std::uint32_t rc =
        eng.ModifyGRlvntData(procID, rsFile, static_cast<ULONG>(names.size()), names.empty() ? nullptr : names.data());
    q.Track(rsFile);
    std::vector<std::pair<char, std::string>> files;
    if (rc == 0) files.emplace_back('R', rsFile);
    return q.Answer(rc, "C", nullptr, files);
  });
}

std::uint32_t svGetGRlvntDataValue(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  return GetGRlvntData(net, ulCommand, szClientIP, false);
}

std::uint32_t svGetGRlvntDataFile(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  return GetGRlvntData(net, ulCommand, szClientIP, true);
}

std::uint32_t svGetGRlvntDataHistory(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svGetGRlvntDataHistory", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  char name[kNameField] = "", index[kIndexField] = "";
  std::uint32_t rc = q.Items({{"szGRlvntDataName", name}, {"szIndex", index}});
  if (rc != 0) return q.Fail(rc);
  char history[257] = "";
  return WithEngine(id, 0, [&](CQZEng& eng) {
    rc = eng.GetGRlvntDataHistory(name, index, history);
    q.Track(history);
    // An unknown name gives no file: "C" would announce a file that never
    // comes, so the read is answered as the value read answers it.
    if (rc == 0 && !FileExists(history)) {
      xERR(__FILE__, __LINE__, "no global variable [%s]: %d = %s\n", name, QZ_ERROR_NOT_FOUND_RLVNTDATA,
           "QZ_ERROR_NOT_FOUND_RLVNTDATA");
      rc = QZ_ERROR_NOT_FOUND_RLVNTDATA;
    }
    std::vector<std::pair<char, std::string>> files;
    if (rc == 0) files.emplace_back('R', history);
    return q.Answer(rc, "C", nullptr, files);
  });
}

std::uint32_t svMoveGRlvntData(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  return MoveByMode(net, "svMoveGRlvntData", ulCommand, szClientIP, &CQZEng::MoveGRlvntDataToOtherFolder);
}

}  // namespace qzengsvc
