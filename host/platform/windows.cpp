// Windows side of the platform contract. Every path and environment variable goes through the
// wide-character (UTF-16) API; texts cross the contract as UTF-8 and paths as native wide paths,
// so folder names outside the system's ANSI code page (Bengali, for one) survive.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <string>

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

// Writes a new file next to `target` through `fill`, flushes it to disk, and renames it over
// `target`, so that no reader and no crash ever sees a cut or mixed file. The temporary name is
// unique in the process and across processes; it is removed on every failure.
template <class Fill>
bool replaceDurably(const Path& target, Fill fill, std::error_code& ec) {
  static std::atomic<unsigned> counter{0};
  Path tmp;
  Handle out;
  for (int attempt = 0; attempt < 16 && !out.valid(); ++attempt) {
    tmp = target;
    tmp += L"." + std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(counter++) +
           L".tmp";
    out.reset(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!out.valid()) {
    ec = lastError();
    return false;
  }
  bool ok = fill(out.get(), ec);
  // The bytes must be on disk before the rename makes them the file: otherwise a power loss
  // right after the rename can leave an empty or cut file under the target's name.
  if (ok && !::FlushFileBuffers(out.get())) {
    ec = lastError();
    ok = false;
  }
  if (!out.close() && ok) {
    ec = lastError();
    ok = false;
  }
  if (ok) ok = renameOver(tmp.native(), target.native(), ec);
  if (!ok) ::DeleteFileW(tmp.c_str());
  return ok;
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

bool replaceFileDurably(const Path& target, std::string_view bytes, std::error_code& ec) {
  const bool ok = replaceDurably(
      target, [bytes](HANDLE h, std::error_code& e) { return writeAll(h, bytes.data(), bytes.size(), e); },
      ec);
  if (ok) ec.clear();
  return ok;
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

// --- App window --------------------------------------------------------------------------------------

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

bool shellLinkShortcuts() { return true; }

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
  return replaceDurably(
      target,
      [&in](HANDLE out, std::error_code& e) {
        char buffer[1 << 16];
        for (;;) {
          DWORD got = 0;
          if (!::ReadFile(in.get(), buffer, sizeof buffer, &got, nullptr)) {
            e = lastError();
            return false;
          }
          if (got == 0) return true;
          if (!writeAll(out, buffer, got, e)) return false;
        }
      },
      ec);
}

bool writeLauncherDurably(const Path& target, std::string_view text, std::error_code& ec) {
  return replaceDurably(
      target, [text](HANDLE h, std::error_code& e) { return writeAll(h, text.data(), text.size(), e); },
      ec);
}

}  // namespace gs::platform
