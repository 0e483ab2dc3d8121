// Windows side of the platform contract. Every path and environment variable goes through the
// wide-character (UTF-16) API; texts cross the contract as UTF-8 and paths as native wide paths,
// so folder names outside the system's ANSI code page (Bengali, for one) survive.
//
// Why one file of over 500 lines: it is this system's whole side of platform.hpp, read side by
// side with its twin posix.cpp, function for function in the same order, so that a change to the
// contract is made on both systems at once; split by topic, each pair would be read across four
// files instead of two.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform.hpp"

namespace gs::platform {
namespace {

std::error_code win32Error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }
std::error_code lastError() { return win32Error(::GetLastError()); }

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

// The system's own wording of a Win32 or Winsock error code, without the trailing line break.
std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return narrow(text);
}

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return h_; }
  void reset(HANDLE h) {
    close();
    h_ = h;
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Closes now; false when closing failed (for a written file, a late write error).
  bool close() {
    if (!valid()) return true;
    const BOOL ok = ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != 0;
  }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool writeAll(HANDLE h, const char* data, std::size_t size, std::error_code& ec) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, data, chunk, &written, nullptr)) {
      ec = lastError();
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// Renames `from` over `to`. While any handle is open on the target (a GET reading the document,
// a virus scanner, the search indexer) the system refuses to replace it, so a refused rename is
// tried again for up to about a second.
bool renameOver(const std::wstring& from, const std::wstring& to, std::error_code& ec) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD err = ::GetLastError();
    if (attempt >= 50 || (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION)) {
      ec = win32Error(err);
      return false;
    }
    ::Sleep(20);
  }
}

// One argument in a command line by the standard rules that CommandLineToArgvW and the C
// run-time read: quoted when empty or holding white space or a quote; inside the quotes a run of
// backslashes is doubled before a quote (which gets one more) and at the end.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

std::wstring commandLine(const Path& program, const std::vector<std::string>& args) {
  // The program name is read without backslash escapes; a path cannot hold a quote.
  std::wstring line = program.native();
  if (line.empty() || line.find_first_of(L" \t") != std::wstring::npos) line = L'"' + line + L'"';
  for (const auto& a : args) {
    line += L' ';
    appendQuoted(line, widen(a));
  }
  return line;
}

// Starts `program` (a path, never searched) with its own window station defaults, no inherited
// handles (the listener must not leak into a browser) and no standard input or output.
bool start(const Path& program, const std::vector<std::string>& args, bool wait) {
  std::wstring line = commandLine(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CREATE_NO_WINDOW keeps a console program (PowerShell) from flashing a console window; GUI
  // programs ignore it.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return false;
  ::CloseHandle(pi.hThread);
  if (wait) ::WaitForSingleObject(pi.hProcess, INFINITE);
  ::CloseHandle(pi.hProcess);
  return true;
}

std::wstring envWide(const wchar_t* name, bool& set) {
  set = false;
  for (DWORD size = 256;;) {
    std::wstring value(size, L'\0');
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(name, value.data(), size);
    if (n == 0) {
      set = ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
      return {};
    }
    if (n < size) {
      value.resize(n);
      set = true;
      return value;
    }
    size = n;  // too small: n is the size needed, the terminating null included
  }
}

bool hasSeparator(const std::wstring& s) { return s.find_first_of(L"\\/:") != std::wstring::npos; }

bool endsWithI(const std::wstring& s, const wchar_t* suffix) {
  const std::size_t n = std::wcslen(suffix);
  return s.size() >= n && ::CompareStringOrdinal(s.c_str() + s.size() - n, static_cast<int>(n),
                                                 suffix, static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

// The program `name` in a folder of PATH, with the extensions of PATHEXT when it has none of
// its own. Only PATH is searched: not the executable's own folder (a downloads folder, where a
// planted "powershell.exe" could wait) and not the working folder. Only .exe and .com files
// are taken, since CreateProcessW would hand anything else to the command interpreter.
std::optional<Path> findOnPath(const std::string& name) {
  const std::wstring wname = widen(name);
  if (hasSeparator(wname)) return Path(wname);
  bool set = false;
  const std::wstring path = envWide(L"PATH", set);
  std::wstring pathext = envWide(L"PATHEXT", set);
  if (pathext.empty()) pathext = L".COM;.EXE;.BAT;.CMD";
  const auto split = [](const std::wstring& list) {
    std::vector<std::wstring> items;
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(L';', start);
      if (end == std::wstring::npos) end = list.size();
      std::wstring item = list.substr(start, end - start);
      if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"')
        item = item.substr(1, item.size() - 2);
      if (!item.empty()) items.push_back(item);
      start = end + 1;
    }
    return items;
  };
  std::vector<std::wstring> names;
  if (endsWithI(wname, L".exe") || endsWithI(wname, L".com")) {
    names.push_back(wname);
  } else {
    for (const auto& ext : split(pathext))
      if (endsWithI(ext, L".exe") || endsWithI(ext, L".com")) names.push_back(wname + ext);
  }
  for (const auto& dir : split(path)) {
    for (const auto& n : names) {
      const Path candidate = Path(dir) / n;
      const DWORD attrs = ::GetFileAttributesW(candidate.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

// --- Environment -------------------------------------------------------------------------------

std::optional<Path> envPath(const char* name) {
  bool set = false;
  std::wstring value = envWide(widen(name).c_str(), set);
  if (!set) return std::nullopt;
  return Path(std::move(value));
}

Path appDataBase() {
  for (const char* name : {"LOCALAPPDATA", "AppData"}) {
    auto v = envPath(name);
    if (v && !v->empty()) return *v;
  }
  return {};
}

Path homeFolder() {
  auto v = envPath("USERPROFILE");
  return v ? *v : Path();
}

std::optional<Path> executablePath() {
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::wstring buffer(size, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (n == 0) return std::nullopt;
    if (n < size) {
      buffer.resize(n);
      return Path(std::move(buffer));
    }
    if (size >= 32768) return std::nullopt;
  }
}

// --- Files ---------------------------------------------------------------------------------------

void createFolders(const Path& dir) {
  // Every prefix in turn; the drive and the folders that exist already fail harmlessly.
  Path partial;
  for (const auto& part : dir) {
    partial /= part;
    ::CreateDirectoryW(partial.c_str(), nullptr);
  }
}

void makeFolderPrivate(const Path&) {}

bool isDiskFull(const std::error_code& ec) {
  return ec.category() == std::system_category() &&
         (ec.value() == ERROR_DISK_FULL || ec.value() == ERROR_HANDLE_DISK_FULL);
}

bool exists(const Path& p) { return ::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

ReadStatus readWholeFile(const Path& p, std::string& out, std::error_code& ec) {
  out.clear();
  // Delete sharing lets a writer rename a new version over the file while this read runs.
  Handle in(::CreateFileW(p.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.valid()) {
    const DWORD err = ::GetLastError();
    ec = win32Error(err);
    return (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH)
               ? ReadStatus::notFound
               : ReadStatus::failed;
  }
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(in.get(), &size) && size.QuadPart > 0)
    out.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in.get(), buffer, sizeof buffer, &got, nullptr)) {
      ec = lastError();
      out.clear();
      return ReadStatus::failed;
    }
    if (got == 0) break;
    out.append(buffer, got);
  }
  ec.clear();
  return ReadStatus::ok;
}

bool FileReplacement::open(const Path& target, unsigned, std::error_code& ec) {
  discard();
  // A name unique in the process and across processes, so two writers never meet in one file.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    Path temp = target;
    temp += L"." + std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(counter++) + L".tmp";
    HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file_ = reinterpret_cast<std::intptr_t>(h);
      temp_ = std::move(temp);
      target_ = target;
      ec.clear();
      return true;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  ec = lastError();
  return false;
}

namespace {

// Writes all of `bytes` to an open file of this layer (-1: none open).
bool writeOpen(std::intptr_t file, std::string_view bytes, std::error_code& ec) {
  if (file == -1) {
    ec = win32Error(ERROR_INVALID_HANDLE);
    return false;
  }
  return writeAll(reinterpret_cast<HANDLE>(file), bytes.data(), bytes.size(), ec);
}

}  // namespace

bool FileReplacement::write(std::string_view bytes, std::error_code& ec) { return writeOpen(file_, bytes, ec); }

bool FileReplacement::commit(std::error_code& ec) {
  if (file_ == -1) {
    ec = win32Error(ERROR_INVALID_HANDLE);
    return false;
  }
  HANDLE h = reinterpret_cast<HANDLE>(file_);
  file_ = -1;
  // The bytes must be on disk before the rename makes them the file: otherwise a power loss
  // right after the rename can leave an empty or cut file under the target's name.
  bool ok = ::FlushFileBuffers(h) != 0;
  if (!ok) ec = lastError();
  if (!::CloseHandle(h) && ok) {
    ec = lastError();
    ok = false;
  }
  if (ok) ok = renameOver(temp_.native(), target_.native(), ec);
  if (!ok) ::DeleteFileW(temp_.c_str());
  temp_.clear();
  if (ok) ec.clear();
  return ok;
}

void FileReplacement::discard() noexcept {
  if (file_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(file_));
  file_ = -1;
  if (!temp_.empty()) ::DeleteFileW(temp_.c_str());
  temp_.clear();
}

void removeLeftoverReplacements(const Path& target) {
  // The names FileReplacement::open makes: "<file>.<pid>.<counter>.tmp".
  const std::wstring prefix = target.filename().native() + L".";
  const std::wstring ours = prefix + std::to_wstring(::GetCurrentProcessId()) + L".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec)) {
    const std::wstring name = entry.path().filename().native();
    if (name.rfind(prefix, 0) != 0 || name.rfind(ours, 0) == 0 || !endsWithI(name, L".tmp")) continue;
    ::DeleteFileW(entry.path().c_str());
  }
}

bool replaceFileDurably(const Path& target, std::string_view bytes, std::error_code& ec) {
  FileReplacement replacement;
  return replacement.open(target, 0600, ec) && replacement.write(bytes, ec) && replacement.commit(ec);
}

FileReading::~FileReading() {
  if (file_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(file_));
}

ReadStatus FileReading::open(const Path& p, std::error_code& ec) {
  if (file_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(file_));
  file_ = -1;
  size_.reset();
  // Delete sharing lets a writer rename a new version over the file while it is read.
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    ec = win32Error(err);
    return (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH)
               ? ReadStatus::notFound
               : ReadStatus::failed;
  }
  file_ = reinterpret_cast<std::intptr_t>(h);
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h, &size)) size_ = static_cast<std::uint64_t>(size.QuadPart);
  ec.clear();
  return ReadStatus::ok;
}

std::optional<std::size_t> FileReading::read(std::string& out, std::size_t count, std::error_code& ec) {
  const std::size_t used = out.size();
  out.resize(used + count);
  DWORD got = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(file_), out.data() + used,
                  static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30)), &got, nullptr)) {
    ec = lastError();
    out.resize(used);
    return std::nullopt;
  }
  out.resize(used + got);
  return static_cast<std::size_t>(got);
}

bool PrivateFile::create(const Path& p, std::error_code& ec) {
  close();
  // CREATE_NEW fails on anything that exists at the path; the file inherits the data folder's
  // per-user access list, and no other handle may write it while it is open.
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ec = lastError();
    return false;
  }
  file_ = reinterpret_cast<std::intptr_t>(h);
  ec.clear();
  return true;
}

bool PrivateFile::write(std::string_view bytes, std::error_code& ec) { return writeOpen(file_, bytes, ec); }

void PrivateFile::close() noexcept {
  if (file_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(file_));
  file_ = -1;
}

std::string fileErrorText(std::string_view operation, const Path& p, const std::error_code& ec) {
  std::string text(operation);
  text += ' ';
  text += narrow(p.native());
  text += ": ";
  text += ec.category() == std::system_category() ? systemMessage(static_cast<DWORD>(ec.value()))
                                                  : ec.message();
  return text;
}

// --- Processes -------------------------------------------------------------------------------------

bool startDetached(const Path& program, const std::vector<std::string>& args) {
  return start(program, args, false);
}

bool runAndWait(const std::string& program, const std::vector<std::string>& args) {
  const auto found = findOnPath(program);
  return found && start(*found, args, true);
}

// --- Sockets ---------------------------------------------------------------------------------------

void prepareExclusiveListener(NativeSocket s, std::error_code& ec) {
  // Without SO_EXCLUSIVEADDRUSE another process could bind the same address with SO_REUSEADDR
  // and take over connections, and the bind would stop being the single-instance test.
  // SO_REUSEADDR is never set here: on Windows it lets a second listener in.
  BOOL one = TRUE;
  if (::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&one), sizeof one) != 0)
    ec = win32Error(static_cast<DWORD>(::WSAGetLastError()));
  else
    ec.clear();
}

// --- Peers and resources ----------------------------------------------------------------------

namespace {

// The user of a process's token, or nothing when the process or its token cannot be opened
// (a process of another account, for one).
std::optional<std::vector<unsigned char>> tokenUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size ? size : 1);
  const bool ok = size && ::GetTokenInformation(token, TokenUser, info.data(), size, &size);
  ::CloseHandle(token);
  if (!ok) return std::nullopt;
  return info;
}

bool sameSid(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  const auto* ua = reinterpret_cast<const TOKEN_USER*>(a.data());
  const auto* ub = reinterpret_cast<const TOKEN_USER*>(b.data());
  return ::EqualSid(ua->User.Sid, ub->User.Sid) != 0;
}

// The owning process of the IPv4 connection from `from` to `to` (ports in network order), or
// nothing when the table has no such row.
std::optional<DWORD> owningProcess(DWORD fromAddress, DWORD fromPort, DWORD toAddress, DWORD toPort) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD r = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                          TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (r == NO_ERROR && !table.empty()) break;
    if (r != ERROR_INSUFFICIENT_BUFFER && r != NO_ERROR) return std::nullopt;
    table.resize(size + 4096);
    size = static_cast<DWORD>(table.size());
  }
  if (table.empty()) return std::nullopt;
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    if (row.dwLocalAddr == fromAddress && (row.dwLocalPort & 0xFFFF) == fromPort &&
        row.dwRemoteAddr == toAddress && (row.dwRemotePort & 0xFFFF) == toPort)
      return row.dwOwningPid;
  }
  return std::nullopt;
}

// Whether this process runs under wine: programs outside wine own their connections without a
// Windows process, and the table names process 0 for them.
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

bool peerIsSameUser(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t peerAddress,
                    std::uint16_t peerPort) {
  static const std::optional<std::vector<unsigned char>> ours = tokenUser(::GetCurrentProcess());
  if (!ours) return false;
  // The peer's row: its local end is the peer's, its remote end ours.
  const auto pid = owningProcess(::htonl(peerAddress), ::htons(peerPort), ::htonl(localAddress), ::htons(localPort));
  if (!pid) return false;
  if (*pid == 0) {
    static const bool wine = underWine();
    return wine;
  }
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
  if (!process) return false;
  const auto theirs = tokenUser(process);
  ::CloseHandle(process);
  return theirs && sameSid(*ours, *theirs);
}

std::size_t raiseDescriptorLimit() { return 0; }

void releaseFreeMemory() { ::_heapmin(); }

void giveLargeBlocksBack() {}

void populate(void*, std::size_t) {}

void lowerThreadPriority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

// --- App window --------------------------------------------------------------------------------------

void tellUser(const std::string& title, const std::string& text) {
  ::MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void openAppWindow(const std::string& url) {
  const auto env = [](const char* name) { return envPath(name).value_or(Path()); };
  const Path candidates[] = {
      env("ProgramFiles(x86)") / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe",
      env("ProgramFiles") / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe",
      env("ProgramFiles") / L"Google" / L"Chrome" / L"Application" / L"chrome.exe",
      env("LOCALAPPDATA") / L"Google" / L"Chrome" / L"Application" / L"chrome.exe",
  };
  for (const Path& browser : candidates) {
    if (!browser.empty() && platform::exists(browser)) {
      startDetached(browser, {"--app=" + url, "--window-size=1200,740", "--disable-features=Translate"});
      return;
    }
  }
  if (const auto launcher = findOnPath("rundll32"))
    startDetached(*launcher, {"url.dll,FileProtocolHandler", url});
}

// --- Installation --------------------------------------------------------------------------------

std::string installedCopyName() { return "RAVIK-GARMENTS-SHOP-MANAGEMENT.exe"; }

void createShortcut(const Path& desktop, const Path& target, std::string_view folder) {
  const std::string script =
      shortcutScript(narrow((desktop / L"Ravik Garments Shop.lnk").native()), narrow(target.native()), folder);
  runAndWait("powershell.exe", {"-NoProfile", "-WindowStyle", "Hidden", "-Command", script});
}

bool writableOrMissing(const Path& p) {
  // The file of a running program refuses write access (sharing violation): the installed copy
  // is running, and the installation must leave it alone.
  Handle h(::CreateFileW(p.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.valid()) return true;
  return ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool copyExecutableDurably(const Path& source, const Path& target, std::error_code& ec) {
  Handle in(::CreateFileW(source.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.valid()) {
    ec = lastError();
    return false;
  }
  FileReplacement copy;
  if (!copy.open(target, 0755, ec)) return false;
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in.get(), buffer, sizeof buffer, &got, nullptr)) {
      ec = lastError();
      return false;
    }
    if (got == 0) break;
    if (!copy.write(std::string_view(buffer, got), ec)) return false;
  }
  return copy.commit(ec);
}

bool writeLauncherDurably(const Path& target, std::string_view text, std::error_code& ec) {
  FileReplacement launcher;
  return launcher.open(target, 0755, ec) && launcher.write(text, ec) && launcher.commit(ec);
}

}  // namespace gs::platform
