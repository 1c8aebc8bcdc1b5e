// The server's layer over the XML library: one-time library start-up, a DOM
// parser with a fixed configuration, loading from files or memory, printing a
// document to a file, reading and replacing element texts, and conversions
// between the library's 16-bit text (XMLCh) and the server's byte strings.
//
// Byte strings exchanged with this layer are UTF-8 when server.ini
// [XMLEncoding] ENCODING_MODE is "UTF-8", else in the local code page.
//
// Documents from outside are parsed without loading external DTDs or
// resolving external entities, and with an entity expansion limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <xercesc/dom/DOMConfiguration.hpp>
#include <xercesc/dom/DOMErrorHandler.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include "common/runtime/qztypes.h"

// One text held in the library's UTF-16 form and in the local code page,
// each made on demand from the other and kept. Both forms are null for an
// empty holder.
class CXStr {
 public:
  CXStr() = default;
  // Keeps the wide form of a local-code-page text.
  CXStr(const char* pszAscii);  // NOLINT: converting by design
  // Keeps the narrow form of a wide text.
  CXStr(const XMLCh* pxUni);  // NOLINT: converting by design
  ~CXStr() { Free(); }
  CXStr(const CXStr&) = delete;

  // The narrow / wide form, made from the other on first use (null when empty).
  char* GetAscii();
  XMLCh* GetUni();

  CXStr& operator=(const char* pszAscii);
  CXStr& operator=(const XMLCh* pxUni);
  // Copies both forms of the other holder (making them there first).
  CXStr& operator=(CXStr& other);
  // Appends on the wide side; the narrow form is dropped and made again on demand.
  CXStr& operator+=(const XMLCh* pxUni);
  // Appends on the narrow side; the wide form is dropped.
  CXStr& operator+=(const char* pszAscii);

  void Free();

 private:
  char* m_pszAscii = nullptr;
  XMLCh* m_pxUni = nullptr;
};

// Error handler of the parser: prints warnings on standard output, errors
// and fatal errors on standard error, and remembers that errors were seen.
// Errors and fatal errors are written to the server log as well, with the
// document, line, column and the parser's message (a fatal error as an
// error line, an error the parse goes on after as an information line).
class DOMTreeErrorHandler : public xercesc::ErrorHandler {
 public:
  DOMTreeErrorHandler() = default;
  ~DOMTreeErrorHandler() override = default;
  void warning(const xercesc::SAXParseException& e) override;
  void error(const xercesc::SAXParseException& e) override;
  void fatalError(const xercesc::SAXParseException& e) override;
  void resetErrors() override;

  bool getSawErrors() const { return fSawErrors; }
  // A fatal error: the document is not well-formed (or could not be read).
  bool getSawFatalErrors() const { return fSawFatal; }

 private:
  bool fSawErrors = false;
  bool fSawFatal = false;
};

// Error handler of the serialiser: prints the message and lets it go on.
class DOMPrintErrorHandler : public xercesc::DOMErrorHandler {
 public:
  DOMPrintErrorHandler() = default;
  ~DOMPrintErrorHandler() override = default;
  bool handleError(const xercesc::DOMError& domError) override;
};

class CXMLUtil {
 public:
  CXMLUtil() = default;
  ~CXMLUtil();
  CXMLUtil(const CXMLUtil&) = delete;
  CXMLUtil& operator=(const CXMLUtil&) = delete;

  // Initialises the XML library once per process (main thread, before
  // worker threads). 0 or E_XMLRS_EXCEPTIONERROR.
  static std::uint32_t QZXMLInit();

  // (Re)creates the owned parser: automatic validation, no namespaces, no
  // schema, entity references expanded in place. 0, QZ_ERROR_XML_PARSE,
  // E_XMLRS_EXCEPTIONERROR.
  std::uint32_t InitParser();
  // The owned parser (null before InitParser); the parsed document is
  // parser->getDocument(), owned by the parser.
  xercesc::XercesDOMParser* GetParser() { return m_pxParser; }

  // Parses the file named by szXML (fXMLFile) or the text szXML. 0, or
  // QZ_ERROR_XML_PARSE without a parser, when the library throws, or when the
  // document is not well-formed. A text is read from an in-memory source
  // named "_qz<pid>_<thread>_<counter>" (hexadecimal), whose name goes to
  // *pSourceName when given.
  std::uint32_t LoadXML(const char* szXML, bool fXMLFile, std::string* pSourceName = nullptr);
  // The same of a text of the given length (it may hold any byte, as a file
  // may).
  std::uint32_t LoadXMLText(std::string_view text, std::string* pSourceName = nullptr);
  // Writes the parsed document as UTF-8 to the file (mode 0644). 0,
  // QZ_CANNOT_OPEN_FILE when the file cannot be created, QZ_ERROR_XML_PARSE
  // without a document or when serialisation fails (no file is written then).
  std::uint32_t PrintXMLToFile(const char* szNewXMLFile);
  // Sets the text of the first element named szUniqueNodeName: its first
  // child is replaced by the text, or the text is appended to an element
  // without children. 0, QZ_ERROR_NO_DATA when no element has that name.
  std::uint32_t ReplaceTextNodeValue(const char* szUniqueNodeName, const char* szNodeValue);

  // First non-empty trimmed text or CDATA child of the node, as a new byte
  // string (VyFree); *ppNodeValue is untouched when there is none. 0, a
  // conversion code, E_XMLRS_EXCEPTIONERROR.
  static std::uint32_t GetNodeValue(const xercesc::DOMNode* pNode, char** ppNodeValue);
  // Byte string to a new wide string (VyFree); null gives null. 0,
  // E_INSUFFICIENTMEMORY, E_XMLRS_EXCEPTIONERROR.
  static std::uint32_t LPSBYTE2XMLCh(const char* szStr, XMLCh** ppxUni);
  // Wide string into a caller buffer of iBufLen bytes, always terminated;
  // text that does not fit is cut (at a character in UTF-8 mode). 0 or
  // E_XMLRS_EXCEPTIONERROR.
  static std::uint32_t XMLCh2LPSBYTE(const XMLCh* pxUni, char* pszStr, int iBufLen);
  // Wide string to a new byte string (VyFree); null gives null. 0,
  // QZ_ERROR_FAILED, E_INSUFFICIENTMEMORY, E_XMLRS_EXCEPTIONERROR.
  static std::uint32_t XMLCh2LPSBYTE(const XMLCh* pxUni, char** ppszStr);
  // Decimal text to a number; E_XMLRS_EXCEPTIONERROR for text that is not one.
  static std::uint32_t XMLCh2Long(const XMLCh* pxUni, long& lNumber);
  // Copies the narrow form into szString of ulBufLen bytes (cut to fit,
  // always terminated); returns szString, or null when the conversion fails.
  static char* QZStrCpy(char* szString, const XMLCh* pxUni, ULONG ulBufLen);
  // Compare the narrow form of the wide text with a byte string, with and
  // without regard to case; negative, 0 or positive.
  static int QZStrCmp(const XMLCh* pxUni, const char* szStr);
  static int QZStrCmpi(const XMLCh* pxUni, const char* szStr);
  // True when the XML encoding mode is UTF-8.
  static bool NotDecodingASCII();

 private:
  void DropParser();
  // LoadXML and LoadXMLText: the file szXML (fXMLFile) or the text.
  std::uint32_t Load(const char* szXML, std::string_view text, bool fXMLFile, std::string* pSourceName);

  xercesc::XercesDOMParser* m_pxParser = nullptr;
  DOMTreeErrorHandler* m_pErrReporter = nullptr;
  std::unique_ptr<xercesc::SecurityManager> m_pSecurity;
};

// Sets the printing options every document this server prints uses on a
// serializer's configuration: CDATA sections split where needed, default
// content left out, no pretty printing; errors go to handler.
void ConfigureXMLPrinter(xercesc::DOMConfiguration* config, xercesc::DOMErrorHandler* handler);

// Writes a printed document to a new file (mode 0644), whole or not at all:
// a short write or a failed close removes the file (QZ_CANNOT_WRITE_FILE);
// QZ_CANNOT_OPEN_FILE when it cannot be created. While "xmlprint.eng"
// exists the document is also echoed to standard output.
std::uint32_t WritePrintedXMLFile(const char* szPath, const XMLByte* bytes, XMLSize_t len);
