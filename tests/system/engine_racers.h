// Racing children for engine calls made in the test process: the query
// catalogue is loaded and pending after-commit work done before the fork,
// so that no child reads the one or repeats the other, and each job's
// after-commit work is done before it answers.
//
//   qztest::RaceChildren race = EngineRacers({[&](std::uint64_t proc) { return Forward(proc, kBob); },
//                                             [&](std::uint64_t proc) { return Forward(proc, kCy); }});
//   for (...) { Build(proc); std::vector<std::uint32_t> codes = race.Round(proc); ... }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "server/engine/core/after_commit.h"
#include "server/support/qzquery.h"
#include "support/race_children.h"

inline qztest::RaceChildren EngineRacers(std::vector<qztest::RaceChildren::Job> jobs) {
  CQZQuery catalogue;
  EXPECT_GT(catalogue.GetQueryCount(), 0u);
  qzeng::DrainAfterCommitWork();
  for (auto& job : jobs) {
    job = [inner = std::move(job)](std::uint64_t arg) {
      const std::uint32_t rc = inner(arg);
      qzeng::DrainAfterCommitWork();
      return rc;
    };
  }
  return qztest::RaceChildren(std::move(jobs));
}
