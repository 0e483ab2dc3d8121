// Self-installation of the real executable, seen from outside: each test gives it a temporary
// LOCALAPPDATA and HOME and a fake browser first on PATH, starts it, and looks at the files,
// the processes and port 17873. Run through scripts/isolated (the port is fixed).
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>

#include "test_client.hpp"
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef GS_HOST_BINARY
#error "GS_HOST_BINARY must name the host executable"
#endif

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kCopyName = "RAVIK-GARMENTS-SHOP-MANAGEMENT";
const char* const kLauncherName = "Ravik Garments Shop.desktop";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& p, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(p, mode);
}

// Whether something on 127.0.0.1:17873 answers GET / with status 200.
bool serves() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(17873);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1:17873\r\nConnection: close\r\n\r\n";
    if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == sizeof request - 1) {
      char buf[64];
      ssize_t n;
      while (reply.size() < 12 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, n);
    }
  }
  ::close(fd);
  return reply.rfind("HTTP/1.1 200", 0) == 0;
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The processes whose program file is `program`, found by pid in /proc.
std::set<pid_t> processesOf(const fs::path& program) {
  std::set<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe == program) pids.insert(std::stoi(name));
  }
  return pids;
}

// The names in `dir` but the shop database's files (shop.db, -wal, -shm), which a serving
// copy opens as it starts.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("shop.db", 0) != 0) names.insert(e.path().filename());
  return names;
}

class InstallBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installer ends right after starting the installed copy; as subreaper this process
    // inherits that copy, so it can wait for it after stopping it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::umask(022);
    ASSERT_TRUE(gs::test::portFreeSoon(17873)) << "port 17873 is taken already: run the tests through scripts/isolated";
    char pattern[] = "/tmp/gs-install-blackbox-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    local_ = root_ / "local";
    home_ = root_ / "home";
    dataDir_ = local_ / "RavikSoft" / "GarmentsShop";
    installed_ = dataDir_ / kCopyName;
    fs::create_directories(home_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "Downloads");
    // Stands in for every browser: records its arguments, one start to a line.
    const std::string fake = "#!/bin/sh\necho \"$*\" >> '" + (root_ / "opened").string() + "'\n";
    for (const char* name : {"msedge", "google-chrome", "chromium", "xdg-open"})
      writeFile(root_ / "bin" / name, fake, fs::perms(0755));

    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const std::string key = kv.substr(0, kv.find('='));
      if (key != "LOCALAPPDATA" && key != "HOME" && key != "PATH" && key != "XDG_CONFIG_HOME")
        env_.push_back(kv);
    }
    const char* path = std::getenv("PATH");
    env_.push_back("LOCALAPPDATA=" + local_.string());
    env_.push_back("HOME=" + home_.string());
    env_.push_back("PATH=" + (root_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  }

  void TearDown() override {
    if (root_.empty()) return;
    for (pid_t pid : processesOf(installed_)) started_.insert(pid);
    for (const auto& p : fs::directory_iterator(root_ / "Downloads"))
      for (pid_t pid : processesOf(p.path())) started_.insert(pid);
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      int status;
      ::waitpid(pid, &status, 0);
    }
    // A fake browser that a killed copy started is this process's child now (subreaper); it
    // may still be appending to `opened`, so wait for it before the folder goes.
    EXPECT_TRUE(eventually(
        [] {
          int status;
          pid_t r;
          while ((r = ::waitpid(-1, &status, WNOHANG)) > 0) {
          }
          return r < 0 && errno == ECHILD;
        },
        5s))
        << "a child of the test still runs";
    EXPECT_TRUE(eventually([] { return !serves(); }, 5s)) << "something still serves after the test";
    fs::remove_all(root_);
  }

  pid_t start(const fs::path& program) {
    std::vector<char*> envp;
    for (auto& kv : env_) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::string arg0 = program.filename();
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    started_.insert(pid);
    return pid;
  }

  // The exit code of `pid` once it has ended by itself, or -1 when it still runs after 20 s.
  int exitCode(pid_t pid) {
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s);
    if (!ended) return -1;
    started_.erase(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  static bool running(pid_t pid) {
    int status;
    return ::waitpid(pid, &status, WNOHANG) == 0;
  }

  // A copy of the real executable outside the data directory, under another name.
  fs::path downloadedCopy(const std::string& extraBytes = "") {
    const fs::path p = root_ / "Downloads" / "garments-shop (1)";
    writeFile(p, readFile(GS_HOST_BINARY) + extraBytes, fs::perms(0755));
    return p;
  }

  void placeInstalledCopy() {
    fs::create_directories(dataDir_);
    writeFile(installed_, readFile(GS_HOST_BINARY), fs::perms(0755));
  }

  std::size_t windowsOpened() {
    const std::string log = readFile(root_ / "opened");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  fs::path root_, local_, home_, dataDir_, installed_;
  std::vector<std::string> env_;
  std::set<pid_t> started_;
};

TEST_F(InstallBlackBox, StartFromOutsideReplacesTheCopyMakesTheLauncherAndHandsOver) {
  fs::create_directories(home_ / "Desktop");
  fs::create_directories(dataDir_);
  writeFile(installed_, "#!/bin/sh\nexit 3\n", fs::perms(0755));  // an older installed copy
  writeFile(home_ / "Desktop" / kLauncherName, "old launcher");
  const fs::path outside = downloadedCopy();

  EXPECT_EQ(exitCode(start(outside)), 0);

  EXPECT_EQ(readFile(installed_), readFile(outside)) << "the installed copy has the started file's bytes";
  EXPECT_EQ(fs::status(installed_).permissions(), fs::perms(0755));
  EXPECT_EQ(namesIn(dataDir_), std::set<std::string>{kCopyName}) << "no temporary file stays behind";

  const std::string launcher = readFile(home_ / "Desktop" / kLauncherName);
  EXPECT_NE(launcher.find("Exec=\"" + installed_.string() + "\"\n"), std::string::npos) << launcher;
  EXPECT_NE(launcher.find("\nPath=" + dataDir_.string() + "\n"), std::string::npos) << launcher;
  EXPECT_NE(launcher.find("\nName=Ravik Garments Shop\n"), std::string::npos) << launcher;

  ASSERT_TRUE(eventually(serves)) << "the installed copy serves";
  EXPECT_EQ(processesOf(installed_).size(), 1u);
  EXPECT_TRUE(processesOf(outside).empty());
  ASSERT_TRUE(eventually([&] { return windowsOpened() == 1; }));
  EXPECT_EQ(readFile(root_ / "opened"),
            "--app=http://127.0.0.1:17873/ --window-size=1200,740 --disable-features=Translate\n");
}

TEST_F(InstallBlackBox, StartOfTheInstalledCopyWritesNothingAndASecondStartOnlyOpensAWindow) {
  fs::create_directories(home_ / "Desktop");
  placeInstalledCopy();
  const auto written = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  fs::last_write_time(installed_, written);

  const pid_t first = start(installed_);
  ASSERT_TRUE(eventually(serves));
  EXPECT_TRUE(running(first));
  EXPECT_EQ(fs::last_write_time(installed_), written);
  EXPECT_TRUE(fs::is_empty(home_ / "Desktop")) << "no launcher from the installed copy";
  EXPECT_EQ(namesIn(dataDir_), std::set<std::string>{kCopyName});
  ASSERT_TRUE(eventually([&] { return windowsOpened() == 1; }));

  const pid_t second = start(installed_);
  EXPECT_EQ(exitCode(second), 0) << "a second start ends at once";
  EXPECT_TRUE(running(first));
  EXPECT_TRUE(serves());
  EXPECT_TRUE(eventually([&] { return windowsOpened() == 2; })) << "the second start opens a window";
  EXPECT_EQ(fs::last_write_time(installed_), written);
}

TEST_F(InstallBlackBox, StartFromOutsideWhileTheInstalledCopyRunsChangesNothing) {
  fs::create_directories(home_ / "Desktop");
  placeInstalledCopy();
  writeFile(home_ / "Desktop" / kLauncherName, "launcher as it was");
  const pid_t first = start(installed_);
  ASSERT_TRUE(eventually(serves));

  // A newer build: different bytes, still a working program.
  const fs::path outside = downloadedCopy("\nnewer build\n");
  EXPECT_EQ(exitCode(start(outside)), 0);

  EXPECT_EQ(readFile(installed_), readFile(GS_HOST_BINARY)) << "the running copy is left as it was";
  EXPECT_EQ(readFile(home_ / "Desktop" / kLauncherName), "launcher as it was");
  EXPECT_EQ(namesIn(dataDir_), std::set<std::string>{kCopyName});
  EXPECT_TRUE(running(first));
  EXPECT_EQ(processesOf(installed_), std::set<pid_t>{first});
  EXPECT_TRUE(serves());
  EXPECT_TRUE(eventually([&] { return windowsOpened() == 2; })) << "the outside start opens a window";
}

TEST_F(InstallBlackBox, TheInstalledCopyUnderAnotherPathTextServesWithoutReinstalling) {
  // A hard link is the installed file under a path that differs in text: the start counts as
  // one from outside, the running file refuses to be replaced, and the start goes on to serve.
  fs::create_directories(home_ / "Desktop");
  placeInstalledCopy();
  const fs::path alias = root_ / "Downloads" / "alias";
  fs::create_hard_link(installed_, alias);
  const auto written = fs::last_write_time(installed_);

  const pid_t first = start(alias);
  ASSERT_TRUE(eventually(serves));
  EXPECT_TRUE(running(first)) << "the alias itself serves";
  EXPECT_EQ(fs::last_write_time(installed_), written);
  EXPECT_EQ(fs::hard_link_count(installed_), 2u) << "the installed file was not replaced";
  EXPECT_TRUE(fs::is_empty(home_ / "Desktop"));
  EXPECT_EQ(namesIn(dataDir_), std::set<std::string>{kCopyName});
}

TEST_F(InstallBlackBox, WithoutADesktopFolderTheInstallationStillCompletes) {
  const fs::path outside = downloadedCopy();
  EXPECT_EQ(exitCode(start(outside)), 0);
  EXPECT_EQ(readFile(installed_), readFile(outside));
  EXPECT_FALSE(fs::exists(home_ / "Desktop")) << "no desktop folder is made";
  ASSERT_TRUE(eventually(serves));
  EXPECT_EQ(processesOf(installed_).size(), 1u);
}

}  // namespace
