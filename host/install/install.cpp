#include "install/install.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace gs {
namespace {

using platform::Path;

constexpr char kSeparator = static_cast<char>(Path::preferred_separator);

// A path as UTF-8 text. On Windows the conversion from UTF-16 throws on a lone surrogate; such a
// path gives the empty text.
std::string text(const Path& p) {
  try {
    const std::u8string u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
  } catch (...) {
    return {};
  }
}

// Case-insensitive equality of ASCII texts (the "UNC" of a Windows volume).
bool asciiEqualFold(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool isDriveAt(const std::string& p, std::size_t i) {
  return p.size() >= i + 2 && p[i + 1] == ':' &&
         ((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z'));
}

// Length of the Windows volume in front of the path (backslashes only by now): "C:",
// "\\host\share", "\\?\C:", "\\?\UNC\host\share", "\\.\device". Sets `unc` for the share forms,
// which always stand for a root.
std::size_t windowsVolumeLength(const std::string& p, bool& unc) {
  const auto componentEnd = [&](std::size_t from) {
    const std::size_t e = p.find('\\', from);
    return e == std::string::npos ? p.size() : e;
  };
  unc = false;
  if (isDriveAt(p, 0)) return 2;
  if (p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\\\.\\", 0) == 0) {
    std::size_t i = 4;
    if (p.size() >= i + 4 && asciiEqualFold(p.substr(i, 3), "UNC") && p[i + 3] == '\\') {
      unc = true;
      i = componentEnd(i + 4);
      return i < p.size() ? componentEnd(i + 1) : i;
    }
    if (isDriveAt(p, i)) return i + 2;
    return componentEnd(i);
  }
  if (p.size() > 2 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\') {
    unc = true;
    const std::size_t host = componentEnd(2);
    return host < p.size() ? componentEnd(host + 1) : host;
  }
  return 0;
}

}  // namespace

namespace install {

std::string cleanPath(std::string_view path, char separator) {
  std::string p(path);
  std::size_t volume = 0;
  bool rooted = false;
  if (separator == '\\') {
    std::replace(p.begin(), p.end(), '/', '\\');
    bool unc = false;
    volume = windowsVolumeLength(p, unc);
    rooted = unc;
  }
  const std::string_view rest = std::string_view(p).substr(volume);
  rooted = rooted || (!rest.empty() && rest.front() == separator);

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(separator, start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == ".") {
      // doubled separator or "." segment: nothing to keep
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);  // ".." above the root stays at the root
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }

  std::string out = p.substr(0, volume);
  if (rooted) out += separator;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += separator;
    out += parts[k];
  }
  if (parts.empty() && !rooted) out += '.';
  return out;
}

bool isInstalledCopy(const Path& running, const Path& installed) {
  std::error_code ec;
  return !running.empty() && std::filesystem::equivalent(running, installed, ec) && !ec;
}

}  // namespace install

void createShortcut(const std::filesystem::path& target) {
  const Path desktop = platform::homeFolder() / "Desktop";
  if (!platform::exists(desktop)) return;
  platform::createShortcut(desktop, target, install::cleanPath(text(target.parent_path()), kSeparator));
}

bool installIfNeeded() {
  const std::optional<Path> exe = platform::executablePath();
  if (!exe) return false;
  std::error_code ec;
  Path running = std::filesystem::absolute(*exe, ec);
  if (ec) running.clear();

  const Path target = platform::dataDir() / platform::installedCopyName();
  if (running.empty() || install::isInstalledCopy(running, target)) return false;

  // The installed copy is running: leave it and its shortcut as they are. Windows would refuse
  // the replacement anyway; Linux would let a rename replace the file of a running program.
  if (!platform::writableOrMissing(target)) return false;
  if (!platform::copyExecutableDurably(running, target, ec)) return false;

  createShortcut(target);
  platform::startDetached(target, {});
  return true;
}

}  // namespace gs
