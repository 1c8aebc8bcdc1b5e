// Members who log in with a password through a real qzserd's login
// service, written straight into table member by the system tests that log
// in (tests/system).
//
//   qztest::PutLoginMember(conn_, "QZSVR00001", kDept, {kAnn, "Ann", "U", "qzcc_ann", "ann-pw"});
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/runtime/password_hash.h"
#include "server/dbo/db_connection.h"
#include "system/sql_exec.h"

namespace qztest {

// A member of type type ("U" user, "S" system user) of unit dept on server
// svr, state 'N', whose password never expires. absent "T" marks her absent
// (from 2000 to 2999) with surrogate ("" for none) standing in; change "T"
// makes her change her password at the next login.
struct LoginMember {
  const char* id;
  const char* name;
  const char* type;
  const char* login;
  const char* pw;
  const char* absent = "F";
  const char* surrogate = "";
  const char* change = "F";
};

// Writes the member's row with her password hashed as the login service
// keeps it (a failure of the statement is a non-fatal test failure).
inline void PutLoginMember(CDConnection& conn, const std::string& svr, const std::string& dept, const LoginMember& m) {
  std::string hash;
  ASSERT_EQ(QZHashPassword(m.pw, &hash), 0u);
  ExpectExec(conn, std::string("insert into member (memberid, name, type, deptid, loginid, state, svrid, passwd, "
                               "passwdfailcnt, changepasswd, passwdneverexpire, isabsent, absstartdtime, absenddtime, "
                               "abssurrogater) values ('") +
                       m.id + "', '" + m.name + "', '" + m.type + "', '" + dept + "', '" + m.login + "', 'N', '" + svr +
                       "', '" + hash + "', 0, '" + m.change + "', 'T', '" + m.absent +
                       "', '2000/01/01 00:00:00', '2999/12/31 00:00:00', " +
                       (m.surrogate[0] ? "'" + std::string(m.surrogate) + "'" : std::string("null")) + ")");
}

}  // namespace qztest
