// The write-ahead journal's checkpoints, run on a thread of their own: a commit that leaves the
// journal long wakes the keeper, which copies the journal into the database with a connection of
// its own, waiting for nobody, and cuts the journal to nothing when no reader or writer needs it.
// So no write's reply waits for a checkpoint, as it did when SQLite ran one at the end of the
// commit that crossed 1,000 pages.
// Internal to the store.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct sqlite3;

namespace gs::store {

class JournalKeeper {
 public:
  // `open` gives the keeper's connection (nullptr when it cannot be opened: tried at the next wake).
  explicit JournalKeeper(std::function<sqlite3*()> open);
  // Stops the thread after the checkpoint under way, if any.
  ~JournalKeeper();
  JournalKeeper(const JournalKeeper&) = delete;
  JournalKeeper& operator=(const JournalKeeper&) = delete;

  // Watches the commits of `writer`: one that leaves the journal at `pages` or more wakes the keeper.
  void watch(sqlite3* writer, int pages = 1000);
  void wake();

 private:
  void run();

  std::function<sqlite3*()> open_;
  std::mutex lock_;
  std::condition_variable woken_;
  bool due_ = false, stop_ = false;
  int pages_ = 1000;
  std::thread thread_;
};

}  // namespace gs::store
