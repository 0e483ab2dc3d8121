// The peer-user check of the platform layer on a real loopback connection within this process
// (Linux, and Windows under wine): this process's own client is of the same user; an end that
// the TCP table does not hold is never taken for one.
#include "platform/platform.hpp"
#include "http/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>

namespace {

TEST(PeerIsSameUser, OwnConnectionYesUnknownConnectionNo) {
  gs::asio::io_context context;
  gs::tcp::acceptor listener(context);
  ASSERT_TRUE(gs::listenExclusive(listener, 0));
  gs::tcp::socket client(context);
  client.connect(listener.local_endpoint());
  gs::tcp::socket accepted = listener.accept();
  const auto local = accepted.local_endpoint(), peer = accepted.remote_endpoint();
  const std::uint32_t loopback = local.address().to_v4().to_uint();
  EXPECT_TRUE(gs::platform::peerIsSameUser(loopback, local.port(), peer.address().to_v4().to_uint(), peer.port()));
  // Ends that no connection has name no client.
  EXPECT_FALSE(gs::platform::peerIsSameUser(loopback, local.port(), loopback, static_cast<std::uint16_t>(peer.port() + 1)));
  EXPECT_FALSE(gs::platform::peerIsSameUser(loopback, 1, loopback, peer.port()));
}

}  // namespace
