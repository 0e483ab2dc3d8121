#include "shop/journal_keeper.hpp"

#include <sqlite3.h>

namespace gs::store {

JournalKeeper::JournalKeeper(std::function<sqlite3*()> open) : open_(std::move(open)), thread_([this] { run(); }) {}

JournalKeeper::~JournalKeeper() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  woken_.notify_one();
  thread_.join();
}

void JournalKeeper::watch(sqlite3* writer, int pages) {
  pages_ = pages;
  // Replaces SQLite's own checkpoint at the end of a commit.
  sqlite3_wal_hook(
      writer,
      [](void* keeper, sqlite3*, const char*, int frames) {
        auto* self = static_cast<JournalKeeper*>(keeper);
        if (frames >= self->pages_) self->wake();
        return SQLITE_OK;
      },
      this);
}

void JournalKeeper::wake() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    due_ = true;
  }
  woken_.notify_one();
}

void JournalKeeper::run() {
  sqlite3* db = nullptr;
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    woken_.wait(hold, [this] { return due_ || stop_; });
    if (stop_) break;
    due_ = false;
    hold.unlock();
    if (!db && (db = open_())) sqlite3_busy_timeout(db, 0);
    // Without waiting for anyone: the frames no reader needs are copied beside the writer (a
    // passive checkpoint takes no writer's lock, so a write that comes meanwhile, such as the
    // next part of a restore, goes on), then, when none is left and nobody writes, the journal is
    // cut to nothing (so the folder holds the shop once): that second step holds the writers off,
    // but only for the few frames written meanwhile. A failure (a full disk) leaves the frames for
    // the next checkpoint.
    if (db && sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK)
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    hold.lock();
  }
  hold.unlock();
  sqlite3_close_v2(db);
}

}  // namespace gs::store
