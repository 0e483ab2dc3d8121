/*
 * Tests of the platform layer: which base folder the data directory is made under and with what
 * permissions, replacing a file durably, reading a whole file with a status, and which program
 * opens an app window. The tests change process-wide state (environment variables, working folder,
 * umask, PATH), and each puts it back before it ends: EnvGuard restores the environment when it
 * goes out of scope. modeOf reads permission bits so that folder and file modes can be compared
 * with octal literals.
 */
#include "documents.hpp"
#include "platform/platform.hpp"

#include "test_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using gs::test::TempDir;

unsigned modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Masking with 07777 drops the file-type bits and keeps permission, setuid, setgid and sticky
  // bits, so a private folder compares equal to 0700.
  return st.st_mode & 07777;
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    // Only the first set of a name saves its value, so setting the same name twice still restores
    // the value from before the guard existed.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // An unset variable (nullopt) is kept apart from one set to the empty string, so the
      // destructor restores exactly the one or the other.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // A null value unsets the variable; the cases below use this to mean "not defined".
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~EnvGuard() {
    // Every name ever set is restored or unset again, in map order.
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DataDir, BaseByEnvironment) {
  TempDir tmp;
  const std::string local = tmp.path() + "/local", xdg = tmp.path() + "/xdg", home = tmp.path() + "/home";
  struct Case {
    const char *localAppData, *xdgConfig, *home;
    std::string expected;
  };
  // The order of precedence is LOCALAPPDATA, then XDG_CONFIG_HOME, then HOME with "/.config"
  // added; the second and third cases show that an empty value counts as unset.
  const Case cases[] = {
      {local.c_str(), xdg.c_str(), home.c_str(), local + "/RavikSoft/GarmentsShop"},
      {"", xdg.c_str(), home.c_str(), xdg + "/RavikSoft/GarmentsShop"},
      {nullptr, "", home.c_str(), home + "/.config/RavikSoft/GarmentsShop"},
      {nullptr, nullptr, home.c_str(), home + "/.config/RavikSoft/GarmentsShop"},
  };
  for (const auto& c : cases) {
    // A fresh guard in each iteration restores the environment after each case, so no case
    // inherits another's variables.
    EnvGuard env;
    env.set("LOCALAPPDATA", c.localAppData);
    env.set("XDG_CONFIG_HOME", c.xdgConfig);
    env.set("HOME", c.home);
    EXPECT_EQ(gs::platform::dataDir().string(), c.expected);
    // dataDir also creates the folder it returns.
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
  }
}

TEST(DataDir, EmptyBaseGivesRelativeFolderUnderWorkingFolder) {
  TempDir tmp;
  EnvGuard env;
  env.set("LOCALAPPDATA", nullptr);
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("HOME", nullptr);
  const fs::path before = fs::current_path();
  // With no base variable set, the returned path is relative, so the working folder is moved into
  // the temporary folder to keep the created folders inside it.
  fs::current_path(tmp.path());
  EXPECT_EQ(gs::platform::dataDir().string(), "RavikSoft/GarmentsShop");
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/RavikSoft/GarmentsShop"));
  fs::current_path(before);
}

TEST(DataDir, FoldersArePrivate) {
  TempDir tmp;
  EnvGuard env;
  env.set("LOCALAPPDATA", (tmp.path() + "/a/b").c_str());
  // A zero umask means the 0700 seen below comes from dataDir setting it, not from the process
  // mask removing bits; the old mask is put back at once.
  const mode_t old = ::umask(0);
  gs::platform::dataDir();
  ::umask(old);
  // Every level that dataDir creates, including the intermediate "a" and "a/b", must be 0700.
  for (const char* sub : {"/a", "/a/b", "/a/b/RavikSoft", "/a/b/RavikSoft/GarmentsShop"})
    EXPECT_EQ(modeOf(tmp.path() + sub), 0700u) << sub;
  // A folder that an earlier version made readable by everyone is made private; a link is not
  // followed.
  const std::string older = tmp.path() + "/older", elsewhere = tmp.path() + "/elsewhere";
  fs::create_directories(older);
  fs::create_directories(elsewhere);
  ::chmod(older.c_str(), 0755);
  ::chmod(elsewhere.c_str(), 0755);
  fs::create_directory_symlink(elsewhere, tmp.path() + "/link");
  gs::platform::makeFolderPrivate(older);
  // Applied to a symlink, the call must leave the linked folder's 0755 as it is, as checked below.
  gs::platform::makeFolderPrivate(tmp.path() + "/link");
  EXPECT_EQ(modeOf(older), 0700u);
  EXPECT_EQ(modeOf(elsewhere), 0755u);
}

TEST(ReplaceFileDurably, WritesWholeFileWithMode0600AndLeavesNoTemporary) {
  TempDir tmp;
  const std::string target = tmp.path() + "/state.json";
  std::error_code ec;
  ASSERT_TRUE(gs::platform::replaceFileDurably(target, "{\"a\":1}", ec)) << ec.message();
  EXPECT_EQ(gs::test::readFile(target), "{\"a\":1}");
  EXPECT_EQ(modeOf(target), 0600u);
  ASSERT_TRUE(gs::platform::replaceFileDurably(target, "[]", ec));
  EXPECT_EQ(gs::test::readFile(target), "[]");
  std::size_t entries = 0;
  // After two replacements, the folder holds only the target itself, so no temporary file was left
  // behind.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(ReplaceFileDurably, FailureLeavesTargetAndNoTemporary) {
  TempDir tmp;
  // The target is a non-empty folder: the rename over it fails after the temporary was written.
  const std::string target = tmp.path() + "/state.json";
  // A non-empty folder at the target path makes the final rename fail after the temporary file was
  // written.
  fs::create_directory(target);
  gs::test::writeFile(target + "/keep", "x");
  std::error_code ec;
  EXPECT_FALSE(gs::platform::replaceFileDurably(target, "{}", ec));
  EXPECT_TRUE(ec);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_FALSE(fs::exists(target + ".tmp"));
}

TEST(ReadWholeFile, StatusByCase) {
  TempDir tmp;
  std::string out;
  std::error_code ec;
  gs::test::writeFile(tmp.path() + "/f", std::string(200000, 'x'));
  EXPECT_EQ(gs::platform::readWholeFile(tmp.path() + "/f", out, ec), gs::platform::ReadStatus::ok);
  EXPECT_EQ(out, std::string(200000, 'x'));
  gs::test::writeFile(tmp.path() + "/empty", "");
  EXPECT_EQ(gs::platform::readWholeFile(tmp.path() + "/empty", out, ec), gs::platform::ReadStatus::ok);
  EXPECT_EQ(out, "");
  EXPECT_EQ(gs::platform::readWholeFile(tmp.path() + "/missing", out, ec), gs::platform::ReadStatus::notFound);
  // A path below a regular file counts as notFound, just like a missing folder.
  EXPECT_EQ(gs::platform::readWholeFile(tmp.path() + "/f/below", out, ec), gs::platform::ReadStatus::notFound);
  EXPECT_EQ(gs::platform::readWholeFile(tmp.path() + "/no/such/dir/f", out, ec),
            gs::platform::ReadStatus::notFound);
  // A folder is a failed read, not notFound; the ec from this call is then formatted on the next
  // line as "is a directory".
  EXPECT_EQ(gs::platform::readWholeFile(tmp.path(), out, ec), gs::platform::ReadStatus::failed);
  EXPECT_EQ(gs::platform::fileErrorText("read", tmp.path() + "/x", ec), "read " + tmp.path() + "/x: is a directory");
}

// openAppWindow takes the first browser on PATH, with the three app-mode arguments, and
// otherwise the desktop's opener with the address alone.
TEST(OpenAppWindow, BrowserByPath) {
  struct Case {
    std::vector<std::string> programs;
    std::string expected;
  };
  const std::string app = "--app=http://127.0.0.1:17873/ --window-size=1200,740 --disable-features=Translate";
  // PATH order does not matter: msedge is preferred over google-chrome, then chromium, then
  // xdg-open; with none present nothing is opened.
  const Case cases[] = {
      {{"msedge", "google-chrome", "chromium", "xdg-open"}, "msedge " + app},
      {{"google-chrome", "chromium", "xdg-open"}, "google-chrome " + app},
      {{"chromium", "xdg-open"}, "chromium " + app},
      {{"xdg-open"}, "xdg-open http://127.0.0.1:17873/"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string log = tmp.path() + "/log";
    for (const auto& program : c.programs) {
      const std::string file = tmp.path() + "/" + program;
      // Each fake program writes its name and arguments to a ".part" file and then moves it onto
      // the log, so the log only appears once it is complete; mv is called by absolute path
      // because PATH holds only the temporary folder.
      gs::test::writeFile(file, "#!/bin/sh\necho " + program + " \"$@\" > " + log + ".part && /bin/mv " + log + ".part " + log + "\n");
      fs::permissions(file, fs::perms::owner_all);
    }
    EnvGuard env;
    env.set("PATH", tmp.path().c_str());
    gs::platform::openAppWindow("http://127.0.0.1:17873/");
    // Polls for at most 200 × 10 ms = 2 s for the program started in the background; when no
    // window is expected, it does not wait.
    for (int i = 0; i < 200 && !c.expected.empty() && !fs::exists(log); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(gs::test::readFile(log), c.expected.empty() ? "" : c.expected + "\n");
  }
}

}  // namespace
