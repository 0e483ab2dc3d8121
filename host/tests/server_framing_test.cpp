// The server in this process: the connection layer's framing: request bodies (lengths, chunks,
// limits, Expect), methods, keep-alive and versions, malformed requests.
#include "assets.hpp"
#include "documents.hpp"
#include "routes.hpp"
#include "http/server.hpp"
#include "sha256.hpp"

#include "server_fixture.hpp"
#include "test_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using gs::test::Client;
using gs::test::dataDirUnder;
using gs::test::expectError;
using gs::test::fetch;
using gs::test::Headers;
using gs::test::kTimeout;
using gs::test::ServerTest;
using gs::test::TempDir;
using gs::test::TestServer;
using gs::test::testOptions;
namespace http = gs::test::http;

TEST_F(ServerTest, PostBodies) {
  struct Case {
    std::string body;
    bool stored;
  };
  const Case cases[] = {
      {"null", true},
      {"42", true},
      {"{\"a\":[1,2]} \n", true},  // stored with its white space
      {"", false},
      {"{\"a\":", false},
      {"{} {}", false},
      {std::string(10001, '[') + std::string(10001, ']'), false},
      {"\"\xFF\"", true},  // bytes are not tested as UTF-8
  };
  post("/api/state", "\"before\"");
  std::string current = "\"before\"";
  for (const auto& c : cases) {
    auto res = post("/api/state", c.body);
    if (c.stored) {
      EXPECT_EQ(res.result_int(), 200) << c.body;
      current = c.body;
    } else {
      expectError(res, 400, "invalid json");
    }
    auto back = get("/api/state");
    EXPECT_EQ(back.body(), current);
    EXPECT_EQ(back[http::field::content_type], "application/json; charset=utf-8");
  }
}

TEST_F(ServerTest, BodySizeLimit) {
  // An object of exactly 26214400 bytes is stored.
  std::string exact = "{\"a\":\"" + std::string(gs::kMaxDocumentBytes - 8, 'x') + "\"}";
  ASSERT_EQ(exact.size(), gs::kMaxDocumentBytes);
  EXPECT_EQ(post("/api/state", exact).result_int(), 200);
  EXPECT_EQ(get("/api/state").body(), exact);
  // One byte more, or far more, is refused from its announced length. The client sends the
  // whole body before it reads, and still gets the answer.
  std::string over = "{\"a\":\"" + std::string(gs::kMaxDocumentBytes - 7, 'y') + "\"}";
  expectError(post("/api/state", over), 413, "request body too large");
  std::string far = "{\"a\":\"" + std::string(gs::kMaxDocumentBytes + (16 << 20), 'z') + "\"}";
  for (int i = 0; i < 3; ++i) expectError(post("/api/state", far), 413, "request body too large");
  EXPECT_EQ(get("/api/state").body(), exact);
  // The server goes on serving, on a connection of its own.
  EXPECT_EQ(get("/api/heartbeat").result_int(), 200);
}

TEST_F(ServerTest, OverlongBodiesAreRefusedWithoutStoringAPrefix) {
  post("/api/state", "\"before\"");
  const std::string head = "POST /api/state HTTP/1.1\r\nHost: " + host() + "\r\n";
  // A client that asks before sending hears 413, never 100 Continue.
  {
    Client client(port);
    client.sendRaw(head + "Content-Length: 999999999\r\nExpect: 100-continue\r\n\r\n");
    auto res = client.readResponse();
    ASSERT_TRUE(res);
    expectError(*res, 413, "request body too large");
    EXPECT_TRUE(client.closedByServer());
  }
  // A chunked body whose first 26214400 bytes are a valid document, and which goes on.
  const std::string valid = "{\"a\":\"" + std::string(gs::kMaxDocumentBytes - 8, 'x') + "\"}";
  for (const std::string& tail : {std::string("1234567"), std::string(1 << 20, ' ')}) {
    Client client(port);
    client.sendRaw(head + "Transfer-Encoding: chunked\r\n\r\n");
    const std::string whole = valid + tail;
    for (std::size_t at = 0; at < whole.size(); at += 1 << 20) {
      const std::string piece = whole.substr(at, 1 << 20);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      client.sendRaw(size + piece + "\r\n");
    }
    client.sendRaw("0\r\n\r\n");
    auto res = client.readResponse();
    ASSERT_TRUE(res);
    expectError(*res, 413, "request body too large");
    EXPECT_TRUE(client.closedByServer());
  }
  // One chunk announced larger than the limit is refused at its size line.
  {
    Client client(port);
    client.sendRaw(head + "Transfer-Encoding: chunked\r\n\r\n1900001\r\n[");
    auto res = client.readResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 413);
  }
  EXPECT_EQ(get("/api/state").body(), "\"before\"");
}

// Only "chunked" is a transfer coding; any other leaves the end of the body unknown, so the
// request is refused and the connection closed (its body is never read as a next request).
TEST_F(ServerTest, TransferCodingsOtherThanChunkedAre400) {
  const std::string smuggled = "GET /api/heartbeat HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  for (const char* coding : {"gzip", "gzip, chunked", "chunked, gzip", "identity", "chunked, chunked"}) {
    Client client(port);
    client.sendRaw("POST /api/state HTTP/1.1\r\nHost: " + host() + "\r\nTransfer-Encoding: " + coding +
                   "\r\n\r\n" + smuggled);
    auto res = client.readResponse();
    ASSERT_TRUE(res) << coding;
    EXPECT_EQ(res->result_int(), 400) << coding;
    EXPECT_TRUE(client.closedByServer()) << coding;
  }
  EXPECT_FALSE(fs::exists(state));
}

// A chunk-size line is read within a bounded buffer: a huge chunk extension is refused early.
TEST_F(ServerTest, ChunkSizeLineIsLimited) {
  // Built before connecting: the copy must not count against the time for the header.
  const std::string overlong = "POST /api/state HTTP/1.1\r\nHost: " + host() +
                               "\r\nTransfer-Encoding: chunked\r\n\r\n2;x=" + std::string(4 << 20, 'a') +
                               "\r\n[]\r\n0\r\n\r\n";
  Client client(port);
  client.sendRaw(overlong);
  auto res = client.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 400);
  EXPECT_FALSE(fs::exists(state));
  // Extensions of an ordinary size pass.
  Client fine(port);
  fine.sendRaw("POST /api/state HTTP/1.1\r\nHost: " + host() +
               "\r\nTransfer-Encoding: chunked\r\n\r\n2;name=value\r\n[]\r\n0\r\n\r\n");
  EXPECT_EQ(fine.readResponse()->result_int(), 200);
  EXPECT_EQ(get("/api/state").body(), "[]");
}

// No page of this host may be framed by another site.
TEST_F(ServerTest, EveryReplyForbidsFraming) {
  for (const char* target : {"/", "/app.html", "/api/state", "/api/heartbeat", "/nothing", "//app.html"}) {
    auto res = get(target);
    EXPECT_EQ(res["X-Frame-Options"], "DENY") << target;
    EXPECT_EQ(res["Content-Security-Policy"], "frame-ancestors 'none'") << target;
  }
}

// Every reply is dated in the form HTTP asks for, in UTC.
TEST_F(ServerTest, RepliesAreDatedNow) {
  const auto format = [](std::time_t t) {
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return std::string(text);
  };
  const std::time_t before = std::time(nullptr);
  const auto res = get("/api/heartbeat");
  const std::time_t after = std::time(nullptr);
  const std::string date(res[http::field::date]);
  bool matches = false;
  for (std::time_t t = before; t <= after; ++t) matches = matches || date == format(t);
  EXPECT_TRUE(matches) << date << " is not " << format(before);
}

TEST_F(ServerTest, MethodsOtherThanGetAndPostAre405) {
  for (const char* route : {"/api/state", "/api/account"}) {
    for (const char* method : {"PUT", "DELETE", "PATCH", "OPTIONS", "get", "Post"}) {
      auto res = fetch(port, method, route, "{}");
      expectError(res, 405, "method not allowed");
      EXPECT_EQ(res.count(http::field::allow), 0u) << method;
    }
    Client client(port);
    auto head = client.request("HEAD", route);
    EXPECT_EQ(head.result_int(), 405);
    EXPECT_EQ(head.body(), "");
    EXPECT_EQ(head[http::field::content_length], "19");
  }
  EXPECT_EQ(get("/api/state").body(), "null");
  EXPECT_FALSE(fs::exists(state));
}

TEST_F(ServerTest, KeepAliveAndVersions) {
  Client client(port);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client.request("POST", "/api/state", "[" + std::to_string(i) + "]").result_int(), 200);
    EXPECT_EQ(client.request("GET", "/api/state").body(), "[" + std::to_string(i) + "]");
  }
  // HTTP/1.0 closes after the answer unless asked to keep the connection.
  Client old(port);
  auto res = old.request("GET", "/api/heartbeat", "", {}, 10);
  EXPECT_EQ(res.version(), 10u);
  EXPECT_TRUE(old.closedByServer());
  Client kept(port);
  auto first = kept.request("GET", "/api/heartbeat", "", {{"Connection", "keep-alive"}}, 10);
  EXPECT_EQ(first[http::field::connection], "keep-alive");
  EXPECT_EQ(kept.request("GET", "/api/heartbeat", "", {{"Connection", "keep-alive"}}, 10).result_int(), 200);
  // HTTP/1.1 with Connection: close.
  Client closing(port);
  closing.request("GET", "/api/heartbeat", "", {{"Connection", "close"}});
  EXPECT_TRUE(closing.closedByServer());
  // Pipelined requests are answered in order.
  Client piped(port);
  piped.sendRaw("GET /api/heartbeat HTTP/1.1\r\nHost: " + host() + "\r\n\r\nGET /sw.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  EXPECT_EQ(piped.readResponse()->body(), R"({"ok":true})");
  EXPECT_EQ(piped.readResponse()->body(), gs::findAsset("assets/sw.js")->bytes);
}

TEST_F(ServerTest, ChunkedAndExpectContinueBodies) {
  Client chunked(port);
  chunked.sendRaw("POST /api/state HTTP/1.1\r\nHost: " + host() +
                  "\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n{\"a\r\n4\r\n\":1}\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.readResponse()->result_int(), 200);
  EXPECT_EQ(get("/api/state").body(), "{\"a\":1}");
  // The client waits for "100 Continue" before it sends the body.
  Client expecting(port);
  expecting.sendRaw("POST /api/state HTTP/1.1\r\nHost: " + host() +
                    "\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  auto interim = expecting.readResponse();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->result_int(), 100);
  expecting.sendRaw("[]");
  EXPECT_EQ(expecting.readResponse()->result_int(), 200);
  EXPECT_EQ(get("/api/state").body(), "[]");
}

TEST_F(ServerTest, BrokenBodyLeavesFileAndServerServes) {
  post("/api/state", "{\"kept\":true}");
  const std::string head = "POST /api/state HTTP/1.1\r\nHost: " + host() + "\r\n";
  // Bodies that are valid JSON where they break off, but end short of their announced length
  // or of their last chunk. The client stops sending; the server ends the connection without
  // storing, and only then does the client see it closed.
  for (const std::string& request : {head + "Content-Length: 1000\r\n\r\n{\"cut\":true}",
                                     head + "Transfer-Encoding: chunked\r\n\r\nc\r\n{\"cut\":true}\r\n"}) {
    Client client(port);
    client.sendRaw(request);
    client.shutdownSend();
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(get("/api/state").body(), "{\"kept\":true}");
  }
  {
    Client client(port);
    client.sendRaw(head + "Transfer-Encoding: chunked\r\n\r\nZZ\r\n{}\r\n0\r\n\r\n");
    auto res = client.readResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 400);
    EXPECT_EQ(res->at(http::field::content_type), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(get("/api/state").body(), "{\"kept\":true}");
  EXPECT_EQ(get("/api/state").body(), "{\"kept\":true}");
}

// Header fields of 50000 bytes each: 20 stay under the 1 MiB header limit, 22 go over it.
std::string manyFields(int count) {
  std::string fields;
  for (int i = 0; i < count; ++i) fields += "X-F" + std::to_string(i) + ": " + std::string(50000, 'a') + "\r\n";
  return fields;
}

TEST_F(ServerTest, MalformedRequests) {
  struct Case {
    std::string bytes;
    unsigned status;
  };
  const Case cases[] = {
      {"garbage\r\n\r\n", 400},
      {"GET /api/heartbeat HTTP/1.1\r\nHost " + host() + "\r\n\r\n", 400},
      {"GET /api/heartbeat HTTP/2.0\r\nHost: " + host() + "\r\n\r\n", 400},
      {"GET /api/heartbeat HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: x\r\n\r\n", 400},
      {"GET /api/heartbeat HTTP/1.1\r\nHost: " + host() + "\r\n" + manyFields(22) + "\r\n", 431},
      {"GET /api/heartbeat HTTP/1.1\r\nHost: " + host() + "\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"GET /%zz HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 400},
      {"GET api/heartbeat HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    Client client(port);
    client.sendRaw(c.bytes);
    auto res = client.readResponse();
    ASSERT_TRUE(res) << c.bytes.substr(0, 60);
    EXPECT_EQ(res->result_int(), c.status) << c.bytes.substr(0, 60);
  }
  // A header just under the limit is served.
  Client big(port);
  big.sendRaw("GET /api/heartbeat HTTP/1.1\r\nHost: " + host() + "\r\n" + manyFields(20) + "\r\n");
  auto res = big.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
}

}  // namespace
