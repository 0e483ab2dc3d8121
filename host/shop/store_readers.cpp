// The Store's readers: the whole document and the changes since a revision, each read from a
// snapshot of its own connection and handed out in pieces of about 64 KiB.
#include "shop/store_rows.hpp"
#include "shop/store.hpp"

#include "json/json_scan.hpp"

#include <algorithm>

namespace gs::store {
namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

// A record's date as the since-read compares it. The index records_date holds it, so the read of
// a recent window finds its records without reading the older ones.
#define GS_RECORD_DATE "json_extract(body,'$.date')"

// Writes the list `member` as a JSON array, a piece at a time; with `since`, only its records dated
// on or after it (a text at least `since`) and those without a text date (none: NULL; a number or
// a boolean sorts below every text; an object's or array's text above every date), in the list's
// order.
// With the index, each of the three ranges is found in it (the planner, without statistics, would
// walk the whole list in order instead) and only the window's records are read and put in order.
#define GS_DATED_RANGE(test) \
  "SELECT ord, body FROM records INDEXED BY records_date WHERE member = ?1 AND body IS NOT NULL AND " GS_RECORD_DATE test
constexpr const char* kWindowIndexed = "SELECT body FROM (" GS_DATED_RANGE(" >= ?2") " UNION ALL " GS_DATED_RANGE(
    " < ''") " UNION ALL " GS_DATED_RANGE(" IS NULL") ") ORDER BY ord";
constexpr const char* kWindowRead = "SELECT body FROM records WHERE member = ?1 AND body IS NOT NULL AND (" GS_RECORD_DATE
                                    " IS NULL OR " GS_RECORD_DATE " < '' OR " GS_RECORD_DATE " >= ?2) ORDER BY ord";
constexpr const char* kWholeList = "SELECT body FROM records WHERE member = ?1 AND body IS NOT NULL ORDER BY ord";

bool hasDateIndex(sqlite3* db) {
  Stmt q(db, "SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = 'records_date'");
  return q.step();
}

class ListWriter {
 public:
  ListWriter(sqlite3* db, int64_t member, const std::string* since = nullptr, bool indexed = false)
      : q_(db, !since ? kWholeList : indexed ? kWindowIndexed : kWindowRead) {
    q_.bind(1, member);
    if (since) q_.bind(2, std::string_view(*since));
  }
  // Appends to `out` until it holds a piece's worth; true when the list's ']' has been written.
  bool write(std::string& out) {
    if (!started_) out += '[', started_ = true;
    while (out.size() < kPieceBytes) {
      if (!q_.step()) {
        out += ']';
        return true;
      }
      if (!first_) out += ',';
      first_ = false;
      out += q_.text(0);
    }
    return false;
  }

 private:
  Stmt q_;
  bool started_ = false, first_ = true;
};

// The lists named in a since-read, and the date it starts from.
struct Window {
  std::string since;
  std::vector<std::string> dated;
  bool names(std::string_view list) const { return std::find(dated.begin(), dated.end(), list) != dated.end(); }
};

class DocumentReader final : public Reader {
 public:
  explicit DocumentReader(sqlite3* db, std::optional<Window> window = std::nullopt)
      : snap_(db), members_(db, "SELECT pos, raw, list, value, name FROM members ORDER BY pos"), window_(std::move(window)),
        indexed_(window_ && hasDateIndex(db)) {}
  ~DocumentReader() override {
    if (blob_) sqlite3_blob_close(blob_);
  }
  std::uint64_t revision() const { return static_cast<std::uint64_t>(snap_.shop.revision); }
  int64_t form() const { return snap_.shop.form; }

  bool next(std::string& piece) override {
    if (done_) return false;
    switch (snap_.shop.form) {
      case kNothing:
        piece += "null";
        done_ = true;
        return true;
      case kText:
        return nextText(piece);
      default:
        return nextRows(piece);
    }
  }

 private:
  bool nextText(std::string& piece) {
    if (!blob_) {
      int rc = sqlite3_blob_open(snap_.db(), "main", "document", "text", 1, 0, &blob_);
      if (rc != SQLITE_OK) fail(snap_.db(), rc);
      size_ = sqlite3_blob_bytes(blob_);
    }
    int n = std::min<int>(static_cast<int>(kPieceBytes), size_ - offset_);
    std::size_t at = piece.size();
    piece.resize(at + static_cast<std::size_t>(n));
    int rc = sqlite3_blob_read(blob_, piece.data() + at, n, offset_);
    if (rc != SQLITE_OK) fail(snap_.db(), rc);
    offset_ += n;
    if (offset_ >= size_) {
      sqlite3_blob_close(blob_);
      blob_ = nullptr;
      done_ = true;
    }
    return true;
  }

  bool nextRows(std::string& piece) {
    while (piece.size() < kPieceBytes) {
      if (list_) {
        if (!list_->write(piece)) continue;
        list_.reset();
      }
      if (!members_.step()) {
        piece += first_ ? "{}" : "}";
        done_ = true;
        return true;
      }
      piece += first_ ? '{' : ',';
      first_ = false;
      piece += members_.text(1);
      piece += ':';
      if (members_.integer(2) != 0) {
        const bool dated = window_ && window_->names(members_.text(4));
        list_ = std::make_unique<ListWriter>(snap_.db(), members_.integer(0), dated ? &window_->since : nullptr, indexed_);
      } else {
        piece += members_.text(3);
      }
    }
    return true;
  }

  Snapshot snap_;
  Stmt members_;
  std::optional<Window> window_;
  bool indexed_ = false;
  std::unique_ptr<ListWriter> list_;
  sqlite3_blob* blob_ = nullptr;
  int size_ = 0, offset_ = 0;
  bool done_ = false, first_ = true;
};

class ChangesReader final : public Reader {
 public:
  ChangesReader(sqlite3* db, std::uint64_t since)
      : snap_(db),
        since_(static_cast<int64_t>(since)),
        puts_(db,
              "SELECT m.name, r.body FROM records r JOIN members m ON m.pos = r.member "
              "WHERE r.rev > ?1 AND r.body IS NOT NULL AND r.keyed AND m.rev <= ?1 ORDER BY m.pos, r.ord"),
        removes_(db,
                 "SELECT m.name, r.id FROM records r JOIN members m ON m.pos = r.member "
                 "WHERE r.rev > ?1 AND r.body IS NULL AND m.rev <= ?1 ORDER BY m.pos, r.ord"),
        members_(db, "SELECT pos, raw, list, value FROM members WHERE rev > ? ORDER BY pos") {
    const Shop& s = snap_.shop;
    reload_ = since_ < s.replaced || since_ > s.revision || s.form != kRows;
    if (s.form == kText && since_ >= s.replaced && since_ <= s.revision) reload_ = false, empty_ = true;
    puts_.bind(1, since_), removes_.bind(1, since_), members_.bind(1, since_);
    figuresMeta_ = readFiguresMeta(db);
    // Every figure when they were reset (or cleared) after `since`, or when the page reloads.
    figuresWhole_ = reload_ || since_ < figuresMeta_.reset;
    figures_.emplace(db, figuresWhole_ ? std::nullopt : std::optional<int64_t>(since_));
  }

  bool next(std::string& piece) override {
    if (phase_ == kEnd) return false;
    if (phase_ == kStart) {
      piece += R"({"revision":)" + std::to_string(snap_.shop.revision) + R"(,"reload":)" +
               (reload_ ? "true" : "false") + R"(,"put":[)";
      phase_ = reload_ || empty_ ? kClose : kPuts;
    }
    while (piece.size() < kPieceBytes) {
      switch (phase_) {
        case kPuts:
          if (puts_.step()) {
            comma(piece);
            piece += R"({"list":)" + json::quote(puts_.text(0)) + R"(,"record":)";
            piece += puts_.text(1);
            piece += '}';
          } else {
            piece += R"(],"remove":[)";
            first_ = true, phase_ = kRemoves;
          }
          break;
        case kRemoves:
          if (removes_.step()) {
            comma(piece);
            piece += R"({"list":)" + json::quote(removes_.text(0)) + R"(,"id":)" + json::quote(removes_.text(1)) + "}";
          } else {
            piece += R"(],"members":{)";
            first_ = true, phase_ = kMembers;
          }
          break;
        case kMembers:
          if (list_) {
            if (list_->write(piece)) list_.reset();
          } else if (members_.step()) {
            comma(piece);
            piece += members_.text(1);
            piece += ':';
            if (members_.integer(2) != 0) list_ = std::make_unique<ListWriter>(snap_.db(), members_.integer(0));
            else piece += members_.text(3);
          } else {
            piece += '}';
            figuresHead(piece);
          }
          break;
        case kClose:
          piece += R"(],"remove":[],"members":{})";
          figuresHead(piece);
          break;
        case kFigures:
          if (figures_->write(piece, kPieceBytes)) {
            piece += '}';
            phase_ = kEnd;
            return true;
          }
          break;
        default:
          return true;
      }
    }
    return true;
  }

 private:
  void comma(std::string& piece) {
    if (!first_) piece += ',';
    first_ = false;
  }
  void figuresHead(std::string& piece) {
    piece += R"(,"figuresAt":)" + std::to_string(figuresMeta_.at);
    if (figuresWhole_) piece += R"(,"figuresWhole":true)";
    piece += R"(,"figures":)";
    phase_ = kFigures;
  }
  enum Phase { kStart, kPuts, kRemoves, kMembers, kClose, kFigures, kEnd };
  Snapshot snap_;
  int64_t since_;
  Stmt puts_, removes_, members_;
  FiguresMeta figuresMeta_;
  bool figuresWhole_ = false;
  std::optional<FiguresWriter> figures_;
  std::unique_ptr<ListWriter> list_;
  Phase phase_ = kStart;
  bool reload_ = false, empty_ = false, first_ = true;
};

// The kept figures: {"revision":R,"at":A,"figures":[[key,value],...]}.
class FiguresReader final : public Reader {
 public:
  explicit FiguresReader(sqlite3* db) : snap_(db), meta_(readFiguresMeta(db)), figures_(db, std::nullopt) {}

  bool next(std::string& piece) override {
    if (done_) return false;
    if (!started_) {
      piece += R"({"revision":)" + std::to_string(snap_.shop.revision) + R"(,"at":)" + std::to_string(meta_.at) +
               R"(,"figures":)";
      started_ = true;
    }
    if (figures_.write(piece, kPieceBytes)) piece += '}', done_ = true;
    return true;
  }

 private:
  Snapshot snap_;
  FiguresMeta meta_;
  FiguresWriter figures_;
  bool started_ = false, done_ = false;
};

}  // namespace

std::unique_ptr<Reader> Store::documentSince(std::uint64_t& revision, const std::string& since,
                                             const std::vector<std::string>& dated, bool& filtered,
                                             std::string& error) {
  sqlite3* db = openConnection(error);
  if (!db) return nullptr;
  bool indexed = true;
  try {
    indexed = hasDateIndex(db);
  } catch (const DbError& e) {
    sqlite3_close_v2(db);
    error = "read " + databaseFile().string() + ": " + e.what();
    return nullptr;
  }
  try {
    if (!readOnly() && !indexed) {
      // The index of the records' dates, made by the first read that wants it (a shop written by
      // an earlier version, or a restore's swap, has none). Failing to make it costs only time.
      std::lock_guard<std::mutex> hold(writer_);
      sqlite3_exec(db_, "CREATE INDEX IF NOT EXISTS records_date ON records(member, " GS_RECORD_DATE
                        ") WHERE body IS NOT NULL",
                   nullptr, nullptr, nullptr);
    }
    auto reader = std::make_unique<DocumentReader>(db, Window{since, dated});
    revision = reader->revision();
    filtered = reader->form() != kText;
    return reader;
  } catch (const DbError& e) {
    error = "read " + databaseFile().string() + ": " + e.what();
    return nullptr;
  }
}

std::unique_ptr<Reader> Store::figures(std::string& error) {
  sqlite3* db = openConnection(error);
  if (!db) return nullptr;
  try {
    return std::make_unique<FiguresReader>(db);
  } catch (const DbError& e) {
    error = "read " + databaseFile().string() + ": " + e.what();
    return nullptr;
  }
}

std::unique_ptr<Reader> Store::document(std::uint64_t& revision, std::string& error) {
  sqlite3* db = openConnection(error);
  if (!db) return nullptr;
  try {
    auto reader = std::make_unique<DocumentReader>(db);
    revision = reader->revision();
    return reader;
  } catch (const DbError& e) {
    error = "read " + databaseFile().string() + ": " + e.what();
    return nullptr;
  }
}

std::unique_ptr<Reader> Store::changes(std::uint64_t since, std::string& error) {
  sqlite3* db = openConnection(error);
  if (!db) return nullptr;
  try {
    return std::make_unique<ChangesReader>(db, since);
  } catch (const DbError& e) {
    error = "read " + databaseFile().string() + ": " + e.what();
    return nullptr;
  }
}

}  // namespace gs::store
