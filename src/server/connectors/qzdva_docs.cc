// The document vault adapter: per-server document-kind tables and the
// direct document operations on the session's server (see qzdva.h).
#include <strings.h>
#include <sys/stat.h>

#include <xercesc/dom/DOM.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/connectors/qzdva.h"
#include "server/connectors/qzdva_internal.h"
#include "server/support/file_store.h"
#include "server/support/qzlog.h"
#include "server/support/server_files.h"
#include "server/support/xml_util.h"

using xercesc::DOMNode;

namespace {

// Node names come back from transcode() as a heap buffer that the caller must hand to
// XMLString::release(); copying into a std::string first leaves callers nothing to free.
std::string Name(const DOMNode* n) {
  char* s = xercesc::XMLString::transcode(n->getNodeName());
  std::string out = s ? s : "";
  xercesc::XMLString::release(&s);
  return out;
}

// The first element named QZRECBODY, depth first.
const DOMNode* FindBody(const DOMNode* n) {
  // A child is tested before its own subtree is searched, and the name comparison is
  // case-sensitive, unlike the field names in LoadDocKindFile.
  for (const DOMNode* c = n->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
    if (c->getNodeType() != DOMNode::ELEMENT_NODE) continue;
    if (Name(c) == "QZRECBODY") return c;
    if (const DOMNode* f = FindBody(c)) return f;
  }
  // Null means that neither the children nor anything below them carries the name; LoadDocKindFile
  // treats that as a file without entries, not as an error.
  return nullptr;
}

// An extension matches the entry as written, or the entry without its
// leading '.' (".doc" matches "doc"); an entry that does not start with '.'
// is only matched whole.
bool KindMatches(const char* entry, const char* ext) {
  if (strcasecmp(entry, ext) == 0) return true;
  return entry[0] == '.' && strcasecmp(entry + 1, ext) == 0;
}

// The kind file of a server: home/system/<id>.xml, which must exist.
std::uint32_t KindFilePath(const char* pszDMSvrID, char* pszPath) {
  std::uint32_t rc = GetDMDocKindFileNameByID(pszDMSvrID, pszPath);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetDMDocKindFileNameByID() err. (%d)\n", static_cast<int>(rc));
    return rc;
  }
  struct stat st;
  // The path is already in pszPath when this check fails, so callers have to go by the return code
  // and not by whether the buffer is filled.
  if (::stat(pszPath, &st) != 0) {
    rc = QZ_DVA_DOCKIND_FILE_NOT_FOUND;
    xERR(__FILE__, __LINE__, "File(%s) not found = %d\n", pszPath, static_cast<int>(rc));
  }
  return rc;
}

}  // namespace

// Gives the caller the path of the kind file, not its contents. pszPath must be large enough for
// what GetDMDocKindFileNameByID() writes, as no size is passed along.
std::uint32_t CQZDVA::GetDMDocKindLists(const char* pszDMSvrID, char* pszPath) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetDMDocKindLists() START\n");
  std::uint32_t rc = 0;
  if (m_pConn == nullptr) {
    rc = QZ_DVA_NO_CONNECTION;
    xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(rc));
    return rc;
  }
  char ip[QZ_DVA_ADDR_SIZE];
  ULONG port = 0;
  // The address and port are not used afterwards; the call is here for its return code, which ends
  // the method before a path is built for a server that cannot be looked up.
  rc = GetServerInfo(pszDMSvrID, ip, &port);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetServerInfo() = %d\n", static_cast<int>(rc));
    return rc;
  }
  rc = KindFilePath(pszDMSvrID, pszPath);
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetDMDocKindLists() END = %d\n", static_cast<int>(rc));
  return rc;
}

// Runs under ptMutexDVA for an entry of the cache (so registered): the
// path is built without another server lookup.
std::uint32_t CQZDVA::LoadDocKindFile(_QDA_SERVER* pServer) {
  char path[QZ_TEMP_NAME_SIZE] = "";
  std::uint32_t rc = KindFilePath(pServer->szID, path);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "GetDMDocKindLists() = %d\n", static_cast<int>(rc));
    return rc;
  }
  xDBG(fDebug, __FILE__, __LINE__, "DocKind File Path: [%s]\n", path);
  char* text = nullptr;
  unsigned long length = 0;
  rc = uReadFileData(path, &text, &length);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "file read err = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The buffer from uReadFileData() is freed on each return below, including the parse errors.
  std::unique_ptr<char, void (*)(void*)> owned(text, VyFree);
  CXMLUtil xml;
  rc = xml.InitParser();
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CXMLUtil::InitParser() = %d\n", static_cast<int>(rc));
    return E_XMLRS_EXCEPTIONERROR;
  }
  rc = xml.LoadXML(text ? text : "", false);
  if (rc != 0) {
    xERR(__FILE__, __LINE__, "CXMLUtil::LoadXML() = %d\n", static_cast<int>(rc));
    return rc;
  }
  // The document belongs to the parser inside xml, so its nodes are valid only while xml lives.
  // That is why the values are copied into the table.
  const DOMNode* doc = xml.GetParser() ? xml.GetParser()->getDocument() : nullptr;
  if (doc == nullptr) {
    rc = QZ_ERROR_XML_PARSE;
    xERR(__FILE__, __LINE__, "xml parse error = %d\n", static_cast<int>(rc));
    return rc;
  }
  const DOMNode* body = FindBody(doc);
  if (body == nullptr) {
    xDBG(fDebug, __FILE__, __LINE__, "Body Node is NULL\n");
    return 0;
  }
  ULONG nodes = 0;
  // This counts child nodes of every type, whitespace text included, as an upper bound for the
  // table. Two records with line breaks around them give 5 nodes, so 5 slots are allocated and
  // count ends at 2.
  for (const DOMNode* c = body->getFirstChild(); c != nullptr; c = c->getNextSibling()) ++nodes;
  xDBG(fDebug, __FILE__, __LINE__, "Count of Node: [%lu]\n", nodes);
  // pDocKind stays null here, so the next GetDocKind() for this server reads the file again.
  if (nodes == 0) return 0;
  auto* table = static_cast<_QDA_DOCKIND*>(VyMalloc(static_cast<ULONG>(sizeof(_QDA_DOCKIND) * nodes)));
  if (table == nullptr) {
    rc = QZ_INSUFFICIENT_MEMORY;
    xERR(__FILE__, __LINE__, "insufficient memory = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Zeroed entries make each string field empty from the start; the APPLICATION branch relies on
  // this when it tests szDocKind[0].
  std::memset(table, 0, sizeof(_QDA_DOCKIND) * nodes);
  char unknown[QZ_DVA_DOCKIND_SIZE] = "";
  ULONG count = 0;
  for (const DOMNode* rec = body->getFirstChild(); rec != nullptr && rc == 0; rec = rec->getNextSibling()) {
    if (rec->getNodeType() != DOMNode::ELEMENT_NODE) continue;
    _QDA_DOCKIND& e = table[count++];
    // Set by an empty EXTNAME, which marks the record as the one for unlisted extensions. EXTNAME
    // must come before DMDOCKIND and APPLICATION in its record, because the flag is tested while
    // those are being read.
    bool forUnlisted = false;
    for (const DOMNode* f = rec->getFirstChild(); f != nullptr && rc == 0; f = f->getNextSibling()) {
      if (f->getNodeType() != DOMNode::ELEMENT_NODE) continue;
      const std::string field = Name(f);
      char* value = nullptr;
      if (CXMLUtil::GetNodeValue(f, &value) != 0) value = nullptr;
      std::unique_ptr<char, void (*)(void*)> v(value, VyFree);
      // A value longer than its field is refused, never cut.
      auto put = [&](char* dst, std::size_t size, const std::string& val) {
        if (!DVACopy(dst, size, val.c_str())) {
          rc = QZ_INVALID_VALUE;
          xERR(__FILE__, __LINE__, "Document kind entry too long (%s) = %d\n", val.c_str(), static_cast<int>(rc));
        }
      };
      if (strcasecmp(field.c_str(), "EXTNAME") == 0) {
        if (value == nullptr || *value == '\0') {
          forUnlisted = true;
        } else {
          put(e.szExtName, sizeof e.szExtName, value);
        }
      } else if (value == nullptr || *value == '\0') {
        continue;
      } else if (strcasecmp(field.c_str(), "DMDOCKIND") == 0) {
        put(e.szDocKind, sizeof e.szDocKind, value);
        if (forUnlisted && rc == 0) put(unknown, sizeof unknown, value);
      } else if (strcasecmp(field.c_str(), "APPLICATION") == 0) {
        // The application is appended to the kind already read, separated by '\x0b': kind "A" and
        // application "B" give "A\x0bB". With APPLICATION first, a later DMDOCKIND would overwrite
        // the result.
        const std::string kind = e.szDocKind[0] ? std::string(e.szDocKind) + '\x0b' + value : std::string(value);
        put(e.szDocKind, sizeof e.szDocKind, kind);
        if (forUnlisted && rc == 0) put(unknown, sizeof unknown, kind);
      }
    }
    xDBG(fDebug, __FILE__, __LINE__, "[%s]-[%s]\n", e.szExtName, e.szDocKind);
  }
  // The table is not owned by a smart pointer because it is meant for the cache entry, so a failed
  // load has to free it here.
  if (rc != 0) {
    VyFree(table);
    return rc;
  }
  // The entry is changed only after the whole file has been read. A failed load leaves pDocKind
  // null and the next lookup tries again.
  pServer->pDocKind = table;
  pServer->ulDocKindCount = count;
  std::memcpy(pServer->szUnknownDocKind, unknown, sizeof unknown);
  xDBG(fDebug, __FILE__, __LINE__, "Real Count: [%lu]\n", count);
  return 0;
}

// Finds the server's cache entry, loads its kind table on first use and picks the kind for pszExt.
// pszDocKind must hold QZ_DVA_DOCKIND_SIZE bytes. Success can still deliver an empty kind, which
// CreateDocument() refuses.
std::uint32_t CQZDVA::GetDocKind(const char* pszDMSvrID, const char* pszExt, char* pszDocKind) {
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetDocKind() START\n");
  std::uint32_t rc = 0;
  if (m_pConn == nullptr) {
    rc = QZ_DVA_NO_CONNECTION;
    xERR(__FILE__, __LINE__, "No CDConnection = %d\n", static_cast<int>(rc));
    return rc;
  }
  // Held until the method returns: server and kind point into the shared list, and
  // LoadDocKindFile() writes to it.
  DVALock lock;
  ULONG count = 0;
  _QDA_SERVER* list = nullptr;
  rc = GetInternalServerList(m_pConn, &count, &list);
  if (rc != 0) return rc;
  _QDA_SERVER* server = nullptr;
  for (ULONG i = 0; i < count && server == nullptr; ++i) {
    if (pszDMSvrID != nullptr && std::strcmp(list[i].szID, pszDMSvrID) == 0) server = &list[i];
  }
  if (server == nullptr) {
    rc = QZ_DVA_INVALID_SERVER_ID;
    xERR(__FILE__, __LINE__, "Invalid DM Server ID(%s) = %d\n", pszDMSvrID ? pszDMSvrID : "NIL",
         static_cast<int>(rc));
    return rc;
  }
  if (server->pDocKind == nullptr) {
    rc = LoadDocKindFile(server);
    if (rc != 0) {
      xERR(__FILE__, __LINE__, "LoadDocKindFile() = %d\n", static_cast<int>(rc));
      return rc;
    }
  }
  // The fallback for a missing or unlisted extension; it is empty when the file has no record for
  // unlisted extensions.
  const char* kind = server->szUnknownDocKind;
  if (pszExt == nullptr || *pszExt == '\0') {
    xDBG(fDebug, __FILE__, __LINE__, "NULL Ext: [%s]", kind);
  } else {
    bool found = false;
    // The first matching entry wins, so with duplicate extensions the order in the file decides.
    for (ULONG i = 0; i < server->ulDocKindCount && !found; ++i) {
      if (KindMatches(server->pDocKind[i].szExtName, pszExt)) {
        kind = server->pDocKind[i].szDocKind;
        found = true;
      }
    }
    xDBG(fDebug, __FILE__, __LINE__, found ? "DocKind: [%s]\n" : "Unknown Ext: [%s]\n", found ? kind : pszExt);
  }
  // On failure DVACopy() leaves pszDocKind as the caller passed it, so it must not be read after
  // an error.
  if (!DVACopy(pszDocKind, QZ_DVA_DOCKIND_SIZE, kind)) {
    rc = QZ_INVALID_VALUE;
    xERR(__FILE__, __LINE__, "Document kind too long (%s) = %d\n", kind, static_cast<int>(rc));
  }
  xDBG(fDebug, __FILE__, __LINE__, "CQZDVA::GetDocKind() END = %d\n", static_cast<int>(rc));
  return rc;
}
