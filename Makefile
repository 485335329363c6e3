# Entry points: `make demo` converts the bundled example, `make test` builds and
# runs every test in a normal and a sanitizer (ASan + UBSan) build, the Windows
# build's and the web page's, then each fuzz target for a short smoke time;
# `make fuzz` fuzzes each for FUZZ_SECONDS;
# `make bench` measures speed and memory in a Release build (not part of the tests).
# `make windows` cross-builds kervo.exe and kervo-kit.exe with MinGW-w64, and
# `make dist-windows` packs them with the kit, the example and the documentation.
# `make web` writes the page, kervo in WebAssembly and its player to build-web/site.
BUILD ?= build
WINDOWS_BUILD ?= build-windows
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
WEB_BUILD ?= build-web
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 20
# One core per fuzz target, and no more than four at once: the machine is shared.
FUZZ_JOBS ?= 4
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# make install: the programs, manual pages, configuration guide and the bundled
# kit under PREFIX (share/kervo/kit); DESTDIR puts the tree elsewhere for a
# package, while the kit's configurations still name PREFIX.
PREFIX ?= /usr/local
DESTDIR ?=
INSTALL_BUILD ?= build-install
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory
kervo_comma := ,

.PHONY: all build demo test bench packages clean fuzz fuzz-smoke install windows dist-windows windows-configure web

all: build

build:
	@cmake -S . -B $(BUILD) -DKERVO_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo:
	@cmake -S . -B $(BUILD) -DKERVO_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kervo
	@scripts/demo.sh $(BUILD)/kervo $(BUILD)

# A build of its own without the tests, so that installing needs no test
# framework. A prefix with a blank is refused before anything is built: the
# kit's configurations could not name it, and make would split it into words.
install:
	$(if $(word 2,$(abspath $(PREFIX))),$(error make install: the prefix '$(if $(word 2,$(PREFIX)),$(PREFIX),$(abspath $(PREFIX)))' holds a blank$(kervo_comma) which the kit's configurations cannot name in their spath line: choose a prefix without blanks))
	@cmake -S . -B $(INSTALL_BUILD) -DKERVO_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(INSTALL_BUILD) -j $(JOBS) --target kervo kervo-kit
	@DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD) --prefix "$(abspath $(PREFIX))"

packages:
	@scripts/ensure-packages.sh

# Each part of the test command adds its counts to the summary file, and the
# last step prints them all (scripts/test-summary.sh); a part that fails does
# not stop the others, the summary's exit code does.
test: export KERVO_TEST_SUMMARY = $(abspath $(BUILD))/test-summary.txt
test: packages
	@cmake -S . -B $(BUILD) -DKERVO_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@cmake -S . -B $(ASAN_BUILD) -DKERVO_WERROR=ON -DKERVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@scripts/test-summary.sh start
	@echo "== tests, normal build =="
	@scripts/test-summary.sh ctest "normal build" $(BUILD) --output-on-failure -j $(JOBS)
	@echo "== tests, sanitizer build (ASan + UBSan) =="
	@scripts/test-summary.sh ctest "sanitizer build" $(ASAN_BUILD) --output-on-failure -j $(JOBS)
	@echo "== Windows build: unit tests and conversions under Wine =="
	@if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then \
	  $(MAKE) windows-configure && cmake --build $(WINDOWS_BUILD) -j $(JOBS) && \
	  scripts/windows-test.sh --zip $(BUILD) $(WINDOWS_BUILD); \
	else scripts/test-summary.sh skip "Windows build" "the cross compiler is missing (Debian package g++-mingw-w64-x86-64)"; fi
	@echo "== the web page in chromium =="
	@web/test.sh $(BUILD) $(WEB_BUILD) $(JOBS)
	@echo "== fuzz smoke ($(FUZZ_SMOKE_SECONDS) s per target) =="
	@fuzz/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS) $(FUZZ_JOBS)
	@scripts/test-summary.sh print

fuzz-smoke:
	@fuzz/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS) $(FUZZ_JOBS)

fuzz:
	@fuzz/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The inputs are generated again only when the generator has been rebuilt.
bench:
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKERVO_BENCH=ON -DKERVO_TESTS=OFF -DKERVO_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@if [ ! $(BENCH_BUILD)/inputs/.generated -nt $(BENCH_BUILD)/bench/kervo_bench_inputs ]; then \
	  rm -rf $(BENCH_BUILD)/inputs && \
	  $(BENCH_BUILD)/bench/kervo_bench_inputs $(BENCH_BUILD)/inputs && touch $(BENCH_BUILD)/inputs/.generated; fi
	@bench/run.sh $(BENCH_BUILD)

# The native build's optimisation without its debugging information: the
# programs go out stripped, and without it the cross build takes half the time.
windows-configure:
	@cmake -S . -B $(WINDOWS_BUILD) --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DKERVO_WERROR=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" $(CMAKE_FLAGS) >/dev/null

windows: windows-configure
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target kervo kervo-kit
	@echo "$(WINDOWS_BUILD)/kervo.exe and $(WINDOWS_BUILD)/kervo-kit.exe"

dist-windows: windows
	@scripts/dist-windows.sh $(WINDOWS_BUILD)

web:
	@web/build.sh $(WEB_BUILD) $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(INSTALL_BUILD) $(WINDOWS_BUILD) $(WEB_BUILD)
