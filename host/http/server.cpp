/*
 * Opens the loopback listener, tells whether another listener runs as our user, and runs a Server.
 * Its State holds the listener's io_context, the Core that opens each connection through
 * Session::open, and the network threads running that context. The constructor starts accepting
 * before any thread exists, stop posts the core's shutDown to the event loop once, and wait joins
 * the threads, which return when the loop runs out of work.
 */
#include "http/server.hpp"

#include "http/core.hpp"
#include "http/session.hpp"
#include "platform/platform.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

namespace gs {
namespace {

using boost::system::error_code;

// run returns when the context has no work left; an exception leaves run, so the loop enters it
// again.
void runContext(asio::io_context& context) {
  // Nothing a handler throws may end a network thread or the process.
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
    }
  }
}

}  // namespace

bool listenExclusive(tcp::acceptor& listener, std::uint16_t port) {
  error_code ec;
  listener.open(tcp::v4(), ec);
  if (ec) return false;
  std::error_code optionError;
  // The exclusive-use option is set before bind, so it applies to this bind.
  platform::prepareExclusiveListener(static_cast<platform::NativeSocket>(listener.native_handle()), optionError);
  if (optionError) return false;
  listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return false;
  listener.listen(asio::socket_base::max_listen_connections, ec);
  return !ec;
}


// The blocking connect needs no run of the context; the lookup names the connection by our own end
// and the listener's end.
bool listenerIsSameUser(std::uint16_t port) {
  asio::io_context context;
  tcp::socket socket(context);
  error_code ec;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return false;
  const auto local = socket.local_endpoint(ec);
  if (ec || !local.address().is_v4()) return false;
  // The socket at the other end of this connection belongs to the listener's owner.
  return platform::peerIsSameUser(local.address().to_v4().to_uint(), local.port(),
                                  asio::ip::address_v4::loopback().to_uint(), port);
}

void serve(tcp::acceptor& listener, ServerOptions options, std::vector<Route> table) {
  Server server(listener, options, std::move(table));
  server.wait();
}

struct Server::State {
  // The context is the one the listener was made on, and the core opens each accepted socket
  // through Session::open.
  State(tcp::acceptor& listener, ServerOptions options, std::vector<Route> table)
      : context(static_cast<asio::io_context&>(listener.get_executor().context())),
        core(context, listener, options, std::move(table), serving::Session::open) {}
  asio::io_context& context;
  serving::Core core;
  std::vector<std::thread> threads;
  std::once_flag stopping;
};

Server::Server(tcp::acceptor& listener, ServerOptions options, std::vector<Route> table)
    : state_(std::make_unique<State>(listener, options, std::move(table))) {
  state_->core.accept();
  // At least one network thread runs even when none is asked for; a failure to start a later
  // thread is tolerated, while a failure on the first is rethrown.
  for (unsigned i = 0; i < std::max(options.networkThreads, 1u); ++i) {
    try {
      // The lambda holds a reference into State, which stays at one heap address for the Server's
      // life.
      state_->threads.emplace_back([&context = state_->context] { runContext(context); });
    } catch (const std::system_error&) {
      if (state_->threads.empty()) throw;
      break;  // fewer network threads than asked for, but serving
    }
  }
}

Server::~Server() { stop(); }

void Server::stop() {
  // call_once lets repeated stops post shutDown only once, and posting runs it on a network
  // thread, inside the event loop.
  std::call_once(state_->stopping, [this] {
    asio::post(state_->context, [this] { state_->core.shutDown(); });
  });
  wait();
}

void Server::wait() {
  // The loop runs until the last connection has ended and the last handler call has returned.
  for (auto& t : state_->threads)
    if (t.joinable()) t.join();
}

}  // namespace gs
