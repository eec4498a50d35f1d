#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "manuscript_rtf/reader.hpp"
#include "support/json.hpp"
#include "support/latin1.hpp"
#include "test_support.hpp"

namespace quenfall::manuscript_rtf {
namespace {

using support::Json;

constexpr const char* refused =
    "This RTF contains unsupported embedded or page content. Your draft is retained; edit that "
    "content externally.";

// The compact text of what the visible reader makes of `rtf`, or "error: " and the message.
std::string visible(std::string_view rtf) {
    auto doc = parse_visible_rtf(rtf);
    if (!doc) return "error: " + doc.error();
    return support::to_compact(*doc);
}

// A doc of one paragraph without alignment holding these inline nodes.
std::string one_paragraph(std::string_view inline_nodes) {
    return R"({"content":[{"content":[)" + std::string(inline_nodes) +
           R"(],"type":"paragraph"}],"type":"doc"})";
}

std::string text_node(std::string_view text) {
    return R"({"text":")" + std::string(text) + R"(","type":"text"})";
}

TEST(VisibleRtf, ReadsParagraphsAndText) {
    const std::pair<const char*, std::string> cases[] = {
        {"{\\rtf1 Hello}", one_paragraph(text_node("Hello"))},
        {"{\\rtf1}", R"({"content":[{"content":[],"type":"paragraph"}],"type":"doc"})"},
        {"{\\rtf1 a\\par}", one_paragraph(text_node("a"))},
        {"{\\rtf1 a\\par b}",
         R"({"content":[{"content":[{"text":"a","type":"text"}],"type":"paragraph"},)"
         R"({"content":[{"text":"b","type":"text"}],"type":"paragraph"}],"type":"doc"})"},
        {"{\\rtf1 \\par\\par}",
         R"({"content":[{"content":[],"type":"paragraph"},{"content":[],"type":"paragraph"}],"type":"doc"})"},
        {"{\\rtf1 a\r\nb\n}", one_paragraph(text_node("ab"))},
        {"{\\rtf1 a\\line b}",
         one_paragraph(text_node("a") + R"(,{"type":"hardBreak"},)" + text_node("b"))},
        {"{\\rtf1 a\\tab b\tc}", one_paragraph(text_node("a\\tb\\tc"))},
        {"{\\rtf1 \\{\\}\\\\}", one_paragraph(text_node("{}\\\\"))},
        {"{\\rtf1 a\\~b}", one_paragraph(text_node("a\u00a0b"))},
        // A soft hyphen is kept; other control symbols carry nothing.
        {"{\\rtf1 a\\-b\\:c}", one_paragraph(text_node("a\u00adbc"))},
        // \_ is a non-breaking hyphen; a backslash before a line break ends the paragraph.
        {"{\\rtf1 co\\_author}", one_paragraph(text_node("co\u2011author"))},
        {"{\\rtf1 First paragraph.\\\nSecond}",
         R"({"content":[{"content":[{"text":"First paragraph.","type":"text"}],"type":"paragraph"},)"
         R"({"content":[{"text":"Second","type":"text"}],"type":"paragraph"}],"type":"doc"})"},
        {"{\\rtf1 \\b a\\\r\nb}",
         R"({"content":[{"content":[{"marks":[{"type":"bold"}],"text":"a","type":"text"}],"type":"paragraph"},)"
         R"({"content":[{"marks":[{"type":"bold"}],"text":"b","type":"text"}],"type":"paragraph"}],"type":"doc"})"},
        {"{\\rtf1 {\\*\\x a\\\n\\_}b}", one_paragraph(text_node("b"))},
        {"{\\rtf1 \\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}",
         one_paragraph(text_node("\u2014\u2013\u2022\u2018\u2019\u201c\u201d"))},
        {"{\\rtf1 \\unknownword42 x\\Par y}", one_paragraph(text_node("xy"))},
        {"{\\rtf1 {\\*\\unknown skipped}{\\fonttbl{\\f0 Arial;}}{\\info{\\title T}}shown}",
         one_paragraph(text_node("shown"))},
        {"{\\rtf1 {\\colortbl;\\red1\\green2\\blue3;}{\\stylesheet{Normal;}}{\\listtable x}"
         "{\\listoverridetable y}{\\generator z}ok}",
         one_paragraph(text_node("ok"))},
        // Line ends and spaces may follow the outer group.
        {"{\\rtf1 a}\r\n \t", one_paragraph(text_node("a"))},
        // Spaces and marks that are text.
        {"{\\rtf1 \\enspace\\emspace\\qmspace\\zwj\\zwnj\\ltrmark\\rtlmark}",
         one_paragraph(text_node("\u2002\u2003\u2005\u200d\u200c\u200e\u200f"))},
    };
    for (const auto& [rtf, expected] : cases) EXPECT_EQ(visible(rtf), expected) << rtf;
}

TEST(VisibleRtf, ReadsStylesIntoMarks) {
    const std::pair<const char*, std::string> cases[] = {
        {"{\\rtf1 {\\b bold} plain}",
         one_paragraph(R"({"marks":[{"type":"bold"}],"text":"bold","type":"text"},)" +
                       text_node(" plain"))},
        {"{\\rtf1 \\strike\\ul\\i\\b all}",
         one_paragraph(R"({"marks":[{"type":"bold"},{"type":"italic"},{"type":"underline"},)"
                       R"({"type":"strike"}],"text":"all","type":"text"})")},
        {"{\\rtf1 \\b a\\b0 b\\b2 c}",
         one_paragraph(R"({"marks":[{"type":"bold"}],"text":"a","type":"text"},)" + text_node("b") +
                       R"(,{"marks":[{"type":"bold"}],"text":"c","type":"text"})")},
        {"{\\rtf1 \\ul a\\ulnone b}",
         one_paragraph(R"({"marks":[{"type":"underline"}],"text":"a","type":"text"},)" +
                       text_node("b"))},
        {"{\\rtf1 \\b\\i\\ul\\strike a\\plain b}",
         one_paragraph(R"({"marks":[{"type":"bold"},{"type":"italic"},{"type":"underline"},)"
                       R"({"type":"strike"}],"text":"a","type":"text"},)" +
                       text_node("b"))},
        // Equal styles on both sides of a group stay separate text nodes.
        {"{\\rtf1 a{b}c}",
         one_paragraph(text_node("a") + "," + text_node("b") + "," + text_node("c"))},
        {"{\\rtf1 {\\b}x}", one_paragraph(text_node("x"))},
    };
    for (const auto& [rtf, expected] : cases) EXPECT_EQ(visible(rtf), expected) << rtf;
}

TEST(VisibleRtf, KeepsAlignmentUntilParagraphDefaults) {
    EXPECT_EQ(
        visible("{\\rtf1 \\qc a\\par b\\par\\pard c\\qr\\par\\qj\\ql d\\par}"),
        R"({"content":[{"attrs":{"textAlign":"center"},"content":[{"text":"a","type":"text"}],)"
        R"("type":"paragraph"},{"attrs":{"textAlign":"center"},"content":[{"text":"b",)"
        R"("type":"text"}],"type":"paragraph"},{"attrs":{"textAlign":"right"},"content":)"
        R"([{"text":"c","type":"text"}],"type":"paragraph"},{"attrs":{"textAlign":"left"},)"
        R"("content":[{"text":"d","type":"text"}],"type":"paragraph"}],"type":"doc"})");
    // The alignment belongs to the group: it is restored when the group closes.
    EXPECT_EQ(visible("{\\rtf1 {\\qr a}b}"), one_paragraph(text_node("a") + "," + text_node("b")));
}

TEST(VisibleRtf, DecodesEscapesAndFallbacks) {
    const std::pair<const char*, std::string> cases[] = {
        {"{\\rtf1 caf\\'e9 \\'93x\\'94}", one_paragraph(text_node("café “x”"))},
        {"{\\rtf1 \\u8220?x}", one_paragraph(text_node("“x"))},
        {"{\\rtf1 \\uc0\\u8220 x}", one_paragraph(text_node("“x"))},
        {"{\\rtf1 \\uc2 \\u8220 abc}", one_paragraph(text_node("“c"))},
        {"{\\rtf1 \\uc0 \\u55356\\uc1 \\u57127\\'3f!}", one_paragraph(text_node("\U0001F327!"))},
        {"{\\rtf1 \\u-10179?\\u-8704?}", one_paragraph(text_node("\U0001F600"))},
        {"{\\rtf1 \\u55357?x}", one_paragraph(text_node("\uFFFDx"))},
        {"{\\rtf1 \\u233\\'e9}", one_paragraph(text_node("é"))},
        // A named character neither waits for nor uses up the fallback.
        {"{\\rtf1 \\u233\\tab ?x}", one_paragraph(text_node("é\\tx"))},
        // \uc belongs to the group.
        {"{\\rtf1 {\\uc0 }\\u233?}", one_paragraph(text_node("é"))},
        {"{\\rtf1 \\uc\\u233?}", one_paragraph(text_node("é"))},
        {"{\\rtf1 \\uc-5\\u233?}", one_paragraph(text_node("é?"))},
        // A bare "-" is no parameter; \\u takes a UTF-16 unit written either way.
        {"{\\rtf1 \\u-?x}", one_paragraph(text_node("?x"))},
        {"{\\rtf1 \\u65535?\\u-32768?x}", one_paragraph(text_node("\uffff\u8000x"))},
        {"{\\rtf1 \\b2147483647 x\\b-2147483648 y}",
         one_paragraph(R"({"marks":[{"type":"bold"}],"text":"x","type":"text"},)"
                       R"({"marks":[{"type":"bold"}],"text":"y","type":"text"})")},
        // In an ignored destination the escape is checked but nothing is kept.
        {"{\\rtf1 {\\*\\x \\'e9\\u233?\\~}y}", one_paragraph(text_node("y"))},
    };
    for (const auto& [rtf, expected] : cases) EXPECT_EQ(visible(rtf), expected) << rtf;
}

TEST(VisibleRtf, MapsHexEscapesThroughWindows1252) {
    const std::pair<const char*, const char*> cases[] = {
        {"80", "\u20ac"}, {"85", "\u2026"}, {"91", "\u2018"}, {"92", "\u2019"}, {"93", "\u201c"},
        {"94", "\u201d"}, {"96", "\u2013"}, {"97", "\u2014"}, {"99", "\u2122"}, {"9f", "\u0178"},
        {"8C", "\u0152"}, {"81", "\u0081"}, {"9D", "\u009d"}, {"a0", "\u00a0"}, {"E9", "é"},
        {"ff", "ÿ"},      {"41", "A"},
    };
    for (const auto& [hex, character] : cases) {
        auto doc = parse_visible_rtf(std::string("{\\rtf1 \\'") + hex + "}");
        ASSERT_TRUE(doc) << hex;
        EXPECT_EQ((*doc)["content"][0]["content"][0]["text"], character) << hex;
    }
}

// The text of every text node, paragraphs separated by "|"; or "error: " and the message.
std::string visible_text(std::string_view rtf) {
    auto doc = parse_visible_rtf(rtf);
    if (!doc) return "error: " + doc.error();
    std::string text;
    for (const Json& paragraph : (*doc)["content"]) {
        if (&paragraph != &(*doc)["content"].front()) text += "|";
        for (const Json& node : paragraph["content"])
            if (node.contains("text")) text += node["text"].get<std::string>();
    }
    return text;
}

TEST(VisibleRtf, ReadsHexEscapesInTheCodePageInForce) {
    // Fonts 0 to 6: ANSI (1252), Eastern European (1250), none named, the default set,
    // the symbol set, Cyrillic (1251), Shift-JIS (932).
    const std::string fonts =
        "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fcharset238 Arial CE;}{\\f2 Plain;}"
        "{\\f3\\fcharset1 Default;}{\\f4\\fcharset2 Symbol;}{\\f5\\froman\\fcharset204 Times;}"
        "{\\f6\\fnil\\fcharset128 \\'82\\'6c\\'82\\'72 Mincho;}}";
    const std::pair<std::string, const char*> cases[] = {
        // No code page named: windows-1252, as always.
        {"{\\rtf1\\ansi \\'cf\\'f0\\'e8}", "\u00cf\u00f0\u00e8"},
        {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", "Привет"},
        {"{\\rtf1\\ansi\\ansicpg1250 \\'8a\\'e8\\'9e}", "Ščž"},
        {"{\\rtf1\\ansi\\ansicpg1252 \\'80\\'e9}", "€é"},
        {"{\\rtf1\\ansi\\ansicpg1253 \\'c1\\'e8\\'de\\'ed\\'e1}", "Αθήνα"},
        {"{\\rtf1\\ansi\\ansicpg1254 \\'d0\\'fe}", "Ğş"},
        {"{\\rtf1\\ansi\\ansicpg1255 \\'f9\\'ec\\'e5\\'ed}", "שלום"},
        {"{\\rtf1\\ansi\\ansicpg1256 \\'c7\\'e1}", "\u0627\u0644"},
        {"{\\rtf1\\ansi\\ansicpg1257 \\'c0\\'fe}", "Ąž"},
        {"{\\rtf1\\ansi\\ansicpg1258 \\'d5\\'f5}", "\u01a0\u01a1"},
        {"{\\rtf1\\ansi\\ansicpg874 \\'a1\\'d2}", "\u0e01\u0e32"},
        // Double-byte code pages: a lead byte and its trail byte make one character.
        {"{\\rtf1\\ansi\\ansicpg932 \\'93\\'fa\\'96\\'7b}", "日本"},
        {"{\\rtf1\\ansi\\ansicpg936 \\'c4\\'e3\\'ba\\'c3}", "你好"},
        {"{\\rtf1\\ansi\\ansicpg949 \\'c7\\'d1\\'b1\\'db}", "한글"},
        {"{\\rtf1\\ansi\\ansicpg950 \\'a4\\'a4\\'a4\\'e5}", "中文"},
        // A single-byte character of a double-byte code page; a trail byte written as a
        // plain character; line breaks between the two bytes.
        {"{\\rtf1\\ansi\\ansicpg932 \\'b1a}", "\uff71a"},
        {"{\\rtf1\\ansi\\ansicpg932 \\'83e\\'83X}", "テス"},
        {"{\\rtf1\\ansi\\ansicpg932 \\'82\r\n\\'a0}", "あ"},
        // A lead byte whose trail byte never comes stands for U+FFFD.
        {"{\\rtf1\\ansi\\ansicpg932 \\'82{\\'a0}}", "\ufffd\ufffd"},
        {"{\\rtf1\\ansi\\ansicpg932 a\\'82\\par b}", "a\ufffd|b"},
        {"{\\rtf1\\ansi\\ansicpg932 \\'82}", "\ufffd"},
        // A code page without a converter reads as windows-1252.
        {"{\\rtf1\\ansi\\ansicpg1361 \\'e9}", "é"},
        {"{\\rtf1\\ansi\\ansicpg0 \\'e9}", "é"},
        // A font's character set overrides the document's code page for its text.
        {"{\\rtf1\\ansi\\ansicpg1251" + fonts + "\\f0 \\'e8}", "è"},
        {"{\\rtf1\\ansi\\ansicpg1251" + fonts + "\\f1 \\'e8}", "č"},
        {"{\\rtf1\\ansi\\ansicpg1251" + fonts + "\\f2 \\'e8}", "и"},
        {"{\\rtf1\\ansi\\ansicpg1251" + fonts + "\\f3 \\'e8}", "и"},
        {"{\\rtf1\\ansi\\ansicpg1251" + fonts + "\\f4 \\'e8}", "и"},
        {"{\\rtf1\\ansi" + fonts + "\\f5 \\'cf\\'f0}", "Пр"},
        {"{\\rtf1\\ansi\\ansicpg1251" + fonts + "\\f6 \\'82\\'a0}", "あ"},
        {"{\\rtf1\\ansi\\ansicpg1251" + fonts + "\\f9 \\'e8}", "и"},
        // Text without a font change is in the default font; \plain goes back to it and
        // a group's font ends with the group.
        {"{\\rtf1\\ansi\\ansicpg1251\\deff1" + fonts + "\\'e8}", "č"},
        {"{\\rtf1\\ansi\\ansicpg1251\\deff1" + fonts + "\\f5\\'e8\\plain\\'e8}", "иč"},
        {"{\\rtf1\\ansi\\deff5" + fonts + "{\\f0\\'e8}\\'e8}", "èи"},
        // A font table written without a group per font.
        {"{\\rtf1\\ansi{\\fonttbl\\f0\\fcharset204 A;\\f1\\fcharset0 B;}\\f1\\'e8\\f0\\'e8}", "èи"},
        // The fallback bytes of a \u escape are counted as bytes and never decoded.
        {"{\\rtf1\\ansi\\ansicpg1251 \\u1055\\'cf\\'f0}", "Пр"},
        {"{\\rtf1\\ansi\\ansicpg932\\uc2 \\u12354\\'82\\'a0\\'82\\'a0}", "ああ"},
        {"{\\rtf1\\ansi\\ansicpg932\\uc2 \\u12486\\'83e\\'83\\'65}", "テテ"},
    };
    for (const auto& [rtf, text] : cases) EXPECT_EQ(visible_text(rtf), text) << rtf;
}

TEST(VisibleRtf, ReadsTheParagraphWordsOfWordProcessors) {
    const std::pair<const char*, const char*> cases[] = {
        // The last paragraph mark of a file ends the last paragraph and opens none.
        {"{\\rtf1 a\\par }", R"([{"content":[{"text":"a","type":"text"}],"type":"paragraph"}])"},
        {"{\\rtf1 a\\par\r\n\\pard\\plain\\ql }",
         R"([{"content":[{"text":"a","type":"text"}],"type":"paragraph"}])"},
        // Alignment is kept; indents, sizes and the default font are no part of the
        // paragraphs read.
        {"{\\rtf1\\deff0\\fs21 \\qc a\\par\\pard\\qj\\fi360\\li720 b\\par\\pard\\qr c\\par}",
         R"([{"attrs":{"textAlign":"center"},"content":[{"text":"a","type":"text"}],"type":"paragraph"},)"
         R"({"attrs":{"textAlign":"justify"},"content":[{"text":"b","type":"text"}],"type":"paragraph"},)"
         R"({"attrs":{"textAlign":"right"},"content":[{"text":"c","type":"text"}],"type":"paragraph"}])"},
    };
    for (const auto& [rtf, paragraphs] : cases) {
        auto doc = parse_visible_rtf(rtf);
        ASSERT_TRUE(doc) << rtf;
        EXPECT_EQ(support::to_compact((*doc)["content"]), paragraphs) << rtf;
    }
}

TEST(VisibleRtf, ReportsMalformedRtf) {
    const std::pair<std::string, const char*> cases[] = {
        {"{\\rtf1 a}}", "Unbalanced RTF groups"},
        {"}", "Unbalanced RTF groups"},
        {"{\\rtf1 a", "Incomplete RTF chapter"},
        {"{\\rtf1 {a}", "Incomplete RTF chapter"},
        {"{\\rtf1 a\\", "Incomplete RTF control"},
        {"{\\rtf1 \\'4", "Invalid RTF escape"},
        {"{\\rtf1 \\'", "Invalid RTF escape"},
        {"{\\rtf1 \\'\u00e9", "Invalid RTF escape"},
        // A bad escape is worded as the others, not as a number parser would word it.
        {"{\\rtf1 \\'zz}", "Invalid RTF escape"},
        {"{\\rtf1 \\'4}", "Invalid RTF escape"},
        {"{\\rtf1 \\'+f}", "Invalid RTF escape"},
        {"{\\rtf1 {\\*\\x \\'g0}}", "Invalid RTF escape"},
        // Damaged files: text after the document's closing brace, a parameter beyond 32
        // bits, a control word longer than 32 letters, a \\u escape beyond 16 bits.
        {"{\\rtf1 x}\\'q1", "Invalid RTF chapter"},
        {"{\\rtf1 a\\par}garbage after", "Invalid RTF chapter"},
        {"{\\rtf1 a\\par}\r\n{\\b b}", "Invalid RTF chapter"},
        {"{\\rtf1 a}\n}", "Unbalanced RTF groups"},
        {"{\\rtf1 \\fs99999999999 a}", "Invalid RTF chapter"},
        {"{\\rtf1 \\b2147483648 a}", "Invalid RTF chapter"},
        {"{\\rtf1 \\li-2147483649 a}", "Invalid RTF chapter"},
        {"{\\rtf1 {\\*\\x\\rsid99999999999999999999}a}", "Invalid RTF chapter"},
        {"{\\rtf1 \\" + std::string(36, 'q') + " a}", "Invalid RTF chapter"},
        {"{\\rtf1 {\\*\\" + std::string(33, 'q') + "}a}", "Invalid RTF chapter"},
        {"{\\rtf1 \\u65536?a}", "Invalid RTF escape"},
        {"{\\rtf1 \\u-32769?a}", "Invalid RTF escape"},
        {"{\\rtf1 {\\*\\x \\u2147483647?}a}", "Invalid RTF escape"},
    };
    for (const auto& [rtf, message] : cases)
        EXPECT_EQ(visible(rtf), std::string("error: ") + message) << rtf;
    // Some writers pad the file with NUL bytes after the document; 32 letters are a word.
    EXPECT_EQ(visible(std::string("{\\rtf1 a}\r\n\0\0", 13)), one_paragraph(text_node("a")));
    EXPECT_EQ(visible("{\\rtf1 \\" + std::string(32, 'q') + " a}"), one_paragraph(text_node("a")));
}

TEST(VisibleRtf, RefusesContentItCannotKeep) {
    for (const char* word :
         {"pict", "shp", "bin", "object", "trowd", "header", "footer", "footnote", "endnote",
          "annotation", "field", "headerl", "headerr", "headerf", "footerl", "footerr", "footerf",
          "xe", "tc"}) {
        EXPECT_EQ(visible(std::string("{\\rtf1 a{\\") + word + " x}b}"),
                  std::string("error: ") + refused)
            << word;
        // Refused inside ignored destinations too, and with a parameter.
        EXPECT_EQ(visible(std::string("{\\rtf1 {\\*\\shppict{\\") + word + "12 x}}}"),
                  std::string("error: ") + refused)
            << word;
    }
    EXPECT_EQ(visible("{\\rtf1 {\\field{\\*\\fldinst x}}}"), std::string("error: ") + refused);
    // Only the exact, case-sensitive names are refused.
    EXPECT_EQ(visible("{\\rtf1 {\\headery x}}"), one_paragraph(text_node("x")));
    EXPECT_EQ(visible("{\\rtf1 {\\HEADER x}}"), one_paragraph(text_node("x")));
    EXPECT_EQ(visible("{\\rtf1 {\\*\\ftnsep\\chftnsep}{\\fieldx y}}"),
              one_paragraph(text_node("y")));
}

TEST(VisibleRtf, RefusesRaisedHiddenTextAndPageSectionAndColumnBreaks) {
    // Superscript, subscript, hidden text and page, section and column breaks in the
    // text would be lost, shown or run together on the next save.
    for (const char* words : {"\\super", "\\sub", "\\up", "\\up6", "\\dn", "\\dn4", "\\page",
                              "\\pagebb", "\\v", "\\v1", "\\sect", "\\column", "\\cols2"}) {
        EXPECT_EQ(visible(std::string("{\\rtf1 x{") + words + " 2}}"),
                  std::string("error: ") + refused)
            << words;
        // A style sheet may define them without any text using them.
        EXPECT_EQ(visible(std::string("{\\rtf1 {\\stylesheet{\\cs1") + words + " Raised;}}x}"),
                  one_paragraph(text_node("x")))
            << words;
    }
    // Words that put text back on the line are harmless.
    for (const char* words :
         {"\\nosupersub", "\\up0", "\\dn0", "\\super0", "\\sub0", "\\v0", "\\sectd", "\\cols1", "\\cols"})
        EXPECT_EQ(visible(std::string("{\\rtf1 x") + words + " 2}"), one_paragraph(text_node("x2")))
            << words;
}

constexpr const char* tracked_deletions =
    "This RTF contains tracked deletions; accept or reject the tracked changes in the program "
    "that made them.";

// Words another program deleted with its changes tracked would come back as text, and the
// next save would keep them for good; the file is refused instead. What was inserted or
// reformatted with changes tracked is text as it now reads.
TEST(VisibleRtf, RefusesTrackedDeletions) {
    for (const char* rtf : {
             "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}{\\*\\revtbl {Unknown;}{Ann;}}"
             "\\pard Kept {\\deleted\\revauthdel1\\revdttmdel1234567 gone words} end and "
             "{\\revised\\revauth1 new words} here.\\par}",
             // A whole paragraph, its mark included; a paragraph mark alone.
             "{\\rtf1 \\pard Kept\\par{\\deleted\\revauthdel1 A whole paragraph.\\par}"
             "\\pard End\\par}",
             "{\\rtf1 \\pard One{\\deleted\\par}\\pard two\\par}",
             "{\\rtf1 a\\deleted b}",
             "{\\rtf1 {\\deleted1 {\\b bold and gone}}}",
             // Moved away: gone from here, and written again where it went.
             "{\\rtf1 {\\mvf\\deleted0\\revauthdel1 moved} here {\\mvt\\revised moved}}",
         })
        EXPECT_EQ(visible(rtf), std::string("error: ") + tracked_deletions) << rtf;
    const std::pair<const char*, const char*> kept[] = {
        {"{\\rtf1 {\\*\\revtbl {Unknown;}{Ann;}}Kept {\\revised\\revauth1\\revdttm1234 new "
         "words}{\\insrsid5 } here.}",
         "Kept new words here."},
        {"{\\rtf1 {\\mvt\\revised\\revauth1 moved} here}", "moved here"},
        // Switched off, or defined by a style no text uses.
        {"{\\rtf1 {\\deleted0 a}\\deleted0 b}", "ab"},
        {"{\\rtf1 {\\stylesheet{\\cs1\\deleted\\mvf Gone;}}a}", "a"},
        // The author table and the formatting a change replaced are never text, written
        // with or without "\*".
        {"{\\rtf1 {\\revtbl {Unknown;}{Ann;}}a}", "a"},
        {"{\\rtf1 {\\crauth1\\crdate99{\\*\\oldcprops\\deleted\\v\\b}\\i a}{\\oldcprops\\super "
         "old}b}",
         "ab"},
        {"{\\rtf1 \\pard\\prauth1\\prdate99{\\oldpprops\\pard\\qc}{\\*\\oldsprops\\sect}"
         "{\\oldtprops\\trgaph108}a\\par}",
         "a"},
        // Numbering changes and the document's settings for showing changes.
        {"{\\rtf1 \\revisions\\revprop3\\revbar2 \\pard\\pnrnot1\\pnrauth1\\pnrdate5\\pnrstart0"
         "\\pnrstop1\\pnrxst0\\pnrrgb1 a\\par}",
         "a"},
    };
    for (const auto& [rtf, text] : kept) EXPECT_EQ(visible_text(rtf), text) << rtf;
}

// LibreOffice's file of a document with a word and a whole paragraph deleted and words
// inserted, changes tracked; then the same after Accept All there, which opens.
TEST(ChapterRtf, RefusesAWordProcessorsTrackedDeletionsUntilTheyAreAccepted) {
    const auto folder = std::filesystem::path(QUENFALL_FIXTURES) / "tracked-changes";
    auto tracked = read_chapter_rtf(test::read_file(folder / "tracked.rtf"));
    ASSERT_FALSE(tracked);
    EXPECT_EQ(tracked.error(), tracked_deletions);
    EXPECT_EQ(visible_text(test::read_file(folder / "accepted.rtf")),
              "Kept end and new words here.||Last paragraph.");
}

// Characters below the space other than the tab are no text the editor shows or a save
// writes, however the file spells them: raw, as an escaped byte or as a \u escape.
TEST(VisibleRtf, RefusesControlCharactersInTheText) {
    using namespace std::string_literals;
    for (std::string rtf : {
             "{\\rtf1 a\0b}"s,
             "{\\rtf1 a\x01 b}"s,
             "{\\rtf1 {\\b a\x08}}"s,
             "{\\rtf1 a\x0b\x0c}"s,
             "{\\rtf1 a\x1b}"s,
             "{\\rtf1 a\x1f\\par}"s,
             "{\\rtf1 \\'00}"s,
             "{\\rtf1 a\\'0a b}"s,
             "{\\rtf1 \\'0d}"s,
             "{\\rtf1 \\ansicpg932 \\'1f}"s,
             "{\\rtf1 \\u0?}"s,
             "{\\rtf1 \\uc0\\u31 }"s,
         }) {
        EXPECT_EQ(visible(rtf), "error: "s + refused) << support::to_compact(rtf);
        // The same through the chapter reader, as the loader hands it a file that is not UTF-8.
        auto read = read_chapter_rtf(support::decode_latin1(rtf));
        ASSERT_FALSE(read) << support::to_compact(rtf);
        EXPECT_EQ(read.error(), refused);
    }
    // Tabs are text and line ends are not; where no text is kept (an ignored destination,
    // the font table, a \u escape's fallback) a control character is no matter.
    const std::pair<std::string, const char*> kept[] = {
        {"{\\rtf1 a\tb\\'09c\\u9?d}", "a\tb\tc\td"},
        {"{\\rtf1 a\r\nb\rc\n}", "abc"},
        {"{\\rtf1 {\\*\\x \0\x01}{\\fonttbl{\\f0 A\x1f;}}{\\info{\\title \\'00}}a}"s, "a"},
        {"{\\rtf1 \\u233\0x}"s, "\u00e9x"},
    };
    for (const auto& [rtf, text] : kept)
        EXPECT_EQ(visible_text(rtf), text) << support::to_compact(rtf);
}

// A list's label ("1.", a bullet, then a tab) is drawn by the list; the paragraph's text
// starts after it.
TEST(VisibleRtf, ReadsListLabelsAsNoText) {
    const std::pair<const char*, std::string> cases[] = {
        {"{\\rtf1 {\\listtext\\pard\\plain 1.\\tab}\\ilvl0\\ls1 The Harbour\\par}",
         one_paragraph(text_node("The Harbour"))},
        {"{\\rtf1 {\\listtext\\pard\\plain  \\u61589\\'3f\\tab}\\ls1 {\\loch First}\\par}",
         one_paragraph(text_node("First"))},
        {"{\\rtf1 {\\pntext\\f1\\'b7\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}Item\\par}",
         one_paragraph(text_node("Item"))},
        {"{\\rtf1 {\\pn\\pnlvlbody{\\pntxta .}}Item\\par}", one_paragraph(text_node("Item"))},
    };
    for (const auto& [rtf, expected] : cases) EXPECT_EQ(visible(rtf), expected) << rtf;
}

// The chapter has no direction: right-to-left paragraphs, sections and documents, and
// text in a right-to-left run, are refused. The last of \\rtlch and \\ltrch before the
// text decides, as word processors write both for every run.
TEST(VisibleRtf, RefusesRightToLeftText) {
    for (const char* rtf : {
             "{\\rtf1 \\pard\\rtlpar a\\par}",
             "{\\rtf1 \\rtldoc a}",
             "{\\rtf1 \\rtlsect a}",
             "{\\rtf1 \\ltrch\\rtlch \\u1513?}",
             "{\\rtf1 {\\rtlch \\'e0}}",
             "{\\rtf1 a{\\rtlch b\\ltrch c}}",
         })
        EXPECT_EQ(visible(rtf), std::string("error: ") + refused) << rtf;
    const std::pair<const char*, std::string> kept[] = {
        {"{\\rtf1 \\rtlch\\af0\\alang1037 \\ltrch\\lang1033 a}", one_paragraph(text_node("a"))},
        {"{\\rtf1 {\\rtlch}a}", one_paragraph(text_node("a"))},
        {"{\\rtf1 \\ltrpar\\ltrsect a}", one_paragraph(text_node("a"))},
        // A style sheet may define a right-to-left style that no text uses.
        {"{\\rtf1 {\\stylesheet{\\s1\\rtlpar\\rtlch RTL;}}a}", one_paragraph(text_node("a"))},
    };
    for (const auto& [rtf, expected] : kept) EXPECT_EQ(visible(rtf), expected) << rtf;
}

TEST(VisibleRtf, ReadsDeepNestingWithoutRecursion) {
    const std::size_t depth = 200'000;
    std::string rtf =
        "{\\rtf1 " + std::string(depth, '{') + "\\b deep" + std::string(depth, '}') + "}";
    EXPECT_EQ(visible(rtf),
              one_paragraph(R"({"marks":[{"type":"bold"}],"text":"deep","type":"text"})"));
    EXPECT_EQ(visible(std::string(depth, '{')), "error: Incomplete RTF chapter");
}

TEST(VisibleRtf, StepsEmitNodes) {
    ParseState state;
    flush_run(state);
    EXPECT_TRUE(state.paragraph.empty());
    state.run = u"a\xD800";
    state.group.italic = true;
    flush_run(state);
    EXPECT_TRUE(state.run.empty());
    state.group.alignment = Alignment::justify;
    close_paragraph(state);
    EXPECT_TRUE(state.paragraph.empty());
    EXPECT_EQ(support::to_compact(state.paragraphs),
              R"([{"attrs":{"textAlign":"justify"},"content":[{"marks":[{"type":"italic"}],)"
              "\"text\":\"a\uFFFD\",\"type\":\"text\"}],\"type\":\"paragraph\"}]");
}

TEST(ChapterRtf, RequiresTheRtfSignature) {
    for (std::string text :
         {std::string(""), std::string("{\\rtf"), std::string("\xEF\xBB\xBF{\\rtf1 a}"),
          std::string(" {\\rtf1 a}"), std::string("{\\RTF1 a}")}) {
        auto doc = read_chapter_rtf(text);
        ASSERT_FALSE(doc) << text;
        EXPECT_EQ(doc.error(), "Invalid RTF chapter");
    }
    auto doc = read_chapter_rtf("{\\rtf1 a}}");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), "Unbalanced RTF groups");
}

TEST(ChapterRtf, ReadsLatin1FilesThroughTheByteValues) {
    // A file that is not UTF-8 reaches the reader through decode_latin1.
    std::string bytes = "{\\rtf1 caf\xE9}";
    auto doc = read_chapter_rtf(support::decode_latin1(bytes));
    ASSERT_TRUE(doc);
    EXPECT_EQ(support::to_compact(*doc), one_paragraph(text_node("café")));
    auto utf8 = read_chapter_rtf("{\\rtf1 caf\u00e9}");
    ASSERT_TRUE(utf8);
    EXPECT_EQ(support::to_compact(*utf8), one_paragraph(text_node("café")));
}

TEST(Latin1, EachByteIsTheCharacterWithItsNumber) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string text = support::decode_latin1(all);
    std::string expected;
    for (char32_t c = 0; c < 256; ++c) {
        if (c < 0x80) {
            expected += static_cast<char>(c);
        } else {
            expected += static_cast<char>(0xC0 | (c >> 6));
            expected += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    EXPECT_EQ(text, expected);
    EXPECT_EQ(support::decode_latin1("\x85\xE9"), "\u0085\u00e9");
    EXPECT_EQ(support::decode_latin1(""), "");
}

}  // namespace
}  // namespace quenfall::manuscript_rtf
