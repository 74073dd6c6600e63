// A small owner of SQLite connections and prepared statements, so that the store never
// handles raw handles: a Database closes its connection and finalizes its statements when it
// goes, a Statement is reset after every run, and every failure comes back as an Error whose
// text is SQLite's own message. Reading a column checks its stored type the way the saved
// state's first reader did, so a boolean column holding 2 or a text column holding NULL fails
// the load instead of being guessed at.
//
// A connection waits up to its busy time-out for a lock another connection holds. SQLite's own
// busy handler covers most of that, but not a statement that must turn its read into a write
// (a change of journal mode, or a write after a read in one transaction): there SQLite gives up
// at once, since two such connections would wait for each other. Such a statement is run
// again, outside a transaction, until the time-out (Database::Retry does the same for a whole
// transaction); a lock still held then fails with ErrLocked, naming the file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace murlo::storage {

// The identity of a failure because another connection held a lock on the database for longer
// than the busy time-out.
extern const base::Error ErrLocked;

// How a connection waits for a lock (sqlite.cpp).
struct LockWait;

// Bytes of a blob column or a blob parameter.
struct BlobView {
  const void* data = nullptr;
  size_t size = 0;
};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Text and blobs are not copied: the caller keeps them
  // alive until the statement is reset (Run and Query do that before returning).
  void Bind(int i, int64_t v);
  void Bind(int i, int v) { Bind(i, static_cast<int64_t>(v)); }
  void Bind(int i, bool v) { Bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  void Bind(int i, double v);
  void Bind(int i, std::string_view v);
  void Bind(int i, const std::string& v) { Bind(i, std::string_view(v)); }
  void Bind(int i, const char* v) { Bind(i, std::string_view(v)); }
  // An empty blob is bound as a zero-length blob, never as NULL.
  void Bind(int i, BlobView v);
  void BindNull(int i);

  // Binds the arguments to parameters 1..n, runs the statement to its end and resets it.
  template <class... Args>
  base::Status Run(const Args&... args) {
    [[maybe_unused]] int i = 0;
    (Bind(++i, args), ...);
    return RunBound();
  }

  // Advances to the next row: true for a row, false at the end. After the end or an error
  // the statement is reset.
  base::Result<bool> Step();
  // Resets the statement and clears its parameters.
  void Reset();

  // Column readers for the current row, numbered from 0. They fail with a scan error when
  // the stored value cannot be read as the asked type.
  base::Result<std::string> Text(int col) const;
  // Text that keys a row (an ID). Only text is taken: bytes that read as the same text would
  // give two rows one key, while the table's key keeps them apart.
  base::Result<std::string> Key(int col) const;
  base::Result<int64_t> Int(int col) const;
  // A finite number: a NaN or infinity could not be written back.
  base::Result<double> Real(int col) const;
  base::Result<bool> Bool(int col) const;
  // Blob bytes (text is read as its bytes); NULL reads as no bytes.
  base::Result<std::vector<uint8_t>> Blob(int col) const;
  bool IsNull(int col) const;

  bool valid() const { return stmt_ != nullptr; }

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<const LockWait> wait)
      : db_(db), stmt_(stmt), wait_(std::move(wait)) {}
  base::Status RunBound();
  // sqlite3_step, run again while a lock SQLite did not wait for is held (see above).
  int StepWaiting();
  base::Error ScanError(int col, std::string_view reason) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<const LockWait> wait_;
  bool stepped_ = false;  // a row came since the last reset: a retry would repeat it
};

class Database {
 public:
  struct Options {
    bool read_only = false;
    int busy_timeout_ms = 5000;
    // Tests only: asked before each wait for a lock, in place of the time-out.
    std::function<bool()> keep_waiting;
  };

  Database() = default;
  Database(Database&& o) noexcept;
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Opens an existing database file (never creates one).
  static base::Result<Database> Open(const std::string& path, const Options& options);

  // Runs a script of one or more statements.
  base::Status Exec(std::string_view sql);
  // Runs `attempt` again after a wait while it fails with ErrLocked, until the busy time-out:
  // for a transaction, whose statements are not run again one by one. `attempt` leaves no
  // transaction open when it fails.
  base::Status Retry(const std::function<base::Status()>& attempt);
  // A fresh prepared statement.
  base::Result<Statement> Prepare(std::string_view sql);
  // A prepared statement kept for the life of the connection, so that statements run once
  // per row are compiled once per save. The pointer stays valid until Close.
  base::Result<Statement*> Cached(std::string_view sql);

  // The value of an integer pragma such as user_version.
  base::Result<int64_t> PragmaInt(std::string_view name);

  // Finalizes every statement and closes the connection; the connection is gone even when
  // closing reports an error.
  base::Status Close();

  bool is_open() const { return db_ != nullptr; }

 private:
  Database(sqlite3* db, std::shared_ptr<const LockWait> wait) : db_(db), wait_(std::move(wait)) {}
  base::Error LastError() const;

  sqlite3* db_ = nullptr;
  std::shared_ptr<const LockWait> wait_;
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache_;
};

}  // namespace murlo::storage
