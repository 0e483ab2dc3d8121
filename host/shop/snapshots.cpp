/*
 * Keeps dated copies of the shop's database in a folder of the data directory, and names, checks
 * and prunes them by day and month. Some copies are written at once under lock_ (before, restore,
 * undo). Others are queued as a Job holding a read of the store, and a single worker thread writes
 * them after the reply (replace, daily). queueLock_ guards the queue and queueChanged_ signals it;
 * settle() waits for the queue to drain, so code that reads the folder sees every queued copy
 * finished. checkedDay_ records the local day already covered by a copy, and snapshotsOf hands out
 * one Snapshots per data directory.
 */
#include "shop/snapshots.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

namespace gs::snapshots {
namespace {

namespace fs = std::filesystem;
using store::Outcome;
using store::Status;

// Every snapshot's file name starts with kPrefix and ends with kSuffix; prune's sweep of ".shop-"
// leftovers relies on the same prefix.
constexpr std::string_view kPrefix = "shop-";
constexpr std::string_view kSuffix = ".db";

// Used in file names; any kind other than daily is spelled "before".
const char* kindName(Kind k) { return k == Kind::daily ? "daily" : "before"; }

// A snapshot's name taken apart: its stamp "YYYYMMDD-HHMMSS", kind and number within the second.
struct Parsed {
  // Fixed-width digits, so comparing stamps as text orders them in time.
  std::string stamp;
  Kind kind = Kind::daily;
  // 1 when the name has no "-n" suffix; a second copy of the same kind in the same second gets 2.
  int seq = 1;
};

// Accepts only names that name() could produce and returns nullopt for anything else, so scan
// ignores temps and other files. The 29-character minimum is "shop-" (5) + stamp (15) + "-daily"
// (6) + ".db" (3).
std::optional<Parsed> parseName(const std::string& name) {
  // shop-YYYYMMDD-HHMMSS-kind[-n].db
  if (name.size() < 29 || name.rfind(kPrefix, 0) != 0 || name.substr(name.size() - kSuffix.size()) != kSuffix)
    return std::nullopt;
  Parsed p;
  p.stamp = name.substr(kPrefix.size(), 15);
  for (std::size_t i = 0; i < p.stamp.size(); ++i) {
    const char c = p.stamp[i];
    // Position 8 is the dash between date and time; the other 14 characters must be digits.
    if (i == 8 ? c != '-' : (c < '0' || c > '9')) return std::nullopt;
  }
  // The text between the stamp and ".db", for example "-before-3".
  std::string rest = name.substr(kPrefix.size() + 15, name.size() - kPrefix.size() - 15 - kSuffix.size());
  if (rest.rfind("-daily", 0) == 0) p.kind = Kind::daily, rest = rest.substr(6);
  else if (rest.rfind("-before", 0) == 0) p.kind = Kind::before, rest = rest.substr(7);
  else return std::nullopt;
  if (!rest.empty()) {
    // The suffix is a dash and one to five digits, which keeps std::stoi within int.
    if (rest.size() < 2 || rest.size() > 6 || rest[0] != '-' ||
        !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    p.seq = std::stoi(rest.substr(1));
  }
  return p;
}

// Builds the same fixed-width stamp used in names; tm_year counts from 1900 and tm_mon from 0.
std::string stampOf(const std::tm& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return text;
}

// "YYYYMMDD-HHMMSS" -> "YYYY-MM-DDTHH:MM:SS"
std::string isoOf(const std::string& stamp) {
  // Expects a stamp already checked by parseName; character 8, the dash, is skipped.
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + "T" + stamp.substr(9, 2) + ":" +
         stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
}

// Reinterprets the bytes as UTF-8 so non-ASCII folder names keep their characters; utf8Text
// converts the other way.
platform::Path utf8Path(const std::string& text) { return platform::Path(std::u8string(text.begin(), text.end())); }

std::string utf8Text(const platform::Path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

void removeQuietly(const platform::Path& p) {
  // Errors, a missing file included, are ignored.
  std::error_code ignored;
  fs::remove(p, ignored);
}

// A copy under construction and SQLite's journal beside it.
void removeCopy(const platform::Path& p) {
  removeQuietly(p);
  // Appends to the native string so the journal's name is built the same way for narrow and wide
  // path types.
  removeQuietly(platform::Path(p.native() + platform::Path("-journal").native()));
}

// An Outcome with a message but no revision.
Outcome outcome(Status status, std::string message) {
  Outcome out{status};
  out.message = std::move(message);
  return out;
}

}  // namespace

// A null clock falls back to the system time; every stamp and day check goes through now_.
Snapshots::Snapshots(platform::Path dataDir, Now now) : dataDir_(std::move(dataDir)), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::time(nullptr); };
}

platform::Path Snapshots::folder() const { return dataDir_ / std::string(kFolder); }

// Local time, so the days and months in names follow the machine's time zone.
std::tm Snapshots::local() const {
  const std::time_t t = now_();
  std::tm out{};
#ifdef _WIN32
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}

// Lists the folder's snapshot files newest first: by stamp, then by higher seq. Files that don't
// parse, or whose size can't be read, are skipped; a missing folder gives an empty list. sales is
// left unset here.
std::vector<Snapshot> Snapshots::scan() {
  struct Entry {
    Snapshot s;
    Parsed p;
  };
  std::vector<Entry> found;
  std::error_code ec;
  // The error-code form keeps iteration errors from throwing; an error ends the listing with what
  // was found so far.
  for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = utf8Text(it->path().filename());
    auto parsed = parseName(name);
    if (!parsed) continue;
    std::error_code sizeError;
    const auto bytes = it->file_size(sizeError);
    if (sizeError) continue;
    Entry e{Snapshot{name, parsed->kind, isoOf(parsed->stamp), bytes, std::nullopt}, *parsed};
    found.push_back(std::move(e));
  }
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    return a.p.stamp != b.p.stamp ? a.p.stamp > b.p.stamp : a.p.seq > b.p.seq;
  });
  std::vector<Snapshot> out;
  for (auto& e : found) out.push_back(std::move(e.s));
  return out;
}

// Only the latest failure is kept, stamped with the local time; callers hold lock_.
void Snapshots::report(std::string message) { failure_ = Failure{isoOf(stampOf(local())), std::move(message)}; }

// Picks the first free name for the kind and stamp, adding -2, -3 and so on until neither a
// reserved name nor a file has it. An empty stamp means now. The copy is first written to
// ".<name>.tmp", cleared of any leftover, which parseName rejects, so a half-written file never
// lists as a snapshot.
Snapshots::Copy Snapshots::name(Kind kind, std::string stamp) {
  platform::createFolders(folder());
  if (stamp.empty()) stamp = stampOf(local());
  Copy copy;
  for (int seq = 1;; ++seq) {
    copy.name = std::string(kPrefix) + stamp + "-" + kindName(kind) + (seq > 1 ? "-" + std::to_string(seq) : "") +
                std::string(kSuffix);
    // reserved_ holds the names of copies the worker is still writing; those have no file under
    // their final name yet.
    if (!reserved_.count(copy.name) && !platform::exists(folder() / copy.name)) break;
  }
  copy.temp = folder() / ("." + copy.name + ".tmp");
  removeCopy(copy.temp);
  return copy;
}

// notFound means the store holds nothing yet, and it is not reported as a failure.
Snapshots::Copy Snapshots::write(store::Store& store, Kind kind) {
  Copy copy = name(kind);
  copy.out = store.copyTo(copy.temp, copy.counts);
  if (copy.out.status != Status::ok) removeCopy(copy.temp);
  if (copy.out.status != Status::ok && copy.out.status != Status::notFound) report(copy.out.message);
  return copy;
}

// A copy is sound only if it opens as a database and its record counts equal those seen while
// copying.
Outcome Snapshots::check(const Copy& copy) {
  store::Counts got;
  std::string error;
  bool sound = store::Store::checkCopy(copy.temp, got, error);
  if (sound && got != copy.counts) sound = false, error = "its record counts differ from the shop's";
  return sound ? Outcome{Status::ok, copy.out.revision} : Outcome{Status::failed, copy.out.revision, error};
}

// Renames a checked copy to its final name. A failed check or a failed rename removes the temp and
// reports it, and a full disk during the rename gives Status::full. On success the sales count is
// cached for list() and body carries the snapshot's name.
Outcome Snapshots::keep(const Copy& copy, const Outcome& checked, bool thenPrune) {
  std::error_code ec;
  const bool sound = checked.status == Status::ok;
  if (sound) fs::rename(copy.temp, folder() / copy.name, ec);
  if (!sound || ec) {
    removeCopy(copy.temp);
    const std::string what = sound ? platform::fileErrorText("rename", copy.temp, ec) : checked.message;
    report("snapshot " + utf8Text(folder() / copy.name) + " failed its check and was removed: " + what);
    // failure_ was set by the report just above.
    return outcome(sound && platform::isDiskFull(ec) ? Status::full : Status::failed, failure_->message);
  }
  sales_[copy.name] = copy.counts.count("sales") ? copy.counts.at("sales") : 0;
  if (thenPrune) prune();
  Outcome ok{Status::ok, copy.out.revision};
  ok.body = copy.name;
  return ok;
}

Outcome Snapshots::take(store::Store& store, Kind kind, bool thenPrune) {
  Copy copy = write(store, kind);
  // An ok with an empty body: callers tell "nothing written" from a written copy by the body.
  if (copy.out.status == Status::notFound) return Outcome{Status::ok, copy.out.revision};  // nothing stored yet
  if (copy.out.status != Status::ok) return copy.out;
  return keep(copy, check(copy), thenPrune);
}

// Waits for queued copies first so that no held read is abandoned, then stops and joins the
// worker.
Snapshots::~Snapshots() {
  settle();
  {
    std::lock_guard<std::mutex> queue(queueLock_);
    stopping_ = true;
  }
  queueChanged_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Snapshots::settle() {
  std::unique_lock<std::mutex> queue(queueLock_);
  // Returns once no job is waiting and none is being written.
  queueChanged_.wait(queue, [this] { return waiting_.empty() && !writing_; });
}

// A waiting undo of the same day as a newer one would be removed by retention the moment the newer
// is kept: it is neither the newest of its day (nor so of its month) nor the newest `before` copy.
bool Snapshots::supersedes(const Job& newer, const Job& older) {
  // Compares only the date part of the stamps, their first 8 characters; daily jobs never
  // supersede and are never superseded.
  return newer.kind == Kind::before && older.kind == Kind::before &&
         newer.stamp.compare(0, 8, older.stamp, 0, 8) == 0;
}

// Blocks until the queue, not counting the jobs `next` would drop, holds fewer than kWaiting jobs.
// It then returns the bytes still to be written: the job in progress plus the jobs that stay.
// replace counts these against the disk's free space.
std::uint64_t Snapshots::roomFor(const Job& next) {
  std::unique_lock<std::mutex> queue(queueLock_);
  const auto staying = [&] {
    return static_cast<std::size_t>(
        std::count_if(waiting_.begin(), waiting_.end(), [&](const Job& j) { return !supersedes(next, j); }));
  };
  queueChanged_.wait(queue, [&] { return staying() < kWaiting; });
  std::uint64_t bytes = writingBytes_;
  for (const auto& j : waiting_)
    if (!supersedes(next, j)) bytes += j.held->bytes();
  return bytes;
}

// Queues a job after dropping the waiting jobs it supersedes, and starts the worker on first use.
void Snapshots::enqueue(Job job) {
  std::vector<Job> dropped;  // their reads let go outside the queue's lock
  {
    std::lock_guard<std::mutex> queue(queueLock_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (supersedes(job, *it)) {
        dropped.push_back(std::move(*it));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    waiting_.push_back(std::move(job));
    // The worker is created once and runs until the destructor, at lowered thread priority.
    if (!worker_.joinable()) worker_ = std::thread([this] {
      platform::lowerThreadPriority();
      work();
    });
  }
  queueChanged_.notify_all();
}

void Snapshots::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> queue(queueLock_);
      // The loop ends only when stopping with an empty queue, so jobs queued before the destructor
      // are still written.
      queueChanged_.wait(queue, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
      // writing_ and writingBytes_ keep settle() waiting, and keep roomFor counting the job, while
      // it is out of the queue.
      writing_ = true;
      writingBytes_ = job.held->bytes();
    }
    queueChanged_.notify_all();  // room in the queue
    writeHeld(job);
    {
      std::lock_guard<std::mutex> queue(queueLock_);
      writing_ = false;
      writingBytes_ = 0;
    }
    queueChanged_.notify_all();
  }
}

// The copy and its check run without lock_, so list, restore and other users of lock_ are not held
// up by a slow copy; only naming and keeping take the lock. Reserving the name stops another
// name() call from picking it and stops prune from deleting the temp.
void Snapshots::writeHeld(Job& job) {
  Copy copy;
  {
    std::lock_guard<std::mutex> hold(lock_);
    copy = name(job.kind, job.stamp);
    reserved_.insert(copy.name);
  }
  copy.out = store::Store::copyTo(*job.held, copy.temp, copy.counts);
  job.held.reset();  // the old revision is on the disk: the journal may be checkpointed past it
  // A failed copy skips the check and carries its own error forward.
  const Outcome checked = copy.out.status == Status::ok ? check(copy) : copy.out;
  std::lock_guard<std::mutex> hold(lock_);
  reserved_.erase(copy.name);
  if (copy.out.status != Status::ok) {
    removeCopy(copy.temp);
    report(copy.out.message);
    return;
  }
  const Outcome kept = keep(copy, checked);
  // Only a snapshot written stands for the day's (see before()).
  if (kept.status == Status::ok && job.kind == Kind::before) markDay(job.stamp.substr(0, 8));
}

// Holds a read of the old state, replaces the whole document, then queues the read for the worker
// to write as a before copy. The caller waits only for room in the queue and for the replace
// itself. `kept` tells the copy's side: ok unless the read or the disk check fails. ordering_
// keeps replace and daily from interleaving their queueing.
Outcome Snapshots::replace(store::Store& store, store::Pieces& document, std::optional<std::uint64_t> base,
                           Outcome& kept) {
  std::lock_guard<std::mutex> one(ordering_);
  kept = Outcome{Status::ok, store.revision()};
  if (store.readOnly()) return store.replace(document, base);  // the store's refusal
  auto clock = std::chrono::steady_clock::now();
  // Milliseconds since the previous call, used to time the queue wait and the hold.
  const auto since = [&clock] {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - clock).count();
    clock = now;
    return ms;
  };
  Job job{Kind::before, stampOf(local()), nullptr};
  // May block while the queue is full.
  const std::uint64_t queued = roomFor(job);
  const double waited = since();
  const Outcome read = store.hold(job.held);
  if (read.status == Status::notFound) return store.replace(document, base);  // nothing to keep
  if (read.status != Status::ok) {
    std::lock_guard<std::mutex> hold(lock_);
    report(read.message);
    kept = read;
    return kept;
  }
  // The copies are written after the reply: the disk must have room for them (the shop's size and
  // the copies still to be written) and for the replacement's journal, or nothing is replaced.
  std::uint64_t shopBytes = 0, freeBytes = 0;
  std::string error;
  // The check is skipped when usage can't be read. Example: a 100 MiB shop with 50 MiB queued
  // needs 150 MiB plus the document's size and kRestoreMargin free; the message then shows
  // (shopBytes + queued) >> 20, which is 150.
  if (store.usage(shopBytes, freeBytes, error) &&
      freeBytes < shopBytes + queued + document.size() + store::kRestoreMargin) {
    kept = Outcome{Status::full, store.revision(),
                   "ডিস্কে জায়গা নেই: আগের অবস্থার কপি (" + std::to_string((shopBytes + queued) >> 20) +
                       " MiB) ও নতুন তথ্য রাখার মতো জায়গা নেই, কিছুই বদলানো হয়নি"};
    return kept;
  }
  const double held = since();
  Outcome out = store.replace(document, base);
  if (out.status != Status::ok) return out;  // nothing replaced: nothing to undo
  // The held read stays open until the worker has copied it.
  enqueue(std::move(job));
  char timing[96];
  // Prepended to the store's own timing text.
  std::snprintf(timing, sizeof timing, "queue;dur=%.1f, hold;dur=%.1f, ", waited, held);
  out.timing = timing + out.timing;
  return out;
}

// Runs over the newest-first listing. It keeps the newest before copy (the undo) and the first
// snapshot of each of the kDaysKept most recent days and kMonthsKept most recent months. Every
// other snapshot is deleted and dropped from the sales cache. Callers hold lock_.
void Snapshots::prune() {
  const auto all = scan();
  std::set<std::string> keep, days, months;
  for (const auto& s : all) {
    if (s.kind == Kind::before) {
      keep.insert(s.name);  // the undo
      break;
    }
  }
  for (const auto& s : all) {
    // `at` is in ISO form, so its first 10 characters give the day and its first 7 the month.
    const std::string day = s.at.substr(0, 10), month = s.at.substr(0, 7);
    if (!days.count(day) && days.size() < kDaysKept) days.insert(day), keep.insert(s.name);
    if (!months.count(month) && months.size() < kMonthsKept) months.insert(month), keep.insert(s.name);
  }
  for (const auto& s : all) {
    if (keep.count(s.name)) continue;
    removeQuietly(folder() / s.name);
    sales_.erase(s.name);
  }
  // Copies left half-written by a run that stopped meanwhile.
  std::error_code ec;
  for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = utf8Text(it->path().filename());
    // A temp whose name is "." followed by a reserved name belongs to a copy still being written.
    const bool writing = std::any_of(reserved_.begin(), reserved_.end(),
                                     [&](const std::string& n) { return file.rfind("." + n, 0) == 0; });
    if (file.rfind(".shop-", 0) == 0 && !writing) removeQuietly(it->path());
  }
}

// Queues at most one daily copy per local day, taken before the day's first save is written.
Outcome Snapshots::daily(store::Store& store) {
  const std::string stamp = stampOf(local());
  const std::string today = stamp.substr(0, 8);
  if (dayDone(today)) return Outcome{Status::ok, store.revision()};  // every later save of the day
  settle();  // a copy still to be written may stand for the day's
  std::lock_guard<std::mutex> one(ordering_);
  Job job{Kind::daily, stamp, nullptr};
  // Only waits for room; the byte count is not needed here.
  roomFor(job);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Checked again under the locks, because another thread may have covered the day during the
    // wait.
    if (dayDone(today) || store.readOnly()) return Outcome{Status::ok, store.revision()};
    // A snapshot of either kind already stamped today stands for the day.
    for (const auto& s : scan()) {
      // scan lists only names that parse, so the dereference holds.
      if (parseName(s.name)->stamp.substr(0, 8) == today) {
        markDay(today);
        return Outcome{Status::ok, store.revision()};
      }
    }
    markDay(today);  // a failure is reported once, not at every save of the day
    const Outcome read = store.hold(job.held);
    if (read.status == Status::notFound) return Outcome{Status::ok, store.revision()};  // nothing stored yet
    if (read.status != Status::ok) {
      report(read.message);
      return read;
    }
  }
  // The copy is the shop as it stood before the day's first save, read from the read held above
  // while that save and the ones after it are written: no save waits for the copy or its check.
  enqueue(std::move(job));
  return Outcome{Status::ok, store.revision()};
}

bool Snapshots::dayDone(const std::string& day) {
  std::lock_guard<std::mutex> hold(dayLock_);
  return checkedDay_ == day;
}

void Snapshots::markDay(std::string day) {
  std::lock_guard<std::mutex> hold(dayLock_);
  checkedDay_ = std::move(day);
}

// Writes a before copy synchronously under lock_, after the queued copies are finished.
Outcome Snapshots::before(store::Store& store) {
  settle();
  std::lock_guard<std::mutex> hold(lock_);
  if (store.readOnly()) return Outcome{Status::ok, store.revision()};
  Outcome out = take(store, Kind::before);
  // Only a snapshot written stands for the day's: a replacement of a shop with nothing stored yet
  // keeps nothing, and the day's first change still takes one.
  if (out.status == Status::ok && !out.body.empty()) markDay(stampOf(local()).substr(0, 8));
  return out;
}

// Adds each snapshot's sales count, from the cache or by opening the copy; a copy that can't be
// read stays in the list with sales unset.
std::vector<Snapshot> Snapshots::list() {
  settle();
  std::lock_guard<std::mutex> hold(lock_);
  auto all = scan();
  for (auto& s : all) {
    auto known = sales_.find(s.name);
    if (known == sales_.end()) {
      store::Counts counts;
      std::string error;
      if (!store::Store::checkCopy(folder() / s.name, counts, error, false)) continue;
      known = sales_.emplace(s.name, counts.count("sales") ? counts["sales"] : 0).first;
    }
    s.sales = known->second;
  }
  return all;
}

// The newest before snapshot, the one undo() would restore.
std::optional<std::string> Snapshots::undoName() {
  settle();
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& s : scan())
    if (s.kind == Kind::before) return s.name;
  return std::nullopt;
}

// Restores only a name present in the folder. The current shop is first kept as a before copy; if
// that fails, nothing is restored.
Outcome Snapshots::restoreLocked(store::Store& store, const std::string& name) {
  const auto all = scan();
  if (std::none_of(all.begin(), all.end(), [&](const Snapshot& s) { return s.name == name; }))
    return outcome(Status::notFound, "no snapshot named " + name);
  if (store.readOnly()) return store.takeFrom(folder() / name);  // the store's refusal
  Outcome kept = take(store, Kind::before, false);  // pruned once `name` is the shop
  if (kept.status != Status::ok) return kept;
  Outcome out = store.takeFrom(folder() / name);
  // Only a snapshot written stands for the day's: a replacement of a shop with nothing stored yet
  // keeps nothing, and the day's first change still takes one.
  if (out.status == Status::ok && !kept.body.empty()) markDay(stampOf(local()).substr(0, 8));
  prune();
  return out;
}

Outcome Snapshots::restore(store::Store& store, const std::string& name) {
  settle();
  std::lock_guard<std::mutex> hold(lock_);
  return restoreLocked(store, name);
}

// The restore first keeps the current shop as a new before copy, so a second undo returns to the
// state before the first.
Outcome Snapshots::undo(store::Store& store) {
  settle();
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& s : scan())
    if (s.kind == Kind::before) return restoreLocked(store, s.name);
  // notFound when no before copy exists.
  return outcome(Status::notFound, "ফেরানোর মতো কোনো রিস্টোর নেই।");
}

// Copies the newest snapshot into a folder given as text. Empty input, a relative path, a missing
// path, a path that isn't a folder, or a folder inside or equal to the data directory each get a
// malformed reply.
Outcome Snapshots::copyLatest(const std::string& folderText, std::string& copied) {
  settle();
  std::lock_guard<std::mutex> hold(lock_);
  std::string trimmed = folderText;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
  // std::min guards against npos when the text is all blanks.
  trimmed.erase(0, std::min(trimmed.find_first_not_of(" \t"), trimmed.size()));
  if (trimmed.empty()) return outcome(Status::malformed, "কপির ফোল্ডারের পথ লিখুন।");
  const platform::Path target = utf8Path(trimmed);
  if (!target.is_absolute())
    return outcome(Status::malformed, "ফোল্ডারের পুরো পথ লিখুন, যেমন E:\\দোকানের ব্যাকআপ বা /media/usb/backup: " + trimmed);
  std::error_code ec;
  const auto status = fs::status(target, ec);
  if (ec || !fs::exists(status))
    return outcome(Status::malformed, "ফোল্ডারটি পাওয়া যায়নি: " + trimmed + " (ড্রাইভটি লাগানো আছে কি না দেখুন)");
  if (!fs::is_directory(status)) return outcome(Status::malformed, "এটি ফোল্ডার নয়: " + trimmed);
  const auto canonical = fs::weakly_canonical(target, ec);
  const auto data = fs::weakly_canonical(dataDir_, ec);
  // Compares path components one by one: when every component of the data directory matches the
  // start of the target, the target lies within it.
  const auto mismatch = std::mismatch(data.begin(), data.end(), canonical.begin(), canonical.end());
  if (!ec && mismatch.first == data.end())
    return outcome(Status::malformed, "এই ফোল্ডারটি দোকানের নিজের ডেটা ফোল্ডারের ভেতরে; অন্য ড্রাইভ বা ফোল্ডার বেছে নিন: " + trimmed);
  const auto all = scan();
  if (all.empty()) return outcome(Status::notFound, "এখনো কোনো স্ন্যাপশট নেই; দিনের প্রথম সংরক্ষণের পর আবার চেষ্টা করুন।");
  const platform::Path from = folder() / all.front().name, to = target / all.front().name;
  platform::FileReading in;
  platform::FileReplacement out;
  std::error_code error;
  // The target file is opened with mode 0600, and the snapshot is then copied in pieces of 1 MiB.
  bool done = in.open(from, error) == platform::ReadStatus::ok && out.open(to, 0600, error);
  std::string piece;
  while (done) {
    piece.clear();
    // An empty optional is a read error, and zero bytes is the end of the file.
    auto n = in.read(piece, 1 << 20, error);
    if (!n) done = false;
    else if (*n == 0) break;
    else done = out.write(piece, error);
  }
  if (done) done = out.commit(error);
  if (!done) {
    out.discard();
    if (platform::isDiskFull(error)) return outcome(Status::full, "ফোল্ডারের ড্রাইভে জায়গা নেই: " + trimmed);
    return outcome(Status::failed, "ফোল্ডারে কপি করা যায়নি: " + utf8Text(to) + " (" + error.message() + ")");
  }
  copied = utf8Text(to);
  return Outcome{Status::ok};
}

// Settles first, so a failure from a copy that was still queued is included.
std::optional<Failure> Snapshots::lastFailure() {
  settle();
  std::lock_guard<std::mutex> hold(lock_);
  return failure_;
}

// One Snapshots per data directory for the life of the process, so all callers on a directory
// share its queue and locks; entries are never removed.
std::shared_ptr<Snapshots> snapshotsOf(const platform::Path& dir) {
  static std::mutex lock;
  static std::vector<std::shared_ptr<Snapshots>> all;
  std::lock_guard<std::mutex> hold(lock);
  for (auto& s : all)
    if (s->dataDir() == dir) return s;
  all.push_back(std::make_shared<Snapshots>(dir));
  return all.back();
}

}  // namespace gs::snapshots
