// The rows of the application's commands, gathered from the parts that own them.
// Each part declares its row list here and defines it beside its bodies.
#pragma once

#include <vector>

#include "app/commands.hpp"

namespace quenfall {

std::vector<CommandRow> application_commands();
std::vector<CommandRow> codex_commands();

std::vector<CommandRow> chapter_commands();
std::vector<CommandRow> project_commands();
std::vector<CommandRow> window_opening_commands();
std::vector<CommandRow> export_commands();
std::vector<CommandRow> reference_commands();

std::vector<CommandRow> history_commands();

std::vector<CommandRow> window_commands();

}  // namespace quenfall
