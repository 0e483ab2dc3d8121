// The connection core: what all connections share. It accepts connections, looks up the peer's
// user as each is accepted, holds the connection cap and closes connections for new ones at the
// cap (another user's first, then our idle ones), and keeps the worker pool and the lane of one
// thread for heavy body sinks.
#pragma once

#include "http.hpp"
#include "http/options.hpp"
#include "http/workers.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <functional>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace gs::serving {

using boost::system::error_code;
using tcp = asio::ip::tcp;

// Connections that may hold large body pieces at once (two pieces each).
inline constexpr int kLargePieceGrants = 4;

class Core;

// A connection as the core sees it: its places in the core's lists (guarded by the core's lock)
// and the two ways the core ends it, each called on the connection's own strand.
class Tracked : public std::enable_shared_from_this<Tracked> {
 public:
  Tracked(Core& core, bool ours) : core_(core), ours_(ours) {}
  virtual ~Tracked() = default;
  // Closes the connection if it is still idle; a connection busy with a request goes on (and
  // tells the core so: `stays`).
  virtual void closeIfIdle() = 0;
  // Closes the connection now.
  virtual void close() = 0;
  // Runs `job` on the connection's strand.
  virtual void onStrand(std::function<void()> job) = 0;

 protected:
  Core& core_;
  // Whether the peer runs as our user (or no check is asked for): only then is a request served.
  const bool ours_;

 private:
  friend class Core;
  bool listed_ = false;
  std::list<Tracked*>::iterator idlePos_, allPos_;
  bool foreignListed_ = false;
  std::list<Tracked*>::iterator foreignPos_;
  // Set once the connection has been asked to close for a new one.
  bool closing_ = false;
};

// Makes the connection for an accepted socket whose peer's user is known, tells the core it is
// open (`opened`) and starts it.
using OpenConnection = std::function<void(Core& core, tcp::socket socket, bool ours)>;

// What all connections share: the options, the route table, the workers, the lane for heavy
// bodies, and the count and age order of the open connections.
class Core {
 public:
  Core(asio::io_context& context, tcp::acceptor& listener, ServerOptions options, std::vector<Route> table,
       OpenConnection open);

  // The workers end before anything they may still touch.
  ~Core() {
    workers_.stop();
    heavyLane_.stop();
  }

  void accept();

  const ServerOptions& options() const { return options_; }
  const std::vector<Route>& table() const { return table_; }
  WorkerPool& workers() { return workers_; }
  // Heavy body sinks finish here, one at a time.
  WorkerPool& heavyLane() { return heavyLane_; }

  // The lists of connections that may be closed for a new one, oldest first: those of another
  // user, then those of ours waiting for (the rest of) a request header.
  void markIdle(Tracked& s);
  void markBusy(Tracked& s);
  void opened(Tracked& s);
  void closed(Tracked& s);
  // A connection asked to close went on with a request instead.
  void stays(Tracked& s);
  // Closes the listener and every connection: the server ends once the calls in hand finish.
  void shutDown();

  // A request that moved much memory has begun or ended; when the last such ends, freed memory
  // goes back to the system.
  void largeBegins() { ++large_; }
  // Whether a connection may take large pieces for its body; give them back once.
  bool takeLargePieces() {
    int held = largePieces_.load();
    while (held < kLargePieceGrants)
      if (largePieces_.compare_exchange_weak(held, held + 1)) return true;
    return false;
  }
  void giveLargePieces() { --largePieces_; }
  void largeEnds();

 private:
  // Looks up the peer's user at once: a lookup of one socket by its ends costs a few system
  // calls, so the accept loop itself is the check's bounded queue (the kernel's backlog, in the
  // order the connections came), and a connection is never counted before its user is known.
  void admit(tcp::socket socket);
  // Asks another user's oldest connection, else the one of ours idle the longest, to close;
  // false when there is none.
  bool closeOldestIdleLocked();
  bool closeOldestLocked(std::list<Tracked*>& list, bool Tracked::*listed);
  // Runs `job` on the connection's strand, holding the only reference this thread had.
  template <class F>
  static void handOver(std::shared_ptr<Tracked> alive, F job);

  asio::io_context& context_;
  tcp::acceptor& listener_;
  ServerOptions options_;
  std::vector<Route> table_;
  OpenConnection openConnection_;
  WorkerPool workers_;
  WorkerPool heavyLane_;
  asio::steady_timer retry_;
  std::size_t cap_ = 0;

  std::mutex lock_;
  std::size_t open_ = 0;
  // Of those, the connections asked to close that have not ended yet.
  std::size_t leaving_ = 0;
  std::list<Tracked*> idle_;
  std::list<Tracked*> foreign_;
  std::list<Tracked*> all_;
  bool stopped_ = false;
  std::atomic<int> large_{0};
  std::atomic<int> largePieces_{0};

};

}  // namespace gs::serving
