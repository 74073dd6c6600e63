/*
 * Wraps a SQLite connection and its prepared statements, turning result codes into Status and
 * Result values. Database::Open sets up the connection and one LockWait, which the Database and
 * the statements made from it share by pointer. SQL run by Exec, Run or Step reaches StepWaiting,
 * which repeats a statement refused because of a lock, while Database::Retry does the same for a
 * whole transaction. Failures pass through SqliteError, which marks lock failures with ErrLocked
 * so that Retry can tell them from others. The column readers look at the stored type of the
 * current row, so they need a Step that returned true.
 */
#include "internal/storage/sqlite.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/strconv.h"

namespace murlo::storage {

const base::Error ErrLocked = base::Error::Sentinel("database is locked");

// Shared through a shared_ptr, so a statement can still use it after its Database has been moved
// or closed.
struct LockWait {
  std::string path;
  int timeout_ms = 0;
  std::function<bool()> keep_waiting;  // replaces the time-out when set

  using Clock = std::chrono::steady_clock;
  // Counts from the moment of the call, so callers take it once before their loop; taking it on
  // every attempt would push the end away for ever.
  Clock::time_point Deadline() const { return Clock::now() + std::chrono::milliseconds(timeout_ms); }

  // Waits before the next attempt; false when the time is up.
  bool Wait(int attempt, Clock::time_point deadline) const {
    // With keep_waiting set, the deadline is not looked at.
    if (keep_waiting) {
      if (!keep_waiting()) return false;
    } else if (Clock::now() >= deadline) {
      return false;
    }
    // The steps of SQLite's own busy handler: short at first, then a tenth of a second.
    static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    // Attempts past the table reuse its last entry: attempt 0 sleeps 1 ms, attempt 10 sleeps 50
    // ms, attempt 11 and later 100 ms. The clock is read before the sleep, so a wait can end
    // somewhat after the deadline.
    constexpr int kLast = static_cast<int>(std::size(kDelaysMs)) - 1;
    sqlite3_sleep(kDelaysMs[std::min(attempt, kLast)]);
    return true;
  }
};

namespace {

// Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xff is 5, SQLITE_BUSY. Comparing the whole code would miss such variants.
bool IsBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY; }

// SQLite's message for the last failure of the connection; a lock held by another connection
// names the file, so that whoever reads it knows which program to close.
base::Error SqliteError(sqlite3* db, const LockWait& wait) {
  base::Error err(sqlite3_errmsg(db));
  if (!IsBusy(sqlite3_extended_errcode(db))) return err;
  return base::Error::Wrapping(
      fmt::format("another connection holds a lock on {}: {}", wait.path, err.Text()), ErrLocked);
}

// The view points into SQLite's own memory and ends with the next step, reset or finalize, so
// callers copy or parse it at once. The blob is asked for before its size, the order SQLite
// advises, so that the size belongs to the pointer. A zero-length blob comes as a null pointer and
// gives an empty view.
std::string_view ColumnBytes(sqlite3_stmt* stmt, int col) {
  const void* p = sqlite3_column_blob(stmt, col);
  int n = sqlite3_column_bytes(stmt, col);
  if (p == nullptr || n <= 0) return {};
  return {static_cast<const char*>(p), static_cast<size_t>(n)};
}

std::string FloatText(double v) { return base::strconv::FormatFloat(v, 'g', -1, 64); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& o) noexcept
    : db_(o.db_), stmt_(o.stmt_), wait_(std::move(o.wait_)), stepped_(o.stepped_) {
  // The source must forget the handle, or both destructors would finalize the same statement.
  o.db_ = nullptr;
  o.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The statement held so far is finalized before its handle is overwritten; nothing else would
    // free it.
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    wait_ = std::move(o.wait_);
    stepped_ = o.stepped_;
    o.db_ = nullptr;
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }

void Statement::Bind(int i, double v) { sqlite3_bind_double(stmt_, i, v); }

void Statement::Bind(int i, std::string_view v) {
  // A null pointer would bind NULL; empty text must stay empty text.
  const char* p = v.data() ? v.data() : "";
  sqlite3_bind_text64(stmt_, i, p, v.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void Statement::Bind(int i, BlobView v) {
  // Binding a null pointer as a blob would store NULL, which a NOT NULL column refuses; a zeroblob
  // of length 0 stays a blob.
  if (v.size == 0 || v.data == nullptr) {
    sqlite3_bind_zeroblob(stmt_, i, 0);
    return;
  }
  sqlite3_bind_blob64(stmt_, i, v.data, v.size, SQLITE_STATIC);
}

void Statement::BindNull(int i) { sqlite3_bind_null(stmt_, i); }

// Returns SQLite's code for one step. Only a busy first step outside a transaction is repeated;
// once a row has been delivered, starting over would hand the caller the same rows again.
int Statement::StepWaiting() {
  if (stepped_) return sqlite3_step(stmt_);
  // The time-out counts from the first step, whose own wait in SQLite's busy handler is part
  // of it.
  const auto deadline = wait_->Deadline();
  for (int attempt = 0;; ++attempt) {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) stepped_ = true;
    // Inside a transaction the whole transaction is what runs again (Database::Retry).
    if (!IsBusy(rc) || !sqlite3_get_autocommit(db_)) return rc;
    // Reset first, so that nothing of this attempt is held while the other connection
    // finishes. The bindings stay, and so does the error for the caller to report.
    sqlite3_reset(stmt_);
    // When waiting ends, the busy code itself goes back, so the caller's SqliteError reports a
    // lock and not a time-out of its own.
    if (!wait_->Wait(attempt, deadline)) return rc;
  }
}

base::Status Statement::RunBound() {
  for (;;) {
    int rc = StepWaiting();
    if (rc == SQLITE_ROW) continue;
    if (rc == SQLITE_DONE) {
      Reset();
      return {};
    }
    // The error is read before Reset, because the message belongs to the connection and later
    // calls on it may replace it.
    base::Error err = SqliteError(db_, *wait_);
    Reset();
    return err;
  }
}

// While this returns true the statement stays open on its row; a caller that stops early has to
// call Reset or destroy the statement to end the read.
base::Result<bool> Statement::Step() {
  int rc = StepWaiting();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    Reset();
    return false;
  }
  base::Error err = SqliteError(db_, *wait_);
  Reset();
  return err;
}

// sqlite3_reset alone keeps the bindings. Clearing them drops pointers bound with SQLITE_STATIC,
// whose memory the caller may free next, and leaves every parameter NULL until it is bound again.
// Clearing stepped_ lets the next run wait for locks.
void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  stepped_ = false;
}

base::Error Statement::ScanError(int col, std::string_view reason) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return base::Error(fmt::format("sql: Scan error on column index {}, name {}: {}", col,
                                 base::strconv::Quote(name ? name : ""), reason));
}

bool Statement::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

// Numbers come back as their text, so a stored 42 reads as "42"; text and blobs come back byte for
// byte, so x'6162' reads as "ab".
base::Result<std::string> Statement::Text(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_NULL:
      return ScanError(col, "converting NULL to string is unsupported");
    case SQLITE_INTEGER:
      return base::strconv::Itoa(sqlite3_column_int64(stmt_, col));
    case SQLITE_FLOAT:
      return FloatText(sqlite3_column_double(stmt_, col));
    default:
      return std::string(ColumnBytes(stmt_, col));
  }
}

// Only the blob case is decided here. NULL is refused by Text, and a number still reads as its
// digits.
base::Result<std::string> Statement::Key(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_BLOB) {
    return ScanError(col, "a key stored as a blob is not text");
  }
  return Text(col);
}

// Text is parsed as a decimal number, so '17' reads as 17 and 'abc' fails. A REAL is refused
// whatever its value, even a whole one such as 2.0, rather than being cut to an integer.
base::Result<int64_t> Statement::Int(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_NULL:
      return ScanError(col, "converting NULL to int64 is unsupported");
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
    case SQLITE_FLOAT: {
      std::string text = FloatText(sqlite3_column_double(stmt_, col));
      return ScanError(col, fmt::format("converting driver.Value type float64 ({}) to a int64: "
                                        "invalid syntax",
                                        base::strconv::Quote(text)));
    }
    default: {
      std::string_view text = ColumnBytes(stmt_, col);
      auto v = base::strconv::ParseInt(text, 10, 64);
      if (!v.Ok()) {
        return ScanError(col, fmt::format("converting driver.Value type string ({}) to a int64: "
                                          "invalid syntax",
                                          base::strconv::Quote(text)));
      }
      return *v;
    }
  }
}

// Integers are widened, and beyond 2^53 may round to the nearest double. The finite check is
// needed for REAL values too: the SQL literal 9e999 overflows to infinity.
base::Result<double> Statement::Real(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_NULL:
      return ScanError(col, "converting NULL to float64 is unsupported");
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(stmt_, col));
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(stmt_, col);
      if (!std::isfinite(v)) {
        return ScanError(col, fmt::format("{} is not a finite number", FloatText(v)));
      }
      return v;
    }
    default: {
      std::string_view text = ColumnBytes(stmt_, col);
      auto v = base::strconv::ParseFloat(text, 64);
      if (!v.Ok()) {
        return ScanError(col, fmt::format("converting driver.Value type string ({}) to a "
                                          "float64: invalid syntax",
                                          base::strconv::Quote(text)));
      }
      // "NaN" and "Inf" parse, but SQLite stores a NaN as NULL, which the column refuses.
      if (!std::isfinite(*v)) {
        return ScanError(col, fmt::format("{} is not a finite number", base::strconv::Quote(text)));
      }
      return *v;
    }
  }
}

// Takes the integers 0 and 1 and the listed spellings exactly; 2, a REAL 1.0 or 'tRUE' is an
// error.
base::Result<bool> Statement::Bool(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_NULL:
      return ScanError(col, "sql/driver: couldn't convert <nil> (<nil>) into type bool");
    case SQLITE_INTEGER: {
      int64_t v = sqlite3_column_int64(stmt_, col);
      if (v == 0 || v == 1) return v == 1;
      return ScanError(col, fmt::format("sql/driver: couldn't convert {} into type bool", v));
    }
    case SQLITE_FLOAT: {
      std::string text = FloatText(sqlite3_column_double(stmt_, col));
      return ScanError(
          col, fmt::format("sql/driver: couldn't convert {} (float64) into type bool", text));
    }
    default: {
      std::string_view t = ColumnBytes(stmt_, col);
      if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") {
        return true;
      }
      if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") {
        return false;
      }
      return ScanError(col, fmt::format("sql/driver: couldn't convert {} into type bool",
                                        base::strconv::Quote(t)));
    }
  }
}

// Unlike the other readers this one accepts NULL, as an empty result, so a caller that must tell
// NULL from an empty blob asks IsNull. A number gives the characters of its text: 42 becomes the
// two bytes '4' and '2'.
base::Result<std::vector<uint8_t>> Statement::Blob(int col) const {
  std::vector<uint8_t> out;
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_NULL:
      return out;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
      auto text = Text(col);
      if (!text.Ok()) return text.Err();
      out.assign(text->begin(), text->end());
      return out;
    }
    default: {
      std::string_view b = ColumnBytes(stmt_, col);
      out.assign(b.begin(), b.end());
      return out;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Database

Database::Database(Database&& o) noexcept
    : db_(o.db_), wait_(std::move(o.wait_)), cache_(std::move(o.cache_)) {
  // Cached statements hold the raw connection handle, not a pointer to the Database, so they stay
  // usable after the move. The source's later Close sees null and does nothing.
  o.db_ = nullptr;
}

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    (void)Close();
    db_ = o.db_;
    wait_ = std::move(o.wait_);
    cache_ = std::move(o.cache_);
    o.db_ = nullptr;
  }
  return *this;
}

// A destructor cannot report the closing status; callers that care call Close themselves first.
Database::~Database() { (void)Close(); }

// Without SQLITE_OPEN_CREATE a missing file is an error. SQLITE_OPEN_NOMUTEX leaves out the
// connection's own lock, so two threads must not use one Database at the same time.
base::Result<Database> Database::Open(const std::string& path, const Options& options) {
  int flags =
      SQLITE_OPEN_NOMUTEX | (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it carries the message and still
    // has to be closed. The handle is null only when it could not be allocated, and closing null
    // does nothing.
    base::Error err(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return err;
  }
  sqlite3_extended_result_codes(db, 1);
  // SQLite's handler and LockWait get the same time-out. This one stays in force when keep_waiting
  // is set, since that replaces only the LockWait deadline.
  sqlite3_busy_timeout(db, options.busy_timeout_ms);
  auto wait = std::make_shared<LockWait>();
  wait->path = path;
  wait->timeout_ms = options.busy_timeout_ms;
  wait->keep_waiting = options.keep_waiting;
  return Database(db, std::move(wait));
}

base::Error Database::LastError() const { return SqliteError(db_, *wait_); }

base::Status Database::Exec(std::string_view sql) {
  // One statement at a time, so that each one waits for locks as a prepared one does.
  while (!sql.empty()) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Compiles just the first statement and points tail at the rest. A later statement is compiled
    // after the earlier ones ran, so it may use a table they created. When one fails the rest is
    // not run, and outside a transaction the earlier ones stay done.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return LastError();
    }
    sql.remove_prefix(static_cast<size_t>(tail - sql.data()));
    if (stmt == nullptr) continue;  // only a comment or white space was left
    BASE_TRY(Statement(db_, stmt, wait_).RunBound());
  }
  return {};
}

// Any failure other than ErrLocked is returned at once. The time spent inside the attempts counts
// towards the deadline as well.
base::Status Database::Retry(const std::function<base::Status()>& attempt) {
  const auto deadline = wait_->Deadline();
  for (int i = 0;; ++i) {
    base::Status st = attempt();
    if (st.Ok() || !base::Is(st.Err(), ErrLocked) || !wait_->Wait(i, deadline)) return st;
  }
}

// Only the first statement of the text is compiled and the rest is ignored. Text with nothing but
// white space or a comment succeeds with a Statement whose valid() is false.
base::Result<Statement> Database::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return LastError();
  }
  return Statement(db_, stmt, wait_);
}

// The key is the exact SQL text. Users of the same text share one statement with its bindings and
// current row, so one must finish or Reset before the next begins. Each Statement lives on the
// heap, so its pointer survives growth of the map and a move of the Database.
base::Result<Statement*> Database::Cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return it->second.get();
  BASE_ASSIGN(Statement stmt, Prepare(sql));
  auto owned = std::make_unique<Statement>(std::move(stmt));
  Statement* p = owned.get();
  cache_.emplace(std::string(sql), std::move(owned));
  return p;
}

base::Result<int64_t> Database::PragmaInt(std::string_view name) {
  BASE_ASSIGN(Statement stmt, Prepare(fmt::format("PRAGMA {}", name)));
  BASE_ASSIGN(bool row, stmt.Step());
  if (!row) return int64_t{0};
  return stmt.Int(0);
}

base::Status Database::Close() {
  if (!db_) return {};
  // Cached statements go before the connection they belong to. If one from Prepare is still alive,
  // sqlite3_close_v2 succeeds but SQLite keeps the connection until that statement is finalized.
  cache_.clear();
  int rc = sqlite3_close_v2(db_);
  base::Status result;
  if (rc != SQLITE_OK) result = base::Error(sqlite3_errstr(rc));
  db_ = nullptr;
  return result;
}

}  // namespace murlo::storage
