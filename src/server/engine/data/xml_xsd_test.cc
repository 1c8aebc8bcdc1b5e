// Parameter schemas: the walk of a schema fragment into entries and the
// elements built from them under a named element.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/core/engine_testing.h"
#include "server/engine/data/xml_codec.h"

namespace {

constexpr const char kSchema[] =
    "<xsd:element name=\"parameters\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"amount\" type=\"xsd:decimal\"/>"
    "<xsd:element name=\"customer\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"id\" type=\"xsd:string\"/><xsd:element name=\"since\" type=\"xsd:dateTime\"/>"
    "</xsd:sequence><xsd:attribute name=\"kind\" type=\"xsd:string\"/></xsd:complexType></xsd:element>"
    "<xsd:element name=\"flag\" type=\"xsd:boolean\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element>";

std::string Entry(const VY_XSD& e) {
  return std::string(e.pszName) + "|" + e.pszType + "|" + e.pszXPath + "|" + std::to_string(e.ulDepth) +
         (e.uwIsAttr ? "|attr" : "");
}

void SetValue(VY_XSD& e, const char* v) {
  e.pszValue = static_cast<char*>(VyMalloc(std::strlen(v) + 1));
  std::memcpy(e.pszValue, v, std::strlen(v) + 1);
}

TEST(XmlXsd, WalksTheSchemaAndBuildsTheElements) {
  CEXMLFc schema;
  VY_XSD* entries = nullptr;
  ULONG count = 0;
  std::string text = kSchema;
  ASSERT_EQ(schema.XSDParse(text.data(), &entries, &count, 0), 0u);
  ASSERT_EQ(count, 7u);
  EXPECT_EQ(Entry(entries[0]), "parameters||/|0");
  EXPECT_EQ(Entry(entries[1]), "amount|decimal|/amount|1");
  EXPECT_EQ(Entry(entries[2]), "customer||/customer|1");
  EXPECT_EQ(Entry(entries[3]), "kind|string|/customer/@kind|1|attr");
  EXPECT_EQ(Entry(entries[4]), "id|string|/customer/id|2");
  EXPECT_EQ(Entry(entries[5]), "since|dateTime|/customer/since|2");
  EXPECT_EQ(Entry(entries[6]), "flag|boolean|/flag|1");

  SetValue(entries[1], "12.50");
  SetValue(entries[3], "a&b");
  SetValue(entries[4], "<C7>");
  SetValue(entries[6], "true");
  CEXMLFc doc;
  std::string xml = "<r><x/><params></params></r>";
  ASSERT_EQ(doc.XMLParse(xml.data(), 0), 0u);
  ASSERT_EQ(doc.SetNodeValueFromXSD("params", entries, count), 0u);
  char* out = nullptr;
  ASSERT_EQ(doc.PrintXMLToBuf(&out), 0u);
  const std::string printed = out;
  VyFree(out);
  EXPECT_NE(printed.find("<params><amount>12.50</amount><customer kind=\"a&amp;b\"><id>&lt;C7&gt;</id><since/>"
                         "</customer><flag>true</flag></params>"),
            std::string::npos)
      << printed;
  EXPECT_EQ(doc.SetNodeValueFromXSD("missing", entries, count), static_cast<std::uint32_t>(QZ_ERROR_NO_DATA));
  EXPECT_EQ(doc.SetNodeValueFromXSD("missing", entries, 0), 0u);
  CEXMLFc::FreeXSD(entries, count);

  std::string bad = "<xsd:element name=\"a\">";
  EXPECT_EQ(schema.XSDParse(bad.data(), &entries, &count, 0), static_cast<std::uint32_t>(QZ_ERROR_XML_PARSE));
  EXPECT_EQ(entries, nullptr);
}

}  // namespace
