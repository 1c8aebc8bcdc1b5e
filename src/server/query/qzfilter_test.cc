// The filter reader: keys, values and location read from filter texts.
#include "server/query/qzfilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One key as "name|operator|value|queryid|subfilter" ("~" for null).
std::string Show(const CQZFilter* f) {
  // Writing null as "~" keeps it distinct from an empty text in the comparison, and avoids
  // building a std::string from a null pointer.
  auto s = [](const char* t) { return std::string(t ? t : "~"); };
  // The query id goes through GetQueryID, so a missing QUERYID appears as 0 and not as "~".
  return s(f->GetKey()) + "|" + s(f->GetOperator()) + "|" + s(f->GetValue()) + "|" +
         std::to_string(f->GetQueryID()) + "|" + s(f->GetSubFilterXML());
}

// Walks by position, so a comparison with the expected list checks the number of keys and their
// document order together.
std::vector<std::string> Keys(const CQZFilters& filters) {
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < filters.GetCount(); ++i) out.push_back(Show(filters.GetAt(i)));
  return out;
}

// One table row: a filter text and what the reader must make of it. The keys are written in the
// form Show produces, and what labels the row in a failure message.
struct Case {
  const char* what;
  const char* text;
  const char* record;  // null: no record name
  int location;
  std::vector<std::string> keys;
};

// The rows fix what the scanner does with odd and broken text as well as with well-formed text. A
// change in FindKey's search order, its trimming or the scan limit shows up here, and such a text
// must still lead to fewer keys or null attributes without an error.
TEST(FilterReader, TextsToKeysValuesAndLocation) {
  // In the row with inner end tags, the outer key's content stops at the first "/KEY", which
  // belongs to the inner key I. The scan then continues behind it and finds the letters KEY in the
  // remaining "</KEY>". That tag has no attributes, no '/' before its '>' and no end tag after it,
  // so it adds a key of nulls and ends the scan.
  const Case cases[] = {
      {"null text", nullptr, nullptr, 0, {}},
      {"empty text", "", nullptr, 0, {}},
      {"record name trimmed, values trimmed",
       "<?xml version=\"1.0\"?><FILTER RECORD=\" VARIABLE \"><KEY NAME=\"NAME\" OPERATOR=\"E\" VALUE=\"  x y \"/>"
       "</FILTER>",
       "VARIABLE",
       0,
       {"NAME|E|x y|0|~"}},
      {"blank value and blank record are null",
       "<FILTER RECORD=\"  \"><KEY NAME=\"A\" OPERATOR=\"E\" VALUE=\"   \"/><KEY NAME=\"B\" VALUE=\"\"/></FILTER>",
       nullptr,
       0,
       {"A|E|~|0|~", "B|~|~|0|~"}},
      {"entities decoded once; an unfinished reference stays",
       "<FILTER><KEY NAME=\"V\" OPERATOR=\"E\" VALUE=\"a&amp;lt;b&lt;&gt;&quot;&amp;&#39;&amp\"/></FILTER>",
       nullptr,
       0,
       {"V|E|a&lt;b<>\"&&#39;&amp|0|~"}},
      {"names, operators and query ids are kept byte for byte",
       "<FILTER><KEY NAME=\"&amp;N\" OPERATOR=\"&lt;\" VALUE=\"1\" QUERYID=\" 77 \"/></FILTER>",
       nullptr,
       0,
       {"&amp;N|&lt;|1|77|~"}},
      {"a key without a name is counted",
       "<FILTER><KEY OPERATOR=\"E\" VALUE=\"1\"/><KEY NAME=\"ID\" OPERATOR=\"E\" VALUE=\"2\"/></FILTER>",
       nullptr,
       0,
       {"~|E|1|0|~", "ID|E|2|0|~"}},
      {"single quotes are not read",
       "<FILTER RECORD='R'><KEY NAME='A' OPERATOR=\"E\" VALUE='1'/></FILTER>",
       nullptr,
       0,
       {"E|E|~|0|~"}},  // a name reads up to the first double quotes after it
      {"one ISARCHIVE TRUE: archive",
       "<FILTER><KEY NAME=\"isArchive\" OPERATOR=\"E\" VALUE=\"true\"/></FILTER>",
       nullptr,
       2,
       {"isArchive|E|true|0|~"}},
      {"one ISARCHIVE without value: instance",
       "<FILTER><KEY NAME=\"ISARCHIVE\" OPERATOR=\"E\"/></FILTER>",
       nullptr,
       1,
       {"ISARCHIVE|E|~|0|~"}},
      {"two ISARCHIVE keys: both, whatever they say",
       "<FILTER><KEY NAME=\"ISARCHIVE\" VALUE=\"TRUE\"/><KEY NAME=\"ISARCHIVE\" VALUE=\"TRUE\"/></FILTER>",
       nullptr,
       3,
       {"ISARCHIVE|~|TRUE|0|~", "ISARCHIVE|~|TRUE|0|~"}},
      {"a sub-filter, and keys after it",
       "<FILTER><KEY NAME=\"VARIABLE\" OPERATOR=\"EXIST\" VALUE=\"\">\n  <FILTER RECORD=\"VARIABLE\"><KEY "
       "NAME=\"VARIABLETYPE\" OPERATOR=\"E\" VALUE=\"S\"/></FILTER>\n </KEY><KEY NAME=\"ID\" OPERATOR=\"E\" "
       "VALUE=\"3\"/></FILTER>",
       nullptr,
       0,
       {"VARIABLE|EXIST|~|0|<FILTER RECORD=\"VARIABLE\"><KEY NAME=\"VARIABLETYPE\" OPERATOR=\"E\" "
        "VALUE=\"S\"/></FILTER>\n ",
        "ID|E|3|0|~"}},
      {"empty content gives no sub-filter",
       "<FILTER><KEY NAME=\"A\" VALUE=\"1\">  </KEY><KEY NAME=\"B\" VALUE=\"2\"/></FILTER>",
       nullptr,
       0,
       {"A|~|1|0|~", "B|~|2|0|~"}},
      {"a blank before > makes content up to the next end tag",
       "<FILTER><KEY NAME=\"A\" VALUE=\"1\"/ ><KEY NAME=\"B\" VALUE=\"2\"/></KEY><KEY NAME=\"C\" VALUE=\"3\"/>"
       "</FILTER>",
       nullptr,
       0,
       {"A|~|1|0|<KEY NAME=\"B\" VALUE=\"2\"/>", "C|~|3|0|~"}},
      {"inner end tags end the sub-filter early",
       "<FILTER><KEY NAME=\"V\" VALUE=\"x\"><FILTER><KEY NAME=\"I\" VALUE=\"1\"></KEY></FILTER></KEY></FILTER>",
       nullptr,
       0,
       {"V|~|x|0|<FILTER><KEY NAME=\"I\" VALUE=\"1\">", "~|~|~|0|~"}},
      {"content without an end tag: the key is added and the scan stops",
       "<FILTER><KEY NAME=\"A\" VALUE=\"1\">rest<KEY NAME=\"B\" VALUE=\"2\"/></FILTER>",
       nullptr,
       0,
       {"A|~|1|0|~"}},
      {"keys after the closing root tag are read",
       "<FILTER></FILTER><KEY NAME=\"LATE\" VALUE=\"1\"/>       ",
       nullptr,
       0,
       {"LATE|~|1|0|~"}},
      {"KEY inside the root's attribute starts a key",
       "<FILTER RECORD=\"MONKEYS\"><KEY NAME=\"A\" VALUE=\"1\"/></FILTER>",
       "MONKEYS",
       0,
       {"~|~|~|0|~"}},  // not self-closing and no end tag: the scan stops
      {"a key starting at the scan limit is not read", "<FILTER/><KEY/>", nullptr, 0, {}},
      {"a key just before the scan limit is read", "<FILTER/>KEY NAME=\"A\"/>", nullptr, 0, {"A|~|~|0|~"}},
      {"an element without > ends the scan", "<FILTER><KEY NAME=\"A\" VALUE=\"1\"", nullptr, 0, {}},
      {"an attribute past > is not the key's", "<FILTER><KEY/><KEY NAME=\"A\" VALUE=\"1\"/></FILTER>", nullptr, 0,
       {"~|~|~|0|~", "A|~|1|0|~"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The null tag name selects FILTER. With US-ASCII the values skip the UTF-8 conversion, so the
    // table tests scanning and entity decoding without depending on the server's narrow text form.
    CQZFilters f(c.text, nullptr, "US-ASCII");
    EXPECT_EQ(Keys(f), c.keys);
    // Both sides turn null into "~", so a missing record name and an expected null compare as
    // equal texts.
    EXPECT_EQ(std::string(f.GetRecordName() ? f.GetRecordName() : "~"), std::string(c.record ? c.record : "~"));
    EXPECT_EQ(f.GetLocation(), c.location);
  }
}

// The nameless first key must be passed over by a name lookup and still be reachable by position.
TEST(FilterReader, LookupByNameIgnoresCaseAndTakesTheFirst) {
  CQZFilters f("<FILTER><KEY OPERATOR=\"E\" VALUE=\"0\"/><KEY NAME=\"id\" VALUE=\"1\"/>"
               "<KEY NAME=\"ID\" VALUE=\"2\"/></FILTER>");
  ASSERT_EQ(f.GetCount(), 3);
  ASSERT_NE(f.GetAt("Id"), nullptr);
  // "id" and "ID" both match without regard to case; the earlier one in the document wins, so the
  // value is 1 and not 2.
  EXPECT_STREQ(f.GetAt("ID")->GetValue(), "1");
  // An empty name does not find the nameless key: its name is null, and null names are skipped
  // before the comparison.
  EXPECT_EQ(f.GetAt(""), nullptr);
  EXPECT_EQ(f.GetAt(static_cast<const char*>(nullptr)), nullptr);
  // NAME is the attribute's own word here, not the value of one, so no key carries it.
  EXPECT_EQ(f.GetAt("NAME"), nullptr);
  EXPECT_EQ(f.GetAt(-1), nullptr);
  // Valid positions are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(f.GetAt(3), nullptr);
  EXPECT_STREQ(f.GetAt(0)->GetValue(), "0");
}

// The tag name only affects where the record name is looked for and where the scan limit lies; KEY
// elements are found under any root.
TEST(FilterReader, RootTagOfTheCaller) {
  CQZFilters f("<REPORTFILTER RECORD=\"R1\"><KEY NAME=\"A\" VALUE=\"1\"/></REPORTFILTER>", "REPORTFILTER");
  EXPECT_STREQ(f.GetRecordName(), "R1");
  EXPECT_EQ(f.GetCount(), 1);
  // FILTER is not found in it: no record name, but the keys are read.
  CQZFilters g("<REPORTFILTER RECORD=\"R1\"><KEY NAME=\"A\" VALUE=\"1\"/></REPORTFILTER>", "");
  // The match begins at offset 7 of the text, and RECORD is then searched between the end of that
  // match and the next '>', the same stretch that the full tag name leads to.
  EXPECT_STREQ(g.GetRecordName(), "R1");  // "FILTER" occurs inside "REPORTFILTER"
}

// Each text serves as value and as query id, since both getters share one reading rule. The cases
// cover a sign, trailing letters, no digits at all, the largest 32-bit number and an empty text,
// which is stored as null and reads as 0.
TEST(FilterReader, NumbersReadTheWayAtolReadsThem) {
  struct {
    const char* value;
    std::int32_t n;
  } cases[] = {{"42", 42}, {"-12abc", -12}, {"+7", 7}, {"abc", 0}, {"2147483647", 2147483647}, {"", 0}};
  for (const auto& c : cases) {
    // This constructor passes no encoding, so the value takes the route through the UTF-8
    // conversion before it is read as a number, while the query id is copied directly.
    CQZFilter k("K", "E", c.value, c.value, nullptr);
    EXPECT_EQ(k.GetLongValue(), c.n) << c.value;
    EXPECT_EQ(k.GetQueryID(), c.n) << c.value;
  }
  // A key built without texts has null members throughout, and the number getters must cope with
  // that.
  CQZFilter none;
  EXPECT_EQ(none.GetLongValue(), 0);
  EXPECT_EQ(none.GetQueryID(), 0);
  EXPECT_EQ(none.GetKey(), nullptr);
}

TEST(FilterReader, EncodingDecidesTheConversion) {
  const std::string text = "<FILTER><KEY NAME=\"N\" VALUE=\"caf\xC3\xA9 &amp;\"/></FILTER>";
  // The encoding name is matched without regard to case. The two bytes of the accented letter come
  // through untouched, which shows that no conversion took place, while "&amp;" is still decoded.
  CQZFilters ascii(text.c_str(), nullptr, "us-ascii");
  EXPECT_STREQ(ascii.GetAt(0)->GetValue(), "caf\xC3\xA9 &");
  // Any other name converts from UTF-8 into the server's text form: plain
  // ASCII passes unchanged.
  CQZFilters converted("<FILTER><KEY NAME=\"N\" VALUE=\"plain &lt;x&gt;\"/></FILTER>", nullptr, "UTF-8");
  EXPECT_STREQ(converted.GetAt(0)->GetValue(), "plain <x>");
  // Without an encoding name the conversion applies as well, just as for any name other than
  // US-ASCII.
  CQZFilters none("<FILTER><KEY NAME=\"N\" VALUE=\"plain\"/></FILTER>");
  EXPECT_STREQ(none.GetAt(0)->GetValue(), "plain");
}

// 65 keys need three allocations, of 30, 60 and 90 places, so the pointers are copied twice.
TEST(FilterReader, ArrayGrowsInStepsKeepingOrder) {
  std::string text = "<FILTER>";
  for (int i = 0; i < 65; ++i) text += "<KEY NAME=\"K" + std::to_string(i) + "\" VALUE=\"" + std::to_string(i) + "\"/>";
  text += "</FILTER>";
  CQZFilters f(text.c_str());
  ASSERT_EQ(f.GetCount(), 65);
  // Each value equals its own position, so a lost, doubled or swapped pointer would show at once.
  for (int i = 0; i < 65; ++i) EXPECT_EQ(f.GetAt(i)->GetLongValue(), i);
  // The 66th key fits into the 90 places already there; the return value is the new count, which
  // makes 65 its position.
  EXPECT_EQ(f.AddFilter("X", nullptr, "9", nullptr, nullptr), 66);
  EXPECT_STREQ(f.GetAt(65)->GetKey(), "X");
}

}  // namespace
