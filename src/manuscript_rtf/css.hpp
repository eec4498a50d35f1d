// The CSS values that the editor stores in node and mark attributes, read as the
// RTF writer needs them.
#pragma once

#include <cstdint>
#include <optional>

#include "support/json.hpp"

namespace quenfall::manuscript_rtf {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// "#rrggbb" (either case), "rgb(r, g, b)" or "rgba(r, g, b, a)" with r, g, b
// decimal 0 to 255; anything else, colour names and "#rgb" included, is no colour.
std::optional<Rgb> parse_css_color(const support::Json& value);

// A JSON number, or the number that a string's leading run of digits, "." and "-"
// spells ("12pt" gives 12); nothing when there is no such valid number.
std::optional<double> parse_css_number(const support::Json& value);

}  // namespace quenfall::manuscript_rtf
