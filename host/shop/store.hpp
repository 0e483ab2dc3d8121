// The shop store: the state document kept in an embedded SQLite database in the data directory,
// one record per row. It knows nothing of HTTP nor of the replies' texts: it takes typed change
// batches and gives typed outcomes; the endpoints (shop/shop_api.cpp, shop/batch_wire.cpp)
// translate. Its implementation is in rooms: store.cpp (open, recovery, the whole replacement)
// and store_*.cpp beside it (rows, changes, readers, pictures, copies, restore).
//
// What is stored (file shop.db, with its -wal and -shm while open; all mode 0600):
// - the document's top-level members in order: a list (array) member as one row per element
//   (its raw JSON text, its position, its string id when it has one), every other member as its
//   raw JSON text. Unknown members and unknown record fields are kept exactly as written.
// - a revision counter (one step per accepted whole replacement, change batch or finished
//   restore), the revision at which each row last changed, and tombstones of removed records,
//   so a batch made on an older revision is refused when it would overwrite a newer change.
// - after a whole replacement, the replacing text itself, served byte for byte until the first
//   change batch turns it into rows.
// - staged parts of a restore, and pictures by the SHA-256 of their bytes.
//
// Every change is one transaction that is durable when its call returns (WAL journal,
// synchronous=FULL). Writers are serialised; readers work on a snapshot of their own and never
// wait for a writer.
#pragma once

#include "platform/platform.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace gs::store {

class JournalKeeper;
class Snapshot;

// A read of the shop held open on a connection of its own: it keeps seeing the shop as it stood
// when it was taken, whatever is committed after it, and no checkpoint passes it, so the pages it
// reads stay in shop.db and its journal until it is let go (destroyed).
class Held {
 public:
  Held(std::unique_ptr<Snapshot> snap, std::string vfs, std::uint64_t bytes);
  ~Held();
  Snapshot& snapshot() { return *snap_; }
  const std::string& vfs() const { return vfs_; }
  // The size of the shop it sees (its pages): what a copy of it takes on the disk.
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::unique_ptr<Snapshot> snap_;
  std::string vfs_;
  std::uint64_t bytes_ = 0;
};
struct DbError;

inline constexpr std::string_view kDatabaseName = "shop.db";

enum class Status {
  ok,
  malformed,  // the request is wrong: `message` names the fault (400)
  conflict,   // made on an older revision: `body` is the conflict reply (409)
  notFound,
  full,       // the disk is full: nothing was changed (507)
  failed,     // the database could not be read or written: `message` says why (500)
};

// A batch item changed after the batch's base revision: a record (`record` its stored JSON,
// none when removed) or a member (`value` its stored JSON, none when it is a list).
struct RecordConflict {
  std::string list, id;
  std::optional<std::string> record;
};
struct MemberConflict {
  std::string name;
  std::optional<std::string> value;
};
struct Conflicts {
  std::vector<RecordConflict> records;  // in the batch's order: puts, then removes
  std::vector<MemberConflict> members;
  bool reload = false;  // the page must read the whole shop again (a list replaced, or a whole replacement since)
};

struct Outcome {
  Status status = Status::ok;
  std::uint64_t revision = 0;  // the shop's revision after the call
  std::string message;
  Conflicts conflicts;  // when `status` is conflict
  std::string body;     // a text handed back: a snapshot's name; a restore part's reply
  std::string timing;   // a restore part's phases, told in the reply's Server-Timing header
};

// A request that names its own fault: nothing is applied (malformed).
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A document handed over in pieces, in order: a request body read back from its spool file a
// piece at a time, so a whole replacement never holds the document whole in memory.
class Pieces {
 public:
  virtual ~Pieces() = default;
  virtual std::uint64_t size() const = 0;
  // The next bytes, at most `most` of them (empty only at the end); nullopt on a read error,
  // `error` naming it. A view stays valid until the next call.
  virtual std::optional<std::string_view> next(std::size_t most, std::string& error) = 0;
};

// A text in memory as its pieces.
class TextPieces final : public Pieces {
 public:
  explicit TextPieces(std::string_view text) : text_(text) {}
  std::uint64_t size() const override { return text_.size(); }
  std::optional<std::string_view> next(std::size_t most, std::string&) override {
    std::string_view piece = text_.substr(at_, most);
    at_ += piece.size();
    return piece;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// A change batch, typed. The views point into text the caller keeps for the call (the request's
// body): a record's JSON is stored as it was written, never taken apart.
struct Put {
  std::string list;
  std::string id;
  std::string_view record;  // a JSON object whose "id" is `id`
};
struct Remove {
  std::string list;
  std::string id;
};
struct Member {
  std::string name;
  std::string_view raw, value;  // the name as written (quotes included), its JSON value
};
// "field[i]": a batch item's place, as an error message names it.
std::string where(const char* field, std::size_t i);

// A figure kept with the shop: an integer under a key the page names (the host never reads the
// key's meaning). As a delta it is added to the key's value; in a reset it is the value.
struct Figure {
  std::string key;
  std::int64_t value = 0;
};
// The largest magnitude of a figure and of a delta: the integers a page's number holds exactly.
inline constexpr std::int64_t kFigureLimit = 9007199254740991;
// A key's longest length, in bytes.
inline constexpr std::size_t kFigureKeyBytes = 1024;

// One part of a restore, typed: read from its text before the writer is taken, so a part's
// reading overlaps the staging of the one before it. The views point into text the caller keeps
// for the call.
struct RestorePart {
  std::uint64_t part = 0;
  bool final = false;
  std::optional<std::uint64_t> at;  // where its first record goes among the restore's records
  std::uint64_t bytes = 0;          // the part's size, counted against the restore's disk budget
  std::vector<Put> puts;            // "put" (a put's id unread: its record's, when it has one)
  std::vector<Member> members;
  // The records of one list as a backup file holds them, compact: each with its id's raw text
  // (quotes and escapes as written) when it has a text id.
  std::string list;
  struct Listed {
    std::string_view record, rawId;  // rawId empty: no text id
  };
  std::vector<Listed> listed;
  std::unique_ptr<char[]> compact;  // where the records were made compact, when not in place
};

struct Batch {
  std::uint64_t base = 0;  // the revision the batch was made on
  std::vector<Put> puts;
  std::vector<Remove> removes;
  std::vector<Member> members;
  // The figures' deltas ("figures"): none when the batch has no such member (an older page),
  // which leaves the kept figures behind the shop until the next reset.
  std::optional<std::vector<Figure>> figures;
  // Every figure replaced ("figuresReset"), before the deltas are added: applied only on the
  // shop's current revision.
  std::optional<std::vector<Figure>> figuresReset;
  // Nothing to write: no revision is made. Deltas and a reset are something (a delta is never
  // dropped silently).
  bool empty() const {
    return puts.empty() && removes.empty() && members.empty() && !figuresReset && (!figures || figures->empty());
  }
};

// A reply produced in pieces (the whole document, the changes since a revision), read from one
// consistent snapshot of the database.
class Reader {
 public:
  virtual ~Reader() = default;
  // Appends the next bytes to `piece`; false at the end. Throws std::runtime_error when the
  // database cannot be read any more.
  virtual bool next(std::string& piece) = 0;
};

// The number of live records of each list, by list name.
using Counts = std::map<std::string, std::uint64_t>;

struct Options {
  // The SQLite VFS to use by name; empty: the platform's default. Tests inject faults here.
  std::string vfs;
};

using Clock = std::chrono::steady_clock;

// A restore staged with no part for this long is dropped.
inline constexpr Clock::duration kAbandonedRestore = std::chrono::minutes(10);
// A picture that nothing references for this long is removed (a page sends its pictures just
// before the batch that names them).
inline constexpr Clock::duration kUnreferencedPicture = std::chrono::hours(1);
// The free disk space a staged restore leaves untouched; of the rest it may take a third (its
// parts, then the same rows again as the shop when it is swapped in, and the journal).
inline constexpr std::uint64_t kRestoreMargin = 32ull << 20;

class Store {
 public:
  // Opens the shop database in `dir`, creating it when missing. The first open of a data
  // directory takes in `dir`/state.json when there is one (left on disk untouched) as if it had
  // been posted whole. Opening an existing shop writes nothing: when the database cannot be
  // opened for writing (a full disk, a read-only folder or file, a read-only folder without the
  // journal's -wal and -shm files), it is opened read-only, served, and every change is refused
  // with that cause (readOnly()). A restore left staged by an earlier run is dropped when the
  // database can be written. nullptr with `error` set when the database cannot be opened.
  static std::unique_ptr<Store> open(const platform::Path& dir, std::string& error, const Options& options = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const platform::Path& dir() const { return dir_; }
  platform::Path databaseFile() const;
  std::uint64_t revision() const { return revision_.load(); }
  bool readOnly() const { return mode_ != Mode::write; }

  // Replaces the whole shop with `document` (text that passed the JSON test). With `base`, a
  // shop whose revision is not `base` is left alone (conflict, reload).
  // `beforeCommit`, when given, is asked once the new document is written: false rolls it back
  // (failed, nothing replaced).
  // The document is read once, in order, piece by piece, as it is written into its row; a read
  // error rolls the replacement back (failed).
  Outcome replace(Pieces& document, std::optional<std::uint64_t> base = std::nullopt,
                  const std::function<bool()>& beforeCommit = {});
  Outcome replace(std::string_view document, std::optional<std::uint64_t> base = std::nullopt,
                  const std::function<bool()>& beforeCommit = {}) {
    TextPieces pieces(document);
    return replace(pieces, base, beforeCommit);
  }

  // Applies one change batch in one transaction: ok with the new revision (an empty batch changes
  // nothing), or conflict with what changed after `base` (nothing written), or malformed when an
  // item contradicts the shop (a record put into a member that is not a list).
  Outcome apply(const Batch& batch);

  // Stages one part of restore `token`; the final part makes the staged shop the live one.
  Outcome applyRestorePart(const RestorePart& part, std::string_view token);

  // Why every change is refused while the store is read-only.
  Outcome refusal() const;

  // The whole document ("null" when nothing is stored), from one snapshot; `revision` is the
  // snapshot's. nullptr with `error` set when the database cannot be read.
  std::unique_ptr<Reader> document(std::uint64_t& revision, std::string& error);

  // The same document with the lists named in `dated` holding only their records dated `since`
  // (a "YYYY-MM-DD" text) or later, and those without a text date; the other members whole.
  // `filtered` false: a shop kept as the text of its last whole replacement, answered whole.
  std::unique_ptr<Reader> documentSince(std::uint64_t& revision, const std::string& since,
                                        const std::vector<std::string>& dated, bool& filtered, std::string& error);

  // Everything changed after revision `since`, as the JSON object of the changes reply (with the
  // figures changed after it).
  std::unique_ptr<Reader> changes(std::uint64_t since, std::string& error);

  // The kept figures from one snapshot: {"revision":R,"at":A,"figures":[[key,value],...]}.
  std::unique_ptr<Reader> figures(std::string& error);

  // Stores a picture once per content; `hash` gets its SHA-256 in lowercase hex. Durable with the
  // next change batch (the one that names it), not on its own.
  Outcome putPicture(std::string_view type, std::string_view bytes, std::string& hash);
  // ok with `type` and `bytes` filled, notFound, or failed with `error`.
  Status getPicture(std::string_view hash, std::string& type, std::string& bytes, std::string& error);

  // The database files' size together and the free space of the data directory's disk.
  bool usage(std::uint64_t& databaseBytes, std::uint64_t& freeBytes, std::string& error);

  // Writes a consistent copy of the whole shop (pictures included) to the new database `file`,
  // from one snapshot, and gives the record counts of that same snapshot. notFound when nothing
  // is stored yet (no file written).
  Outcome copyTo(const platform::Path& file, Counts& counts);
  // Holds a read of the shop as it stands now (see Held). notFound when nothing is stored yet.
  Outcome hold(std::unique_ptr<Held>& held);
  // copyTo from a held read: the shop as it stood when the read was taken.
  static Outcome copyTo(Held& held, const platform::Path& file, Counts& counts);

  // Replaces the whole shop (records, members, pictures) by the shop in the database `file`, a
  // copy written by copyTo, in one step: its revision becomes one above the current, so every
  // page sees a replacement. The staged restore is dropped, the journal cut back.
  Outcome takeFrom(const platform::Path& file);

  // Checks a database file written by copyTo: it opens, passes integrity_check, and `counts`
  // gets its record counts (without `integrity`: only the counts). False with `error` naming
  // the fault.
  static bool checkCopy(const platform::Path& file, Counts& counts, std::string& error, bool integrity = true);

  // Drops the staged restore when its last part is older than `idle` (now: `idle` zero), and
  // gives its pages back to the disk. Whether one was dropped.
  bool dropStagedRestore(Clock::duration idle = Clock::duration::zero());

  // Removes the pictures that no record, member, stored document or staged restore has named
  // for at least `grace` (counted from the first call that found them unnamed, or from their
  // last upload). Run in the background; the number removed.
  std::size_t collectPictures(Clock::duration grace = kUnreferencedPicture);

  // Runs `fn` on the writer's connection under the writer's lock, for tables kept beside the
  // shop's (the query index): the refusal when the shop is read-only; a database error thrown by
  // `fn` becomes its outcome (full, failed), a BadRequest a malformed one.
  Outcome onWriter(const std::function<Outcome(sqlite3*)>& fn);
  // Runs `fn` on a connection of its own opened for reading (closed after), errors as above.
  Outcome onReader(const std::function<Outcome(sqlite3*)>& fn);

 private:
  enum class Mode { write, readOnly, immutable };
  Store(platform::Path dir, Options options) : dir_(std::move(dir)), options_(std::move(options)) {}
  sqlite3* openConnection(std::string& error) const;
  // The write side's open, with the setup of a new database; false with `error` set.
  bool openWriter(std::string& error, bool& fatal);
  // A read-only open (mode_ set before); false with `error` set.
  bool openReader(std::string& error);

  platform::Path dir_;
  Options options_;
  sqlite3* db_ = nullptr;  // the writer's connection, used under writer_
  struct StopKeeper {
    void operator()(JournalKeeper* keeper) const;
  };
  std::unique_ptr<JournalKeeper, StopKeeper> keeper_;  // checkpoints the writer's journal
  std::mutex writer_;
  std::atomic<std::uint64_t> revision_{0};
  Mode mode_ = Mode::write;
  Outcome refusal_;  // why every change is refused, when read-only
  // A write's failure as its outcome, naming the database file.
  Outcome writeFailed(const DbError& e) const;

 public:
  // The staged restore's accounting, under writer_ (kept in memory: a restart drops the stage).
  struct Stage {
    Clock::time_point touched;
    std::uint64_t bytes = 0, budget = 0;
    std::int64_t records = 0;  // staged so far: the next one's place in its list
    // The parts staged, and the number of the final one once it has come: parts that say where
    // their records go (`at`) may come in any order, and the stage becomes the shop when every
    // part up to the final one is in.
    std::set<std::uint64_t> parts;
    std::optional<std::uint64_t> finalPart;
  };

 private:
  Stage stage_;
  std::mutex pictureLock_;
  std::unordered_map<std::string, Clock::time_point> unnamedSince_;  // under pictureLock_
};

}  // namespace gs::store
