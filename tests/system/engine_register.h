// Registering a definition the way the engine tests need it: the document
// compressed into the upload folder and wRegistProcDef run with the chosen
// id in a unit of work of its own, its after-commit work done.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/net/qzcomp.h"
#include "server/engine/core/after_commit.h"
#include "server/engine/core/qzeng.h"
#include "support/qztest.h"

namespace enginetest {

// Registers `xml` as definition defID (its own family) in folder fldrID of
// server svrID, as the caller id; plain and plain + ".gz" are written.
inline std::uint32_t RegisterDefinition(VY_CONNDATA* id, const char* svrID, ULONG fldrID, ULONG defID,
                                        const std::string& xml, const std::string& plain) {
  const std::string gz = plain + ".gz";
  qztest::WriteFile(plain, xml);
  EXPECT_EQ(file_compress(plain.c_str(), gz.c_str()), 0u);
  CQZEng eng(id);
  EXPECT_EQ(eng.Start(1, 1, 0), 0u);
  VY_DEFDATA def;
  std::memset(&def, 0, sizeof def);
  std::snprintf(def.szFldrSvrID, sizeof def.szFldrSvrID, "%s", svrID);
  def.ulFldrID = fldrID;
  std::snprintf(def.szXMLFile, sizeof def.szXMLFile, "%s", gz.c_str());
  const std::uint32_t rc = eng.wRegistProcDef(&def, defID, 0, nullptr, nullptr);
  eng.End(rc, 1, 1, -1);
  qzeng::DrainAfterCommitWork();
  return rc;
}

}  // namespace enginetest
