// A reference's tag record and its tags, and their JSON form: the tag file's
// content, and the tags as the pages send and receive them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json.hpp"

namespace quenfall::reference_tags {

// One tag placed in a reference.
struct Anchor {
    // In an RTF reference: the block's child indexes from the document root, and
    // the number of the block's children before the tag (tags not counted).
    struct Rich {
        std::string id;
        std::string remark;
        std::vector<std::uint64_t> path;
        std::uint64_t index = 0;
    };
    // In any other text reference: the position in UTF-16 code units.
    struct Plain {
        std::string id;
        std::string remark;
        std::uint64_t offset = 0;
    };
    std::variant<Rich, Plain> value;

    const std::string& id() const;
    const std::string& remark() const;
    bool is_rich() const { return std::holds_alternative<Rich>(value); }
};

// The tag file of one reference.
struct Record {
    std::uint32_t version = 1;
    std::string path;      // the reference path, exactly as given
    std::string revision;  // SHA-256 hex of the bytes the tags were placed against
    std::vector<Anchor> tags;
};

// Strict readers: members in any order, unknown members ignored, a missing,
// repeated or mistyped member refused with the reader's message.
std::expected<Anchor, std::string> read_anchor(const support::Json& value);
std::expected<std::vector<Anchor>, std::string> read_anchors(const support::Json& value);
std::expected<Record, std::string> read_record_json(const support::Json& value);
// The tag file's bytes as a Record (no checks of version, path or tags).
std::expected<Record, std::string> parse_record(std::string_view bytes);

// Members in declaration order, "kind" first in an anchor.
support::Json to_json(const Anchor& anchor);
support::Json to_json(const Record& record);
support::Json to_json_value(const std::vector<Anchor>& tags);
// The compact JSON of the record: the tag file's content.
std::string record_bytes(const Record& record);

}  // namespace quenfall::reference_tags
