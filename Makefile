# The two commands: `make demo` and `make test`. Every target first installs what it needs, and
# only that (scripts/bootstrap.sh PURPOSE), then builds what it runs (scripts/configure.sh).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
export CMAKE_FLAGS

.PHONY: all build test test-sanitize demo bench lint clean windows test-windows windows-soak

all: build

# The program with its suite (and the Windows parts the suite cross builds).
build:
	@scripts/bootstrap.sh test
	@scripts/configure.sh $(BUILD_DIR) tests
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# The suite again under AddressSanitizer+UBSan and ThreadSanitizer (build-asan/, build-tsan/),
# then short libFuzzer runs (build-fuzz/); see scripts/sanitize.sh.
test-sanitize:
	@scripts/bootstrap.sh sanitizers
	@JOBS=$(JOBS) scripts/sanitize.sh

# The players' program: LorvOnline.exe, its installer and zip in $(BUILD_DIR)/windows. The first
# run on a machine builds Qt, libcurl and libcrypto for Windows from Debian's sources into
# LORV_WINDOWS_DEPS_CACHE (/var/cache/lorvonline/windows-deps); see scripts/windows_build.sh.
windows:
	@scripts/bootstrap.sh windows
	@JOBS=$(JOBS) scripts/windows_build.sh $(BUILD_DIR)

# Its tests under Wine, driven from the Linux build: the real exe against the demo store, the
# installer, the self-update, and the Windows layer's own tests.
test-windows: build windows
	@cd $(BUILD_DIR)/windows && ctest --output-on-failure --no-tests=error -j $(JOBS)

# The players' program started RUNS times under Wine's heap checking, LANES side by side, each
# start an update closed as a player closes it; counts heap faults, crashes and failed files.
RUNS ?= 150
LANES ?= 2
windows-soak: build windows
	@bench/windows_soak.sh --runs $(RUNS) --lanes $(LANES) $(BUILD_DIR)

# The launcher, lorv-manifest and the demo client, nothing else, then the demo (scripts/demo.sh).
demo:
	@scripts/bootstrap.sh demo
	@scripts/configure.sh $(BUILD_DIR)
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target lorv_demo
	@scripts/demo.sh $(BUILD_DIR)

# BENCH_ROUNDS: rounds of every contender (medians); BENCH_RUNS=2 runs the targets twice and says
# which verdicts differ; BENCH_DETAILS=1 adds the detailed comparisons;
# BENCH_CPUS=0,1 runs everything on those processors alone (the figures of a 2-core machine).
BENCH_ROUNDS ?= 7
BENCH_RUNS ?= 1
BENCH_CPUS ?=
bench:
	@scripts/bootstrap.sh bench
	@scripts/configure.sh $(BUILD_DIR) bench
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@BENCH_ROUNDS=$(BENCH_ROUNDS) BENCH_RUNS=$(BENCH_RUNS) BENCH_CPUS=$(BENCH_CPUS) scripts/bench.sh $(BUILD_DIR)

# clang-tidy over the program's sources with the checks in .clang-tidy; see scripts/lint.sh.
lint:
	@scripts/bootstrap.sh lint
	@scripts/configure.sh $(BUILD_DIR)
	@JOBS=$(JOBS) scripts/lint.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
