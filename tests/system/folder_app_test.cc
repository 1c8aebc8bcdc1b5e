// Application templates of the folder service on a real qzserd, the real
// adapter and PostgreSQL, with the form server and the web-service
// application server stand-ins (tests/peers/companion_server): add 55200
// and modify 55201 in versions, download 55101 from every place a file
// lives and the form server's WSDL list 55834, remove 55203 and delete
// 55202, move and copy 55204. Rows, stored files and what each stand-in
// received are checked; no received or result file stays behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/net/qzcomp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/string_crypt.h"
#include "serd_fixture.h"
#include "serd_tcp_fixture.h"
#include "server/project/app_template.h"
#include "server/query/folder_auth.h"
#include "server/support/file_store.h"
#include "support/peer_process.h"
#include "support/qztest.h"

namespace {

namespace fs = std::filesystem;

using Names = serdtest::MemberNames;
const Names& N() {
  static const Names n = serdtest::MakeMemberNames('A');
  return n;
}
std::string D(unsigned long v) { return std::to_string(v); }

using serdtcp::hex::U32;
using serdtest::Item;
using serdtest::T;
Item U(std::uint32_t v) { return serdtest::N(v); }

// Operational folders 2100 and 2101, project folders 2120 and 2121 (project
// 7), and 2130 where Ann holds nothing.
constexpr std::uint32_t kOps = 2100, kOps2 = 2101, kPrj = 2120, kPrj2 = 2121, kBare = 2130;

// A companion server stand-in; files in its directory choose its answers.
class Companion : public qztest::DirPeer {
 public:
  explicit Companion(const char* kind) : DirPeer("companion_server", {kind}) {}
};

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A stand-in's requests since the last call: "REQ <bytes>", "FILE <bytes>".
std::vector<std::string> Received(qztest::DirPeer& peer) {
  std::vector<std::string> out;
  for (const std::string& line : peer.Taken()) {
    if (line.rfind("REQ ", 0) == 0) out.push_back("REQ " + Unhex(line.substr(4)));
    if (line.rfind("FILE ", 0) == 0) out.push_back("FILE " + Unhex(line.substr(line.find(' ', 5) + 1)));
  }
  return out;
}
// The EDMS bridge stand-in's record: "FILE <mode> <chunks> <hex>".
std::vector<std::string> BridgeReceived(qztest::DirPeer& peer) {
  std::vector<std::string> out;
  for (const std::string& line : peer.Taken()) {
    if (line.rfind("REQ ", 0) == 0) out.push_back("REQ " + Unhex(line.substr(4)));
    if (line.rfind("FILE ", 0) == 0) out.push_back("FILE " + Unhex(line.substr(line.rfind(' ') + 1)));
  }
  return out;
}
// The requests of a command code among them.
int Count(const std::vector<std::string>& lines, const std::string& code) {
  int n = 0;
  for (const std::string& l : lines) n += l.rfind("REQ ", 0) == 0 && l.find(code) != std::string::npos ? 1 : 0;
  return n;
}
bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

class FolderAppTest : public SerdCmdTest {
 protected:
  FolderAppTest() : form_(std::make_unique<Companion>("form")), core_(std::make_unique<Companion>("core")) {}

  std::string ServerID() const override { return N().svr; }
  // The home's settings are this case's own: the PKI and vault cases write
  // theirs.
  std::optional<std::string> SystemIni() const override { return std::string(); }
  std::string ExtraServerIni() const override {
    return "[Notify]\nProtocol=TCP\n[FormServer]\nServerIP=127.0.0.1\nServerPort=" + D(form_->port()) +
           "\n[Core]\nServerIP=127.0.0.1\nServerPort=" + D(core_->port()) + "\n";
  }

  void DeleteRows() override {
    serdtcp::DeleteServerRows(conn_, N().svr,
                              {"apptmplt", "checkout", "fldrlist", "fldrmemberlist", "procappdef", "id"});
    serdtcp::DeleteMembers(conn_, {N().ann, N().bob});
  }

  // Ann may do everything in the four folders; Bob only sees 2100.
  void Fixture() override {
    const Names& n = N();
    const std::string s = "'" + n.svr + "'";
    serdtcp::PutMember(conn_, n.svr, n.ann, "Ann", n.annKey);
    serdtcp::PutMember(conn_, n.svr, n.bob, "Bob", n.bobKey);
    auto folder = [&](std::uint32_t id, std::uint32_t prj) {
      Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s + ", " +
           D(id) + ", 'A', 'N', 0, 'a" + D(id) + "', " + D(prj) + ")");
    };
    for (std::uint32_t f : {kOps, kOps2, kBare}) folder(f, 0);
    for (std::uint32_t f : {kPrj, kPrj2}) folder(f, 7);
    for (std::uint32_t f : {kOps, kOps2, kPrj, kPrj2}) {
      Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(f) + ", '" +
           n.ann + "', 'U', " + D(AUTHID_FULL_ACCESS) + ")");
    }
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", " + D(kOps) + ", '" +
         n.bob + "', 'U', " + D(AUTHID_FOLDER_VIEW) + ")");
    // Ann also administers this server's outside servers (authority folder
    // 109), in every case alike: the server keeps her authorities cached.
    Exec("insert into fldrlist (svrid, fldrid, type, inherittype, parentfldrid, name, prjid) values (" + s +
         ", 109, 'A', 'N', 0, 'a109', 0)");
    Exec("insert into fldrmemberlist (svrid, fldrid, memberid, type, auth) values (" + s + ", 109, '" + n.ann +
         "', 'U', " + D(AUTHID_FULL_ACCESS) + ")");
  }

  void TearDown() override {
    SerdCmdTest::TearDown();
    EXPECT_TRUE(TempFiles().empty());
  }

  serdtcp::Caller Ann() const { return {N().ann, N().annKey}; }
  serdtcp::Caller Bob() const { return {N().bob, N().bobKey}; }

  serdtcp::Reply Call(std::uint32_t code, const serdtcp::Caller& who, const std::vector<Item>& items,
                      const std::vector<serdtcp::Upload>& files = {}, const std::string& rawTail = "") {
    return serdtcp::Engine(port_, code, {N().svr, who.usr, who.session}, items, dir_.path(), files, "", rawTail,
                           false);
  }

  // A file of the test with the bytes.
  std::string Bytes(const std::string& bytes) {
    const std::string path = dir_.file("up" + D(files_++));
    qztest::WriteFile(path, bytes);
    return path;
  }
  // The bytes gzip-compressed, as a client sends an application file.
  std::string Gz(const std::string& bytes) {
    const std::string plain = Bytes(bytes), packed = dir_.file("gz" + D(files_++));
    EXPECT_EQ(file_compress(plain.c_str(), packed.c_str()), 0u);
    return qztest::ReadFile(packed);
  }
  std::string AppPath(std::uint32_t id) {
    char path[QZ_PATH_BUFFER_SIZE] = "";
    GetFileNameByType(2, N().svr.c_str(), id, 0, path);
    return path;
  }
  bool Stored(std::uint32_t id) { return ::access(AppPath(id).c_str(), F_OK) == 0; }

  // A version row of the server.
  void PutApp(std::uint32_t app, std::uint32_t org, char env, char final, char type, std::uint32_t fldr,
              std::uint32_t prjfldr, const std::string& name, const std::string& invoked = "") {
    Exec("insert into apptmplt (svrid, appid, orgappid, name, type, invokedmethod, envtype, publicationstate, isfinal,"
         " fldrsvrid, fldrid, prjfldrid, dscpt) values ('" + N().svr + "', " + D(app) + ", " + D(org) + ", '" + name +
         "', '" + std::string(1, type) + "', '" + invoked + "', '" + std::string(1, env) + "', '" +
         (env == 'O' ? "P" : "E") + "', '" + std::string(1, final) + "', '" + N().svr + "', " + D(fldr) + ", " +
         D(prjfldr) + ", 'stored')");
  }
  void CheckOut(char type, std::uint32_t org, const std::string& who) {
    Exec("insert into checkout (svrid, type, nodeid, memberid, dtime) values ('" + N().svr + "', '" +
         std::string(1, type) + "', '" + D(org) + "', '" + who + "', '2024/05/01 10:00:00')");
  }
  std::string Rows(const std::string& where = "true") {
    return One("select coalesce(string_agg(appid || ':' || orgappid || ':' || envtype || ':' || isfinal, ' ' order by "
               "appid), '') from apptmplt where svrid = '" + N().svr + "' and " + where);
  }
  std::string Name(const std::string& base) { return base + "-" + D(static_cast<unsigned long>(getpid())); }

  // An add row of the template.
  std::vector<std::string> AddRow(const std::string& name, char type, char state, std::uint32_t fldr,
                                  std::uint32_t prjfldr, const std::string& invoked = "") {
    return {"+", "svrid", N().svr, "appid", "0", "name", name, "type", std::string(1, type), "invokedmethod", invoked,
            "publicationstate", std::string(1, state), "fldrsvrid", N().svr, "fldrid", D(fldr), "prjfldrid",
            D(prjfldr)};
  }
  serdtcp::Reply Add(const serdtcp::Caller& who, const std::vector<std::vector<std::string>>& rows,
                     const std::string& app) {
    std::vector<serdtcp::Upload> files = {{true, RowsFile("apptmplt", rows)}};
    if (!app.empty()) files.push_back({false, Bytes(app)});
    return Call(55200, who, {U(1), U(app.empty() ? 0 : 1), U(0)}, files);
  }
  serdtcp::Reply Modify(const serdtcp::Caller& who, std::uint32_t org,
                        const std::vector<std::vector<std::string>>& rows, const std::string& app) {
    std::vector<serdtcp::Upload> files = {{true, RowsFile("apptmplt", rows)}};
    if (!app.empty()) files.push_back({false, Bytes(app)});
    return Call(55201, who, {T(N().svr), U(org), U(1), U(app.empty() ? 0 : 1), U(0)}, files);
  }

  std::unique_ptr<Companion> form_, core_;
};

// Add: the row's environment from its state, version 1 of a new origin,
// the right checked on the folder of that environment, the stored file as
// uploaded (none for the web-service types, whose stand-in got them).
TEST_F(FolderAppTest, AddInEveryEnvironmentAndKind) {
  const std::string plain = "<form>order</form>", packed = Gz(plain);
  struct Case {
    const char* what;
    char type, state;
    std::uint32_t fldr, prjfldr;
    const char* env;
    bool file, stored;
    int form, core;
  };
  for (const Case& c : std::vector<Case>{
           {"form published", 'F', 'P', kOps, kBare, "O", true, true, 0, 0},
           {"document in a project", 'D', 'E', kBare, kPrj, "P", true, true, 0, 0},
           {"publishable", 'D', 'O', kBare, kPrj, "P", true, true, 0, 0},
           {"testing", 'F', 'T', kBare, kPrj, "T", true, true, 0, 0},
           {"url without a file", 'H', 'R', kOps, 0, "O", false, false, 0, 0},
           {"form-server application", 'W', 'P', kOps, 0, "O", true, false, 1, 0},
           {"kept form-server application", 'W', 'S', kOps, 0, "O", true, true, 0, 0},
           {"web-service application", 'X', 'P', kOps, 0, "O", true, false, 0, 1},
       }) {
    SCOPED_TRACE(c.what);
    const std::string name = Name(c.what);
    const std::string invoked = std::string(c.what).find("kept") != std::string::npos ? "Old" : "";
    // A kept form-server application is registered with nobody.
    const serdtcp::Reply r =
        Add(Ann(), {AddRow(name, c.type, c.state, c.fldr, c.prjfldr, invoked)}, c.file ? packed : "");
    ASSERT_EQ(r.ack, 0);
    ASSERT_EQ(r.protocol, "U");
    ASSERT_EQ(r.numbers.size(), 1u);
    const std::uint32_t id = r.numbers[0];
    if (Stored(id)) stored_.push_back(AppPath(id));
    EXPECT_EQ(Rows("appid = " + D(id)), D(id) + ":" + D(id) + ":" + c.env + ":T");
    EXPECT_EQ(One("select author || ' ' || svrid from apptmplt where appid = " + D(id) + " and svrid = '" + N().svr +
                  "'"),
              N().ann + " " + N().svr);
    EXPECT_EQ(Stored(id), c.stored);
    if (c.stored) {
      EXPECT_EQ(qztest::ReadFile(AppPath(id)), packed);
    }
    EXPECT_EQ(AppPath(id), home_ + "/app/" + N().svr.substr(0, 7) + "/" + N().svr.substr(7) + "/" + D(id % 500) +
                               "/app" + D(id));
    const std::vector<std::string> f = Received(*form_), k = Received(*core_);
    EXPECT_EQ(Count(f, "75501"), c.form);
    EXPECT_EQ(Count(k, "75601"), c.core);
    if (c.form != 0) {
      EXPECT_TRUE(Has(f, D(id)));
      EXPECT_TRUE(Has(f, "FILE " + plain));  // the form server gets it uncompressed
    }
    if (c.core != 0) {
      EXPECT_TRUE(Has(k, "FILE " + packed));  // as received
    }
  }
}

TEST_F(FolderAppTest, AddRefusalsStoreNothing) {
  const std::string before = Rows();
  PutApp(9001, 9001, 'O', 'T', 'F', kOps, 0, Name("taken"));
  struct Case {
    const char* what;
    serdtcp::Caller who;
    std::vector<std::vector<std::string>> rows;
    std::uint32_t rc;
  };
  auto row = [&](const std::string& name, char state = 'P', std::uint32_t fldr = kOps) {
    return AddRow(name, 'F', state, fldr, kBare);
  };
  std::vector<std::string> update = {"=", "svrid", N().svr, "appid", "9001", "=", "name", Name("n")};
  for (const Case& c : std::vector<Case>{
           {"no create right", Bob(), {row(Name("b"))}, QZ_UNAUTHORIZED_ITEM_CREATE},
           {"right checked on the project folder", Ann(), {row(Name("p"), 'E', kOps)}, QZ_UNAUTHORIZED_ITEM_CREATE},
           {"name taken in the folder", Ann(), {row(Name("taken"))}, QZ_ERROR_DUPLICATED_APP_NAME},
           {"two rows", Ann(), {row(Name("x")), row(Name("y"))}, QZ_DB_INVALID_RECORD_COUNT},
           {"an update row", Ann(), {update}, QZ_DB_INVALID_RECORD_COUNT},
           {"unknown state", Ann(), {row(Name("z"), 'Q')}, QZ_INVALID_VALUE},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Raw(55200, c.who, {U(1), U(1), U(0)}, "", {{true, RowsFile("apptmplt", c.rows)}, {false, Bytes("A")}}),
              Early(c.rc));
  }
  EXPECT_EQ(Rows("appid <> 9001"), before);
  // A registration refused: the row is rolled back, nothing stays.
  core_->Set("ack", "15123");
  EXPECT_EQ(Add(Ann(), {AddRow(Name("refused"), 'X', 'P', kOps, 0)}, Gz("wsa")).ack, 15123);
  core_->Unset("ack");
  form_->Set("error", "16500");
  EXPECT_EQ(Add(Ann(), {AddRow(Name("refused"), 'W', 'P', kOps, 0)}, Gz("wsa")).ack, 16500);
  form_->Unset("error");
  // A row the database refuses: no registration is made at all.
  EXPECT_NE(Add(Ann(), {AddRow(std::string(120, 'n'), 'W', 'P', kOps, 0)}, Gz("wsa")).ack, 0);
  EXPECT_EQ(Count(Received(*form_), "75501"), 1);  // the refused one only
  EXPECT_EQ(Rows("appid <> 9001"), before);
  EXPECT_EQ(One("select count(*) from apptmplt where svrid = '" + N().svr + "' and name = '" + Name("refused") + "'"),
            "0");
}

// Modify: a new version (an add row, or a file) or the latest version in
// place, by the holder of the check-out.
TEST_F(FolderAppTest, ModifyTable) {
  struct Case {
    const char* what;
    char status;  // '+' add row, '=' update row
    bool file;
    char type;
    const char* holder;  // "ann", "bob" or "" (no check-out row)
    std::uint32_t rc;
    bool newVersion;
  };
  std::uint32_t org = 9100;
  for (const Case& c : std::vector<Case>{
           {"in place", '=', false, 'F', "ann", 0, false},
           {"file makes a version", '=', true, 'F', "ann", 0, true},
           {"add row makes a version", '+', false, 'D', "ann", 0, true},
           {"form-server application", '=', true, 'W', "ann", 0, true},
           {"web-service application", '+', true, 'X', "ann", 0, true},
           {"form-server application without a file", '+', false, 'W', "ann", QZ_CANNOT_OPEN_FILE, false},
           {"held by another", '=', false, 'F', "bob", QZ_ERROR_ALREADY_CHECKOUT, false},
           {"not checked out", '=', true, 'F', "", QZ_NULL_COUNT, false},
       }) {
    SCOPED_TRACE(c.what);
    org += 10;
    const std::uint32_t latest = org + 1;
    PutApp(org, org, 'O', 'F', c.type, kOps, 0, Name("v") + D(org));
    PutApp(latest, org, 'O', 'T', c.type, kOps, 0, Name("v") + D(org));
    if (std::string(c.holder) == "ann") CheckOut('X', org, N().ann);
    if (std::string(c.holder) == "bob") CheckOut('X', org, N().bob);
    std::vector<std::string> row;
    if (c.status == '=') {
      row = {"=", "svrid", N().svr, "appid", D(org), "envtype", "O", "fldrsvrid", N().svr, "fldrid", D(kOps), "=",
             "dscpt", "changed"};
    } else {
      row = {"+", "svrid", "OTHERSVR01", "appid", "1", "orgappid", "77", "name", Name("v") + D(org), "type",
             std::string(1, c.type), "envtype", "O", "fldrsvrid", N().svr, "fldrid", D(kOps), "dscpt", "changed"};
    }
    const std::string file = c.file ? Gz("version of " + D(org)) : "";
    const serdtcp::Reply r = Modify(Ann(), org, {row}, file);
    ASSERT_EQ(r.ack, static_cast<int>(c.rc));
    const std::vector<std::string> f = Received(*form_), k = Received(*core_);
    if (c.rc != 0) {
      EXPECT_EQ(Rows("orgappid = " + D(org)), D(org) + ":" + D(org) + ":O:F " + D(latest) + ":" + D(org) + ":O:T");
      EXPECT_EQ(One("select string_agg(dscpt, ',') from apptmplt where orgappid = " + D(org) + " and svrid = '" +
                    N().svr + "'"),
                "stored,stored");
      continue;
    }
    ASSERT_EQ(r.numbers.size(), 1u);
    if (!c.newVersion) {
      EXPECT_EQ(r.numbers[0], latest);
      EXPECT_EQ(Rows("orgappid = " + D(org)), D(org) + ":" + D(org) + ":O:F " + D(latest) + ":" + D(org) + ":O:T");
      EXPECT_EQ(One("select dscpt from apptmplt where appid = " + D(latest) + " and svrid = '" + N().svr + "'"),
                "changed");
      continue;
    }
    const std::uint32_t made = static_cast<std::uint32_t>(std::stoul(One(
        "select appid from apptmplt where orgappid = " + D(org) + " and isfinal = 'T' and svrid = '" + N().svr + "'")));
    EXPECT_NE(made, latest);
    // The form server's application answers with its origin.
    EXPECT_EQ(r.numbers[0], c.type == 'W' ? org : made);
    // New ids are this server's counter's: below the rows put here.
    EXPECT_EQ(Rows("orgappid = " + D(org)), D(made) + ":" + D(org) + ":O:T " + D(org) + ":" + D(org) + ":O:F " +
                                                D(latest) + ":" + D(org) + ":O:F");
    EXPECT_EQ(One("select svrid || ' ' || dscpt from apptmplt where appid = " + D(made) + " and svrid = '" + N().svr +
                  "'"),
              N().svr + " changed");
    EXPECT_EQ(Count(f, "75502"), c.type == 'W' ? 1 : 0);
    EXPECT_EQ(Count(k, "75602"), c.type == 'X' ? 1 : 0);
    if (c.type == 'W') {
      EXPECT_TRUE(Has(f, "version of " + D(org)));
    }
    const bool stored = c.file && c.type != 'W' && c.type != 'X';
    EXPECT_EQ(Stored(made), stored);
    if (stored) {
      stored_.push_back(AppPath(made));
      EXPECT_EQ(qztest::ReadFile(AppPath(made)), file);
    }
  }
  // A name of another template of the folder is refused; the template's
  // own is not.
  PutApp(9300, 9300, 'O', 'T', 'F', kOps, 0, Name("own"));
  PutApp(9310, 9310, 'O', 'T', 'F', kOps, 0, Name("other"));
  CheckOut('X', 9300, N().ann);
  auto rename = [&](const std::string& name) {
    return Modify(Ann(), 9300,
                  {{"=", "svrid", N().svr, "appid", "9300", "envtype", "O", "fldrsvrid", N().svr, "fldrid", D(kOps), "=", "name",
                    name}},
                  "")
        .ack;
  };
  EXPECT_EQ(rename(Name("other")), static_cast<int>(QZ_ERROR_DUPLICATED_APP_NAME));
  EXPECT_EQ(rename(Name("own")), 0);
  // An update that changes nothing writes nothing.
  EXPECT_EQ(Modify(Ann(), 9300, {{"=", "svrid", N().svr, "appid", "9300", "envtype", "O", "fldrsvrid", N().svr, "fldrid", D(kOps), "="}}, "").ack,
            static_cast<int>(QZ_ERROR_CANNOT_MODIFY_APP));
  // A project template takes its check-out under '2'.
  PutApp(9400, 9400, 'P', 'T', 'F', kBare, kPrj, Name("prj"));
  CheckOut('2', 9400, N().ann);
  EXPECT_EQ(Modify(Ann(), 9400, {{"=", "svrid", N().svr, "appid", "9400", "envtype", "P", "fldrsvrid", N().svr, "prjfldrid", D(kPrj), "=",
                      "dscpt", "p"}}, "").ack,
            0);
  EXPECT_EQ(One("select dscpt from apptmplt where appid = 9400 and svrid = '" + N().svr + "'"), "p");
}

// Download by id and by origin from each place a file lives.
TEST_F(FolderAppTest, DownloadFromEveryPlace) {
  PutApp(9500, 9500, 'O', 'F', 'F', kOps, 0, Name("d"));
  PutApp(9501, 9500, 'O', 'T', 'F', kOps, 0, Name("d"));
  PutApp(9502, 9500, 'P', 'T', 'F', kBare, kPrj, Name("d"));
  PutApp(9510, 9510, 'O', 'T', 'W', kOps, 0, Name("w"));
  PutApp(9520, 9520, 'O', 'T', 'W', kOps, 0, Name("wo"), "OLD");
  PutApp(9530, 9530, 'O', 'T', 'X', kOps, 0, Name("x"));
  PutApp(9540, 9540, 'O', 'T', 'F', kOps, 0, Name("gone"));
  PutApp(9550, 9550, 'O', 'T', 'F', kBare, 0, Name("bare"));
  Store(2, 9500, 0, "FIRST");
  Store(2, 9501, 0, "LATEST");
  Store(2, 9502, 0, "PROJECT");
  Store(2, 9520, 0, "KEPT");
  Store(2, 9550, 0, "BARE");
  struct Case {
    const char* what;
    serdtcp::Caller who;
    std::uint32_t org, app;
    char env;
    std::uint32_t check;
    std::uint32_t rc;
    std::string bytes;  // the file, or the request the stand-in saw
  };
  for (const Case& c : std::vector<Case>{
           {"latest by origin", Ann(), 9500, 0, 'O', 1, 0, "LATEST"},
           {"an old version by id", Ann(), 9500, 9500, 'O', 1, 0, "FIRST"},
           {"latest project version", Ann(), 9500, 0, 'P', 1, 0, "PROJECT"},
           {"kept form-server file", Ann(), 9520, 0, 'O', 1, 0, "KEPT"},
           {"form server", Ann(), 9510, 0, 'O', 1, 0, "<result code="},
           {"web-service application server", Ann(), 9530, 9530, 'O', 1, 0, ""},
           {"stored file missing", Ann(), 9540, 0, 'O', 1, QZ_NO_SUCH_FILE, ""},
           {"no latest version", Ann(), 9999, 0, 'O', 1, QZ_INVALID_VALUE, ""},
           {"no such version", Ann(), 9500, 9999, 'O', 1, QZ_DB_INVALID_RECORD_COUNT, ""},
           {"no view right", Bob(), 9500, 0, 'O', 1, QZ_UNAUTHORIZED_ITEM_VIEW, ""},
           {"no right, flag 0", Ann(), 9550, 0, 'O', 0, QZ_UNAUTHORIZED_ITEM_VIEW, ""},
       }) {
    SCOPED_TRACE(c.what);
    const serdtcp::Reply r = Call(55101, c.who, {T(N().svr), U(c.org), U(static_cast<std::uint32_t>(c.env)), U(c.app),
                                                 U(c.check)});
    ASSERT_EQ(r.ack, static_cast<int>(c.rc));
    const std::vector<std::string> f = Received(*form_), k = Received(*core_);
    if (c.rc != 0) {
      EXPECT_FALSE(r.message && !r.protocol.empty());
      continue;
    }
    EXPECT_EQ(r.protocol, "C");
    ASSERT_EQ(r.files.size(), 1u);
    if (std::string(c.what) == "form server") {
      EXPECT_EQ(r.files[0].rfind(c.bytes, 0), 0u) << r.files[0];
      EXPECT_EQ(Count(f, "75504"), 1);
      EXPECT_TRUE(Has(f, "<ApplicationID>9510</ApplicationID>"));
    } else if (std::string(c.what).find("web-service") != std::string::npos) {
      EXPECT_EQ(Count(k, "75604"), 1);
      EXPECT_FALSE(r.files[0].empty());
    } else {
      EXPECT_EQ(r.files[0], c.bytes);
      EXPECT_TRUE(f.empty());
      EXPECT_TRUE(k.empty());
    }
  }
  // The stored files stay.
  for (std::uint32_t id : {9500u, 9501u, 9502u, 9520u}) EXPECT_TRUE(Stored(id)) << id;
  // The form server's WSDL list; with the form server down 16010 (after the
  // connector's own retries of a refused connection).
  const serdtcp::Reply list = Call(55834, Ann(), {T(N().svr)});
  EXPECT_EQ(list.ack, 0);
  EXPECT_EQ(list.protocol, "C");
  ASSERT_EQ(list.files.size(), 1u);
  EXPECT_NE(list.files[0].find("<result"), std::string::npos);
  EXPECT_EQ(Count(Received(*form_), "75505"), 1);
  form_->Stop();
  EXPECT_EQ(Raw(55834, Ann(), {T(N().svr)}), Early(QZ_ERROR_FORM_CANNOT_CONNECT));
  // A server id that is not a plain id builds no path.
  EXPECT_EQ(Raw(55101, Ann(), {T("../../etc1"), U(9500), U('O'), U(0), U(1)}), Early(QZ_INVALID_VALUE));
}

// Remove: every version of the named origins in their environment, their
// stored files after the commit and their registrations.
TEST_F(FolderAppTest, RemoveAndDelete) {
  // Project templates: a form with three versions, a web-service
  // application with two; an operational copy of the form stays.
  for (std::uint32_t v : {9600u, 9601u, 9602u}) {
    PutApp(v, 9600, 'P', v == 9602 ? 'T' : 'F', 'F', kBare, kPrj, Name("r"));
    Store(2, v, 0, "v" + D(v));
  }
  PutApp(9610, 9610, 'P', 'F', 'X', kBare, kPrj, Name("rx"));
  PutApp(9611, 9610, 'P', 'T', 'X', kBare, kPrj, Name("rx"));
  PutApp(9620, 9620, 'P', 'T', 'W', kBare, kPrj, Name("rw"));
  PutApp(9690, 9600, 'O', 'T', 'F', kOps, 0, Name("r"));
  Store(2, 9690, 0, "operational");
  auto del = [&](std::uint32_t org, char env) {
    return std::vector<std::string>{"-", "svrid", N().svr, "appid", D(org), "orgappid", D(org), "envtype",
                                    std::string(1, env), "fldrsvrid", N().svr};
  };
  // The empty request changes nothing, for both commands.
  EXPECT_EQ(Raw(55203, Ann(), {U(1)}, "", {{true, RowsFile("apptmplt", {})}}), Early(0));
  EXPECT_EQ(Raw(55202, Ann(), {U(1)}, "", {{true, RowsFile("apptmplt", {})}}), Early(0));
  // Without the delete right nothing goes.
  EXPECT_EQ(Raw(55203, Bob(), {U(1)}, "", {{true, RowsFile("apptmplt", {del(9600, 'P')})}}),
            Early(QZ_UNAUTHORIZED_ITEM_DELETE));
  EXPECT_EQ(Raw(55203, Ann(), {U(1)}, "", {{true, RowsFile("apptmplt", {del(9600, 'P'), del(9610, 'P'), del(9620, 'P')})}}),
            Early(0));
  EXPECT_EQ(Rows("envtype = 'P'"), "");
  EXPECT_EQ(Rows(), "9690:9600:O:T");
  for (std::uint32_t v : {9600u, 9601u, 9602u}) EXPECT_FALSE(Stored(v)) << v;
  EXPECT_TRUE(Stored(9690));
  const std::vector<std::string> k = Received(*core_), f = Received(*form_);
  EXPECT_EQ(Count(k, "75603"), 2);  // once per version
  EXPECT_EQ(Count(f, "75503"), 1);
  EXPECT_TRUE(Has(f, "<ApplicationID>9620</ApplicationID>"));

  // Operational templates: the second is used by a definition, so the
  // removal is refused as a whole.
  PutApp(9700, 9700, 'O', 'T', 'X', kOps, 0, Name("u1"));
  PutApp(9710, 9710, 'O', 'T', 'F', kOps, 0, Name("u2"));
  Exec("insert into procappdef (svrid, procdefid, procappdefseq, appsvrid, appid, orgappid) values ('" + N().svr +
       "', 1, 1, '" + N().svr + "', 9710, 9710)");
  const std::string before = Rows();
  EXPECT_EQ(Raw(55203, Ann(), {U(1)}, "", {{true, RowsFile("apptmplt", {del(9700, 'O'), del(9710, 'O')})}}),
            Early(QZ_ERROR_CANNOT_DELETE_USED_APPDEF));
  EXPECT_EQ(Rows(), before);
  EXPECT_TRUE(Received(*core_).empty());  // no registration withdrawn

  // Delete: the client's change reaches the latest version whatever
  // version the row names; its folder columns are the stored ones.
  PutApp(9800, 9800, 'O', 'F', 'F', kOps, 0, Name("d"));
  PutApp(9801, 9800, 'O', 'T', 'F', kOps, 0, Name("d"));
  EXPECT_EQ(Raw(55202, Ann(), {U(1)},
                "", {{true, RowsFile("apptmplt", {{"=", "svrid", N().svr, "appid", "9800", "=", "orgappid", "9800",
                                                   "envtype", "O", "fldrsvrid", N().svr, "fldrid", D(kBare),
                                                   "publicationstate", "S"}})}}),
            Early(0));
  EXPECT_EQ(One("select string_agg(appid || ':' || publicationstate || ':' || fldrid, ' ' order by appid) from "
                "apptmplt where orgappid = 9800 and svrid = '" + N().svr + "'"),
            "9800:P:" + D(kOps) + " 9801:S:" + D(kOps));
  // No update row.
  EXPECT_EQ(Raw(55202, Ann(), {U(1)}, "", {{true, RowsFile("apptmplt", {del(9800, 'O')})}}),
            Early(QZ_DB_INVALID_RECORD_COUNT));
  // The right is the one on the stored latest version's folder.
  PutApp(9850, 9850, 'O', 'T', 'F', kBare, 0, Name("b"));
  EXPECT_EQ(Raw(55202, Ann(), {U(1)}, "",
                {{true, RowsFile("apptmplt", {{"=", "svrid", N().svr, "appid", "9850", "=", "orgappid", "9850",
                                                "envtype", "O", "fldrsvrid", N().svr, "fldrid", D(kOps),
                                                "publicationstate", "S"}})}}),
            Early(QZ_UNAUTHORIZED_ITEM_DELETE));
}

// The routines the check-out of an application and modify use, on real
// rows of the test's connection.
TEST_F(FolderAppTest, FolderDocumentAndFinalFlagOfALatestVersion) {
  AdapterEnv::InstallQueryCatalogue();
  PutApp(9650, 9650, 'O', 'F', 'F', kOps, 0, Name("f"));
  PutApp(9651, 9650, 'O', 'T', 'F', kOps2, 0, Name("f"));
  PutApp(9652, 9650, 'P', 'T', 'F', kBare, kPrj, Name("f"));
  Exec("update apptmplt set dmdocid = 'DOC-P' where appid = 9652 and svrid = '" + N().svr + "'");
  ULONG folder = 0;
  EXPECT_EQ(qzfolder::GetFolderIDFromAppID(&conn_, N().svr.c_str(), "9650", 'O', &folder), 0u);
  EXPECT_EQ(folder, kOps2);
  EXPECT_EQ(qzfolder::GetFolderIDFromAppID(&conn_, N().svr.c_str(), "9650", 'P', &folder), 0u);
  EXPECT_EQ(folder, kPrj);
  EXPECT_EQ(qzfolder::GetFolderIDFromAppID(&conn_, N().svr.c_str(), "9659", 'O', &folder),
            static_cast<std::uint32_t>(QZ_INVALID_VALUE));
  char doc[1025] = "";
  EXPECT_EQ(qzfolder::GetDMDocIDFromAppID(&conn_, N().svr.c_str(), "9650", doc), 0u);
  EXPECT_STREQ(doc, "DOC-P");
  EXPECT_EQ(qzfolder::DeleteApplication(&conn_, N().svr.c_str(), 9651), 0u);
  EXPECT_EQ(qzfolder::DeleteApplication(&conn_, N().svr.c_str(), 9651),
            static_cast<std::uint32_t>(QZ_ERROR_CANNOT_MODIFY_APP));
  EXPECT_EQ(Rows("orgappid = 9650 and envtype = 'O'"), "9650:9650:O:F 9651:9650:O:F");
}

// One VY_PRJOBJ of a request: server id, origin, the source folders.
std::string PrjObj(const std::string& svr, std::uint32_t org, std::uint32_t prjfldr, std::uint32_t fldr) {
  std::string rec(48, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) rec[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  rec.replace(0, svr.size(), svr);
  put32(12, org);
  rec.replace(16, svr.size(), svr);
  put32(28, prjfldr);
  rec.replace(32, svr.size(), svr);
  put32(44, fldr);
  return rec;
}
std::string Block(const std::vector<std::string>& recs) {
  std::string out = serdtest::U32(static_cast<std::uint32_t>(recs.size()));
  if (!recs.empty()) out += serdtest::U32(static_cast<std::uint32_t>(48 * recs.size()));
  for (const std::string& r : recs) out += r;
  return out;
}
// A reply record: the server id and the version id, the rest zero.
std::string Done(const std::string& svr, std::uint32_t id) {
  std::string rec(48, '\0');
  rec.replace(0, svr.size(), svr);
  for (int i = 0; i < 4; ++i) rec[12 + i] = static_cast<char>(id >> (24 - 8 * i));
  return rec;
}

TEST_F(FolderAppTest, MoveAndCopyItemByItem) {
  const std::string s = N().svr;
  // Golden bytes of a move of one template: acknowledgement 0, "G" and the
  // block of its latest version.
  PutApp(9900, 9900, 'O', 'F', 'F', kOps, 0, Name("m"));
  PutApp(9901, 9900, 'O', 'T', 'F', kOps, 0, Name("m"));
  EXPECT_EQ(Raw(55204, Ann(), {U('M'), T(s), U(kOps2)}, Block({PrjObj(s, 9900, 0, kOps)})),
            U32(0) + Message(Str("G") + qztest::Hex(Block({Done(s, 9901)}))));
  EXPECT_EQ(One("select string_agg(appid || ':' || fldrid, ' ' order by appid) from apptmplt where orgappid = 9900 and "
                "svrid = '" + s + "'"),
            "9900:" + D(kOps) + " 9901:" + D(kOps2));
  // Bad modes and blocks, and no database work.
  EXPECT_EQ(Raw(55204, Ann(), {U('X'), T(s), U(kOps2)}, Block({PrjObj(s, 9900, 0, kOps2)})), Early(QZ_INVALID_VALUE));
  EXPECT_EQ(Raw(55204, Ann(), {U('M'), T(s), U(kOps2)}, Block({})), Early(QZ_INVALID_VALUE));
  EXPECT_EQ(Raw(55204, Ann(), {U('M'), T(s), U(kOps2)}, serdtest::U32(2) + serdtest::U32(48) + PrjObj(s, 9900, 0, kOps2)),
            Early(QZ_INVALID_VALUE));

  // Lists: all succeed, some fail, all fail, one failing item.
  PutApp(9910, 9910, 'O', 'T', 'F', kOps, 0, Name("a"));
  PutApp(9920, 9920, 'O', 'T', 'F', kOps, 0, Name("b"));
  PutApp(9930, 9930, 'O', 'T', 'X', kOps, 0, Name("c"));
  PutApp(9940, 9940, 'O', 'T', 'F', kOps2, 0, Name("b"));  // the name of 9920 in the destination
  struct Case {
    const char* what;
    char mode;
    std::vector<std::string> items;
    std::uint32_t ack;
    std::vector<std::uint32_t> done;
  };
  for (const Case& c : std::vector<Case>{
           {"one item without the right", 'M', {PrjObj(s, 9910, 0, kBare)}, QZ_UNAUTHORIZED_FOLDER_CONTENTS_VIEW, {}},
           {"some fail", 'M',
            {PrjObj(s, 9910, 0, kOps), PrjObj(s, 9920, 0, kOps), PrjObj(s, 9930, 0, kOps)},
            QZ_ERROR_ITEM_MOVE_NOT_SUCCESS, {9910, 9930}},
           {"all fail", 'M', {PrjObj(s, 9910, 0, kOps), PrjObj(s, 9920, 0, kOps)}, QZ_ERROR_ITEM_MOVE_NOT_SUCCESS, {}},
           {"all succeed", 'M', {PrjObj(s, 9910, 0, kOps2), PrjObj(s, 9930, 0, kOps2)}, 0, {9910, 9930}},
       }) {
    SCOPED_TRACE(c.what);
    const std::uint32_t dst = std::string(c.what) == "all succeed" ? kOps : kOps2;
    std::string tail = serdtest::U32(static_cast<std::uint32_t>(c.items.size())) +
                       serdtest::U32(static_cast<std::uint32_t>(48 * c.items.size()));
    for (const std::string& i : c.items) tail += i;
    const serdtcp::Reply r = Call(55204, Ann(), {U(static_cast<std::uint32_t>(c.mode)), T(s), U(dst)}, {}, tail);
    ASSERT_EQ(r.ack, static_cast<int>(c.ack));
    if (c.items.size() == 1 && c.ack != 0) {
      EXPECT_EQ(r.protocol, "");
      continue;
    }
    EXPECT_EQ(r.protocol, "G");
    std::vector<std::string> recs;
    for (std::uint32_t id : c.done) recs.push_back(Done(s, id));
    EXPECT_EQ(r.block, Block(recs));
  }

  // Copies take the ids of the reserved block in order, one per copy made:
  // the failing first item's id is not used. The copy carries the
  // source's stored file, and a web-service application's registration.
  Store(2, 9910, 0, "COPIED FILE");
  const std::string idRow = "select coalesce(max(lastid), 0) from id where svrid = '" + s + "' and keystr = 'AppID'";
  const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(One(idRow))) + 1;
  Received(*core_);
  const serdtcp::Reply r = Call(55204, Ann(), {U('C'), T(s), U(kOps2)}, {},
                                serdtest::U32(3) + serdtest::U32(144) + PrjObj(s, 9920, 0, kOps) +
                                    PrjObj(s, 9910, 0, kOps) + PrjObj(s, 9930, 0, kOps));
  EXPECT_EQ(r.ack, static_cast<int>(QZ_ERROR_ITEM_MOVE_NOT_SUCCESS));
  EXPECT_EQ(r.protocol, "G");
  EXPECT_EQ(r.block, Block({Done(s, 9910), Done(s, 9930)}));
  EXPECT_EQ(std::stoul(One(idRow)), first + 2);
  EXPECT_EQ(One("select string_agg(appid || ':' || orgappid || ':' || ver || ':' || envtype || ':' || fldrid || ':' || "
                "name, ' ' order by appid) from apptmplt where svrid = '" + s + "' and appid >= " + D(first) +
                " and appid < 9000"),
            D(first) + ":" + D(first) + ":1:O:" + D(kOps2) + ":" + Name("a") + " " + D(first + 1) + ":" +
                D(first + 1) + ":1:O:" + D(kOps2) + ":" + Name("c"));
  ASSERT_TRUE(Stored(first));
  stored_.push_back(AppPath(first));
  EXPECT_EQ(qztest::ReadFile(AppPath(first)), "COPIED FILE");
  EXPECT_FALSE(Stored(first + 1));
  const std::vector<std::string> k = Received(*core_);
  EXPECT_EQ(Count(k, "75607"), 1);

  // Two copies at once never share an id; a project destination reads the
  // sources' project folders.
  PutApp(9950, 9950, 'P', 'T', 'F', kBare, kPrj, Name("p1"));
  PutApp(9960, 9960, 'P', 'T', 'F', kBare, kPrj, Name("p2"));
  Store(2, 9950, 0, "P1");
  Store(2, 9960, 0, "P2");
  serdtcp::Reply a, b;
  std::thread ta([&] { a = Call(55204, Ann(), {U('C'), T(s), U(kPrj2)}, {}, Block({PrjObj(s, 9950, kPrj, kBare)})); });
  std::thread tb([&] { b = Call(55204, Ann(), {U('C'), T(s), U(kPrj2)}, {}, Block({PrjObj(s, 9960, kPrj, kBare)})); });
  ta.join();
  tb.join();
  EXPECT_EQ(a.ack, 0);
  EXPECT_EQ(b.ack, 0);
  EXPECT_EQ(a.block, Block({Done(s, 9950)}));
  EXPECT_EQ(b.block, Block({Done(s, 9960)}));
  EXPECT_EQ(One("select count(distinct appid) || ' ' || string_agg(distinct envtype || prjfldrid, ',') from apptmplt "
                "where svrid = '" + s + "' and prjfldrid = " + D(kPrj2)),
            "2 P" + D(kPrj2));
  for (const std::string& id : {One("select min(appid) from apptmplt where svrid = '" + s + "' and prjfldrid = " +
                                    D(kPrj2)),
                                One("select max(appid) from apptmplt where svrid = '" + s + "' and prjfldrid = " +
                                    D(kPrj2))}) {
    stored_.push_back(AppPath(static_cast<std::uint32_t>(std::stoul(id))));
  }
}


// With file-level PKI features (the settings of this case's server) the
// file goes enciphered for the caller by the PKI service stand-in
// (tests/peers/fifo_service on the program directory's public FIFO): the
// stored file stays, the temporary copies go.
class FolderAppPkiTest : public FolderAppTest {
 protected:
  std::optional<std::string> SystemIni() const override { return "[PKI]\nENABLED=TRUE\nUSE_ENCRYPTION=TRUE\n"; }
  std::string ExtraServerIni() const override { return FolderAppTest::ExtraServerIni() + "[system]\nUSE_PKI=TRUE\n"; }
  // The service on the public FIFO of this server's port ("pkipipe<port>"
  // in the program directory), started once the server runs.
  void StartPKI() {
    const std::string script = dir_.file("pki.script"), out = dir_.file("pki.out");
    record_ = dir_.file("pki.record");
    qztest::WriteFile(script, "out=" + dir_.file("tmp/sealed") + "\ncopy=1\n");
    pki_ = ::fork();
    if (pki_ == 0) {
      const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(log, 1);
      ::dup2(log, 2);
      const std::string bin = qztest::BinDir() + "/fifo_service";
      ::execl(bin.c_str(), bin.c_str(), "pki", dir_.file("pkipipe" + D(port_)).c_str(), script.c_str(),
              record_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(qztest::WaitFor([&] { return qztest::ReadFile(out).find("listening") != std::string::npos; }));
  }
  void TearDown() override {
    FolderAppTest::TearDown();
    if (pki_ > 0) {
      ::kill(pki_, SIGKILL);
      ::waitpid(pki_, nullptr, 0);
    }
  }
  pid_t pki_ = -1;
  std::string record_;
};

TEST_F(FolderAppPkiTest, DownloadsGoEncipheredForTheCaller) {
  ASSERT_NO_FATAL_FAILURE(StartPKI());
  PutApp(9500, 9500, 'O', 'T', 'F', kOps, 0, Name("d"));
  PutApp(9510, 9510, 'O', 'T', 'W', kOps, 0, Name("w"));
  Store(2, 9500, 0, "PLAIN");
  const serdtcp::Reply stored = Call(55101, Ann(), {T(N().svr), U(9500), U('O'), U(0), U(1)});
  ASSERT_EQ(stored.ack, 0);
  ASSERT_EQ(stored.files.size(), 1u);
  EXPECT_EQ(stored.files[0], "PKI:PLAIN");
  EXPECT_EQ(qztest::ReadFile(AppPath(9500)), "PLAIN");
  const serdtcp::Reply form = Call(55101, Ann(), {T(N().svr), U(9510), U('O'), U(0), U(1)});
  ASSERT_EQ(form.ack, 0);
  ASSERT_EQ(form.files.size(), 1u);
  EXPECT_EQ(form.files[0].rfind("PKI:<result", 0), 0u) << form.files[0];
  EXPECT_EQ(Count(Received(*form_), "75504"), 1);
  // Two requests of the service, both 80101.
  const std::string rec = qztest::ReadFile(record_);
  std::size_t reqs = 0;
  for (std::size_t at = rec.find("REQ "); at != std::string::npos; at = rec.find("REQ ", at + 1)) ++reqs;
  EXPECT_EQ(reqs, 2u) << rec;
  // The WSDL list goes compressed.
  const serdtcp::Reply list = Call(55834, Ann(), {T(N().svr)});
  ASSERT_EQ(list.ack, 0);
  ASSERT_EQ(list.files.size(), 1u);
  EXPECT_EQ(list.files[0].substr(0, 2), "\x1f\x8b");
}

// With the vault in use (the EDMS bridge stand-in, tests/peers/edms_bridge,
// as the vault server of this case): a template saved in the vault becomes
// a vault document and is downloaded from there; a document made for an add
// whose transaction fails is deleted again.
class FolderAppVaultTest : public FolderAppTest {
 protected:
  FolderAppVaultTest() : bridge_("edms_bridge") {}
  std::optional<std::string> SystemIni() const override { return "[EDMS]\nENABLED=TRUE\n"; }
  std::string Vault() const { return "QZV" + N().svr.substr(3); }
  void DeleteRows() override {
    FolderAppTest::DeleteRows();
    Exec("delete from va_svr where svrid = '" + Vault() + "'");
  }
  void Fixture() override {
    FolderAppTest::Fixture();
    char pw[QZ_CRYPT_TEXT_SIZE] = "";
    ASSERT_EQ(EncryptLongString("vaultpw", pw), 0u);
    Exec("insert into va_svr (svrid, name, svctype, ipaddr, svrport, ssoflag, loginid, passwd) values ('" + Vault() +
         "', 'Vault" + N().svr + "', 'EDMS', '127.0.0.1', " + D(bridge_.port()) + ", 'F', 'sys', '" + pw + "')");
    const std::string kinds = AdapterEnv::ProgramDir() + "/home/system/" + Vault() + ".xml";
    fs::create_directories(fs::path(kinds).parent_path());
    qztest::WriteFile(kinds,
                      "<?xml version='1.0'?>\n<QZRECORDSET NAME=\"dockind\" RECORD=\"kind\" RECORDCOUNT=\"1\">\n"
                      "<QZRECBODY>\n<kind><EXTNAME>.txt</EXTNAME><DMDOCKIND>TEXT</DMDOCKIND></kind>\n</QZRECBODY>\n"
                      "</QZRECORDSET>\n");
    stored_.push_back(kinds);
  }
  std::vector<std::string> VaultRow(const std::string& name) {
    std::vector<std::string> row = AddRow(name, 'D', 'P', kOps, 0);
    for (const char* v : {"dmsaveflag", "T", "dmsvrid", "", "dmfldrid", "F1", "extname", ".txt"}) row.push_back(v);
    row[row.size() - 5] = Vault();
    return row;
  }
  qztest::DirPeer bridge_;
};

TEST_F(FolderAppVaultTest, VaultDocumentsFollowTheRows) {
  const std::string plain = "vault text", packed = Gz(plain);
  const serdtcp::Reply r = Add(Ann(), {VaultRow(Name("v"))}, packed);
  ASSERT_EQ(r.ack, 0) << bridge_.Record();
  ASSERT_EQ(r.numbers.size(), 1u);
  const std::uint32_t id = r.numbers[0];
  if (Stored(id)) stored_.push_back(AppPath(id));
  const std::vector<std::string> made = BridgeReceived(bridge_);
  EXPECT_TRUE(Has(made, "70210")) << bridge_.Record();
  EXPECT_TRUE(Has(made, "FILE " + plain));
  const std::string doc = One("select dmdocrtype || ' ' || dmdocid from apptmplt where appid = " + D(id) +
                              " and svrid = '" + N().svr + "'");
  EXPECT_EQ(doc.substr(0, 2), "L ");
  EXPECT_GT(doc.size(), 2u);
  // The download comes from the vault.
  const serdtcp::Reply got = Call(55101, Ann(), {T(N().svr), U(id), U('O'), U(0), U(1)});
  ASSERT_EQ(got.ack, 0);
  ASSERT_EQ(got.files.size(), 1u);
  EXPECT_EQ(got.files[0], plain);
  EXPECT_TRUE(Has(BridgeReceived(bridge_), "70207"));
  // A template whose file was copied from a vault document: the latest
  // version fetched, stored compressed as a client's upload is.
  const std::string docID = doc.substr(2);
  std::vector<std::string> copied = AddRow(Name("c"), 'D', 'P', kOps, 0);
  for (const std::string& v : {std::string("dmdocrtype"), std::string("C"), std::string("dmsvrid"), Vault(),
                               std::string("dmdocid"), docID}) {
    copied.push_back(v);
  }
  const serdtcp::Reply c = Add(Ann(), {copied}, "");
  ASSERT_EQ(c.ack, 0) << bridge_.Record();
  ASSERT_EQ(c.numbers.size(), 1u);
  ASSERT_TRUE(Stored(c.numbers[0]));
  stored_.push_back(AppPath(c.numbers[0]));
  const std::string unpacked = dir_.file("unpacked");
  ASSERT_EQ(file_uncompress(AppPath(c.numbers[0]).c_str(), unpacked.c_str()), 0u);
  EXPECT_EQ(qztest::ReadFile(unpacked), plain);
  EXPECT_TRUE(Has(BridgeReceived(bridge_), "70207"));
  // A new version of the linked file: the vault document checked out and
  // in; the version kept in the vault only. A change whose row is refused
  // deletes its checked-in version again.
  CheckOut('X', id, N().ann);
  const std::vector<std::string> keys = {"=", "svrid", N().svr, "appid", D(id), "envtype", "O", "fldrsvrid", N().svr,
                                         "fldrid", D(kOps), "="};
  std::vector<std::string> change = keys;
  change.insert(change.end(), {"dmsaveflag", "F"});
  const serdtcp::Reply m = Modify(Ann(), id, {change}, Gz("vault text 2"));
  ASSERT_EQ(m.ack, 0) << bridge_.Record();
  ASSERT_EQ(m.numbers.size(), 1u);
  EXPECT_FALSE(Stored(m.numbers[0]));
  const std::vector<std::string> versioned = BridgeReceived(bridge_);
  EXPECT_EQ(Count(versioned, "70218"), 1);
  EXPECT_EQ(Count(versioned, "70220"), 1);
  EXPECT_TRUE(Has(versioned, "FILE vault text 2"));
  EXPECT_EQ(One("select dmdocid from apptmplt where appid = " + D(m.numbers[0]) + " and svrid = '" + N().svr + "'"),
            docID);
  change = keys;
  change.insert(change.end(), {"dmsaveflag", "F", "dscpt", std::string(300, 'd')});
  EXPECT_NE(Modify(Ann(), id, {change}, Gz("vault text 3")).ack, 0);
  const std::vector<std::string> undoneVersion = BridgeReceived(bridge_);
  EXPECT_EQ(Count(undoneVersion, "70220"), 1);
  EXPECT_EQ(Count(undoneVersion, "70215"), 1) << bridge_.Record();
  EXPECT_EQ(Rows("orgappid = " + D(id)), D(id) + ":" + D(id) + ":O:F " + D(m.numbers[0]) + ":" + D(id) + ":O:T");
  // A row the database refuses: its vault document is deleted again.
  EXPECT_NE(Add(Ann(), {VaultRow(std::string(120, 'v'))}, packed).ack, 0);
  const std::vector<std::string> undone = BridgeReceived(bridge_);
  EXPECT_EQ(Count(undone, "70210"), 1);
  EXPECT_EQ(Count(undone, "70215"), 1) << bridge_.Record();
}


// Document management against the bridge stand-in: the login test of a
// bridge the client names (55733), the EDMS server information (55726) and
// the lists by filter (55727). No temporary file is left (the fixture
// checks).
class FolderDMTest : public FolderAppVaultTest {
 protected:
  FolderDMTest()
      : named_("edms_bridge", {"--account", "amy:s3cret-pw", "--account", "wendy:w4rn-pw", "--warn", "wendy"}) {}
  void DeleteRows() override {
    FolderAppVaultTest::DeleteRows();
    for (const char* t : {"va_appmap", "rlvntdata", "rlvntdatadef"}) {
      Exec(std::string("delete from ") + t + " where svrid = '" + N().svr + "'");
    }
  }
  // A reply file as sent compressed, unpacked.
  std::string Unzip(const std::string& gz) {
    const std::string in = dir_.file("dm.gz"), out = dir_.file("dm.out");
    qztest::WriteFile(in, gz);
    if (file_uncompress(in.c_str(), out.c_str()) != 0) return "";
    return qztest::ReadFile(out);
  }
  qztest::DirPeer named_;
};

TEST_F(FolderDMTest, ConnectionTestServerInformationAndLists) {
  // With the folder service's debug lines on: no EDMS login or password
  // reaches the log.
  const std::string debug = dir_.file("_DEBUG_QZSFLDR");
  qztest::WriteFile(debug, "");
  {
  struct Case {
    const char* user;
    const char* pw;
    int ack;
    bool file;
  } cases[] = {
      {"amy", "s3cret-pw", 0, true},
      {"wendy", "w4rn-pw", static_cast<int>(QZ_EDMS_CONNECT_WARNING), true},
      {"amy", "wrong-pw", 17150, false},
  };
  for (const Case& c : cases) {
    const serdtcp::Reply r = Call(55733, Ann(), {T("127.0.0.1"), U(static_cast<std::uint32_t>(named_.port())), T(c.user), T(c.pw)});
    EXPECT_EQ(r.ack, c.ack) << c.user << " " << named_.Record();
    EXPECT_EQ(r.files.size(), c.file ? 1u : 0u) << c.user;
    if (c.file && !r.files.empty()) {
      EXPECT_NE(Unzip(r.files[0]).find("RESULT=\"OK\""), std::string::npos) << c.user;
    }
  }
  // Only administrators make the server connect where the client says.
  EXPECT_NE(Call(55733, Bob(), {T("127.0.0.1"), U(static_cast<std::uint32_t>(named_.port())), T("amy"), T("s3cret-pw")}).ack, 0);
  }
  const serdtcp::Reply info = Call(55726, Ann(), {T(""), U('C'), T(Vault()), U(0), U(0)});
  ASSERT_EQ(info.ack, 0) << bridge_.Record();
  ASSERT_EQ(info.texts.size(), 1u);
  EXPECT_EQ(info.texts[0], Vault());
  ASSERT_EQ(info.files.size(), 1u);
  EXPECT_NE(Unzip(info.files[0]).find("use_sso"), std::string::npos);
  // The server a variable's folder path names: a definition's ('V') or an
  // instance's (any other letter).
  const std::string path = "//Vault" + N().svr + "/Contracts";
  Exec("insert into rlvntdatadef (svrid, procdefid, rlvntdatadefseq, valuetype, value, rlvntdatadefname) values ('" +
       N().svr + "', 777, 1, 'S', '" + path + "', 'folder')");
  const std::vector<std::pair<int, std::string>> values = {
      {1, path}, {2, ""}, {3, "no-slashes"}, {4, "//Nobody/x"}};
  for (const auto& [seq, value] : values) {
    Exec("insert into rlvntdata (svrid, procid, rlvntdataseq, valuetype, value, rlvntdataname) values ('" + N().svr +
         "', 778, " + D(seq) + ", 'S', '" + value + "', 'v" + D(seq) + "')");
  }
  struct Var {
    char type;
    std::uint32_t proc, seq;
    int ack;
  } vars[] = {
      {'V', 777, 1, 0},
      {'I', 778, 1, 0},
      {'P', 778, 1, 0},
      {'V', 778, 1, static_cast<int>(QZ_DB_INVALID_RECORD_COUNT)},
      {'I', 778, 9, static_cast<int>(QZ_DB_INVALID_RECORD_COUNT)},
      {'I', 778, 2, static_cast<int>(QZ_INVALID_VALUE)},
      {'I', 778, 3, 17005},
      {'I', 778, 4, 17006},
  };
  for (const Var& v : vars) {
    const serdtcp::Reply r = Call(55726, Ann(), {T(""), U(static_cast<std::uint32_t>(v.type)), T(""), U(v.proc), U(v.seq)});
    EXPECT_EQ(r.ack, v.ack) << v.type << v.seq;
    EXPECT_EQ(r.files.size(), v.ack == 0 ? 1u : 0u) << v.type << v.seq;
    if (v.ack == 0 && r.texts.size() == 1) {
      EXPECT_EQ(r.texts[0], Vault());
    }
  }
  const std::string folders = "<FILTER RECORD=\"QZDMFolders\"><KEY NAME=\"DMSERVERID\" VALUE=\"" + Vault() +
                              "\"/><KEY NAME=\"DMFOLDERID\" VALUE=\"root\"/></FILTER>";
  struct Case {
    const char* what;
    std::uint32_t kind;
    std::string filter;
    int ack;
  } cases[] = {
      {"root folders", 210, folders, 0},
      {"kind outside the six", 999, folders, static_cast<int>(QZ_INVALID_VALUE)},
      {"empty filter", 230, "", static_cast<int>(QZ_ERROR_INVALID_FILTERXML)},
  };
  for (const Case& c : cases) {
    const serdtcp::Reply r = Call(55727, Ann(), {U(c.kind), T(c.filter), U('R'), T("")});
    EXPECT_EQ(r.ack, c.ack) << c.what << " " << bridge_.Record();
    EXPECT_EQ(r.files.size(), c.ack == 0 ? 1u : 0u) << c.what;
  }
  // Kind 250: the folder's documents, or a search (recursive on
  // ISRECURSIVE) once any other key is given; kind 240: the stored kind list
  // itself for 'X' (kept), a RAW copy for 'R'.
  auto docs = [&](const std::string& extra) {
    return "<FILTER RECORD=\"QZDMDocumentLists\"><KEY NAME=\"DMSERVERID\" VALUE=\"" + Vault() +
           "\"/><KEY NAME=\"DMFOLDERID\" VALUE=\"F1\"/>" + extra + "</FILTER>";
  };
  BridgeReceived(bridge_);
  struct ListCase {
    const char* what;
    std::string filter;
    const char* op;  // the bridge command reached
    const char* recursive;
  } lists[] = {
      {"plain list", docs(""), "70205", nullptr},
      {"search", docs("<KEY NAME=\"name\" OPERATOR=\"LIKE\" VALUE=\"dm\"/>"), "70201", "\x00\x00\x00\x00"},
      {"recursive search",
       docs("<KEY NAME=\"name\" OPERATOR=\"LIKE\" VALUE=\"dm\"/><KEY NAME=\"ISRECURSIVE\" VALUE=\"true\"/>"),
       "70201", "\x00\x00\x00\x01"},
  };
  for (const ListCase& c : lists) {
    const serdtcp::Reply r = Call(55727, Ann(), {U(250), T(c.filter), U('R'), T("")});
    EXPECT_EQ(r.ack, 0) << c.what << " " << bridge_.Record();
    EXPECT_EQ(r.files.size(), 1u) << c.what;
    const std::vector<std::string> seen = BridgeReceived(bridge_);
    EXPECT_EQ(Count(seen, c.op), 1) << c.what << " " << bridge_.Record();
  }
  const std::string kindsFile = AdapterEnv::ProgramDir() + "/home/system/" + Vault() + ".xml";
  const std::string kinds = qztest::ReadFile(kindsFile);
  const std::string kindFilter = "<FILTER RECORD=\"QZDMDocKindLists\"><KEY NAME=\"DMSERVERID\" VALUE=\"" + Vault() +
                                 "\"/></FILTER>";
  const serdtcp::Reply asXML = Call(55727, Ann(), {U(240), T(kindFilter), U('X'), T("")});
  ASSERT_EQ(asXML.ack, 0);
  ASSERT_EQ(asXML.files.size(), 1u);
  EXPECT_EQ(Unzip(asXML.files[0]), kinds);
  EXPECT_EQ(qztest::ReadFile(kindsFile), kinds);
  // A RAW copy of a list whose record set cannot be opened: the error
  // reply, and the stored list stays as it was.
  const serdtcp::Reply asRaw = Call(55727, Ann(), {U(240), T(kindFilter), U('R'), T("")});
  EXPECT_EQ(asRaw.ack, static_cast<int>(QZ_NO_SUCH_ENTRY));
  EXPECT_TRUE(asRaw.files.empty());
  EXPECT_EQ(qztest::ReadFile(kindsFile), kinds);
  // 55734 with a metadata file answers the bridge's address.
  const std::string meta = Bytes("<META DOC=\"1\"/>");
  const serdtcp::Reply url = Call(55734, Ann(), {T(Vault()), U(1)}, {{true, meta}});
  EXPECT_EQ(url.ack, 0) << bridge_.Record();
  EXPECT_EQ(url.texts.size(), 1u);
  // A document an attachment of a process links is downloaded (the latest
  // version) and its history read; a document no process of this server
  // links is not served.
  const std::string plain = "dm text";
  const serdtcp::Reply made = Add(Ann(), {VaultRow(Name("d"))}, Gz(plain));
  ASSERT_EQ(made.ack, 0) << bridge_.Record();
  ASSERT_EQ(made.numbers.size(), 1u);
  if (Stored(made.numbers[0])) stored_.push_back(AppPath(made.numbers[0]));
  const std::string doc =
      One("select dmdocid from apptmplt where appid = " + D(made.numbers[0]) + " and svrid = '" + N().svr + "'");
  Exec("insert into va_appmap (svrid, procid, appinstid, type, dmtype, dmsvrid, dmdocid, dmver) values ('" + N().svr +
       "', 4242, 1, 'T', 'L', '" + Vault() + "', '" + doc + "', '1')");
  const serdtcp::Reply got = Call(55719, Ann(), {T(""), T(Vault()), T(doc), T("")});
  ASSERT_EQ(got.ack, 0) << bridge_.Record();
  ASSERT_EQ(got.files.size(), 1u);
  EXPECT_EQ(Unzip(got.files[0]), plain);
  EXPECT_EQ(Call(55719, Ann(), {T(N().svr), T(Vault()), T("nosuch"), T("")}).ack,
            static_cast<int>(QZ_UNAUTHORIZED_ACCESS));
  const serdtcp::Reply history = Call(55702, Ann(), {T(""), T(Vault()), T(doc), T(""), U('X'), T("")});
  EXPECT_EQ(history.ack, 0) << bridge_.Record();
  EXPECT_EQ(history.files.size(), 1u);
  EXPECT_EQ(Call(55702, Ann(), {T(""), T(Vault()), T(doc), T(""), U('Z'), T("")}).ack,
            static_cast<int>(QZ_INVALID_VALUE));
  // The owning server's side of a forwarded request answers fellow servers
  // only: a member's own session is refused before any file is read.
  for (std::uint32_t code : {55730u, 55731u, 55732u}) {
    EXPECT_EQ(Call(code, Ann(), {T(N().svr), U(1)}).ack, static_cast<int>(QZ_UNAUTHORIZED_ACCESS)) << code;
  }
  ::unlink(debug.c_str());
  const std::string log = Output();
  EXPECT_NE(log.find("pszDMPassword = [NOT NULL]"), std::string::npos);
  for (const char* secret : {"s3cret-pw", "w4rn-pw", "wrong-pw"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
#include "folder_dm_sso_cases.h"
