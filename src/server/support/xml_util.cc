/*
 * Wraps the Xerces-C DOM parser: it loads a document from memory or a local file, edits and reads
 * text nodes, prints the tree back to a file and converts between narrow and 16-bit text.
 * InitParser has to succeed before a load; each load first has its entity expansion bounded, then
 * is parsed, and the tree stays in the parser for the later calls. The error handler's flags,
 * reset per load, decide together with the tree whether the load succeeded. Library exceptions are
 * turned into result codes here, and text handed to callers is in VyMalloc blocks or the caller's
 * own buffer.
 */
#include "server/support/xml_util.h"

#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "common/runtime/qzconsole.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzutf8.h"
#include "common/runtime/switch_files.h"
#include "server/support/qzlog.h"
#include "server/support/settings.h"
#include "server/support/xml_entities.h"

using xercesc::XMLString;

namespace {

constexpr const char* kDebugSwitch = "_DEBUG_QZXMLUT";

// Numbers in-memory documents; with the process and thread ids it makes the
// names of memory sources distinct.
std::atomic<unsigned long> g_documentCounter{0};

// Hands back the code it logs, so a failing path can log and return in one statement.
std::uint32_t LogCode(const char* file, int line, std::uint32_t code) {
  xERR(file, line, "%d = %s\n", static_cast<int>(code), QZErrorName(code));
  return code;
}

// A narrow copy of a library text for messages; released by the holder.
struct Narrow {
  // Used inside catch blocks and parser callbacks, so a failed conversion must not throw again: it
  // leaves a null text, which c_str() shows as an empty string.
  explicit Narrow(const XMLCh* x) {
    try {
      text = x ? XMLString::transcode(x) : nullptr;
    } catch (...) {
      text = nullptr;
    }
  }
  ~Narrow() {
    if (text) XMLString::release(&text);
  }
  const char* c_str() const { return text ? text : ""; }
  char* text;
};

// Initialises the XML library once per process. Throws what the library throws.
bool g_libraryReady = false;
std::mutex g_libraryMutex;

void InitLibrary() {
  std::lock_guard<std::mutex> lock(g_libraryMutex);
  if (g_libraryReady) return;
  xercesc::XMLPlatformUtils::Initialize();
  // Set only after Initialize has returned. If it throws, the flag stays false and the next caller
  // tries again.
  g_libraryReady = true;
}

// Copies a library-allocated narrow text into a new block of the memory
// wrappers.
std::uint32_t CopyToVy(const char* text, char** out) {
  // The block includes the terminator and is released with VyFree, unlike the library's own text,
  // which needs XMLString::release. On failure *out is not written.
  const std::size_t n = std::strlen(text);
  char* block = static_cast<char*>(VyMalloc(static_cast<ULONG>(n + 1)));
  if (block == nullptr) return LogCode(__FILE__, __LINE__, E_INSUFFICIENTMEMORY);
  std::memcpy(block, text, n + 1);
  *out = block;
  return 0;
}

}  // namespace

// CXStr ------------------------------------------------------------------------

CXStr::CXStr(const char* pszAscii) {
  try {
    // Only the wide form is made here; GetAscii derives the narrow one from it on first use.
    m_pxUni = pszAscii ? XMLString::transcode(pszAscii) : nullptr;
  } catch (...) {
    m_pxUni = nullptr;
  }
}

CXStr::CXStr(const XMLCh* pxUni) {
  try {
    m_pszAscii = pxUni ? XMLString::transcode(pxUni) : nullptr;
  } catch (...) {
    m_pszAscii = nullptr;
  }
}

// Both forms go back through XMLString::release, so whatever is stored in these members has to
// come from transcode or replicate, not from new[] or VyMalloc.
void CXStr::Free() {
  if (m_pszAscii) XMLString::release(&m_pszAscii);
  if (m_pxUni) XMLString::release(&m_pxUni);
  m_pszAscii = nullptr;
  m_pxUni = nullptr;
}

// Converts on first use and keeps the result. The pointer belongs to this object and is good until
// the next assignment, append or destruction. Null means there is no text or it could not be
// converted; in the latter case the next call tries again.
char* CXStr::GetAscii() {
  if (m_pszAscii == nullptr && m_pxUni != nullptr) {
    try {
      m_pszAscii = XMLString::transcode(m_pxUni);
    } catch (...) {
      m_pszAscii = nullptr;
    }
  }
  return m_pszAscii;
}

XMLCh* CXStr::GetUni() {
  if (m_pxUni == nullptr && m_pszAscii != nullptr) {
    try {
      m_pxUni = XMLString::transcode(m_pszAscii);
    } catch (...) {
      m_pxUni = nullptr;
    }
  }
  return m_pxUni;
}

CXStr& CXStr::operator=(const char* pszAscii) {
  // The copy is made before Free, so assigning a pointer obtained from this same object works.
  char* copy = pszAscii ? XMLString::replicate(pszAscii) : nullptr;
  Free();
  m_pszAscii = copy;
  return *this;
}

CXStr& CXStr::operator=(const XMLCh* pxUni) {
  XMLCh* copy = pxUni ? XMLString::replicate(pxUni) : nullptr;
  Free();
  m_pxUni = copy;
  return *this;
}

CXStr& CXStr::operator=(CXStr& other) {
  if (&other == this) return *this;
  // Asking for both forms may fill in the missing one in the source object, which is why the
  // parameter is not const. Both are copied, so neither object shares memory with the other.
  const char* a = other.GetAscii();
  const XMLCh* u = other.GetUni();
  char* ac = a ? XMLString::replicate(a) : nullptr;
  XMLCh* uc = u ? XMLString::replicate(u) : nullptr;
  Free();
  m_pszAscii = ac;
  m_pxUni = uc;
  return *this;
}

CXStr& CXStr::operator+=(const XMLCh* pxUni) {
  if (pxUni == nullptr) return *this;
  const XMLCh* mine = GetUni();
  if (mine == nullptr) {
    if (m_pszAscii != nullptr) return *this;  // the narrow form could not be converted
    m_pxUni = XMLString::replicate(pxUni);
    return *this;
  }
  // Example: "ab" plus "cde" gives a = 2, b = 3 and room for 6 characters; the second copy starts
  // at index 2, over the first terminator. The joined text is complete before Free, so pxUni may
  // point into this object.
  const XMLSize_t a = XMLString::stringLen(mine), b = XMLString::stringLen(pxUni);
  XMLCh* joined = new XMLCh[a + b + 1];
  XMLString::copyString(joined, mine);
  XMLString::copyString(joined + a, pxUni);
  Free();
  // Stored as a replica because Free releases through the library, while joined comes from new[].
  // The narrow form is gone after Free and is rebuilt from the new text when asked for.
  m_pxUni = XMLString::replicate(joined);
  delete[] joined;
  return *this;
}

CXStr& CXStr::operator+=(const char* pszAscii) {
  if (pszAscii == nullptr) return *this;
  const char* mine = GetAscii();
  if (mine == nullptr) {
    if (m_pxUni != nullptr) return *this;  // the wide form could not be converted
    m_pszAscii = XMLString::replicate(pszAscii);
    return *this;
  }
  const std::size_t a = std::strlen(mine), b = std::strlen(pszAscii);
  char* joined = new char[a + b + 1];
  std::memcpy(joined, mine, a);
  // b + 1 bytes bring the terminator along. As in the wide version, the old text is freed only
  // after both parts are copied.
  std::memcpy(joined + a, pszAscii, b + 1);
  Free();
  m_pszAscii = XMLString::replicate(joined);
  delete[] joined;
  return *this;
}

// Error handlers ---------------------------------------------------------------

void DOMTreeErrorHandler::warning(const xercesc::SAXParseException& e) {
  // Sets no flag, so a warning has no influence on the result of Load.
  Narrow id(e.getSystemId()), msg(e.getMessage());
  QZConsole("Warning at file %s, line = %d, column = %d, Message = %s\n", id.c_str(),
            static_cast<int>(e.getLineNumber()), static_cast<int>(e.getColumnNumber()), msg.c_str());
}

// Errors and fatal errors go to standard error as the parser's report and
// to the server log too: the log is where an operator looks for the cause
// of a refused document (its line, column and the parser's reason; the
// log escapes every text). A fatal error refuses the document and is an
// error line; an error the parse goes on after is an information line.
void DOMTreeErrorHandler::error(const xercesc::SAXParseException& e) {
  // Only fSawErrors is set: Load asks about fatal errors alone, so a document that breaks its DTD
  // but is well-formed still loads.
  fSawErrors = true;
  Narrow id(e.getSystemId()), msg(e.getMessage());
  QZConsoleErr("Error at file \"%s\", line %d, column %d\n   Message: %s\n", id.c_str(),
               static_cast<int>(e.getLineNumber()), static_cast<int>(e.getColumnNumber()), msg.c_str());
  xINFO(__FILE__, __LINE__, "XML document [%s]: line %d, column %d, %s (the parse goes on)\n", id.c_str(),
        static_cast<int>(e.getLineNumber()), static_cast<int>(e.getColumnNumber()), msg.c_str());
}

void DOMTreeErrorHandler::fatalError(const xercesc::SAXParseException& e) {
  fSawErrors = true;
  // This flag makes Load fail even when the parser returns normally and leaves a partial tree
  // behind.
  fSawFatal = true;
  Narrow id(e.getSystemId()), msg(e.getMessage());
  QZConsoleErr("Fatal Error at file \"%s\", line %d, column %d\n   Message: %s\n", id.c_str(),
               static_cast<int>(e.getLineNumber()), static_cast<int>(e.getColumnNumber()), msg.c_str());
  xERR(__FILE__, __LINE__, "XML document [%s] does not parse: line %d, column %d, %s = %d\n", id.c_str(),
       static_cast<int>(e.getLineNumber()), static_cast<int>(e.getColumnNumber()), msg.c_str(), QZ_ERROR_XML_PARSE);
}

// The parser calls this at the start of every parse.
void DOMTreeErrorHandler::resetErrors() {
  fSawErrors = false;
  fSawFatal = false;
}

bool DOMPrintErrorHandler::handleError(const xercesc::DOMError& domError) {
  Narrow msg(domError.getMessage());
  QZConsole("%s\n", msg.c_str());
  // True tells the serializer to go on after the reported problem where it can; false would stop
  // the write.
  return true;
}

// CXMLUtil ---------------------------------------------------------------------

CXMLUtil::~CXMLUtil() { DropParser(); }

// The parser does not own its error handler, so both are deleted here. m_pSecurity is left alone,
// and InitParser reuses it for the next parser.
void CXMLUtil::DropParser() {
  if (m_pxParser == nullptr) return;
  delete m_pErrReporter;
  m_pErrReporter = nullptr;
  delete m_pxParser;
  m_pxParser = nullptr;
}

// Every failure ends in E_XMLRS_EXCEPTIONERROR: the first handler only prints the message and
// falls through to the shared return. InitParser, in contrast, reports a library XMLException as
// QZ_ERROR_XML_PARSE.
std::uint32_t CXMLUtil::QZXMLInit() {
  try {
    InitLibrary();
    return 0;
  } catch (const xercesc::XMLException& e) {
    Narrow msg(e.getMessage());
    QZConsole("Error during initialization!\n   Message: %s\n", msg.c_str());
  } catch (...) {
  }
  return LogCode(__FILE__, __LINE__, E_XMLRS_EXCEPTIONERROR);
}

std::uint32_t CXMLUtil::InitParser() {
  try {
    InitLibrary();
  } catch (const xercesc::XMLException& e) {
    Narrow msg(e.getMessage());
    QZConsole("Error during initialization!\n   Message: %s\n", msg.c_str());
    return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  } catch (...) {
    return LogCode(__FILE__, __LINE__, E_XMLRS_EXCEPTIONERROR);
  }
  try {
    // A second call starts over with a new parser. The old one takes its documents with it, so
    // node pointers from earlier loads are invalid afterwards.
    DropParser();
    // The parser keeps only a plain pointer to the security manager, so the manager is a member
    // and must outlive the parser.
    if (!m_pSecurity) m_pSecurity = std::make_unique<xercesc::SecurityManager>();
    m_pxParser = new xercesc::XercesDOMParser();
    // Val_Auto validates only documents that bring a grammar; others are checked for
    // well-formedness alone.
    m_pxParser->setValidationScheme(xercesc::XercesDOMParser::Val_Auto);
    // Without namespace processing a prefix is simply part of the name: an element written a:b is
    // found as "a:b", not as "b".
    m_pxParser->setDoNamespaces(false);
    m_pxParser->setDoSchema(false);
    m_pxParser->setValidationSchemaFullChecking(false);
    // Entity text goes straight into the surrounding content. With reference nodes in the tree,
    // GetNodeValue would miss such text, since it looks only at text and CDATA children.
    m_pxParser->setCreateEntityReferenceNodes(false);
    // Documents come from other programs and peers: no external DTD or
    // entity is fetched, and entity expansion is bounded.
    m_pxParser->setLoadExternalDTD(false);
    m_pxParser->setDisableDefaultEntityResolution(true);
    m_pxParser->setSecurityManager(m_pSecurity.get());
    m_pErrReporter = new DOMTreeErrorHandler();
    m_pxParser->setErrorHandler(m_pErrReporter);
    return 0;
  } catch (...) {
    return LogCode(__FILE__, __LINE__, E_XMLRS_EXCEPTIONERROR);
  }
}

namespace {

// 0 when the entity references of the document add at most
// MaxXMLEntityExpansionBytes; else QZ_ERROR_XML_PARSE, logged, before the
// library reads any of it.
std::uint32_t CheckEntityExpansion(std::string_view doc) {
  const std::uint64_t cap = GetMaxXMLEntityExpansionBytes();
  const std::uint64_t added = XMLEntityExpansionBytes(doc, cap);
  // The count stops at cap + 1, so a refused document shows that it is over the limit but not by
  // how much; hence the "more than" in the message. Exactly cap bytes still pass.
  if (added <= cap) return 0;
  xERR(__FILE__, __LINE__,
       "XML document refused: its entity references expand to more than %llu bytes "
       "(server.ini [System] MaxXMLEntityExpansionBytes) = %d\n",
       static_cast<unsigned long long>(cap), QZ_ERROR_XML_PARSE);
  return QZ_ERROR_XML_PARSE;
}

}  // namespace

// fXMLFile decides whether szXML is a path or the document itself. Null is treated as an empty
// string, which Load then refuses for want of a root element.
std::uint32_t CXMLUtil::LoadXML(const char* szXML, bool fXMLFile, std::string* pSourceName) {
  if (fXMLFile) return Load(szXML ? szXML : "", {}, true, pSourceName);
  return Load(nullptr, szXML ? szXML : "", false, pSourceName);
}

// The length comes from the view, so the text needs no terminator.
std::uint32_t CXMLUtil::LoadXMLText(std::string_view text, std::string* pSourceName) {
  return Load(nullptr, text, false, pSourceName);
}

// Runs in fixed order: expansion check, flag reset, parse, then a look at the outcome. An
// expansion refusal returns without LogCode because CheckEntityExpansion has already logged it.
// Every failure of a load gives the same code, QZ_ERROR_XML_PARSE.
std::uint32_t CXMLUtil::Load(const char* szXML, std::string_view textIn, bool fXMLFile, std::string* pSourceName) {
  if (m_pxParser == nullptr) return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  // Entities are bounded by the text they expand to, not only by their count.
  if (fXMLFile) {
    // A file that cannot be opened yields empty text here, passes the check with 0 bytes and fails
    // later in the parse.
    std::ifstream in(szXML, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (CheckEntityExpansion(text) != 0) return QZ_ERROR_XML_PARSE;
  } else if (CheckEntityExpansion(textIn) != 0) {
    return QZ_ERROR_XML_PARSE;
  }
  try {
    // Done here as well as by the parser, so that flags of an earlier document cannot decide this
    // one if parsing stops early.
    m_pErrReporter->resetErrors();
    if (fXMLFile) {
      // Always a local file: a name that reads as a URL is never fetched.
      CXStr path(szXML);
      if (path.GetUni() == nullptr) return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
      xercesc::LocalFileInputSource source(path.GetUni());
      m_pxParser->parse(source);
    } else {
      char name[128];
      // The name stands in for a file name in the handler's messages. Process id 6699 gives the
      // prefix "_qz1a2b_", followed by the thread id and a counter that starts at 0, all in hex.
      std::snprintf(name, sizeof name, "_qz%lx_%lx_%lx", static_cast<unsigned long>(::getpid()),
                    static_cast<unsigned long>(::pthread_self()), g_documentCounter.fetch_add(1));
      // Set before the parse, so the caller can match log lines to its document even when the load
      // fails. File loads and documents refused by the expansion check leave it untouched.
      if (pSourceName != nullptr) *pSourceName = name;
      // The last argument keeps ownership with the caller: the source reads textIn in place, so
      // that memory has to stay valid until parse returns.
      xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(textIn.data()), textIn.size(), name,
                                        false);
      m_pxParser->parse(source);
    }
  } catch (const xercesc::XMLException& e) {
    Narrow msg(e.getMessage());
    QZConsoleErr("An error occurred during parsing.\n   Message: %s\n", msg.c_str());
    xERR(__FILE__, __LINE__, "XML document does not parse: %s = %d\n", msg.c_str(), QZ_ERROR_XML_PARSE);
    return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  } catch (const xercesc::DOMException& e) {
    QZConsoleErr("A DOM error occurred during parsing.\n   DOMException code: %d\n", static_cast<int>(e.code));
    xERR(__FILE__, __LINE__, "XML document does not parse: DOM error %d = %d\n", static_cast<int>(e.code),
         QZ_ERROR_XML_PARSE);
    return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  } catch (...) {
    QZConsoleErr("An error occurred during parsing.\n \n");
    return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  }
  // A document that is not well-formed (or a file that cannot be read) is a
  // failure; validity problems are only reported by the handler.
  if (m_pErrReporter->getSawFatalErrors() || m_pxParser->getDocument() == nullptr ||
      m_pxParser->getDocument()->getDocumentElement() == nullptr) {
    return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  }
  // The tree remains in m_pxParser, where PrintXMLToFile and ReplaceTextNodeValue pick it up.
  return 0;
}

std::uint32_t CXMLUtil::PrintXMLToFile(const char* szNewXMLFile) {
  if (m_pxParser == nullptr || m_pxParser->getDocument() == nullptr)
    return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  static const XMLCh kLS[] = {'L', 'S', 0};
  static const XMLCh kUTF8[] = {'U', 'T', 'F', '-', '8', 0};
  xercesc::DOMLSSerializer* writer = nullptr;
  xercesc::DOMLSOutput* output = nullptr;
  DOMPrintErrorHandler handler;
  // The document is printed to memory first. If serializing fails, the target file has not been
  // opened yet and keeps its old content.
  xercesc::MemBufFormatTarget target(8192);
  std::uint32_t rc = 0;
  try {
    xercesc::DOMImplementation* impl = xercesc::DOMImplementationRegistry::getDOMImplementation(kLS);
    writer = static_cast<xercesc::DOMImplementationLS*>(impl)->createLSSerializer();
    ConfigureXMLPrinter(writer->getDomConfig(), &handler);
    output = static_cast<xercesc::DOMImplementationLS*>(impl)->createLSOutput();
    output->setByteStream(&target);
    output->setEncoding(kUTF8);
    if (!writer->write(m_pxParser->getDocument(), output)) rc = QZ_ERROR_XML_PARSE;
  } catch (const xercesc::XMLException& e) {
    Narrow msg(e.getMessage());
    QZConsoleErr("An error occurred during creation of output transcoder. Msg is:\n%s\n", msg.c_str());
    rc = QZ_ERROR_XML_PARSE;
  } catch (...) {
    rc = QZ_ERROR_XML_PARSE;
  }
  // Both pointers are declared outside the try so that they are released here on every path,
  // including after an exception halfway through the setup.
  if (output) output->release();
  if (writer) writer->release();
  if (rc != 0) return LogCode(__FILE__, __LINE__, rc);

  return WritePrintedXMLFile(szNewXMLFile ? szNewXMLFile : "", target.getRawBuffer(), target.getLen());
}

// The handler is stored as a pointer and must outlive the write. Each option is asked for before
// it is set, because setting an unsupported one throws.
void ConfigureXMLPrinter(xercesc::DOMConfiguration* config, xercesc::DOMErrorHandler* handler) {
  config->setParameter(xercesc::XMLUni::fgDOMErrorHandler, handler);
  // Lets a CDATA section that contains "]]>" be split into several sections instead of failing.
  if (config->canSetParameter(xercesc::XMLUni::fgDOMWRTSplitCdataSections, true))
    config->setParameter(xercesc::XMLUni::fgDOMWRTSplitCdataSections, true);
  // Attributes that exist only through a DTD default are not written out.
  if (config->canSetParameter(xercesc::XMLUni::fgDOMWRTDiscardDefaultContent, true))
    config->setParameter(xercesc::XMLUni::fgDOMWRTDiscardDefaultContent, true);
  // No line breaks or indentation are added, which would otherwise become text nodes when the file
  // is read again.
  if (config->canSetParameter(xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, false))
    config->setParameter(xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, false);
}

std::uint32_t WritePrintedXMLFile(const char* szPath, const XMLByte* bytes, XMLSize_t len) {
  // An existing file is emptied at once; mode 0644, less the umask, applies only to a newly
  // created one.
  const int fd = ::open(szPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return LogCode(__FILE__, __LINE__, QZ_CANNOT_OPEN_FILE);
  const bool written = QZWriteFull(fd, bytes, len);
  // close runs whether or not the write succeeded, and its result counts, since some write errors
  // are reported only then.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    // A document cut short is never left in place of the whole one.
    ::unlink(szPath);
    return LogCode(__FILE__, __LINE__, QZ_CANNOT_WRITE_FILE);
  }
  if (WorkDirSwitchOn("xmlprint.eng")) {
    QZConsoleText(QZConsoleKind::kOut, reinterpret_cast<const char*>(bytes), len);
    QZConsole("\n");
  }
  return 0;
}

// Works on the first element of that name in document order, even if there are more. Only its
// first child is replaced, whatever its kind: with "y" as value, an element holding a child b and
// then the text "x" ends up with "yx". A missing document or element gives QZ_ERROR_NO_DATA
// without a log line.
std::uint32_t CXMLUtil::ReplaceTextNodeValue(const char* szUniqueNodeName, const char* szNodeValue) {
  if (m_pxParser == nullptr || m_pxParser->getDocument() == nullptr) return QZ_ERROR_NO_DATA;
  try {
    xercesc::DOMDocument* doc = m_pxParser->getDocument();
    CXStr name(szUniqueNodeName);
    if (name.GetUni() == nullptr) return QZ_ERROR_NO_DATA;
    xercesc::DOMNodeList* list = doc->getElementsByTagName(name.GetUni());
    const XMLSize_t count = list ? list->getLength() : 0;
    if (GetDebugFlag(kDebugSwitch))
      xDBG(1, __FILE__, __LINE__, "%s : %d\n", szUniqueNodeName, static_cast<int>(count));
    if (count == 0) return QZ_ERROR_NO_DATA;

    XMLCh* value = nullptr;
    std::uint32_t rc = LPSBYTE2XMLCh(szNodeValue ? szNodeValue : "", &value);
    if (rc != 0) return rc;
    // createTextNode copies the characters into the document, so the converted block can be freed
    // right away.
    xercesc::DOMText* text = doc->createTextNode(value);
    VyFree(value);
    if (GetDebugFlag(kDebugSwitch)) xDBG(1, __FILE__, __LINE__, "%s[%d]\n", szUniqueNodeName, 0);
    xercesc::DOMNode* element = list->item(0);
    xercesc::DOMNode* first = element->getFirstChild();
    if (first != nullptr) {
      // replaceChild hands back the removed node, which would otherwise take up memory until the
      // document itself goes.
      element->replaceChild(text, first)->release();
    } else {
      element->appendChild(text);
    }
    return 0;
  } catch (...) {
    return LogCode(__FILE__, __LINE__, E_XMLRS_EXCEPTIONERROR);
  }
}

// Returns the first direct text or CDATA child that is not empty after trimming; text inside child
// elements is not searched. With a line break, a child element and then " hi ", the result is
// "hi". If there is none, the result is still 0 and *ppNodeValue is not written, so the caller has
// to set it to null beforehand. A returned text is the caller's to free with VyFree.
std::uint32_t CXMLUtil::GetNodeValue(const xercesc::DOMNode* pNode, char** ppNodeValue) {
  if (pNode == nullptr) return 0;
  try {
    for (const xercesc::DOMNode* child = pNode->getFirstChild(); child; child = child->getNextSibling()) {
      const auto type = child->getNodeType();
      if (type != xercesc::DOMNode::TEXT_NODE && type != xercesc::DOMNode::CDATA_SECTION_NODE) continue;
      // trim edits in place, so it works on a copy and the tree keeps its whitespace.
      XMLCh* copy = XMLString::replicate(child->getNodeValue());
      if (copy == nullptr) continue;
      XMLString::trim(copy);
      char* text = nullptr;
      const std::uint32_t rc = XMLCh2LPSBYTE(copy, &text);
      XMLString::release(&copy);
      if (rc != 0) return rc;
      if (text != nullptr && text[0] != '\0') {
        *ppNodeValue = text;
        return 0;
      }
      VyFree(text);
    }
    return 0;
  } catch (...) {
    return LogCode(__FILE__, __LINE__, E_XMLRS_EXCEPTIONERROR);
  }
}

std::uint32_t CXMLUtil::LPSBYTE2XMLCh(const char* szStr, XMLCh** ppxUni) {
  *ppxUni = nullptr;
  if (szStr == nullptr) return 0;
  try {
    // In UTF-8 mode the project's own converter is used, otherwise the library's transcoder for
    // the local code page. Null input gives a null result and 0.
    if (NotDecodingASCII()) {
      UWORD* out = nullptr;
      const std::uint32_t rc = UTF8ToUni(szStr, &out);
      if (rc != 0) return LogCode(__FILE__, __LINE__, E_INSUFFICIENTMEMORY);
      *ppxUni = reinterpret_cast<XMLCh*>(out);
      return 0;
    }
    XMLCh* wide = XMLString::transcode(szStr);
    if (wide == nullptr) return LogCode(__FILE__, __LINE__, E_XMLRS_EXCEPTIONERROR);
    const XMLSize_t n = XMLString::stringLen(wide);
    // The size is compared before the cast to ULONG, so an oversized text is refused instead of
    // being cut by the cast. Four characters need (4 + 1) * 2 = 10 bytes. Too large and no memory
    // share the branch below.
    XMLCh* block = (n + 1) * sizeof(XMLCh) <= kVyMaxBlockSize
                       ? static_cast<XMLCh*>(VyMalloc(static_cast<ULONG>((n + 1) * sizeof(XMLCh))))
                       : nullptr;
    if (block == nullptr) {
      XMLString::release(&wide);
      return LogCode(__FILE__, __LINE__, E_INSUFFICIENTMEMORY);
    }
    XMLString::copyString(block, wide);
    XMLString::release(&wide);
    *ppxUni = block;
    return 0;
  } catch (...) {
    return LogCode(__FILE__, __LINE__, E_XMLRS_EXCEPTIONERROR);
  }
}

std::uint32_t CXMLUtil::XMLCh2LPSBYTE(const XMLCh* pxUni, char* pszStr, int iBufLen) {
  // A missing buffer counts as success with nothing written. From here on the buffer holds a
  // terminated string, empty for null input or a failed transcode.
  if (pszStr == nullptr || iBufLen <= 0) return 0;
  pszStr[0] = '\0';
  if (pxUni == nullptr) return 0;
  try {
    if (NotDecodingASCII()) {
      UniToUTF8Buf(reinterpret_cast<const UWORD*>(pxUni), pszStr, static_cast<ULONG>(iBufLen));
      return 0;
    }
    char* narrow = XMLString::transcode(pxUni);
    if (narrow == nullptr) return LogCode(__FILE__, __LINE__, E_XMLRS_EXCEPTIONERROR);
    // Text that does not fit is cut without an error: "abcdef" into 4 bytes leaves "abc".
    std::snprintf(pszStr, static_cast<std::size_t>(iBufLen), "%s", narrow);
    XMLString::release(&narrow);
    return 0;
  } catch (...) {
    return LogCode(__FILE__, __LINE__, E_XMLRS_EXCEPTIONERROR);
  }
}

std::uint32_t CXMLUtil::XMLCh2LPSBYTE(const XMLCh* pxUni, char** ppszStr) {
  *ppszStr = nullptr;
  if (pxUni == nullptr) return 0;
  try {
    if (NotDecodingASCII()) {
      const std::uint32_t rc = UniToUTF8(reinterpret_cast<const UWORD*>(pxUni), ppszStr);
      return rc == 0 ? 0 : LogCode(__FILE__, __LINE__, E_INSUFFICIENTMEMORY);
    }
    char* narrow = XMLString::transcode(pxUni);
    if (narrow == nullptr) return QZ_ERROR_FAILED;
    // Moves the text from the library's memory into a VyMalloc block, so that callers such as
    // GetNodeValue can use VyFree.
    const std::uint32_t rc = CopyToVy(narrow, ppszStr);
    XMLString::release(&narrow);
    return rc;
  } catch (...) {
    return LogCode(__FILE__, __LINE__, E_XMLRS_EXCEPTIONERROR);
  }
}

std::uint32_t CXMLUtil::XMLCh2Long(const XMLCh* pxUni, long& lNumber) {
  try {
    // Sends null into the same handler as text that parseInt rejects by throwing. In both cases
    // lNumber keeps its old value.
    if (pxUni == nullptr) throw 0;
    lNumber = XMLString::parseInt(pxUni);
    return 0;
  } catch (...) {
    return LogCode(__FILE__, __LINE__, E_XMLRS_EXCEPTIONERROR);
  }
}

// Returns szString, or null when there is no buffer or the text cannot be converted. Unlike
// XMLCh2LPSBYTE it uses the local code page even in UTF-8 mode. Longer text is cut to ulBufLen - 1
// bytes.
char* CXMLUtil::QZStrCpy(char* szString, const XMLCh* pxUni, ULONG ulBufLen) {
  if (szString == nullptr || ulBufLen == 0) return nullptr;
  szString[0] = '\0';
  if (pxUni == nullptr) return szString;
  try {
    char* narrow = XMLString::transcode(pxUni);
    if (narrow == nullptr) return nullptr;
    std::snprintf(szString, ulBufLen, "%s", narrow);
    XMLString::release(&narrow);
    return szString;
  } catch (...) {
    return nullptr;
  }
}

// Compares in the local code page, with the sign of strcmp. Null and text that cannot be converted
// count as empty, so null against "" gives 0.
int CXMLUtil::QZStrCmp(const XMLCh* pxUni, const char* szStr) {
  CXStr narrow(pxUni);
  const char* a = narrow.GetAscii();
  return std::strcmp(a ? a : "", szStr ? szStr : "");
}

// Same rules as QZStrCmp, ignoring case as strcasecmp does in the current locale.
int CXMLUtil::QZStrCmpi(const XMLCh* pxUni, const char* szStr) {
  CXStr narrow(pxUni);
  const char* a = narrow.GetAscii();
  return ::strcasecmp(a ? a : "", szStr ? szStr : "");
}

// Chooses the converter for LPSBYTE2XMLCh and both forms of XMLCh2LPSBYTE. It is asked on every
// call, so text has to be converted back under the same setting to come out unchanged.
bool CXMLUtil::NotDecodingASCII() { return CheckUseUTF8() != 0; }
