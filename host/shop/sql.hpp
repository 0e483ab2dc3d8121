// The store's SQL helpers: prepared statements, transactions and the errors of the database.
// Internal to the shop store (store*.cpp); nothing outside host/shop uses it.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace gs::store {

using std::int64_t;

struct DbError : std::runtime_error {
  DbError(int code, const std::string& what) : std::runtime_error(what), code(code) {}
  int code;
};

[[noreturn]] inline void fail(sqlite3* db, int rc) { throw DbError(rc, sqlite3_errmsg(db)); }

inline void exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(db, rc);
}

// The statements a connection keeps prepared, by their SQL text; finalized when it closes.
class KeptStatements {
 public:
  static KeptStatements& of(sqlite3* db) {
    static constexpr const char* kName = "gs.kept-statements";
    auto* kept = static_cast<KeptStatements*>(sqlite3_get_clientdata(db, kName));
    if (!kept) {
      kept = new KeptStatements;
      if (sqlite3_set_clientdata(db, kName, kept, [](void* p) { delete static_cast<KeptStatements*>(p); }) != SQLITE_OK) {
        delete kept;
        throw DbError(SQLITE_NOMEM, "out of memory");
      }
    }
    return *kept;
  }
  ~KeptStatements() {
    for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.statement);
  }
  struct Entry {
    sqlite3_stmt* statement;
    bool lent;
  };
  // The statement for `sql`, lent until given back; nullptr when it is lent already (a statement
  // used within its own use is prepared apart).
  Entry* borrow(sqlite3* db, std::string_view sql) {
    auto found = entries_.find(std::string(sql));
    if (found == entries_.end()) {
      sqlite3_stmt* s = nullptr;
      int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
      if (rc != SQLITE_OK) fail(db, rc);
      found = entries_.emplace(std::string(sql), Entry{s, false}).first;
    }
    if (found->second.lent) return nullptr;
    found->second.lent = true;
    return &found->second;
  }
  static void giveBack(Entry& entry) {
    sqlite3_reset(entry.statement);
    sqlite3_clear_bindings(entry.statement);
    entry.lent = false;
  }

 private:
  std::unordered_map<std::string, Entry> entries_;
};

class Stmt {
 public:
  // A statement prepared for this use.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
  }
  // A statement of the hot paths: prepared once per connection and kept (reset after each use).
  struct Kept {};
  Stmt(sqlite3* db, std::string_view sql, Kept) : db_(db) {
    kept_ = KeptStatements::of(db).borrow(db, sql);
    if (kept_) {
      s_ = kept_->statement;
    } else {
      int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s_, nullptr);
      if (rc != SQLITE_OK) fail(db, rc);
    }
  }
  ~Stmt() {
    if (kept_) KeptStatements::giveBack(*kept_);
    else sqlite3_finalize(s_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int i, int64_t v) { return check(sqlite3_bind_int64(s_, i, v)); }
  // The text must live until the statement is reset.
  Stmt& bind(int i, std::string_view v) {
    return check(sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  Stmt& bind(int i, std::nullptr_t) { return check(sqlite3_bind_null(s_, i)); }
  Stmt& bind(int i, const std::optional<std::string>& v) { return v ? bind(i, std::string_view(*v)) : bind(i, nullptr); }
  Stmt& bindBlob(int i, std::string_view v) {
    return check(sqlite3_bind_blob64(s_, i, v.data(), v.size(), SQLITE_STATIC));
  }

  bool step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc);
  }
  // Runs a statement that returns no row, and makes it ready for the next use.
  void run() {
    step();
    reset();
  }
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  int64_t integer(int col) { return sqlite3_column_int64(s_, col); }
  bool isNull(int col) { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
  std::string_view text(int col) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_blob(s_, col));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string_view();
  }

 private:
  Stmt& check(int rc) {
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
  }
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
  KeptStatements::Entry* kept_ = nullptr;
};

// One value of a row read or written in place, a piece at a time (SQLite's incremental blob
// I/O), so a large value is never held whole in memory. A value's size fits an int: SQLite keeps
// none of 1 GB or more.
class Blob {
 public:
  Blob(sqlite3* db, const char* table, const char* column, int64_t row, bool write) : db_(db) {
    if (sqlite3_blob_open(db, "main", table, column, row, write ? 1 : 0, &b_) != SQLITE_OK) failed();
  }
  ~Blob() { sqlite3_blob_close(b_); }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;

  int64_t size() const { return sqlite3_blob_bytes(b_); }
  void read(std::string& piece, int64_t at) {
    if (sqlite3_blob_read(b_, piece.data(), static_cast<int>(piece.size()), static_cast<int>(at)) != SQLITE_OK) failed();
  }
  void write(std::string_view bytes, int64_t at) {
    if (sqlite3_blob_write(b_, bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(at)) != SQLITE_OK) failed();
  }

 private:
  [[noreturn]] void failed() { fail(db_, sqlite3_extended_errcode(db_)); }
  sqlite3* db_;
  sqlite3_blob* b_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { Stmt(db, "BEGIN IMMEDIATE", Stmt::Kept{}).run(); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    Stmt(db_, "COMMIT", Stmt::Kept{}).run();
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace gs::store
