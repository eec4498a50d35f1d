// The assistant's commands: connect, sign in, list models, ask and stop.
#pragma once

#include <vector>

#include "app/commands.hpp"

namespace quenfall {

std::vector<CommandRow> codex_commands();

}  // namespace quenfall
