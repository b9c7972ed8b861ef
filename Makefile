# Top-level driver: `make run`, `make test`, `make bench`.
JOBS      := $(shell nproc 2>/dev/null || echo 2)
APPLET    ?= build/examples/showcase.ksa
RUN_ARGS  ?=

.PHONY: all setup build run test bench clean tsan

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
	@cd build-test && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy KS_REQUIRE_XVFB=1 ctest --output-on-failure -LE slow -j $(JOBS)

bench: setup
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/ks_bench_*; do [ -x "$$b" ] && "$$b"; done

# The threaded parts of the audio engine under ThreadSanitizer in ./build-tsan: the mixer and output
# device, streamed channels and their feeders, music, audio adapters and video soundtracks; the video
# playback engine with CDXL and a scripted decoder (FFmpeg's own frame threads are not instrumented).
TSAN_TESTS := MixerTest|StreamChannel|SlowFileStream|Music|SoundLibrary|SoundPlugin|SoundPluginMusic|AudioAdapter|VideoSoundtrack|ModuleReplayer|VideoScripted
tsan: setup
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_TSAN=ON >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target ks_tests_media ks_tests_platform
	@cd build-tsan && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TSAN_OPTIONS=halt_on_error=1 \
	 ctest --output-on-failure -j $(JOBS) -R '^($(TSAN_TESTS))\.'

clean:
	rm -rf build build-test build-bench
