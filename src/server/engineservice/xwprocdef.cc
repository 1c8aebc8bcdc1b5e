// Definition commands: register (96140), delete (96142), modify (96143),
// download (96145), move or copy (96147), consistency check (96150),
// publication state (96152) and latest version (96153).
//
// Register and modify carry the files of file-type custom attributes: an
// XML list whose "ID" elements name each file's id, in order, and as many
// files after the definition's own.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/engine/core/qzeng.h"
#include "server/engineservice/eng_frame.h"
#include "server/engineservice/eng_handlers.h"
#include "server/support/qzlog.h"

namespace qzengsvc {
namespace {

// The longest custom-attribute id list a request may carry.
constexpr std::uint32_t kMaxIdListBytes = 65536;

// The ids of the custom-attribute files: the "ID" elements of the list, as
// many as the files announced (1230 when they differ, before any file is
// received). Nothing when no file is announced.
std::uint32_t CustomAttrIds(const std::string& idList, std::uint32_t ulFileCnt, bool bModify,
                            std::vector<std::uint32_t>* ids) {
  ids->clear();
  if (ulFileCnt == 0) return 0;
  if (ulFileCnt > kMaxCompanionFiles) {
    xERR(__FILE__, __LINE__, "ulMDataFileCnt(%lu) over %lu: %d = %s\n", static_cast<unsigned long>(ulFileCnt),
         static_cast<unsigned long>(kMaxCompanionFiles), QZ_OUT_OF_RANGE, "QZ_OUT_OF_RANGE");
    return QZ_OUT_OF_RANGE;
  }
  std::uint32_t rc = IdsOfXML(idList, ids);
  if (rc != 0) return rc;
  const std::size_t count = ids->size();
  if (count != ulFileCnt) {
    xERR(__FILE__, __LINE__, "ulMDataIDCnt(%zu) != ulMDataFileCnt(%lu)\n", count,
         static_cast<unsigned long>(ulFileCnt));
    if (bModify) {
      xERR(__FILE__, __LINE__,
           "File-type custom attributes must be blank when the definition is registered to the component library; "
           "set their files later at design time.\n");
      xERR(__FILE__, __LINE__,
           "A definition modified from the component library resets such values: set them again and save.\n");
    }
    ids->clear();
    return QZ_OUT_OF_RANGE;
  }
  return 0;
}

// The custom-attribute files after the definition's own, one entry each
// with the id of its position.
std::uint32_t RecvCustomAttrFiles(CEngRequest& q, const std::vector<std::uint32_t>& ids,
                                  std::vector<VY_WFILE>* files) {
  for (std::uint32_t fileID : ids) {
    char path[257] = "";
    if (std::uint32_t rc = q.RecvTmp('R', path); rc != 0) return rc;
    files->push_back(FileEntry(eMDataDef_DataFile, fileID, path));
  }
  return 0;
}

// Runs one engine operation that answers nothing but its code.
template <typename Op>
std::uint32_t AnswerPlain(CEngRequest& q, const VY_CONNDATA& id, Op op) {
  return WithEngine(id, 0, [&](CQZEng& eng) {
    std::uint32_t rc = op(eng);
    return q.Answer(rc);
  });
}

}  // namespace

std::uint32_t svRegistProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svRegistProcDef", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  VY_DEFDATA def{};
  std::uint32_t varFlag = 0, rsType = 0, xmlFlag = 0, flowFlag = 0, fileCnt = 0;
  std::string idList;
  std::uint32_t rc = q.FolderServer(def.szFldrSvrID, sizeof def.szFldrSvrID);
  if (rc == 0) rc = q.Items({{"ulFldrID", def.ulFldrID}, {"ulRlvntDataFileFlag", varFlag}, {"ulSendRSType", rsType},
                             {"ulXMLFileFlag", xmlFlag}, {"ulFlowDgrmFileFlag", flowFlag}});
  if (rc == 0) rc = q.LongText("szMDataIDs", &idList, kMaxIdListBytes);
  if (rc == 0) rc = q.Num("ulMDataFileCnt", &fileCnt);
  std::vector<std::uint32_t> ids;
  if (rc == 0) rc = CustomAttrIds(idList, fileCnt, false, &ids);
  // The variable record set comes first when announced; the definition and
  // its flow diagram always follow.
  if (rc == 0 && varFlag != 0) rc = q.RecvTmp('O', def.szRSRlvntDataFile);
  if (rc == 0) rc = q.RecvTmp('R', def.szXMLFile);
  if (rc == 0) rc = q.RecvTmp('R', def.szFlowDgrmFile);
  std::vector<VY_WFILE> files;
  if (rc == 0) rc = RecvCustomAttrFiles(q, ids, &files);
  if (rc != 0) return q.Fail(rc);

  return WithEngine(id, 0, [&](CQZEng& eng) {
    ULONG defID = 0;
    char result[257] = "";
    rc = eng.RegistProcDef(def.szFldrSvrID, def.ulFldrID, def.szXMLFile, def.szFlowDgrmFile, def.szRSRlvntDataFile,
                           static_cast<ULONG>(files.size()), files.empty() ? nullptr : files.data(), &defID,
                           rsType == 'X' ? 'X' : 'R', result);
    q.Track(result);
    std::vector<std::pair<char, std::string>> out;
    if (rc == 0) out.emplace_back('O', result);
    return q.Answer(rc, "UC", [&](CNetMng& n) { n.SendULONG(static_cast<std::uint32_t>(defID)); }, out);
  });
}

std::uint32_t svDeleteProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svDeleteProcDef", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  char fldrSvr[11] = "";
  std::uint32_t fldrID = 0, orgID = 0;
  std::uint32_t rc = q.FolderServer(fldrSvr, sizeof fldrSvr);
  if (rc == 0) rc = q.Items({{"ulFldrID", fldrID}, {"ulOrgProcDefID", orgID}});
  if (rc != 0) return q.Fail(rc);
  return AnswerPlain(q, id, [&](CQZEng& eng) { return eng.DeleteProcDef(fldrSvr, fldrID, orgID); });
}

std::uint32_t svModifyProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svModifyProcDef", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  char fldrSvr[11] = "";
  std::uint32_t fldrID = 0, orgID = 0, xmlFlag = 0, flowFlag = 0, modFlag = 0, fileCnt = 0;
  std::string idList;
  std::uint32_t rc = q.FolderServer(fldrSvr, sizeof fldrSvr);
  if (rc == 0) rc = q.Items({{"ulFldrID", fldrID}, {"ulOrgProcDefID", orgID}, {"ulXMLFileFlag", xmlFlag},
                             {"ulFlowDgrmFileFlag", flowFlag}, {"ulModXMLFileFlag", modFlag}});
  if (rc == 0) rc = q.LongText("szMDataIDs", &idList, kMaxIdListBytes);
  if (rc == 0) rc = q.Num("ulMDataFileCnt", &fileCnt);
  std::vector<std::uint32_t> ids;
  if (rc == 0) rc = CustomAttrIds(idList, fileCnt, true, &ids);
  char xml[257] = "", flow[257] = "", mod[257] = "";
  if (rc == 0) rc = q.RecvTmp('R', xml);
  if (rc == 0) rc = q.RecvTmp('R', flow);
  if (rc == 0) rc = q.RecvTmp('O', mod);
  std::vector<VY_WFILE> files;
  if (rc == 0) rc = RecvCustomAttrFiles(q, ids, &files);
  if (rc != 0) return q.Fail(rc);

  return WithEngine(id, 0, [&](CQZEng& eng) {
    ULONG newID = 0;
    // 1280 (not checked out) and 4030 (held by another) end the reply after
    // the acknowledgement, as every engine failure does.
    rc = eng.ModifyProcDef(fldrSvr, fldrID, orgID, xml, flow, mod, static_cast<ULONG>(files.size()),
                           files.empty() ? nullptr : files.data(), &newID);
    return q.Answer(rc, "U", [&](CNetMng& n) { n.SendULONG(static_cast<std::uint32_t>(newID)); });
  });
}

std::uint32_t svDownloadProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svDownloadProcDef", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t orgID = 0, defID = 0, option = 0;
  char env = '\0';
  std::uint32_t rc = q.Items({{"ulOrgProcDefID", orgID}, {"bEnvironmentType", env}, {"ulProcDefID", defID},
                              {"ulOption", option}});
  if (rc != 0) return q.Fail(rc);
  return WithEngine(id, 0, [&](CQZEng& eng) {
    char xml[257] = "", flow[257] = "";
    rc = eng.DownloadProcDef(orgID, env, defID, option, xml, flow);
    q.Track(xml);
    q.Track(flow);
    std::vector<std::pair<char, std::string>> files;
    if (rc == 0) files = {{'O', xml}, {'R', flow}};
    return q.Answer(rc, "CC", nullptr, files);
  });
}

std::uint32_t svMoveProcDefToOtherFolder(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  return MoveByMode(net, "svMoveProcDefToOtherFolder", ulCommand, szClientIP, &CQZEng::MoveProcDefToOtherFolder);
}

std::uint32_t svCheckConsistencyOfProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svCheckConsistencyOfProcDef", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  char xml[257] = "";
  if (std::uint32_t rc = q.RecvTmp('C', xml); rc != 0) return q.Fail(rc);
  return WithEngine(id, 0, [&](CQZEng& eng) {
    char response[257] = "";
    std::uint32_t rc = eng.CheckConsistencyOfProcDef(xml, response);
    q.Track(response);
    std::vector<std::pair<char, std::string>> files;
    if (rc == 0) files.emplace_back('C', response);
    return q.Answer(rc, "C", nullptr, files);
  });
}

std::uint32_t svSetProcDefPublicationState(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svSetProcDefPublicationState", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t orgID = 0;
  char state = '\0';
  std::uint32_t rc = q.Items({{"ulOrgProcDefID", orgID}, {"bNewPublicationState", state}});
  if (rc != 0) return q.Fail(rc);
  return AnswerPlain(q, id, [&](CQZEng& eng) { return eng.SetProcDefPublicationState(orgID, state); });
}

std::uint32_t svSetLastestProcDef(CNetMng& net, ULONG ulCommand, SERVERINFO*, const char* szClientIP) {
  CEngRequest q(net, "svSetLastestProcDef", ulCommand, szClientIP);
  VY_CONNDATA id{};
  if (std::uint32_t rc = q.Begin(&id); rc != 0) return rc;
  std::uint32_t orgID = 0, defID = 0;
  std::uint32_t rc = q.Items({{"ulOrgProcDefID", orgID}, {"ulProcDefID", defID}});
  if (rc != 0) return q.Fail(rc);
  return AnswerPlain(q, id, [&](CQZEng& eng) { return eng.SetLastestProcDef(orgID, defID); });
}

}  // namespace qzengsvc
