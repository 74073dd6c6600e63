#include "internal/storage/sqlite.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/os/files.h"
#include "testing/temp_dir.h"

namespace murlo::storage {
namespace {

// A fresh database file in a folder of the test's own.
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = tmp_.Join("t.sqlite3");
    ASSERT_TRUE(base::os::WriteFileAtomic(path_, "").Ok());
    auto db = Database::Open(path_, {});
    ASSERT_TRUE(db.Ok()) << db.Err().Text();
    db_ = std::move(*db);
  }

  testing_support::TempDir tmp_;
  std::string path_;
  Database db_;
};

TEST_F(SqliteTest, EmptyBlobsAndTextAreNotNull) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t (b BLOB NOT NULL, s TEXT NOT NULL)").Ok());
  auto insert = db_.Prepare("INSERT INTO t VALUES(?,?)");
  ASSERT_TRUE(insert.Ok());
  ASSERT_TRUE(insert->Run(BlobView{}, std::string_view()).Ok());
  std::vector<uint8_t> bytes = {1, 2, 0, 3};
  ASSERT_TRUE(insert->Run(BlobView{bytes.data(), bytes.size()}, "x").Ok());

  auto q = db_.Prepare("SELECT typeof(b), length(b), b, s FROM t ORDER BY rowid");
  ASSERT_TRUE(q.Ok());
  ASSERT_TRUE(*q->Step());
  EXPECT_EQ(*q->Text(0), "blob");
  EXPECT_EQ(*q->Int(1), 0);
  EXPECT_TRUE(q->Blob(2)->empty());
  EXPECT_EQ(*q->Text(3), "");
  ASSERT_TRUE(*q->Step());
  EXPECT_EQ(*q->Blob(2), bytes);
  EXPECT_FALSE(*q->Step());
}

TEST_F(SqliteTest, ColumnReadersCheckStoredTypes) {
  struct Case {
    const char* value;  // SQL literal
    const char* reader;
    const char* want;  // the value read, or the scan error
  } cases[] = {
      {"1", "bool", "true"},
      {"0", "bool", "false"},
      {"2", "bool",
       "sql: Scan error on column index 0, name \"v\": sql/driver: couldn't convert 2 into type "
       "bool"},
      {"NULL", "bool",
       "sql: Scan error on column index 0, name \"v\": sql/driver: couldn't convert <nil> (<nil>) "
       "into type bool"},
      {"'true'", "bool", "true"},
      {"NULL", "text",
       "sql: Scan error on column index 0, name \"v\": converting NULL to string is unsupported"},
      {"42", "text", "42"},
      {"'abc'", "int",
       "sql: Scan error on column index 0, name \"v\": converting driver.Value type string "
       "(\"abc\") to a int64: invalid syntax"},
      {"'17'", "int", "17"},
      {"1.5", "int",
       "sql: Scan error on column index 0, name \"v\": converting driver.Value type float64 "
       "(\"1.5\") to a int64: invalid syntax"},
      {"3", "real", "3"},
      {"NULL", "real",
       "sql: Scan error on column index 0, name \"v\": converting NULL to float64 is unsupported"},
  };
  for (const auto& c : cases) {
    auto q = db_.Prepare(std::string("SELECT ") + c.value + " AS v");
    ASSERT_TRUE(q.Ok());
    ASSERT_TRUE(*q->Step());
    std::string got;
    std::string reader = c.reader;
    auto text = [&](auto r) {
      if (!r.Ok()) return r.Err().Text();
      if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, bool>)
        return std::string(*r ? "true" : "false");
      else if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, std::string>)
        return *r;
      else
        return fmt::format("{}", *r);
    };
    if (reader == "bool") got = text(q->Bool(0));
    if (reader == "text") got = text(q->Text(0));
    if (reader == "int") got = text(q->Int(0));
    if (reader == "real") got = text(q->Real(0));
    EXPECT_EQ(got, c.want) << c.value << " as " << c.reader;
  }
}

TEST_F(SqliteTest, ErrorsCarrySqliteText) {
  EXPECT_EQ(db_.Exec("SELECT * FROM missing").Err().Text(), "no such table: missing");
  ASSERT_TRUE(
      db_.Exec("CREATE TABLE t (a INTEGER PRIMARY KEY); CREATE TABLE u (x TEXT NOT NULL)").Ok());
  auto s = db_.Cached("INSERT INTO t VALUES(?)");
  ASSERT_TRUE(s.Ok());
  EXPECT_TRUE((*s)->Run(1).Ok());
  EXPECT_EQ((*s)->Run(1).Err().Text(), "UNIQUE constraint failed: t.a");
  EXPECT_EQ(*db_.Cached("INSERT INTO t VALUES(?)"), *s);  // compiled once
  auto u = db_.Prepare("INSERT INTO u VALUES(?)");
  u->BindNull(1);
  EXPECT_EQ(u->Run().Err().Text(), "NOT NULL constraint failed: u.x");
  EXPECT_EQ(*db_.PragmaInt("user_version"), 0);
}

}  // namespace
}  // namespace murlo::storage
