// The parts of the self-installation (path cleaning, "am I the installed copy?", the shortcut texts)
// and the POSIX installation functions of the platform contract.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "install/install.hpp"
#include "platform/platform.hpp"

// The environment of this test process, handed unchanged to the program spawned in
// WritableProbeRefusesARunningProgram.
extern char** environ;

namespace fs = std::filesystem;
using gs::install::cleanPath;
using gs::install::desktopEntry;
using gs::install::isInstalledCopy;
using gs::install::shortcutScript;

namespace {

// Each case is cleaned with its own separator, and that separator is used in the output. A ".."
// above the root is dropped, but at the start of a relative path it is kept: in "a/../../b" the
// first ".." removes "a" and the second has nothing left to remove, giving "../b". An empty path
// or one of only "." gives ".".
TEST(InstallPath, CleanPath) {
  struct Case {
    const char* in;
    char separator;
    const char* out;
  };
  // With '\\', both slash kinds split names and a drive, UNC or "\\\\?\\" prefix stays. With '/',
  // a backslash is an ordinary character.
  const Case cases[] = {
      {"/a//b/./c/", '/', "/a/b/c"},
      {"/a/b/../c", '/', "/a/c"},
      {"/../a", '/', "/a"},
      {"a/../../b", '/', "../b"},
      {"./", '/', "."},
      {"", '/', "."},
      {"/", '/', "/"},
      {"a\\b/", '/', "a\\b"},  // a backslash is part of a POSIX name
      {"C:/Users//ravi/./AppData\\Local\\..\\Local\\", '\\', "C:\\Users\\ravi\\AppData\\Local"},
      {"C:\\..\\x", '\\', "C:\\x"},
      {"a/b/", '\\', "a\\b"},
      {"\\\\server\\share\\..\\x", '\\', "\\\\server\\share\\x"},
      {"//server/share/a/", '\\', "\\\\server\\share\\a"},
      {"\\\\?\\C:\\a\\.\\b", '\\', "\\\\?\\C:\\a\\b"},
  };
  // The input is printed with a failure so the failing case can be found among the cases.
  for (const auto& c : cases)
    EXPECT_EQ(cleanPath(c.in, c.separator), c.out) << "input " << c.in;
}

// Every value goes inside single quotes with each quote doubled, so "O'Brien" becomes "O''Brien".
// Non-ASCII names pass through unchanged.
TEST(InstallShortcut, PowerShellScriptQuotesEveryValue) {
  const std::string home = "C:\\Users\\O'Brien রহিম দাস";
  const std::string target = home + "\\AppData\\Local\\RavikSoft\\GarmentsShop\\RAVIK-GARMENTS-SHOP-MANAGEMENT.exe";
  const std::string quotedHome = "C:\\Users\\O''Brien রহিম দাস";
  const std::string quotedTarget =
      quotedHome + "\\AppData\\Local\\RavikSoft\\GarmentsShop\\RAVIK-GARMENTS-SHOP-MANAGEMENT.exe";
  // IconLocation is the quoted target followed by ",0", and the script ends with Save().
  EXPECT_EQ(shortcutScript(home + "\\Desktop\\Ravik Garments Shop.lnk", target,
                           home + "\\AppData\\Local\\RavikSoft\\GarmentsShop"),
            "$W=New-Object -ComObject WScript.Shell;$S=$W.CreateShortcut('" + quotedHome +
                "\\Desktop\\Ravik Garments Shop.lnk');$S.TargetPath='" + quotedTarget +
                "';$S.WorkingDirectory='" + quotedHome +
                "\\AppData\\Local\\RavikSoft\\GarmentsShop';$S.IconLocation='" + quotedTarget +
                ",0';$S.Save()");

  // PowerShell ends a single-quoted string at a typographic single quote too.
  EXPECT_EQ(gs::install::powerShellQuoted("a'b\u2018c\u2019d\u201Ae\u201Bf\u201Cg"),
            "a''b\u2018\u2018c\u2019\u2019d\u201A\u201Ae\u201B\u201Bf\u201Cg");
}

// The directory holds a space, a quote, $, a double quote, a backquote, a backslash and %, which
// are the characters the two escaping layers treat differently.
TEST(InstallShortcut, DesktopEntryQuotesTheProgram) {
  const std::string dir = "/home/রহিম দাস/it's $HOME/a\"b`c\\d%e";
  const std::string entry = desktopEntry(dir + "/RAVIK-GARMENTS-SHOP-MANAGEMENT", dir);
  // In Exec, $, " and ` get a backslash and a backslash gets another one. Then every backslash is
  // doubled again for the desktop file, and % becomes %%. So "\\d" turns into four backslashes
  // before d. Path only doubles the backslash, leaving two.
  EXPECT_EQ(entry,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Ravik Garments Shop\n"
            "Exec=\"/home/রহিম দাস/it's \\\\$HOME/a\\\\\"b\\\\`c\\\\\\\\d%%e/RAVIK-GARMENTS-SHOP-MANAGEMENT\"\n"
            "Path=/home/রহিম দাস/it's $HOME/a\"b`c\\\\d%e\n"
            "Terminal=false\n"
            "Categories=Office;\n");
}

// --- POSIX installation functions --------------------------------------------------------------

class InstallFiles : public ::testing::Test {
 protected:
  // Each test gets its own fresh directory. mkdtemp fills in the Xs of the pattern in place and
  // returns null on failure.
  void SetUp() override {
    char pattern[] = "/tmp/gs-install-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

// The installed copy is known by file identity, not by the text of its path.
TEST_F(InstallFiles, InstalledCopyIsTheSameFileWhateverItsPath) {
  const fs::path installed = dir_ / "data" / "copy";
  fs::create_directories(dir_ / "data");
  write(installed, "program");
  write(dir_ / "twin", "program");  // the same bytes, another file
  fs::create_symlink(dir_ / "data", dir_ / "linked");
  fs::create_hard_link(installed, dir_ / "hard");
  struct Case {
    fs::path running;
    bool same;
  };
  // The dotted path, the path through the symlinked folder and the hard link all name the same
  // file. The twin has the same bytes but is another file, so identity, not content, decides. A
  // missing or empty path never matches.
  const Case cases[] = {
      {installed, true},
      {dir_ / "data" / "." / ".." / "data" / "copy", true},
      {dir_ / "linked" / "copy", true},
      {dir_ / "hard", true},
      {dir_ / "twin", false},
      {dir_ / "data" / "COPY", false},  // another name on a case-sensitive file system
      {dir_ / "missing", false},
      {fs::path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isInstalledCopy(c.running, installed), c.same) << c.running;
  // While the installed file does not exist yet, no running file counts as the installed copy.
  EXPECT_FALSE(isInstalledCopy(installed, dir_ / "not-installed-yet"));
}

TEST_F(InstallFiles, CopyReplacesTheTargetWithAStartableCopy) {
  write(dir_ / "source", "new program bytes");
  write(dir_ / "target", "old");
  std::error_code ec;
  ASSERT_TRUE(gs::platform::copyExecutableDurably(dir_ / "source", dir_ / "target", ec)) << ec.message();
  EXPECT_EQ(read(dir_ / "target"), "new program bytes");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0100, 0100u) << "the installed copy must be executable by its owner";
  // Only "source" and "target" remain, so the copy leaves no temporary file beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(InstallFiles, FailedCopyKeepsThePreviousTargetAndLeavesNoTemporaryFile) {
  // The directory itself is the source.
  fs::create_directory(dir_ / "unreadable-source");  // opens, but every read fails (EISDIR)
  write(dir_ / "target", "previous good copy");
  std::error_code ec;
  EXPECT_FALSE(gs::platform::copyExecutableDurably(dir_ / "unreadable-source", dir_ / "target", ec));
  EXPECT_TRUE(ec);
  EXPECT_EQ(read(dir_ / "target"), "previous good copy");
  // A missing source fails the same way and leaves the target untouched.
  EXPECT_FALSE(gs::platform::copyExecutableDurably(dir_ / "missing", dir_ / "target", ec));
  EXPECT_EQ(read(dir_ / "target"), "previous good copy");
  // Only the directory and the target remain after both failures.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(InstallFiles, WritableProbeRefusesARunningProgram) {
  // A path that does not exist counts as writable.
  EXPECT_TRUE(gs::platform::writableOrMissing(dir_ / "missing"));
  write(dir_ / "plain", "x");
  EXPECT_TRUE(gs::platform::writableOrMissing(dir_ / "plain"));

  const fs::path program = dir_ / "sleeper";
  // A private copy of sleep, so the test runs a program file it owns and can probe.
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  pid_t pid = 0;
  char arg0[] = "sleeper", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  // The child holds the file as its image once exec has happened; until then it may still be
  // writable, so wait for that (bounded).
  bool refused = false;
  // The loop makes at most 200 tries, 10 ms apart, for about two seconds in all.
  for (int i = 0; i < 200 && !refused; ++i) {
    refused = !gs::platform::writableOrMissing(program);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(refused) << "the file of a running program must count as not writable";
  EXPECT_TRUE(gs::platform::writableOrMissing(program)) << "writable again once it has ended";
}

}  // namespace
