// --no-shaping: each sample rounded to the nearest of the converter's 255
// levels, no dither, no noise shaping; the sound of plain 8-bit hardware,
// and a yardstick for the shaped quantizer.
#pragma once

#include <cstddef>
#include <cstdint>

// codes[i] = 128 + the level nearest 128 * samples[i] (exact halves up),
// -127 to 127; NaN gives 128. Samples at full scale 1.0.
void roundToCodes(const double* samples, std::size_t count, std::uint8_t* codes);
