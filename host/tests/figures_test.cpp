// The figures kept with the shop (added by change batches, replaced by a reset, left behind by a
// batch without them and by every whole replacement) and the read of a shop from a day.
#include "store_fixture.hpp"

#include <filesystem>

namespace gs::test {
namespace {

using gs::store::Status;

class FiguresTest : public StoreTest {
 protected:
  std::string figures() {
    std::string error;
    auto reader = store->figures(error);
    EXPECT_TRUE(reader) << error;
    return reader ? readAll(*reader) : "";
  }
  std::string since(const std::string& day, const std::vector<std::string>& dated, bool& filtered) {
    std::uint64_t revision = 0;
    std::string error;
    auto reader = store->documentSince(revision, day, dated, filtered, error);
    EXPECT_TRUE(reader) << error;
    EXPECT_EQ(revision, store->revision());
    return reader ? readAll(*reader) : "";
  }
  // The shop replaced, then its figures reset (complete): a=5, b=-2. Revision 2 on a new store.
  void resetShop() {
    store->replace(kShop);
    const auto r = std::to_string(store->revision());
    auto out = batch(R"({"base":)" + r + R"(,"figuresReset":[["a",4],["b",-2]],"figures":[["a",1]]})");
    ASSERT_EQ(out.status, Status::ok) << out.message;
    ASSERT_EQ(figures(), R"({"revision":)" + std::to_string(store->revision()) + R"(,"at":)" +
                             std::to_string(store->revision()) + R"(,"figures":[["a",5],["b",-2]]})");
  }
};

TEST_F(FiguresTest, DeltasAddUpInTheBatchTransactionWhateverItsBase) {
  resetShop();
  // Keys repeat within a batch; a new key starts at 0; Bengali keys and quotes round-trip.
  ASSERT_EQ(batch(R"({"base":2,"put":[{"list":"sales","record":{"id":"S-2"}}],
                      "figures":[["a",3],["[\"d\",\"দিন\"]",7],["a",-1]]})").status,
            Status::ok);
  // Made on revision 2 beside the batch above (no conflict): counted too.
  ASSERT_EQ(batch(R"({"base":2,"put":[{"list":"sales","record":{"id":"S-3"}}],"figures":[["b",10]]})").status, Status::ok);
  // An empty list of deltas keeps them complete.
  ASSERT_EQ(batch(R"({"base":4,"members":{"version":3},"figures":[]})").status, Status::ok);
  EXPECT_EQ(figures(), R"({"revision":5,"at":5,"figures":[["[\"d\",\"দিন\"]",7],["a",7],["b",8]]})");
  // A batch with nothing but deltas is a change (the deltas are not dropped); an empty one is not.
  ASSERT_EQ(batch(R"({"base":5,"figures":[["c",1]]})").revision, 6u);
  ASSERT_EQ(batch(R"({"base":6,"figures":[]})").revision, 6u);
  EXPECT_EQ(figures(), R"({"revision":6,"at":6,"figures":[["[\"d\",\"দিন\"]",7],["a",7],["b",8],["c",1]]})");
}

TEST_F(FiguresTest, AResetIsAppliedOnlyOnTheCurrentRevision) {
  resetShop();
  ASSERT_EQ(batch(R"({"base":2,"members":{"version":3},"figures":[["a",1]]})").status, Status::ok);
  const std::string doc = document();
  // Made on revision 2, now 3: refused whole, with no record conflict and no reload.
  auto behind = batch(R"({"base":2,"put":[{"list":"sales","record":{"id":"S-9"}}],"figuresReset":[["z",1]]})");
  EXPECT_EQ(behind.status, Status::conflict);
  EXPECT_EQ(behind.body, R"({"error":"conflict","revision":3,"conflicts":[],"reload":false})");
  EXPECT_EQ(document(), doc);
  EXPECT_EQ(figures(), R"({"revision":3,"at":3,"figures":[["a",6],["b",-2]]})");
  // A reset alone makes a revision; every earlier row goes.
  auto reset = batch(R"({"base":3,"figuresReset":[["z",1],["y",2],["z",3]]})");
  ASSERT_EQ(reset.status, Status::ok);
  EXPECT_EQ(reset.revision, 4u);
  EXPECT_EQ(figures(), R"({"revision":4,"at":4,"figures":[["y",2],["z",3]]})");
}

TEST_F(FiguresTest, ABatchWithoutFiguresLeavesThemBehindUntilAReset) {
  resetShop();
  ASSERT_EQ(batch(R"({"base":2,"put":[{"list":"sales","record":{"id":"S-4"}}]})").status, Status::ok);
  // Behind: later deltas are not added (they would count on a wrong start).
  ASSERT_EQ(batch(R"({"base":3,"put":[{"list":"sales","record":{"id":"S-5"}}],"figures":[["a",100]]})").status, Status::ok);
  EXPECT_EQ(figures(), R"({"revision":4,"at":2,"figures":[["a",5],["b",-2]]})");
  ASSERT_EQ(batch(R"({"base":4,"figuresReset":[["a",1]],"figures":[["a",1]]})").status, Status::ok);
  EXPECT_EQ(figures(), R"({"revision":5,"at":5,"figures":[["a",2]]})");
}

TEST_F(FiguresTest, EveryWholeReplacementLeavesThemBehind) {
  const std::filesystem::path copy = std::filesystem::path(tmp.path()) / "copy.db";
  const std::vector<std::pair<const char*, std::function<void()>>> replacements = {
      {"document", [&] { ASSERT_EQ(store->replace("{}").status, Status::ok); }},
      {"restore", [&] {
         auto out = batch(R"({"restore":"r","part":0,"final":true,"members":{"sales":[]}})");
         ASSERT_EQ(out.status, Status::ok) << out.message;
       }},
      {"copy taken back", [&] {
         // The copy holds complete figures of its own revision: taken back, they are behind.
         gs::store::Counts counts;
         ASSERT_EQ(store->copyTo(copy, counts).status, Status::ok);
         ASSERT_EQ(store->takeFrom(copy).status, Status::ok);
         std::filesystem::remove(copy);
       }},
  };
  for (const auto& [name, replace] : replacements) {
    resetShop();
    replace();
    const auto r = std::to_string(store->revision());
    EXPECT_EQ(figures(), R"({"revision":)" + r + R"(,"at":0,"figures":[]})") << name;
    // Deltas on the replaced shop wait for a reset; the changes since before it hold every row.
    ASSERT_EQ(batch(R"({"base":)" + r + R"(,"members":{"v":1},"figures":[["a",1]]})").status, Status::ok) << name;
    EXPECT_EQ(figures(), R"({"revision":)" + std::to_string(store->revision()) + R"(,"at":0,"figures":[]})") << name;
  }
}

TEST_F(FiguresTest, BadFiguresAreNamedAndNothingIsApplied) {
  resetShop();
  const std::string doc = document();
  const std::string shapes[] = {
      R"("figures":{})", R"("figures":[5])", R"("figures":[[1,2]])", R"("figures":[["k"]])", R"("figures":[["k",1,2]])",
      R"("figures":[["k",1.5]])", R"("figures":[["k",1e3]])", R"("figures":[["k","1"]])", R"("figures":[["k",null]])",
      R"("figuresReset":[["k",-2.0]])"};
  struct Case {
    std::string member, fault;
  };
  std::vector<Case> cases = {
      {shapes[0], "figures is not a list"},
      {shapes[1], "figures[0] is not [key, integer]"},
      {shapes[2], "figures[0] is not [key, integer]"},
      {shapes[3], "figures[0] is not [key, integer]"},
      {shapes[4], "figures[0] is not [key, integer]"},
      {shapes[5], "figures[0] is not [key, integer]"},
      {shapes[6], "figures[0] is not [key, integer]"},
      {shapes[7], "figures[0] is not [key, integer]"},
      {shapes[8], "figures[0] is not [key, integer]"},
      {shapes[9], "figuresReset[0] is not [key, integer]"},
      {R"("figures":[["a",1],["k",9007199254740992]])", "figures[1] is beyond 9007199254740991"},
      {R"("figuresReset":[["k",-9007199254740992]])", "figuresReset[0] is beyond 9007199254740991"},
      {"\"figures\":[[\"\xff\",1]]", "figures[0] key is not valid UTF-8"},
      {R"("figures":[["a\ud800",1]])", "figures[0] key is not valid UTF-8"},
      {R"("figures":[[")" + std::string(1025, 'k') + R"(",1]])", "figures[0] key is longer than 1024 bytes"},
      // A sum that would leave what a page's number holds exactly: the records of the batch go too.
      {R"("figures":[["a",9007199254740986],["a",1]])", "figures[1] takes its figure beyond 9007199254740991"},
      {R"("figures":[["b",-9007199254740990]])", "figures[0] takes its figure beyond 9007199254740991"},
  };
  for (const auto& c : cases) {
    auto out = batch(R"({"base":2,"put":[{"list":"sales","record":{"id":"S-9"}}],)" + c.member + "}");
    EXPECT_EQ(out.status, Status::malformed) << c.member;
    EXPECT_EQ(out.message, c.fault) << c.member;
  }
  EXPECT_EQ(document(), doc);
  EXPECT_EQ(figures(), R"({"revision":2,"at":2,"figures":[["a",5],["b",-2]]})");
  // The largest figures are taken; a key of 1024 bytes too.
  ASSERT_EQ(batch(R"({"base":2,"figures":[["a",9007199254740986],["b",-9007199254740989],[")" + std::string(1024, 'k') +
                  R"(",-0]]})").status,
            Status::ok);
  EXPECT_NE(figures().find(R"(["a",9007199254740991],["b",-9007199254740991],)"), std::string::npos);
}

TEST_F(FiguresTest, ChangesSinceCarryTheRowsChangedAfterIt) {
  resetShop();
  ASSERT_EQ(batch(R"({"base":2,"members":{"v":1},"figures":[["c",1]]})").status, Status::ok);
  ASSERT_EQ(batch(R"({"base":3,"members":{"v":2},"figures":[["a",1]]})").status, Status::ok);
  auto tail = [&](std::uint64_t n) {
    const std::string c = changes(n);
    return c.substr(c.find(R"("figuresAt")"));
  };
  EXPECT_EQ(tail(2), R"("figuresAt":4,"figures":[["a",6],["c",1]]})");
  EXPECT_EQ(tail(3), R"("figuresAt":4,"figures":[["a",6]]})");
  EXPECT_EQ(tail(4), R"("figuresAt":4,"figures":[]})");
  // A reset after the revision asked: every row, said whole (a key may have gone).
  ASSERT_EQ(batch(R"({"base":4,"figuresReset":[["a",1],["d",2]]})").status, Status::ok);
  EXPECT_EQ(tail(4), R"("figuresAt":5,"figuresWhole":true,"figures":[["a",1],["d",2]]})");
  EXPECT_EQ(tail(5), R"("figuresAt":5,"figures":[]})");
}

TEST_F(FiguresTest, AShopWrittenWithoutFiguresIsReadWithoutAWrite) {
  store->replace(kShop);
  ASSERT_EQ(batch(R"({"base":1,"put":[{"list":"sales","record":{"id":"S-2","date":"2026-01-01"}}]})").status, Status::ok);
  // An older page's deltas on a shop whose figures were never counted: nothing made.
  ASSERT_EQ(batch(R"({"base":2,"members":{"v":1},"figures":[["a",1]]})").status, Status::ok);
  const std::string doc = document();
  gFault = SQLITE_FULL;  // every write fails from here: what follows only reads
  reopen();
  EXPECT_EQ(figures(), R"({"revision":3,"at":0,"figures":[]})");
  EXPECT_EQ(changes(3), R"({"revision":3,"reload":false,"put":[],"remove":[],"members":{},"figuresAt":0,"figures":[]})");
  bool filtered = false;
  // The index of dates cannot be made: the read of a window still answers, by reading every row.
  EXPECT_NE(since("2025-01-01", {"sales"}, filtered).find(R"({"id":"S-2","date":"2026-01-01"})"), std::string::npos);
  EXPECT_TRUE(filtered);
  gFault = SQLITE_OK;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((tmp.path() + "/shop.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_schema WHERE name LIKE 'figures%' OR name = 'records_date'", -1, &q,
                     nullptr);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(q, 0), 0);
  sqlite3_finalize(q);
  sqlite3_close(db);
  EXPECT_EQ(document(), doc);
}

TEST_F(FiguresTest, AShopReadFromADay) {
  const std::string shop =
      R"({"settings":{"date":"2020-01-01"},"products":[{"id":"P-1","date":"2020-01-01"}],)"
      R"("sales":[{"id":"S-5","date":"2026-03-01"},{"id":"S-4","date":"2025-12-31"},{"id":"S-3"},)"
      R"({"id":"S-2","date":20260101},{"id":"S-1","date":"2026-01-01T08:00"},{"id":"S-0","date":{"y":2020}},7,)"
      R"({"id":"S-x","date":"2026-01-01"},{"id":"S-n","date":null},{"id":"S-old","date":"2019-05-05"}],)"
      R"("expenses":[{"id":"E-1","date":"2025-06-01"},{"id":"E-2","date":"2026-02-02"}]})";
  bool filtered = true;
  // Kept as the text of its replacement: answered whole, and said so.
  ASSERT_EQ(store->replace(shop).status, Status::ok);
  EXPECT_EQ(since("2026-01-01", {"sales"}, filtered), shop);
  EXPECT_FALSE(filtered);
  // As rows: an old record put (goes to the front, left out) and a new one; one removed.
  ASSERT_EQ(batch(R"({"base":1,"put":[{"list":"sales","record":{"id":"S-6","date":"2026-03-02"}},
                                      {"list":"sales","record":{"id":"S-7","date":"2018-01-01"}}],
                      "remove":[{"list":"sales","id":"S-x"}]})").status,
            Status::ok);
  EXPECT_EQ(since("2026-01-01", {"sales", "expenses", "returns"}, filtered),
            R"({"settings":{"date":"2020-01-01"},"products":[{"id":"P-1","date":"2020-01-01"}],)"
            R"("sales":[{"id":"S-6","date":"2026-03-02"},{"id":"S-5","date":"2026-03-01"},{"id":"S-3"},)"
            R"({"id":"S-2","date":20260101},{"id":"S-1","date":"2026-01-01T08:00"},{"id":"S-0","date":{"y":2020}},7,)"
            R"({"id":"S-n","date":null}],)"
            R"("expenses":[{"id":"E-2","date":"2026-02-02"}]})");
  EXPECT_TRUE(filtered);
  // The lists not named stay whole; a day before everything gives the whole shop.
  EXPECT_EQ(since("2000-01-01", {"sales", "expenses"}, filtered), document());
  // The first read of a window made the index of dates that finds it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((tmp.path() + "/shop.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE name = 'records_date'", -1, &q, nullptr);
  EXPECT_EQ(sqlite3_step(q), SQLITE_ROW);
  sqlite3_finalize(q);
  sqlite3_close(db);
}

}  // namespace
}  // namespace gs::test
