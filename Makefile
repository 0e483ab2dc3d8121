# The two commands of the README: `make run` and `make test`. Each installs what is missing first.
BUILD ?= build
JOBS  ?= 2

.PHONY: all bootstrap web build run test test-host test-web test-e2e bench fuzz clean windows test-windows

all: build

bootstrap:
	@scripts/bootstrap

# The asset bundle (eight files) that the host embeds.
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

# Every suite that starts the real binary runs in a network namespace of its own (scripts/isolated).
test-host: build
	scripts/isolated ctest --test-dir $(BUILD) --output-on-failure

test-web: bootstrap
	node --test web/test/

test-e2e: build
	scripts/isolated node --test --test-concurrency=1 e2e/

# The Windows executable under wine (a wine prefix of its own, headless).
test-windows: windows
	@cmake --build build-windows --target windows_platform_tests -j$(JOBS)
	GS_BUNDLE_DIR=$(abspath $(BUILD))/bundle scripts/isolated node --test host/tests/wine/

clean:
	rm -rf $(BUILD) build-windows
