// Running one test case in a process of its own.
#pragma once

namespace qztest {

// A test program runs several cases in one process (cmake/QzTests.cmake).
// A case that checks state a process builds once (settings cached on first
// use, such as the program directory of CORVANE) starts with
// QZTEST_IN_OWN_PROCESS(): unless this process is already the one made for
// it, the case runs again alone in a new process of this program
// (--gtest_filter naming it), whose output is shown and whose failure fails
// the case here, and the case returns. InOwnProcess() is true in the new
// process, where the case goes on.
bool InOwnProcess(int timeoutSeconds = 240);

// Runs the disabled case name ("Suite.DISABLED_Case") of this program alone
// in a new process and waits for it; *status is its wait status. A program
// that cannot be found or started, or a wait that fails, fails the caller.
void RunDisabledCase(const char* name, int* status);

}  // namespace qztest

#define QZTEST_IN_OWN_PROCESS()            \
  do {                                     \
    if (!::qztest::InOwnProcess()) return; \
  } while (0)
