// The server in this process: deadlines, streamed replies, request bodies handed to a sink in
// pieces, and the exclusive listener.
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
