// Checks a one-argument function against MPFR, which rounds correctly by
// definition: every argument's result must have exactly the bits of the
// exact value rounded to the nearest double (ties to even), signed zeros,
// subnormals, infinities and NaN included. One wrong ulp is a failure.
//
// A Checker runs batches of arguments (random ones, uniform in value or in
// bit pattern; given lists; arguments constructed so that the exact value
// lies close to a rounding boundary; the special values) and keeps the first
// failures with their arguments in hexadecimal, so that a failing test prints
// something a reader can paste back into a reproducer.
//
// The function under test need not be a plain one: pow(10, y) is checked as
// the function y -> crPow(10, y) against a Reference that calls mpfr_pow with
// the base 10.
#pragma once

#include <mpfr.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace mathcheck {

using Function = std::function<double(double)>;
// MPFR's calling convention: y = f(x) rounded with mode rnd to y's precision,
// returning the ternary value (mpfr_atan, mpfr_sin, a lambda around mpfr_pow).
using Reference = std::function<int(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)>;

// f(x) rounded to the nearest double, as binary64 would hold it: MPFR at 53
// bits with the exponent range of doubles, subnormals rounded once.
double correctlyRounded(const Reference& f, double x);

// How close f(x) lies to the nearest rounding boundary of round-to-nearest
// (a midpoint between two neighbouring doubles), in bits beyond the 53rd:
// -log2 of the distance in ulps of the result's binade. 0 for a value half
// an ulp away from every midpoint (on a double), about 10 when the distance
// is 2^-10 ulp, +infinity for an exact midpoint; NaN when f(x) is not a
// finite normal number. The hard-case lists reach 43 to 60 here.
double bitsToMidpoint(const Reference& f, double x);

// log2 of |approximation - f(x)| / |f(x)|, approximation being the exact sum
// of the parts (a double-double or a triple-double), evaluated at 400 bits:
// the relative error a phase of an evaluation achieved. -infinity when exact.
double log2RelativeError(const Reference& f, double x, std::span<const double> parts);

// "0x1.921fb54442d18p+0": C's %a, which strtod reads back.
std::string hex(double x);

// The arguments of the default run times this factor, from the environment
// variable NSQUANT_MATH_SCALE (a positive integer; 1 when unset). The larger
// run is NSQUANT_MATH_SCALE=20 or so; each test says what it multiplies.
std::uint64_t runScale();

struct Failure {
    double x;
    double got;
    double want;
};

class Checker {
public:
    Checker(std::string name, Function f, Reference reference);
    ~Checker();
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    // One argument; true when the result is right.
    bool check(double x);
    void checkAll(std::span<const double> xs);

    // n arguments lo + (hi - lo) * u, u uniform on [0, 1) with 53 random bits.
    void uniformInValue(double lo, double hi, std::uint64_t n, std::uint64_t seed);
    // n arguments uniform over the doubles in [lo, hi] (every double equally
    // likely, so each binade gets its share); lo and hi may differ in sign.
    void uniformInBits(double lo, double hi, std::uint64_t n, std::uint64_t seed);

    // Arguments whose exact value lies within 2^-k ulp of a midpoint, found
    // by a scan rather than drawn: around `segments` random centres in [lo,
    // hi] (uniform in bits) it fits f(x0 + i*ulp(x0)), |i| <= 2048, with a
    // quadratic in i in fixed point at 2^-64 ulp (MPFR at 256 bits for the
    // three points of the fit), keeps each i whose fitted value is within
    // 2^-k ulp of a midpoint, and checks that argument. About
    // 4097 * 2^(1-k) arguments per segment (k = 14: one in two segments).
    // Returns how many of the arguments checked really lie within 2^-k ulp
    // (the fit is checked by bitsToMidpoint; a segment whose results cross a
    // binade is skipped).
    std::uint64_t nearMidpoints(double lo, double hi, std::uint64_t segments, int k, std::uint64_t seed);

    // +-0, the smallest and largest subnormals, a spread of subnormals, the
    // smallest normals, +-1, powers of two up to the largest double, the
    // largest double, +-infinity and NaN, each with both signs.
    void specialValues();

    std::uint64_t checked() const { return checked_; }
    std::uint64_t failed() const { return failed_; }
    bool ok() const { return failed_ == 0; }
    const std::vector<Failure>& failures() const { return failures_; }

    // "crAtan: 2 of 1000000 wrong; x=0x1.8p-1 gave 0x1.4978fa3269ee1p-1, want
    // 0x1.4978fa3269ee2p-1; ..." with the first few failures.
    std::string summary() const;

private:
    void record(double x, double got, double want);

    std::string name_;
    Function f_;
    Reference reference_;
    mpfr_t arg_;
    mpfr_t result_;
    std::uint64_t checked_ = 0;
    std::uint64_t failed_ = 0;
    std::vector<Failure> failures_;
};

}  // namespace mathcheck
