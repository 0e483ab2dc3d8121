// POSIX side of the installation section of the platform contract.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "platform.hpp"

namespace gs::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

bool writeAll(int fd, const char* data, std::size_t size, std::error_code& ec) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = lastError();
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the rename itself durable. Some file systems cannot sync a folder; the file is in place
// by then, so that failure is not reported.
void syncFolder(const Path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes a new file next to `target` through `fill`, flushes it, and renames it over `target`.
// The temporary name starts with a dot and is unique, so two installations at once do not meet
// in one file, and a leftover of a crash is never taken for the installed copy.
template <class Fill>
bool replaceDurably(const Path& target, mode_t mode, Fill fill, std::error_code& ec) {
  std::random_device rd;
  Path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%ld.%08x.tmp", static_cast<long>(::getpid()), rd());
    tmp = target.parent_path() / ("." + target.filename().string() + suffix);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    ec = lastError();
    return false;
  }
  bool ok = fill(fd, ec);
  if (ok && ::fsync(fd) != 0) {
    ec = lastError();
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    ec = lastError();
    ok = false;
  }
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    ec = lastError();
    ok = false;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  syncFolder(target.parent_path());
  return true;
}

}  // namespace

std::string installedCopyName() { return "RAVIK-GARMENTS-SHOP-MANAGEMENT"; }

bool shellLinkShortcuts() { return false; }

bool writableOrMissing(const Path& p) {
  // O_NONBLOCK: a FIFO at that name must not block the start.
  const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == ENOENT;
}

bool copyExecutableDurably(const Path& source, const Path& target, std::error_code& ec) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    ec = lastError();
    return false;
  }
  const bool ok = replaceDurably(
      target, 0755,
      [in](int out, std::error_code& e) {
        char buf[1 << 16];
        for (;;) {
          const ssize_t n = ::read(in, buf, sizeof buf);
          if (n == 0) return true;
          if (n < 0) {
            if (errno == EINTR) continue;
            e = lastError();
            return false;
          }
          if (!writeAll(out, buf, static_cast<std::size_t>(n), e)) return false;
        }
      },
      ec);
  ::close(in);
  return ok;
}

bool writeLauncherDurably(const Path& target, std::string_view text, std::error_code& ec) {
  return replaceDurably(
      target, 0755,
      [text](int out, std::error_code& e) { return writeAll(out, text.data(), text.size(), e); },
      ec);
}

}  // namespace gs::platform
