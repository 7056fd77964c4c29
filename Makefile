# Convenience entry points; CMake does the building. Each target first runs
# tools/setup.sh, which installs the Debian packages it lacks (as root) or
# prints the apt-get line to run.
#
#   make        the program alone (build/nsquant)
#   make demo   build (Release), synthesize the demo sample, convert it,
#               plot its noise against plain rounding and TPDF dither and
#               against the converter's own masking threshold, print the levels
#   make test   build with the tests and run them
#   make sanitize   the tests again under ASan and UBSan (build-asan/), then make tsan
#   make tsan   the tests again under ThreadSanitizer (build-tsan/)
#   make fuzz   the libFuzzer targets, FUZZ_SECONDS (60) each (build-fuzz/)
#   make install   bin/nsquant and its man page under PREFIX (/usr/local)
#   make bench   whole-file speed against the first version that passed the
#               golden test, outputs checked against pinned digests
#               (bench/compare.sh)
#   make microbench   Google Benchmark programs of the inner loops
#   make bench-sfx    30 short MP3 effects to 11025 Hz mono with --jobs 2,
#               against a SoX loop (bench/sfx_folder.sh)
#   make bench-long   a 2-hour 24-bit 48 kHz stereo file to 22050 Hz mono in
#               one command, against SoX (bench/long_file.sh)
#   make bench-retro  noise against SoX's and FFmpeg's shapers at the rates
#               retro machines use, and hiss in silence (bench/retro_rates.sh)
#   make cross  ARM64 and 32-bit x86 builds (build-arm64/, build-i386/), each
#               run under qemu by the native tests: golden files, end to end
#   make windows   the Windows build (build-windows/, MinGW-w64), its test suite
#               under Wine, and its console and statuses against Linux's
#   make web    the page that converts in the browser (build-web/site/,
#               Emscripten; docs/web.md)
#   make web-test   that page in headless Chromium: conversions through its
#               file input compared with the native program's bytes
#   make web-bench  its speed in Node and Chromium against the native program

BUILD_DIR := build
OUT_DIR := out
JOBS := 2
# Debian's python3-numpy and python3-matplotlib serve this interpreter, not a
# pyenv python3 that may come first on PATH.
PYTHON ?= /usr/bin/python3
PREFIX ?= /usr/local
SETUP := tools/setup.sh

# cmake --build runs make again below us; keep its directory chatter out.
MAKEFLAGS += --no-print-directory

CMAKE_CONFIGURE = cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

.PHONY: all build demo test clean

all: build

build:
	@$(SETUP) build
	$(CMAKE_CONFIGURE)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target nsquant

demo:
	@$(SETUP) demo
	$(CMAKE_CONFIGURE)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target nsquant make_sample requantize_reference masking_threshold
	@tools/demo.sh $(BUILD_DIR) $(OUT_DIR) $(PYTHON)

# CTest names a skipped test but not why; tests/skip_summary.sh prints the
# reasons after the summary.
test:
	@$(SETUP) test
	$(CMAKE_CONFIGURE) -DBUILD_TESTING=ON
	cmake --build $(BUILD_DIR) -j$(JOBS)
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS); status=$$?; \
		tests/skip_summary.sh $(BUILD_DIR); exit $$status

# The whole test suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer: the first report aborts the process and fails
# its test. Kept out of `make test` for speed; CI runs both.
SANITIZE_DIR := build-asan
SANITIZER_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: sanitize tsan
sanitize:
	@$(SETUP) sanitize
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNSQUANT_SANITIZE=ON -DBUILD_TESTING=ON
	cmake --build $(SANITIZE_DIR) -j$(JOBS)
	@$(SANITIZER_ENV) ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j$(JOBS); status=$$?; \
		tests/skip_summary.sh $(SANITIZE_DIR); exit $$status
	$(MAKE) tsan

# The whole test suite once more under ThreadSanitizer (build-tsan/): the
# converter's channel threads, in process and in the real binary. The first
# report fails its test.
TSAN_DIR := build-tsan
tsan:
	@$(SETUP) sanitize
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNSQUANT_TSAN=ON -DBUILD_TESTING=ON
	cmake --build $(TSAN_DIR) -j$(JOBS)
	@TSAN_OPTIONS=halt_on_error=1:exitcode=66 ctest --test-dir $(TSAN_DIR) --output-on-failure -j$(JOBS); \
		status=$$?; tests/skip_summary.sh $(TSAN_DIR); exit $$status

# libFuzzer on the header reader, on the whole conversion, and on the same
# bytes as a file and as a pipe (which must agree), FUZZ_SECONDS each, under
# both sanitizers (needs clang++). The corpus grows in
# build-fuzz/corpus across runs; a crash leaves its input in
# build-fuzz/artifacts and fails the target. FUZZ_MAX_LEN bounds an input,
# and with it the blocks one conversion runs.
FUZZ_DIR := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_MAX_LEN ?= 4096

.PHONY: fuzz
fuzz:
	@$(SETUP) fuzz
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DNSQUANT_SANITIZE=ON -DNSQUANT_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_DIR) -j$(JOBS) --target fuzz_header fuzz_convert fuzz_stream make_seeds
	mkdir -p $(FUZZ_DIR)/seeds $(FUZZ_DIR)/corpus/header $(FUZZ_DIR)/corpus/convert $(FUZZ_DIR)/corpus/stream $(FUZZ_DIR)/artifacts
	$(FUZZ_DIR)/make_seeds $(FUZZ_DIR)/seeds
	@for target in header convert stream; do \
		echo "--- fuzz_$$target, $(FUZZ_SECONDS) s"; \
		if ! $(FUZZ_DIR)/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -max_len=$(FUZZ_MAX_LEN) -timeout=60 \
			-print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/artifacts/$$target- \
			$(FUZZ_DIR)/corpus/$$target $(FUZZ_DIR)/seeds > $(FUZZ_DIR)/fuzz_$$target.log 2>&1; then \
			tail -n 60 $(FUZZ_DIR)/fuzz_$$target.log; \
			echo "fuzz_$$target failed; the input is in $(FUZZ_DIR)/artifacts"; \
			exit 1; \
		fi; \
		grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' $(FUZZ_DIR)/fuzz_$$target.log; \
	done
# Whole-file CPU time of the working tree against BENCH_BASE, the revision
# where the golden test landed (the straightforward converter), BENCH_RUNS
# alternating runs each; fails when any output byte or console character of
# the working tree differs from the digests pinned in bench/compare.sh.
BENCH_BASE ?= 79aa924
BENCH_RUNS ?= 9

.PHONY: bench microbench
bench:
	@$(SETUP) bench
	bench/compare.sh $(BENCH_BASE) $(BENCH_RUNS)

microbench:
	@$(SETUP) bench
	$(CMAKE_CONFIGURE) -DNSQUANT_BENCH=ON
	cmake --build $(BUILD_DIR) -j$(JOBS) --target micro_bench optimizer_stats
	$(BUILD_DIR)/bench/micro_bench

# What users run, timed against the tools they would otherwise use: wall
# time, CPU time and peak memory, medians of alternating runs with their
# spread. The machine's other work moves them; the ratios move less.
SFX_RUNS ?= 9
LONG_RUNS ?= 5

.PHONY: bench-sfx bench-long bench-retro
bench-sfx:
	@$(SETUP) bench
	$(CMAKE_CONFIGURE)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target nsquant
	bench/sfx_folder.sh $(BUILD_DIR)/nsquant $(SFX_RUNS)

bench-long:
	@$(SETUP) bench
	$(CMAKE_CONFIGURE)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target nsquant make_sample
	bench/long_file.sh $(BUILD_DIR) $(LONG_RUNS)

bench-retro:
	@$(SETUP) bench
	$(CMAKE_CONFIGURE)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target nsquant make_sample requantize_reference masking_threshold
	PYTHON=$(PYTHON) bench/retro_rates.sh $(BUILD_DIR)

# Static ARM64 and 32-bit x86 builds of the converter, cross-compiled with
# Debian's g++-aarch64-linux-gnu and g++-i686-linux-gnu (cmake/*.cmake), each
# checked under qemu's user-mode emulator by the native test binary
# (NSQUANT_TEST_PROGRAM): the golden files byte for byte, the end-to-end
# cases, and audio beyond 4 GiB. Tests that measure the process itself skip.
# Before that, the unit tests cross-built for the target run there under
# qemu, those that start no program: every fast routine against its
# straightforward twin, every SIMD row the target has, the header reader and
# writer.
CROSS_TESTS := ^(Rows/Golden\.|EndToEnd\.|Robustness\.AudioBeyond4GiB)
CROSS_UNIT_FILTER := -Rows/Golden.*:EndToEnd.*:InterruptedRun.*:PipeInput.*:Robustness.*:Threads.*:OutputSafety.*:FailingCalls.*
CROSS_TOOLCHAIN_arm64 := cmake/aarch64-linux-gnu.cmake
CROSS_EMULATOR_arm64 := qemu-aarch64
CROSS_TOOLCHAIN_i386 := cmake/i686-linux-gnu.cmake
CROSS_EMULATOR_i386 := qemu-i386

.PHONY: cross cross-arm64 cross-i386 cross-tests
cross:
	$(MAKE) cross-arm64
	$(MAKE) cross-i386

cross-tests:
	@$(SETUP) cross
	$(CMAKE_CONFIGURE) -DBUILD_TESTING=ON
	cmake --build $(BUILD_DIR) -j$(JOBS) --target nsquant_tests

cross-arm64 cross-i386: cross-%: cross-tests
	@command -v $(CROSS_EMULATOR_$*) >/dev/null || { echo "make cross: $(CROSS_EMULATOR_$*) is missing (Debian: qemu-user)"; exit 1; }
	cmake -S . -B build-$* --toolchain $(CROSS_TOOLCHAIN_$*) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
	cmake --build build-$* -j$(JOBS) --target nsquant nsquant_tests
	@echo "--- unit tests built for $* under $(CROSS_EMULATOR_$*)"
	$(CROSS_EMULATOR_$*) build-$*/tests/nsquant_tests --gtest_filter='$(CROSS_UNIT_FILTER)' --gtest_brief=1
	@echo "--- tests on build-$*/nsquant under $(CROSS_EMULATOR_$*)"
	@NSQUANT_TEST_PROGRAM="$(CROSS_EMULATOR_$*) $(CURDIR)/build-$*/nsquant" \
		ctest --test-dir $(BUILD_DIR) -R '$(CROSS_TESTS)' --no-tests=error --output-on-failure -j$(JOBS); status=$$?; \
		tests/skip_summary.sh $(BUILD_DIR); exit $$status

# The Windows build, cross-built with MinGW-w64 into WINDOWS_DIR and run
# under Wine: the test suite (the golden files byte for byte among it), then
# the command-line, header and output cases and a set of generated files
# against the Linux build in BUILD_DIR, console bytes, statuses and audio
# bytes identical (tests/windows_run.sh, tests/windows_check.sh).
WINDOWS_DIR := build-windows

.PHONY: windows
windows:
	@$(SETUP) windows
	$(CMAKE_CONFIGURE)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target nsquant platform_fixtures
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
		-DBUILD_TESTING=ON
	cmake --build $(WINDOWS_DIR) -j$(JOBS) --target nsquant nsquant_tests
	tests/windows_run.sh $(BUILD_DIR) $(WINDOWS_DIR)

# The converter in the browser: Emscripten compiles the engine, the WAV
# reader and the page's glue (web/CMakeLists.txt adds this project, so the
# engine is built from the same sources with the same options) and the page's
# files are copied beside the module into WEB_DIR/site, a static site
# (docs/web.md). The processor name keeps the 32-bit x86 flags out.
# Debian's node-acorn, which Emscripten's optimizer needs, is in
# /usr/share/nodejs, where a Node.js from elsewhere does not look.
WEB_DIR := build-web
WEB_ENV := NODE_PATH=/usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))

.PHONY: web web-test
web:
	@$(SETUP) web
	@command -v emcmake >/dev/null || { echo "make web: Emscripten is missing (Debian: emscripten)"; exit 1; }
	$(WEB_ENV) emcmake cmake -S web -B $(WEB_DIR) -DEMSCRIPTEN_SYSTEM_PROCESSOR=wasm32 -DCMAKE_BUILD_TYPE=Release
	$(WEB_ENV) cmake --build $(WEB_DIR) -j$(JOBS) --target web_site
	@echo "The page is in $(WEB_DIR)/site: python3 -m http.server -d $(WEB_DIR)/site, then open http://localhost:8000/"

# Headless Chromium on the page (tests/web/run.sh): the native program
# converts the same files for the comparison. Without Emscripten, Chromium,
# Node.js or puppeteer-core it prints "SKIP:" and its reason and succeeds.
web-test:
	@$(SETUP) web
	@tests/web/run.sh --check || { [ $$? -eq 77 ] && exit 0; exit 1; }; \
		$(MAKE) web && $(CMAKE_CONFIGURE) && \
		cmake --build $(BUILD_DIR) -j$(JOBS) --target nsquant make_sample masking_threshold && \
		tests/web/run.sh $(BUILD_DIR) $(WEB_DIR)

# The WebAssembly build's speed in Node and in Chromium against the native
# program on one thread, on make bench's inputs (bench/web_bench.sh).
WEB_BENCH_RUNS ?= 5

.PHONY: web-bench
web-bench: web
	@$(SETUP) bench web
	$(CMAKE_CONFIGURE) -DNSQUANT_BENCH=ON
	cmake --build $(BUILD_DIR) -j$(JOBS) --target nsquant make_bench_inputs
	bench/web_bench.sh $(BUILD_DIR) $(WEB_DIR) $(WEB_BENCH_RUNS)

# bin/nsquant and share/man/man1/nsquant.1 under PREFIX (make install PREFIX=~/.local).
# Builds the program alone: no tests, no benchmarks, no GoogleTest needed.
.PHONY: install
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD_DIR) $(OUT_DIR) $(WEB_DIR)
