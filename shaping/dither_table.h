// The shape of the quantizer's dither, one value per draw of its generator
// (shaping/dither_table.cpp, written by tools/make_dither_table.cpp).
#pragma once

constexpr int kDitherDraws = 32768;

// atan(r * 4 * (1/32767) - 2) for r = 0..32767, correctly rounded.
extern const double kDitherShapes[kDitherDraws];
