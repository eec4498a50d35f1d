#include "app/command_rows.hpp"

namespace quenfall {

std::vector<CommandRow> application_commands() {
    std::vector<CommandRow> rows;
    // Each part appends its rows here as its bodies are built.
    return rows;
}

}  // namespace quenfall
