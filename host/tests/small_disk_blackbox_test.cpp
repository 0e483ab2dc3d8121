// The real executable on a disk that says no: a full one and a read-only one. These tests run
// through host/tests/small_disk.sh, on a small tmpfs in a mount namespace of their own (built
// into the other users' test executable; skipped when started otherwise).
#include "real_host.hpp"
#include "shop/store.hpp"
#include "test_client.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/mount.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Host = gs::test::EarlierProfileHost;

constexpr std::uint16_t kPort = 17873;

std::string putBatch(int base, const std::string& id) {
  return "{\"base\":" + std::to_string(base) + ",\"put\":[{\"list\":\"sales\",\"record\":{\"id\":\"" + id + "\"}}]}";
}

// A serving host's shop: one sale, S-1, at revision 2.
void storeOneSale(Host& host) {
  ASSERT_TRUE(host.waitServing());
  ASSERT_EQ(gs::test::fetch(kPort, "POST", "/api/state", R"({"version":1,"sales":[]})").result_int(), 200);
  ASSERT_EQ(gs::test::fetch(kPort, "POST", "/api/changes", putBatch(1, "S-1")).result_int(), 200);
}

void fillDisk(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_TRUE(f);
  const std::string block(1 << 16, 'f');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
  }
  std::fclose(f);
}

// A restart on a full disk serves the shop; every change, the account and a picture are refused
// with 507; once there is room again, changes are taken without a restart.
TEST(SmallDisk, RestartOnAFullDiskServesTheShop) {
  const char* disk = std::getenv("GS_SMALL_DISK");
  if (!disk) GTEST_SKIP() << "runs through host/tests/small_disk.sh";
  Host host;
  pid_t pid = host.start();
  ASSERT_NO_FATAL_FAILURE(storeOneSale(host));
  host.kill9(pid);
  const std::string filler = std::string(disk) + "/filler";
  fillDisk(filler);
  host.start();
  ASSERT_TRUE(host.waitServing());
  auto shop = gs::test::fetch(kPort, "GET", "/api/state");
  EXPECT_EQ(shop.result_int(), 200) << shop.body();
  EXPECT_NE(shop.body().find("S-1"), std::string::npos);
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/changes?since=1").result_int(), 200);
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/storage").result_int(), 200);
  const std::string picture(1 << 20, 'q');
  struct Case {
    const char* path;
    std::string body;
    gs::test::Headers headers;
  };
  const Case cases[] = {
      // Larger than what the journal's file may hold already from before the restart: a small
      // batch can be written into that space even on a full disk, and rightly succeeds.
      {"/api/changes",
       "{\"base\":2,\"put\":[{\"list\":\"sales\",\"record\":{\"id\":\"S-2\",\"note\":\"" +
           std::string(1 << 20, 'n') + "\"}}]}",
       {}},
      {"/api/state", R"({"version":1})", {}},
      {"/api/account", std::string(R"({"name":")") + std::string(1 << 20, 'n') + "\"}", {}},
      {"/api/pictures", std::string(2 << 20, 'q'), {{"Content-Type", "image/png"}}},
  };
  for (const auto& c : cases) {
    auto res = gs::test::fetch(kPort, "POST", c.path, c.body, c.headers);
    EXPECT_EQ(res.result_int(), 507) << c.path << " " << res.body();
  }
  fs::remove(filler);
  int status = 0;
  for (auto until = Clock::now() + std::chrono::seconds(15); Clock::now() < until && status != 200;) {
    status = gs::test::fetch(kPort, "POST", "/api/changes", putBatch(2, "S-2")).result_int();
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(status, 200);
}

// A read-only data folder that holds no -wal and -shm (the database closed cleanly) is served;
// a change is refused with the cause. A restore larger than the disk allows is refused with 507.
TEST(SmallDisk, ReadOnlyFolderWithoutJournalFilesIsServed) {
  const char* disk = std::getenv("GS_SMALL_DISK");
  if (!disk) GTEST_SKIP() << "runs through host/tests/small_disk.sh";
  Host host;
  pid_t pid = host.start();
  ASSERT_NO_FATAL_FAILURE(storeOneSale(host));
  // More than a third of what the small disk has free.
  const std::string part = "{\"restore\":\"r\",\"part\":0,\"members\":{\"pad\":\"" + std::string(9 << 20, 'r') + "\"}}";
  auto restore = gs::test::fetch(kPort, "POST", "/api/changes", part);
  EXPECT_EQ(restore.result_int(), 507) << restore.body();
  EXPECT_EQ(gs::test::fetch(kPort, "POST", "/api/changes", R"({"restore":"r","part":1})").result_int(), 400);
  host.kill9(pid);
  {
    // Closed cleanly, as after a shut-down: the journal's files go.
    std::string error;
    auto s = gs::store::Store::open(host.dataDir(), error);
    ASSERT_TRUE(s) << error;
  }
  ASSERT_FALSE(fs::exists(host.dataDir() + "/shop.db-wal"));
  ASSERT_FALSE(fs::exists(host.dataDir() + "/shop.db-shm"));
  ASSERT_EQ(::mount(nullptr, disk, nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  pid = host.start();
  ASSERT_TRUE(host.waitServing());
  auto shop = gs::test::fetch(kPort, "GET", "/api/state");
  EXPECT_EQ(shop.result_int(), 200) << shop.body();
  EXPECT_NE(shop.body().find("S-1"), std::string::npos);
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/changes?since=1").result_int(), 200);
  auto refused = gs::test::fetch(kPort, "POST", "/api/changes", putBatch(2, "S-2"));
  EXPECT_EQ(refused.result_int(), 500);
  EXPECT_NE(refused.body().find("not writable"), std::string::npos) << refused.body();
  host.kill9(pid);
  ASSERT_EQ(::mount(nullptr, disk, nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
}

}  // namespace
