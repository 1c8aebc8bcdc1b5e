#include "common/runtime/qzkerberos.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

// Without a security package nothing is ever reported as verified, and no
// output is written.
TEST(Kerberos, PackageOperationsAreNotSupported) {
  CQZKerberos k;
  unsigned char out[16] = {0x5A};
  ULONG outLen = 16;
  int done = 7;
  void* sealed = &outLen;
  ULONG sealedLen = 3;
  gss_OID oid = &done;
  const std::uint32_t no = QZ_ERROR_NOT_SUPPORTED;
  EXPECT_EQ(k.GenServerContext("user@REALM", out, 4, out, &outLen, &done), no);
  EXPECT_EQ(k.ImpersonateContext("user@REALM"), no);
  EXPECT_EQ(k.EncryptMessage("user@REALM", "abc", 3, 1, &sealed, &sealedLen), no);
  EXPECT_EQ(k.DecryptMessage("user@REALM", "abc", 3, 3, 1, &sealed), no);
  EXPECT_EQ(k.ParseOID("1.2.840.113554.1.2.2", &oid), no);
  EXPECT_EQ(outLen, 16u);
  EXPECT_EQ(done, 7);
  EXPECT_EQ(out[0], 0x5A);
  EXPECT_EQ(sealed, &outLen);
  EXPECT_EQ(sealedLen, 3u);
  EXPECT_EQ(oid, &done);
  EXPECT_STRNE(k.m_szError, "");
  // The client side starts, but its context never completes and no token
  // comes out of it.
  EXPECT_EQ(k.InitPackage(), 0u);
  EXPECT_EQ(k.GenClientContext("HTTP/host@REALM", nullptr, 0, out, &outLen, &done), 0u);
  EXPECT_EQ(outLen, 0u);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(out[0], 0x5A);
  EXPECT_EQ(k.TermPackage(), 0u);
  EXPECT_EQ(k.RevertContext("user@REALM"), 0u);
}

TEST(Kerberos, EntryTable) {
  // The table is process-wide: a fresh child starts it empty.
  EXPECT_EQ(qztest::RunInChild([] {
              EXPECT_EQ(CQZKerberos::AddEntry(nullptr, nullptr, 1), 3000u);
              EXPECT_EQ(CQZKerberos::GetEntryCount(), 0u);

              ASSERT_EQ(CQZKerberos::InitSession("key1", 1), 0u);
              ASSERT_EQ(CQZKerberos::InitSession("KEY1", 0), 0u);
              void* first = nullptr;
              ASSERT_EQ(CQZKerberos::GetEntry("Key1", &first), 0u);
              auto* seq = static_cast<PAUTH_SEQ>(first);
              EXPECT_EQ(seq->fNewConversation, 1u);
              EXPECT_EQ(seq->fHaveCtxtHandle, 0u);
              EXPECT_EQ(seq->hctxt, nullptr);
              EXPECT_EQ(CQZKerberos::GetEntryCount(), 2u);

              // The first of two equal keys is found; after deleting it, the second.
              void* deleted = nullptr;
              ASSERT_EQ(CQZKerberos::DeleteEntry("key1", &deleted, 1), 0u);
              EXPECT_EQ(deleted, first);
              VyFree(deleted);
              void* second = nullptr;
              ASSERT_EQ(CQZKerberos::GetEntry("key1", &second), 0u);
              EXPECT_NE(second, first);
              EXPECT_EQ(CQZKerberos::CheckEntry("KEY1"), 0u);
              ASSERT_EQ(CQZKerberos::DeleteEntry("key1", &deleted, 0), 0u);
              VyFree(deleted);
              EXPECT_EQ(CQZKerberos::CheckEntry("key1"), 3000u);
              EXPECT_EQ(CQZKerberos::CheckEntry(nullptr), 0u);
              void* untouched = &second;
              EXPECT_EQ(CQZKerberos::GetEntry(nullptr, &untouched), 0u);
              EXPECT_EQ(untouched, &second);
              EXPECT_EQ(CQZKerberos::GetEntry("none", &untouched), 3000u);
              EXPECT_EQ(CQZKerberos::DeleteEntry("none", &untouched, 0), 3000u);

              // Freed slots are reused; the count is a high-water mark.
              int data = 0;
              ASSERT_EQ(CQZKerberos::AddEntry("abc", &data, 1), 0u);
              EXPECT_EQ(CQZKerberos::GetEntryCount(), 2u);
              void* found = nullptr;
              ASSERT_EQ(CQZKerberos::GetEntry("ABC", &found), 0u);
              EXPECT_EQ(found, &data);
              ASSERT_EQ(CQZKerberos::DeleteEntry("abc", &found, 1), 0u);
            }),
            0);
}

TEST(Kerberos, TableGrowsUnderConcurrentUse) {
  EXPECT_EQ(qztest::RunInChild([] {
              std::vector<std::thread> threads;
              for (int t = 0; t < 4; ++t) {
                threads.emplace_back([t] {
                  for (int i = 0; i < 1500; ++i)
                    ASSERT_EQ(CQZKerberos::AddEntry(("k" + std::to_string(t) + "_" + std::to_string(i)).c_str(),
                                                    nullptr, t % 2),
                              0u);
                });
              }
              for (auto& th : threads) th.join();
              EXPECT_EQ(CQZKerberos::GetEntryCount(), 6000u);
              EXPECT_EQ(CQZKerberos::GetEntryCapacity(), 10000u);
              EXPECT_EQ(CQZKerberos::CheckEntry("K3_1499"), 0u);
              for (int t = 0; t < 4; ++t)
                for (int i = 0; i < 1500; ++i)
                  CQZKerberos::DeleteEntry(("k" + std::to_string(t) + "_" + std::to_string(i)).c_str(), nullptr, 0);
            }),
            0);
}

}  // namespace
