// The start-up sequence of the desktop host.
#include "install/install.hpp"
#include "platform/platform.hpp"
#include "routes.hpp"
#include "http/server.hpp"
#include "shop/shop_api.hpp"

#include <string>

namespace {

void openApp() { gs::platform::openAppWindow(std::string(gs::kAppAddress)); }

}  // namespace

int main() {
  gs::platform::giveLargeBlocksBack();
  if (gs::installIfNeeded()) return 0;

  gs::asio::io_context context;
  gs::tcp::acceptor listener(context);
  // The bind is the single-instance test. When it fails and the listener runs as this user,
  // our own instance serves this port, so this start only opens a window onto it. A listener
  // of another user gets no window: it would receive the shop's pages and what they keep.
  if (!gs::listenExclusive(listener, gs::kPort)) {
    if (gs::listenerIsSameUser(gs::kPort)) {
      openApp();
      return 0;
    }
    gs::platform::tellUser("Ravik Garments Shop",
                           "অন্য একটি প্রোগ্রাম পোর্ট ১৭৮৭৩ দখল করে রেখেছে, তাই দোকান খোলা গেল না। "
                           "সেই প্রোগ্রামটি বন্ধ করে আবার চালু করুন।");
    return 1;
  }

  // The shop opens before serving: the data folder made private, what an earlier run left
  // half-done cleared, and on a first start the state.json of earlier versions taken in. A
  // failure to open the store is answered by each request that needs it.
  gs::openShop(gs::platform::dataDir());

  // The listener is bound and listening, so the window's first request waits in its backlog
  // until the server takes it: the window opens at once.
  gs::Server server(listener, gs::ServerOptions{}, gs::routes());
  openApp();
  // No stop of its own: the host lives until the user or the system ends the process.
  server.wait();
  return 0;
}
