// Request and reply texts of the client's SOAP messages for tests against a
// recording peer: the envelope's fixed head and tail, the MIME heads, replies
// as a server sends them (plain, or MIME with gzipped parts) and the gzip
// round trip of a part's bytes.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/net/wire_transfer_params.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"

namespace qztest::soap {

inline const std::string kB = QZ_WT_MIME_BOUNDARY;
inline const std::string kHead = "<?xml version=\"1.0\"?>"
                          "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\">"
                          "\t<SOAP-ENV:Header>\t\t<Version>1.0</Version>\t\t<WfTransport/>\t\t"
                          "<Request ResponseRequired=\"Yes\"";
inline const std::string kBodyOpen = "/></SOAP-ENV:Header>\t<SOAP-ENV:Body>";
inline const std::string kTail = "\t</SOAP-ENV:Body></SOAP-ENV:Envelope>";
inline const std::string kPartHead = "\r\n\r\n--" + kB +
                              "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Transfer-Encoding: binary\r\n"
                              "Content-ID: <";
inline const std::string kMimeHead = "MIME-Version: 1.0 \r\nContent-Type: Multipart/Related; boundary=" + kB +
                              "; type=text/xml; start=\"<MIMEENTRYPOINT>\"\r\nContent-Description: Corvane MIME SOAP "
                              "Message" + kPartHead + "MIMEENTRYPOINT>\r\n\r\n";

inline std::string Reply(const std::string& inner) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\"><SOAP-ENV:Body>" +
         inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

inline std::string Gzip(const std::string& bytes) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("z"), bytes);
  EXPECT_EQ(file_compress(dir.file("z").c_str(), dir.file("z.gz").c_str()), 0u);
  return qztest::ReadFile(dir.file("z.gz"));
}
inline std::string Gunzip(const std::string& bytes) {
  qztest::TempDir dir;
  qztest::WriteFile(dir.file("z.gz"), bytes);
  if (file_uncompress(dir.file("z.gz").c_str(), dir.file("z").c_str()) != 0) return "<not gzip>";
  return qztest::ReadFile(dir.file("z"));
}

// A MIME reply: the envelope and the parts (content id, bytes), gzipped.
inline std::string MimeReply(const std::string& inner, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out = "HTTP/1.0 200 OK\r\nContent-Type: Multipart/Related\r\n\r\nMIME-Version: 1.0\r\nContent-Type: "
                    "Multipart/Related; boundary=" + kB + "; type=text/xml\r\n\r\n--" + kB +
                    "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-ID: <MIMEENTRYPOINT>\r\n\r\n"
                    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"x\"><SOAP-ENV:Body>" + inner +
                    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  for (const auto& [id, bytes] : files)
    out += "\r\n\r\n--" + kB + "\r\nContent-Type: application/octet-stream\r\nContent-ID: <" + id + ">\r\n\r\n" +
           Gzip(bytes);
  return out + "\r\n\r\n--" + kB + "--\r\n";
}

// The parts of a MIME body from at (just after the envelope) on: content id
// and uncompressed bytes, in order; *end (when asked) where they stop.
inline std::vector<std::pair<std::string, std::string>> MimeParts(const std::string& body, std::size_t at,
                                                                  std::size_t* end = nullptr) {
  std::vector<std::pair<std::string, std::string>> parts;
  while (body.compare(at, kPartHead.size(), kPartHead) == 0) {
    const std::size_t idEnd = body.find(">\r\n\r\n", at + kPartHead.size());
    if (idEnd == std::string::npos) break;
    const std::string id = body.substr(at + kPartHead.size(), idEnd - at - kPartHead.size());
    const std::size_t next = body.find("\r\n\r\n--" + kB, idEnd + 5);
    if (next == std::string::npos) break;
    parts.emplace_back(id, Gunzip(body.substr(idEnd + 5, next - idEnd - 5)));
    at = next;
  }
  if (end != nullptr) *end = at;
  return parts;
}

inline std::string BodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// The names in the client temporary directory, each with its path.
inline std::set<std::string> TempNames() {
  char dir[257];
  std::set<std::string> out;
  if (GetClientTempPath(sizeof dir, dir) != 0) return out;
  DIR* d = ::opendir(dir);
  if (d == nullptr) return out;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.insert(std::string(dir) + name);
  }
  ::closedir(d);
  return out;
}

// A received text, freed: "<null>" when there is none.
inline std::string Take(char*& p) {
  std::string s = p != nullptr ? p : "<null>";
  VyFree(p);
  p = nullptr;
  return s;
}

}  // namespace qztest::soap
