# Convenience entry points; CMake does the building.
#
#   make demo   build (Release), synthesize the demo sample, convert it,
#               plot its noise against plain rounding and TPDF dither
#   make test   build with the tests and run them
#
# Later targets (sanitize, fuzz, bench, install) go below their placeholders.

BUILD_DIR := build
OUT_DIR := out
JOBS := 2
# Debian's python3-numpy and python3-matplotlib serve this interpreter, not a
# pyenv python3 that may come first on PATH.
PYTHON ?= /usr/bin/python3
PREFIX ?= /usr/local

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
	cmake --build $(BUILD_DIR) -j$(JOBS) --target nsquant make_sample requantize_reference
	mkdir -p $(OUT_DIR)
	$(BUILD_DIR)/make_sample $(OUT_DIR)/sample.wav
	$(BUILD_DIR)/nsquant $(OUT_DIR)/sample.wav $(OUT_DIR)/sample.8b.wav
	$(BUILD_DIR)/requantize_reference $(OUT_DIR)/sample.wav $(OUT_DIR)/sample.round8.wav $(OUT_DIR)/sample.tpdf8.wav
	@echo "--- sizes"
	@for f in $(OUT_DIR)/sample.wav $(OUT_DIR)/sample.8b.wav; do \
		printf '%10d bytes  %s\n' "$$(wc -c < $$f)" "$$f"; \
	done
	@echo "--- noise spectrum"
	@if [ ! -x $(PYTHON) ]; then \
		echo "No picture: $(PYTHON) not found (install python3-numpy and python3-matplotlib, or set PYTHON=...)"; \
	else \
		$(PYTHON) tools/noise_spectrum.py $(OUT_DIR)/sample.wav \
			$(OUT_DIR)/sample.8b.wav $(OUT_DIR)/sample.round8.wav $(OUT_DIR)/sample.tpdf8.wav \
			--label nsquant --label "plain rounding" --label "TPDF dither" \
			--png $(OUT_DIR)/noise_spectrum.png; \
		status=$$?; \
		if [ $$status -eq 0 ]; then \
			echo "Noise spectrum picture: $(OUT_DIR)/noise_spectrum.png"; \
		elif [ $$status -eq 3 ]; then \
			echo "No picture: install the package(s) named above, then run make demo again."; \
		else \
			exit $$status; \
		fi; \
	fi

test:
	$(CMAKE_CONFIGURE) -DBUILD_TESTING=ON
	cmake --build $(BUILD_DIR) -j$(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS)

# sanitize: (to come) ASan/UBSan build in its own directory, then its tests.
# fuzz:     (to come) libFuzzer harnesses on the header reader and the conversion.
# bench:    (to come) Google Benchmark programs from bench/.

# bin/nsquant and share/man/man1/nsquant.1 under PREFIX (make install PREFIX=~/.local).
.PHONY: install
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD_DIR) $(OUT_DIR)
