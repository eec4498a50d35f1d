// Whether text parses as an absolute URL the way browsers parse it (the URL
// Standard, without a base URL), and the scheme and host it gives. Only what
// decides success and the host is followed; paths, queries and fragments never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenfall::support {

struct ParsedUrl {
    std::string scheme;                // lower case
    std::optional<std::string> host;  // as serialised: lower case, IDNA applied; none without one
};

// None when the parser fails.
std::optional<ParsedUrl> parse_url(std::string_view text);

// Text with each "%" and two hex digits replaced by that byte; other "%" kept.
std::string percent_decode(std::string_view text);

}  // namespace quenfall::support
