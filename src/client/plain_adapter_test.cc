// The plain adapter against a recording fake facade: inputs read by the
// operation's own signature, the minimum input count and every kind that
// must not be empty as one table (19000 and no call recorded), outputs of
// each kind, a failing operation's texts freed, an exception as 19993.
#include "client/dispatcher/plain_adapter.h"

#include "client/dispatcher/dispatcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/runtime/qzmemory.h"

namespace {

std::vector<std::string> g_calls;
long g_answer = 0;

char* NewText(const char* s) {
  char* t = static_cast<char*>(VyMalloc(static_cast<ULONG>(std::strlen(s) + 1)));
  std::memcpy(t, s, std::strlen(s) + 1);
  return t;
}

struct FakeFacade {
  long Login(const char* server, long port, const char* user, bool force, char** session) {
    g_calls.push_back(std::string("Login ") + (server ? server : "(null)") + " " + std::to_string(port) + " " +
                      (user ? user : "(null)") + " " + (force ? "1" : "0"));
    *session = NewText("<SESSION/>");
    return g_answer;
  }
  long Stamp(double when, int letter, char flag, long* count, bool* done, double* next, int* state) {
    g_calls.push_back("Stamp " + std::to_string(when) + " " + std::to_string(letter) + " " + std::string(1, flag));
    *count = -1;
    *done = true;
    *next = when;
    *state = 'R';
    return g_answer;
  }
  long Logout(const char* session) {
    g_calls.push_back(std::string("Logout ") + (session ? session : "(null)"));
    if (g_answer == -5) throw std::runtime_error("transport fault");
    return g_answer;
  }
};

long DF_FakeLogin(long n, tagParamInfo* p, long* c, tagParamInfo** o) {
  return SAPlainAdapter<FakeFacade>(&FakeFacade::Login, n, p, c, o);
}
long DF_FakeStamp(long n, tagParamInfo* p, long* c, tagParamInfo** o) {
  return SAPlainAdapter<FakeFacade>(&FakeFacade::Stamp, n, p, c, o);
}
long DF_FakeLogout(long n, tagParamInfo* p, long* c, tagParamInfo** o) {
  return SAPlainAdapter<FakeFacade>(&FakeFacade::Logout, n, p, c, o);
}

std::vector<tagParamInfo> Inputs(std::vector<const char*> values) {
  std::vector<tagParamInfo> in;
  for (const char* v : values) in.push_back({const_cast<char*>("ignored"), const_cast<char*>(v), 0});
  return in;
}

TEST(PlainAdapter, InputsAndRefusalsAsOneTable) {
  static_assert(kSAInputCount<const char*, long, const char*, bool, char**> == 4);
  struct Case {
    const char* what;
    DispatchFunction fn;
    std::vector<const char*> in;
    long code;
    const char* call;  // recorded call, or null for none
  } cases[] = {
      {"login", &DF_FakeLogin, {"10.0.0.1", " 7001x", "alice", "TRUE"}, 0, "Login 10.0.0.1 7001 alice 1"},
      {"login, absent texts pass", &DF_FakeLogin, {nullptr, "1", nullptr, "no"}, 0, "Login (null) 1 (null) 0"},
      {"login, extra inputs ignored", &DF_FakeLogin, {"h", "1", "u", "1", "extra"}, 0, "Login h 1 u 1"},
      {"login below the minimum", &DF_FakeLogin, {"h", "1", "u"}, 19000, nullptr},
      {"login, empty number", &DF_FakeLogin, {"h", "", "u", "1"}, 19000, nullptr},
      {"login, absent boolean", &DF_FakeLogin, {"h", "1", "u", nullptr}, 19000, nullptr},
      {"stamp", &DF_FakeStamp, {"2016/08/05 07:29:21", "N", "T"}, 0, nullptr},
      {"stamp, empty date", &DF_FakeStamp, {"", "N", "T"}, 19000, nullptr},
      {"stamp, empty characters are 0", &DF_FakeStamp, {"2016-08-05 07:29:21", "", nullptr}, 0, nullptr},
      {"stamp below the minimum", &DF_FakeStamp, {"2016-08-05 07:29:21", "N"}, 19000, nullptr},
      {"logout", &DF_FakeLogout, {"<S/>"}, 0, "Logout <S/>"},
      {"logout without inputs", &DF_FakeLogout, {}, 19000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_calls.clear();
    g_answer = 0;
    std::vector<tagParamInfo> in = Inputs(c.in);
    long n = 0;
    tagParamInfo* out = nullptr;
    EXPECT_EQ(c.fn(static_cast<long>(in.size()), in.data(), &n, &out), c.code);
    if (c.code != 0) {
      EXPECT_TRUE(g_calls.empty());
      EXPECT_EQ(n, 0);
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_EQ(g_calls.size(), 1u);
      if (c.call != nullptr) {
        EXPECT_EQ(g_calls[0], c.call);
      }
    }
    CDispUtil::FreeParams(out, n);
  }
}

TEST(PlainAdapter, OutputsOfEachKindAndFailures) {
  g_answer = 0;
  std::vector<tagParamInfo> in = Inputs({"2016/08/05 07:29:21", "N", "T"});
  long n = 0;
  tagParamInfo* out = nullptr;
  ASSERT_EQ(DF_FakeStamp(3, in.data(), &n, &out), 0);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(out[0].szValue, "4294967295");
  EXPECT_EQ(out[0].nType, 3);
  EXPECT_STREQ(out[1].szValue, "true");
  EXPECT_EQ(out[1].nType, 11);
  EXPECT_STREQ(out[2].szValue, "2016/08/05 07:29:21");
  EXPECT_EQ(out[2].nType, 7);
  EXPECT_STREQ(out[3].szValue, "R");
  for (long i = 0; i < n; ++i) EXPECT_EQ(out[i].szName, nullptr);
  CDispUtil::FreeParams(out, n);

  std::vector<tagParamInfo> login = Inputs({"h", "1", "u", "1"});
  n = 0;
  out = nullptr;
  ASSERT_EQ(DF_FakeLogin(4, login.data(), &n, &out), 0);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(out[0].szValue, "<SESSION/>");
  EXPECT_EQ(out[0].nType, 8);
  CDispUtil::FreeParams(out, n);

  // A failing operation: its code, the caller's outputs untouched, its text freed.
  g_answer = 3104;
  n = 7;
  tagParamInfo keep{};
  out = &keep;
  EXPECT_EQ(DF_FakeLogin(4, login.data(), &n, &out), 3104);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(out, &keep);
  // No outputs: count 0 and a null array.
  g_answer = 0;
  std::vector<tagParamInfo> session = Inputs({"<S/>"});
  EXPECT_EQ(DF_FakeLogout(1, session.data(), &n, &out), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(out, nullptr);
  // An exception of the operation.
  g_answer = -5;
  EXPECT_EQ(DF_FakeLogout(1, session.data(), &n, &out), 19993);
  g_answer = 0;
}

}  // namespace
