#include "common/runtime/retry_pace.h"

#include <algorithm>

CQZRetryPace::CQZRetryPace(std::chrono::milliseconds first, std::chrono::milliseconds most,
                           std::chrono::seconds period)
    : m_first(first), m_most(std::max(first, most)), m_period(period) {}

CQZRetryPace::Step CQZRetryPace::Failed(Clock::time_point now) {
  ++m_ulFailures;
  m_pause = m_ulFailures == 1 ? m_first : std::min(m_most, m_pause * 2);
  const bool log = m_ulFailures == 1 || now - m_lastLine >= m_period;
  if (log) m_lastLine = now;
  return Step{log, m_ulFailures, m_pause};
}

std::uint64_t CQZRetryPace::Succeeded() {
  const std::uint64_t n = m_ulFailures;
  m_ulFailures = 0;
  m_pause = std::chrono::milliseconds(0);
  return n;
}
