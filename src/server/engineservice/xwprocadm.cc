// Commands on instances that exist: deletion (96105), a new revision of a
// running instance (96107), state changes (96109), export (96111), moves
// between folders (96113), attribute changes (96115), purges (96119) and
// copies (96121).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/core/qzeng.h"
#include "server/engineservice/eng_frame.h"
#include "server/engineservice/eng_handlers.h"
#include "server/engineservice/prjobj_wire.h"
#include "server/support/qzlog.h"

namespace qzengsvc {
namespace {

// Longest XML text (process-id list, data-file ids, purge filter) one
// request may carry.
constexpr std::uint32_t kMaxXMLTextBytes = 4u << 20;

struct VyFreeDeleter {
  void operator()(void* p) const { VyFree(p); }
};

}  // namespace

std::uint32_t svDeleteProc(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svDeleteProc", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, archive = 0, force = 0;
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"ulIsArchive", archive}, {"ulForceDelFlag", force}});
  if (rc != 0) return q.Fail(rc);
  return WithEngine(id, procID, [&](CQZEng& eng) { return q.Answer(eng.DeleteProc(procID, archive, force)); });
}

std::uint32_t svModifyProc(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svModifyProc", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, xmlFlag = 0, flowFlag = 0, modFlag = 0, fileCount = 0;
  std::string procList, idXML;
  std::uint32_t rc = q.Num("ulProcID", &procID);
  // The presence words are only logged: the three files always come.
  if (rc == 0) rc = q.Items({{"ulXMLFileFlag", xmlFlag}, {"ulFlowDgrmFileFlag", flowFlag},
                             {"ulModXMLFileFlag", modFlag}});
  if (rc == 0) rc = q.LongText("pszProcIDListXML", &procList, kMaxXMLTextBytes);
  if (rc == 0) rc = q.LongText("pszMDataIDXML", &idXML, kMaxXMLTextBytes);
  if (rc == 0) rc = q.Num("ulMDataFileCnt", &fileCount);
  // The three files always follow the message, whatever is wrong with
  // the data files after them.
  char xmlFile[257] = "", flowFile[257] = "", modFile[257] = "";
  if (rc == 0) rc = q.RecvTmp('R', xmlFile);
  if (rc == 0) rc = q.RecvTmp('R', flowFile);
  if (rc == 0) rc = q.RecvTmp('O', modFile);
  if (rc == 0) rc = CheckCompanions(1, fileCount, nullptr);
  std::vector<std::uint32_t> ids;
  if (rc == 0 && fileCount != 0) {
    rc = IdsOfXML(idXML, &ids);
    if (rc == 0 && ids.size() != fileCount) {
      xERR(__FILE__, __LINE__, "ulMDataIDCnt(%lu) != ulMDataFileCnt(%lu)\n", static_cast<unsigned long>(ids.size()),
           static_cast<unsigned long>(fileCount));
      rc = QZ_OUT_OF_RANGE;
    }
  }
  // The data files are copied into the store by the engine; the received
  // copies go with the request.
  std::vector<VY_WFILE> files;
  for (std::uint32_t i = 0; rc == 0 && i < fileCount; ++i) {
    char path[257] = "";
    rc = q.RecvTmp('R', path);
    if (rc == 0) files.push_back(FileEntry(eMData_DataFile, ids[i], path));
  }
  if (rc != 0) return q.Fail(rc);
  std::vector<char> listText(procList.begin(), procList.end());
  listText.push_back('\0');
  char errFile[257] = "";
  return WithEngine(id, procID, [&](CQZEng& eng) {
    rc = eng.ModifyProc(procID, xmlFile, flowFile, modFile, procList.empty() ? nullptr : listText.data(),
                        static_cast<ULONG>(files.size()), files.empty() ? nullptr : files.data(), errFile);
    q.Track(errFile);
    const bool hasErrFile = errFile[0] != '\0';
    std::vector<std::pair<char, std::string>> out;
    if (hasErrFile) out.emplace_back('O', errFile);
    return q.Answer(rc, hasErrFile ? "C" : "N", nullptr, out);
  });
}

std::uint32_t svSetProcState(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svSetProcState", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0;
  char state = '\0';
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"bNewProcState", state}});
  if (rc != 0) return q.Fail(rc);
  return WithEngine(id, procID, [&](CQZEng& eng) { return q.Answer(eng.SetProcState(procID, state)); });
}

std::uint32_t svDownloadProc(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svDownloadProc", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, archive = 0, option = 0;
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"ulIsArchive", archive}, {"ulOption", option}});
  if (rc != 0) return q.Fail(rc);
  char xmlFile[257] = "", flowFile[257] = "";
  return WithEngine(id, procID, [&](CQZEng& eng) {
    rc = eng.DownloadProc(procID, archive, option, xmlFile, flowFile);
    q.Track(xmlFile);
    q.Track(flowFile);
    // The document travels compressed, the flow diagram as the engine made it.
    return q.Answer(rc, "CC", nullptr, {{'O', xmlFile}, {'R', flowFile}});
  });
}

std::uint32_t svMoveProcToOtherFolder(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svMoveProcToOtherFolder", ulCommand, szClientIP);
  VY_CONNDATA id{};
  // No server id item: the identity's server id stays empty and the
  // destination names its own.
  if (std::uint32_t rc = q.Begin(&id, false); rc != 0) return rc;
  char type = '\0';
  char fldrSvrID[11] = "";
  std::uint32_t fldrID = 0;
  std::vector<VY_PRJOBJ> items;
  std::uint32_t rc = q.Char("ulType", &type);
  // The destination's server id only selects rows here (no directory is
  // named by it).
  if (rc == 0) rc = q.Text("szFldrSvrID", fldrSvrID, sizeof fldrSvrID);
  if (rc == 0) rc = q.MoveTarget(&fldrID, &items);
  if (rc != 0) return q.Fail(rc);
  CQZEng eng(&id);
  VY_PRJOBJ* moved = nullptr;
  ULONG movedCount = 0;
  rc = eng.MoveProcToOtherFolder(static_cast<unsigned char>(type), fldrSvrID, fldrID,
                                 items.empty() ? nullptr : items.data(), static_cast<ULONG>(items.size()), &moved,
                                 &movedCount);
  std::unique_ptr<VY_PRJOBJ, VyFreeDeleter> owned(moved);
  // A moved record names the instance alone.
  std::vector<VY_PRJOBJ> answer;
  for (ULONG i = 0; moved != nullptr && i < movedCount; ++i) {
    VY_PRJOBJ r{};
    std::memcpy(r.szSvrID, moved[i].szSvrID, sizeof r.szSvrID - 1);
    r.ulItemID = moved[i].ulItemID;
    answer.push_back(r);
  }
  // Some moved and some not: the moved ones are answered with the code.
  rc = q.AnswerAlsoOn(rc, QZ_ERROR_ITEM_MOVE_NOT_SUCCESS, "G", [&](CNetMng& n) {
    SendPrjObjs(n, answer.empty() ? nullptr : answer.data(), static_cast<std::uint32_t>(answer.size()));
  });
  eng.WaitThread();
  return rc;
}

std::uint32_t svModifyProcByRS(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svModifyProcByRS", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0;
  char rsFile[257] = "";
  std::uint32_t rc = q.Num("ulProcID", &procID);
  // The record set goes with the request once the engine has applied it.
  if (rc == 0) rc = q.RecvTmp('O', rsFile);
  if (rc != 0) return q.Fail(rc);
  return WithEngine(id, procID, [&](CQZEng& eng) { return q.Answer(eng.ModifyProcByRS(procID, rsFile)); });
}

std::uint32_t svPurgeFolder(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svPurgeFolder", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::string filter;
  if (std::uint32_t rc = q.LongText("pszFilterXML", &filter, kMaxXMLTextBytes); rc != 0) return q.Fail(rc);
  if (q.Debug()) xDBG(1, __FILE__, __LINE__, "pszFilterXML = [%s]\n", filter.c_str());
  CQZEng eng(&id);
  // Only the instances in folders where the caller may delete are purged;
  // the others stay.
  std::uint32_t rc = q.Answer(eng.PurgeFolder(filter.c_str()));
  eng.WaitThread();
  return rc;
}

std::uint32_t svCopyInstance(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svCopyInstance", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t procID = 0, fileFlag = 0, fileCount = 0;
  std::uint32_t rc = q.Items({{"ulProcID", procID}, {"ulRSRlvntDataFileFlag", fileFlag},
                              {"ulWFileNameCnt", fileCount}});
  // Any flag but 0 announces the record set and its data files.
  char rsFile[257] = "";
  std::vector<VY_WFILENAME> names;
  if (rc == 0 && fileFlag != 0) {
    rc = CheckCompanions(1, fileCount, nullptr);
    if (rc == 0) rc = q.RecvTmp('O', rsFile);
    for (std::uint32_t i = 0; rc == 0 && i < fileCount; ++i) {
      char path[257] = "";
      rc = q.RecvTmp('R', path);
      if (rc == 0) names.push_back(NameEntry(path));
    }
  }
  if (rc != 0) return q.Fail(rc);
  return WithEngine(id, 0, [&](CQZEng& eng) {
    ULONG newID = 0;
    rc = eng.CopyInstance(procID, rsFile, static_cast<ULONG>(names.size()), names.empty() ? nullptr : names.data(),
                          &newID);
    return q.Answer(rc, "U", [&](CNetMng& n) { n.SendULONG(static_cast<std::uint32_t>(newID)); });
  });
}

}  // namespace qzengsvc
