#include "http/session.hpp"

#include "http/reply_parts.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace gs::serving {

using beast::iequals;

void Session::open(Core& core, tcp::socket socket, bool ours) {
  auto session = std::make_shared<Session>(core, std::move(socket), ours);
  core.opened(*session);
  session->onStrand([session] { session->start(); });
}

void Session::close() {
  phase_ = Phase::closing;
  error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.socket().close(ec);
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
  close();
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
  stream_.async_read_some(buffer_.prepare(room), [self = alive()](error_code ec, std::size_t n) {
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
  if (takeWholeBody()) return;
  onWorker([this] { decide(); }, [this] { routed(); });
}

void Session::onWorker(WorkerPool& pool, std::function<void()> job, std::function<void()> then) {
  // The call in hand counts as work of the event loop, so a stopping server waits for it.
  auto work = asio::make_work_guard(stream_.get_executor());
  pool.post([self = alive(), work = std::move(work), job = std::move(job),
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
  const Route* best = findRoute(core_.table(), path_);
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
                      [self = alive()](error_code ec, std::size_t) {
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
    auto done = [self = alive()](error_code ec, std::size_t) {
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
  http::async_write_header(stream_, *streamWriter_, [self = alive()](error_code ec, std::size_t) {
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
        http::async_write(stream_, *streamWriter_, [self = alive()](error_code ec, std::size_t) {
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
  stream_.async_read_some(buffer_.prepare(kReadBytes), [self = alive()](error_code ec, std::size_t) {
    if (ec) {
      self->stream_.socket().close(ec);
      return;
    }
    self->linger();
  });
}

}  // namespace gs::serving
