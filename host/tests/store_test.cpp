// The shop store on a temporary data directory: documents back byte for byte and in order,
// change batches, conflicts, restores in parts, pictures, the import of state.json, and
// storage faults injected through a SQLite VFS that wraps the platform's own.
#include "json/json_scan.hpp"
#include "sha256.hpp"
#include "shop/batch_wire.hpp"
#include "shop/store.hpp"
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
using gs::test::TempDir;

// --- SHA-256 -----------------------------------------------------------------------------

TEST(Sha256, StandardVectors) {
  struct Case {
    std::string input, digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'x'), gs::sha256Hex(std::string(55, 'x'))},
  };
  for (const auto& c : cases) EXPECT_EQ(gs::sha256Hex(c.input), c.digest) << c.input.substr(0, 60);
  // Pieces of every size give the digest of the whole.
  std::string text(300, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  for (std::size_t step : {1u, 3u, 63u, 64u, 65u, 200u}) {
    gs::Sha256 h;
    for (std::size_t at = 0; at < text.size(); at += step) h.update(std::string_view(text).substr(at, step));
    auto digest = h.finish();
    std::string hex;
    for (auto b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(hex, gs::sha256Hex(text)) << step;
  }
}

TEST(JsonScan, DecodesStringsAndSplitsContainers) {
  EXPECT_EQ(gs::json::decodeString(R"("a\"b\\c\/\n\u0041\u09a6\ud83d\ude00")"), "a\"b\\c/\nA\xe0\xa6\xa6\xf0\x9f\x98\x80");
  EXPECT_EQ(gs::json::decodeString(R"("\ud800x")"), "\xed\xa0\x80x");  // a lone surrogate kept
  std::string_view obj = R"({ "a" : [1, "]", {"b":"}"}] , "a":2,"c\u0064":"x" })";
  EXPECT_EQ(*gs::json::member(obj, "a"), "2");  // the last of a name, as a browser reads it
  EXPECT_EQ(*gs::json::member(obj, "cd"), "\"x\"");
  gs::json::Elements elements(R"([ 1 ,"a,]" , {"x":[[]]}, null ])");
  std::vector<std::string> got;
  std::string_view e;
  while (elements.next(e)) got.emplace_back(e);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "\"a,]\"", R"({"x":[[]]})", "null"}));
  // Strings that end in escaped backslashes, or hold escaped quotes before a bracket or comma.
  gs::json::Elements escapes(R"(["a\\", "\"],", "\\\"]", "\\\\", "x"])");
  got.clear();
  while (escapes.next(e)) got.emplace_back(e);
  EXPECT_EQ(got, (std::vector<std::string>{R"("a\\")", R"("\"],")", R"("\\\"]")", R"("\\\\")", R"("x")"}));
  gs::json::Elements none("[ ]");
  EXPECT_FALSE(none.next(e));
}

// --- A VFS that fails writes on demand ---------------------------------------------------

std::atomic<int> gFault{SQLITE_OK};  // the error every write, sync and truncate returns

struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
};
sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

int fClose(sqlite3_file* f) { return real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK; }
int fRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); }
int fWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  return gFault ? gFault.load() : real(f)->pMethods->xWrite(real(f), b, n, o);
}
int fTruncate(sqlite3_file* f, sqlite3_int64 n) { return gFault ? gFault.load() : real(f)->pMethods->xTruncate(real(f), n); }
int fSync(sqlite3_file* f, int flags) { return gFault ? gFault.load() : real(f)->pMethods->xSync(real(f), flags); }
int fSize(sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); }
int fLock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int fUnlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int fCheck(sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); }
int fControl(sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); }
int fSector(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int fDevice(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int fShmMap(sqlite3_file* f, int i, int n, int w, void volatile** p) { return real(f)->pMethods->xShmMap(real(f), i, n, w, p); }
int fShmLock(sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); }
void fShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int fShmUnmap(sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); }
int fFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real(f)->pMethods->xFetch(real(f), o, n, p); }
int fUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); }

const sqlite3_io_methods kFaultMethods = {3, fClose, fRead, fWrite, fTruncate, fSync, fSize, fLock, fUnlock, fCheck,
                                          fControl, fSector, fDevice, fShmMap, fShmLock, fShmBarrier, fShmUnmap,
                                          fFetch, fUnfetch};
sqlite3_vfs gFaultVfs;

int fOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  auto* root = static_cast<sqlite3_vfs*>(vfs->pAppData);
  auto* wrapper = reinterpret_cast<FaultFile*>(f);
  wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
  int rc = root->xOpen(root, name, wrapper->real, flags, out);
  wrapper->base.pMethods = rc == SQLITE_OK ? &kFaultMethods : nullptr;
  return rc;
}

const char* faultVfs() {
  static const char* name = [] {
    sqlite3_vfs* root = sqlite3_vfs_find(nullptr);
    gFaultVfs = *root;
    gFaultVfs.zName = "fault";
    gFaultVfs.pAppData = root;
    gFaultVfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + root->szOsFile;
    gFaultVfs.xOpen = fOpen;
    sqlite3_vfs_register(&gFaultVfs, 0);
    return "fault";
  }();
  return name;
}

// --- The store -----------------------------------------------------------------------------

std::string readAll(gs::store::Reader& reader) {
  std::string all, piece;
  while (reader.next(piece)) all += piece, piece.clear();
  return all;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  void TearDown() override { gFault = SQLITE_OK; }
  void reopen() {
    store.reset();
    std::string error;
    store = Store::open(tmp.path(), error, {faultVfs()});
    ASSERT_TRUE(store) << error;
  }
  std::string document() {
    std::uint64_t revision;
    std::string error;
    auto reader = store->document(revision, error);
    EXPECT_TRUE(reader) << error;
    EXPECT_EQ(revision, store->revision());
    return reader ? readAll(*reader) : "";
  }
  std::string changes(std::uint64_t since) {
    std::string error;
    auto reader = store->changes(since, error);
    EXPECT_TRUE(reader) << error;
    return reader ? readAll(*reader) : "";
  }
  // A batch's text as the endpoint applies it; the outcome's body is the reply it writes.
  gs::store::Outcome batch(const std::string& text) {
    auto out = gs::store::applyText(*store, text);
    out.body = gs::store::replyBody(out);
    return out;
  }

  TempDir tmp;
  std::unique_ptr<Store> store;
};

// A shop with what the page never wrote: an unknown top-level member, unknown record fields,
// white space, elements that are no record, a repeated id, an empty list.
const std::string kShop =
    "{ \"version\" : 1, \"settings\":{\"businessName\":\"দোকান\",\"x\":[1]},\n"
    " \"products\":[{\"id\":\"P-1\",\"name\":\"শার্ট\",\"odd\":{\"k\":null}}, \"stray\", {\"id\":\"P-1\",\"name\":\"dup\"},"
    " {\"noid\": true}, 7],\n"
    " \"sales\":[{\"id\":\"S-1\",\"total\":5}, {\"id\":\"S-0\",\"total\":3}],"
    " \"extra\":{\"u\":[1, 2]}, \"expenses\":[] }\n";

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

TEST_F(StoreTest, ChangesSinceARevision) {
  store->replace(kShop);
  EXPECT_EQ(changes(1), R"({"revision":1,"reload":false,"put":[],"remove":[],"members":{}})");
  EXPECT_EQ(changes(0), R"({"revision":1,"reload":true,"put":[],"remove":[],"members":{}})");
  batch(R"({"base":1,"put":[{"list":"sales","record":{"id":"S-1","total":6}},{"list":"sales","record":{"id":"S-8"}}]})");
  batch(R"({"base":2,"remove":[{"list":"sales","id":"S-0"}],"members":{"settings":{"a":1}},
            "put":[{"list":"payments","record":{"id":"PAY-1"}}]})");
  EXPECT_EQ(changes(1), R"({"revision":3,"reload":false,)"
                        R"("put":[{"list":"sales","record":{"id":"S-8"}},{"list":"sales","record":{"id":"S-1","total":6}}],)"
                        R"("remove":[{"list":"sales","id":"S-0"}],)"
                        R"("members":{"settings":{"a":1},"payments":[{"id":"PAY-1"}]}})");
  EXPECT_EQ(changes(2), R"({"revision":3,"reload":false,"put":[],"remove":[{"list":"sales","id":"S-0"}],)"
                        R"("members":{"settings":{"a":1},"payments":[{"id":"PAY-1"}]}})");
  EXPECT_EQ(changes(3), R"({"revision":3,"reload":false,"put":[],"remove":[],"members":{}})");
  EXPECT_EQ(changes(4), R"({"revision":3,"reload":true,"put":[],"remove":[],"members":{}})");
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

TEST(JsonScan, QuoteWritesValidUtf8) {
  struct Case {
    std::string text, quoted;
    bool utf8;
  };
  const Case cases[] = {
      {"a\"b\\\n", R"("a\"b\\\u000a")", true},
      {"দোকান \xf0\x9f\x98\x80", "\"দোকান \xf0\x9f\x98\x80\"", true},
      {"\xed\xa0\x80x", R"("\ud800x")", false},  // lone surrogates, as decodeString keeps them
      {"\xed\xbf\xbf", R"("\udfff")", false},
      {"\xff" "a\xc0\xaf", R"("\ufffda\ufffd\ufffd")", false},  // what a browser decodes such bytes to
      {"\xe0\xa6", R"("\ufffd\ufffd")", false},  // cut short
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", false},  // past U+10FFFF
      {"\xe0\x80\x80", R"("\ufffd\ufffd\ufffd")", false},  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gs::json::quote(c.text), c.quoted);
    EXPECT_TRUE(gs::json::isUtf8(gs::json::quote(c.text)));
    EXPECT_EQ(gs::json::isUtf8(c.text), c.utf8) << c.text;
  }
  EXPECT_EQ(gs::json::decodeString(gs::json::quote("\xed\xa0\x80x")), "\xed\xa0\x80x");
}

}  // namespace
