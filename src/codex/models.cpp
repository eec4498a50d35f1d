/*
 * Reads the configuration, then gathers the model list page by page into one array and joins both
 * into a single answer. Each page's cursor goes into the next request, and a null cursor ends the
 * loop. A failed request or malformed page ends the call with an error, so no partial list is
 * returned.
 */
#include "codex/models.hpp"

#include <set>

#include "codex/channel.hpp"
#include "support/json_access.hpp"

namespace quenfall::codex {

using support::Json;
using support::find_member;
using support::member_or_null;

std::expected<Json, std::string> models(CodexConnection& connection) {
    auto read = request(connection, "config/read", Json{{"includeLayers", false}});
    if (!read) return std::unexpected(read.error());
    const Json& config = member_or_null(*read, "config");

    Json items = Json::array();
    Json cursor = nullptr;
    // With next cursors "a", "b", "a" the third insert finds "a" already there, and the call ends
    // with an error.
    std::set<std::string> cursors_seen;
    for (;;) {
        Json params = Json::object();
        params["cursor"] = cursor;
        params["includeHidden"] = false;
        params["limit"] = 100;
        auto page = request(connection, "model/list", std::move(params));
        if (!page) return std::unexpected(page.error());
        if (!page->is_object() || !page->contains("data") || !(*page)["data"].is_array())
            return std::unexpected(std::string(invalid_model_list_text));
        for (Json& item : (*page)["data"]) items.push_back(std::move(item));
        cursor = member_or_null(*page, "nextCursor");
        if (cursor.is_null()) break;
        // A server that hands out the same page again would be asked forever.
        if (!cursors_seen.insert(support::to_compact(cursor)).second)
            return std::unexpected(std::string(repeated_model_page_text));
    }

    Json out = Json::object();
    // The snake_case key wins when both spellings are present.
    const Json* snake_case_effort = find_member(config, "model_reasoning_effort");
    out["defaultEffort"] =
        snake_case_effort ? *snake_case_effort : member_or_null(config, "modelReasoningEffort");
    out["defaultModel"] = member_or_null(config, "model");
    out["models"] = std::move(items);
    return out;
}

}  // namespace quenfall::codex
