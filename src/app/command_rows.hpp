// The rows of the application's commands, gathered from the parts that own them.
#pragma once

#include <vector>

#include "app/commands.hpp"

namespace quenfall {

std::vector<CommandRow> application_commands();

}  // namespace quenfall
