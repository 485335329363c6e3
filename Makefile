# Entry points: `make demo` converts the bundled example, `make test` builds and
# runs every test in a normal and a sanitizer (ASan + UBSan) build.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: all build demo test packages clean

all: build

build:
	@cmake -S . -B $(BUILD) -DKERVO_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@./$(BUILD)/kervo || true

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

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
