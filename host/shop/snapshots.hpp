// Rolling snapshots of the shop: consistent copies of the whole database (pictures included) in
// the folder `backups` of the data directory, taken at the first save of each day and before
// every whole replacement (a restore, the demo reset, the empty start). Each copy is checked
// after writing (it opens, passes integrity_check, holds the same record counts as the shop it
// was taken from); a failed one is removed and reported. Kept: the newest of each of the last 7
// days and of each of the last 12 months that have one, and the newest copy taken before a
// replacement (the undo of the last restore).
//
// File names tell what a copy is: shop-YYYYMMDD-HHMMSS-daily.db or ...-before.db (local time),
// with "-2", "-3"... when the same second has one already. A copy is written under a name
// starting with a dot and put in place once it passed its check.
#pragma once

#include "shop/store.hpp"

#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace gs::snapshots {

inline constexpr std::string_view kFolder = "backups";
inline constexpr std::size_t kDaysKept = 7;
inline constexpr std::size_t kMonthsKept = 12;

enum class Kind { daily, before };

struct Snapshot {
  std::string name;  // the file's name in the folder
  Kind kind = Kind::daily;
  std::string at;    // local time it was taken, "YYYY-MM-DDTHH:MM:SS"
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> sales;  // the sales it holds, when it could be read
};

struct Failure {
  std::string at;       // local time, as Snapshot::at
  std::string message;  // what failed, naming the file
};

class Snapshots {
 public:
  // The clock gives the current time; local time makes the day and the names.
  using Now = std::function<std::time_t()>;
  explicit Snapshots(platform::Path dataDir, Now now = nullptr);
  ~Snapshots();

  // Waits until every copy still to be written (the undos of the replacements, the day's copy) is
  // written (or has failed).
  void settle();

  const platform::Path& dataDir() const { return dataDir_; }
  platform::Path folder() const;

  // Called before a save: when no snapshot is dated today, holds a read of the shop as it stands
  // and queues its copy (see replace) while the save goes on. A failure is reported (lastFailure)
  // and not tried again that day; the save goes on.
  store::Outcome daily(store::Store& store);

  // Called before a whole replacement: the state it replaces, kept as the undo. ok without a
  // file when nothing is stored yet.
  store::Outcome before(store::Store& store);

  // A whole replacement with the state it replaces kept as the undo. A read of the shop as it
  // stands is held, the replacement written and committed (the outcome given), and the read is
  // queued: one thread writes the queued reads' copies in the order they were held, checks each,
  // puts it in place and lets its read go, after the replies. A replacement does not wait for the
  // copies of the ones before it; at most kWaiting copies wait beside the one being written (a
  // waiting undo of the same day as a newer one is dropped unwritten: retention would remove it
  // the moment the newer one is kept), and a replacement that finds no room waits for it. Every
  // call here but daily() and replace() waits for the queue first, so the newest `before` copy is
  // the undo of the last replacement. Refused up front (`kept` full, nothing replaced) when the
  // disk has no room for its copy, the copies still to be written and the replacement together.
  // A copy that fails after the commit is removed and reported (lastFailure); the replacement
  // stands. ok without a file when nothing is stored yet.
  store::Outcome replace(store::Store& store, store::Pieces& document, std::optional<std::uint64_t> base,
                         store::Outcome& kept);
  store::Outcome replace(store::Store& store, std::string_view document, std::optional<std::uint64_t> base,
                         store::Outcome& kept) {
    store::TextPieces pieces(document);
    return replace(store, pieces, base, kept);
  }

  // Newest first.
  std::vector<Snapshot> list();

  // The snapshot that undoes the last restore or replacement: the newest taken before one.
  std::optional<std::string> undoName();

  // Makes snapshot `name` the shop, after keeping the present state as the undo. notFound for a
  // name that is not one of list()'s.
  store::Outcome restore(store::Store& store, const std::string& name);

  // Restores the undo snapshot (the present state kept in its turn, so an undo can be undone).
  store::Outcome undo(store::Store& store);

  // Copies the newest snapshot into `folder` (an absolute path, UTF-8) under its own name.
  // ok with `copied` the file written; malformed, notFound, full or failed with a message in
  // Bengali for the owner.
  store::Outcome copyLatest(const std::string& folder, std::string& copied);

  std::optional<Failure> lastFailure();

 private:
  // A copy of the shop written to its temporary file, not yet checked.
  struct Copy {
    std::string name;
    platform::Path temp;
    store::Counts counts;
    store::Outcome out;  // notFound: nothing stored, no file
  };
  // A copy still to be written from a read held before a replacement or the day's first save.
  struct Job {
    Kind kind = Kind::before;
    std::string stamp;  // the local time it is named for: when its read was held
    std::unique_ptr<store::Held> held;
  };
  static constexpr std::size_t kWaiting = 2;

  // A free name for a copy of `kind` named for `stamp` (now when empty), and its temporary file.
  // Under lock_.
  Copy name(Kind kind, std::string stamp = {});
  Copy write(store::Store& store, Kind kind);
  static store::Outcome check(const Copy& copy);
  // A checked copy put in place under its name (a failed one removed and reported).
  store::Outcome keep(const Copy& copy, const store::Outcome& checked, bool thenPrune = true);
  store::Outcome take(store::Store& store, Kind kind, bool thenPrune = true);
  store::Outcome restoreLocked(store::Store& store, const std::string& name);
  std::vector<Snapshot> scan();
  void prune();
  void report(std::string message);
  std::tm local() const;

  // The queue of copies still to be written (under queueLock_).
  static bool supersedes(const Job& newer, const Job& older);
  // Waits until a job like `next` finds room; the bytes of the copies still to be written beside it.
  std::uint64_t roomFor(const Job& next);
  void enqueue(Job job);
  void work();
  void writeHeld(Job& job);

  platform::Path dataDir_;
  Now now_;
  std::mutex lock_;      // one snapshot, restore or copy at a time (a queued copy: its naming and keeping)
  std::mutex ordering_;  // a read held and queued in one step: the queue is in the order of the reads
  std::mutex queueLock_;
  std::condition_variable queueChanged_;
  std::deque<Job> waiting_;
  bool writing_ = false;            // the worker is writing a job's copy
  std::uint64_t writingBytes_ = 0;  // its size
  bool stopping_ = false;
  std::thread worker_;
  std::set<std::string> reserved_;  // under lock_: names of the queued copies being written
  bool dayDone(const std::string& day);
  void markDay(std::string day);
  std::mutex dayLock_;      // guards checkedDay_, read without waiting for a copy
  std::string checkedDay_;  // the day for which daily() has done its part
  std::unordered_map<std::string, std::uint64_t> sales_;  // by file name
  std::optional<Failure> failure_;
};

// The snapshots of the data directory `dir`, one object per directory for the host's life.
std::shared_ptr<Snapshots> snapshotsOf(const platform::Path& dir);

}  // namespace gs::snapshots
