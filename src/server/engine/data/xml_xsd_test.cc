// Parameter schemas: the records a schema grammar walks into (golden lists
// in tests/golden/xsd, one line per record), the request trees built from
// them, and the schemas that are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/engine/core/engine_testing.h"
#include "server/engine/data/xml_codec.h"
#include "support/qztest.h"

namespace {

namespace fs = std::filesystem;

std::string Golden(const std::string& name) { return qztest::SourceDir() + "/tests/golden/xsd/" + name; }

// Compares a text with its golden file; with QZ_UPDATE_GOLDEN set the golden
// file is written instead (for a reviewed change).
void ExpectGolden(const std::string& name, const std::string& text) {
  if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) qztest::WriteFile(Golden(name), text);
  EXPECT_EQ(text, qztest::ReadFile(Golden(name))) << name;
}

const char* Or(const char* s) { return s != nullptr ? s : "-"; }

// One record per line: depth, E or A, name, type, path, content model,
// complex type name, value ("-" for a null text).
std::string Lines(const VY_XSD* records, ULONG count) {
  std::string out;
  for (ULONG i = 0; i < count; ++i) {
    const VY_XSD& e = records[i];
    EXPECT_EQ(e.uwMakeFlag, 0u);
    EXPECT_EQ(e.ulNameLen, std::strlen(e.pszName));
    EXPECT_EQ(e.ulXPathLen, std::strlen(e.pszXPath));
    out += std::to_string(e.ulDepth) + "|" + (e.uwIsAttr ? "A" : "E") + "|" + Or(e.pszName) + "|" + Or(e.pszType) +
           "|" + Or(e.pszXPath) + "|" + Or(e.pszContentModel) + "|" + Or(e.pszComplexTypeName) + "|" +
           Or(e.pszValue) + "\n";
  }
  return out;
}

struct Records {
  VY_XSD* p = nullptr;
  ULONG n = 0;
  ~Records() { CEXMLFc::FreeXSD(p, n); }
};

std::uint32_t ParseText(CEXMLFc& codec, const std::string& text, Records* out) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  return codec.XSDParse(buf.data(), &out->p, &out->n, 0);
}

std::string Schema(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n" + body +
         "\n</xsd:schema>\n";
}

// The root's anonymous sequence of two simple elements and an attribute.
const std::string kSimple = Schema(
    "<xsd:element name=\"root\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"a\" type=\"xsd:string\"/><xsd:element name=\"b\" type=\"xsd:int\"/>"
    "</xsd:sequence><xsd:attribute name=\"x\" type=\"xsd:string\"/></xsd:complexType></xsd:element>");

// A named complex type used by two elements, declared after its first use.
const std::string kReused = Schema(
    "<xsd:element name=\"order\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"billTo\" type=\"Address\"/><xsd:element name=\"shipTo\" type=\"Address\"/>"
    "<xsd:element name=\"total\" type=\"xsd:decimal\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element>\n"
    "<xsd:complexType name=\"Address\"><xsd:sequence>"
    "<xsd:element name=\"street\" type=\"xsd:string\"/><xsd:element name=\"city\" type=\"xsd:string\"/>"
    "</xsd:sequence><xsd:attribute name=\"country\" type=\"xsd:NMTOKEN\" fixed=\"DE\"/></xsd:complexType>");

// Nested sequences and a choice, attributes with and without defaults,
// simple content with an attribute, an empty element, a wildcard, a list,
// a restricted simple type and occurrence bounds.
const std::string kNested = Schema(
    "<xsd:element name=\"req\"><xsd:complexType><xsd:sequence>"
    " <xsd:element name=\"head\"><xsd:complexType><xsd:sequence>"
    "   <xsd:element name=\"id\" type=\"xsd:ID\"/>"
    "   <xsd:sequence><xsd:element name=\"when\" type=\"xsd:dateTime\"/>"
    "     <xsd:element name=\"tag\" type=\"xsd:string\" minOccurs=\"0\" maxOccurs=\"unbounded\"/></xsd:sequence>"
    " </xsd:sequence><xsd:attribute name=\"ver\" type=\"xsd:decimal\" default=\"1.0\"/>"
    " <xsd:attribute name=\"lang\" type=\"xsd:language\"/></xsd:complexType></xsd:element>"
    " <xsd:choice><xsd:element name=\"pay\" type=\"xsd:base64Binary\"/>"
    "   <xsd:element name=\"ref\" type=\"xsd:anyURI\"/></xsd:choice>"
    " <xsd:element name=\"amt\" minOccurs=\"2\" maxOccurs=\"5\"><xsd:simpleType>"
    "   <xsd:restriction base=\"xsd:decimal\"><xsd:maxInclusive value=\"10\"/></xsd:restriction>"
    " </xsd:simpleType></xsd:element>"
    " <xsd:element name=\"note\"><xsd:complexType><xsd:simpleContent><xsd:extension base=\"xsd:string\">"
    "   <xsd:attribute name=\"by\" type=\"xsd:QName\"/></xsd:extension></xsd:simpleContent></xsd:complexType>"
    " </xsd:element>"
    " <xsd:element name=\"flag\" type=\"xsd:boolean\" minOccurs=\"0\"/>"
    " <xsd:element name=\"list\"><xsd:simpleType><xsd:list itemType=\"xsd:int\"/></xsd:simpleType></xsd:element>"
    " <xsd:element name=\"empty\"><xsd:complexType><xsd:attribute name=\"e\" type=\"xsd:hexBinary\"/>"
    " </xsd:complexType></xsd:element>"
    " <xsd:element name=\"anything\"><xsd:complexType><xsd:sequence><xsd:any processContents=\"lax\"/>"
    " </xsd:sequence></xsd:complexType></xsd:element>"
    "</xsd:sequence></xsd:complexType></xsd:element>");

// A type that contains itself, and mixed content with an all group in a
// target namespace.
const std::string kRecursive = Schema(
    "<xsd:element name=\"tree\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"top\" type=\"Node\"/><xsd:element name=\"size\" type=\"xsd:int\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element>\n"
    "<xsd:complexType name=\"Node\"><xsd:sequence><xsd:element name=\"label\" type=\"xsd:string\"/>"
    "<xsd:element name=\"child\" type=\"Node\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
    "</xsd:sequence></xsd:complexType>");
const std::string kMixed =
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\" "
    "elementFormDefault=\"qualified\">"
    "<xsd:element name=\"m\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"text\"><xsd:complexType mixed=\"true\"><xsd:all>"
    "<xsd:element name=\"p\" type=\"xsd:string\"/><xsd:element name=\"q\" type=\"xsd:gYear\"/>"
    "</xsd:all></xsd:complexType></xsd:element>"
    "<xsd:element name=\"after\" type=\"xsd:duration\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element></xsd:schema>";

// Definitions before use: a named type ahead of the root element, a global
// element referred to twice and a group used twice.
const std::string kDeclaredFirst = Schema(
    "<xsd:complexType name=\"Line\"><xsd:sequence><xsd:element name=\"sku\" type=\"xsd:string\"/>"
    "<xsd:element ref=\"stamp\"/></xsd:sequence></xsd:complexType>\n"
    "<xsd:group name=\"Who\"><xsd:sequence><xsd:element name=\"by\" type=\"xsd:string\"/>"
    "<xsd:element name=\"at\" type=\"xsd:date\"/></xsd:sequence></xsd:group>\n"
    "<xsd:element name=\"invoice\"><xsd:complexType><xsd:sequence>"
    "<xsd:element ref=\"stamp\"/><xsd:element name=\"line\" type=\"Line\" maxOccurs=\"unbounded\"/>"
    "<xsd:element name=\"made\"><xsd:complexType><xsd:group ref=\"Who\"/></xsd:complexType></xsd:element>"
    "<xsd:element name=\"checked\"><xsd:complexType><xsd:group ref=\"Who\"/></xsd:complexType></xsd:element>"
    "</xsd:sequence></xsd:complexType></xsd:element>\n"
    "<xsd:element name=\"stamp\" type=\"xsd:time\"/>");

TEST(XmlXsd, RecordsOfSampleSchemasMatchTheirGoldenLists) {
  struct Case {
    const char* golden;
    const std::string* schema;
  } cases[] = {
      {"simple.txt", &kSimple},
      {"reused_type.txt", &kReused},
      {"nested.txt", &kNested},
      {"recursive_type.txt", &kRecursive},
      {"mixed.txt", &kMixed},
      {"declared_first.txt", &kDeclaredFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    CEXMLFc codec;
    Records r;
    ASSERT_EQ(ParseText(codec, *c.schema, &r), 0u);
    ExpectGolden(c.golden, Lines(r.p, r.n));
  }
}

// The root with its anonymous sequence: the root, its attribute at the
// root's depth, then the two children typed by their datatypes.
TEST(XmlXsd, RootAttributeComesBeforeTheChildren) {
  CEXMLFc codec;
  Records r;
  ASSERT_EQ(ParseText(codec, kSimple, &r), 0u);
  ASSERT_EQ(r.n, 4u);
  EXPECT_EQ(Lines(r.p, r.n),
            "1|E|root|Sequence|/root|(a,b)|,__AnonC0|-\n"
            "1|A|x|string|/root/@x|-|-|-\n"
            "2|E|a|string|/root/a|-|-|-\n"
            "2|E|b|Decimal|/root/b|-|-|-\n");
}

// The same schema from a file, from a gzip file, and appended to a list
// that already holds records: the same records after the ones there.
TEST(XmlXsd, FileCompressedFileAndExtendedList) {
  qztest::TempDir dir;
  const std::string plain = dir.file("order.xsd");
  const std::string packed = dir.file("order.xsd.gz");
  qztest::WriteFile(plain, kReused);
  ASSERT_EQ(file_compress(plain.c_str(), packed.c_str()), 0u);

  CEXMLFc codec;
  Records text;
  ASSERT_EQ(ParseText(codec, kReused, &text), 0u);
  const std::string want = Lines(text.p, text.n);

  Records fromFile;
  std::vector<char> path(plain.begin(), plain.end());
  path.push_back('\0');
  ASSERT_EQ(codec.XSDParse(path.data(), &fromFile.p, &fromFile.n, 1), 0u);
  EXPECT_EQ(Lines(fromFile.p, fromFile.n), want);

  Records both;
  ASSERT_EQ(ParseText(codec, kSimple, &both), 0u);
  const ULONG before = both.n;
  ASSERT_EQ(codec.CompXSDParse(packed.c_str(), &both.p, &both.n), 0u);
  EXPECT_EQ(Lines(both.p + before, both.n - before), want);
  EXPECT_EQ(before, 4u);
  EXPECT_EQ(std::string(both.p[0].pszName), "root");

  const std::string missing = dir.file("missing.gz");
  Records none;
  EXPECT_NE(codec.CompXSDParse(missing.c_str(), &none.p, &none.n), 0u);
  EXPECT_EQ(none.n, 0u);
}

void SetValue(VY_XSD& e, const char* v) {
  VyFree(e.pszValue);
  e.pszValue = static_cast<char*>(VyMalloc(std::strlen(v) + 1));
  std::memcpy(e.pszValue, v, std::strlen(v) + 1);
  e.ulValueLen = static_cast<ULONG>(std::strlen(v));
}

std::string Printed(CEXMLFc& doc) {
  char* out = nullptr;
  EXPECT_EQ(doc.PrintXMLToBuf(&out), 0u);
  std::string s = out != nullptr ? out : "";
  VyFree(out);
  return s;
}

// Request trees: the records of a schema become elements and attributes
// below the anchor, placed by depth, values as escaped texts; a reused type
// is built again under its second element.
TEST(XmlXsd, RequestTreesBuiltFromTheRecords) {
  struct Case {
    const std::string* schema;
    std::vector<std::pair<std::string, const char*>> values;  // path -> value
    const char* golden;
  } cases[] = {
      {&kReused,
       {{"/order/billTo/street", "Main St 1"},
        {"/order/billTo/@country", "FR"},
        {"/order/shipTo/city", "K&ln <2>"},
        {"/order/total", "12.50"}},
       "reused_type_request.xml"},
      {&kNested,
       {{"/req/head/id", "R-7"}, {"/req/head/tag", "t1"}, {"/req/pay", "AAEC"}, {"/req/empty/@e", "0f"}},
       "nested_request.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    CEXMLFc schema;
    Records r;
    ASSERT_EQ(ParseText(schema, *c.schema, &r), 0u);
    for (const auto& [path, value] : c.values) {
      bool set = false;
      for (ULONG i = 0; i < r.n && !set; ++i) {
        if (path == r.p[i].pszXPath) {
          SetValue(r.p[i], value);
          set = true;
        }
      }
      ASSERT_TRUE(set) << path;
    }
    CEXMLFc doc;
    std::string xml = "<Envelope><Body><call><params/><after/></call></Body></Envelope>";
    ASSERT_EQ(doc.XMLParse(xml.data(), 0), 0u);
    ASSERT_EQ(doc.SetNodeValueFromXSD("params", r.p, r.n), 0u);
    ExpectGolden(c.golden, Printed(doc));
  }
}

// Placing by depth: 1, 2, 3, 2 makes the fourth a sibling of the second; a
// record that would climb above the document element goes below the anchor;
// no records change nothing; a missing anchor is 4320.
TEST(XmlXsd, PlacingByDepth) {
  auto make = [](std::vector<std::pair<ULONG, const char*>> spec) {
    auto* list = static_cast<VY_XSD*>(VyMalloc(static_cast<ULONG>(sizeof(VY_XSD) * spec.size())));
    std::memset(list, 0, sizeof(VY_XSD) * spec.size());
    for (std::size_t i = 0; i < spec.size(); ++i) {
      list[i].ulDepth = spec[i].first;
      list[i].pszName = static_cast<char*>(VyMalloc(std::strlen(spec[i].second) + 1));
      std::memcpy(list[i].pszName, spec[i].second, std::strlen(spec[i].second) + 1);
    }
    return list;
  };
  struct Case {
    std::vector<std::pair<ULONG, const char*>> records;
    const char* tree;
  } cases[] = {
      {{{1, "r"}, {2, "a"}, {3, "b"}, {2, "c"}}, "<p><a><b/></a><c/></p>"},
      {{{1, "r"}, {2, "a"}, {3, "b"}, {4, "c"}, {2, "d"}}, "<p><a><b><c/></b></a><d/></p>"},
      {{{1, "r"}, {2, "a"}, {0, "b"}, {0, "c"}}, "<p><a/><b/><c/></p>"},
  };
  for (const Case& c : cases) {
    VY_XSD* list = make(c.records);
    CEXMLFc doc;
    std::string xml = "<doc><p/></doc>";
    ASSERT_EQ(doc.XMLParse(xml.data(), 0), 0u);
    EXPECT_EQ(doc.SetNodeValueFromXSD("p", list, static_cast<ULONG>(c.records.size())), 0u);
    EXPECT_NE(Printed(doc).find(std::string("<doc>") + c.tree + "</doc>"), std::string::npos) << Printed(doc);
    EXPECT_EQ(doc.SetNodeValueFromXSD("missing", list, static_cast<ULONG>(c.records.size())),
              static_cast<std::uint32_t>(QZ_ERROR_NO_DATA));
    CEXMLFc::FreeXSD(list, static_cast<ULONG>(c.records.size()));
  }
  CEXMLFc doc;
  std::string xml = "<doc><p/></doc>";
  ASSERT_EQ(doc.XMLParse(xml.data(), 0), 0u);
  const std::string before = Printed(doc);
  EXPECT_EQ(doc.SetNodeValueFromXSD("missing", nullptr, 0), 0u);
  EXPECT_EQ(Printed(doc), before);
}

// Refused with 4500, nothing added to the list: text that is not
// well-formed, a document that is not a schema, a schema without element
// declarations, a schema file of 20 bytes or less or none at all, and a
// schema naming an outside resource (include, import, redefine, DTD,
// external entity): a local file it names is not read.
TEST(XmlXsd, RefusedSchemas) {
  qztest::TempDir dir;
  const std::string part = dir.file("part.xsd");
  qztest::WriteFile(part, Schema("<xsd:complexType name=\"P\"><xsd:sequence>"
                                 "<xsd:element name=\"a\" type=\"xsd:string\"/></xsd:sequence></xsd:complexType>"));
  const std::string secret = dir.file("secret.txt");
  qztest::WriteFile(secret, "secret-text");
  const std::string root = "<xsd:element name=\"root\" type=\"xsd:string\"/>";
  const std::string cases[] = {
      "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:element name=\"a\"",
      "<xsd:element name=\"a\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"/>",
      "<root><a/></root>",
      Schema("<xsd:complexType name=\"T\"/>"),
      "",
      Schema("<xsd:include schemaLocation=\"" + part + "\"/><xsd:element name=\"root\" type=\"P\"/>"),
      Schema("<xsd:import namespace=\"urn:o\" schemaLocation=\"" + part + "\"/>" + root),
      Schema("<xsd:redefine schemaLocation=\"" + part + "\"/>" + root),
      "<?xml version=\"1.0\"?><!DOCTYPE xsd:schema SYSTEM \"" + part + "\">" + Schema(root).substr(22),
      "<?xml version=\"1.0\"?><!DOCTYPE xsd:schema [<!ENTITY e SYSTEM \"" + secret + "\">]>" +
          Schema("<xsd:element name=\"root\"><xsd:annotation><xsd:documentation>&e;</xsd:documentation>"
                 "</xsd:annotation></xsd:element>")
              .substr(22),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    CEXMLFc codec;
    Records r;
    EXPECT_EQ(ParseText(codec, text, &r), static_cast<std::uint32_t>(QZ_ERROR_XML_PARSE));
    EXPECT_EQ(r.n, 0u);
    EXPECT_EQ(r.p, nullptr);
  }
  // A short file is refused unread; the codec holds no document after a
  // schema load.
  const std::string small = dir.file("small.xsd");
  qztest::WriteFile(small, "<xsd:schema/>");
  std::vector<char> path(small.begin(), small.end());
  path.push_back('\0');
  CEXMLFc codec;
  std::string xml = "<doc><p/></doc>";
  ASSERT_EQ(codec.XMLParse(xml.data(), 0), 0u);
  Records r;
  EXPECT_EQ(codec.XSDParse(path.data(), &r.p, &r.n, 1), static_cast<std::uint32_t>(QZ_ERROR_XML_PARSE));
  EXPECT_EQ(codec.GetDocument(), nullptr);
  std::string absent = dir.file("absent.xsd");
  EXPECT_EQ(codec.XSDParse(absent.data(), &r.p, &r.n, 1), static_cast<std::uint32_t>(QZ_ERROR_XML_PARSE));
  EXPECT_EQ(r.n, 0u);
  // The codec parses documents again afterwards.
  EXPECT_EQ(codec.XMLParse(xml.data(), 0), 0u);
}

}  // namespace
