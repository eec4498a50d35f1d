/*
 * Decides whether a chapter's JSON may be kept and reduces its text to a signature. Both
 * validate_chapter overloads check the fields first and the size last; they differ only in where
 * the size comes from. The identifier check is shared with chapter_file_name, whose result is also
 * the chapter's file name.
 */
#include "history/validation.hpp"

#include "app/project_files.hpp"
#include "manuscript/chapter.hpp"
#include "support/canonical_form.hpp"
#include "support/unicode.hpp"
#include "support/uuid.hpp"

namespace quenfall::history {

using support::Json;

// The id is kept as written, so two spellings of one UUID give two file names. The parser's own
// message is replaced by the fixed one.
std::expected<std::string, std::string> chapter_file_name(std::string_view id) {
    if (!support::parse_uuid(id)) return std::unexpected(std::string(invalid_identifier_text));
    return std::string(id) + ".rtf";
}

namespace {

// At least the size of `value` written as compact JSON, found without writing it: a
// byte of a string takes at most six (a \u escape), a number at most 32, a byte
// array element at most four. A value well under the limit is never written out.
std::size_t compact_size_bound(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return 6 * value.get_ref<const std::string&>().size() + 2;
        case Json::value_t::object: {
            std::size_t size = 2;
            // The four extra bytes are two quotes, a colon and a comma. {"a":"hi"} is counted as 2
            // + 6 + 4 + 14 = 26 bytes, though it takes 10.
            for (const auto& [key, member] : value.get_ref<const Json::object_t&>())
                size += 6 * key.size() + 4 + compact_size_bound(member);
            return size;
        }
        case Json::value_t::array: {
            std::size_t size = 2;
            for (const Json& element : value) size += compact_size_bound(element) + 1;
            return size;
        }
        case Json::value_t::binary:
            return 4 * value.get_binary().size() + 2;
        default:
            return 32;
    }
}

}  // namespace

namespace {

// Every check but the size.
std::expected<void, std::string> validate_fields(const Json& data, std::string_view expected_id) {
    auto chapter = manuscript::decode_chapter_view(data);
    if (!chapter) return std::unexpected(std::move(chapter.error()));
    const Json& content = *chapter->content;
    auto type = content.is_object() ? content.find("type") : content.end();
    bool is_doc = content.is_object() && type != content.end() && type->is_string() &&
                  type->get_ref<const std::string&>() == "doc";
    // These failures share one message, so a wrong id is reported as invalid content too.
    if (chapter->version != 1 || chapter->id != expected_id ||
        support::trim_white_space(chapter->title).empty() || !is_doc)
        return std::unexpected(std::string(invalid_content_text));
    // The chapter's id equals expected_id by now, so this one check covers both.
    if (!chapter_file_name(expected_id))
        return std::unexpected(std::string(invalid_identifier_text));
    return {};
}

}  // namespace

// The size tests run from cheap to costly, each only when the one before exceeds the limit. With a
// limit of 10,000,000, a bound of 9,000,000 passes unwritten; data written in 12,000,000 bytes is
// refused at once if canonical, otherwise measured again after sorting. Exactly the limit passes.
std::expected<void, std::string> validate_chapter(const Json& data, std::string_view expected_id) {
    if (auto valid = validate_fields(data, expected_id); !valid) return valid;
    // Sorting keys never changes the size; dropping repeated keys can only shrink it.
    if (compact_size_bound(data) > manuscript::chapter_size_limit &&
        support::to_compact(data).size() > manuscript::chapter_size_limit &&
        (support::is_canonical(data) ||
         support::to_compact(support::canonical(data)).size() > manuscript::chapter_size_limit))
        return std::unexpected(std::string(size_limit_text));
    return {};
}

// canonical_size is not compared with data, so it must be the length measured for this same value.
std::expected<void, std::string> validate_chapter(const Json& data, std::string_view expected_id,
                                                  std::size_t canonical_size) {
    if (auto valid = validate_fields(data, expected_id); !valid) return valid;
    if (canonical_size > manuscript::chapter_size_limit)
        return std::unexpected(std::string(size_limit_text));
    return {};
}

// A missing member is signed as null, and so are both when data is no object.
// {"title":"A","content":{},"version":1} is hashed as {"content":{},"title":"A"}; content is put
// in first to keep the sorted order.
std::string chapter_signature(const Json& data) {
    auto member = [&](const char* key) {
        if (!data.is_object()) return Json(nullptr);
        auto it = data.find(key);
        return it == data.end() ? Json(nullptr) : support::canonical(*it);
    };
    Json signed_part = Json::object();
    signed_part["content"] = member("content");
    signed_part["title"] = member("title");
    return sha256_hex(support::to_compact(signed_part));
}

// The id is returned without a UUID check, which is left to chapter_file_name or validate_chapter.
std::expected<std::string, std::string> chapter_id_of(const Json& data) {
    if (data.is_object()) {
        auto it = data.find("id");
        if (it != data.end() && it->is_string()) return it->get<std::string>();
    }
    return std::unexpected(std::string(missing_identifier_text));
}

}  // namespace quenfall::history
