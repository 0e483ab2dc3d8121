// The one contract for everything that differs between operating systems. posix.cpp and
// windows.cpp implement it; CMake compiles exactly one of them. No other file of the host
// tests for the platform. This layer knows nothing of HTTP.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace gs::platform {

using Path = std::filesystem::path;

// --- Environment -------------------------------------------------------------------------

// The value of an environment variable, or nullopt when it is unset. Read at the time of the
// call (Windows: the wide-character API, so non-ASCII values survive).
std::optional<Path> envPath(const char* name);

// The base of the data directory: LOCALAPPDATA when set and not empty, else the user's
// configuration folder (Windows: AppData; elsewhere $XDG_CONFIG_HOME, else $HOME/.config),
// else the empty path.
Path appDataBase();

// The user's home folder (Windows: USERPROFILE; elsewhere HOME). Empty when unset.
Path homeFolder();

// The absolute path of the running executable, or nullopt when the system cannot tell.
std::optional<Path> executablePath();

// --- Files ---------------------------------------------------------------------------------

// Creates the folder and its missing parents with mode 0755; every error is ignored.
void createFolders(const Path& dir);

// Whether a file-status query on the path succeeds (something exists there).
bool exists(const Path& p);

enum class ReadStatus { ok, notFound, failed };

// Reads the whole file into `out`. notFound when the file or a folder on its path is missing;
// failed (with `ec` set) for every other error.
ReadStatus readWholeFile(const Path& p, std::string& out, std::error_code& ec);

// Replaces the file's whole content with `bytes` so that no reader and no crash ever sees a
// cut or mixed file: a temporary file in the same folder, flushed to disk, renamed over the
// target, the folder synced. A new file gets mode 0600. The temporary file is removed on
// failure. Callers serialise writers of one file themselves.
bool replaceFileDurably(const Path& target, std::string_view bytes, std::error_code& ec);

// The platform's wording of a failed file operation, naming the operation and the full path,
// e.g. "open /home/a/.config/RavikSoft/GarmentsShop/state.json: permission denied".
std::string fileErrorText(std::string_view operation, const Path& p, const std::error_code& ec);

// --- Processes -----------------------------------------------------------------------------

// Starts a program with the given arguments (passed as separate items; on Windows joined by
// the standard command-line quoting rules), inheriting environment and working folder, with
// no standard input or output. Does not wait. False when it could not be started.
bool startDetached(const Path& program, const std::vector<std::string>& args);

// Starts a program found through the executable search path and waits until it ends.
// False when it could not be started; its exit status is not reported.
bool runAndWait(const std::string& program, const std::vector<std::string>& args);

// --- Sockets -------------------------------------------------------------------------------

using NativeSocket = std::uintptr_t;

// Sets the socket options that make a bind exclusive before it is bound: a second listener on
// the same address and port must fail while the first listens (Windows: SO_EXCLUSIVEADDRUSE;
// Linux: SO_REUSEADDR, which lets a restart bind past old TIME_WAIT connections but never lets
// two listeners in; never SO_REUSEPORT).
void prepareExclusiveListener(NativeSocket s, std::error_code& ec);

// --- App window ----------------------------------------------------------------------------

// Opens one app window on `url` and returns at once; every failure is silent.
// Windows: msedge.exe / chrome.exe candidates in app mode, else the default browser.
// Linux: msedge, google-chrome, chromium on PATH with the same arguments, else xdg-open.
void openAppWindow(const std::string& url);

// --- Installation ----------------------------------------------------------------------------
// Used by install.cpp only. Implemented in windows.cpp and posix_install.cpp.

// The installed copy's file name in the data directory: "RAVIK-GARMENTS-SHOP-MANAGEMENT.exe" on
// Windows; elsewhere the same name without ".exe".
std::string installedCopyName();

// Whether desktop shortcuts are Windows shell links made by the PowerShell shortcut script
// (Windows). Elsewhere a desktop-entry launcher file stands in for the shortcut.
bool shellLinkShortcuts();

// Whether `p` could be opened for writing now, without changing it. A missing file counts as
// writable. False while the file is the image of a running program (Windows: sharing violation;
// Linux: ETXTBSY) or when the system refuses writing for any other reason. The installation
// asks this first because on Linux a running program's file can still be renamed over.
bool writableOrMissing(const Path& p);

// Replaces `target` with a complete copy of `source`: a temporary file in target's folder,
// flushed to disk, renamed over the target (Windows: MoveFileExW with REPLACE_EXISTING and
// WRITE_THROUGH), the folder synced. At every moment the target is the old file or the new one,
// whole. The copy gets mode 0755 where there are permission bits (it must be startable). The
// temporary file is removed on failure and the target is then left as it was.
bool copyExecutableDurably(const Path& source, const Path& target, std::error_code& ec);

// Replaces `target` with `text` in the same durable way, with mode 0755 (a desktop launcher
// must be executable for file managers to offer it as a program).
bool writeLauncherDurably(const Path& target, std::string_view text, std::error_code& ec);

}  // namespace gs::platform
