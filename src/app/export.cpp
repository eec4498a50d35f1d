#include "app/export.hpp"

#include <array>
#include <string_view>

#include "app/app.hpp"
#include "app/dialogs.hpp"
#include "app/project_files.hpp"
#include "app/project_state.hpp"

namespace quenfall {

namespace {

constexpr std::array<std::string_view, 4> export_extensions = {"txt", "rtf", "html", "json"};

bool is_export_extension(std::string_view extension) {
    for (auto accepted : export_extensions)
        if (extension == accepted) return true;
    return false;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> export_file(App& app,
                                                                   const std::string& name,
                                                                   const std::string& content,
                                                                   const std::string& extension) {
    if (!is_export_extension(extension) || content.size() > max_export_bytes)
        return std::unexpected(std::string(invalid_export_text));

    auto answer = ask_for_save_location(app, SaveDialogSpec{export_filter_name, {extension}, name});
    if (!answer) return std::unexpected(answer.error());
    if (!*answer) return std::nullopt;
    const std::filesystem::path& path = **answer;
    if (auto saved = save_file_atomically(path, content); !saved)
        return std::unexpected(saved.error());
    return path_text(path);
}

std::vector<CommandRow> export_commands() {
    return {
        {"export_file", Runs::async,
         [](const Args& a) -> Answer {
             std::string name = a.text("name");
             std::string content = a.text("content");
             std::string extension = a.text("extension");
             return answer(export_file(a.app(), name, content, extension));
         }},
    };
}

}  // namespace quenfall
