// The real executable, started and stopped by process id, on the product port. Run through
// scripts/isolated so that port 17873 belongs to this test alone. Each test gets its own
// LOCALAPPDATA and HOME, and a PATH that holds only a stand-in `chromium` which records the
// arguments of every app window the host opens.
#include "test_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace http = gs::test::http;
using gs::test::TempDir;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 17873;
const std::string kWindowArgs = "--app=http://127.0.0.1:17873/ --window-size=1200,740 --disable-features=Translate";

// Whether nothing listens on 127.0.0.1:`port` in this network namespace (a connection is refused).
bool portFree(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

class Host {
 public:
  Host() {
    // Another host on the port would answer in place of ours.
    if (!portFree(kPort))
      throw std::runtime_error("port 17873 is taken already: run the tests through scripts/isolated");
    dataDir_ = tmp_.path() + "/local/RavikSoft/GarmentsShop";
    fs::create_directories(dataDir_);
    fs::create_directories(tmp_.path() + "/bin");
    // Started from its installed place, the host serves at once (no self-installation).
    exe_ = dataDir_ + "/RAVIK-GARMENTS-SHOP-MANAGEMENT";
    fs::copy_file(GS_HOST_BINARY, exe_);
    const std::string browser = tmp_.path() + "/bin/chromium";
    // It also counts the sockets it inherited: a started browser must not hold the host's port.
    gs::test::writeFile(browser, "#!/bin/sh\nfor f in /proc/$$/fd/*; do /bin/readlink \"$f\"; done | /bin/grep -c socket: > " +
                                     socketLog() + "\necho \"$@\" >> " + windowLog() + "\n");
    fs::permissions(browser, fs::perms::owner_all);
  }
  ~Host() {
    for (pid_t pid : running_) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  }

  pid_t start() {
    std::vector<std::string> env = {"LOCALAPPDATA=" + tmp_.path() + "/local", "HOME=" + tmp_.path(),
                                    "PATH=" + tmp_.path() + "/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {exe_.data(), nullptr};
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, exe_.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    running_.insert(pid);
    return pid;
  }

  // Waits until the host answers; false when it has not within 10 s.
  bool waitServing() {
    auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      try {
        if (gs::test::fetch(kPort, "GET", "/api/heartbeat").result_int() == 200) return true;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Waits for the process to end; its exit status, or -1 when it still runs after 10 s.
  int waitExit(pid_t pid) {
    auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        running_.erase(pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  void kill9(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    running_.erase(pid);
  }

  // The lines that the stand-in browser recorded, once `count` are there (or after 10 s).
  std::vector<std::string> windows(std::size_t count) {
    std::vector<std::string> lines;
    auto until = Clock::now() + std::chrono::seconds(10);
    do {
      lines.clear();
      std::string text = gs::test::readFile(windowLog()), line;
      for (char c : text) {
        if (c == '\n') lines.push_back(line), line.clear();
        else line += c;
      }
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < until);
    return lines;
  }

  std::string statePath() const { return dataDir_ + "/state.json"; }
  std::string socketLog() const { return tmp_.path() + "/sockets.log"; }

 private:
  std::string windowLog() const { return tmp_.path() + "/windows.log"; }

  TempDir tmp_;
  std::string dataDir_, exe_;
  std::set<pid_t> running_;
};

TEST(Host, FirstStartServesAndStoresDocuments) {
  Host host;
  host.start();
  ASSERT_TRUE(host.waitServing());
  auto first = gs::test::fetch(kPort, "GET", "/api/state");
  EXPECT_EQ(first.body(), "null");
  EXPECT_EQ(first[http::field::content_type], "application/json");
  EXPECT_EQ(gs::test::fetch(kPort, "POST", "/api/state", R"({"version":1})").body(), R"({"ok":true})");
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/state").body(), R"({"version":1})");
  struct stat st;
  ASSERT_EQ(stat(host.statePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One app window, opened after serving began.
  EXPECT_EQ(host.windows(1), std::vector<std::string>{kWindowArgs});
  // The browser inherited none of the host's sockets, the listener above all.
  EXPECT_EQ(gs::test::readFile(host.socketLog()), "0\n");
}

TEST(Host, SecondStartOpensWindowAndEndsLeavingFirstServing) {
  Host host;
  pid_t first = host.start();
  ASSERT_TRUE(host.waitServing());
  gs::test::fetch(kPort, "POST", "/api/state", "[1]");
  pid_t second = host.start();
  EXPECT_EQ(host.waitExit(second), 0);
  EXPECT_EQ(host.windows(2), (std::vector<std::string>{kWindowArgs, kWindowArgs}));
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/state").body(), "[1]");
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first instance must still run";
}

TEST(Host, RestartRightAfterKillBindsAgain) {
  Host host;
  pid_t first = host.start();
  ASSERT_TRUE(host.waitServing());
  // Open connections at the moment of the kill leave the port's old connections in TIME_WAIT.
  gs::test::Client client(kPort);
  client.request("POST", "/api/state", "{\"a\":1}");
  host.kill9(first);
  pid_t second = host.start();
  ASSERT_TRUE(host.waitServing());
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/state").body(), "{\"a\":1}");
  EXPECT_EQ(waitpid(second, nullptr, WNOHANG), 0);
}

std::string body(int writer, int round, std::size_t size) {
  std::string pad(size, static_cast<char>('a' + writer % 26));
  return "{\"writer\":" + std::to_string(writer) + ",\"round\":" + std::to_string(round) + ",\"pad\":\"" + pad + "\"}";
}

TEST(Host, ParallelPostsAndGetsNeverSeeCutOrMixedDocuments) {
  Host host;
  host.start();
  ASSERT_TRUE(host.waitServing());
  constexpr int kWriters = 6, kRounds = 4, kReaders = 3;
  std::set<std::string> posted;
  for (int w = 0; w < kWriters; ++w)
    for (int r = 0; r < kRounds; ++r) posted.insert(body(w, r, (1 + w) * 600000));
  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> bad{0}, reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r)
        if (gs::test::fetch(kPort, "POST", "/api/state", body(w, r, (1 + w) * 600000)).result_int() != 200) ++bad;
      --writersLeft;
    });
  for (int i = 0; i < kReaders; ++i)
    threads.emplace_back([&] {
      while (writersLeft > 0) {
        auto res = gs::test::fetch(kPort, "GET", "/api/state");
        if (res.body() != "null" && !posted.count(res.body())) ++bad;
        ++reads;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(posted.count(gs::test::readFile(host.statePath())), 1u);
}

TEST(Host, KillDuringPostsLeavesExactlyOnePostedBody) {
  Host host;
  pid_t pid = host.start();
  ASSERT_TRUE(host.waitServing());
  std::set<std::string> sent;
  std::mutex sentLock;
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w)
    writers.emplace_back([&, w] {
      for (int r = 0; !stop; ++r) {
        std::string b = body(w, r, 300000 + 1000 * r);
        {
          std::lock_guard<std::mutex> hold(sentLock);
          sent.insert(b);
        }
        try {
          if (gs::test::fetch(kPort, "POST", "/api/state", b).result_int() == 200) ++accepted;
        } catch (const std::exception&) {
          return;  // the host is gone
        }
      }
    });
  while (accepted < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  host.kill9(pid);
  stop = true;
  for (auto& t : writers) t.join();
  const std::string left = gs::test::readFile(host.statePath());
  EXPECT_EQ(sent.count(left), 1u) << "state.json holds " << left.size() << " bytes that were never posted whole";
  host.start();
  ASSERT_TRUE(host.waitServing());
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/state").body(), left);
}

}  // namespace
