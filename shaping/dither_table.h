// The shape of the quantizer's dither, one value per draw of its generator
// (shaping/dither_table.cpp, written by tools/make_dither_table.cpp, or with
// NSQUANT_DITHER_TABLE_AT_START computed when the program starts).
#pragma once

constexpr int kDitherDraws = 32768;

// atan(r * 4 * (1/32767) - 2) for r = 0..32767, correctly rounded.
#ifdef NSQUANT_DITHER_TABLE_AT_START
extern double kDitherShapes[kDitherDraws];  // filled before main (dither_table_at_start.cpp)
#else
extern const double kDitherShapes[kDitherDraws];
#endif
