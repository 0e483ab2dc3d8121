# The two commands of the README: `make run` and `make test`. Each installs what is missing first.
BUILD ?= build
JOBS  ?= 2

.PHONY: all bootstrap web build run test test-host test-web test-e2e bench fuzz clean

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

test: test-host test-web test-e2e

# Every suite that starts the real binary runs in a network namespace of its own (scripts/isolated).
test-host: build
	scripts/isolated ctest --test-dir $(BUILD) --output-on-failure

test-web: bootstrap
	node --test web/test/

test-e2e: build
	scripts/isolated node --test --test-concurrency=1 e2e/

clean:
	rm -rf $(BUILD) build-windows
