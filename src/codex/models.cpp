#include "codex/models.hpp"

#include <set>

#include "codex/channel.hpp"

namespace quenfall::codex {

using support::Json;

namespace {

Json config_member(const Json& config, const char* key) {
    if (!config.is_object()) return nullptr;
    auto it = config.find(key);
    return it == config.end() ? Json(nullptr) : *it;
}

}  // namespace

std::expected<Json, std::string> models(CodexConnection& connection) {
    auto read = request(connection, "config/read", Json{{"includeLayers", false}});
    if (!read) return std::unexpected(read.error());
    const Json config = read->is_object() ? config_member(*read, "config") : Json(nullptr);

    Json items = Json::array();
    Json cursor = nullptr;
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
        cursor = config_member(*page, "nextCursor");
        if (cursor.is_null()) break;
        // A server that hands out the same page again would be asked forever.
        if (!cursors_seen.insert(support::to_compact(cursor)).second)
            return std::unexpected(std::string(repeated_model_page_text));
    }

    Json out = Json::object();
    if (config.is_object() && config.contains("model_reasoning_effort"))
        out["defaultEffort"] = config["model_reasoning_effort"];
    else
        out["defaultEffort"] = config_member(config, "modelReasoningEffort");
    out["defaultModel"] = config_member(config, "model");
    out["models"] = std::move(items);
    return out;
}

}  // namespace quenfall::codex
