# Entry points for people and CI. Every target installs what is missing first.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run bench fuzz fuzz-smoke asan tsan clean

all: build

# Debian packages, then the git pre-commit hook (the format check) when this
# is a git checkout.
deps:
	@scripts/install-deps.sh
	@scripts/install-hooks.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# Runs the whole suite; ends with ctest's summary line.
test: build
	@ctest --preset $(PRESET) -j $(JOBS)

# Builds only what it runs: the module, the library, the platform, kezhost,
# the help files and the samples (no tests, no benchmarks).
RUN_TARGETS := kezhost npkez kez npkez_help_files kezhost_samples
run: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target $(RUN_TARGETS)
	@scripts/run-viewer.sh $(BUILD_DIR)

bench: build
	@scripts/run-bench.sh $(BUILD_DIR)

# A few seconds of every fuzz target, as CI runs them.
fuzz-smoke: deps
	@scripts/fuzz-smoke.sh

# Builds the libFuzzer targets (preset fuzz) and runs each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 600
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS) --target kez_fuzzers
	@scripts/fuzz-run.sh $(FUZZ_SECONDS) 6 build/fuzz

asan:
	@$(MAKE) --no-print-directory test PRESET=asan

tsan:
	@$(MAKE) --no-print-directory test PRESET=tsan

clean:
	rm -rf build
