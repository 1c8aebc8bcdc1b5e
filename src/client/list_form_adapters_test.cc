// The dispatcher's adapters of the lists by numbered query and by filter
// and of the form web-service data, and the facade's short download forms
// and its seven-file work-item operation, against the recording peer:
// inputs below a row's minimum refused before any connection, the archive
// letters, the form data over TCP under any protocol, the short forms'
// requests equal to the TCP transport's own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/dispatcher/adapters.h"
#include "client/dispatcher/sa_settings.h"
#include "client/session.h"
#include "client/session_tcp.h"
#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "support/qztest.h"
#include "support/recording_peer.h"

namespace {

using qztest::PeerMessage;
using qztest::PeerStr;
using qztest::PeerU32;
using qztest::RecordingPeer;

std::string Ack(std::uint32_t code) { return PeerU32(code) + PeerMessage(PeerStr("")); }

// Inputs as the dispatcher hands them over.
std::vector<tagParamInfo> Inputs(std::vector<std::string>& values) {
  std::vector<tagParamInfo> in(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) in[i].szValue = values[i].data();
  return in;
}

long Call(DispatchFunction fn, std::vector<std::string> values, long* n, tagParamInfo** out) {
  std::vector<tagParamInfo> in = Inputs(values);
  return fn(static_cast<long>(in.size()), in.empty() ? nullptr : in.data(), n, out);
}

struct Row {
  const char* name;
  DispatchFunction fn;
  std::vector<std::string> full;  // a complete input list
};

std::vector<Row> Rows(const std::string& s) {
  return {
      {"GetSubProcesses", &DF_GetSubProcesses, {s, "QZSVR00001", "QZSVR00001", "7", "2", "T"}},
      {"GetTransitions", &DF_GetTransitions, {s, "QZSVR00001", "7", "T"}},
      {"GetApplications", &DF_GetApplications, {s, "QZSVR00001", "7", "2", "1", "T"}},
      {"GetFormWSDLData", &DF_GetFormWSDLData, {s, "QZSVR00001"}},
      {"UpdateFormWSDLData", &DF_UpdateFormWSDLData, {s, "<RECORDSET/>"}},
      {"GetFormWebAppData", &DF_GetFormWebAppData, {s, "QZSVR00001"}},
      {"GetDepartmentsMIME", &DF_GetDepartmentsMIME, {s, "<FILTER/>"}},
      {"GetUsersMIME", &DF_GetUsersMIME, {s, "<FILTER/>"}},
      {"GetFoldersMIME", &DF_GetFoldersMIME, {s, "<FILTER/>"}},
  };
}

// Every row one input short: 19000, nothing connects, no outputs; the
// facade rows under protocol 3 with all inputs: 19990, nothing connects.
TEST(ListFormAdapters, ShortInputsAndNoTransportConnectNothing) {
  EXPECT_EQ(qztest::RunInChild([] {
              RecordingPeer peer({});
              const std::string s = qztest::PeerSession(peer.port());
              g_nProtocol.store(3);
              for (const Row& r : Rows(s)) {
                std::vector<std::string> few(r.full.begin(), r.full.end() - 1);
                if (std::string(r.name) == "GetApplications") few.pop_back();  // the sixth input is optional
                long n = -1;
                tagParamInfo* out = nullptr;
                EXPECT_EQ(Call(r.fn, few, &n, &out), 19000) << r.name;
                EXPECT_EQ(out, nullptr) << r.name;
                const std::string name = r.name;
                if (name.find("Form") == std::string::npos) {
                  EXPECT_EQ(Call(r.fn, r.full, &n, &out), E_NO_TRANSPORT) << r.name;
                  EXPECT_EQ(out, nullptr) << r.name;
                }
              }
              EXPECT_EQ(DF_GetTransitions(4, nullptr, nullptr, nullptr), 19000);
              EXPECT_EQ(peer.Connections(), 0);
            }),
            0);
}

// The form web-service data goes over TCP whatever the protocol: under
// protocol 2 the record set reaches the peer as 55934; a refusal comes back
// unchanged; success has no outputs.
TEST(ListFormAdapters, FormDataOverTcpUnderAnyProtocol) {
  EXPECT_EQ(qztest::RunInChild([] {
              RecordingPeer peer({{Ack(0), 1}, {Ack(4030), 1}});
              const std::string s = qztest::PeerSession(peer.port());
              g_nProtocol.store(2);
              long n = -1;
              tagParamInfo* out = reinterpret_cast<tagParamInfo*>(&n);
              EXPECT_EQ(Call(&DF_UpdateFormWSDLData, {s, "<RECORDSET/>"}, &n, &out), 0);
              EXPECT_EQ(n, 0);
              EXPECT_EQ(out, nullptr);
              EXPECT_EQ(Call(&DF_UpdateFormWSDLData, {s, "<RECORDSET/>"}, &n, &out), 4030);
              const auto requests = peer.Requests();
              ASSERT_EQ(requests.size(), 2u);
              for (const auto& q : requests) {
                EXPECT_EQ(q.message.substr(0, 5), "55934");
                ASSERT_EQ(q.bodies.size(), 1u);
                EXPECT_EQ(q.bodies[0].content, "<RECORDSET/>");
              }
            }),
            0);
}

// Archive letters: only a capital "T" is true; "t" sends what "F" sends,
// "T" something else. GetApplications reads its sixth input as a boolean
// only when exactly six are given.
TEST(ListFormAdapters, ArchiveLetters) {
  EXPECT_EQ(qztest::RunInChild([] {
              RecordingPeer peer({{Ack(1001), 0}, {Ack(1001), 0}, {Ack(1001), 0}, {Ack(1001), 0},
                                  {Ack(1001), 0}, {Ack(1001), 0}});
              const std::string s = qztest::PeerSession(peer.port());
              g_nProtocol.store(1);
              long n = 0;
              tagParamInfo* out = nullptr;
              for (const char* letter : {"T", "t", "F"})
                EXPECT_EQ(Call(&DF_GetTransitions, {s, "QZSVR00001", "7", letter}, &n, &out), 1001) << letter;
              EXPECT_EQ(Call(&DF_GetApplications, {s, "QZSVR00001", "7", "2", "1", "1"}, &n, &out), 1001);
              EXPECT_EQ(Call(&DF_GetApplications, {s, "QZSVR00001", "7", "2", "1"}, &n, &out), 1001);
              EXPECT_EQ(Call(&DF_GetApplications, {s, "QZSVR00001", "7", "2", "1", "0"}, &n, &out), 1001);
              const auto q = peer.Requests();
              ASSERT_EQ(q.size(), 6u);
              EXPECT_NE(q[0].message, q[2].message);
              EXPECT_EQ(q[1].message, q[2].message);
              EXPECT_NE(q[3].message, q[4].message);
              EXPECT_EQ(q[4].message, q[5].message);
              EXPECT_EQ(out, nullptr);
            }),
            0);
}

// The facade's short download forms send what the TCP transport's own
// short forms send and hand back its code; GetWorkitemInfoEx is 99999 over
// SOAP and 19990 without a transport, nothing sent.
TEST(FacadeShortForms, DownloadsAndSevenFiles) {
  EXPECT_EQ(qztest::RunInChild([] {
              RecordingPeer peer({{Ack(1001), 0}, {Ack(1001), 0}, {Ack(1001), 0}, {Ack(1001), 0}});
              const std::string s = qztest::PeerSession(peer.port());
              g_nProtocol.store(1);
              char* path = nullptr;
              char* user = nullptr;
              CQZSession facade;
              CQZSessionTCP tcp;
              EXPECT_EQ(facade.DownloadApplication(s.c_str(), "QZSVR00001", 7, 3, 1, false, true, ".fom", &path, &user),
                        1001);
              EXPECT_EQ(tcp.DownloadApplication(s.c_str(), "QZSVR00001", 7, 3, 1, false, true, ".fom", &path, &user),
                        1001);
              EXPECT_EQ(facade.DownloadApplicationEx(s.c_str(), "QZSVR00001", 7, 3, 1, true, false, ".doc", &path,
                                                     &user),
                        1001);
              EXPECT_EQ(tcp.DownloadApplicationEx(s.c_str(), "QZSVR00001", 7, 3, 1, true, false, ".doc", &path,
                                                  &user),
                        1001);
              VyFree(path);
              VyFree(user);
              const auto q = peer.Requests();
              ASSERT_EQ(q.size(), 4u);
              EXPECT_EQ(q[0].message, q[1].message);
              EXPECT_EQ(q[2].message, q[3].message);
              EXPECT_EQ(q[0].message.substr(0, 5), "55102");

              RecordingPeer quiet({});
              const std::string s2 = qztest::PeerSession(quiet.port());
              char* f[7] = {};
              for (const auto& [protocol, code] : std::vector<std::pair<int, long>>{{2, 99999}, {3, E_NO_TRANSPORT}}) {
                g_nProtocol.store(protocol);
                EXPECT_EQ(facade.GetWorkitemInfoEx(s2.c_str(), 7, 1, false, 0, &f[0], &f[1], &f[2], &f[3], &f[4],
                                                   &f[5], &f[6]),
                          code);
                for (char* p : f) EXPECT_EQ(p, nullptr);
              }
              EXPECT_EQ(quiet.Connections(), 0);
            }),
            0);
}

}  // namespace
