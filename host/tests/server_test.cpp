// The server in this process on an ephemeral port (one per test, stopped and joined after it):
// routes, the request guard, redirects, the document endpoints, and the connection layer.
#include "assets.hpp"
#include "documents.hpp"
#include "routes.hpp"
#include "http/server.hpp"
#include "sha256.hpp"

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
using gs::test::fetch;
using gs::test::Headers;
using gs::test::TempDir;
namespace http = gs::test::http;

constexpr auto kTimeout = std::chrono::milliseconds(300);

// The data directory under a test's own folder, created on every call as the host's is.
gs::DataDirectory dataDirUnder(const std::string& base) {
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

gs::ServerOptions testOptions() {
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

void expectError(const http::response<http::string_body>& res, unsigned status, const std::string& message) {
  EXPECT_EQ(res.result_int(), status);
  EXPECT_EQ(res.body(), message + "\n");
  EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
}

TEST_F(ServerTest, DocumentLifecycle) {
  for (const char* route : {"/api/state", "/api/account"}) {
    auto first = get(route);
    EXPECT_EQ(first.result_int(), 200) << route;
    EXPECT_EQ(first.body(), "null");
    EXPECT_EQ(first[http::field::content_type], "application/json");
  }
  auto saved = post("/api/state", "{\"shop\":\"দোকান\"}");
  EXPECT_EQ(saved.result_int(), 200);
  EXPECT_EQ(saved.body(), R"({"ok":true})");
  EXPECT_EQ(saved["X-Shop-Revision"], "1");
  EXPECT_EQ(saved[http::field::content_type], "application/json");
  auto read = get("/api/state");
  EXPECT_EQ(read["X-Shop-Revision"], "1");
  EXPECT_EQ(read.body(), "{\"shop\":\"দোকান\"}");
  EXPECT_EQ(read[http::field::content_type], "application/json; charset=utf-8");
  EXPECT_EQ(read.count(http::field::access_control_allow_origin), 0u);
  // The account is a document file of its own; the shop lives in the database.
  EXPECT_EQ(get("/api/account").body(), "null");
  EXPECT_FALSE(fs::exists(state));
  struct stat st;
  ASSERT_EQ(::stat(database.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The stored POST answers exactly the 11 bytes of {"ok":true}, on both documents.
  auto account = post("/api/account", "{}");
  EXPECT_EQ(account.body(), R"({"ok":true})");
  EXPECT_EQ(account[http::field::content_type], "application/json");
  ASSERT_EQ(::stat((dir + "/account.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Temporary files of replacements that an earlier run left behind (a crash mid-write) are
// removed by the first POST of the document; other files of the folder stay.
TEST_F(ServerTest, LeftoverTemporaryFilesOfEarlierRunsAreRemoved) {
  fs::create_directories(dir);
  const std::string leftover = dir + "/.account.json.1.0badf00d.tmp", other = dir + "/.notes.json.1.0badf00d.tmp";
  gs::test::writeFile(leftover, "{\"cut");
  gs::test::writeFile(other, "{\"cut");
  EXPECT_EQ(post("/api/account", "[1]").result_int(), 200);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(gs::test::readFile(dir + "/account.json"), "[1]");
}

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

TEST_F(ServerTest, FileErrorsNameOperationAndPath) {
  // A folder where the account document should be: reading it fails.
  const std::string account = dir + "/account.json";
  fs::create_directories(account);
  expectError(get("/api/account"), 500, "read " + account + ": is a directory");
  fs::remove(account);
  // A file where the data directory should be: neither the store nor a document can be made.
  TempDir other;
  gs::test::writeFile(other.path() + "/RavikSoft", "not a folder");
  TestServer blockedServer(testOptions(), gs::routes(dataDirUnder(other.path())));
  const std::uint16_t at = blockedServer.port();
  const std::string blocked = other.path() + "/RavikSoft/GarmentsShop/";
  auto res = fetch(at, "GET", "/api/state");
  EXPECT_EQ(res.result_int(), 500);
  EXPECT_EQ(res.body().rfind("open " + blocked + "shop.db: unable to open database file", 0), 0u) << res.body();
  EXPECT_EQ(fetch(at, "POST", "/api/state", "{}").result_int(), 500);
  expectError(fetch(at, "POST", "/api/account", "{}"), 500, "write " + blocked + "account.json: not a directory");
}

TEST_F(ServerTest, DeletedDataDirectoryIsCreatedAgain) {
  post("/api/state", "{}");
  fs::remove_all(tmp.path() + "/RavikSoft");
  EXPECT_EQ(get("/api/state").body(), "null");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(post("/api/state", "[]").result_int(), 200);
}

TEST_F(ServerTest, ShopEndpoints) {
  // A whole document, then a change batch made on its revision; the keep-alive tells the revision.
  ASSERT_EQ(post("/api/state", R"({"version":1,"sales":[{"id":"S-1"}]})").body(), R"({"ok":true})");
  auto applied = post("/api/changes", R"({"base":1,"put":[{"list":"sales","record":{"id":"S-2"}}]})");
  EXPECT_EQ(applied.body(), R"({"ok":true,"revision":2})");
  EXPECT_EQ(applied["X-Shop-Revision"], "2");
  EXPECT_EQ(applied[http::field::content_type], "application/json");
  auto doc = get("/api/state");
  EXPECT_EQ(doc.body(), R"({"version":1,"sales":[{"id":"S-2"},{"id":"S-1"}]})");
  EXPECT_EQ(doc["X-Shop-Revision"], "2");
  auto beat = get("/api/heartbeat");
  EXPECT_EQ(beat.body(), R"({"ok":true})");
  EXPECT_EQ(beat["X-Shop-Revision"], "2");
  // The document is streamed: chunked to HTTP/1.1, up to the close to HTTP/1.0.
  EXPECT_EQ(doc[http::field::transfer_encoding], "chunked");
  Client old(port);
  auto old10 = old.request("GET", "/api/state", "", {}, 10);
  EXPECT_EQ(old10.body(), R"({"version":1,"sales":[{"id":"S-2"},{"id":"S-1"}]})");
  EXPECT_TRUE(old.closedByServer());
  EXPECT_EQ(get("/api/changes?since=1").body(),
            R"({"revision":2,"reload":false,"put":[{"list":"sales","record":{"id":"S-2"}}],"remove":[],"members":{}})");
  // Refusals: a conflict as JSON, a bad batch or query named in plain text, nothing stored.
  auto conflict = post("/api/changes", R"({"base":1,"put":[{"list":"sales","record":{"id":"S-2","x":1}}]})");
  EXPECT_EQ(conflict.result_int(), 409);
  EXPECT_EQ(conflict[http::field::content_type], "application/json");
  EXPECT_EQ(conflict.body(), R"({"error":"conflict","revision":2,"conflicts":[{"list":"sales","id":"S-2","record":{"id":"S-2"}}],"reload":false})");
  expectError(post("/api/changes", R"({"base":2,"put":[{"list":"sales","record":{}}]})"), 400, "put[0].record has no text id");
  expectError(post("/api/changes", R"({"base":2,)"), 400, "invalid json");
  expectError(get("/api/changes"), 400, "since is not a revision number");
  expectError(get("/api/changes?since=x"), 400, "since is not a revision number");
  auto stale = post("/api/state", "{}", {{"X-Shop-Base", "1"}});
  EXPECT_EQ(stale.result_int(), 409);
  EXPECT_EQ(stale.body(), R"({"error":"conflict","revision":2,"reload":true})");
  expectError(post("/api/state", "{}", {{"X-Shop-Base", "-1"}}), 400, "X-Shop-Base is not a revision number");
  EXPECT_EQ(get("/api/state").body(), R"({"version":1,"sales":[{"id":"S-2"},{"id":"S-1"}]})");
  auto replaced = post("/api/state", "{}", {{"X-Shop-Base", "2"}});
  EXPECT_EQ(replaced.body(), R"({"ok":true})");
  EXPECT_EQ(replaced["X-Shop-Revision"], "3");
  for (const char* method : {"PUT", "DELETE"}) expectError(fetch(port, method, "/api/changes", "{}"), 405, "method not allowed");
  expectError(post("/api/storage", ""), 405, "method not allowed");

  // Pictures: stored once by content, served immutable with their type.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  auto stored = post("/api/pictures", png, {{"Content-Type", "image/png"}});
  const std::string url = "/api/pictures/" + gs::sha256Hex(png);
  EXPECT_EQ(stored.body(), "{\"url\":\"" + url + "\"}");
  EXPECT_EQ(post("/api/pictures", png, {{"Content-Type", "IMAGE/PNG; x=y"}}).body(), stored.body());
  auto picture = get(url);
  EXPECT_EQ(picture.result_int(), 200);
  EXPECT_EQ(picture.body(), png);
  EXPECT_EQ(picture[http::field::content_type], "image/png");
  EXPECT_EQ(picture[http::field::cache_control], "public, max-age=31536000, immutable");
  expectError(post("/api/pictures", "<svg/>", {{"Content-Type", "image/svg+xml"}}), 415,
              "not a picture type: png, jpeg, webp or gif");
  expectError(post("/api/pictures", "x", {{"Content-Type", "text/html"}}), 415, "not a picture type: png, jpeg, webp or gif");
  expectError(get("/api/pictures/" + std::string(64, 'a')), 404, "404 page not found");
  expectError(get(url.substr(0, url.size() - 1)), 404, "404 page not found");

  auto storage = get("/api/storage");
  EXPECT_EQ(storage.result_int(), 200);
  EXPECT_EQ(storage.body().rfind(R"({"databaseBytes":)", 0), 0u) << storage.body();
  EXPECT_NE(storage.body().find(R"(,"freeBytes":)"), std::string::npos);
}

TEST_F(ServerTest, OldStateJsonIsTakenInOnFirstUse) {
  fs::create_directories(dir);
  gs::test::writeFile(state, "{\"version\":1, \"old\":true}");
  EXPECT_EQ(get("/api/state").body(), "{\"version\":1, \"old\":true}");
  EXPECT_EQ(post("/api/state", "{}").result_int(), 200);
  EXPECT_EQ(gs::test::readFile(state), "{\"version\":1, \"old\":true}");
}

TEST_F(ServerTest, Heartbeat) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "whatever"}) {
    auto res = fetch(port, method, "/api/heartbeat", "ignored body");
    EXPECT_EQ(res.result_int(), 200) << method;
    EXPECT_EQ(res.body(), R"({"ok":true})");
    EXPECT_EQ(res["X-Shop-Revision"], "0");
    EXPECT_EQ(res[http::field::content_type], "application/json");
  }
  expectError(get("/api/heartbeat/"), 404, "404 page not found");
  expectError(get("/api/state/"), 404, "404 page not found");
}

TEST_F(ServerTest, AssetsOverHttp) {
  const auto* app = gs::findAsset("assets/app.html");
  for (const char* target : {"/", "/index.html", "/?x=1&y=2", "/app.html?v=3"}) {
    auto res = get(target);
    EXPECT_EQ(res.result_int(), 200) << target;
    EXPECT_TRUE(res.body() == app->bytes) << target;
    EXPECT_EQ(res[http::field::cache_control], "no-store");
  }
  auto posted = post("/sw.js", "x");
  EXPECT_EQ(posted.result_int(), 200);
  EXPECT_TRUE(posted.body() == gs::findAsset("assets/sw.js")->bytes);
  // A percent-encoded ".." is not cleaned by the router, and the asset server refuses it.
  expectError(get("/%2e%2e/app.html"), 404, "404 page not found");
  // Escapes are decoded before the lookup.
  EXPECT_TRUE(get("/%61pp.html").body() == app->bytes);
  // HEAD: the headers of the file, no body, and the connection serves on.
  Client client(port);
  auto head = client.request("HEAD", "/app.html");
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head[http::field::content_length], std::to_string(app->bytes.size()));
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(client.request("GET", "/sw.js").body(), gs::findAsset("assets/sw.js")->bytes);
}

TEST_F(ServerTest, UncleanPathsRedirect) {
  struct Case {
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"//app.html", "/app.html"},
      {"/x/../app.html?v=1&w=2", "/app.html?v=1&w=2"},
      {"/./api/state", "/api/state"},
      {"/api//state", "/api/state"},
      {"/..", "/"},
      {"/a/b/../", "/a/"},
      {"/api/state/.", "/api/state"},
      // A backslash is never read as a slash by the redirect's reader: no way to another host.
      {"/./\\evil.example/", "/%5Cevil.example/"},
      {"//\\\\evil.example", "/%5C%5Cevil.example"},
  };
  for (const auto& c : cases) {
    auto res = post(c.target, "{}");
    EXPECT_EQ(res.result_int(), 301) << c.target;
    EXPECT_EQ(res[http::field::location], c.location) << c.target;
    auto got = get(c.target);
    EXPECT_EQ(got.result_int(), 301) << c.target;
    EXPECT_EQ(got[http::field::location], c.location) << c.target;
  }
  EXPECT_FALSE(fs::exists(state));
}

// Only this host's own pages may use it: a foreign Host (DNS rebinding) or Origin, or a
// cross-site fetch of a document, is refused on every route and touches nothing.
TEST_F(ServerTest, RequestGuard) {
  const std::string p = std::to_string(port);
  struct Case {
    Headers headers;
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {{}, "/api/state", true},
      {{{"Host", "localhost:" + p}}, "/api/state", true},
      {{{"Host", "LocalHost:" + p}}, "/api/state", true},
      {{{"Origin", "http://127.0.0.1:" + p}}, "/api/state", true},
      {{{"Origin", "http://localhost:" + p}}, "/api/state", true},
      {{{"Sec-Fetch-Site", "same-origin"}}, "/api/state", true},
      {{{"Sec-Fetch-Site", "none"}}, "/api/account", true},
      {{{"Sec-Fetch-Site", "cross-site"}}, "/api/heartbeat", true},
      {{{"Sec-Fetch-Site", "same-site"}}, "/", true},
      {{{"Host", "evil.example:" + p}}, "/api/state", false},
      {{{"Host", "127.0.0.1"}}, "/api/state", false},
      {{{"Host", "127.0.0.1:1"}}, "/", false},
      {{{"Host", "127.0.0.1:" + p + "."}}, "/api/heartbeat", false},
      {{{"Origin", "http://evil.example"}}, "/api/state", false},
      {{{"Origin", "null"}}, "/api/account", false},
      {{{"Origin", "https://127.0.0.1:" + p}}, "/", false},
      {{{"Origin", "http://127.0.0.1:" + p + "/x"}}, "/api/heartbeat", false},
      {{{"Sec-Fetch-Site", "cross-site"}}, "/api/state", false},
      {{{"Sec-Fetch-Site", "cross-site"}}, "/api/changes", false},
      {{{"Sec-Fetch-Site", "same-site"}}, "/api/pictures", false},
      {{{"Sec-Fetch-Site", "cross-site"}}, "/api/storage", false},
      {{{"Sec-Fetch-Site", "same-site"}}, "/api/account", false},
      {{{"Sec-Fetch-Site", ""}}, "/api/state", false},
      {{{"Host", "evil.example:" + p}}, "//app.html", false},  // refused before any redirect
  };
  for (const auto& c : cases) {
    auto res = post(c.target, "{\"x\":1}", c.headers);
    std::string label = std::string(c.target) + " " + (c.headers.empty() ? "" : c.headers[0].first + ": " + c.headers[0].second);
    if (c.allowed) {
      EXPECT_NE(res.result_int(), 403) << label;
    } else {
      expectError(res, 403, "forbidden");
      EXPECT_EQ(res.count(http::field::access_control_allow_origin), 0u);
    }
    fs::remove(state);
    fs::remove(dir + "/account.json");
  }
  // A refused POST leaves the document as it was.
  post("/api/state", "1");
  EXPECT_EQ(post("/api/state", "2", {{"Origin", "http://evil.example"}}).result_int(), 403);
  EXPECT_EQ(get("/api/state").body(), "1");
  // A request without Host (HTTP/1.0) is refused too.
  Client client(port);
  client.sendRaw("GET /api/state HTTP/1.0\r\n\r\n");
  auto res = client.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 403);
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

TEST_F(ServerTest, ReadHeaderTimeoutCoversTheHeaderOnly) {
  // A header that is not complete in time loses the connection.
  Client slow(port);
  slow.sendRaw("GET /api/heartbeat HTTP/1.1\r\n");
  EXPECT_TRUE(slow.closedByServer(static_cast<int>(kTimeout.count()) * 5));
  // An idle keep-alive connection is closed the same way.
  Client idle(port);
  idle.request("GET", "/api/heartbeat");
  EXPECT_TRUE(idle.closedByServer(static_cast<int>(kTimeout.count()) * 5));
  // A body that comes later than the time-out is still read: the timer ends with the header.
  // A connection opened after it, whose header never ends, tells when the time-out has passed.
  Client late(port);
  late.sendRaw("POST /api/state HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 4\r\n\r\n");
  Client witness(port);
  witness.sendRaw("GET /api/heartbeat HTTP/1.1\r\n");
  ASSERT_TRUE(witness.closedByServer(static_cast<int>(kTimeout.count()) * 20));
  late.sendRaw("[42]");
  auto res = late.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  EXPECT_EQ(get("/api/state").body(), "[42]");
}

// A body that stops coming loses its connection at its deadline, and nothing is stored; a reply
// that the client does not take loses it too.
TEST_F(ServerTest, BodyAndReplyDeadlines) {
  gs::ServerOptions options;
  options.bodyTime = kTimeout;
  options.writeTime = kTimeout;
  options.minWriteRate = std::uint64_t(1) << 30;
  TestServer quickServer(options, gs::routes(dataDirUnder(tmp.path())));
  const std::uint16_t quick = quickServer.port();
  const std::string hostField = "Host: 127.0.0.1:" + std::to_string(quick) + "\r\n";
  Client stalled(quick);
  stalled.sendRaw("POST /api/state HTTP/1.1\r\n" + hostField + "Content-Length: 100\r\n\r\n{\"a\":");
  EXPECT_TRUE(stalled.closedByServer(static_cast<int>(kTimeout.count()) * 20));
  EXPECT_FALSE(fs::exists(state));

  const std::string big = "\"" + std::string(20 << 20, 'b') + "\"";
  ASSERT_EQ(fetch(quick, "POST", "/api/state", big).result_int(), 200);
  Client unread(quick);
  unread.sendRaw("GET /api/state HTTP/1.1\r\n" + hostField + "\r\n");
  // The client takes nothing until the deadline has passed; then it finds the reply cut. Once
  // the reply has begun, two stalled bodies after it, each over its own deadline of the same
  // length, tell that the reply's deadline has passed.
  ASSERT_TRUE(unread.waitReadable(5000));
  for (int i = 0; i < 2; ++i) {
    Client witness(quick);
    witness.sendRaw("POST /api/state HTTP/1.1\r\n" + hostField + "Content-Length: 100\r\n\r\n{\"a\":");
    ASSERT_TRUE(witness.closedByServer(static_cast<int>(kTimeout.count()) * 20));
  }
  auto res = unread.readResponse();
  EXPECT_FALSE(res) << "a whole reply came through";
  EXPECT_EQ(fetch(quick, "GET", "/api/heartbeat").result_int(), 200);
}

// Streamed replies: chunked without a length, with Content-Length when given; a producer that
// fails or breaks its length cuts the reply, so the client never takes a wrong one for whole.
TEST(StreamedReply, PiecesLengthsAndFailures) {
  auto streamed = [](std::optional<std::uint64_t> length, int pieces, bool throwAtEnd) {
    return [=](const gs::Request&, gs::Reply& reply) -> std::unique_ptr<gs::BodySink> {
      auto left = std::make_shared<int>(pieces);
      reply.headers.set(http::field::content_type, "text/plain");
      reply.setStreamBody(
          [left, throwAtEnd](std::string& piece) {
            if (*left == 0) {
              if (throwAtEnd) throw std::runtime_error("disk gone");
              return false;
            }
            piece += "piece" + std::to_string((*left)--) + ";";
            return true;
          },
          length);
      return nullptr;
    };
  };
  TestServer server(
      {}, {{"/chunked", false, streamed(std::nullopt, 3, false)},
           {"/sized", false, streamed(21, 3, false)},
           {"/short", false, streamed(100, 3, false)},
           {"/long", false, streamed(10, 3, false)},
           {"/throws", false, streamed(std::nullopt, 2, true)}});
  const std::uint16_t port = server.port();
  const std::string whole = "piece3;piece2;piece1;";
  Client chunked(port);
  auto res = chunked.request("GET", "/chunked");
  EXPECT_EQ(res.body(), whole);
  EXPECT_EQ(res[http::field::transfer_encoding], "chunked");
  EXPECT_EQ(chunked.request("GET", "/sized").body(), whole);  // the connection serves on
  auto head = chunked.request("HEAD", "/sized");
  EXPECT_EQ(head[http::field::content_length], "21");
  EXPECT_EQ(head.body(), "");
  for (const char* cut : {"/short", "/long", "/throws"}) {
    Client client(port);
    client.sendRaw("GET " + std::string(cut) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_FALSE(client.readResponse()) << cut;
  }
}

// A sink that records what it is handed, taking its time over each piece (so the connection reads
// on meanwhile), and refuses the body at a given piece when asked to.
struct Recording {
  std::mutex lock;
  std::vector<std::size_t> pieces;
  std::string bytes;
  bool inside = false;
  bool overlapped = false;  // a call into the sink while another was under way
  bool aborted = false;
};

class RecordingSink final : public gs::BodySink {
 public:
  RecordingSink(std::shared_ptr<Recording> r, int refuseAt) : r_(std::move(r)), refuseAt_(refuseAt) {}
  bool write(std::string_view piece) override {
    enter();
    {
      std::lock_guard<std::mutex> hold(r_->lock);
      r_->pieces.push_back(piece.size());
      r_->bytes.append(piece);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    leave();
    return static_cast<int>(r_->pieces.size()) != refuseAt_;
  }
  void refused(gs::Reply& reply) override { gs::errorReply(reply, gs::http::status::bad_request, "refused"); }
  void finish(gs::Reply& reply) override { reply.setBody(std::to_string(r_->bytes.size())); }
  void abort() noexcept override {
    enter();
    r_->aborted = true;
    leave();
  }

 private:
  void enter() {
    std::lock_guard<std::mutex> hold(r_->lock);
    if (r_->inside) r_->overlapped = true;
    r_->inside = true;
  }
  void leave() {
    std::lock_guard<std::mutex> hold(r_->lock);
    r_->inside = false;
  }
  std::shared_ptr<Recording> r_;
  int refuseAt_;
};

// A body sent in small writes reaches the sink whole and in order, in full pieces (not one per
// socket read), one call at a time; a refusal in the middle is answered while the client still
// sends; a body cut off while the sink holds a piece is aborted only once the sink returns.
TEST(RequestBodies, PiecesAreFullOrderedAndOneCallAtATime) {
  auto recording = [](int refuseAt, std::shared_ptr<Recording>& out) {
    out = std::make_shared<Recording>();
    return [r = out, refuseAt](const gs::Request&, gs::Reply&) -> std::unique_ptr<gs::BodySink> {
      return std::make_unique<RecordingSink>(r, refuseAt);
    };
  };
  std::shared_ptr<Recording> whole, refused, cut;
  TestServer server(testOptions(), {{"/whole", false, recording(0, whole)},
                                    {"/refused", false, recording(3, refused)},
                                    {"/cut", false, recording(0, cut)}});
  const std::uint16_t port = server.port();
  const std::string hostField = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string body(5 * 1024 * 1024 + 12345, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  auto sendInSmallWrites = [&](Client& client, const std::string& path, std::size_t upTo) {
    client.sendRaw("POST " + path + " HTTP/1.1\r\n" + hostField + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    for (std::size_t at = 0; at < upTo; at += 4096) client.sendRaw(body.substr(at, std::min<std::size_t>(4096, upTo - at)));
  };

  Client sender(port);
  sendInSmallWrites(sender, "/whole", body.size());
  auto res = sender.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), std::to_string(body.size()));
  EXPECT_TRUE(whole->bytes == body);
  EXPECT_FALSE(whole->overlapped);
  ASSERT_GE(whole->pieces.size(), 2u);
  for (std::size_t i = 0; i + 1 < whole->pieces.size(); ++i)
    EXPECT_GE(whole->pieces[i], 64u * 1024) << "piece " << i << " of " << whole->pieces.size();
  EXPECT_LT(whole->pieces.size(), body.size() / (64 * 1024)) << "a large body moves in large pieces";
  EXPECT_EQ(sender.request("GET", "/whole").result_int(), 200) << "the connection serves on";

  Client refusedSender(port);
  sendInSmallWrites(refusedSender, "/refused", body.size());
  res = refusedSender.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 400);
  EXPECT_EQ(refused->pieces.size(), 3u);
  EXPECT_FALSE(refused->overlapped);

  {
    Client cutSender(port);
    sendInSmallWrites(cutSender, "/cut", body.size() / 2);
    cutSender.shutdownSend();
    EXPECT_TRUE(cutSender.closedByServer());
  }
  EXPECT_EQ(fetch(port, "GET", "/whole").result_int(), 200);
  std::lock_guard<std::mutex> hold(cut->lock);
  EXPECT_TRUE(cut->aborted);
  EXPECT_FALSE(cut->overlapped);
  EXPECT_LE(cut->bytes.size(), body.size() / 2);
  EXPECT_EQ(cut->bytes, body.substr(0, cut->bytes.size()));
}

TEST(ListenExclusive, SecondListenerOnSamePortFails) {
  gs::asio::io_context context;
  gs::tcp::acceptor first(context), second(context);
  ASSERT_TRUE(gs::listenExclusive(first, 0));
  EXPECT_FALSE(gs::listenExclusive(second, first.local_endpoint().port()));
  EXPECT_EQ(first.local_endpoint().address().to_string(), "127.0.0.1");
}

}  // namespace
