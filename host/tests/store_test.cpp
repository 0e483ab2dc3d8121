// The shop store on a temporary data directory: documents back byte for byte and in order,
// change batches, conflicts (typed and as replies), restores in parts, changes since a revision,
// pictures, its files' modes.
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
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace {

using gs::store::Status;
using gs::test::kShop;
using gs::test::StoreTest;

TEST_F(StoreTest, NothingStoredIsNull) {
  EXPECT_EQ(document(), "null");
  EXPECT_EQ(store->revision(), 0u);
}

TEST_F(StoreTest, WholeReplacementComesBackByteForByte) {
  for (std::string body : {std::string("null"), std::string("42"), std::string("[1, {\"a\":2}]"), kShop,
                           std::string("{\"a\":\"") + std::string(300000, 'x') + "\"} "}) {
    auto out = store->replace(body);
    ASSERT_EQ(out.status, Status::ok);
    EXPECT_EQ(document(), body);
  }
  EXPECT_EQ(store->revision(), 5u);
  reopen();
  EXPECT_EQ(store->revision(), 5u);
  EXPECT_EQ(document().size(), 300000u + 9);
}

// A document handed over in pieces (a spooled body read back from its file): pieces smaller than
// asked for are put together in order, and a document that cannot be read to its end replaces
// nothing.
TEST_F(StoreTest, WholeReplacementFromPieces) {
  // `step` bytes at most per piece; a read error at `failAt`; `announced` the size it tells.
  struct Pieces final : gs::store::Pieces {
    Pieces(std::string t, std::size_t s, std::size_t f = std::string::npos, std::uint64_t a = 0)
        : text(std::move(t)), step(s), failAt(f), announced(a ? a : text.size()) {}
    std::uint64_t size() const override { return announced; }
    std::optional<std::string_view> next(std::size_t most, std::string& error) override {
      if (at >= failAt) {
        error = "read spool: Input/output error";
        return std::nullopt;
      }
      std::string_view piece = std::string_view(text).substr(at, std::min(most, step));
      at += piece.size();
      return piece;
    }
    std::string text;
    std::size_t step, failAt, at = 0;
    std::uint64_t announced;
  };
  const std::string doc = "{\"shop\":\"" + std::string(3 << 20, 'x') + "দোকান\\u0041\"}";
  Pieces odd(doc, 333333);
  ASSERT_EQ(store->replace(odd).status, Status::ok);
  EXPECT_EQ(document(), doc);
  const auto revision = store->revision();
  Pieces failing(kShop + std::string(2 << 20, ' '), 1 << 20, 1 << 20);
  auto failed = store->replace(failing);
  EXPECT_EQ(failed.status, Status::failed);
  EXPECT_EQ(failed.message, "read spool: Input/output error");
  Pieces shortened(kShop, 4, std::string::npos, kShop.size() + 10);  // the file ends before its announced size
  EXPECT_EQ(store->replace(shortened).status, Status::failed);
  EXPECT_EQ(document(), doc);
  EXPECT_EQ(store->revision(), revision);
}

TEST_F(StoreTest, BatchAppliesInPlaceAtTheFrontAndKeepsTheRest) {
  ASSERT_EQ(store->replace(kShop).revision, 1u);
  auto out = batch(R"({"base":1,
    "put":[{"list":"sales","record":{"id":"S-2","total":7}},{"list":"sales","record":{"id":"S-3","total":8}},
           {"list":"products","record":{"id":"P-1","name":"new","odd":{"k":null}}},
           {"list":"expenses","record":{"id":"X-1"}},{"list":"payments","record":{"id":"PAY-1"}}],
    "remove":[{"list":"sales","id":"S-1"},{"list":"sales","id":"never"}],
    "members":{"settings":{"businessName":"নতুন"},"added":true}})");
  ASSERT_EQ(out.status, Status::ok) << out.message;
  EXPECT_EQ(out.revision, 2u);
  EXPECT_EQ(document(),
            "{\"version\":1,\"settings\":{\"businessName\":\"নতুন\"},"
            "\"products\":[{\"id\":\"P-1\",\"name\":\"new\",\"odd\":{\"k\":null}},\"stray\",{\"id\":\"P-1\",\"name\":\"dup\"},"
            "{\"noid\": true},7],"
            "\"sales\":[{\"id\":\"S-3\",\"total\":8},{\"id\":\"S-2\",\"total\":7},{\"id\":\"S-0\",\"total\":3}],"
            "\"extra\":{\"u\":[1, 2]},\"expenses\":[{\"id\":\"X-1\"}],\"payments\":[{\"id\":\"PAY-1\"}],\"added\":true}");
  // A removed record put again comes back at the front; removing a repeated id removes its copies.
  ASSERT_EQ(batch(R"({"base":2,"put":[{"list":"sales","record":{"id":"S-1","total":9}}],
                      "remove":[{"list":"products","id":"P-1"}]})").status, Status::ok);
  EXPECT_EQ(document(),
            "{\"version\":1,\"settings\":{\"businessName\":\"নতুন\"},\"products\":[\"stray\",{\"noid\": true},7],"
            "\"sales\":[{\"id\":\"S-1\",\"total\":9},{\"id\":\"S-3\",\"total\":8},{\"id\":\"S-2\",\"total\":7},"
            "{\"id\":\"S-0\",\"total\":3}],\"extra\":{\"u\":[1, 2]},\"expenses\":[{\"id\":\"X-1\"}],"
            "\"payments\":[{\"id\":\"PAY-1\"}],\"added\":true}");
  // An empty batch changes nothing, not even the revision.
  EXPECT_EQ(batch(R"({"base":3})").revision, 3u);
  const std::string before = document();
  reopen();
  EXPECT_EQ(document(), before);
}

TEST_F(StoreTest, BatchOnNothingOrOnANonObjectStartsFromAnEmptyShop) {
  ASSERT_EQ(batch(R"({"base":0,"put":[{"list":"sales","record":{"id":"S-1"}}],"members":{"version":1}})").status,
            Status::ok);
  EXPECT_EQ(document(), R"({"sales":[{"id":"S-1"}],"version":1})");
  store->replace("[1,2]");
  ASSERT_EQ(batch(R"({"base":2,"members":{"version":1}})").status, Status::ok);
  EXPECT_EQ(document(), R"({"version":1})");
}

TEST_F(StoreTest, ConflictsRefuseTheWholeBatch) {
  store->replace(kShop);
  // Window A and window B both read revision 1. A changes S-1 and the settings, removes S-0.
  ASSERT_EQ(batch(R"({"base":1,"put":[{"list":"sales","record":{"id":"S-1","total":6}}],
                      "remove":[{"list":"sales","id":"S-0"}],"members":{"settings":{"a":1}}})").status,
            Status::ok);
  const std::string afterA = document();
  struct Case {
    std::string batch, conflicts;
  };
  const Case cases[] = {
      {R"({"base":1,"put":[{"list":"sales","record":{"id":"S-1","total":1}}]})",
       R"({"list":"sales","id":"S-1","record":{"id":"S-1","total":6}})"},
      {R"({"base":1,"remove":[{"list":"sales","id":"S-1"}]})",
       R"({"list":"sales","id":"S-1","record":{"id":"S-1","total":6}})"},
      {R"({"base":1,"put":[{"list":"sales","record":{"id":"S-0","total":1}}]})",
       R"({"list":"sales","id":"S-0","record":null})"},
      {R"({"base":1,"put":[{"list":"sales","record":{"id":"S-9"}}],"members":{"settings":{"b":2}}})",
       R"({"member":"settings","value":{"a":1}})"},
  };
  for (const auto& c : cases) {
    auto out = batch(c.batch);
    EXPECT_EQ(out.status, Status::conflict) << c.batch;
    EXPECT_EQ(out.body, R"({"error":"conflict","revision":2,"conflicts":[)" + c.conflicts + R"(],"reload":false})");
    EXPECT_EQ(document(), afterA) << c.batch;
  }
  // B's change of another record on the older revision goes through.
  EXPECT_EQ(batch(R"({"base":1,"put":[{"list":"sales","record":{"id":"S-5"}}],"members":{"version":1}})").status,
            Status::ok);
  // After a whole replacement every batch made before it is refused, with a reload.
  store->replace(kShop);
  auto stale = batch(R"({"base":3,"put":[{"list":"sales","record":{"id":"S-6"}}]})");
  EXPECT_EQ(stale.status, Status::conflict);
  EXPECT_EQ(stale.body, R"({"error":"conflict","revision":4,"conflicts":[],"reload":true})");
  EXPECT_EQ(batch(R"({"base":9,"members":{"a":1}})").status, Status::conflict);  // a revision never made
  EXPECT_EQ(document(), kShop);
  // A whole document sent on an older revision is refused the same way.
  auto refused = store->replace("{}", 3);
  EXPECT_EQ(refused.status, Status::conflict);
  EXPECT_TRUE(refused.conflicts.reload);
  EXPECT_EQ(gs::store::replacementConflictBody(refused.revision), R"({"error":"conflict","revision":4,"reload":true})");
  EXPECT_EQ(store->replace("{}", 4).status, Status::ok);
}

TEST_F(StoreTest, MalformedBatchesAreNamedAndChangeNothing) {
  store->replace(kShop);
  ASSERT_EQ(batch(R"({"base":1,"members":{"version":2}})").status, Status::ok);
  const std::string before = document();
  struct Case {
    std::string batch, fault;
  };
  const Case cases[] = {
      {"[]", "a change batch is a JSON object"},
      {R"({"put":[]})", "base is not a revision number"},
      {R"({"base":-1})", "base is not a revision number"},
      {R"({"base":"2"})", "base is not a revision number"},
      {R"({"base":2,"put":{}})", "put is not a list"},
      {R"({"base":2,"put":[{"list":"sales","record":{"id":"S-7"}},5]})", "put[1] is not an object"},
      {R"({"base":2,"put":[{"list":3,"record":{"id":"x"}}]})", "put[0].list is not a text"},
      {R"({"base":2,"put":[{"list":"sales"}]})", "put[0].record is missing"},
      {R"({"base":2,"put":[{"list":"sales","record":[1]}]})", "put[0].record is not an object"},
      {R"({"base":2,"put":[{"list":"sales","record":{"id":7}}]})", "put[0].record has no text id"},
      {R"({"base":2,"put":[{"list":"sales","record":{"id":"S-7"}},{"list":"settings","record":{"id":"a"}}]})",
       "put[1].list \"settings\" is not a list"},
      {R"({"base":2,"remove":[{"list":"sales"}]})", "remove[0].id is not a text"},
      {R"({"base":2,"members":[]})", "members is not an object"},
      {R"({"restore":1,"part":0})", "restore is not a text"},
      {R"({"restore":"t","part":"0"})", "part is not a whole number"},
      {R"({"restore":"t","part":3})", "restore \"t\" has no staged part 0"},
      {R"({"restore":"t","part":0,"list":"sales","records":{}})", "records is not a list"},
      {R"({"restore":"t","part":0,"records":[{"id":"S-1"}]})", "list is not a text"},
  };
  for (const auto& c : cases) {
    auto out = batch(c.batch);
    EXPECT_EQ(out.status, Status::malformed) << c.batch;
    EXPECT_EQ(out.message, c.fault) << c.batch;
    EXPECT_EQ(out.revision, 2u);
  }
  EXPECT_EQ(document(), before);
}

TEST_F(StoreTest, RestoreIsStagedAndReplacesTheShopAtTheEnd) {
  store->replace(kShop);
  ASSERT_EQ(batch(R"({"restore":"old","part":0,"members":{"stale":1}})").status, Status::ok);
  // A new token drops the earlier staging; parts must come in order.
  ASSERT_EQ(batch(R"({"restore":"r1","part":0,"final":false,"members":{"version":1,"settings":{"s":1},"products":[],"expenses":[]},
                      "put":[{"list":"sales","record":{"id":"S-1"}},{"list":"sales","record":{"id":"S-2"}}]})").status,
            Status::ok);
  EXPECT_EQ(batch(R"({"restore":"old","part":1})").status, Status::malformed);
  EXPECT_EQ(batch(R"({"restore":"r1","part":2})").message, "restore part 2 out of order: part 1 is next");
  EXPECT_EQ(document(), kShop);  // nothing shows before the final part
  EXPECT_EQ(store->revision(), 1u);
  auto out = batch(R"({"restore":"r1","part":1,"final":true,
                       "put":[{"list":"products","record":{"id":"P-1"}},{"list":"sales","record":{"id":"S-1","dup":1}},
                              {"list":"sales","record":"odd"}]})");
  ASSERT_EQ(out.status, Status::ok) << out.message;
  EXPECT_EQ(out.revision, 2u);
  EXPECT_EQ(document(), R"({"version":1,"settings":{"s":1},"products":[{"id":"P-1"}],"expenses":[],)"
                        R"("sales":[{"id":"S-1"},{"id":"S-2"},{"id":"S-1","dup":1},"odd"]})");
  // The restored shop takes batches on its new revision; older ones must reload.
  EXPECT_EQ(batch(R"({"base":1,"members":{"a":1}})").status, Status::conflict);
  ASSERT_EQ(batch(R"({"base":2,"put":[{"list":"sales","record":{"id":"S-1","total":1}}]})").status, Status::ok);
  EXPECT_NE(document().find(R"("sales":[{"id":"S-1","total":1},{"id":"S-2"},{"id":"S-1","dup":1},"odd"])"), std::string::npos);
}

TEST_F(StoreTest, RestorePartsThatSayWhereTheirRecordsGoMayComeInAnyOrder) {
  store->replace(kShop);
  ASSERT_EQ(batch(R"({"restore":"w","part":0,"at":0,"final":false,"members":{"settings":{"s":1}},
                      "put":[{"list":"sales","record":{"id":"S-1"}}]})").status,
            Status::ok);
  // The final part comes before the one sent ahead of it: staged, the shop not yet replaced.
  auto early = batch(R"({"restore":"w","part":2,"at":3,"final":true,"list":"sales","records":[{"id":"S-2","n":2},{"id":"S-4"}]})");
  ASSERT_EQ(early.status, Status::ok) << early.message;
  EXPECT_EQ(early.revision, 1u);
  EXPECT_EQ(document(), kShop);
  for (const auto& [part, fault] : std::vector<std::pair<std::string, std::string>>{
           {R"({"restore":"w","part":2,"at":3,"list":"sales","records":[]})", "restore part 2 is staged already"},
           {R"({"restore":"w","part":3,"at":5,"list":"sales","records":[]})", "restore part 3 is beyond the final part"},
           {R"({"restore":"w","part":1,"at":-1,"list":"sales","records":[]})", "at is not a whole number"},
           {R"({"restore":"w","part":1,"at":1,"list":"sales","records":{}})", "records is not a list"}}) {
    auto out = batch(part);
    EXPECT_EQ(out.status, Status::malformed) << part;
    EXPECT_EQ(out.message, fault) << part;
  }
  // The part before the final one failed: nothing is replaced.
  EXPECT_EQ(document(), kShop);
  EXPECT_EQ(store->revision(), 1u);
  // The missing part completes the restore: records in their places; of a repeated id, the one
  // placed first keeps the id's key, though it came later.
  auto out = batch(R"({"restore":"w","part":1,"at":1,"list":"sales","records":[{"id":"S-2","n":1},{"id":"S-3"}]})");
  ASSERT_EQ(out.status, Status::ok) << out.message;
  EXPECT_EQ(out.revision, 2u);
  EXPECT_EQ(document(), R"({"settings":{"s":1},"sales":[{"id":"S-1"},{"id":"S-2","n":1},{"id":"S-3"},{"id":"S-2","n":2},{"id":"S-4"}]})");
  ASSERT_EQ(batch(R"({"base":2,"put":[{"list":"sales","record":{"id":"S-2","n":9}}]})").status, Status::ok);
  EXPECT_EQ(document(), R"({"settings":{"s":1},"sales":[{"id":"S-1"},{"id":"S-2","n":9},{"id":"S-3"},{"id":"S-2","n":2},{"id":"S-4"}]})");
}

TEST_F(StoreTest, RestorePartsCarryRecordsAsABackupFileWritesThem) {
  store->replace(kShop);
  // Indented as a backup file is; strings keep their spaces, escapes and Bengali; what is not an
  // object is left out; an older part's puts still come first.
  ASSERT_EQ(batch(R"({"restore":"f","part":0,"final":false,"members":{"settings":{"s":1}},
                      "put":[{"list":"products","record":{"id":"P-1"}}],
                      "list":"sales","records":[
    {
      "id": "S-1",
      "note": "a \"quoted\" word,  spaced\\",
      "items": [ { "name": "শাড়ি  লাল", "qty": 2 } ]
    },
    7, "odd", null,
    { "id" : "S-2" }
  ]})").status,
            Status::ok);
  auto out = batch("{\"restore\":\"f\",\"part\":1,\"final\":true,\"list\":\"returns\",\"records\":[\n  {\"id\":\"R-1\"}\n]}");
  ASSERT_EQ(out.status, Status::ok) << out.message;
  EXPECT_EQ(document(), R"({"settings":{"s":1},"products":[{"id":"P-1"}],)"
                        R"("sales":[{"id":"S-1","note":"a \"quoted\" word,  spaced\\","items":[{"name":"শাড়ি  লাল","qty":2}]},)"
                        R"({"id":"S-2"}],"returns":[{"id":"R-1"}]})");
  auto bad = batch("{\"restore\":\"g\",\"part\":0,\"list\":\"sales\",\"records\":[{\"id\":\"\xf5\"}]}");
  EXPECT_EQ(bad.status, Status::malformed);
  EXPECT_EQ(bad.message, "records[0].id is not valid UTF-8");
}

// A record's id is its own last member named "id" (however the name is written) when that is a
// text: found while the records are made compact, it is what a later put addresses.
TEST_F(StoreTest, RestoredRecordsAreKeyedByTheirOwnLastTextId) {
  store->replace(kShop);
  auto out = batch(R"({"restore":"i","part":0,"final":true,"list":"sales","records":[
    {"n": {"id": "IN"}, "id": "A"},
    {"\u0069d": "B"},
    {"id": "C\u0031"},
    {"id": "D", "id": "E"},
    {"id": "F", "id": 7},
    {"a": "id", "b": "H"},
    {"x": ["id", "G"], "id": "G2"}
  ]})");
  ASSERT_EQ(out.status, Status::ok) << out.message;
  std::string puts;
  for (const char* id : {"A", "B", "C1", "E", "F", "H", "G2", "IN"})
    puts += std::string(puts.empty() ? "" : ",") + R"({"list":"sales","record":{"id":")" + id + R"(","v":1}})";
  ASSERT_EQ(batch(R"({"base":2,"put":[)" + puts + "]}").status, Status::ok);
  // The records without a text id keep their places; the puts of ids they lack are new (first).
  EXPECT_EQ(document(), R"({"sales":[{"id":"IN","v":1},{"id":"H","v":1},{"id":"F","v":1},)"
                        R"({"id":"A","v":1},{"id":"B","v":1},{"id":"C1","v":1},{"id":"E","v":1},)"
                        R"({"id":"F","id":7},{"a":"id","b":"H"},{"id":"G2","v":1}]})");
}

TEST_F(StoreTest, ChangesSinceARevision) {
  store->replace(kShop);
  EXPECT_EQ(changes(1), R"({"revision":1,"reload":false,"put":[],"remove":[],"members":{},"figuresAt":0,"figures":[]})");
  EXPECT_EQ(changes(0), R"({"revision":1,"reload":true,"put":[],"remove":[],"members":{},"figuresAt":0,"figuresWhole":true,"figures":[]})");
  batch(R"({"base":1,"put":[{"list":"sales","record":{"id":"S-1","total":6}},{"list":"sales","record":{"id":"S-8"}}]})");
  batch(R"({"base":2,"remove":[{"list":"sales","id":"S-0"}],"members":{"settings":{"a":1}},
            "put":[{"list":"payments","record":{"id":"PAY-1"}}]})");
  EXPECT_EQ(changes(1), R"({"revision":3,"reload":false,)"
                        R"("put":[{"list":"sales","record":{"id":"S-8"}},{"list":"sales","record":{"id":"S-1","total":6}}],)"
                        R"("remove":[{"list":"sales","id":"S-0"}],)"
                        R"("members":{"settings":{"a":1},"payments":[{"id":"PAY-1"}]},"figuresAt":0,"figures":[]})");
  EXPECT_EQ(changes(2), R"({"revision":3,"reload":false,"put":[],"remove":[{"list":"sales","id":"S-0"}],)"
                        R"("members":{"settings":{"a":1},"payments":[{"id":"PAY-1"}]},"figuresAt":0,"figures":[]})");
  EXPECT_EQ(changes(3), R"({"revision":3,"reload":false,"put":[],"remove":[],"members":{},"figuresAt":0,"figures":[]})");
  EXPECT_EQ(changes(4), R"({"revision":3,"reload":true,"put":[],"remove":[],"members":{},"figuresAt":0,"figuresWhole":true,"figures":[]})");
}

TEST_F(StoreTest, PicturesAreStoredOncePerContent) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\1\2", 11), hash, again;
  ASSERT_EQ(store->putPicture("image/png", bytes, hash).status, Status::ok);
  EXPECT_EQ(hash, gs::sha256Hex(bytes));
  for (int i = 0; i < 6; ++i) ASSERT_EQ(store->putPicture("image/png", bytes, again).status, Status::ok);
  EXPECT_EQ(again, hash);
  std::string type, back, error;
  ASSERT_EQ(store->getPicture(hash, type, back, error), Status::ok) << error;
  EXPECT_EQ(type, "image/png");
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(store->getPicture(std::string(64, '0'), type, back, error), Status::notFound);
  sqlite3* db;
  ASSERT_EQ(sqlite3_open((tmp.path() + "/shop.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* q;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM pictures", -1, &q, nullptr);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(q, 0), 1);
  sqlite3_finalize(q);
  sqlite3_close(db);
}

TEST_F(StoreTest, FilesArePrivateToTheUser) {
  store->replace(kShop);
  for (const char* name : {"/shop.db", "/shop.db-wal", "/shop.db-shm"}) {
    struct stat st;
    ASSERT_EQ(::stat((tmp.path() + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}


// The typed interface: a stale batch's outcome names each thing it would overwrite with what is
// stored now, a removed record and a list member as none, and a changed list asks for a reload.
TEST_F(StoreTest, TypedBatchGivesTypedConflicts) {
  using gs::store::Batch;
  ASSERT_EQ(store->replace(kShop).revision, 1u);
  const std::string s1 = R"({"id":"S-1","total":6})", settings = R"({"b":1})";
  Batch first;
  first.base = 1;
  first.puts = {{"sales", "S-1", s1}};
  first.removes = {{"sales", "S-0"}};
  first.members = {{"settings", "\"settings\"", settings}};
  auto done = store->apply(first);
  ASSERT_EQ(done.status, Status::ok) << done.message;
  ASSERT_EQ(done.revision, 2u);
  const std::string after = document();

  Batch stale;
  stale.base = 1;
  stale.puts = {{"sales", "S-1", R"({"id":"S-1","total":7})"}, {"products", "P-9", R"({"id":"P-9"})"}};
  stale.removes = {{"sales", "S-0"}};
  stale.members = {{"settings", "\"settings\"", "{}"}, {"sales", "\"sales\"", "[]"}, {"version", "\"version\"", "2"}};
  auto out = store->apply(stale);
  ASSERT_EQ(out.status, Status::conflict);
  EXPECT_EQ(out.revision, 2u);
  ASSERT_EQ(out.conflicts.records.size(), 2u);
  EXPECT_EQ(out.conflicts.records[0].id, "S-1");
  EXPECT_EQ(out.conflicts.records[0].record, s1);
  EXPECT_EQ(out.conflicts.records[1].id, "S-0");
  EXPECT_EQ(out.conflicts.records[1].record, std::nullopt);
  ASSERT_EQ(out.conflicts.members.size(), 2u);
  EXPECT_EQ(out.conflicts.members[0].name, "settings");
  EXPECT_EQ(out.conflicts.members[0].value, settings);
  EXPECT_EQ(out.conflicts.members[1].name, "sales");
  EXPECT_EQ(out.conflicts.members[1].value, std::nullopt);
  EXPECT_TRUE(out.conflicts.reload);
  EXPECT_EQ(document(), after);

  // A put into a member that is not a list names the item; nothing is written.
  Batch wrong;
  wrong.base = 2;
  wrong.puts = {{"sales", "S-8", R"({"id":"S-8"})"}, {"settings", "X", R"({"id":"X"})"}};
  auto bad = store->apply(wrong);
  EXPECT_EQ(bad.status, Status::malformed);
  EXPECT_EQ(bad.message, R"(put[1].list "settings" is not a list)");
  EXPECT_EQ(document(), after);
}

TEST_F(StoreTest, RepliesAreUtf8WhateverTheIdsSent) {
  store->replace(kShop);
  // A lone surrogate escape: kept, and written back as the same escape.
  ASSERT_EQ(batch(R"({"base":1,"put":[{"list":"sales","record":{"id":"\ud800x"}}]})").status, Status::ok);
  ASSERT_EQ(batch(R"({"base":2,"remove":[{"list":"sales","id":"\ud800x"}]})").status, Status::ok);
  EXPECT_NE(changes(2).find(R"("remove":[{"list":"sales","id":"\ud800x"}])"), std::string::npos) << changes(2);
  auto conflict = batch(R"({"base":2,"put":[{"list":"sales","record":{"id":"\ud800x","n":1}}]})");
  EXPECT_EQ(conflict.status, Status::conflict);
  EXPECT_NE(conflict.body.find(R"("id":"\ud800x","record":null)"), std::string::npos) << conflict.body;
  EXPECT_TRUE(gs::json::isUtf8(changes(1)));
  EXPECT_TRUE(gs::json::isUtf8(conflict.body));

  // Bytes that are not UTF-8 are refused where they arrive.
  struct Case {
    std::string batch, fault;
  };
  const Case cases[] = {
      {"{\"base\":3,\"put\":[{\"list\":\"sales\",\"record\":{\"id\":\"\xff\"}}]}", "put[0].record.id is not valid UTF-8"},
      {"{\"base\":3,\"remove\":[{\"list\":\"sales\",\"id\":\"\xed\xa0\x80\"}]}", "remove[0].id is not valid UTF-8"},
      {"{\"base\":3,\"put\":[{\"list\":\"s\xc0\xaf\",\"record\":{\"id\":\"a\"}}]}", "put[0].list is not valid UTF-8"},
      {"{\"restore\":\"r\",\"part\":0,\"put\":[{\"list\":\"sales\",\"record\":{\"id\":\"\xf5\"}}]}",
       "put[0].record.id is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto out = batch(c.batch);
    EXPECT_EQ(out.status, Status::malformed);
    EXPECT_EQ(out.message, c.fault);
  }
  EXPECT_EQ(store->revision(), 3u);
}

}  // namespace
