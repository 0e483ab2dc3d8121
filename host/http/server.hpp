// The local HTTP interface: the exclusive listener, and the server that runs every connection
// on one event loop (a small fixed pool of network threads) and every handler call on a small
// worker pool. Before any handler runs, the server enforces the request guard (Host, Origin,
// Sec-Fetch-Site), the peer-user check, the clean-path redirect, the body limit, the transfer
// coding rule and a deadline on every phase of a request.
// The rooms behind it: core.* (accept, peer user, the cap), session.* and session_body.cpp (one
// connection's state machine), guard.* (the decision on a request head), reply_parts.*.
#pragma once

#include "http.hpp"
#include "http/options.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Opens `listener` on 127.0.0.1:`port` (0: any free port) with an exclusive bind and starts
// listening. False on any failure: for the product port that means another instance serves.
bool listenExclusive(tcp::acceptor& listener, std::uint16_t port);

// Whether the program listening on 127.0.0.1:`port` runs as this process's user: a connection
// to it, looked up by the peer-user check. False when nothing answers or it cannot be told.
bool listenerIsSameUser(std::uint16_t port);

// Serves every connection accepted on `listener` (listening already) with the route table
// `table`, on options.networkThreads threads of its own running the listener's io_context, from
// construction until stop(). No failure of accept or of a connection ends it.
class Server {
 public:
  Server(tcp::acceptor& listener, ServerOptions options, std::vector<Route> table);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // stop()
  ~Server();

  // Closes the listener and every connection, lets the handler calls in hand return, and joins
  // the server's threads; the io_context is then out of work. Safe to call more than once.
  void stop();
  // Blocks until the server has stopped.
  void wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A Server on `listener` that never stops: returns only if serving ends.
void serve(tcp::acceptor& listener, ServerOptions options, std::vector<Route> table);

}  // namespace gs
