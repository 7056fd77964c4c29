// The published hard-to-round arguments of tests/math/hardcases/, one list a
// function, and the argument classes the converter itself evaluates.
#pragma once

#include <string>
#include <vector>

namespace mathcheck {

// The arguments of tests/math/hardcases/<function>.txt (function: "atan",
// "sin", "cos", "tanh", "log10", "exp10"), in file order. Empty, with the
// reason in *error, when the file is missing or a line is not a number.
std::vector<double> hardCases(const std::string& function, std::string* error);

// atan's: the dither draws r*4*(1/32767) - 2 for r = 0..32767, as the
// quantizer computes them.
std::vector<double> ditherArguments();

// atan's: 0.00076*f and (f/7500)^2 for the 128 bin frequencies of every
// rate in `rates`, as the sample-rate set-up computes them (the 12 common
// rates from 8000 to 96000 Hz and the retro ones when `rates` is empty).
std::vector<double> barkArguments(const std::vector<double>& rates = {});

// sin's and cos's: the transform's twiddle angles k*(-2*pi/256) for k =
// 0..127, the angles j*theta of every smaller transform (theta = -2*pi/n,
// n = 2..256), and the analysis window's (i + 0.5)*3.141592653589*0.00390625
// for i = 0..255.
std::vector<double> twiddleArguments();
std::vector<double> windowArguments();

// log10's: the report's 0.5*(a + b) for levels from -300 to +300 dB in
// steps of about 0.01 dB, the exact powers of ten and values one ulp away.
std::vector<double> reportArguments();

}  // namespace mathcheck
