// The shop's snapshots on a temporary data directory, with the clock injected: the day's first
// save, retention over a year, a damaged copy found and removed, a restore and its undo, and
// the copy to a second folder.
#include "shop/snapshots.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using gs::snapshots::Kind;
using gs::snapshots::Snapshots;
using gs::store::Status;
using gs::store::Store;
using gs::test::TempDir;

// Noon (local time) of the day `days` after 2026-01-01: any zone gives that calendar day.
std::time_t noonOf(int days, int hour = 12) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 1 + days;
  t.tm_hour = hour;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

std::string sale(int n) {
  return R"({"list":"sales","record":{"id":"S-)" + std::to_string(n) + R"(","invoice":"GMS-)" + std::to_string(n) +
         R"(","total":100}})";
}

class SnapshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store = Store::open(tmp.path(), error, {gs::test::faultVfs()});
    ASSERT_TRUE(store) << error;
  }
  void TearDown() override {
    gs::test::gSpoilCopies = false;
    gs::test::gSpoilOnly = nullptr;
  }

  // A change batch of one new sale, after the day's snapshot, as the endpoint does it.
  void save(Snapshots& snaps, int n) {
    ASSERT_EQ(snaps.daily(*store).status, Status::ok);
    auto out = gs::store::applyText(*store, R"({"base":)" + std::to_string(store->revision()) + R"(,"put":[)" + sale(n) + "]}");
    ASSERT_EQ(out.status, Status::ok) << out.message;
  }
  std::string document() {
    std::uint64_t revision;
    std::string error, all, piece;
    auto reader = store->document(revision, error);
    while (reader && reader->next(piece)) all += piece, piece.clear();
    return all;
  }
  std::string replaceBy(Snapshots& snaps, const std::string& document) {
    gs::store::Outcome kept;
    const auto out = snaps.replace(*store, document, std::nullopt, kept);
    EXPECT_EQ(out.status, Status::ok) << out.message;
    EXPECT_EQ(kept.status, Status::ok) << kept.message;
    return document;
  }
  std::vector<std::string> names(Snapshots& snaps) {
    std::vector<std::string> out;
    for (const auto& s : snaps.list()) out.push_back(s.name);
    return out;
  }

  TempDir tmp;
  std::unique_ptr<Store> store;
  std::time_t now = noonOf(0);
};

TEST_F(SnapshotsTest, OneAtTheFirstSaveOfADay) {
  Snapshots snaps(tmp.path(), [this] { return now; });
  save(snaps, 1);  // nothing stored before the first save: nothing to keep
  EXPECT_TRUE(snaps.list().empty());

  now = noonOf(1, 9);
  save(snaps, 2);
  auto first = snaps.list();
  ASSERT_EQ(first.size(), 1u) << (snaps.lastFailure() ? snaps.lastFailure()->message : "");
  EXPECT_EQ(first[0].kind, Kind::daily);
  EXPECT_EQ(first[0].at.substr(0, 10), "2026-01-02");
  EXPECT_EQ(first[0].sales, 1u) << "the state before the day's first save";

  now = noonOf(1, 17);
  save(snaps, 3);
  EXPECT_EQ(snaps.list().size(), 1u) << "no second snapshot the same day";
  Snapshots again(tmp.path(), [this] { return now; });  // a restart the same day
  save(again, 4);
  EXPECT_EQ(again.list().size(), 1u);

  now = noonOf(2, 8);
  save(again, 5);
  auto two = again.list();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].sales, 4u);

  // Private to the user like the rest of the data folder.
  struct stat st {};
  ASSERT_EQ(::stat(again.folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((again.folder() / two[0].name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(snaps.lastFailure());
}

TEST_F(SnapshotsTest, AReplacementThatKeptNothingLeavesTheDaysSnapshotToTheFirstChange) {
  Snapshots snaps(tmp.path(), [this] { return now; });
  // The first whole replacement of a new shop: nothing stored before it, nothing kept ...
  ASSERT_EQ(snaps.before(*store).status, Status::ok);
  EXPECT_TRUE(snaps.list().empty());
  auto out = gs::store::applyText(*store, R"({"base":)" + std::to_string(store->revision()) + R"(,"put":[)" + sale(1) + "]}");
  ASSERT_EQ(out.status, Status::ok) << out.message;
  // ... so the day's first change batch keeps the shop it brought.
  save(snaps, 2);
  auto kept = snaps.list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].kind, Kind::daily);
  EXPECT_EQ(kept[0].sales, 1u);

  now = noonOf(1, 9);
  ASSERT_EQ(snaps.before(*store).status, Status::ok);  // a stored shop: kept
  ASSERT_EQ(snaps.list().size(), 2u);
  save(snaps, 3);
  EXPECT_EQ(snaps.list().size(), 2u) << "the snapshot before the replacement stands for the day's";
}

// The undo of a whole replacement is written after its reply, from a read held from before it:
// changes and a checkpoint made meanwhile do not reach it, and undoing gives the shop as it was.
TEST_F(SnapshotsTest, TheUndoOfAReplacementHoldsTheShopBeforeIt) {
  Snapshots snaps(tmp.path(), [this] { return now; });
  for (int i = 1; i < 200; ++i) save(snaps, i);
  const std::string before = document();
  gs::store::Outcome kept;
  ASSERT_EQ(snaps.replace(*store, R"({"sales":[{"id":"new"}]})", std::nullopt, kept).status, Status::ok);
  EXPECT_EQ(kept.status, Status::ok);
  const std::string replaced = document();
  EXPECT_EQ(replaced, R"({"sales":[{"id":"new"}]})");
  ASSERT_EQ(gs::store::applyText(*store, R"({"base":)" + std::to_string(store->revision()) + R"(,"put":[)" + sale(900) + "]}").status, Status::ok);
  store->onWriter([](sqlite3* db) {
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return gs::store::Outcome{Status::ok, 0};
  });
  const std::string after = document();

  const auto undo = snaps.undoName();  // waits for the copy
  ASSERT_TRUE(undo);
  for (const auto& s : snaps.list())
    if (s.name == *undo) EXPECT_EQ(s.sales, 199u);
  ASSERT_EQ(snaps.undo(*store).status, Status::ok);
  EXPECT_EQ(document(), before);
  ASSERT_EQ(snaps.undo(*store).status, Status::ok) << "the undo is itself undone";
  EXPECT_EQ(document(), after);
  EXPECT_FALSE(snaps.lastFailure());
}

// Replacements in a row do not wait for each other's undo: the copies are written after them, in
// their order, each checked on its own.
TEST_F(SnapshotsTest, BackToBackReplacementsKeepTheirUndosInOrder) {
  Snapshots snaps(tmp.path(), [this] { return now; });
  for (int i = 1; i <= 3; ++i) save(snaps, i);
  gs::test::gSpoilCopies = true;
  gs::test::gSpoilOnly = "-20260103-";  // the copy taken before the second replacement
  const std::string docs[] = {R"({"sales":[{"id":"a"}]})", R"({"sales":[{"id":"b"},{"id":"c"}]})",
                              R"({"sales":[{"id":"d"},{"id":"e"},{"id":"f"},{"id":"g"}]})"};
  for (int day = 1; day <= 3; ++day) {
    now = noonOf(day);
    replaceBy(snaps, docs[day - 1]);
  }
  const auto all = snaps.list();  // waits for the copies
  std::vector<std::pair<std::string, std::uint64_t>> kept;
  for (const auto& s : all) kept.emplace_back(s.name, s.sales.value_or(99));
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"shop-20260104-120000-before.db", 2},  // before the third: the second's document
      {"shop-20260102-120000-before.db", 3},  // before the first: the three sales saved
  };
  EXPECT_EQ(kept, expected);
  const auto failure = snaps.lastFailure();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->message.find("shop-20260103-120000-before.db failed its check"), std::string::npos)
      << failure->message;
  for (const auto& e : fs::directory_iterator(snaps.folder()))
    EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();

  ASSERT_EQ(snaps.undo(*store).status, Status::ok);
  EXPECT_EQ(document(), docs[1]) << "the undo gives the shop before the last replacement";
}

// A flood of replacements in one day keeps the queue short: a waiting undo that a newer one of the
// same day makes redundant is dropped unwritten, and the undo is still that of the last.
TEST_F(SnapshotsTest, AFloodOfReplacementsKeepsTheUndoOfTheLast) {
  Snapshots snaps(tmp.path(), [this] { return now; });
  save(snaps, 1);
  save(snaps, 2);
  now = noonOf(1);
  std::string last;
  for (int i = 0; i < 12; ++i) {
    now += 1;
    std::string doc = R"({"sales":[)";
    for (int n = 0; n <= i; ++n) doc += std::string(n ? "," : "") + R"({"id":"S)" + std::to_string(n) + R"("})";
    last = replaceBy(snaps, doc + "]}");
  }
  const std::string beforeLast = document();
  replaceBy(snaps, R"({"sales":[]})");
  const auto all = snaps.list();
  ASSERT_EQ(all.size(), 1u) << "the day's newest copy, the undo of the last replacement";
  EXPECT_EQ(all[0].kind, Kind::before);
  EXPECT_EQ(all[0].sales, 12u);
  EXPECT_FALSE(snaps.lastFailure());
  ASSERT_EQ(snaps.undo(*store).status, Status::ok);
  EXPECT_EQ(document(), beforeLast);
  EXPECT_EQ(beforeLast, last);
}

TEST_F(SnapshotsTest, RetentionOverAYear) {
  Snapshots snaps(tmp.path(), [this] { return now; });
  for (int day = 0; day < 365; ++day) {
    now = noonOf(day);
    save(snaps, day);
    if (day == 200) {
      // A restore in the summer: its undo stays whatever its age.
      auto list = snaps.list();
      ASSERT_EQ(snaps.restore(*store, list.back().name).status, Status::ok);
    }
  }
  std::set<std::string> kept;
  for (const auto& s : snaps.list()) kept.insert(s.at.substr(0, 10) + (s.kind == Kind::before ? " before" : ""));
  // The last 7 days, the newest of each of the 12 months (July's is its last day's daily, newer
  // than the restore's), and the undo of the restore of day 200 (2026-07-20) whatever its age.
  const std::set<std::string> expected = {
      "2026-12-25", "2026-12-26", "2026-12-27", "2026-12-28", "2026-12-29", "2026-12-30",
      "2026-12-31", "2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31",
      "2026-06-30", "2026-07-31", "2026-07-20 before", "2026-08-31", "2026-09-30", "2026-10-31",
      "2026-11-30"};
  EXPECT_EQ(kept, expected);
}

TEST_F(SnapshotsTest, ADamagedCopyIsFoundRemovedAndReported) {
  Snapshots snaps(tmp.path(), [this] { return now; });
  save(snaps, 1);
  for (int i = 2; i < 300; ++i) ASSERT_EQ(gs::store::applyText(*store, R"({"base":)" + std::to_string(store->revision()) + R"(,"put":[)" + sale(i) + "]}").status, Status::ok);
  now = noonOf(1);
  gs::test::gSpoilCopies = true;
  snaps.daily(*store);  // the copy is written and checked on a thread of its own; the save goes on
  EXPECT_TRUE(snaps.list().empty());
  auto failure = snaps.lastFailure();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->message.find("failed its check"), std::string::npos) << failure->message;
  for (const auto& e : fs::directory_iterator(snaps.folder())) ADD_FAILURE() << "left behind: " << e.path();

  // Before a restore the failure stops it. A whole replacement's undo is written after its
  // reply: the replacement stands, the failed copy is removed and reported, nothing half-written
  // stays behind.
  EXPECT_NE(snaps.before(*store).status, Status::ok);
  gs::store::Outcome kept;
  ASSERT_EQ(snaps.replace(*store, R"({"sales":[{"id":"a"},{"id":"b"}]})", std::nullopt, kept).status, Status::ok);
  EXPECT_EQ(kept.status, Status::ok);
  snaps.settle();
  EXPECT_TRUE(snaps.list().empty());
  failure = snaps.lastFailure();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->message.find("failed its check"), std::string::npos) << failure->message;
  for (const auto& e : fs::directory_iterator(snaps.folder())) ADD_FAILURE() << "left behind: " << e.path();
  gs::test::gSpoilCopies = false;

  // A copy damaged on the disk later fails the same check.
  ASSERT_EQ(snaps.before(*store).status, Status::ok);
  const auto file = snaps.folder() / snaps.list().front().name;
  gs::store::Counts counts;
  std::string error;
  ASSERT_TRUE(Store::checkCopy(file, counts, error)) << error;
  EXPECT_EQ(counts["sales"], 2u);
  {
    std::string bytes = gs::test::readFile(file.string());
    for (std::size_t at = 4096; at < bytes.size(); at += 97) bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    gs::test::writeFile(file.string(), bytes);
  }
  EXPECT_FALSE(Store::checkCopy(file, counts, error));
  EXPECT_FALSE(error.empty());
}

TEST_F(SnapshotsTest, RestoreAndUndo) {
  Snapshots snaps(tmp.path(), [this] { return now; });
  save(snaps, 1);
  ASSERT_EQ(gs::store::applyText(*store, R"({"base":)" + std::to_string(store->revision()) +
                         R"(,"members":{"settings":{"businessName":"আগের দোকান"}}})").status,
            Status::ok);
  const std::string before = document();
  now = noonOf(1);
  save(snaps, 2);  // the daily: the state with one sale
  const std::string daily = snaps.list().front().name;
  const std::string withTwo = document();
  const auto revision = store->revision();

  ASSERT_EQ(snaps.restore(*store, daily).status, Status::ok);
  EXPECT_EQ(document(), before);
  EXPECT_EQ(store->revision(), revision + 1) << "a restore is a replacement every page sees";
  const auto conflict = gs::store::applyText(*store, R"({"base":)" + std::to_string(revision) + R"(,"put":[)" + sale(9) + "]}");
  EXPECT_EQ(conflict.status, Status::conflict) << "a page of before the restore reloads";

  ASSERT_TRUE(snaps.undoName());
  ASSERT_EQ(snaps.undo(*store).status, Status::ok);
  EXPECT_EQ(document(), withTwo);
  ASSERT_EQ(snaps.undo(*store).status, Status::ok) << "the undo undone";
  EXPECT_EQ(document(), before);

  // A whole replacement keeps the state it replaces as the undo.
  gs::store::Outcome kept;
  ASSERT_EQ(snaps.replace(*store, R"({"other":1})", std::nullopt, kept).status, Status::ok);
  EXPECT_EQ(kept.status, Status::ok);
  EXPECT_EQ(document(), R"({"other":1})");
  ASSERT_EQ(snaps.undo(*store).status, Status::ok);
  EXPECT_EQ(document(), before);

  EXPECT_EQ(snaps.restore(*store, "../shop.db").status, Status::notFound);
  EXPECT_EQ(snaps.restore(*store, "shop-20260101-120000-daily.db").status, Status::notFound);
}

TEST_F(SnapshotsTest, CopyToASecondFolder) {
  Snapshots snaps(tmp.path(), [this] { return now; });
  std::string copied;
  EXPECT_EQ(snaps.copyLatest("", copied).status, Status::malformed);
  save(snaps, 1);
  now = noonOf(1);
  save(snaps, 2);
  TempDir usb;
  gs::test::writeFile(usb.path() + "/a-file", "x");
  struct Case {
    std::string folder;
    Status status;
  };
  const Case cases[] = {
      {"   ", Status::malformed},
      {"relative/folder", Status::malformed},
      {usb.path() + "/missing", Status::malformed},
      {usb.path() + "/a-file", Status::malformed},
      {tmp.path(), Status::malformed},             // the data folder itself
      {tmp.path() + "/backups", Status::malformed},  // inside it
      {" " + usb.path() + " ", Status::ok},
  };
  for (const auto& c : cases) {
    auto out = snaps.copyLatest(c.folder, copied);
    EXPECT_EQ(out.status, c.status) << c.folder << ": " << out.message;
    if (c.status != Status::ok) EXPECT_FALSE(out.message.empty()) << c.folder;
  }
  const auto name = snaps.list().front().name;
  EXPECT_EQ(copied, usb.path() + "/" + name);
  EXPECT_EQ(gs::test::readFile(copied), gs::test::readFile((snaps.folder() / name).string()));
}

}  // namespace
