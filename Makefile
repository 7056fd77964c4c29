# Convenience entry points; CMake does the building.
#
#   make demo   build (Release), synthesize the demo sample, convert it
#   make test   build with the tests and run them
#
# Later targets (sanitize, fuzz, bench, install) go below their placeholders.

BUILD_DIR := build
OUT_DIR := out
JOBS := 2

# cmake --build runs make again below us; keep its directory chatter out.
MAKEFLAGS += --no-print-directory

CMAKE_CONFIGURE = cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

.PHONY: all build demo test clean

all: build

build:
	$(CMAKE_CONFIGURE)
	cmake --build $(BUILD_DIR) -j$(JOBS)

demo:
	$(CMAKE_CONFIGURE)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target nsquant make_sample
	mkdir -p $(OUT_DIR)
	$(BUILD_DIR)/make_sample $(OUT_DIR)/sample.wav
	$(BUILD_DIR)/nsquant $(OUT_DIR)/sample.wav $(OUT_DIR)/sample.8b.wav
	@echo "--- sizes"
	@for f in $(OUT_DIR)/sample.wav $(OUT_DIR)/sample.8b.wav; do \
		printf '%10d bytes  %s\n' "$$(wc -c < $$f)" "$$f"; \
	done

test:
	$(CMAKE_CONFIGURE) -DBUILD_TESTING=ON
	cmake --build $(BUILD_DIR) -j$(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS)

# sanitize: (to come) ASan/UBSan build in its own directory, then its tests.
# fuzz:     (to come) libFuzzer harnesses on the header reader and the conversion.
# bench:    (to come) Google Benchmark programs from bench/.
# install:  (to come) the binary and its man page.

clean:
	rm -rf $(BUILD_DIR) $(OUT_DIR)
