// The real executable as the other users of the same PC meet it, and on a disk that says no.
// Another account is a spare uid that this test (run as root, through scripts/isolated, which
// gives it a network namespace of its own) switches to in a child process; where the test cannot
// switch, those tests are skipped with the reason. The SmallDisk tests run through
// host/tests/small_disk.sh, on a small tmpfs in a mount namespace of their own.
#include "real_host.hpp"
#include "http/server.hpp"
#include "shop/store.hpp"
#include "test_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using gs::test::TempDir;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 17873;
constexpr uid_t kOtherUser = 65534;
const std::string kHostField = "Host: 127.0.0.1:17873\r\n";

// Runs `job` in a child process as another user account; its exit status (the job's result),
// or -1 when the switch failed. Other threads of this process may hold the allocator's lock at
// the fork: the job makes system calls only and allocates nothing.
int asOtherUser(const std::function<int()>& job) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
      ::_exit(255);
    ::_exit(job());
  }
  if (child < 0) return -1;
  // The child's job is bounded in time; a child that outlives a minute is ended, never waited on.
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 600 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

#define SKIP_WITHOUT_OTHER_USER()                                                       \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user account"

// A loopback connection to the product port, or -1.
int connectToHost() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A full accept queue must not hold a flooding loop for the kernel's minutes of retries.
  timeval wait{1, 0};
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// One answer read from `fd` before `deadline` (its head and its body by Content-Length, else
// up to the end of the connection), or "" with the reason in `why`.
std::string readAnswer(int fd, Clock::time_point deadline, std::string& why) {
  std::string got;
  std::size_t need = std::string::npos;
  char buf[4096];
  for (int reads = 0; reads < 1000; ++reads) {
    if (need == std::string::npos) {
      if (const auto end = got.find("\r\n\r\n"); end != std::string::npos) {
        std::string head = got.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto field = head.find("\r\ncontent-length:");
        if (field != std::string::npos)
          need = end + 4 + std::strtoull(head.c_str() + field + 17, nullptr, 10);
      }
    }
    if (need != std::string::npos && got.size() >= need) return got.substr(0, need);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return why = "no answer within 5 s", "";
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 && need == std::string::npos && got.find("\r\n\r\n") != std::string::npos) return got;
    if (n <= 0) return why = "connection closed after " + std::to_string(got.size()) + " bytes", "";
    got.append(buf, static_cast<std::size_t>(n));
  }
  return why = "answer too long", "";
}

// Sends a GET of `target` on `fd` and reads its answer within five seconds: the body of a 200,
// or std::nullopt with what went wrong in `why`.
std::optional<std::string> askWithin(int fd, const std::string& target, bool last, std::string& why) {
  const std::string request =
      "GET " + target + " HTTP/1.1\r\n" + kHostField + (last ? "Connection: close\r\n" : "") + "\r\n";
  if (fd < 0) return why = "no connection", std::nullopt;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return why = "send failed", std::nullopt;
  const std::string answer = readAnswer(fd, Clock::now() + std::chrono::seconds(5), why);
  if (answer.empty()) return std::nullopt;
  if (answer.rfind("HTTP/1.1 200", 0) != 0) return why = answer.substr(0, answer.find('\r')), std::nullopt;
  std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  if (head.find("transfer-encoding: chunked") == std::string::npos) return body;
  std::string whole;  // the chunks joined
  for (std::size_t at = 0, size = 0; at < body.size(); at += size + 2) {
    const auto line = body.find("\r\n", at);
    if (line == std::string::npos) break;
    size = std::strtoull(body.c_str() + at, nullptr, 16);
    at = line + 2;
    if (size == 0 || at + size > body.size()) break;
    whole += body.substr(at, size);
  }
  return whole;
}

// The one harness, with the folders of the profile as an earlier version made them (others may
// pass through), so that the host's making them private is seen.
class Host : public gs::test::RealHost {
 public:
  Host() {
    ::chmod(root().c_str(), 0755);
    for (const std::string& d : {root() + "/local", root() + "/local/RavikSoft", dataDir()}) ::chmod(d.c_str(), 0755);
  }
};

unsigned modeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000;
}

// Watches a folder and records the mode of every file at the moment it appears there.
class CreationWatch {
 public:
  explicit CreationWatch(std::string dir) : dir_(std::move(dir)) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(fd_, dir_.c_str(), IN_CREATE);
    thread_ = std::thread([this] { run(); });
  }
  ~CreationWatch() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // "name mode" of each file seen with any permission for others than its owner.
  std::vector<std::string> open() {
    std::lock_guard<std::mutex> hold(lock_);
    return open_;
  }
  std::size_t seen() const { return seen_; }

 private:
  void run() {
    alignas(inotify_event) char buf[8192];
    pollfd p{fd_, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (!e->len) continue;
        const unsigned mode = modeOf(dir_ + "/" + e->name);
        if (mode == 01000) continue;  // gone already
        ++seen_;
        if (mode & 077) {
          std::lock_guard<std::mutex> hold(lock_);
          open_.push_back(std::string(e->name) + " " + std::to_string(mode));
        }
      }
    }
  }
  std::string dir_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> seen_{0};
  std::mutex lock_;
  std::vector<std::string> open_;
  std::thread thread_;
};

// The data folder and every file the host writes are private from the call that makes them: a
// watcher sees no file open to others at any moment, and another account can open nothing.
TEST(OtherUsers, DataFolderAndFilesArePrivateAtEveryMoment) {
  SKIP_WITHOUT_OTHER_USER();
  Host host;
  const std::string leftover = host.dataDir() + "/.upload-1-1.tmp";
  gs::test::writeFile(leftover, "a body an earlier run was taking in");
  ::chmod(leftover.c_str(), 0600);
  CreationWatch watch(host.dataDir());
  host.start();
  ASSERT_TRUE(host.waitServing());
  EXPECT_FALSE(fs::exists(leftover)) << "a spool of an earlier run is removed at start";
  EXPECT_EQ(modeOf(host.dataDir()), 0700u);

  // Spooled bodies (a whole replacement, restore parts, a picture), the account's replacement,
  // the database and its journal.
  const std::string big = "{\"pad\":\"" + std::string(3 << 20, 'x') + "\"}";
  for (int i = 0; i < 3; ++i) ASSERT_EQ(gs::test::fetch(kPort, "POST", "/api/state", big).result_int(), 200);
  ASSERT_EQ(gs::test::fetch(kPort, "POST", "/api/changes",
                            "{\"restore\":\"r\",\"part\":0,\"members\":{\"pad\":\"" + std::string(2 << 20, 'y') + "\"}}")
                .result_int(),
            200);
  ASSERT_EQ(gs::test::fetch(kPort, "POST", "/api/pictures", std::string(2 << 20, 'p'), {{"Content-Type", "image/png"}})
                .result_int(),
            200);
  ASSERT_EQ(gs::test::fetch(kPort, "POST", "/api/account", R"({"name":"মালিক"})").result_int(), 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(watch.seen(), 3u) << "the watcher saw the files appear";
  EXPECT_EQ(watch.open(), std::vector<std::string>{});
  for (const auto& entry : fs::directory_iterator(host.dataDir())) {
    const std::string name = entry.path().filename().string();
    if (name == "RAVIK-GARMENTS-SHOP-MANAGEMENT") continue;  // the program itself, copied by this test
    EXPECT_EQ(modeOf(entry.path().string()) & 077, 0u) << name;
  }

  // Another account reaches nothing of the shop.
  std::vector<std::string> paths;
  for (const char* name : {"", "/shop.db", "/shop.db-wal", "/account.json"}) paths.push_back(host.dataDir() + name);
  const int opened = asOtherUser([&paths] {
    int count = 0;
    for (const auto& path : paths)
      if (::open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0) ++count;
    return count;
  });
  ASSERT_NE(opened, -1) << "could not act as another user";
  EXPECT_EQ(opened, 0);
}

// A listener of another account on the port gets no window of the owner: the start tells the
// owner and ends with a non-zero status. A listener of the same account gets the window.
TEST(OtherUsers, NoWindowOntoAnotherUsersListener) {
  SKIP_WITHOUT_OTHER_USER();
  Host host;
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t stranger = ::fork();
  if (stranger == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    int ok = ::setgroups(0, nullptr) == 0 && ::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
             ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Connections of the tests before may still wait out their close on this port.
    int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ok && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0;
    char c = ok ? 'y' : 'n';
    ::write(ready[1], &c, 1);
    ::read(done[0], &c, 1);  // listens until the test ends
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const bool listening = c == 'y';
  if (listening) {
    EXPECT_EQ(host.waitExit(host.start()), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(host.windowLog())) << gs::test::readFile(host.windowLog());
  }
  ::close(done[1]);
  ::waitpid(stranger, nullptr, 0);
  ::close(ready[0]);
  ASSERT_TRUE(listening) << "another account could not listen on the port";

  // The owner's own listener (this test's account): one window onto it, and the start ends.
  gs::asio::io_context context;
  gs::tcp::acceptor own(context);
  ASSERT_TRUE(gs::listenExclusive(own, kPort));
  EXPECT_EQ(host.waitExit(host.start()), 0);
  for (auto until = Clock::now() + std::chrono::seconds(5); !fs::exists(host.windowLog()) && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(gs::test::readFile(host.windowLog()),
            "--app=http://127.0.0.1:17873/ --window-size=1200,740 --disable-features=Translate\n");
}

// Another account floods the host with connections, idle ones that fill every slot and requests
// that are refused, while the owner keeps one connection alive and opens new ones: every request
// of the owner is answered.
TEST(OtherUsers, OwnerIsServedUnderAnotherUsersFlood) {
  SKIP_WITHOUT_OTHER_USER();
  Host host;
  host.start(256);  // about a hundred connections at most
  ASSERT_TRUE(host.waitServing());
  ASSERT_EQ(gs::test::fetch(kPort, "POST", "/api/state", "{\"mine\":1}").result_int(), 200);

  std::atomic<bool> flooding{true};
  const std::string get = "GET /api/state HTTP/1.1\r\n" + kHostField + "\r\n";
  std::thread flood([&flooding, &get] {
    const int refused = asOtherUser([&get] {
      // Idle connections that fill every slot, and requests kept open 200 at a time.
      constexpr int kIdle = 300, kAsking = 200;
      int idle = 0, asking[kAsking], next = 0, open = 0, refusedCount = 0;
      for (auto until = Clock::now() + std::chrono::seconds(3); Clock::now() < until;) {
        if (idle < kIdle && connectToHost() >= 0) ++idle;
        if (open == kAsking) {
          char buf[16];
          pollfd p{asking[next], POLLIN, 0};
          if (::poll(&p, 1, 50) > 0 && ::recv(asking[next], buf, sizeof buf, 0) >= 12 &&
              std::memcmp(buf, "HTTP/1.1 403", 12) == 0)
            ++refusedCount;
          ::close(asking[next]);
          --open;
        }
        if (int fd = connectToHost(); fd >= 0) {
          ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
          asking[next] = fd;
          next = (next + 1) % kAsking;
          ++open;
        }
      }
      return std::min(refusedCount, 200);
    });
    flooding = false;
    EXPECT_GT(refused, 0) << "another account's requests were refused (-1: could not switch)";
  });

  // The owner's requests: each bounded to five seconds, the whole loop by count and by time, so
  // a host that stops answering fails the test instead of holding it.
  std::size_t answered = 0;
  std::vector<std::string> failures;
  int alive = connectToHost();
  const auto ask = [&](const char* what, int fd, const std::string& target, const std::string& expected) {
    std::string why;
    const auto body = askWithin(fd, target, expected.size() > 0, why);
    if (body && (expected.empty() || *body == expected)) ++answered;
    else failures.push_back(std::string(what) + ": " + (body ? "wrong answer " + *body : why));
    return body.has_value();
  };
  const auto until = Clock::now() + std::chrono::seconds(30);
  for (int round = 0; flooding && round < 500 && Clock::now() < until && failures.size() < 20; ++round) {
    for (int i = 0; i < 5; ++i) {
      if (!ask("keep-alive", alive, "/api/heartbeat", "")) {
        if (alive >= 0) ::close(alive);
        alive = connectToHost();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int fresh = connectToHost();
    ask("new connection", fresh, "/api/state", "{\"mine\":1}");
    if (fresh >= 0) ::close(fresh);
  }
  if (alive >= 0) ::close(alive);
  flood.join();
  EXPECT_GT(answered, 20u);
  EXPECT_EQ(failures, std::vector<std::string>{}) << "of " << answered + failures.size() << " requests of the owner";
}

// Twenty large bodies waiting for their turn to be stored hold no worker: a keep-alive sent
// once they have all been sent is answered before most of them.
TEST(OtherUsers, LargeBodiesWaitingTheirTurnHoldNoWorker) {
  Host host;
  host.start();
  ASSERT_TRUE(host.waitServing());
  gs::test::Client alive(kPort);
  ASSERT_EQ(alive.request("GET", "/api/heartbeat").result_int(), 200);
  const std::string body(gs::kMaxBodyBytes, 'p');
  const std::string head = "POST /api/pictures HTTP/1.1\r\n" + kHostField +
                           "Content-Type: image/png\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  constexpr int kBodies = 20;
  std::atomic<int> sent{0};
  std::vector<Clock::time_point> answeredAt(kBodies);
  std::vector<int> status(kBodies, 0);
  std::vector<std::thread> uploads;
  for (int i = 0; i < kBodies; ++i) {
    uploads.emplace_back([&, i] {
      int fd = connectToHost();
      if (fd < 0) return ++sent, void();
      bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
      for (std::size_t at = 0; ok && at < body.size();) {
        ssize_t n = ::send(fd, body.data() + at, body.size() - at, MSG_NOSIGNAL);
        ok = n > 0;
        at += ok ? static_cast<std::size_t>(n) : 0;
      }
      ++sent;
      char buf[64];
      pollfd p{fd, POLLIN, 0};
      if (ok && ::poll(&p, 1, 120000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 12) status[i] = std::atoi(buf + 9);
      answeredAt[i] = Clock::now();
      ::close(fd);
    });
  }
  while (sent < kBodies) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int beat = alive.request("GET", "/api/heartbeat").result_int();
  const auto beatAt = Clock::now();
  for (auto& t : uploads) t.join();
  EXPECT_EQ(beat, 200);
  EXPECT_EQ(std::count(status.begin(), status.end(), 200), kBodies);
  const auto later = std::count_if(answeredAt.begin(), answeredAt.end(), [&](auto t) { return t > beatAt; });
  EXPECT_GE(later, kBodies / 2) << "the keep-alive waited behind the large bodies";
}

// --- A full and a read-only disk (through small_disk.sh) -------------------------------------

std::string putBatch(int base, const std::string& id) {
  return "{\"base\":" + std::to_string(base) + ",\"put\":[{\"list\":\"sales\",\"record\":{\"id\":\"" + id + "\"}}]}";
}

// A serving host's shop: one sale, S-1, at revision 2.
void storeOneSale(Host& host) {
  ASSERT_TRUE(host.waitServing());
  ASSERT_EQ(gs::test::fetch(kPort, "POST", "/api/state", R"({"version":1,"sales":[]})").result_int(), 200);
  ASSERT_EQ(gs::test::fetch(kPort, "POST", "/api/changes", putBatch(1, "S-1")).result_int(), 200);
}

void fillDisk(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_TRUE(f);
  const std::string block(1 << 16, 'f');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
  }
  std::fclose(f);
}

// A restart on a full disk serves the shop; every change, the account and a picture are refused
// with 507; once there is room again, changes are taken without a restart.
TEST(SmallDisk, RestartOnAFullDiskServesTheShop) {
  const char* disk = std::getenv("GS_SMALL_DISK");
  if (!disk) GTEST_SKIP() << "runs through host/tests/small_disk.sh";
  Host host;
  pid_t pid = host.start();
  ASSERT_NO_FATAL_FAILURE(storeOneSale(host));
  host.kill9(pid);
  const std::string filler = std::string(disk) + "/filler";
  fillDisk(filler);
  host.start();
  ASSERT_TRUE(host.waitServing());
  auto shop = gs::test::fetch(kPort, "GET", "/api/state");
  EXPECT_EQ(shop.result_int(), 200) << shop.body();
  EXPECT_NE(shop.body().find("S-1"), std::string::npos);
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/changes?since=1").result_int(), 200);
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/storage").result_int(), 200);
  const std::string picture(1 << 20, 'q');
  struct Case {
    const char* path;
    std::string body;
    gs::test::Headers headers;
  };
  const Case cases[] = {
      {"/api/changes", putBatch(2, "S-2"), {}},
      {"/api/state", R"({"version":1})", {}},
      {"/api/account", std::string(R"({"name":")") + std::string(1 << 20, 'n') + "\"}", {}},
      {"/api/pictures", std::string(2 << 20, 'q'), {{"Content-Type", "image/png"}}},
  };
  for (const auto& c : cases) {
    auto res = gs::test::fetch(kPort, "POST", c.path, c.body, c.headers);
    EXPECT_EQ(res.result_int(), 507) << c.path << " " << res.body();
  }
  fs::remove(filler);
  int status = 0;
  for (auto until = Clock::now() + std::chrono::seconds(15); Clock::now() < until && status != 200;) {
    status = gs::test::fetch(kPort, "POST", "/api/changes", putBatch(2, "S-2")).result_int();
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(status, 200);
}

// A read-only data folder that holds no -wal and -shm (the database closed cleanly) is served;
// a change is refused with the cause. A restore larger than the disk allows is refused with 507.
TEST(SmallDisk, ReadOnlyFolderWithoutJournalFilesIsServed) {
  const char* disk = std::getenv("GS_SMALL_DISK");
  if (!disk) GTEST_SKIP() << "runs through host/tests/small_disk.sh";
  Host host;
  pid_t pid = host.start();
  ASSERT_NO_FATAL_FAILURE(storeOneSale(host));
  // More than a third of what the small disk has free.
  const std::string part = "{\"restore\":\"r\",\"part\":0,\"members\":{\"pad\":\"" + std::string(9 << 20, 'r') + "\"}}";
  auto restore = gs::test::fetch(kPort, "POST", "/api/changes", part);
  EXPECT_EQ(restore.result_int(), 507) << restore.body();
  EXPECT_EQ(gs::test::fetch(kPort, "POST", "/api/changes", R"({"restore":"r","part":1})").result_int(), 400);
  host.kill9(pid);
  {
    // Closed cleanly, as after a shut-down: the journal's files go.
    std::string error;
    auto s = gs::store::Store::open(host.dataDir(), error);
    ASSERT_TRUE(s) << error;
  }
  ASSERT_FALSE(fs::exists(host.dataDir() + "/shop.db-wal"));
  ASSERT_FALSE(fs::exists(host.dataDir() + "/shop.db-shm"));
  ASSERT_EQ(::mount(nullptr, disk, nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  pid = host.start();
  ASSERT_TRUE(host.waitServing());
  auto shop = gs::test::fetch(kPort, "GET", "/api/state");
  EXPECT_EQ(shop.result_int(), 200) << shop.body();
  EXPECT_NE(shop.body().find("S-1"), std::string::npos);
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/changes?since=1").result_int(), 200);
  auto refused = gs::test::fetch(kPort, "POST", "/api/changes", putBatch(2, "S-2"));
  EXPECT_EQ(refused.result_int(), 500);
  EXPECT_NE(refused.body().find("not writable"), std::string::npos) << refused.body();
  host.kill9(pid);
  ASSERT_EQ(::mount(nullptr, disk, nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
}

}  // namespace
