// The small HTTP vocabulary that the handlers share: the request head they look at, the reply
// they fill in, the request body they may read, and the plain-text error reply. The server
// (server.cpp) owns the connection; handlers never see a socket.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace gs {

namespace http = boost::beast::http;

using RequestHead = http::request_header<>;

// What a handler answers. The body is owned text, bytes that live for the whole run of the
// process (the embedded bundle, so serving an asset copies nothing), or a streamed body made
// piece by piece while it is sent (a whole shop document is never built in memory).
struct Reply {
  // Appends the next bytes to `piece` and returns true, or returns false at the end. A throw
  // closes the connection mid-way: the client sees a cut reply, never a wrong one.
  using StreamNext = std::function<bool(std::string& piece)>;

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
  // Sent chunked (HTTP/1.0: until the connection closes), or with Content-Length when `length`
  // is given.
  void setStreamBody(StreamNext next, std::optional<std::uint64_t> length = {}) {
    owned_.clear();
    isStatic_ = false;
    stream_ = std::move(next);
    length_ = length;
  }
  std::string_view body() const { return isStatic_ ? static_ : std::string_view(owned_); }
  bool streamed() const { return static_cast<bool>(stream_); }
  const StreamNext& stream() const { return stream_; }
  std::optional<std::uint64_t> streamLength() const { return length_; }

 private:
  std::string owned_;
  std::string_view static_;
  bool isStatic_ = false;
  StreamNext stream_;
  std::optional<std::uint64_t> length_;
};

// The request body, read only when a handler asks for it.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads the body into `out`, at most `limit` bytes; reading stops at that count without an
  // error and leaves the rest unread. On a failed read (the client broke off, a malformed
  // chunked body) returns false with `error` set to the server's wording of the failure.
  virtual bool readUpTo(std::size_t limit, std::string& out, std::string& error) = 0;
};

// The plain-text error reply of every handler: no Content-Length carried over, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options "nosniff", the message and a newline.
void errorReply(Reply& reply, http::status status, std::string_view message);

inline constexpr std::string_view kOkBody = R"({"ok":true})";

}  // namespace gs
