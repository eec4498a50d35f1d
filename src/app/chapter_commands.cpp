#include "app/chapter_commands.hpp"

#include "app/command_rows.hpp"
#include "app/project_state.hpp"
#include "history/recording.hpp"
#include "manuscript/context.hpp"
#include "manuscript/saving.hpp"

namespace quenfall {

using support::Json;

std::expected<manuscript::LoadedChapter, std::string> load_chapter(ProjectState& state,
                                                                   std::string_view id) {
    auto root = current_project_root(state);
    if (!root) return std::unexpected(std::move(root.error()));
    auto chapter = manuscript::read_chapter(*root, id);
    if (!chapter) return std::unexpected(std::move(chapter.error()));
    auto& [revision, data] = *chapter;
    // After the read has released the chapter lock; a page never receives a chapter
    // whose version the history failed to record.
    if (auto recorded = history::record_disk_version(*root, data, revision); !recorded)
        return std::unexpected(std::move(recorded.error()));
    return manuscript::LoadedChapter{std::move(data), std::move(revision)};
}

std::expected<std::string, std::string> save_chapter(ProjectState& state, const Json& data,
                                                     const std::optional<std::string>& revision) {
    auto root = current_project_root(state);
    if (!root) return std::unexpected(std::move(root.error()));
    return manuscript::write_chapter(*root, data, revision);
}

std::expected<std::vector<Json>, std::string> chapter_context(ProjectState& state,
                                                              std::string_view root,
                                                              const std::vector<std::string>& ids) {
    auto held = lock_matching_root(state, root);
    if (!held) return std::unexpected(std::move(held.error()));
    return manuscript::collect_context(held->path(), ids);
}

std::expected<void, std::string> save_chapter_summary(ProjectState& state, std::string_view root,
                                                      std::string_view id,
                                                      std::string_view fingerprint,
                                                      std::string_view text,
                                                      const std::optional<std::string>& model) {
    auto held = lock_matching_root(state, root);
    if (!held) return std::unexpected(std::move(held.error()));
    return manuscript::store_summary(held->path(), id, fingerprint, text, model);
}

std::vector<CommandRow> chapter_commands() {
    return {
        {"load_chapter", Runs::files,
         [](const Args& a) -> Answer {
             auto id = a.text("id");
             return answer(load_chapter(a.projects(), id));
         }},
        {"save_chapter", Runs::files,
         [](const Args& a) -> Answer {
             auto data = a.any("data");
             auto revision = a.optional_text("revision");
             return answer(save_chapter(a.projects(), data, revision));
         }},
        {"chapter_context", Runs::files,
         [](const Args& a) -> Answer {
             auto root = a.text("root");
             auto ids = a.texts("ids");
             return answer(chapter_context(a.projects(), root, ids));
         }},
        {"save_chapter_summary", Runs::files,
         [](const Args& a) -> Answer {
             auto root = a.text("root");
             auto id = a.text("id");
             auto fingerprint = a.text("fingerprint");
             auto text = a.text("text");
             auto model = a.optional_text("model");
             return answer(save_chapter_summary(a.projects(), root, id, fingerprint, text, model));
         }},
    };
}

}  // namespace quenfall
