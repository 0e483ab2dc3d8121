// Stands in for powershell.exe under wine, which has none: records the arguments it was started
// with, as the program's own argument parser splits them, and ends with 0. Each start appends
// one line to "calls.log" beside this program: the arguments in UTF-8, separated by NUL.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return 2;
  std::wstring log(MAX_PATH, L'\0');
  log.resize(::GetModuleFileNameW(nullptr, log.data(), MAX_PATH));
  log = log.substr(0, log.find_last_of(L'\\') + 1) + L"calls.log";

  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '\0';
    line += utf8(argv[i]);
  }
  line += '\n';
  FILE* out = ::_wfopen(log.c_str(), L"ab");
  if (!out) return 3;
  const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
  return std::fclose(out) == 0 && written ? 0 : 4;
}
