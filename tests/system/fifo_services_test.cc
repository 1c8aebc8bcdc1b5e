// The queue-transport gateway client and the PKI service client against the
// FIFO stand-in (tests/peers/fifo_service) running as its own process: the
// bytes of the announcement, of every request and of every answer, the FIFO
// names with and without CORVANEDIR, refusals, a service that dies while
// answering or never answers, the fifo directory's checks, and many threads
// calling at once.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapter_env.h"
#include "common/net/qznet.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/login/qzsipki.h"
#include "server/support/fifo_client.h"
#include "server/support/qzquery_ids.h"
#include "server/support/qzsqot.h"
#include "sql_exec.h"
#include "support/qztest.h"

namespace {

using qztest::Hex;

std::string L(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string S(const std::string& s) { return L(static_cast<std::uint32_t>(s.size())) + s; }
std::string Field(const std::string& s, std::size_t n) { return s + std::string(n - s.size(), '\0'); }

std::uint32_t Tid() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

// Lines of the stand-in's record with the tag ("ANN", "REQ", "ANS"), as hex.
std::vector<std::string> Lines(const std::string& record, const std::string& tag) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < record.size()) {
    std::size_t end = record.find('\n', pos);
    if (end == std::string::npos) end = record.size();
    std::string line = record.substr(pos, end - pos);
    if (line.compare(0, tag.size() + 1, tag + " ") == 0) out.push_back(line.substr(tag.size() + 1));
    pos = end + 1;
  }
  return out;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    }
    closedir(d);
  }
  return out;
}

// One stand-in process serving a public FIFO.
class StandIn {
 public:
  StandIn(const std::string& mode, const std::string& publicPath, const qztest::TempDir& dir)
      : script_(dir.file(mode + ".script")), record_(dir.file(mode + ".record")), out_(dir.file(mode + ".out")) {
    qztest::WriteFile(script_, "");
    pid_ = fork();
    if (pid_ == 0) {
      int log = open(out_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      const std::string bin = qztest::BinDir() + "/fifo_service";
      execl(bin.c_str(), bin.c_str(), mode.c_str(), publicPath.c_str(), script_.c_str(), record_.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    started_ = qztest::WaitFor([&] { return qztest::ReadFile(out_).find("listening") != std::string::npos; });
  }
  ~StandIn() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Waits for the stand-in process to end by itself; its exit status.
  int WaitExit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool started() const { return started_; }
  void Script(const std::string& text) { qztest::WriteFile(script_, text); }
  std::string Record() const { return qztest::ReadFile(record_); }
  void ClearRecord() { unlink(record_.c_str()); }
  // The record once it holds n lines of the tag (the stand-in writes after
  // its answer).
  std::vector<std::string> Wait(const std::string& tag, std::size_t n) const {
    qztest::WaitFor([&] { return Lines(Record(), tag).size() >= n; }, std::chrono::seconds(5));
    return Lines(Record(), tag);
  }

 private:
  std::string script_, record_, out_;
  pid_t pid_ = -1;
  bool started_ = false;
};

class FifoServices : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::getenv("CORVANEDIR") ? std::getenv("CORVANEDIR") : "";
    setenv("CORVANEDIR", dir_.path().c_str(), 1);
    SetQOTPipePort(7311);
    SetPKIPipePort(0);
  }
  void TearDown() override {
    if (saved_.empty()) unsetenv("CORVANEDIR");
    else setenv("CORVANEDIR", saved_.c_str(), 1);
    QNetSetTimeout(kQNetDefaultTimeout);
  }
  std::string FifoDir() const { return dir_.path() + "/fifo"; }
  // The announcement a client of this thread sends for prefix and number.
  std::string Announcement(const std::string& in, const std::string& out, unsigned long n) const {
    const std::string tail = std::to_string(getpid()) + "_" + std::to_string(Tid()) + "_" + std::to_string(n);
    return Field(FifoDir() + "/" + out + tail, 128) + Field(FifoDir() + "/" + in + tail, 128) + L(Tid());
  }
  // The number of an announcement (after the last '_' of its first path).
  static unsigned long NumberOf(const std::string& annHex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < annHex.size(); i += 2) bytes += static_cast<char>(std::stoi(annHex.substr(i, 2), nullptr, 16));
    std::string path(bytes.data(), strnlen(bytes.data(), 128));
    return std::stoul(path.substr(path.rfind('_') + 1));
  }

  qztest::TempDir dir_;
  std::string saved_;
};

TEST_F(FifoServices, QueueTransportRequestsAndAnswersByteForByte) {
  StandIn gw("qot", dir_.file("qotpipe7311"), dir_);
  ASSERT_TRUE(gw.started());
  CQZSQOT qot;

  gw.Script("result=1\n");
  ASSERT_EQ(qot.Enqueue("orders", "hdr-1", "body text"), 0u);
  gw.Wait("ANS", 1);
  auto anns = Lines(gw.Record(), "ANN");
  ASSERT_EQ(anns.size(), 1u);
  const unsigned long n = NumberOf(anns[0]);
  EXPECT_EQ(n % 2, 1u) << "each call uses up two numbers";
  EXPECT_EQ(anns[0], Hex(Announcement("fifoin", "fifoout", n)));
  EXPECT_EQ(Lines(gw.Record(), "REQ")[0], Hex(S("80200") + S("orders") + L(5) + S("hdr-1") + L(9) + S("body text")));
  EXPECT_EQ(Lines(gw.Record(), "ANS")[0], Hex(L(0) + L(0) + L(1)));

  // A header and no message: length 0 and no message item; the next call
  // takes the next pair of numbers.
  gw.ClearRecord();
  ASSERT_EQ(qot.Enqueue("orders", "only-header", nullptr), 0u);
  gw.Wait("ANS", 1);
  EXPECT_EQ(NumberOf(Lines(gw.Record(), "ANN")[0]), n + 2);
  EXPECT_EQ(Lines(gw.Record(), "REQ")[0], Hex(S("80200") + S("orders") + L(11) + S("only-header") + L(0)));

  gw.ClearRecord();
  ASSERT_EQ(qot.EnqueueFile("docs", nullptr, "/data/in.xml"), 0u);
  gw.Wait("ANS", 1);
  EXPECT_EQ(Lines(gw.Record(), "REQ")[0], Hex(S("80201") + S("docs") + L(0) + L(12) + S("/data/in.xml")));
  EXPECT_EQ(Lines(gw.Record(), "ANS")[0], Hex(L(0) + L(0) + L(1)));

  gw.ClearRecord();
  gw.Script("result=1\nheader=H2\nmessage=the message\n");
  char* header = nullptr;
  char* message = nullptr;
  ASSERT_EQ(qot.Dequeue("orders", &header, &message), 0u);
  ASSERT_NE(header, nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(header, "H2");
  EXPECT_STREQ(message, "the message");
  VyFree(header);
  VyFree(message);
  gw.Wait("ANS", 1);
  EXPECT_EQ(Lines(gw.Record(), "REQ")[0], Hex(S("80202") + S("orders")));
  EXPECT_EQ(Lines(gw.Record(), "ANS")[0], Hex(L(0) + L(0) + L(1) + L(2) + S("H2") + L(11) + S("the message")));

  gw.ClearRecord();
  gw.Script("message=/spool/f1.dat\n");
  ASSERT_EQ(qot.DequeueFile("files", &header, &message), 0u);
  EXPECT_EQ(header, nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "/spool/f1.dat");
  VyFree(message);
  gw.Wait("ANS", 1);
  EXPECT_EQ(Lines(gw.Record(), "REQ")[0], Hex(S("80203") + S("files")));
  EXPECT_EQ(Lines(gw.Record(), "ANS")[0], Hex(L(0) + L(0) + L(0) + L(0) + L(13) + S("/spool/f1.dat")));

  // An empty transport: code 0 and lengths 0, both texts stay null.
  gw.ClearRecord();
  gw.Script("");
  header = message = reinterpret_cast<char*>(1);
  ASSERT_EQ(qot.Dequeue("empty", &header, &message), 0u);
  EXPECT_EQ(header, nullptr);
  EXPECT_EQ(message, nullptr);
  gw.Wait("ANS", 1);
  EXPECT_EQ(Lines(gw.Record(), "ANS")[0], Hex(L(0) + L(0) + L(0) + L(0) + L(0)));

  EXPECT_TRUE(FilesIn(FifoDir()).empty());
  struct stat st;
  ASSERT_EQ(stat(FifoDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FifoServices, ArgumentChecksAndRefusals) {
  CQZSQOT qot;
  char* h = nullptr;
  char* m = nullptr;
  // Checked before any FIFO is made (no gateway runs).
  EXPECT_EQ(qot.Enqueue(nullptr, "h", "m"), 1270u);
  EXPECT_EQ(qot.Enqueue("t", nullptr, nullptr), 1270u);
  EXPECT_EQ(qot.EnqueueFile("t", nullptr, nullptr), 1270u);
  EXPECT_EQ(qot.Dequeue(nullptr, &h, &m), 1270u);
  EXPECT_EQ(qot.DequeueFile(nullptr, &h, &m), 1270u);

  StandIn gw("qot", dir_.file("qotpipe7311"), dir_);
  ASSERT_TRUE(gw.started());
  // Refused right after the announcement: that code, no command sent.
  gw.Script("open=4711\n");
  EXPECT_EQ(qot.Enqueue("t", "h", "m"), 4711u);
  gw.Wait("ANS", 1);
  EXPECT_TRUE(Lines(gw.Record(), "REQ").empty());
  EXPECT_EQ(Lines(gw.Record(), "ANS")[0], Hex(L(4711)));
  // Refused after the command: that code.
  gw.ClearRecord();
  gw.Script("code=33\n");
  h = m = nullptr;
  EXPECT_EQ(qot.Dequeue("t", &h, &m), 33u);
  EXPECT_EQ(h, nullptr);
  gw.Stop();
  EXPECT_TRUE(FilesIn(FifoDir()).empty());
}

TEST_F(FifoServices, ServiceDyingMidAnswerGives1502AndLeavesNoFifo) {
  CQZSQOT qot;
  {
    StandIn gw("qot", dir_.file("qotpipe7311"), dir_);
    ASSERT_TRUE(gw.started());
    gw.Script("header=0123456789\ndie=8\n");  // code, result flag, header length, then gone
    char* h = nullptr;
    char* m = nullptr;
    EXPECT_EQ(qot.Dequeue("t", &h, &m), 1502u);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(gw.WaitExit(), 3);
    EXPECT_TRUE(FilesIn(FifoDir()).empty());
  }
  {
    StandIn pki("pki", dir_.file("pkipipe"), dir_);
    ASSERT_TRUE(pki.started());
    pki.Script("result=1\ntype=2\nout=/never/sent\ndie=4\n");
    CQZSIPKI client;
    int result = 9;
    ULONG type = 9;
    char out[kPKIPathSize] = "x";
    EXPECT_EQ(client.Decryption("/in/file", 1, &result, &type, out), 1502u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(type, 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(pki.WaitExit(), 3);
    EXPECT_TRUE(FilesIn(FifoDir()).empty());
  }
}

TEST_F(FifoServices, NoWaitIsEndless) {
  QNetSetTimeout(1);
  CQZSQOT qot;
  // No gateway: the public FIFO never opens.
  EXPECT_EQ(qot.Enqueue("t", "h", "m"), 1500u);
  // A gateway that reads the request and never answers.
  StandIn gw("qot", dir_.file("qotpipe7311"), dir_);
  ASSERT_TRUE(gw.started());
  gw.Script("hang=1\n");
  EXPECT_EQ(qot.Enqueue("t", "h", "m"), 1502u);
  EXPECT_TRUE(FilesIn(FifoDir()).empty());
  // An answer that announces more than the out-file field holds: 1225.
  StandIn pki("pki", dir_.file("pkipipe"), dir_);
  ASSERT_TRUE(pki.started());
  pki.Script("out=" + std::string(300, 'p') + "\n");
  CQZSIPKI client;
  int result = 0;
  ULONG type = 0;
  char out[kPKIPathSize];
  EXPECT_EQ(client.Decryption("/in/file", 1, &result, &type, out), 1225u);
  EXPECT_STREQ(out, "");
}

TEST_F(FifoServices, FifoDirectoryAndPathsAreChecked) {
  StandIn gw("qot", dir_.file("qotpipe7311"), dir_);
  ASSERT_TRUE(gw.started());
  CQZSQOT qot;
  ASSERT_EQ(qot.Enqueue("t", "h", "m"), 0u);
  gw.Wait("ANS", 1);
  const unsigned long n = NumberOf(Lines(gw.Record(), "ANN")[0]);

  // A regular file where the next private FIFO goes is refused and kept.
  const std::string tail = std::to_string(getpid()) + "_" + std::to_string(Tid()) + "_" + std::to_string(n + 2);
  const std::string squatter = FifoDir() + "/fifoin" + tail;
  qztest::WriteFile(squatter, "not a fifo");
  gw.ClearRecord();
  EXPECT_EQ(qot.Enqueue("t", "h", "m"), 1503u);
  EXPECT_EQ(qztest::ReadFile(squatter), "not a fifo");
  unlink(squatter.c_str());

  // A fifo directory others may enter is refused.
  ASSERT_EQ(chmod(FifoDir().c_str(), 0755), 0);
  EXPECT_EQ(qot.Enqueue("t", "h", "m"), 1503u);
  ASSERT_EQ(chmod(FifoDir().c_str(), 0700), 0);
  // So is a fifo "directory" that is a file.
  std::filesystem::remove_all(FifoDir());
  qztest::WriteFile(FifoDir(), "");
  EXPECT_EQ(qot.Enqueue("t", "h", "m"), 1503u);
  unlink(FifoDir().c_str());
  EXPECT_TRUE(Lines(gw.Record(), "ANN").empty());
  // A fresh directory is made 0700.
  EXPECT_EQ(qot.Enqueue("t", "h", "m"), 0u);
}

TEST_F(FifoServices, NamesWithoutInstallDirectoryAreRelative) {
  const std::string dir = dir_.path();
  int rc = qztest::RunInChild([&] {
    unsetenv("CORVANEDIR");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    SetQOTPipePort(0);
    EXPECT_EQ(FifoPublicPipeName(CQZSQOT::Names()), "qotpipe0");
    SetPKIPipePort(0);
    EXPECT_EQ(FifoPublicPipeName(CQZSIPKI::Names()), "pkipipe");
    SetPKIPipePort(9);
    EXPECT_EQ(FifoPublicPipeName(CQZSIPKI::Names()), "pkipipe9");
    StandIn gw("qot", "qotpipe0", dir_);
    ASSERT_TRUE(gw.started());
    CQZSQOT qot;
    ASSERT_EQ(qot.Enqueue("t", "h", nullptr), 0u);
    auto ann = gw.Wait("ANN", 1);
    const unsigned long n = NumberOf(ann[0]);
    const std::string tail = std::to_string(getpid()) + "_" + std::to_string(Tid()) + "_" + std::to_string(n);
    EXPECT_EQ(ann[0], Hex(Field("fifo/fifoout" + tail, 128) + Field("fifo/fifoin" + tail, 128) + L(Tid())));
    EXPECT_TRUE(FilesIn(dir + "/fifo").empty());
  });
  EXPECT_EQ(rc, 0);
  setenv("CORVANEDIR", dir_.path().c_str(), 1);
  SetQOTPipePort(7311);
  EXPECT_EQ(FifoPublicPipeName(CQZSQOT::Names()), dir_.path() + "/qotpipe7311");
  SetPKIPipePort(7311);
  EXPECT_EQ(FifoPublicPipeName(CQZSIPKI::Names()), dir_.path() + "/pkipipe7311");
}

TEST_F(FifoServices, ManyThreadsEachGetTheirOwnAnswer) {
  StandIn gw("qot", dir_.file("qotpipe7311"), dir_);
  ASSERT_TRUE(gw.started());
  gw.Script("echo=1\nheader=h\n");
  constexpr int kThreads = 12, kCalls = 8;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CQZSQOT qot;
      for (int i = 0; i < kCalls; ++i) {
        const std::string name = "transport-" + std::to_string(t) + "-" + std::to_string(i);
        char* h = nullptr;
        char* m = nullptr;
        if (qot.Dequeue(name.c_str(), &h, &m) == 0 && m != nullptr && name == m) ++good;
        VyFree(h);
        VyFree(m);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kCalls);
  EXPECT_TRUE(FilesIn(FifoDir()).empty());
}

// The PKI client: the bytes of 80100 to 80102 with the member's PKI
// information from sso.
class PkiFifo : public FifoServices {
 protected:
  void SetUp() override {
    // The adapter's environment first: it points CORVANEDIR at its own
    // directory once, which the FIFO tests then point at theirs.
    AdapterEnv::Require();
    FifoServices::SetUp();
    if (IsSkipped()) return;
    AdapterEnv::InstallQueryCatalogue();
    ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    member_ = "QZPF" + std::to_string(getpid() % 1000000);
    member_.resize(10, '0');
    qztest::Exec(conn_, "delete from sso where memberid = '" + member_ + "'");
    qztest::Exec(conn_, "insert into sso (memberid, svcsvrid, svctype, logininfo) values ('" + member_ +
                            "', 'PKI_SSOSVR', 'PKI', 'cn=Ann,o=Org;cert=abc')");
  }
  void TearDown() override {
    if (!IsSkipped()) qztest::Exec(conn_, "delete from sso where memberid = '" + member_ + "'");
    conn_.CloseSession();
    FifoServices::TearDown();
  }
  CDConnection conn_;
  std::string member_;
};

TEST_F(PkiFifo, RequestsAndAnswersByteForByte) {
  StandIn pki("pki", dir_.file("pkipipe"), dir_);  // port 0: no number
  ASSERT_TRUE(pki.started());
  const std::string in = dir_.file("plain.txt");
  qztest::WriteFile(in, "hello");
  CQZSIPKI client;

  pki.Script("result=1\ntype=69\nout=" + dir_.file("plain.dec") + "\ncopy=1\n");
  int result = 0;
  ULONG type = 0;
  char out[kPKIPathSize];
  ASSERT_EQ(client.Decryption(in.c_str(), 1, &result, &type, out), 0u);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(type, 69u);
  EXPECT_EQ(std::string(out), dir_.file("plain.dec"));
  EXPECT_EQ(qztest::ReadFile(out), "PKI:hello");
  pki.Wait("ANS", 1);
  const unsigned long n = NumberOf(Lines(pki.Record(), "ANN")[0]);
  EXPECT_EQ(Lines(pki.Record(), "ANN")[0], Hex(Announcement("pkififoin", "pkififoout", n)));
  EXPECT_EQ(Lines(pki.Record(), "REQ")[0], Hex(S("80100") + S(Field(in, 256)) + L(1)));
  EXPECT_EQ(Lines(pki.Record(), "ANS")[0], Hex(L(0) + L(0) + L(1) + L(69) + S(dir_.file("plain.dec"))));

  pki.ClearRecord();
  pki.Script("out=/enc/file.p7\n");
  ASSERT_EQ(client.Encryption(&conn_, member_.c_str(), in.c_str(), 'E', out), 0u);
  EXPECT_STREQ(out, "/enc/file.p7");
  pki.Wait("ANS", 1);
  EXPECT_EQ(Lines(pki.Record(), "REQ")[0],
            Hex(S("80102") + S(Field("cn=Ann,o=Org;cert=abc", 1000)) + S(Field(in, 256)) + S("E")));
  EXPECT_EQ(Lines(pki.Record(), "ANS")[0], Hex(L(0) + L(0) + S("/enc/file.p7")));

  // A member without a PKI row, on a session of the client's own: the
  // information field is all zero bytes.
  pki.ClearRecord();
  pki.Script("out=/re/enc\n");
  ASSERT_EQ(client.DecryptionAndEncryption(nullptr, "QZPFNOBODY", in.c_str(), out), 0u);
  EXPECT_STREQ(out, "/re/enc");
  pki.Wait("ANS", 1);
  EXPECT_EQ(Lines(pki.Record(), "REQ")[0], Hex(S("80101") + S(std::string(1000, '\0')) + S(Field(in, 256))));
  EXPECT_EQ(Lines(pki.Record(), "ANS")[0], Hex(L(0) + L(0) + S("/re/enc")));

  // The service's code after the command; a failure leaves the outputs.
  pki.ClearRecord();
  pki.Script("code=77\nout=/x\n");
  result = 5;
  EXPECT_EQ(client.Decryption(in.c_str(), 1, &result, &type, out), 77u);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(out, "");
  // An in-file path that does not fit its field is refused before any FIFO.
  pki.ClearRecord();
  EXPECT_EQ(client.Encryption(&conn_, member_.c_str(), ("/" + std::string(300, 'a')).c_str(), 'E', out), 1225u);
  EXPECT_TRUE(Lines(pki.Record(), "ANN").empty());
  EXPECT_TRUE(FilesIn(FifoDir()).empty());
}

TEST_F(PkiFifo, PortNamesThePublicFifo) {
  SetPKIPipePort(7311);
  StandIn pki("pki", dir_.file("pkipipe7311"), dir_);
  ASSERT_TRUE(pki.started());
  pki.Script("out=/o\n");
  CQZSIPKI client;
  char out[kPKIPathSize];
  ASSERT_EQ(client.Encryption(nullptr, member_.c_str(), "/i", 'S', out), 0u);
  EXPECT_STREQ(out, "/o");
  EXPECT_EQ(pki.Wait("ANS", 1).size(), 1u);
}

}  // namespace
