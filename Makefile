# The two commands a newcomer needs: `make run` and `make test`; and
# `make package` / `make install` to install it like any desktop program.
# Every target first installs what is missing (scripts/install-deps).

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
WIN_BUILD  ?= build-windows
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
PREFIX     ?= /usr/local
CONFIGURE  := cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DKORVALO_FUZZ_BIN_DIR=$(CURDIR)/$(FUZZ_BUILD)
# What an installation holds: the two programs and the files beside them.
INSTALLED  := korvalo korvalo-cli korvalo_package_files

.PHONY: all deps test-deps build fuzz-build test test-asan test-tsan test-windows windows-build bench run package install windows clean

all: build

deps:
	@scripts/install-deps

# What only the tests need on top (the PostgreSQL server they start).
test-deps:
	@scripts/install-deps --tests

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# korvalo_<version>_<arch>.deb in this folder, from the install rules
# (packaging/CMakeLists.txt); only the programs are built for it.
package: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALLED)
	rm -rf $(BUILD)/package
	cpack --config $(BUILD)/CPackConfig.cmake -B $(CURDIR)/$(BUILD)/package
	mv $(BUILD)/package/korvalo_*.deb .
	@ls korvalo_*.deb

# The same set under PREFIX (default /usr/local); DESTDIR=... stages it elsewhere.
install: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALLED)
	cmake --install $(BUILD) --prefix $(PREFIX)

# The libFuzzer targets, built with clang, ASan and UBSan; `make test` smoke-runs them.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALO_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

test: test-deps build fuzz-build
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The tests of korvalo_core under AddressSanitizer and UBSan.
test-asan: test-deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKORVALO_SANITIZE=ON \
	  -DKORVALO_BUILD_GUI=OFF -DKORVALO_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L core

# The worker pool, the connections kept between exchanges of any thread, the
# run's result table and keyword loop, and the window tests that fill the result table from worker threads (result
# table, run control), under ThreadSanitizer.
# Qt is not instrumented: tests/tsan.supp says what is left unchecked and why.
# die_after_fork=0: QProcess forks while the test's threads run (the child
# only execs).
TSAN_TESTS := ^(Pool|KeptConnections\.|ResultTable\.|KeywordLoop\.|GuiTest\.CellsWritten|GuiTest\.SiteColumns|RunTest\.|ProgramExit\.|ProxyRun\.|ProxyPool\.|ProxyWindowTest\.)
test-tsan: test-deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALO_TSAN=ON \
	  -DKORVALO_BUILD_CLI=OFF -DKORVALO_BUILD_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target pool_tests net_tests run_tests proxy_run_tests gui_tests
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp ignore_noninstrumented_modules=1 die_after_fork=0" \
	  QT_QPA_PLATFORM=offscreen ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# The Windows programs, cross-built with mingw-w64 against the libraries
# scripts/build-windows-deps keeps in ~/.cache/korvalo (built once, about 45
# minutes on two cores); this fails at once when they are missing.
WIN_PREFIX_MISSING := the Windows libraries are not built: run scripts/build-windows-deps first (about 45 minutes the first time)
WIN_CONFIGURE = cmake -S . -B $(WIN_BUILD) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/windows-toolchain.cmake \
	  -DKORVALO_WIN_PREFIX="$$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
windows-build: deps
	@scripts/install-deps --windows
	@prefix="$$(scripts/build-windows-deps --prefix)" || { echo "make: $(WIN_PREFIX_MISSING)" >&2; exit 1; }; \
	set -x; $(WIN_CONFIGURE) && cmake --build $(WIN_BUILD) -j $(JOBS)

# korvalo-setup-<version>-x64.exe in this folder: the Windows programs packed
# by NSIS (packaging/windows/) with the DLLs they load. The libraries are
# built first when the cache lacks them (scripts/build-windows-deps).
windows:
	@scripts/install-deps --windows
	prefix="$$(scripts/build-windows-deps)" && $(WIN_CONFIGURE)
	cmake --build $(WIN_BUILD) -j $(JOBS) --target korvalo_setup
	cp $(WIN_BUILD)/korvalo-setup-*-x64.exe .
	@ls korvalo-setup-*-x64.exe

# The Windows build's tests under Wine (text, regular expressions, page
# readers, the SQLite history in a Chinese-named folder, the skin loader),
# then korvalo-cli.exe beside the Linux korvalo-cli against the same test
# engine, then the window started under Xvfb and photographed
# ($(WIN_BUILD)/korvalo-window.png) when Qt for Windows is built.
test-windows: test-deps windows-build
	ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS)
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target korvalo-cli test_cli_windows
	KORVALO_WINDOWS_CLI=$(CURDIR)/$(WIN_BUILD)/cli/korvalo-cli.exe KORVALO_WINE_RUN=$(CURDIR)/$(WIN_BUILD)/wine-run \
	  ctest --test-dir $(BUILD) --output-on-failure -R '^WindowsCli\.'
	@if [ -f $(WIN_BUILD)/korvalo.exe ]; then scripts/windows-window-shot $(WIN_BUILD); \
	else echo "make test-windows: no Qt for Windows in the prefix yet, so the window was not started"; fi

bench: build
	@if [ -d $(BUILD)/bench ]; then \
	  for b in $(BUILD)/bench/bench_*; do \
	    if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" || exit 1; fi; \
	  done; \
	else echo "no benchmark exists yet"; fi

run: build
	@if [ -x $(BUILD)/korvalo ]; then $(BUILD)/korvalo; else echo "the window program is not built yet"; exit 1; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD) $(WIN_BUILD)
