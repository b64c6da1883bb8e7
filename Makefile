# Convenience wrapper around CMake.
#   make                      release build of the two programs, their message
#                             catalogue and the Info manual (not the tests):
#                             build/bin/install, build/bin/test
#   make check                build everything, then run every test through CTest
#   make deps                 check (as root on Debian: install) the packages the
#                             build and every test need; make check and the other
#                             test targets below run it first
#   make install PREFIX=DIR   build the two programs (not the tests) and install
#                             them under DIR; DESTDIR=STAGE puts the files under
#                             STAGE/DIR while the programs still look under DIR
#   make install-strip        the same, with the programs stripped
#   make uninstall PREFIX=DIR remove what the last make install into DIR
#                             installed, and the directories it created
#   make asan                 tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   make stress               the fault-and-load suite
#   make bench                build and run the benchmarks
#   make pot                  regenerate po/kelvarn.pot from the sources
#   make fuzz                 build the libFuzzer targets (clang) and run each
#                             for FUZZ_SECONDS (default 60); warnings are the
#                             g++ builds' business, so never errors here
#   CI=true                   with any of them: warnings are errors
#   BUILD_TYPE=TYPE           CMAKE_BUILD_TYPE of the build tree (default
#                             Release; None leaves the optimisation to the
#                             CFLAGS and CXXFLAGS of the environment, as
#                             distributions build)
#   PROGRAM_PREFIX=P, PROGRAM_SUFFIX=S
#                             install the programs, their manual pages and
#                             their Info directory entries as PinstallS and
#                             PtestS (make uninstall removes those names)
#
# make, make install and make uninstall check only the few packages that
# building the programs needs (tools/check-deps --build); the other targets
# check those of the tests too.
#
# Every run re-runs CMake's configure step with the settings given on this
# command line (it is cheap, and CMake rebuilds only what a changed setting
# touches), so that a build never keeps the settings of an earlier run.
#
# PREFIX, DESTDIR and the build directories may hold any character but a
# newline (and "$", which make itself expands): every one of them reaches
# the shell quoted.  CMAKE_FLAGS is split into words.
# make's own "Entering directory" lines would only interleave with the
# build's output.
MAKEFLAGS += --no-print-directory
PREFIX ?= /usr/local
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
BUILD_TYPE ?= Release
PROGRAM_PREFIX ?=
PROGRAM_SUFFIX ?=
ifeq ($(CI),true)
WERROR = ON
else
WERROR = OFF
endif
# $(call q,TEXT): TEXT as one shell word.
q = '$(subst ','\'',$(1))'
# Settings every build tree gets.
CONFIGURE = cmake -S . -DCMAKE_INSTALL_PREFIX=$(call q,$(PREFIX)) -DKELVARN_WERROR=$(WERROR) \
  -DKELVARN_PROGRAM_PREFIX=$(call q,$(PROGRAM_PREFIX)) -DKELVARN_PROGRAM_SUFFIX=$(call q,$(PROGRAM_SUFFIX))
# The release tree, configured for the programs only or with the tests.
CONFIGURE_PROGRAMS = $(CONFIGURE) -B $(call q,$(BUILD)) -DCMAKE_BUILD_TYPE=$(call q,$(BUILD_TYPE)) -DKELVARN_TESTS=OFF \
  $(CMAKE_FLAGS)
CONFIGURE_TESTS = $(CONFIGURE) -B $(call q,$(BUILD)) -DCMAKE_BUILD_TYPE=$(call q,$(BUILD_TYPE)) -DBUILD_TESTING=ON \
  -DKELVARN_TESTS=ON $(CMAKE_FLAGS)

.PHONY: all programs build configure check install install-strip uninstall asan bench pot fuzz clean \
  deps build-deps stress

all: programs

deps:
	@sh tools/check-deps

build-deps:
	@sh tools/check-deps --build

# The two programs and what gets installed with them, and nothing of the
# test suite: this needs only the build packages.  The prefix is configured
# in (the programs find their message catalogue through it); DESTDIR only
# moves where the files are written.
programs: build-deps
	$(CONFIGURE_PROGRAMS)
	cmake --build $(call q,$(BUILD)) -j $(JOBS) --target kelvarn_installed

configure: deps
	$(CONFIGURE_TESTS)
	ln -sf $(call q,$(BUILD)/compile_commands.json) compile_commands.json

build: configure
	cmake --build $(call q,$(BUILD)) -j $(JOBS)

check: build
	ctest --test-dir $(call q,$(BUILD)) --output-on-failure -j $(JOBS)

install: programs
	DESTDIR=$(call q,$(DESTDIR)) cmake --install $(call q,$(BUILD))

install-strip: programs
	DESTDIR=$(call q,$(DESTDIR)) cmake --install $(call q,$(BUILD)) --strip

# Removes the files of the build tree's install manifest, then the
# directories that install created and that are now empty; refuses when the
# last install went to another place than DESTDIR and PREFIX name.
uninstall:
	cmake -DKELVARN_BUILD_DIR=$(call q,$(BUILD)) -DKELVARN_INSTALL_ROOT=$(call q,$(DESTDIR)$(PREFIX)) \
	  -P cmake/uninstall.cmake

asan: deps
	$(CONFIGURE) -B $(call q,$(ASAN_BUILD)) -DCMAKE_BUILD_TYPE=Debug -DKELVARN_SANITIZE=ON \
	  -DBUILD_TESTING=ON -DKELVARN_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(call q,$(ASAN_BUILD)) -j $(JOBS)
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	ctest --test-dir $(call q,$(ASAN_BUILD)) --output-on-failure -j $(JOBS)

bench: deps
	$(CONFIGURE) -B $(call q,$(BENCH_BUILD)) -DCMAKE_BUILD_TYPE=Release -DKELVARN_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(call q,$(BENCH_BUILD)) -j $(JOBS)
	sh bench/run-all $(call q,$(BENCH_BUILD))

fuzz: deps
	$(CONFIGURE) -B $(call q,$(FUZZ_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DKELVARN_FUZZ=ON -DKELVARN_TESTS=OFF -DKELVARN_WERROR=OFF \
	  $(CMAKE_FLAGS)
	cmake --build $(call q,$(FUZZ_BUILD)) -j $(JOBS) --target fuzz_targets
	bash tools/run-fuzzers $(call q,$(FUZZ_BUILD)) $(FUZZ_SECONDS)

pot: build-deps
	$(CONFIGURE_PROGRAMS)
	cmake --build $(call q,$(BUILD)) --target pot

clean:
	rm -rf -- $(call q,$(BUILD)) $(call q,$(ASAN_BUILD)) $(call q,$(BENCH_BUILD)) $(call q,$(FUZZ_BUILD))

# The fault-and-load suite: many programs at once, full file systems,
# killed copies, failing standard streams, resource limits.
stress: configure
	cmake --build $(call q,$(BUILD)) -j $(JOBS) --target stress_tests
	$(call q,$(BUILD)/bin/stress_tests)
