// The settings of automatic activities read from their activity-application
// documents (mail, SQL, sub-process, script, queue, external-system,
// workflow and web-service interfaces) and the actions of a transition.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/dbo/db_recordset.h"
#include "server/dbo/edata.h"
#include "server/dbo/server_util.h"
#include "server/engine/core/emisc.h"
#include "server/engine/core/eng_util.h"
#include "server/engine/data/n2s.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/data/xml_codec_util.h"
#include "server/support/qzlog.h"

using namespace qzeng::data;

namespace {

// One attribute a reader takes: its name (compared without regard to
// case), the owned text it goes to, and whether "<BR>" become line breaks.
struct TextAttr {
  const char* szName;
  // Must point to null or to a VyMalloc text, because ReplaceOwnedText frees the old content.
  char** ppszField;
  bool bLineBreaks;
};

// Calls each(name, value) for every attribute with a non-empty value of
// every element of the name, in document order. 4320 without such an
// element; else the first failure of each.
template <class F>
std::uint32_t ForEachAttribute(xercesc::DOMDocument* doc, const char* szTag, F&& each) {
  // Elements of the same tag are visited one after another, so with the readers below an attribute
  // repeated in a later element overwrites the earlier value.
  const std::vector<xercesc::DOMElement*> elements = ElementsByName(doc, szTag);
  if (elements.empty()) {
    xERR(__FILE__, __LINE__, "No element [%s]\n", szTag != nullptr ? szTag : "");
    return LogCode(__FILE__, __LINE__, QZ_ERROR_NO_DATA);
  }
  for (const xercesc::DOMElement* element : elements) {
    xercesc::DOMNamedNodeMap* attrs = element->getAttributes();
    const XMLSize_t count = attrs != nullptr ? attrs->getLength() : 0;
    for (XMLSize_t i = 0; i < count; ++i) {
      std::string name, value;
      std::uint32_t rc = ToNarrow(attrs->item(i)->getNodeName(), &name);
      if (rc == 0) rc = ToNarrow(attrs->item(i)->getNodeValue(), &value);
      if (rc != 0) return rc;
      // Skipping empty values means that an empty attribute leaves the target field as it was, and
      // that readers may take value[0] as a real character.
      if (value.empty()) continue;
      rc = each(name, value);
      // Fields filled before the failure keep their texts, and the caller still has to release
      // them.
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// A reader of owned texts only.
std::uint32_t ReadTexts(xercesc::DOMDocument* doc, const char* szTag, const std::vector<TextAttr>& attrs) {
  return ForEachAttribute(doc, szTag, [&](const std::string& name, std::string& value) -> std::uint32_t {
    for (const TextAttr& a : attrs) {
      if (!SameText(name.c_str(), a.szName)) continue;
      // uConvertBRtoReturn edits a char buffer in place, so it gets a writable, terminated copy of
      // the value.
      std::vector<char> text(value.begin(), value.end());
      text.push_back('\0');
      if (a.bLineBreaks) uConvertBRtoReturn(text.data());
      return ReplaceOwnedText(a.ppszField, text.data());
    }
    return 0;
  });
}

// A copy into a fixed field, cut to it.
void CopyCut(char* szField, std::size_t ulSize, const std::string& value) {
  qxlstrncpy(szField, value.c_str(), static_cast<UWORD>(ulSize));
}

// Frees what one action owns, but not the struct itself, which is either a local variable or a
// slot in the list. The record set comes from new and therefore goes through delete, the texts
// through VyFree. The final memset leaves no freed pointer behind.
void FreeAction(VY_TR_ACTION* a) {
  for (char* t : {a->pszPKName, a->pszPKValue, a->vyFValue.pszName, a->vyFValue.pszValue, a->vyFValue.pszAuxValue}) {
    VyFree(t);
  }
  delete a->vyFValue.lpcEDataPrtcp;
  std::memset(a, 0, sizeof *a);
}

}  // namespace

// The text fields must be null or owned before the call; those without a matching attribute keep
// their content. No entry asks for line breaks, so "<BR>" in Body stays as written.
std::uint32_t CEXMLFc::FillDataToMailData(const char* szXMLTag, VY_MAILDATA* lpMailData) {
  return ReadTexts(GetDocument(), szXMLTag,
                   {{"To", &lpMailData->szTo, false},
                    {"CC", &lpMailData->szCC, false},
                    {"RA", &lpMailData->szReturnAddr, false},
                    {"Send", &lpMailData->szSender, false},
                    {"Title", &lpMailData->szSubject, false},
                    {"Body", &lpMailData->szBody, false},
                    {"SendAttach", &lpMailData->szSendAttach, false},
                    {"SendCmnt", &lpMailData->szSendCmnt, false},
                    {"SkipEmptyAddr", &lpMailData->szSkipEmptyAddr, false}});
}

// Mixes one owned text with three fixed buffers, hence its own callback in place of ReadTexts.
// Each of the fixed buffers may be null, and its attribute is then ignored; lppSqlStmt must not be
// null.
std::uint32_t CEXMLFc::FillDataToSqlData(const char* szXMLTag, char* szDBAlias, char** lppSqlStmt,
                                         char* pszErrCodeRlvantDataSeq, char* pszErrMsgRlvantDataSeq) {
  return ForEachAttribute(GetDocument(), szXMLTag, [&](const std::string& name, std::string& value) -> std::uint32_t {
    if (SameText(name.c_str(), "Stmt")) {
      std::vector<char> text(value.begin(), value.end());
      text.push_back('\0');
      uConvertBRtoReturn(text.data());
      return ReplaceOwnedText(lppSqlStmt, text.data());
    }
    // The pointers carry no size, so the limits are fixed here: the caller has to provide 129
    // bytes for the alias and 101 for each of the two sequence buffers.
    if (SameText(name.c_str(), "DBAlias") && szDBAlias != nullptr) CopyCut(szDBAlias, 129, value);
    if (SameText(name.c_str(), "ErrorCodeRlvntDataSeq") && pszErrCodeRlvantDataSeq != nullptr) {
      CopyCut(pszErrCodeRlvantDataSeq, 101, value);
    }
    if (SameText(name.c_str(), "ErrorMsgRlvntDataSeq") && pszErrMsgRlvantDataSeq != nullptr) {
      CopyCut(pszErrMsgRlvantDataSeq, 101, value);
    }
    return 0;
  });
}

std::uint32_t CEXMLFc::FillDataToInstData(const char* szXMLTag, VY_INSTDATA* lpInstData, char* szMyVirtualSvrID,
                                          UWORD uwSkipFlag) {
  return ForEachAttribute(GetDocument(), szXMLTag, [&](const std::string& name, std::string& value) -> std::uint32_t {
    if (SameText(name.c_str(), "Name")) {
      CopyCut(lpInstData->szProcName, sizeof lpInstData->szProcName, value);
    } else if (SameText(name.c_str(), "Urgent")) {
      // A non-zero uwSkipFlag protects just this field, so the caller's bUrgent survives while the
      // others are still read. The first character of the value is what gets stored.
      if (uwSkipFlag == 0) lpInstData->bUrgent = value[0];
    } else if (SameText(name.c_str(), "PasswdFlag")) {
      lpInstData->bPasswdFlag = value[0];
    } else if (SameText(name.c_str(), "InstFldrID")) {
      // Text that does not start with a number gives 0, and the cast keeps the low 32 bits.
      lpInstData->ulInstFldrID = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (SameText(name.c_str(), "ArchiveFldrID")) {
      lpInstData->ulArchiveFldrID = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (SameText(name.c_str(), "Dscpt")) {
      std::vector<char> text(value.begin(), value.end());
      text.push_back('\0');
      uConvertBRtoReturn(text.data());
      // The conversion comes before the cut, so the field's limit applies to the converted text.
      CopyCut(lpInstData->szDesc, sizeof lpInstData->szDesc, text.data());
    } else if (SameText(name.c_str(), "MyVirtualSvrID")) {
      if (szMyVirtualSvrID != nullptr) CopyCut(szMyVirtualSvrID, 11, value);
    } else if (SameText(name.c_str(), "StartActName")) {
      CopyCut(lpInstData->szStartActName, sizeof lpInstData->szStartActName, value);
    }
    return 0;
  });
}

std::uint32_t CEXMLFc::FillDataToScriptData(const char* szXMLTag, VY_SSCRIPT* lpScript) {
  // An XML parser turns a raw line break inside an attribute value into a space, so script lines
  // are kept apart by "<BR>" until they are converted here.
  return ReadTexts(GetDocument(), szXMLTag,
                   {{"Script", &lpScript->pszScript, true},
                    {"Import", &lpScript->pszImport, true},
                    {"Function", &lpScript->pszFunction, true}});
}

std::uint32_t CEXMLFc::FillDataToQInterfaceData(const char* szXMLTag, VY_QIF* lpQIF) {
  // Just the message body may span lines; the queue names and types are taken as written.
  return ReadTexts(GetDocument(), szXMLTag,
                   {{"QName", &lpQIF->szQName, false},
                    {"ErrQName", &lpQIF->szErrQName, false},
                    {"InOutType", &lpQIF->szInOutType, false},
                    {"MsgType", &lpQIF->szMsgType, false},
                    {"Msg", &lpQIF->szMsg, true}});
}

std::uint32_t CEXMLFc::FillDataToEAIInterfaceData(const char* szXMLTag, VY_EAIIF* lpEAI) {
  return ReadTexts(GetDocument(), szXMLTag,
                   {{"ServerName", &lpEAI->szServerName, false},
                    {"ServiceName", &lpEAI->szServiceName, false},
                    {"CallbackAddress", &lpEAI->szCallbackAddr, false},
                    {"Parameters", &lpEAI->szParameters, false}});
}

std::uint32_t CEXMLFc::FillDataToWFInterfaceData(const char* szXMLTag, VY_WFIF* lpWFIF) {
  return ReadTexts(GetDocument(), szXMLTag,
                   {{"URI", &lpWFIF->szURI, false},
                    {"RequestMsg", &lpWFIF->szRequestMsg, true},
                    {"Keys", &lpWFIF->szKeys, false}});
}

// Fills its outputs from two places: address and action from the attributes of szXMLTag, the
// message from the "template" elements anywhere in the document. If the second part fails, the two
// texts of the first are already set and remain the caller's.
std::uint32_t CEXMLFc::FillDataToWebService(const char* szXMLTag, char** ppszEndPointURL, char** ppszSoapAction,
                                            char** ppszSoapMsg) {
  std::uint32_t rc = ReadTexts(GetDocument(), szXMLTag,
                               {{"endpointurl", ppszEndPointURL, false}, {"soapaction", ppszSoapAction, false}});
  if (rc != 0) return rc;
  const std::vector<xercesc::DOMElement*> templates = ElementsByName(GetDocument(), "template");
  if (templates.empty()) {
    xERR(__FILE__, __LINE__, "No element [template]\n");
    return LogCode(__FILE__, __LINE__, QZ_ERROR_NO_DATA);
  }
  for (const xercesc::DOMElement* t : templates) {
    for (const xercesc::DOMNode* c = t->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
      // The message is the first CDATA section directly below a template; ordinary text, such as
      // indentation around it, is skipped. With several templates the last one that has a section
      // wins, and with none *ppszSoapMsg stays unchanged while the result is 0.
      if (c->getNodeType() != xercesc::DOMNode::CDATA_SECTION_NODE) continue;
      std::string text;
      if ((rc = ToNarrow(c->getNodeValue(), &text)) != 0) return rc;
      if ((rc = ReplaceOwnedText(ppszSoapMsg, text.c_str())) != 0) return rc;
      break;
    }
  }
  return 0;
}

// Builds one VY_TR_ACTION per TransAction element. The element's first child names the table, that
// child's attributes give the key, and its own children give the field to set or a participant
// list. Finished actions are appended to the caller's array, which is not reset here, so pointer
// and count must be initialised before the call.
std::uint32_t CEXMLFc::GetTransActionList(CEMisc* lpcEMisc, ULONG ulProcID, VY_TR_ACTION** ppTransAction,
                                          ULONG* pulTransActionCnt) {
  const std::vector<xercesc::DOMElement*> actions = ElementsByName(GetDocument(), "TransAction");
  if (actions.empty()) return QZ_ERROR_NO_DATA;
  const CN2S procID(ulProcID);
  for (const xercesc::DOMElement* element : actions) {
    // Starting from zeros lets FreeAction work on an action that is filled just in part. Type "S"
    // and operator "=" hold unless an operand brings its own.
    VY_TR_ACTION action{};
    std::strcpy(action.vyFValue.szType, "S");
    std::strcpy(action.vyFValue.szOperator, "=");
    std::uint32_t rc = 0;
    std::string order;
    if (GetAttribute(element, "Order", &order)) action.uwOrder = static_cast<UWORD>(std::strtoul(order.c_str(), nullptr, 10));

    const std::vector<xercesc::DOMElement*> children = ChildElements(element);
    // Child elements after the first are ignored. Without one, table stays empty and the last
    // branch below returns, so object is not null after the chain.
    const xercesc::DOMElement* object = children.empty() ? nullptr : children.front();
    std::string table;
    if (object != nullptr) ToNarrow(object->getTagName(), &table);
    // Table tags are compared with case, unlike the attribute and operand names further down.
    if (table == "Procs") {
      action.uwDB_ID = 400;
    } else if (table == "Act") {
      action.uwDB_ID = 405;
    } else if (table == "RlvntData") {
      action.uwDB_ID = 450;
    } else {
      xERR(__FILE__, __LINE__, "TableName => [%s]\n", table.c_str());
      // The action owns nothing yet, so this return needs no FreeAction. Actions appended earlier
      // remain in the caller's list.
      return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_CASE_TAG);
    }

    xercesc::DOMNamedNodeMap* attrs = object->getAttributes();
    const XMLSize_t count = attrs != nullptr ? attrs->getLength() : 0;
    for (XMLSize_t i = 0; i < count && rc == 0; ++i) {
      std::string name, value;
      if ((rc = ToNarrow(attrs->item(i)->getNodeName(), &name)) != 0) break;
      if ((rc = ToNarrow(attrs->item(i)->getNodeValue(), &value)) != 0) break;
      // FileData1="T" is a flag and not part of the key. For <Act ID="3" FileData1="T"> the key
      // becomes ID = 3 and uwIsFileData1 is 1. With several other attributes, the last in the
      // map's order remains as the key.
      if (SameText(name.c_str(), "FileData1") && SameText(value.c_str(), "T")) {
        action.uwIsFileData1 = 1;
        continue;
      }
      rc = ReplaceOwnedText(&action.pszPKName, name.c_str());
      if (rc == 0) rc = ReplaceOwnedText(&action.pszPKValue, value.c_str());
    }

    for (xercesc::DOMElement* operand : ChildElements(object)) {
      // Ends the loop for errors from the attribute loop above and for those from the participant
      // loop below, whose breaks leave just the inner loop.
      if (rc != 0) break;
      std::string name;
      if ((rc = ToNarrow(operand->getTagName(), &name)) != 0) break;
      if (SameText(name.c_str(), "PrtcpList")) {
        for (xercesc::DOMElement* prtcp : ChildElements(operand)) {
          // A reference to the action's own pointer: the record set belongs to the action from the
          // moment it is created, so FreeAction releases it after a later error. A PrtcpList
          // without children leaves the pointer null.
          CEData*& rows = action.vyFValue.lpcEDataPrtcp;
          if (rows == nullptr) {
            rows = new (std::nothrow) CEData(lpcEMisc, "Prtcp");
            if (rows == nullptr) {
              rc = LogCode(__FILE__, __LINE__, QZ_INSUFFICIENT_MEMORY);
              break;
            }
            if ((rc = rows->CreateBlankRSet()) != 0) break;
          }
          rc = GetFieldDataFromNode(prtcp, lpcEMisc, action.uwDB_ID, ulProcID, 0, rows);
          // GetFieldDataFromNode may leave the set without rows, and then there is no record to
          // receive the server and process ids.
          if (rc == 0 && rows->GetDRecordSet()->GetRecordCount() > 0) {
            rc = rows->ModRecordByCurPos(0, "SvrID", lpcEMisc != nullptr ? lpcEMisc->GetSvrID() : "", "ProcID",
                                         procID.GetStr(), nullptr);
          }
          if (rc != 0) break;
        }
        continue;
      }
      std::string type, op, value;
      if (GetAttribute(operand, "Type", &type) && !type.empty()) {
        // Just the first character counts, so Type="Number" is stored as "N".
        action.vyFValue.szType[0] = type[0];
        action.vyFValue.szType[1] = '\0';
      }
      if (GetAttribute(operand, "Operator", &op) && !op.empty()) {
        CopyCut(action.vyFValue.szOperator, sizeof action.vyFValue.szOperator, op);
      }
      // An operand without content gives an empty value, which is stored as an empty text and not
      // as null.
      if (operand->getFirstChild() != nullptr) ToNarrow(operand->getFirstChild()->getNodeValue(), &value);
      std::vector<char> text(value.begin(), value.end());
      text.push_back('\0');
      if (SameText(name.c_str(), "Dscpt")) uConvertBRtoReturn(text.data());
      // The field is stored under a different name than the document uses. The test ignores case,
      // so the stored spelling is the same for each variant.
      if (SameText(name.c_str(), "SubProcDefID")) name = "SubOrgProcDefID";
      // One action holds one field: with several operands the last one's name and value remain,
      // since ReplaceOwnedText frees the previous texts.
      rc = ReplaceOwnedText(&action.vyFValue.pszName, name.c_str());
      if (rc == 0) rc = ReplaceOwnedText(&action.vyFValue.pszValue, text.data());
    }
    // On success the array's entry takes over the action's pointers, so the local action must not
    // be freed after this point.
    if (rc == 0) rc = qxPtrCombine(sizeof(VY_TR_ACTION), reinterpret_cast<void**>(ppTransAction), pulTransActionCnt, &action, 1);
    if (rc != 0) {
      // Releases the unfinished action alone. Those already in *ppTransAction stay valid with
      // their count, and the caller frees them with FreeTransActionList.
      FreeAction(&action);
      xERR(__FILE__, __LINE__, "GetTransActionList() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  return 0;
}

namespace qzeng::data {

// A list with count 0 is still released. The loop has to run before the last VyFree, because
// FreeAction reads the pointers stored in the block.
void FreeTransActionList(VY_TR_ACTION* lpActions, ULONG ulCount) {
  if (lpActions == nullptr) return;
  for (ULONG i = 0; i < ulCount; ++i) FreeAction(&lpActions[i]);
  VyFree(lpActions);
}

}  // namespace qzeng::data
