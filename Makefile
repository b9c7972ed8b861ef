# Top-level driver: `make run`, `make test`, `make bench`.
JOBS      := $(shell nproc 2>/dev/null || echo 2)
APPLET    ?= build/examples/hello.ksa
RUN_ARGS  ?=

.PHONY: all setup build run test bench clean

all: build

setup:
	@bash scripts/setup

build: setup
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy; fi; \
	 ./build/kestrelle $(APPLET) $(RUN_ARGS)

# KS_REQUIRE_XVFB: scripts/setup installs Xvfb and xdotool, so here a window test that cannot get them
# fails instead of skipping.
test: setup
	@cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DKS_SANITIZE=ON >/dev/null
	@cmake --build build-test -j $(JOBS)
	@cd build-test && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy KS_REQUIRE_XVFB=1 ctest --output-on-failure -j $(JOBS)

bench: setup
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/ks_bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build build-test build-bench
