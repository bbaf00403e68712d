# The two commands of the README, and the build they share.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Extra CMake options, e.g. CMAKE_ARGS=-DKVL_WERROR=ON (as CI builds).
CMAKE_ARGS ?=

# The fuzz build: clang with libFuzzer, ASan and UBSan, in its own folder;
# every target runs FUZZ_SECONDS (FUZZ_JOBS workers each).
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 1
FUZZ_CC ?= clang-14
FUZZ_CXX ?= clang++-14

# The sanitizer build: everything with ASan and UBSan (clang, as the fuzz
# build), in its own folder; `make sanitize` runs the whole suite in it.
SAN_DIR ?= build-asan
SAN_ASAN_OPTIONS ?= detect_leaks=0:detect_stack_use_after_return=1:abort_on_error=1
SAN_UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1

.PHONY: all deps configure build demo test clean fuzz fuzz-build sanitize sanitize-build

all: build

deps:
	./tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# Only what the demo runs, not the tests and benchmarks.
demo: configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target kvl_runtime
	./tools/demo.sh $(BUILD_DIR)

fuzz-build:
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVL_FUZZ=ON \
	  -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX)
	cmake --build $(FUZZ_DIR) -j$(JOBS) --target kvl_fuzz_targets

fuzz: fuzz-build
	FUZZ_JOBS=$(FUZZ_JOBS) ./tests/fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

sanitize-build: deps
	cmake -S . -B $(SAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVL_SANITIZE=ON \
	  -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) $(CMAKE_ARGS)
	cmake --build $(SAN_DIR) -j$(JOBS)

sanitize: sanitize-build
	cd $(SAN_DIR) && ASAN_OPTIONS=$(SAN_ASAN_OPTIONS) UBSAN_OPTIONS=$(SAN_UBSAN_OPTIONS) \
	  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) $(SAN_DIR)
