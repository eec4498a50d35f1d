/*
 * Parses JSON text into an ordered value, sorts, compares and writes such values, and reads typed
 * records from them. Parsing feeds the library's events to Builder, which keeps repeated keys;
 * canonical and its relatives later drop them by way of CanonicalOrder, while read_record reports
 * a repeated known field instead. The sorted writer and same_canonical_form use that same
 * ordering, so neither has to build a sorted tree first. The compact writers append to one string
 * passed down the recursion. The typed readers return a value or a message, and read_record runs
 * them member by member.
 */
#include "support/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/unicode.hpp"

namespace quenfall::support {
namespace {

using ObjectBase = std::vector<std::pair<const std::string, Json>>;

// Builds an ordered value from the parser's events, keeping repeated keys and
// refusing deep nesting before it can exhaust the stack of the recursive writer.
// An object's members are gathered with movable keys and put into the object when
// it closes: the object's own storage has const keys, so growing it would copy
// whole subtrees.
class Builder final : public nlohmann::json_sax<Json> {
public:
    Json root;
    // Stays empty unless an event is refused or the parser reports an error; parse_json has a
    // fallback text for the empty case.
    std::string error;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    // The parser passes its own buffer by reference, so a long string is moved out rather than
    // copied.
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override {
        error = "binary values are not JSON";
        return false;
    }
    bool start_object(std::size_t) override { return open(Json::object(), true); }
    // One slot is enough: the value's event follows at once, and for a nested container open()
    // moves the key into the parent's members before the first inner key arrives.
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        Frame& frame = stack_.back();
        // Going through the vector base matters: the ordered map's own emplace looks for an
        // existing key and would drop a repeat, while the vector's emplace_back simply appends.
        auto& members = static_cast<ObjectBase&>(frame.target->get_ref<Json::object_t&>());
        members.reserve(frame.members.size());
        for (auto& [k, v] : frame.members) members.emplace_back(std::move(k), std::move(v));
        // Comes last because `frame` refers into stack_ and is gone after this call.
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::array(), false); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error = ex.what();
        if (auto at = error.find("] "); at != std::string::npos) error.erase(0, at + 2);
        if (!error.empty()) error[0] = static_cast<char>(std::toupper(error[0]));
        return false;
    }

private:
    struct Frame {
        // Points at the open container where it already sits in its parent. It stays valid because
        // the parent gains no elements until this frame is popped, so the storage around it does
        // not move.
        Json* target;
        bool is_object;
        // Used for objects; array items go straight into the target.
        std::vector<std::pair<std::string, Json>> members;
    };
    // The open containers, outermost first; its size is the current nesting depth.
    std::vector<Frame> stack_;
    std::string key_;

    // Places a value in the innermost open container, or as the root when none is open, and
    // returns its new address so that open() can fill it later. That address holds until the same
    // container receives another value.
    Json* put_value(Json&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame& top = stack_.back();
        if (!top.is_object) {
            auto& items = top.target->get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        // Appended as a member of its own even when the key repeats.
        top.members.emplace_back(std::move(key_), std::move(v));
        return &top.members.back().second;
    }
    bool put(Json&& v) {
        put_value(std::move(v));
        return true;
    }
    bool open(Json&& container, bool is_object) {
        // Tested before anything is stored. With 128 frames open a further container is refused,
        // so 128 nested arrays parse and 129 do not; scalars do not count as a level.
        if (stack_.size() >= max_json_depth) {
            error = "JSON nesting is deeper than " + std::to_string(max_json_depth) + " levels";
            return false;
        }
        // Must come before the push: put_value takes the top frame as the parent, and the new
        // container has to land in the enclosing one.
        Json* target = put_value(std::move(container));
        stack_.push_back(Frame{target, is_object, {}});
        return true;
    }
};

// The `replace` handler puts U+FFFD in place of invalid UTF-8, where the default handler would
// throw while a message is being built.
std::string json_quoted(std::string_view s) {
    return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
    Builder builder;
    // The last argument demands that the text end after the value, so "1 2" is an error. A Builder
    // callback that returns false also ends the parse here, with its reason in builder.error.
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
    if (!ok) return std::unexpected(builder.error.empty() ? "Invalid JSON" : builder.error);
    return std::move(builder.root);
}

namespace {

// Byte order of keys, as std::string's operator< (bytes compared unsigned), and
// their equality: a document's keys are a few bytes long and are compared here
// without a call per pair.
inline bool key_less(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    // A key sorts before a longer one that begins with it, "a" before "ab". Equal keys give false,
    // which is how in_strict_order notices repeats.
    return a.size() < b.size();
}

inline bool key_equal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The positions of an object's members in canonical order: keys by bytes, of a
// repeated key only the last. A document's nodes have a handful of keys, which
// are sorted on the stack without an allocation per node.
class CanonicalOrder {
public:
    explicit CanonicalOrder(const ObjectBase& members) : n_(members.size()) {
        // Keys already strictly increasing (every value in canonical form) are the
        // order as they stand: no sort and no search for repeats.
        if (in_strict_order(members)) {
            identity_ = true;
            return;
        }
        // Up to 16 members, order_ keeps pointing at the array inside the object.
        if (n_ > few) {
            heap_.resize(n_);
            order_ = heap_.data();
        }
        for (std::size_t i = 0; i < n_; ++i) order_[i] = i;
        // Stable, so that repeated keys stay in input order and the last one wins.
        auto before = [&](std::size_t a, std::size_t b) {
            return key_less(members[a].first, members[b].first);
        };
        if (n_ <= few) {
            // Insertion sort; it swaps on strictly less alone, so equal keys do not pass each
            // other and the sort is stable too.
            for (std::size_t k = 1; k < n_; ++k)
                for (std::size_t j = k; j > 0 && before(order_[j], order_[j - 1]); --j)
                    std::swap(order_[j], order_[j - 1]);
        } else {
            std::stable_sort(order_, order_ + n_, before);
        }
        // Keeps the last position of each run of equal keys. For keys b, a, b the sorted positions
        // are 1, 0, 2; position 0 is dropped because its neighbour has the same key, leaving 1, 2.
        // Compacting in place works because `kept` never runs ahead of `k`.
        std::size_t kept = 0;
        for (std::size_t k = 0; k < n_; ++k)
            if (k + 1 == n_ || !key_equal(members[order_[k + 1]].first, members[order_[k]].first))
                order_[kept++] = order_[k];
        n_ = kept;
    }
    // order_ may point into this object's own on_stack_, so a copied pointer would still refer to
    // the source object.
    CanonicalOrder(const CanonicalOrder&) = delete;
    CanonicalOrder& operator=(const CanonicalOrder&) = delete;
    std::size_t size() const { return n_; }
    // Valid for k below size(). In the identity case the position arrays were not filled, so they
    // must not be consulted.
    std::size_t operator[](std::size_t k) const { return identity_ ? k : order_[k]; }
    // Whether the members stand in canonical order already.
    bool identity() const { return identity_; }

    // Strictly increasing means sorted and free of repeats at once; an object with no members or
    // one passes.
    static bool in_strict_order(const ObjectBase& members) {
        for (std::size_t i = 1; i < members.size(); ++i)
            if (!key_less(members[i - 1].first, members[i].first)) return false;
        return true;
    }

private:
    static constexpr std::size_t few = 16;
    bool identity_ = false;
    // First the number of members, then, once repeats are dropped, the number of distinct keys.
    std::size_t n_;
    std::size_t on_stack_[few];
    std::vector<std::size_t> heap_;
    std::size_t* order_ = on_stack_;
};

template <class Visit>
void in_canonical_order(const ObjectBase& members, Visit visit) {
    // The positions are worked out in full before the first visit, and no key is looked at
    // afterwards, so a visitor may move values out of the members as it goes. It receives indexes
    // into `members`, not ranks.
    const CanonicalOrder order(members);
    for (std::size_t k = 0; k < order.size(); ++k) visit(order[k]);
}

}  // namespace

Json canonical(Json value) {
    if (value.is_array()) {
        // Array order carries meaning and is kept; just the elements are brought into canonical
        // form, each moved out and assigned back to its own slot.
        for (auto& item : value) item = canonical(std::move(item));
        return value;
    }
    if (!value.is_object()) return value;
    auto& members = static_cast<ObjectBase&>(value.get_ref<Json::object_t&>());
    // Sorted keys at this level say nothing about the levels below, so the values are still
    // visited, but the object itself can be reused.
    if (CanonicalOrder::in_strict_order(members)) {
        for (auto& member : members) member.second = canonical(std::move(member.second));
        return value;
    }
    // The stored keys are const and cannot be rearranged in place, so a new object is filled in
    // order: keys are copied, values moved.
    Json out = Json::object();
    auto& out_members = static_cast<ObjectBase&>(out.get_ref<Json::object_t&>());
    // Room for every member, repeats included, so that the appends below do not make the vector
    // grow.
    out_members.reserve(members.size());
    in_canonical_order(members, [&](std::size_t i) {
        out_members.emplace_back(members[i].first, canonical(std::move(members[i].second)));
    });
    return out;
}

Json canonical_copy(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        items.reserve(value.size());
        for (const Json& item : value) items.push_back(canonical_copy(item));
        return out;
    }
    if (!value.is_object()) return value;
    const auto& members = static_cast<const ObjectBase&>(value.get_ref<const Json::object_t&>());
    Json out = Json::object();
    auto& out_members = static_cast<ObjectBase&>(out.get_ref<Json::object_t&>());
    out_members.reserve(members.size());
    // Earlier values of a repeated key are not visited, so their subtrees are never copied.
    in_canonical_order(members, [&](std::size_t i) {
        out_members.emplace_back(members[i].first, canonical_copy(members[i].second));
    });
    return out;
}

bool same_canonical_form(const Json& a, const Json& b) {
    // The stored type counts, not just the number: a signed 1 and an unsigned 1 differ here.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::object: {
            const auto& am = static_cast<const ObjectBase&>(a.get_ref<const Json::object_t&>());
            const auto& bm = static_cast<const ObjectBase&>(b.get_ref<const Json::object_t&>());
            // Each side is indexed through its own order. For {"b":1,"a":2} against {"a":2,"b":1}
            // the orders are 1, 0 and 0, 1, so "a" meets "a" and then "b" meets "b".
            const CanonicalOrder ao(am), bo(bm);
            // Compares counts of distinct keys: {"a":1,"a":2} and {"a":2} both have one and are
            // the same.
            if (ao.size() != bo.size()) return false;
            for (std::size_t k = 0; k < ao.size(); ++k)
                if (!key_equal(am[ao[k]].first, bm[bo[k]].first) ||
                    !same_canonical_form(am[ao[k]].second, bm[bo[k]].second))
                    return false;
            return true;
        }
        case Json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!same_canonical_form(a[i], b[i])) return false;
            return true;
        }
        case Json::value_t::number_float: {
            // Bit for bit: 0.0 and -0.0 are written apart.
            const double x = a.get<double>(), y = b.get<double>();
            // Comparing bits also makes a NaN equal to one with the same bits, which == would
            // deny.
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default:  // same type: strings and byte arrays by bytes, numbers by value
            return a == b;
    }
}

std::expected<Json, std::string> parse_free_form(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return parsed;
    // Repeated keys are no error on this path; the last value wins at each level.
    return canonical(std::move(*parsed));
}

Json byte_array(std::string_view bytes) {
    // Where char is signed, a byte such as 0xFF is held as -1; converting it to the buffer's
    // unsigned element gives 255.
    return Json::binary(ByteBuffer(bytes.begin(), bytes.end()));
}

Json byte_array(ByteBuffer bytes) { return Json::binary(std::move(bytes)); }

namespace {

void write_bytes(const Json::binary_t& bytes, std::string& out) {
    // Written through a pointer into room for the longest form: a file of many
    // megabytes is answered this way.
    const std::size_t start = out.size();
    // Four characters per byte cover three digits and a comma, and two more the brackets. An empty
    // array needs exactly those two.
    out.resize(start + bytes.size() * 4 + 2);
    // Taken after the resize, which may have moved the string's storage.
    char* at = out.data() + start;
    *at++ = '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) *at++ = ',';
        const unsigned v = bytes[i];
        // Leading zeros are left out but inner ones are kept: 7 gives "7", 42 gives "42", and 205
        // gives 2, then 20 % 10 = 0, then 5.
        if (v >= 100) *at++ = static_cast<char>('0' + v / 100);
        if (v >= 10) *at++ = static_cast<char>('0' + v / 10 % 10);
        *at++ = static_cast<char>('0' + v % 10);
    }
    *at++ = ']';
    // Cuts off the unused room: bytes 7 and 205 reserve 10 characters but "[7,205]" takes 7.
    out.resize(static_cast<std::size_t>(at - out.data()));
}

// A string as the library writes it (no ASCII escaping, invalid UTF-8 replaced),
// in one pass that copies the runs between the few bytes needing an escape; text
// that is not valid UTF-8 is written again by the library.
// Per byte: 0 copied as it is, 1 escaped, 2 part of a multi-byte character.
constexpr auto string_byte_kinds = [] {
    std::array<unsigned char, 256> kinds{};
    // JSON requires control characters below 0x20 to be escaped; 0x7F is not among them and stays
    // kind 0.
    for (int c = 0; c < 0x20; ++c) kinds[c] = 1;
    kinds['"'] = kinds['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) kinds[c] = 2;
    return kinds;
}();

// Whether none of eight bytes needs attention: no byte below 0x20, no '"' or '\\',
// none of a multi-byte character.
inline bool plain_block(const char* at) {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    std::uint64_t w;
    // Copying lets `at` have any alignment; the caller must guarantee eight readable bytes. Byte
    // order does not matter, since the answer covers the whole block.
    std::memcpy(&w, at, sizeof w);
    // Nonzero when some byte of v is zero. A borrow can mark a wrong byte only above a real zero,
    // so the yes-or-no answer is still exact.
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    // Must come first: the subtraction below tells small bytes apart by their top bit, which has
    // to be clear beforehand.
    if (w & highs) return false;
    // With every byte below 0x80, a borrow marks exactly the bytes below 0x20.
    const std::uint64_t control = (w - 0x20 * ones) & ~w & highs;
    // XOR with a repeated character turns each match into a zero byte: 0x22 ^ 0x22 is 0, so a
    // quote is found by the zero test.
    return !(control | has_zero(w ^ ('"' * ones)) | has_zero(w ^ ('\\' * ones)));
}

void write_string(std::string_view s, std::string& out) {
    // Remembered so that the fallback at the end can discard just this string and keep what `out`
    // held before.
    const std::size_t start = out.size();
    out += '"';
    bool ascii = true;
    // Start of the bytes passed over but not yet copied; everything before it has been written.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Eight plain bytes at a time: prose is mostly runs of them.
        while (i + 8 <= s.size() && plain_block(s.data() + i)) i += 8;
        // The block loop may have consumed the rest of the string, and s[i] would then be past its
        // last byte.
        if (i == s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        const unsigned char kind = string_byte_kinds[c];
        if (kind == 0) continue;
        // Such bytes stay in the current run. Validity is checked once at the end, and pure ASCII
        // text skips that check.
        if (kind == 2) {
            ascii = false;
            continue;
        }
        // Flushes the run before the escape. For the text a"b, the quote at index 1 first copies
        // "a", then sets run to 2; the "b" is copied after the loop.
        out.append(s, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.append(s, run, s.size() - run);
    out += '"';
    // The text just written is dropped and the library starts afresh from `s`, so the replacement
    // characters are the same as in its own output.
    if (!ascii && !is_valid_utf8(s)) {
        out.resize(start);
        out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// The library's compact form, with byte arrays as arrays of numbers and, with
// `sorted`, each object's keys in byte order with the last of a repeated key.
void write_compact(const Json& value, std::string& out, bool sorted) {
    // Calls itself once per nesting level and appends to the shared `out`, so a subtree needs no
    // temporary string. The depth follows the value: parsing bounds it, but building a value in
    // code does not.
    switch (value.type()) {
        case Json::value_t::object: {
            const auto& members = value.get_ref<const Json::object_t&>();
            out += '{';
            bool first = true;
            auto write_member = [&](const std::string& key, const Json& member) {
                if (!first) out += ',';
                first = false;
                write_string(key, out);
                out += ':';
                write_compact(member, out, sorted);
            };
            if (!sorted) {
                // Stored order, with a repeated key written as often as it is stored.
                for (const auto& [key, member] : members) write_member(key, member);
            } else {
                const auto& base = static_cast<const ObjectBase&>(members);
                in_canonical_order(base, [&](std::size_t i) {
                    write_member(base[i].first, base[i].second);
                });
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& element : value) {
                if (!first) out += ',';
                first = false;
                write_compact(element, out, sorted);
            }
            out += ']';
            return;
        }
        case Json::value_t::string:
            return write_string(value.get_ref<const std::string&>(), out);
        case Json::value_t::binary:
            // Just the bytes are written; a subtype on the value leaves no trace in the text.
            return write_bytes(value.get_binary(), out);
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: {
            // The longest forms, 18446744073709551615 and -9223372036854775808, take 20
            // characters, so the conversion cannot run out of room and `ec` needs no look.
            // to_chars adds no terminator; `end` marks the length.
            char digits[24];
            // Unsigned values count as integers too, so they are asked for first.
            auto [end, ec] = value.is_number_unsigned()
                                 ? std::to_chars(digits, digits + sizeof digits,
                                                 value.get<std::uint64_t>())
                                 : std::to_chars(digits, digits + sizeof digits,
                                                 value.get<std::int64_t>());
            out.append(digits, end);
            return;
        }
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::null:
            out += "null";
            return;
        default:  // floating point and discarded values, as the library writes them
            // The library writes NaN and the infinities as null, as JSON has no form for them.
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

std::string to_compact(const Json& value) {
    std::string out;
    write_compact(value, out, false);
    return out;
}

std::string to_canonical_compact(const Json& value) {
    std::string out;
    // An object already in order costs one pass over its keys here, without a sort.
    write_compact(value, out, true);
    return out;
}

std::string to_pretty(const Json& value) {
    // Members come out in stored order, so a sorted result needs a canonical value passed in.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            // Quoting escapes line breaks and quotes, so the found text cannot break up the
            // message around it.
            return "string " + json_quoted(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            // Byte arrays and discarded values end up here.
            return "value";
    }
}

std::string invalid_type(const Json& found, std::string_view expected) {
    // For a JSON true where a string was wanted: "invalid type: boolean `true`, expected a
    // string".
    return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> read_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(const Json& value) {
    // Nothing is converted: the number 1 and the string "true" are both refused.
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

namespace {
template <class T>
std::expected<T, std::string> read_unsigned(const Json& value, std::string_view name) {
    // Asked first because is_number_integer is true for unsigned values as well, and reading a
    // large one as signed would change it.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        // For u32, 4294967295 passes and 4294967296 gives "invalid value: integer `4294967296`,
        // expected u32". With a 64-bit T the test is never true.
        if (v > std::numeric_limits<T>::max())
            return std::unexpected("invalid value: integer `" + value.dump() + "`, expected " +
                                   std::string(name));
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        // Parsed non-negative numbers are unsigned, but values built in code from a
        // signed integer are not.
        auto v = value.get<std::int64_t>();
        // The sign is tested before the cast, which would turn -1 into the largest unsigned number
        // and let it pass as a u64.
        if (v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max())
            return static_cast<T>(v);
        return std::unexpected("invalid value: integer `" + value.dump() + "`, expected " +
                               std::string(name));
    }
    // A float is a wrong type even when whole: 1.0 is refused as "floating point `1.0`".
    return std::unexpected(invalid_type(value, name));
}
}  // namespace

std::expected<std::uint32_t, std::string> read_u32(const Json& value) {
    return read_unsigned<std::uint32_t>(value, "u32");
}

std::expected<std::uint64_t, std::string> read_u64(const Json& value) {
    return read_unsigned<std::uint64_t>(value, "u64");
}

std::expected<std::int64_t, std::string> read_i64(const Json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        // Values above 9223372036854775807 do not fit and would come out negative from the cast.
        // The limit itself is accepted.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected("invalid value: integer `" + value.dump() + "`, expected i64");
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::unexpected(invalid_type(value, "i64"));
}

std::expected<double, std::string> read_f64(const Json& value) {
    // Integers are accepted too and converted; beyond 2^53 the double may be a rounded neighbour.
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
}

std::expected<std::optional<std::string>, std::string> read_optional_string(const Json& value) {
    // Success with nothing inside, which callers can tell apart from the error returned for a
    // wrong type.
    if (value.is_null()) return std::optional<std::string>{};
    auto s = read_string(value);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

std::optional<std::string> read_record(const Json& value, std::string_view name,
                                       std::initializer_list<Member> members) {
    // Also the length an array must have. A failure returns at once, and whatever earlier readers
    // have stored in their targets stays there.
    const std::size_t count = members.size();
    if (value.is_array()) {
        const auto& items = value.get_ref<const Json::array_t&>();
        std::size_t i = 0;
        for (const Member& m : members) {
            // An optional member gets no exemption here, as position is all that identifies a
            // value. One item for two members of "struct Chapter" gives "invalid length 1,
            // expected struct Chapter with 2 elements".
            if (i >= items.size())
                return "invalid length " + std::to_string(items.size()) + ", expected " +
                       std::string(name) + " with " + std::to_string(count) +
                       (count == 1 ? " element" : " elements");
            if (auto err = m.read(items[i])) return err;
            ++i;
        }
        // Looked at after the members are read, so an error in one of the values is reported
        // before the surplus length.
        if (items.size() > count)
            return "invalid length " + std::to_string(items.size()) +
                   ", expected fewer elements in array";
        return std::nullopt;
    }
    if (!value.is_object()) return invalid_type(value, name);
    // One flag per member, by its place in the declaration, and shared by the two passes below.
    std::vector<bool> seen(count, false);
    for (const auto& [key, item] : value.items()) {
        std::size_t i = 0;
        // A key that matches no member runs off the end of this loop and is ignored, even if it
        // occurs twice.
        for (const Member& m : members) {
            if (m.key == key) {
                // Comes before the read, so a repeat does not overwrite the value already stored
                // by the first occurrence.
                if (seen[i]) return "duplicate field `" + std::string(key) + "`";
                seen[i] = true;
                if (auto err = m.read(item)) return err;
                break;
            }
            ++i;
        }
    }
    std::size_t i = 0;
    // Runs in declaration order, so of several missing required fields the first declared is
    // named, whatever order the input had.
    for (const Member& m : members) {
        if (!seen[i]) {
            // The reader of an optional member must therefore accept null, as read_optional_string
            // does; with read_bool an absent member would fail with "invalid type: null, expected
            // a boolean".
            if (!m.optional) return "missing field `" + std::string(m.key) + "`";
            // An absent optional member reads as null.
            if (auto err = m.read(Json(nullptr))) return err;
        }
        ++i;
    }
    return std::nullopt;
}

}  // namespace quenfall::support
