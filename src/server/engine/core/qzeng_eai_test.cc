// Interface activities without a database: the inner text of a tag and the
// callback ids taken out of replies.
#include <gtest/gtest.h>

#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/core/engine_testing.h"
#include "server/engine/core/qzeng.h"

namespace {

TEST(EAICalls, InnerTextOfATag) {
  CQZEng eng;
  struct Case {
    const char* text;
    const char* tag;
    std::uint32_t rc;
    const char* value;
  } cases[] = {
      {"<p><inputparameters><a/></inputparameters></p>", "</inputparameters>", 0, "<a/>"},
      {"<inputparameters></inputparameters>", "</inputparameters>", 0, ""},
      {"<outputparameters>x</outputparameters>", "</inputparameters>", QZ_ERROR_INVALID_PARAM, nullptr},
      {"<inputparameters>open only", "</inputparameters>", QZ_ERROR_INVALID_PARAM, nullptr},
      // An opening tag with attributes: its first match lies in the closing tag.
      {"<inputparameters a=\"1\">x</inputparameters>", "</inputparameters>", QZ_ERROR_INVALID_PARAM, nullptr},
      {nullptr, "</inputparameters>", QZ_ERROR_INVALID_PARAM, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    std::string text = c.text ? c.text : "";
    std::string tag = c.tag;
    char* out = nullptr;
    EXPECT_EQ(eng.wGetNodeValueFromXMLString(c.text ? text.data() : nullptr, tag.data(), &out), c.rc);
    if (c.value) {
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(out, c.value);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    VyFree(out);
  }
}

TEST(EAICalls, CallbackIdsOfReplies) {
  CQZEng eng;
  const std::string k100(100, 'k'), k101(101, 'k');
  struct Case {
    int provider;  // 170 EAI, 160 BizTalk, 100 XMLS
    std::string reply;
    std::uint32_t rc;
    std::string key;
  } cases[] = {
      {170, "<r><processInstanceKey>K-1</processInstanceKey><processInstanceKey>K-2</processInstanceKey></r>", 0,
       "K-1"},
      // A plain text search: a prefixed closing tag is not the closing marker.
      {170, "<ns:processInstanceKey>K</ns:processInstanceKey>", QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY, ""},
      {170, "<processInstanceKey></processInstanceKey>", 0, ""},
      {170, "<ProcessInstanceKey>K</ProcessInstanceKey>", QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY, ""},
      {170, "<Fault><faultMessage>down</faultMessage></Fault>", QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY, ""},
      {170, "", QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY, ""},
      {170, "<processInstanceKey>" + k100 + "</processInstanceKey>", 0, k100},
      {170, "<processInstanceKey>" + k101 + "</processInstanceKey>", QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY, ""},
      {160, "<ProcessInstanceKey> B 1 </ProcessInstanceKey>", 0, " B 1 "},
      {160, "<processInstanceKey>B</processInstanceKey>", QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY, ""},
      {100, "<x><ProcessInstanceKey>X9</ProcessInstanceKey></x>", 0, "X9"},
      {100, "<processInstanceKey>X</processInstanceKey>", QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.provider) + " " + c.reply);
    char key[101] = "";
    std::uint32_t rc = c.provider == 170   ? eng.wGetCallbackID_EAI(c.reply.data(), key)
                       : c.provider == 160 ? eng.wGetCallbackID_BIZTALK(c.reply.data(), key)
                                           : eng.wGetCallbackID_XMLS(c.reply.data(), key);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(std::string(key), c.key);
    }
  }
  char key[101] = "";
  EXPECT_EQ(eng.wGetCallbackID_EAI(nullptr, key), static_cast<std::uint32_t>(QZ_ERROR_INVALID_PROCESS_INSTANCE_KEY));
}

}  // namespace
