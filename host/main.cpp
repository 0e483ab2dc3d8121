// The start-up sequence of the desktop host.
#include "install/install.hpp"
#include "platform/platform.hpp"
#include "routes.hpp"
#include "server.hpp"
#include "shop_api.hpp"

#include <chrono>
#include <string>
#include <thread>

namespace {

void openApp() { gs::platform::openAppWindow(std::string(gs::kAppAddress)); }

}  // namespace

int main() {
  if (gs::installIfNeeded()) return 0;

  gs::asio::io_context context;
  gs::tcp::acceptor listener(context);
  // The bind is the single-instance test: when it fails, another instance serves this port,
  // so this start only opens a window onto it.
  if (!gs::listenExclusive(listener, gs::kPort)) {
    openApp();
    return 0;
  }

  // The shop store opens before serving: a first start takes in the state.json of earlier
  // versions here. A failure is answered by each request that needs the store.
  std::string storeError;
  gs::shopStore(gs::platform::dataDir(), storeError);

  std::thread([&listener] { gs::serve(listener, gs::ServerOptions{}, gs::routes()); }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  openApp();
  // No stop of its own: the host lives until the user or the system ends the process.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
