/*
 * Feeds small JSON documents to write_chapter_rtf and compares the RTF it returns, mostly
 * character for character, and also calls escape_text, parse_css_color and parse_css_number
 * directly. A written file is a header line ending in a line feed, then the body lines, then a
 * private group holding the document as base64. The helpers cut the output at the first line feed
 * and at private_group_marker, so a test can check one part without repeating the others. Most
 * tests are tables of input and exact expected output, and they print the input on failure to
 * identify the case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "manuscript_rtf/format.hpp"
#include "manuscript_rtf/writer.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"

namespace quenfall::manuscript_rtf {
namespace {

using support::Json;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so
// cannot stand in a function that returns one. After a parse failure the caller goes on with a
// default Json, and the test is already marked failed.
Json json(std::string_view text) {
    auto parsed = support::parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Json();
}

// The body lines of a written file: between the header's line feed and the private group.
std::string body_of(const std::string& file) {
    // The cut relies on the header holding no line feed but its last. With none at all, npos + 1
    // wraps to 0 and the slice starts at the beginning of the file.
    std::size_t start = file.find('\n') + 1;
    // The second argument of substr is a length, so start is subtracted from the marker's
    // position. If the marker is absent, the huge length is cut back to the end of the file and
    // the comparison fails with the remaining text on show.
    return file.substr(start, file.find(private_group_marker) - start);
}

std::string header_of(const std::string& file) {
    return file.substr(0, file.find('\n') + 1);
}

// The block is pasted in as raw JSON text, so it must be a complete JSON value, quotes included: a
// bare string node is passed as "not a node" with its quotes.
std::string doc_with(std::string_view block) {
    return std::string(R"({"type":"doc","content":[)") + std::string(block) + "]}";
}

TEST(RtfWriter, EmptyDocumentIsHeaderThenPrivateGroup) {
    Json doc = json(R"({"type":"doc"})");
    std::string file = write_chapter_rtf(doc);
    const std::string header =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil Georgia;}}{\\colortbl;}"
        "{\\*\\generator Quenfall;}\n";
    // These two are ASSERTs because the slicing below trusts them: it skips the header and marker
    // by size alone and drops the last two characters unseen.
    ASSERT_TRUE(file.starts_with(header + "{\\*\\quenfalldata ")) << file;
    ASSERT_TRUE(file.ends_with("}}"));

    std::string base64 = file.substr(header.size() + private_group_marker.size());
    // Of the two closing braces, the first ends the private group and the second ends the \rtf1
    // group that spans the whole file. Neither belongs to the base64.
    base64.resize(base64.size() - 2);
    auto decoded = support::base64_decode(base64);
    ASSERT_TRUE(decoded);
    support::Sha256 digest;
    // The checksum covers the file as it would read without its private group: header, body and
    // the final brace. The body is empty here, which leaves the header and one brace.
    digest.update(header + "}");
    EXPECT_EQ(*decoded, R"({"checksum":")" + digest.finish_hex() +
                            R"(","content":{"type":"doc"},"version":1})");
}

// The input gives type before content and textAlign before lineHeight, while the stored text has
// them the other way round. The null textAlign must survive as well: the private data keeps
// attributes that add nothing to the body.
TEST(RtfWriter, PrivateDataHoldsTheDocumentWithSortedKeys) {
    Json doc = json(R"({"type":"doc","content":[{"type":"paragraph","attrs":{"textAlign":null,
        "lineHeight":"1.5"},"content":[{"type":"text","text":"Hi"}]}]})");
    std::string file = write_chapter_rtf(doc);
    std::size_t start = file.find(private_group_marker) + private_group_marker.size();
    auto decoded = support::base64_decode(file.substr(start, file.size() - 2 - start));
    ASSERT_TRUE(decoded);
    // Searches for the content part instead of comparing the whole text, so this test does not
    // depend on the checksum.
    EXPECT_NE(decoded->find(
                  R"("content":{"content":[{"attrs":{"lineHeight":"1.5","textAlign":null},)"
                  R"("content":[{"text":"Hi","type":"text"}],"type":"paragraph"}],"type":"doc"})"),
              std::string::npos)
        << *decoded;
}

// The body and the private data must agree on which duplicate counts. If one took the first value
// and the other the last, the visible alignment would differ from the stored document.
TEST(RtfWriter, RepeatedKeyMeansItsLastValueInBodyAndPrivateData) {
    Json doc = json(R"({"type":"doc","content":[{"type":"paragraph",
        "attrs":{"textAlign":"center","textAlign":"right"}}]})");
    std::string file = write_chapter_rtf(doc);
    EXPECT_EQ(body_of(file), "\\pard\\plain\\f0\\fs36\\qr \\par\n");
    std::size_t start = file.find(private_group_marker) + private_group_marker.size();
    auto decoded = support::base64_decode(file.substr(start, file.size() - 2 - start));
    ASSERT_TRUE(decoded);
    EXPECT_NE(decoded->find(R"("attrs":{"textAlign":"right"})"), std::string::npos) << *decoded;
}

TEST(RtfWriter, WritesBodyLinesForEachBlockKind) {
    // \fs counts half-points, so the default \fs36 is 18pt and 12pt gives \fs24. Heading levels 1,
    // 2 and 3 add \fs64, \fs50 and \fs42, whatever the fontSize attribute says. A level that is
    // missing, negative, written as 2.0 or given as text counts as 1, but 0 falls in with level 3.
    // Each list or quote around a paragraph adds 720 to \li, so a quote inside a list item stands
    // at 1440. An unknown block adds nothing itself, but its children are still written.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"paragraph"})", "\\pard\\plain\\f0\\fs36\\ql \\par\n"},
        {R"({"type":"paragraph","content":[]})", "\\pard\\plain\\f0\\fs36\\ql \\par\n"},
        {R"({"type":"heading","attrs":{"level":2,"fontSize":"12pt"},"content":[{"type":"text","text":"T"}]})",
         "\\pard\\plain\\f0\\fs24\\ql\\b\\fs50 {T}\\par\n"},
        {R"({"type":"heading"})", "\\pard\\plain\\f0\\fs36\\ql\\b\\fs64 \\par\n"},
        {R"({"type":"heading","attrs":{"level":1}})",
         "\\pard\\plain\\f0\\fs36\\ql\\b\\fs64 \\par\n"},
        {R"({"type":"heading","attrs":{"level":3}})",
         "\\pard\\plain\\f0\\fs36\\ql\\b\\fs42 \\par\n"},
        {R"({"type":"heading","attrs":{"level":0}})",
         "\\pard\\plain\\f0\\fs36\\ql\\b\\fs42 \\par\n"},
        {R"({"type":"heading","attrs":{"level":-1}})",
         "\\pard\\plain\\f0\\fs36\\ql\\b\\fs64 \\par\n"},
        {R"({"type":"heading","attrs":{"level":2.0}})",
         "\\pard\\plain\\f0\\fs36\\ql\\b\\fs64 \\par\n"},
        {R"({"type":"heading","attrs":{"level":"2"}})",
         "\\pard\\plain\\f0\\fs36\\ql\\b\\fs64 \\par\n"},
        {R"({"type":"codeBlock","attrs":{"language":"js"},"content":[{"type":"text","text":"x{}"}]})",
         "\\pard\\plain\\f0\\fs36\\ql {x\\{\\}}\\par\n"},
        {R"({"type":"paragraph","attrs":{"textAlign":"center"}})",
         "\\pard\\plain\\f0\\fs36\\qc \\par\n"},
        {R"({"type":"paragraph","attrs":{"textAlign":"right"}})",
         "\\pard\\plain\\f0\\fs36\\qr \\par\n"},
        {R"({"type":"paragraph","attrs":{"textAlign":"justify"}})",
         "\\pard\\plain\\f0\\fs36\\qj \\par\n"},
        {R"({"type":"paragraph","attrs":{"textAlign":"Center"}})",
         "\\pard\\plain\\f0\\fs36\\ql \\par\n"},
        {R"({"type":"horizontalRule"})", "\\pard --------------------\\par\n"},
        {R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph",
            "content":[{"type":"text","text":"Milk"}]}]}]})",
         "\\pard\\plain\\f0\\fs36\\ql\\li720 \\u8226?\\tab {Milk}\\par\n"},
        {R"({"type":"blockquote","content":[{"type":"paragraph"},{"type":"blockquote",
            "content":[{"type":"paragraph"}]}]})",
         "\\pard\\plain\\f0\\fs36\\ql\\li720 \\par\n\\pard\\plain\\f0\\fs36\\ql\\li1440 \\par\n"},
        // Only the item's first child carries the marker; a nested list starts its own.
        {R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"},
            {"type":"paragraph"},{"type":"bulletList","content":[{"type":"listItem",
            "content":[{"type":"paragraph"}]}]}]}]})",
         "\\pard\\plain\\f0\\fs36\\ql\\li720 \\u8226?\\tab \\par\n"
         "\\pard\\plain\\f0\\fs36\\ql\\li720 \\par\n"
         "\\pard\\plain\\f0\\fs36\\ql\\li1440 \\u8226?\\tab \\par\n"},
        // A list or quote that is an item's first child ignores the marker.
        {R"({"type":"orderedList","content":[{"type":"listItem","content":[{"type":"blockquote",
            "content":[{"type":"paragraph"}]}]}]})",
         "\\pard\\plain\\f0\\fs36\\ql\\li1440 \\par\n"},
        {R"({"type":"writingTag","attrs":{"id":"x"}})", ""},
        {R"({"type":"mystery","content":[{"type":"paragraph"}]})",
         "\\pard\\plain\\f0\\fs36\\ql \\par\n"},
        {R"({"type":"mystery"})", ""},
        {R"("not a node")", ""},
        {R"({"type":"paragraph","attrs":"odd","content":{"type":"text"}})",
         "\\pard\\plain\\f0\\fs36\\ql \\par\n"},
    };
    // Comparing the whole body also proves that nothing extra is written, which is what the cases
    // expecting an empty string check.
    for (const auto& [block, body] : cases) {
        std::string file = write_chapter_rtf(json(doc_with(block)));
        EXPECT_EQ(body_of(file), body) << block;
    }
}

TEST(RtfWriter, NumbersOrderedListsFromTheirStart) {
    // A start of zero or more is used as it stands; a missing, negative, fractional or text start
    // falls back to 1. The last case starts at the largest unsigned 64-bit value, where a plain
    // 64-bit increment would wrap and give "0." as the second marker. The count has to carry on
    // past that range.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {R"({"start":3})", {"3.", "4.", "5."}},
        {R"({"start":0})", {"0.", "1.", "2."}},
        {R"({})", {"1.", "2.", "3."}},
        {R"({"start":-2})", {"1.", "2.", "3."}},
        {R"({"start":2.5})", {"1.", "2.", "3."}},
        {R"({"start":"7"})", {"1.", "2.", "3."}},
        {R"({"start":18446744073709551615})",
         {"18446744073709551615.", "18446744073709551616.", "18446744073709551617."}},
    };
    const std::string item = R"({"type":"listItem","content":[{"type":"paragraph"}]})";
    for (const auto& [attrs, markers] : cases) {
        // Three equal items are needed to see the number advance; a single one would only show the
        // start.
        std::string list = std::string(R"({"type":"orderedList","attrs":)") + attrs +
                           R"(,"content":[)" + item + "," + item + "," + item + "]}";
        std::string expected;
        for (const auto& m : markers)
            expected += "\\pard\\plain\\f0\\fs36\\ql\\li720 " + m + "\\tab \\par\n";
        EXPECT_EQ(body_of(write_chapter_rtf(json(doc_with(list)))), expected) << attrs;
    }
}

TEST(RtfWriter, ConvertsLayoutAttributesToControls) {
    // Indents are in twips, 20 to a point: 36pt gives 720, 48px is 36pt at 0.75pt a pixel, and 2em
    // gives the same with the default 18pt font. Line height is multiplied by 240, so 1.15 gives
    // \sl276. Paragraph spacing of 12px gives \sa240, the number times 20 with no pixel scaling. A
    // zero is still written, as \sa0, whereas a value without digits drops its control. For
    // rounding, 10.25pt is 20.5 half-points and becomes 21, and 1px is 1.5 and becomes 2. The last
    // case fixes the order: alignment, \sa, \fi, \sl.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"textIndent":"36pt"})", "\\fs36\\ql\\fi720 "},
        {R"({"textIndent":"2em"})", "\\fs36\\ql\\fi720 "},
        {R"({"textIndent":"48px"})", "\\fs36\\ql\\fi720 "},
        {R"({"textIndent":"-18pt"})", "\\fs36\\ql\\fi-360 "},
        {R"({"textIndent":36})", "\\fs36\\ql\\fi720 "},
        {R"({"textIndent":"pt"})", "\\fs36\\ql "},
        {R"({"lineHeight":"2"})", "\\fs36\\ql\\sl480\\slmult1 "},
        {R"({"lineHeight":"1.15"})", "\\fs36\\ql\\sl276\\slmult1 "},
        {R"({"paragraphSpacing":"0pt"})", "\\fs36\\ql\\sa0 "},
        {R"({"paragraphSpacing":"12px"})", "\\fs36\\ql\\sa240 "},
        {R"({"fontSize":"16px"})", "\\fs24\\ql "},
        {R"({"fontSize":"big"})", "\\fs36\\ql "},
        {R"({"fontSize":null})", "\\fs36\\ql "},
        // Halves round away from zero, both ways.
        {R"({"fontSize":"10.25pt"})", "\\fs21\\ql "},
        {R"({"fontSize":"-10.25pt"})", "\\fs-21\\ql "},
        {R"({"fontSize":"1px"})", "\\fs2\\ql "},
        {R"({"fontSize":"-1px"})", "\\fs-2\\ql "},
        // Beyond the 64-bit range the value is clamped.
        {R"({"fontSize":1e300})", "\\fs9223372036854775807\\ql "},
        {R"({"fontSize":-1.7976931348623157e308})", "\\fs-9223372036854775808\\ql "},
        {"{\"fontSize\":\""
         "1"
         "000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000"
         "pt\"}",
         "\\fs9223372036854775807\\ql "},
        {R"({"textAlign":"center","paragraphSpacing":"6pt","textIndent":"1em","lineHeight":1.5})",
         "\\fs36\\qc\\sa120\\fi360\\sl360\\slmult1 "},
    };
    for (const auto& [attrs, controls] : cases) {
        std::string block = std::string(R"({"type":"paragraph","attrs":)") + attrs + "}";
        // No space is added before \par because each table entry ends with its own: that space
        // ends the last control word and is not shown as text.
        std::string expected = std::string("\\pard\\plain\\f0") + controls + "\\par\n";
        EXPECT_EQ(body_of(write_chapter_rtf(json(doc_with(block)))), expected) << attrs;
    }
}

// Converting such a double straight to an integer type is undefined behaviour in C++, so the
// writer has to settle these values first: not-a-number becomes 0 and the infinities become the
// ends of the 64-bit range.
TEST(RtfWriter, NeverConvertsNotANumberOrInfinityToAnInteger) {
    // JSON text cannot hold these, but a document built in memory can.
    const std::pair<double, const char*> cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "\\fs0"},
        {std::numeric_limits<double>::infinity(), "\\fs9223372036854775807"},
        {-std::numeric_limits<double>::infinity(), "\\fs-9223372036854775808"},
    };
    for (const auto& [value, control] : cases) {
        // The extra braces around fontSize make attrs an object with one key.
        Json paragraph = {{"type", "paragraph"}, {"attrs", {{"fontSize", value}}}};
        Json doc = {{"type", "doc"}, {"content", Json::array({paragraph})}};
        EXPECT_EQ(body_of(write_chapter_rtf(doc)),
                  std::string("\\pard\\plain\\f0") + control + "\\ql \\par\n");
    }
}

TEST(RtfWriter, WritesMarksInTheirOrder) {
    // Controls follow the order of the marks array, so strike before bold stays that way. Marks
    // without a control here, such as code and link, and malformed ones, such as a bare string or
    // an empty object, are passed over, but the text keeps its braces. In a textStyle mark a
    // lineHeight adds nothing and an unreadable colour is dropped, while the 9pt size beside them
    // still gives \fs18. A hard break stands outside any group, and an unknown inline node is
    // replaced by its children.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"text","text":"a","marks":[{"type":"bold"},{"type":"italic"},
            {"type":"underline"},{"type":"strike"}]})",
         "{\\b \\i \\ul \\strike a}"},
        {R"({"type":"text","text":"a","marks":[{"type":"strike"},{"type":"bold"}]})",
         "{\\strike \\b a}"},
        {R"({"type":"text","text":"a","marks":[{"type":"code"},{"type":"link"},"bold",{}]})",
         "{a}"},
        {R"({"type":"text","marks":[{"type":"bold"}]})", "{\\b }"},
        {R"({"type":"text","text":"a","marks":[{"type":"textStyle","attrs":{"fontSize":"9pt",
            "lineHeight":"2","color":"nope"}}]})",
         "{\\fs18 a}"},
        {R"({"type":"hardBreak"})", "\\line "},
        {R"({"type":"writingTag","attrs":{"id":"t","remark":"r"}})", ""},
        {R"({"type":"mention","content":[{"type":"text","text":"in"},{"type":"hardBreak"}]})",
         "{in}\\line "},
    };
    for (const auto& [inline_node, rtf] : cases) {
        std::string block = std::string(R"({"type":"paragraph","content":[)") + inline_node + "]}";
        EXPECT_EQ(body_of(write_chapter_rtf(json(doc_with(block)))),
                  std::string("\\pard\\plain\\f0\\fs36\\ql ") + rtf + "\\par\n")
            << inline_node;
    }
}

TEST(RtfWriter, ListsFontsAndColoursInOrderOfFirstAppearance) {
    // The raw string needs the delimiter json because the text holds a closing bracket followed by
    // a quote, as in rgb(0, 128, 0)", which would end a plain raw string early.
    Json doc = json(R"json({"type":"doc","content":[
        {"type":"paragraph","attrs":{"fontFamily":"Inter"},"content":[
          {"type":"text","text":"a","marks":[{"type":"textStyle","attrs":{"fontFamily":"A;B",
            "color":"#FF0000","backgroundColor":"rgb(0, 128, 0)"}}]},
          {"type":"text","text":"b","marks":[{"type":"textStyle","attrs":{"fontFamily":"Georgia",
            "color":"rgb(0,128,0)","backgroundColor":"rgba(255, 0, 0, 0.5)"}}]}]},
        {"type":"paragraph","attrs":{"fontFamily":"Inter"},"content":[
          {"type":"text","text":"c","marks":[{"type":"textStyle","attrs":{"fontFamily":"",
            "fontSize":"15px","color":"#0000ff"}}]}]}]})json");
    std::string file = write_chapter_rtf(doc);
    // Georgia holds \f0 from the start, so Inter, met first on the paragraph, becomes \f1. The
    // semicolon in A;B is dropped because it would end the table entry, and an empty name still
    // gets an entry of its own. Colours are matched by value, not spelling: #FF0000 and rgba(255,
    // 0, 0, 0.5) share one entry, the alpha being ignored.
    EXPECT_EQ(header_of(file),
              "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil Georgia;}"
              "{\\f1\\fnil Inter;}{\\f2\\fnil AB;}{\\f3\\fnil ;}}{\\colortbl;"
              "\\red255\\green0\\blue0;\\red0\\green128\\blue0;\\red0\\green0\\blue255;}"
              "{\\*\\generator Quenfall;}\n");
    // Colour numbers start at 1 because the lone semicolon after \colortbl is entry 0, the default
    // colour. Text in Georgia inside an Inter paragraph must name \f0 outright, or it would
    // inherit \f1. The 15px size is 11.25pt, or 22.5 half-points, and rounds to \fs23.
    EXPECT_EQ(
        body_of(file),
        "\\pard\\plain\\f1\\fs36\\ql {\\f2 \\cf1 \\highlight2 a}{\\f0 \\cf2 \\highlight1 b}\\par\n"
        "\\pard\\plain\\f1\\fs36\\ql {\\f3 \\fs23 \\cf3 c}\\par\n");
}

TEST(RtfWriter, EscapesFontNames) {
    // The accent is written as a JSON escape, which the raw string leaves for the parser to
    // decode. The name then gets the same treatment as body text, except that its semicolon is
    // removed.
    Json doc = json(R"({"type":"doc","content":[{"type":"paragraph","attrs":
        {"fontFamily":"Caf\u00e9 {Sans};"}}]})");
    EXPECT_EQ(header_of(write_chapter_rtf(doc)),
              "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil Georgia;}"
              "{\\f1\\fnil Caf\\u233? \\{Sans\\};}}{\\colortbl;}{\\*\\generator Quenfall;}\n");
}

TEST(RtfWriter, EscapesTextByUtf16CodeUnits) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text ~!", "plain text ~!"},
        {"\\{}", "\\\\\\{\\}"},
        {"caf\u00e9", "caf\\u233?"},
        {"\U0001F600", "\\u-10179?\\u-8704?"},
        {"\U0001F327", "\\u-10180?\\u-8409?"},
        {"a\tb\nc\rd", "a\\tab b\\line cd"},
        {std::string("x\x01\x1f\x00y", 5), "xy"},
        {"\x7f", "\\u127?"},
        {"\u7fff\u8000\uffff", "\\u32767?\\u-32768?\\u-1?"},
        // Bytes that are not UTF-8 are written as the replacement character.
        {"a\xff"
         "b",
         "a\\u-3?b"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_text(text), escaped) << text;
}

// Plain text is copied in runs: a character needing care is escaped wherever it
// stands in a run, at its start, its end or between two.
TEST(RtfWriter, EscapesCharactersAnywhereInARun) {
    const std::pair<std::string, std::string> cases[] = {
        {"\\", "\\\\"}, {"{", "\\{"}, {"}", "\\}"},      {"\t", "\\tab "},
        {"\n", "\\line "}, {"\r", ""},    {"\x7f", "\\u127?"}, {"\u00e9", "\\u233?"},
    };
    // Holds nothing that needs escaping, so the expected result can be built from its pieces
    // unchanged. The inner loop runs up to and including its size, which puts the special
    // character after the last letter too.
    const std::string plain = "Plain words ~!";
    for (const auto& [special, escaped] : cases)
        for (std::size_t at = 0; at <= plain.size(); ++at) {
            std::string text = plain;
            text.insert(at, special);
            EXPECT_EQ(escape_text(text), plain.substr(0, at) + escaped + plain.substr(at))
                << text;
            // Doubling the text makes the scan resume after one escape and meet another, so a run
            // whose start was not moved on would show as lost or repeated text.
            EXPECT_EQ(escape_text(text + text), escape_text(text) + escape_text(text)) << text;
        }
}

TEST(RtfWriter, FileIsPlainAsciiWithLineFeedsOnly) {
    // The awkward characters go in through both the font name and the text, so that the header,
    // the body and the private data each have to carry them as ASCII.
    Json doc =
        json(R"({"type":"doc","content":[{"type":"paragraph","attrs":{"fontFamily":"\u00c9\t"},
        "content":[{"type":"text","text":"\u0000\u0007\r\n\t\u00e9\ud83d\ude00\u2028"}]}]})");
    std::string file = write_chapter_rtf(doc);
    for (char c : file) {
        // Plain char may be signed, which would make bytes from 128 up negative; the cast also
        // lets a failure print the byte's number.
        auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 32 && byte <= 126)) << int(byte);
    }
}

TEST(CssValues, ParsesColours) {
    using Expected = std::optional<Rgb>;
    // The hex form needs exactly six digits, in either case. In the rgb forms each part is a
    // decimal whole number from 0 to 255, with spaces, a plus sign or leading zeros allowed, so
    // 010 is ten. Whatever follows the third part is ignored, even if the closing bracket is
    // missing. Out-of-range parts are refused, not clamped, and the function name must be in lower
    // case. A JSON number is no colour.
    const std::pair<Json, Expected> cases[] = {
        {"#ff0000", Rgb{255, 0, 0}},
        {"#0A0b0C", Rgb{10, 11, 12}},
        {"rgb(1,2,3)", Rgb{1, 2, 3}},
        {"rgb( 1 , +2 ,\t3 )", Rgb{1, 2, 3}},
        {"rgba(10, 20, 30, 0.5)", Rgb{10, 20, 30}},
        {"rgb(10, 20, 30))))", Rgb{10, 20, 30}},
        {"rgb(010, 0, 255", Rgb{10, 0, 255}},
        {"rgba(1, 2, 3, 4, 5)", Rgb{1, 2, 3}},
        {"rgb(300, 0, 0)", std::nullopt},
        {"rgb(1, 2)", std::nullopt},
        {"rgb(1, 2, -3)", std::nullopt},
        {"rgb(1.5, 2, 3)", std::nullopt},
        {"rgb(1, , 3)", std::nullopt},
        {"rgb(1 2 3)", std::nullopt},
        {"RGB(1, 2, 3)", std::nullopt},
        {"#f00", std::nullopt},
        {"#ff00000", std::nullopt},
        {"#gg0000", std::nullopt},
        {" #ff0000", std::nullopt},
        {"red", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
        {16711680, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        auto got = parse_css_color(value);
        EXPECT_EQ(got.has_value(), expected.has_value()) << value.dump();
        // Reading an empty optional is undefined, so the values are compared only when both exist;
        // a mismatch in presence has been reported just above.
        if (got && expected) {
            EXPECT_EQ(*got, *expected) << value.dump();
        }
    }
}

TEST(CssValues, ParsesNumbers) {
    // JSON numbers pass through unchanged. Text may start with one minus sign, then digits with a
    // point before, among or after them, and the unit behind is ignored. There is no exponent
    // form: in 1e3 the e counts as the start of a unit and the result is 1. A stray minus sign or
    // second point spoils the whole value, so 1-2 gives nothing, not 1. Leading spaces and plus
    // signs are refused, unlike in the colour parts.
    const std::pair<Json, std::optional<double>> cases[] = {
        {12, 12.0},
        {-1.5, -1.5},
        {"12pt", 12.0},
        {"1.15", 1.15},
        {"-18pt", -18.0},
        {".5em", 0.5},
        {"5.px", 5.0},
        {"-.25", -0.25},
        {"007", 7.0},
        {"1e3", 1.0},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"-.", std::nullopt},
        {"1-2", std::nullopt},
        {"1.2.3", std::nullopt},
        {"--1", std::nullopt},
        {" 12", std::nullopt},
        {"+12", std::nullopt},
        {"pt", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
        {true, std::nullopt},
        {Json::array({1}), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        auto got = parse_css_number(value);
        EXPECT_EQ(got, expected) << value.dump();
    }
    // Beyond double's range a long run of digits is infinite, a tiny one is zero.
    std::string huge(400, '9');
    // Four hundred nines are close to 1e400, while a double ends near 1.8e308. The result is still
    // a number and not an empty optional, so callers must be ready for infinity.
    EXPECT_EQ(parse_css_number(Json(huge)), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_css_number(Json("-" + huge)), -std::numeric_limits<double>::infinity());
    // This is 1e-401, far below the smallest positive double, about 4.9e-324, and so it comes out
    // as zero and not as a failure.
    EXPECT_EQ(parse_css_number(Json("0." + std::string(400, '0') + "1")), 0.0);
}

}  // namespace
}  // namespace quenfall::manuscript_rtf
