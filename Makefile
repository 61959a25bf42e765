# Thin wrapper for the README commands.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release

.PHONY: deps build test release run bench clean

deps:
	bash scripts/install-deps

# Tests build with AddressSanitizer and UndefinedBehaviorSanitizer.
build: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=ON -DVT_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_TESTS=OFF -DVT_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: release
	bash scripts/run-demo $(RELEASE_DIR)

bench: release
	bash scripts/run-bench $(RELEASE_DIR)

clean:
	rm -rf build
