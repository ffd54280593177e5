#include "base/sqlite/schema_text.h"

#include <gtest/gtest.h>

namespace {

using kxbase::sqlite::create_table_items;
using kxbase::sqlite::sql_list_items;
using Items = std::vector<std::string>;

TEST(SchemaText, CommasInsideQuotesParenthesesAndCommentsDoNotSplit) {
  const struct {
    const char* sql;
    Items items;
  } cases[] = {
      {"CREATE TABLE t (\"Population, 2020\" INTEGER, b)", {"\"Population, 2020\" INTEGER", "b"}},
      {"CREATE TABLE t ([a,b] TEXT, `c,d` INT, 'e,f' REAL)", {"[a,b] TEXT", "`c,d` INT", "'e,f' REAL"}},
      {"CREATE TABLE t (\"we\"\",ird\" TEXT, x)", {"\"we\"\",ird\" TEXT", "x"}},
      {"CREATE TABLE t (a TEXT DEFAULT 'x,y', b NUMERIC(10, 2), CHECK (b IN (1,2)))",
       {"a TEXT DEFAULT 'x,y'", "b NUMERIC(10, 2)", "CHECK (b IN (1,2))"}},
      {"CREATE TABLE t (fid INTEGER, -- note, x\n geom POINT)", {"fid INTEGER", "geom POINT"}},
      {"CREATE TABLE t (a /* one, two ( */ TEXT, b)", {"a   TEXT", "b"}},
      // A quote inside a comment opens nothing; a comment marker inside a quote is text.
      {"CREATE TABLE t (a TEXT, -- it's\n b TEXT DEFAULT '--,x')", {"a TEXT", "b TEXT DEFAULT '--,x'"}},
      // The body ends at its own ')', not at one in a trailing comment.
      {"CREATE TABLE t (a, b) -- (c, d)", {"a", "b"}},
      {"CREATE TABLE \"odd(name\" (a, b)", {"a", "b"}},
      {"CREATE TABLE t (a, b", {"a", "b"}},
      {"CREATE TABLE t (a, 'open", {"a", "'open"}},
      {"CREATE TABLE t (a /* open", {"a"}},
      {"CREATE TABLE t", {}},
      {") a b (", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(create_table_items(c.sql), c.items) << c.sql;
  EXPECT_EQ(sql_list_items(" a , \"b,c\" DESC ,, "), (Items{"a", "\"b,c\" DESC"}));
}

}  // namespace
