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

// Wraps errno as a generic-category error code, so it must be called right after the failing call,
// before anything else can change errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

}  // namespace

std::string installedCopyName() { return "RAVIK-GARMENTS-SHOP-MANAGEMENT"; }

void createShortcut(const Path& desktop, const Path& target, std::string_view folder) {
  std::error_code ec;
  // The error code is dropped, so a failed shortcut does not stop the installation; the launcher
  // is written with mode 0755.
  writeLauncherDurably(desktop / "Ravik Garments Shop.desktop", desktopEntry(target.string(), folder), ec);
}

bool writableOrMissing(const Path& p) {
  // O_NONBLOCK: a FIFO at that name must not block the start.
  const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // Only a missing file counts as usable; any other failure to open, such as no permission, gives
  // false.
  return errno == ENOENT;
}

bool copyExecutableDurably(const Path& source, const Path& target, std::error_code& ec) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    ec = lastError();
    return false;
  }
  FileReplacement copy;
  bool ok = copy.open(target, 0755, ec);
  char buf[1 << 16];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A read cut short by a signal is simply tried again.
      if (errno == EINTR) continue;
      ec = lastError();
      ok = false;
      break;
    }
    ok = copy.write(std::string_view(buf, static_cast<std::size_t>(n)), ec);
  }
  ::close(in);
  // The target is replaced only when every chunk was read and written.
  return ok && copy.commit(ec);
}

bool writeLauncherDurably(const Path& target, std::string_view text, std::error_code& ec) {
  FileReplacement launcher;
  return launcher.open(target, 0755, ec) && launcher.write(text, ec) && launcher.commit(ec);
}

}  // namespace gs::platform
