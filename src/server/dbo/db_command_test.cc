/*
 * Compares parameter entries, command files and a whole procedure call with byte strings written
 * out by hand, so a change of layout shows up as a difference. Entry runs SetParamInfo on an
 * unconnected connection, CommandFile saves and loads inside a temporary directory, and ProcCall
 * opens a session with a scripted adapter whose recorded request is checked afterwards. Numbers in
 * requests and replies are little-endian here, while those in command files are big-endian.
 */
#include "server/dbo/db_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/qzerror.h"
#include "server/dbo/db_connection.h"
#include "support/qztest.h"
#include "support/scripted_adapter.h"

// Request numbers are sent in host order, so the expected bytes below hold on a little-endian
// machine.
static_assert(std::endian::native == std::endian::little);

namespace {

// Bytes from hex pairs separated by blanks ("00 ff").
std::string H(const char* hex) {
  std::string out;
  for (const char* p = hex; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    // Takes two digits at a time: "d0 07" gives the bytes 0xd0 and 0x07. The digits must come in
    // pairs, since the pointer moves on by two.
    out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}
// The count is given explicitly, since a string literal would end at its first zero.
std::string Z(std::size_t n) { return std::string(n, '\0'); }
// A text in a zero-filled field of n bytes.
std::string F(const std::string& s, std::size_t n) { return s + Z(n - s.size()); }

// Gives the parameter's entry as it would travel. The parameter is not const because SetParamInfo
// may set its size.
std::string Entry(CDParameter& p) {
  // Filled with 0x7f so that a byte that should have been zeroed stands out in the comparison; the
  // extra 2000 bytes leave room beyond the measured length.
  std::string buf(p.CalcLen() + 2000, '\x7f');
  // No session is needed: SetParamInfo works on the buffer and the parameter alone.
  CDConnection c;
  ULONG n = c.SetParamInfo(buf.data(), &p);
  EXPECT_EQ(n, p.CalcLen());
  return buf.substr(0, n);
}

// ---- parameter values ---------------------------------------------------

struct ValueCase {
  const char* what;
  QgDataTypeEnum type;
  QgParameterDirectionEnum dir;
  // Given through PutSize before the text is stored, so it limits the text types; the number types
  // replace it.
  ULONG declared;
  std::string text;  // given through the text rule; "\x01" for no value
  ULONG size;        // size afterwards
  std::string entry; // whole 85105 entry after the name field
};

TEST(CommandParameter, ValuesTravelAsTheirWireEntries) {
  // A marker of its own keeps "no value given" apart from an empty text.
  const std::string none = "\x01";
  // Each entry reads direction, type and size as four bytes each, then the value. In the first
  // case these are 1, 3 and 0x0a = 10, then "7" and nine zeros. In the cut smallint 70000 - 65536
  // leaves 4464, and d0 07 is 0x07d0 = 2000.
  const ValueCase cases[] = {
      {"integer 7", qgInteger, qgParamInput, 0, "7", 10,
       H("01 00 00 00 03 00 00 00 0a 00 00 00") + "7" + Z(9)},
      {"integer lowest", qgInteger, qgParamInput, 0, "-2147483648", 11,
       H("01 00 00 00 03 00 00 00 0b 00 00 00") + "-2147483648"},
      {"smallint -1 as -1", qgSmallInt, qgParamInput, 0, "-1", 5,
       H("01 00 00 00 02 00 00 00 05 00 00 00") + "-1" + Z(3)},
      {"smallint lowest", qgSmallInt, qgParamInputOutput, 0, "-32768", 6,
       H("03 00 00 00 02 00 00 00 06 00 00 00") + "-32768"},
      {"smallint cut to 16 bits", qgSmallInt, qgParamInput, 0, "70000", 5,
       H("01 00 00 00 02 00 00 00 05 00 00 00") + "4464" + Z(1)},
      {"numeric from a number", qgNumeric, qgParamInput, 0, "2.5", 3,
       H("01 00 00 00 83 00 00 00 03 00 00 00") + "2.5"},
      {"numeric keeps its digits", qgNumeric, qgParamInput, 0, "12345678901234.5678", 19,
       H("01 00 00 00 83 00 00 00 13 00 00 00") + "12345678901234.5678"},
      {"numeric from other text", qgNumeric, qgParamInput, 0, "7x", 8,
       H("01 00 00 00 83 00 00 00 08 00 00 00") + "7.000000"},
      {"varchar cut to size", qgVarChar, qgParamInput, 10, "abcdefghijklmno", 10,
       H("01 00 00 00 c8 00 00 00 0a 00 00 00") + "abcdefghij"},
      {"varchar padded", qgVarChar, qgParamInput, 10, "ab", 10,
       H("01 00 00 00 c8 00 00 00 0a 00 00 00") + "ab" + Z(8)},
      {"quote sent as it is", qgVarChar, qgParamInput, 6, "O'Hara", 6,
       H("01 00 00 00 c8 00 00 00 06 00 00 00") + "O'Hara"},
      {"char of one", qgChar, qgParamInput, 1, "xyz", 1,
       H("01 00 00 00 81 00 00 00 01 00 00 00") + "x"},
      {"date", qgDate, qgParamInput, 19, "2024/01/02 03:04:05", 19,
       H("01 00 00 00 07 00 00 00 13 00 00 00") + "2024/01/02 03:04:05"},
      {"input without value", qgVarChar, qgParamInput, 0, none, 0,
       H("01 00 00 00 c8 00 00 00 00 00 00 00")},
      {"output without size asks for 2000", qgVarChar, qgParamOutput, 0, none, 2000,
       H("02 00 00 00 c8 00 00 00 d0 07 00 00")},
      {"output keeps its size, sends no value", qgInteger, qgParamOutput, 0, "0", 10,
       H("02 00 00 00 03 00 00 00 0a 00 00 00")},
      {"return value", qgNumeric, qgParamReturnValue, 0, none, 2000,
       H("04 00 00 00 83 00 00 00 d0 07 00 00")},
      {"other types hold nothing", qgBoolean, qgParamInput, 4, "1", 4,
       H("01 00 00 00 0b 00 00 00 04 00 00 00") + Z(4)},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    CDParameter p("P_NAME", c.type, c.dir, c.declared, nullptr);
    // The null value in the constructor has just set the size to 0, so the declared size is put
    // back before the text is stored.
    p.PutSize(c.declared);
    if (c.text != none) p.PutValue(c.text.c_str());
    // The entry is made before the size is checked, because writing it is what raises an output
    // without a size to 2000.
    std::string entry = Entry(p);
    EXPECT_EQ(p.GetSize(), c.size);
    // The name takes the first 30 bytes, zero-filled; the rest is what the table lists.
    EXPECT_EQ(entry.substr(0, 30), F("P_NAME", 30));
    EXPECT_EQ(entry.substr(30), c.entry);
  }
}

TEST(CommandParameter, BinaryValuesAndTheirCopies) {
  std::int16_t s = -1;
  // The declared 99 has no effect on a smallint: storing the value sets the size.
  CDParameter small("s", qgSmallInt, qgParamInput, 99, &s);
  std::int16_t s2 = 0;
  EXPECT_EQ(small.GetValue(&s2), 0u);
  EXPECT_EQ(s2, -1);
  EXPECT_STREQ(small.GetValue(), "-1");

  std::int32_t i = -7;
  CDParameter integer("i", qgInteger, qgParamInput, 0, &i);
  std::int32_t i2 = 0;
  integer.GetValue(&i2);
  EXPECT_EQ(i2, -7);

  double d = 0.125;
  CDParameter numeric("n", qgNumeric, qgParamInput, 0, &d);
  double d2 = 0;
  numeric.GetValue(&d2);
  EXPECT_EQ(d2, 0.125);
  // The wire text has the six decimals of "%f", eight characters in all, while the binary copy
  // returns the double exactly.
  EXPECT_STREQ(numeric.GetValue(), "0.125000");
  EXPECT_EQ(numeric.GetSize(), 8u);

  // A char of size 1 copies one character and no terminator.
  CDParameter one("c", qgChar, qgParamInput, 1, "Q");
  // The # marks show which bytes GetValue leaves alone.
  char buf[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(one.GetValue(buf), 0u);
  EXPECT_EQ(std::string(buf, 4), "Q###");

  CDParameter text("v", qgVarChar, qgParamInput, 5, "abc");
  char tb[8];
  std::memset(tb, '#', sizeof tb);
  text.GetValue(tb);
  // Size 5 writes six bytes: three letters, two zeros and the terminator. The seventh still holds
  // its mark.
  EXPECT_EQ(std::string(tb, 7), std::string("abc\0\0\0#", 7));
  // A size raised after the value does not read past the value.
  text.PutSize(7);
  std::memset(tb, '#', sizeof tb);
  text.GetValue(tb);
  // The value buffer holds four bytes, so the copy is filled with zeros up to 7 and the terminator
  // makes it 8. The explicit length makes the comparison include the zeros.
  EXPECT_EQ(std::string(tb, 8), std::string("abc\0\0\0\0\0", 8));

  // A declared size far beyond the value takes no room of its own.
  CDParameter huge("h", qgVarChar, qgParamInput, 0xFFFFFFF0ul, "ab");
  EXPECT_STREQ(huge.GetValue(), "ab");
  // The size stays as declared even though the buffer is only as long as the value and its end.
  EXPECT_EQ(huge.GetSize(), 0xFFFFFFF0ul);

  // The stored value keeps its 29 characters because the size is 40; the cut to 23 happens in
  // GetValue.
  CDParameter date("d", qgDate, qgParamInput, 40, "2024/01/02 03:04:05.123456789");
  // Exactly 23 characters and the terminator.
  char db[24];
  date.GetValue(db);
  EXPECT_STREQ(db, "2024/01/02 03:04:05.123");  // at most 23 characters

  // Without a value nothing is copied and the size is 0.
  CDParameter empty("e", qgVarChar, qgParamOutput, 30, nullptr);
  // The declared 30 is lost because there is no value.
  EXPECT_EQ(empty.GetSize(), 0u);
  EXPECT_EQ(empty.GetValue(), nullptr);
  EXPECT_EQ(empty.GetValue(buf), std::uint32_t(QZ_DB_NO_FIELD_VALUE));
  // The buffer still holds the bytes of the earlier copy, which shows that the failed call wrote
  // nothing.
  EXPECT_EQ(std::string(buf, 4), "Q###");

  // A value of no type held: the text rule leaves the parameter as it was.
  CDParameter other("o", qgBoolean, qgParamInput, 3, nullptr);
  // Set again after construction, since the null value had made it 0.
  other.PutSize(3);
  other.PutValue("1");
  EXPECT_EQ(other.GetValue(), nullptr);
  EXPECT_EQ(other.GetSize(), 3u);
}

TEST(CommandParameter, ParametersAreKeptByIndexAndOwned) {
  CDCommand cmd;
  EXPECT_EQ(cmd.GetCommandType(), qgCmdUnspecified);
  EXPECT_EQ(cmd.Parameters->GetParamCount(), 0u);
  std::int32_t v = 1;
  CDParameter* a = cmd.CreateParameter("A", qgInteger, qgParamInput, 0, &v);
  CDParameter* b = cmd.CreateParameter("B", qgVarChar, qgParamOutput, 20, nullptr);
  cmd.Parameters->Append(a);
  // A null is dropped and takes up no index, so b is found at 1.
  cmd.Parameters->Append(nullptr);
  cmd.Parameters->Append(b);
  EXPECT_EQ(cmd.Parameters->GetParamCount(), 2u);
  EXPECT_EQ(cmd.Parameters->GetItemByIndex(0), a);
  EXPECT_EQ(cmd.Parameters->GetItemByIndex(1), b);
  EXPECT_EQ(cmd.Parameters->GetItemByIndex(2), nullptr);
  // A command whose type was never set runs nothing, connected or not.
  ULONG n = 5;
  EXPECT_EQ(cmd.Execute(&n, nullptr), 0u);
  cmd.PutCommandType(qgCmdTable);
  EXPECT_EQ(cmd.Execute(&n, nullptr), 0u);
  cmd.PutCommandType(qgCmdStoredProc);
  // With a type that runs something, the missing connection is now reported.
  EXPECT_EQ(cmd.Execute(&n, nullptr), std::uint32_t(QZ_DB_NO_SESSION));
  // An unconnected connection refuses the call without sending.
  CDConnection c;
  cmd.PutRefActiveConnection(&c);
  // The code is the same but comes from further on: Execute finds a connection, and ExecuteProc
  // refuses because that has no session.
  EXPECT_EQ(cmd.Execute(&n, nullptr), std::uint32_t(QZ_DB_NO_SESSION));
}

// ---- command files ------------------------------------------------------

class CommandFile : public ::testing::Test {
 protected:
  // Saves to one fixed name, so each call replaces the file of the one before.
  std::string Save(CDCommand& cmd) {
    std::string path = dir_.file("cmd.sp");
    EXPECT_EQ(cmd.SaveSPHeaderInfoAndData(path.c_str()), 0u);
    return qztest::ReadFile(path);
  }
  // Uses another name than Save and returns the path, so a saved text can be passed straight on
  // for loading.
  std::string Write(const std::string& bytes) {
    std::string path = dir_.file("in.sp");
    qztest::WriteFile(path, bytes);
    return path;
  }
  qztest::TempDir dir_;
};

TEST_F(CommandFile, GoldenBytesAndLoadingIntoAnEmptyCommand) {
  CDCommand cmd;
  cmd.PutCommandText("qz_proc");
  std::int32_t seven = 7;
  cmd.Parameters->Append(cmd.CreateParameter("NID", qgInteger, qgParamInput, 0, &seven));
  // The declared 30 does not reach the file: without a value the size is 0, as the expected record
  // shows.
  cmd.Parameters->Append(cmd.CreateParameter("SNAME", qgVarChar, qgParamOutput, 30, nullptr));
  // An empty name is written as length 0 and comes back as null from GetName.
  cmd.Parameters->Append(cmd.CreateParameter("", qgChar, qgParamInputOutput, 3, "xy"));
  // Command text first, then the count 3, then the records. In NID's record the three numbers are
  // type 3, direction 1 and size 0x0a = 10, followed by a value length of 1 and "7".
  const std::string expected = H("00 00 00 07") + "qz_proc" + H("00 00 00 03")
                               // NID: integer, input, size 10, value "7"
                               + H("00 00 00 03") + "NID" + H("00 00 00 03 00 00 00 01 00 00 00 0a") +
                               H("00 00 00 01") + "7"
                               // SNAME: varchar, output, size 0, no value
                               + H("00 00 00 05") + "SNAME" + H("00 00 00 c8 00 00 00 02 00 00 00 00") +
                               H("00 00 00 00")
                               // no name: char, input/output, size 3, value "xy"
                               + H("00 00 00 00") + H("00 00 00 81 00 00 00 03 00 00 00 03") +
                               H("00 00 00 02") + "xy";
  EXPECT_EQ(Save(cmd), expected);

  CDCommand loaded;
  ASSERT_EQ(loaded.OpenSPData(Write(expected).c_str()), 0u);
  EXPECT_STREQ(loaded.GetCommandText(), "qz_proc");
  ASSERT_EQ(loaded.Parameters->GetParamCount(), 3u);
  CDParameter* p0 = loaded.Parameters->GetItemByIndex(0);
  std::int32_t v = 0;
  EXPECT_EQ(p0->GetValue(&v), 0u);  // the value text is parsed, not taken as bytes
  EXPECT_EQ(v, 7);
  EXPECT_STREQ(p0->GetName(), "NID");
  EXPECT_EQ(p0->GetDirection(), qgParamInput);
  CDParameter* p1 = loaded.Parameters->GetItemByIndex(1);
  EXPECT_EQ(p1->GetType(), qgVarChar);
  EXPECT_EQ(p1->GetDirection(), qgParamOutput);
  EXPECT_EQ(p1->GetValue(), nullptr);
  CDParameter* p2 = loaded.Parameters->GetItemByIndex(2);
  EXPECT_EQ(p2->GetName(), nullptr);
  EXPECT_STREQ(p2->GetValue(), "xy");
  // The file says 3, but a loaded value sets the size to its own length, here that of "xy".
  EXPECT_EQ(p2->GetSize(), 2u);
  // Saved again it gives the same bytes but for the size taken from the value.
  std::string again = Save(loaded);
  // Only the lengths are compared: the size field of the last record now holds 2 instead of 3,
  // which changes a byte but not the file's length.
  EXPECT_EQ(again.size(), expected.size());

  CDCommand bare;
  bare.PutCommandText("select 1");
  // A command without parameters is its text and a count of zero.
  EXPECT_EQ(Save(bare), H("00 00 00 08") + "select 1" + H("00 00 00 00"));
  CDCommand back;
  ASSERT_EQ(back.OpenSPData(Write(Save(bare)).c_str()), 0u);
  EXPECT_STREQ(back.GetCommandText(), "select 1");
  EXPECT_EQ(back.Parameters->GetParamCount(), 0u);
}

// The list is already filled here, so the file supplies values by position and creates no
// parameters.
TEST_F(CommandFile, LoadingIntoACommandWithParametersChangesOnlyOutputs) {
  CDCommand cmd;
  std::int32_t one = 1;
  cmd.Parameters->Append(cmd.CreateParameter("A", qgInteger, qgParamInput, 0, &one));
  cmd.Parameters->Append(cmd.CreateParameter("B", qgInteger, qgParamOutput, 0, &one));
  cmd.Parameters->Append(cmd.CreateParameter("C", qgVarChar, qgParamInputOutput, 8, "old"));
  // The record for A offers 55, but A is an input and must keep its 1. B and C take 66 and "new".
  std::string file = H("00 00 00 01") + "p" + H("00 00 00 03") +
                     H("00 00 00 01") + "A" + H("00 00 00 03 00 00 00 01 00 00 00 0a 00 00 00 02") + "55" +
                     H("00 00 00 01") + "B" + H("00 00 00 03 00 00 00 02 00 00 00 0a 00 00 00 02") + "66" +
                     H("00 00 00 01") + "C" + H("00 00 00 c8 00 00 00 03 00 00 00 08 00 00 00 03") + "new";
  ASSERT_EQ(cmd.OpenSPData(Write(file).c_str()), 0u);
  EXPECT_STREQ(cmd.GetCommandText(), "p");
  std::int32_t v = 0;
  cmd.Parameters->GetItemByIndex(0)->GetValue(&v);
  // Still the value given at the start, not the 55 of the file.
  EXPECT_EQ(v, 1);
  cmd.Parameters->GetItemByIndex(1)->GetValue(&v);
  EXPECT_EQ(v, 66);
  EXPECT_STREQ(cmd.Parameters->GetItemByIndex(2)->GetValue(), "new");
}

TEST_F(CommandFile, ShortMissingAndOversizedFiles) {
  // The cases fail at different reads: in the text, at the count, at the second of two counted
  // records, inside a value that promises five bytes and has one, and at a length of 0x400 = 1024.
  // The last file does contain its 1024 bytes, so it is the limit of 1020 that refuses it.
  struct {
    const char* what;
    std::string bytes;
  } shortFiles[] = {
      {"empty", ""},
      {"text cut", H("00 00 00 09") + "abc"},
      {"no count", H("00 00 00 01") + "a"},
      {"fewer records than counted", H("00 00 00 01") + "a" + H("00 00 00 02") + H("00 00 00 00") +
                                         H("00 00 00 03 00 00 00 01 00 00 00 0a 00 00 00 01") + "1"},
      {"value cut", H("00 00 00 01") + "a" + H("00 00 00 01") + H("00 00 00 00") +
                        H("00 00 00 03 00 00 00 01 00 00 00 0a 00 00 00 05") + "1"},
      {"length beyond the limit", H("00 00 04 00") + std::string(1024, 'x') + H("00 00 00 00")},
  };
  for (auto& c : shortFiles) {
    SCOPED_TRACE(c.what);
    // A new command for each case, so nothing loaded by one file affects the next.
    CDCommand cmd;
    EXPECT_EQ(cmd.OpenSPData(Write(c.bytes).c_str()), std::uint32_t(QZ_CANNOT_READ_FILE));
  }
  CDCommand cmd;
  EXPECT_EQ(cmd.OpenSPData(dir_.file("absent").c_str()), std::uint32_t(QZ_CANNOT_OPEN_FILE));
  // The directories above the name do not exist, so the file cannot be created.
  EXPECT_EQ(cmd.SaveSPHeaderInfoAndData(dir_.file("no/such/dir").c_str()),
            std::uint32_t(QZ_CANNOT_CREATE_FILE));
  // Texts longer than the format holds are refused, not cut.
  cmd.PutCommandText(std::string(1021, 'x').c_str());
  EXPECT_EQ(cmd.SaveSPHeaderInfoAndData(dir_.file("long").c_str()),
            std::uint32_t(QZ_INVALID_VALUE));
  // 1020 is the longest text accepted, one less than the text just refused.
  cmd.PutCommandText(std::string(1020, 'x').c_str());
  EXPECT_EQ(cmd.SaveSPHeaderInfoAndData(dir_.file("long").c_str()), 0u);
}

TEST_F(CommandFile, SaveSPDataNamesANewTemporaryFile) {
  qztest::WriteFile(dir_.file("server.ini"),
                    "[SERVER]\nTEMP=" + dir_.file("tmp") + "\n");
  // The body changes an environment variable of its process, so it is run in a child to keep the
  // change from later tests.
  int rc = qztest::RunInChild([&] {
    setenv("CORVANE", dir_.path().c_str(), 1);
    CDCommand cmd;
    cmd.PutCommandText("p");
    char name[512] = {0};
    ASSERT_EQ(cmd.SaveSPData(name), 0u);
    // Only the part after the last slash is compared, since the prefix belongs to the file name
    // and not to the directory.
    std::string base = std::string(name).substr(std::string(name).rfind('/') + 1);
    // rfind with position 0 can match at the start alone, so 0 means the name begins with the
    // prefix.
    EXPECT_EQ(base.rfind("_qzdbosp", 0), 0u) << name;
    EXPECT_EQ(qztest::ReadFile(name), H("00 00 00 01") + "p" + H("00 00 00 00"));
    unlink(name);
  });
  EXPECT_EQ(rc, 0);
}

// ---- 85105 against a scripted adapter -------------------------------------

// The scripted adapter on a loopback port for one channel: the mount gets
// session index 6, the first message after it (the call) the scripted reply,
// everything else return block 0.
class ProcAdapter : public qztest::ScriptedAdapter {
 public:
  explicit ProcAdapter(std::string reply) : ScriptedAdapter(Sessions()) {
    Push(std::move(reply));
    UseAsDefault();
  }
  // The 85105 request as it came, whole.
  std::string Request() {
    // Picks the call out from the other messages of the session. If it never came the result is
    // empty and the comparison fails.
    for (const qztest::AdapterMessage& m : Messages()) {
      if (m.code == RDB_EXEC_STORED_PROCEDURE) return m.bytes;
    }
    return {};
  }

 private:
  // Static because it is called for the base class constructor's argument, before this object is
  // built.
  static Options Sessions() {
    Options o;
    // The index returns in the request frame as 06 00 00 00.
    o.sessions = {6};
    return o;
  }
};

class ProcCall : public ::testing::Test {
 protected:
  qztest::TempDir dir_;
  // Declared after dir_ because members are built in that order and this one reads the directory's
  // path.
  qztest::ScopedEnv programDir_{"CORVANE", dir_.path()};
};

TEST_F(ProcCall, RequestAndReplyBytes) {
  CDCommand cmd;
  cmd.PutCommandText("qz_test_all_types");
  cmd.PutCommandType(qgCmdStoredProc);
  // The zeros give the number outputs a value and so a size: 10 for the integer, 5 for the
  // smallint and 8 for the numeric's "0.000000". Outputs without a value, such as DOUT, ask for
  // 2000.
  std::int32_t id = 7, zero = 0;
  std::int16_t flag = -1, szero = 0;
  double amount = 0;
  cmd.Parameters->Append(cmd.CreateParameter("NID", qgInteger, qgParamInput, 0, &id));
  cmd.Parameters->Append(cmd.CreateParameter("SNAME", qgVarChar, qgParamInputOutput, 6, "ab'c"));
  cmd.Parameters->Append(cmd.CreateParameter("NFLAG", qgSmallInt, qgParamInput, 0, &flag));
  cmd.Parameters->Append(cmd.CreateParameter("NOUT", qgInteger, qgParamOutput, 0, &zero));
  cmd.Parameters->Append(cmd.CreateParameter("SOUT", qgSmallInt, qgParamOutput, 0, &szero));
  cmd.Parameters->Append(cmd.CreateParameter("DOUT", qgDate, qgParamOutput, 0, nullptr));
  // Four blanks serve as a value, which keeps the declared size of 4.
  cmd.Parameters->Append(cmd.CreateParameter("COUT", qgChar, qgParamOutput, 4, "    "));
  cmd.Parameters->Append(cmd.CreateParameter("VNULL", qgVarChar, qgParamOutput, 0, nullptr));
  cmd.Parameters->Append(cmd.CreateParameter("MOUT", qgNumeric, qgParamOutput, 0, &amount));

  // The frame is the code and the session index, followed by the 80-byte name field and the count
  // 9. Input and input/output entries carry a value; the outputs end after their size.
  const std::string request =
      "85105" + H("06 00 00 00") + F("qz_test_all_types", 80) + H("09 00 00 00")  //
      + F("NID", 30) + H("01 00 00 00 03 00 00 00 0a 00 00 00") + "7" + Z(9)        //
      + F("SNAME", 30) + H("03 00 00 00 c8 00 00 00 06 00 00 00") + "ab'c" + Z(2)   //
      + F("NFLAG", 30) + H("01 00 00 00 02 00 00 00 05 00 00 00") + "-1" + Z(3)     //
      + F("NOUT", 30) + H("02 00 00 00 03 00 00 00 0a 00 00 00")                   //
      + F("SOUT", 30) + H("02 00 00 00 02 00 00 00 05 00 00 00")                   //
      + F("DOUT", 30) + H("02 00 00 00 07 00 00 00 d0 07 00 00")                   //
      + F("COUT", 30) + H("02 00 00 00 81 00 00 00 04 00 00 00")                   //
      + F("VNULL", 30) + H("02 00 00 00 c8 00 00 00 d0 07 00 00")                  //
      + F("MOUT", 30) + H("02 00 00 00 83 00 00 00 08 00 00 00");
  // After the return block come the values of the outputs and of the input/output parameter, in
  // list order; the plain inputs have none. Texts have a length in front, where ff ff ff ff stands
  // for NULL, and integers come bare: d2 04 is 0x04d2 = 1234.
  const std::string reply = H("00 00 00 00")                              // return block 0
                            + H("06 00 00 00") + "xyz'zz"                 // SNAME
                            + H("d2 04 00 00")                            // NOUT 1234
                            + H("fe ff")                                  // SOUT -2
                            + H("13 00 00 00") + "2024/02/29 23:59:58"    // DOUT
                            + H("02 00 00 00") + "ok"                     // COUT
                            + H("ff ff ff ff")                            // VNULL
                            + H("07 00 00 00") + "-3.2500";               // MOUT
  // Set up before the session is opened, because the connection reaches it as the default adapter.
  ProcAdapter adapter(reply);
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  cmd.PutRefActiveConnection(&c);
  ULONG affected = 0;
  ASSERT_EQ(cmd.Execute(&affected, nullptr), 0u);
  EXPECT_EQ(c.CloseSession(), 0u);
  // The recorded messages are read after the session is closed and the adapter has finished.
  adapter.Join();
  EXPECT_EQ(adapter.Request(), request);

  CDParameters& p = *cmd.Parameters;
  EXPECT_STREQ(p.GetItemByIndex(1)->GetValue(), "xyz'zz");
  std::int32_t n = 0;
  p.GetItemByIndex(3)->GetValue(&n);
  EXPECT_EQ(n, 1234);
  std::int16_t s = 0;
  p.GetItemByIndex(4)->GetValue(&s);
  EXPECT_EQ(s, -2);
  char date[24];
  p.GetItemByIndex(5)->GetValue(date);
  EXPECT_STREQ(date, "2024/02/29 23:59:58");
  EXPECT_EQ(p.GetItemByIndex(5)->GetSize(), 19u);
  EXPECT_STREQ(p.GetItemByIndex(6)->GetValue(), "ok");
  // The reply was shorter than the four characters asked for, and the size follows the value.
  EXPECT_EQ(p.GetItemByIndex(6)->GetSize(), 2u);
  EXPECT_EQ(p.GetItemByIndex(7)->GetValue(), nullptr);  // NULL: no value, size 0
  EXPECT_EQ(p.GetItemByIndex(7)->GetSize(), 0u);
  // The digits arrive as sent; going through the double and "%f" would have made it "-3.250000".
  EXPECT_STREQ(p.GetItemByIndex(8)->GetValue(), "-3.2500");  // numeric text kept
  double m = 0;
  p.GetItemByIndex(8)->GetValue(&m);
  EXPECT_EQ(m, -3.25);
  // Input parameters are untouched.
  EXPECT_STREQ(p.GetItemByIndex(0)->GetValue(), "7");
}

TEST_F(ProcCall, AnAdapterErrorEndsTheCallWithItsCodeAndText) {
  // The connection is called directly with a list of its own, without a command.
  CDParameters params;
  std::int32_t zero = 0;
  params.Append(new CDParameter("NOUT", qgInteger, qgParamOutput, 0, &zero));
  const std::string request =
      "85105" + H("06 00 00 00") + F("qz_missing", 80) + H("01 00 00 00") + F("NOUT", 30) +
      H("02 00 00 00 03 00 00 00 0a 00 00 00");
  // The reply is the return block alone: after an error no output values follow, and none are
  // read.
  ProcAdapter adapter(EncodeReturnBlock(QZ_DB_NO_SUCH_PROCEDURE, "no such procedure"));
  CDConnection c;
  ASSERT_EQ(c.OpenSession(nullptr), 0u);
  EXPECT_EQ(c.ExecuteProc("qz_missing", &params), QZ_DB_NO_SUCH_PROCEDURE);
  EXPECT_STREQ(c.GetErrorMsg(), "no such procedure");
  // Starts at -5 so that a GetValue that copied nothing would be noticed. The 0 expected is the
  // value stored before the call, which the error leaves in place.
  std::int32_t v = -5;
  params.GetItemByIndex(0)->GetValue(&v);
  EXPECT_EQ(v, 0);
  // An error reported by the adapter does not break the channel, so the session still closes
  // normally.
  EXPECT_EQ(c.CloseSession(), 0u);
  adapter.Join();
  EXPECT_EQ(adapter.Request(), request);
}

}  // namespace
