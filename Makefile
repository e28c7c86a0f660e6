# Two commands for a new machine: `make demo` and `make test`. Builds use JOBS jobs (two unless set).
JOBS ?= 2
.PHONY: deps demo build test test-tsan test-windows package package-deb package-windows test-signing test-package fuzz ci lint screenshots clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target zarvo-launcher zarvo-launcher-demo zarvo-publish zarvo-devserver zarvo-demo-game

# The launcher against demo content served on 127.0.0.1 (scripts/demo.sh).
demo: build
	bash scripts/demo.sh build

# The test command: AddressSanitizer + UndefinedBehaviorSanitizer build, every test.
test: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug

# The threaded tests under ThreadSanitizer.
test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan

# The Windows build configured with its libraries: the first run builds them from Debian's source
# packages into ~/.cache/zarvo-windows-deps (a few minutes) and unpacks the static Qt from
# ../shared/windows into ~/.cache/zarvo-windows-qt.
windows_configure = deps="$$(bash scripts/windows-deps.sh)" && qt="$$(bash scripts/windows-qt.sh)" && \
	cmake --preset $(1) -DZARVO_WINDOWS_DEPS="$$deps" -DZARVO_WINDOWS_QT="$$qt" $(2)

# Every module and the launcher cross-built for Windows; the core's tests and the whole launcher
# (the window lane: Xvfb, Wine, content served by the Linux tools of `make build`) run under Wine.
test-windows: build
	$(call windows_configure,windows,-DZARVO_HOST_BIN="$(CURDIR)/build/bin")
	cmake --build --preset windows -j $(JOBS)
	ctest --preset windows

# What players install, in build/packages: the Debian package, and the Windows zips (with the
# relink kit the LGPL asks for).
package: package-deb package-windows

package-deb: build
	cd build/release && cpack -G DEB

# The Debian package checked as a player gets it (lintian, its fields, the launcher from it alone),
# and the signed apt repository built from it as players' apt reads it.
test-package: package-deb
	xvfb-run -a -s "-noreset -screen 0 1280x800x24" /usr/bin/python3 -B tests/package/deb_e2e.py \
		"$$(ls build/packages/zarvo-launcher_*_amd64.deb | tail -n 1)" "$(CURDIR)/build/bin" "$(CURDIR)"
	/usr/bin/python3 -B tests/package/apt_repo_e2e.py "$$(ls build/packages/zarvo-launcher_*_amd64.deb | tail -n 1)" \
		"$(CURDIR)" "$(CURDIR)/build/release"

package-windows: deps
	$(call windows_configure,windows-release,)
	cmake --build --preset windows-release -j $(JOBS) --target zarvo-launcher
	/usr/bin/python3 -B scripts/package_windows.py build/windows-release "$$(bash scripts/windows-qt.sh)" \
		build/packages "$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows-release/CMakeCache.txt)"

# The release program signed as an operator's certificate would sign it (a throwaway authority, a
# local time-stamp server), verified by osslsigncode.
test-signing: package-windows
	/usr/bin/python3 -B tests/package/sign_e2e.py build/windows-release/bin/zarvo-launcher.exe "$(CURDIR)"

# Each libFuzzer target for FUZZ_SECONDS (default 30) on its seed corpus.
FUZZ_SECONDS ?= 30
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

# The README's pictures (docs/*.png), rendered from the real window.
screenshots: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target zarvo-window-shot
	bash scripts/screenshots.sh build

ci: test test-tsan test-windows fuzz lint

lint: deps
	cmake --preset debug
	bash scripts/lint.sh build/debug

clean:
	rm -rf build
