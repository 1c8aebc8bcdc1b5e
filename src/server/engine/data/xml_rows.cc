// The definition XML and record sets: row elements read into record sets
// and the database (with the rows' info files), and stored documents
// refreshed from database rows (attributes, info files, list containers).
#include <strings.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLString.hpp>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzutf8.h"
#include "server/dbo/db_field.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/emisc.h"
#include "server/engine/core/eng_log.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/core/table_map.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/data/xml_codec_util.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/settings.h"

using namespace qzeng::data;

namespace {

// Where the info file (FileData1) of a row element goes.
struct InfoFileKind {
  UWORD uwDB_ID;
  const char* szKey;        // key column of the row
  int ewfType;              // kind, first number the definition or instance id
  int ewfRevisionType;      // kind with a revision id (its first number); 0: none
};

constexpr InfoFileKind kInfoFiles[] = {
    {305, "ActDefSeq", eActDef_InfoFile, 0},
    {340, "MapID", ePrtcpDef_ScriptFile, 0},
    {325, "CondDefSeq", eCondDef_ScriptFile, 0},
    {700, "EventDefSeq", eEventDef_InfoFile, 0},
    {405, "ActSeq", eAct_InfoFile, eAct_InfoRevisionFile},
    {440, "MapID", ePrtcp_ScriptFile, ePrtcp_ScriptRevisionFile},
    {425, "CondSeq", eCond_ScriptFile, eCond_ScriptRevisionFile},
    {705, "EventSeq", eEvent_InfoFile, eEvent_InfoRevisionFile},
};

const InfoFileKind* InfoFileOf(UWORD uwDB_ID) {
  for (const InfoFileKind& k : kInfoFiles) {
    if (k.uwDB_ID == uwDB_ID) return &k;
  }
  return nullptr;
}

// The stored file of a deleted row, removed after the commit.
struct DeletedRowFile {
  UWORD uwDB_ID;
  const char* szKey;
  int ewfType;
};

constexpr DeletedRowFile kDeletedRowFiles[] = {
    {305, "ActDefSeq", eActDef_InfoFile},    {325, "CondDefSeq", eCondDef_ScriptFile},
    {340, "MapID", ePrtcpDef_ScriptFile},    {355, "MDataDefSeq", eMDataDef_DataFile},
    {405, "ActSeq", eAct_InfoRevisionFile},  {425, "CondSeq", eCond_ScriptFile},
    {440, "MapID", ePrtcp_ScriptFile},       {605, "MDataSeq", eMData_DataFile},
};

// Row elements refreshed in place, by table code, with their key attributes.
struct RefreshedRows {
  UWORD uwDB_ID;
  const char* szElement;
  const char* szKey1;
  const char* szKey2;  // null: one key
};

constexpr RefreshedRows kRefreshedRows[] = {
    {305, "ActDef", "ActDefSeq", nullptr},
    {405, "ActDef", "ActDefSeq", nullptr},
    {315, "ProcAppDef", "ProcAppDefSeq", nullptr},
    {415, "ProcAppDef", "ProcAppDefSeq", nullptr},
    {320, "ActAppDef", "ActDefSeq", "ActAppDefSeq"},
    {420, "ActAppDef", "ActDefSeq", "ActAppDefSeq"},
    {340, "PrtcpDef", "ActDefSeq", "PrtcpDefSeq"},
    {440, "PrtcpDef", "ActDefSeq", "PrtcpDefSeq"},
    {345, "ParamDef", "ActDefSeq", "ParamDefSeq"},
    {445, "ParamDef", "ActDefSeq", "ParamDefSeq"},
    {350, "RlvntDataDef", "RlvntDataDefSeq", nullptr},
    {450, "RlvntDataDef", "RlvntDataDefSeq", nullptr},
    {355, "MDataDef", "MDataDefSeq", "MDItemSeq"},
    {360, "CPDef", "CPDefSeq", nullptr},
    {820, "CPDef", "CPDefSeq", nullptr},
    {700, "EventDef", "EventDefSeq", nullptr},
    {705, "EventDef", "EventDefSeq", nullptr},
    {800, "ActLoopDef", "ActDefSeq", nullptr},
    {805, "ActLoopDef", "ActDefSeq", nullptr},
};

// List containers rebuilt from rows, by table code.
struct ListedRows {
  UWORD uwDB_ID;
  const char* szElement;
  const char* szParent;
  const char* szParentKey;  // null: one container under the first ProcDef
};

constexpr ListedRows kListedRows[] = {
    {315, "ProcAppDef", "ProcDef", nullptr},       {415, "ProcAppDef", "ProcDef", nullptr},
    {320, "ActAppDef", "ActDef", "ActDefSeq"},     {420, "ActAppDef", "ActDef", "ActDefSeq"},
    {340, "PrtcpDef", "ProcDef", nullptr},         {440, "PrtcpDef", "ProcDef", nullptr},
    {345, "ParamDef", "ProcDef", nullptr},         {445, "ParamDef", "ProcDef", nullptr},
    {350, "RlvntDataDef", "ProcDef", nullptr},     {450, "RlvntDataDef", "ProcDef", nullptr},
    {355, "MDataDef", "ProcDef", nullptr},         {605, "MDataDef", "ProcDef", nullptr},
    {360, "CPDef", "ProcDef", nullptr},            {820, "CPDef", "ProcDef", nullptr},
    {480, "RespGrpDef", "ProcDef", nullptr},       {490, "RespGrpDef", "ProcDef", nullptr},
    {700, "EventDef", "ProcDef", nullptr},         {705, "EventDef", "ProcDef", nullptr},
    {800, "ActLoopDef", "ProcDef", nullptr},       {805, "ActLoopDef", "ProcDef", nullptr},
    {485, "RespDef", "RespGrpDef", "RespGrpDefSeq"}, {495, "RespDef", "RespGrpDef", "RespGrpDefSeq"},
};

bool IsResponseTable(UWORD uwDB_ID) {
  return uwDB_ID == 480 || uwDB_ID == 485 || uwDB_ID == 490 || uwDB_ID == 495;
}

// Values of these columns have their "<BR>" turned into line breaks.
bool TakesLineBreaks(const char* szName) {
  if (SameText(szName, "Dscpt") || SameText(szName, "AbsMsg")) return true;
  if (SameText(szName, "AlertMsg")) return SameText(GetContentType(), "text/plain");
  return false;
}

// The current row's column as text; false for NULL.
bool ColumnText(CDField* field, std::string* pValue) {
  const char* v = field->GetValue();
  if (v == nullptr) return false;
  pValue->assign(v);
  return true;
}

// The key value of an element for matching: at most 10 characters.
std::string KeyValue(const xercesc::DOMElement* element, const char* szKey) {
  std::string value;
  GetAttribute(element, szKey, &value);
  if (value.size() > 10) value.resize(10);
  return value;
}

// Sets the element's attributes from the current row's non-NULL columns,
// each under its spelling of the table's attribute list.
std::uint32_t WriteRowAttributes(UWORD uwDB_ID, CDRecordSet* rs, xercesc::DOMElement* element) {
  CDFields* fields = rs->GetFields();
  const unsigned long count = fields != nullptr ? fields->GetItemCount() : 0;
  for (unsigned long i = 0; i < count; ++i) {
    CDField* field = fields->GetItemByIndex(i);
    const char* name = field->GetName();
    std::uint32_t rc = uConvertFieldNameForXMLSync(uwDB_ID, &name);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "uConvertFieldNameForXMLSync(%u, %s) = %d\n", static_cast<unsigned>(uwDB_ID),
           field->GetName(), static_cast<int>(rc));
      return rc;
    }
    std::string value;
    if (!ColumnText(field, &value)) continue;  // a NULL keeps the attribute as it was
    rc = SetAttribute(element, name, value.c_str());
    if (rc != 0) return rc;
  }
  return 0;
}

// Sets an attribute from a UTF-8 text.
std::uint32_t SetAttributeUTF8(xercesc::DOMElement* element, const char* szName, const char* szUTF8) {
  UWORD* wide = nullptr;
  if (UTF8ToUni(szUTF8 != nullptr ? szUTF8 : "", &wide) != 0 || wide == nullptr) {
    return LogCode(__FILE__, __LINE__, QZ_INSUFFICIENT_MEMORY);
  }
  CWide name(szName);
  std::uint32_t rc = 0;
  try {
    element->setAttribute(name.Get(), reinterpret_cast<const XMLCh*>(wide));
  } catch (...) {
    rc = LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  }
  VyFree(wide);
  return rc;
}

// The text of a stored gzip file (an empty file gives an empty text).
std::uint32_t ReadStoredText(const char* szPath, std::string* pText) {
  char tmp[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t rc = qxGetTmpFileName(tmp);
  if (rc != 0) return rc;
  rc = file_uncompress(szPath, tmp);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "file_uncompress(%s) = %d\n", szPath, static_cast<int>(rc));
    uUnlink(tmp);
    return rc;
  }
  char* data = nullptr;
  ULONG len = 0;
  rc = uReadFileData(tmp, &data, &len);
  uUnlink(tmp);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "uReadFileData(%s) = %d\n", tmp, static_cast<int>(rc));
    return rc;
  }
  pText->assign(data != nullptr ? data : "", data != nullptr ? len : 0);
  VyFree(data);
  return 0;
}

// The table's rows, the deleted ones too, one after the other.
template <class F>
std::uint32_t ForEveryRow(CEData* lpcEData, F&& each) {
  CDRecordSet* rs = lpcEData->GetDRecordSet();
  if (rs == nullptr) return 0;
  const int mode = rs->GetNavigateMode();
  rs->SetNavigateMode(0);
  std::uint32_t rc = 0;
  if (rs->GetRecordCount() > 0) {
    rc = rs->MoveFirst();
    while (rc == 0 && !rs->GetEOF()) {
      rc = each(rs);
      if (rc == 0) rc = rs->MoveNext();
    }
    if (rc == QZ_DB_NO_RECORD) rc = 0;
  }
  rs->SetNavigateMode(mode);
  return rc;
}

// Puts this server's id and the id into every row (rows keep their edit
// status). A row to be changed or deleted is found in the database by its
// key as written here: while the keys are set it is marked as an added row,
// so that the record set does not keep its keys as they were before.
std::uint32_t SetRowKeys(CEData* lpcEData, const char* szSvrID, const char* szFieldName, ULONG ulid) {
  const CN2S id(ulid);
  return ForEveryRow(lpcEData, [&](CDRecordSet* rs) {
    const QgEditModeEnum status = rs->GetCurrentStatus();
    const bool stored = status == qgEditUpdate || status == qgEditDelete;
    std::uint32_t rc = stored ? rs->SetCurrentStatus(qgEditAdd) : 0;
    if (rc == 0) rc = lpcEData->FillData("SvrID", szSvrID, 1);
    if (rc == 0 && szFieldName != nullptr && szFieldName[0] != '\0') rc = lpcEData->FillData(szFieldName, id.GetStr(), 1);
    if (rc == 0 && stored) {
      rc = rs->SetCurrentStatus(qgEditNone);
      if (rc == 0) rc = rs->SetCurrentStatus(status);
    }
    return rc;
  });
}

// A blank record set of the table filled with the document's rows of it:
// 0 (*lpbNoRows when the document has none) or the failing step's code
// (logged).
std::uint32_t FillBlankRows(CEXMLFc* codec, CEMisc* lpcEMisc, UWORD uwDB_ID, ULONG ulid, ULONG ulRevisionID,
                            const char* table, CEData* data, bool* lpbNoRows) {
  std::uint32_t rc = data->CreateBlankRSet();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CEData(%s)::CreateBlankRSet() = %d\n", table, static_cast<int>(rc));
    return rc;
  }
  rc = codec->FillDataToRS(lpcEMisc, uwDB_ID, ulid, ulRevisionID, data);
  if (rc == QZ_ERROR_NO_DATA) {
    *lpbNoRows = true;
    return 0;
  }
  if (rc != 0) xERR(__FILE__, __LINE__, "FillDataToRS(%s) = %d\n", table, static_cast<int>(rc));
  return rc;
}

// The rows belong to this server and the given definition or instance,
// whatever the document says; then they are written. 0 or the failing
// step's code (logged).
std::uint32_t KeyAndWriteRows(CEMisc* lpcEMisc, const char* table, const char* szFieldName, ULONG ulid, CEData* data) {
  std::uint32_t rc = SetRowKeys(data, lpcEMisc->GetSvrID(), szFieldName, ulid);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "%s: the keys of the rows = %d\n", table, static_cast<int>(rc));
    return rc;
  }
  rc = data->DBSync(1);
  if (rc != 0) xERR(__FILE__, __LINE__, "CEData(%s)::DBSync() = %d\n", table, static_cast<int>(rc));
  return rc;
}

// Takes a table's rows out of the document before they are written again:
// every row element and every container of the table, wherever it stands
// (the readers take row elements anywhere, so one left outside the new
// container would be read twice). What such an element holds of other
// tables moves up into its place, so that no other row goes with it. Where
// an element held a container of the table, a marker node stands in the
// place of the first one, kept in *pPlaces by that element, so that the new
// container stands where the old one stood. 0, or 1 when the XML library
// refuses a change.
int RemoveTableRows(xercesc::DOMDocument* doc, const char* szRow, const char* szList,
                    std::vector<std::pair<xercesc::DOMNode*, xercesc::DOMNode*>>* pPlaces) {
  try {
    CWide row(szRow), list(szList);
    auto ofTable = [&](const xercesc::DOMNode* node) {
      return node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE &&
             (xercesc::XMLString::equals(node->getNodeName(), row.Get()) ||
              xercesc::XMLString::equals(node->getNodeName(), list.Get()));
    };
    std::vector<xercesc::DOMElement*> removed = ElementsByName(doc, szList);
    for (xercesc::DOMElement* container : removed) {
      xercesc::DOMNode* parent = container->getParentNode();
      if (parent == nullptr || parent->getNodeType() != xercesc::DOMNode::ELEMENT_NODE || ofTable(parent)) continue;
      bool placed = false;
      for (const auto& place : *pPlaces) placed = placed || place.first == parent;
      if (!placed) pPlaces->emplace_back(parent, parent->insertBefore(doc->createComment(list.Get()), container));
    }
    const std::vector<xercesc::DOMElement*> rows = ElementsByName(doc, szRow);
    removed.insert(removed.end(), rows.begin(), rows.end());
    for (xercesc::DOMElement* element : removed) {
      xercesc::DOMNode* parent = element->getParentNode();
      if (parent == nullptr) continue;
      for (xercesc::DOMElement* child : ChildElements(element)) parent->insertBefore(element->removeChild(child), element);
      parent->removeChild(element)->release();
    }
  } catch (...) {
    return 1;
  }
  return 0;
}

}  // namespace

// ---- reading rows ------------------------------------------------------------

std::uint32_t CEXMLFc::FillDataToRS(CEMisc* lpcEMisc, UWORD uwDB_ID, ULONG ulid, ULONG ulRevisionID,
                                    CEData* lpcEData) {
  const char* table = nullptr;
  if (uGetTableName(uwDB_ID, &table) != 0) {
    xERR(__FILE__, __LINE__, "uwDB_ID => [%u]\n", static_cast<unsigned>(uwDB_ID));
    return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_CASE_TAG);
  }
  if (lpcEData == nullptr || lpcEData->GetDRecordSet() == nullptr) return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_PARAM);
  const std::vector<xercesc::DOMElement*> rows = ElementsByName(GetDocument(), table);
  if (rows.empty()) {
    if (fDebug) xDBG(1, __FILE__, __LINE__, "No %s element\n", table);
    return QZ_ERROR_NO_DATA;
  }
  for (xercesc::DOMElement* row : rows) {
    const std::uint32_t rc = GetFieldDataFromNode(row, lpcEMisc, uwDB_ID, ulid, ulRevisionID, lpcEData);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "GetFieldDataFromNode(%s) = %d\n", table, static_cast<int>(rc));
      return rc;
    }
  }
  return 0;
}

std::uint32_t CEXMLFc::GetFieldDataFromNode(xercesc::DOMNode* pdNode, CEMisc* lpcEMisc, UWORD uwDB_ID, ULONG ulid,
                                            ULONG ulRevisionID, CEData* lpcEData) {
  if (pdNode == nullptr || pdNode->getNodeType() != xercesc::DOMNode::ELEMENT_NODE || lpcEData == nullptr ||
      lpcEData->GetDRecordSet() == nullptr) {
    return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_PARAM);
  }
  auto* element = static_cast<xercesc::DOMElement*>(pdNode);
  CDRecordSet* rs = lpcEData->GetDRecordSet();
  const bool isActLoop = uwDB_ID == 805;
  const bool keepsInfoFile = InfoFileOf(uwDB_ID) != nullptr;
  char recDirty = '\0';
  bool hasRow = false;
  bool hasInfo = false;
  std::string info;
  std::uint32_t rc = 0;

  if (isActLoop) {
    // An ActLoop element changes the row of its activity; one whose
    // activity has no row yet becomes a new row (never whatever row
    // happens to be current), one that names no activity is refused.
    std::string actSeq;
    if (!GetAttribute(element, "ActSeq", &actSeq)) {
      xERR(__FILE__, __LINE__, "An ActLoop element without ActSeq\n");
      return LogCode(__FILE__, __LINE__, QZ_INVALID_VALUE);
    }
    rc = rs->GetRecordCount() > 0 ? lpcEData->SearchRecord("ActSeq", actSeq.c_str(), nullptr)
                                  : QZ_ERROR_RECORD_NOT_FOUND;
    if (rc == QZ_ERROR_RECORD_NOT_FOUND) rc = rs->AddNew();
    if (rc != 0) return LogCode(__FILE__, __LINE__, rc);
    hasRow = true;
  }

  xercesc::DOMNamedNodeMap* attrs = element->getAttributes();
  const XMLSize_t count = attrs != nullptr ? attrs->getLength() : 0;
  for (XMLSize_t i = 0; i < count; ++i) {
    const xercesc::DOMNode* attr = attrs->item(i);
    std::string name, value;
    if ((rc = ToNarrow(attr->getNodeName(), &name)) != 0 || (rc = ToNarrow(attr->getNodeValue(), &value)) != 0) {
      return rc;
    }
    if (SameText(name.c_str(), "RecDirty")) {
      recDirty = value.empty() ? '\0' : value[0];
      continue;
    }
    if (SameText(name.c_str(), "FileData1")) {
      if (keepsInfoFile) {
        info = value;
        hasInfo = true;
      }
      continue;
    }
    if (!hasRow) {
      rc = rs->AddNew();
      if (rc != 0) return LogCode(__FILE__, __LINE__, rc);
      hasRow = true;
    }
    std::vector<char> text(value.begin(), value.end());
    text.push_back('\0');
    if (TakesLineBreaks(name.c_str())) uConvertBRtoReturn(text.data());
    if (isActLoop) {
      rc = lpcEData->ModRecordByCurPos(0, name.c_str(), text.data(), nullptr);
      if (rc != 0) {
        xERR(__FILE__, __LINE__, "ActLoop attribute [%s]: %d\n", name.c_str(), static_cast<int>(rc));
        return rc;
      }
    } else {
      rc = lpcEData->FillData(name.c_str(), text.data(), 1);
      if (rc == QZ_ERROR_INVALID_FIELD_NAME) {
        rc = 0;  // an attribute that names no column is ignored
      } else if (rc != 0) {
        xERR(__FILE__, __LINE__, "lpcEData->FillData(%s) = %d\n", name.c_str(), static_cast<int>(rc));
        return rc;
      }
    }
  }
  if (!hasRow) return 0;  // only RecDirty or FileData1: nothing to change

  if (recDirty == 'D') {
    // The element names a row the database holds: a row read here becomes
    // one that was there before it is deleted, so that the delete is
    // written.
    if (!isActLoop || rs->GetCurrentStatus() == qgEditAdd) rc = rs->SetCurrentStatus(qgEditNone);
    if (rc == 0) rc = rs->Delete();
  } else if (recDirty == 'M') {
    rc = rs->SetCurrentStatus(qgEditUpdate);
  }
  if (rc != 0) return LogCode(__FILE__, __LINE__, rc);

  if (lpcEMisc != nullptr && hasInfo) {
    rc = FileDataSave(lpcEMisc, uwDB_ID, ulid, ulRevisionID, lpcEData, info.c_str());
    if (rc != 0) xERR(__FILE__, __LINE__, "FileDataSave() = %d\n", static_cast<int>(rc));
  }
  return rc;
}

std::uint32_t CEXMLFc::FileDataSave(CEMisc* lpcEMisc, UWORD uwDB_ID, ULONG ulid, ULONG ulRevisionID,
                                    CEData* lpcEData, const char* szFileData) {
  const InfoFileKind* kind = InfoFileOf(uwDB_ID);
  if (lpcEMisc == nullptr || lpcEData == nullptr || kind == nullptr) {
    return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_PARAM);
  }
  // The stored text is UTF-8.
  std::string text;
  if (CXMLUtil::NotDecodingASCII()) {
    text = szFileData != nullptr ? szFileData : "";
  } else {
    CXStr local(szFileData != nullptr ? szFileData : "");
    char* utf8 = nullptr;
    if (local.GetUni() != nullptr && UniToUTF8(reinterpret_cast<const UWORD*>(local.GetUni()), &utf8) == 0 &&
        utf8 != nullptr) {
      text = utf8;
    } else {
      text = "Invalid character string. I can't convert such string on the current locale.";
    }
    VyFree(utf8);
  }

  ULONG key = 0;
  std::uint32_t rc = uGetFieldULong(lpcEData, kind->szKey, &key);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "lpcEData->GetFData(%s) = %d\n", kind->szKey, static_cast<int>(rc));
    return rc;
  }
  const bool revision = ulRevisionID != 0 && kind->ewfRevisionType != 0;
  const int ewfType = revision ? kind->ewfRevisionType : kind->ewfType;
  const ULONG first = revision ? ulRevisionID : ulid;
  char path[QZ_PATH_BUFFER_SIZE] = "";
  GetFileNameByType(ewfType, lpcEMisc->GetSvrID(), first, key, path);
  if (path[0] == '\0') {
    xERR(__FILE__, __LINE__, "No file name of kind %d for [%s]\n", ewfType, lpcEMisc->GetSvrID());
    return LogCode(__FILE__, __LINE__, QZ_CANNOT_OPEN_FILE);
  }
  MakeDirByType(ewfType, lpcEMisc->GetSvrID(), first);
  struct stat st {};
  if (uwDB_ID == 405 && !revision && ::stat(path, &st) == 0) {
    // The rewrite starts from the status-change time, so that a later
    // download tells a file the flow changed from one written here.
    struct utimbuf times {};
    times.actime = st.st_atime;
    times.modtime = st.st_ctime;
    if (::utime(path, &times) != 0) {
      xERR(__FILE__, __LINE__, "utime(%s) failed\n", path);
      return LogCode(__FILE__, __LINE__, QZ_CANNOT_OPEN_FILE);
    }
  }
  // Written beside and copied into place inside the transaction: a new file
  // goes with a rollback, a replaced one comes back.
  char tmp[QZ_TEMP_NAME_SIZE] = "";
  rc = qxGetTmpFileName(tmp);
  if (rc == 0) rc = qxWriteToFileByName(tmp, text.data(), static_cast<ULONG>(text.size()), 1);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "qxWriteToFileByName() = %d\n", static_cast<int>(rc));
    if (tmp[0] != '\0') uUnlink(tmp);
    return rc;
  }
  rc = lpcEMisc->CopyFileAndBackup(tmp, path);
  uUnlink(tmp);
  if (rc != 0) xERR(__FILE__, __LINE__, "lpcEMisc->CopyFileAndBackup(%s) = %d\n", path, static_cast<int>(rc));
  return rc;
}

std::uint32_t CEXMLFc::AddRecordByXML(CEMisc* lpcEMisc, UWORD uwDB_ID, const char* szFieldName, ULONG ulid) {
  const char* table = nullptr;
  if (uGetTableName(uwDB_ID, &table) != 0) return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_CASE_TAG);
  if (lpcEMisc == nullptr) return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_PARAM);
  CEData data(lpcEMisc, table);
  bool noRows = false;
  const std::uint32_t rc = FillBlankRows(this, lpcEMisc, uwDB_ID, ulid, 0, table, &data, &noRows);
  if (rc != 0 || noRows) return rc;
  return KeyAndWriteRows(lpcEMisc, table, szFieldName, ulid, &data);
}

std::uint32_t CEXMLFc::ModRecordByXML(CEMisc* lpcEMisc, UWORD uwDB_ID, const char* szFieldName, ULONG ulid,
                                      ULONG ulRevisionID) {
  const char* table = nullptr;
  if (uGetTableName(uwDB_ID, &table) != 0) return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_CASE_TAG);
  if (lpcEMisc == nullptr) return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_PARAM);
  CEData data(lpcEMisc, table);
  bool noRows = false;
  std::uint32_t rc = FillBlankRows(this, lpcEMisc, uwDB_ID, ulid, ulRevisionID, table, &data, &noRows);
  if (rc != 0 || noRows) return rc;
  const DeletedRowFile* stored = nullptr;
  for (const DeletedRowFile& d : kDeletedRowFiles) {
    if (d.uwDB_ID == uwDB_ID) stored = &d;
  }
  if (stored != nullptr) {
    rc = ForEveryRow(&data, [&](CDRecordSet* rs) -> std::uint32_t {
      if (rs->GetCurrentStatus() != qgEditDelete) return 0;
      ULONG key = 0;
      std::uint32_t r = uGetFieldULong(&data, stored->szKey, &key);
      if (r != 0) return r;
      char path[QZ_PATH_BUFFER_SIZE] = "";
      GetFileNameByType(stored->ewfType, lpcEMisc->GetSvrID(), ulid, key, path);
      return lpcEMisc->InsertDeleteFileName(QZ_DELTYPE_ON_COMMIT, path);
    });
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "%s: the files of deleted rows = %d\n", table, static_cast<int>(rc));
      return rc;
    }
  }
  return KeyAndWriteRows(lpcEMisc, table, szFieldName, ulid, &data);
}

std::uint32_t CEXMLFc::ModRecord(CEData* lpcEData, const char* szFieldName, ULONG ulid, int uwCleanDirtyFlag) {
  if (lpcEData == nullptr) return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_PARAM);
  const CN2S id(ulid);
  std::uint32_t rc =
      ForEveryRow(lpcEData, [&](CDRecordSet*) { return lpcEData->FillData(szFieldName, id.GetStr(), 1); });
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "lpcEData->FillData(%s) = %d\n", szFieldName != nullptr ? szFieldName : "",
         static_cast<int>(rc));
    return rc;
  }
  rc = lpcEData->DBSync(uwCleanDirtyFlag);
  if (rc != 0) xERR(__FILE__, __LINE__, "lpcEData->DBSync() = %d\n", static_cast<int>(rc));
  return rc;
}

std::uint32_t CEXMLFc::FillDataToRSForTransActionBF(CEMisc*, UWORD, ULONG, CEData*) { return 0; }

// ---- writing back ------------------------------------------------------------

std::uint32_t CEXMLFc::ModifyProcDataOfXMLFile(UWORD uwDB_ID, CEData* lpcEData) {
  if (uwDB_ID != 300 && uwDB_ID != 400) return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_CASE_TAG);
  const std::vector<xercesc::DOMElement*> procs = ElementsByName(GetDocument(), "ProcDef");
  if (procs.empty()) return 0;
  if (lpcEData == nullptr || lpcEData->GetDRecordSet() == nullptr) return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_PARAM);
  return WriteRowAttributes(uwDB_ID, lpcEData->GetDRecordSet(), procs.front());
}

std::uint32_t CEXMLFc::ModifyDataOfXMLFile(CEMisc* lpcEMisc, UWORD uwDB_ID, ULONG ulid, CEData* lpcEData) {
  const RefreshedRows* kind = nullptr;
  for (const RefreshedRows& k : kRefreshedRows) {
    if (k.uwDB_ID == uwDB_ID) kind = &k;
  }
  if (kind == nullptr) return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_CASE_TAG);
  const std::vector<xercesc::DOMElement*> elements = ElementsByName(GetDocument(), kind->szElement);
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  if (elements.empty() || rs == nullptr || rs->GetRecordCount() == 0) return 0;

  for (xercesc::DOMElement* element : elements) {
    const std::string key1 = KeyValue(element, kind->szKey1);
    const std::string key2 = kind->szKey2 != nullptr ? KeyValue(element, kind->szKey2) : std::string();
    std::uint32_t rc = kind->szKey2 != nullptr
                           ? lpcEData->SearchRecord(kind->szKey1, key1.c_str(), kind->szKey2, key2.c_str(), nullptr)
                           : lpcEData->SearchRecord(kind->szKey1, key1.c_str(), nullptr);
    if (rc == QZ_ERROR_RECORD_NOT_FOUND) {
      if (fDebug) {
        if (kind->szKey2 != nullptr) {
          xDBG(1, __FILE__, __LINE__, "XML data mismatch !!! => %s = [%s], %s = [%s]\n", kind->szKey1, key1.c_str(),
               kind->szKey2, key2.c_str());
        } else {
          xDBG(1, __FILE__, __LINE__, "XML data mismatch !!! => %s = [%s]\n", kind->szKey1, key1.c_str());
        }
      }
      continue;
    }
    if (rc != 0) return rc;

    bool reread = false;
    char infoPath[QZ_PATH_BUFFER_SIZE] = "";
    if (uwDB_ID == 405 && lpcEMisc != nullptr) {
      GetFileNameByType(eAct_InfoFile, lpcEMisc->GetSvrID(), ulid, std::strtoul(key1.c_str(), nullptr, 10),
                        infoPath);
      struct stat st {};
      reread = infoPath[0] != '\0' && ::stat(infoPath, &st) == 0 && st.st_ctime != st.st_mtime;
    }
    rc = WriteRowAttributes(uwDB_ID, rs, element);
    if (rc != 0) return rc;
    if (reread) {
      std::string text;
      rc = ReadStoredText(infoPath, &text);
      if (rc == 0) rc = SetAttributeUTF8(element, "FileData1", text.c_str());
      if (rc != 0) return rc;
    }
  }
  return 0;
}

std::uint32_t CEXMLFc::ModifyDataOfXMLFileEx(CEMisc*, UWORD uwDB_ID, CEData* lpcEData) {
  const ListedRows* kind = nullptr;
  for (const ListedRows& k : kListedRows) {
    if (k.uwDB_ID == uwDB_ID) kind = &k;
  }
  if (kind == nullptr) return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_CASE_TAG);
  xercesc::DOMDocument* doc = GetDocument();
  if (doc == nullptr) return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  const std::string containerName = std::string(kind->szElement) + "List";
  // Response groups and responses keep the lists the document has.
  if (IsResponseTable(uwDB_ID) && !ElementsByName(doc, containerName.c_str()).empty()) return 0;
  // Where the old containers stood, until the new ones take their places.
  std::vector<std::pair<xercesc::DOMNode*, xercesc::DOMNode*>> places;
  struct Markers {
    std::vector<std::pair<xercesc::DOMNode*, xercesc::DOMNode*>>* places;
    ~Markers() {
      for (const auto& [parent, marker] : *places) {
        try {
          parent->removeChild(marker)->release();
        } catch (...) {
        }
      }
    }
  } markers{&places};
  if (RemoveTableRows(doc, kind->szElement, containerName.c_str(), &places) != 0) {
    return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  }
  CDRecordSet* rs = lpcEData != nullptr ? lpcEData->GetDRecordSet() : nullptr;
  if (rs == nullptr || rs->GetRecordCount() == 0) return 0;

  CWide rowName(kind->szElement);
  CWide listName(containerName.c_str());
  // A row element for each row that passes the filter (none: every row),
  // appended to the container; the rows written are marked in taken.
  std::vector<bool> taken(rs->GetRecordCount(), false);
  auto fill = [&](xercesc::DOMElement* container, const char* szKey, const std::string* keyValue,
                  ULONG* lpulRows) -> std::uint32_t {
    std::uint32_t rc = rs->MoveFirst();
    for (std::size_t row = 0; rc == 0 && !rs->GetEOF(); ++row) {
      UWORD equal = 1;
      if (keyValue != nullptr) {
        rc = lpcEData->CompRecordByCurPos(&equal, szKey, keyValue->c_str(), nullptr);
      } else if (szKey != nullptr) {
        equal = row < taken.size() && taken[row] ? 0 : 1;
      }
      if (rc != 0) return rc;
      if (equal != 0) {
        xercesc::DOMElement* element = doc->createElement(rowName.Get());
        container->appendChild(element);
        rc = WriteRowAttributes(uwDB_ID, rs, element);
        if (rc != 0) return rc;
        if (row < taken.size()) taken[row] = true;
        ++*lpulRows;
      }
      rc = rs->MoveNext();
    }
    return rc == QZ_DB_NO_RECORD ? 0 : rc;
  };
  // Puts the container where the parent's old one stood, else as its last
  // child, when it got a row (always for the one under ProcDef); 0 or the
  // filling's code.
  auto place = [&](xercesc::DOMElement* parent, const char* szKey, const std::string* keyValue,
                   bool always) -> std::uint32_t {
    xercesc::DOMElement* container = doc->createElement(listName.Get());
    ULONG rows = 0;
    const std::uint32_t rc = fill(container, szKey, keyValue, &rows);
    if (rc != 0 || (rows == 0 && !always)) {
      container->release();
      return rc;
    }
    xercesc::DOMNode* marker = nullptr;
    for (const auto& p : places) marker = p.first == parent ? p.second : marker;
    parent->insertBefore(container, marker);
    return 0;
  };
  try {
    const std::vector<xercesc::DOMElement*> procs = ElementsByName(doc, "ProcDef");
    if (kind->szParentKey == nullptr) {
      if (procs.empty()) return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
      return place(procs.front(), nullptr, nullptr, true);
    }
    for (xercesc::DOMElement* parent : ElementsByName(doc, kind->szParent)) {
      const std::string keyValue = KeyValue(parent, kind->szParentKey);
      const std::uint32_t rc = place(parent, kind->szParentKey, &keyValue, false);
      if (rc != 0) return rc;
    }
    // Rows whose parent the document lacks stay with the definition: in a
    // container of their own under the first ProcDef (the readers take
    // rows wherever they stand).
    if (!procs.empty() && std::find(taken.begin(), taken.end(), false) != taken.end()) {
      return place(procs.front(), kind->szParentKey, nullptr, false);
    }
  } catch (...) {
    return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  }
  return 0;
}
