// The pace of a loop that tries a failing call again (an accept, a listen):
// the pause before each new try, and which failures get a log line.
//
// A run of failures (those since the last success) pauses first, then twice
// as long after each further failure, up to most. Its first failure is
// logged; later ones are counted, and at most one line a period tells their
// number, so that a failure that lasts fills no log. A success ends the run;
// the caller then says once that the call works again.
//
//   CQZRetryPace pace;
//   for (;;) {
//     if (TryIt() == 0) { if (pace.Succeeded() > 0) LogWorksAgain(); continue; }
//     CQZRetryPace::Step s = pace.Failed(std::chrono::steady_clock::now());
//     if (s.bLog) LogFailure(s.ulFailures);
//     std::this_thread::sleep_for(s.pause);
//   }
#pragma once

#include <chrono>
#include <cstdint>

class CQZRetryPace {
 public:
  using Clock = std::chrono::steady_clock;
  struct Step {
    bool bLog;                        // write the failure's line now
    std::uint64_t ulFailures;         // failures of the run so far, this one included
    std::chrono::milliseconds pause;  // before the next try
  };

  // The defaults: 0.1 s doubling to 1 s; one line a minute.
  CQZRetryPace() : CQZRetryPace(std::chrono::milliseconds(100), std::chrono::seconds(1), std::chrono::minutes(1)) {}
  CQZRetryPace(std::chrono::milliseconds first, std::chrono::milliseconds most, std::chrono::seconds period);

  // One more failure at now.
  Step Failed(Clock::time_point now);
  // A success: the number of failures of the run it ends (0 when there was
  // none), and the next failure starts a new run.
  std::uint64_t Succeeded();
  // Failures of the current run.
  std::uint64_t Failures() const { return m_ulFailures; }

 private:
  std::chrono::milliseconds m_first;
  std::chrono::milliseconds m_most;
  std::chrono::seconds m_period;
  std::uint64_t m_ulFailures = 0;
  std::chrono::milliseconds m_pause{0};
  Clock::time_point m_lastLine{};
};
