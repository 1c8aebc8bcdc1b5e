// The codec object: parsing files, gzip files and texts, and printing a
// node or the document as UTF-8.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzfileio.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/switch_files.h"
#include "server/dbo/server_util.h"
#include "server/engine/data/xml_codec.h"
#include "server/engine/data/xml_codec_util.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"

using qzeng::data::LogCode;

namespace {

// The parse-time report's switch file in the working directory.
bool ParseTimeWanted() { return WorkDirSwitchOn("xml_time.dbg"); }

// Documents of 20 bytes or less are refused unread.
constexpr long kSmallestDocument = 21;

// Releases the serialiser's objects on every path.
struct WriterObjects {
  xercesc::DOMLSSerializer* writer = nullptr;
  xercesc::DOMLSOutput* output = nullptr;
  // Either pointer is still null when its create call threw or was never reached, so each is
  // tested before release. Xerces objects of this kind are given back with release(), not delete.
  ~WriterObjects() {
    if (output != nullptr) output->release();
    if (writer != nullptr) writer->release();
  }
};

}  // namespace

// Any nonzero debug flag is stored as 1, so fDebug is 0 or 1.
CEXMLFc::CEXMLFc() : fDebug(GetDebugFlag("_DEBUG_QZENG") != 0 ? 1 : 0), m_bParsed(false) {}

CEXMLFc::~CEXMLFc() = default;

// Null until a parse has succeeded, and null again once XMLInit has run, so callers must test the
// result. The parser is still the document's holder; a caller must not release it.
xercesc::DOMDocument* CEXMLFc::GetDocument() {
  if (!m_bParsed || m_cXMLUtil.GetParser() == nullptr) return nullptr;
  return m_cXMLUtil.GetParser()->getDocument();
}

// The flag is cleared before the parser is set up, so after a failed setup GetDocument gives null
// and not the document of the earlier parse.
std::uint32_t CEXMLFc::XMLInit() {
  m_bParsed = false;
  const std::uint32_t rc = m_cXMLUtil.InitParser();
  if (rc != 0) return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  return 0;
}

// With uwIsFile set, szXML is a path and is changed in place: "in\a.xml" becomes "in/a.xml" in the
// caller's buffer, which must therefore be writable. A null path is refused, while a null text is
// parsed as an empty one.
std::uint32_t CEXMLFc::XMLParse(char* szXML, UWORD uwIsFile) {
  std::uint32_t rc = XMLInit();
  if (rc != 0) return rc;
  if (uwIsFile != 0) {
    if (szXML == nullptr) return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
    for (char* p = szXML; *p != '\0'; ++p) {
      if (*p == '\\') *p = '/';
    }
    struct stat st {};
    // Only a file that stat can see is measured: 20 bytes are refused, 21 go on. A path that stat
    // fails on passes here and is left to LoadXML to report. Texts have no such size check.
    if (::stat(szXML, &st) == 0 && st.st_size < kSmallestDocument) {
      xERR(__FILE__, __LINE__, "XML file [%s] of %ld bytes\n", szXML, static_cast<long>(st.st_size));
      return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  std::string sourceName;
  rc = m_cXMLUtil.LoadXML(uwIsFile != 0 ? szXML : (szXML != nullptr ? szXML : ""), uwIsFile != 0, &sourceName);
  // A document that failed stays unread for the other operations; the
  // codec itself stays usable for the next parse.
  m_bParsed = rc == 0;
  if (rc != 0) return QZ_ERROR_XML_PARSE;

  if (ParseTimeWanted()) {
    // A text may carry credentials (requests and replies): only its
    // source's name and length are shown.
    std::string what = szXML != nullptr ? szXML : "";
    if (uwIsFile == 0) {
      what = sourceName + " (" + std::to_string(szXML != nullptr ? std::strlen(szXML) : 0) + " bytes)";
    }
    ReportParseTime(what, start);
  }
  return 0;
}

// Call this only after m_bParsed has been set: the result of GetDocument is used without a null
// test, and the catch below handles exceptions, not a null pointer.
void CEXMLFc::ReportParseTime(const std::string& what, std::chrono::steady_clock::time_point start) {
  // The time is taken before the elements are counted, so walking the tree does not add to the
  // reported milliseconds.
  const unsigned long ms = static_cast<unsigned long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  unsigned long elems = 0;
  try {
    static const XMLCh kAll[] = {'*', 0};
    // The name "*" matches every element, the document element included: <doc><p/></doc> counts 2.
    // An exception here only sets the count to 0, so the report cannot fail a good parse.
    xercesc::DOMNodeList* all = GetDocument()->getElementsByTagName(kAll);
    elems = all != nullptr ? static_cast<unsigned long>(all->getLength()) : 0;
  } catch (...) {
    elems = 0;
  }
  std::printf("%s: %lu ms (%lu elems).\n", what.c_str(), ms, elems);
  std::printf("%s : %lu ms (%lu elems).\n", what.c_str(), ms, elems);
  std::fflush(stdout);
}

std::uint32_t CEXMLFc::CompXMLParse(const char* szCompXMLFile) {
  // The stored document is inflated into memory and parsed there: no
  // temporary file is made, written, read and removed for each read.
  const char* stored = szCompXMLFile != nullptr ? szCompXMLFile : "";
  std::string text;
  std::uint32_t rc = file_uncompress_to_text(stored, &text);
  // An inflate error is handed back with its own code, whereas a short or malformed text gives
  // QZ_ERROR_XML_PARSE.
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "file_uncompress(%s) = %d\n", stored, static_cast<int>(rc));
    return rc;
  }
  // The limit applies to the inflated text, not to the size of the stored file.
  if (text.size() < static_cast<std::size_t>(kSmallestDocument)) {
    xERR(__FILE__, __LINE__, "XML file [%s] of %ld bytes\n", stored, static_cast<long>(text.size()));
    return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
  }
  // Set up only after the checks above, so a stored file that cannot be inflated or is too short
  // leaves an earlier parsed document in place. XMLParse, by contrast, drops it at once.
  if ((rc = XMLInit()) != 0) return rc;
  const auto start = std::chrono::steady_clock::now();
  rc = m_cXMLUtil.LoadXMLText(text);
  m_bParsed = rc == 0;
  if (rc != 0) return QZ_ERROR_XML_PARSE;
  if (ParseTimeWanted()) ReportParseTime(stored, start);
  return 0;
}

// On success the caller owns the buffer and frees it with VyFree; on failure *ppszNewXML is not
// written.
std::uint32_t CEXMLFc::PrintXMLToBuf(char** ppszNewXML, xercesc::DOMNode* pdDoc) {
  return PrintXML(nullptr, ppszNewXML, pdDoc);
}

std::uint32_t CEXMLFc::PrintXMLToFile(const char* szNewXMLFile, xercesc::DOMNode* pdDoc) {
  return PrintXML(szNewXMLFile, nullptr, pdDoc);
}

// A non-empty file name wins over the buffer; an empty one counts as none, so PrintXMLToFile with
// "" ends in QZ_ERROR_INVALID_PARAM. Without pdDoc the whole document is printed, which needs a
// successful parse first.
std::uint32_t CEXMLFc::PrintXML(const char* szNewXMLFile, char** ppszNewXML, xercesc::DOMNode* pdDoc) {
  const bool toFile = szNewXMLFile != nullptr && szNewXMLFile[0] != '\0';
  if (!toFile && ppszNewXML == nullptr) return LogCode(__FILE__, __LINE__, QZ_ERROR_INVALID_PARAM);
  xercesc::DOMNode* node = pdDoc != nullptr ? pdDoc : GetDocument();
  if (node == nullptr) return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);

  static const XMLCh kLS[] = {'L', 'S', 0};
  static const XMLCh kUTF8[] = {'U', 'T', 'F', '-', '8', 0};
  DOMPrintErrorHandler handler;
  xercesc::MemBufFormatTarget target(8192);
  {
    // The inner block releases the serialiser and its output before the bytes are used. The
    // handler and target are declared outside it because both objects point to them and must go
    // first.
    WriterObjects objects;
    try {
      xercesc::DOMImplementation* impl = xercesc::DOMImplementationRegistry::getDOMImplementation(kLS);
      objects.writer = static_cast<xercesc::DOMImplementationLS*>(impl)->createLSSerializer();
      ConfigureXMLPrinter(objects.writer->getDomConfig(), &handler);
      objects.output = static_cast<xercesc::DOMImplementationLS*>(impl)->createLSOutput();
      objects.output->setByteStream(&target);
      objects.output->setEncoding(kUTF8);
      if (!objects.writer->write(node, objects.output)) return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
    } catch (const xercesc::XMLException& e) {
      CXStr msg(e.getMessage());
      std::fprintf(stderr, "An error occurred during creation of output transcoder. Msg is:\n%s\n",
                   msg.GetAscii() != nullptr ? msg.GetAscii() : "");
      return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
    } catch (...) {
      return LogCode(__FILE__, __LINE__, QZ_ERROR_XML_PARSE);
    }
  }
  // These bytes belong to the target and vanish with it on return, hence the copy for the caller
  // below.
  const XMLByte* bytes = target.getRawBuffer();
  const XMLSize_t len = target.getLen();

  if (toFile) return WritePrintedXMLFile(szNewXMLFile, bytes, len);
  // The size is checked before it is narrowed to ULONG for VyMalloc.
  if (len + 1 > kVyMaxBlockSize) return LogCode(__FILE__, __LINE__, QZ_INSUFFICIENT_MEMORY);
  char* buffer = static_cast<char*>(VyMalloc(static_cast<ULONG>(len + 1)));
  if (buffer == nullptr) return LogCode(__FILE__, __LINE__, QZ_INSUFFICIENT_MEMORY);
  std::memcpy(buffer, bytes, len);
  *ppszNewXML = buffer;
  return 0;
}
