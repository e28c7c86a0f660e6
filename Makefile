# Two commands for a new machine: `make demo` and `make test`. Builds use two jobs.
.PHONY: deps demo build test test-tsan test-windows fuzz ci lint screenshots clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset release
	cmake --build --preset release --target zarvo-launcher zarvo-launcher-demo zarvo-publish zarvo-devserver zarvo-demo-game

# The launcher against demo content served on 127.0.0.1 (scripts/demo.sh).
demo: build
	bash scripts/demo.sh build

# The test command: AddressSanitizer + UndefinedBehaviorSanitizer build, every test.
test: deps
	cmake --preset debug
	cmake --build --preset debug
	ctest --preset debug

# The threaded tests under ThreadSanitizer.
test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

# Every Qt-free module cross-built for Windows, its tests run under Wine. The first run builds the
# Windows libraries from Debian's source packages into ~/.cache/zarvo-windows-deps (a few minutes).
test-windows: deps
	cmake --preset windows -DZARVO_WINDOWS_DEPS="$$(bash scripts/windows-deps.sh)"
	cmake --build --preset windows
	ctest --preset windows

# Each libFuzzer target for FUZZ_SECONDS (default 30) on its seed corpus.
FUZZ_SECONDS ?= 30
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

# The README's pictures (docs/*.png), rendered from the real window.
screenshots: deps
	cmake --preset release
	cmake --build --preset release --target zarvo-window-shot
	bash scripts/screenshots.sh build

ci: test test-tsan test-windows fuzz lint

lint: deps
	cmake --preset debug
	bash scripts/lint.sh build/debug

clean:
	rm -rf build
