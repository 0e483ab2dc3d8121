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

// The data directory: appDataBase() joined with "RavikSoft" and "GarmentsShop", cleaned, and
// created (mode 0755) on every call; creation errors are ignored, so the file operation that
// needs the folder reports the failure. An empty base gives the relative path of the two folder
// names. The same on every system (data_dir.cpp).
Path dataDir();
// The same under another base (a test's temporary folder).
Path dataDirUnder(const Path& base);

// The user's home folder (Windows: USERPROFILE; elsewhere HOME). Empty when unset.
Path homeFolder();

// The absolute path of the running executable, or nullopt when the system cannot tell.
std::optional<Path> executablePath();

// --- Files ---------------------------------------------------------------------------------

// Creates the folder and its missing parents with mode 0700 (private to the user); every error
// is ignored. Windows: the folders inherit the per-user access list of the profile they lie in.
void createFolders(const Path& dir);

// Makes an existing folder private to the user (mode 0700), as folders made by earlier versions
// (0755) are not. Windows: nothing to do, the per-user access list is inherited. Errors ignored.
void makeFolderPrivate(const Path& dir);

// Whether a failed file operation failed because the disk (or the user's quota) is full.
bool isDiskFull(const std::error_code& ec);

// Whether a file-status query on the path succeeds (something exists there).
bool exists(const Path& p);

enum class ReadStatus { ok, notFound, failed };

// Reads the whole file into `out`. notFound when the file or a folder on its path is missing;
// failed (with `ec` set) for every other error.
ReadStatus readWholeFile(const Path& p, std::string& out, std::error_code& ec);

// A new content for a file, written in pieces and then put in place whole, so that no reader
// and no crash ever sees a cut or mixed file: a temporary file in the target's folder (a unique
// name starting with a dot), flushed to disk, renamed over the target, the folder synced.
// Windows: the rename is MoveFileExW with REPLACE_EXISTING and WRITE_THROUGH, tried again for
// about a second while another handle holds the target. The temporary file is removed on every
// failure and when the replacement is dropped uncommitted; the target is then left as it was.
class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement() { discard(); }

  // Creates the temporary file next to `target` with `mode` where there are permission bits.
  bool open(const Path& target, unsigned mode, std::error_code& ec);
  bool write(std::string_view bytes, std::error_code& ec);
  // Flushes, renames over the target and syncs the folder. Once only.
  bool commit(std::error_code& ec);
  // Removes the temporary file unless committed. Never fails.
  void discard() noexcept;

 private:
  std::intptr_t file_ = -1;  // descriptor or handle; -1 when none is open
  Path temp_, target_;
};

// Removes the temporary files that replacements of `target` by earlier runs of this program
// left behind (a crash or power loss mid-write); those of this process stay. Errors are ignored.
void removeLeftoverReplacements(const Path& target);

// Replaces the file's whole content with `bytes` through a FileReplacement. A new file gets
// mode 0600. Callers serialise writers of one file themselves when the order matters.
bool replaceFileDurably(const Path& target, std::string_view bytes, std::error_code& ec);

// A file read in pieces. Deleting or renaming over the file while it is open is allowed
// (Windows: opened with delete sharing).
class FileReading {
 public:
  FileReading() = default;
  FileReading(const FileReading&) = delete;
  FileReading& operator=(const FileReading&) = delete;
  ~FileReading();

  // notFound when the file or a folder on its path is missing; failed (with `ec`) otherwise.
  ReadStatus open(const Path& p, std::error_code& ec);
  // The size at opening, when the file is a regular file.
  std::optional<std::uint64_t> size() const { return size_; }
  // Appends up to `count` bytes to `out`; the number appended, 0 at the end of the file.
  // nullopt on a read error (with `ec`).
  std::optional<std::size_t> read(std::string& out, std::size_t count, std::error_code& ec);

 private:
  std::intptr_t file_ = -1;
  std::optional<std::uint64_t> size_;
};

// A new file private to the user: created with mode 0600 in the same call that creates it, and
// only when nothing exists at the path (never through a link), so no other account ever holds an
// open descriptor of it. Windows: CREATE_NEW, no sharing for writing.
class PrivateFile {
 public:
  PrivateFile() = default;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile() { close(); }

  bool create(const Path& p, std::error_code& ec);
  bool write(std::string_view bytes, std::error_code& ec);
  bool isOpen() const { return file_ != -1; }
  void close() noexcept;

 private:
  std::intptr_t file_ = -1;
};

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

// Whether the program at the other end of a TCP connection on the loopback runs as the user that
// runs this process. Endpoints are IPv4 (address in host byte order), `local` the side of this
// process (an accepted connection, or one this process opened to a listener: then the answer
// names the listener's owner). Linux: the one socket with those ends, looked up by its ports
// through the kernel's socket-diagnostics netlink (inet_diag, IPv4 then IPv4-mapped IPv6), and
// its uid; the cost does not grow with the number of sockets. Windows: the TCP table with owning
// process ids (GetExtendedTcpTable): that process's token user against ours. False whenever it
// cannot be told.
bool peerIsSameUser(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t peerAddress,
                    std::uint16_t peerPort);

// --- Resources -----------------------------------------------------------------------------

// Raises the limit of open descriptors to the most this process may have (Linux: the soft limit
// to the hard one) and returns the limit in force; 0 where the system has no such limit.
std::size_t raiseDescriptorLimit();

// Hands memory that the allocator keeps free back to the system (glibc: malloc_trim).
void releaseFreeMemory();

// From now on a large block (1 MiB or more: a whole document read into memory) goes back to the
// system when it is freed. glibc otherwise raises that bound to the largest block freed so
// far and keeps up to twice it in the heap of each thread that wrote one, which a few 25 MiB
// uploads turn into a lasting 50-100 MB; the Windows heap gives large blocks back by itself.
void giveLargeBlocksBack();

// Makes the pages of a new large block resident in one call before it is filled (Linux:
// MADV_POPULATE_WRITE), rather than one fault per 4 KiB page as it is written: such a block is
// fresh from the system each time (see giveLargeBlocksBack), and on a virtual machine the faults
// of 25 MiB cost about 80 ms where one call costs 4. Best effort: nothing happens where the
// system cannot do it.
void populate(void* block, std::size_t bytes);

// Runs the calling thread below the others (work in the background that nobody waits for: a
// snapshot's copy and check yield the processor to the replies).
void lowerThreadPriority();

// --- Messages ------------------------------------------------------------------------------

// Tells the user `text` in a message of the system (Windows: a message box; elsewhere a dialog
// program found on PATH, and the standard error stream). Returns when shown or given up.
void tellUser(const std::string& title, const std::string& text);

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

// Makes the desktop shortcut in `desktop` to `target`, or updates the existing one, and returns
// when that is done; `folder` is the working folder as UTF-8 text. Every failure is silent.
// Windows: the shell link "Ravik Garments Shop.lnk", made by the PowerShell shortcut script
// (target, working folder, icon 0 of the target). Elsewhere: the desktop-entry launcher
// "Ravik Garments Shop.desktop", mode 0755.
void createShortcut(const Path& desktop, const Path& target, std::string_view folder);

// The shortcut texts (shortcut.cpp, the same on every system).
// `text` for the inside of a single-quoted PowerShell string: every single quote doubled. The
// typographic single quotes (U+2018 to U+201B), which PowerShell also takes as quotes, are
// doubled too, so a folder named with one cannot end the string early.
std::string powerShellQuoted(std::string_view text);
// The one-line PowerShell script that makes or updates the shell link `link` to `target`, with
// working folder `folder` and icon number 0 of the target.
std::string shortcutScript(std::string_view link, std::string_view target, std::string_view folder);
// The desktop-entry launcher that starts `target` in `folder`.
std::string desktopEntry(std::string_view target, std::string_view folder);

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
