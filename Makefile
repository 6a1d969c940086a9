# The two commands of the README. Both install missing Debian packages first.
JOBS ?= $(shell nproc)
TEST_BUILD := build/test
RELEASE_BUILD := build/release
FUZZ_BUILD := build/fuzz
CLANG_BUILD := build/clang
# The fuzz targets' build targets, one per line tessaly_add_fuzz_target(...).
FUZZ_TARGETS = $(shell grep -o '^tessaly_add_fuzz_target.[a-z0-9_]*' fuzz/CMakeLists.txt | sed 's/^tessaly_add_fuzz_target./fuzz_/')
# Seconds each libFuzzer binary runs under make fuzz-run.
FUZZ_SECONDS ?= 60

# Where make install puts the programs (cmake --install's prefix).
PREFIX ?= /usr/local

.PHONY: deps test build-test clang-build release demo app package install fuzz fuzz-run clean

deps:
	bash scripts/install-deps.sh

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer, every
# benchmark included (compiled, and run once at a small size by CTest: one
# that no longer runs fails the tests), the clang build below, then the
# whole CTest suite.
test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALY_SANITIZE=ON -DTESSALY_BUILD_BENCH=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	$(MAKE) --no-print-directory clang-build
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

# The library, qxctl and the fuzz targets compiled with clang too (plain
# objects: no optimisation, no sanitizers), so code that only one of the two
# compilers accepts fails make test, not make fuzz later.
clang-build: deps
	cmake -S . -B $(CLANG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DTESSALY_SANITIZE=OFF -DTESSALY_BUILD_APP=OFF -DTESSALY_BUILD_BENCH=OFF
	cmake --build $(CLANG_BUILD) -j $(JOBS) --target qxctl $(FUZZ_TARGETS)

release: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_BUILD_TESTS=OFF
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# The Debian package build/release/tessaly_<version>_<arch>.deb, made by
# CPack from a Release build of everything that is installed; install it
# with apt-get install ./build/release/tessaly_*.deb.
package: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_SANITIZE=OFF -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=OFF
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	cd $(RELEASE_BUILD) && cpack -G DEB

# A Release build installed under PREFIX (default /usr/local): qxctl and
# penwold in bin/, the private TessalyCore library, the desktop entry, icon
# and metainfo.
install: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_SANITIZE=OFF -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=OFF
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	cmake --install $(RELEASE_BUILD) --prefix $(PREFIX)

# The main job on a generated sample: a Release build of the tool and the
# sample generator, then scripts/demo.sh (see there). Tests stay configured
# so that the benchmarks can be built in the same folder.
demo: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_SANITIZE=OFF -DTESSALY_BUILD_TESTS=ON
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target qxctl tessaly-make-sample
	bash scripts/demo.sh $(RELEASE_BUILD)

# The desktop app over the demo's sample: a Release build of the tool, the
# sample generator and Penwold, the demo's steps (see demo), then Penwold
# started with the sample home as its home (scripts/penwold-demo.sh).
app: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_SANITIZE=OFF -DTESSALY_BUILD_TESTS=ON
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target qxctl tessaly-make-sample Penwold
	bash scripts/demo.sh $(RELEASE_BUILD)
	bash scripts/penwold-demo.sh $(RELEASE_BUILD)

# The fuzz targets of fuzz/ as libFuzzer binaries (build/fuzz/fuzz/fuzz_<name>),
# built with clang and -fsanitize=fuzzer,address,undefined in a folder of
# their own. (make test replays each target's corpus once.)
fuzz: deps
	bash scripts/install-deps.sh --fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DTESSALY_FUZZ=ON -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)

# Runs every fuzz binary for FUZZ_SECONDS on a scratch copy of its corpus;
# findings (crash-*, timeout-*, leak-*) land in build/fuzz/findings/<name>.
fuzz-run: fuzz
	bash scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf build
