// What a queued request keeps of its session: the login acted for, never
// the key.
#include "server/engine/core/queue_items.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QueuedSessionSlot, KeepsOnlyTheLoginActedFor) {
  struct Case {
    const char* info;
    const char* slot;
    bool actingFor;
  };
  const Case cases[] = {
      {"SK1234engsession", "", false},            // a plain key: nothing
      {"SK1234engsession,ann", ",ann", true},     // login-as: the login alone
      {",ann", ",ann", true},                     // no key before the login
      {"SK1234engsession,", "", false},           // a comma and no login
      {"", "", false},
      {nullptr, "", false},
      {"key,ann,more", ",ann,more", true},        // the text after the first comma
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info != nullptr ? c.info : "(null)");
    const std::string slot = qzeng::QueuedSessionSlot(c.info);
    EXPECT_EQ(slot, c.slot);
    EXPECT_EQ(slot.find("SK1234"), std::string::npos);
    EXPECT_EQ(qzeng::IsActingForSlot(slot.c_str()), c.actingFor);
  }
  // A stored key (an older queue file) is never taken as a login.
  EXPECT_FALSE(qzeng::IsActingForSlot("SK1234engsession"));
  EXPECT_FALSE(qzeng::IsActingForSlot(nullptr));
}

}  // namespace
