// The one harness of every black-box test of the real executable: a temporary LOCALAPPDATA and
// HOME, the installed copy started from its own place (so the process started is the one that
// serves), a PATH that holds only a stand-in `chromium` (it records the arguments of every app
// window the host opens, and how many sockets it inherited), and every process it started
// stopped by process id. Run through scripts/isolated: the host serves on 17873, which must be
// free in the test's network namespace. GS_HOST_UNDER_TEST names another build to try (an older
// one, to see the tests fail).
#pragma once

#include "test_client.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace gs::test {

inline constexpr std::uint16_t kHostPort = 17873;

class RealHost {
 public:
  // Throws when port 17873 is taken already.
  RealHost();
  ~RealHost();
  RealHost(const RealHost&) = delete;
  RealHost& operator=(const RealHost&) = delete;

  // Starts the installed copy, under RLIMIT_NOFILE = `descriptors` (soft and hard) when given;
  // its process id, or -1.
  pid_t start(rlim_t descriptors = 0);
  // Waits until the host answers a keep-alive; false when it has not within 10 s.
  bool waitServing();
  // Waits for the process to end: its exit status (128 + signal), or -1 when it runs on after 10 s.
  int waitExit(pid_t pid);
  // Whether the last process started still runs.
  bool alive();
  void kill9(pid_t pid);
  std::vector<pid_t> runningPids() const { return {running_.begin(), running_.end()}; }
  // Resident memory of the last process started, in MiB.
  double rssMiB();
  // The largest resident size it has had (VmHWM), in MiB.
  double peakMiB();

  // The lines that the stand-in browser recorded, once `count` are there (or after 10 s).
  std::vector<std::string> windows(std::size_t count);

  const std::string& root() const { return tmp_.path(); }
  const std::string& dataDir() const { return dataDir_; }
  std::string statePath() const { return dataDir_ + "/state.json"; }
  std::string databasePath() const { return dataDir_ + "/shop.db"; }
  std::string socketLog() const { return tmp_.path() + "/sockets.log"; }
  // What the stand-in browser recorded: one line of arguments per window.
  std::string windowLog() const { return tmp_.path() + "/windows.log"; }

 private:

  TempDir tmp_;
  std::string dataDir_, exe_;
  std::set<pid_t> running_;
  pid_t last_ = -1;
};

// The one harness, with the folders of the profile as an earlier version made them (others may
// pass through), so that the host's making them private is seen.
class EarlierProfileHost : public RealHost {
 public:
  EarlierProfileHost() {
    ::chmod(root().c_str(), 0755);
    for (const std::string& d : {root() + "/local", root() + "/local/RavikSoft", dataDir()}) ::chmod(d.c_str(), 0755);
  }
};

}  // namespace gs::test
