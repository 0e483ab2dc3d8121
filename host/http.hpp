// The small HTTP vocabulary that the handlers share: the request they look at, the reply they
// fill in, the sink that takes a request body in pieces, the route table's row, and the
// plain-text error reply. The server (http/) owns the connections; handlers never see a
// socket. Every call into a handler, a sink or a streamed reply's producer runs on the server's
// worker pool, one call at a time per request, and may block (disk, database).
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

namespace http = boost::beast::http;

using RequestHead = http::request_header<>;

// The largest request body the server passes on (25 MiB). A longer one is refused with 413.
inline constexpr std::uint64_t kMaxBodyBytes = 26214400;

// What a handler sees of a request.
struct Request {
  const RequestHead& head;  // method, target, fields
  std::string_view path;    // decoded, clean path ("/api/state")
  std::string_view query;   // raw query text after '?', "" when none
};

// What a handler answers. The body is owned text, bytes that live for the whole run of the
// process (the embedded bundle, copied nowhere), or a stream of pieces made while it is sent.
struct Reply {
  // Produces the next piece of a streamed body: appends bytes to `piece` and returns true, or
  // returns false at the end. A throw closes the connection mid-way, so the client sees a cut
  // reply, never a wrong one.
  using Producer = std::function<bool(std::string& piece)>;

  http::status status = http::status::ok;
  http::fields headers;

  void setBody(std::string text) {
    owned_ = std::move(text);
    static_ = {};
    isStatic_ = false;
    stream_ = nullptr;
  }
  void setStaticBody(std::string_view bytes) {
    owned_.clear();
    static_ = bytes;
    isStatic_ = true;
    stream_ = nullptr;
  }
  // A body sent in pieces: with Content-Length when `length` is given (the producer must then
  // make exactly that many bytes, or the connection is closed), else chunked (HTTP/1.0: up to
  // the end of the connection).
  void setStreamBody(Producer next, std::optional<std::uint64_t> length = {}) {
    owned_.clear();
    static_ = {};
    isStatic_ = false;
    stream_ = std::move(next);
    streamLength_ = length;
  }

  std::string_view body() const { return isStatic_ ? static_ : std::string_view(owned_); }
  bool streamed() const { return static_cast<bool>(stream_); }
  Producer& producer() { return stream_; }
  std::optional<std::uint64_t> streamLength() const { return streamLength_; }

 private:
  std::string owned_;
  std::string_view static_;
  bool isStatic_ = false;
  Producer stream_;
  std::optional<std::uint64_t> streamLength_;
};

// Takes a request body in pieces as they arrive.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // One piece, in order. Return false to refuse the body: the server stops reading, calls
  // refused(reply) so the sink fills the refusal (e.g. 400 "invalid json"), answers it and
  // closes the connection.
  virtual bool write(std::string_view piece) = 0;
  virtual void refused(Reply& reply) = 0;
  // The body ended exactly at its announced length (or its last chunk): fill the reply.
  virtual void finish(Reply& reply) = 0;
  // The body broke off, overran the limit or timed out: clean up (temp files); no reply.
  virtual void abort() noexcept {}
  // Whether finish() will take long (a large body taken into memory and stored): the server then
  // runs it on a lane of its own, one at a time, so it never holds a worker that small requests
  // need. Asked once the whole body has arrived.
  virtual bool heavy() const { return false; }
};

// A route: looks at the head; either fills `reply` and returns nullptr (an announced body is not
// read and the connection closes after the answer), or returns the sink that takes the body.
using Handler = std::function<std::unique_ptr<BodySink>(const Request&, Reply&)>;

// One row of the route table. `prefix`: the row's path ends with '/' and the row takes every
// path that starts with it (the longest such row wins); otherwise the path must be equal.
struct Route {
  std::string_view path;
  bool prefix;
  Handler handler;
};

// The row of `table` that takes `path`: the equal row first, else the longest prefix row;
// nullptr when none does.
const Route* findRoute(const std::vector<Route>& table, std::string_view path);

// The plain-text error reply of every handler: no Content-Length carried over, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options "nosniff", the message and a newline.
void errorReply(Reply& reply, http::status status, std::string_view message);

inline constexpr std::string_view kOkBody = R"({"ok":true})";

}  // namespace gs
