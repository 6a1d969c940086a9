# The two commands of the README. Both install missing Debian packages first.
JOBS ?= $(shell nproc)
TEST_BUILD := build/test
RELEASE_BUILD := build/release

.PHONY: deps test build-test release demo clean

deps:
	bash scripts/install-deps.sh

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer, then the
# whole CTest suite.
test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALY_SANITIZE=ON -DTESSALY_BUILD_BENCH=OFF
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

release: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_BUILD_TESTS=OFF
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# The main job on a generated sample: a Release build of the tool and the
# sample generator, then scripts/demo.sh (see there). Tests stay configured
# so that the benchmarks can be built in the same folder.
demo: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_SANITIZE=OFF -DTESSALY_BUILD_TESTS=ON
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target qxctl tessaly-make-sample
	bash scripts/demo.sh $(RELEASE_BUILD)

clean:
	rm -rf build
