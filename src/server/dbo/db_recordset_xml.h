// XML record-set files.
//
// Legacy form (the form the server reads back): root QZRECORDSET with the
// object name, record tag and record count; QZRECBODY holds one element per
// record, named by the object's record tag, with DIRTY="A|D|M" for changed
// records; inside it one element per column named by the column's property
// name (object property catalogue), DIRTY="T" on changed columns, an empty
// element for NULL.
//
// Column-info form (written for clients that list records): root
// qj:recordset, a qj:fields list of typed fields, then qj:recs with one
// qj:rec per record, optionally with the matching records of a child record
// set nested in each.
//
// Every value is escaped on output and written as well-formed UTF-8; bytes
// that do not form a valid sequence become one space.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CDRecordSet;
class CDField;

// Namespace URI of the qj prefix of the column-info form.
inline constexpr const char* kXMLRecordSetNamespace = "urn:corvane:recordset";

// Child record set nested in the column-info form.
struct CHILDRSINFO {
  CDRecordSet* rs = nullptr;                         // not owned
  char* lpszColumnList = nullptr;                    // child columns, ";"-separated
  char szRecordSetInfo[2049] = {0};                  // the child's object name
  char* lpszMappingParentColumnList = nullptr;       // ";"-separated
  char* lpszMappingChildColumnList = nullptr;        // pairwise with the parent list
};

// Writes the legacy form. Columns the catalogue knows are renamed to their
// property names in the record set (and stay so); others are left out.
// bExceptNormalRecord leaves unchanged records out. 0, QZ_CANNOT_CREATE_FILE,
// the catalogue's or the record set's code.
std::uint32_t xWriteRS(const char* szObjectName, CDRecordSet* lpCDRecordSet, const char* szRSFileName,
                       int bExceptNormalRecord);
// Writes the column-info form (attribute variant when bAttributeVer) of the
// columns named in pszColumnInfo (";"-separated), with an optional child
// record set. 0, QZ_CANNOT_OPEN_FILE, QZ_INVALID_VALUE (mapping lists of
// different lengths), QZ_INSUFFICIENT_MEMORY, the record set's code.
std::uint32_t xWriteRS(const char* szObjectName, CDRecordSet* lpCDRecordSet, const char* szRSFileName,
                       int bAttributeVer, const char* pszColumnInfo, CHILDRSINFO* lpChildRSInfo);
// Reads a legacy-form file into the record set (columns from the catalogue,
// renamed to their database names at the end). 0, QZ_ERROR_XML_PARSE (not
// well-formed, not readable, at most 20 bytes), QZ_NO_SUCH_ENTRY (no
// QZRECORDSET, no attribute on it, no QZRECBODY), QZ_ERROR_XMLRS_READ_EXCEPTION, the
// catalogue's or the record set's code.
std::uint32_t xReadRS(const char* szXMLFile, CDRecordSet* lpCDRecordSet);

// Writes a field's current value (nothing for NULL) / a text as UTF-8.
// Without useUtf8Encoding the text is converted from the local code page
// unless the server encoding is UTF-8 (a field's text that already is
// well-formed UTF-8 is taken as it is). With useOutputEscaping & < > " and
// line ends are written as references.
void xPrintUTF8String(FILE* fp, CDField* lpcDField, int useUtf8Encoding, int useOutputEscaping);
void xPrintUTF8String(int fDebug, FILE* fp, const char* srcValue, int useUtf8Encoding,
                      int useOutputEscaping);
// The same rules (line ends kept as they are) into a new text (VyFree).
// 0 or QZ_INSUFFICIENT_MEMORY.
std::uint32_t xEncodeToUTF8String(const char* srcValue, char** lppResult, int useUtf8Encoding,
                                  int useOutputEscaping);

// A new lower-case copy (VyFree); null for null.
char* lowerString(const char* string);

// Names of the column-info text that are columns of the record set, in text
// order (at most 50): a new array of 45-byte name slots, their count, their
// fields in pcDFields (room for 50) and a new array of escape kinds (1 for a
// defined length over 30, else 0). Both arrays are freed with VyFree.
std::uint32_t GetFieldInformation(const char* pszColumnInfo, CDRecordSet* lpCDRecordSet,
                                  char** lplpszFieldName, unsigned long* lpulFieldCount,
                                  CDField** pcDFields, unsigned long** lplpSubEscapeType);
