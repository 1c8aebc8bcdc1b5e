// Which statements of an SQL activity may run under the SQL-activity role:
// those that read or write rows, however they are spelt; none that could
// set the role back or make something, however they are hidden.
#include <gtest/gtest.h>

#include <string>

#include "server/engine/data/sql_role.h"

namespace {

using qzeng::data::SqlIsRowStatement;

TEST(SqlRowStatementTest, FirstWordDecides) {
  struct Case {
    const char* sql;
    bool runs;
  } cases[] = {
      {"select 1", true},
      {"  SELECT note from qzt_items", true},
      {"\r\n\tInsert into t values (1)", true},
      {"update t set a = 1", true},
      {"delete from t", true},
      {"with x as (select 1) select * from x", true},
      {"((select 1))", true},
      {"values (1)", true},
      {"table t", true},
      {"call p(1)", true},
      {"merge into t using s on true when matched then do nothing", true},
      {"-- a note\nselect 1", true},
      {"/* a /* nested */ note */ update t set a = 1", true},
      {"set role qz", false},
      {"SET LOCAL ROLE qz", false},
      {"reset role", false},
      {"reset session authorization", false},
      {"discard all", false},
      {"do $$ begin execute 'reset role'; end $$", false},
      {"/* select */ set role qz", false},
      {"-- select\nreset role", false},
      {"-- only a comment", false},
      {"/* unterminated select 1", false},
      {"/* a /* nested */ select */ reset role", false},
      {"create function f() returns int language sql as 'select 1'", false},
      {"alter role qzactivity superuser", false},
      {"grant qz to qzactivity", false},
      {"copy t to program 'id'", false},
      {"prepare p as select 1", false},
      {"begin", false},
      {"selection", false},
      {"select_x", false},
      {"select1", false},
      {"", false},
      {"   ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SqlIsRowStatement(c.sql), c.runs) << c.sql;
}

}  // namespace
