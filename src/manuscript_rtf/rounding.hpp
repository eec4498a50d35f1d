// Turning the writer's computed measures into RTF integers.
#pragma once

#include <cstdint>

namespace quenfall::manuscript_rtf {

// Nearest integer, halves away from zero; clamped to the signed 64-bit range, and
// 0 for NaN, so that no float-to-integer conversion is ever out of range.
std::int64_t round_to_integer(double value);

}  // namespace quenfall::manuscript_rtf
