// Which facility commands a window may call: a grant names the command and one
// of its glob patterns matches the calling window's label.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/config.hpp"

namespace quenfall::shell {

// `*` matches any run of bytes, `?` one byte; everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

class Permissions {
  public:
    explicit Permissions(std::vector<Grant> grants) : grants_(std::move(grants)) {}
    bool allows(std::string_view label, std::string_view facility, std::string_view command) const;

  private:
    std::vector<Grant> grants_;
};

std::string not_allowed_text(std::string_view name);

}  // namespace quenfall::shell
