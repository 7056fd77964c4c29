#include "app/plain_rounding.h"

void roundToCodes(const double* samples, std::size_t count, std::uint8_t* codes) {
    for (std::size_t i = 0; i < count; ++i) {
        // The offset keeps the argument positive, so truncation rounds half
        // up for negative values too, and bounds it for the conversion.
        const double shifted = 128 * samples[i] + 1000.5;
        int level = 0;
        if (shifted >= 2000.0) {
            level = 127;
        } else if (shifted >= 1.0) {
            level = static_cast<int>(shifted) - 1000;
        } else if (shifted < 1.0) {
            level = -127;
        }
        if (level > 127) level = 127;
        if (level < -127) level = -127;
        codes[i] = static_cast<std::uint8_t>(level + 128);
    }
}
