// The worker pool of the server: handler, sink and producer calls run here, off the network
// threads, because they may block (disk, database).
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <functional>

namespace gs::serving {

namespace asio = boost::asio;

// Runs jobs on a few threads of its own, in the order posted. A job may block; nothing it
// throws escapes. `stop` runs the jobs posted so far, then ends the threads.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned count) : pool_(std::max(count, 1u)) {}
  ~WorkerPool() { stop(); }
  void stop() { pool_.join(); }
  void post(std::function<void()> job) {
    asio::post(pool_, [job = std::move(job)] {
      try {
        job();
      } catch (...) {
      }
    });
  }

 private:
  asio::thread_pool pool_;
};

}  // namespace gs::serving
