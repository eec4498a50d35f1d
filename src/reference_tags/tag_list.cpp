#include "reference_tags/tag_list.hpp"

#include <utility>

#include "app/project_state.hpp"
#include "manuscript/chapter.hpp"
#include "manuscript/listing.hpp"
#include "manuscript/reading.hpp"
#include "reference_tags/scan.hpp"
#include "references/text.hpp"
#include "support/project_memo.hpp"
#include "support/uuid.hpp"

namespace quenfall::reference_tags {

namespace fs = std::filesystem;
using support::Json;

Json to_json_value(const TagEntry& entry) {
    Json out = Json::object();
    out["id"] = entry.id;
    out["remark"] = entry.remark;
    if (entry.chapter_id) out["chapterId"] = *entry.chapter_id;
    if (entry.chapter_title) out["chapterTitle"] = *entry.chapter_title;
    if (entry.reference_path) out["referencePath"] = *entry.reference_path;
    if (entry.reference_title) out["referenceTitle"] = *entry.reference_title;
    out["ordinal"] = entry.ordinal;
    return out;
}

namespace {

// The id of a writing tag node, or nothing when `node` is not one.
const std::string* tag_id(const Json& node) {
    if (!node.is_object()) return nullptr;
    auto type = node.find("type");
    if (type == node.end() || *type != "writingTag") return nullptr;
    auto attrs = node.find("attrs");
    if (attrs == node.end() || !attrs->is_object()) return nullptr;
    auto id = attrs->find("id");
    if (id == attrs->end() || !id->is_string()) return nullptr;
    const auto& text = id->get_ref<const std::string&>();
    return support::parse_uuid(text) ? &text : nullptr;
}

std::string remark_of(const Json& node) {
    const Json& attrs = node["attrs"];
    auto remark = attrs.find("remark");
    return remark != attrs.end() && remark->is_string() ? remark->get<std::string>() : "";
}

// Each chapter's tags by the revision its files make. The listing knows the revision
// of a chapter whose files' identities are unchanged without reading them, so a list
// after one save reads and walks only that chapter.
support::ProjectMemo<std::string, std::vector<TagEntry>>& tags_by_revision() {
    static support::ProjectMemo<std::string, std::vector<TagEntry>> instance;
    return instance;
}

}  // namespace

std::vector<TagEntry> chapter_tags(const Json& content, const std::string& chapter_id,
                                   const std::string& chapter_title) {
    std::vector<TagEntry> entries;
    // An explicit stack, children pushed in reverse: each node comes before its
    // children and the children in document order, however deep the document.
    std::vector<const Json*> pending{&content};
    while (!pending.empty()) {
        const Json* node = pending.back();
        pending.pop_back();
        if (const std::string* id = tag_id(*node)) {
            TagEntry entry;
            entry.id = *id;
            entry.remark = remark_of(*node);
            entry.chapter_id = chapter_id;
            entry.chapter_title = chapter_title;
            entry.ordinal = entries.size() + 1;
            entries.push_back(std::move(entry));
        }
        if (!node->is_object()) continue;
        auto children = node->find("content");
        if (children == node->end() || !children->is_array()) continue;
        for (auto child = children->rbegin(); child != children->rend(); ++child)
            pending.push_back(&*child);
    }
    return entries;
}

std::expected<std::vector<TagEntry>, std::string> project_tags(const fs::path& root) {
    std::vector<std::string> ignored_warnings;
    auto listing = manuscript::list_chapters_as_read(root, ignored_warnings);
    if (!listing) return std::unexpected(listing.error());
    // Chapters are strict: one that cannot be read fails the list with its message,
    // rather than let its tags vanish. A file whose name is no chapter id is no chapter.
    for (const auto& unreadable : listing->unreadable)
        if (support::parse_uuid(unreadable.id)) return std::unexpected(unreadable.error);

    std::vector<TagEntry> entries;
    for (std::size_t i = 0; i < listing->entries.size(); ++i) {
        const std::string& id = listing->entries[i].id;
        const manuscript::KnownChapter& known = listing->read[i];
        auto tags = tags_by_revision().find(root, id, known.revision);
        if (!tags) {
            auto data = manuscript::build_known_chapter(root, id, known);
            if (!data) return std::unexpected(data.error());
            auto chapter = manuscript::decode_chapter(*data);
            if (!chapter) return std::unexpected(chapter.error());
            tags = chapter_tags(chapter->content, chapter->id, chapter->title);
            tags_by_revision().remember(root, id, known.revision, *tags);
        }
        entries.insert(entries.end(), tags->begin(), tags->end());
    }

    auto records = scan_records(root);
    if (!records) return std::unexpected(records.error());
    for (const Record& record : *records) {
        // Only a check that the reference still loads (its record was just read):
        // removed, renamed, damaged or grown references quietly lose their entries.
        if (!references::loads_as_text(root, record.path)) continue;
        std::uint64_t ordinal = 0;
        for (const Anchor& anchor : record.tags) {
            TagEntry entry;
            entry.id = anchor.id();
            entry.remark = anchor.remark();
            entry.reference_path = record.path;
            entry.reference_title = record.path;
            entry.ordinal = ++ordinal;
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::expected<std::vector<TagEntry>, std::string> list_tags(ProjectState& state) {
    auto root = current_project_root(state);
    if (!root) return std::unexpected(root.error());
    return project_tags(*root);
}

}  // namespace quenfall::reference_tags
