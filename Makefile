# The two commands of VANTU: `make run` builds and starts the interpreter, `make test` builds
# and runs every test. SANITIZE=1 builds with the address and undefined-behaviour sanitizers
# in build-asan; SYSALLOC=1 sends every allocation to the system allocator.

SANITIZE ?= 0
SYSALLOC ?= 0
ARGS ?=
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

.PHONY: run test deps build

deps:
	@scripts/setup-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_OPTIONS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/vantu $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
