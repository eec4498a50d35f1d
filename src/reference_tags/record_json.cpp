#include "reference_tags/record.hpp"

namespace quenfall::reference_tags {

using support::Json;

const std::string& Anchor::id() const {
    return std::visit([](const auto& a) -> const std::string& { return a.id; }, value);
}

const std::string& Anchor::remark() const {
    return std::visit([](const auto& a) -> const std::string& { return a.remark; }, value);
}

namespace {

std::expected<std::vector<std::uint64_t>, std::string> read_u64_list(const Json& value) {
    if (!value.is_array()) return std::unexpected(support::invalid_type(value, "a sequence"));
    std::vector<std::uint64_t> out;
    out.reserve(value.size());
    for (const Json& item : value) {
        auto n = support::read_u64(item);
        if (!n) return std::unexpected(n.error());
        out.push_back(*n);
    }
    return out;
}

}  // namespace

std::expected<Anchor, std::string> read_anchor(const Json& value) {
    if (!value.is_object())
        return std::unexpected(support::invalid_type(value, "internally tagged enum Anchor"));
    // The variant is decided first, from the one "kind" member.
    const Json* kind = nullptr;
    for (const auto& [key, item] : value.items()) {
        if (key != "kind") continue;
        if (kind) return std::unexpected(std::string("duplicate field `kind`"));
        kind = &item;
    }
    if (!kind) return std::unexpected(std::string("missing field `kind`"));
    if (!kind->is_string())
        return std::unexpected(support::invalid_type(*kind, "variant identifier"));
    const auto& name = kind->get_ref<const std::string&>();
    if (name == "rich") {
        Anchor::Rich rich;
        if (auto err =
                support::read_record(value, "struct variant Anchor::Rich",
                                     {{"id", support::store(rich.id, support::read_string)},
                                      {"remark", support::store(rich.remark, support::read_string)},
                                      {"path", support::store(rich.path, read_u64_list)},
                                      {"index", support::store(rich.index, support::read_u64)}}))
            return std::unexpected(*err);
        return Anchor{std::move(rich)};
    }
    if (name == "plain") {
        Anchor::Plain plain;
        if (auto err = support::read_record(
                value, "struct variant Anchor::Plain",
                {{"id", support::store(plain.id, support::read_string)},
                 {"remark", support::store(plain.remark, support::read_string)},
                 {"offset", support::store(plain.offset, support::read_u64)}}))
            return std::unexpected(*err);
        return Anchor{std::move(plain)};
    }
    return std::unexpected("unknown variant `" + name + "`, expected `rich` or `plain`");
}

std::expected<std::vector<Anchor>, std::string> read_anchors(const Json& value) {
    if (!value.is_array()) return std::unexpected(support::invalid_type(value, "a sequence"));
    std::vector<Anchor> tags;
    tags.reserve(value.size());
    for (const Json& item : value) {
        auto anchor = read_anchor(item);
        if (!anchor) return std::unexpected(anchor.error());
        tags.push_back(std::move(*anchor));
    }
    return tags;
}

std::expected<Record, std::string> read_record_json(const Json& value) {
    Record record;
    auto err =
        support::read_record(value, "struct Record",
                             {{"version", support::store(record.version, support::read_u32)},
                              {"path", support::store(record.path, support::read_string)},
                              {"revision", support::store(record.revision, support::read_string)},
                              {"tags", support::store(record.tags, read_anchors)}});
    if (err) return std::unexpected(*err);
    return record;
}

std::expected<Record, std::string> parse_record(std::string_view bytes) {
    auto value = support::parse_json(bytes);
    if (!value) return std::unexpected(value.error());
    return read_record_json(*value);
}

Json to_json(const Anchor& anchor) {
    Json out = Json::object();
    if (const auto* rich = std::get_if<Anchor::Rich>(&anchor.value)) {
        out["kind"] = "rich";
        out["id"] = rich->id;
        out["remark"] = rich->remark;
        out["path"] = rich->path;
        out["index"] = rich->index;
    } else {
        const auto& plain = std::get<Anchor::Plain>(anchor.value);
        out["kind"] = "plain";
        out["id"] = plain.id;
        out["remark"] = plain.remark;
        out["offset"] = plain.offset;
    }
    return out;
}

Json to_json_value(const std::vector<Anchor>& tags) {
    Json out = Json::array();
    for (const Anchor& anchor : tags) out.push_back(to_json(anchor));
    return out;
}

Json to_json(const Record& record) {
    Json out = Json::object();
    out["version"] = record.version;
    out["path"] = record.path;
    out["revision"] = record.revision;
    out["tags"] = to_json_value(record.tags);
    return out;
}

std::string record_bytes(const Record& record) {
    return support::to_compact(to_json(record));
}

}  // namespace quenfall::reference_tags
