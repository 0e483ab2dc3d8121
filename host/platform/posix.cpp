// Linux (and other POSIX) side of the platform contract.
#include "platform.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace gs::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Children are never waited for by the caller; a thread of their own reaps each one, so no
// finished browser stays behind as a zombie for the life of the host.
void reapLater(pid_t pid) {
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::vector<char*> argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> v;
  v.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// The first executable file called `name` in a folder of PATH.
std::optional<Path> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    Path candidate = Path(dir.empty() ? "." : std::string(dir)) / name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Path> envPath(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return Path(v);
}

Path appDataBase() {
  for (const char* name : {"LOCALAPPDATA", "XDG_CONFIG_HOME"}) {
    auto v = envPath(name);
    if (v && !v->empty()) return *v;
  }
  Path home = homeFolder();
  if (!home.empty()) return home / ".config";
  return {};
}

Path homeFolder() {
  auto v = envPath("HOME");
  return v ? *v : Path();
}

std::optional<Path> executablePath() {
  std::error_code ec;
  Path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

void createFolders(const Path& dir) {
  Path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (part == "/" || part.empty()) continue;
    ::mkdir(partial.c_str(), 0755);
  }
}

bool exists(const Path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

ReadStatus readWholeFile(const Path& p, std::string& out, std::error_code& ec) {
  out.clear();
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ec = lastError();
    return (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::notFound : ReadStatus::failed;
  }
  struct stat st;
  std::size_t expected = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    expected = static_cast<std::size_t>(st.st_size);
  // One read past the expected size tells the end of the file; the file may have grown.
  out.resize(expected + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ec = lastError();
      ::close(fd);
      out.clear();
      return ReadStatus::failed;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(used);
  ec.clear();
  return ReadStatus::ok;
}

bool replaceFileDurably(const Path& target, std::string_view bytes, std::error_code& ec) {
  // One temporary name per document: writers of one document are serialised by the caller,
  // and a temporary left behind by a crash is simply overwritten by the next write.
  Path temp = target;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    ec = lastError();
    return false;
  }
  auto fail = [&](int savedErrno) {
    ec = {savedErrno, std::generic_category()};
    ::unlink(temp.c_str());
    return false;
  };
  if (!writeAll(fd, bytes)) {
    int e = errno;
    ::close(fd);
    return fail(e);
  }
  // The bytes must be on disk before the rename makes them the document: otherwise a power
  // loss right after the rename can leave an empty or cut file under the document's name.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(e);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  // The rename itself lives in the folder; sync it so the new name survives a power loss.
  Path dir = target.parent_path();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  ec.clear();
  return true;
}

std::string fileErrorText(std::string_view operation, const Path& p, const std::error_code& ec) {
  std::string reason = ec.message();
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string text(operation);
  text += ' ';
  text += p.string();
  text += ": ";
  text += reason;
  return text;
}

namespace {

// Starts a program with /dev/null as its standard streams and none of the host's other
// descriptors: a browser that inherited the listening socket would keep port 17873 bound after
// the host ends, and every later start would take it for a running instance.
bool spawn(pid_t& pid, const std::string& program, const std::vector<std::string>& args, bool searchPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  auto v = argv(program, args);
  int r = searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, v.data(), environ)
                     : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, v.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return r == 0;
}

}  // namespace

bool startDetached(const Path& program, const std::vector<std::string>& args) {
  pid_t pid;
  if (!spawn(pid, program.string(), args, false)) return false;
  reapLater(pid);
  return true;
}

bool runAndWait(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid;
  if (!spawn(pid, program, args, true)) return false;
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

void prepareExclusiveListener(NativeSocket s, std::error_code& ec) {
  // SO_REUSEADDR on Linux only lets a new listener bind past connections in TIME_WAIT; a
  // second listener on the same address still fails. SO_REUSEPORT would let it in, so the
  // bind would stop being the single-instance test.
  int one = 1;
  if (::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    ec = lastError();
  else
    ec.clear();
}

void openAppWindow(const std::string& url) {
  for (const char* name : {"msedge", "google-chrome", "chromium"}) {
    if (auto browser = findOnPath(name)) {
      startDetached(*browser, {"--app=" + url, "--window-size=1200,740", "--disable-features=Translate"});
      return;
    }
  }
  if (auto opener = findOnPath("xdg-open")) startDetached(*opener, {url});
}

}  // namespace gs::platform
