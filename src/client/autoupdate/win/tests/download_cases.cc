// The control's background download under wine: WinINet against the web
// tier stand-in on the Linux side (its port and folder from the command
// line), the worker thread posting to the message window of this thread,
// every block, end and event arriving here while the loop below pumps.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "client/autoupdate/au_text.h"
#include "client/autoupdate/qzau_ctrl_core.h"
#include "client/autoupdate/site_allow_list.h"
#include "client/autoupdate/win/tests/win_check.h"
#include "client/autoupdate/win/win_platform.h"
#include "client/autoupdate/win/window_worker.h"

namespace {

using qzwt::PumpUntil;

struct Sink : qzau::AuEventSink {
  std::vector<std::vector<std::int32_t>> errors;
  std::vector<DWORD> threads;
  void Fire(std::int32_t dispid, const std::vector<std::int32_t>& args) override {
    threads.push_back(GetCurrentThreadId());
    if (dispid == qzau::kEvOnErrorRaised) errors.push_back(args);
  }
};

struct Received {
  std::string bytes;
  int ends = 0;
  int blocks = 0;
  std::vector<DWORD> threads;
  qzau::DownloadReceiver Receiver() {
    return [this](const unsigned char* b, std::size_t n) {
      threads.push_back(GetCurrentThreadId());
      if (n == 0) {
        ++ends;
      } else {
        ++blocks;
        bytes.append(reinterpret_cast<const char*>(b), n);
      }
    };
  }
};

}  // namespace

// port: of the stand-in; folder: its folder as a Windows path.
void DownloadCases(int port, const std::wstring& folder) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const DWORD me = GetCurrentThreadId();
  Sink sink;
  qzau::win::WindowPoster poster;
  int late_calls = 0;
  {
    qzau::CQZAUCtrlCore ctrl(qzau::win::ProcessPlatform(), &sink);
    ctrl.SetPageUrl("https://web.example.com/corvane/update.jsp");
    QZ_CHECK(ctrl.PageAllowed());
    ctrl.SetWorkerStarter(qzau::win::WindowWorkerStarter(&poster));
    auto idle = [&] { return !ctrl.DownloadRunning(); };
    Received script, module;
    ctrl.SetDownloadReceiver(qzau::kDownloadInstallScript, script.Receiver());
    ctrl.SetDownloadReceiver(qzau::kDownloadModuleFile, module.Receiver());

    // The install script, then a module of three blocks and more.
    ctrl.PutManifest(qzau::ToUtf16(base + "/p/setup.xml"));
    ctrl.PutSource(qzau::ToUtf16(base + "/p"));
    QZ_CHECK_HR(ctrl.StartWininetDownload(qzau::kDownloadInstallScript), S_OK);
    QZ_CHECK_HR(ctrl.StartWininetDownload(qzau::kDownloadInstallScript), E_FAIL);
    QZ_CHECK(PumpUntil(idle));
    QZ_CHECK(script.bytes == "<script/>");
    QZ_CHECK(script.ends == 1);
    qzau::CModuleRecord a(u"a.dll", u"", u"", u"", u"", false, false, false, 9000);
    QZ_CHECK_HR(ctrl.StartWininetDownload(qzau::kDownloadModuleFile, &a), S_OK);
    QZ_CHECK(PumpUntil(idle));
    QZ_CHECK(module.bytes == std::string(9000, 'a'));
    QZ_CHECK(module.ends == 1 && module.blocks >= 3);
    // A body without a length is whole at the close.
    qzau::CModuleRecord n(u"nolength", u"", u"", u"", u"", false, false, false, 0);
    module = Received{};
    ctrl.SetDownloadReceiver(qzau::kDownloadModuleFile, module.Receiver());
    QZ_CHECK_HR(ctrl.StartWininetDownload(qzau::kDownloadModuleFile, &n), S_OK);
    QZ_CHECK(PumpUntil(idle));
    QZ_CHECK(module.bytes == "body of nolength");
    QZ_CHECK(module.ends == 1);
    for (const auto* r : {&script, &module})
      for (DWORD t : r->threads) QZ_CHECK(t == me);
    QZ_CHECK(sink.errors.empty());

    // Failures: the status, or 0 for a body cut short; no end either way.
    struct Failure {
      const char16_t* name;
      std::int32_t status;
    } failures[] = {{u"missing", 404}, {u"err", 500}, {u"short", 0}};
    for (const auto& f : failures) {
      module = Received{};
      ctrl.SetDownloadReceiver(qzau::kDownloadModuleFile, module.Receiver());
      sink.errors.clear();
      qzau::CModuleRecord m(f.name, u"", u"", u"", u"", false, false, false, 0);
      QZ_CHECK_HR(ctrl.StartWininetDownload(qzau::kDownloadModuleFile, &m), S_OK);
      QZ_CHECK(PumpUntil(idle));
      QZ_CHECK((sink.errors == std::vector<std::vector<std::int32_t>>{{qzau::kReasonHttpStatus, f.status}}));
      for (const auto& e : sink.errors)
        if (e.size() != 2 || e[1] != f.status) std::printf("  %s: event %d %d\n", qzau::ToUtf8(f.name).c_str(), e[0], e.size() > 1 ? e[1] : -1);
      QZ_CHECK(module.ends == 0);
    }
    for (DWORD t : sink.threads) QZ_CHECK(t == me);

    // Held in the middle of its body: this thread goes on pumping, nothing
    // has arrived; the rest comes once the stand-in is let go.
    script = Received{};
    ctrl.SetDownloadReceiver(qzau::kDownloadInstallScript, script.Receiver());
    ctrl.PutManifest(qzau::ToUtf16(base + "/p/slow.xml"));
    QZ_CHECK_HR(ctrl.StartWininetDownload(qzau::kDownloadInstallScript), S_OK);
    QZ_CHECK(PumpUntil([&] { return qzwt::ReadFileW(folder + L"\\received").find("ANS 200 200+midwait=go") !=
                                    std::string::npos; }));
    QZ_CHECK(!PumpUntil([&] { return script.ends > 0; }, 200));
    qzwt::WriteFileW(folder + L"\\go", "");
    QZ_CHECK(PumpUntil(idle));
    QZ_CHECK(script.bytes == "<held/>" && script.ends == 1);

    // A control that goes while its download runs waits for the worker;
    // what the worker posted is dropped.
    ctrl.SetDownloadReceiver(qzau::kDownloadInstallScript,
                             [&late_calls](const unsigned char*, std::size_t) { ++late_calls; });
    ctrl.PutManifest(qzau::ToUtf16(base + "/p/setup.xml"));
    QZ_CHECK_HR(ctrl.StartWininetDownload(qzau::kDownloadInstallScript), S_OK);
    // Waited for without pumping, so that what the worker posts stays queued.
    bool sent = false;
    for (int i = 0; i < 2000 && !sent; ++i) {
      const std::string record = qzwt::ReadFileW(folder + L"\\received");
      sent = record.rfind("END /p/setup.xml") > record.find("END /p/setup.xml");
      if (!sent) Sleep(10);
    }
    QZ_CHECK(sent);
  }
  // Nothing posted for the control that went runs now.
  QZ_CHECK(!PumpUntil([] { return false; }, 100));
  QZ_CHECK(late_calls == 0);
}
