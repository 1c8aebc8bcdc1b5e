// The plain adapter against a recording fake facade: inputs read by the
// operation's own signature, the minimum input count and every kind that
// must not be empty as one table (19000 and no call recorded), outputs of
// each kind, a failing operation's texts freed, an exception as 19993; and
// every adapter the function table generates from its rows, against the
// recording fake and the real facade.
#include "client/dispatcher/plain_adapter.h"

#include "client/dispatcher/adapters.h"
#include "client/dispatcher/dispatcher.h"
#include "client/recording_facade_test.h"
#include "client/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/runtime/qzmemory.h"
#include "support/qztest.h"

namespace {

std::vector<std::string> g_calls;
long g_answer = 0;

char* NewText(const char* s) { return qzrec::Copy(s); }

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
  long Paged(const char* session, const char* filter, char** handle, long count, long page, long* total,
            char** result) {
    g_calls.push_back(std::string("Paged ") + session + " " + filter + " " + (*handle ? *handle : "(null)") + " " +
                      std::to_string(count) + " " + std::to_string(page));
    if (*handle != nullptr && std::strcmp(*handle, "replace") == 0) {
      VyFree(*handle);
      *handle = NewText("H2");
    }
    *total = 3;
    *result = NewText("<R/>");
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

long DF_FakePaged(long n, tagParamInfo* p, long* c, tagParamInfo** o) {
  return SAPlainAdapter<FakeFacade>(&FakeFacade::Paged, n, p, c, o);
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

// A query handle among the inputs: read from its position as a copy (an
// empty value is absent), passed in and out, returned as an output whether
// the operation kept or replaced it; the copy freed when the call fails.
TEST(PlainAdapter, QueryHandleCopiedInAndOut) {
  static_assert(SASignature<decltype(&FakeFacade::Paged)>::kIn == "tthnn");
  static_assert(SASignature<decltype(&FakeFacade::Paged)>::kOut == "tnt");
  static_assert(kSAInputCount<const char*, const char*, char**, long, long, long*, char**> == 5);
  struct Case {
    const char* handle;
    const char* page;
    long answer;
    long code;
    const char* call;    // null: no call
    const char* output;  // output 0, null: none or absent
  } cases[] = {
      {"H1", "2", 0, 0, "Paged s f H1 10 2", "H1"},
      {"", "2", 0, 0, "Paged s f (null) 10 2", nullptr},
      {nullptr, "2", 0, 0, "Paged s f (null) 10 2", nullptr},
      {"replace", "2", 0, 0, "Paged s f replace 10 2", "H2"},
      {"H1", "2", 4001, 4001, "Paged s f H1 10 2", nullptr},
      {"replace", "2", 4001, 4001, "Paged s f replace 10 2", nullptr},
      {"H1", "", 0, 19000, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.handle ? c.handle : "(null)") + " " + c.page);
    g_calls.clear();
    g_answer = c.answer;
    char handle[16] = "";
    if (c.handle != nullptr) std::strcpy(handle, c.handle);
    std::vector<tagParamInfo> in = Inputs({"s", "f", c.handle ? handle : nullptr, "10", c.page});
    long n = 7;
    tagParamInfo keep{};
    tagParamInfo* out = &keep;
    EXPECT_EQ(DF_FakePaged(5, in.data(), &n, &out), c.code);
    EXPECT_STREQ(handle, c.handle ? c.handle : "");  // the caller's input as it was
    if (c.call == nullptr) {
      EXPECT_TRUE(g_calls.empty());
    } else {
      ASSERT_EQ(g_calls.size(), 1u);
      EXPECT_EQ(g_calls[0], c.call);
    }
    if (c.code != 0) {
      EXPECT_EQ(n, 7);
      EXPECT_EQ(out, &keep);
      continue;
    }
    ASSERT_EQ(n, 3);
    EXPECT_NE(out[0].szValue, handle);
    if (c.output == nullptr) {
      EXPECT_EQ(out[0].szValue, nullptr);
    } else {
      EXPECT_STREQ(out[0].szValue, c.output);
    }
    EXPECT_STREQ(out[1].szValue, "3");
    EXPECT_STREQ(out[2].szValue, "<R/>");
    CDispUtil::FreeParams(out, n);
  }
  g_answer = 0;
}

}  // namespace

// Every generated adapter of the function table, from its row, against a
// recording facade made from the same operation catalogue as CQZSession.
namespace rows {

std::vector<std::string> g_calls;
long g_answer = 0;

std::string Show(const char* s) { return s != nullptr ? s : "(null)"; }
std::string Show(long v) { return std::to_string(v); }
std::string Show(bool v) { return v ? "1" : "0"; }
std::string Show(double) { return "date"; }
std::string Show(int v) { return std::to_string(v); }
std::string Show(char v) { return std::string(1, v); }
std::string Show(char** p) { return *p != nullptr ? std::string("&") + *p : "&"; }
template <class T>
std::string Show(T*) {
  return "&";
}
template <class T>
void Fill(T) {}
void Fill(char** p) {
  VyFree(*p);  // a query handle's copy, replaced
  *p = NewText("out");
}
void Fill(long* p) { *p = 7; }
void Fill(bool* p) { *p = true; }
void Fill(double* p) { *p = 42600.5; }
void Fill(int* p) { *p = 'R'; }

struct RecordingFacade {
  template <class... A>
  long Record(const char* op, A... a) {
    g_calls.push_back(qzrec::CallLine(op, [](auto v) { return Show(v); }, a...));
    (Fill(a), ...);
    return g_answer;
  }
#define QZ_ARGS(...) __VA_ARGS__
#define QZ_FACADE_OP(Name, Decl, Args, Fmt, LogArgs) \
  long Name Decl { return Record(#Name, QZ_ARGS Args); }
#include "client/session_ops.def"
#undef QZ_ARGS
};

struct GeneratedRow {
  const SADescriptor* d;
  DispatchFunction fake;  // null: no generated adapter
  DispatchFunction real;
};

std::vector<GeneratedRow> Rows() {
  std::vector<GeneratedRow> v;
  std::size_t i = 0;
#define QZ_API(Name, Op, Min, In, Fn, Out, Policy)                                     \
  v.push_back({&kSADescriptors[i++], SAGeneratedOrNull<RecordingFacade, SARow_##Name>(), \
               SAGeneratedOrNull<CQZSession, SARow_##Name>()});
#include "client/dispatcher/api_table.def"
  return v;
}

// A value of each input kind that reads (a query handle's input is its
// text), and the text the fake records.
const char* Valid(char kind) { return qzrec::ValidOf(kind, "N", "text"); }
std::string Recorded(char kind) {
  switch (kind) {
    case 'n':
      return "42";
    case 'b':
      return "1";
    case 'd':
      return "date";
    case 'i':
      return "78";
    case 'c':
      return "N";
    case 'h':
      return "&text";
    default:
      return "text";
  }
}
int TypeCode(char kind) {
  switch (kind) {
    case 'n':
    case 'i':
      return CDispUtil::kNumber;
    case 'b':
      return CDispUtil::kBool;
    case 'd':
      return CDispUtil::kDate;
    default:
      return CDispUtil::kText;
  }
}

// Each row: its full inputs give one call with the inputs in order and the
// row's outputs by kind (Keep: the caller's count and array untouched); one
// input fewer than its minimum, or an empty or absent number, boolean or
// date, gives 19000 with no call; a failing operation's code comes back with
// the caller's outputs untouched.
TEST(GeneratedAdapters, EveryRowFromItsDescriptor) {
  // In a child of its own: the adapters' log lines decide the line
  // writers' targets once per process, which later cases of the same
  // program must decide themselves.
  EXPECT_EQ(qztest::RunInChild([] {
    for (const GeneratedRow& r : Rows()) {
      const SADescriptor& d = *r.d;
      SCOPED_TRACE(std::string(d.name));
      EXPECT_EQ(r.fake != nullptr, r.real != nullptr);
      if (r.fake == nullptr) continue;
      // The table holds this generated adapter unless its family registered one.
      EXPECT_EQ(g_FunctionTable[static_cast<std::size_t>(r.d - kSADescriptors)].pFunctionPointer, r.real);
      std::vector<const char*> values;
      std::string expected(d.fn);
      for (char k : d.in) {
        values.push_back(Valid(k));
        expected += " " + Recorded(k);
      }
      // The outputs come after the inputs, a query handle among the inputs.
      for (std::size_t i = std::count(d.in.begin(), d.in.end(), 'h'); i < d.out.size(); ++i) expected += " &";
      while (static_cast<long>(values.size()) < d.min) values.push_back("unread");

      g_calls.clear();
      g_answer = 0;
      std::vector<tagParamInfo> in = Inputs(values);
      long n = 7;
      tagParamInfo keep{};
      tagParamInfo* out = &keep;
      ASSERT_EQ(r.fake(static_cast<long>(in.size()), in.data(), &n, &out), 0);
      ASSERT_EQ(g_calls.size(), 1u);
      EXPECT_EQ(g_calls[0], expected);
      if (d.policy == SAPolicy::kKeep) {
        EXPECT_EQ(n, 7);
        EXPECT_EQ(out, &keep);
      } else if (d.out.empty()) {
        EXPECT_EQ(n, 0);
        EXPECT_EQ(out, nullptr);
      } else {
        ASSERT_EQ(n, static_cast<long>(d.out.size()));
        for (long i = 0; i < n; ++i) {
          EXPECT_EQ(out[i].nType, TypeCode(d.out[static_cast<std::size_t>(i)])) << i;
          const char kind = d.out[static_cast<std::size_t>(i)];
          ASSERT_NE(out[i].szValue, nullptr) << i;
          if (kind != 'd') {
            EXPECT_STREQ(out[i].szValue, kind == 't' ? "out" : kind == 'n' ? "7" : kind == 'b' ? "true" : "R") << i;
          }
          EXPECT_EQ(out[i].szName, nullptr);
        }
        CDispUtil::FreeParams(out, n);
      }

      std::vector<std::vector<const char*>> refused;
      if (d.min > 0) refused.emplace_back(values.begin(), values.end() - 1);
      for (std::size_t i = 0; i < d.in.size(); ++i) {
        if (d.in[i] != 'n' && d.in[i] != 'b' && d.in[i] != 'd') continue;
        for (const char* bad : {"", static_cast<const char*>(nullptr)}) {
          refused.push_back(values);
          refused.back()[i] = bad;
        }
      }
      for (const std::vector<const char*>& c : refused) {
        g_calls.clear();
        std::vector<tagParamInfo> bad = Inputs(c);
        n = 7;
        out = &keep;
        EXPECT_EQ(r.fake(static_cast<long>(bad.size()), bad.data(), &n, &out), 19000) << c.size();
        EXPECT_TRUE(g_calls.empty());
        EXPECT_EQ(n, 7);
        EXPECT_EQ(out, &keep);
        // The real facade refuses the same inputs before anything is sent.
        EXPECT_EQ(r.real(static_cast<long>(bad.size()), bad.data(), &n, &out), 19000) << c.size();
        EXPECT_EQ(n, 7);
      }

      // The real facade with the same inputs reaches its operation, which
      // refuses "text" as a session before anything is sent (SetEnvironment
      // does nothing and succeeds): its own code, never the stand-in's, and
      // the caller's outputs untouched.
      {
        long rn = 7;
        tagParamInfo* rout = &keep;
        const long rc = r.real(static_cast<long>(in.size()), in.data(), &rn, &rout);
        EXPECT_NE(rc, 19992);
        EXPECT_NE(rc, 19993);
        if (rc != 0 || d.policy == SAPolicy::kKeep) {
          EXPECT_EQ(rn, 7);
          EXPECT_EQ(rout, &keep);
        } else {
          CDispUtil::FreeParams(rout, rn);
        }
      }

      g_calls.clear();
      g_answer = 1234;
      EXPECT_EQ(r.fake(static_cast<long>(in.size()), in.data(), &n, &out), 1234);
      EXPECT_EQ(g_calls.size(), 1u);
      EXPECT_EQ(n, 7);
      EXPECT_EQ(out, &keep);
      g_answer = 0;
    }
  }),
            0);
}

}  // namespace rows
