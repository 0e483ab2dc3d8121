// The Store's pictures: kept once per content by their SHA-256, read back by it, and removed when
// nothing has named them for a while.
#include "shop/store_rows.hpp"
#include "shop/store.hpp"

#include "sha256.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace gs::store {

namespace {

constexpr std::string_view kPictureAddress = "/api/pictures/";

// Every picture address named in the shop's texts: records, members, the stored document and the
// staged restore.
std::unordered_set<std::string> namedPictures(sqlite3* db) {
  std::unordered_set<std::string> named;
  Stmt q(db,
         "SELECT body FROM records WHERE instr(body, '/api/pictures/') > 0"
         " UNION ALL SELECT value FROM members WHERE instr(value, '/api/pictures/') > 0"
         " UNION ALL SELECT text FROM document WHERE instr(text, '/api/pictures/') > 0"
         " UNION ALL SELECT body FROM staged_records WHERE instr(body, '/api/pictures/') > 0"
         " UNION ALL SELECT value FROM staged_members WHERE instr(value, '/api/pictures/') > 0");
  while (q.step()) {
    std::string_view text = q.text(0);
    for (auto at = text.find(kPictureAddress); at != std::string_view::npos; at = text.find(kPictureAddress, at + 1)) {
      std::string_view hash = text.substr(at + kPictureAddress.size(), 64);
      if (hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
          }))
        named.emplace(hash);
    }
  }
  return named;
}

std::vector<std::string> pictureHashes(sqlite3* db) {
  std::vector<std::string> hashes;
  Stmt q(db, "SELECT hash FROM pictures");
  while (q.step()) hashes.emplace_back(q.text(0));
  return hashes;
}

}  // namespace

std::size_t Store::collectPictures(Clock::duration grace) {
  if (readOnly()) return 0;
  const auto now = Clock::now();
  std::vector<std::string> due;
  {
    // Which pictures are unnamed, read on a snapshot of its own: no writer waits for it.
    std::string error;
    sqlite3* db = openConnection(error);
    if (!db) return 0;
    try {
      Snapshot snap(db);
      const auto named = namedPictures(snap.db());
      std::lock_guard<std::mutex> hold(pictureLock_);
      std::unordered_map<std::string, Clock::time_point> unnamed;
      for (auto& hash : pictureHashes(snap.db())) {
        if (named.count(hash)) continue;
        auto was = unnamedSince_.find(hash);
        const auto since = was == unnamedSince_.end() ? now : was->second;
        if (now - since >= grace) due.push_back(hash);
        unnamed.emplace(std::move(hash), since);
      }
      unnamedSince_ = std::move(unnamed);
    } catch (const DbError&) {
      return 0;
    }
  }
  if (due.empty()) return 0;
  std::lock_guard<std::mutex> hold(writer_);
  std::size_t removed = 0;
  try {
    // Looked at again inside the writer's transaction: a batch since may name one.
    Transaction t(db_);
    const auto named = namedPictures(db_);
    std::lock_guard<std::mutex> holdPictures(pictureLock_);
    Stmt remove(db_, "DELETE FROM pictures WHERE hash = ?");
    for (const auto& hash : due) {
      if (named.count(hash) || !unnamedSince_.count(hash)) continue;
      remove.bind(1, std::string_view(hash)).run();
      unnamedSince_.erase(hash);
      ++removed;
    }
    t.commit();
  } catch (const DbError&) {
    return 0;
  }
  if (removed) reclaim(db_);
  return removed;
}

Outcome Store::putPicture(std::string_view type, std::string_view bytes, std::string& hash) {
  hash = sha256Hex(bytes);
  {
    // Sent again: a page is about to name it.
    std::lock_guard<std::mutex> hold(pictureLock_);
    unnamedSince_.erase(hash);
  }
  std::lock_guard<std::mutex> hold(writer_);
  if (readOnly()) return refusal();
  try {
    // Without a sync of its own: the journal is one file written in order, so the sync of the
    // batch that names the picture (or of a checkpoint) makes it durable with that batch. A
    // restore's hundreds of photos then cost one sync, not one each.
    struct Relaxed {
      sqlite3* db;
      explicit Relaxed(sqlite3* d) : db(d) { exec(db, "PRAGMA synchronous=NORMAL"); }
      ~Relaxed() { sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr); }
    } relaxed(db_);
    Transaction t(db_);
    Stmt(db_, "INSERT OR IGNORE INTO pictures(hash, type, bytes) VALUES (?, ?, ?)")
        .bind(1, std::string_view(hash)).bind(2, type).bindBlob(3, bytes).run();
    t.commit();
    return Outcome{Status::ok, revision_.load()};
  } catch (const DbError& e) {
    return storageFailure(e, databaseFile(), "write");
  }
}

Status Store::getPicture(std::string_view hash, std::string& type, std::string& bytes, std::string& error) {
  sqlite3* db = openConnection(error);
  if (!db) return Status::failed;
  Status status = Status::notFound;
  try {
    Stmt q(db, "SELECT type, bytes FROM pictures WHERE hash = ?");
    q.bind(1, hash);
    if (q.step()) {
      type = q.text(0);
      bytes = q.text(1);
      status = Status::ok;
    }
  } catch (const DbError& e) {
    error = "read " + databaseFile().string() + ": " + e.what();
    status = Status::failed;
  }
  sqlite3_close_v2(db);
  return status;
}

}  // namespace gs::store
