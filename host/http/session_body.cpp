// The request body's part of the session: the body is parsed into pieces of a fixed size, and a
// full piece (or the last) goes to the sink on a worker while the next one fills from the
// socket, so the body moves at the speed of the socket with one worker trip per piece, never
// one per read. The sink is called once at a time; a failure met while it holds a piece waits
// for its return.
#include "http/session.hpp"

#include <utility>

namespace gs::serving {

bool Session::takeWholeBody() {
  if (!parser_->is_done()) {
    const auto length = parser_->content_length();
    if (parser_->chunked() || !length || *length > kPieceBytes || buffer_.size() < *length) return false;
    if (piece_.size() < kPieceBytes) piece_.resize(kPieceBytes);
    parser_->eager(true);
    auto& body = parser_->get().body();
    body.data = piece_.data();
    body.size = kPieceBytes;
    error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    filled_ = kPieceBytes - body.size;
    phase_ = Phase::body;
    if (ec || !parser_->is_done()) {
      // Not expected of a body of a known length that is all here; no sink has seen it yet.
      filled_ = 0;
      answerAndClose(http::status::bad_request, "400 Bad Request");
      return true;
    }
  }
  phase_ = Phase::body;
  bodyRefused_ = bodyFinished_ = false;
  onWorker([this] { decideAndTake(); }, [this] { taken(); });
  return true;
}

void Session::decideAndTake() {
  decide();
  if (!sink_) return;
  try {
    if (filled_ > 0 && !sink_->write(std::string_view(piece_.data(), filled_))) {
      bodyRefused_ = true;
      try {
        sink_->refused(reply_);
      } catch (...) {
        reply_ = Reply{};
        errorReply(reply_, http::status::internal_server_error, "internal server error");
      }
      return;
    }
    if (sink_->heavy()) return;
    sink_->finish(reply_);
  } catch (...) {
    sink_->abort();
    reply_ = Reply{};
    errorReply(reply_, http::status::internal_server_error, "internal server error");
  }
  bodyFinished_ = true;
}

void Session::taken() {
  filled_ = 0;
  if (sink_ && !bodyFinished_ && !bodyRefused_) {
    finishBody();  // on the heavy lane
    return;
  }
  if (bodyRefused_) keepAlive_ = false;
  sink_.reset();
  writeReply();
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

}  // namespace gs::serving
