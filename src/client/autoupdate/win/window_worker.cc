#include "client/autoupdate/win/window_worker.h"

#include <objbase.h>

#include <memory>
#include <utility>

#include "client/autoupdate/control_log.h"

namespace qzau::win {

namespace {

constexpr UINT kRunTask = WM_APP + 0x51;
constexpr const wchar_t* kPosterClass = L"QZAUPosterWindow";

using Task = std::function<void()>;

LRESULT CALLBACK PosterWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunTask) {
    std::unique_ptr<Task> task(reinterpret_cast<Task*>(lp));
    try {
      if (task && *task) (*task)();
    } catch (...) {
      QZAU_LOG("Exception Error!\n");
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The module (DLL or program) this code is linked into.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&PosterWindowProc), &module);
  return module;
}

class WindowWorker : public AuWorker {
 public:
  explicit WindowWorker(HANDLE thread) : thread_(thread) {}
  ~WindowWorker() override {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  WindowWorker(const WindowWorker&) = delete;
  WindowWorker& operator=(const WindowWorker&) = delete;

 private:
  HANDLE thread_;
};

struct ThreadStart {
  WindowPoster* poster;
  std::function<void(AuPoster&)> work;
};

// WininetDownloadThread: the work in a single-threaded apartment of its own.
DWORD WINAPI WorkerThread(LPVOID param) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  try {
    start->work(*start->poster);
  } catch (...) {
    QZAU_LOG("Exception Error!\n");
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return 0;
}

}  // namespace

WindowPoster::~WindowPoster() {
  if (window_ == nullptr) return;
  MSG msg;
  while (PeekMessageW(&msg, window_, kRunTask, kRunTask, PM_REMOVE)) delete reinterpret_cast<Task*>(msg.lParam);
  DestroyWindow(window_);
}

bool WindowPoster::Ready() {
  if (window_ != nullptr) return true;
  HINSTANCE instance = ThisModule();
  WNDCLASSW wc{};
  wc.lpfnWndProc = PosterWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kPosterClass;
  RegisterClassW(&wc);  // fails harmlessly when the class exists
  window_ = CreateWindowExW(0, kPosterClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  return window_ != nullptr;
}

void WindowPoster::Post(std::function<void()> task) {
  auto* heap = new Task(std::move(task));
  if (window_ == nullptr || !PostMessageW(window_, kRunTask, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

WorkerStarter WindowWorkerStarter(WindowPoster* poster) {
  return [poster](std::function<void(AuPoster&)> work) -> std::unique_ptr<AuWorker> {
    if (!poster->Ready()) return nullptr;
    auto* start = new ThreadStart{poster, std::move(work)};
    HANDLE thread = CreateThread(nullptr, 0, WorkerThread, start, 0, nullptr);
    if (thread == nullptr) {
      delete start;
      return nullptr;
    }
    return std::make_unique<WindowWorker>(thread);
  };
}

}  // namespace qzau::win
