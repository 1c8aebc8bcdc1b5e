// Completing the visible paths of a folder read (MakeFolderTree, the step of
// 55880 that gives every folder above a visible one the view bit) for trees
// of 1,000 and 10,000 folders of which a third are visible, beside a plain
// copy of the same entries in the same run; counter ratio = tree time / copy
// time. The ratio stays level from 1,000 to 10,000 folders when the step is
// linear in the folders. In memory: needs no database.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "server/folder/qzsfolder.h"
#include "server/query/folder_auth.h"

namespace {

using qzbench::Clock;

// A tree of n folders, ten children per folder, ids from 1000; every third
// folder holds the view bit.
std::vector<FOLDERLIST> Tree(int n) {
  std::vector<FOLDERLIST> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    FOLDERLIST& f = out[static_cast<std::size_t>(i)];
    std::memset(&f, 0, sizeof f);
    std::memcpy(f.szServerID, "QZBFOLDER1", 10);
    f.ulFolderID = static_cast<std::uint32_t>(1000 + i);
    f.ulParentFolderID = i == 0 ? 0 : static_cast<std::uint32_t>(1000 + (i - 1) / 10);
    f.Type = 'D';
    f.ulAuth = i % 3 == 2 ? AUTHID_FOLDER_VIEW : 0;
  }
  return out;
}

void BM_VisiblePaths(benchmark::State& state) {
  const std::vector<FOLDERLIST> tree = Tree(static_cast<int>(state.range(0)));
  qzbench::Comparison cmp(state);
  for (auto _ : state) {
    std::vector<FOLDERLIST> work = tree;
    const auto t0 = Clock::now();
    qzfolder::MakeFolderTree(work.data(), static_cast<ULONG>(work.size()));
    const auto t1 = Clock::now();
    std::vector<FOLDERLIST> copy(tree.begin(), tree.end());
    benchmark::DoNotOptimize(copy.data());
    const auto t2 = Clock::now();
    cmp.Add(qzbench::Seconds(t0, t1), qzbench::Seconds(t1, t2));
  }
  cmp.Finish("folder_visible_paths/" + std::to_string(state.range(0)));
}

}  // namespace

int main(int argc, char** argv) {
  qzbench::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("folder_visible_paths", BM_VisiblePaths)
      ->Arg(1000)
      ->Arg(10000)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  qzbench::RunBenchmarks();
  benchmark::Shutdown();
  return 0;
}
