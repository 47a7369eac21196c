# Short front end for the CMake build.
BUILD ?= build
JOBS ?= $(shell nproc)
WERROR ?= OFF

.PHONY: all setup build run test bench host-test vm-test clean

all: build

setup:
	@tools/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DKOVRA_WERROR=$(WERROR)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: setup build
	tools/run $(BUILD)/vmkovra

# The cross-unit declaration check that the test command runs is built
# with everything else: its one link starts as soon as the kernel's
# objects exist, while the host tests still compile.
# T holds options of the test command that select tests (Documentation/
# testing.md): make test T="--vm t_pipe".  A selection needs no lto-check.
test: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target all $(if $(T),,lto-check)
	tools/test $(BUILD) $(T)

# Figures, not a test: guest instructions per operation of the hot paths,
# the start-up of the default image and its shell archive, then host
# instructions per byte of the checksums against zlib.  Only what the
# three boots and the host run need is built, not every host test.
BENCH_TARGETS = vmkovra-test_image vmkovra_image shell_initramfs libsum_bench
bench: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(BENCH_TARGETS)
	tools/bench $(BUILD)
	tools/bench-host $(BUILD)

clean:
	rm -rf $(BUILD)
