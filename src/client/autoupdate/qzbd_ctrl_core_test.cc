// The browse-and-download control's portable part: its members and their
// edge cases, the dialogs' filter text and result buffers, the overwrite
// question, the display option, and the download worker: item failures by
// reason number (scripted platform failures, and the web tier stand-in in
// a process of its own for the HTTP answers, over HTTP and verified TLS),
// both download options, the temporary file beside the target, and the
// events in order with their byte counts, raised on the control's thread
// while the worker runs on its own.
#include "client/autoupdate/qzbd_ctrl_core.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/au_test_support.h"
#include "client/autoupdate/au_text.h"
#include "client/autoupdate/linux_platform.h"
#include "client/autoupdate/site_allow_list.h"
#include "support/peer_process.h"
#include "support/qztest.h"

namespace qzau {
namespace {

// One event as "Name(args)" for comparisons.
std::string EventText(std::int32_t dispid, const std::vector<BDArg>& args) {
  // Indexed straight by BDEventDispid, whose values run from 1 to 8, so the order here has to
  // follow that enum; the empty entry fills index 0.
  static const char* names[] = {"",           "OnPathChanged", "OnStartDownload", "OnCompleteDownload",
                                "OnErrorRaised", "OnCurrentDownloadInfo", "OnPreDownload", "OnPostDownload",
                                "OnFileExists"};
  // An id outside 1 to 8 becomes "?" and never reaches the table, so an unexpected event shows up
  // in a failed comparison and not as a read past the array.
  std::string s = dispid >= 1 && dispid <= 8 ? names[dispid] : "?";
  s += "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) s += ",";
    // Numbers are written in decimal and texts as UTF-8 without quotes: dispid 4 with the
    // arguments 10 and 404 gives "OnErrorRaised(10,404)".
    if (auto* n = std::get_if<std::int32_t>(&args[i])) {
      s += std::to_string(*n);
    } else {
      s += ToUtf8(std::get<std::u16string>(args[i]));
    }
  }
  return s + ")";
}

// Keeps the events in the order they were raised, with the thread that raised each at the same
// index of the second vector. It takes no lock: the worker's events reach it through Apartment,
// which runs them on the pumping thread.
struct Sink : BDEventSink {
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  void Fire(std::int32_t dispid, const std::vector<BDArg>& args) override {
    events.push_back(EventText(dispid, args));
    threads.push_back(std::this_thread::get_id());
  }
};

// The control's thread: the worker's calls are posted to the test thread,
// which runs them one at a time until the worker has ended, as the
// marshalled interface pointer does on Windows.
class Apartment : public BDHost, public BDChannel {
 public:
  // Host and control need each other: the control takes its host when constructed, so the host is
  // made first and learns of the control through Attach.
  explicit Apartment(AuPlatform& platform) : platform_(platform) {}
  ~Apartment() override {
    // Destroying a joinable std::thread ends the process. This join runs no posted calls, so a
    // test that starts a worker has to call Pump first; otherwise the worker would wait here for
    // an answer nobody gives.
    if (worker_.joinable()) worker_.join();
  }
  // Has to come before the first worker starts, as the marshalled calls go through this pointer
  // without checking it.
  void Attach(CQZBDCtrlCore* ctrl) { ctrl_ = ctrl; }

  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    // Kept as "caption: text", so that one comparison covers both.
    asked.push_back(caption + ": " + text);
    return answer_ok;
  }
  bool StartWorker() override {
    ++started;
    // Cleared before the thread exists. Were it still true when Pump looked at an empty queue,
    // Pump would stop at once and join a worker that waits for its first call to be run.
    done_ = false;
    // Assigning over a joinable thread ends the process, so the previous worker must have been
    // joined; Pump does that at its end.
    worker_ = std::thread([this] {
      // The worker gets this object as its channel, not the control, so what it asks or fires
      // passes through Call.
      RunDownloadWorker(*this, platform_);
      // The worker has returned by now and can post nothing more. Setting the flag under the lock
      // keeps Pump from missing the change between testing its condition and going to sleep.
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
      cv_.notify_all();
    });
    return true;
  }
  void Invalidate() override { ++invalidated; }
  // The pause is noted and not slept, which keeps the tests quick and lets them count the waits by
  // length.
  void Pause(int ms) override { pauses.push_back(ms); }
  bool AmbientBackColor(std::uint32_t* colour) override {
    if (!ambient) return false;
    *colour = *ambient;
    return true;
  }

  // The marshalled calls.
  std::int32_t DownloadInfoSize() override {
    // Runs on the worker's thread; the lambda runs on the thread in Pump, and the worker waits for
    // its result.
    return Call([this] { return ctrl_->DownloadInfoSize(); });
  }
  std::int32_t DownloadOption() override {
    return Call([this] { return ctrl_->DownloadOption(); });
  }
  hresult GetDownloadURL(std::int32_t i, std::u16string* out) override {
    // Capturing by reference works because Call returns only after the lambda has run. The control
    // thread writes *out, and waiting on the future makes that write visible to the worker.
    return Call([&] { return ctrl_->GetDownloadURL(i, out); });
  }
  hresult GetDownloadPath(std::int32_t i, std::u16string* out) override {
    return Call([&] { return ctrl_->GetDownloadPath(i, out); });
  }
  hresult FireEvent(const std::u16string& name, std::int32_t a, std::int32_t b) override {
    return Call([&] { return ctrl_->FireEvent(name, a, b); });
  }

  // Runs the posted calls on this thread until the worker has ended.
  void Pump() {
    for (;;) {
      std::function<void()> call;
      {
        std::unique_lock<std::mutex> hold(lock_);
        // Wakes for a posted call or for the end of the worker; testing both in the condition also
        // covers a notification sent before the wait began.
        cv_.wait(hold, [this] { return !calls_.empty() || done_; });
        // The queue is looked at before the end flag counts, so calls still waiting are run even
        // when the worker is done.
        if (calls_.empty()) break;
        // Taken out of the queue under the lock but run after the block has released it, so the
        // control and the sink never run with lock_ held.
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
    // Leaves worker_ empty for the next StartWorker. Joining when no worker was started throws, so
    // Pump belongs after a Download that started one.
    worker_.join();
  }

  std::vector<std::string> asked;
  bool answer_ok = true;
  // Counts the starts; RunDownload compares it before and after Download to learn whether there is
  // a worker to pump.
  int started = 0;
  int invalidated = 0;
  std::vector<int> pauses;
  // Empty stands for a container without an ambient background colour.
  std::optional<std::uint32_t> ambient;

 private:
  // Posts f to the pumping thread and waits for its result. It must not be called from that thread
  // itself: nobody would be left to run the queue and the wait would not end.
  template <class F>
  auto Call(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    {
      std::lock_guard<std::mutex> hold(lock_);
      // A packaged_task cannot be copied, which std::function requires, so the queue holds a small
      // lambda that refers to the task on this stack. The wait for the result below keeps the
      // frame in place until the task has delivered it.
      calls_.push_back([&task] { task(); });
      cv_.notify_all();
    }
    return result.get();
  }

  AuPlatform& platform_;
  CQZBDCtrlCore* ctrl_ = nullptr;
  std::thread worker_;
  // Guards calls_ and done_, the two things Pump waits on; cv_ is notified after a change to
  // either. The other members are not covered by it.
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> calls_;
  bool done_ = true;
};

// A request whose steps fail as scripted.
struct FakeRequest : AuHttpRequest {
  // The defaults describe a download that succeeds: status 200 and the three bytes "abc". A test
  // changes just the step that is to fail.
  bool send_ok = true, status_ok = true, read_fails = false, status_turns_bad = false;
  int status = 200;
  std::string body = "abc";
  std::size_t pos = 0;
  int status_queries = 0;
  bool Send() override { return send_ok; }
  bool QueryStatus(int* s) override {
    // Counted before the failure check. With status_turns_bad the first query still gives the
    // normal status and later ones 500, which is how a status that changes during the body is
    // played.
    ++status_queries;
    if (!status_ok) return false;
    *s = status_turns_bad && status_queries > 1 ? 500 : status;
    return true;
  }
  bool QueryContentLength(std::string*) override { return false; }
  bool Read(unsigned char* block, std::size_t size, std::size_t* got) override {
    // Fails from the first block on, so no byte of the body is delivered.
    if (read_fails) return false;
    *got = std::min(size, body.size() - pos);
    // Hands out the body from pos on. With "abc" and a large block the first read gives 3 bytes
    // and the next gives 0 with true, which marks the end of the body.
    body.copy(reinterpret_cast<char*>(block), *got, pos);
    pos += *got;
    return true;
  }
  // No credentials are given, so a status of 401 plays the refused authentication.
  bool AskCredentials() override { return false; }
};

class BDPlatform : public LinuxPlatform {
 public:
  std::unique_ptr<AuHttpRequest> OpenHttpRequest(const std::string& agent, const std::string& host, int port,
                                                 const std::string& path, bool tls,
                                                 HttpOpenFailure* failure) override {
    // Logged before any outcome is chosen, so failed openings are listed too. The form is "agent
    // host:port/path", with " tls" added for a secure request.
    opened.push_back(agent + " " + host + ":" + std::to_string(port) + path + (tls ? " tls" : ""));
    // A scripted opening failure wins over a scripted request, and without either the real Linux
    // request is made.
    if (open_failure != HttpOpenFailure::kNone) {
      *failure = open_failure;
      return nullptr;
    }
    if (fake) {
      *failure = HttpOpenFailure::kNone;
      // A copy for each opening: the read position and the query count start afresh for each item,
      // and the script itself stays unchanged.
      return std::make_unique<FakeRequest>(*fake);
    }
    return LinuxPlatform::OpenHttpRequest(agent, host, port, path, tls, failure);
  }
  std::size_t WriteOpen(void* handle, const void* data, std::size_t n) override {
    // Reports half of the bytes as written without writing any: for the 3 bytes of "abc" the
    // caller is told 1.
    return short_write ? n / 2 : LinuxPlatform::WriteOpen(handle, data, n);
  }
  HttpOpenFailure open_failure = HttpOpenFailure::kNone;
  std::optional<FakeRequest> fake;
  bool short_write = false;
  std::vector<std::string> opened;
};

class BDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Puts the control on a page of an allowed site; without that Download and FireEvent would
    // answer kEAccessDenied and no test here would get as far as a worker.
    OpenOnAllowedPage(platform_, ctrl_, "https://web.example.com", "https://web.example.com/export.jsp");
    host_.Attach(&ctrl_);
  }
  // Runs Download and the worker to its end; the result of Download.
  hresult RunDownload(std::int32_t overwrite) {
    // Cleared together, so that both lists describe this run alone and their indexes keep
    // matching.
    sink_.events.clear();
    sink_.threads.clear();
    int before = host_.started;
    hresult hr = ctrl_.Download(overwrite);
    // A refused, cancelled or empty Download starts no worker. Pump would then find nothing to run
    // and throw at its join, so it is called only when the count has moved.
    if (host_.started != before) host_.Pump();
    return hr;
  }
  std::string Target(const std::string& name) const { return dir_.file(name); }

  // The order matters: the control is constructed last from the platform, sink and host above it,
  // and so is destroyed first while they still exist.
  qztest::TempDir dir_;
  BDPlatform platform_;
  Sink sink_;
  Apartment host_{platform_};
  CQZBDCtrlCore ctrl_{platform_, &sink_, &host_};
};

TEST_F(BDTest, ListsAndTexts) {
  std::u16string s;
  EXPECT_EQ(ctrl_.StatusText(), u"Ready for download");
  EXPECT_EQ(ctrl_.AddFilter(u"Text", u"*.txt"), kSOk);
  EXPECT_EQ(ctrl_.AddFilter(u"Other name", u"*.txt"), kSFalse);  // a pattern already there
  EXPECT_EQ(ctrl_.AddFilter(u"Upper", u"*.TXT"), kSOk);          // compared with case
  // The length is given because a plain C string would stop at the first zero. The count is 5 + 6
  // + 6 + 6 bytes for the four ended texts and one more zero, 24 together.
  EXPECT_EQ(ctrl_.DialogFilterText(), std::string("Text\0*.txt\0Upper\0*.TXT\0\0", 24));
  EXPECT_EQ(ctrl_.AddFilter(u"", u"*.x"), kSOk);  // an empty argument clears
  // The clearing removed the two earlier filters as well, so the text falls back to the default
  // entry: 16 + 4 + 1 bytes.
  EXPECT_EQ(ctrl_.DialogFilterText(), std::string("All Files (*.*)\0*.*\0\0", 21));

  EXPECT_EQ(ctrl_.AddDownloadInfo(u"http://h/a", u"C:\\a"), kSOk);
  EXPECT_EQ(ctrl_.AddDownloadInfo(u"http://h/b", u"C:\\b"), kSOk);
  EXPECT_EQ(ctrl_.DownloadInfoSize(), 2);
  EXPECT_EQ(ctrl_.GetDownloadPath(1, &s), kSOk);
  EXPECT_EQ(s, u"C:\\b");
  // Two items make 0 and 1 the valid indexes; 2, the size itself, is already outside.
  EXPECT_EQ(ctrl_.GetDownloadURL(2, &s), kEInvalidArg);
  EXPECT_EQ(ctrl_.GetDownloadURL(-1, &s), kEInvalidArg);
  EXPECT_EQ(ctrl_.AddDownloadInfo(u"http://h/c", u""), kSFalse);  // empties the whole list
  EXPECT_EQ(ctrl_.DownloadInfoSize(), 0);

  // Starts at -1 so that the 0 below must have been written by the call.
  std::int32_t n = -1;
  ctrl_.GetSelectedPathCount(&n);
  EXPECT_EQ(n, 0);
  // A path set by the page counts as a selection of one and can be read at index 0, although no
  // dialog has filled the list.
  ctrl_.PutSelectedPath(u"C:\\set\\by\\page");
  ctrl_.GetSelectedPathCount(&n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ctrl_.GetSelectedPathAt(0, &s), kSOk);
  EXPECT_EQ(s, u"C:\\set\\by\\page");
  EXPECT_EQ(ctrl_.GetSelectedPathAt(1, &s), kEInvalidArg);
  EXPECT_EQ(ctrl_.GetSelectedPathAt(-1, &s), kEInvalidArg);

  // The string table: every language holds the three texts; an unknown one is English.
  for (std::uint16_t lang : BDStringLanguages()) {
    for (int id : {101, 102, 103}) EXPECT_FALSE(BDString(id, lang).empty()) << lang << " " << id;
    // The overwrite question puts the file names where "%s" stands; a translation without it would
    // ask without naming a file.
    EXPECT_NE(BDString(101, lang).find("%s"), std::string::npos) << lang;
  }
  EXPECT_EQ(BDStringLanguages().size(), 8u);
  // 0x0419 is Russian, which the table does not hold, so the English text comes back.
  EXPECT_EQ(BDString(103, 0x0419), "Download failed");
  EXPECT_EQ(BDString(102, 0x0407), "Bereit zum Herunterladen");
  EXPECT_EQ(BDString(103, 0x0C04), BDString(103, 0x0404));  // Hong Kong: traditional
  EXPECT_EQ(BDString(103, 0x1004), BDString(103, 0x0804));  // Singapore: simplified
  // Without this the two lines above would also pass if both Chinese scripts held the same text.
  EXPECT_NE(BDString(103, 0x0404), BDString(103, 0x0804));
}

TEST_F(BDTest, PagesElsewhereAreRefused) {
  ctrl_.SetPageUrl("https://elsewhere.example.net/x.jsp");
  // The list can still be filled from a foreign page. With an item in it, the refusal below must
  // come from the page check, since an empty list would give kSFalse.
  ctrl_.AddDownloadInfo(u"http://h/a", u"/tmp/a");
  // Any value but 0 will do: the check below shows that a refused FileExists still sets its result
  // to 0.
  std::int32_t n = 7;
  EXPECT_EQ(ctrl_.Download(1), kEAccessDenied);
  EXPECT_EQ(ctrl_.CheckShowDialog(qzFileOpenBrowse), kEAccessDenied);
  EXPECT_EQ(ctrl_.FileExists(u"/", &n), kEAccessDenied);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ctrl_.FireEvent(u"OnPreDownload", 0, 0), kEAccessDenied);
  EXPECT_EQ(host_.started, 0);
  EXPECT_TRUE(sink_.events.empty());
}

TEST(BDFilterText, Table) {
  struct Case {
    std::vector<std::string> names, patterns;
    std::string bytes;
  } cases[] = {
      {{}, {}, std::string("All Files (*.*)\0*.*\0\0", 21)},
      {{"Docs"}, {"*.doc;*.docx"}, std::string("Docs\0*.doc;*.docx\0\0", 19)},
      // An entry that does not fit whole in 300 bytes ends the text.
      {{std::string(200, 'a'), std::string(100, 'b')}, {"*.a", "*.b"},
       std::string(200, 'a') + std::string("\0*.a\0\0", 6)},
  };
  // In the last case the first pair takes 201 + 4 = 205 bytes and the second would need 101 + 4 =
  // 105 more. That passes 300, so the second pair is dropped whole and the text has 206 bytes.
  for (const Case& c : cases) EXPECT_EQ(FilterText(c.names, c.patterns), c.bytes);
  // The exact limit: 296 + 1 for the name, 1 + 1 for the pattern and the closing zero make 300.
  std::string full = FilterText({std::string(296, 'n')}, {"p"});
  EXPECT_EQ(full, std::string(296, 'n') + std::string("\0p\0\0", 4));
  EXPECT_EQ(full.size(), 300u);
  // One byte more makes 301, so the entry is left out. As a filter was given, the result is two
  // bare zeros and not the "All Files" default.
  EXPECT_EQ(FilterText({std::string(297, 'n')}, {"p"}), std::string("\0\0", 2));
}

TEST(BDMultiSelection, Buffers) {
  struct Case {
    std::string buffer;
    std::size_t offset;
    std::vector<std::string> paths;
  } cases[] = {
      {std::string("C:\\docs\0a\0b\0c\0\0", 16), 0, {"C:\\docs\\a", "C:\\docs\\b", "C:\\docs\\c"}},
      {std::string("C:\\\0a.txt\0\0", 11), 0, {"C:\\a.txt"}},
      {std::string("C:\\docs\\one.txt\0\0", 17), 8, {"C:\\docs\\one.txt"}},
      // A name not ended inside the buffer is not taken.
      {std::string("D:\\x\0a\0bb", 9), 0, {"D:\\x\\a"}},
      {std::string("\0\0", 2), 0, {}},
  };
  // Offset 8 points at "one.txt" inside the first text, so that text is a whole path. Offset 0
  // makes the first text a directory; a root such as "C:\" gets no second backslash when joined.
  // The size is passed along because the buffers hold zeros and one of them ends in the middle of
  // a name.
  for (const Case& c : cases) EXPECT_EQ(ParseMultiSelection(c.buffer.data(), c.buffer.size(), c.offset), c.paths);
}

TEST_F(BDTest, DialogResults) {
  std::string three("C:\\docs\0a\0b\0c\0\0", 16);
  EXPECT_EQ(ctrl_.MultiChosen(three.data(), three.size(), 0, true), kSOk);
  std::int32_t n = 0;
  ctrl_.GetSelectedPathCount(&n);
  EXPECT_EQ(n, 3);
  std::u16string s;
  ctrl_.GetSelectedPathAt(0, &s);
  EXPECT_EQ(s, u"C:\\docs\\a");
  ctrl_.GetSelectedPathAt(2, &s);
  EXPECT_EQ(s, u"C:\\docs\\c");
  // Three paths chosen together raise one event, with the first of them; the page reads the others
  // by index.
  EXPECT_EQ(sink_.events, (std::vector<std::string>{"OnPathChanged(C:\\docs\\a)"}));
  // Cancel leaves everything as it was.
  EXPECT_EQ(ctrl_.MultiChosen(nullptr, 0, 0, false), kSFalse);
  // Neither the list nor the events change on a cancel, which the count of 3 below confirms for
  // the list.
  EXPECT_EQ(ctrl_.FileChosen(std::nullopt, false), kSFalse);
  EXPECT_EQ(ctrl_.FolderChosen(std::nullopt), kSFalse);
  ctrl_.GetSelectedPathCount(&n);
  EXPECT_EQ(n, 3);
  // One file of the multiple dialog: count 1 and an empty list.
  std::string one("C:\\docs\\one.txt\0\0", 17);
  // The three earlier paths must not shine through: the count drops to 1 and index 1 becomes
  // invalid.
  ctrl_.MultiChosen(one.data(), one.size(), 8, true);
  ctrl_.GetSelectedPathCount(&n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ctrl_.GetSelectedPathAt(1, &s), kEInvalidArg);
  // A save dialog on an existing file: the path, then the file's existence.
  sink_.events.clear();
  std::string existing = Target("there.txt");
  qztest::WriteFile(existing, "x");
  EXPECT_EQ(ctrl_.FileChosen(existing, true), kSOk);
  // This target does not exist yet, so OnPathChanged comes alone. The folder on the next line does
  // exist but raises no OnFileExists either, as that event belongs to the save dialog.
  EXPECT_EQ(ctrl_.FileChosen(Target("new.txt"), true), kSOk);
  EXPECT_EQ(ctrl_.FolderChosen(dir_.path()), kSOk);
  EXPECT_EQ(sink_.events, (std::vector<std::string>{"OnPathChanged(" + existing + ")", "OnFileExists(" + existing + ")",
                                                    "OnPathChanged(" + Target("new.txt") + ")",
                                                    "OnPathChanged(" + dir_.path() + ")"}));
  // The browse options end at 3. An unknown one on an allowed page is answered with kSFalse, not
  // with a refusal.
  EXPECT_EQ(ctrl_.CheckShowDialog(4), kSFalse);
  EXPECT_EQ(ctrl_.CheckShowDialog(qzFolderBrowse), kSOk);
}

TEST_F(BDTest, DisplayOptionAndDrawing) {
  // Two different colours, so that the checks after hiding and showing again would notice if they
  // were swapped or only one were restored.
  ctrl_.SetBackColor(0x112233);
  ctrl_.SetForeColor(0x445566);
  host_.ambient = 0xABCDEF;
  // Hiding sets both colours to the container's background and plans no lines; the page's own
  // colours are kept aside and come back with the next visible option.
  ctrl_.PutDisplayOption(qzDisplayHide);
  EXPECT_EQ(ctrl_.BackColor(), 0xABCDEFu);
  EXPECT_EQ(ctrl_.ForeColor(), 0xABCDEFu);
  EXPECT_TRUE(ctrl_.Drawing({0, 0, 100, 40}, 10).lines.empty());
  ctrl_.PutDisplayOption(qzDisplayAll);
  EXPECT_EQ(ctrl_.BackColor(), 0x112233u);
  EXPECT_EQ(ctrl_.ForeColor(), 0x445566u);
  // Both lines are set in by 5 from the left and right of the 100 wide area and start at its top;
  // they differ in their bottom edge.
  BDDrawingPlan plan = ctrl_.Drawing({0, 0, 100, 40}, 10);
  ASSERT_EQ(plan.lines.size(), 2u);
  EXPECT_EQ(plan.lines[0].rect, (BDRect{5, 0, 95, 35}));
  EXPECT_EQ(plan.lines[0].text, "Ready for download");
  EXPECT_EQ(plan.lines[1].rect, (BDRect{5, 0, 95, 60}));
  EXPECT_EQ(plan.lines[1].text, "0 Bytes");
  ctrl_.PutDisplayOption(qzDisplayPercent);
  // With the percent option the byte count is the first line, where the option for everything has
  // the status text first.
  EXPECT_EQ(ctrl_.Drawing({0, 0, 100, 40}, 10).lines.at(0).text, "0 Bytes");
  // Without an ambient colour the back colour stays.
  host_.ambient.reset();
  ctrl_.PutDisplayOption(qzDisplayHide);
  EXPECT_EQ(ctrl_.BackColor(), 0x112233u);
  // The text colour follows the back colour even without an ambient one, so hidden text would
  // still not be seen.
  EXPECT_EQ(ctrl_.ForeColor(), 0x112233u);
}

TEST_F(BDTest, OverwriteAskedOrNot) {
  EXPECT_EQ(RunDownload(0), kSFalse);  // no items: no worker, no event
  EXPECT_EQ(host_.started, 0);
  EXPECT_TRUE(sink_.events.empty());

  // Two targets exist beforehand and c does not, so the question must name two files. The one in
  // "sub" shows that file names are listed without their folders.
  std::string a = Target("a.csv"), b = Target("sub/b.csv"), c = Target("c.csv");
  qztest::WriteFile(a, "old a");
  ASSERT_EQ(mkdir(Target("sub").c_str(), 0700), 0);
  qztest::WriteFile(b, "old b");
  platform_.fake = FakeRequest{};
  for (const std::string& t : {a, b, c}) ctrl_.AddDownloadInfo(u"http://h/x", ToUtf16(t));
  // A cancelled question ends Download with kSFalse before a worker starts, and the old contents
  // stay.
  host_.answer_ok = false;
  EXPECT_EQ(RunDownload(0), kSFalse);
  ASSERT_EQ(host_.asked.size(), 1u);
  // Every target that would be replaced is named.
  EXPECT_EQ(host_.asked[0],
            "Corvane: An export file, a.csv, b.csv, already exists. Do you want to overwrite this file?");
  EXPECT_NE(host_.asked[0].find("a.csv"), std::string::npos);
  EXPECT_NE(host_.asked[0].find("b.csv"), std::string::npos);
  EXPECT_EQ(host_.started, 0);
  EXPECT_EQ(qztest::ReadFile(a), "old a");
  host_.answer_ok = true;
  EXPECT_EQ(RunDownload(0), kSOk);
  // The files were still there after the cancel, so the second Download asked again; the count is
  // 2 over both runs.
  EXPECT_EQ(host_.asked.size(), 2u);
  for (const std::string& t : {a, b, c}) EXPECT_EQ(qztest::ReadFile(t), "abc") << t;
  EXPECT_EQ(RunDownload(1), kSOk);  // overwriting: not asked
  EXPECT_EQ(host_.asked.size(), 2u);
}

TEST_F(BDTest, ReasonsOfScriptedFailures) {
  std::string target = Target("out/f.bin");
  // The first number in OnErrorRaised is a BDReason. The second is the HTTP status for reason 10,
  // as in (10,404), and 0 for the others here. The two cases without item events are failures the
  // worker ends silently.
  struct Case {
    const char* what;
    std::string url;
    std::string path;
    // May be left empty for cases whose URL or path alone causes the failure.
    std::function<void(BDPlatform&)> arrange;
    std::vector<std::string> item_events;  // between OnStartDownload(0) and OnPostDownload()
  } cases[] = {
      {"ftp", "ftp://h/f", target, {}, {"OnErrorRaised(3,0)"}},
      {"no path", "http://h", target, {}, {"OnErrorRaised(3,0)"}},
      {"internet", "http://h/f", target, [](BDPlatform& p) { p.open_failure = HttpOpenFailure::kInternet; },
       {"OnErrorRaised(4,0)"}},
      {"connect", "http://h/f", target, [](BDPlatform& p) { p.open_failure = HttpOpenFailure::kConnect; },
       {"OnErrorRaised(11,0)"}},
      {"request", "http://h/f", target, [](BDPlatform& p) { p.open_failure = HttpOpenFailure::kRequest; },
       {"OnErrorRaised(5,0)"}},
      {"send", "http://h/f", target, [](BDPlatform& p) { p.fake->send_ok = false; }, {"OnErrorRaised(6,0)"}},
      {"status", "http://h/f", target, [](BDPlatform& p) { p.fake->status_ok = false; }, {"OnErrorRaised(7,0)"}},
      {"404", "http://h/f", target, [](BDPlatform& p) { p.fake->status = 404; }, {"OnErrorRaised(10,404)"}},
      {"302", "http://h/f", target, [](BDPlatform& p) { p.fake->status = 302; }, {"OnErrorRaised(10,302)"}},
      {"refused credentials", "http://h/f", target, [](BDPlatform& p) { p.fake->status = 401; }, {}},
      {"read", "http://h/f", target, [](BDPlatform& p) { p.fake->read_fails = true; }, {"OnErrorRaised(12,0)"}},
      {"short write", "http://h/f", target, [](BDPlatform& p) { p.short_write = true; }, {"OnErrorRaised(8,0)"}},
      {"status turns bad", "http://h/f", target, [](BDPlatform& p) { p.fake->status_turns_bad = true; }, {}},
      {"directory", "http://h/f", Target("file/below/f.bin"), {}, {"OnErrorRaised(9,0)"}},
      {"file", "http://h/f", Target("blocked.bin"), {}, {"OnErrorRaised(2,0)"}},
  };
  // A plain file named "file" makes it impossible to create the folder "file/below", which leads
  // to reason 9.
  qztest::WriteFile(Target("file"), "a file where a folder would be");
  ASSERT_EQ(mkdir(Target("out").c_str(), 0700), 0);
  qztest::WriteFile(target, "kept");
  // The temporary file of this target cannot be made: a folder has its name.
  ASSERT_EQ(mkdir(Target("blocked.bin.part").c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One platform serves the whole table, so the scripted failures of the previous case are
    // undone first. The fake must be set before arrange runs, as several entries write through
    // p.fake.
    platform_.open_failure = HttpOpenFailure::kNone;
    platform_.short_write = false;
    platform_.fake = FakeRequest{};
    // Calling an empty std::function throws, hence the test.
    if (c.arrange) c.arrange(platform_);
    ctrl_.ClearDownloadInfo();
    ctrl_.AddDownloadInfo(ToUtf16(c.url), ToUtf16(c.path));
    // Download succeeds although the item fails: its result tells that the worker was started, and
    // the failure arrives as an event.
    EXPECT_EQ(RunDownload(1), kSOk);
    // The frame that surrounds any single item. OnCompleteDownload is missing from it because no
    // case here may finish.
    std::vector<std::string> expected = {"OnPreDownload()", "OnStartDownload(0)"};
    expected.insert(expected.end(), c.item_events.begin(), c.item_events.end());
    expected.push_back("OnPostDownload()");
    EXPECT_EQ(sink_.events, expected);
    // A failed item leaves the existing target as it was, and no partial file.
    EXPECT_EQ(qztest::ReadFile(target), "kept");
    EXPECT_FALSE(platform_.Exists(target + ".part"));
  }
  EXPECT_EQ(ctrl_.StatusText(), u"Download failed");

  // An empty URL (the list changed under the worker) is reason 1.
  struct EmptyChannel : BDChannel {
    std::vector<std::string> fired;
    // Claims one item while both getters refuse, so the worker's code meets a URL that stays
    // empty.
    std::int32_t DownloadInfoSize() override { return 1; }
    std::int32_t DownloadOption() override { return 1; }
    hresult GetDownloadURL(std::int32_t, std::u16string* out) override { return kEInvalidArg; }
    hresult GetDownloadPath(std::int32_t, std::u16string* out) override { return kEInvalidArg; }
    hresult FireEvent(const std::u16string& name, std::int32_t a, std::int32_t b) override {
      fired.push_back(ToUtf8(name) + " " + std::to_string(a) + " " + std::to_string(b));
      return kSOk;
    }
  } empty;
  // Called directly on this thread with a channel that answers at once, so neither a worker nor
  // Pump is involved.
  EXPECT_FALSE(DownloadItem(empty, platform_, 0));
  EXPECT_EQ(empty.fired, (std::vector<std::string>{"OnErrorRaised 1 0"}));
}

// The web tier in a process of its own.
class BDWebTier : public BDTest {
 protected:
  void SetUp() override {
    BDTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a peer
    // that has no port.
    ASSERT_NE(web.port(), 0);
  }
  std::string Url(const std::string& path, const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(web.port()) + path;
  }
  qztest::DirPeer web{"web_tier"};
};

TEST_F(BDWebTier, ItemsEventsAndOptions) {
  // Long enough for three blocks of the worker's read: 4096, 4096 and the remaining 1808 bytes.
  const std::string big(10000, 'b');
  web.Set("site/big.bin", big);
  web.Set("site/small.txt", "small");
  web.Set("site/auth.txt", "secret");
  // A path is followed by the statuses of its successive answers: "/auth.txt 401 200" refuses the
  // first request and serves the second.
  web.Set("script", "/gone 404\n/auth.txt 401 200\n/broken 500\n");
  // The folders "deep/er" do not exist yet; the worker has to make them before it can write there.
  std::string t1 = Target("deep/er/big.bin"), t2 = Target("small.txt"), t3 = Target("auth.txt");
  qztest::WriteFile(t2, "old small");
  ctrl_.AddDownloadInfo(ToUtf16(Url("/big.bin")), ToUtf16(t1));
  ctrl_.AddDownloadInfo(ToUtf16(Url("/gone")), ToUtf16(Target("gone")));
  ctrl_.AddDownloadInfo(ToUtf16(Url("/small.txt")), ToUtf16(t2));
  EXPECT_EQ(RunDownload(1), kSOk);
  const std::string u1 = Url("/big.bin"), u3 = Url("/small.txt");
  // The progress number is the running total, and the full size is reported once more before
  // OnCompleteDownload. The failed item 1 raises its error and the run goes on with item 2, as the
  // default option says. The index is the place in the list, so it jumps from 0 to 2 in
  // OnCompleteDownload.
  EXPECT_EQ(sink_.events,
            (std::vector<std::string>{
                "OnPreDownload()", "OnStartDownload(0)", "OnCurrentDownloadInfo(4096," + u1 + "," + t1 + ")",
                "OnCurrentDownloadInfo(8192," + u1 + "," + t1 + ")",
                "OnCurrentDownloadInfo(10000," + u1 + "," + t1 + ")",
                "OnCurrentDownloadInfo(10000," + u1 + "," + t1 + ")", "OnCompleteDownload(0)",
                "OnStartDownload(1)", "OnErrorRaised(10,404)", "OnStartDownload(2)",
                "OnCurrentDownloadInfo(5," + u3 + "," + t2 + ")", "OnCurrentDownloadInfo(5," + u3 + "," + t2 + ")",
                "OnCompleteDownload(2)", "OnPostDownload()"}));
  // The worker ran on a thread of its own, yet its events must reach the page's sink on the
  // control's thread.
  for (std::thread::id id : sink_.threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(qztest::ReadFile(t1), big);
  EXPECT_EQ(qztest::ReadFile(t2), "small");
  EXPECT_FALSE(platform_.Exists(Target("gone")));
  // The count belongs to the last item, 5 bytes for "small", and is not a sum over the list.
  EXPECT_EQ(ctrl_.ByteCount(), 5);
  EXPECT_EQ(ctrl_.StatusText(), ToUtf16(u3));
  // Each progress event and the error waited on the control's thread.
  EXPECT_EQ(std::count(host_.pauses.begin(), host_.pauses.end(), 200), 6);
  EXPECT_EQ(std::count(host_.pauses.begin(), host_.pauses.end(), 300), 1);

  // Stop on error: OnPostDownload follows the error at once.
  ctrl_.ClearDownloadInfo();
  ctrl_.AddDownloadInfo(ToUtf16(Url("/broken")), ToUtf16(t2));
  ctrl_.AddDownloadInfo(ToUtf16(Url("/small.txt")), ToUtf16(Target("never.txt")));
  // Stays set for the rest of the test. The later lists have one item or succeed throughout, so it
  // no longer changes their course.
  ctrl_.PutDownloadOption(qzStopOnErrorRaised);
  EXPECT_EQ(RunDownload(1), kSOk);
  EXPECT_EQ(sink_.events, (std::vector<std::string>{"OnPreDownload()", "OnStartDownload(0)", "OnErrorRaised(10,500)",
                                                    "OnPostDownload()"}));
  // The failed item had this existing file as its target, which must be untouched; the second item
  // was not even started.
  EXPECT_EQ(qztest::ReadFile(t2), "small");
  EXPECT_FALSE(platform_.Exists(Target("never.txt")));

  // A 401: the credentials asked and the request sent again; refused: no event.
  ctrl_.ClearDownloadInfo();
  ctrl_.AddDownloadInfo(ToUtf16(Url("/auth.txt")), ToUtf16(t3));
  platform_.SetCredentialsPrompt([](std::string* user, std::string* password) {
    *user = "ann";
    *password = "pw";
    return true;
  });
  // The first answer is 401, the prompt supplies a name and password, and the repeated request
  // gets the 200.
  EXPECT_EQ(RunDownload(1), kSOk);
  EXPECT_EQ(qztest::ReadFile(t3), "secret");
  web.Set("script", "/auth.txt 401\n");
  // With no prompt nobody can supply credentials, so the 401 is final: the item ends without an
  // error event, and the file from the run before stays.
  platform_.SetCredentialsPrompt({});
  EXPECT_EQ(RunDownload(1), kSOk);
  EXPECT_EQ(sink_.events, (std::vector<std::string>{"OnPreDownload()", "OnStartDownload(0)", "OnPostDownload()"}));
  EXPECT_EQ(qztest::ReadFile(t3), "secret");

  // Nothing listening: the request cannot be sent.
  ctrl_.ClearDownloadInfo();
  // The refused connection shows when the request is sent and not when it is opened, hence reason
  // 6 and not 11.
  ctrl_.AddDownloadInfo(u"http://127.0.0.1:1/x", ToUtf16(Target("x")));
  EXPECT_EQ(RunDownload(1), kSOk);
  EXPECT_EQ(sink_.events.at(2), "OnErrorRaised(6,0)");
  // The split: scheme in capitals, the port from the host part only.
  platform_.opened.clear();
  // The requests are faked, so the hosts need not exist; what counts is how each URL was split, as
  // noted in opened.
  platform_.fake = FakeRequest{};
  ctrl_.ClearDownloadInfo();
  // The second URL has ":99" behind the first slash, so it is part of the path and the port falls
  // back to 443. The third has no port and gets 80.
  for (const char16_t* u : {u"HTTPS://web.example.com:8443/a", u"https://web.example.com/a:99/b", u"Http://h/c"})
    ctrl_.AddDownloadInfo(u, ToUtf16(Target("split")));
  RunDownload(1);
  EXPECT_EQ(platform_.opened, (std::vector<std::string>{"CorvaneQZAU web.example.com:8443/a tls",
                                                        "CorvaneQZAU web.example.com:443/a:99/b tls",
                                                        "CorvaneQZAU h:80/c"}));
}

TEST(BDWebTierTls, VerifiedOrRefused) {
  qztest::TempDir ca;
  qztest::DirPeer web("web_tier", {"--tls", ca.file("ca.pem")});
  ASSERT_NE(web.port(), 0);
  web.Set("site/s.txt", "over tls");
  qztest::TempDir dir;
  BDPlatform platform;
  // The fixture is not used here, so the allowed site is entered by hand. That comes before
  // SetPageUrl, because the control keeps the verdict about its page in a flag.
  platform.Memory().SetValue(RegRoot::kLocalMachine, kClientKey, kAllowedSitesValue,
                             RegValue::String("https://web.example.com"));
  Sink sink;
  Apartment host(platform);
  CQZBDCtrlCore ctrl(platform, &sink, &host);
  host.Attach(&ctrl);
  ctrl.SetPageUrl("https://web.example.com/x.jsp");
  std::string url = "https://localhost:" + std::to_string(web.port()) + "/s.txt";
  ctrl.AddDownloadInfo(ToUtf16(url), ToUtf16(dir.file("s.txt")));
  // An authority the client does not trust: the request is refused.
  ASSERT_EQ(ctrl.Download(1), kSOk);
  host.Pump();
  // A certificate that cannot be verified makes the sending fail, so it is reported like an
  // unreachable server.
  EXPECT_EQ(sink.events.at(2), "OnErrorRaised(6,0)");
  EXPECT_FALSE(platform.Exists(dir.file("s.txt")));
  sink.events.clear();
  // OpenSSL takes its trusted authorities from this variable. It applies to the whole process, so
  // it is set while no worker runs, and removed again after Pump has joined the second one.
  setenv("SSL_CERT_FILE", ca.file("ca.pem").c_str(), 1);
  // The list was not cleared, so the same item is tried again and the added authority is the one
  // difference.
  ASSERT_EQ(ctrl.Download(1), kSOk);
  host.Pump();
  unsetenv("SSL_CERT_FILE");
  // The events before it are OnPreDownload, OnStartDownload and two progress events: one for the
  // single block of 8 bytes and the closing one.
  EXPECT_EQ(sink.events.at(4), "OnCompleteDownload(0)");
  EXPECT_EQ(qztest::ReadFile(dir.file("s.txt")), "over tls");
}

}  // namespace
}  // namespace qzau

namespace qzau {
namespace {

// The library's string table (win/qzau.rc) holds the same texts as the
// control's own table, language by language.
TEST(BDStrings, ResourceFileMatchesTheTable) {
  std::string rc = qztest::ReadFile(std::string(QZ_TEST_SOURCE_DIR) + "/src/client/autoupdate/win/qzau.rc");
  ASSERT_FALSE(rc.empty());
  // The keys are the text that follows "LANGUAGE " in the resource file, so spacing and
  // sublanguage names have to match to the letter.
  const std::map<std::string, std::uint16_t> languages = {
      {"LANG_ENGLISH, SUBLANG_ENGLISH_US", 0x0409},          {"LANG_GERMAN, SUBLANG_GERMAN", 0x0407},
      {"LANG_FRENCH, SUBLANG_FRENCH", 0x040C},                {"LANG_SPANISH, SUBLANG_SPANISH_MODERN", 0x0C0A},
      {"LANG_JAPANESE, SUBLANG_DEFAULT", 0x0411},             {"LANG_KOREAN, SUBLANG_KOREAN", 0x0412},
      {"LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED", 0x0804}, {"LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL", 0x0404}};
  std::map<std::uint16_t, std::vector<std::string>> found;
  std::uint16_t lang = 0;
  std::istringstream in(rc);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 tests for a prefix without searching the rest of the line; "LANGUAGE "
    // has 9 characters, which the next line skips.
    if (line.rfind("LANGUAGE ", 0) == 0) {
      auto it = languages.find(line.substr(9));
      // Strings under an unknown language are gathered under 0. The table has no such key, so they
      // make the comparison fail and do not pass unnoticed.
      lang = it == languages.end() ? 0 : it->second;
    }
    for (const char* id : {"  101 \"", "  102 \"", "  103 \""}) {
      // The prefix has 7 characters and the closing quote is one more. For 103 in English the line
      // has 23 characters, and 23 - 8 = 15 is the length of "Download failed". Anything behind the
      // closing quote would end up in the text and fail the comparison.
      if (line.rfind(id, 0) == 0) found[lang].push_back(line.substr(7, line.size() - 8));
    }
  }
  std::map<std::uint16_t, std::vector<std::string>> want;
  for (std::uint16_t l : BDStringLanguages()) {
    // The texts are compared as lists, so the resource file has to give 101, 102 and 103 in this
    // order for each language.
    for (int id : {101, 102, 103}) want[l].push_back(BDString(id, l));
  }
  EXPECT_EQ(found, want);
}

}  // namespace
}  // namespace qzau

namespace qzau {
namespace {

// IQZBDCtrl and _IQZBDCtrlEvents of win/qzau.idl against the core's DISPIDs.
TEST(BDIdl, MembersAndEvents) {
  std::string idl = qztest::ReadFile(std::string(QZ_TEST_SOURCE_DIR) + "/src/client/autoupdate/win/qzau.idl");
  // Collects the method names by their id. The getter and setter of a property share both, so the
  // set folds them into one entry; two different names under one id would both remain and fail the
  // comparison.
  auto ids = [](const std::string& text) {
    std::map<int, std::set<std::string>> out;
    // The attribute part cannot run past a closing bracket, so an id is paired with the method
    // right behind its own brackets. The optional minus sign is for ids such as -501.
    std::regex line(R"(\[[^\]]*\bid\((-?\d+)\)[^\]]*\]\s*HRESULT\s+(\w+)\s*\()");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
      out[std::stoi((*it)[1])].insert((*it)[2]);
    return out;
  };
  // Limits the search to the one interface, whose ids would otherwise mix with those of the
  // events, which also start at 1.
  std::size_t a = idl.find("interface IQZBDCtrl"), b = idl.find("};", a);
  ASSERT_NE(a, std::string::npos);
  auto members = ids(idl.substr(a, b - a));
  std::map<int, std::set<std::string>> want = {
      {kBdBackColor, {"BackColor"}},       {kBdForeColor, {"ForeColor"}},
      {kBdSelectedPath, {"SelectedPath"}}, {kBdInitialDirectory, {"InitialDirectory"}},
      {kBdDialogTitle, {"DialogTitle"}},   {kBdAddFilter, {"AddFilter"}},
      {kBdDefaultExtension, {"DefaultExtension"}}, {kBdShowDialog, {"ShowDialog"}},
      {kBdAddDownloadInfo, {"AddDownloadInfo"}},   {kBdDownload, {"Download"}},
      {kBdDisplayOption, {"DisplayOption"}},       {kBdDownloadInfoSize, {"DownloadInfoSize"}},
      {kBdGetDownloadURL, {"GetDownloadURL"}},     {kBdGetDownloadPath, {"GetDownloadPath"}},
      {kBdFireEvent, {"FireEvent"}},               {kBdDownloadOption, {"DownloadOption"}},
      {kBdClearFilter, {"ClearFilter"}},           {kBdClearDownloadInfo, {"ClearDownloadInfo"}},
      {kBdSelectedPathCount, {"SelectedPathCount"}}, {kBdGetSelectedPath, {"GetSelectedPath"}},
      {kBdEnumFunction, {"EnumFunction"}},         {kBdFileExists, {"FileExists"}}};
  // Whole maps are compared: a member that exists on one side only fails just as a changed number
  // does.
  EXPECT_EQ(members, want);
  a = idl.find("dispinterface _IQZBDCtrlEvents");
  b = idl.find("};", a);
  // Checked before the substr below, which would throw for a start that was not found.
  ASSERT_NE(a, std::string::npos);
  std::map<int, std::set<std::string>> events = {
      {kBdEvOnPathChanged, {"OnPathChanged"}},         {kBdEvOnStartDownload, {"OnStartDownload"}},
      {kBdEvOnCompleteDownload, {"OnCompleteDownload"}}, {kBdEvOnErrorRaised, {"OnErrorRaised"}},
      {kBdEvOnCurrentDownloadInfo, {"OnCurrentDownloadInfo"}}, {kBdEvOnPreDownload, {"OnPreDownload"}},
      {kBdEvOnPostDownload, {"OnPostDownload"}},       {kBdEvOnFileExists, {"OnFileExists"}}};
  // Changing a number in the enum or in the IDL alone breaks the pages' event handlers, as events
  // are delivered by this id.
  EXPECT_EQ(ids(idl.substr(a, b - a)), events);
  for (const char* g : {"CCD82E0F-7947-42C6-9197-B2FDEE679827", "9C755877-15B1-4ABE-9693-F2006BAECC9A",
                        "50755F8F-CA9F-4DC2-9A9E-CD9765F25A54"})
    EXPECT_NE(idl.find(std::string("uuid(") + g + ")"), std::string::npos) << g;
}

}  // namespace
}  // namespace qzau
