// Test helper: appends numbered lines to the program's log, as a busy daemon
// would. Usage: log_writer <tag letter> <line count> <message length>
// The program directory comes from CORVANE.
#include <cstdlib>
#include <string>

#include "server/support/qzlog.h"

int main(int argc, char** argv) {
  if (argc != 4 || argv[1][0] == '\0') return 2;
  const char tag = argv[1][0];
  const int count = std::atoi(argv[2]);
  const int length = std::atoi(argv[3]);
  if (count < 0 || length < 0 || length > 1000000) return 2;
  SetMainModuleString("log_writer");
  const std::string payload(static_cast<size_t>(length), tag);
  for (int i = 0; i < count; ++i) {
    xINFO("log_writer_main.cc", __LINE__, length + 64, "%c %d %s\n", tag, i, payload.c_str());
  }
  return 0;
}
