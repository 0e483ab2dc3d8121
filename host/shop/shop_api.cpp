#include "shop/shop_api.hpp"

#include "json/json_syntax.hpp"
#include "shop/batch_wire.hpp"
#include "platform/platform.hpp"
#include "shop/shop_store.hpp"
#include "shop/snapshots_api.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace gs {
namespace {

constexpr std::string_view kJson = "application/json";
// A body is kept in memory up to this size; a larger one goes to a spool file in the data
// directory while it arrives, so many large uploads at once cost disk, not memory.
constexpr std::size_t kInMemoryBody = 1 << 20;
constexpr std::string_view kSpoolPrefix = ".upload-";

// Bodies past kInMemoryBody that a route keeps in memory rather than spooling (restore parts,
// which a page keeps two on the wire): at most two at once, each within the body limit; any other
// goes to its spool as before, so many large uploads still cost disk, not memory. The blocks of
// the last two are kept for the next ones up to kKeptBlock each (a restore's parts come one after
// another: a fresh block would be made resident page by page for each).
class LargeBodies {
 public:
  static constexpr int kPlaces = 2;
  static constexpr std::size_t kKeptBlock = 16 << 20;

  // A place for one more body, with a kept block in `into` when there is one; false when both
  // places are taken.
  static bool take(std::string& into) {
    LargeBodies& self = instance();
    std::lock_guard<std::mutex> hold(self.lock_);
    if (self.used_ == kPlaces) return false;
    ++self.used_;
    if (!self.kept_.empty()) {
      into.swap(self.kept_.back());
      self.kept_.pop_back();
    }
    into.clear();
    return true;
  }

  // The place given back, the block kept when not larger than kKeptBlock.
  static void give(std::string& block) {
    LargeBodies& self = instance();
    std::string freed;
    std::lock_guard<std::mutex> hold(self.lock_);
    --self.used_;
    if (block.capacity() <= kKeptBlock && self.kept_.size() < kPlaces) {
      self.kept_.emplace_back().swap(block);
    } else {
      freed.swap(block);  // handed back to the system after the lock
    }
  }

 private:
  static LargeBodies& instance() {
    static LargeBodies* bodies = new LargeBodies;  // never destroyed: sinks may outlive static teardown
    return *bodies;
  }
  std::mutex lock_;
  int used_ = 0;
  std::vector<std::string> kept_;
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

void jsonReply(Reply& reply, http::status status, std::string body) {
  reply.status = status;
  reply.headers.set(http::field::content_type, kJson);
  reply.setBody(std::move(body));
}

// The shop's revision travels in a header of its own, so a reply's body can keep the exact bytes
// a caller expects (the 11 bytes of {"ok":true}).
constexpr std::string_view kRevisionHeader = "X-Shop-Revision";

// The day a since-read of the document applied.
constexpr std::string_view kSinceHeader = "X-Shop-Since";

void setRevision(Reply& reply, std::uint64_t revision) { reply.headers.set(kRevisionHeader, std::to_string(revision)); }

// A store's failure as its error reply.
void failureReply(Reply& reply, const store::Outcome& out) {
  switch (out.status) {
    case store::Status::malformed: errorReply(reply, http::status::bad_request, out.message); return;
    case store::Status::full: errorReply(reply, http::status::insufficient_storage, out.message); return;
    default: errorReply(reply, http::status::internal_server_error, out.message); return;
  }
}

// A change batch's or restore part's outcome: {"ok":true,"revision":N}, the conflict, or the failure.
void batchReply(Reply& reply, const store::Outcome& out) {
  switch (out.status) {
    case store::Status::ok:
      setRevision(reply, out.revision);
      if (!out.timing.empty()) reply.headers.set("Server-Timing", out.timing);
      return jsonReply(reply, http::status::ok, store::replyBody(out));
    case store::Status::conflict: return jsonReply(reply, http::status::conflict, store::replyBody(out));
    default: return failureReply(reply, out);
  }
}

// A whole replacement's outcome: the 11 bytes of {"ok":true}, the conflict, or the failure.
void replacementReply(Reply& reply, const store::Outcome& out) {
  switch (out.status) {
    case store::Status::ok:
      setRevision(reply, out.revision);
      if (!out.timing.empty()) reply.headers.set("Server-Timing", out.timing);
      return jsonReply(reply, http::status::ok, std::string(kOkBody));
    case store::Status::conflict:
      return jsonReply(reply, http::status::conflict, store::replacementConflictBody(out.revision));
    default: return failureReply(reply, out);
  }
}

bool methodIs(const RequestHead& request, std::string_view method) { return request.method_string() == method; }

void notAllowed(Reply& reply) { errorReply(reply, http::status::method_not_allowed, "method not allowed"); }

// Removes the spool files in `dir` (none is in use when this runs: at start).
void removeSpools(const platform::Path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(kSpoolPrefix, 0) == 0) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

// A spooled body read back a piece at a time into one reused buffer, the time spent reading kept
// for the reply's Server-Timing.
class SpoolPieces final : public store::Pieces {
 public:
  SpoolPieces(const platform::Path& path, std::uint64_t size) : path_(path), size_(size) {}

  bool open(std::error_code& ec) { return in_.open(path_, ec) == platform::ReadStatus::ok; }
  std::uint64_t size() const override { return size_; }
  double readMs() const { return readMs_; }

  std::optional<std::string_view> next(std::size_t most, std::string& error) override {
    const auto start = std::chrono::steady_clock::now();
    buffer_.clear();
    std::error_code ec;
    const auto n = in_.read(buffer_, most, ec);
    readMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!n) {
      error = platform::fileErrorText("read", path_, ec);
      return std::nullopt;
    }
    return std::string_view(buffer_);
  }

 private:
  platform::Path path_;
  std::uint64_t size_;
  platform::FileReading in_;
  std::string buffer_;
  double readMs_ = 0;
};

// Takes a request body whole: in memory while it is small, spooled to a private file in the
// data directory when it grows larger. With `json`, the JSON test reads the body as it comes and
// a body that cannot pass is refused at once. finish() hands the whole body to `use`; for a
// spooled body it is heavy, so the server runs it on its lane for large bodies, one at a time,
// and the host never holds more than one whole document in memory whatever the number of clients.
class WholeBodySink final : public BodySink {
 public:
  // The body is the use's to change (a restore part's records are made compact in place).
  using Use = std::function<void(std::string& body, Reply& reply)>;
  // A use that reads the body once, in order: a spooled body is then read from its file a piece
  // at a time instead of into memory whole.
  using UsePieces = std::function<void(store::Pieces& body, Reply& reply)>;

  // `largeInMemory`: a body past kInMemoryBody stays in memory while one of the LargeBodies'
  // places is free.
  WholeBodySink(platform::Path dir, bool json, Use use, bool largeInMemory = false)
      : dir_(std::move(dir)), json_(json), largeInMemory_(largeInMemory), use_(std::move(use)) {}
  WholeBodySink(platform::Path dir, bool json, UsePieces use)
      : dir_(std::move(dir)), json_(json), usePieces_(std::move(use)) {}
  ~WholeBodySink() override {
    dropSpool();
    if (large_) LargeBodies::give(memory_);
  }

  bool write(std::string_view piece) override {
    if (json_ && !syntax_.feed(piece)) {
      invalid_ = true;
      return false;
    }
    if (!spool_.isOpen() && !large_ && memory_.size() + piece.size() > kInMemoryBody) {
      if (!largeInMemory_ || !takeLargePlace()) return startSpool() && spoolWrite(piece);
    }
    if (!spool_.isOpen()) {
      memory_.append(piece);
      return true;
    }
    return spoolWrite(piece);
  }

  void refused(Reply& reply) override {
    dropSpool();
    if (invalid_) errorReply(reply, http::status::bad_request, "invalid json");
    else spoolFailed(reply);
  }

  bool heavy() const override { return spool_.isOpen(); }

  void finish(Reply& reply) override {
    if (json_ && !syntax_.finish()) {
      dropSpool();
      return errorReply(reply, http::status::bad_request, "invalid json");
    }
    if (usePieces_) return finishPieces(reply);
    if (!spool_.isOpen()) return use_(memory_, reply);
    spool_.close();
    const auto start = std::chrono::steady_clock::now();
    std::string bytes;
    bytes.reserve(spooled_);
    platform::populate(bytes.data(), spooled_);
    platform::FileReading in;
    bool read = in.open(spoolPath_, error_) == platform::ReadStatus::ok;
    while (read && bytes.size() < spooled_) {
      auto n = in.read(bytes, spooled_ - bytes.size(), error_);
      if (!n || *n == 0) read = false;
    }
    dropSpool();
    if (!read) return spoolFailed(reply, "read");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    use_(bytes, reply);
    tellSpoolTime(reply, ms);
  }

  void abort() noexcept override { dropSpool(); }

 private:
  // One of the LargeBodies' places taken for this body: what came so far moved into its block.
  bool takeLargePlace() {
    std::string block;
    if (!LargeBodies::take(block)) return false;
    large_ = true;
    block.append(memory_);
    memory_.swap(block);
    return true;
  }

  // The body handed over in pieces: from memory, or read from its spool while it is used (the
  // spool is removed after).
  void finishPieces(Reply& reply) {
    if (!spool_.isOpen()) {
      store::TextPieces pieces(memory_);
      return usePieces_(pieces, reply);
    }
    spool_.close();
    SpoolPieces pieces(spoolPath_, spooled_);
    if (!pieces.open(error_)) {
      dropSpool();
      return spoolFailed(reply, "read");
    }
    usePieces_(pieces, reply);
    dropSpool();
    tellSpoolTime(reply, pieces.readMs());
  }

  // The time the body took to read back from its spool, ahead of the store's phases.
  static void tellSpoolTime(Reply& reply, double ms) {
    if (auto timing = reply.headers.find("Server-Timing"); timing != reply.headers.end()) {
      char spool[48];
      std::snprintf(spool, sizeof spool, "spool;dur=%.1f, ", ms);
      reply.headers.set("Server-Timing", spool + std::string(timing->value()));
    }
  }

  bool startSpool() {
    const platform::Path& dir = dir_;
    static std::atomic<unsigned long long> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    spoolPath_ = dir / (std::string(kSpoolPrefix) + std::to_string(stamp) + "-" + std::to_string(++counter) + ".tmp");
    // The body is shop data: the file is private to the user from the call that makes it.
    if (!spool_.create(spoolPath_, error_)) return false;
    spooled_ = 0;
    bool kept = spoolWrite(memory_);
    std::string().swap(memory_);
    return kept;
  }

  bool spoolWrite(std::string_view piece) {
    if (!spool_.write(piece, error_)) return false;
    spooled_ += piece.size();
    return true;
  }

  // A full disk is told apart, so the page can name it.
  void spoolFailed(Reply& reply, const char* operation = "write") const {
    if (platform::isDiskFull(error_))
      errorReply(reply, http::status::insufficient_storage,
                 std::string(operation) + " " + spoolPath_.string() + ": database or disk is full");
    else
      errorReply(reply, http::status::internal_server_error, platform::fileErrorText(operation, spoolPath_, error_));
  }

  // Closes and removes the spool; its path is kept for the error text.
  void dropSpool() noexcept {
    if (!spool_.isOpen() && !spooled_) return;
    spool_.close();
    std::error_code ignored;
    std::filesystem::remove(spoolPath_, ignored);
    spooled_ = 0;
  }

  platform::Path dir_;
  bool json_;
  bool largeInMemory_ = false, large_ = false;
  Use use_;
  UsePieces usePieces_;
  JsonSyntax syntax_;
  bool invalid_ = false;
  std::string memory_;
  platform::Path spoolPath_;
  platform::PrivateFile spool_;
  std::uint64_t spooled_ = 0;
  std::error_code error_;
};

// The store or a 500 naming why it cannot be opened.
std::shared_ptr<store::Store> storeOrReply(const platform::Path& dir, Reply& reply) {
  std::string error;
  auto s = shopStore(dir, error);
  if (!s) errorReply(reply, http::status::internal_server_error, error);
  return s;
}

// Streams the reader's pieces as the reply body; the store stays open while it is sent.
void sendReader(Reply& reply, std::shared_ptr<store::Store> s, std::unique_ptr<store::Reader> reader) {
  std::shared_ptr<store::Reader> shared(std::move(reader));
  reply.setStreamBody([s = std::move(s), shared](std::string& piece) { return shared->next(piece); });
}

// The value of the first `name=` of a query, its %XX escapes (a comma written %2C) and '+' decoded;
// none when the query has no such pair.
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.size() <= name.size() || pair.substr(0, name.size()) != name || pair[name.size()] != '=') continue;
    std::string_view raw = pair.substr(name.size() + 1);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '+') {
        value += ' ';
      } else if (c == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
        value += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        value += c;
      }
    }
    return value;
  }
  return std::nullopt;
}

// A day as the page writes it: YYYY-MM-DD, a month 01-12 and a day 01-31.
bool isDay(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  const int month = (d[5] - '0') * 10 + (d[6] - '0'), day = (d[8] - '0') * 10 + (d[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The lists a since-read filters: names of letters, separated by commas.
std::optional<std::vector<std::string>> datedLists(std::string_view text) {
  std::vector<std::string> names;
  while (true) {
    const auto comma = text.find(',');
    std::string_view name = text.substr(0, comma);
    if (name.empty() || name.size() > 64 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
      return std::nullopt;
    names.emplace_back(name);
    if (comma == std::string_view::npos) return names;
    text.remove_prefix(comma + 1);
  }
}

// GET /api/state: the whole document; with ?since=YYYY-MM-DD&dated=a,b the lists named in `dated`
// hold only their records dated since that day (and those without a text date), and the reply
// tells the day applied in X-Shop-Since (absent: nothing was filtered, a shop kept as the text of
// its last whole replacement).
void getDocument(Reply& reply, const platform::Path& dir, std::string_view query) {
  const auto since = queryValue(query, "since");
  const auto datedText = queryValue(query, "dated");
  std::optional<std::vector<std::string>> dated;
  if (since || datedText) {
    if (!since || !isDay(*since)) return errorReply(reply, http::status::bad_request, "since is not a day (YYYY-MM-DD)");
    if (!datedText || !(dated = datedLists(*datedText)))
      return errorReply(reply, http::status::bad_request, "dated is not a list of list names (letters, by commas)");
  }
  auto s = storeOrReply(dir, reply);
  if (!s) return;
  std::uint64_t revision = 0;
  std::string error;
  bool filtered = false;
  auto reader = dated ? s->documentSince(revision, *since, *dated, filtered, error) : s->document(revision, error);
  if (!reader) return errorReply(reply, http::status::internal_server_error, error);
  // Nothing stored answers "null" as it always did: without a charset.
  reply.headers.set(http::field::content_type, revision == 0 ? "application/json" : "application/json; charset=utf-8");
  setRevision(reply, revision);
  if (filtered) reply.headers.set(kSinceHeader, *since);
  sendReader(reply, std::move(s), std::move(reader));
}

// A revision as the page writes it: 1 to 18 decimal digits, nothing else.
std::optional<std::uint64_t> parseRevision(std::string_view v) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (v.empty() || v.size() > 18 || error != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> sinceOf(std::string_view query) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.substr(0, 6) != "since=") continue;
    return parseRevision(pair.substr(6));
  }
  return std::nullopt;
}

bool isHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

void openShop(const platform::Path& dir) {
  platform::makeFolderPrivate(dir);
  // No upload is under way before serving: every spool is a leftover of an earlier run.
  removeSpools(dir);
  std::string error;
  shopStore(dir, error);
  // The background care of the store: an abandoned restore dropped after its time, pictures
  // that nothing names removed.
  std::thread([dir] {
    auto lastCollection = std::chrono::steady_clock::now();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::minutes(1));
      std::string ignored;
      auto s = shopStore(dir, ignored);
      if (!s) continue;
      s->dropStagedRestore(store::kAbandonedRestore);
      if (std::chrono::steady_clock::now() - lastCollection >= std::chrono::minutes(10)) {
        lastCollection = std::chrono::steady_clock::now();
        s->collectPictures();
      }
    }
  }).detach();
}

std::unique_ptr<BodySink> shopState(const Request& request, Reply& reply, const platform::Path& dir) {
  if (methodIs(request.head, "GET")) {
    getDocument(reply, dir, request.query);
    return nullptr;
  }
  if (!methodIs(request.head, "POST")) {
    notAllowed(reply);
    return nullptr;
  }
  std::optional<std::uint64_t> base;
  if (auto field = request.head.find("X-Shop-Base"); field != request.head.end()) {
    base = parseRevision(field->value());
    if (!base) {
      errorReply(reply, http::status::bad_request, "X-Shop-Base is not a revision number");
      return nullptr;
    }
  }
  return std::make_unique<WholeBodySink>(dir, true, WholeBodySink::UsePieces([base, dir](store::Pieces& body, Reply& r) {
    auto s = storeOrReply(dir, r);
    if (!s) return;
    store::Outcome kept;
    const store::Outcome out = replaceKeepingUndo(*s, dir, body, base, kept);
    if (kept.status != store::Status::ok) return failureReply(r, kept);
    replacementReply(r, out);
  }));
}

std::unique_ptr<BodySink> shopChanges(const Request& request, Reply& reply, const platform::Path& dir) {
  if (methodIs(request.head, "GET")) {
    auto since = sinceOf(request.query);
    if (!since) {
      errorReply(reply, http::status::bad_request, "since is not a revision number");
      return nullptr;
    }
    auto s = storeOrReply(dir, reply);
    if (!s) return nullptr;
    std::string error;
    auto reader = s->changes(*since, error);
    if (!reader) {
      errorReply(reply, http::status::internal_server_error, error);
      return nullptr;
    }
    reply.headers.set(http::field::content_type, kJson);
    sendReader(reply, std::move(s), std::move(reader));
    return nullptr;
  }
  if (!methodIs(request.head, "POST")) {
    notAllowed(reply);
    return nullptr;
  }
  return std::make_unique<WholeBodySink>(
      dir, true,
      [dir](std::string& bytes, Reply& r) {
        auto s = storeOrReply(dir, r);
        if (!s) return;
        const store::ChangesText text = store::readChanges(bytes);
        if (auto kept = snapshotBeforeChanges(*s, dir, text); kept.status != store::Status::ok) return failureReply(r, kept);
        // The records of a restore part are made compact in place of the body's own bytes.
        char* writable = bytes.data() + (text.text.data() - bytes.data());
        batchReply(r, store::applyChanges(*s, text, writable));
      },
      true);
}

std::unique_ptr<BodySink> shopFigures(const Request& request, Reply& reply, const platform::Path& dir) {
  if (!methodIs(request.head, "GET")) {
    notAllowed(reply);
    return nullptr;
  }
  auto s = storeOrReply(dir, reply);
  if (!s) return nullptr;
  std::string error;
  auto reader = s->figures(error);
  if (!reader) {
    errorReply(reply, http::status::internal_server_error, error);
    return nullptr;
  }
  reply.headers.set(http::field::content_type, "application/json; charset=utf-8");
  sendReader(reply, std::move(s), std::move(reader));
  return nullptr;
}

std::unique_ptr<BodySink> shopPictures(const Request& request, Reply& reply, const platform::Path& dir) {
  constexpr std::string_view kPrefix = "/api/pictures/";
  const RequestHead& head = request.head;
  if (request.path == "/api/pictures") {
    if (!methodIs(head, "POST")) {
      notAllowed(reply);
      return nullptr;
    }
    std::string type = lower(head[http::field::content_type]);
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (type != "image/png" && type != "image/jpeg" && type != "image/webp" && type != "image/gif") {
      errorReply(reply, http::status::unsupported_media_type, "not a picture type: png, jpeg, webp or gif");
      return nullptr;
    }
    return std::make_unique<WholeBodySink>(dir, false, [type, dir](std::string_view bytes, Reply& r) {
      if (bytes.empty()) return errorReply(r, http::status::bad_request, "empty picture");
      auto s = storeOrReply(dir, r);
      if (!s) return;
      std::string hash;
      auto out = s->putPicture(type, bytes, hash);
      if (out.status != store::Status::ok) return failureReply(r, out);
      jsonReply(r, http::status::ok, R"({"url":"/api/pictures/)" + hash + "\"}");
    });
  }
  std::string_view hash = request.path.substr(std::min(request.path.size(), kPrefix.size()));
  if (request.path.rfind(kPrefix, 0) != 0 || !isHex64(hash)) {
    errorReply(reply, http::status::not_found, "404 page not found");
    return nullptr;
  }
  if (!methodIs(head, "GET")) {
    notAllowed(reply);
    return nullptr;
  }
  auto s = storeOrReply(dir, reply);
  if (!s) return nullptr;
  std::string type, bytes, error;
  switch (s->getPicture(hash, type, bytes, error)) {
    case store::Status::ok:
      reply.headers.set(http::field::content_type, type);
      reply.headers.set(http::field::cache_control, "public, max-age=31536000, immutable");
      reply.headers.set("X-Content-Type-Options", "nosniff");
      reply.setBody(std::move(bytes));
      break;
    case store::Status::notFound: errorReply(reply, http::status::not_found, "404 page not found"); break;
    default: errorReply(reply, http::status::internal_server_error, error); break;
  }
  return nullptr;
}

std::unique_ptr<BodySink> shopStorage(const Request& request, Reply& reply, const platform::Path& dir) {
  if (!methodIs(request.head, "GET")) {
    notAllowed(reply);
    return nullptr;
  }
  auto s = storeOrReply(dir, reply);
  if (!s) return nullptr;
  std::uint64_t databaseBytes = 0, freeBytes = 0;
  std::string error;
  if (!s->usage(databaseBytes, freeBytes, error)) {
    errorReply(reply, http::status::internal_server_error, error);
    return nullptr;
  }
  jsonReply(reply, http::status::ok,
            R"({"databaseBytes":)" + std::to_string(databaseBytes) + R"(,"freeBytes":)" + std::to_string(freeBytes) + "}");
  return nullptr;
}

std::unique_ptr<BodySink> heartbeat(const Request&, Reply& reply, const platform::Path& dir) {
  std::string error;
  auto s = shopStore(dir, error);
  setRevision(reply, s ? s->revision() : 0);
  jsonReply(reply, http::status::ok, std::string(kOkBody));
  return nullptr;
}

}  // namespace gs
