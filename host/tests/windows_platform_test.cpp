// The Windows side of the platform contract, run under wine by make test-windows: wide paths and
// environment values, file replacement, the write probe on a running program, command-line
// quoting through a real child process, the exclusive listener, and the installed copy known by
// file identity.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "install/install.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;
namespace platform = gs::platform;

namespace {

// Set by ArgumentsReachAChildExactly before it starts this same executable as a child; main looks
// for it to decide whether to act as that child instead of running the tests.
const wchar_t* const kArgsFileVariable = L"GS_TEST_ARGS_FILE";

// Reads the file as raw bytes; when the file cannot be opened the stream fails and the result is
// an empty string.
std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream truncates and is closed at the end of the statement, so a shorter content
// fully replaces the old bytes before the next line reads them.
void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Converts through std::filesystem::path's UTF-8 form, then copies the char8_t units into a plain
// std::string so the result compares with the tests' ordinary strings.
std::string utf8(const std::wstring& w) {
  const std::u8string s = fs::path(w).u8string();
  return {s.begin(), s.end()};
}

class WindowsPlatform : public ::testing::Test {
 protected:
  // Each test gets a new folder named by process id, a counter and Bengali text, so every path
  // below has non-ASCII characters and no two tests share a folder.
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW returns 0 on failure; the assertion ends SetUp before an unset buffer is used
    // to form dir_.
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    dir_ = fs::path(temp) / (L"gs-platform-test-" + std::to_wstring(::GetCurrentProcessId()) +
                             L"-" + std::to_wstring(++count_) + L"-দোকান");
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  // Counts only the direct entries of `d`, to show that a replacement or copy left no temporary
  // file beside its target.
  std::size_t filesIn(const fs::path& d) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
  }
  fs::path dir_;
  // Shared by every test in the process and raised on each SetUp, giving 1, 2, 3… in successive
  // folder names.
  static inline int count_ = 0;
};

TEST_F(WindowsPlatform, EnvironmentValuesKeepTheirUnicode) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"GS_TEST_VALUE", L"C:\\Users\\রহিম দাস"));
  EXPECT_EQ(platform::envPath("GS_TEST_VALUE"), fs::path(L"C:\\Users\\রহিম দাস"));
  ::SetEnvironmentVariableW(L"GS_TEST_VALUE", L"");
  // A variable set to the empty text gives an empty path, while an unset one below gives nullopt.
  EXPECT_EQ(platform::envPath("GS_TEST_VALUE"), fs::path()) << "set to the empty text";
  ::SetEnvironmentVariableW(L"GS_TEST_VALUE", nullptr);
  EXPECT_EQ(platform::envPath("GS_TEST_VALUE"), std::nullopt);

  ::SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\local");
  ::SetEnvironmentVariableW(L"AppData", L"C:\\roaming");
  // LOCALAPPDATA comes first; when it is empty AppData is used, and with LOCALAPPDATA empty and
  // AppData unset the result is an empty path.
  EXPECT_EQ(platform::appDataBase(), fs::path(L"C:\\local"));
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", L"");
  EXPECT_EQ(platform::appDataBase(), fs::path(L"C:\\roaming"));
  ::SetEnvironmentVariableW(L"AppData", nullptr);
  EXPECT_EQ(platform::appDataBase(), fs::path());
}

TEST_F(WindowsPlatform, FilesUnderUnicodeFolders) {
  const fs::path folder = dir_ / L"RavikSoft" / L"গার্মেন্টস";
  platform::createFolders(folder);
  ASSERT_TRUE(platform::exists(folder));

  std::string out;
  std::error_code ec;
  EXPECT_EQ(platform::readWholeFile(folder / L"state.json", out, ec), platform::ReadStatus::notFound);
  // A missing parent folder also counts as notFound, not failed.
  EXPECT_EQ(platform::readWholeFile(dir_ / L"missing" / L"state.json", out, ec),
            platform::ReadStatus::notFound);
  EXPECT_EQ(platform::readWholeFile(folder, out, ec), platform::ReadStatus::failed) << "a folder";

  ASSERT_TRUE(platform::replaceFileDurably(folder / L"state.json", "{\"a\":\"দোকান\"}", ec)) << ec.message();
  // A reader that holds the file open for a moment (a GET while a POST writes) delays the next
  // replacement but does not make it fail.
  HANDLE reader = ::CreateFileW((folder / L"state.json").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The handle closes after 100 ms on another thread, while the replacement below runs on this
  // one.
  std::thread closer([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::CloseHandle(reader);
  });
  EXPECT_TRUE(platform::replaceFileDurably(folder / L"state.json", "{\"b\":2}", ec)) << ec.message();
  closer.join();
  ASSERT_EQ(platform::readWholeFile(folder / L"state.json", out, ec), platform::ReadStatus::ok);
  EXPECT_EQ(out, "{\"b\":2}");
  EXPECT_EQ(filesIn(folder), 1u) << "no temporary file stays behind";

  const std::string text = platform::fileErrorText(
      "open", folder / L"x.json", std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
  // rfind with position 0 succeeds only at 0, so this checks that the text begins with "open
  // <path>: ".
  EXPECT_EQ(text.rfind("open " + utf8((folder / L"x.json").native()) + ": ", 0), 0u) << text;
  // The prefix is the path plus 7 characters ("open " and ": "); requiring more than 8 extra means
  // at least 2 characters of system message follow.
  EXPECT_GT(text.size(), utf8((folder / L"x.json").native()).size() + 8) << "the system's wording follows";
}

TEST_F(WindowsPlatform, TheFileOfARunningProgramIsNotWritable) {
  const auto self = platform::executablePath();
  ASSERT_TRUE(self);
  // The test executable is running, so the probe reports it as not writable; a missing path counts
  // as writable.
  EXPECT_FALSE(platform::writableOrMissing(*self));
  EXPECT_TRUE(platform::writableOrMissing(dir_ / L"missing.exe"));
  writeBytes(dir_ / L"plain.exe", "x");
  EXPECT_TRUE(platform::writableOrMissing(dir_ / L"plain.exe"));
}

TEST_F(WindowsPlatform, ExecutableCopyIsWholeOrNotAtAll) {
  const auto self = platform::executablePath();
  ASSERT_TRUE(self);
  const fs::path target = dir_ / L"RAVIK-GARMENTS-SHOP-MANAGEMENT.exe";
  writeBytes(target, "previous copy");
  std::error_code ec;
  // A folder as the source fails; the old target bytes and the single entry in dir_ show nothing
  // was half-written or left behind.
  EXPECT_FALSE(platform::copyExecutableDurably(dir_, target, ec)) << "a folder cannot be read";
  EXPECT_EQ(readBytes(target), "previous copy");
  EXPECT_EQ(filesIn(dir_), 1u);

  ASSERT_TRUE(platform::copyExecutableDurably(*self, target, ec)) << ec.message();
  EXPECT_EQ(readBytes(target), readBytes(*self));
  EXPECT_EQ(filesIn(dir_), 1u);
}

// Windows names files without regard to letter case: the installed copy started under a path
// in other case (or with "." and ".." segments) is the same file, and so the installed copy.
TEST_F(WindowsPlatform, InstalledCopyIsKnownByFileIdentity) {
  const fs::path installed = dir_ / L"RAVIK-GARMENTS-SHOP-MANAGEMENT.exe";
  writeBytes(installed, "program");
  writeBytes(dir_ / L"twin.exe", "program");
  EXPECT_TRUE(gs::install::isInstalledCopy(installed, installed));
  EXPECT_TRUE(gs::install::isInstalledCopy(dir_ / L"ravik-garments-shop-management.EXE", installed));
  // dir_/./../<folder name>/… leads back into dir_, so this names the same file by another
  // spelling.
  EXPECT_TRUE(gs::install::isInstalledCopy(dir_ / L"." / L".." / dir_.filename() / L"RAVIK-GARMENTS-SHOP-MANAGEMENT.exe", installed));
  // Same contents but a different file: identity, not bytes, decides.
  EXPECT_FALSE(gs::install::isInstalledCopy(dir_ / L"twin.exe", installed));
  EXPECT_FALSE(gs::install::isInstalledCopy(dir_ / L"missing.exe", installed));
}

TEST_F(WindowsPlatform, ArgumentsReachAChildExactly) {
  const auto self = platform::executablePath();
  ASSERT_TRUE(self);
  const fs::path argsFile = dir_ / L"args.txt";
  ASSERT_TRUE(::SetEnvironmentVariableW(kArgsFileVariable, argsFile.c_str()));
  // Covers an empty argument, embedded quotes, a trailing backslash, backslashes before a quote, a
  // tab, Bengali text and a PowerShell-like line with quotes and spaces.
  const std::vector<std::string> args = {
      "plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\slashes\\\"quote",
      "tab\there", "রহিম দাস", "$W=New-Object -ComObject WScript.Shell;$S.TargetPath='C:\\a b\\x.exe'",
  };
  // A path given with a separator is started as it is, without a search.
  EXPECT_TRUE(platform::runAndWait(utf8(self->native()), args));
  ::SetEnvironmentVariableW(kArgsFileVariable, nullptr);
  std::string expected;
  // The child writes each argument followed by a newline, and no argument here contains one, so
  // the lines match one to one.
  for (const auto& a : args) expected += a + '\n';
  EXPECT_EQ(readBytes(argsFile), expected);

  // A bare name with no separator is searched for; a program that exists nowhere makes runAndWait
  // return false.
  EXPECT_FALSE(platform::runAndWait("gs-no-such-program-anywhere.exe", {}));
}

TEST(WindowsListener, ASecondListenerCannotBindTheSamePort) {
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET first = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  std::error_code ec;
  platform::prepareExclusiveListener(first, ec);
  ASSERT_FALSE(ec) << ec.message();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose one; getsockname below writes the chosen port back into addr for
  // the second socket.
  ASSERT_EQ(::bind(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(first, 4), 0);
  int length = sizeof addr;
  ASSERT_EQ(::getsockname(first, reinterpret_cast<sockaddr*>(&addr), &length), 0);

  // The test expects the second bind to fail both when that socket is prepared the same way and
  // when it asks for SO_REUSEADDR.
  for (bool reuse : {false, true}) {
    SOCKET second = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (reuse) {
      BOOL one = TRUE;
      ::setsockopt(second, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    } else {
      platform::prepareExclusiveListener(second, ec);
    }
    EXPECT_NE(::bind(second, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << (reuse ? "with SO_REUSEADDR" : "exclusive");
    ::closesocket(second);
  }
  ::closesocket(first);
  ::WSACleanup();
}

}  // namespace

// As the child of ArgumentsReachAChildExactly, writes the arguments that the system's own
// command-line parser finds, one to a line, to the file named by GS_TEST_ARGS_FILE.
int main(int argc, char** argv) {
  wchar_t file[MAX_PATH * 2];
  // A non-zero result means the variable is set, so this process is the child started by the test
  // rather than the test runner.
  if (::GetEnvironmentVariableW(kArgsFileVariable, file, MAX_PATH * 2) > 0) {
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::string text;
    // Index 0 is the program name and is skipped; the array from CommandLineToArgvW is freed with
    // LocalFree below.
    for (int i = 1; i < count; ++i) text += utf8(args[i]) + '\n';
    ::LocalFree(args);
    writeBytes(fs::path(file), text);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  // Without the variable the process runs all the tests above.
  return RUN_ALL_TESTS();
}
