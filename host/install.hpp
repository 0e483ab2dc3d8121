// Self-installation: a start from anywhere but the installed copy in the data directory
// copies the executable there, makes the desktop shortcut, starts the copy and ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

// The pure parts, exposed for tests. Paths are UTF-8 texts.
namespace install {

// Lexical clean: doubled separators collapsed, "." segments removed, ".." resolved against the
// segment before it (and dropped at the root), no trailing separator, "." for an empty result.
// With separator '\\' (Windows) "/" counts as a separator too and becomes "\", and a drive
// ("C:") or UNC share ("\\host\share") in front is kept as it is.
std::string cleanPath(std::string_view path, char separator);

// Equality under Unicode simple case folding. Bytes that are not UTF-8 compare as themselves.
bool equalFold(std::string_view a, std::string_view b);

// Whether the running executable's path names the installed copy: both cleaned, then compared
// without regard to letter case. Text alone decides; links and short names are not resolved.
bool isInstalledPath(std::string_view running, std::string_view installed, char separator);

// `text` for the inside of a single-quoted PowerShell string: every single quote doubled. The
// typographic single quotes (U+2018 to U+201B), which PowerShell also takes as quotes, are
// doubled too, so a folder named with one cannot end the string early.
std::string powerShellQuoted(std::string_view text);

// The one-line PowerShell script that makes or updates the shell link `link` to `target`, with
// working folder `folder` and icon number 0 of the target.
std::string shortcutScript(std::string_view link, std::string_view target, std::string_view folder);

// The desktop-entry launcher that starts `target` in `folder`.
std::string desktopEntry(std::string_view target, std::string_view folder);

}  // namespace install
}  // namespace gs
