// Times the JSON syntax test on one file: prints the bytes, the best time of several runs
// and the throughput. Usage: json_syntax_bench FILE [RUNS]
#include "json_syntax.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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
  int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  double best = 1e9;
  bool valid = false;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    valid = gs::isValidJson(text);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  std::printf("bytes=%zu valid=%d best_s=%.6f MBps=%.0f\n", text.size(), valid ? 1 : 0, best,
              text.size() / best / 1e6);
  return valid ? 0 : 1;
}
