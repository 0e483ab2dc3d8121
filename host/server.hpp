// The local HTTP interface: the exclusive listener, and the server that runs every connection
// on one event loop (a small fixed pool of network threads) and every handler call on a small
// worker pool. Before any handler runs, the server enforces the request guard (Host, Origin,
// Sec-Fetch-Site), the peer-user check, the clean-path redirect, the body limit, the transfer
// coding rule and a deadline on every phase of a request.
#pragma once

#include "http.hpp"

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

inline constexpr std::uint16_t kPort = 17873;
inline constexpr std::string_view kAppAddress = "http://127.0.0.1:17873/";

struct ServerOptions {
  // The port that Host and Origin must name: the listener's own port.
  std::uint16_t port = kPort;
  // A request header must be complete within this time of the server starting to read it
  // (an idle keep-alive connection included), or the connection is closed.
  std::chrono::milliseconds readHeaderTimeout{5000};
  // A body must arrive within `bodyTime` plus one second for every `minBodyRate` bytes received
  // so far; a reply must be taken within `writeTime` plus one second per `minWriteRate` bytes.
  // A 25 MiB body may thus take 35 s: loopback moves it in well under one.
  std::chrono::milliseconds bodyTime{10000};
  std::uint64_t minBodyRate = 1 << 20;
  std::chrono::milliseconds writeTime{10000};
  std::uint64_t minWriteRate = 1 << 20;
  // How long a connection closed with input left unread keeps reading and dropping it, so that
  // the client reads its answer instead of a reset.
  std::chrono::milliseconds lingerTime{1000};
  // Open connections at most; at the cap the connection idle the longest is closed for a new
  // one. 0: from the descriptor limit (two descriptors per connection, some kept in reserve).
  std::size_t maxConnections = 0;
  unsigned networkThreads = 2;
  unsigned workerThreads = 4;
  // Whether a request from a program of another user account is refused (403).
  bool checkPeerUser = true;
};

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
