// The engine's XML codec: one DOM parser (configured by server/support's
// CXMLUtil: no external DTD or entity is loaded, entity expansion bounded)
// and one parsed document at a time, printed as UTF-8 to a file or a new
// buffer; the definition XML moved between documents, record sets and the
// database; single elements, attributes and id lists; and the readers of
// activity-application documents and transition actions.
//
// The engine makes one codec per task and destroys it when the task ends.
// Every operation after a parse works on the document of the codec's last
// parse, which the parser owns: DOM nodes handed out point into it and die
// with the next parse or the codec. A codec belongs to one thread at a time;
// codecs of different threads parse at once.
//
// Texts handed to the codec and read from it are the server's narrow text:
// UTF-8 when server.ini [XMLEncoding] ENCODING_MODE is "UTF-8", else the
// local code page. Texts and arrays the codec hands out are allocated with
// VyMalloc and freed by the caller with VyFree.
//
// The table-row format of definition documents is described in
// docs/definition-xml.md.
#pragma once

#include <chrono>
#include <cstdint>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include "common/runtime/qztypes.h"
#include "server/engine/core/engine_types.h"
#include "server/support/xml_util.h"

class CEMisc;
class CEData;

// One record of a walked XML schema: an element declaration or one of its
// attributes. uwMakeFlag is not set by the walk (0); ulDepth is 1 for the
// root element (an attribute carries its element's depth); pszName the name
// as the schema gives it; pszType the kind of the top node of an element's
// content model ("Sequence", "Choice", "All", "Leaf", ...) or of the
// datatype ("string", "Decimal", "DateTime", "Boolean", ...), empty for
// none; pszXPath the path from the root ("/root/a", an attribute
// "/root/a/@x"); pszContentModel and pszComplexTypeName only on the first
// record of each complex type; pszValue an attribute's default or fixed
// value (else null) until a caller sets the value it builds. Owned texts
// with their lengths, freed by CEXMLFc::FreeXSD.
typedef struct _VY_XSD {
  UWORD uwMakeFlag;
  UWORD uwIsAttr;
  ULONG ulDepth;
  char* pszName;
  ULONG ulNameLen;
  char* pszType;
  ULONG ulTypeLen;
  char* pszXPath;
  ULONG ulXPathLen;
  char* pszContentModel;
  ULONG ulContentModelLen;
  char* pszComplexTypeName;
  ULONG ulComplexTypeNameLen;
  char* pszValue;
  ULONG ulValueLen;
} VY_XSD, *LPVY_XSD;

class CEXMLFc {
 public:
  // fDebug from the engine's debug switch file ("_DEBUG_QZENG"); no parser yet.
  CEXMLFc();
  ~CEXMLFc();
  CEXMLFc(const CEXMLFc&) = delete;
  CEXMLFc& operator=(const CEXMLFc&) = delete;

  // ---- parsing and printing (xmlparse.cc) ----
  // A fresh parser (the previous one and its document are destroyed). 0, or
  // 4500 when the XML library cannot make one.
  std::uint32_t XMLInit();
  // Parses the file szXML (uwIsFile 1; its backslashes become slashes in
  // the caller's text; a file of 20 bytes or less is refused) or the text
  // szXML (0; a null text is an empty one). 0, or 4500 when the document
  // cannot be read or is not well-formed. Errors of validity the parser
  // only reports (standard error) do not fail the parse. With a file
  // "xml_time.dbg" in the working directory the time taken and the number
  // of elements go to standard output, with the file's path or, for a text,
  // the name and length of its source (never the text itself).
  std::uint32_t XMLParse(char* szXML, UWORD uwIsFile);
  // Uncompresses the gzip file into memory and parses it there, as
  // XMLParse parses a file (a document of 20 bytes or less is refused;
  // "xml_time.dbg" reports with the stored file's path). 0, the
  // uncompressing code (1001, 6013, 2111), or 4500.
  std::uint32_t CompXMLParse(const char* szCompXMLFile);
  // Prints the node (null: the parsed document) as UTF-8, without pretty
  // printing, into the file szNewXMLFile (created or truncated, mode 0644)
  // or, for a null or empty path, into a new zero-terminated buffer in
  // *ppszNewXML. 0; 1001 when the file cannot be opened; 1003 when it
  // cannot be written whole (no file is left); 4019 buffer mode without
  // ppszNewXML; 2000 no memory; 4500 without a document or when the XML
  // library fails (nothing is written). With "xmlprint.eng" in the working
  // directory a printed file's text is also written to standard output.
  std::uint32_t PrintXML(const char* szNewXMLFile, char** ppszNewXML, xercesc::DOMNode* pdDoc);
  std::uint32_t PrintXMLToBuf(char** ppszNewXML, xercesc::DOMNode* pdDoc = nullptr);
  std::uint32_t PrintXMLToFile(const char* szNewXMLFile, xercesc::DOMNode* pdDoc = nullptr);
  // The parsed document, null before a parse.
  xercesc::DOMDocument* GetDocument();

  // ---- definition XML and record sets (xml_rows.cc) ----
  // Reads every row element of the table (code of uGetTableName) into the
  // record set (open, usually blank): 4006 unknown code, 4320 no such
  // element, else the first element's failure. lpcEMisc null: info files
  // are not written.
  std::uint32_t FillDataToRS(CEMisc* lpcEMisc, UWORD uwDB_ID, ULONG ulid, ULONG ulRevisionID, CEData* lpcEData);
  // Reads one row element: a new row (an ActLoop element updates the row of
  // its "ActSeq", or adds one when none has it; without "ActSeq" it is
  // refused with 1225) with its columns, the edit status of its RecDirty
  // ('D' delete, 'M' update, else add) and its info file (FileData1).
  std::uint32_t GetFieldDataFromNode(xercesc::DOMNode* pdNode, CEMisc* lpcEMisc, UWORD uwDB_ID, ULONG ulid,
                                     ULONG ulRevisionID, CEData* lpcEData);
  // Writes the info file of the record set's current row (gzip, UTF-8) to
  // the file store; a file made here is removed if the transaction rolls
  // back, a file replaced here is restored.
  std::uint32_t FileDataSave(CEMisc* lpcEMisc, UWORD uwDB_ID, ULONG ulid, ULONG ulRevisionID, CEData* lpcEData,
                             const char* szFileData);
  // Every row of the table into the database: SvrID this server, the id
  // column (szFieldName) the id. No row element: 0, nothing written.
  std::uint32_t AddRecordByXML(CEMisc* lpcEMisc, UWORD uwDB_ID, const char* szFieldName, ULONG ulid);
  // Every row of the table applied by its edit status (SvrID and the id
  // column set as above); the stored files of deleted rows are removed
  // after the commit.
  std::uint32_t ModRecordByXML(CEMisc* lpcEMisc, UWORD uwDB_ID, const char* szFieldName, ULONG ulid,
                               ULONG ulRevisionID);
  // Sets the id column on every row and writes the record set
  // (DBSync(uwCleanDirtyFlag)).
  std::uint32_t ModRecord(CEData* lpcEData, const char* szFieldName, ULONG ulid, int uwCleanDirtyFlag);
  // Does nothing; 0.
  std::uint32_t FillDataToRSForTransActionBF(CEMisc* lpcEMisc, UWORD uwDB_ID, ULONG ulid, CEData* lpcEData);
  // 300 or 400: the first ProcDef element's attributes from the current
  // row's non-NULL columns. 4006 another code, 4321 a column outside the
  // table's attribute list.
  std::uint32_t ModifyProcDataOfXMLFile(UWORD uwDB_ID, CEData* lpcEData);
  // Refreshes the existing row elements of the table from the rows with
  // the same key; activity info files changed since written are read back
  // into FileData1.
  std::uint32_t ModifyDataOfXMLFile(CEMisc* lpcEMisc, UWORD uwDB_ID, ULONG ulid, CEData* lpcEData);
  // Rebuilds the table's list containers ("<row element>List") from the
  // rows: the table's row elements and containers go first, wherever they
  // stand (what they hold of other tables stays in their place); a new
  // container takes the place of its parent's old one, else it is the
  // parent's last child; rows of a parent the document lacks go into a
  // container under the first ProcDef. Response groups and responses keep
  // the containers a document has.
  std::uint32_t ModifyDataOfXMLFileEx(CEMisc* lpcEMisc, UWORD uwDB_ID, CEData* lpcEData);

  // ---- elements, attributes and id lists (xml_nodes.cc) ----
  // The decimal text of every element of the name as an id array. 4500 no
  // document (count 0), 4320 no such element, 2000.
  std::uint32_t GetIDsFromXML(const char* szListName, unsigned long** lppulProcID, unsigned long* pulProcIDCnt);
  // The "ID" attributes of the elements of the name joined as "1,2,3" (or
  // "'1','2','3'" with bIsString); *pulBufferLen counts the text and one
  // more (0 and *ppszBuffer untouched when nothing was collected). An
  // element without "ID" is skipped and makes the result 4500. The values
  // are taken as written: the text must reach SQL only through the
  // catalogue's checked list slot ("in (%s)") or as bound values, never
  // pasted by hand.
  std::uint32_t GetIDsAsArgumentsFromXML(const char* szListName, int bIsString, unsigned long* pulBufferLen,
                                         char** ppszBuffer);
  // The same for the elements whose attribute szAttributeName equals
  // szAttributeValue (case ignored).
  std::uint32_t GetIDsAsArgumentsFromXMLByAttributeName(const char* szListName, const char* szAttributeName,
                                                        const char* szAttributeValue, int bIsString,
                                                        unsigned long* pulBufferLen, char** ppszBuffer);
  // Sets "State" to "valid" or "invalid" on every element of the name by
  // whether the record set has a row of its "ID" (column id; for "App"
  // elements of the environment cEnvType also column envtype).
  std::uint32_t MarkNonexistentIDsInXML(const char* szListName, CEData* lpcEData, char cEnvType);
  // Appends a text node to the first element of the name. 0 or 4320.
  std::uint32_t SetNodeValue(const char* szUniqueNodeName, const char* szNodeValue);
  // The first text of the first element whose name ends with the given
  // name (case ignored unless uwIsCaseSensitive). 0 (*ppszNodeValue
  // untouched when there is none), or 4444 for a document without elements.
  std::uint32_t GetNodeValue(const char* szUniqueNodeName, UWORD uwIsCaseSensitive, char** ppszNodeValue);
  // Sets the attribute on the first element of the name whose first
  // child's value is szNodeValue. 0 or 4320.
  std::uint32_t SetAttrValue(const char* szNodeName, const char* szNodeValue, const char* szAttrName,
                             const char* szAttrValue);
  // Sets the attribute on the first element of the name by the operator:
  // "+=" appends, "-=" on "To" or "CC" removes addresses, anything else
  // replaces. 0, 4320, or the address-set code.
  std::uint32_t SetAttrValueWithOperator(const char* szNodeName, const char* szOperator, const char* szAttrName,
                                         const char* szAttrValue);
  // Appends one VY_XCOMPARAM per element of the name to the caller's array.
  std::uint32_t GetParamValue(const char* szNodeName, VY_XCOMPARAM** lppXComParam, unsigned long* lpXComParamCnt);
  // Sets "value" and "vtype" on the parameter element named szParamName.
  std::uint32_t SetParamValue(const char* szNodeName, char bParamType, const char* szParamName,
                              const char* szParamValue);

  // ---- activity-application documents and transition actions (xml_readers.cc) ----
  // Each reads the attributes of the elements of the name (non-empty
  // values, names without regard to case, a later element's value
  // replacing an earlier one). 4320 when there is no such element.
  std::uint32_t FillDataToMailData(const char* szXMLTag, VY_MAILDATA* lpMailData);
  // szDBAlias holds 129 bytes, the two sequence buffers 101 each.
  std::uint32_t FillDataToSqlData(const char* szXMLTag, char* szDBAlias, char** lppSqlStmt,
                                  char* pszErrCodeRlvantDataSeq, char* pszErrMsgRlvantDataSeq);
  // szMyVirtualSvrID (may be null) holds 11 bytes; uwSkipFlag leaves bUrgent.
  std::uint32_t FillDataToInstData(const char* szXMLTag, VY_INSTDATA* lpInstData, char* szMyVirtualSvrID,
                                   UWORD uwSkipFlag);
  std::uint32_t FillDataToScriptData(const char* szXMLTag, VY_SSCRIPT* lpScript);
  std::uint32_t FillDataToQInterfaceData(const char* szXMLTag, VY_QIF* lpQIF);
  std::uint32_t FillDataToEAIInterfaceData(const char* szXMLTag, VY_EAIIF* lpEAI);
  std::uint32_t FillDataToWFInterfaceData(const char* szXMLTag, VY_WFIF* lpWFIF);
  // ---- parameter schemas of interface activities (xml_xsd.cc) ----
  // Loads a schema document (text, uwIsFile 0, or file, uwIsFile 1: its
  // backslashes become slashes in the caller's text, a file of 20 bytes or
  // less is refused) as a schema grammar and appends its records to the
  // caller's list: the root is the first global element no content model
  // refers to; after each element come its attributes, then its children
  // in the order of its content model (through references and groups), one
  // level deeper; an element of a complex type described before gets a
  // plain record and that type's children again; a type containing itself
  // is not walked again below itself. The codec's parser
  // and document are replaced (the codec holds no document afterwards).
  // 0; 4500 when the text is not a well-formed schema, declares no element,
  // or names an outside resource (include, import, redefine, DTD or
  // external entity: nothing is fetched); 2000 when the list cannot grow
  // (the records made so far stay).
  std::uint32_t XSDParse(char* szXML, VY_XSD** lppXSD, ULONG* lpulXSDCnt, UWORD uwIsFile);
  // The same for a gzip-compressed schema file, uncompressed into a
  // temporary file that is removed in every case; or the uncompressing code.
  std::uint32_t CompXSDParse(const char* szCompXMLFile, VY_XSD** lppXSD, ULONG* lpulXSDCnt);
  // Builds the entries below the first element named szNodeName of the
  // codec's document (entry 0 stands for that element), placing each by
  // its depth, with a text node for each value; 4320 when no element has
  // that name; nothing for no entries. A record that would climb above the
  // document element goes below the anchor; 4500 for a name the XML
  // library refuses.
  std::uint32_t SetNodeValueFromXSD(const char* szNodeName, VY_XSD* lpXSD, ULONG ulXSDCnt);
  static void FreeXSD(VY_XSD* lpXSD, ULONG ulXSDCnt);
  // "endpointurl" and "soapaction" of the elements of the name, then the
  // first CDATA section of the "template" elements (4320 when there is no
  // "template" element).
  std::uint32_t FillDataToWebService(const char* szXMLTag, char** ppszEndPointURL, char** ppszSoapAction,
                                     char** ppszSoapMsg);
  // Appends one VY_TR_ACTION per "TransAction" element to the caller's
  // array; 4320 without any, 4006 for an object element other than Procs,
  // Act and RlvntData (the actions read before it stay).
  std::uint32_t GetTransActionList(CEMisc* lpcEMisc, ULONG ulProcID, VY_TR_ACTION** ppTransAction,
                                   ULONG* pulTransActionCnt);

 private:
  // The "xml_time.dbg" line of a parse that began at start.
  void ReportParseTime(const std::string& what, std::chrono::steady_clock::time_point start);

  int fDebug;
  // The parser and its error handler.
  CXMLUtil m_cXMLUtil;
  bool m_bParsed;
};

namespace qzeng::data {

// Frees the owned texts and participant rows of the actions, then the
// array; a null array is left alone.
void FreeTransActionList(VY_TR_ACTION* lpActions, ULONG ulCount);
// Frees the owned texts of the records, then the array.
void FreeXComParams(VY_XCOMPARAM* lpParams, unsigned long ulCount);

}  // namespace qzeng::data
