// One connection: the session state machine. It reads requests in turn on the connection's
// strand, takes the guard's decision on each head, hands every handler, sink and producer call to
// the workers, and writes the replies, with a deadline on every phase. The request body's part
// of the machine (pieces to the sink) is in session_body.cpp.
#pragma once

#include "http/core.hpp"
#include "http/guard.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gs::serving {

namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// One socket read at most; also the room a chunk-size line (with its extensions) may take.
inline constexpr std::size_t kReadBytes = 64 * 1024;
// A body is handed to its sink in pieces of this size (the last may be shorter), never one per
// socket read: each piece costs a trip to a worker, and the next piece fills while the sink takes
// the last one.
inline constexpr std::size_t kPieceBytes = 64 * 1024;
// Pieces of a large body, once it has passed kLargeBytes, while the server holds fewer than
// kLargePieceGrants connections with such pieces (two each): many large bodies at once cost
// small pieces, not memory.
inline constexpr std::size_t kLargePieceBytes = 256 * 1024;
// A request whose body or reply is larger hands freed memory back to the system at its end.
inline constexpr std::uint64_t kLargeBytes = 1 << 20;

inline std::chrono::milliseconds timeFor(std::uint64_t bytes, std::uint64_t rate) {
  return std::chrono::milliseconds(rate ? bytes * 1000 / rate : 0);
}

using Parser = http::request_parser<http::buffer_body>;

// One connection: reads requests in turn on its strand, hands every handler, sink and producer
// call to the workers, and writes the replies. Each phase has a deadline.
class Session final : public Tracked {
 public:
  Session(Core& core, tcp::socket socket, bool ours) : Tracked(core, ours), stream_(std::move(socket)) {}
  ~Session() {
    dropPieces();
    core_.closed(*this);
  }

  // The connection for an accepted socket, counted by the core and started on its strand.
  static void open(Core& core, tcp::socket socket, bool ours);

  void start();
  void closeIfIdle() override;
  void close() override;
  void onStrand(std::function<void()> job) override { asio::post(stream_.get_executor(), std::move(job)); }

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
  // A small body that is here whole with its header is parsed at once, and one worker call
  // routes the request, hands the body to the sink and finishes it (one trip, not three).
  // False (nothing done) when the body is not all here.
  bool takeWholeBody();
  void decideAndTake();  // on a worker
  void taken();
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
  std::shared_ptr<Session> alive() { return std::static_pointer_cast<Session>(shared_from_this()); }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  Phase phase_ = Phase::header;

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
  // What decideAndTake() did with the body: refused it, or finished it (else the heavy lane will).
  bool bodyRefused_ = false;
  bool bodyFinished_ = false;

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

}  // namespace gs::serving
