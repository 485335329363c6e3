# Entry points: `make demo` converts the bundled example, `make test` builds and
# runs every test in a normal and a sanitizer (ASan + UBSan) build, then each
# fuzz target for a short smoke time; `make fuzz` fuzzes each for FUZZ_SECONDS;
# `make bench` measures speed and memory in a Release build (not part of the tests).
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 20
# One core per fuzz target, and no more than four at once: the machine is shared.
FUZZ_JOBS ?= 4
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: all build demo test bench packages clean fuzz fuzz-smoke

all: build

build:
	@cmake -S . -B $(BUILD) -DKERVO_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo:
	@cmake -S . -B $(BUILD) -DKERVO_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kervo
	@scripts/demo.sh $(BUILD)/kervo $(BUILD)

packages:
	@scripts/ensure-packages.sh

test: packages
	@cmake -S . -B $(BUILD) -DKERVO_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@cmake -S . -B $(ASAN_BUILD) -DKERVO_WERROR=ON -DKERVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@echo "== tests, normal build =="
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@echo "== tests, sanitizer build (ASan + UBSan) =="
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)
	@echo "== fuzz smoke ($(FUZZ_SMOKE_SECONDS) s per target) =="
	@fuzz/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS) $(FUZZ_JOBS)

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

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
