// The Store's readers: the whole document and the changes since a revision, each read from a
// snapshot of its own connection and handed out in pieces of about 64 KiB.
#include "shop/store_rows.hpp"
#include "shop/store.hpp"

#include "json/json_scan.hpp"

namespace gs::store {
namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

// Writes the list `member` as a JSON array, a piece at a time.
class ListWriter {
 public:
  ListWriter(sqlite3* db, int64_t member)
      : q_(db, "SELECT body FROM records WHERE member = ? AND body IS NOT NULL ORDER BY ord") {
    q_.bind(1, member);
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

class DocumentReader final : public Reader {
 public:
  explicit DocumentReader(sqlite3* db) : snap_(db), members_(db, "SELECT pos, raw, list, value FROM members ORDER BY pos") {}
  ~DocumentReader() override {
    if (blob_) sqlite3_blob_close(blob_);
  }
  std::uint64_t revision() const { return static_cast<std::uint64_t>(snap_.shop.revision); }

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
      if (members_.integer(2) != 0) list_ = std::make_unique<ListWriter>(snap_.db(), members_.integer(0));
      else piece += members_.text(3);
    }
    return true;
  }

  Snapshot snap_;
  Stmt members_;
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
            piece += "}}";
            phase_ = kEnd;
            return true;
          }
          break;
        case kClose:
          piece += R"(],"remove":[],"members":{}})";
          phase_ = kEnd;
          return true;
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
  enum Phase { kStart, kPuts, kRemoves, kMembers, kClose, kEnd };
  Snapshot snap_;
  int64_t since_;
  Stmt puts_, removes_, members_;
  std::unique_ptr<ListWriter> list_;
  Phase phase_ = kStart;
  bool reload_ = false, empty_ = false, first_ = true;
};

}  // namespace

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
