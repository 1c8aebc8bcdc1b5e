#include "server/login/login_turns.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "common/net/net_settings.h"
#include "common/runtime/qzerror.h"
#include "server/support/qzlog.h"

namespace {

constexpr std::uint64_t kMaxTurns = 1024;
constexpr std::uint64_t kDefaultWaitSeconds = 30;
constexpr std::uint64_t kMaxWaitSeconds = 3600;

struct LoginQueueSettings {
  unsigned turns = 1;
  std::chrono::milliseconds wait{kDefaultWaitSeconds * 1000};
};

const LoginQueueSettings& Settings() {
  static LoginQueueSettings s;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string ini = qznet::ServerIniPath();
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    s.turns = static_cast<unsigned>(qznet::IniNumber(ini, "System", "MaxConcurrentLogins", cpus, 1, kMaxTurns));
    s.wait = std::chrono::seconds(
        qznet::IniNumber(ini, "System", "LoginQueueTimeout", kDefaultWaitSeconds, 1, kMaxWaitSeconds));
    xINFO(__FILE__, __LINE__, "server.ini [System] MaxConcurrentLogins=%u LoginQueueTimeout=%lld\n", s.turns,
          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(s.wait).count()));
  });
  return s;
}

CQZTurnQueue& LoginQueue() {
  static CQZTurnQueue* queue = new CQZTurnQueue(Settings().turns);  // lives as long as the process
  return *queue;
}

// A flood makes many requests wait out their turn: one line per 100 of them.
std::atomic<unsigned long> g_busyCount{0};

// Turns the calling thread holds (the outer one and those inside it).
thread_local int t_turnsHeld = 0;
// The thread's turns are of the low lane (CQZLowLoginLane).
thread_local bool t_lowLane = false;

}  // namespace

CQZTurnQueue::CQZTurnQueue(unsigned turns) : m_free(turns) {}

bool CQZTurnQueue::Take(std::chrono::milliseconds wait, bool bLow) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_free > 0 && m_waiters.empty() && (!bLow || m_lowWaiters.empty())) {
    --m_free;
    return true;
  }
  Waiter me;
  std::deque<Waiter*>& line = bLow ? m_lowWaiters : m_waiters;
  line.push_back(&me);
  if (me.cv.wait_for(lock, wait, [&] { return me.granted; })) return true;
  // Not granted: leave the line.
  line.erase(std::find(line.begin(), line.end(), &me));
  return false;
}

void CQZTurnQueue::Give() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::deque<Waiter*>& line = !m_waiters.empty() ? m_waiters : m_lowWaiters;
  if (line.empty()) {
    ++m_free;
    return;
  }
  Waiter* next = line.front();
  line.pop_front();
  next->granted = true;
  next->cv.notify_one();
}

std::size_t CQZTurnQueue::Waiting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waiters.size() + m_lowWaiters.size();
}

CQZLowLoginLane::CQZLowLoginLane(bool bLow) : m_bWas(t_lowLane) { t_lowLane = t_lowLane || bLow; }

CQZLowLoginLane::~CQZLowLoginLane() { t_lowLane = m_bWas; }

CQZLoginTurn::CQZLoginTurn() {
  // A thread that holds a turn already goes on under it: waiting for a
  // second one could wait for ever when every turn is held that way.
  if (t_turnsHeld > 0) {
    m_bNested = true;
    ++t_turnsHeld;
    return;
  }
  m_bHeld = LoginQueue().Take(Settings().wait, t_lowLane);
  if (m_bHeld) ++t_turnsHeld;
  if (!m_bHeld) {
    m_ulBusy = QZ_SERVER_BUSY;
    const unsigned long n = ++g_busyCount;
    if (n % 100 == 1) {
      xERR(__FILE__, __LINE__, "No login turn within %lld seconds (%lu refused so far) = %d\n",
           static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Settings().wait).count()), n,
           QZ_SERVER_BUSY);
    }
  }
}

CQZLoginTurn::~CQZLoginTurn() {
  if (m_bNested || m_bHeld) --t_turnsHeld;
  if (m_bHeld) LoginQueue().Give();
}

unsigned GetMaxConcurrentLogins() { return Settings().turns; }

std::chrono::milliseconds GetLoginQueueTimeout() { return Settings().wait; }
