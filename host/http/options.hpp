// What a server is asked to enforce: its port, the deadline of every phase of a request, the
// connection cap, its threads, and whether other users' programs are refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gs {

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

}  // namespace gs
