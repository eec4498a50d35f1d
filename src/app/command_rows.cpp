#include "app/command_rows.hpp"

namespace quenfall {

namespace {
void append(std::vector<CommandRow>& rows, std::vector<CommandRow> more) {
    rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
}
}  // namespace

std::vector<CommandRow> application_commands() {
    std::vector<CommandRow> rows;
    // One line per part that owns commands.
    append(rows, chapter_commands());
    append(rows, reference_commands());
    append(rows, codex_commands());
    append(rows, history_commands());
    append(rows, window_commands());
    append(rows, project_commands());
    append(rows, window_opening_commands());
    append(rows, export_commands());
    return rows;
}

}  // namespace quenfall
