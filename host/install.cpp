#include "install.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "documents.hpp"
#include "platform/platform.hpp"

namespace gs {
namespace {

using platform::Path;

constexpr char kSeparator = static_cast<char>(Path::preferred_separator);

// A path as UTF-8 text. On Windows the conversion from UTF-16 throws on a lone surrogate; such a
// path gives the empty text, which never names the installed copy and fails the copy.
std::string text(const Path& p) {
  try {
    const std::u8string u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
  } catch (...) {
    return {};
  }
}

// One code point of UTF-8 text, or 0x110000 + the byte for a byte that does not start a
// well-formed sequence (overlong, surrogate, beyond U+10FFFF, cut short).
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  const auto invalid = [&] { ++i; return static_cast<char32_t>(0x110000 + b0); };
  if (b0 < 0x80) { ++i; return b0; }
  int len;
  char32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return invalid();
  if (i + len > s.size()) return invalid();
  for (int k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return invalid();
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid();
  i += len;
  return cp;
}

struct FoldRun {
  char32_t first, last;
  std::int32_t delta, stride;
};

constexpr FoldRun kFoldRuns[] = {
#include "case_folding_table.inc"
};

char32_t simpleFold(char32_t cp) {
  const auto* run = std::lower_bound(std::begin(kFoldRuns), std::end(kFoldRuns), cp,
                                     [](const FoldRun& r, char32_t c) { return r.last < c; });
  if (run == std::end(kFoldRuns) || cp < run->first || (cp - run->first) % run->stride != 0)
    return cp;
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run->delta);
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
    if (p.size() >= i + 4 && install::equalFold(p.substr(i, 3), "UNC") && p[i + 3] == '\\') {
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

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (simpleFold(nextCodePoint(a, i)) != simpleFold(nextCodePoint(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

bool isInstalledPath(std::string_view running, std::string_view installed, char separator) {
  return equalFold(cleanPath(running, separator), cleanPath(installed, separator));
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

  const Path target = Path(dataDir()) / platform::installedCopyName();
  if (install::isInstalledPath(text(running), text(target), kSeparator)) return false;
  if (running.empty()) return false;

  // The installed copy is running: leave it and its shortcut as they are. Windows would refuse
  // the replacement anyway; Linux would let a rename replace the file of a running program.
  if (!platform::writableOrMissing(target)) return false;
  if (!platform::copyExecutableDurably(running, target, ec)) return false;

  createShortcut(target);
  platform::startDetached(target, {});
  return true;
}

}  // namespace gs
