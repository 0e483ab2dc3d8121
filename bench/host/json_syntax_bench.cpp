// Times the JSON syntax test on one file held in memory, beside its floor measured the same way
// on the same bytes in the same process: one pass that reads every byte (memchr for a NUL, which
// a document does not hold). Prints the mean and best of RUNS for both.
// Usage: json_syntax_bench FILE [RUNS]
#include "json/json_syntax.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

struct Times {
  double mean = 0, best = 1e9;
};

template <class Fn>
Times timeRuns(int runs, Fn fn) {
  Times t;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.mean += s / runs;
    t.best = std::min(t.best, s);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  bool valid = true;
  const Times json = timeRuns(runs, [&] { valid = gs::isValidJson(text) && valid; });
  const void* volatile found = nullptr;
  const Times scan = timeRuns(runs, [&] { found = std::memchr(text.data(), 0, text.size()); });
  const auto mbps = [&](double s) { return text.size() / s / 1e6; };
  std::printf("bytes=%zu valid=%d json_mean_MBps=%.0f json_best_MBps=%.0f scan_mean_MBps=%.0f scan_best_MBps=%.0f\n",
              text.size(), valid ? 1 : 0, mbps(json.mean), mbps(json.best), mbps(scan.mean), mbps(scan.best));
  return valid ? 0 : 1;
}
