// What the search role reads for a member without any folder right: every
// relation the role may read (taken from the catalogue, so that a table or
// view granted later is read too) holds a row of another member's instance
// (and so of his work items), and through none of them does the role see
// it. The rows are written in one transaction of the programs' login that
// is never committed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/qztest.h"

namespace {

constexpr const char* kServer = "QZSRT00001";

// The relations of schema public the search role may read, in name order.
const char* kGrantedRelations =
    "select c.relname from pg_class c where c.relnamespace = 'public'::regnamespace "
    "and c.relkind in ('r', 'p', 'v', 'm', 'f') and has_any_column_privilege('qzsearch', c.oid, 'SELECT')";

// One row in every granted table: an instance 990001 of another server's
// folder 990001, a work item of another member ('U' participant), and
// the smallest value of every other column that needs one.
std::string Fill() {
  return std::string("do $do$ declare r record; a record; cols text; vals text; v text; begin "
                     "for r in ") + kGrantedRelations + " and c.relkind in ('r', 'p') order by c.relname loop "
         "cols := ''; vals := ''; "
         "for a in select attname, atttypid::regtype::text as typ, attnotnull, atthasdef from pg_attribute "
         "where attrelid = to_regclass(r.relname) and attnum > 0 and not attisdropped order by attnum loop "
         "v := case when a.attname in ('svrid', 'presvrid', 'fldrsvrid') then '''" + kServer + "''' "
         "when a.attname in ('procid', 'procdefid', 'orgprocdefid', 'grlvntdataid', 'instfldrid', 'archivefldrid', "
         "'fldrid') then '990001' "
         "when a.attname = 'prtcp' then '''QZSRTOTH01''' when a.attname = 'prtcptype' then '''U''' "
         "when a.attname = 'cmpltusr' then '''QZSRTOTH01''' "
         "when a.attnotnull and not a.atthasdef then case "
         "when a.typ in ('integer', 'bigint', 'smallint', 'numeric', 'double precision', 'real') then '1' "
         "when a.typ = 'boolean' then 'false' else '''x''' end else null end; "
         "if v is not null then cols := cols || case when cols = '' then '' else ', ' end || quote_ident(a.attname); "
         "vals := vals || case when vals = '' then '' else ', ' end || v; end if; end loop; "
         "execute format('insert into %I (%s) values (%s)', r.relname, cols, vals); end loop; end $do$; ";
}

// "relation|rows" lines of every granted relation, read as `role` (the
// search role after the server's settings for a member without rights,
// or the login itself), in one transaction after Fill, never committed.
std::string Counts(const std::string& dsn, bool asSearchRole, std::string* err) {
  const std::string script =
      "begin; create temp table qzt_counts (rel text, n bigint); " + Fill() +
      // The statements are made as the login: the role may call next to no
      // function, and reads only the counts.
      "do $do$ declare rels text[]; stmts text[]; ns bigint[]; k integer; n bigint; begin "
      "select array_agg(relname order by relname), array_agg(format('select count(*) from %I', relname) "
      "order by relname), count(*) into rels, stmts, k from (" + kGrantedRelations + ") g; "
      "perform set_config('qz.search_server', '" + kServer + "', true); "
      "perform set_config('qz.search_member', 'QZSRTMEM01', true); " +
      (asSearchRole ? "execute 'set local role qzsearch'; " : "") +
      "for i in 1 .. k loop execute stmts[i] into n; ns[i] := n; end loop; "
      "execute 'reset role'; insert into qzt_counts select r, c from unnest(rels, ns) u(r, c); end $do$; "
      "select rel || '|' || n from qzt_counts order by rel";
  std::string rows;
  *err = qztest::Psql(dsn, script, &rows);
  return rows;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

TEST(SearchRoleRows, AMemberWithoutRightsReadsNothingOfOthersInAnyGrantedRelation) {
  const std::string dsn = qztest::PgDsn();
  if (dsn.empty()) GTEST_SKIP() << "QZ_TEST_PGDSN not set";
  std::string err;
  const std::vector<std::string> asLogin = Lines(Counts(dsn, false, &err));
  ASSERT_EQ(err, "");
  const std::vector<std::string> asSearch = Lines(Counts(dsn, true, &err));
  ASSERT_EQ(err, "");
  ASSERT_EQ(asSearch.size(), asLogin.size());
  // The walk covers the work-item view and the tables behind it.
  bool view = false, witem = false;
  for (std::size_t i = 0; i < asLogin.size(); ++i) {
    const std::string rel = asLogin[i].substr(0, asLogin[i].find('|'));
    SCOPED_TRACE(rel);
    view = view || rel == "qz_witem_prtcp";
    witem = witem || rel == "witem";
    // The login sees the other member's row (the fixture reaches every
    // relation) ...
    EXPECT_NE(asLogin[i], rel + "|0");
    // ... the search role, for a member without rights, nothing.
    EXPECT_EQ(asSearch[i], rel + "|0");
  }
  EXPECT_TRUE(view);
  EXPECT_TRUE(witem);
}

}  // namespace
