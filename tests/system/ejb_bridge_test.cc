// The EJB bridge client on the real database adapter (service rows of va_svr
// in a schema of this test, read by query 1119) with the loopback bridge
// (tests/peers/companion_server ejb): the container list file and the
// get-methods request file byte for byte, the completed invoke file, the
// bytes of both requests, the bridge's acknowledgements, and that no log
// holds the service's password. The container list and the bridge address
// are read once per process, so the stand-in runs for the whole program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "common/runtime/string_crypt.h"
#include "server/connectors/qzejb.h"
#include "server/dbo/db_connection.h"
#include "server/support/server_files.h"
#include "server/support/xml_util.h"
#include "support/qztest.h"
#include "adapter_daemon_fixture.h"

namespace {

using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

// The ampersand shows up any escaping: the tests expect these exact characters in the request
// items, so a password escaped as XML on its way would not match.
constexpr const char* kPassword = "ejb-Pa55&word";

// The EJB bridge stand-in.
class BridgePeer {
 public:
  explicit BridgePeer(int port) {
    const std::string program = qztest::BinDir() + "/companion_server";
    const std::string portText = std::to_string(port);
    pid_ = ::fork();
    // If execl fails, the child leaves through _exit, so it runs none of the exit handlers or
    // destructors it inherited from the test program.
    if (pid_ == 0) {
      ::execl(program.c_str(), program.c_str(), dir_.path().c_str(), "ejb", "--port", portText.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      // atoi gives 0 for an empty text, so a port file not yet filled counts as not ready and the
      // loop goes round again.
      port_ = std::atoi(ReadFile(dir_.file("port")).c_str());
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~BridgePeer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  std::string Record() const { return ReadFile(dir_.file("received")); }
  // The file "ack" holds the code to answer with. Code 0 is expressed by having no such file, and
  // removing one that is not there does no harm.
  void SetAck(int ack) {
    if (ack == 0) {
      ::unlink(dir_.file("ack").c_str());
    } else {
      WriteFile(dir_.file("ack"), std::to_string(ack));
    }
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The stand-in of the running test. The adapter fixture ends every process
// below this one after each test, so each test starts its own on the port
// the first one got (the client reads the address once per process).
std::unique_ptr<BridgePeer> g_peer;
int g_port = 0;
// Valid from StartPeer until TearDown resets the pointer.
BridgePeer& Peer() { return *g_peer; }
void StartPeer() {
  g_peer = std::make_unique<BridgePeer>(g_port);
  if (g_port == 0) g_port = g_peer->port();
}

using qztest::Hex;
// Four bytes, highest first: 12 becomes 00 00 00 0c.
std::string U(std::uint32_t v) {
  std::string b(4, '\0');
  b[0] = static_cast<char>(v >> 24);
  b[1] = static_cast<char>(v >> 16);
  b[2] = static_cast<char>(v >> 8);
  b[3] = static_cast<char>(v);
  return b;
}
// The length counts the closing zero byte: "beanuser" gives length 9 and 13 bytes in all. An empty
// item does not follow this form; it travels as a bare length 0, so T("") would not match it.
std::string T(const std::string& s) { return U(static_cast<std::uint32_t>(s.size() + 1)) + s + '\0'; }

class EjbBridge : public AdapterDaemonTest {
 protected:
  EjbBridge() : AdapterDaemonTest(SharedProgramDir()) {}

  void SetUp() override {
    if (qztest::PgDsn().empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
    EnterProgramDir();
    // The process id keeps test programs running at the same time on one database apart.
    schema_ = "qzt_ejb_" + std::to_string(getpid());
    // The schema comes first in the search path, so an unqualified va_svr finds the table of this
    // test before one in public.
    WriteLogin(LoginEntry(qztest::PgDsn() + " options='-csearch_path=" + schema_ + ",public'"));
    CopyFunctionFile();
    ASSERT_EQ(qztest::PgCreateSchema(schema_), "");
    OpenProbe();
    Exec("CREATE TABLE " + schema_ +
         ".va_svr (svrid char(10) PRIMARY KEY, name varchar(512) NOT NULL, svctype varchar(10), type char(1), "
         "ipaddr varchar(1024), svrport integer NOT NULL DEFAULT 0, url varchar(255), ssoflag char(1) NOT NULL "
         "DEFAULT 'F', loginid varchar(100), passwd varchar(2304), sslflag varchar(9))");
    // The row holds the password encrypted, yet the requests are expected to carry it in clear, so
    // the tests cover the decryption too.
    char cipher[QZ_CRYPT_TEXT_SIZE];
    ASSERT_EQ(EncryptLongString(kPassword, cipher), 0u);
    // Type W has a container in the configuration below; type Z has none, which makes the second
    // service the unsupported case.
    Exec("INSERT INTO " + schema_ + ".va_svr (svrid, name, svctype, type, url, loginid, passwd) VALUES "
         "('EJB0000001', 'Beans', 'EJB', 'W', 'iiop://beans.invalid:2809', 'beanuser', '" + cipher + "'), "
         "('EJB0000002', 'Other', 'EJB', 'Z', 'iiop://z.invalid', 'zuser', '" + cipher + "')");
    std::filesystem::create_directories(dir_.file("home/system"));
    std::filesystem::create_directories(dir_.file("home/tmp"));
    for (const char* dat : {"dat/qzquery.dat", "dat/properties.dat"})
      WriteFile(dir_.file(dat), ReadFile(qztest::BinDir() + "/" + dat));
    for (const char* flag : {"_DEBUG_QZEJB", "_DEBUG_QZDBO"}) WriteFile(dir_.file(flag), "");
    StartPeer();
    ASSERT_EQ(Peer().port(), g_port);
    // The number 3 is left out on purpose of the list: reading ends at the first gap, so server.4
    // is not seen. The first two entries share type W, one spelled as a whole word, and the first
    // name needs XML escaping.
    LaunchOnFifo("[SERVER]\nHOME=" + dir_.file("home") + "\n[system]\nNUM_DB_CONNECTION=4\nLEAVE_LOG_FILE=" +
                 dir_.file("qz.log") + "\n[EJB]\nServerIP=127.0.0.1\nServerPort=" + std::to_string(Peer().port()) +
                 "\nserver.0.name=Web<Sphere> & co\nserver.0.type=WebSphere\nserver.0.factory=com.ibm.Factory\n"
                 "server.0.urlcallback.class=com.ibm.Callback\nserver.0.urlcallback.setmethod=setURL\n"
                 "server.1.name=Second\nserver.1.type=W\nserver.1.factory=second.Factory\n"
                 "server.2.name=Jboss\nserver.2.type=J\nserver.2.factory=org.jnp.Factory\n"
                 "server.4.name=Unread\nserver.4.type=U\n");
    conn_ = std::make_unique<CDConnection>();
    ASSERT_EQ(conn_->OpenSession(nullptr), 0u) << Output();
    ASSERT_EQ(CXMLUtil::QZXMLInit(), 0u);
    Peer().SetAck(0);
  }
  // The session and the daemons end before the schema is dropped, as a transaction still open on
  // the table would hold up the DROP. The checks cover a SetUp that stopped early.
  void TearDown() override {
    if (conn_) conn_->CloseSession();
    conn_.reset();
    StopDaemons();
    g_peer.reset();
    if (probe_.IsOpen() && !schema_.empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    LeaveProgramDir();
  }
  // Takes names that start with "qz" and contain ".log", so a date in the name does not matter.
  // Directory order is unspecified; search the result, but do not rely on its sequence.
  std::string Logs() {
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("qz", 0) == 0 && name.find(".log") != std::string::npos) log += ReadFile(e.path().string());
    }
    return log;
  }

  std::string schema_;
  std::unique_ptr<CDConnection> conn_;
};

TEST_F(EjbBridge, ContainerListFileByteForByte) {
  CQZEJB ejb;
  const std::string path = dir_.file("containers.xml");
  ASSERT_EQ(ejb.GetSupportedEJBContainersXML(const_cast<char*>(path.c_str())), 0u);
  EXPECT_EQ(ReadFile(path),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><QZRECORDSET NAME=\"QZEJBContainers\" "
            "RECORD=\"QZEJBCONTAINER\" RECORDCOUNT=\"3\">\t<QZRECBODY>"
            "\t\t<QZEJBCONTAINER>\t\t\t<NAME>Web&lt;Sphere&gt; &amp; co</NAME>\t\t\t<TYPE>W</TYPE>\t\t</QZEJBCONTAINER>"
            "\t\t<QZEJBCONTAINER>\t\t\t<NAME>Second</NAME>\t\t\t<TYPE>W</TYPE>\t\t</QZEJBCONTAINER>"
            "\t\t<QZEJBCONTAINER>\t\t\t<NAME>Jboss</NAME>\t\t\t<TYPE>J</TYPE>\t\t</QZEJBCONTAINER>"
            "\t</QZRECBODY></QZRECORDSET>");
  // The cache hands out copies.
  CQZEJBUtil util(0);
  _ejb_container* list = nullptr;
  ULONG count = 0;
  ASSERT_EQ(util.ReadSupportedEJBContainers(&list, &count), 0u);
  ASSERT_EQ(count, 3u);
  // Changes the caller's own list, which the caller also frees. Were it the cache itself, the
  // lookup of W below would pass over the first entry and return second.Factory.
  list[0].sbType = 'Q';
  VyFree(list);
  _ejb_container c{};
  ASSERT_EQ(util.GetEJBContainerInfoByType('W', &c), 0u);
  EXPECT_STREQ(c.szFactory, "com.ibm.Factory");  // the first of its type
  // Type U appears only in server.4, behind the gap in the numbering.
  EXPECT_EQ(util.GetEJBContainerInfoByType('U', &c), static_cast<std::uint32_t>(QZ_ERROR_EJB_NOT_SUPPORTED_CONTAINER));
}

TEST_F(EjbBridge, GetMethodsRequestAndExchange) {
  CQZEJB ejb;
  const std::string path = dir_.file("methods.xml");
  char sid[] = "EJB0000001";
  char jndi[] = "ejb/Pay\"roll";
  const std::string before = Peer().Record();
  ASSERT_EQ(ejb.GetMethods(conn_.get(), sid, jndi, const_cast<char*>(path.c_str())), 0u) << Output();
  const std::string record = Peer().Record().substr(before.size());
  const std::string request =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ejb\n\tversion=\"9.1.0.0\"\n\tserviceid=\"EJB0000001\"\n"
      "\tfactoryname=\"com.ibm.Factory\"\n\tproviderurl=\"iiop://beans.invalid:2809\"\n"
      "\tjndiname=\"ejb/Pay&quot;roll\"\n\turlcallbackclass=\"com.ibm.Callback\"\n\turlcallbackset=\"setURL\"/>";
  const std::string items = T("beanuser") + T(kPassword);
  // The length covers the four flag bytes and the items: 13 bytes for the account and 18 for the
  // password make 31, so 35 is sent.
  EXPECT_EQ(record, "REQ " + Hex("75002" + U(static_cast<std::uint32_t>(4 + items.size())) + U(0) + items) +
                        "\nFILE 2 " + Hex(request) + "\nACK 0\n");
  // The answer replaced the request file.
  EXPECT_EQ(ReadFile(path), "<methods account=\"beanuser\"><method name=\"run\"/></methods>");

  // No such service, or a service of a type without a container: nothing is sent.
  char none[] = "EJB0000009";
  char other[] = "EJB0000002";
  const std::string mark = Peer().Record();
  EXPECT_EQ(ejb.GetMethods(conn_.get(), none, jndi, const_cast<char*>(path.c_str())),
            static_cast<std::uint32_t>(QZ_DB_INVALID_RECORD_COUNT));
  EXPECT_EQ(ejb.GetMethods(conn_.get(), other, jndi, const_cast<char*>(path.c_str())),
            static_cast<std::uint32_t>(QZ_ERROR_EJB_NOT_SUPPORTED_CONTAINER));
  EXPECT_EQ(Peer().Record(), mark);

  // A bridge's non-zero acknowledgement is the result; the request file stays as sent.
  Peer().SetAck(18020);
  ASSERT_EQ(ejb.GetMethods(conn_.get(), sid, jndi, const_cast<char*>(path.c_str())), 18020u);
  // The file held the answer of the first call, so finding the request shows that it was written
  // anew and then not replaced.
  EXPECT_EQ(ReadFile(path), request);
  Peer().SetAck(0);
}

TEST_F(EjbBridge, InvokeCompletesTheFileAndKeepsTheAccountOutOfIt) {
  CQZEJB ejb;
  const std::string input = dir_.file("invoke.xml");
  // The stale providerurl must give way to the address in the service row, and the argument
  // element must survive the rewriting.
  WriteFile(input, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ejb serviceid=\"EJB0000001\" method=\"run\" "
                   "providerurl=\"iiop://stale\"><arg>1</arg></ejb>");
  char out[QZ_TEMP_NAME_SIZE] = "";
  const std::string before = Peer().Record();
  ASSERT_EQ(ejb.InvokeEJB(conn_.get(), const_cast<char*>(input.c_str()), out), 0u) << Output();
  EXPECT_NE(::access(input.c_str(), F_OK), 0);  // the input file is gone
  const std::string record = Peer().Record().substr(before.size());
  const std::size_t file = record.find("\nFILE 2 ");
  ASSERT_NE(file, std::string::npos) << record;
  const std::string items = T("beanuser") + T(kPassword);
  EXPECT_EQ(record.substr(0, file), "REQ " + Hex("75003" + U(static_cast<std::uint32_t>(4 + items.size())) + U(0) + items));
  // The marker "\nFILE 2 " is 8 characters long, so the hex text starts at file + 8 and runs up to
  // the next line end.
  std::string sentHex = record.substr(file + 8, record.find('\n', file + 8) - file - 8);
  std::string sent;
  for (std::size_t i = 0; i + 1 < sentHex.size(); i += 2) sent += static_cast<char>(std::stoi(sentHex.substr(i, 2), nullptr, 16));
  EXPECT_NE(sent.find("factoryname=\"com.ibm.Factory\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("providerurl=\"iiop://beans.invalid:2809\""), std::string::npos) << sent;
  EXPECT_EQ(sent.find("iiop://stale"), std::string::npos) << sent;
  EXPECT_NE(sent.find("urlcallbackclass=\"com.ibm.Callback\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("urlcallbackset=\"setURL\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("<arg>1</arg>"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("beanuser"), std::string::npos);
  EXPECT_EQ(sent.find(kPassword), std::string::npos);
  EXPECT_EQ(ReadFile(out), "<invoked account=\"beanuser\">" + std::to_string(sent.size()) + "</invoked>");
  ::unlink(out);

  // Two ejb elements: 18001 before anything is sent; the input stays.
  WriteFile(input, "<r><ejb serviceid=\"EJB0000001\"/><ejb/></r>");
  const std::string mark = Peer().Record();
  EXPECT_EQ(ejb.InvokeEJB(conn_.get(), const_cast<char*>(input.c_str()), out),
            static_cast<std::uint32_t>(QZ_ERROR_EJB_INVALID_INVOKE_XML));
  EXPECT_EQ(::access(input.c_str(), F_OK), 0);
  EXPECT_EQ(Peer().Record(), mark);

  // Without a service id the file goes out unchanged with an empty account.
  WriteFile(input, "<ejb method=\"x\"/>");
  ASSERT_EQ(ejb.InvokeEJB(conn_.get(), const_cast<char*>(input.c_str()), out), 0u);
  // The mark taken before the rejected call still fits, because that call added nothing to the
  // record.
  const std::string last = Peer().Record().substr(mark.size());
  // The 13 bytes are the code (5), the length (4) and the flag (4), each two hex digits after "REQ
  // ". Length 12 is the flag plus two empty items of 4 bytes each.
  EXPECT_EQ(last.substr(0, 4 + 2 * 13), "REQ " + Hex("75003" + U(12) + U(0)));
  ::unlink(out);
}

TEST_F(EjbBridge, NoLogHoldsThePassword) {
  CQZEJB ejb;
  char sid[] = "EJB0000001";
  char jndi[] = "ejb/X";
  const std::string path = dir_.file("m.xml");
  ASSERT_EQ(ejb.GetMethods(conn_.get(), sid, jndi, const_cast<char*>(path.c_str())), 0u);
  const std::string logs = Logs();
  // Without this check the search for the password would also pass on empty logs.
  EXPECT_NE(logs.find("NOT NULL"), std::string::npos);  // the debug lines were written
  EXPECT_EQ(logs.find(kPassword), std::string::npos);
  EXPECT_EQ(Output().find(kPassword), std::string::npos);
}

}  // namespace
