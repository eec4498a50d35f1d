#include <gtest/gtest.h>

#include "references/text_codec.hpp"

namespace quenfall::references {
namespace {

using namespace std::string_literals;

std::string decoded(std::string_view bytes) {
    auto text = decode_text(bytes);
    return text ? *text : "error: " + text.error();
}

const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600

TEST(ReferenceTextCodec, FirstBytesDecideTheDecoding) {
    const std::pair<std::string, std::string> cases[] = {
        {""s, ""s},
        {"plain"s, "plain"s},
        {"\xEF\xBB\xBFwith mark"s, "with mark"s},
        {"\xEF\xBB\xBF\xEF\xBB\xBFtwice"s, "\xEF\xBB\xBFtwice"s},
        {"\xFF\xFE"s, ""s},
        {"\xFE\xFF"s, ""s},
        {"\xFF\xFEh\0i\0"s, "hi"s},
        {"\xFE\xFF\0h\0i"s, "hi"s},
        {"\xFF\xFE\x3D\xD8\x00\xDE"s, emoji},
        {"\xFE\xFF\xD8\x3D\xDE\x00"s, emoji},
        {"\xFF\xFE"s + "a"s, "error: Invalid UTF-16 text file."},
        {"\xFF\xFE\x3D\xD8"s, "error: invalid utf-16: lone surrogate found"},
        {"\xFF\xFE\x00\xDE\x41\x00"s, "error: invalid utf-16: lone surrogate found"},
        {"\xFF\xFE\x3D\xD8\x41\x00"s, "error: invalid utf-16: lone surrogate found"},
        {"\xFF\xFE\x00\x00"s, "error: "s + binary_text},
        {"a\0b"s, "error: "s + binary_text},
        {"caf\xE9"s, "error: "s + unsupported_encoding_text},
        {"\xC0\x80"s, "error: "s + unsupported_encoding_text},
        {"\xED\xA0\x80"s, "error: "s + unsupported_encoding_text},
        // Invalid UTF-8 with a zero byte is an encoding fault, not binary data.
        {"\xFF\0"s, "error: "s + unsupported_encoding_text},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(decoded(bytes), expected) << bytes;
}

TEST(ReferenceTextCodec, DecodedTextEncodesBackToTheSameBytes) {
    const std::string files[] = {
        ""s,
        "line\r\nnext "s + emoji,
        "\xEF\xBB\xBFmark\n"s,
        "\xFF\xFEh\0\r\0\n\0\x3D\xD8\x00\xDE"s,
        "\xFE\xFF\0h\0\r\0\n\xD8\x3D\xDE\x00"s,
        "\xFF\xFE"s,
    };
    for (const auto& bytes : files) {
        auto text = decode_text(bytes);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(encode_text(*text, encoding_of(bytes, false)), bytes);
    }
    // RTF keeps a UTF-8 mark but is never UTF-16.
    EXPECT_EQ(encoding_of("\xEF\xBB\xBF{\\rtf1}", true), TextEncoding::utf8_with_mark);
    EXPECT_EQ(encoding_of("\xFF\xFE{", true), TextEncoding::utf8);
    EXPECT_EQ(encoding_of("\xFF", false), TextEncoding::utf8);
}

TEST(ReferenceTextCodec, LineEndingsFollowTheFile) {
    const std::tuple<std::string, bool, std::string> cases[] = {
        {"a\nb\r\nc", true, "a\r\nb\r\nc"}, {"a\r\nb\r\n", false, "a\nb\n"},
        {"a\rb\n", true, "a\rb\r\n"},       {"a\r\r\nb", false, "a\r\nb"},
        {"a\r\r\nb", true, "a\r\r\nb"},     {"", true, ""},
    };
    for (const auto& [text, crlf, expected] : cases)
        EXPECT_EQ(apply_line_endings(text, crlf), expected) << text << crlf;
}

}  // namespace
}  // namespace quenfall::references
