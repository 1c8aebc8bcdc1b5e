// The web tier's own TCP operations against the recording peer: the names
// sent in golden bytes for a base with and without '/', received files put
// under the base (backslashes, directories), names that would leave the
// base skipped, copy failures reported, the synchronisation of a local
// copy (version equal and new, files the store dropped deleted, '@' names,
// the lock file, two runs at once), the local walk, and the portal list
// update with its one changed row.
#include "client/session_tcp_webfiles.h"
#include "client/session_tcp_peer_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/session_tcp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/qzpath.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using namespace qztcptest;

namespace fs = std::filesystem;

// A reply of named files: count, names, then 'Y' with a body or 'N' for an
// absent one (a null body).
std::string Named(const std::vector<std::pair<std::string, const char*>>& files, const std::string& head = "",
                  const std::string& headLetters = "") {
  std::string letters = headLetters + "U", values = head + U32(static_cast<std::uint32_t>(files.size())), bodies;
  for (const auto& f : files) {
    letters += "S";
    values += Str(f.first);
  }
  for (const auto& f : files) {
    letters += f.second != nullptr ? "Y" : "N";
    if (f.second != nullptr) bodies += PeerPlainFile(f.second);
  }
  return U32(0) + PeerMessage(Str(letters) + values) + bodies;
}

// Every plain file below dir, relative, with its content.
std::set<std::string> Tree(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file())
      out.insert(fs::relative(it->path(), dir).generic_string() + "=" + qztest::ReadFile(it->path().string()));
  return out;
}

class WebFileOps : public ::testing::Test {
 protected:
  void SetUp() override {
    char probe[260] = "";
    ASSERT_EQ(GetClientTempFileName("_qzprobe", nullptr, probe), 0u);
    std::string dir = probe;
    dir = dir.substr(0, dir.rfind('/'));
    root_ = dir.substr(0, dir.rfind('/'));
    received_ = Received();
  }
  // No received file outlives a case unless a case hands it to its caller.
  void TearDown() override { EXPECT_EQ(Received(), received_); }
  int Received() { return qztest::CountOwnFilesWithPrefix(root_, "_qzsa1"); }
  std::string Base() const { return dir_.file("web"); }

  qztest::TempDir dir_;
  CQZSessionTCP tcp_;
  std::string root_;
  int received_ = 0;
};

// The three by-name operations send the names relative to the base, with
// or without its trailing '/'; the files of an addition follow in the mode
// asked for.
TEST_F(WebFileOps, RelativeNamesInGoldenBytes) {
  const std::string logo = Base() + "/img/logo.gif";
  qztest::WriteFile(dir_.file("logo.gif"), "GIF");
  fs::create_directories(Base() + "/img");
  fs::copy_file(dir_.file("logo.gif"), logo);
  const std::string list = PathsXML({logo});
  for (const std::string& base : {Base(), Base() + "/"}) {
    SCOPED_TRACE(base);
    struct Case {
      const char* name;
      std::string reply;
      std::function<long(const char*)> call;
      std::uint32_t code;
      std::string items;
      std::uint32_t bodyMode;
    } cases[] = {
        {"GetWebFiles", Named({{"img/logo.gif", "GIF"}}),
         [&](const char* s) { return tcp_.GetWebFiles(s, base.c_str(), list.c_str(), nullptr, nullptr); }, 10151,
         kKeyUser + U32(1) + Str("img/logo.gif"), 0},
        {"AddWebFiles plain", Ack(0),
         [&](const char* s) { return tcp_.AddWebFiles(s, base.c_str(), list.c_str(), false); }, 10147,
         kKeyUser + U32(1) + Str("img/logo.gif") + U32(1), 1},
        {"AddWebFiles compressed", Ack(0),
         [&](const char* s) { return tcp_.AddWebFiles(s, base.c_str(), list.c_str(), true); }, 10147,
         kKeyUser + U32(1) + Str("img/logo.gif") + U32(1), 2},
        {"DelWebFiles", Ack(0), [&](const char* s) { return tcp_.DelWebFiles(s, base.c_str(), list.c_str()); },
         10149, kKeyUser + U32(1) + Str("img/logo.gif"), 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      RecordingPeer peer({{c.reply, c.bodyMode != 0 ? 1 : 0}});
      EXPECT_EQ(c.call(Session(peer.port()).c_str()), 0);
      auto r = peer.Requests();
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(c.code, c.items)));
      if (c.bodyMode != 0) {
        ASSERT_EQ(r[0].bodies.size(), 1u);
        EXPECT_EQ(r[0].bodies[0].mode, c.bodyMode);
        EXPECT_EQ(r[0].bodies[0].content, "GIF");
      }
    }
  }
  // A list without any PATH: GetWebFiles sends nothing (2000), the others
  // send a count of 0.
  RecordingPeer peer({{Ack(0), 0}, {Ack(0), 0}});
  const std::string s = Session(peer.port());
  EXPECT_EQ(tcp_.GetWebFiles(s.c_str(), Base().c_str(), "<FILES/>", nullptr, nullptr),
            static_cast<long>(QZ_INSUFFICIENT_MEMORY));
  EXPECT_EQ(tcp_.DelWebFiles(s.c_str(), Base().c_str(), "<FILES/>"), 0);
  EXPECT_EQ(tcp_.AddWebFiles(s.c_str(), Base().c_str(), "<FILES/>", true), 0);
  auto r = peer.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(10149, kKeyUser + U32(0))));
  EXPECT_EQ(qztest::Hex(r[1].message), qztest::Hex(Request(10147, kKeyUser + U32(0))));
}

// Arguments refused before anything is sent.
TEST_F(WebFileOps, RefusalsBeforeSending) {
  RecordingPeer peer({});
  const std::string s = Session(peer.port());
  const std::string list = PathsXML({Base() + "/a.htm"});
  const std::string longList = PathsXML({Base() + "/" + std::string(250, 'x')});
  long version = 0;
  const RefusalCase cases[] = {
      {"no session", [&] { return tcp_.GetWebFiles(nullptr, Base().c_str(), list.c_str(), nullptr, nullptr); },
       E_INVALIDSESSIONINFO},
      {"empty list", [&] { return tcp_.DelWebFiles(s.c_str(), Base().c_str(), ""); }, E_INVALIDARGUMENT},
      {"no base", [&] { return tcp_.GetWebFiles(s.c_str(), nullptr, list.c_str(), nullptr, nullptr); },
       E_INVALIDARGUMENT},
      {"no base to add", [&] { return tcp_.AddWebFiles(s.c_str(), nullptr, list.c_str(), false); },
       E_INVALIDARGUMENT},
      {"empty base", [&] { return tcp_.GetWebFiles(s.c_str(), "", list.c_str(), nullptr, nullptr); },
       E_INVALIDARGUMENT},
      {"path longer than its slot", [&] { return tcp_.AddWebFiles(s.c_str(), Base().c_str(), longList.c_str(), false); },
       QZ_NET_DATA_TOO_LONG},
      {"all files: no address",
       [&] { return tcp_.GetAllWebFiles(nullptr, 1, Base().c_str(), 0, &version, nullptr, nullptr); },
       E_INVALIDARGUMENT},
      {"all files: no directory",
       [&] { return tcp_.GetAllWebFiles("127.0.0.1", 1, nullptr, 0, &version, nullptr, nullptr); },
       E_INVALIDARGUMENT},
      {"all files: no version output",
       [&] { return tcp_.GetAllWebFiles("127.0.0.1", 1, Base().c_str(), 0, nullptr, nullptr, nullptr); },
       E_INVALIDARGUMENT},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.rc);
  }
  EXPECT_EQ(peer.Connections(), 0);
}

// Received files go under the base (a directory's files with their
// directories, backslashes as '/'); an absent file is listed with an empty
// path and nothing is written; names that would leave the base are
// skipped; the received files are the caller's by the second list.
TEST_F(WebFileOps, ReceivedFilesPlacedUnderTheBase) {
  RecordingPeer peer({{Named({{"dir/a.htm", "A"},
                              {"img\\sub\\b.gif", "B"},
                              {"missing.txt", nullptr},
                              {"../escape.txt", "E1"},
                              {dir_.file("abs.txt"), "E2"},
                              {"x\\..\\..\\up.txt", "E3"},
                              {"q&<\">.txt", "Q"}}),
                       0}});
  char* names = nullptr;
  char* files = nullptr;
  ASSERT_EQ(tcp_.GetWebFiles(Session(peer.port()).c_str(), (Base() + "/").c_str(),
                             PathsXML({Base() + "/dir", Base() + "/missing.txt"}).c_str(), &names, &files),
            0);
  EXPECT_EQ(Tree(dir_.path()), (std::set<std::string>{"web/dir/a.htm=A", "web/img/sub/b.gif=B", "web/q&<\">.txt=Q"}));
  EXPECT_EQ(Take(names),
            "<FILES><FILE PATH=\"dir/a.htm\"/><FILE PATH=\"img\\sub\\b.gif\"/><FILE PATH=\"missing.txt\"/>"
            "<FILE PATH=\"../escape.txt\"/><FILE PATH=\"" + dir_.file("abs.txt") +
                "\"/><FILE PATH=\"x\\..\\..\\up.txt\"/><FILE PATH=\"q&amp;&lt;&quot;&gt;.txt\"/></FILES>");
  // The second list names the received files; the absent one has "".
  const std::string received = Take(files);
  std::vector<std::string> paths;
  for (std::size_t at = received.find("PATH=\""); at != std::string::npos; at = received.find("PATH=\"", at + 1))
    paths.push_back(received.substr(at + 6, received.find('"', at + 6) - at - 6));
  ASSERT_EQ(paths.size(), 7u);
  EXPECT_EQ(paths[2], "");
  EXPECT_EQ(qztest::ReadFile(paths[1]), "B");
  EXPECT_EQ(qztest::ReadFile(paths[3]), "E1") << "a skipped name's file stays the caller's";
  for (const std::string& p : paths)
    if (!p.empty()) ::unlink(p.c_str());
  EXPECT_FALSE(fs::exists(dir_.file("escape.txt")));
  EXPECT_FALSE(fs::exists(dir_.file("abs.txt")));
  EXPECT_FALSE(fs::exists(dir_.file("up.txt")));
}

// A copy that fails makes the result its code after the other files are
// copied; without result pointers the received files are still placed and
// then deleted; a target longer than the working buffer is 1105.
TEST_F(WebFileOps, CopyFailuresReported) {
  fs::create_directories(Base());
  qztest::WriteFile(Base() + "/img", "a file where a directory should be");
  const std::string d(200, 'd');
  const std::string deep = Base() + "/" + d + "/" + d + "/" + d + "/" + d;
  RecordingPeer peer({{Named({{"img/x.gif", "X"}, {"b.htm", "B"}}), 0},
                      {Named({{std::string(250, 'f'), "L"}, {"c.htm", "C"}}), 0}});
  const std::string s = Session(peer.port());
  const std::string list = PathsXML({Base() + "/img/x.gif", Base() + "/b.htm"});
  EXPECT_EQ(tcp_.GetWebFiles(s.c_str(), Base().c_str(), list.c_str(), nullptr, nullptr),
            static_cast<long>(QZ_CANNOT_CREATE_FILE));
  EXPECT_EQ(qztest::ReadFile(Base() + "/b.htm"), "B");
  EXPECT_EQ(tcp_.GetWebFiles(s.c_str(), deep.c_str(), PathsXML({"/x", "/y"}).c_str(), nullptr, nullptr),
            static_cast<long>(QZ_NET_DATA_TOO_LONG));
  EXPECT_EQ(qztest::ReadFile(deep + "/c.htm"), "C");
}

// The local copy: the version equal gives no file, empty lists and no
// deletion; a new version writes every file (a backslash name matches its
// local file) and deletes the local files the store dropped, '@' names
// included, but never the lock file; a directory that does not exist yet
// is made.
TEST_F(WebFileOps, SynchronisationByVersion) {
  fs::create_directories(Base() + "/img");
  for (const char* f : {"a.htm", "img/b.gif", "old.htm", "@keep.txt", "img/old.gif"})
    qztest::WriteFile(Base() + "/" + f, "local");
  RecordingPeer peer({{Named({}, U32(77), "U"), 0},
                      {Named({{"a.htm", "A2"}, {"img\\b.gif", "B2"}}, U32(78), "U"), 0},
                      {Named({{"n/new.htm", "N"}}, U32(78), "U"), 0}});
  long version = 0;
  char* names = nullptr;
  char* files = nullptr;
  testing::internal::CaptureStdout();
  ASSERT_EQ(tcp_.GetAllWebFiles("127.0.0.1", static_cast<long>(peer.port()), Base().c_str(), 77, &version, &names,
                                &files),
            0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(version, 77);
  EXPECT_EQ(Take(names), "<FILES></FILES>");
  EXPECT_EQ(Take(files), "<FILES></FILES>");
  EXPECT_EQ(out.find("WARN>"), std::string::npos) << out;
  EXPECT_EQ(out.find("DELETED"), std::string::npos) << out;
  EXPECT_EQ(Tree(Base()).size(), 6u) << "five files and the lock file";

  testing::internal::CaptureStdout();
  ASSERT_EQ(tcp_.GetAllWebFiles("127.0.0.1", static_cast<long>(peer.port()), (Base() + "/").c_str(), 77, &version,
                                &names, &files),
            0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(version, 78);
  EXPECT_EQ(Take(names), "<FILES><FILE>a.htm</FILE><FILE>img\\b.gif</FILE></FILES>");
  const std::string received = Take(files);
  EXPECT_NE(received.find("_qzsa1"), std::string::npos) << received;
  EXPECT_EQ(Tree(Base()), (std::set<std::string>{"a.htm=A2", "img/b.gif=B2", ".qzwebsync.lock="}));
  EXPECT_NE(out.find("[@keep.txt] - TO BE DELETED"), std::string::npos) << out;
  EXPECT_NE(out.find("[old.htm] DELETED OK"), std::string::npos) << out;
  EXPECT_NE(out.find("[img/old.gif] DELETED OK"), std::string::npos) << out;

  const std::string fresh = dir_.file("fresh/web");
  ASSERT_EQ(tcp_.GetAllWebFiles("127.0.0.1", static_cast<long>(peer.port()), fresh.c_str(), 0, &version, nullptr,
                                nullptr),
            0);
  EXPECT_EQ(Tree(fresh), (std::set<std::string>{"n/new.htm=N", ".qzwebsync.lock="}));
  EXPECT_EQ(qztest::Hex(peer.Requests()[0].message), qztest::Hex(Request(10129, U32(77))));
}

// Names that would leave the directory are neither written nor kept, a
// failed copy is the result, and a refused command changes nothing.
TEST_F(WebFileOps, SynchronisationSkipsUnsafeNamesAndReportsCopies) {
  fs::create_directories(Base());
  qztest::WriteFile(Base() + "/sub", "a file where a directory should be");
  RecordingPeer peer({{Named({{"../out.htm", "O"}, {"sub/x.htm", "X"}, {"ok.htm", "K"}}, U32(5), "U"), 0},
                      {Ack(QZ_UNAUTHORIZED_ACCESS), 0}});
  long version = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(tcp_.GetAllWebFiles("127.0.0.1", static_cast<long>(peer.port()), Base().c_str(), 0, &version, nullptr,
                                nullptr),
            static_cast<long>(QZ_CANNOT_CREATE_FILE));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(dir_.file("out.htm")));
  EXPECT_EQ(qztest::ReadFile(Base() + "/ok.htm"), "K");
  version = -1;
  EXPECT_EQ(tcp_.GetAllWebFiles("127.0.0.1", static_cast<long>(peer.port()), Base().c_str(), 0, &version, nullptr,
                                nullptr),
            static_cast<long>(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(version, -1);
  EXPECT_EQ(qztest::ReadFile(Base() + "/ok.htm"), "K");
}

// Two synchronisations of one directory at once, from stores of different
// files: each runs whole, so the directory ends as one of the two stores,
// never with a file of one deleted by the other's clean-up or a mix.
TEST_F(WebFileOps, TwoSynchronisationsAtOnceNeverMix) {
  std::vector<std::pair<std::string, const char*>> a, b;
  std::set<std::string> treeA{".qzwebsync.lock="}, treeB{".qzwebsync.lock="};
  std::vector<std::string> keep;
  for (int i = 0; i < 40; ++i) {
    keep.push_back("a" + std::to_string(i) + ".htm");
    keep.push_back("b" + std::to_string(i) + ".htm");
  }
  for (int i = 0; i < 40; ++i) {
    a.emplace_back(keep[2 * i], "A");
    b.emplace_back(keep[2 * i + 1], "B");
    treeA.insert(keep[2 * i] + "=A");
    treeB.insert(keep[2 * i + 1] + "=B");
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RecordingPeer peerA({{Named(a, U32(1), "U"), 0}});
    RecordingPeer peerB({{Named(b, U32(2), "U"), 0}});
    long va = 0, vb = 0, ra = -1, rb = -1;
    testing::internal::CaptureStdout();
    std::thread ta([&] {
      ra = CQZSessionTCP().GetAllWebFiles("127.0.0.1", static_cast<long>(peerA.port()), Base().c_str(), 0, &va,
                                          nullptr, nullptr);
    });
    std::thread tb([&] {
      rb = CQZSessionTCP().GetAllWebFiles("127.0.0.1", static_cast<long>(peerB.port()), Base().c_str(), 0, &vb,
                                          nullptr, nullptr);
    });
    ta.join();
    tb.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
    const std::set<std::string> tree = Tree(Base());
    EXPECT_TRUE(tree == treeA || tree == treeB) << tree.size() << " files";
  }
}

// The walk lists every file below the directory (empty directories give
// nothing), relative with '/'; a missing directory is made and gives 1001;
// a relative path that does not fit its slot is refused.
TEST_F(WebFileOps, LocalWalk) {
  fs::create_directories(Base() + "/d1/d2");
  fs::create_directories(Base() + "/empty/inner");
  for (const char* f : {"z.htm", "d1/a.htm", "d1/d2/b.htm"}) qztest::WriteFile(Base() + "/" + f, "x");
  char* items = nullptr;
  long count = -1;
  ASSERT_EQ(ReadDirAll3(Base().c_str(), &items, &count), 0);
  std::vector<std::string> got;
  for (long i = 0; i < count; ++i) got.emplace_back(items + i * 256);
  std::qsort(items, static_cast<std::size_t>(count), 256, alphasort2);
  std::vector<std::string> sorted;
  for (long i = 0; i < count; ++i) sorted.emplace_back(items + i * 256);
  VyFree(items);
  EXPECT_EQ(sorted, (std::vector<std::string>{"d1/a.htm", "d1/d2/b.htm", "z.htm"}));
  EXPECT_EQ(got.size(), 3u);

  const std::string missing = dir_.file("missing");
  items = reinterpret_cast<char*>(&count);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadDirAll3(missing.c_str(), &items, &count), static_cast<long>(QZ_CANNOT_OPEN_FILE));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("1001 = QZ_CANNOT_OPEN_FILE"), std::string::npos);
  EXPECT_EQ(items, reinterpret_cast<char*>(&count)) << "the caller's list untouched";
  EXPECT_TRUE(SAUTIL_IsDir(missing.c_str()));
  EXPECT_FALSE(SAUTIL_IsDir((Base() + "/z.htm").c_str()));

  fs::create_directories(Base() + "/" + std::string(200, 'd'));
  qztest::WriteFile(Base() + "/" + std::string(200, 'd') + "/" + std::string(60, 'f'), "x");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadDirAll3(Base().c_str(), &items, &count), static_cast<long>(QZ_NET_DATA_TOO_LONG));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(items, nullptr);
  EXPECT_EQ(count, 0);
}

std::string VistrelRows(const std::vector<std::string>& marks) {
  std::string rows;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    rows += "<R" + (marks[i].empty() ? std::string() : " DIRTY=\"" + marks[i] + "\"") + "><VISTRELLISTID>" +
            std::to_string(i + 1) + "</VISTRELLISTID></R>";
  }
  return "<QZRECORDSET NAME=\"QZVistrelLists\" RECORD=\"R\"><QZRECBODY>" + rows + "</QZRECBODY></QZRECORDSET>";
}

// Exactly one changed row goes with its names relative to the base and its
// files (none for a deletion); the new id comes back; the list's
// temporary file is gone on every path.
TEST_F(WebFileOps, VistrelListUpdate) {
  const std::string page = Base() + "/pages/a.htm";
  const std::string pic = Base() + "/pics/b.gif";
  qztest::WriteFile(dir_.file("a.htm"), "page");
  fs::create_directories(Base() + "/pages");
  fs::create_directories(Base() + "/pics");
  fs::copy_file(dir_.file("a.htm"), page);
  qztest::WriteFile(pic, "pic");
  const std::string paths = PathsXML({page, pic});
  std::vector<std::string> tenOneM(10, "");
  tenOneM[4] = "M";
  const int lists = qztest::CountOwnFilesWithPrefix(root_, "_qzsautil1");
  struct Case {
    const char* name;
    std::string list;
    const char* base;
    std::string paths;
    std::string items;
    std::size_t bodies;
  } cases[] = {
      {"one modified of ten", VistrelRows(tenOneM), "BASE", paths,
       U32(2) + Str("pages/a.htm") + Str("pics/b.gif") + U32(1) + U32(2), 3},
      {"base with '/'", VistrelRows({"A"}), "BASE/", paths,
       U32(2) + Str("pages/a.htm") + Str("pics/b.gif") + U32(1) + U32(2), 3},
      {"deleted: names, no files", VistrelRows({"", "D"}), "BASE", paths,
       U32(2) + Str("pages/a.htm") + Str("pics/b.gif") + U32(1) + U32(0), 1},
      {"no base: whole paths", VistrelRows({"M"}), nullptr, PathsXML({page}), U32(1) + Str(page) + U32(1) + U32(1), 2},
      {"no paths", VistrelRows({"M"}), "BASE", "", U32(0) + U32(1) + U32(0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer({{U32(0) + PeerMessage(Str("S") + Str("0000000042")), static_cast<int>(c.bodies)}});
    const std::string base = c.base == nullptr ? "" : c.base == std::string("BASE") ? Base() : Base() + "/";
    char* id = nullptr;
    ASSERT_EQ(tcp_.UpdateVistrelList(Session(peer.port()).c_str(), "QZSVR00002", c.list.c_str(),
                                     c.base == nullptr ? nullptr : base.c_str(), c.paths.c_str(), &id),
              0);
    EXPECT_EQ(Take(id), "0000000042");
    auto r = peer.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(qztest::Hex(r[0].message), qztest::Hex(Request(55884, kKeyUser + Str("QZSVR00002") + c.items)));
    ASSERT_EQ(r[0].bodies.size(), c.bodies);
    EXPECT_EQ(r[0].bodies[0].content, c.list);
    if (c.bodies == 3) {
      EXPECT_EQ(r[0].bodies[2].content, "pic");
    }
    EXPECT_EQ(qztest::CountOwnFilesWithPrefix(root_, "_qzsautil1"), lists);
  }
  // Two changed rows, or none, send nothing; the server's refusal passes
  // through and the list file is still deleted.
  RecordingPeer peer({{Ack(QZ_UNAUTHORIZED_ACCESS), 3}});
  const std::string s = Session(peer.port());
  char* id = nullptr;
  EXPECT_EQ(tcp_.UpdateVistrelList(s.c_str(), "S", VistrelRows({"M", "A"}).c_str(), Base().c_str(), "", &id),
            static_cast<long>(E_INVALIDARGUMENT));
  EXPECT_EQ(tcp_.UpdateVistrelList(s.c_str(), "S", VistrelRows({"", "X"}).c_str(), Base().c_str(), "", &id),
            static_cast<long>(E_INVALIDARGUMENT));
  EXPECT_EQ(tcp_.UpdateVistrelList(nullptr, "S", VistrelRows({"M"}).c_str(), Base().c_str(), "", &id),
            static_cast<long>(E_INVALIDSESSIONINFO));
  EXPECT_EQ(peer.Connections(), 0);
  EXPECT_EQ(tcp_.UpdateVistrelList(s.c_str(), "S", VistrelRows({"M"}).c_str(), Base().c_str(), paths.c_str(), &id),
            static_cast<long>(QZ_UNAUTHORIZED_ACCESS));
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(qztest::CountOwnFilesWithPrefix(root_, "_qzsautil1"), lists);
}

}  // namespace
