// The shop store on disk: state.json taken in, storage faults injected through the failing
// VFS, an existing shop opened without a write, an abandoned restore and unnamed pictures cleared.
#include "json/json_scan.hpp"
#include "sha256.hpp"
#include "shop/batch_wire.hpp"
#include "shop/store.hpp"
#include "store_fixture.hpp"
#include "test_client.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using gs::store::Status;
using gs::store::Store;
using gs::test::gFault;
using gs::test::faultVfs;
using gs::test::kShop;
using gs::test::readAll;
using gs::test::StoreTest;
using gs::test::TempDir;

TEST(StoreImport, StateJsonIsTakenInOnceAndLeftAlone) {
  TempDir tmp;
  const std::string file = tmp.path() + "/state.json";
  gs::test::writeFile(file, kShop);
  ::chmod(file.c_str(), 0600);
  struct stat before;
  ::stat(file.c_str(), &before);
  std::string error;
  auto store = Store::open(tmp.path(), error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->revision(), 1u);
  std::uint64_t revision;
  auto reader = store->document(revision, error);
  EXPECT_EQ(readAll(*reader), kShop);
  reader.reset();
  ASSERT_EQ(gs::store::applyText(*store, R"({"base":1,"members":{"version":1}})").status, Status::ok);
  store.reset();
  struct stat after;
  ::stat(file.c_str(), &after);
  EXPECT_EQ(gs::test::readFile(file), kShop);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // A later start does not take it in again.
  gs::test::writeFile(file, "{\"other\":1}");
  store = Store::open(tmp.path(), error);
  EXPECT_EQ(store->revision(), 2u);
  EXPECT_EQ(readAll(*store->document(revision, error)).find("other"), std::string::npos);
}

TEST_F(StoreTest, DiskFullAndReadOnlyLoseNothingAndSayWhy) {
  store->replace(kShop);
  ASSERT_EQ(batch(R"({"base":1,"members":{"version":2}})").status, Status::ok);
  const std::string before = document();
  struct Case {
    int fault;
    Status status;
    std::string words;
  };
  for (const Case& c : {Case{SQLITE_FULL, Status::full, "database or disk is full"},
                        Case{SQLITE_READONLY, Status::failed, "not writable"},
                        Case{SQLITE_IOERR_WRITE, Status::failed, "disk I/O error"}}) {
    gFault = c.fault;
    for (const std::string& b : {std::string(R"({"base":2,"put":[{"list":"sales","record":{"id":"S-9"}}]})"),
                                 std::string(R"({"restore":"t","part":0,"final":true,"members":{"a":1}})")}) {
      auto out = batch(b);
      EXPECT_EQ(out.status, c.status) << b;
      EXPECT_NE(out.message.find(c.words), std::string::npos) << out.message;
      EXPECT_NE(out.message.find(tmp.path() + "/shop.db"), std::string::npos) << out.message;
    }
    EXPECT_EQ(store->replace("{}").status, c.status);
    std::string hash;
    EXPECT_EQ(store->putPicture("image/png", "x", hash).status, c.status);
    gFault = SQLITE_OK;
    EXPECT_EQ(document(), before);
    EXPECT_EQ(store->revision(), 2u);
  }
  // Once the disk has room again, the pending change goes through.
  ASSERT_EQ(batch(R"({"base":2,"put":[{"list":"sales","record":{"id":"S-9"}}]})").status, Status::ok);
  reopen();
  EXPECT_NE(document().find("S-9"), std::string::npos);
}

namespace more {

// The count of a table's rows, read through a connection of the test's own.
int rows(const std::string& dir, const char* table) {
  sqlite3* db;
  EXPECT_EQ(sqlite3_open((dir + "/shop.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* q;
  sqlite3_prepare_v2(db, (std::string("SELECT COUNT(*) FROM ") + table).c_str(), -1, &q, nullptr);
  int n = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int(q, 0) : -1;
  sqlite3_finalize(q);
  sqlite3_close(db);
  return n;
}

}  // namespace more

TEST_F(StoreTest, OpeningAnExistingShopWritesNothing) {
  store->replace(kShop);
  ASSERT_EQ(batch(R"({"base":1,"members":{"version":2}})").status, Status::ok);
  const std::string before = document();
  // Every write fails from here, as on a full disk: the shop opens, is read, and refuses changes.
  gFault = SQLITE_FULL;
  reopen();
  EXPECT_FALSE(store->readOnly());
  EXPECT_EQ(document(), before);
  EXPECT_EQ(store->revision(), 2u);
  EXPECT_EQ(changes(1).find(R"("revision":2)"), 1u);
  EXPECT_EQ(batch(R"({"base":2,"members":{"a":1}})").status, Status::full);
  gFault = SQLITE_OK;
  EXPECT_EQ(batch(R"({"base":2,"members":{"a":1}})").status, Status::ok);
}

TEST_F(StoreTest, AnAbandonedRestoreIsDroppedAndItsPagesGivenBack) {
  store->replace(kShop);
  std::string put = R"({"restore":"r","part":0,"put":[)";
  for (int i = 0; i < 4000; ++i)
    put += std::string(i ? "," : "") + R"({"list":"sales","record":{"id":"S-)" + std::to_string(i) + R"(","pad":")" +
           std::string(1000, 'p') + "\"}}";
  put += "]}";
  ASSERT_EQ(batch(put).status, Status::ok);
  EXPECT_FALSE(store->dropStagedRestore(std::chrono::hours(1)));  // its parts are still coming
  ASSERT_EQ(batch(R"({"restore":"r","part":1})").status, Status::ok);
  EXPECT_EQ(more::rows(tmp.path(), "staged_records"), 4000);

  // Found at start: no later part can ever come for it.
  reopen();
  EXPECT_EQ(batch(R"({"restore":"r","part":2})").message, "restore \"r\" has no staged part 0");
  EXPECT_EQ(more::rows(tmp.path(), "staged_records"), 0);
  store.reset();
  EXPECT_LT(fs::file_size(tmp.path() + "/shop.db"), 1u << 20) << "the staged pages went back to the disk";
  reopen();
  EXPECT_EQ(document(), kShop);

  // No part for the time allowed: dropped in the background.
  ASSERT_EQ(batch(R"({"restore":"t","part":0,"members":{"a":1}})").status, Status::ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(store->dropStagedRestore(std::chrono::milliseconds(1)));
  EXPECT_EQ(batch(R"({"restore":"t","part":1,"final":true})").status, Status::malformed);
  EXPECT_EQ(document(), kShop);
}

TEST_F(StoreTest, PicturesThatNothingNamesAreCollected) {
  std::map<std::string, std::string> hash;  // picture name -> its hash
  for (const char* name : {"record", "member", "document", "staged", "removed", "none"}) {
    ASSERT_EQ(store->putPicture("image/png", name, hash[name]).status, Status::ok);
  }
  const auto url = [&](const char* name) { return "/api/pictures/" + hash[name]; };
  store->replace(R"({"products":[{"id":"P-1","photo":")" + url("document") + R"("}]})");
  ASSERT_EQ(batch(R"({"base":1,"put":[{"list":"products","record":{"id":"P-2","photo":")" + url("record") +
                  R"("}},{"list":"products","record":{"id":"P-3","photo":")" + url("removed") +
                  R"("}}],"members":{"settings":{"logo":")" + url("member") + R"("}}})")
                .status,
            Status::ok);
  ASSERT_EQ(batch(R"({"base":2,"remove":[{"list":"products","id":"P-3"}]})").status, Status::ok);
  ASSERT_EQ(batch(R"({"restore":"r","part":0,"put":[{"list":"products","record":{"photo":")" + url("staged") + R"("}}]})")
                .status,
            Status::ok);
  // A picture is only removed once it has gone unnamed for the time allowed.
  EXPECT_EQ(store->collectPictures(std::chrono::hours(1)), 0u);
  EXPECT_EQ(store->collectPictures(std::chrono::hours(1)), 0u);
  // Sent again, it is about to be named: its time starts afresh.
  std::string again;
  ASSERT_EQ(store->putPicture("image/png", "none", again).status, Status::ok);
  EXPECT_EQ(store->collectPictures(std::chrono::milliseconds(0)), 2u);
  std::string type, bytes, error;
  for (const auto& [name, h] : hash) {
    const bool gone = name == "removed" || name == "none";
    EXPECT_EQ(store->getPicture(h, type, bytes, error), gone ? Status::notFound : Status::ok) << name;
  }
}

}  // namespace
