/*
 * Takes writing tags out of an editor document as position records, and builds them in again from
 * those records. Extraction walks the tree depth first and splits each child list into kept
 * children and tags. Insertion groups the records by container path and descends only where a path
 * leads. Both sides count positions among the children that are not tags, so paths and indexes
 * hold only for the tag-free document.
 */
#include "manuscript/writing_tags.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "manuscript_rtf/document_access.hpp"

namespace quenfall::manuscript {

using manuscript_rtf::attrs_of;
using manuscript_rtf::has_type;
using support::find_member;
using support::Json;
using support::member_or_null;
using support::non_negative_integer;

namespace {

Json::array_t* content_array(Json& node) {
    if (!node.is_object()) return nullptr;
    auto content = node.find("content");
    if (content == node.end() || !content->is_array()) return nullptr;
    return &content->get_ref<Json::array_t&>();
}

// A record's container path, when it is an array of non-negative integers.
std::optional<std::vector<std::uint64_t>> record_path(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    auto path = record.find("path");
    if (path == record.end() || !path->is_array()) return std::nullopt;
    std::vector<std::uint64_t> out;
    for (const Json& step : *path) {
        auto n = non_negative_integer(&step);
        // One bad step discards the whole path, and the record is then left out of the insertion.
        if (!n) return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

// The tag node a record puts back.
Json tag_node(const Json& record) {
    Json tag = Json::object();
    tag["attrs"] = Json::object();
    tag["attrs"]["id"] = member_or_null(record, "id");
    tag["attrs"]["remark"] = member_or_null(record, "remark");
    tag["type"] = "writingTag";
    return tag;
}

using RecordsByPath = std::map<std::vector<std::uint64_t>, std::vector<const Json*>>;
// Every path that is a record's path or lies on the way to one.
using PathsOnTheWay = std::set<std::vector<std::uint64_t>>;

// Handles the children before adding this node's own tags: `path` counts tag-free children, and
// tags inserted first would shift them away from their recorded positions.
void insert_at(Json& node, std::vector<std::uint64_t>& path, const RecordsByPath& records,
               const PathsOnTheWay& on_the_way) {
    Json::array_t* children = content_array(node);
    if (!children) return;
    // Only the few children on the way to a record are visited, not the whole document.
    for (std::size_t i = 0; i < children->size(); ++i) {
        path.push_back(i);
        if (on_the_way.contains(path)) insert_at((*children)[i], path, records, on_the_way);
        path.pop_back();
    }
    auto found = records.find(path);
    if (found == records.end()) return;
    std::vector<const Json*> here = found->second;
    auto index_of = [](const Json* record) {
        return non_negative_integer(find_member(*record, "index")).value_or(0);
    };
    // Tags that stood side by side share an index, so the sort must be stable to keep them in
    // record order.
    std::stable_sort(here.begin(), here.end(),
                     [&](const Json* a, const Json* b) { return index_of(a) < index_of(b); });
    const std::uint64_t n = children->size();
    for (std::size_t k = 0; k < here.size(); ++k) {
        Json tag = tag_node(*here[k]);
        // The k tags already inserted stand before this one, hence the added k. With children A, B
        // and indexes 1, 1, 2 the positions are 1, 2 and 4, which gives A, tag, tag, B, tag.
        auto position = k + std::min(index_of(here[k]), n);
        children->insert(children->begin() + static_cast<std::ptrdiff_t>(position), std::move(tag));
    }
}

}  // namespace

namespace {

void extract(Json& node, std::vector<std::uint64_t>& path, Json& records, Json::array_t* removed) {
    Json::array_t* children = content_array(node);
    if (!children) return;
    // The children are moved out so the list can be rebuilt without erasing from it during the
    // walk.
    Json::array_t taken = std::move(*children);
    Json::array_t kept;
    kept.reserve(taken.size());
    for (Json& child : taken) {
        // A tag leaves with everything inside it, because the walk does not descend into it.
        if (has_type(child, "writingTag")) {
            Json record = Json::object();
            record["id"] = member_or_null(attrs_of(child), "id");
            // The index is the number of kept siblings before the tag, so neighbouring tags get
            // the same one.
            record["index"] = static_cast<std::uint64_t>(kept.size());
            record["path"] = path;
            record["remark"] = member_or_null(attrs_of(child), "remark");
            records.push_back(std::move(record));
            if (removed) removed->push_back(std::move(child));
            continue;
        }
        // Uses the child's place among the kept siblings, not its place in the original list,
        // since earlier tags will be gone when the path is followed.
        path.push_back(kept.size());
        extract(child, path, records, removed);
        path.pop_back();
        kept.push_back(std::move(child));
    }
    *children = std::move(kept);
}

}  // namespace

void extract_writing_tags(Json& node, std::vector<std::uint64_t>& path, Json& records) {
    extract(node, path, records, nullptr);
}

void extract_writing_tags(Json& node, std::vector<std::uint64_t>& path, Json& records,
                          Json::array_t& taken) {
    extract(node, path, records, &taken);
}

// Compares by position, so both lists must come from the same extraction and start out empty. A
// rebuilt tag has just a type, an id and a remark, so a tag that carried further attributes or
// content makes this false.
bool writing_tags_put_back_exactly(const Json::array_t& taken, const Json& records) {
    if (!records.is_array() || records.size() != taken.size()) return false;
    for (std::size_t i = 0; i < taken.size(); ++i)
        if (!support::same_canonical_form(taken[i], tag_node(records[i]))) return false;
    return true;
}

void insert_writing_tags(Json& node, std::vector<std::uint64_t>& path, const Json& records) {
    if (!records.is_array() || records.empty()) return;
    RecordsByPath by_path;
    PathsOnTheWay on_the_way;
    for (const Json& record : records)
        if (auto p = record_path(record)) {
            // Adds each prefix, from the empty path to the full one: [2, 0] adds [], [2] and [2,
            // 0]. Without the shorter ones the walk would stop before reaching the container.
            for (std::size_t length = 0; length <= p->size(); ++length)
                on_the_way.emplace(p->begin(), p->begin() + static_cast<std::ptrdiff_t>(length));
            // Stores pointers into `records`, which stays unchanged until the insertion is done.
            by_path[*p].push_back(&record);
        }
    // Works on a copy, so the caller's path is untouched.
    std::vector<std::uint64_t> start = path;
    insert_at(node, start, by_path, on_the_way);
}

}  // namespace quenfall::manuscript
