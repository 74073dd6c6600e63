#include "internal/storage/sqlite.h"

#include <functional>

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
      {"1e308", "real", "1e+308"},
      // A NaN or infinity read would make every later save of the value fail.
      {"'NaN'", "real", "sql: Scan error on column index 0, name \"v\": \"NaN\" is not a finite number"},
      {"'-Inf'", "real", "sql: Scan error on column index 0, name \"v\": \"-Inf\" is not a finite number"},
      {"9e999", "real", "sql: Scan error on column index 0, name \"v\": +Inf is not a finite number"},
      // Bytes read as text, except where they key a row.
      {"x'6162'", "text", "ab"},
      {"'ab'", "key", "ab"},
      {"x'6162'", "key", "sql: Scan error on column index 0, name \"v\": a key stored as a blob is not text"},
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
    if (reader == "key") got = text(q->Key(0));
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

// Where a connection must turn its read into a write while another one holds the write lock
// (here in rollback-journal mode), SQLite gives up at once instead of asking its busy handler.
// A statement outside a transaction, and a transaction run through Retry, are run again until
// the lock goes; a statement inside a transaction is not, since the other connection may be
// waiting for this one. What waits is asked before each wait, in place of the time-out.
TEST_F(SqliteTest, LocksSqliteDoesNotWaitForAreWaitedFor) {
  ASSERT_TRUE(db_.Exec("PRAGMA journal_mode=DELETE; CREATE TABLE t (x INTEGER)").Ok());
  int asked = 0;
  std::function<bool()> answer;
  auto other = Database::Open(path_, {.keep_waiting = [&] {
                                        ++asked;
                                        return answer();
                                      }});
  ASSERT_TRUE(other.Ok());
  auto hold = [&] {
    asked = 0;
    ASSERT_TRUE(db_.Exec("BEGIN IMMEDIATE; INSERT INTO t VALUES(1)").Ok());
  };
  auto release = [&] {
    EXPECT_TRUE(db_.Exec("COMMIT").Ok());
    return true;
  };

  // Held throughout: the failure names the file.
  hold();
  answer = [] { return false; };
  base::Status st = other->Exec("PRAGMA journal_mode=WAL");
  ASSERT_FALSE(st.Ok());
  EXPECT_TRUE(base::Is(st.Err(), ErrLocked));
  EXPECT_EQ(st.Err().Text(), "another connection holds a lock on " + path_ + ": database is locked");
  EXPECT_EQ(asked, 1);

  // Let go while the statement waits: it runs.
  answer = release;
  EXPECT_TRUE(other->Exec("PRAGMA journal_mode=WAL").Ok());
  EXPECT_EQ(asked, 2);
  ASSERT_TRUE(other->Exec("PRAGMA journal_mode=DELETE").Ok());

  // A transaction that reads before it writes runs again as a whole.
  hold();
  int attempts = 0;
  auto transaction = [&]() -> base::Status {
    ++attempts;
    BASE_TRY(other->Exec("BEGIN"));
    base::Status run = other->Exec("SELECT count(*) FROM t; INSERT INTO t VALUES(2)");
    if (run.Ok()) run = other->Exec("COMMIT");
    if (!run.Ok()) (void)other->Exec("ROLLBACK");
    return run;
  };
  EXPECT_TRUE(other->Retry(transaction).Ok());
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(asked, 1);

  // The same transaction without Retry fails at its write, unasked.
  hold();
  st = transaction();
  ASSERT_FALSE(st.Ok());
  EXPECT_TRUE(base::Is(st.Err(), ErrLocked));
  EXPECT_EQ(asked, 0);
  release();
  auto rows = other->Prepare("SELECT group_concat(x) FROM t");
  ASSERT_TRUE(rows.Ok());
  ASSERT_TRUE(*rows->Step());
  EXPECT_EQ(*rows->Text(0), "1,1,2,1");
}

}  // namespace
}  // namespace murlo::storage
