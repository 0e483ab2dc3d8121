// The real executable, started and stopped by process id, on the product port, through the one
// real-host harness (real_host.hpp). Run through scripts/isolated.
#include "real_host.hpp"
#include "test_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

namespace {

namespace fs = std::filesystem;
namespace http = gs::test::http;
using gs::test::TempDir;
using Clock = std::chrono::steady_clock;

// The port the host under test listens on; the URL inside kWindowArgs names the same port, so the
// two must change together.
constexpr std::uint16_t kPort = 17873;
// The exact argument text each opened window is expected to carry, compared whole against what
// host.windows() reports.
const std::string kWindowArgs = "--app=http://127.0.0.1:17873/ --window-size=1200,740 --disable-features=Translate";

using Host = gs::test::RealHost;

// On a fresh start, GET answers "null" with a JSON content type until the first POST, and then
// returns the posted body byte for byte.
TEST(Host, FirstStartServesAndStoresDocuments) {
  Host host;
  host.start();
  ASSERT_TRUE(host.waitServing());
  auto first = gs::test::fetch(kPort, "GET", "/api/state");
  EXPECT_EQ(first.body(), "null");
  EXPECT_EQ(first[http::field::content_type], "application/json");
  EXPECT_EQ(gs::test::fetch(kPort, "POST", "/api/state", R"({"version":1})").body(), R"({"ok":true})");
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/state").body(), R"({"version":1})");
  // The shop lives in the database, whose files are private to the user.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st;
    // The "-wal" and "-shm" files sit beside the database while it is open in write-ahead mode, so
    // stat must find all three files while the host runs.
    ASSERT_EQ(stat((host.databasePath() + suffix).c_str(), &st), 0) << suffix;
    // Masking with 0777 drops the file-type bits and keeps only the permission bits; 0600 means
    // owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
  // Documents go only to the database, so no state file may appear.
  EXPECT_FALSE(fs::exists(host.statePath()));
  // One app window, opened after serving began.
  EXPECT_EQ(host.windows(1), std::vector<std::string>{kWindowArgs});
  // The browser inherited none of the host's sockets, the listener above all.
  EXPECT_EQ(gs::test::readFile(host.socketLog()), "0\n");
}

// A second start, while the first is serving, asks for a window and exits with status 0; the
// stored document and the first process are left alone.
TEST(Host, SecondStartOpensWindowAndEndsLeavingFirstServing) {
  Host host;
  pid_t first = host.start();
  ASSERT_TRUE(host.waitServing());
  gs::test::fetch(kPort, "POST", "/api/state", "[1]");
  pid_t second = host.start();
  EXPECT_EQ(host.waitExit(second), 0);
  EXPECT_EQ(host.windows(2), (std::vector<std::string>{kWindowArgs, kWindowArgs}));
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/state").body(), "[1]");
  // waitpid with WNOHANG returns 0 while the child is still alive, so a nonzero result means the
  // first instance ended.
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first instance must still run";
}

// The new instance has to bind the port at once, even with the old connections in TIME_WAIT, and
// the POST answered before the kill must still be there.
TEST(Host, RestartRightAfterKillBindsAgain) {
  Host host;
  pid_t first = host.start();
  ASSERT_TRUE(host.waitServing());
  // Open connections at the moment of the kill leave the port's old connections in TIME_WAIT.
  gs::test::Client client(kPort);
  client.request("POST", "/api/state", "{\"a\":1}");
  host.kill9(first);
  pid_t second = host.start();
  ASSERT_TRUE(host.waitServing());
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/state").body(), "{\"a\":1}");
  // A zero result shows the second instance stayed up after binding.
  EXPECT_EQ(waitpid(second, nullptr, WNOHANG), 0);
}

// Builds a document that is unique to each writer and round, with the pad letter cycling through
// a..z by writer; for example, body(2, 0, 3) gives {"writer":2,"round":0,"pad":"ccc"}.
std::string body(int writer, int round, std::size_t size) {
  std::string pad(size, static_cast<char>('a' + writer % 26));
  return "{\"writer\":" + std::to_string(writer) + ",\"round\":" + std::to_string(round) + ",\"pad\":\"" + pad + "\"}";
}

// Each GET must equal one whole posted body; a torn or interleaved document cannot match any
// member of the set. Pad sizes run from 600000 up to 3600000 bytes for writer 5.
TEST(Host, ParallelPostsAndGetsNeverSeeCutOrMixedDocuments) {
  Host host;
  host.start();
  ASSERT_TRUE(host.waitServing());
  constexpr int kWriters = 6, kRounds = 4, kReaders = 3;
  std::set<std::string> posted;
  for (int w = 0; w < kWriters; ++w)
    for (int r = 0; r < kRounds; ++r) posted.insert(body(w, r, (1 + w) * 600000));
  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> bad{0}, reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r)
        if (gs::test::fetch(kPort, "POST", "/api/state", body(w, r, (1 + w) * 600000)).result_int() != 200) ++bad;
      --writersLeft;
    });
  for (int i = 0; i < kReaders; ++i)
    threads.emplace_back([&] {
      // Readers poll until the last writer finishes. "null" is allowed only because a read may
      // land before the first POST is stored.
      while (writersLeft > 0) {
        auto res = gs::test::fetch(kPort, "GET", "/api/state");
        if (res.body() != "null" && !posted.count(res.body())) ++bad;
        ++reads;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(reads, 0);
  // Once all threads are done, the stored document must be exactly one of the posted bodies.
  EXPECT_EQ(posted.count(gs::test::fetch(kPort, "GET", "/api/state").body()), 1u);
}

// Each body is added to sent before its POST goes out, so a body whose POST was cut by the kill
// still counts. The stored result may be the last acknowledged body or the one in flight, but
// never a partial one.
TEST(Host, KillDuringPostsLeavesExactlyOnePostedBody) {
  Host host;
  pid_t pid = host.start();
  ASSERT_TRUE(host.waitServing());
  std::set<std::string> sent;
  std::mutex sentLock;
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w)
    writers.emplace_back([&, w] {
      for (int r = 0; !stop; ++r) {
        // The size grows by 1000 each round, so bodies differ in length as well as content.
        std::string b = body(w, r, 300000 + 1000 * r);
        {
          std::lock_guard<std::mutex> hold(sentLock);
          sent.insert(b);
        }
        try {
          if (gs::test::fetch(kPort, "POST", "/api/state", b).result_int() == 200) ++accepted;
        } catch (const std::exception&) {
          return;  // the host is gone
        }
      }
    });
  while (accepted < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The kill waits until at least five POSTs were accepted, so something is stored before it
  // happens.
  host.kill9(pid);
  // Writers blocked inside fetch leave through the exception when the host dies; stop ends any
  // writer that is between requests.
  stop = true;
  for (auto& t : writers) t.join();
  host.start();
  ASSERT_TRUE(host.waitServing());
  const std::string left = gs::test::fetch(kPort, "GET", "/api/state").body();
  // The set is read without the lock because every writer has been joined.
  EXPECT_EQ(sent.count(left), 1u) << "the shop holds " << left.size() << " bytes that were never posted whole";
}

// A state file present at the first start is taken in as revision 1 and never rewritten. The batch
// on base 1 yields revision 2 and puts the new sale at the front of the list.
TEST(Host, FirstStartTakesInStateJsonAndLeavesIt) {
  Host host;
  const std::string old = "{\"version\":1,\"settings\":{},\"sales\":[{\"id\":\"S-1\"}]}";
  gs::test::writeFile(host.statePath(), old);
  host.start();
  ASSERT_TRUE(host.waitServing());
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/state").body(), old);
  auto saved = gs::test::fetch(kPort, "POST", "/api/changes", R"({"base":1,"put":[{"list":"sales","record":{"id":"S-2"}}]})");
  EXPECT_EQ(saved.body(), R"({"ok":true,"revision":2})");
  EXPECT_EQ(gs::test::fetch(kPort, "GET", "/api/state").body(),
            R"({"version":1,"settings":{},"sales":[{"id":"S-2"},{"id":"S-1"}]})");
  EXPECT_EQ(gs::test::readFile(host.statePath()), old);
}

// The ids "B<k>-a" and "B<k>-b" of the shop's sales, and its member "last" (-1 when none).
struct Seen {
  std::set<std::string> ids;
  long last = -1;
};
// A text scan, not a JSON parse. The +6 skips the six characters of "id":", so "id":"B3-a" yields
// B3-a. The +7 skips "last":, and stol reads the digits up to the next comma or brace. Only the
// first "last": in the text is read.
Seen seenIn(const std::string& doc) {
  Seen seen;
  for (std::size_t at = doc.find("\"id\":\"B"); at != std::string::npos; at = doc.find("\"id\":\"B", at + 1)) {
    std::size_t start = at + 6, end = doc.find('"', start);
    seen.ids.insert(doc.substr(start, end - start));
  }
  if (auto at = doc.find("\"last\":"); at != std::string::npos) seen.last = std::stol(doc.substr(at + 7));
  return seen;
}

// The file is opened read-write without create, so a missing file gives "cannot open". The result
// is the first row of integrity_check, which is "ok" for a whole database. db is closed even when
// the open fails.
std::string integrityCheck(const std::string& file) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return result;
}

// A stream of change batches, each putting two sales and setting "last" to its number, killed at
// a random moment; then the database is whole, holds every acknowledged batch, and holds each
// batch whole or not at all. GS_KILL_ROUNDS sets the number of rounds (make soak: 1000).
TEST(Host, KillDuringChangeBatchesLosesNoAcknowledgedBatchAndHalvesNone) {
  const char* env = std::getenv("GS_KILL_ROUNDS");
  // An unset variable means 30 rounds; text that atoi cannot read gives 0 rounds.
  const int rounds = env ? std::atoi(env) : 30;
  Host host;
  std::mt19937 random(std::random_device{}());
  // next is the number of the first batch to send. acknowledged is the highest batch number
  // answered with 200, or -1 when none was.
  long next = 0, acknowledged = -1;
  for (int round = 0; round < rounds; ++round) {
    pid_t pid = host.start();
    ASSERT_TRUE(host.waitServing()) << "round " << round;
    // The current revision is taken from the heartbeat header so that the first batch of the round
    // is not refused as a conflict.
    long base = std::stol(std::string(gs::test::fetch(kPort, "GET", "/api/heartbeat")["X-Shop-Revision"]));
    std::atomic<bool> stop{false};
    std::atomic<long> acked{acknowledged};
    // base is a mutable copy for the writer: each 200 reply's revision becomes the base of the
    // next batch.
    std::thread writer([&, base]() mutable {
      for (long k = next; !stop; ++k) {
        std::string b = "B" + std::to_string(k);
        std::string batch = "{\"base\":" + std::to_string(base) + ",\"put\":[{\"list\":\"sales\",\"record\":{\"id\":\"" + b +
                            "-a\",\"pad\":\"" + std::string(2000 + k % 5000, 'p') + "\"}},{\"list\":\"sales\",\"record\":{\"id\":\"" +
                            b + "-b\"}}],\"members\":{\"last\":" + std::to_string(k) + "}}";
        try {
          auto res = gs::test::fetch(kPort, "POST", "/api/changes", batch);
          if (res.result_int() != 200) {
            ADD_FAILURE() << res.body();
            return;
          }
          // Skips the 10 characters of revision": and reads the number; {"ok":true,"revision":7}
          // gives 7.
          base = std::stol(res.body().substr(res.body().find("revision\":") + 10));
          // acked moves only after a 200, making it a lower bound on what the store must hold.
          acked = k;
        } catch (const std::exception&) {
          return;  // the host is gone
        }
      }
    });
    // Kills after a random delay of 0 to 80 ms, so each round stops the writer at a different
    // point.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 80000)(random)));
    host.kill9(pid);
    stop = true;
    writer.join();
    acknowledged = acked;
    // Integrity is checked while no instance holds the database.
    ASSERT_EQ(integrityCheck(host.databasePath()), "ok") << "round " << round;
    host.start();
    ASSERT_TRUE(host.waitServing());
    Seen seen = seenIn(gs::test::fetch(kPort, "GET", "/api/state").body());
    ASSERT_GE(seen.last, acknowledged) << "round " << round << ": an acknowledged batch is missing";
    // Exactly two ids per stored batch: last = 4 requires the ten ids B0-a through B4-b, so no
    // extra or half batch can hide.
    ASSERT_EQ(seen.ids.size(), static_cast<std::size_t>(2 * (seen.last + 1))) << "round " << round;
    for (long k = 0; k <= seen.last; ++k) {
      ASSERT_TRUE(seen.ids.count("B" + std::to_string(k) + "-a") && seen.ids.count("B" + std::to_string(k) + "-b"))
          << "round " << round << ": batch " << k << " is not there whole";
    }
    acknowledged = seen.last;
    // The next round continues numbering after the last stored batch, so ids never repeat across
    // rounds.
    next = seen.last + 1;
    // Kills the instance started for the checks, so the next round begins with a fresh process.
    for (pid_t p : host.runningPids()) host.kill9(p);
  }
  std::printf("%d rounds, %ld batches stored\n", rounds, next);
}

// Run by small_disk.sh on a tmpfs of 24 MiB in a mount namespace of its own (GS_SMALL_DISK).
TEST(SmallDisk, FullAndReadOnlyDiskAnswerWhyAndLoseNothing) {
  // GS_SMALL_DISK names the mount point of the small disk.
  const char* disk = std::getenv("GS_SMALL_DISK");
  if (!disk) GTEST_SKIP() << "runs through host/tests/small_disk.sh";
  Host host;  // its folders lie under TMPDIR, the small disk
  pid_t pid = host.start();
  ASSERT_TRUE(host.waitServing());
  auto get = [] { return gs::test::fetch(kPort, "GET", "/api/state"); };
  auto put = [](int base, const std::string& id, std::size_t pad) {
    return gs::test::fetch(kPort, "POST", "/api/changes",
                           "{\"base\":" + std::to_string(base) + ",\"put\":[{\"list\":\"sales\",\"record\":{\"id\":\"" + id +
                               "\",\"pad\":\"" + std::string(pad, 'x') + "\"}}]}");
  };
  ASSERT_EQ(gs::test::fetch(kPort, "POST", "/api/state", R"({"version":1,"sales":[]})").result_int(), 200);
  // Revision 1 comes from the whole replacement and revision 2 from this batch, which fixes the
  // bases used below.
  ASSERT_EQ(put(1, "S-1", 10).result_int(), 200);

  // The disk fills up: the batch is refused with the cause, the shop stays as it was, and the
  // same batch goes through once there is room again.
  const std::string filler = std::string(disk) + "/filler";
  {
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_TRUE(f);
    const std::string block(1 << 16, 'f');
    // Writes 64 KiB blocks until a write comes up short, which leaves the disk full.
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
  }
  // The pad is 2 << 20 = 2 MiB, so the batch cannot fit. The host answers 507 and passes SQLite's
  // error text on.
  auto full = put(2, "S-2", 2 << 20);
  EXPECT_EQ(full.result_int(), 507);
  EXPECT_NE(full.body().find("database or disk is full"), std::string::npos) << full.body();
  auto kept = get();
  // Revision 2 shows the refused batch made no revision.
  EXPECT_EQ(kept["X-Shop-Revision"], "2");
  EXPECT_NE(kept.body().find("S-1"), std::string::npos);
  EXPECT_EQ(kept.body().find("S-2"), std::string::npos);
  fs::remove(filler);
  // The very same batch on base 2 is accepted, so none of the failed attempt was kept.
  ASSERT_EQ(put(2, "S-2", 2 << 20).result_int(), 200);

  // A read-only data directory: the shop is still read, a change is refused with the cause.
  host.kill9(pid);
  // Remounting requires the namespace's own mount and privileges; the host is killed first so no
  // writer holds the disk.
  ASSERT_EQ(::mount(nullptr, disk, nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  pid = host.start();
  ASSERT_TRUE(host.waitServing());
  auto readOnly = get();
  EXPECT_NE(readOnly.body().find("S-2"), std::string::npos) << readOnly.result_int() << " " << readOnly.body().substr(0, 200);
  auto refused = put(3, "S-3", 10);
  EXPECT_EQ(refused.result_int(), 500);
  EXPECT_NE(refused.body().find("not writable"), std::string::npos) << refused.body();
  host.kill9(pid);
  // Makes the disk writable again, then checks that the refused S-3 was not stored and that the
  // same batch now succeeds on base 3.
  ASSERT_EQ(::mount(nullptr, disk, nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
  host.start();
  ASSERT_TRUE(host.waitServing());
  auto after = get();
  EXPECT_NE(after.body().find("S-2"), std::string::npos);
  EXPECT_EQ(after.body().find("S-3"), std::string::npos);
  EXPECT_EQ(put(3, "S-3", 10).result_int(), 200);
}

}  // namespace
