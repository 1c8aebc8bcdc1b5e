#include "server/support/neon_callback.h"

#include <gtest/gtest.h>

#include <string>

#include "common/runtime/qzmemory.h"

namespace {

const char* kScheme = R"(<KeyScheme>
  <Key><EventName>A</EventName><Name>KA</Name>
    <KeyEvent><EventName>A</EventName><XPath>Order/Id</XPath></KeyEvent></Key>
  <Key><EventName>B</EventName><Name>KB</Name>
    <KeyEvent><EventName>X</EventName><XPath>Nothing</XPath></KeyEvent>
    <KeyEvent><EventName>B</EventName><XPath>Order/Id</XPath><XPath>Order/Line/Code</XPath>
      <XPath>Order/Missing</XPath></KeyEvent></Key>
</KeyScheme>)";

std::string Message(const std::string& events, const std::string& engine = "<EngineName>E</EngineName>") {
  return "<soap:Envelope><soap:Body><Callback>" + engine + "<ProcessName>P</ProcessName>" + events +
         "</Callback></soap:Body></soap:Envelope>";
}

std::string Event(const std::string& name, const std::string& data) {
  return "<Event><Name>" + name + "</Name><Data><![CDATA[" + data + "]]></Data></Event>";
}

const std::string kData = "<Order><Id>7</Id><Line><Code>x</Code></Line></Order>";

class NeonKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CXMLUtil::QZXMLInit(), 0u); }
};

TEST_F(NeonKey, KeysFromCallbacks) {
  struct Case {
    const char* name;
    std::string scheme;
    std::string message;
    std::uint32_t rc;
    std::string key;
  } cases[] = {
      {"second key selected by its event", kScheme, Message("<Events>" + Event("B", kData) + "</Events>"), 0,
       "E.P.KB[7][x][]"},
      {"first key", kScheme, Message("<Events>" + Event("A", kData) + "</Events>"), 0, "E.P.KA[7]"},
      {"event without a key", kScheme, Message("<Events>" + Event("C", kData) + "</Events>"), 0, "E.P."},
      {"process name as prefix of the first step", kScheme,
       Message("<Events>" + Event("A", "<P:Order><Id>42</Id></P:Order>") + "</Events>"), 0, "E.P.KA[42]"},
      {"only the first event counts", kScheme,
       Message("<Events>" + Event("A", kData) + Event("B", kData) + "</Events>"), 0, "E.P.KA[7]"},
      {"no Events", kScheme, Message(""), 0xFFFFFFFFu, ""},
      {"no EngineName", kScheme, Message("<Events>" + Event("A", kData) + "</Events>", ""), 0xFFFFFFFFu, ""},
      {"Data without CDATA", kScheme,
       Message("<Events><Event><Name>A</Name><Data><Order/></Data></Event></Events>"), 0xFFFFFFFFu, ""},
      {"event data not well-formed", kScheme, Message("<Events>" + Event("A", "<Order><Id>7</Order>") + "</Events>"),
       1270u, ""},
      {"scheme not well-formed", "<KeyScheme>", Message("<Events>" + Event("A", kData) + "</Events>"), 1270u, ""},
  };
  for (auto& c : cases) {
    char* key = nullptr;
    EXPECT_EQ(GetNEONKey(c.scheme.data(), c.message.data(), &key), c.rc) << c.name;
    if (c.rc == 0) {
      ASSERT_NE(key, nullptr) << c.name;
      EXPECT_EQ(std::string(key), c.key) << c.name;
    } else {
      EXPECT_EQ(key, nullptr) << c.name;
    }
    VyFree(key);
  }
}

TEST_F(NeonKey, OneObjectForSeveralMessages) {
  CNeonCallBackSOAPMsgUtil util;
  std::string scheme = kScheme;
  ASSERT_EQ(util.SetKeySchemeXML(scheme.data()), 0u);
  for (const char* event : {"A", "B"}) {
    std::string msg = Message("<Events>" + Event(event, kData) + "</Events>");
    ASSERT_EQ(util.SetCallBackSOAPMsg(msg.data()), 0u);
  }
  char* key = nullptr;
  ASSERT_EQ(util.GetNeonKey(&key), 0u);
  EXPECT_STREQ(key, "E.P.KB[7][x][]") << "the key starts afresh with each message";
  VyFree(key);
}

}  // namespace
