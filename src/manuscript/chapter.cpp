#include "manuscript/chapter.hpp"

#include <optional>

namespace quenfall::manuscript {

using support::Json;

using support::store;

std::expected<ChapterView, std::string> decode_chapter_view(const Json& value) {
    ChapterView chapter;
    auto error =
        support::read_record(value, "struct Chapter",
                             {{"version", store(chapter.version, support::read_u32)},
                              {"id", store(chapter.id, support::read_string)},
                              {"title", store(chapter.title, support::read_string)},
                              {"updated", store(chapter.updated, support::read_string)},
                              {"content", [&](const Json& v) -> std::optional<std::string> {
                                   chapter.content = &v;
                                   return std::nullopt;
                               }}});
    if (error) return std::unexpected(std::move(*error));
    return chapter;
}

std::expected<Chapter, std::string> decode_chapter(const Json& value) {
    auto view = decode_chapter_view(value);
    if (!view) return std::unexpected(std::move(view.error()));
    return Chapter{view->version, std::move(view->id), std::move(view->title),
                   std::move(view->updated), *view->content};
}

}  // namespace quenfall::manuscript
