// Self-installation: a start from anywhere but the installed copy in the data directory
// copies the executable there, makes the desktop shortcut, starts the copy and ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace gs {

// True when a fresh installed copy has been written and started: the caller must end at once.
// False when the caller goes on with the start (this is the installed copy, or a step failed).
// A copy that fails part-way leaves the previous installed copy whole. A start from outside
// while the installed copy runs changes neither the copy nor the shortcut.
bool installIfNeeded();

// Makes the desktop shortcut to `target`, or updates the existing one of that name, and returns
// when that is done. No desktop folder in the home folder: nothing is made. Every failure is
// silent. Windows: "Ravik Garments Shop.lnk", made by the PowerShell shortcut script (target,
// working folder, icon 0 of the target). Elsewhere: the launcher "Ravik Garments Shop.desktop".
void createShortcut(const std::filesystem::path& target);

// The parts exposed for tests. Paths given as text are UTF-8.
namespace install {

// Lexical clean: doubled separators collapsed, "." segments removed, ".." resolved against the
// segment before it (and dropped at the root), no trailing separator, "." for an empty result.
// With separator '\\' (Windows) "/" counts as a separator too and becomes "\", and a drive
// ("C:") or UNC share ("\\host\share") in front is kept as it is.
std::string cleanPath(std::string_view path, char separator);

// Whether the running executable is the installed copy: the same file, whatever the path's
// text (letter case on Windows, a link, a short name). False when either is missing.
bool isInstalledCopy(const std::filesystem::path& running, const std::filesystem::path& installed);

// The shortcut texts live in the platform layer; these names stay for the installation's tests.
using platform::desktopEntry;
using platform::powerShellQuoted;
using platform::shortcutScript;

}  // namespace install
}  // namespace gs
