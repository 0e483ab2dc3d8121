// The local HTTP interface: the exclusive listener, the request guard, the clean-path
// redirect, the route table and the connections (a thread each, keep-alive, HTTP/1.0 and 1.1).
#pragma once

#include "http.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace gs {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr std::uint16_t kPort = 17873;
inline constexpr std::string_view kAppAddress = "http://127.0.0.1:17873/";

struct ServerOptions {
  // The port that Host and Origin must name: the listener's own port.
  std::uint16_t port = kPort;
  // A client must send a complete request header within this time of the server starting to
  // read it, or loses the connection. It is the only time-out: no read, write or idle limit.
  std::chrono::milliseconds readHeaderTimeout{5000};
};

// Opens `listener` on 127.0.0.1:`port` (0: any free port) with an exclusive bind and starts
// listening. False on any failure: for the product port that means another instance serves.
bool listenExclusive(tcp::acceptor& listener, std::uint16_t port);

// Serves every connection accepted on `listener` on a thread of its own. Returns only when
// accepting fails for good (the listener closed).
void serve(tcp::acceptor& listener, ServerOptions options);

// One request, past the connection layer: the request guard, the clean-path redirect and the
// route table. `target` is the request target as sent.
void route(Reply& reply, const RequestHead& request, std::string_view target, BodyReader& body,
           const ServerOptions& options);

// The path in clean form: rooted, no empty, "." or ".." segment; a trailing slash is kept.
std::string cleanPath(std::string_view path);

}  // namespace gs
