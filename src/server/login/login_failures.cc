/*
 * Counts failed logins per client address in one process-wide map and holds the calling thread for
 * a configured delay once an address passes its allowance. SlowFailedLogin updates the map and
 * IsOftenFailingAddress only reads it, both under g_mutex; CQZFailureWindow does the time
 * arithmetic and takes no lock itself. A configured delay of 0 turns off the counting as well as
 * the waiting.
 */
#include "server/login/login_failures.h"

#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/net/net_settings.h"
#include "server/support/qzlog.h"

namespace {

// Addresses remembered at once; past this the ones whose minute is over go.
constexpr std::size_t kMaxAddresses = 10000;

struct FailureSettings {
  std::uint64_t allowed = 5;
  std::chrono::milliseconds delay{1000};
};

// The first call reads server.ini while concurrent callers wait in call_once; later edits of the
// file count only after a restart.
const FailureSettings& Settings() {
  static FailureSettings s;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string ini = qznet::ServerIniPath();
    s.allowed = qznet::IniNumber(ini, "System", "FailedLoginsBeforeDelay", 5, 0, 1000000);
    s.delay = std::chrono::milliseconds(qznet::IniNumber(ini, "System", "FailedLoginDelayMs", 1000, 0, 60000));
    xINFO(__FILE__, __LINE__, "server.ini [System] FailedLoginsBeforeDelay=%llu FailedLoginDelayMs=%lld\n",
          static_cast<unsigned long long>(s.allowed), static_cast<long long>(s.delay.count()));
  });
  return s;
}

std::mutex g_mutex;
std::unordered_map<std::string, CQZFailureWindow> g_failures;

}  // namespace

// A minute starts at a failure, not on the clock. With allowed 2 and three failures from second 1,
// one at second 71 (age 70) sets m_bOverBefore and returns 1; at second 121 (age 120) the flag
// would be false.
std::uint64_t CQZFailureWindow::Count(Clock::time_point now, std::uint64_t allowed) {
  if (m_count == 0 || now - m_since >= kWindow) {
    // A new minute: it remembers whether the one just ended was over.
    m_bOverBefore = m_count > allowed && now - m_since < 2 * kWindow;
    // Reset only after m_bOverBefore is worked out from the old start and count.
    m_since = now;
    m_count = 0;
    m_bLogged = false;
  }
  return ++m_count;
}

bool CQZFailureWindow::IsOver(Clock::time_point now, std::uint64_t allowed) const {
  if (m_count == 0) return false;
  const auto age = now - m_since;
  if (age < kWindow) return m_count > allowed || m_bOverBefore;
  return age < 2 * kWindow && m_count > allowed;
}

bool IsOftenFailingAddress(const char* pszPeerAddress) {
  const FailureSettings& s = Settings();
  if (s.delay.count() == 0) return false;
  const std::string address = pszPeerAddress != nullptr ? pszPeerAddress : "";
  std::lock_guard<std::mutex> hold(g_mutex);
  // find, not operator[], so that asking adds no entry.
  const auto it = g_failures.find(address);
  return it != g_failures.end() && it->second.IsOver(std::chrono::steady_clock::now(), s.allowed);
}

std::chrono::milliseconds SlowFailedLogin(const char* pszPeerAddress) {
  const FailureSettings& s = Settings();
  if (s.delay.count() == 0) return std::chrono::milliseconds(0);
  const std::string address = pszPeerAddress != nullptr ? pszPeerAddress : "";
  const auto now = std::chrono::steady_clock::now();
  bool slow = false;
  bool log = false;
  std::uint64_t count = 0;
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    // Checked before the insertion below, which keeps the map within kMaxAddresses.
    if (g_failures.size() >= kMaxAddresses) {
      for (auto it = g_failures.begin(); it != g_failures.end();)
        it = it->second.IsStale(now) ? g_failures.erase(it) : std::next(it);
      // Still full: a flood from very many addresses; the oldest minute is
      // not worth the memory.
      if (g_failures.size() >= kMaxAddresses) g_failures.clear();
    }
    CQZFailureWindow& f = g_failures[address];
    count = f.Count(now, s.allowed);
    // Only this minute's count decides, not m_bOverBefore: with 5 allowed, the sixth failure is
    // the first to wait.
    slow = count > s.allowed;
    // FirstLogOfMinute uses up the minute's one log, so it is asked only when slow.
    log = slow && f.FirstLogOfMinute();
  }
  if (log) {
    xERR(__FILE__, __LINE__,
         "%llu failed logins from [%s] within a minute: each further one is answered after %lld ms "
         "(server.ini [System] FailedLoginsBeforeDelay, FailedLoginDelayMs)\n",
         static_cast<unsigned long long>(count), address.c_str(), static_cast<long long>(s.delay.count()));
  }
  if (!slow) return std::chrono::milliseconds(0);
  // g_mutex is already released here, so other addresses are not held up.
  std::this_thread::sleep_for(s.delay);
  return s.delay;
}
