// Custom-attribute templates on a real qzserd, the real adapter and
// PostgreSQL, driven over TCP (cases of the folder service's system test
// program): the template update 55856 as a table of requests (new
// templates with their folders and a child pointing at its parent's new id,
// new versions copied by sp_copy_md, deletes, refused check-outs, duplicate
// item names, a name taken under one parent), the stored item and
// definition data files, the propagation of item changes into the
// definitions of two process definitions, the copy 55862, the reads 55858,
// 55860, 55861, 55864, 55865 and the user custom-attribute commands
// 55848-55854. No received or result file stays behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime/file_type.h"
#include "common/runtime/qzerror.h"
#include "db_rows_lock.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "support/qztest.h"
#include "support/serd_command_call.h"
#include "support/server_b_fixture.h"

namespace {

namespace fs = std::filesystem;
using serdtest::Item;
using serdtest::T;
Item U(std::uint32_t v) { return serdtest::N(v); }
std::string D(unsigned long v) { return std::to_string(v); }

const serdtest::MemberNames& N() {
  static const serdtest::MemberNames n = serdtest::MakeMemberNames('M');
  return n;
}
// Ids of this process: templates and definitions (mdtmplt's key is the
// template id alone, shared by every program on the one database).
std::uint32_t Base() { return 1000000u + static_cast<std::uint32_t>(getpid() % 100000) * 100u; }
std::uint32_t TP() { return Base() + 1; }  // the parent template, folder 3000
std::uint32_t T1() { return Base() + 2; }  // its child, folder 3001 (checked out by Ann)
std::uint32_t D1() { return Base() + 1; }  // two process definitions using T1
std::uint32_t D2() { return Base() + 2; }

using MDReply = serdtcp::CommandReply;
MDReply CallMD(std::uint32_t port, std::uint32_t code, const serdtcp::Caller& who, const std::vector<Item>& items,
               const std::string& scratch, const std::vector<std::string>& uploads = {}) {
  return serdtcp::CallCommand(port, code, who, items, scratch, uploads, "CY");
}

// The rows of a record-set file's bytes (RAW or XML): the columns of each
// row joined by '/', rows joined by ' '.
std::string FileRows(const std::string& bytes, const std::string& scratch, const std::vector<const char*>& cols) {
  return serdtcp::RecordRows(bytes, scratch, cols);
}

std::string Key(const char* name, const std::string& value) {
  return std::string("<KEY NAME=\"") + name + "\" OPERATOR=\"E\" VALUE=\"" + value + "\"/>";
}
std::string Filter(const std::string& record, const std::string& keys) {
  return "<FILTER RECORD=\"" + record + "\">" + keys + "</FILTER>";
}

class CustAttrTest : public SerdCmdTest {
 protected:
  std::string ServerID() const override { return N().svr; }

  void DeleteRows() override {
    const std::string s = "'" + N().svr + "'";
    Exec("delete from enumdata where mdtmpltid in (select mdtmpltid from mdtmplt where svrid = " + s + ")");
    Exec("delete from parentmdtmplt where mdtmpltid in (select mdtmpltid from mdtmplt where svrid = " + s +
         ") or parentmdtmpltid in (select mdtmpltid from mdtmplt where svrid = " + s + ")");
    serdtcp::DeleteServerRows(conn_, N().svr,
                              {"mditem", "mdtmplt", "mdatadef", "procdef", "checkout", "fldrlist", "fldrmemberlist",
                               "fldrmanagerlist", "id"});
    serdtcp::DeleteMembers(conn_, {N().ann, N().bob});
  }

  // Ann may make templates (folder 134) and items of folder 3001 and holds
  // the check-out of 3001; Bob holds nothing. T1 (items 1 "Colour" and 2
  // "Manual" for objects "A"/"X", 3 "Due" for "T"; two enumeration rows of
  // item 1) has the parent TP. D1 and D2 use T1 for objects of every kind.
  void Fixture() override {
    const auto& n = N();
    const std::string s = "'" + n.svr + "'";
    serdtcp::PutMember(conn_, n.svr, n.ann, "Ann", n.annKey);
    serdtcp::PutMember(conn_, n.svr, n.bob, "Bob", n.bobKey);
    Rows();
    // This process reads the XML replies with the object catalogue too.
    const std::string catalogue = AdapterEnv::ProgramDir() + "/dat/properties.dat";
    if (!fs::exists(catalogue)) qztest::WriteFile(catalogue, qztest::ReadFile(qztest::BinDir() + "/dat/properties.dat"));
  }

  // The template rows, checked out folder and definitions the cases start
  // from (written again between the cases of a table).
  void Rows() {
    const auto& n = N();
    const std::string s = "'" + n.svr + "'";
    const std::string tp = D(TP()), t1 = D(T1());
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name) values (" + s +
         ", 134, 'M', 'N', 0, 'templates'), (" + s + ", 3000, 'M', 'N', 134, 'tp'), (" + s +
         ", 3001, 'M', 'N', 134, 't1')");
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", 134, '" + n.ann +
         "', 'U', " + D(AUTHID_FULL_ACCESS) + "), (" + s + ", 3001, '" + n.ann + "', 'U', " +
         D(AUTHID_FULL_ACCESS) + ")");
    Exec("insert into checkout (svrid, type, nodeid, memberid, membername, dtime) values (" + s + ", 'F', '3001', '" +
         n.ann + "', 'Ann', '2024/05/01 10:00:00')");
    Exec("insert into id (svrid, keystr, lastid) values (" + s + ", 'MDTmpltID', " + D(Base() + 10) + ")");
    Exec("insert into mdtmplt (mdtmpltid, orgmdtmpltid, ver, name, isfinal, fldrsvrid, fldrid, svrid, "
         "parentmdtmpltid, mdtmpltver) values (" + tp + ", " + tp + ", 1, 'Parent', 'T', " + s + ", 3000, " + s +
         ", 0, 1), (" + t1 + ", " + t1 + ", 1, 'Form', 'T', " + s + ", 3001, " + s + ", " + tp + ", 1)");
    Exec("insert into parentmdtmplt (parentmdtmpltid, mdtmpltid) values (" + tp + ", " + t1 + ")");
    Exec("insert into mditem (mdtmpltid, mditemseq, name, valuetype, svrid, orgmdtmpltid, objtype, objsubtype) values "
         "(" + t1 + ", 1, 'Colour', 'T', " + s + ", " + t1 + ", 'A', 'X'), (" + t1 + ", 2, 'Manual', 'F', " + s +
         ", " + t1 + ", 'A', 'X'), (" + t1 + ", 3, 'Due', 'T', " + s + ", " + t1 + ", 'T', null), (" + tp +
         ", 1, 'Owner', 'T', " + s + ", " + tp + ", 'A', 'X')");
    Exec("insert into enumdata (mdtmpltid, mditemseq, enumdataseq, value, dispvalue, orgmdtmpltid) values (" + t1 +
         ", 1, 1, 'red', 'Red', " + t1 + "), (" + t1 + ", 1, 2, 'blue', 'Blue', " + t1 + ")");
    auto def = [&](std::uint32_t d, int seq, int obj, const char* type, const char* sub, const char* name,
                   std::uint32_t origin, int item, const char* value) {
      Exec("insert into mdatadef (svrid, procdefid, mdatadefseq, objtype, objsubtype, valuetype, objseq, "
           "orgmdtmpltid, mditemseq, name, value) values (" + s + ", " + D(d) + ", " + D(seq) + ", '" + type + "', " +
           (sub[0] != '\0' ? "'" + std::string(sub) + "'" : std::string("null")) + ", 'T', " + D(obj) + ", " +
           D(origin) + ", " + D(item) + ", '" + name + "', '" + value + "')");
    };
    def(D1(), 1, 1, "A", "X", "Colour", T1(), 1, "v1");
    def(D1(), 2, 2, "A", "X", "Colour", T1(), 1, "v2");
    def(D1(), 3, 0, "A", "P", "Proc", T1(), 4, "p");
    def(D1(), 4, 5, "T", "", "Due", T1(), 3, "d");
    def(D1(), 5, 0, "D", "", "Def", T1(), 5, "x");
    def(D1(), 9, 7, "A", "X", "Own", 0, 0, "o");
    def(D2(), 1, 1, "A", "X", "Colour", T1(), 1, "w");
    def(D2(), 2, 3, "T", "", "Due", T1(), 3, "e");
    Exec("insert into procdef (svrid, procdefid, name) values (" + s + ", " + D(D1()) + ", 'd1'), (" + s + ", " +
         D(D2()) + ", 'd2')");
  }

  // Back to the rows the cases start from (the server keeps running).
  void Reset() {
    DeleteRows();
    serdtcp::PutMember(conn_, N().svr, N().ann, "Ann", N().annKey);
    serdtcp::PutMember(conn_, N().svr, N().bob, "Bob", N().bobKey);
    Rows();
  }

  serdtcp::Caller Ann() const { return {N().ann, N().annKey}; }
  serdtcp::Caller Bob() const { return {N().bob, N().bobKey}; }

  // Record-set files of the update (empty: not sent).
  struct Sets {
    std::vector<std::vector<std::string>> tmplts, items, enums;
    std::vector<std::string> data;  // the bytes of the item data files
    std::vector<std::vector<std::string>> managers;
  };
  MDReply Update(const Sets& sets, const serdtcp::Caller& who) {
    std::vector<std::string> uploads;
    if (!sets.tmplts.empty()) uploads.push_back(RowsFile("mdtmplt", sets.tmplts));
    if (!sets.items.empty()) {
      uploads.push_back(RowsFile("select i.*, cast('' as char(1)) as existdatafile from mditem i where 1 = 0", "mditem",
                                 sets.items));
    }
    if (!sets.enums.empty()) uploads.push_back(RowsFile("enumdata", sets.enums));
    if (!sets.managers.empty()) uploads.push_back(RowsFile("fldrmanagerlist", sets.managers));
    for (std::size_t i = 0; i < sets.data.size(); ++i) {
      const std::string path = dir_.file("data" + D(files_++));
      qztest::WriteFile(path, sets.data[i]);
      uploads.push_back(path);
    }
    const std::vector<Item> items = {T(N().svr), U(sets.tmplts.empty() ? 0 : 1), U(sets.items.empty() ? 0 : 1),
                                     U(sets.enums.empty() ? 0 : 1), U(sets.managers.empty() ? 0 : 1),
                                     U(static_cast<std::uint32_t>(sets.data.size()))};
    return CallMD(port_, 55856, who, items, dir_.path(), uploads);
  }

  // Template versions: "id-B:origin-B:version:final:parent-B:name" of the
  // server's rows by id (ids beyond the fixture's as "new<k>" in order).
  std::string Templates() {
    const std::string b = D(Base());
    return One("select coalesce(string_agg((mdtmpltid - " + b + ") || ':' || (orgmdtmpltid - " + b + ") || ':' || "
               "mdtmpltver || ':' || isfinal || ':' || case when parentmdtmpltid = 0 then 0 else parentmdtmpltid - " +
               b + " end || ':' || name, ' ' order by mdtmpltid), '') from mdtmplt where svrid = '" + N().svr + "'");
  }
  // Items: "version-B.seq:name:valuetype:origin-B".
  std::string Items() {
    const std::string b = D(Base());
    return One("select coalesce(string_agg((mdtmpltid - " + b + ") || '.' || mditemseq || ':' || name || ':' || "
               "valuetype || ':' || (orgmdtmpltid - " + b + "), ' ' order by mdtmpltid, mditemseq), '') from mditem "
               "where svrid = '" + N().svr + "'");
  }
  std::string Enums() {
    const std::string b = D(Base());
    return One("select coalesce(string_agg((e.mdtmpltid - " + b + ") || '.' || e.mditemseq || '.' || e.enumdataseq || "
               "':' || e.value, ' ' order by e.mdtmpltid, e.mditemseq, e.enumdataseq), '') from enumdata e join "
               "mdtmplt t on t.mdtmpltid = e.mdtmpltid where t.svrid = '" + N().svr + "'");
  }
  // Definitions: "def.seq:objseq:type:name:valuetype:tie:value", the tie
  // "T1.<item>" or "local".
  std::string Defs() {
    const std::string b = D(Base());
    return One("select coalesce(string_agg((procdefid - " + b + ") || '.' || mdatadefseq || ':' || objseq || ':' || "
               "objtype || coalesce(objsubtype, '') || ':' || name || ':' || valuetype || ':' || case when "
               "orgmdtmpltid = 0 then 'local' else (orgmdtmpltid - " + b + ") || '.' || mditemseq end || ':' || "
               "coalesce(value, ''), ' ' order by procdefid, mdatadefseq), '') from mdatadef where svrid = '" +
               N().svr + "'");
  }
  std::string Folders() {
    return One("select coalesce(string_agg(type || ':' || parentfldrid || ':' || name, ' ' order by fldrid), '') from "
               "fldrlist where svrid = '" + N().svr + "' and fldrid not in (134, 3000, 3001)");
  }
  std::string Everything() {
    return Templates() + "|" + Items() + "|" + Enums() + "|" + Defs() + "|" + Folders() + "|" +
           One("select count(*) from fldrmanagerlist where svrid = '" + N().svr + "'");
  }

  std::string ItemFile(std::uint32_t version, std::uint32_t seq) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eMDItem_DataFile, N().svr.c_str(), version, seq, path);
    return path;
  }
  std::string DefFile(std::uint32_t def, std::uint32_t seq) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(eMDataDef_DataFile, N().svr.c_str(), def, seq, path);
    return path;
  }
  // Removes the stored files of the server's templates and definitions.
  void DropStoredFiles() {
    for (const char* kind : {"mditem", "mdatadef"}) {
      const std::string dir = home_ + "/" + kind + "/" + N().svr.substr(0, 7) + "/" + N().svr.substr(7);
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
  void TearDown() override {
    if (!IsSkipped()) {
      DropStoredFiles();
      EXPECT_EQ(TempFiles(), std::vector<std::string>{});
    }
    SerdCmdTest::TearDown();
  }

  // Template row columns of the requests.
  std::vector<std::string> T1Row() const {
    return {"mdtmpltid", D(T1()), "orgmdtmpltid", D(T1()), "svrid", N().svr, "fldrid", "3001", "parentmdtmpltid",
            D(TP()), "isfinal", "T", "name", "Form"};
  }
};

std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// 55856 as a table of requests: the rows written, the version ids and the
// reply; every refusal writes nothing.
TEST_F(CustAttrTest, UpdatesAsATableOfRequests) {
  const auto& n = N();
  const std::string t1 = D(T1()), tp = D(TP());
  const std::string base = Everything();
  // New ids come from the counter: Base()+11, +12, ... ("11", "12" below).
  struct Case {
    const char* what;
    Sets sets;
    serdtcp::Caller who;
    int ack;
    // The rows of the server afterwards ("" : unchanged) and the reply's
    // template rows.
    std::function<void(const MDReply&)> check;
  };
  auto item = [&](const std::string& version, int seq, const char* name, const char* type, const char* sub,
                  const char* value) {
    std::vector<std::string> r = {"mdtmpltid", version, "orgmdtmpltid", version, "mditemseq", D(seq), "name", name,
                                  "valuetype", value, "svrid", n.svr, "objtype", type};
    if (sub[0] != '\0') r = Cat(r, {"objsubtype", sub});
    return r;
  };
  std::vector<Case> cases;
  cases.push_back({"no files", {}, Ann(), 0, [&](const MDReply& r) {
                     EXPECT_EQ(Everything(), base);
                     ASSERT_EQ(r.files.size(), 1u);
                     EXPECT_NE(r.files[0].find("QZMDTemplates"), std::string::npos);
                     EXPECT_EQ(FileRows(r.files[0], dir_.path(), {"mdtmpltid"}), "");
                   }});
  // A template and its child added together: the child points at the
  // parent's new id, each has a folder of its own under 134, the child's
  // item the child's id.
  cases.push_back(
      {"template and child",
       {{{"+", "mdtmpltid", "90001", "orgmdtmpltid", "90001", "svrid", n.svr, "fldrid", "91001", "isfinal", "F",
          "parentmdtmpltid", "0", "name", "Top", "fldrsvrid", n.svr},
         {"+", "mdtmpltid", "90002", "orgmdtmpltid", "90002", "svrid", n.svr, "fldrid", "91002", "isfinal", "F",
          "parentmdtmpltid", "90001", "name", "Leaf", "fldrsvrid", n.svr}},
        {item("90002", 1, "Width", "T", "", "N")},
        {{"+", "mdtmpltid", "90002", "mditemseq", "1", "enumdataseq", "1", "orgmdtmpltid", "90002", "value", "wide"}},
        {},
        {{"+", "svrid", n.svr, "fldrid", "91002", "managerid", n.ann, "managertype", "U", "auth", "16"}}},
       Ann(), 0, [&](const MDReply& r) {
         const std::string b = D(Base());
         const std::string one = D(Base() + 11), two = D(Base() + 12);
         EXPECT_NE(Templates().find("11:11:1:T:0:Top 12:12:1:T:11:Leaf"), std::string::npos) << Templates();
         EXPECT_NE(Items().find("12.1:Width:N:12"), std::string::npos) << Items();
         // The manager row of the child's folder names its new folder.
         EXPECT_EQ(One("select count(*) from fldrmanagerlist m join fldrlist f on f.svrid = m.svrid and f.fldrid = "
                       "m.fldrid where m.svrid = '" + N().svr + "' and f.creatorid = '" + two + "' and m.managerid = '" +
                       N().ann + "'"),
                   "1");
         // The enumeration row of the new template takes its new id too.
         EXPECT_NE(Enums().find("12.1.1:wide"), std::string::npos) << Enums();
         EXPECT_EQ(One("select count(*) from parentmdtmplt where parentmdtmpltid = " + one + " and mdtmpltid = " + two),
                   "1");
         EXPECT_EQ(Folders(), "M:134:Extensible Custom Attribute Template M:134:Extensible Custom Attribute Template");
         EXPECT_EQ(One("select string_agg(creatorid || ':' || ispublic || inherittype || ver, ' ' order by fldrid) "
                         "from fldrlist where svrid = '" + N().svr + "' and fldrid not in (134, 3000, 3001)"),
                   one + ":TN1 " + two + ":TN1");
         ASSERT_EQ(r.files.size(), 1u);
         EXPECT_EQ(FileRows(r.files[0], dir_.path(), {"mdtmpltid", "parentmdtmpltid", "name"}),
                   one + "/0/Top " + two + "/" + one + "/Leaf");
       }});
  // An item added to T1 without its template row: a new version copied by
  // sp_copy_md (items, enumeration rows, the link to the parent), the item
  // in it; the reply is the new version's row read back.
  cases.push_back({"item of a used template",
                   {{}, {Cat({"+"}, item(t1, 7, "Size", "T", "X", "T"))}, {}},
                   Ann(), 0, [&](const MDReply& r) {
                     EXPECT_EQ(Templates(), "1:1:1:T:0:Parent 2:2:1:F:1:Form 11:2:2:T:1:Form");
                     EXPECT_EQ(Items(), "1.1:Owner:T:1 2.1:Colour:T:2 2.2:Manual:F:2 2.3:Due:T:2 11.1:Colour:T:2 "
                                          "11.2:Manual:F:2 11.3:Due:T:2 11.7:Size:T:2");
                     EXPECT_EQ(Enums(), "2.1.1:red 2.1.2:blue 11.1.1:red 11.1.2:blue");
                     EXPECT_EQ(One("select count(*) from parentmdtmplt where mdtmpltid = " + D(Base() + 11) +
                                     " and parentmdtmpltid = " + tp),
                               "1");
                     ASSERT_EQ(r.files.size(), 1u);
                     EXPECT_NE(r.files[0].find("QZMDTemplates"), std::string::npos);
                     EXPECT_EQ(FileRows(r.files[0], dir_.path(), {"mdtmpltid", "mdtmpltver", "isfinal"}),
                               D(Base() + 11) + "/2/T");
                   }});
  // An item and an enumeration row of one template: one new version.
  cases.push_back({"item and enumeration row",
                   {{},
                    {{"=", "mdtmpltid", t1, "mditemseq", "1", "orgmdtmpltid", t1, "=", "name", "Hue"}},
                    {{"=", "mdtmpltid", t1, "mditemseq", "1", "enumdataseq", "2", "orgmdtmpltid", t1, "=", "value",
                      "green"}}},
                   Ann(), 0, [&](const MDReply&) {
                     EXPECT_EQ(One("select count(*) from mdtmplt where orgmdtmpltid = " + t1), "2");
                     EXPECT_NE(Items().find("2.1:Colour:T:2"), std::string::npos);
                     EXPECT_NE(Items().find("11.1:Hue:T:2"), std::string::npos) << Items();
                     EXPECT_EQ(Enums(), "2.1.1:red 2.1.2:blue 11.1.1:red 11.1.2:green");
                   }});
  // An item deleted while another changes: the delete removes the row of
  // the new version; the old version keeps the item.
  cases.push_back({"delete beside a change",
                   {{},
                    {{"=", "mdtmpltid", t1, "mditemseq", "1", "orgmdtmpltid", t1, "=", "name", "Hue"},
                     {"-", "mdtmpltid", t1, "mditemseq", "2", "orgmdtmpltid", t1}},
                    {}},
                   Ann(), 0, [&](const MDReply&) {
                     EXPECT_EQ(Items(), "1.1:Owner:T:1 2.1:Colour:T:2 2.2:Manual:F:2 2.3:Due:T:2 11.1:Hue:T:2 "
                                          "11.3:Due:T:2");
                   }});
  // Only deletes: no new version, the rows go from the version they name.
  cases.push_back({"only deletes",
                   {{},
                    {{"-", "mdtmpltid", t1, "mditemseq", "3", "orgmdtmpltid", t1}},
                    {{"-", "mdtmpltid", t1, "mditemseq", "1", "enumdataseq", "1", "orgmdtmpltid", t1}}},
                   Ann(), 0, [&](const MDReply& r) {
                     EXPECT_EQ(Templates(), "1:1:1:T:0:Parent 2:2:1:T:1:Form");
                     EXPECT_EQ(Items(), "1.1:Owner:T:1 2.1:Colour:T:2 2.2:Manual:F:2");
                     EXPECT_EQ(Enums(), "2.1.2:blue");
                     ASSERT_EQ(r.files.size(), 1u);
                     EXPECT_EQ(FileRows(r.files[0], dir_.path(), {"mdtmpltid"}), "");
                   }});
  // A changed template row: a new version with the change, the old one
  // kept; its version number is never the client's.
  cases.push_back({"template change",
                   {{Cat(Cat({"="}, T1Row()), {"=", "dscpt", "changed", "mdtmpltver", "9"})}, {}, {}},
                   Ann(), 0, [&](const MDReply& r) {
                     EXPECT_EQ(Templates(), "1:1:1:T:0:Parent 2:2:1:F:1:Form 11:2:2:T:1:Form");
                     EXPECT_EQ(One("select dscpt from mdtmplt where mdtmpltid = " + D(Base() + 11)), "changed");
                     ASSERT_EQ(r.files.size(), 1u);
                     EXPECT_EQ(FileRows(r.files[0], dir_.path(), {"mdtmpltid", "dscpt"}), D(Base() + 11) + "/changed");
                   }});
  // Refusals: nothing written.
  const auto unchanged = [&](const MDReply&) { EXPECT_EQ(Everything(), base); };
  const std::vector<std::vector<std::string>> change = {Cat(Cat({"="}, T1Row()), {"=", "dscpt", "changed"})};
  cases.push_back({"change by a member without the check-out", {change, {}, {}}, Bob(),
                   static_cast<int>(QZ_NOT_CHECKOUT_USER), unchanged});
  cases.push_back({"change of a template whose folder nobody holds",
                   {{{"=", "mdtmpltid", tp, "orgmdtmpltid", tp, "svrid", n.svr, "fldrid", "3000", "parentmdtmpltid",
                      "0", "isfinal", "T", "name", "Parent", "=", "dscpt", "changed"}},
                    {},
                    {}},
                   Ann(), static_cast<int>(QZ_NOT_CHECKOUT_USER), unchanged});
  cases.push_back({"item change by a member without the check-out",
                   {{}, {{"=", "mdtmpltid", t1, "mditemseq", "1", "orgmdtmpltid", t1, "=", "name", "Hue"}}, {}},
                   Bob(), static_cast<int>(QZ_NOT_CHECKOUT_USER), unchanged});
  cases.push_back({"delete whose parent has no folder",
                   {{{"-", "mdtmpltid", t1, "orgmdtmpltid", t1, "svrid", n.svr, "fldrid", "3001", "parentmdtmpltid",
                      "77", "name", "Form"}},
                    {},
                    {}},
                   Ann(), static_cast<int>(QZ_INVALID_VALUE), unchanged});
  cases.push_back({"item names taken",
                   {{},
                    {Cat({"+"}, item(t1, 8, "Colour", "A", "X", "T")), Cat({"+"}, item(t1, 9, "Twice", "T", "", "T")),
                     Cat({"+"}, item(t1, 10, "Twice", "T", "", "T"))},
                    {}},
                   Ann(), static_cast<int>(QZ_DUPLICATED_MDITEM_NAME), [&](const MDReply& r) {
                     EXPECT_EQ(Everything(), base);
                     EXPECT_EQ(r.protocol, "Y");
                     ASSERT_EQ(r.files.size(), 1u);
                     EXPECT_NE(r.files[0].find("QZMDDupNameLists"), std::string::npos);
                     EXPECT_EQ(FileRows(r.files[0], dir_.path(), {"mditemseq", "name"}), "1/Colour 10/Twice");
                   }});
  cases.push_back({"a name taken under one parent",
                   {{{"+", "mdtmpltid", "90001", "orgmdtmpltid", "90001", "svrid", n.svr, "fldrid", "91001", "isfinal",
                      "F", "parentmdtmpltid", tp, "name", "Form", "fldrsvrid", n.svr}},
                    {},
                    {}},
                   Ann(), static_cast<int>(QZ_DUPLICATED_FOLDER_NAME), unchanged});
  cases.push_back({"a template added by a member who may not make its folder",
                   {{{"+", "mdtmpltid", "90001", "orgmdtmpltid", "90001", "svrid", n.svr, "fldrid", "91001", "isfinal",
                      "F", "parentmdtmpltid", "0", "name", "Mine", "fldrsvrid", n.svr}},
                    {},
                    {}},
                   Bob(), static_cast<int>(QZ_UNAUTHORIZED_FOLDER_SUBFOLDER_CREATE), unchanged});
  cases.push_back({"a manager row of a folder nobody holds",
                   {{}, {}, {}, {}, {{"+", "svrid", n.svr, "fldrid", "3000", "managerid", n.ann, "managertype", "U",
                                      "auth", "16"}}},
                   Ann(), static_cast<int>(QZ_NOT_CHECKOUT_USER), unchanged});
  cases.push_back({"a file item without its file",
                   {{}, {Cat({"+"}, Cat(item(t1, 7, "Sheet", "T", "", "F"), {"existdatafile", "T"}))}, {}},
                   Ann(), static_cast<int>(QZ_INVALID_VALUE), unchanged});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    const MDReply r = Update(c.sets, c.who);
    EXPECT_EQ(r.ack, c.ack);
    if (c.ack == 0) {
      EXPECT_EQ(r.protocol, "Y");
    }
    c.check(r);
  }
}

// Item data files: a file-valued item's received file under "mditem" in the
// new version's bucket, the old version's files copied to the new version,
// the definition files of the new definition rows under "mdatadef"; a
// failure in the propagation rolls everything back and stores no file.
TEST_F(CustAttrTest, ItemAndDefinitionFilesFollowTheCommit) {
  const auto& n = N();
  const std::string t1 = D(T1());
  Store(eMDItem_DataFile, T1(), 2, "the manual");
  const std::vector<std::string> sheet = {"+",        "mdtmpltid",  t1,    "orgmdtmpltid", t1,    "mditemseq",
                                          "7",        "name",       "Sheet", "valuetype",  "F",   "svrid",
                                          n.svr,      "objtype",    "A",   "objsubtype",   "X",   "existdatafile",
                                          "T"};
  const std::uint32_t v = Base() + 11;
  // The second definition's new row would be stored where a directory
  // stands: the copy fails, the update rolls back.
  const std::string blocked = DefFile(D2(), 3) + ".qzstage";
  fs::create_directories(blocked);
  const std::string before = Everything();
  MDReply r = Update({{}, {sheet}, {}, {"sheet bytes"}}, Ann());
  EXPECT_NE(r.ack, 0);
  EXPECT_EQ(Everything(), before);
  EXPECT_FALSE(fs::exists(ItemFile(v, 7)));
  EXPECT_FALSE(fs::exists(ItemFile(v, 2)));
  EXPECT_FALSE(fs::exists(DefFile(D1(), 10)));
  fs::remove_all(blocked);
  // Without the obstacle (the counter moved on: the ids of the failed
  // request are used up).
  r = Update({{}, {sheet}, {}, {"sheet bytes"}}, Ann());
  ASSERT_EQ(r.ack, 0);
  const std::uint32_t w = static_cast<std::uint32_t>(std::stoul(One("select max(mdtmpltid) from mdtmplt where orgmdtmpltid = " + t1)));
  EXPECT_GT(w, v);
  const std::string dirs = "/" + n.svr.substr(0, 7) + "/" + n.svr.substr(7) + "/";
  EXPECT_NE(ItemFile(w, 7).find("/mditem" + dirs + D(w % 500) + "/mdi" + D(w) + ".7"), std::string::npos)
      << ItemFile(w, 7);
  EXPECT_EQ(qztest::ReadFile(ItemFile(w, 7)), "sheet bytes");
  EXPECT_EQ(qztest::ReadFile(ItemFile(w, 2)), "the manual");
  EXPECT_EQ(qztest::ReadFile(ItemFile(T1(), 2)), "the manual");
  EXPECT_EQ(qztest::ReadFile(DefFile(D1(), 10)), "sheet bytes");
  EXPECT_EQ(qztest::ReadFile(DefFile(D1(), 11)), "sheet bytes");
  EXPECT_EQ(qztest::ReadFile(DefFile(D2(), 3)), "sheet bytes");
  EXPECT_NE(DefFile(D1(), 10).find("/mdatadef" + dirs + D(D1() % 500) + "/mddef" + D(D1()) + ".10"),
            std::string::npos);
  EXPECT_EQ(One("select count(*) from mdatadef where svrid = '" + n.svr + "' and name = 'Sheet'"), "3");
  for (const char* kind : {"/mditem", "/mdatadef"}) {
    for (const std::string& f : serdtcp::Listing(home_ + kind + dirs)) EXPECT_EQ(f.find(".qzstage"), std::string::npos) << f;
  }
}

// Propagation as a table of item changes: the definition rows of D1 and D2
// that differ from the fixture's afterwards ("+" new or changed, "-" gone).
TEST_F(CustAttrTest, PropagationIntoTwoDefinitions) {
  const auto& n = N();
  const std::string t1 = D(T1());
  auto added = [&](int seq, const char* name, const char* type, const char* sub) {
    std::vector<std::string> r = {"+", "mdtmpltid", t1, "orgmdtmpltid", t1, "mditemseq", D(seq), "name", name,
                                  "valuetype", "T", "svrid", n.svr, "objtype", type};
    if (sub[0] != '\0') r = Cat(r, {"objsubtype", sub});
    return r;
  };
  const std::vector<std::string> colour = {"=", "mdtmpltid", t1, "mditemseq", "1", "orgmdtmpltid", t1, "svrid", n.svr,
                                           "valuetype", "T", "name", "Colour", "="};
  struct Case {
    const char* what;
    std::vector<std::string> row;
    std::string diff;
  };
  const std::vector<Case> cases = {
      {"added for A", added(7, "Size", "A", "X"),
       "+1.10:1:AX:Size:T:2.7: +1.11:2:AX:Size:T:2.7: +2.3:1:AX:Size:T:2.7:"},
      {"added for A/P", added(7, "Budget", "A", "P"), "+1.10:0:AP:Budget:T:2.7:"},
      {"added for T", added(7, "Hours", "T", ""), "+1.10:5:T:Hours:T:2.7: +2.3:3:T:Hours:T:2.7:"},
      {"added for D", added(7, "Code", "D", ""), "+1.10:0:D:Code:T:2.7:"},
      {"added for another kind", added(7, "Else", "Q", ""), ""},
      {"value type to S", Cat(colour, {"valuetype", "S"}),
       "+1.1:1:AX:Colour:S:2.1:v1 +1.2:2:AX:Colour:S:2.1:v2 +2.1:1:AX:Colour:S:2.1:w -1.1:1:AX:Colour:T:2.1:v1 "
       "-1.2:2:AX:Colour:T:2.1:v2 -2.1:1:AX:Colour:T:2.1:w"},
      {"value type to another", Cat(colour, {"valuetype", "N", "name", "Hue"}),
       "+1.1:1:AX:Hue:N:2.1: +1.2:2:AX:Hue:N:2.1: +2.1:1:AX:Hue:N:2.1: -1.1:1:AX:Colour:T:2.1:v1 "
       "-1.2:2:AX:Colour:T:2.1:v2 -2.1:1:AX:Colour:T:2.1:w"},
      {"name only", Cat(colour, {"name", "Hue"}), ""},
      {"deleted", {"-", "mdtmpltid", t1, "mditemseq", "1", "orgmdtmpltid", t1},
       "+1.1:1:AX:Colour:T:local:v1 +1.2:2:AX:Colour:T:local:v2 +2.1:1:AX:Colour:T:local:w -1.1:1:AX:Colour:T:2.1:v1 "
       "-1.2:2:AX:Colour:T:2.1:v2 -2.1:1:AX:Colour:T:2.1:w"},
  };
  auto split = [](const std::string& s) {
    std::set<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.insert(w);
    return out;
  };
  const std::set<std::string> base = split(Defs());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    const MDReply r = Update({{}, {c.row}, {}}, Ann());
    ASSERT_EQ(r.ack, 0);
    const std::set<std::string> now = split(Defs());
    std::string plus, minus;
    for (const std::string& w : now) {
      if (base.count(w) == 0) plus += (plus.empty() ? "+" : " +") + w;
    }
    for (const std::string& w : base) {
      if (now.count(w) == 0) minus += (minus.empty() ? "-" : " -") + w;
    }
    EXPECT_EQ(plus + (plus.empty() || minus.empty() ? "" : " ") + minus, c.diff);
  }
}

// 55862: the copy under a new name with a new id ("U"), its items, enumeration
// rows and item files; only a member who may create items in the folder.
TEST_F(CustAttrTest, CopyOfATemplate) {
  Store(eMDItem_DataFile, T1(), 2, "the manual");
  MDReply r = CallMD(port_, 55862, Bob(), {T(N().svr), U(T1()), T("Copy"), U(3001)}, dir_.path());
  EXPECT_EQ(r.ack, static_cast<int>(QZ_UNAUTHORIZED_ITEM_CREATE));
  EXPECT_EQ(One("select count(*) from mdtmplt where svrid = '" + N().svr + "' and name = 'Copy'"), "0");
  r = CallMD(port_, 55862, Ann(), {T(N().svr), U(T1()), T("Copy"), U(3001)}, dir_.path());
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(r.protocol, "U");
  ASSERT_EQ(r.numbers.size(), 1u);
  const std::uint32_t c = r.numbers[0];
  EXPECT_EQ(c, Base() + 11);
  EXPECT_NE(Templates().find("11:11:1:T:1:Copy"), std::string::npos) << Templates();
  EXPECT_NE(Items().find("11.1:Colour:T:11 11.2:Manual:F:11 11.3:Due:T:11"), std::string::npos) << Items();
  EXPECT_NE(Enums().find("11.1.1:red 11.1.2:blue"), std::string::npos);
  EXPECT_EQ(One("select fldrid from mdtmplt where mdtmpltid = " + D(c)), "3001");
  EXPECT_EQ(qztest::ReadFile(ItemFile(c, 2)), "the manual");
}

// The reads: (command, filter, record-set type, record name) -> the rows;
// 1324 for a missing required key or an unknown record name; 55860 and
// 55852 answer XML under the client's record name.
TEST_F(CustAttrTest, ReadsByFilterAndTheUserCommands) {
  const auto& n = N();
  const std::string t1 = D(T1()), tp = D(TP());
  struct Case {
    std::uint32_t code;
    std::string filter;
    char rsType;
    std::vector<const char*> cols;
    int ack;
    std::string rows;
  };
  const std::string tmplts = "QZMDTemplates";
  const std::vector<Case> cases = {
      {55858, Filter(tmplts, Key("SERVERID", n.svr)), 'R', {"mdtmpltid"}, 0, t1 + " " + tp},
      {55858, Filter(tmplts, Key("SERVERID", n.svr) + Key("FOLDERID", "3001") + Key("MDTMPLTID", t1)), 'X',
       {"mdtmpltid", "name"}, 0, t1 + "/Form"},
      {55858, Filter(tmplts, Key("SERVERID", n.svr) + Key("FOLDERID", "3000")), 'R', {"name"}, 0, "Parent"},
      {55858, Filter(tmplts, Key("SERVERID", n.svr) + Key("ORGMDTMPLTID", t1)), 'R', {"name"}, 0, "Form"},
      {55858, Filter(tmplts, Key("FOLDERID", "3001")), 'R', {}, static_cast<int>(QZ_ERROR_INVALID_FILTERXML), ""},
      {55861, Filter("QZMDItems", Key("MDTMPLTID", t1) + Key("LEVEL", "PARENT")), 'R', {"mdtmpltid", "mditemseq"}, 0,
       tp + "/1 " + t1 + "/1 " + t1 + "/2 " + t1 + "/3"},
      {55861, Filter("QZMDItems", Key("MDTMPLTID", tp) + Key("LEVEL", "child")), 'R', {"mdtmpltid", "mditemseq"}, 0,
       tp + "/1 " + t1 + "/1 " + t1 + "/2 " + t1 + "/3"},
      {55861, Filter("QZMDItems", Key("MDTMPLTID", t1) + Key("LEVEL", "ALL")), 'R', {"mdtmpltid"}, 0,
       tp + " " + t1 + " " + t1 + " " + t1},
      {55861, Filter("QZMDItems", Key("MDTMPLTID", t1)), 'R', {}, static_cast<int>(QZ_ERROR_INVALID_FILTERXML), ""},
      {55865, Filter("QZEnumData", Key("MDTMPLTID", t1)), 'R', {"mditemseq", "value"}, 0, "1/red 1/blue"},
      {55865, Filter("QZEnumData", Key("MDTMPLTID", t1) + Key("MDITEMSEQ", "1")), 'X', {"value"}, 0, "red blue"},
      {55865, Filter("QZEnumData", Key("MDITEMSEQ", "1")), 'R', {}, static_cast<int>(QZ_ERROR_INVALID_FILTERXML), ""},
      {55864, Filter("QZMDataDefinitions", Key("PROCESSDEFINITIONID", D(D2()))), 'R', {"mdatadefseq", "name"}, 0,
       "1/Colour 2/Due"},
      {55864, Filter("QZMDataDefinitions", Key("PROCESSDEFINITIONID", D(D2())) + Key("OBJECTSEQUENCE", "3")), 'R',
       {"name"}, 0, "Due"},
      {55864, Filter("QZOther", Key("PROCESSDEFINITIONID", D(D2()))), 'R', {}, static_cast<int>(QZ_ERROR_INVALID_FILTERXML),
       ""},
      {55864, Filter("QZMDataDefinitions", Key("NAME", "Due")), 'R', {}, static_cast<int>(QZ_ERROR_INVALID_FILTERXML), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.filter);
    const MDReply r = CallMD(port_, c.code, Ann(), {U(static_cast<std::uint32_t>(c.rsType)), T(c.code == 55858 ? "QZMDTemplates" : c.code == 55865 ? "QZEnumData" : "QZMDItems"), T(c.filter)},
                             dir_.path());
    EXPECT_EQ(r.ack, c.ack);
    if (c.ack != 0) continue;
    EXPECT_EQ(r.protocol, "Y");
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(FileRows(r.files[0], dir_.path(), c.cols), c.rows);
  }
  // 55860 and 55852: always XML, under the client's record name.
  for (std::uint32_t code : {55860u, 55852u}) {
    const MDReply r = CallMD(port_, code, Ann(), {T(n.svr), U(T1()), T("QZMDItems")}, dir_.path());
    ASSERT_EQ(r.ack, 0) << code;
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_NE(r.files[0].find("QZMDItems"), std::string::npos) << code;
    EXPECT_EQ(r.files[0].rfind("<", 0), 0u) << code;
    EXPECT_EQ(FileRows(r.files[0], dir_.path(), {"mdtmpltid", "itemname"}),
              tp + "/Owner " + t1 + "/Colour " + t1 + "/Manual " + t1 + "/Due") << code;
  }
  // 55850 and 55854: the keys are checked, no query is defined yet.
  for (std::uint32_t code : {55850u, 55854u}) {
    MDReply r = CallMD(port_, code, Ann(), {T(n.svr), U('R'), T("QZRows"), T(Filter("QZRows", Key("ID", "1")))},
                       dir_.path());
    EXPECT_EQ(r.ack, static_cast<int>(QZ_INVALID_VALUE)) << code;
    r = CallMD(port_, code, Ann(), {T(n.svr), U('R'), T("QZRows"),
                                    T("<FILTER RECORD=\"QZRows\"><KEY NAME=\"ID\" OPERATOR=\"E\"/></FILTER>")},
               dir_.path());
    EXPECT_EQ(r.ack, static_cast<int>(QZ_ERROR_INVALID_FILTERXML)) << code;
  }
  // 55848: the caller must hold the check-out ('J') of every template row
  // it changes; what it checked is stored.
  const std::string s = "'" + n.svr + "'";
  const std::string u1 = D(Base() + 50);
  Exec("insert into checkout (svrid, type, nodeid, memberid, dtime) values (" + s + ", 'J', '" + u1 + "', '" + n.bob +
       "', '2024/05/01 10:00:00')");
  auto userSets = [&](const std::vector<std::vector<std::string>>& rows, const std::vector<std::vector<std::string>>& data) {
    return std::vector<std::string>{RowsFile("mdtmplt", rows), RowsFile("mditem", data)};
  };
  const std::vector<std::string> userRow = {"mdtmpltid", u1, "orgmdtmpltid", u1, "svrid", n.svr, "name", "Profile"};
  MDReply r = CallMD(port_, 55848, Ann(), {T(n.svr)}, dir_.path(), userSets({Cat(Cat({"="}, userRow), {"=", "dscpt", "x"})}, {}));
  EXPECT_EQ(r.ack, static_cast<int>(QZ_NOT_CHECKOUT_USER));
  r = CallMD(port_, 55848, Ann(), {T(n.svr)}, dir_.path(), userSets({}, {}));
  EXPECT_EQ(r.ack, static_cast<int>(QZ_INVALID_VALUE));
  // A data row of a template the set does not hold (here T1's items).
  r = CallMD(port_, 55848, Ann(), {T(n.svr)}, dir_.path(),
             userSets({Cat({"+"}, userRow)}, {{"=", "mdtmpltid", t1, "mditemseq", "1", "=", "name", "Stolen"}}));
  EXPECT_EQ(r.ack, static_cast<int>(QZ_INVALID_VALUE));
  EXPECT_EQ(One("select count(*) from mdtmplt where mdtmpltid = " + u1), "0");
  EXPECT_EQ(One("select name from mditem where mdtmpltid = " + t1 + " and mditemseq = 1"), "Colour");
  r = CallMD(port_, 55848, Ann(), {T(n.svr)}, dir_.path(),
             userSets({Cat({"+"}, userRow)}, {{"+", "mdtmpltid", u1, "mditemseq", "1", "name", "Phone", "svrid", n.svr}}));
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.protocol, "");
  EXPECT_EQ(One("select name from mdtmplt where mdtmpltid = " + u1), "Profile");
  EXPECT_EQ(One("select name from mditem where mdtmpltid = " + u1), "Phone");
  r = CallMD(port_, 55848, Bob(), {T(n.svr)}, dir_.path(), userSets({Cat(Cat({"="}, userRow), {"=", "dscpt", "x"})}, {}));
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(One("select dscpt from mdtmplt where mdtmpltid = " + u1), "x");
}

// Server A is the case's qzserd, server B a second qzserd on the cluster's
// second database (support/server_b_fixture.h).
class CustAttrClusterTest : public serdtcp::ServerBTest<CustAttrTest> {
 protected:
  CustAttrClusterTest() : ServerBTest('M', N()) {}
};

// 55864 naming another server of the cluster: the query goes to that
// server's web address (55912 there, through the SOAP host) and its rows come
// back under its id.
TEST_F(CustAttrClusterTest, AttributesOfAnotherServerAreAnsweredByIt) {
  DbRowsLock svrRows("svr_rows");
  ASSERT_NO_FATAL_FAILURE(StartCluster());
  const std::string b = B();
  const std::string clean = "delete from mdatadef where svrid = '" + b + "'; delete from procdef where svrid = '" + b + "';";
  ASSERT_EQ(qztest::Psql(ArchiveDsn(), clean + "insert into procdef (svrid, procdefid, name) values ('" + b + "', " +
                                           D(D2()) + ", 'remote'); insert into mdatadef (svrid, procdefid, "
                                           "mdatadefseq, objtype, valuetype, objseq, name, value) values ('" + b +
                                           "', " + D(D2()) + ", 1, 'D', 'T', 0, 'RemoteOnly', 'r');"),
            "");
  const std::string filter =
      Filter("QZMDataDefinitions", Key("PROCESSDEFINITIONID", D(D2())) + Key("SERVERID", b));
  const MDReply r = CallMD(port_, 55864, Ann(), {U('R'), T("QZMDataDefinitions"), T(filter)}, dir_.path());
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.protocol, "Y");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(FileRows(r.files[0], dir_.path(), {"svrid", "name", "value"}), b + "/RemoteOnly/r");
  EXPECT_NE(LastRelayed("55912"), "");
  // The same definition id here holds other rows.
  const MDReply here = CallMD(port_, 55864, Ann(),
                              {U('R'), T("QZMDataDefinitions"),
                               T(Filter("QZMDataDefinitions", Key("PROCESSDEFINITIONID", D(D2()))))},
                              dir_.path());
  ASSERT_EQ(here.files.size(), 1u);
  EXPECT_EQ(FileRows(here.files[0], dir_.path(), {"name"}), "Colour Due");
  qztest::Psql(ArchiveDsn(), clean);
}

}  // namespace
