# The two commands of VANTU: `make run` builds and starts the interpreter, `make test` builds
# and runs every test. SANITIZE=1 builds with the address and undefined-behaviour sanitizers
# in build-asan; SYSALLOC=1 sends every allocation to the system allocator. `make fuzz` builds
# the fuzz targets with clang in build-fuzz and runs each for FUZZ_SECONDS; `make test` ends
# with a short run of each (FUZZ_TEST_SECONDS). Every build fails on a compiler warning
# (WERROR=0 builds anyway), so that `make run` and `make test` share one build directory without
# recompiling it for each other; `make run` builds the program alone.

SANITIZE ?= 0
SYSALLOC ?= 0
WERROR ?= 1
ARGS ?=
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 5
FUZZ_BUILD := build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 4)

BUILD := build
ifeq ($(SANITIZE),1)
  BUILD := build-asan
endif
ifeq ($(SYSALLOC),1)
  BUILD := $(BUILD)-sysalloc
endif

CMAKE_OPTIONS := -DVANTU_SANITIZE=$(if $(filter 1,$(SANITIZE)),ON,OFF) \
                 -DVANTU_SYSTEM_ALLOC=$(if $(filter 1,$(SYSALLOC)),ON,OFF)
WERROR_OPTION = -DVANTU_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)

PREFIX ?= /usr/local

.PHONY: run test deps build install fuzz fuzz-build

# `make run` installs what building and running need; `make test` and the fuzz build add the
# test helpers and build the tests.
DEPS_FLAGS :=
test fuzz fuzz-build: DEPS_FLAGS := --tests
test: CMAKE_OPTIONS += -DVANTU_TESTS=ON

deps:
	@scripts/setup-deps.sh $(DEPS_FLAGS)

# What `cmake --build` makes: everything, or for `make run` the program alone.
BUILD_TARGET :=
run: BUILD_TARGET := --target vantu

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_OPTIONS) $(WERROR_OPTION)
	cmake --build $(BUILD) -j $(JOBS) $(BUILD_TARGET)

run: build
	$(BUILD)/vantu $(ARGS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(FUZZ_TEST_SECONDS) WERROR=$(WERROR)

fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DVANTU_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(WERROR_OPTION)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	tests/fuzz/run.sh $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS)
