/*
 * Checks the bound on XML entity expansion at two levels. The first test feeds small documents
 * straight to XMLEntityExpansionBytes and compares exact byte counts, then shows that tenfold
 * growth, cycles and deep chains all end at one past the cap. The second goes through CXMLUtil,
 * where a flooding document has to come back as a parse error and the same parser then loads a
 * small one.
 */
#include "server/support/xml_entities.h"

#include <gtest/gtest.h>

#include <string>

#include "common/runtime/qzerror.h"
#include "server/support/xml_util.h"

namespace {

std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The bytes references add, by where the entity is declared and referenced.
TEST(XmlEntities, ExpansionIsCountedInBytesWhereverTheReferencesStand) {
  const std::string kb4(4096, 'x');
  struct Case {
    const char* what;
    std::string doc;
    std::uint64_t added;
  };
  // Expected sums are raw value bytes plus what nested references add. In the nested case c is 6
  // bytes as written and holds two references to the 5-byte b, so one reference costs 16 and two
  // cost 32. The attribute default costs 6 bytes for each '<' in the body, end tag included: four
  // of them, 24 bytes.
  const Case cases[] = {
      {"no subset", "<a>&amp;&lt;</a>", 0},
      {"predefined only", "<!DOCTYPE a [<!ELEMENT a ANY>]><a>&amp;</a>", 0},
      {"one reference", "<!DOCTYPE a [<!ENTITY e \"inner\">]><a>&e;</a>", 5},
      {"in content", "<!DOCTYPE a [<!ENTITY e '" + kb4 + "'>]><a>" + Times("&e;", 10) + "</a>", 40960},
      {"in an attribute", "<!DOCTYPE a [<!ENTITY e \"" + kb4 + "\">]><a v=\"" + Times("&e;", 3) + "\"/>", 12288},
      {"nested", "<!DOCTYPE a [<!ENTITY b \"12345\"><!ENTITY c \"&b;&b;\">]><a>&c;&c;</a>", 2 * (6 + 10)},
      {"declared later", "<!DOCTYPE a [<!ENTITY c \"&b;\"><!ENTITY b \"12345\">]><a>&c;</a>", 3 + 5},
      {"character references", "<!DOCTYPE a [<!ENTITY e \"&#65;\">]><a>&e;&#66;</a>", 5},
      {"inside a comment and a literal",
       "<!DOCTYPE a [<!-- <!ENTITY x \"yy\"> ] --><!ENTITY e \"]>\">]><a>&e;&x;</a>", 2},
      {"from a parameter entity", "<!DOCTYPE a [<!ENTITY % p \"&#60;!ENTITY e '1234'>\"> %p;]><a>&e;&e;</a>", 8},
      {"attribute default per element",
       "<!DOCTYPE a [<!ENTITY e \"123\"><!ATTLIST b v CDATA \"&e;&e;\">]><a><b/><b/></a>", (3 + 3) * 4},
      {"external not loaded", "<!DOCTYPE a [<!ENTITY e SYSTEM \"/etc/passwd\">]><a>&e;</a>", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(XMLEntityExpansionBytes(c.doc, 1u << 30), c.added) << c.what;

  // Past the cap counting stops; cycles and chains without end are over it.
  const std::string flood = "<!DOCTYPE a [<!ENTITY e \"" + kb4 + "\">]><a>" + Times("&e;", 10000) + "</a>";
  EXPECT_EQ(XMLEntityExpansionBytes(flood, 1048576), 1048577u);
  EXPECT_EQ(XMLEntityExpansionBytes("<!DOCTYPE a [<!ENTITY x \"&y;\"><!ENTITY y \"&x;\">]><a>&x;</a>", 100), 101u);
  // Tenfold growth per level: l1 is 40 raw bytes plus 10 times 2, so 60; l2 is 640; l6 is the
  // first to pass the cap.
  std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"ha\">";
  for (int i = 1; i <= 9; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + Times("&l" + std::to_string(i - 1) + ";", 10) + "\">";
  laughs += "]><a>&l9;</a>";
  EXPECT_EQ(XMLEntityExpansionBytes(laughs, 1048576), 1048577u);
  // Fully expanded this chain is about a kilobyte. It is over the bound because 200 levels exceed
  // the nesting limit of 64, and that result carries up to the outermost reference.
  std::string chain = "<!DOCTYPE a [<!ENTITY l0 \"z\">";
  for (int i = 1; i <= 200; ++i) chain += "<!ENTITY l" + std::to_string(i) + " \"&l" + std::to_string(i - 1) + ";\">";
  chain += "]><a>&l200;</a>";
  EXPECT_EQ(XMLEntityExpansionBytes(chain, 1048576), 1048577u);
}

// The reader refuses a document over the bound before the library builds
// it, from memory and from a file alike; one within it is read as before.
TEST(XmlEntities, TheReaderRefusesDocumentsOverTheBound) {
  ASSERT_EQ(CXMLUtil::QZXMLInit(), 0u);
  CXMLUtil x;
  ASSERT_EQ(x.InitParser(), 0u);
  const std::string flood =
      "<!DOCTYPE a [<!ENTITY e \"" + std::string(4096, 'x') + "\">]><a>" + Times("&e;", 10000) + "</a>";
  EXPECT_EQ(x.LoadXML(flood.c_str(), false), static_cast<std::uint32_t>(QZ_ERROR_XML_PARSE));
  const std::string small = "<!DOCTYPE a [<!ENTITY e \"inner\">]><a>" + Times("&e;", 100) + "</a>";
  EXPECT_EQ(x.LoadXML(small.c_str(), false), 0u);
}

}  // namespace
