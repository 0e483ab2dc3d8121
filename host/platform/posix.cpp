// Linux (and other POSIX) side of the platform contract.
//
// Why one file of over 500 lines: it is this system's whole side of platform.hpp (the data
// folder's base, private files and folders, their durable replacement and reading, processes,
// the exclusive listener and its peer user, the app window), read side by side with its twin
// windows.cpp, function for function in the same order. Split by topic, each pair would be read
// across four files instead of two, and a change to the contract made in one room of one system
// missed in the other's.
#include "platform.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <random>
#include <thread>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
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
    ::mkdir(partial.c_str(), 0700);
  }
}

void makeFolderPrivate(const Path& dir) {
  // Only a folder of ours: never through a link, never another user's.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0700);
  ::close(fd);
}

bool isDiskFull(const std::error_code& ec) {
  return ec.category() == std::generic_category() && (ec.value() == ENOSPC || ec.value() == EDQUOT);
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

bool FileReplacement::open(const Path& target, unsigned mode, std::error_code& ec) {
  discard();
  // A unique name per replacement: two writers of one file never meet in one temporary, and
  // the leading dot keeps a leftover of a crash out of the way.
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%ld.%08x.tmp", static_cast<long>(::getpid()), rd());
    Path temp = target.parent_path() / ("." + target.filename().string() + suffix);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    static_cast<mode_t>(mode));
    if (fd >= 0) {
      file_ = fd;
      temp_ = std::move(temp);
      target_ = target;
      ec.clear();
      return true;
    }
    if (errno != EEXIST) break;
  }
  ec = lastError();
  return false;
}

namespace {

// Writes all of `bytes` to an open file of this layer (-1: none open).
bool writeOpen(std::intptr_t file, std::string_view bytes, std::error_code& ec) {
  if (file < 0) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return false;
  }
  if (!writeAll(static_cast<int>(file), bytes)) {
    ec = lastError();
    return false;
  }
  return true;
}

}  // namespace

bool FileReplacement::write(std::string_view bytes, std::error_code& ec) { return writeOpen(file_, bytes, ec); }

bool FileReplacement::commit(std::error_code& ec) {
  if (file_ < 0) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return false;
  }
  const int fd = static_cast<int>(file_);
  file_ = -1;
  // The bytes must be on disk before the rename makes them the file: otherwise a power loss
  // right after the rename can leave an empty or cut file under the target's name.
  bool ok = ::fsync(fd) == 0;
  if (!ok) ec = lastError();
  if (::close(fd) != 0 && ok) {
    ec = lastError();
    ok = false;
  }
  if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    ec = lastError();
    ok = false;
  }
  if (!ok) {
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  temp_.clear();
  // The rename itself lives in the folder; sync it so the new name survives a power loss. Some
  // file systems cannot sync a folder; the file is in place by then, so that is not reported.
  Path dir = target_.parent_path();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  ec.clear();
  return true;
}

void FileReplacement::discard() noexcept {
  if (file_ >= 0) ::close(static_cast<int>(file_));
  file_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

void removeLeftoverReplacements(const Path& target) {
  // The names FileReplacement::open makes: ".<file>.<pid>.<random>.tmp".
  const std::string prefix = "." + target.filename().string() + ".";
  const std::string ours = prefix + std::to_string(::getpid()) + ".";
  std::error_code ec;
  Path dir = target.parent_path().empty() ? Path(".") : target.parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || name.rfind(ours, 0) == 0 || name.size() < 4 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
      continue;
    ::unlink(entry.path().c_str());
  }
}

bool replaceFileDurably(const Path& target, std::string_view bytes, std::error_code& ec) {
  FileReplacement replacement;
  return replacement.open(target, 0600, ec) && replacement.write(bytes, ec) && replacement.commit(ec);
}

FileReading::~FileReading() {
  if (file_ >= 0) ::close(static_cast<int>(file_));
}

ReadStatus FileReading::open(const Path& p, std::error_code& ec) {
  if (file_ >= 0) ::close(static_cast<int>(file_));
  size_.reset();
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  file_ = fd;
  if (fd < 0) {
    ec = lastError();
    return (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::notFound : ReadStatus::failed;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
  ec.clear();
  return ReadStatus::ok;
}

std::optional<std::size_t> FileReading::read(std::string& out, std::size_t count, std::error_code& ec) {
  const std::size_t used = out.size();
  out.resize(used + count);
  for (;;) {
    ssize_t n = ::read(static_cast<int>(file_), out.data() + used, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ec = lastError();
      out.resize(used);
      return std::nullopt;
    }
    out.resize(used + static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }
}

bool PrivateFile::create(const Path& p, std::error_code& ec) {
  close();
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ec = lastError();
    return false;
  }
  file_ = fd;
  ec.clear();
  return true;
}

bool PrivateFile::write(std::string_view bytes, std::error_code& ec) { return writeOpen(file_, bytes, ec); }

void PrivateFile::close() noexcept {
  if (file_ >= 0) ::close(static_cast<int>(file_));
  file_ = -1;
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

namespace {

// A socket end as the kernel's TCP tables print it: the address as the hex of its 32-bit words
// in host byte order, a colon, the port in hex. IPv4: "0100007F:45D1" on a little-endian system;
// in net/tcp6 an IPv4-mapped socket: "0000000000000000FFFF00000100007F:45D1".
std::string tableEnd(std::uint32_t address, std::uint16_t port, bool mapped) {
  const std::uint32_t networkOrder = htonl(address);
  std::uint32_t word;
  std::memcpy(&word, &networkOrder, 4);
  char text[64];
  if (mapped) {
    const std::uint32_t ffff = htonl(0xFFFF);
    std::uint32_t prefix;
    std::memcpy(&prefix, &ffff, 4);
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", 0u, 0u, prefix, word, port);
  } else {
    std::snprintf(text, sizeof text, "%08X:%04X", word, port);
  }
  return text;
}

// The uid of the row "local remote" in one table, or nullopt when it has none. The table is
// read whole and searched as text: it holds a row per socket, so it is long exactly when the
// host is busiest.
std::optional<unsigned long> rowUid(const char* table, const std::string& local, const std::string& remote) {
  std::string text;
  std::error_code ec;
  if (readWholeFile(table, text, ec) != ReadStatus::ok) return std::nullopt;
  // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid ..."
  const std::string ends = " " + local + " " + remote + " ";
  const auto at = text.find(ends);
  if (at == std::string::npos) return std::nullopt;
  const auto lineEnd = text.find('\n', at);
  const std::string rest = text.substr(at + ends.size(), lineEnd == std::string::npos ? std::string::npos : lineEnd - at - ends.size());
  // state, queues, timer, retransmits, then the uid.
  unsigned long uid = 0;
  char state[8], queues[40], timer[40], retransmits[16];
  if (std::sscanf(rest.c_str(), "%7s %39s %39s %15s %lu", state, queues, timer, retransmits, &uid) == 5) return uid;
  return std::nullopt;
}

}  // namespace

namespace {

enum class Lookup { found, none, unavailable };

// The uid of the one TCP socket whose local end is `from` and remote end `to`, asked of the
// kernel's socket diagnostics by its ends (no table is read). An IPv4-mapped IPv6 socket is
// found by its IPv4 ends too.
Lookup diagUid(std::uint32_t fromAddress, std::uint16_t fromPort, std::uint32_t toAddress, std::uint16_t toPort,
               unsigned long& uid) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Lookup::unavailable;
  struct timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST;
  ask.head.nlmsg_seq = 1;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  ask.req.id.idiag_sport = htons(fromPort);
  ask.req.id.idiag_dport = htons(toPort);
  ask.req.id.idiag_src[0] = htonl(fromAddress);
  ask.req.id.idiag_dst[0] = htonl(toAddress);
  ask.req.id.idiag_cookie[0] = ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Lookup result = Lookup::unavailable;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof ask) {
    alignas(nlmsghdr) char answer[8192];
    ssize_t n;
    while ((n = ::recv(fd, answer, sizeof answer, 0)) < 0 && errno == EINTR) {
    }
    auto* head = reinterpret_cast<nlmsghdr*>(answer);
    if (n > 0 && NLMSG_OK(head, static_cast<unsigned>(n))) {
      if (head->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          head->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
        uid = msg->idiag_uid;
        result = Lookup::found;
      } else if (head->nlmsg_type == NLMSG_ERROR && head->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(head));
        // No such socket; any other refusal (no diagnostics in this kernel) falls back.
        if (error->error == -ENOENT) result = Lookup::none;
      }
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

bool peerIsSameUser(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t peerAddress,
                    std::uint16_t peerPort) {
  // The peer's socket is the one whose local end is the peer's and whose remote end is ours.
  unsigned long uid = 0;
  switch (diagUid(peerAddress, peerPort, localAddress, localPort, uid)) {
    case Lookup::found: return uid == static_cast<unsigned long>(::geteuid());
    case Lookup::none: return false;
    case Lookup::unavailable: break;
  }
  // A kernel without socket diagnostics: its TCP tables, read whole.
  for (bool mapped : {false, true}) {
    auto row = rowUid(mapped ? "/proc/net/tcp6" : "/proc/net/tcp", tableEnd(peerAddress, peerPort, mapped),
                      tableEnd(localAddress, localPort, mapped));
    if (row) return *row == static_cast<unsigned long>(::geteuid());
  }
  return false;
}

std::size_t raiseDescriptorLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<std::size_t>(limit.rlim_cur);
}

void releaseFreeMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

void giveLargeBlocksBack() {
#ifdef __GLIBC__
  // Setting the bound also keeps it (and the heap's trim bound) from moving.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void populate(void* block, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)block, (void)bytes;
#endif
}

void lowerThreadPriority() {
  // On Linux a thread's nice value is its own (the "process" named by its thread id).
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

void tellUser(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
  if (findOnPath("zenity")) runAndWait("zenity", {"--error", "--title=" + title, "--text=" + text});
  else if (findOnPath("kdialog")) runAndWait("kdialog", {"--title", title, "--error", text});
  else if (findOnPath("xmessage")) runAndWait("xmessage", {"-center", title + "\n\n" + text});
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
