# The two commands of the README: `make run` and `make test`. Each installs what is missing first.
BUILD ?= build
JOBS  ?= 2

.PHONY: all bootstrap web build run test soak test-host test-fuzz test-web test-e2e bench bench-host bench-store bench-web fuzz clean windows test-windows

all: build

bootstrap:
	@scripts/bootstrap

# The asset bundle (nine files) that the host embeds.
web: bootstrap
	@node scripts/build-web.mjs $(BUILD)/bundle

build: web
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/garments-shop

# The Windows executable, cross-compiled with mingw-w64 from the same sources and the same bundle:
# build-windows/RAVIK-GARMENTS-SHOP-MANAGEMENT.exe (GUI subsystem, statically linked, icon 0).
windows: web
	@scripts/bootstrap windows
	@cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release -DGS_BUNDLE_DIR=$(abspath $(BUILD))/bundle >/dev/null
	@cmake --build build-windows -j$(JOBS)

test: test-host test-web test-e2e test-windows

# Every suite that starts the real binary runs in a network namespace of its own (scripts/isolated),
# which refuses to run where none can be made. A suite that finds no tests fails: ctest by
# --no-tests=error, node's runner through scripts/node-test.
test-host: build
	scripts/isolated ctest --test-dir $(BUILD) --output-on-failure --no-tests=error
	@$(MAKE) --no-print-directory test-fuzz

# The host killed at random moments during a stream of change batches, 1000 rounds
# (`make test` runs 30). SOAK_ROUNDS=... for another count.
SOAK_ROUNDS ?= 1000
soak: build
	GS_KILL_ROUNDS=$(SOAK_ROUNDS) scripts/isolated ./$(BUILD)/host_blackbox_tests --gtest_filter='*KillDuringChangeBatches*'

# The JSON syntax test under libFuzzer (clang, with the address and undefined-behaviour
# sanitizers): briefly in `make test`, longer with `make fuzz` (FUZZ_SECONDS=...).
FUZZ_SECONDS ?= 20
FUZZ_BIN = $(BUILD)/fuzz/json_syntax_fuzz
$(FUZZ_BIN): host/fuzz/json_syntax_fuzz.cpp host/json/json_syntax.cpp host/json/json_syntax.hpp
	@mkdir -p $(BUILD)/fuzz/corpus
	clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Ihost $(filter %.cpp,$^) -o $@

test-fuzz: bootstrap $(FUZZ_BIN)
	@mkdir -p $(BUILD)/fuzz/corpus
	@echo "fuzzing the JSON syntax test for $(FUZZ_SECONDS) s"
	@$(FUZZ_BIN) -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -dict=host/fuzz/json.dict \
	  -artifact_prefix=$(BUILD)/fuzz/ $(BUILD)/fuzz/corpus third_party/json-test-suite/test_parsing \
	  > $(BUILD)/fuzz/log 2>&1 || { tail -n 40 $(BUILD)/fuzz/log; exit 1; }
	@tail -n 1 $(BUILD)/fuzz/log

FUZZ_LONG ?= 600
fuzz:
	@$(MAKE) --no-print-directory test-fuzz FUZZ_SECONDS=$(FUZZ_LONG)

# Benchmarks; each prints its figures beside its reference. The host's serve on 17873, so they
# run in a network namespace of their own.
bench: bench-host bench-store bench-web

# The browser application on a large generated shop: every figure in one pass beside a
# per-product scan, the page draws, the counter (open, search keystroke, scanned line), the
# document size and save time as the shop grows, and the store's one-sale save, cold start and
# restore at 5 and 10 years beside the whole-document save; every page, search keystroke and save
# at 5 years beside a build of main; restore of 5 and 10 years through the page, the data directory
# after it and a 25 MiB whole replacement, each beside its reference.
bench-web: build
	node bench/figures/run.js
	node bench/page-draws/run.js --scale 0.1
	node bench/shop-pages/run.js --scale 0.1
	node bench/counter/run.js --scale 1
	node bench/money/run.js
	scripts/isolated node bench/save-size/run.mjs
	scripts/isolated node bench/store-page/run.mjs
	scripts/isolated node bench/restore/run.mjs
	scripts/isolated node bench/pages/run.mjs
	scripts/isolated node bench/start/run.mjs

# BENCH_REFERENCE=path/to/an/older/garments-shop prints its hostile-load, upload and change-batch
# figures beside.
bench-host: build
	@scripts/bootstrap bench
	@cmake --build $(BUILD) --target json_syntax_bench -j$(JOBS) >/dev/null
	scripts/isolated bench/host/run.sh $(BUILD)
	scripts/isolated bench/host/hostile-load.sh $(BUILD) $(BENCH_REFERENCE)
	scripts/isolated node bench/host/upload.mjs $(BUILD)/garments-shop $(BENCH_REFERENCE)
	scripts/isolated node bench/host/batch.mjs $(BUILD)/garments-shop $(BENCH_REFERENCE)

# The shop store on a 5-year shop: one new sale's commit vs write+fsync, GET vs reading the file.
bench-store: build
	@cmake --build $(BUILD) --target store_bench -j$(JOBS) >/dev/null
	scripts/isolated bench/store/run.sh $(BUILD)

test-web: bootstrap
	scripts/node-test web/test/*.test.js

test-e2e: build
	scripts/isolated scripts/node-test --test-concurrency=1 e2e/

# The Windows executable under wine (a wine prefix of its own, headless).
test-windows: windows
	@cmake --build build-windows --target windows_platform_tests powershell_standin -j$(JOBS)
	GS_BUNDLE_DIR=$(abspath $(BUILD))/bundle scripts/isolated scripts/node-test host/tests/wine/

clean:
	rm -rf $(BUILD) build-windows
