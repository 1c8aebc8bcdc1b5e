// Test peer: the SOAP host outside the system that the client library's
// SOAP transport posts to. Each POST (a plain envelope, or a multipart body
// whose part "<MIMEENTRYPOINT>" is the envelope, with file parts after it)
// names its operation by the method of the body element, found in the
// library's own operation catalogue; the parameters are decoded by kind
// (scrambled ones with DecryptString, Base64 decoded, file parts saved as
// files of its own, numbers as 32-bit values) and the operation runs through
// the session facade of this process under protocol 1, against the qzserd
// that the session text or "ServerIP"/"ServerPort" name. The answer holds
// the result elements by kind and, for a non-zero code, a "<faultcode>";
// a MIME answer carries file results as gzip-compressed parts. Every request
// is recorded on standard error as "host: <method>(<parameter names>) = <code>",
// never with a value.
//
// It reads the servers' own message form as well: the login of a fellow
// server and the requests its engine posts to another server's web
// address (a SOAP 1.1 envelope, in a multipart body as part "wfileid0"
// with its files as uncompressed parts "wfileid1", ... after it; the
// password as it is, letters for flags and activity types, the session
// text as the element the login answered). Each goes through the facade
// with the session the message carries, none other; the four engine
// methods a server posts (engineStartProcess, engineCompleteActivity,
// engineSetDeadMarkActivity, engineSendDumpFile) through the client
// library's dispatcher by their API names; the answer holds its
// "Result" and the file parts under the same numbering, and a SOAP fault
// only where a multipart answer fails. The record line of a forwarded dump
// file names its command ("engineSendDumpFile:<command>").
// Test hooks of that form: with QZT_HOST_KEEP naming a directory, the dump
// file of each forwarded data command (any but the engine's 96657, 96502
// and 96504) is kept there as "<command>-<n>.dmp" (n counts from 1); while
// the file "host.onepart" exists in the working directory, a forwarded
// data command is answered without its file part.
//
// Usage: soap_host <port file> [--serd <port>] [--tls <authority file>]
//                  [--read-seconds <n>]
// --serd names the port of the qzserd on 127.0.0.1 that a session text
// without an address stands for.
// Listens on 127.0.0.1 on a port the system picks and writes it into the
// port file; with --tls it answers over TLS with a certificate for
// "localhost" from a test authority whose certificate it writes into the
// authority file. Serves until killed, its parent is gone, or it has been
// idle for ten minutes.
// Each connection is read and answered on a thread of its own (at most
// kMaxConnections at once; one more is answered "503" and closed), so a
// slow or silent client holds only itself: its request (header at most
// 64 KiB, body at most 16 MiB) must arrive whole within the read time
// (--read-seconds, 30 by default), or it is answered "400" and closed. The
// operations themselves run one at a time, in the order their requests
// came whole, through the facade of this process.
// A test tool only: it is built with the tests and the benchmarks into the
// build's bin/ and is no part of an installation (make run does not build
// it).
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/TransService.hpp>

#include "client/dispatcher/adapters.h"
#include "client/dispatcher/dispatcher.h"
#include "client/dispatcher/sa_settings.h"
#include "client/sa_util.h"
#include "client/session.h"
#include "client/session_catalogue.h"
#include "client/session_soap_secrets.h"
#include "client/soap_message.h"
#include "common/net/http_testing.h"
#include "common/net/qzcomp.h"
#include "common/runtime/base64_coder.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "common/runtime/qzutcdatetime.h"
#include "common/runtime/string_crypt.h"
#include "server/support/xml_util.h"

#include "http_request.h"
#include "peer_files.h"
#include "peer_frame.h"
#include "soap_frame.h"

namespace {

using qzpeer::kB;

std::string Utf8(const XMLCh* x) {
  if (x == nullptr) return "";
  xercesc::TranscodeToStr t(x, "UTF-8");
  return std::string(reinterpret_cast<const char*>(t.str()), t.length());
}

std::string Attr(const xercesc::DOMElement* e, const char* name) {
  XMLCh* n = xercesc::XMLString::transcode(name);
  std::string v = Utf8(e->getAttribute(n));
  xercesc::XMLString::release(&n);
  return v;
}

std::string NewFile(const char* prefix) {
  char name[300] = "";
  GetClientTempFileName(prefix, nullptr, name);
  return name;
}

struct Part {
  std::string id, bytes;
};

std::uint32_t g_serdPort = 0;

// The boundary a multipart body's head names, else the usual one.
std::string Boundary(const std::string& body) {
  if (body.compare(0, 12, "MIME-Version") != 0) return kB;
  const std::size_t head = body.find("\r\n\r\n");
  const std::size_t at = body.find("boundary=");
  if (at == std::string::npos || at > head) return kB;
  std::size_t from = at + 9, to = body.find_first_of(";\r\n", from);
  if (body[from] == '"') to = body.find('"', ++from);
  return to == std::string::npos || to <= from ? kB : body.substr(from, to - from);
}

// The envelope and the parts of a request body; *serverParts tells whether
// the envelope was the servers' part "wfileid0".
std::string Split(const std::string& body, std::vector<Part>* parts, bool* serverParts) {
  const std::string boundary = Boundary(body);
  const std::string delim = "\r\n\r\n--" + boundary;
  std::vector<std::string> segments;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = body.find(delim, from);
    // The head of a multipart body meets its first boundary after one CR LF pair.
    if (from == 0 && body.compare(0, 12, "MIME-Version") == 0) {
      at = body.find("\r\n\r\n--" + boundary);
    }
    segments.push_back(body.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + delim.size();
  }
  std::string envelope;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& s = segments[i];
    if (i == 0) {
      if (s.compare(0, 12, "MIME-Version") != 0) envelope = s;
      continue;
    }
    if (s.compare(0, 2, "--") == 0) break;  // the closing boundary
    const std::size_t end = s.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    const std::string head = s.substr(0, end);
    const std::size_t c = head.find("Content-ID: <");
    const std::string id = c == std::string::npos ? "" : head.substr(c + 13, head.find('>', c) - c - 13);
    if (id == "MIMEENTRYPOINT" || (id == "wfileid0" && envelope.empty())) {
      envelope = s.substr(end + 4);
      *serverParts = id == "wfileid0";
    } else {
      parts->push_back(Part{id, s.substr(end + 4)});
    }
  }
  return envelope;
}

std::string Answer(const std::string& envelope, const std::vector<std::pair<std::string, std::string>>& files,
                   bool mime, const char* entryId = "MIMEENTRYPOINT", bool compress = true) {
  if (!mime) return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + envelope;
  std::string out = "MIME-Version: 1.0\r\nContent-Type: Multipart/Related; boundary=" + kB +
                    "; type=text/xml\r\n\r\n--" + kB + "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-ID: <" +
                    entryId + ">\r\n\r\n" + envelope;
  for (const auto& [id, path] : files) {
    // The library's parts go gzip-compressed, a server's as they are.
    std::string bytes;
    if (compress) {
      const std::string gz = NewFile("_qzhostgz");
      file_compress(path.c_str(), gz.c_str());
      bytes = qzpeer::ReadAll(gz);
      ::unlink(gz.c_str());
    } else {
      bytes = qzpeer::ReadAll(path);
    }
    out += "\r\n\r\n--" + kB + "\r\nContent-Type: application/octet-stream\r\nContent-ID: <" + id + ">\r\n\r\n" +
           bytes;
  }
  out += "\r\n\r\n--" + kB + "--\r\n";
  return "HTTP/1.0 200 OK\r\nContent-Type: Multipart/Related\r\n\r\n" + out;
}

std::string Envelope(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\"><SOAP-ENV:Body>" +
         inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A session text without an address stands for the qzserd given by --serd.
std::string WithAddress(const std::string& session) {
  if (g_serdPort == 0 || session.empty() || session.find(" IP=\"") != std::string::npos) return session;
  const std::size_t end = session.rfind("/>");
  if (end == std::string::npos) return session;
  return session.substr(0, end) + " IP=\"127.0.0.1\" PORT=\"" + std::to_string(g_serdPort) + "\"" +
         session.substr(end);
}

// The engine commands a server forwards; every other forwarded command is a
// data command (queries, folder reads).
bool EngineCommand(long command) { return command == 96657 || command == 96502 || command == 96504; }

// The four methods of the servers' own calls, which the host passes to the
// dispatcher by their API names.
bool EngineMethod(const std::string& method) {
  return method == "engineStartProcess" || method == "engineCompleteActivity" ||
         method == "engineSetDeadMarkActivity" || method == "engineSendDumpFile";
}

// Runs an engine method through Dispatch: the decoded values as positional
// texts by the row's input kinds (a letter as itself, a flag as TRUE or
// FALSE); its text outputs go where the catalogue's results take them.
long DispatchEngine(const std::string& method, std::vector<SoapVal>& args) {
  const SADescriptor* row = nullptr;
  for (const SADescriptor& d : kSADescriptors)
    if (d.name == method) row = &d;
  if (row == nullptr) return E_NOT_AVAILABLE_OVER_TCP;
  std::vector<std::string> values(row->in.size());
  std::vector<tagParamInfo> in(row->in.size());
  for (std::size_t i = 0; i < row->in.size() && i < args.size(); ++i) {
    const char kind = row->in[i];
    in[i] = tagParamInfo{nullptr, nullptr, 0};
    if (kind == 't' || kind == 'h') {
      in[i].szValue = const_cast<char*>(args[i].text);
      continue;
    }
    if (kind == 'b') values[i] = args[i].num != 0 ? "TRUE" : "FALSE";
    else if (kind == 'i' || kind == 'c') values[i] = args[i].num != 0 ? std::string(1, static_cast<char>(args[i].num)) : "";
    else values[i] = std::to_string(args[i].num);
    in[i].szValue = values[i].data();
  }
  long count = 0;
  tagParamInfo* out = nullptr;
  const long rc = Dispatch(method.c_str(), static_cast<long>(in.size()), in.data(), &count, &out, false);
  // The outputs in order fill the operation's output arguments in order.
  long next = 0;
  for (std::size_t i = row->in.size(); i < args.size() && next < count; ++i) {
    if (args[i].outText == nullptr) continue;
    *args[i].outText = out[next].szValue;
    out[next].szValue = nullptr;
    ++next;
  }
  if (out != nullptr) CDispUtil::FreeParams(out, count);
  return rc;
}

std::string Serve(const std::string& body) {
  std::vector<Part> parts;
  bool serverParts = false;
  const std::string envelope = Split(body, &parts, &serverParts);
  // The servers write SOAP 1.1 envelopes, the client library SOAP 1.2 ones.
  const bool serverForm =
      serverParts || envelope.find("\"http://schemas.xmlsoap.org/soap/envelope/\"") != std::string::npos;
  CXMLUtil xml;
  if (xml.InitParser() != 0 || xml.LoadXML(envelope.c_str(), false) != 0)
    return "HTTP/1.0 400 Bad Request\r\n\r\n";
  xercesc::DOMDocument* doc = xml.GetParser()->getDocument();
  XMLCh* bodyName = xercesc::XMLString::transcode("SOAP-ENV:Body");
  xercesc::DOMNodeList* bodies = doc->getElementsByTagName(bodyName);
  xercesc::XMLString::release(&bodyName);
  const xercesc::DOMElement* method = nullptr;
  if (bodies->getLength() > 0)
    for (const xercesc::DOMNode* c = bodies->item(0)->getFirstChild(); c != nullptr; c = c->getNextSibling())
      if (c->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) {
        method = static_cast<const xercesc::DOMElement*>(c);
        break;
      }
  if (method == nullptr) return "HTTP/1.0 400 Bad Request\r\n\r\n";
  const std::string methodName = Utf8(method->getTagName());
  const SoapRow* row = SoapFindMethod(methodName.c_str());

  // The request's own files, deleted once answered.
  std::vector<std::string> own;
  auto partFile = [&](const std::string& cid) -> std::string {
    for (const Part& p : parts)
      if (p.id == cid) {
        const std::string f = NewFile("_qzhostin");
        own.push_back(f);
        // A server's parts come as they are, the library's gzip-compressed.
        if (serverForm) return qzpeer::WriteAll(f, p.bytes) ? f : std::string();
        const std::string gz = NewFile("_qzhostgz");
        qzpeer::WriteAll(gz, p.bytes);
        const bool ok = file_uncompress(gz.c_str(), f.c_str()) == 0;
        ::unlink(gz.c_str());
        return ok ? f : std::string();
      }
    return "";
  };

  std::string names;
  std::size_t count = 0;
  // The answer's elements: the row's results, and those the library's SOAP
  // form reads beyond them (the two settings files of the system-files
  // download come back as parts by these names).
  std::vector<SoapItem> answers;
  if (row != nullptr) {
    answers = row->results;
    if (std::strcmp(row->op, "GetSystemFilePath") == 0)
      answers.insert(answers.end(), {SoapItem{"UserIniFilePath", 'f', 1}, SoapItem{"SystemIniFilePath", 'f', 2}});
    for (const SoapItem& p : row->params) count = std::max(count, p.arg + 1);
    for (const SoapItem& r : answers) count = std::max(count, r.arg + 1);
  }
  std::vector<std::string> texts(count);
  std::vector<bool> given(count, false);
  std::vector<SoapVal> args(count);
  std::vector<char*> outTexts(count, nullptr);
  std::vector<long> outNums(count, 0);
  std::unique_ptr<bool[]> outFlags(new bool[count + 1]());
  std::vector<double> outDates(count, 0);
  for (const xercesc::DOMNode* c = method->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
    if (c->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) continue;
    const auto* e = static_cast<const xercesc::DOMElement*>(c);
    const std::string name = Utf8(e->getTagName());
    names += (names.empty() ? "" : ", ") + name;
    if (row == nullptr) continue;
    for (const SoapItem& p : row->params) {
      if (p.name != name) continue;
      std::string text = Utf8(e->getTextContent());
      given[p.arg] = true;
      if (serverForm && name == "SessionInfoXML") {
        // The session text a server sends is the element its login got,
        // written as it came: taken whole from the envelope.
        if (e->getFirstElementChild() != nullptr) text = qzpeer::Element(envelope, "SessionInfoXML");
        text = WithAddress(text);
      }
      switch (p.kind) {
        case 'n':
          // A server writes an activity type as its letter.
          if (serverForm && text.size() == 1 && !std::isdigit(static_cast<unsigned char>(text[0])))
            args[p.arg].num = static_cast<unsigned char>(text[0]);
          else
            args[p.arg].num = static_cast<long>(static_cast<std::int32_t>(std::strtoul(text.c_str(), nullptr, 10)));
          break;
        case 'o':
          // "TRUE" in any case; a server's flags are the letters T and F.
          args[p.arg].num = strcasecmp(text.c_str(), "TRUE") == 0 || (serverForm && text == "T") ? 1 : 0;
          break;
        case 'h':
          args[p.arg].num = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
          break;
        case 'd': {
          CUTCOleDateTime dt;
          if (!text.empty()) dt.ParseUTCDateTime(text.c_str());
          args[p.arg].date = !text.empty() && dt.GetStatus() == CQZOleDateTime::valid ? static_cast<double>(dt) : 0;
          break;
        }
        case 's': {
          // A server sends its login's password as it is.
          if (serverForm) {
            texts[p.arg] = text;
            std::fill(text.begin(), text.end(), '\0');
            break;
          }
          char plain[QZ_CRYPT_TEXT_SIZE] = "";
          if (!text.empty()) DecryptString(text.c_str(), plain);
          texts[p.arg] = plain;
          std::memset(plain, 0, sizeof plain);
          break;
        }
        case 'b': {
          Base64Coder coder;
          coder.Decode(text.c_str());
          texts[p.arg].assign(coder.DecodedMessage(), static_cast<std::size_t>(coder.GetDecodedDataLength()));
          break;
        }
        case 'f': {
          const std::string href = Attr(e, "href");
          texts[p.arg] = href.compare(0, 4, "cid:") == 0 ? partFile(href.substr(4)) : "";
          break;
        }
        case 'l': {
          std::string list = "<FILES>";
          for (const xercesc::DOMNode* m = e->getFirstChild(); m != nullptr; m = m->getNextSibling()) {
            if (m->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) continue;
            const std::string href = Attr(static_cast<const xercesc::DOMElement*>(m), "href");
            if (href.compare(0, 4, "cid:") == 0) list += "<FILE PATH=\"" + SOAPEscape(partFile(href.substr(4))) + "\"/>";
          }
          texts[p.arg] = list + "</FILES>";
          break;
        }
        default:
          texts[p.arg] = text;
      }
    }
  }

  long rc = E_NOT_AVAILABLE_OVER_TCP;
  long command = 0;  // the command of a server's forwarded dump file
  std::string results;
  std::vector<std::pair<std::string, std::string>> files;
  if (row != nullptr) {
    // An empty element stands for a null or empty text, file or file list
    // alike: the operation gets none, as a caller that passes null.
    for (std::size_t i = 0; i < count; ++i) {
      const auto p = std::find_if(row->params.begin(), row->params.end(),
                                  [&](const SoapItem& item) { return item.arg == i; });
      if (!given[i] || p == row->params.end() || std::strchr("nohd", p->kind) != nullptr) continue;
      if (!texts[i].empty() && texts[i] != "<FILES></FILES>") args[i].text = texts[i].c_str();
    }
    for (const SoapItem& r : answers) {
      if (r.kind == 'n') args[r.arg].outNum = &outNums[r.arg];
      else if (r.kind == 'o') args[r.arg].outFlag = &outFlags[r.arg];
      else if (r.kind == 'd') args[r.arg].outDate = &outDates[r.arg];
      else args[r.arg].outText = &outTexts[r.arg];
    }
    if (serverForm && methodName == "engineSendDumpFile") {
      for (const SoapItem& p : row->params)
        if (p.name == "CommandID") command = args[p.arg].num;
      const char* keep = std::getenv("QZT_HOST_KEEP");
      if (!EngineCommand(command) && keep != nullptr && keep[0] != '\0') {
        // The test reads the dump files the servers forwarded, in their order.
        static std::atomic<unsigned> kept{0};
        for (const SoapItem& p : row->params)
          if (p.kind == 'f' && args[p.arg].text != nullptr)
            qzpeer::WriteAll(std::string(keep) + "/" + std::to_string(command) + "-" + std::to_string(++kept) + ".dmp",
                             qzpeer::ReadAll(args[p.arg].text));
      }
    }
    // A server list's changed passwords arrive enciphered: deciphered, still
    // marked, for the TCP rules to encipher as they store them.
    std::string opened;
    const std::size_t list = std::strcmp(row->op, "UpdateServers") == 0      ? 1
                             : std::strcmp(row->op, "UpdateExtServers") == 0 ? 2
                                                                              : 0;
    if (list != 0 && list < count && args[list].text != nullptr &&
        SoapOpenPasswords(args[list].text, &opened) == 0 && !opened.empty())
      args[list].text = opened.c_str();
    if (serverForm && EngineMethod(methodName)) {
      // A fellow server's engine call: through the dispatcher, as a host
      // that serves the servers' web address hands it on (the library's own
      // form of these methods keeps the facade, beside its TCP twin).
      rc = DispatchEngine(methodName, args);
    } else if (!SoapCallFacade(row->op, args, &rc)) {
      rc = E_NOT_AVAILABLE_OVER_TCP;
    }
    SoapWipe(opened);
    // A list read hands its passwords out deciphered: they go enciphered.
    if (std::strcmp(row->op, "GetExtServers") == 0 && count > 2 && outTexts[2] != nullptr) {
      std::string sealed;
      // Nothing to encipher keeps the text; a failure answers no list.
      if (SoapSealPasswords(outTexts[2], &sealed) == 0 && sealed.empty()) sealed = outTexts[2];
      explicit_bzero(outTexts[2], std::strlen(outTexts[2]));
      VyFree(outTexts[2]);
      outTexts[2] = nullptr;
      if (!sealed.empty()) {
        outTexts[2] = static_cast<char*>(VyMalloc(static_cast<ULONG>(sealed.size() + 1)));
        if (outTexts[2] != nullptr) std::memcpy(outTexts[2], sealed.c_str(), sealed.size() + 1);
      }
      SoapWipe(sealed);
    }
    // A test that made the file "host.onepart" gets a forwarded data
    // command's answer without its file part.
    const bool onePart = serverForm && command != 0 && !EngineCommand(command) && ::access("host.onepart", F_OK) == 0;
    for (const SoapItem& r : answers) {
      if (r.kind == 'n') {
        results += "<" + r.name + ">" + std::to_string(outNums[r.arg]) + "</" + r.name + ">";
        continue;
      }
      if (r.kind == 'o') {
        results += "<" + r.name + ">" + (outFlags[r.arg] ? "TRUE" : "FALSE") + "</" + r.name + ">";
        continue;
      }
      if (r.kind == 'd') {
        const CUTCOleDateTime dt(outDates[r.arg]);
        results += "<" + r.name + ">" + std::string(dt.FormatUTC("%Y/%m/%d %H:%M:%S")) + "</" + r.name + ">";
        continue;
      }
      char* v = outTexts[r.arg];
      if (v == nullptr) continue;
      if (r.kind == 'f') {
        // A file result: the facade's file, or the text it handed back
        // (the TCP form of a list returns the record set itself) as a file.
        std::string path = v;
        struct stat st {};
        if (::stat(v, &st) != 0 || !S_ISREG(st.st_mode)) {
          path = NewFile("_qzhostout");
          qzpeer::WriteAll(path, v);
        }
        own.push_back(path);
        if (onePart) continue;
        // A server numbers the parts of its answer as its requests' parts.
        const std::string cid = serverForm ? "wfileid" + std::to_string(files.size() + 1) : r.name;
        results += "<" + r.name + " href=\"cid:" + cid + "\"/>";
        files.emplace_back(cid, path);
      } else if (r.kind == 'l') {
        char* paths = nullptr;
        long n = 0;
        CSAUtil::GetFilePaths(v, &paths, &n);
        results += "<" + r.name + ">";
        for (long k = 0; k < n; ++k) {
          const std::string path(paths + k * 256, strnlen(paths + k * 256, 256));
          const std::string cid = serverForm ? "wfileid" + std::to_string(files.size() + 1) : r.name + std::to_string(k + 1);
          results += "<MIMEFile href=\"cid:" + cid + "\"/>";
          files.emplace_back(cid, path);
          own.push_back(path);
        }
        VyFree(paths);
        results += "</" + r.name + ">";
      } else if (serverForm && r.name == "SessionInfoXML") {
        // A server takes its session text as the element's content, as it is.
        results += "<" + r.name + ">" + std::string(v) + "</" + r.name + ">";
      } else {
        results += "<" + r.name + ">" + SOAPEscape(v) + "</" + r.name + ">";
      }
      VyFree(v);
    }
  }
  if (serverForm && rc != 0) {
    // A server takes any session or file of a failed answer for a result:
    // the failure answers its code alone.
    results.clear();
    files.clear();
  }
  const std::string shown = command != 0 ? methodName + ":" + std::to_string(command) : methodName;
  std::fprintf(stderr, "host: %s(%s) = %ld\n", shown.c_str(), names.c_str(), rc);
  for (std::string& t : texts) std::fill(t.begin(), t.end(), '\0');
  const bool mime = row != nullptr && row->receive == 1;
  std::string answer;
  if (serverForm) {
    // A server reads the Result; a failed multipart answer, or a method the
    // catalogue does not hold, is a fault.
    std::string inner = "<" + methodName + "Response><Result>" + std::to_string(rc) + "</Result>" + results + "</" +
                        methodName + "Response>";
    if (rc != 0 && (mime || row == nullptr))
      inner += "<SOAP-ENV:Fault><faultcode>" + std::to_string(rc) + "</faultcode></SOAP-ENV:Fault>";
    answer = Answer(qzpeer::Envelope(inner), files, mime, "wfileid0", false);
  } else {
    std::string inner = "<" + methodName + "Response>" + results + "</" + methodName + "Response>";
    if (rc != 0) inner += "<SOAP-ENV:Fault><faultcode>" + std::to_string(rc) + "</faultcode></SOAP-ENV:Fault>";
    answer = Answer(Envelope(inner), files, mime);
  }
  for (const std::string& f : own) ::unlink(f.c_str());
  return answer;
}

// Connections read and answered at once; the time a request has to arrive
// whole.
constexpr int kMaxConnections = 256;
std::atomic<int> g_connections{0};
std::chrono::seconds g_readTime{30};
// The operations run one at a time: the facade and its files are this
// process's.
std::mutex g_serveMutex;

// recv(buf, size) bounded by the request's deadline: each wait for bytes
// is at most the time left (SO_RCVTIMEO on the socket, which TLS reads
// wait under too), and none starts once it has passed.
template <class Recv>
auto Deadlined(int c, std::chrono::steady_clock::time_point deadline, Recv recv) {
  return [c, deadline, recv](char* buf, std::size_t size) -> ssize_t {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    struct timeval tv = {static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return recv(buf, size);
  };
}

// One connection: the request read (within its time), the operation run,
// the answer written.
template <class Recv, class SendAll>
void Exchange(Recv recv, SendAll sendAll) {
  std::string header, body;
  std::string out;
  if (qzpeer::ReadRequestWith(recv, &header, &body)) {
    std::lock_guard<std::mutex> one(g_serveMutex);
    out = Serve(body);
  } else {
    out = "HTTP/1.0 400 Bad Request\r\n\r\n";
  }
  sendAll(out);
}

// A whole connection on its own thread.
void Connection(int c, SSL_CTX* ctx) {
  const auto deadline = std::chrono::steady_clock::now() + g_readTime;
  // An answer the client does not take holds only this thread, and not
  // for long.
  struct timeval tv = {30, 0};
  ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (ctx == nullptr) {
    Exchange(Deadlined(c, deadline, [c](char* buf, std::size_t size) { return ::recv(c, buf, size, 0); }),
             [c](const std::string& out) {
               std::size_t done = 0;
               while (done < out.size()) {
                 const ssize_t n = ::send(c, out.data() + done, out.size() - done, MSG_NOSIGNAL);
                 if (n <= 0) break;
                 done += static_cast<std::size_t>(n);
               }
             });
  } else {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, c);
    // The handshake is part of the request's time.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    struct timeval hs = {static_cast<time_t>(std::max<long>(1, static_cast<long>(left.count()))), 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &hs, sizeof hs);
    if (SSL_accept(ssl) == 1) {
      Exchange(Deadlined(c, deadline,
                         [ssl](char* buf, std::size_t size) -> ssize_t { return SSL_read(ssl, buf, static_cast<int>(size)); }),
               [ssl](const std::string& out) { SSL_write(ssl, out.data(), static_cast<int>(out.size())); });
      SSL_shutdown(ssl);
    } else {
      std::fprintf(stderr, "host: TLS handshake refused\n");
    }
    SSL_free(ssl);
  }
  ::close(c);
  g_connections.fetch_sub(1);
}

}  // namespace

int main(int argc, char** argv) {
  const char* authority = nullptr;
  bool usage = argc < 2;
  for (int i = 2; !usage && i < argc; i += 2) {
    if (i + 1 >= argc) usage = true;
    else if (std::strcmp(argv[i], "--serd") == 0) g_serdPort = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (std::strcmp(argv[i], "--tls") == 0) authority = argv[i + 1];
    else if (std::strcmp(argv[i], "--read-seconds") == 0 && std::strtol(argv[i + 1], nullptr, 10) > 0)
      g_readTime = std::chrono::seconds(std::strtol(argv[i + 1], nullptr, 10));
    else usage = true;
  }
  if (usage) {
    std::fprintf(stderr, "usage: soap_host <port file> [--serd <port>] [--tls <authority file>] [--read-seconds <n>]\n");
    return 2;
  }
  SetProtocol(1);
  Initialize();
  std::unique_ptr<httptest::TestPki> pki;
  SSL_CTX* ctx = nullptr;
  if (authority != nullptr) {
    pki = std::make_unique<httptest::TestPki>();
    if (!qzpeer::WriteAll(authority, pki->CaPem())) return 1;
    ctx = pki->ServerContext("localhost");
  }
  const int status = qzpeer::ServeWhileParent(qzpeer::ListenOnPortFile(argv[1]), [ctx](int c) {
    if (g_connections.fetch_add(1) >= kMaxConnections) {
      g_connections.fetch_sub(1);
      static const char kBusy[] = "HTTP/1.0 503 Service Unavailable\r\n\r\n";
      ::send(c, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(c);
      return;
    }
    try {
      std::thread(Connection, c, ctx).detach();
    } catch (const std::exception&) {
      ::close(c);
      g_connections.fetch_sub(1);
    }
  });
  // Threads still on a connection would outlive what they use: the process
  // ends without its exit handlers then.
  std::fflush(stderr);
  if (g_connections.load() != 0) std::_Exit(status);
  return status;
}
