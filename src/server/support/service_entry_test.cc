#include "server/support/service_entry.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceTable, OnlyInstalledObjectCodesHaveAService) {
  auto svc = [](ULONG, _jxsocket*, UWORD, UWORD, SBYTE*, SBYTE*, SBYTE*) -> std::uint32_t { return 0; };
  for (UWORD code : {kObjCodeLogin, kObjCodeInit, kObjCodeQueue, kObjCodeFolder, kObjCodeDBProc, kObjCodeEngine})
    EXPECT_EQ(GetServiceEntry(code), nullptr);
  SetServiceEntry(55, svc);
  SetServiceEntry(100, svc);  // outside the table: ignored
  EXPECT_EQ(GetServiceEntry(55), static_cast<QZSERVICEPROC>(svc));
  EXPECT_EQ(GetServiceEntry(100), nullptr);
  SetServiceEntry(55, nullptr);
  EXPECT_EQ(GetServiceEntry(55), nullptr);
}

TEST(ServiceTable, EngineRowEntryIsInstalledAndRemoved) {
  auto qdb = [](ULONG ulCommand, _jxsocket*, UWORD, UWORD, SBYTE*, SBYTE*, void*) -> std::uint32_t {
    return ulCommand == 96103 ? 0u : 1u;
  };
  EXPECT_EQ(GetEngineQDBEntry(), nullptr);
  SetEngineQDBEntry(qdb);
  ASSERT_NE(GetEngineQDBEntry(), nullptr);
  EXPECT_EQ(GetEngineQDBEntry()(96103, nullptr, 0, 0, nullptr, nullptr, nullptr), 0u);
  SetEngineQDBEntry(nullptr);
  EXPECT_EQ(GetEngineQDBEntry(), nullptr);
}

}  // namespace
