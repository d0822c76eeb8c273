# The two commands: `make demo` and `make test`. Every target installs what it needs first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build test test-sanitize demo bench lint clean

all: build

bootstrap:
	@scripts/bootstrap.sh

configure: bootstrap
	@test -f $(BUILD_DIR)/build.ninja || cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# The suite again under AddressSanitizer+UBSan and ThreadSanitizer (build-asan/, build-tsan/),
# then short libFuzzer runs (build-fuzz/); see scripts/sanitize.sh.
test-sanitize: bootstrap
	@JOBS=$(JOBS) scripts/sanitize.sh

demo: build
	@scripts/demo.sh $(BUILD_DIR)

# BENCH_ROUNDS: rounds of every contender (medians); BENCH_DETAILS=1 adds the detailed comparisons.
BENCH_ROUNDS ?= 3
bench: build
	@BENCH_ROUNDS=$(BENCH_ROUNDS) scripts/bench.sh $(BUILD_DIR)

# clang-tidy over the program's sources with the checks in .clang-tidy; see scripts/lint.sh.
lint: configure
	@JOBS=$(JOBS) scripts/lint.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
