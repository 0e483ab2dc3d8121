// The real executable under hostile load from the same machine: many bare connections under a
// low descriptor limit, stalled and announced bodies, over-long and malformed bodies, framing,
// and a client of another user account. Run through scripts/isolated: it serves on 17873.
#include "real_host.hpp"
#include "test_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using gs::test::TempDir;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 17873;
constexpr std::size_t kLimit = 26214400;
const std::string kHost = "Host: 127.0.0.1:17873\r\n";

// A raw connection: sends bytes, reads what comes until the server closes or `ms` pass.
class Raw {
 public:
  Raw() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Everything the server sends until it closes, or until `ms` pass without a byte.
  std::string readUntilClosed(int ms = 10000, bool* closed = nullptr) {
    std::string got;
    char buf[65536];
    pollfd p{fd_, POLLIN, 0};
    bool end = false;
    while (::poll(&p, 1, ms) > 0) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        end = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    if (closed) *closed = end;
    return got;
  }
  // The status line's code of the first answer, read within `ms`; 0 when none came.
  int status(int ms = 10000) {
    std::string got;
    char buf[4096];
    pollfd p{fd_, POLLIN, 0};
    while (got.find("\r\n") == std::string::npos && ::poll(&p, 1, ms) > 0) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    if (got.size() < 12) return 0;
    return std::atoi(got.substr(9, 3).c_str());
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Lets this test process hold thousands of connections.
void raiseOwnDescriptorLimit() {
  rlimit l;
  ::getrlimit(RLIMIT_NOFILE, &l);
  l.rlim_cur = l.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &l);
}

// The status of a keep-alive on a new connection, 0 when none came.
int heartbeat() {
  Raw c;
  if (!c.connected()) return 0;
  c.send("GET /api/heartbeat HTTP/1.1\r\n" + kHost + "\r\n");
  return c.status(10000);
}

// The real host through the one harness, serving before the test goes on.
class Host : public gs::test::RealHost {
 public:
  void start(rlim_t descriptors = 0) {
    ASSERT_GT(RealHost::start(descriptors), 0);
    ASSERT_TRUE(waitServing());
  }
  int heartbeat() { return ::heartbeat(); }
};

std::string postHead(std::uint64_t length, const std::string& extra = "") {
  return "POST /api/state HTTP/1.1\r\n" + kHost + extra + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// 1. Descriptors running out: thousands of bare connections under a limit of 1024 neither end
// the host nor stop it serving; the connections idle the longest make room for new ones.
TEST(HostileLoad, BareConnectionsUnderALowDescriptorLimit) {
  raiseOwnDescriptorLimit();
  Host host;
  host.start(1024);
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 2000; ++i) {
    idle.push_back(std::make_unique<Raw>());
    ASSERT_TRUE(host.alive()) << "ended after " << i << " connections";
  }
  EXPECT_EQ(host.heartbeat(), 200);
  EXPECT_TRUE(host.alive());
  // The first connections were closed to make room; the newest still wait for their request.
  bool closed = false;
  idle.front()->readUntilClosed(5000, &closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(idle.back()->send("GET /api/heartbeat HTTP/1.1\r\n" + kHost + "\r\n"));
  EXPECT_EQ(idle.back()->status(), 200);
}

// 2. Stalled bodies hold no thread: hundreds of POSTs that sent one byte of their body leave the
// host serving; a refused request is answered at once, its body not awaited.
TEST(HostileLoad, StalledBodiesAndRefusedRequests) {
  raiseOwnDescriptorLimit();
  Host host;
  host.start(1024);
  std::vector<std::unique_ptr<Raw>> stalled;
  for (int i = 0; i < 400; ++i) {
    stalled.push_back(std::make_unique<Raw>());
    stalled.back()->send(postHead(1000) + "{");
  }
  EXPECT_EQ(host.heartbeat(), 200);
  Raw refused;
  refused.send(postHead(1000, "Origin: http://evil.example\r\n") + "{");
  EXPECT_EQ(refused.status(), 403);
  EXPECT_TRUE(host.alive());
}

// 3. An announced length reserves nothing: 40 headers announcing 25 MiB each, one byte sent.
// 5. A chunk-size line with a 40 MiB extension is refused, not buffered.
TEST(HostileLoad, AnnouncedBodiesAndChunkExtensionsTakeNoMemory) {
  Host host;
  host.start();
  std::vector<std::unique_ptr<Raw>> announced;
  for (int i = 0; i < 40; ++i) {
    announced.push_back(std::make_unique<Raw>());
    announced.back()->send(postHead(kLimit) + "{");
  }
  EXPECT_EQ(host.heartbeat(), 200);  // every header has been read by now
  EXPECT_LT(host.rssMiB(), 64) << "40 announced bodies";
  Raw chunked;
  chunked.send("POST /api/state HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n2;x=");
  const std::string mib(1 << 20, 'a');
  for (int i = 0; i < 40 && chunked.send(mib); ++i) {
  }
  EXPECT_EQ(chunked.status(), 400);
  EXPECT_LT(host.rssMiB(), 64) << "a 40 MiB chunk extension";
  EXPECT_FALSE(fs::exists(host.statePath()));
}

// 4. A body longer than the limit is never stored cut off; no 100 Continue for it.
// 7. A transfer coding other than chunked is 400 and the connection closes.
// 8. Every reply forbids framing.
TEST(HostileLoad, ExactLimitsCodingsAndFraming) {
  Host host;
  host.start();
  const std::string valid = "{\"a\":\"" + std::string(kLimit - 8, 'x') + "\"}";
  {
    Raw c;
    c.send(postHead(valid.size() + 7) + valid + "1234567");
    EXPECT_EQ(c.status(), 413);
  }
  {
    Raw c;
    c.send(postHead(kLimit + 1) + std::string(kLimit + 1, '1'));
    EXPECT_EQ(c.status(), 413);
  }
  {
    Raw c;
    c.send(postHead(999999999, "Expect: 100-continue\r\n"));
    EXPECT_EQ(c.status(), 413);
  }
  EXPECT_FALSE(fs::exists(host.statePath()));
  {
    Raw c;
    c.send("POST /api/state HTTP/1.1\r\n" + kHost + "Transfer-Encoding: gzip\r\n\r\nGET /api/heartbeat HTTP/1.1\r\n" +
           kHost + "\r\n");
    bool closed = false;
    std::string answer = c.readUntilClosed(10000, &closed);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400");
    EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << "the body was read as a request";
    EXPECT_TRUE(closed);
  }
  auto page = gs::test::fetch(kPort, "GET", "/");
  EXPECT_EQ(page["X-Frame-Options"], "DENY");
  EXPECT_EQ(page["Content-Security-Policy"], "frame-ancestors 'none'");
}

// 6. Memory of a burst of large POSTs goes back to the system.
TEST(HostileLoad, MemoryOfLargePostsIsHandedBack) {
  Host host;
  host.start();
  const double idle = host.rssMiB();
  std::atomic<int> stored{0};
  std::vector<std::thread> posts;
  for (int i = 0; i < 16; ++i)
    posts.emplace_back([&, i] {
      const std::string body = "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(kLimit - 40, 'p') + "\"}";
      try {
        if (gs::test::fetch(kPort, "POST", "/api/state", body).result_int() == 200) ++stored;
      } catch (const std::exception&) {
      }
    });
  for (auto& t : posts) t.join();
  EXPECT_EQ(stored, 16);
  EXPECT_EQ(host.heartbeat(), 200);
  // The memory goes back once the last large request has ended, which is after its reply has
  // left: the resident size is read until it has come down, for a few seconds at most.
  double grown = host.rssMiB() - idle;
  for (int i = 0; i < 100 && grown >= 64; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    grown = host.rssMiB() - idle;
  }
  EXPECT_LT(grown, 64) << "resident after the burst";
}

// 10. Large change bodies at once: two are kept in memory (a restore's parts, two on the wire),
// the others spooled and taken into memory one at a time, so the peak stays a few bodies
// whatever the number of clients. Twelve bodies of 25 MiB, each held open before its last byte.
TEST(HostileLoad, LargeChangeBodiesAtOnceHoldFewInMemory) {
  Host host;
  host.start();
  const double idle = host.rssMiB();
  // Valid JSON, read whole, refused as a batch without a base.
  const std::string body = "{\"pad\":\"" + std::string(kLimit - 12, 'p') + "\"}";
  const std::string head = "POST /api/changes HTTP/1.1\r\n" + kHost + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  std::vector<std::unique_ptr<Raw>> posts;
  for (int i = 0; i < 12; ++i) {
    posts.push_back(std::make_unique<Raw>());
    ASSERT_TRUE(posts.back()->send(head + body.substr(0, body.size() - 1)));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the last pieces taken from the sockets
  for (auto& p : posts) ASSERT_TRUE(p->send(body.substr(body.size() - 1)));
  for (auto& p : posts) EXPECT_EQ(p->status(30000), 400);
  EXPECT_LT(host.peakMiB() - idle, 5 * 25) << "twelve bodies of 25 MiB at once";
  EXPECT_EQ(host.heartbeat(), 200);
}

// 9. Only the user who started the host may use it: a client of another account is refused.
TEST(HostileLoad, AnotherUserAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  Host host;
  host.start();
  gs::test::fetch(kPort, "POST", "/api/state", "{\"mine\":1}");
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    int code = -1;
    if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
        ::setresuid(65534, 65534, 65534) == 0) {
      int statuses[2] = {0, 0};
      Raw read;
      read.send("GET /api/state HTTP/1.1\r\n" + kHost + "\r\n");
      statuses[0] = read.status();
      Raw write;
      write.send(postHead(2) + "[]");
      statuses[1] = write.status();
      code = statuses[0] * 1000 + statuses[1];
    }
    ::write(pipeFds[1], &code, sizeof code);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  int code = 0;
  ASSERT_EQ(::read(pipeFds[0], &code, sizeof code), static_cast<ssize_t>(sizeof code));
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(code, 403403) << "GET and POST of another account";
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/state").body(), "{\"mine\":1}");
}

}  // namespace
