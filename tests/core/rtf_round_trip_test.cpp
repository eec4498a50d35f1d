// Writing a chapter file and reading it back: through the private group while it is
// intact, through the visible RTF once another program has changed the file.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "manuscript_rtf/format.hpp"
#include "manuscript_rtf/reader.hpp"
#include "manuscript_rtf/writer.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"

namespace quenfall::manuscript_rtf {
namespace {

using support::Json;

// A parse failure is recorded with the text that caused it, and a default Json is returned so the
// test goes on. It has to be EXPECT_TRUE, because gtest's ASSERT macros only work in functions
// that return void.
Json json(std::string_view text) {
    auto parsed = support::parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Json();
}

// Every kind of block, mark and attribute the writer knows, keys in the pages' order.
const char* const rich_document = R"json({"type":"doc","content":[
  {"type":"heading","attrs":{"level":1,"textAlign":"center"},"content":[{"type":"text","text":"The Storm"}]},
  {"type":"paragraph","attrs":{"textAlign":"justify","lineHeight":"1.5","textIndent":"2em",
    "fontFamily":"Inter","fontSize":"12pt","paragraphSpacing":"6pt"},"content":[
    {"type":"text","text":"Rain "},
    {"type":"text","marks":[{"type":"bold"},{"type":"italic"}],"text":"\u00c9mile"},
    {"type":"text","marks":[{"type":"underline"}],"text":"under"},
    {"type":"text","marks":[{"type":"strike"}],"text":"struck"},
    {"type":"text","marks":[{"type":"code"}],"text":"code"},
    {"type":"text","marks":[{"type":"textStyle","attrs":{"color":"#aa0000","backgroundColor":"rgb(1, 2, 3)",
      "fontFamily":"Mono","fontSize":"14px","lineHeight":null}}],"text":"styled"},
    {"type":"hardBreak"},
    {"type":"text","text":"\ud83c\udf27 \u201cq\u201d {braces} back\\slash\ttab"}]},
  {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph",
    "content":[{"type":"text","text":"Milk"}]}]}]},
  {"type":"orderedList","attrs":{"start":3,"type":null},"content":[{"type":"listItem",
    "content":[{"type":"paragraph","content":[{"type":"text","text":"Three"}]}]}]},
  {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"Quoted"}]}]},
  {"type":"codeBlock","attrs":{"language":null},"content":[{"type":"text","text":"let x = 1;"}]},
  {"type":"horizontalRule"},
  {"type":"paragraph"}
]})json";

// What the visible RTF of `rich_document` says: plain paragraphs, marks and alignment.
const char* const rich_visible = R"({"content":[
  {"attrs":{"textAlign":"center"},"content":[{"marks":[{"type":"bold"}],"text":"The Storm","type":"text"}],"type":"paragraph"},
  {"attrs":{"textAlign":"justify"},"content":[
    {"text":"Rain ","type":"text"},
    {"marks":[{"type":"bold"},{"type":"italic"}],"text":"\u00c9mile","type":"text"},
    {"marks":[{"type":"underline"}],"text":"under","type":"text"},
    {"marks":[{"type":"strike"}],"text":"struck","type":"text"},
    {"text":"code","type":"text"},
    {"text":"styled","type":"text"},
    {"type":"hardBreak"},
    {"text":"\ud83c\udf27 \u201cq\u201d {braces} back\\slash\ttab","type":"text"}],"type":"paragraph"},
  {"attrs":{"textAlign":"left"},"content":[{"text":"\u2022\t","type":"text"},{"text":"Milk","type":"text"}],"type":"paragraph"},
  {"attrs":{"textAlign":"left"},"content":[{"text":"3.\t","type":"text"},{"text":"Three","type":"text"}],"type":"paragraph"},
  {"attrs":{"textAlign":"left"},"content":[{"text":"Quoted","type":"text"}],"type":"paragraph"},
  {"attrs":{"textAlign":"left"},"content":[{"text":"let x = 1;","type":"text"}],"type":"paragraph"},
  {"content":[{"text":"--------------------","type":"text"}],"type":"paragraph"},
  {"attrs":{"textAlign":"left"},"content":[],"type":"paragraph"}
],"type":"doc"})";

// Documents are compared as this text, so the expected literals in the tests list their members in
// sorted order.
std::string compact(const Json& value) {
    return support::to_compact(value);
}

// A failed read becomes ordinary text holding the reason, so it shows up as a mismatch in
// EXPECT_EQ and the missing document is never dereferenced.
std::string read_compact(std::string_view file) {
    auto doc = read_chapter_rtf(file);
    return doc ? compact(*doc) : "error: " + doc.error();
}

// The visible RTF, with a private group holding `data` put in before its last "}".
std::string with_private_data(std::string_view visible, std::string_view data) {
    // `visible` must end with the "}" that closes the document, because its last character is cut
    // off whatever it is.
    std::string file(visible.substr(0, visible.size() - 1));
    // The first brace closes the private group and the second puts back the document's own. For
    // "{\rtf1 visible}" the file is "{\rtf1 visible", the marker, the base64, then "}}".
    return file + std::string(private_group_marker) + support::base64_encode(data) + "}}";
}

// Gives the 64 hex digits the reader compares with the "checksum" member of the private data.
std::string checksum_of(std::string_view text) {
    support::Sha256 digest;
    digest.update(text);
    return digest.finish_hex();
}

TEST(RtfRoundTrip, PrivateGroupGivesBackTheDocumentWithSortedKeys) {
    Json doc = json(rich_document);
    std::string file = write_chapter_rtf(doc);
    // `rich_document` puts "type" first, so it has to go through canonical() to match the sorted
    // keys that come back. The second check then writes from those sorted keys and must still get
    // the same bytes, so the order of keys in the input cannot affect the file.
    EXPECT_EQ(read_compact(file), compact(support::canonical(doc)));
    // Writing what was read gives the same file.
    EXPECT_EQ(write_chapter_rtf(*read_chapter_rtf(file)), file);
}

TEST(RtfRoundTrip, FileWrittenWithoutTheGeneratorGroupStillLoadsThroughItsPrivateGroup) {
    // Written before the header named its generator; its checksum covers that older header.
    // Only the private group gives back the 12pt size, and a save writes today's header.
    const std::string older =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil Georgia;}}{\\colortbl;}\n"
        "\\pard\\plain\\f0\\fs24\\ql {a  b\\tab c}\\par\n"
        "{\\*\\quenfalldata "
        "eyJjaGVja3N1bSI6IjM3ZDQ5Mjk3NWFlZWYwYjdiMDVhY2QwYmNkYjcwYmY0Mzg4MmZmMzZjMWQ2Mzk0Y2EwNTA4NDk3"
        "ODI4NDlmNjMiLCJjb250ZW50Ijp7ImNvbnRlbnQiOlt7ImF0dHJzIjp7ImZvbnRTaXplIjoiMTJwdCJ9LCJjb250ZW50"
        "IjpbeyJ0ZXh0IjoiYSAgYlx0YyIsInR5cGUiOiJ0ZXh0In1dLCJ0eXBlIjoicGFyYWdyYXBoIn1dLCJ0eXBlIjoiZG9j"
        "In0sInZlcnNpb24iOjF9}}";
    // In RTF the space after \tab ends the control word and is not text, so "a  b\tab c" stands
    // for "a  b", a tab and "c", with both inner spaces kept.
    const std::string document =
        R"({"content":[{"attrs":{"fontSize":"12pt"},"content":[{"text":"a  b\tc","type":"text"}],)"
        R"("type":"paragraph"}],"type":"doc"})";
    EXPECT_EQ(read_compact(older), document);
    std::string saved = write_chapter_rtf(*read_chapter_rtf(older));
    // Only the start is compared, because the private group comes next and its checksum changes
    // with the header.
    EXPECT_TRUE(saved.starts_with(
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil Georgia;}}{\\colortbl;}"
        "{\\*\\generator Quenfall;}\n\\pard\\plain\\f0\\fs24\\ql {a  b\\tab c}\\par\n"))
        << saved;
    // The font size comes back again, so the saved file's checksum matches its new header. The
    // visible route would have lost the size.
    EXPECT_EQ(read_compact(saved), document);
}

TEST(RtfRoundTrip, DamagedOrMissingGroupFallsBackToTheVisibleRtf) {
    std::string file = write_chapter_rtf(json(rich_document));
    std::size_t marker = file.find(private_group_marker);
    // Offset of the first base64 symbol, which the damage below is measured from.
    std::size_t payload = marker + private_group_marker.size();
    // This differs from the private document in ways that show which route was taken: the heading
    // is a bold paragraph, and the ordered list is a paragraph starting with "3." and a tab.
    const std::string expected = compact(json(rich_visible));

    // Cutting at the marker also removes the document's last brace, so one is put back.
    std::string dropped = file.substr(0, marker) + "}";
    EXPECT_EQ(read_compact(dropped), expected);

    // A line feed inside the base64 is enough to refuse the group. The visible route must then
    // skip the group as a whole, since none of its symbols may turn up as text.
    std::string rewrapped = file;
    rewrapped.insert(payload + 40, "\n");
    EXPECT_EQ(read_compact(rewrapped), expected);

    std::string corrupted = file;
    // Picks a letter that is sure to differ from the old one yet is still valid base64, so the
    // decoder's alphabet check alone cannot catch it. Symbol 10 holds bits of bytes 7 and 8 of the
    // JSON.
    corrupted[payload + 10] = corrupted[payload + 10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(read_compact(corrupted), expected);

    // Another program added a line feed after the last brace: the text after the
    // group no longer matches the checksum.
    EXPECT_EQ(read_compact(file + "\n"), expected);

    std::string edited = file;
    // The run is found by the braces the writer puts around it. The private group still says "Rain
    // ", but the checksum no longer fits the visible text, so the edit must win.
    edited.replace(edited.find("{Rain }"), 7, "{Rein }");
    auto doc = read_chapter_rtf(edited);
    ASSERT_TRUE(doc);
    // Block 1 is the paragraph after the heading, and item 0 is its first run.
    EXPECT_EQ((*doc)["content"][1]["content"][0]["text"], "Rein ");
}

TEST(RtfRoundTrip, VisibleTextKeepsEveryCharacter) {
    // Characters from every plane survive the visible route exactly, tabs and line
    // feeds turning into a tab and a hard break.
    Json doc = json(R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text",
        "text":"\u00e9\u00ff\u0100\u20ac\u2026\uffff\ud800\udc00\udbff\udfff~\u007f a\tb"}]}]})");
    std::string file = write_chapter_rtf(doc);
    // The private group is cut off and the visible parser called directly, so a character lost
    // there cannot be hidden by the private copy. The surrogate pairs in the text are U+10000 and
    // U+10FFFF, the first and last code points above 16 bits.
    auto visible = parse_visible_rtf(file.substr(0, file.find(private_group_marker)) + "}");
    ASSERT_TRUE(visible);
    // The input paragraph has no attributes, but the writer states left alignment in the RTF, so
    // "textAlign" appears on the way back.
    EXPECT_EQ(compact(*visible),
              compact(json(R"({"content":[{"attrs":{"textAlign":"left"},"content":[{"text":
        "\u00e9\u00ff\u0100\u20ac\u2026\uffff\ud800\udc00\udbff\udfff~\u007f a\tb","type":"text"}],
        "type":"paragraph"}],"type":"doc"})")));
}

TEST(RtfRoundTrip, PrivateDataIsCheckedBeforeItIsTrusted) {
    const std::string visible = "{\\rtf1 visible}";
    // The sum is taken over the text with its closing brace, although the group will sit before
    // that brace. It therefore covers what comes before the group joined to what comes after it.
    const std::string sum = checksum_of(visible);
    const std::string doc = R"({"type":"doc","content":[{"type":"paragraph"}]})";
    const std::string from_visible = R"({"content":[{"content":[{"text":"visible","type":"text"}],)"
                                     R"("type":"paragraph"}],"type":"doc"})";
    // The paragraph has no text here, so this result cannot be mistaken for the one read from the
    // visible RTF.
    const std::string from_private = R"({"content":[{"type":"paragraph"}],"type":"doc"})";
    std::string upper = sum;
    // The cast is needed because toupper is undefined for negative char values. The result is the
    // same digest in capitals, which the first case expects to be refused: the checksum is matched
    // as lower-case text.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each pair is the private JSON and the document the reader must return. The version must be
    // written as the integer 1, so 1.0 and 1e0 are refused though equal in value. The content must
    // be an object whose type is exactly "doc", but it may lack a "content" member of its own.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"checksum":")" + upper + R"(","content":)" + doc + R"(,"version":1})", from_visible},
        // Any key order, white space and extra members are fine.
        {R"( { "version" : 1, "content" : )" + doc + R"(, "checksum" : ")" + sum +
             R"(", "x": 0 } )",
         from_private},
        {R"({"checksum":")" + sum + R"(","content":)" + doc + R"(,"version":1.0})", from_visible},
        {R"({"checksum":")" + sum + R"(","content":)" + doc + R"(,"version":1e0})", from_visible},
        {R"({"checksum":")" + sum + R"(","content":)" + doc + R"(,"version":"1"})", from_visible},
        {R"({"checksum":")" + sum + R"(","content":)" + doc + R"(,"version":2})", from_visible},
        {R"({"checksum":")" + sum + R"(","content":)" + doc + R"(})", from_visible},
        {R"({"checksum":")" + checksum_of("{\\rtf1 other}") + R"(","content":)" + doc +
             R"(,"version":1})",
         from_visible},
        {R"({"checksum":")" + sum.substr(0, 63) + R"(","content":)" + doc + R"(,"version":1})",
         from_visible},
        {R"({"content":)" + doc + R"(,"version":1})", from_visible},
        {R"({"checksum":")" + sum + R"(","content":{"type":"Doc"},"version":1})", from_visible},
        {R"({"checksum":")" + sum + R"(","content":[],"version":1})", from_visible},
        {R"({"checksum":")" + sum + R"(","version":1})", from_visible},
        {R"({"checksum":")" + sum + R"(","content":{"type":"doc"},"version":1})",
         R"({"type":"doc"})"},
        {R"([1])", from_visible},
        {R"({"checksum":)", from_visible},
        {"", from_visible},
    };
    for (const auto& [data, expected] : cases) {
        EXPECT_EQ(read_compact(with_private_data(visible, data)), expected) << data;
    }
}

TEST(RtfRoundTrip, PrivateGroupNeedsCanonicalBase64) {
    const std::string visible = "{\\rtf1 visible}";
    std::string data =
        R"({"checksum":")" + checksum_of(visible) + R"(","content":{"type":"doc"},"version":1})";
    // Two bytes after the last full group leave two spare bits in the last symbol.
    while (data.size() % 3 != 2) data += ' ';
    std::string base64 = support::base64_encode(data);
    // The spare-bits case below needs exactly one "=", so the test stops here if the padding
    // differs.
    ASSERT_TRUE(base64.ends_with("=") && !base64.ends_with("=="));
    std::string good = visible.substr(0, visible.size() - 1) + std::string(private_group_marker);
    // The unaltered group must be accepted first, so that the refusals below can only come from
    // the change made to the base64.
    EXPECT_EQ(read_compact(good + base64 + "}}"), R"({"type":"doc"})");

    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string spare_bits = base64;
    char& last = spare_bits[spare_bits.size() - 2];
    // A symbol's place in the alphabet is its value, and the encoder leaves the two spare low bits
    // zero. Setting one changes the spelling but not the decoded bytes: a final "}" (0x7D) ends in
    // "0", value 52, which becomes "1", value 53.
    last = alphabet[alphabet.find(last) | 1];
    std::string no_padding = base64.substr(0, base64.size() - 1);
    std::string spaced = base64.substr(0, 8) + " " + base64.substr(8);
    for (const std::string& bad : {spare_bits, no_padding, spaced}) {
        // Asks for the private data directly, since read_chapter_rtf would fall back to the
        // visible text and hide the reason.
        auto doc = read_private_data(good + bad + "}}");
        EXPECT_FALSE(doc) << bad;
    }
    EXPECT_FALSE(read_private_data(good + base64));  // no closing brace
}

TEST(RtfRoundTrip, IntactPrivateGroupMeansTheVisibleRtfIsNotRead) {
    // The outer group is never closed and \' is followed by letters that are not hex digits, so
    // this text is not well-formed RTF.
    const std::string visible = "{\\rtf1 {\\pict 0000}\\'zz";
    std::string data =
        R"({"checksum":")" + checksum_of(visible) + R"(","content":{"type":"doc"},"version":1})";
    // The single brace closes the private group and nothing follows it, so the checksum covers
    // `visible` alone.
    std::string file =
        visible + std::string(private_group_marker) + support::base64_encode(data) + "}";
    EXPECT_EQ(read_compact(file), R"({"type":"doc"})");
}

}  // namespace
}  // namespace quenfall::manuscript_rtf
