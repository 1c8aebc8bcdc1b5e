// Test peer: an EDMS bridge server on loopback. It answers the bridge
// commands 70201 to 70231 in the CNetMng framing from a small versioned
// in-memory document store with check-out state, and records every request
// it receives, byte for byte, for the tests to compare.
//
// Usage: edms_bridge <dir> [option...]
//   --account USER:PASSWORD  an account the bridge accepts (repeatable; with
//                            none given every account is accepted)
//   --warn USER              ConnectServer for USER is answered with 17103
//   --use-sso VALUE          the use_sso column of the server information
//   --fail CODE:ACK          command CODE is answered with acknowledgement ACK
//   --short CODE             command CODE gets a reply message one item short
//   --folder PATH=ID         a folder of the store (repeatable; default
//                            "/"=F0, "/Contracts"=F1, "/Contracts/2020"=F2)
//   --document FOLDERID/NAME=FILE
//                            a document of the store from the start: NAME in
//                            folder FOLDERID with the bytes of FILE, author
//                            "seed" (repeatable; the same FOLDERID/NAME again
//                            adds the next version; ids D1, D2, ... in order)
// It listens on 127.0.0.1 on a port the system picks, writes the port into
// <dir>/port, and serves until it is killed or idle for a minute.
//
// The record <dir>/received gets, per request, the lines
//   REQ <hex of the request message, command code included>
//   FILE <mode> <chunk lengths, comma-separated> <hex of the file's content>
//   FILEERR <code>                (the connection ended inside a file)
//   ACK <code>
// written before the answer goes out, so a client that has its answer can
// read the whole record of its request.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/net/netmng.h"
#include "common/net/qznet.h"

#include "peer_frame.h"

namespace {

using qzpeer::Hex;
using qzpeer::ReadAll;
using qzpeer::WriteAll;

// The bridge's own refusal codes (not the system's).
constexpr int kBadAccount = 17150;
constexpr int kNoFolder = 17151;
constexpr int kNoDocument = 17152;
constexpr int kCheckedOut = 17153;
constexpr int kNotCheckedOut = 17154;
constexpr int kUnknownCommand = 17155;
constexpr int kConnectWarning = 17103;

std::string g_dir;
std::map<std::string, std::string> g_accounts;
std::set<std::string> g_warn;
std::string g_useSSO = "X";
std::map<unsigned, int> g_fail;
std::set<unsigned> g_short;
std::map<std::string, std::string> g_folders;  // path -> id

struct Version {
  std::string content;
  std::string param;
  std::string by;
};
struct Document {
  std::string name, folder, format;
  std::vector<Version> versions;
  std::string checkedOutBy;
  std::string meta;
};
std::map<std::string, Document> g_docs;
int g_nextDoc = 1;

std::string Esc(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

using qzpeer::BE32;

// A record set in the legacy XML form: one element per row, one child per column.
std::string RecordSet(const std::string& name, const std::string& tag, const std::vector<std::string>& columns,
                      const std::vector<std::vector<std::string>>& rows) {
  std::string x = "<?xml version='1.0' encoding='utf-8'?>\n<QZRECORDSET NAME=\"" + name + "\" RECORD=\"" + tag +
                  "\" RECORDCOUNT=\"" + std::to_string(rows.size()) + "\">\n<QZRECBODY>\n";
  for (const auto& row : rows) {
    x += "<" + tag + ">";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      x += "<" + columns[i] + ">" + Esc(i < row.size() ? row[i] : "") + "</" + columns[i] + ">";
    }
    x += "</" + tag + ">\n";
  }
  return x + "</QZRECBODY>\n</QZRECORDSET>\n";
}

// One connection: the request, its files, the answer.
class Conn : public qzpeer::FramedConn {
 public:
  using FramedConn::FramedConn;

  void Serve();

 private:
  // Receives one file as sent, its chunks recorded; false when the
  // connection broke inside it.
  bool File(std::string* content) { return FramedConn::File(content, true); }
  void ReplyTexts(std::vector<std::string> texts) {
    Ack(0);
    if (g_short.count(code_) && !texts.empty()) texts.pop_back();
    for (const auto& t : texts) net_->SendLPSBYTE(t.c_str());
    net_->RealSendData();
  }
  void ReplyFile(const std::string& content) {
    const std::string path = g_dir + "/out." + std::to_string(::getpid());
    WriteAll(path, content);
    Ack(0);
    net_->SendFileCompress(path.c_str());
    ::unlink(path.c_str());
  }
  bool CheckAccount(const std::string& user, const std::string& passwd) {
    if (g_accounts.empty()) return true;
    auto it = g_accounts.find(user);
    return it != g_accounts.end() && it->second == passwd;
  }
  Document* Find(const std::string& id) {
    auto it = g_docs.find(id);
    return it == g_docs.end() ? nullptr : &it->second;
  }
  std::string NewDocument(const std::string& name, const std::string& folder, const std::string& format,
                          const std::string& param, const std::string& content, const std::string& user) {
    const std::string id = "D" + std::to_string(g_nextDoc++);
    Document& d = g_docs[id];
    d.name = name;
    d.folder = folder;
    d.format = format;
    d.versions.push_back({content, param, user});
    return id;
  }
  void Dispatch();
};

void Conn::Serve() {
  if (!ReadMessage()) return;
  if (code_ == kShutdownProbeCommand) {
    net_->SendAck(0);
    return;
  }
  Record("REQ " + Hex(msg_));
  Dispatch();
}

void Conn::Dispatch() {
  std::string user, passwd;
  if (code_ != 70225) {
    if (!Text(&user) || !Text(&passwd)) return Ack(kUnknownCommand);
  }
  std::string a, b, c, d;
  std::uint32_t u1 = 0, u2 = 0;
  std::string f1, f2;
  // Items and files of the request, all read before anything is answered.
  bool ok = true;
  switch (code_) {
    case 70201: ok = Text(&a) && Text(&b) && Ulong(&u1) && Ulong(&u2); break;
    case 70203: ok = Text(&a) && Text(&b) && Ulong(&u1); break;
    case 70204: case 70205: case 70224: ok = Text(&a) && Ulong(&u1); break;
    case 70206: case 70215: case 70219: ok = Text(&a) && Text(&b); break;
    case 70207: case 70221: case 70222: ok = Text(&a); break;
    case 70210: ok = Text(&a) && Text(&b) && Text(&c) && Text(&d) && Ulong(&u1) && File(&f1); break;
    case 70211: ok = Text(&a) && Text(&b) && Text(&c) && Text(&d); break;
    case 70212: ok = Text(&a) && Text(&b) && Text(&c); break;
    case 70218: ok = Text(&a) && Text(&b) && Ulong(&u1); break;
    case 70220: ok = Text(&a) && Text(&b) && Text(&d) && File(&f1); break;
    case 70223: case 70225: break;
    case 70226: ok = Text(&a) && File(&f1); break;
    case 70230:
      ok = Text(&a) && Text(&b) && Text(&c) && Text(&d) && Ulong(&u1) && Ulong(&u2) && File(&f1) &&
           (u2 != 1 || File(&f2));
      break;
    case 70231: ok = File(&f1); break;
    default: return Ack(kUnknownCommand);
  }
  if (!ok) return;  // a broken request: the connection just ends
  if (at_ != msg_.size()) return Ack(kUnknownCommand);
  if (auto it = g_fail.find(code_); it != g_fail.end()) return Ack(it->second);

  if (code_ == 70225) {
    return ReplyFile(RecordSet("QZDMServerInformations", "info", {"name", "version", "use_sso"},
                               {{"loopback bridge", "1.0", g_useSSO}}));
  }
  if (code_ == 70223) {
    if (!CheckAccount(user, passwd)) return Ack(kBadAccount);
    const std::string result = "<CONNECT USER=\"" + Esc(user) + "\" RESULT=\"OK\"/>\n";
    if (!g_warn.count(user)) return ReplyFile(result);
    const std::string path = g_dir + "/out." + std::to_string(::getpid());
    WriteAll(path, result);
    Ack(kConnectWarning);
    net_->SendFileCompress(path.c_str());
    ::unlink(path.c_str());
    return;
  }
  if (!CheckAccount(user, passwd)) return Ack(kBadAccount);

  auto folderKnown = [](const std::string& id) {
    for (const auto& [path, fid] : g_folders)
      if (fid == id) return true;
    return false;
  };
  auto docRows = [&](const std::string& folder, const std::string& query, bool all) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& [id, doc] : g_docs) {
      if (!all && doc.folder != folder) continue;
      if (!query.empty() && doc.name.find(query) == std::string::npos) continue;
      rows.push_back({id, std::to_string(doc.versions.size()), doc.name, doc.format,
                      doc.checkedOutBy.empty() ? "F" : "T"});
    }
    return RecordSet("EDMSDocuments", "doc", {"docid", "ver", "name", "format", "checkedout"}, rows);
  };

  // An empty folder id stands for the root folder ("/").
  if (auto root = g_folders.find("/"); root != g_folders.end()) {
    if ((code_ == 70204 || code_ == 70205 || code_ == 70224) && a.empty()) a = root->second;
    if (code_ == 70201 && b.empty()) b = root->second;
  }

  switch (code_) {
    case 70201: {
      if (!folderKnown(b)) return Ack(kNoFolder);
      return ReplyFile(docRows(b, a, u1 == 1));
    }
    case 70203: {
      Document* doc = Find(a);
      if (doc == nullptr) return Ack(kNoDocument);
      std::vector<std::vector<std::string>> rows;
      for (std::size_t i = 0; i < doc->versions.size(); ++i)
        rows.push_back({a, std::to_string(i + 1), doc->versions[i].by, doc->versions[i].param});
      return ReplyFile(RecordSet("EDMSHistory", "ver", {"docid", "ver", "author", "param"}, rows));
    }
    case 70204: {
      std::string parentPath;
      bool found = false;
      for (const auto& [path, id] : g_folders)
        if (id == a) parentPath = path, found = true;
      if (!found) return Ack(kNoFolder);
      std::vector<std::vector<std::string>> rows;
      for (const auto& [path, id] : g_folders) {
        if (path == parentPath || path.size() <= parentPath.size()) continue;
        const std::string prefix = parentPath == "/" ? "/" : parentPath + "/";
        if (path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size()) == std::string::npos)
          rows.push_back({id, path.substr(prefix.size()), path});
      }
      return ReplyFile(RecordSet("EDMSFolders", "folder", {"folderid", "name", "path"}, rows));
    }
    case 70205:
      if (!folderKnown(a)) return Ack(kNoFolder);
      return ReplyFile(docRows(a, "", false));
    case 70224:
      if (!folderKnown(a)) return Ack(kNoFolder);
      return ReplyFile(RecordSet("EDMSColumns", "col", {"name", "type"},
                                 {{"title", "text"}, {"author", "text"}, {"created", "date"}}));
    case 70206: case 70207: {
      Document* doc = Find(a);
      if (doc == nullptr || doc->versions.empty()) return Ack(kNoDocument);
      std::size_t k = doc->versions.size();
      if (code_ == 70206 && !b.empty()) {
        k = static_cast<std::size_t>(std::atoi(b.c_str()));
        if (k == 0 || k > doc->versions.size()) return Ack(kNoDocument);
      }
      return ReplyFile(doc->versions[k - 1].content);
    }
    case 70210: case 70230: {
      if (!folderKnown(b)) return Ack(kNoFolder);
      const std::string id = NewDocument(a, b, c, d, f1, user);
      if (u1 == 1) g_docs[id].checkedOutBy = user;
      if (code_ == 70230) g_docs[id].meta = f2;
      return ReplyTexts({id, "1"});
    }
    case 70211: case 70212: {
      Document* doc = Find(a);
      const std::string folder = code_ == 70211 ? c : b;
      const std::string param = code_ == 70211 ? d : c;
      if (doc == nullptr || doc->versions.empty()) return Ack(kNoDocument);
      if (!folderKnown(folder)) return Ack(kNoFolder);
      std::size_t k = doc->versions.size();
      if (code_ == 70211 && !b.empty()) k = static_cast<std::size_t>(std::atoi(b.c_str()));
      if (k == 0 || k > doc->versions.size()) return Ack(kNoDocument);
      const Document copy = *doc;
      const std::string id = NewDocument(copy.name, folder, copy.format, param, copy.versions[k - 1].content, user);
      return ReplyTexts({id, "1"});
    }
    case 70215: {
      Document* doc = Find(a);
      if (doc == nullptr) return Ack(kNoDocument);
      if (b.empty() || doc->versions.size() <= 1) {
        g_docs.erase(a);
      } else {
        const std::size_t k = static_cast<std::size_t>(std::atoi(b.c_str()));
        if (k == 0 || k > doc->versions.size()) return Ack(kNoDocument);
        doc->versions.erase(doc->versions.begin() + static_cast<long>(k - 1));
      }
      return Ack(0);
    }
    case 70218: {
      Document* doc = Find(a);
      if (doc == nullptr) return Ack(kNoDocument);
      if (!doc->checkedOutBy.empty()) return Ack(kCheckedOut);
      doc->checkedOutBy = user;
      if (u1 == 1) return ReplyFile(doc->versions.back().content);
      return Ack(0);
    }
    case 70219: {
      Document* doc = Find(a);
      if (doc == nullptr) return Ack(kNoDocument);
      if (doc->checkedOutBy.empty()) return Ack(kNotCheckedOut);
      doc->checkedOutBy.clear();
      return Ack(0);
    }
    case 70220: {
      Document* doc = Find(a);
      if (doc == nullptr) return Ack(kNoDocument);
      if (doc->checkedOutBy.empty()) return Ack(kNotCheckedOut);
      doc->checkedOutBy.clear();
      doc->versions.push_back({f1, d, user});
      return ReplyTexts({a, std::to_string(doc->versions.size())});
    }
    case 70221: {
      auto it = g_folders.find(a);
      if (it == g_folders.end()) return Ack(kNoFolder);
      return ReplyTexts({it->second});
    }
    case 70222: {
      Document* doc = Find(a);
      if (doc == nullptr || doc->versions.empty()) return Ack(kNoDocument);
      return ReplyTexts({a, std::to_string(doc->versions.size())});
    }
    case 70226: {
      Document* doc = Find(a);
      if (doc == nullptr) return Ack(kNoDocument);
      doc->meta = f1;
      return ReplyTexts({"OK"});
    }
    case 70231:
      return ReplyTexts({"http://edms.invalid/doc?meta=" + std::to_string(f1.size())});
    default:
      return Ack(kUnknownCommand);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: edms_bridge <dir> [option...]\n");
    return 2;
  }
  g_dir = argv[1];
  std::vector<std::string> seeds;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], val = argv[i + 1];
    const std::size_t colon = val.find(':'), eq = val.find('=');
    if (opt == "--account" && colon != std::string::npos) {
      g_accounts[val.substr(0, colon)] = val.substr(colon + 1);
    } else if (opt == "--warn") {
      g_warn.insert(val);
    } else if (opt == "--use-sso") {
      g_useSSO = val;
    } else if (opt == "--fail" && colon != std::string::npos) {
      g_fail[static_cast<unsigned>(std::atoi(val.c_str()))] = std::atoi(val.c_str() + colon + 1);
    } else if (opt == "--short") {
      g_short.insert(static_cast<unsigned>(std::atoi(val.c_str())));
    } else if (opt == "--folder" && eq != std::string::npos) {
      g_folders[val.substr(0, eq)] = val.substr(eq + 1);
    } else if (opt == "--document" && eq != std::string::npos && val.find('/') < eq) {
      seeds.push_back(val);
    } else {
      std::fprintf(stderr, "edms_bridge: unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  if (g_folders.empty()) g_folders = {{"/", "F0"}, {"/Contracts", "F1"}, {"/Contracts/2020", "F2"}};
  for (const std::string& seed : seeds) {
    const std::size_t slash = seed.find('/'), eq = seed.find('=');
    const std::string folder = seed.substr(0, slash), name = seed.substr(slash + 1, eq - slash - 1);
    const std::string path = seed.substr(eq + 1);
    if (::access(path.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "edms_bridge: no document file %s\n", path.c_str());
      return 2;
    }
    const std::string content = ReadAll(path);
    Document* same = nullptr;
    for (auto& [id, doc] : g_docs)
      if (doc.folder == folder && doc.name == name) same = &doc;
    if (same != nullptr) {
      same->versions.push_back({content, "", "seed"});
      continue;
    }
    Document& d = g_docs["D" + std::to_string(g_nextDoc++)];
    d.name = name;
    d.folder = folder;
    const std::size_t dot = name.rfind('.');
    d.format = dot == std::string::npos ? "" : name.substr(dot + 1);
    d.versions.push_back({content, "", "seed"});
  }
  QNetSetTimeout(10);
  return qzpeer::ServeUntilIdle(qzpeer::ListenLoopback(g_dir, 0), [](int c) { Conn(g_dir, c).Serve(); });
}
