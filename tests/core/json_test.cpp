#include "support/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quenfall::support {
namespace {

struct Point {
    std::uint32_t x = 0;
    std::string name;
    std::optional<std::string> note;
};

std::expected<Point, std::string> read_point(const Json& value) {
    Point p;
    auto err = read_record(value, "struct Point",
                           {{"x", store(p.x, read_u32)},
                            {"name", store(p.name, read_string)},
                            {"note", store(p.note, read_optional_string), true}});
    if (err) return std::unexpected(*err);
    return p;
}

TEST(RecordReading, AcceptsAnyOrderIgnoresUnknownAndReadsArrays) {
    struct Case {
        const char* input;
        std::uint32_t x;
        const char* name;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {R"({"x": 3, "name": "a"})", 3, "a", std::nullopt},
        {R"({"name": "b", "extra": [1, {"deep": true}], "x": 4294967295})", 4294967295u, "b",
         std::nullopt},
        {R"({"x": 1, "name": "c", "note": null})", 1, "c", std::nullopt},
        {R"({"note": "n", "x": 1, "name": "c"})", 1, "c", "n"},
        {R"([7, "d", "e"])", 7, "d", "e"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.input);
        ASSERT_TRUE(parsed) << c.input;
        auto p = read_point(*parsed);
        ASSERT_TRUE(p) << c.input << ": " << p.error();
        EXPECT_EQ(p->x, c.x);
        EXPECT_EQ(p->name, c.name);
        EXPECT_EQ(p->note, c.note);
    }
}

TEST(RecordReading, RefusesWithTheReadersMessages) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"name": "a"})", "missing field `x`"},
        {R"({"x": 1, "x": 2, "name": "a"})", "duplicate field `x`"},
        {R"({"x": 1.0, "name": "a"})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"x": "1", "name": "a"})", "invalid type: string \"1\", expected u32"},
        {R"({"x": -1, "name": "a"})", "invalid value: integer `-1`, expected u32"},
        {R"({"x": 4294967296, "name": "a"})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"x": 1, "name": null})", "invalid type: null, expected a string"},
        {R"({"x": 1, "name": true})", "invalid type: boolean `true`, expected a string"},
        {R"({"x": 1, "name": []})", "invalid type: sequence, expected a string"},
        {R"({"x": 1, "name": {}})", "invalid type: map, expected a string"},
        {R"("text")", "invalid type: string \"text\", expected struct Point"},
        {R"(5)", "invalid type: integer `5`, expected struct Point"},
        {R"([1, "a"])", "invalid length 2, expected struct Point with 3 elements"},
        {R"([1, "a", null, 4])", "invalid length 4, expected fewer elements in array"},
    };
    for (const auto& [input, message] : cases) {
        auto parsed = parse_json(input);
        ASSERT_TRUE(parsed) << input;
        auto p = read_point(*parsed);
        ASSERT_FALSE(p) << input;
        EXPECT_EQ(p.error(), message) << input;
    }
}

TEST(JsonText, FreeFormValuesAreWrittenSortedAndRoundTripExactly) {
    auto value = parse_free_form(R"({"b": 1, "a": {"z": 1.5, "y": [true, null, "\u00e9\n"]}, "b": 2,
                                    "A": -3, "big": 18446744073709551615, "f": 1.0})");
    ASSERT_TRUE(value);
    const std::string compact = to_compact(*value);
    EXPECT_EQ(
        compact,
        R"({"A":-3,"a":{"y":[true,null,"é\n"],"z":1.5},"b":2,"big":18446744073709551615,"f":1.0})");
    // What is written reads back to the same text.
    EXPECT_EQ(to_compact(*parse_free_form(compact)), compact);
    EXPECT_EQ(to_pretty(*parse_json(R"({"k":[1]})")), "{\n  \"k\": [\n    1\n  ]\n}");
    // Integers and floats stay apart.
    EXPECT_TRUE((*value)["f"].is_number_float());
    EXPECT_TRUE((*value)["A"].is_number_integer());
}

TEST(JsonText, ByteArraysAreWrittenAsNumbersWhereverTheyAre) {
    EXPECT_EQ(to_compact(byte_array(std::string("{\\r\0\x7f\x80\xff", 7))),
              "[123,92,114,0,127,128,255]");
    EXPECT_EQ(to_compact(byte_array("")), "[]");
    // Inside an answer line: the members around the bytes keep their order and
    // escaping, as the library writes them.
    Json line = Json::object();
    line["ok"] = Json::array({byte_array("\x01"), "x\"\n", 1.5});
    line["id"] = Json{{"n", nullptr}};
    line["k\u00e9\t"] = -2;
    EXPECT_EQ(to_compact(line),
              "{\"ok\":[[1],\"x\\\"\\n\",1.5],\"id\":{\"n\":null},\"k\u00e9\\t\":-2}");
}

// The compact writer copies valid text between escapes itself; it must give the
// library's own bytes for every string, valid UTF-8 or not, and for every value.
TEST(JsonText, CompactTextIsTheLibrarysForAnyBytesAndValues) {
    const std::vector<std::string> strings = {
        "", "plain words", "quote \" and \\ backslash", std::string("nul \0 inside", 12),
        "\x01\x08\x09\x0a\x0b\x0c\x0d\x1b\x1f\x20\x7f",
        "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80",  // two, three and four bytes
        "\xc3", "\xc3\x28", "\xe2\x80", "\xf0\x9f\x98", "\x80 lone continuation",
        "\xc0\x80 overlong", "\xe0\x80\x80 overlong", "\xed\xa0\x80 surrogate",
        "\xf4\x90\x80\x80 past U+10FFFF", "\xf8\x88\x80\x80\x80", "\xff\xfe",
        "\xef\xbf\xbf \xef\xbf\xbe noncharacters", "mixed \xff then \n and \xc3\xa9",
    };
    auto library = [](const Json& v) {
        return v.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    for (const std::string& s : strings) {
        EXPECT_EQ(to_compact(Json(s)), library(Json(s))) << library(Json(s));
        Json keyed = Json::object();
        keyed[s] = s;
        EXPECT_EQ(to_compact(keyed), library(keyed)) << library(keyed);
    }
    // Random bytes, biased towards the ones that need care.
    std::mt19937 rng(7);
    const std::string alphabet = "a\"\\\n\x01\x1f\x7f\xc3\xa9\xe2\x80\x94\xed\xa0\xf0\x9f\xff";
    for (int i = 0; i < 2000; ++i) {
        std::string s;
        for (std::size_t n = rng() % 12; n > 0; --n) s += alphabet[rng() % alphabet.size()];
        ASSERT_EQ(to_compact(Json(s)), library(Json(s))) << library(Json(s));
    }
    const Json numbers = Json::array(
        {0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::uint64_t>::max(), 0.1, -0.0, 1e300, 1.0, 2.5e-8, true, false,
         nullptr, Json::object(), Json::array()});
    EXPECT_EQ(to_compact(numbers), library(numbers));
}

// Plain text is skipped eight bytes at a time: a byte needing care is found at
// every position, inside a block, at its edges and in the tail after the last one.
TEST(JsonText, EveryByteNeedingCareIsFoundWhereverItStands) {
    auto library = [](const Json& v) {
        return v.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    const std::string plain = "abcdefghijklmnopqrstuvwxyz ~!";
    const std::string specials[] = {"\"", "\\", std::string(1, '\0'), "\x1f", "\n",
                                    "\x7f", "\xc3\xa9", "\xe2\x80\x94", "\xff", "\xc3"};
    for (const std::string& special : specials)
        for (std::size_t at = 0; at <= plain.size(); ++at) {
            std::string s = plain;
            s.insert(at, special);
            ASSERT_EQ(to_compact(Json(s)), library(Json(s))) << library(Json(s)) << " at " << at;
        }
}

// Keys in byte order: bytes above 0x7f after ASCII, a key before the longer keys it
// begins, the empty key first; the same whether the keys come sorted or not.
TEST(JsonText, KeysAreSortedByTheirBytes) {
    const char* sorted = R"({"":0,"A":1,"a":2,"ab":3,"abc":4,"b":5,"\u00e9":6,"\u00e9a":7})";
    const char* shuffled = R"({"\u00e9a":7,"b":5,"ab":3,"":0,"abc":4,"\u00e9":6,"a":2,"A":1})";
    for (const char* text : {sorted, shuffled}) {
        auto value = parse_json(text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(to_canonical_compact(*value), to_compact(*parse_json(sorted))) << text;
        EXPECT_EQ(to_compact(canonical(*value)), to_compact(*parse_json(sorted))) << text;
        EXPECT_EQ(to_compact(canonical_copy(*value)), to_compact(*parse_json(sorted))) << text;
        // nlohmann::json keeps its keys in a std::map of std::string: the byte order.
        EXPECT_EQ(to_canonical_compact(*value), nlohmann::json::parse(text).dump()) << text;
    }
    EXPECT_TRUE(same_canonical_form(*parse_json(sorted), *parse_json(shuffled)));
}

// Written sorted without a copy, or copied sorted: the same as the canonical value,
// repeated keys included (the last one stays), at every depth.
TEST(JsonText, CanonicalCompactTextEqualsTheCanonicalCopyWritten) {
    for (const char* text : {
             R"({"b":1,"a":{"z":[{"y":1,"x":2}],"y":"\u00e9"},"b":2,"A":null})",
             R"([{"k":1,"k":2,"j":{"b":[],"a":{}}},"s",3.5])",
             R"({"content":{"type":"doc","content":[{"type":"text","text":"a\"b"}]},"id":"x",
                "version":1,"title":"T","updated":"u","title":"Last"})",
             R"("just a string")",
         }) {
        auto value = parse_json(text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(to_canonical_compact(*value), to_compact(canonical(*value))) << text;
        // Built sorted from a value left as it is: the same members in the same order.
        EXPECT_EQ(to_compact(canonical_copy(*value)), to_compact(canonical(*value))) << text;
    }
    Json bytes = Json::object();
    bytes["z"] = byte_array("\x02\xff");
    bytes["a"] = Json::array({byte_array("")});
    EXPECT_EQ(to_canonical_compact(bytes), R"({"a":[[]],"z":[2,255]})");
}

// A save writes a backup from the record's text when the two are the same value:
// "the same" must never hold for values whose canonical texts differ.
TEST(JsonText, SameCanonicalFormHoldsExactlyWhenTheCanonicalTextsAgree) {
    const std::pair<const char*, const char*> pairs[] = {
        {R"({"b":1,"a":[1,{"y":2,"x":"s"}]})", R"({"a":[1,{"x":"s","y":2}],"b":1})"},
        {R"({"k":1,"k":2})", R"({"k":2})"},
        {R"({"k":1,"k":2})", R"({"k":1})"},
        {R"({"n":1})", R"({"n":1.0})"},
        {R"({"n":0.0})", R"({"n":-0.0})"},
        {R"({"n":1})", R"({"n":1})"},
        {R"([1,2])", R"([2,1])"},
        {R"({"a":"x"})", R"({"a":"x","b":null})"},
        {R"({"a":"\u00e9"})", R"({"a":"é"})"},
        {R"({"a":{}})", R"({"a":[]})"},
    };
    for (const auto& [left, right] : pairs) {
        auto a = parse_json(left);
        auto b = parse_json(right);
        ASSERT_TRUE(a && b) << left << " " << right;
        const bool texts_agree = to_canonical_compact(*a) == to_canonical_compact(*b);
        EXPECT_EQ(same_canonical_form(*a, *b), texts_agree) << left << " " << right;
        EXPECT_EQ(same_canonical_form(*b, *a), texts_agree) << left << " " << right;
    }
    // Byte arrays compare by their bytes.
    EXPECT_TRUE(same_canonical_form(byte_array("ab"), byte_array("ab")));
    EXPECT_FALSE(same_canonical_form(byte_array("ab"), byte_array("ba")));
}

TEST(JsonText, RefusesBadInputAndDeepNesting) {
    for (const char* bad :
         {"", "{", "[1,]", "{\"a\" 1}", "\"x\" \"y\"", "1 x", "nul", "\"\xff\""}) {
        auto parsed = parse_json(bad);
        EXPECT_FALSE(parsed) << bad;
        if (!parsed) {
            EXPECT_FALSE(parsed.error().empty());
        }
    }
    EXPECT_TRUE(parse_json(" \t\r\n\"ok\"\n "));
    std::string deep_ok(max_json_depth, '[');
    deep_ok += std::string(max_json_depth, ']');
    EXPECT_TRUE(parse_json(deep_ok));
    // Far beyond the limit: refused, without exhausting the stack.
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    auto parsed = parse_json(deep);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find("nesting"), std::string::npos);
}

}  // namespace
}  // namespace quenfall::support
