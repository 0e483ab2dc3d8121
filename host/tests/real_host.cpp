/*
 * Implements the harness for the real executable. The constructor lays out a temporary profile,
 * copies the host binary into the data folder, and writes a fake chromium script. start forks and
 * execs that copy with only three environment variables. The wait helpers poll against a 10 s
 * deadline. running_ holds every process id still to be reaped, and the destructor kills and reaps
 * them. last_ names the process that alive and the memory readings ask about.
 */
#include "real_host.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gs::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

}  // namespace

RealHost::RealHost() {
  // Another host on the port would answer in place of ours.
  if (!portFreeSoon(kHostPort))
    throw std::runtime_error("port 17873 is taken already: run the tests through scripts/isolated");
  dataDir_ = tmp_.path() + "/local/RavikSoft/GarmentsShop";
  fs::create_directories(dataDir_);
  fs::create_directories(tmp_.path() + "/bin");
  // The executable is placed inside the data folder, so the host is started from its own place.
  exe_ = dataDir_ + "/RAVIK-GARMENTS-SHOP-MANAGEMENT";
  const char* other = std::getenv("GS_HOST_UNDER_TEST");
  // A non-empty GS_HOST_UNDER_TEST takes the place of the built binary; an empty one is ignored.
  fs::copy_file(other && *other ? other : GS_HOST_BINARY, exe_);
  // The script overwrites the socket log with the count of its socket descriptors, and appends one
  // line of its arguments to the window log.
  const std::string browser = tmp_.path() + "/bin/chromium";
  // It also counts the sockets it inherited: a started browser must not hold the host's port.
  writeFile(browser, "#!/bin/sh\nfor f in /proc/$$/fd/*; do /bin/readlink \"$f\"; done | /bin/grep -c socket: > " +
                         socketLog() + "\necho \"$@\" >> " + windowLog() + "\n");
  fs::permissions(browser, fs::perms::owner_all);
}

RealHost::~RealHost() {
  // Each process still tracked is killed and then reaped, so none outlives the test.
  for (pid_t pid : running_) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
}

pid_t RealHost::start(rlim_t descriptors) {
  // The child gets only these three variables, not the test's environment.
  std::string local = "LOCALAPPDATA=" + tmp_.path() + "/local", home = "HOME=" + tmp_.path(),
              path = "PATH=" + tmp_.path() + "/bin";
  char* envp[] = {local.data(), home.data(), path.data(), nullptr};
  char* argv[] = {exe_.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Zero means the inherited descriptor limit is kept; otherwise the soft and hard limits are
    // both set to the given value.
    if (descriptors) {
      rlimit l{descriptors, descriptors};
      ::setrlimit(RLIMIT_NOFILE, &l);
    }
    ::execve(exe_.c_str(), argv, envp);
    ::_exit(127);
  }
  // Only a successful fork is tracked; on failure -1 is returned and nothing is recorded.
  if (pid > 0) running_.insert(pid), last_ = pid;
  return pid;
}

bool RealHost::waitServing() {
  auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    try {
      // fetch throws while the host is not yet listening; that is swallowed and retried every 5
      // ms.
      if (fetch(kHostPort, "GET", "/api/heartbeat").result_int() == 200) return true;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int RealHost::waitExit(pid_t pid) {
  auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      running_.erase(pid);
      // For example, a process ended by SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

// WNOHANG returns 0 while the child runs; once it has ended, or when nothing was started, the
// result is false.
bool RealHost::alive() { return last_ > 0 && ::waitpid(last_, nullptr, WNOHANG) == 0; }

void RealHost::kill9(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  running_.erase(pid);
}

namespace {

// A "Name:   N kB" line of /proc/PID/status, in MiB; -1 when there is none.
double statusMiB(int pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0) return std::stod(line.substr(name.size())) / 1024;
  return -1;
}

}  // namespace

double RealHost::rssMiB() { return statusMiB(last_, "VmRSS:"); }

double RealHost::peakMiB() { return statusMiB(last_, "VmHWM:"); }

// The whole log is reread on each try, and only lines ended by a newline are counted; after 10 s,
// whatever lines exist are returned, even fewer than count.
std::vector<std::string> RealHost::windows(std::size_t count) {
  std::vector<std::string> lines;
  auto until = Clock::now() + std::chrono::seconds(10);
  do {
    lines.clear();
    std::string text = readFile(windowLog()), line;
    for (char c : text) {
      if (c == '\n') lines.push_back(line), line.clear();
      else line += c;
    }
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < until);
  return lines;
}

}  // namespace gs::test
