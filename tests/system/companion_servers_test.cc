// The clients of the form server (CQZFORM), the web-service application
// server (CQZCore) and the EJB bridge (CQZEJB) against their loopback
// stand-in (tests/peers/companion_server) in its own process: the bytes of
// every request as the stand-in receives them, each reply shape and the
// failures (refused connection, error replies, non-zero acknowledgements, an
// unknown message type, short blocks, missing files).
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "common/net/qznet.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/connectors/qzcore.h"
#include "server/connectors/qzform.h"
#include "server/support/server_files.h"
#include "support/peer_process.h"
#include "support/qztest.h"

namespace {

using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

using ProgramDir = qztest::ClientProgramDir;
// The static initialiser registers the environment before the tests run, and gtest owns the object
// from then on, so nothing here deletes it. The constant itself is never read; it exists to make
// the registration happen.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ProgramDir("_DEBUG_QZFORM"));

// The stand-in in a directory of its own, stopped by its id.
class Peer : public qztest::DirPeer {
 public:
  // The kind goes in front of the options, so Peer("form", {"--error", "0"}) starts the process
  // with the arguments form, --error and 0. Without options the kind is the only one passed on
  // from here.
  explicit Peer(const std::string& kind, std::vector<std::string> options = {})
      : DirPeer("companion_server", WithKind(kind, std::move(options))) {}
  ULONG port() const { return static_cast<ULONG>(DirPeer::port()); }

 private:
  // The list is taken by value and moved through, so inserting at the front changes this copy and
  // leaves the caller's list as it was.
  static std::vector<std::string> WithKind(const std::string& kind, std::vector<std::string> options) {
    options.insert(options.begin(), kind);
    return options;
  }
};

using qztest::Hex;
using qztest::rec::U;
using qztest::rec::T;
using qztest::rec::Request;
// Builds the line recorded for one file sent in plain mode: a tag of seven characters, then two
// hex digits for each byte. Plain("pv") gives "FILE 1 7076". Tests that need only the content cut
// the tag off with substr(7).
std::string Plain(const std::string& content) { return "FILE 1 " + Hex(content); }
[[maybe_unused]] std::string Gz(const std::string& content) { return "FILE 2 " + Hex(content); }

// The gunzipped bytes of a hex text (scratch files at `scratch`).
std::string GunzipHex(const std::string& hex, const std::string& scratch) {
  // The hex text becomes bytes again and goes through two scratch files, because QZUncompressFile
  // works on paths. Both files are removed before returning, so the same scratch name can be used
  // again within a test.
  std::string bytes;
  // Two digits make one byte: "1f8b" gives 0x1f and 0x8b. The bound i + 1 drops a lone last digit
  // and keeps an empty text from being read at all.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    // std::stoi throws when a pair does not start with a hex digit, so a badly cut line ends the
    // test instead of yielding wrong bytes.
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  WriteFile(scratch + ".gz", bytes);
  // Kept when decompression fails, so the caller's comparison shows this text. An empty string
  // here could not be told from a stream with empty content.
  std::string text = "(not gzip)";
  if (QZUncompressFile((scratch + ".gz").c_str(), (scratch + ".plain").c_str()) == 0) text = ReadFile(scratch + ".plain");
  ::unlink((scratch + ".gz").c_str());
  ::unlink((scratch + ".plain").c_str());
  return text;
}

// True for whatever kind of entry the path leads to. Each failure of stat counts as absent, an
// unreadable parent directory included.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Names in a directory (no dot entries).
std::vector<std::string> Names(const std::string& dir) {
  // The names come in the order readdir gives them, which is not sorted, so callers may count them
  // or search for a prefix but not expect a position. A directory that cannot be opened gives an
  // empty list.
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    }
    ::closedir(d);
  }
  return out;
}

// Gives a test its own directory for input files. The paths handed out are plain strings, so the
// object has to live as long as the test uses them.
class Files {
 public:
  // Returns the full path, ready to be passed to a client call.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_.file(name);
    WriteFile(path, text);
    return path;
  }
  // Only forms the name and creates nothing, which is how the tests get paths of absent files and
  // the scratch names for GunzipHex.
  std::string path(const std::string& name) const { return dir_.file(name); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// The form server's request block: code, length, flag, sequence id, type 1, items.
std::string FormRequest(const char* code, int seq, std::initializer_list<std::string> items) {
  // The sequence id and the type byte come first in the payload, five bytes before any item is
  // added.
  std::string payload = U(static_cast<std::uint32_t>(seq)) + std::string(1, '\x01');
  for (const auto& i : items) payload += i;
  // The length counts the four flag bytes and the payload but not the code or itself. Without
  // items that is 4 + 5 = 9, and the whole block takes 5 + 4 + 4 + 5 = 18 bytes.
  return "REQ " + Hex(std::string(code) + U(static_cast<std::uint32_t>(4 + payload.size())) + U(0) + payload);
}

// -------------------------------------------------------------------------
// Form server

TEST(FormServer, EveryCommandsRequestBytesAndReplyShapes) {
  Peer peer("form");
  Files f;
  const std::string form = f.Write("form.qjf", "QJF-FORM\x01\x02");
  const std::string xml = f.Write("doc.xml", "<doc a=\"1\"/>");
  const std::string data = f.Write("data.xml", "<data/>");
  CQZFORM c("127.0.0.1", peer.port());

  // Reading the counter uses up a number, so the first command sends the one after it. Each later
  // command uses one more, and the expectation has to advance once per command, or all the
  // following comparisons are off.
  int seq = CQZFORM::GetNextSequenceID() + 1;
  EXPECT_EQ(c.RegisterWebServiceApp("APP0000001", xml.c_str()), 0);
  // Taken returns the lines recorded since the previous call, so each comparison covers exactly
  // one command. The request block comes first, then the files in the order they were sent.
  EXPECT_EQ(peer.Taken(), (std::vector<std::string>{FormRequest("75501", seq++, {T("APP0000001")}),
                                                    Plain("<doc a=\"1\"/>")}));
  // An empty application id is still sent, as a zero length with nothing behind it. It is not left
  // out of the block as in command 75503, which has no such item.
  EXPECT_EQ(c.ModifyWebServiceApp("", xml.c_str()), 0);
  EXPECT_EQ(peer.Taken(), (std::vector<std::string>{FormRequest("75502", seq++, {U(0)}), Plain("<doc a=\"1\"/>")}));
  EXPECT_EQ(c.RemoveWebServiceApp(xml.c_str()), 0);
  EXPECT_EQ(peer.Taken(), (std::vector<std::string>{FormRequest("75503", seq++, {}), Plain("<doc a=\"1\"/>")}));

  char out[QZ_TEMP_NAME_SIZE] = "";
  // The client writes the name of a new temporary file into the buffer. The file belongs to the
  // caller, which is why each successful call is followed by an unlink before the buffer is used
  // again.
  EXPECT_EQ(c.GetWebServiceAppInfo(xml.c_str(), out), 0);
  EXPECT_EQ(peer.Taken(), (std::vector<std::string>{FormRequest("75504", seq++, {}), Plain("<doc a=\"1\"/>")}));
  EXPECT_EQ(ReadFile(out), "<result code=\"75504\"/>");
  EXPECT_NE(std::string(out).find("/_qzform"), std::string::npos) << out;
  ::unlink(out);

  // 75505: 18 bytes, no item after the sequence id and the type.
  EXPECT_EQ(c.GetWSDLList(out), 0);
  auto taken = peer.Taken();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], FormRequest("75505", seq++, {}));
  // The recorded line is "REQ " plus two digits per byte, 4 + 36 = 40 characters. The 18 bytes are
  // code 5, length 4, flag 4, sequence id 4 and type 1.
  EXPECT_EQ(taken[0].size(), 4 + 2 * 18u);
  EXPECT_EQ(ReadFile(out), "<result code=\"75505\"/>");
  ::unlink(out);

  EXPECT_EQ(c.GetXMLBoundQJF(form.c_str(), xml.c_str(), out), 0);
  EXPECT_EQ(peer.Taken(), (std::vector<std::string>{FormRequest("75511", seq++, {}), Plain("QJF-FORM\x01\x02"),
                                                    Plain("<doc a=\"1\"/>")}));
  EXPECT_EQ(ReadFile(out), "bound(QJF-FORM\x01\x02|<doc a=\"1\"/>)");
  ::unlink(out);

  EXPECT_EQ(c.GetXMLFromQJF(form.c_str(), xml.c_str(), out), 0);
  // Only the number of lines is checked: the request block and two files. As no FormRequest is
  // built here, the counter is advanced by hand on the next line; without that the 75513
  // comparison would expect an id one too low.
  EXPECT_EQ(peer.Taken().size(), 3u);
  ++seq;
  EXPECT_EQ(ReadFile(out), "<xml-from>QJF-FORM\x01\x02</xml-from>");
  ::unlink(out);

  char* url = nullptr;
  // Two results come back: the address in memory allocated for the caller, released with VyFree,
  // and the data in a temporary file.
  EXPECT_EQ(c.GetHTMLPublishingInfo(form.c_str(), &url, out), 0);
  EXPECT_EQ(peer.Taken(), (std::vector<std::string>{FormRequest("75513", seq++, {}), Plain("QJF-FORM\x01\x02")}));
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url, "http://forms.invalid/publish?id=1");
  VyFree(url);
  // The pointer is cleared because the memory behind it is gone and the next call receives the
  // same variable.
  url = nullptr;
  EXPECT_EQ(ReadFile(out), "<data code=\"75513\"/>");
  ::unlink(out);

  EXPECT_EQ(c.GetXMLBoundHTMLPublishingInfo(form.c_str(), xml.c_str(), &url, out), 0);
  EXPECT_EQ(peer.Taken().size(), 3u);
  ++seq;
  VyFree(url);
  EXPECT_EQ(ReadFile(out), "<data code=\"75514\"/>");
  ::unlink(out);

  EXPECT_EQ(c.GetDataBoundQJF(form.c_str(), data.c_str(), out), 0);
  EXPECT_EQ(peer.Taken(), (std::vector<std::string>{FormRequest("75515", seq++, {}), Plain("QJF-FORM\x01\x02"),
                                                    Plain("<data/>")}));
  ::unlink(out);

  char out2[QZ_TEMP_NAME_SIZE] = "";
  // The inputs travel as form, data, document, in argument order. The bound form lands in the
  // first output buffer and the document in the second, so swapped buffers would show in the two
  // content checks.
  EXPECT_EQ(c.GetDataBoundQJFAndXMLFromData(form.c_str(), data.c_str(), xml.c_str(), out, out2), 0);
  EXPECT_EQ(peer.Taken(), (std::vector<std::string>{FormRequest("75516", seq++, {}), Plain("QJF-FORM\x01\x02"),
                                                    Plain("<data/>"), Plain("<doc a=\"1\"/>")}));
  EXPECT_EQ(ReadFile(out), "bound(QJF-FORM\x01\x02|<data/>)");
  EXPECT_EQ(ReadFile(out2), "<result-xml><doc a=\"1\"/></result-xml>");
  ::unlink(out);
  ::unlink(out2);
}

TEST(FormServer, ReplyFilesInGzipModeAreKeptAsTheyCame) {
  // With --gzip the peer sends its files in gzip mode, while the client's call stays the same as
  // in plain mode.
  Peer peer("form", {"--gzip"});
  Files f;
  const std::string form = f.Write("form.qjf", "QJF");
  const std::string data = f.Write("data.xml", "<d/>");
  CQZFORM c("127.0.0.1", peer.port());
  char out[QZ_TEMP_NAME_SIZE] = "";
  // The call does not unpack the reply. The check below turns the file into hex first, because
  // GunzipHex takes the notation of the recorded lines.
  EXPECT_EQ(c.GetDataBoundQJF(form.c_str(), data.c_str(), out), 0);
  // A file in gzip mode is kept as it came: the gzip stream.
  EXPECT_EQ(GunzipHex(Hex(ReadFile(out)), f.path("x")), "bound(QJF|<d/>)");
  ::unlink(out);
}

TEST(FormServer, Failures) {
  Files f;
  const std::string form = f.Write("form.qjf", "QJF");
  const std::string data = f.Write("data.xml", "<d/>");
  char out[QZ_TEMP_NAME_SIZE] = "";
  {
    // Nobody listening: 16010 and the sequence counter has not moved.
    Peer gone("form");
    // The number is read while the peer still runs. Once it has stopped, the port is one that was
    // just in use and now has no listener.
    const ULONG port = gone.port();
    gone.Stop();
    // This read returns some number n and uses it up. If the refused command takes none, the read
    // after it gives n + 1; a command that drew an id before connecting would make it n + 2.
    const int before = CQZFORM::GetNextSequenceID();
    CQZFORM c("127.0.0.1", port);
    EXPECT_EQ(c.GetWSDLList(out), QZ_ERROR_FORM_CANNOT_CONNECT);
    EXPECT_EQ(CQZFORM::GetNextSequenceID(), before + 1);
  }
  {
    // An error reply returns the server's code, an error reply with code 0 fails with 16009.
    Peer peer("form", {"--error", "31337"});
    CQZFORM c("127.0.0.1", peer.port());
    // Emptied so that the check after the call can tell that no file name was written on the error
    // path.
    out[0] = '\0';
    EXPECT_EQ(c.GetDataBoundQJF(form.c_str(), data.c_str(), out), 31337);
    EXPECT_EQ(out[0], '\0');
    // Passing a code of 0 on to the caller would look like success, so the client has to turn this
    // reply into an error of its own.
    Peer zero("form", {"--error", "0"});
    CQZFORM z("127.0.0.1", zero.port());
    EXPECT_EQ(z.GetDataBoundQJF(form.c_str(), data.c_str(), out), QZ_ERROR_FORM_INVALID_MESSAGE_TYPE);
    EXPECT_EQ(out[0], '\0');
  }
  {
    Peer peer("form", {"--type", "7"});
    CQZFORM c("127.0.0.1", peer.port());
    EXPECT_EQ(c.GetDataBoundQJF(form.c_str(), data.c_str(), out), QZ_ERROR_FORM_INVALID_MESSAGE_TYPE);
    // Type 1 is the type the client's own requests carry. It is known, but it is no valid reply
    // and is refused like the unknown type 7.
    Peer request("form", {"--type", "1"});
    CQZFORM r("127.0.0.1", request.port());
    EXPECT_EQ(r.GetWSDLList(out), QZ_ERROR_FORM_INVALID_MESSAGE_TYPE);
  }
  {
    Peer peer("form", {"--short"});
    CQZFORM c("127.0.0.1", peer.port());
    EXPECT_EQ(c.GetDataBoundQJF(form.c_str(), data.c_str(), out), QZ_NET_SHORT_MESSAGE);
  }
  {
    // A missing input file: 6003 after the request block went out.
    Peer peer("form");
    CQZFORM c("127.0.0.1", peer.port());
    // Unlike the refused connection above, this call gets as far as sending its block, so it does
    // use up a sequence id.
    const int seq = CQZFORM::GetNextSequenceID() + 1;
    // The form goes out before the second file is found to be absent, so the peer has already
    // received the block and one whole file when the call returns.
    EXPECT_EQ(c.GetDataBoundQJF(form.c_str(), f.path("missing.xml").c_str(), out), QZ_NO_SUCH_FILE);
    // The stand-in sees the connection end inside the second file.
    std::vector<std::string> taken;
    // The peer notices the closed connection a little after the call has failed, so the lines are
    // polled, at most 100 times with 20 ms between, about two seconds. They are gathered in one
    // list because Taken does not return a line twice. The loop ends when the last line starts
    // with FILEERR.
    for (int i = 0; i < 100 && (taken.empty() || taken.back().rfind("FILEERR", 0) != 0); ++i) {
      for (auto& l : peer.Taken()) taken.push_back(l);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An assertion, since the lines below index into the list: the request, the complete form and
    // the error line.
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0], FormRequest("75515", seq, {}));
    EXPECT_EQ(taken[1], Plain("QJF"));
  }
}

TEST(FormServer, InvokeWebServiceSplitsTheReturnedFiles) {
  Peer peer("form");
  Files f;
  const std::string a0 = f.Write("att0.bin", "first attachment");
  const std::string a1 = f.Write("att1.bin", "second");
  const std::string pv = f.Write("pv.xml", "<pv/>");
  const std::string map = f.Write("map.xml", "<map/>");
  // A file list is a row of 256-byte slots with one name each. Two slots take 512 bytes, and the
  // extra zero byte is the empty start of a third, which marks the end of the list.
  std::string list(2 * 256 + 1, '\0');
  // Copies the name without its terminator; the zero-filled string already supplies it.
  std::memcpy(&list[0], a0.c_str(), a0.size());
  std::memcpy(&list[256], a1.c_str(), a1.size());
  CQZFORM c("127.0.0.1", peer.port());
  const int seq = CQZFORM::GetNextSequenceID() + 1;
  char retPV[QZ_TEMP_NAME_SIZE] = "";
  char* pvList = nullptr;
  char* info = nullptr;
  char* attList = nullptr;
  // The literal is split after \x0b because a hex escape takes all the hex digits that follow, and
  // b is one. Written in one piece it would be a single escape, \x0bb.
  ASSERT_EQ(c.InvokeWebService("SVR0000001", "APP1", pv.c_str(), map.c_str(), "a\x0b" "b", list.data(), retPV,
                               &pvList, &info, &attList),
            0);
  const auto taken = peer.Taken();
  ASSERT_EQ(taken.size(), 5u);
  // After the sequence id and type come the server id, the application, the info text and the
  // number of attachments. The count tells the receiver that the first two of the four files are
  // attachments.
  EXPECT_EQ(taken[0], FormRequest("75506", seq, {T("SVR0000001"), T("APP1"), T("a\x0b" "b"), U(2)}));
  // The attachments travel gzip-compressed (the stand-in records them
  // uncompressed only when the transfer mode is gzip: here the content is a
  // gzip stream sent in plain mode).
  EXPECT_EQ(taken[1].substr(0, 7), "FILE 1 ");
  EXPECT_EQ(GunzipHex(taken[1].substr(7), f.path("x")), "first attachment");
  EXPECT_EQ(GunzipHex(taken[2].substr(7), f.path("x")), "second");
  EXPECT_EQ(taken[3], Plain("<pv/>"));
  EXPECT_EQ(taken[4], Plain("<map/>"));
  // Nothing was written beside the caller's attachments.
  EXPECT_EQ(Names(f.dir().path()).size(), 4u);
  // The returned text and both lists are allocated by the client and released with VyFree at the
  // end. The assertions keep a null pointer from reaching the reads below.
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info, "a\x0b" "b-back");
  ASSERT_NE(pvList, nullptr);
  ASSERT_NE(attList, nullptr);
  // The reply holds three files for two attachments sent. As many files as were sent count as
  // attachments, here 2, and the remaining 3 - 2 = 1 is a file variable.
  EXPECT_EQ(CQZFORM::GetFileArraySize(pvList), 1u);
  EXPECT_EQ(CQZFORM::GetFileArraySize(attList), 2u);
  EXPECT_EQ(ReadFile(pvList), "file variable 0");
  // The first 22 characters are the whole of "returned attachment 0:"; what follows the colon is
  // not compared.
  EXPECT_EQ(ReadFile(attList).substr(0, 22), "returned attachment 0:");
  EXPECT_EQ(ReadFile(attList + 256).substr(0, 22), "returned attachment 1:");
  EXPECT_NE(std::string(attList + 256).find(".unzipped"), std::string::npos);
  // The compressed copies are gone; only the ".unzipped" names remain.
  EXPECT_FALSE(Exists(std::string(attList + 256).substr(0, std::strlen(attList + 256) - 9)));
  EXPECT_EQ(ReadFile(retPV), "<pv><pv/></pv>");
  // The files are deleted while the lists still exist, since the names are read from the memory
  // that is freed next.
  for (const char* p : std::initializer_list<const char*>{pvList, attList, attList + 256, retPV}) ::unlink(p);
  VyFree(pvList);
  VyFree(attList);
  VyFree(info);
}

TEST(FormServer, InvokeWebServiceEdgeCases) {
  Files f;
  const std::string pv = f.Write("pv.xml", "<pv/>");
  const std::string map = f.Write("map.xml", "<map/>");
  const std::string a0 = f.Write("att0.bin", "x");
  // A list with a single name: one slot of 256 bytes and the zero byte that ends it.
  std::string one(256 + 1, '\0');
  std::memcpy(&one[0], a0.c_str(), a0.size());
  char retPV[QZ_TEMP_NAME_SIZE] = "";
  {
    // No attachments: count 0, every returned file is a file variable.
    Peer peer("form", {"--files", "2"});
    CQZFORM c("127.0.0.1", peer.port());
    char* pvList = nullptr;
    char* attList = nullptr;
    char* info = nullptr;
    ASSERT_EQ(c.InvokeWebService("S", "A", pv.c_str(), map.c_str(), nullptr, nullptr, retPV, &pvList, &info, &attList),
              0);
    // With no info text sent, none comes back and the pointer stays null. The attachment list, in
    // contrast, is allocated even when it holds nothing.
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(CQZFORM::GetFileArraySize(pvList), 2u);
    ASSERT_NE(attList, nullptr);
    EXPECT_EQ(attList[0], '\0');
    const auto taken = peer.Taken();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_NE(taken[0].find(Hex(U(0) + U(0))), std::string::npos);  // empty info, count 0
    ::unlink(pvList);
    ::unlink(pvList + 256);
    ::unlink(retPV);
    VyFree(pvList);
    VyFree(attList);
  }
  {
    // An empty first slot counts as an empty list whatever follows.
    std::string list(2 * 256 + 1, '\0');
    std::memcpy(&list[256], a0.c_str(), a0.size());
    EXPECT_EQ(CQZFORM::GetFileArraySize(list.data()), 0u);
    EXPECT_EQ(CQZFORM::GetFileArraySize(nullptr), 0u);
  }
  {
    // N equal to A: an empty file-variable list.
    Peer peer("form", {"--files", "1"});
    CQZFORM c("127.0.0.1", peer.port());
    char* pvList = nullptr;
    char* attList = nullptr;
    // The info output is optional: null is accepted although a text was sent.
    ASSERT_EQ(c.InvokeWebService("S", "A", pv.c_str(), map.c_str(), "i", one.data(), retPV, &pvList, nullptr, &attList),
              0);
    // One file returned for one attachment leaves 1 - 1 = 0 file variables. The caller still gets
    // a list to free, and its first byte is zero.
    ASSERT_NE(pvList, nullptr);
    EXPECT_EQ(pvList[0], '\0');
    EXPECT_EQ(CQZFORM::GetFileArraySize(attList), 1u);
    ::unlink(attList);
    ::unlink(retPV);
    VyFree(pvList);
    VyFree(attList);
  }
  {
    // Fewer returned files than attachments sent: refused, no list handed out.
    Peer peer("form", {"--files", "0"});
    CQZFORM c("127.0.0.1", peer.port());
    char* pvList = nullptr;
    char* attList = nullptr;
    // No file came back for one attachment, so the number of file variables would be 0 - 1. The
    // client has to notice this before it subtracts unsigned counts or allocates a list.
    EXPECT_EQ(c.InvokeWebService("S", "A", pv.c_str(), map.c_str(), "i", one.data(), retPV, &pvList, nullptr, &attList),
              QZ_ERROR_FORM_INVALID_REPLY);
    EXPECT_EQ(pvList, nullptr);
    EXPECT_EQ(attList, nullptr);
  }
  {
    // An error reply allocates no list and leaves every output untouched.
    Peer peer("form", {"--error", "4711"});
    CQZFORM c("127.0.0.1", peer.port());
    char* pvList = nullptr;
    char* attList = nullptr;
    char* info = nullptr;
    // The buffer still holds a name from an earlier block; emptied, it shows whether the failed
    // call wrote to it.
    retPV[0] = '\0';
    EXPECT_EQ(c.InvokeWebService("S", "A", pv.c_str(), map.c_str(), "i", one.data(), retPV, &pvList, &info, &attList),
              4711);
    EXPECT_EQ(pvList, nullptr);
    EXPECT_EQ(attList, nullptr);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(retPV[0], '\0');
  }
  {
    // A missing attachment fails before anything is sent.
    Peer peer("form");
    std::string missing(256 + 1, '\0');
    const std::string gone = f.path("gone.bin");
    std::memcpy(&missing[0], gone.c_str(), gone.size());
    CQZFORM c("127.0.0.1", peer.port());
    // Attachments are compressed before they are sent, so the absent file is found before the
    // request block leaves. In GetDataBoundQJF an absent file shows only after the block has gone
    // out. All three optional outputs are null here.
    EXPECT_EQ(c.InvokeWebService("S", "A", pv.c_str(), map.c_str(), "i", missing.data(), retPV, nullptr, nullptr,
                                 nullptr),
              QZ_NO_SUCH_FILE);
    EXPECT_TRUE(peer.Taken().empty());
  }
}

}  // namespace

// -------------------------------------------------------------------------
// Web-service application server

namespace {

// The same block head as FormRequest, but the payload starts directly with the items, without
// sequence id and type. With a ten-character id the payload is 15 bytes, the length field 4 + 15 =
// 19 and the whole block 28.
std::string ReqItems(const char* code, const std::string& payload) {
  return "REQ " + Hex(std::string(code) + U(static_cast<std::uint32_t>(4 + payload.size())) + U(0) + payload);
}

// server.ini with or without the canned-reply setting.
void SetCanned(const char* value) {
  // Builds the complete file on each call, so a setting from an earlier call does not survive. A
  // null value leaves out the [Core] section, which is a different case from the section being
  // there with FALSE.
  std::string ini = "[SERVER]\nHOME=" + ProgramDir::dir->file("home") + "\n[system]\nLEAVE_LOG_FILE=" +
                    ProgramDir::dir->file("qz.log") + "\n";
  if (value != nullptr) ini += std::string("[Core]\nUseCannedReplies=") + value + "\n";
  WriteFile(ProgramDir::dir->file("server.ini"), ini);
}

// The canned replies, and the files they name, are looked up in the program directory, so tests
// place them through this path.
std::string Bin(const std::string& name) { return ProgramDir::dir->file(name); }

}  // namespace

TEST(CoreServer, RequestBytesAcknowledgementAndDocuments) {
  // The program directory is shared by the tests in this process. Setting the file anew makes this
  // test independent of what another one left there.
  SetCanned(nullptr);
  Peer peer("core");
  Files f;
  const std::string in = f.Write("in.xml", "<in/>");
  CQZCore c(0, "127.0.0.1", peer.port());
  char out[QZ_TEMP_NAME_SIZE] = "";

  // 75605 with a ten-character server id: 28 bytes.
  EXPECT_EQ(c.GetWSDLList("SVR0000001", out), 0);
  auto taken = peer.Taken();
  // This server exchange has a step the form server lacks: an acknowledgement between the request
  // and the reply, recorded as a line of its own.
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], ReqItems("75605", T("SVR0000001")));
  EXPECT_EQ(taken[0].size(), 4 + 2 * 28u);
  EXPECT_EQ(taken[1], "ACK 0");
  // The command carries no application number, and the peer then reports app 0; the commands below
  // that do send one get it back in this attribute.
  EXPECT_EQ(ReadFile(out), "<core code=\"75605\" app=\"0\"/>");
  EXPECT_NE(std::string(out).find("/_qzcore"), std::string::npos);
  ::unlink(out);

  EXPECT_EQ(c.RegisterWebServiceApp("SVR0000001", 42, in.c_str()), 0);
  EXPECT_EQ(peer.Taken(), (std::vector<std::string>{ReqItems("75601", T("SVR0000001") + U(42)), Plain("<in/>"),
                                                    "ACK 0"}));
  EXPECT_EQ(c.ModifyWebServiceApp("SVR0000001", 43, in.c_str()), 0);
  // Only the request is compared, but the call still takes the file and acknowledgement lines
  // away, so they cannot appear in the next comparison.
  EXPECT_EQ(peer.Taken()[0], ReqItems("75602", T("SVR0000001") + U(43)));
  EXPECT_EQ(c.RemoveWebServiceApp("SVR0000001", 44), 0);
  EXPECT_EQ(peer.Taken(), (std::vector<std::string>{ReqItems("75603", T("SVR0000001") + U(44)), "ACK 0"}));
  EXPECT_EQ(c.CopyWebServiceApp("SVR0000001", 5, 6), 0);
  // The two application numbers must keep the order of the arguments, 5 and then 6.
  EXPECT_EQ(peer.Taken()[0], ReqItems("75607", T("SVR0000001") + U(5) + U(6)));
  EXPECT_EQ(c.GetWSPolicyTemplate("SVR0000001", in.c_str(), out), 0);
  EXPECT_EQ(peer.Taken(), (std::vector<std::string>{ReqItems("75608", T("SVR0000001")), Plain("<in/>"), "ACK 0"}));
  ::unlink(out);
  // These five commands differ only in their code and share one signature, so a pointer to member
  // can stand for each of them.
  struct DocCase {
    const char* code;
    int (CQZCore::*fn)(const char*, ULONG, char*);
  };
  for (const DocCase& d : {DocCase{"75604", &CQZCore::GetWebServiceAppInfo},
                           DocCase{"75609", &CQZCore::GetChangedWSDLInfo},
                           DocCase{"75610", &CQZCore::GetComplexTypeList}, DocCase{"75611", &CQZCore::GetWSDL},
                           DocCase{"75612", &CQZCore::GetPolicyProperty}}) {
    SCOPED_TRACE(d.code);
    // The parentheses around c.*d.fn are needed because a call binds more tightly than the .*
    // operator.
    EXPECT_EQ((c.*d.fn)("SVR0000001", 7, out), 0);
    EXPECT_EQ(peer.Taken()[0], ReqItems(d.code, T("SVR0000001") + U(7)));
    EXPECT_EQ(ReadFile(out), std::string("<core code=\"") + d.code + "\" app=\"7\"/>");
    ::unlink(out);
  }
}

TEST(CoreServer, InvokeWebService) {
  SetCanned(nullptr);
  Files f;
  const std::string a0 = f.Write("a0", "att-0"), p0 = f.Write("p0", "pv-0"), p1 = f.Write("p1", "pv-1");
  const std::string pv = f.Write("pv.xml", "<pv/>"), map = f.Write("map.xml", "<map/>"),
                    prop = f.Write("prop.xml", "<prop/>");
  // The lists have no closing byte of their own here, because this client is told the counts, 1
  // and 2, as arguments. The second name starts at offset 256.
  std::string atts(256, '\0'), pvs(512, '\0');
  std::memcpy(&atts[0], a0.c_str(), a0.size());
  std::memcpy(&pvs[0], p0.c_str(), p0.size());
  std::memcpy(&pvs[256], p1.c_str(), p1.size());
  {
    Peer peer("core", {"--ra", "2", "--rf", "1"});
    CQZCore c(0, "127.0.0.1", peer.port());
    char* info = nullptr;
    char* retAtt = nullptr;
    char* retPV = nullptr;
    // Preset to a value that neither count can have, so the checks prove that both were written.
    ULONG ra = 99, rf = 99;
    char pvOut[QZ_TEMP_NAME_SIZE] = "";
    ASSERT_EQ(c.InvokeWebService("SVR0000001", 9, "x\x0by", 1, atts.data(), 2, pvs.data(), pv.c_str(), map.c_str(),
                                 prop.c_str(), &info, &ra, &retAtt, &rf, &retPV, pvOut),
              0);
    // Both counts stand in the request block and tell the receiver how to split the files: one
    // attachment, two file variables, then the three documents. The attachment goes out
    // uncompressed here, unlike in the form server's invoke call.
    EXPECT_EQ(peer.Taken(),
              (std::vector<std::string>{ReqItems("75606", T("SVR0000001") + U(9) + T("x\x0by") + U(1) + U(2)),
                                        Plain("att-0"), Plain("pv-0"), Plain("pv-1"), Plain("<pv/>"),
                                        Plain("<map/>"), Plain("<prop/>"), "ACK 0"}));
    EXPECT_STREQ(info, "x\x0by-back");
    EXPECT_EQ(ra, 2u);
    EXPECT_EQ(rf, 1u);
    // Returned lists use the same 256-byte slots, so the second name is at offset 256. The number
    // of names comes from ra and rf.
    EXPECT_EQ(ReadFile(retAtt), "ret-att-0");
    EXPECT_EQ(ReadFile(retAtt + 256), "ret-att-1");
    EXPECT_EQ(GunzipHex(Hex(ReadFile(retPV)), f.path("x")), "ret-pv-0");  // came in gzip mode
    EXPECT_EQ(ReadFile(pvOut), "<pv-back/>");
    for (const char* p : std::initializer_list<const char*>{retAtt, retAtt + 256, retPV, pvOut}) ::unlink(p);
    VyFree(info);
    VyFree(retAtt);
    VyFree(retPV);
  }
  {
    // RA = RF = 0: the lists stay null, the variables file still comes.
    Peer peer("core", {"--ra", "0", "--rf", "0"});
    CQZCore c(0, "127.0.0.1", peer.port());
    char* retAtt = nullptr;
    char* retPV = nullptr;
    // Start at 9 so that the zeros below must come from the reply.
    ULONG ra = 9, rf = 9;
    char pvOut[QZ_TEMP_NAME_SIZE] = "";
    ASSERT_EQ(c.InvokeWebService("S", 1, nullptr, 0, nullptr, 0, nullptr, pv.c_str(), map.c_str(), prop.c_str(),
                                 nullptr, &ra, &retAtt, &rf, &retPV, pvOut),
              0);
    EXPECT_EQ(ra, 0u);
    EXPECT_EQ(rf, 0u);
    EXPECT_EQ(retAtt, nullptr);
    EXPECT_EQ(retPV, nullptr);
    EXPECT_EQ(ReadFile(pvOut), "<pv-back/>");
    ::unlink(pvOut);
  }
  {
    Peer peer("core", {"--short"});
    CQZCore c(0, "127.0.0.1", peer.port());
    ULONG ra = 0, rf = 0;
    char pvOut[QZ_TEMP_NAME_SIZE] = "";
    // Both list outputs are null while their counts are requested, and the reply breaks off early.
    // The call has to report that and not return counts as a success.
    EXPECT_EQ(c.InvokeWebService("S", 1, nullptr, 0, nullptr, 0, nullptr, pv.c_str(), map.c_str(), prop.c_str(),
                                 nullptr, &ra, nullptr, &rf, nullptr, pvOut),
              QZ_NET_SHORT_MESSAGE);
  }
}

TEST(CoreServer, Failures) {
  SetCanned(nullptr);
  Files f;
  char out[QZ_TEMP_NAME_SIZE] = "";
  {
    Peer gone("core");
    const ULONG port = gone.port();
    gone.Stop();
    CQZCore c(0, "127.0.0.1", port);
    EXPECT_EQ(c.RemoveWebServiceApp("S", 1), QZ_ERROR_CORE_CANNOT_CONNECT);
  }
  {
    // A non-zero acknowledgement ends the command before any reply is read.
    Peer peer("core", {"--ack", "15123"});
    CQZCore c(0, "127.0.0.1", peer.port());
    // Cleared only to give the call an empty buffer; the acknowledgement's own code is what the
    // call must return.
    out[0] = '\0';
    EXPECT_EQ(c.GetWSDL("S", 1, out), 15123);
    EXPECT_EQ(peer.Taken().back(), "ACK 15123");
  }
  {
    Peer peer("core");
    CQZCore c(0, "127.0.0.1", peer.port());
    EXPECT_EQ(c.RegisterWebServiceApp("S", 1, f.path("missing").c_str()), QZ_NO_SUCH_FILE);
  }
}

TEST(CoreServer, CannedRepliesOnlyWithTheSettingOn) {
  Files f;
  const std::string in = f.Write("in.xml", "<in/>");
  // For commands that return no document the file may be empty: being there is enough to select
  // the canned answer.
  WriteFile(Bin("ws_remove_webservice.xml"), "");
  WriteFile(Bin("ws_get_wsdl.xml"), "<canned-wsdl/>");
  WriteFile(Bin("ws_register_webservice.xml"), "");
  char out[QZ_TEMP_NAME_SIZE] = "";
  // Setting off (absent or FALSE): the canned files change nothing.
  for (const char* setting : {static_cast<const char*>(nullptr), "FALSE"}) {
    SetCanned(setting);
    Peer peer("core");
    CQZCore c(0, "127.0.0.1", peer.port());
    // The number 3 in the document can only come from the peer, as the canned file has other
    // content. This shows that the existing canned file was ignored.
    EXPECT_EQ(c.GetWSDL("S", 3, out), 0);
    EXPECT_EQ(ReadFile(out), "<core code=\"75611\" app=\"3\"/>");
    ::unlink(out);
  }
  SetCanned("true");
  {
    // No server at all: the canned answers.
    CQZCore c(0, "127.0.0.1", 1);
    // Nothing is expected to listen on port 1, so a result of 0 shows that the answer came without
    // a connection.
    EXPECT_EQ(c.RemoveWebServiceApp("S", 1), 0);
    EXPECT_EQ(c.GetWSDL("S", 3, out), 0);
    // The caller gets a copy under another name. As callers unlink what they receive, handing out
    // the canned file itself would make the next call fail.
    EXPECT_NE(std::string(out), Bin("ws_get_wsdl.xml"));
    EXPECT_EQ(ReadFile(out), "<canned-wsdl/>");
    ::unlink(out);
    // Registering in this mode keeps the submitted document as a file in the program directory,
    // which the loop below looks for.
    EXPECT_EQ(c.RegisterWebServiceApp("S", 1, in.c_str()), 0);
    int copies = 0;
    for (const auto& n : Names(ProgramDir::dir->path())) {
      // The underscore at the end of the prefix keeps ws_register_webservice.xml from being
      // counted as a copy.
      if (n.rfind("ws_register_webservice_", 0) == 0) {
        ++copies;
        EXPECT_EQ(ReadFile(Bin(n)), "<in/>");
        ::unlink(Bin(n).c_str());
      }
    }
    EXPECT_EQ(copies, 1);
    // The code differs from the QZ_NO_SUCH_FILE of the live path, because here the document is
    // copied, not sent.
    EXPECT_EQ(c.RegisterWebServiceApp("S", 1, f.path("missing").c_str()), QZ_CANNOT_OPEN_FILE);
    // A command without a canned file still goes to the (absent) server.
    EXPECT_EQ(c.CopyWebServiceApp("S", 1, 2), QZ_ERROR_CORE_CANNOT_CONNECT);
  }
  {
    // Canned 75606: lists of program-directory files, blank lines skipped.
    WriteFile(Bin("ws_invoke_webservice.xml"), "");
    WriteFile(Bin("canned_att0.bin"), "canned attachment");
    WriteFile(Bin("canned_pv0.bin"), "canned pv");
    // Mixes both line endings, a line of blanks, an empty line and trailing blanks. What has to
    // remain is "first" and "second", joined by the byte 0x0b.
    WriteFile(Bin("ws_invoke_webservice_attach_info.xml"), "first\r\n   \n\nsecond  \r\n");
    WriteFile(Bin("ws_invoke_webservice_attach_files.xml"), "canned_att0.bin\r\n\n");
    // The entry is a full path inside the program directory, while the attachment list above uses
    // a bare name. Both forms are accepted.
    WriteFile(Bin("ws_invoke_webservice_pv_files.xml"), Bin("canned_pv0.bin") + "\n");
    WriteFile(Bin("ws_invoke_webservice_pv.xml"), "<canned-pv/>");
    CQZCore c(0, "127.0.0.1", 1);
    char* info = nullptr;
    char* att = nullptr;
    char* pvs = nullptr;
    ULONG ra = 0, rf = 0;
    // None of the input lists or documents is given, and the call still succeeds with all of its
    // outputs filled from the canned files.
    ASSERT_EQ(c.InvokeWebService("S", 1, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &info, &ra, &att,
                                 &rf, &pvs, out),
              0);
    EXPECT_STREQ(info, "first\x0bsecond");
    ASSERT_EQ(ra, 1u);
    ASSERT_EQ(rf, 1u);
    EXPECT_EQ(ReadFile(att), "canned attachment");
    EXPECT_EQ(ReadFile(pvs), "canned pv");
    EXPECT_EQ(ReadFile(out), "<canned-pv/>");
    for (const char* p : std::initializer_list<const char*>{att, pvs, out}) ::unlink(p);
    VyFree(info);
    VyFree(att);
    VyFree(pvs);

    // A line naming a file outside the program directory is refused.
    const std::string outside = f.Write("secret.txt", "not for the reply");
    WriteFile(Bin("ws_invoke_webservice_attach_files.xml"), outside + "\n");
    // The memory was freed above. A null start value lets the check after the call show that no
    // list was handed out.
    att = nullptr;
    ra = 0;
    EXPECT_EQ(c.InvokeWebService("S", 1, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &ra,
                                 &att, nullptr, nullptr, out),
              QZ_INVALID_VALUE);
    EXPECT_EQ(att, nullptr);
    // The name after "../" exists in the program directory, but the path leads to its parent. The
    // test requires a failure without fixing which code it has.
    WriteFile(Bin("ws_invoke_webservice_attach_files.xml"), "../" + Names(ProgramDir::dir->path())[0] + "\n");
    EXPECT_NE(c.InvokeWebService("S", 1, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &ra, &att,
                                 nullptr, nullptr, out),
              0);
    // A canned copy that fails fails the call.
    WriteFile(Bin("ws_invoke_webservice_attach_files.xml"), "");
    ::unlink(Bin("ws_invoke_webservice_pv.xml").c_str());
    // The attachment list is empty now, so the failure comes from the variables document, whose
    // canned file was just removed.
    EXPECT_EQ(c.InvokeWebService("S", 1, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &ra,
                                 nullptr, nullptr, nullptr, out),
              QZ_CANNOT_OPEN_FILE);
    ::unlink(out);
  }
  // Removes the files that switch the canned answers on, and the call after the loop resets the
  // setting, so that later tests in this process reach their peers again.
  for (const char* n : {"ws_remove_webservice.xml", "ws_get_wsdl.xml", "ws_register_webservice.xml",
                        "ws_invoke_webservice.xml", "ws_invoke_webservice_attach_info.xml",
                        "ws_invoke_webservice_attach_files.xml", "ws_invoke_webservice_pv_files.xml"}) {
    ::unlink(Bin(n).c_str());
  }
  SetCanned(nullptr);
}
