#include "server.hpp"

#include "http/guard.hpp"
#include "platform/platform.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace gs {
namespace {

namespace beast = boost::beast;
using beast::iequals;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// One socket read at most; also the room a chunk-size line (with its extensions) may take.
constexpr std::size_t kReadBytes = 64 * 1024;
// A body is handed to its sink in pieces of this size (the last may be shorter), never one per
// socket read: each piece costs a trip to a worker, and the next piece fills while the sink takes
// the last one.
constexpr std::size_t kPieceBytes = 64 * 1024;
// Pieces of a large body, once it has passed kLargeBytes, while the server holds fewer than
// kLargePieceGrants connections with such pieces (two each): many large bodies at once cost
// small pieces, not memory.
constexpr std::size_t kLargePieceBytes = 1 << 20;
constexpr int kLargePieceGrants = 8;
// The most connections the server keeps open, whatever the descriptor limit.
constexpr std::size_t kConnectionCeiling = 4096;
// Descriptors kept for everything but connections (files, the listener, started programs).
constexpr std::size_t kReservedDescriptors = 64;
// A request whose body or reply is larger hands freed memory back to the system at its end.
constexpr std::uint64_t kLargeBytes = 1 << 20;

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void redirect(Reply& reply, const RequestHead& request, std::string location) {
  reply.status = http::status::moved_permanently;
  std::string_view method = request.method_string();
  if (method == "GET" || method == "HEAD") {
    reply.headers.set(http::field::content_type, "text/html; charset=utf-8");
    reply.setBody("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
  }
  reply.headers.set(http::field::location, std::move(location));
}

// "Tue, 15 Dec 2026 07:10:48 GMT", from the standard calendar (no C library time functions,
// which are not reentrant).
std::string httpDate() {
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday{day}.c_encoding()],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

std::chrono::milliseconds timeFor(std::uint64_t bytes, std::uint64_t rate) {
  return std::chrono::milliseconds(rate ? bytes * 1000 / rate : 0);
}

// Runs jobs on a few threads of its own, in the order posted. A job may block; nothing it
// throws escapes. `stop` runs the jobs posted so far, then ends the threads.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned count) : pool_(std::max(count, 1u)) {}
  ~WorkerPool() { stop(); }
  void stop() { pool_.join(); }
  void post(std::function<void()> job) {
    asio::post(pool_, [job = std::move(job)] {
      try {
        job();
      } catch (...) {
      }
    });
  }

 private:
  asio::thread_pool pool_;
};

class Session;

// What all connections share: the options, the route table, the workers, the lane for heavy
// bodies, and the count and age order of the open connections.
class Core {
 public:
  Core(asio::io_context& context, tcp::acceptor& listener, ServerOptions options, std::vector<Route> table)
      : context_(context), listener_(listener), options_(options), table_(std::move(table)),
        workers_(options.workerThreads), heavyLane_(1), retry_(context) {
    cap_ = options.maxConnections;
    if (cap_ == 0) {
      const std::size_t limit = platform::raiseDescriptorLimit();
      cap_ = limit == 0 ? kConnectionCeiling
                        : std::clamp<std::size_t>(limit > kReservedDescriptors ? (limit - kReservedDescriptors) / 2 : 0,
                                                  8, kConnectionCeiling);
    }
  }

  // The workers end before anything they may still touch.
  ~Core() {
    workers_.stop();
    heavyLane_.stop();
  }

  void accept();

  const ServerOptions& options() const { return options_; }
  const std::vector<Route>& table() const { return table_; }
  WorkerPool& workers() { return workers_; }
  // Heavy body sinks finish here, one at a time.
  WorkerPool& heavyLane() { return heavyLane_; }

  // The lists of connections that may be closed for a new one, oldest first: those of another
  // user, then those of ours waiting for (the rest of) a request header.
  void markIdle(Session& s);
  void markBusy(Session& s);
  void opened(Session& s);
  void closed(Session& s);
  // A connection asked to close went on with a request instead.
  void stays(Session& s);
  // Closes the listener and every connection: the server ends once the calls in hand finish.
  void shutDown();

  // A request that moved much memory has begun or ended; when the last such ends, freed memory
  // goes back to the system.
  void largeBegins() { ++large_; }
  // Whether a connection may take large pieces for its body; give them back once.
  bool takeLargePieces() {
    int held = largePieces_.load();
    while (held < kLargePieceGrants)
      if (largePieces_.compare_exchange_weak(held, held + 1)) return true;
    return false;
  }
  void giveLargePieces() { --largePieces_; }
  void largeEnds() {
    if (--large_ == 0) workers_.post([] { platform::releaseFreeMemory(); });
  }

 private:
  // Looks up the peer's user at once: a lookup of one socket by its ends costs a few system
  // calls, so the accept loop itself is the check's bounded queue (the kernel's backlog, in the
  // order the connections came), and a connection is never counted before its user is known.
  void admit(tcp::socket socket);
  // Asks another user's oldest connection, else the one of ours idle the longest, to close;
  // false when there is none.
  bool closeOldestIdleLocked();
  bool closeOldestLocked(std::list<Session*>& list, bool Session::*listed);
  // Runs `job` on the connection's strand, holding the only reference this thread had.
  template <class F>
  static void handOver(std::shared_ptr<Session> alive, F job);

  asio::io_context& context_;
  tcp::acceptor& listener_;
  ServerOptions options_;
  std::vector<Route> table_;
  WorkerPool workers_;
  WorkerPool heavyLane_;
  asio::steady_timer retry_;
  std::size_t cap_ = 0;

  std::mutex lock_;
  std::size_t open_ = 0;
  // Of those, the connections asked to close that have not ended yet.
  std::size_t leaving_ = 0;
  std::list<Session*> idle_;
  std::list<Session*> foreign_;
  std::list<Session*> all_;
  bool stopped_ = false;
  std::atomic<int> large_{0};
  std::atomic<int> largePieces_{0};

  friend class Session;
};

using Parser = http::request_parser<http::buffer_body>;

// One connection: reads requests in turn on its strand, hands every handler, sink and producer
// call to the workers, and writes the replies. Each phase has a deadline.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Core& core, tcp::socket socket, bool ours) : core_(core), stream_(std::move(socket)), ours_(ours) {}
  ~Session() {
    dropPieces();
    core_.closed(*this);
  }

  void start();
  // Closes the connection if it is still idle (on its strand).
  void closeIfIdle();

 private:
  enum class Phase { header, body, reply, closing };

  void readRequest();
  // Parses what the buffer holds and reads on while the parser needs more.
  void pump();
  void read();
  void headerDone();
  void readFailed(error_code ec);
  void decide();  // on a worker
  std::unique_ptr<BodySink> route();  // on a worker
  void routed();
  void readBody();
  // Moves the body on: parses what the buffer holds into the piece being filled, hands a full
  // piece (or the last) to the sink when it is free, reads on, or finishes the body.
  void pumpBody();
  void handPiece();
  void pieceTaken();
  void refuseBody();
  void finishBody();
  void bodyFailed(error_code ec);
  // The pieces' memory (and a grant of large pieces) given back.
  void dropPieces();
  void answerAndClose(http::status status, std::string_view message);
  void writeReply();
  void nextPiece();
  void written();
  void closeConnection();
  void linger();
  // Runs `job` on a worker, then `then` on this connection's strand.
  void onWorker(std::function<void()> job, std::function<void()> then) {
    onWorker(core_.workers(), std::move(job), std::move(then));
  }
  void onWorker(WorkerPool& pool, std::function<void()> job, std::function<void()> then);
  template <class F>
  void onStrand(F f) {
    asio::post(stream_.get_executor(), std::move(f));
  }

  Core& core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  Phase phase_ = Phase::header;

  // The lists' bookkeeping, guarded by the core's lock.
  bool listed_ = false;
  std::list<Session*>::iterator idlePos_, allPos_;
  bool foreignListed_ = false;
  std::list<Session*>::iterator foreignPos_;
  // Set once the connection has been asked to close for a new one.
  bool closing_ = false;
  // Whether the peer runs as our user (or no check is asked for): only then is a request served.
  const bool ours_;

  friend class Core;

  // The request in hand.
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool headOnly_ = false;
  bool unreadInput_ = false;
  bool large_ = false;
  std::string path_;
  std::string query_;
  Decision decision_;
  Reply reply_;
  std::unique_ptr<BodySink> sink_;
  // The piece being filled from the socket, and the one with the sink (at most one at a time).
  std::vector<char> piece_;
  std::vector<char> handed_;
  std::size_t pieceSize_ = kPieceBytes;
  std::size_t filled_ = 0;
  std::size_t handedBytes_ = 0;
  bool largePieces_ = false;
  bool sinkBusy_ = false;
  bool reading_ = false;
  // Set by the sink's refusal while a read is in hand; the read's end answers it.
  bool sinkRefused_ = false;
  // A read or parse failure met while the sink held a piece; handled once the sink returns.
  std::optional<error_code> pendingFailure_;
  std::uint64_t received_ = 0;
  Clock::time_point bodyStart_;
  bool pieceOk_ = false;

  // The reply in hand.
  std::optional<http::response<http::span_body<const char>>> whole_;
  std::optional<http::response_serializer<http::span_body<const char>>> wholeWriter_;
  std::optional<http::response<http::buffer_body>> streamed_;
  std::optional<http::response_serializer<http::buffer_body>> streamWriter_;
  std::string out_;
  bool more_ = false;
  bool producerFailed_ = false;
  std::uint64_t written_ = 0;
  Clock::time_point writeStart_;
};

void Core::accept() {
  listener_.async_accept(asio::make_strand(context_), [this](error_code ec, tcp::socket socket) {
    if (!ec) {
      admit(std::move(socket));
      accept();
      return;
    }
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || !listener_.is_open()) return;
    if (ec == asio::error::connection_aborted) {
      accept();
      return;
    }
    // Out of descriptors or memory: make room and try again shortly, so the loop neither ends
    // nor spins on a connection it cannot take.
    {
      std::lock_guard<std::mutex> hold(lock_);
      closeOldestIdleLocked();
    }
    retry_.expires_after(std::chrono::milliseconds(50));
    retry_.async_wait([this](error_code) { accept(); });
  });
}

void Core::admit(tcp::socket socket) {
  // Only the user who started the host may use it; the answer holds for the whole connection.
  bool ours = true;
  if (options_.checkPeerUser) {
    error_code ec;
    const auto local = socket.local_endpoint(ec);
    const auto peer = socket.remote_endpoint(ec);
    ours = false;  // no IPv4 peer to look up: never allowed
    if (!ec && local.address().is_v4() && peer.address().is_v4()) {
      try {
        ours = platform::peerIsSameUser(local.address().to_v4().to_uint(), local.port(),
                                        peer.address().to_v4().to_uint(), peer.port());
      } catch (...) {
      }
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Connections asked to close keep their count until they end, but not their place: a burst
    // of new connections closes one old connection for each, never all the idle ones of ours.
    // Twice the cap stays within the descriptors the cap was worked out from.
    if (stopped_ || open_ >= 2 * cap_ || (open_ - leaving_ >= cap_ && !closeOldestIdleLocked())) {
      // Every connection is busy with a request: the new one is not taken.
      error_code ignored;
      socket.close(ignored);
      return;
    }
    ++open_;
  }
  auto session = std::make_shared<Session>(*this, std::move(socket), ours);
  opened(*session);
  // On the connection's strand.
  asio::post(session->stream_.get_executor(), [session] { session->start(); });
}

bool Core::closeOldestIdleLocked() {
  return closeOldestLocked(foreign_, &Session::foreignListed_) || closeOldestLocked(idle_, &Session::listed_);
}

template <class F>
void Core::handOver(std::shared_ptr<Session> alive, F job) {
  // The reference moves into the posted call: the last one must never drop here, under the lock
  // that the connection's destructor takes (it would wait for itself, and the server with it).
  auto strand = alive->stream_.get_executor();
  asio::post(strand, [alive = std::move(alive), job]() mutable {
    job(*alive);
    alive.reset();
  });
}

bool Core::closeOldestLocked(std::list<Session*>& list, bool Session::*listed) {
  while (!list.empty()) {
    Session* oldest = list.front();
    list.pop_front();
    oldest->*listed = false;
    // A connection whose last reference is gone waits in its destructor for this lock.
    if (auto alive = oldest->weak_from_this().lock()) {
      alive->closing_ = true;
      ++leaving_;
      handOver(std::move(alive), [](Session& s) { s.closeIfIdle(); });
      return true;
    }
  }
  return false;
}

void Core::markIdle(Session& s) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!s.ours_) return;  // in the list of another user's connections already
  if (s.listed_) idle_.erase(s.idlePos_);
  s.idlePos_ = idle_.insert(idle_.end(), &s);
  s.listed_ = true;
}

void Core::markBusy(Session& s) {
  std::lock_guard<std::mutex> hold(lock_);
  if (s.listed_) idle_.erase(s.idlePos_);
  s.listed_ = false;
}

void Core::opened(Session& s) {
  std::lock_guard<std::mutex> hold(lock_);
  s.allPos_ = all_.insert(all_.end(), &s);
  if (!s.ours_) {
    s.foreignPos_ = foreign_.insert(foreign_.end(), &s);
    s.foreignListed_ = true;
  }
}

void Core::closed(Session& s) {
  std::lock_guard<std::mutex> hold(lock_);
  if (s.listed_) idle_.erase(s.idlePos_);
  s.listed_ = false;
  all_.erase(s.allPos_);
  if (s.foreignListed_) foreign_.erase(s.foreignPos_);
  s.foreignListed_ = false;
  if (s.closing_) --leaving_;
  --open_;
}

void Core::stays(Session& s) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!s.closing_) return;
  s.closing_ = false;
  --leaving_;
}

void Core::shutDown() {
  error_code ignored;
  listener_.close(ignored);
  retry_.cancel();
  std::lock_guard<std::mutex> hold(lock_);
  stopped_ = true;
  for (Session* s : all_) {
    // A connection whose last reference is gone waits in its destructor for this lock.
    if (auto alive = s->weak_from_this().lock()) {
      handOver(std::move(alive), [](Session& s) {
        error_code ec;
        s.stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        s.stream_.socket().close(ec);
      });
    }
  }
}

void Session::start() {
  error_code ec;
  stream_.socket().set_option(tcp::no_delay(true), ec);
  readRequest();
}

void Session::closeIfIdle() {
  if (phase_ != Phase::header && ours_) {
    core_.stays(*this);  // a request began meanwhile: it is answered
    return;
  }
  phase_ = Phase::closing;
  error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.socket().close(ec);
}

void Session::readRequest() {
  phase_ = Phase::header;
  reply_ = Reply{};
  sink_.reset();
  unreadInput_ = false;
  parser_.emplace();
  parser_->header_limit(kMaxHeaderBytes);
  // No limit while the header is read: the announced length is judged after it. (Boost 1.74
  // compares a length with an unset limit wrongly, so the largest value stands for none.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  buffer_.max_size(std::max(buffer_.size(), kMaxHeaderBytes + kReadBytes));
  core_.markIdle(*this);
  stream_.expires_after(core_.options().readHeaderTimeout);
  pump();
}

void Session::pump() {
  if (phase_ == Phase::body) {
    pumpBody();
    return;
  }
  for (;;) {
    if (buffer_.size() == 0) break;
    error_code ec;
    std::size_t used = 0;
    try {
      used = parser_->put(buffer_.data(), ec);
    } catch (const std::length_error&) {
      // One field longer than the parser's field storage holds (64 KiB), or a trailer as long.
      ec = http::error::header_limit;
    }
    buffer_.consume(used);
    if (ec && ec != http::error::need_more) {
      readFailed(ec);
      return;
    }
    if (parser_->is_header_done()) {
      headerDone();
      return;
    }
    if (ec == http::error::need_more || used == 0) break;
  }
  read();
}

void Session::pumpBody() {
  for (;;) {
    if (sinkRefused_) {
      if (!reading_) refuseBody();
      return;
    }
    if (pendingFailure_) {
      if (!sinkBusy_) bodyFailed(*std::exchange(pendingFailure_, std::nullopt));
      return;
    }
    const bool done = parser_->is_done();
    if (filled_ == pieceSize_ || (done && filled_ > 0)) {
      if (sinkBusy_) return;  // pieceTaken() comes back here
      handPiece();
    }
    if (done) {
      if (!sinkBusy_) finishBody();
      return;
    }
    if (reading_) return;  // the read's end comes back here
    if (buffer_.size() == 0) {
      read();
      return;
    }
    if (piece_.size() < pieceSize_) piece_.resize(pieceSize_);
    auto& body = parser_->get().body();
    body.data = piece_.data() + filled_;
    body.size = pieceSize_ - filled_;
    error_code ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    const std::size_t got = pieceSize_ - filled_ - body.size;
    filled_ += got;
    received_ += got;
    if (!large_ && received_ > kLargeBytes) {
      large_ = true;
      core_.largeBegins();
    }
    if (ec == http::error::need_buffer) continue;
    if (ec && ec != http::error::need_more) {
      bodyFailed(ec);
      return;
    }
    if (parser_->is_done()) continue;
    if (ec == http::error::need_more || used == 0) {
      read();
      return;
    }
  }
}

void Session::handPiece() {
  std::swap(piece_, handed_);
  handedBytes_ = filled_;
  filled_ = 0;
  // A large body moves in large pieces from here, while the server has them to give.
  if (received_ > kLargeBytes && !largePieces_ && core_.takeLargePieces()) {
    largePieces_ = true;
    pieceSize_ = kLargePieceBytes;
  }
  sinkBusy_ = true;
  onWorker(
      [this] {
        try {
          pieceOk_ = sink_->write(std::string_view(handed_.data(), handedBytes_));
        } catch (...) {
          pieceOk_ = false;
        }
      },
      [this] { pieceTaken(); });
}

void Session::pieceTaken() {
  sinkBusy_ = false;
  handedBytes_ = 0;
  // The sink refused the body: its answer, and the rest is not read.
  if (!pieceOk_) sinkRefused_ = true;
  pumpBody();
}

void Session::refuseBody() {
  sinkRefused_ = false;
  stream_.expires_never();
  dropPieces();
  keepAlive_ = false;
  unreadInput_ = !parser_->is_done();
  onWorker(
      [this] {
        try {
          sink_->refused(reply_);
        } catch (...) {
          reply_ = Reply{};
          errorReply(reply_, http::status::internal_server_error, "internal server error");
        }
      },
      [this] { writeReply(); });
}

void Session::read() {
  const std::size_t room = std::min(kReadBytes, buffer_.max_size() - buffer_.size());
  if (room == 0) {
    readFailed(http::error::buffer_overflow);
    return;
  }
  if (phase_ == Phase::body) {
    const auto& o = core_.options();
    stream_.expires_at(bodyStart_ + o.bodyTime + timeFor(received_, o.minBodyRate));
  }
  reading_ = true;
  stream_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](error_code ec, std::size_t n) {
    self->reading_ = false;
    self->buffer_.commit(n);
    if (ec == asio::error::eof) {
      if (!self->parser_->got_some()) {
        ec = http::error::end_of_stream;
      } else {
        self->parser_->put_eof(ec);
        if (!ec) ec = http::error::partial_message;
      }
    }
    if (ec) {
      self->readFailed(ec);
      return;
    }
    self->pump();
  });
}

void Session::readFailed(error_code ec) {
  if (phase_ == Phase::body) {
    if (sinkRefused_) {
      // The body was refused meanwhile: its answer goes out, whatever the read met.
      refuseBody();
      return;
    }
    bodyFailed(ec);
    return;
  }
  core_.markBusy(*this);
  stream_.expires_never();
  if (ec == http::error::header_limit) {
    answerAndClose(http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
  } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
             ec != http::error::end_of_stream && ec != http::error::partial_message) {
    answerAndClose(http::status::bad_request, "400 Bad Request");
  }
  // A connection that broke off or timed out ends here, without an answer.
}

void Session::answerAndClose(http::status status, std::string_view message) {
  reply_ = Reply{};
  errorReply(reply_, status, message);
  keepAlive_ = false;
  unreadInput_ = true;
  if (parser_ && parser_->is_header_done()) {
    version_ = std::min(parser_->get().version(), 11u);
    headOnly_ = parser_->get().method_string() == "HEAD";
  } else {
    version_ = 11;
    headOnly_ = false;
  }
  writeReply();
}

void Session::headerDone() {
  core_.markBusy(*this);
  stream_.expires_never();
  auto& request = parser_->get();
  // HTTP/1.x from 1.2 up is answered as 1.1; the parser refuses every other major version.
  version_ = std::min(request.version(), 11u);
  keepAlive_ = request.keep_alive();
  headOnly_ = request.method_string() == "HEAD";
  // Only "chunked" is a transfer coding here; with any other the end of the body is unknown.
  if (request.count(http::field::transfer_encoding) > 0) {
    std::string_view coding = request[http::field::transfer_encoding];
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
    if (request.count(http::field::transfer_encoding) != 1 || !iequals(coding, "chunked") || !parser_->chunked()) {
      answerAndClose(http::status::bad_request, "unsupported transfer coding");
      return;
    }
  }
  if (auto length = parser_->content_length(); length && *length > kMaxBodyBytes) {
    answerAndClose(http::status::payload_too_large, "request body too large");
    return;
  }
  if (parser_->chunked()) parser_->body_limit(kMaxBodyBytes);
  decision_ = guard(request.base(), GuardOptions{core_.options().port, ours_});
  if (!ours_) {  // another user's program: refused, and the connection ends
    answerAndClose(http::status::forbidden, "forbidden");
    return;
  }
  onWorker([this] { decide(); }, [this] { routed(); });
}

void Session::onWorker(WorkerPool& pool, std::function<void()> job, std::function<void()> then) {
  // The call in hand counts as work of the event loop, so a stopping server waits for it.
  auto work = asio::make_work_guard(stream_.get_executor());
  pool.post([self = shared_from_this(), work = std::move(work), job = std::move(job),
             then = std::move(then)]() mutable {
    // The connection is let go before the work: once the work is released the server may stop,
    // and nothing of the connection may outlive it.
    struct Release {
      std::shared_ptr<Session>& connection;
      decltype(work)& guard;
      ~Release() {
        connection.reset();
        guard.reset();
      }
    } release{self, work};
    job();
    asio::post(self->stream_.get_executor(), [self, then = std::move(then)] { then(); });
  });
}

void Session::decide() {
  try {
    sink_ = route();
  } catch (...) {
    sink_.reset();
    reply_ = Reply{};
    errorReply(reply_, http::status::internal_server_error, "internal server error");
  }
}

std::unique_ptr<BodySink> Session::route() {
  const auto& request = parser_->get();
  switch (decision_.kind) {
    case Decision::Kind::badRequest: errorReply(reply_, http::status::bad_request, "bad request"); return nullptr;
    case Decision::Kind::forbidden: errorReply(reply_, http::status::forbidden, "forbidden"); return nullptr;
    case Decision::Kind::redirect: redirect(reply_, request.base(), std::move(decision_.location)); return nullptr;
    case Decision::Kind::pass: break;
  }
  path_ = std::move(decision_.path);
  query_ = std::move(decision_.query);
  const Route* best = nullptr;
  for (const auto& row : core_.table()) {
    if (row.prefix ? std::string_view(path_).substr(0, row.path.size()) == row.path : path_ == row.path) {
      if (!row.prefix) {
        best = &row;
        break;
      }
      if (!best || row.path.size() > best->path.size()) best = &row;
    }
  }
  if (!best) {
    errorReply(reply_, http::status::not_found, "404 page not found");
    return nullptr;
  }
  return best->handler(Request{request.base(), path_, query_}, reply_);
}

void Session::routed() {
  if (!sink_) {
    // Answered from the head alone: an announced body is not read, so the connection ends.
    if (!parser_->is_done()) {
      keepAlive_ = false;
      unreadInput_ = true;
    }
    writeReply();
    return;
  }
  if (parser_->is_done()) {
    finishBody();
    return;
  }
  const auto& request = parser_->get();
  if (version_ == 11 && iequals(request[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(core_.options().writeTime);
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (ec) {
                          self->bodyFailed(ec);
                          return;
                        }
                        self->readBody();
                      });
    return;
  }
  readBody();
}

void Session::readBody() {
  phase_ = Phase::body;
  bodyStart_ = Clock::now();
  received_ = 0;
  filled_ = 0;
  parser_->eager(true);
  // From here the buffer holds at most one read beyond what is parsed, which bounds a
  // chunk-size line with its extensions.
  buffer_.max_size(buffer_.size() + kReadBytes);
  pump();
}

void Session::finishBody() {
  stream_.expires_never();
  dropPieces();
  onWorker(sink_->heavy() ? core_.heavyLane() : core_.workers(),
      [this] {
        try {
          sink_->finish(reply_);
        } catch (...) {
          sink_->abort();
          reply_ = Reply{};
          errorReply(reply_, http::status::internal_server_error, "internal server error");
        }
      },
      [this] {
        sink_.reset();
        writeReply();
      });
}

void Session::bodyFailed(error_code ec) {
  if (sinkBusy_) {
    // The sink holds a piece: nothing else may touch it until it returns.
    pendingFailure_ = ec;
    return;
  }
  stream_.expires_never();
  dropPieces();
  // The sink cleans up; only a body over the limit or malformed gets an answer.
  std::optional<std::pair<http::status, std::string>> answer;
  if (ec == http::error::body_limit)
    answer.emplace(http::status::payload_too_large, "request body too large");
  else if (ec == http::error::buffer_overflow)
    answer.emplace(http::status::bad_request, "chunk-size line too long");
  else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::partial_message && ec != http::error::end_of_stream)
    answer.emplace(http::status::bad_request, ec.message());
  onWorker([this] { if (sink_) sink_->abort(); },
           [this, answer] {
             sink_.reset();
             if (answer) answerAndClose(answer->first, answer->second);
             else closeConnection();
           });
}

void Session::writeReply() {
  phase_ = Phase::reply;
  const auto& o = core_.options();
  http::response_header<> head(std::move(reply_.headers));
  head.result(reply_.status);
  head.version(version_);
  head.set(http::field::date, httpDate());
  // No page of this host may be framed by another site.
  head.set("X-Frame-Options", "DENY");
  head.set("Content-Security-Policy", "frame-ancestors 'none'");
  writeStart_ = Clock::now();
  written_ = 0;
  if (!reply_.streamed()) {
    std::string_view bytes = reply_.body();
    whole_.emplace(std::move(head));
    whole_->body() = beast::span<const char>(bytes.data(), bytes.size());
    whole_->content_length(bytes.size());
    whole_->keep_alive(keepAlive_);
    wholeWriter_.emplace(*whole_);
    stream_.expires_at(writeStart_ + o.writeTime + timeFor(headOnly_ ? 0 : bytes.size(), o.minWriteRate));
    auto done = [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->closeConnection();
      self->written();
    };
    if (headOnly_) http::async_write_header(stream_, *wholeWriter_, std::move(done));
    else http::async_write(stream_, *wholeWriter_, std::move(done));
    return;
  }
  streamed_.emplace(std::move(head));
  if (auto length = reply_.streamLength()) {
    streamed_->content_length(*length);
  } else if (version_ == 11) {
    streamed_->chunked(true);
  } else {
    keepAlive_ = false;  // HTTP/1.0: the body ends with the connection
  }
  streamed_->keep_alive(keepAlive_);
  streamed_->body().data = nullptr;
  streamed_->body().size = 0;
  streamed_->body().more = true;
  streamWriter_.emplace(*streamed_);
  stream_.expires_at(writeStart_ + o.writeTime);
  http::async_write_header(stream_, *streamWriter_, [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->closeConnection();
    if (self->headOnly_) return self->written();
    self->nextPiece();
  });
}

void Session::nextPiece() {
  onWorker(
      [this] {
        out_.clear();
        try {
          more_ = reply_.producer()(out_);
          producerFailed_ = false;
        } catch (...) {
          producerFailed_ = true;
        }
      },
      [this] {
        const auto length = reply_.streamLength();
        if (producerFailed_ || (length && written_ + out_.size() > *length) ||
            (!more_ && length && written_ + out_.size() != *length)) {
          // A cut reply, never a wrong one.
          unreadInput_ = false;
          closeConnection();
          return;
        }
        const auto& o = core_.options();
        written_ += out_.size();
        if (!large_ && written_ > kLargeBytes) {
          large_ = true;
          core_.largeBegins();
        }
        auto& body = streamed_->body();
        body.data = out_.empty() ? nullptr : out_.data();
        body.size = out_.size();
        body.more = more_;
        stream_.expires_at(writeStart_ + o.writeTime + timeFor(written_, o.minWriteRate));
        http::async_write(stream_, *streamWriter_, [self = shared_from_this()](error_code ec, std::size_t) {
          if (ec == http::error::need_buffer) return self->nextPiece();
          if (ec) return self->closeConnection();
          if (self->more_) return self->nextPiece();
          self->written();
        });
      });
}

void Session::written() {
  stream_.expires_never();
  whole_.reset();
  wholeWriter_.reset();
  streamWriter_.reset();
  streamed_.reset();
  std::string().swap(out_);
  if (large_) {
    large_ = false;
    core_.largeEnds();
  }
  buffer_.shrink_to_fit();
  if (keepAlive_ && !unreadInput_) {
    readRequest();
    return;
  }
  closeConnection();
}

void Session::dropPieces() {
  filled_ = 0;
  // Small pieces stay for the connection's next body; large ones go back at once.
  if (pieceSize_ > kPieceBytes) {
    std::vector<char>().swap(piece_);
    std::vector<char>().swap(handed_);
    pieceSize_ = kPieceBytes;
  }
  if (largePieces_) {
    largePieces_ = false;
    core_.giveLargePieces();
  }
}

void Session::closeConnection() {
  phase_ = Phase::closing;
  reply_ = Reply{};  // a producer's file closes now
  if (large_) {
    large_ = false;
    core_.largeEnds();
  }
  error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (!unreadInput_ || ec) {
    stream_.socket().close(ec);
    return;
  }
  // Closing a socket with unread input resets the connection, and the reset can destroy the
  // answer before the client reads it (a client still sending an over-long body sees a broken
  // pipe instead of its answer). So what still comes is read and dropped for a short while.
  buffer_.clear();
  buffer_.max_size(kReadBytes);
  stream_.expires_after(core_.options().lingerTime);
  linger();
}

void Session::linger() {
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(kReadBytes), [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) {
      self->stream_.socket().close(ec);
      return;
    }
    self->linger();
  });
}

void runContext(asio::io_context& context) {
  // Nothing a handler throws may end a network thread or the process.
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
    }
  }
}

}  // namespace

bool listenExclusive(tcp::acceptor& listener, std::uint16_t port) {
  error_code ec;
  listener.open(tcp::v4(), ec);
  if (ec) return false;
  std::error_code optionError;
  platform::prepareExclusiveListener(static_cast<platform::NativeSocket>(listener.native_handle()), optionError);
  if (optionError) return false;
  listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return false;
  listener.listen(asio::socket_base::max_listen_connections, ec);
  return !ec;
}


bool listenerIsSameUser(std::uint16_t port) {
  asio::io_context context;
  tcp::socket socket(context);
  error_code ec;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return false;
  const auto local = socket.local_endpoint(ec);
  if (ec || !local.address().is_v4()) return false;
  // The socket at the other end of this connection belongs to the listener's owner.
  return platform::peerIsSameUser(local.address().to_v4().to_uint(), local.port(),
                                  asio::ip::address_v4::loopback().to_uint(), port);
}

void serve(tcp::acceptor& listener, ServerOptions options, std::vector<Route> table) {
  Server server(listener, options, std::move(table));
  server.wait();
}

struct Server::State {
  State(tcp::acceptor& listener, ServerOptions options, std::vector<Route> table)
      : context(static_cast<asio::io_context&>(listener.get_executor().context())),
        core(context, listener, options, std::move(table)) {}
  asio::io_context& context;
  Core core;
  std::vector<std::thread> threads;
  std::once_flag stopping;
};

Server::Server(tcp::acceptor& listener, ServerOptions options, std::vector<Route> table)
    : state_(std::make_unique<State>(listener, options, std::move(table))) {
  state_->core.accept();
  for (unsigned i = 0; i < std::max(options.networkThreads, 1u); ++i) {
    try {
      state_->threads.emplace_back([&context = state_->context] { runContext(context); });
    } catch (const std::system_error&) {
      if (state_->threads.empty()) throw;
      break;  // fewer network threads than asked for, but serving
    }
  }
}

Server::~Server() { stop(); }

void Server::stop() {
  std::call_once(state_->stopping, [this] {
    asio::post(state_->context, [this] { state_->core.shutDown(); });
  });
  wait();
}

void Server::wait() {
  // The loop runs until the last connection has ended and the last handler call has returned.
  for (auto& t : state_->threads)
    if (t.joinable()) t.join();
}

}  // namespace gs
