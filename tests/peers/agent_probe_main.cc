// Test peer: an agent program. Tests copy it into the agent directory under
// names that choose what it does (by the start of its own file name):
//   args...    writes "<own path>.out": its own path, then each argument as
//              "[argument]" on a line of its own; ends with status 0;
//   fails...   the same, then ends with status 3;
//   sleeper... writes its process id into "<own path>.pid", then waits until
//              it is killed;
//   quick...   writes its process id into "<own path>.pid" and ends;
//   waiter...  writes its process id into "<own path>.pid", then ends with
//              status 0 once "<own path>.go" exists (at most ten minutes).
// Every file is written under a temporary name and renamed, so that a test
// never reads half of it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void WriteWhole(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::rename(part.c_str(), path.c_str());
}

bool Starts(const char* name, const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const std::size_t slash = self.rfind('/');
  const char* name = argv[0] + (slash == std::string::npos ? 0 : slash + 1);
  if (Starts(name, "args") || Starts(name, "fails")) {
    std::string text = self + "\n";
    for (int i = 1; i < argc; ++i) text += "[" + std::string(argv[i]) + "]\n";
    WriteWhole(self + ".out", text);
    return Starts(name, "fails") ? 3 : 0;
  }
  if (Starts(name, "waiter")) {
    WriteWhole(self + ".pid", std::to_string(::getpid()));
    for (int i = 0; i < 12000 && ::access((self + ".go").c_str(), F_OK) != 0; ++i) ::usleep(50000);
    return 0;
  }
  if (Starts(name, "sleeper") || Starts(name, "quick")) {
    WriteWhole(self + ".pid", std::to_string(::getpid()));
    if (Starts(name, "quick")) return 0;
    for (;;) ::pause();
  }
  return 2;
}
