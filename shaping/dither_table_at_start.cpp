// The dither's shape computed when the program starts instead of embedded:
// for builds where 256 KiB of program weigh more than the 32768 arcus
// tangents (a few milliseconds), such as the web page's module, which is
// downloaded before every first conversion. The values are the embedded
// table's, bit for bit: the same expression, the same correctly rounded atan
// (tests/quantizer_test.cpp checks either build's table against it).
#include "math/atan.h"
#include "shaping/dither_table.h"

alignas(64) double kDitherShapes[kDitherDraws];

namespace {

// Runs during the program's dynamic initialisation, before any conversion
// can start; crAtan's own tables are constants, initialised before it.
const bool kFilled = [] {
    for (int r = 0; r < kDitherDraws; ++r) kDitherShapes[r] = crAtan(r * 4 * (1.0 / 32767) - 2);
    return true;
}();

}  // namespace
