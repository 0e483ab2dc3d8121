// The fixture of the tests of the server in this process: a server of its own on an ephemeral
// port (stopped and joined after each test), a data directory under the test's own folder.
#pragma once

#include "routes.hpp"
#include "http/server.hpp"

#include "test_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gs::test {

inline constexpr auto kTimeout = std::chrono::milliseconds(300);

// The data directory under a test's own folder, created on every call as the host's is.
inline gs::DataDirectory dataDirUnder(const std::string& base) {
  return [base] { return gs::platform::dataDirUnder(base); };
}

// A server of its own on an ephemeral port, serving once constructed; the destructor stops it
// and joins its threads.
class TestServer {
 public:
  TestServer(gs::ServerOptions options, std::vector<gs::Route> table) : listener_(context_) {
    if (!gs::listenExclusive(listener_, 0)) throw std::runtime_error("no ephemeral port to listen on");
    options.port = port_ = listener_.local_endpoint().port();
    server_.emplace(listener_, options, std::move(table));
  }
  ~TestServer() { server_.reset(); }
  std::uint16_t port() const { return port_; }

 private:
  gs::asio::io_context context_;
  gs::tcp::acceptor listener_;
  std::optional<gs::Server> server_;
  std::uint16_t port_ = 0;
};

inline gs::ServerOptions testOptions() {
  gs::ServerOptions options;
  options.readHeaderTimeout = kTimeout;
  // A client of these tests sends its whole body before it reads the answer, however early
  // that answer comes: the server reads and drops the rest until the client closes.
  options.lingerTime = std::chrono::minutes(5);
  return options;
}

// Each test gets a server and a data directory of its own.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.emplace(testOptions(), gs::routes(dataDirUnder(tmp.path())));
    port = server->port();
    dir = tmp.path() + "/RavikSoft/GarmentsShop";
    state = dir + "/state.json";
    database = dir + "/shop.db";
  }
  void TearDown() override { server.reset(); }
  http::response<http::string_body> get(const std::string& target, const Headers& headers = {}) {
    return fetch(port, "GET", target, "", headers);
  }
  http::response<http::string_body> post(const std::string& target, const std::string& body,
                                          const Headers& headers = {}) {
    return fetch(port, "POST", target, body, headers);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  TempDir tmp;
  std::optional<TestServer> server;
  std::uint16_t port = 0;
  std::string dir, state, database;
};

inline void expectError(const http::response<http::string_body>& res, unsigned status, const std::string& message) {
  EXPECT_EQ(res.result_int(), status);
  EXPECT_EQ(res.body(), message + "\n");
  EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
}

}  // namespace gs::test
