#include "manuscript/writing_tags.hpp"

#include <algorithm>
#include <map>
#include <optional>

namespace quenfall::manuscript {

using support::Json;

namespace {

Json attr_or_null(const Json& node, const char* key) {
    auto attrs = node.find("attrs");
    if (attrs == node.end() || !attrs->is_object()) return nullptr;
    auto value = attrs->find(key);
    return value == attrs->end() ? Json(nullptr) : *value;
}

Json member_or_null(const Json& record, const char* key) {
    auto value = record.find(key);
    return value == record.end() ? Json(nullptr) : *value;
}

bool is_writing_tag(const Json& node) {
    if (!node.is_object()) return false;
    auto type = node.find("type");
    return type != node.end() && type->is_string() &&
           type->get_ref<const std::string&>() == "writingTag";
}

Json::array_t* content_array(Json& node) {
    if (!node.is_object()) return nullptr;
    auto content = node.find("content");
    if (content == node.end() || !content->is_array()) return nullptr;
    return &content->get_ref<Json::array_t&>();
}

std::optional<std::uint64_t> non_negative(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// A record's container path, when it is an array of non-negative integers.
std::optional<std::vector<std::uint64_t>> record_path(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    auto path = record.find("path");
    if (path == record.end() || !path->is_array()) return std::nullopt;
    std::vector<std::uint64_t> out;
    for (const Json& step : *path) {
        auto n = non_negative(step);
        if (!n) return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

using RecordsByPath = std::map<std::vector<std::uint64_t>, std::vector<const Json*>>;

void insert_at(Json& node, std::vector<std::uint64_t>& path, const RecordsByPath& records) {
    Json::array_t* children = content_array(node);
    if (!children) return;
    for (std::size_t i = 0; i < children->size(); ++i) {
        path.push_back(i);
        insert_at((*children)[i], path, records);
        path.pop_back();
    }
    auto found = records.find(path);
    if (found == records.end()) return;
    std::vector<const Json*> here = found->second;
    auto index_of = [](const Json* record) {
        auto index = record->find("index");
        return index == record->end() ? 0 : non_negative(*index).value_or(0);
    };
    std::stable_sort(here.begin(), here.end(),
                     [&](const Json* a, const Json* b) { return index_of(a) < index_of(b); });
    const std::uint64_t n = children->size();
    for (std::size_t k = 0; k < here.size(); ++k) {
        Json tag = Json::object();
        tag["attrs"] = Json::object();
        tag["attrs"]["id"] = member_or_null(*here[k], "id");
        tag["attrs"]["remark"] = member_or_null(*here[k], "remark");
        tag["type"] = "writingTag";
        auto position = k + std::min(index_of(here[k]), n);
        children->insert(children->begin() + static_cast<std::ptrdiff_t>(position), std::move(tag));
    }
}

}  // namespace

void extract_writing_tags(Json& node, std::vector<std::uint64_t>& path, Json& records) {
    Json::array_t* children = content_array(node);
    if (!children) return;
    Json::array_t taken = std::move(*children);
    Json::array_t kept;
    kept.reserve(taken.size());
    for (Json& child : taken) {
        if (is_writing_tag(child)) {
            Json record = Json::object();
            record["id"] = attr_or_null(child, "id");
            record["index"] = static_cast<std::uint64_t>(kept.size());
            record["path"] = path;
            record["remark"] = attr_or_null(child, "remark");
            records.push_back(std::move(record));
            continue;
        }
        path.push_back(kept.size());
        extract_writing_tags(child, path, records);
        path.pop_back();
        kept.push_back(std::move(child));
    }
    *children = std::move(kept);
}

void insert_writing_tags(Json& node, std::vector<std::uint64_t>& path, const Json& records) {
    if (!records.is_array() || records.empty()) return;
    RecordsByPath by_path;
    for (const Json& record : records)
        if (auto p = record_path(record)) by_path[*p].push_back(&record);
    std::vector<std::uint64_t> start = path;
    insert_at(node, start, by_path);
}

}  // namespace quenfall::manuscript
