#include "manuscript_rtf/rounding.hpp"

#include <cmath>
#include <limits>

namespace quenfall::manuscript_rtf {

std::int64_t round_to_integer(double value) {
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);
    // 2^63 is exactly representable; every double below it converts safely.
    constexpr double limit = 9223372036854775808.0;
    if (rounded >= limit) return std::numeric_limits<std::int64_t>::max();
    if (rounded < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

}  // namespace quenfall::manuscript_rtf
