# Convenience wrapper around CMake.
#   make                      release build: build/bin/install, build/bin/test
#   make check                build, then run every test through CTest
#   make install PREFIX=DIR   build the two programs (not the tests) and install
#                             them under DIR; DESTDIR=STAGE puts the files under
#                             STAGE/DIR while the programs still look under DIR
#   make install-strip        the same, with the programs stripped
#   make asan                 tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   make bench                build and run the benchmarks
#   make pot                  regenerate po/kelvarn.pot from the sources
#   make fuzz                 build the libFuzzer targets (clang) and run each
#                             for FUZZ_SECONDS (default 60); warnings are the
#                             g++ builds' business, so never errors here
#   CI=true                   with any of them: warnings are errors
#
# Every run re-runs CMake's configure step with the settings given on this
# command line (it is cheap, and CMake rebuilds only what a changed setting
# touches), so that a build never keeps the settings of an earlier run.
PREFIX ?= /usr/local
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
WERROR = ON
else
WERROR = OFF
endif
# Settings every build tree gets.
CONFIGURE = cmake -S . -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DKELVARN_WERROR=$(WERROR)

.PHONY: all build configure check install install-strip install-programs asan bench pot fuzz clean deps

all: build

deps:
	@sh tools/check-deps

configure: deps
	$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKELVARN_TESTS=ON $(CMAKE_FLAGS)
	ln -sf $(BUILD)/compile_commands.json compile_commands.json

build: configure
	cmake --build $(BUILD) -j $(JOBS)

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Installing needs neither the test suite nor its packages: configure the
# same tree without the tests and build only what gets installed (the
# packages for that, and only those, are checked first).  The
# prefix is configured in (the programs find their message catalogue
# through it); DESTDIR only moves where the files are written.
install-programs:
	@sh tools/check-deps --install
	$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKELVARN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target kelvarn_installed

install: install-programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

install-strip: install-programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --strip

asan: deps
	$(CONFIGURE) -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKELVARN_SANITIZE=ON -DKELVARN_TESTS=ON \
	  $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: deps
	$(CONFIGURE) -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKELVARN_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	sh bench/run-all $(BENCH_BUILD)

fuzz: deps
	$(CONFIGURE) -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DKELVARN_FUZZ=ON -DKELVARN_TESTS=OFF -DKELVARN_WERROR=OFF \
	  $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	bash tools/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

pot: configure
	cmake --build $(BUILD) --target pot

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)

# The fault-and-load suite: many programs at once, full file systems,
# killed copies, failing standard streams, resource limits.
.PHONY: stress
stress: configure
	cmake --build $(BUILD) -j $(JOBS) --target stress_tests
	$(BUILD)/bin/stress_tests
