// The identity members: ConvertSid's text over authorities and sub-authority
// counts and a buffer too small, GetMySID's events by the token read's
// outcome, GetMySubject by the certificate functions' answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/autoupdate/au_test_support.h"
#include "client/autoupdate/linux_platform.h"
#include "client/autoupdate/qzau_ctrl_core.h"
#include "client/autoupdate/site_allow_list.h"

namespace qzau {
namespace {

SidData Sid(std::initializer_list<std::uint8_t> authority, std::vector<std::uint32_t> subs) {
  SidData s;
  std::size_t i = 0;
  for (std::uint8_t b : authority) s.authority[i++] = b;
  s.sub_authorities = std::move(subs);
  return s;
}

std::string Text(const SidData& sid) {
  char buf[255] = {};
  unsigned long size = sizeof buf;
  EXPECT_EQ(CQZAUCtrlCore::ConvertSid(sid, buf, &size), 0);
  return buf;
}

TEST(ConvertSid, Texts) {
  struct Case {
    SidData sid;
    const char* text;
  } cases[] = {
      {Sid({0, 0, 0, 0, 0, 5}, {21, 1004336348, 1177238915, 682003330, 1001}),
       "S-1-5-21-1004336348-1177238915-682003330-1001"},
      {Sid({0, 0, 0, 0, 0, 5}, {18}), "S-1-5-18"},
      {Sid({0, 0, 0, 0, 0, 1}, {0}), "S-1-1-0"},
      {Sid({0, 0, 0, 0, 0, 5}, {}), "S-1-5"},
      // The last four bytes as one big-endian number.
      {Sid({0, 0, 0x01, 0x02, 0x03, 0x04}, {7}), "S-1-16909060-7"},
      // A non-zero first or second byte: twelve hexadecimal digits.
      {Sid({0x01, 0, 0, 0, 0, 0x0a}, {1}), "S-1-0x01000000000a-1"},
      {Sid({0, 0xff, 0, 0, 0, 0}, {}), "S-1-0x00ff00000000"},
      {Sid({0, 0, 0, 0, 0, 5}, std::vector<std::uint32_t>(15, 4294967295u)),
       "S-1-5-4294967295-4294967295-4294967295-4294967295-4294967295-4294967295-4294967295-4294967295-4294967295-"
       "4294967295-4294967295-4294967295-4294967295-4294967295-4294967295"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.sid), c.text);
}

TEST(ConvertSid, BufferTooSmallAndInvalid) {
  SidData sid = Sid({0, 0, 0, 0, 0, 5}, {21, 1, 2, 3, 500});
  char buf[100];
  std::fill(buf, buf + sizeof buf, 'z');
  unsigned long size = 87;  // 28 + 12 * 5 = 88 needed
  EXPECT_EQ(CQZAUCtrlCore::ConvertSid(sid, buf, &size), 0);
  EXPECT_EQ(size, 88u);
  EXPECT_EQ(buf[0], 'z');
  size = 88;
  CQZAUCtrlCore::ConvertSid(sid, buf, &size);
  EXPECT_STREQ(buf, "S-1-5-21-1-2-3-500");
  // Sixteen sub-authorities or another revision: nothing written.
  SidData bad = Sid({0, 0, 0, 0, 0, 5}, std::vector<std::uint32_t>(16, 1));
  buf[0] = 'z';
  size = sizeof buf;
  CQZAUCtrlCore::ConvertSid(bad, buf, &size);
  EXPECT_EQ(buf[0], 'z');
  bad = Sid({0, 0, 0, 0, 0, 5}, {1});
  bad.revision = 2;
  CQZAUCtrlCore::ConvertSid(bad, buf, &size);
  EXPECT_EQ(buf[0], 'z');
}

struct Sink : AuEventSink {
  std::vector<std::vector<std::int32_t>> errors;
  void Fire(std::int32_t dispid, const std::vector<std::int32_t>& args) override {
    if (dispid == kEvOnErrorRaised) errors.push_back(args);
  }
};

class IdentityPlatform : public LinuxPlatform {
 public:
  TokenUserRead ReadTokenUser(SidData* sid) override {
    if (throws) throw std::runtime_error("x");
    *sid = Sid({0, 0, 0, 0, 0, 5}, {21, 10, 20, 30, 1001});
    return outcome;
  }
  std::uint32_t CertificateSubject(std::string* subject) override {
    if (subject_rc == 0) *subject = subject_text;
    return subject_rc;
  }
  TokenUserRead outcome = TokenUserRead::kOk;
  bool throws = false;
  std::uint32_t subject_rc = 1;
  std::string subject_text;
};

class IdentityTest : public AuCtrlTest<IdentityPlatform, Sink> {
 protected:
  IdentityTest() : AuCtrlTest("https://web.example.com", "https://web.example.com/sso.jsp") {}
};

TEST_F(IdentityTest, MySidByTokenOutcome) {
  struct Case {
    TokenUserRead outcome;
    const char16_t* sid;
    std::int32_t reason;  // 0: no event
  } cases[] = {
      {TokenUserRead::kOk, u"S-1-5-21-10-20-30-1001", 0},
      {TokenUserRead::kNoToken, u"", 0},
      {TokenUserRead::kNoLibrary, u"", 143},
      {TokenUserRead::kNoFunction, u"", 143},
      {TokenUserRead::kSizeQuerySucceeded, u"", 142},
      {TokenUserRead::kSizeQueryFailed, u"", 141},
      {TokenUserRead::kReadFailed, u"", 142},
  };
  for (const Case& c : cases) {
    sink_.errors.clear();
    platform_.outcome = c.outcome;
    std::u16string out = u"old";
    EXPECT_EQ(ctrl_.GetMySID(&out), kSOk);
    EXPECT_EQ(out, c.sid);
    if (c.reason == 0) {
      EXPECT_TRUE(sink_.errors.empty());
    } else {
      ASSERT_EQ(sink_.errors.size(), 1u);
      EXPECT_EQ(sink_.errors[0], (std::vector<std::int32_t>{c.reason, 0}));
    }
  }
  sink_.errors.clear();
  platform_.throws = true;
  std::u16string out;
  EXPECT_EQ(ctrl_.GetMySID(&out), kSOk);
  EXPECT_EQ(out, u"");
  EXPECT_EQ(sink_.errors, (std::vector<std::vector<std::int32_t>>{{100, 0}}));
}

TEST_F(IdentityTest, MySubject) {
  std::u16string out = u"old";
  EXPECT_EQ(ctrl_.GetMySubject(&out), kSOk);  // no certificate
  EXPECT_EQ(out, u"");
  platform_.subject_rc = 0;
  platform_.subject_text = "CN=Ann Lee, O=Example";
  EXPECT_EQ(ctrl_.GetMySubject(&out), kSOk);
  EXPECT_EQ(out, u"CN=Ann Lee, O=Example");
  platform_.subject_text = std::string(600, 's');
  ctrl_.GetMySubject(&out);
  EXPECT_EQ(out.size(), 511u);
  // A page elsewhere learns neither.
  ctrl_.SetPageUrl("https://elsewhere.example.net/sso.jsp");
  EXPECT_EQ(ctrl_.GetMySubject(&out), kEAccessDenied);
  EXPECT_EQ(out, u"");
  EXPECT_EQ(ctrl_.GetMySID(&out), kEAccessDenied);
  EXPECT_EQ(out, u"");
}

}  // namespace
}  // namespace qzau
