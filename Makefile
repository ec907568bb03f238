# Thin entry points; the work is done by scripts/ and CMake.
BUILD ?= build
SANITIZE ?=
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
TEST_ARGS ?=
# CI builds treat warnings as errors, keep only the debug information stack traces need and
# compile each target's sources in batches (a cold build in half the time; incremental builds by
# hand are faster one source at a time).
ifeq ($(CI),true)
CMAKE_FLAGS += -DORBIQ_WERROR=ON -DORBIQ_LINE_TABLES_ONLY=ON -DORBIQ_UNITY_BUILD=ON
endif

.PHONY: deps configure build dist test check bench run asan tsan fuzz format clean

deps:
	bash scripts/install-deps.sh

configure:
	cmake -S . -B $(BUILD) -G Ninja -DORBIQ_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The plugin folder a host loads: build/dist/ with the executable and plugin.json.
dist: build
	cmake --build $(BUILD) --target dist

# Every test suite, with the services it needs (a throwaway PostgreSQL).
test: deps build
	bash scripts/run-tests.sh $(BUILD) $(TEST_ARGS)

# The fast loop before a full `make test`: formatting, Clang's thread-safety parse, then the unit
# suites (the layer probes among them) of a build; no database servers are started.
check: build
	bash scripts/check-format.sh
	bash scripts/thread-safety.sh build-clang
	ctest --test-dir $(BUILD) -L unit -j $(JOBS) --output-on-failure

# Every benchmark binary; each writes $(BUILD)/bench/<binary>.json.
bench: deps build
	bash scripts/run-bench.sh $(BUILD)

# The main job on the embedded default: a demo SQLite database queried through the real plugin
# process, which plugin-host starts from build/dist/ as the host does.
run: deps dist
	bash scripts/demo-plugin.sh $(BUILD)

# Every suite under AddressSanitizer + UndefinedBehaviorSanitizer (the e2e tests then drive the
# instrumented plugin and tools), and the concurrency suites under ThreadSanitizer.
asan:
	$(MAKE) test BUILD=build-asan SANITIZE=address,undefined \
	  CMAKE_FLAGS="$(CMAKE_FLAGS) -DORBIQ_BUILD_BENCH=OFF"

tsan:
	bash scripts/tsan.sh build-tsan

# Every fuzz target on the instrumented build (build-fuzz/), FUZZ_SECONDS each (default 20),
# FUZZ_JOBS at once.
fuzz: deps
	bash scripts/run-fuzz.sh

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-fuzz
