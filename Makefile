# Convenience wrapper around CMake.
#   make                      release build: build/bin/install, build/bin/test
#   make check                build, then run every test through CTest
#   make install PREFIX=DIR   build, then install both programs into DIR/bin
#   make asan                 tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   make bench                build and run the benchmarks
PREFIX ?= /usr/local
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DKELVARN_WERROR=ON
endif

.PHONY: all build check install asan bench clean deps

all: build

deps:
	@sh tools/check-deps

$(BUILD)/CMakeCache.txt:
	@sh tools/check-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	ln -sf $(BUILD)/compile_commands.json compile_commands.json

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(DESTDIR)$(PREFIX)

$(ASAN_BUILD)/CMakeCache.txt:
	@sh tools/check-deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKELVARN_SANITIZE=ON $(CMAKE_FLAGS)

asan: $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

$(BENCH_BUILD)/CMakeCache.txt:
	@sh tools/check-deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKELVARN_BENCH=ON $(CMAKE_FLAGS)

bench: $(BENCH_BUILD)/CMakeCache.txt
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	sh bench/run-all $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD)
