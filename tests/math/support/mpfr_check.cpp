#include "mpfr_check.h"

#include <gmp.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <utility>

namespace mathcheck {

namespace {

// MPFR's exponents are those of a significand in [1/2, 1): a double's
// normal range is [2^-1022, 2^1024), its subnormals reach 2^-1074, so with
// emin = -1073 and emax = 1024 a 53-bit MPFR number rounds like a double
// once mpfr_subnormalize has rounded it again below 2^-1022.
class DoubleExponentRange {
public:
    DoubleExponentRange() : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
    }
    ~DoubleExponentRange() {
        mpfr_set_emin(emin_);
        mpfr_set_emax(emax_);
    }

private:
    mpfr_exp_t emin_;
    mpfr_exp_t emax_;
};

double roundedToDouble(const Reference& f, mpfr_ptr result, mpfr_ptr arg, double x) {
    const DoubleExponentRange range;
    mpfr_set_d(arg, x, MPFR_RNDN);
    int ternary = f(result, arg, MPFR_RNDN);
    ternary = mpfr_check_range(result, ternary, MPFR_RNDN);
    mpfr_subnormalize(result, ternary, MPFR_RNDN);
    return mpfr_get_d(result, MPFR_RNDN);
}

bool sameDouble(double a, double b) {
    if (a != a && b != b) return true;
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Doubles in the order of their values as integers: +0 and -0 both map to 0.
std::int64_t orderedBits(double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits >= 0 ? bits : -(bits & std::numeric_limits<std::int64_t>::max());
}

double fromOrderedBits(std::int64_t v) {
    if (v >= 0) return std::bit_cast<double>(v);
    return std::bit_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(-v) | (1ULL << 63)));
}

int binadeOf(double x) { return static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7ff); }

// An MPFR number at a given precision, freed on scope exit.
class Big {
public:
    explicit Big(mpfr_prec_t precision) { mpfr_init2(v_, precision); }
    ~Big() { mpfr_clear(v_); }
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
    mpfr_ptr get() { return v_; }

private:
    mpfr_t v_;
};

// The low 64 bits of round(v * 2^64), as a residue modulo 2^64 (v may be
// negative): a real number of ulps held in fixed point at 2^-64 ulp, of
// which only the part modulo one ulp matters.
std::uint64_t fixedPointResidue(mpfr_srcptr v) {
    Big scaled(mpfr_get_prec(v) + 64);
    mpfr_mul_2si(scaled.get(), v, 64, MPFR_RNDN);
    mpz_t z;
    mpz_init(z);
    mpfr_get_z(z, scaled.get(), MPFR_RNDN);
    mpz_fdiv_r_2exp(z, z, 64);  // non-negative remainder
    std::uint64_t low = 0;
    std::size_t words = 0;
    mpz_export(&low, &words, -1, sizeof low, 0, 0, z);
    mpz_clear(z);
    return words == 0 ? 0 : low;
}

}  // namespace

double correctlyRounded(const Reference& f, double x) {
    Big arg(53);
    Big result(53);
    return roundedToDouble(f, result.get(), arg.get(), x);
}

double bitsToMidpoint(const Reference& f, double x) {
    constexpr mpfr_prec_t kPrecision = 320;
    Big arg(53);
    Big y(kPrecision);
    mpfr_set_d(arg.get(), x, MPFR_RNDN);
    f(y.get(), arg.get(), MPFR_RNDN);
    if (!mpfr_number_p(y.get()) || mpfr_zero_p(y.get())) return std::numeric_limits<double>::quiet_NaN();
    const mpfr_exp_t e = mpfr_get_exp(y.get());  // |y| in [2^(e-1), 2^e)
    if (e - 1 < -1022 || e > 1024) return std::numeric_limits<double>::quiet_NaN();
    mpfr_abs(y.get(), y.get(), MPFR_RNDN);
    mpfr_mul_2si(y.get(), y.get(), 53 - e, MPFR_RNDN);  // in [2^52, 2^53): ulps
    Big fraction(kPrecision);
    mpfr_frac(fraction.get(), y.get(), MPFR_RNDN);
    mpfr_sub_d(fraction.get(), fraction.get(), 0.5, MPFR_RNDN);
    mpfr_abs(fraction.get(), fraction.get(), MPFR_RNDN);
    if (mpfr_zero_p(fraction.get())) return std::numeric_limits<double>::infinity();
    mpfr_log2(fraction.get(), fraction.get(), MPFR_RNDN);
    return -mpfr_get_d(fraction.get(), MPFR_RNDN);
}

double log2RelativeError(const Reference& f, double x, std::span<const double> parts) {
    constexpr mpfr_prec_t kPrecision = 400;
    Big arg(53);
    Big exact(kPrecision);
    Big sum(kPrecision);
    mpfr_set_d(arg.get(), x, MPFR_RNDN);
    f(exact.get(), arg.get(), MPFR_RNDN);
    mpfr_set_zero(sum.get(), 1);
    for (double p : parts) mpfr_add_d(sum.get(), sum.get(), p, MPFR_RNDN);
    mpfr_sub(sum.get(), sum.get(), exact.get(), MPFR_RNDN);
    if (mpfr_zero_p(sum.get())) return -std::numeric_limits<double>::infinity();
    mpfr_div(sum.get(), sum.get(), exact.get(), MPFR_RNDN);
    mpfr_abs(sum.get(), sum.get(), MPFR_RNDN);
    mpfr_log2(sum.get(), sum.get(), MPFR_RNDN);
    return mpfr_get_d(sum.get(), MPFR_RNDN);
}

std::string hex(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

std::uint64_t runScale() {
    const char* text = std::getenv("NSQUANT_MATH_SCALE");
    if (text == nullptr || *text == '\0') return 1;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    return (*end == '\0' && v > 0) ? v : 1;
}

Checker::Checker(std::string name, Function f, Reference reference)
    : name_(std::move(name)), f_(std::move(f)), reference_(std::move(reference)) {
    mpfr_init2(arg_, 53);
    mpfr_init2(result_, 53);
}

Checker::~Checker() {
    mpfr_clear(arg_);
    mpfr_clear(result_);
}

bool Checker::check(double x) {
    const double got = f_(x);
    const double want = roundedToDouble(reference_, result_, arg_, x);
    ++checked_;
    if (sameDouble(got, want)) return true;
    record(x, got, want);
    return false;
}

void Checker::checkAll(std::span<const double> xs) {
    for (double x : xs) check(x);
}

void Checker::uniformInValue(double lo, double hi, std::uint64_t n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    for (std::uint64_t i = 0; i < n; ++i) {
        const double u = static_cast<double>(random() >> 11) * 0x1p-53;
        double x = lo + (hi - lo) * u;
        if (x > hi) x = hi;
        check(x);
    }
}

void Checker::uniformInBits(double lo, double hi, std::uint64_t n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const std::int64_t a = orderedBits(lo);
    const std::int64_t b = orderedBits(hi);
    std::uniform_int_distribution<std::int64_t> pick(a, b);
    for (std::uint64_t i = 0; i < n; ++i) check(fromOrderedBits(pick(random)));
}

std::uint64_t Checker::nearMidpoints(double lo, double hi, std::uint64_t segments, int k, std::uint64_t seed) {
    constexpr std::int64_t kHalfWidth = 2048;
    constexpr mpfr_prec_t kPrecision = 256;
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::int64_t> pick(orderedBits(lo), orderedBits(hi));
    Big arg(53);
    Big y(kPrecision);
    Big f[3] = {Big(kPrecision), Big(kPrecision), Big(kPrecision)};  // F(-L), F(0), F(L)
    Big t(kPrecision);
    std::uint64_t close = 0;
    for (std::uint64_t s = 0; s < segments; ++s) {
        const std::int64_t centre = pick(random);
        const double ends[3] = {fromOrderedBits(centre - kHalfWidth), fromOrderedBits(centre),
                                fromOrderedBits(centre + kHalfWidth)};
        // One binade of arguments (their spacing constant) and of results
        // (the ulp constant), all finite and normal.
        if (binadeOf(ends[0]) != binadeOf(ends[2]) || (ends[0] < 0) != (ends[2] < 0)) continue;
        bool usable = true;
        mpfr_exp_t exponent = 0;
        int sign = 0;
        for (int j = 0; j < 3 && usable; ++j) {
            mpfr_set_d(arg.get(), ends[j], MPFR_RNDN);
            reference_(y.get(), arg.get(), MPFR_RNDN);
            if (!mpfr_regular_p(y.get())) {
                usable = false;
                break;
            }
            if (j == 0) {
                exponent = mpfr_get_exp(y.get());
                sign = mpfr_sgn(y.get());
            }
            usable = mpfr_get_exp(y.get()) == exponent && mpfr_sgn(y.get()) == sign && exponent - 1 >= -1022 &&
                     exponent <= 1024;
            mpfr_abs(y.get(), y.get(), MPFR_RNDN);
            mpfr_mul_2si(f[j].get(), y.get(), 53 - exponent, MPFR_RNDN);
        }
        // A result binade or sign that changes inside the segment would break
        // the fit; so would a function with a turning point there, which the
        // check of each kept argument (bitsToMidpoint) then reports as not
        // close.
        if (!usable) continue;

        const std::uint64_t a = fixedPointResidue(f[1].get());
        mpfr_sub(t.get(), f[2].get(), f[0].get(), MPFR_RNDN);
        mpfr_div_si(t.get(), t.get(), 2 * kHalfWidth, MPFR_RNDN);
        const std::uint64_t b = fixedPointResidue(t.get());
        mpfr_add(t.get(), f[2].get(), f[0].get(), MPFR_RNDN);
        mpfr_sub(t.get(), t.get(), f[1].get(), MPFR_RNDN);
        mpfr_sub(t.get(), t.get(), f[1].get(), MPFR_RNDN);
        mpfr_div_si(t.get(), t.get(), 2 * kHalfWidth * kHalfWidth, MPFR_RNDN);
        const std::uint64_t c = fixedPointResidue(t.get());

        // V(i) = a + b i + c i^2 modulo 2^64, stepped by its differences.
        const auto first = static_cast<std::uint64_t>(-kHalfWidth);
        std::uint64_t v = a + b * first + c * first * first;
        std::uint64_t d = b + c * (2 * first + 1);
        const std::uint64_t window = k >= 64 ? 0 : (1ULL << (64 - k));
        for (std::int64_t i = -kHalfWidth; i <= kHalfWidth; ++i) {
            const std::uint64_t offset = v - (1ULL << 63);
            const std::uint64_t distance = offset < (1ULL << 63) ? offset : -offset;
            if (distance < window) {
                const double x = fromOrderedBits(centre + i);
                if (bitsToMidpoint(reference_, x) >= k) ++close;
                check(x);
            }
            v += d;
            d += 2 * c;
        }
    }
    return close;
}

void Checker::specialValues() {
    std::vector<double> values = {0.0,
                                  0x1p-1074,
                                  0x1p-1073,
                                  0x1.8p-1073,
                                  0x0.fffffffffffffp-1022,
                                  0x0.8p-1022,
                                  0x0.0000000000001p-1022 * 12345,
                                  0x1p-1022,
                                  0x1.0000000000001p-1022,
                                  0x1p-1000,
                                  0x1p-600,
                                  0x1p-60,
                                  0x1p-30,
                                  1.0,
                                  0x1.fffffffffffffp-1,
                                  0x1.0000000000001p+0,
                                  2.0,
                                  0x1p30,
                                  0x1p60,
                                  0x1p100,
                                  0x1p600,
                                  0x1p1000,
                                  1e300,
                                  0x1.fffffffffffffp+1023,
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 random(20240601);
    for (int i = 0; i < 100; ++i) values.push_back(std::bit_cast<double>(random() >> 12));  // subnormals
    for (double x : values) {
        check(x);
        check(-x);
    }
}

std::string Checker::summary() const {
    std::string text = name_ + ": " + std::to_string(failed_) + " of " + std::to_string(checked_) + " wrong";
    for (const Failure& f : failures_) {
        text += "; x=" + hex(f.x) + " gave " + hex(f.got) + ", want " + hex(f.want);
    }
    return text;
}

void Checker::record(double x, double got, double want) {
    ++failed_;
    if (failures_.size() < 8) failures_.push_back({x, got, want});
}

}  // namespace mathcheck
