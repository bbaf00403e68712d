# The two commands of the README, and the build they share.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Extra CMake options, e.g. CMAKE_ARGS=-DKVL_WERROR=ON (as CI builds).
CMAKE_ARGS ?=

.PHONY: all deps build demo test clean

all: build

deps:
	./tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

demo: build
	./tools/demo.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
