# The two commands of the README: `make run` and `make test`.
BUILD := build
CMAKE_FLAGS ?=

.PHONY: setup configure build run test bench clean

setup:
	@scripts/setup

configure: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD)

run: build
	@scripts/run $(BUILD)/shell/kivaro

test: build
	@scripts/test-all $(BUILD)

bench: build
	@scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD) ui/dist
