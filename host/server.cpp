#include "server.hpp"

#include "assets.hpp"
#include "documents.hpp"
#include "shop_api.hpp"
#include "platform/platform.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace gs {
namespace {

namespace beast = boost::beast;
using boost::system::error_code;

constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// What is read and dropped of a body that a handler left unread, so the connection can serve
// the next request; a longer rest closes the connection instead.
constexpr std::size_t kMaxDrainBytes = 256 * 1024;
// How long a closing connection keeps reading what a client still sends after its answer.
constexpr std::chrono::seconds kLingerTime{1};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

struct Target {
  std::string_view authority;  // only for an absolute-form target
  std::string_view rawPath;
  std::string_view query;
  std::string path;  // decoded
};

std::optional<Target> parseTarget(std::string_view t) {
  Target r;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (t.size() >= scheme.size() && iequals(t.substr(0, scheme.size()), scheme)) {
      t.remove_prefix(scheme.size());
      auto slash = t.find_first_of("/?");
      r.authority = t.substr(0, slash);
      t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
      if (t.front() == '?') return std::nullopt;
      break;
    }
  }
  if (t.empty() || t.front() != '/') return std::nullopt;
  auto q = t.find('?');
  r.rawPath = t.substr(0, q);
  if (q != std::string_view::npos) r.query = t.substr(q + 1);
  auto decoded = percentDecode(r.rawPath);
  if (!decoded) return std::nullopt;
  r.path = std::move(*decoded);
  return r;
}

// Every path of the local interface but the keep-alive: a cross-site fetch is refused there.
bool isApiPath(std::string_view path) { return path.substr(0, 5) == "/api/" && path != "/api/heartbeat"; }

// Only pages of this host may use it: a request from another site (a foreign Origin), one sent
// to a name that is not this host's (DNS rebinding), or a cross-site fetch of a document is
// refused before it touches anything.
bool allowed(const RequestHead& request, const Target& target, const ServerOptions& options) {
  const std::string port = std::to_string(options.port);
  std::string_view host = target.authority;
  if (host.empty()) {
    if (request.count(http::field::host) != 1) return false;
    host = request[http::field::host];
  }
  if (!iequals(host, "127.0.0.1:" + port) && !iequals(host, "localhost:" + port)) return false;
  if (request.count(http::field::origin) > 0) {
    if (request.count(http::field::origin) > 1) return false;
    std::string_view origin = request[http::field::origin];
    if (!iequals(origin, "http://127.0.0.1:" + port) && !iequals(origin, "http://localhost:" + port))
      return false;
  }
  if (isApiPath(target.path)) {
    for (const auto& field : request) {
      if (!iequals(field.name_string(), "Sec-Fetch-Site")) continue;
      std::string_view site = field.value();
      if (!iequals(site, "same-origin") && !iequals(site, "none")) return false;
    }
  }
  return true;
}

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

// "Tue, 15 Dec 2026 07:10:48 GMT", without the C library's non-reentrant time functions.
std::string httpDate() {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  long long days = secs / 86400, rem = secs % 86400;
  const char* weekday = kDays[days % 7];
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  long long z = days + 719468, era = z / 146097, doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02lld %s %04lld %02lld:%02lld:%02lld GMT", weekday, day,
                kMonths[month - 1], year, rem / 3600, rem / 60 % 60, rem % 60);
  return text;
}

using Parser = http::request_parser<http::buffer_body>;

class Connection final : public BodyReader {
 public:
  Connection(std::unique_ptr<asio::io_context> context, tcp::socket socket, ServerOptions options)
      : context_(std::move(context)), stream_(std::move(socket)), options_(options) {}

  void run();

  bool readUpTo(std::size_t limit, std::string& out, std::string& error) override;

 private:
  void serveRequests();
  bool readHeader(Parser& parser, error_code& ec);
  bool sendContinue();
  // Reads and drops what is left of the body, at most `limit` bytes; true when it ended.
  bool drain(std::size_t limit);
  bool writeReply(Reply& reply, unsigned version, bool keepAlive, bool headOnly);
  void refuse(http::status status, std::string_view message);
  // Ends the connection after its last answer; `unreadInput` when the client may still send.
  void closeAfterReply(bool unreadInput);

  std::unique_ptr<asio::io_context> context_;
  beast::tcp_stream stream_;
  ServerOptions options_;
  beast::flat_buffer buffer_;
  Parser* parser_ = nullptr;
  bool expectContinue_ = false;
};

bool Connection::readHeader(Parser& parser, error_code& ec) {
  // The time-out covers the header read only; the stream's timer is off again for the body.
  stream_.expires_after(options_.readHeaderTimeout);
  http::async_read_header(stream_, buffer_, parser, [&ec](error_code e, std::size_t) { ec = e; });
  context_->restart();
  try {
    context_->run();
  } catch (const std::length_error&) {
    // One header field longer than the parser's field storage holds (64 KiB).
    ec = http::error::header_limit;
  }
  stream_.expires_never();
  // The body's storage is given later, by the reader of the body.
  if (ec == http::error::need_buffer && parser.is_header_done()) ec = {};
  return !ec;
}

void Connection::run() {
  // Nothing may leave a connection's thread: a failure ends this connection only.
  try {
    serveRequests();
  } catch (const std::exception&) {
  }
}

void Connection::serveRequests() {
  error_code ignored;
  stream_.socket().set_option(tcp::no_delay(true), ignored);
  // Beast reads at most the buffer's free room per call: with the few hundred bytes a header
  // leaves, a 25 MiB body would take tens of thousands of small reads.
  buffer_.reserve(65536);
  for (;;) {
    Parser parser;
    parser.header_limit(kMaxHeaderBytes);
    // No limit of the parser's own: the body's reader decides how much it takes. (Boost 1.74
    // compares a length with an unset limit wrongly, so the largest value stands for none.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    if (!readHeader(parser, ec)) {
      if (ec == http::error::header_limit)
        refuse(http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
      else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message)
        refuse(http::status::bad_request, "400 Bad Request");
      else
        return;
      closeAfterReply(true);
      return;
    }
    auto& request = parser.get();
    // HTTP/1.x from 1.2 up is answered as 1.1; the parser refuses every other major version.
    unsigned version = std::min(request.version(), 11u);
    parser_ = &parser;
    expectContinue_ = version == 11 && iequals(request[http::field::expect], "100-continue");

    Reply reply;
    route(reply, request.base(), request.target(), *this, options_);

    bool keepAlive = request.keep_alive();
    bool bodyLeft = !parser.is_done() && !drain(kMaxDrainBytes);
    if (bodyLeft) keepAlive = false;
    bool headOnly = request.method_string() == "HEAD";
    parser_ = nullptr;
    if (!writeReply(reply, version, keepAlive, headOnly)) return;
    if (!keepAlive) {
      closeAfterReply(bodyLeft);
      return;
    }
  }
}

bool Connection::sendContinue() {
  if (!expectContinue_) return true;
  expectContinue_ = false;
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  error_code ec;
  asio::write(stream_.socket(), asio::buffer(kContinue.data(), kContinue.size()), ec);
  return !ec;
}

bool Connection::readUpTo(std::size_t limit, std::string& out, std::string& error) {
  out.clear();
  Parser& parser = *parser_;
  if (parser.is_done()) return true;
  if (!sendContinue()) {
    error = "write of 100 Continue failed";
    return false;
  }
  if (auto length = parser.content_length())
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, limit)));
  while (!parser.is_done() && out.size() < limit) {
    std::size_t used = out.size();
    std::size_t room = std::min(limit - used, std::max<std::size_t>(out.capacity() - used, 65536));
    out.resize(used + room);
    auto& body = parser.get().body();
    body.data = out.data() + used;
    body.size = room;
    error_code ec;
    http::read(stream_, buffer_, parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    out.resize(used + room - body.size);
    if (ec) {
      error = ec.message();
      return false;
    }
  }
  return true;
}

bool Connection::drain(std::size_t limit) {
  Parser& parser = *parser_;
  if (expectContinue_) return false;  // the client waits for a go-ahead it will not get
  char scratch[16384];
  std::size_t dropped = 0;
  while (!parser.is_done() && dropped <= limit) {
    auto& body = parser.get().body();
    body.data = scratch;
    body.size = sizeof scratch;
    error_code ec;
    http::read(stream_, buffer_, parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return false;
    dropped += sizeof scratch - body.size;
  }
  return parser.is_done();
}

bool Connection::writeReply(Reply& reply, unsigned version, bool keepAlive, bool headOnly) {
  std::string_view bytes = reply.body();
  http::response<http::span_body<const char>> response{http::response_header<>(std::move(reply.headers))};
  response.result(reply.status);
  response.version(version);
  response.set(http::field::date, httpDate());
  response.body() = beast::span<const char>(bytes.data(), bytes.size());
  response.content_length(bytes.size());
  response.keep_alive(keepAlive);
  error_code ec;
  http::response_serializer<http::span_body<const char>> serializer(response);
  if (headOnly)
    http::write_header(stream_, serializer, ec);
  else
    http::write(stream_, serializer, ec);
  return !ec;
}

// The answer to a request that could not be parsed; the connection ends after it.
void Connection::refuse(http::status status, std::string_view message) {
  std::string head = "HTTP/1.1 " + std::to_string(static_cast<unsigned>(status)) + " " +
                     std::string(http::obsolete_reason(status)) +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  head += message;
  error_code ec;
  asio::write(stream_.socket(), asio::buffer(head), ec);
}

void Connection::closeAfterReply(bool unreadInput) {
  error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (!unreadInput || ec) return;
  // Closing a socket with unread input resets the connection, and the reset can destroy the
  // answer before the client reads it (a client still sending an over-long body sees a broken
  // pipe instead of the 400). So what still comes is read and dropped for a short while.
  std::vector<char> scratch(65536);
  std::function<void(error_code, std::size_t)> next = [&](error_code e, std::size_t) {
    if (!e) stream_.async_read_some(asio::buffer(scratch), next);
  };
  stream_.expires_after(kLingerTime);
  stream_.async_read_some(asio::buffer(scratch), next);
  context_->restart();
  context_->run();
}

}  // namespace

std::string cleanPath(std::string_view path) {
  std::string rooted = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
  std::vector<std::string_view> segments;
  std::string_view rest(rooted);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string clean;
  for (auto segment : segments) {
    clean += '/';
    clean += segment;
  }
  if (clean.empty()) clean = "/";
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

void route(Reply& reply, const RequestHead& request, std::string_view rawTarget, BodyReader& body,
           const ServerOptions& options) {
  auto target = parseTarget(rawTarget);
  if (!target) {
    errorReply(reply, http::status::bad_request, "bad request");
    return;
  }
  if (!allowed(request, *target, options)) {
    errorReply(reply, http::status::forbidden, "forbidden");
    return;
  }
  std::string clean = cleanPath(target->rawPath);
  if (clean != target->rawPath) {
    if (!target->query.empty()) {
      clean += '?';
      clean += target->query;
    }
    redirect(reply, request, std::move(clean));
    return;
  }
  const std::string& path = target->path;
  if (path == "/api/state") {
    shopState(reply, request, body);
  } else if (path == "/api/changes") {
    shopChanges(reply, request, target->query, body);
  } else if (path == "/api/pictures" || path.rfind("/api/pictures/", 0) == 0) {
    shopPictures(reply, request, path, body);
  } else if (path == "/api/storage") {
    shopStorage(reply, request);
  } else if (path == "/api/account") {
    jsonFile(reply, request, body, "account.json");
  } else if (path == "/api/heartbeat") {
    heartbeat(reply);
  } else {
    serveAsset(reply, path);
  }
}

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

void serve(tcp::acceptor& listener, ServerOptions options) {
  for (;;) {
    auto context = std::make_unique<asio::io_context>(1);
    error_code ec;
    tcp::socket socket = listener.accept(*context, ec);
    if (ec) {
      if (ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted || !listener.is_open())
        return;
      // Out of descriptors or memory, or a connection reset while queued: try again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    try {
      std::thread([context = std::move(context), socket = std::move(socket), options]() mutable {
        Connection(std::move(context), std::move(socket), options).run();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this connection is dropped (its socket closes), serving goes on.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace gs
