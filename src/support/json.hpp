// JSON values and strict record reading.
//
// One value type serves everything: an insertion-ordered JSON value. Records are
// built member by member in declaration order; free-form values are brought into
// canonical form (keys in byte order, a repeated key keeping its last value) so
// that writing them in stored order writes them sorted.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quenfall::support {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that a parse accepts.
inline constexpr std::size_t max_json_depth = 128;

// Parses exactly one JSON value; white space may surround it. Members of an object
// are kept in input order and a repeated key is kept twice, so that record readers
// can refuse it. Nesting deeper than `max_json_depth` is refused.
std::expected<Json, std::string> parse_json(std::string_view text);

// Keys sorted by bytes at every level; of a repeated key the last value stays.
Json canonical(Json value);
// The same for a value that stays as it is: built sorted, not copied and then sorted.
Json canonical_copy(const Json& value);
// Whether canonical(a) and canonical(b) are the same value, types included (1 and
// 1.0 differ), so that their compact texts are the same; neither is copied.
bool same_canonical_form(const Json& a, const Json& b);

// Parses and brings the value into canonical form: the reading of a free-form value.
std::expected<Json, std::string> parse_free_form(std::string_view text);

// The buffer a byte-array value holds.
using ByteBuffer = Json::binary_t::container_type;

// A byte string carried as one value, written as an array of numbers from 0 to
// 255: a large file's bytes without a JSON node for every byte.
Json byte_array(std::string_view bytes);
// The same holding `bytes` themselves: a buffer moved in is not copied.
Json byte_array(ByteBuffer bytes);

// Byte arrays (above) are written as arrays of numbers, wherever they are.
std::string to_compact(const Json& value);
// to_compact(canonical(value)), written without building the canonical copy.
std::string to_canonical_compact(const Json& value);
// Two-space indentation, no trailing newline.
std::string to_pretty(const Json& value);

// The reader's description of a value found where another was expected:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string describe_unexpected(const Json& value);
// "invalid type: <found>, expected <what>"
std::string invalid_type(const Json& found, std::string_view expected);

// Typed readers of single values, with the reader's messages.
std::expected<std::string, std::string> read_string(const Json& value);
std::expected<bool, std::string> read_bool(const Json& value);
std::expected<std::uint32_t, std::string> read_u32(const Json& value);
std::expected<std::uint64_t, std::string> read_u64(const Json& value);
std::expected<std::int64_t, std::string> read_i64(const Json& value);
std::expected<double, std::string> read_f64(const Json& value);
// null gives an empty optional.
std::expected<std::optional<std::string>, std::string> read_optional_string(const Json& value);

// One member of a record: its key, whether it may be absent (absent means none),
// and the reader that takes its value and stores it; the reader returns an error
// message or nothing.
struct Member {
    std::string_view key;
    std::function<std::optional<std::string>(const Json&)> read;
    bool optional = false;
};

// A member's reader that stores what `reader` (one of the typed readers above)
// reads into `target`, or gives its message.
template <class T, class Reader>
auto store(T& target, Reader reader) {
    return [&target, reader](const Json& v) -> std::optional<std::string> {
        auto read = reader(v);
        if (!read) return read.error();
        target = std::move(*read);
        return std::nullopt;
    };
}

// Reads a record the way a strict JSON reader does: from an object, members in any
// order, unknown members ignored, each member read as it is met ("duplicate field
// `k`" on a repeated one, "missing field `k`" when a required one is absent); from
// an array, exactly the members' values in declaration order. `name` is the
// record's name as messages show it, e.g. "struct Chapter".
std::optional<std::string> read_record(const Json& value, std::string_view name,
                                       std::initializer_list<Member> members);

}  // namespace quenfall::support
