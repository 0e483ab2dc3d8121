// The server in this process on an ephemeral port (one per test, stopped and joined after it):
// the document and shop endpoints, their files, assets, redirects and the request guard.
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
using gs::test::ServerTest;
using gs::test::TempDir;
using gs::test::TestServer;
using gs::test::testOptions;
namespace http = gs::test::http;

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
            R"({"revision":2,"reload":false,"put":[{"list":"sales","record":{"id":"S-2"}}],"remove":[],"members":{},"figuresAt":0,"figures":[]})");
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

TEST_F(ServerTest, FiguresAndTheShopFromADay) {
  ASSERT_EQ(post("/api/state", R"({"sales":[{"id":"S-2","date":"2026-02-01"},{"id":"S-1","date":"2025-01-01"}],"v":1})").result_int(), 200);
  EXPECT_EQ(get("/api/figures").body(), R"({"revision":1,"at":0,"figures":[]})");
  auto reset = post("/api/changes", R"({"base":1,"put":[{"list":"sales","record":{"id":"S-3","date":"2026-03-01"}}],)"
                                    R"("figuresReset":[["[\"t\",\"sales\",null]",2]],"figures":[["[\"t\",\"sales\",null]",1]]})");
  EXPECT_EQ(reset.body(), R"({"ok":true,"revision":2})");
  auto figures = get("/api/figures");
  EXPECT_EQ(figures.body(), R"({"revision":2,"at":2,"figures":[["[\"t\",\"sales\",null]",3]]})");
  EXPECT_EQ(figures[http::field::content_type], "application/json; charset=utf-8");
  expectError(post("/api/changes", R"({"base":2,"figures":[["k",0.5]]})"), 400, "figures[0] is not [key, integer]");
  auto behind = post("/api/changes", R"({"base":1,"figuresReset":[]})");
  EXPECT_EQ(behind.result_int(), 409);
  EXPECT_EQ(behind.body(), R"({"error":"conflict","revision":2,"conflicts":[],"reload":false})");

  // The comma may come escaped, as URLSearchParams writes it.
  for (const char* query : {"since=2026-01-01&dated=sales,returns", "dated=sales%2Creturns&since=2026-01-01"}) {
    auto recent = get(std::string("/api/state?") + query);
    EXPECT_EQ(recent.body(), R"({"sales":[{"id":"S-3","date":"2026-03-01"},{"id":"S-2","date":"2026-02-01"}],"v":1})") << query;
    EXPECT_EQ(recent["X-Shop-Since"], "2026-01-01");
    EXPECT_EQ(recent["X-Shop-Revision"], "2");
  }
  EXPECT_EQ(get("/api/state").count("X-Shop-Since"), 0u);
  for (const char* query : {"since=2026-1-01&dated=sales", "since=2026-13-01&dated=sales", "since=&dated=sales",
                            "dated=sales"})
    expectError(get(std::string("/api/state?") + query), 400, "since is not a day (YYYY-MM-DD)");
  for (const char* query : {"since=2026-01-01", "since=2026-01-01&dated=", "since=2026-01-01&dated=sales,,x",
                            "since=2026-01-01&dated=sale_s", "since=2026-01-01&dated=%E0%A6%95"})
    expectError(get(std::string("/api/state?") + query), 400, "dated is not a list of list names (letters, by commas)");
}

// A batch of the kept figures alone (the recount a page writes after a load) changes no record: it
// is not the day's first save, which the next batch that changes a record still is.
TEST_F(ServerTest, AFiguresOnlyBatchTakesNoDailySnapshot) {
  ASSERT_EQ(post("/api/state", R"({"sales":[]})").result_int(), 200);
  ASSERT_EQ(post("/api/changes", R"({"base":1,"put":[],"remove":[],"figuresReset":[["k",1]]})").result_int(), 200);
  EXPECT_EQ(get("/api/snapshots").body().find(R"("kind":"daily")"), std::string::npos);
  ASSERT_EQ(post("/api/changes", R"({"base":2,"put":[{"list":"sales","record":{"id":"S-1"}}],"figures":[]})").result_int(), 200);
  EXPECT_NE(get("/api/snapshots").body().find(R"("kind":"daily")"), std::string::npos);
}

// A body larger than memory keeps goes through a spool file and is written from it in pieces:
// its multi-byte characters and escapes, cut anywhere by the pieces, come back byte for byte; a
// spooled body that is not JSON replaces nothing; no spool is left either way.
TEST_F(ServerTest, SpooledReplacementComesBackByteForByte) {
  std::string doc = R"({"shop":")";
  for (int i = 0; doc.size() < (3 << 20) + 12345; ++i) doc += i % 3 ? "দোকান\\u09AF\\\"" : "x";
  doc += R"("})";
  ASSERT_EQ(post("/api/state", doc).result_int(), 200);
  EXPECT_EQ(get("/api/state").body(), doc);
  std::string bad = doc;
  bad[bad.size() - 2] = ',';
  expectError(post("/api/state", bad), 400, "invalid json");
  EXPECT_EQ(get("/api/state").body(), doc);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_NE(entry.path().filename().string().rfind(".upload-", 0), 0u) << entry.path();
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

}  // namespace
