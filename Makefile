# The two commands of the README: `make test` and `make run`; the checks under the sanitizers:
# `make test-sanitizers` and `make fuzz FUZZ_SECONDS=N`; the tests with Nimbra as a shared
# library: `make test-shared`; and the API reference: `make docs`.
BUILD ?= build
GENERATOR ?= Ninja
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The sanitizer builds, and the fuzz build (Clang with libFuzzer, see tests/fuzz/).
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# The build with the package library shared.
SHARED_BUILD ?= build-shared
FUZZ_CXX ?= clang++
FUZZ_SECONDS ?= 60
# Clang where it is installed: its undefined-behaviour sanitizer also reports references bound to
# misaligned fields (of packed records), which GCC's does not.
SANITIZE_CXX ?= $(if $(shell command -v clang++),clang++,c++)
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: deps configure build test run docs clean fuzz-build fuzz-regression fuzz test-sanitizers \
        test-shared

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G $(GENERATOR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD)

# Every test, then every fuzz target once over its seed corpus when Clang can build them.
test: build
	cd $(BUILD) && ctest --output-on-failure
	@if tests/fuzz/can-build $(FUZZ_CXX); then \
	  $(MAKE) --no-print-directory fuzz-regression; \
	else \
	  echo "Fuzz regression run skipped: $(FUZZ_CXX) cannot build libFuzzer targets here."; \
	fi

run: build
	scripts/run-korrilat $(BUILD)

# The public headers rendered by Doxygen into $(BUILD)/docs/html (Doxygen is installed first).
docs:
	scripts/install-deps docs
	cmake -S . -B $(BUILD) -G $(GENERATOR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target docs

fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -G $(GENERATOR) $(CMAKE_FLAGS) $(LAUNCHER) \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DKORRILAT_FUZZ=ON
	cmake --build $(FUZZ_BUILD) --target fuzz_targets

fuzz-regression: fuzz-build
	cd $(FUZZ_BUILD) && ctest -L fuzz --output-on-failure

# Each fuzz target for FUZZ_SECONDS over its corpus; new entries and findings stay in the build.
fuzz: fuzz-build
	tests/fuzz/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Every test under the address and undefined-behaviour sanitizers, then under the thread sanitizer.
test-sanitizers: deps
	cmake -S . -B $(ASAN_BUILD) -G $(GENERATOR) $(CMAKE_FLAGS) $(LAUNCHER) \
	  -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) -DKORRILAT_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD)
	cd $(ASAN_BUILD) && ctest --output-on-failure
	cmake -S . -B $(TSAN_BUILD) -G $(GENERATOR) $(CMAKE_FLAGS) $(LAUNCHER) \
	  -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) -DKORRILAT_SANITIZE=thread
	cmake --build $(TSAN_BUILD)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan-suppressions.txt \
	  ctest --output-on-failure

# Every test with -DBUILD_SHARED_LIBS=ON: the example and the install check then run against
# libnimbra.so, which exports only the public API.
test-shared: deps
	cmake -S . -B $(SHARED_BUILD) -G $(GENERATOR) $(CMAKE_FLAGS) $(LAUNCHER) -DBUILD_SHARED_LIBS=ON
	cmake --build $(SHARED_BUILD)
	cd $(SHARED_BUILD) && ctest --output-on-failure

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(SHARED_BUILD)
