// The shop store's costs beside their plain-file references, measured in one process each:
//   load  DIR FILE   whole replacement by FILE, then the first batch that turns it into rows
//   commit DIR N     N change batches of one new sale each (parse, transaction, fsync'd commit),
//                    interleaved with one write+fsync of the same batch bytes to a file in DIR
//   get   DIR        the whole document assembled from the rows, in pieces (time, peak RSS)
//   read  FILE       the whole file read into memory at once, as the document endpoint did
//   replace DIR FILE N  N whole replacements by FILE as POST /api/state makes them, timed to the
//                    reply (the undo is written after it, timed apart), interleaved with one
//                    write+fsync+rename of the same bytes in DIR; the steps also timed apart
#include "platform/platform.hpp"
#include "shop/batch_wire.hpp"
#include "shop/snapshots.hpp"
#include "shop/store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }
double peakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}
// The CPU time of the process so far (user and system), in ms.
double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

std::unique_ptr<gs::store::Store> openStore(const char* dir) {
  std::string error;
  auto store = gs::store::Store::open(dir, error);
  if (!store) std::fprintf(stderr, "%s\n", error.c_str()), std::exit(1);
  return store;
}

std::string sale(long n) {
  std::string id = "S-bench-" + std::to_string(n);
  return R"({"id":")" + id + R"(","invoice":"GMS-)" + std::to_string(91250 + n) +
         R"(","date":"2031-01-01","time":"12:30","customerId":"","customer":"ক্যাশ/ওয়াক-ইন","items":[)"
         R"({"productId":"P-mk0a1b2c-abcde","name":"পুরুষদের ফুলহাতা শার্ট","size":"XL","color":"মেরুন","qty":2,"rate":1050},)"
         R"({"productId":"P-mk0a1b2d-bcdef","name":"থ্রি-পিস","size":"ফ্রি","color":"সবুজ","qty":1,"rate":1490}],)"
         R"("subtotal":3590,"discount":50,"vat":0,"total":3540,"paid":3540,"status":"সম্পন্ন","note":""})";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return std::fprintf(stderr, "usage: store_bench load|commit|get|read ...\n"), 2;
  const std::string mode = argv[1];
  gs::platform::giveLargeBlocksBack();  // as the host does at start
  if (mode == "load" && argc == 4) {
    std::string text;
    std::error_code ec;
    gs::platform::readWholeFile(argv[3], text, ec);
    auto store = openStore(argv[2]);
    auto t0 = Clock::now();
    auto out = store->replace(text);
    double replaceMs = msSince(t0);
    t0 = Clock::now();
    auto first = gs::store::applyText(*store, R"({"base":)" + std::to_string(out.revision) + R"(,"members":{"version":1}})");
    if (first.status != gs::store::Status::ok) return std::fprintf(stderr, "%s\n", first.message.c_str()), 1;
    std::printf("  whole replacement %.1f MB: %.0f ms; first batch (rows from it) %.0f ms\n", text.size() / 1e6, replaceMs,
                msSince(t0));
  } else if (mode == "commit" && argc == 4) {
    auto store = openStore(argv[2]);
    const long n = std::atol(argv[3]);
    const std::string ref = std::string(argv[2]) + "/reference.tmp";
    std::vector<double> batchMs, fileMs;
    double batchCpu = 0;
    std::size_t bytes = 0;
    for (long i = 0; i < n; ++i) {
      std::string batch = R"({"base":)" + std::to_string(store->revision()) + R"(,"put":[{"list":"sales","record":)" +
                          sale(i) + "}]}";
      bytes = batch.size();
      auto t0 = Clock::now();
      const double c0 = cpuMs();
      auto out = gs::store::applyText(*store, batch);
      batchMs.push_back(msSince(t0));
      batchCpu += cpuMs() - c0;
      if (out.status != gs::store::Status::ok) return std::fprintf(stderr, "%s\n", out.message.c_str()), 1;
      t0 = Clock::now();
      int fd = ::open(ref.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::write(fd, batch.data(), batch.size()) != static_cast<ssize_t>(batch.size()) || ::fsync(fd) != 0)
        return std::perror("reference write"), 1;
      ::close(fd);
      fileMs.push_back(msSince(t0));
    }
    ::unlink(ref.c_str());
    double b50 = percentile(batchMs, 0.5), f50 = percentile(fileMs, 0.5);
    std::printf("  one new sale (%zu-byte batch), %ld runs: median %.2f ms, p90 %.2f ms | write+fsync of the same bytes: "
                "median %.2f ms, p90 %.2f ms | ratio %.2fx (target <= 2x)\n",
                bytes, n, b50, percentile(batchMs, 0.9), f50, percentile(fileMs, 0.9), b50 / f50);
    std::printf("  the store's own work (CPU, user and system, fsync's wait apart): %.3f ms a batch\n", batchCpu / n);
  } else if (mode == "get") {
    auto store = openStore(argv[2]);
    double before = peakRssMb();
    auto t0 = Clock::now();
    std::uint64_t revision;
    std::string error, piece;
    auto reader = store->document(revision, error);
    if (!reader) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    std::size_t total = 0;
    while (reader->next(piece)) total += piece.size(), piece.clear();
    std::printf("  GET from rows:      %.1f MB in %.0f ms, peak RSS %.1f MB (%.1f MB before)\n", total / 1e6, msSince(t0),
                peakRssMb(), before);
  } else if (mode == "read") {
    double before = peakRssMb();
    auto t0 = Clock::now();
    std::string text;
    std::error_code ec;
    gs::platform::readWholeFile(argv[2], text, ec);
    std::printf("  read of state.json: %.1f MB in %.0f ms, peak RSS %.1f MB (%.1f MB before)\n", text.size() / 1e6,
                msSince(t0), peakRssMb(), before);
  } else if (mode == "day" && argc == 4) {
    // The day's first save, which keeps the day's snapshot, beside the saves after it that day.
    auto store = openStore(argv[2]);
    gs::snapshots::Snapshots snaps(argv[2]);
    const long n = std::atol(argv[3]);
    auto save = [&](long i) {
      auto t0 = Clock::now();
      snaps.daily(*store);
      auto out = gs::store::applyText(*store, R"({"base":)" + std::to_string(store->revision()) +
                                                  R"(,"put":[{"list":"sales","record":)" + sale(1'000'000 + i) + "}]}");
      if (out.status != gs::store::Status::ok) std::fprintf(stderr, "%s\n", out.message.c_str()), std::exit(1);
      return msSince(t0);
    };
    const double first = save(0);
    auto t0 = Clock::now();
    snaps.settle();
    const double copy = first + msSince(t0);
    std::vector<double> later;
    for (long i = 1; i <= n; ++i) later.push_back(save(i));
    const auto kept = snaps.list();
    std::printf("  the day's first save %.1f ms (its snapshot ready %.0f ms after the save began%s) | "
                "a later save that day: median %.1f ms, p90 %.1f ms, %ld runs\n",
                first, copy, kept.empty() ? ", NONE KEPT" : "", percentile(later, 0.5), percentile(later, 0.9), n);
  } else if (mode == "replace" && argc == 5) {
    std::string text;
    std::error_code ec;
    gs::platform::readWholeFile(argv[3], text, ec);
    auto store = openStore(argv[2]);
    auto snapshots = gs::snapshots::snapshotsOf(argv[2]);
    const long n = std::atol(argv[4]);
    const std::string ref = std::string(argv[2]) + "/reference.json";
    std::vector<double> copyMs, checkMs, replaceMs, afterMs, aloneMs, fileMs;
    store->replace(text);
    for (long i = 0; i < n; ++i) {
      // The steps of the snapshot apart, on a copy of their own.
      const std::string copy = std::string(argv[2]) + "/bench-copy.db";
      gs::store::Counts counts;
      auto t0 = Clock::now();
      store->copyTo(copy, counts);
      copyMs.push_back(msSince(t0));
      std::string error;
      t0 = Clock::now();
      gs::store::Store::checkCopy(copy, counts, error);
      checkMs.push_back(msSince(t0));
      ::unlink(copy.c_str());
      // As the endpoint does it, until its reply; then the undo written from the read held.
      t0 = Clock::now();
      gs::store::Outcome kept;
      auto out = snapshots->replace(*store, text, std::nullopt, kept);
      replaceMs.push_back(msSince(t0));
      t0 = Clock::now();
      snapshots->settle();
      afterMs.push_back(msSince(t0));
      if (auto failed = snapshots->lastFailure()) return std::fprintf(stderr, "%s\n", failed->message.c_str()), 1;
      if (kept.status != gs::store::Status::ok) return std::fprintf(stderr, "%s\n", kept.message.c_str()), 1;
      if (out.status != gs::store::Status::ok) return std::fprintf(stderr, "%s\n", out.message.c_str()), 1;
      // The replacement alone, for its share.
      t0 = Clock::now();
      store->replace(text);
      aloneMs.push_back(msSince(t0));
      t0 = Clock::now();
      const std::string tmp = ref + ".tmp";
      int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
        return std::perror("reference write"), 1;
      ::close(fd);
      ::rename(tmp.c_str(), ref.c_str());
      int dfd = ::open(argv[2], O_RDONLY);
      ::fsync(dfd);
      ::close(dfd);
      fileMs.push_back(msSince(t0));
    }
    ::unlink(ref.c_str());
    const double f = percentile(fileMs, 0.5), r = percentile(replaceMs, 0.5);
    std::printf("  whole replacement of %.1f MB as POST /api/state makes it, median of %ld: %.0f ms | write+fsync+rename"
                " of the same bytes %.0f ms | ratio %.1fx (target <= 3x)\n"
                "    after the reply, the undo written from the held read: %.0f ms\n"
                "    its steps apart: the snapshot's copy %.0f ms, its check %.0f ms, the replacement alone %.0f ms\n",
                text.size() / 1048576.0, n, r, f, r / f, percentile(afterMs, 0.5), percentile(copyMs, 0.5),
                percentile(checkMs, 0.5), percentile(aloneMs, 0.5));
  } else {
    return std::fprintf(stderr, "usage: store_bench load|commit|day|get|read|replace ...\n"), 2;
  }
  return 0;
}
