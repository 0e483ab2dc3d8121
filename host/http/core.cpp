#include "http/core.hpp"

#include "platform/platform.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>

namespace gs::serving {
namespace {

// The most connections the server keeps open, whatever the descriptor limit.
constexpr std::size_t kConnectionCeiling = 4096;
// Descriptors kept for everything but connections (files, the listener, started programs).
constexpr std::size_t kReservedDescriptors = 64;

}  // namespace

Core::Core(asio::io_context& context, tcp::acceptor& listener, ServerOptions options, std::vector<Route> table,
           OpenConnection open)
    : context_(context), listener_(listener), options_(options), table_(std::move(table)), openConnection_(std::move(open)),
      workers_(options.workerThreads), heavyLane_(1), retry_(context) {
  cap_ = options.maxConnections;
  if (cap_ == 0) {
    const std::size_t limit = platform::raiseDescriptorLimit();
    cap_ = limit == 0 ? kConnectionCeiling
                      : std::clamp<std::size_t>(limit > kReservedDescriptors ? (limit - kReservedDescriptors) / 2 : 0,
                                                8, kConnectionCeiling);
  }
}

void Core::largeEnds() {
  if (--large_ == 0) workers_.post([] { platform::releaseFreeMemory(); });
}

void Core::accept() {
  listener_.async_accept(asio::make_strand(context_), [this](error_code ec, tcp::socket socket) {
    if (!ec) {
      admit(std::move(socket));
      accept();
      return;
    }
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || !listener_.is_open()) return;
    if (ec == asio::error::connection_aborted) {
      accept();
      return;
    }
    // Out of descriptors or memory: make room and try again shortly, so the loop neither ends
    // nor spins on a connection it cannot take.
    {
      std::lock_guard<std::mutex> hold(lock_);
      closeOldestIdleLocked();
    }
    retry_.expires_after(std::chrono::milliseconds(50));
    retry_.async_wait([this](error_code) { accept(); });
  });
}

void Core::admit(tcp::socket socket) {
  // Only the user who started the host may use it; the answer holds for the whole connection.
  bool ours = true;
  if (options_.checkPeerUser) {
    error_code ec;
    const auto local = socket.local_endpoint(ec);
    const auto peer = socket.remote_endpoint(ec);
    ours = false;  // no IPv4 peer to look up: never allowed
    if (!ec && local.address().is_v4() && peer.address().is_v4()) {
      try {
        ours = platform::peerIsSameUser(local.address().to_v4().to_uint(), local.port(),
                                        peer.address().to_v4().to_uint(), peer.port());
      } catch (...) {
      }
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Connections asked to close keep their count until they end, but not their place: a burst
    // of new connections closes one old connection for each, never all the idle ones of ours.
    // Twice the cap stays within the descriptors the cap was worked out from.
    if (stopped_ || open_ >= 2 * cap_ || (open_ - leaving_ >= cap_ && !closeOldestIdleLocked())) {
      // Every connection is busy with a request: the new one is not taken.
      error_code ignored;
      socket.close(ignored);
      return;
    }
    ++open_;
  }
  openConnection_(*this, std::move(socket), ours);
}

bool Core::closeOldestIdleLocked() {
  return closeOldestLocked(foreign_, &Tracked::foreignListed_) || closeOldestLocked(idle_, &Tracked::listed_);
}

template <class F>
void Core::handOver(std::shared_ptr<Tracked> alive, F job) {
  // The reference moves into the posted call: the last one must never drop here, under the lock
  // that the connection's destructor takes (it would wait for itself, and the server with it).
  Tracked& connection = *alive;
  connection.onStrand([alive = std::move(alive), job]() mutable {
    job(*alive);
    alive.reset();
  });
}

bool Core::closeOldestLocked(std::list<Tracked*>& list, bool Tracked::*listed) {
  while (!list.empty()) {
    Tracked* oldest = list.front();
    list.pop_front();
    oldest->*listed = false;
    // A connection whose last reference is gone waits in its destructor for this lock.
    if (auto alive = oldest->weak_from_this().lock()) {
      alive->closing_ = true;
      ++leaving_;
      handOver(std::move(alive), [](Tracked& s) { s.closeIfIdle(); });
      return true;
    }
  }
  return false;
}

void Core::markIdle(Tracked& s) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!s.ours_) return;  // in the list of another user's connections already
  if (s.listed_) idle_.erase(s.idlePos_);
  s.idlePos_ = idle_.insert(idle_.end(), &s);
  s.listed_ = true;
}

void Core::markBusy(Tracked& s) {
  std::lock_guard<std::mutex> hold(lock_);
  if (s.listed_) idle_.erase(s.idlePos_);
  s.listed_ = false;
}

void Core::opened(Tracked& s) {
  std::lock_guard<std::mutex> hold(lock_);
  s.allPos_ = all_.insert(all_.end(), &s);
  if (!s.ours_) {
    s.foreignPos_ = foreign_.insert(foreign_.end(), &s);
    s.foreignListed_ = true;
  }
}

void Core::closed(Tracked& s) {
  std::lock_guard<std::mutex> hold(lock_);
  if (s.listed_) idle_.erase(s.idlePos_);
  s.listed_ = false;
  all_.erase(s.allPos_);
  if (s.foreignListed_) foreign_.erase(s.foreignPos_);
  s.foreignListed_ = false;
  if (s.closing_) --leaving_;
  --open_;
}

void Core::stays(Tracked& s) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!s.closing_) return;
  s.closing_ = false;
  --leaving_;
}

void Core::shutDown() {
  error_code ignored;
  listener_.close(ignored);
  retry_.cancel();
  std::lock_guard<std::mutex> hold(lock_);
  stopped_ = true;
  for (Tracked* s : all_) {
    // A connection whose last reference is gone waits in its destructor for this lock.
    if (auto alive = s->weak_from_this().lock()) handOver(std::move(alive), [](Tracked& s) { s.close(); });
  }
}

}  // namespace gs::serving
