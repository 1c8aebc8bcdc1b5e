#include "client/xml_resultset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/runtime/qzmemory.h"

namespace {

using QZXML::CXMLResultSetImpl;

// Rows: 0 no mark, 1 "N", 2 "A", 3 "M", 4 "D".
const char kFiveRows[] =
    "<?xml version=\"1.0\"?><QZRECORDSET NAME=\"QZItems\" RECORD=\"ITEM\" RECORDCOUNT=\"5\"><QZRECBODY>"
    "<ITEM><ID>0</ID><NAME>zero</NAME><EMPTY/></ITEM>"
    "<ITEM DIRTY=\"N\"><ID>1</ID><NAME>one</NAME><EMPTY/></ITEM>"
    "<ITEM DIRTY=\"A\"><ID>2</ID><NAME DIRTY=\"T\">two</NAME><EMPTY/></ITEM>"
    "<ITEM DIRTY=\"M\"><ID>3</ID><NAME DIRTY=\"F\">three</NAME><EMPTY/></ITEM>"
    "<ITEM DIRTY=\"D\"><ID>4</ID><EMPTY/></ITEM>"
    "</QZRECBODY></QZRECORDSET>";

std::string Take(char* p) {
  std::string s = p != nullptr ? p : "";
  VyFree(p);
  return s;
}

std::string Value(CXMLResultSetImpl& rs, long row, const char* field, long* rc = nullptr) {
  char* v = nullptr;
  const long r = rs.GetFieldValueAt(row, field, &v);
  if (rc != nullptr) *rc = r;
  return Take(v);
}

// Visible rows (their ID values) for each filter mask.
TEST(XMLResultSet, FilterMasksPickRowsByMark) {
  struct Case {
    long filter;
    const char* ids;
  } cases[] = {
      {7, "0123"}, {1, "01"}, {2, "2"}, {4, "3"}, {8, "4"}, {14, "234"}, {15, "01234"}, {0, ""},
  };
  for (const Case& c : cases) {
    CXMLResultSetImpl rs;
    ASSERT_EQ(rs.SetFilter(c.filter), 0);
    rs.Parse(kFiveRows, false);
    std::string ids;
    for (long i = 0; i < rs.GetRowCount(); ++i) ids += Value(rs, i, "ID");
    EXPECT_EQ(ids, c.ids) << "filter " << c.filter;
    // The filter set after parsing shows the same rows.
    CXMLResultSetImpl late;
    late.Parse(kFiveRows, false);
    ASSERT_EQ(late.SetFilter(c.filter), 0);
    EXPECT_EQ(late.GetRowCount(), static_cast<long>(ids.size())) << "filter " << c.filter;
  }
}

TEST(XMLResultSet, FieldsByNameAndIndexWithTheirCodes) {
  CXMLResultSetImpl rs;
  rs.Parse("<QZRECORDSET NAME=\"n\" RECORD=\"R\"><QZRECBODY><R><A>1</A><B>2</B><A>3</A></R>"
           "<R><B>4</B><X><A>deep</A></X></R></QZRECBODY></QZRECORDSET>",
           false);
  ASSERT_EQ(rs.GetFieldCount(), 2);  // A, B, A: two fields
  char* name = nullptr;
  EXPECT_EQ(rs.GetFieldName(1, &name), 0);
  EXPECT_EQ(Take(name), "B");
  EXPECT_EQ(rs.GetFieldName(2, &name), 6);
  EXPECT_EQ(rs.GetFieldName(-1, &name), 6);
  long rc = -1;
  EXPECT_EQ(Value(rs, 0, "A", &rc), "1");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Value(rs, 1, "A", &rc), "deep");  // first element of that name at any depth
  EXPECT_EQ(Value(rs, 1, "NOPE", &rc), "");
  EXPECT_EQ(rc, 7);
  EXPECT_EQ(Value(rs, 2, "A", &rc), "");
  EXPECT_EQ(rc, 5);
  char* v = nullptr;
  EXPECT_EQ(rs.GetFieldValueAt(0, 1L, &v), 0);
  EXPECT_EQ(Take(v), "2");
  EXPECT_EQ(rs.GetFieldValueAt(0, 2L, &v), 6);
  EXPECT_EQ(rs.GetFieldValueAt(-1, 0L, &v), 5);
  // A field name of the set that the row lacks: 0, the output untouched.
  rs.AddField("C");
  v = nullptr;
  EXPECT_EQ(rs.GetFieldValueAt(0, "C", &v), 0);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(rs.RemoveField("C"), 0);
  EXPECT_EQ(rs.RemoveField("C"), 0);
  EXPECT_EQ(rs.GetFieldCount(), 2);
  EXPECT_EQ(rs.GetFieldValueAt(0, "C", &v), 7);
}

// SetFieldValueAt on each row mark, with and without the dirty flag: the
// row mark after it and the field mark.
TEST(XMLResultSet, SetFieldValueMarksRowsAndFields) {
  struct Case {
    long row;  // under filter 15
    const char* field;
    bool dirty;
    long rc;
    long rowMark;
    long fieldMark;
  } cases[] = {
      {0, "NAME", true, 0, 0, 'T'},     // no mark stays none
      {1, "NAME", true, 0, 'M', 'T'},   // N becomes M
      {2, "NAME", true, 0, 'A', 'T'},
      {3, "NAME", true, 0, 'M', 'T'},
      {4, "NAME", true, 0, 'D', 'T'},   // a missing element of a field is made
      {1, "NAME", false, 0, 'N', 0},
      {3, "NAME", false, 0, 'M', 'F'},
      {1, "NOPE", true, 7, 'M', 'F'},   // not a field: 7, and the row still turns M
      {1, "NOPE", false, 7, 'N', 'F'},
      {1, "EMPTY", true, 0, 'M', 'T'},  // element without text gets a text node
  };
  for (const Case& c : cases) {
    CXMLResultSetImpl rs;
    rs.SetFilter(15);
    rs.Parse(kFiveRows, false);
    EXPECT_EQ(rs.SetFieldValueAt(c.row, c.field, "new", c.dirty), c.rc) << c.row << c.field;
    EXPECT_EQ(rs.GetRowDirty(c.row), c.rowMark) << c.row << c.field << c.dirty;
    EXPECT_EQ(rs.GetFieldDirty(c.row, c.field), c.fieldMark) << c.row << c.field << c.dirty;
    if (c.rc == 0) {
      EXPECT_EQ(Value(rs, c.row, c.field), "new");
    }
  }
  CXMLResultSetImpl rs;
  rs.Parse(kFiveRows, false);
  EXPECT_EQ(rs.SetFieldValueAt(9, "NAME", "x", true), 5);
  EXPECT_EQ(rs.SetFieldValueAt(0, 7L, "x", true), 6);
  EXPECT_EQ(rs.SetFieldValueAt(0, 1L, "x", false), 0);
  EXPECT_EQ(Value(rs, 0, "NAME"), "x");
}

TEST(XMLResultSet, DirtyLookupsOnValidAndInvalidPositions) {
  CXMLResultSetImpl rs;
  rs.SetFilter(15);
  rs.Parse(kFiveRows, false);
  EXPECT_EQ(rs.GetRowDirty(0), 0);
  EXPECT_EQ(rs.GetRowDirty(2), 'A');
  EXPECT_EQ(rs.GetRowDirty(5), 'N');
  EXPECT_EQ(rs.GetRowDirty(-1), 'N');
  EXPECT_EQ(rs.GetFieldDirty(2, "NAME"), 'T');
  EXPECT_EQ(rs.GetFieldDirty(2, "ID"), 0);
  EXPECT_EQ(rs.GetFieldDirty(4, "NAME"), 'F');  // row lacks the element
  EXPECT_EQ(rs.GetFieldDirty(7, "NAME"), 'F');
  EXPECT_EQ(rs.GetFieldDirty(2, 1L), 'T');
  EXPECT_EQ(rs.GetFieldDirty(2, 3L), 6);
}

TEST(XMLResultSet, AddAndRemoveKeepCountsAndIndexes) {
  CXMLResultSetImpl rs;
  rs.Parse(kFiveRows, false);
  ASSERT_EQ(rs.SetFilter(8), 0);
  ASSERT_EQ(rs.GetRowCount(), 1);
  const long added = rs.Add();
  EXPECT_EQ(added, 1);
  EXPECT_EQ(rs.GetFilter(), 10);
  EXPECT_EQ(rs.GetRowDirty(added), 'A');
  EXPECT_EQ(rs.GetFieldDirty(added, "ID"), 'T');
  EXPECT_EQ(rs.SetFieldValueAt(added, "ID", "9", true), 0);
  EXPECT_EQ(Value(rs, added, "ID"), "9");
  // The filter grew, the list did not: row 4 (D) and the new one.
  EXPECT_EQ(rs.GetRowCount(), 2);
  EXPECT_EQ(Value(rs, 0, "ID"), "4");
  // Removing the just added row drops it from the document.
  EXPECT_EQ(rs.Remove(1), 0);
  EXPECT_EQ(rs.GetRowCount(), 1);
  EXPECT_EQ(rs.Remove(1), 5);
  ASSERT_EQ(rs.SetFilter(15), 0);
  EXPECT_EQ(rs.GetRowCount(), 5);
  // A stored row under filter 15 stays visible, marked deleted.
  EXPECT_EQ(rs.Remove(1), 0);
  EXPECT_EQ(rs.GetRowCount(), 5);
  EXPECT_EQ(rs.GetRowDirty(1), 'D');
  // Under filter 7 a removed stored row disappears without renumbering.
  ASSERT_EQ(rs.SetFilter(7), 0);
  EXPECT_EQ(rs.GetRowCount(), 3);
  EXPECT_EQ(Value(rs, 1, "ID"), "2");
  EXPECT_EQ(rs.Remove(1), 0);  // the added row 2: gone, later entries renumbered
  EXPECT_EQ(rs.GetRowCount(), 2);
  EXPECT_EQ(Value(rs, 1, "ID"), "3");
  EXPECT_EQ(rs.Remove(0), 0);
  EXPECT_EQ(rs.GetRowCount(), 1);
  EXPECT_EQ(Value(rs, 0, "ID"), "3");
}

TEST(XMLResultSet, RemovingTheOnlyAddedRowLeavesNone) {
  CXMLResultSetImpl rs;
  ASSERT_EQ(rs.CreateResultSet("QZThings", "THING"), 0);
  rs.AddField("K");
  EXPECT_EQ(rs.Add(), 0);
  EXPECT_EQ(rs.Remove(0), 0);
  EXPECT_EQ(rs.GetRowCount(), 0);
  EXPECT_EQ(rs.Remove(0), 5);
}

TEST(XMLResultSet, CreatedSetSerialisesAndParsesBackWithItsRows) {
  CXMLResultSetImpl rs;
  ASSERT_EQ(rs.CreateResultSet("QZThings", "THING"), 0);
  rs.AddField("K");
  rs.AddField("V");
  ASSERT_EQ(rs.Add(), 0);
  ASSERT_EQ(rs.SetFieldValueAt(0, "K", "a&b", true), 0);
  char* text = nullptr;
  ASSERT_EQ(rs.Serialize(&text, "ISO-8859-1"), 0);
  const std::string printed = Take(text);
  EXPECT_EQ(printed,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
            "<QZRECORDSET NAME=\"QZThings\" RECORD=\"THING\"><QZRECBODY><THING DIRTY=\"A\">"
            "<K DIRTY=\"T\">a&amp;b</K><V DIRTY=\"T\"/></THING></QZRECBODY></QZRECORDSET>");
  CXMLResultSetImpl back;
  back.Parse(printed.c_str(), false);
  ASSERT_EQ(back.GetRowCount(), 1);
  EXPECT_EQ(back.GetFieldCount(), 2);
  EXPECT_EQ(Value(back, 0, "K"), "a&b");
}

TEST(XMLResultSet, SerialiseIsUtf8WithoutPrettyPrintingWhateverIsAsked) {
  CXMLResultSetImpl rs;
  rs.Parse("<QZRECORDSET NAME=\"n\" RECORD=\"R\">\n<QZRECBODY><R><A>\xC3\xA9</A></R></QZRECBODY></QZRECORDSET>",
           false);
  for (const char* enc : {"UTF-8", "ISO-8859-1", "UTF-16", "nonsense", static_cast<const char*>(nullptr)}) {
    std::ostringstream out;
    ASSERT_EQ(rs.Serialize(out, enc), 0);
    EXPECT_EQ(out.str(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><QZRECORDSET NAME=\"n\" RECORD=\"R\">\n"
              "<QZRECBODY><R><A>\xC3\xA9</A></R></QZRECBODY></QZRECORDSET>\n");
  }
}

TEST(XMLResultSet, ParsesAFileNamedByTheTextAndRepeatedly) {
  char path[] = "/tmp/qzxmlrsXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream f(path);
    f << kFiveRows;
  }
  CXMLResultSetImpl rs;
  rs.Parse(path, false);
  EXPECT_EQ(rs.GetRowCount(), 4);
  // Parsing again replaces the document; the old one is released.
  for (int i = 0; i < 3; ++i) {
    rs.Parse("<QZRECORDSET NAME=\"n\" RECORD=\"R\"><QZRECBODY><R><A>1</A></R></QZRECBODY></QZRECORDSET>", false);
    EXPECT_EQ(rs.GetRowCount(), 1);
    rs.Parse(path, false);
    EXPECT_EQ(rs.GetRowCount(), 4);
  }
  rs.Parse(nullptr, false);  // a null text changes nothing
  EXPECT_EQ(rs.GetRowCount(), 4);
  // The memory-only parse never opens a path.
  EXPECT_THROW(rs.ParseMemory(path), QZXML::QZXMLException);
  std::remove(path);
  EXPECT_ANY_THROW(rs.Parse("<QZRECORDSET><QZRECBODY>", false));
  EXPECT_ANY_THROW(rs.Parse("/nonexistent/qz/file.xml", false));
}

// Documents without a body or without rows, and every operation before
// any document: codes, never a crash.
TEST(XMLResultSet, MissingPartsAndNoDocumentGiveCodes) {
  const char* docs[] = {
      "<QZRECORDSET NAME=\"n\" RECORD=\"R\"><R><A>1</A></R></QZRECORDSET>",  // no body
      "<QZRECORDSET><QZRECBODY><R><A>1</A></R></QZRECBODY></QZRECORDSET>",  // no RECORD
      "<OTHER/>",
      nullptr,  // no document at all
  };
  for (const char* doc : docs) {
    CXMLResultSetImpl rs;
    if (doc != nullptr) rs.Parse(doc, false);
    char* v = nullptr;
    EXPECT_EQ(rs.GetRowCount(), 0);
    EXPECT_EQ(rs.GetFieldCount(), 0);
    EXPECT_EQ(rs.GetFieldValueAt(0, "A", &v), 5);
    EXPECT_EQ(rs.GetFieldValueAt(0, 0L, &v), 6);
    EXPECT_EQ(rs.SetFieldValueAt(0, "A", "x", true), 5);
    EXPECT_EQ(rs.Add(), -1);
    EXPECT_EQ(rs.Remove(0), 5);
    EXPECT_EQ(rs.GetRowDirty(0), 'N');
    EXPECT_EQ(rs.GetFieldDirty(0, "A"), 'F');
    EXPECT_EQ(rs.SetFilter(15), 0);
    EXPECT_EQ(v, nullptr);
    if (doc == nullptr) {
      EXPECT_EQ(rs.Serialize(&v, "UTF-8"), 1);
      std::ostringstream out;
      EXPECT_EQ(rs.Serialize(out, "UTF-8"), 1);
    }
  }
}

}  // namespace
