/*
 * Appends an editor document to a string as RTF, one node at a time. append_block recurses through
 * lists, quotes and other containers, carrying the nesting depth and a list marker down until a
 * paragraph, heading or code block becomes a line. That line writes its paragraph controls first
 * and then hands its content to append_inline, which puts each text run and its marks in a group.
 * The font and colour lists are only looked up here, so they must be filled before writing starts.
 */
#include "manuscript_rtf/block_writer.hpp"

#include "manuscript_rtf/css.hpp"
#include "manuscript_rtf/document_access.hpp"
#include "manuscript_rtf/escape.hpp"
#include "manuscript_rtf/rounding.hpp"

namespace quenfall::manuscript_rtf {
namespace {

using support::Json;
using support::array_member;
using support::find_member;
using support::non_negative_integer;
using support::string_member;

void append_number(std::string& out, std::int64_t value) {
    out += std::to_string(value);
}

bool ends_with(const Json* value, std::string_view suffix) {
    return value && value->is_string() && value->get_ref<const std::string&>().ends_with(suffix);
}

std::optional<double> css_number(const Json* value) {
    if (!value) return std::nullopt;
    return parse_css_number(*value);
}

// A font size in half-points: pixels are three quarters of a point.
std::optional<std::int64_t> half_points(const Json* font_size) {
    auto number = css_number(font_size);
    if (!number) return std::nullopt;
    // "16px" gives 16 * 1.5 = 24 half-points, the same as "12pt" with 12 * 2.
    return round_to_integer(*number * (ends_with(font_size, "px") ? 1.5 : 2.0));
}

// A missing or unlisted family falls back to font 0.
std::size_t font_index(const Json& attrs, const FontList& fonts) {
    const std::string* family = string_member(attrs, "fontFamily");
    if (!family) return 0;
    return fonts.index_of(*family).value_or(0);
}

// No value means that no colour control is written, which differs from 0, the automatic colour.
std::optional<std::size_t> color_entry(const Json& attrs, std::string_view key,
                                       const ColorList& colors) {
    const Json* value = find_member(attrs, key);
    if (!value) return std::nullopt;
    auto color = parse_css_color(*value);
    if (!color) return std::nullopt;
    // Entry 0 is the automatic colour; a colour missing from the list falls back to it.
    auto index = colors.index_of(*color);
    // List positions shift by one to make room for entry 0, so the colour at index 2 is written as
    // 3.
    return index ? *index + 1 : 0;
}

const char* alignment_control(const Json& attrs) {
    const std::string* align = string_member(attrs, "textAlign");
    if (align && *align == "center") return "\\qc";
    if (align && *align == "right") return "\\qr";
    if (align && *align == "justify") return "\\qj";
    return "\\ql";
}

// A length attribute in twips: points by default, "em" as 18 pt, "px" as 3/4 pt.
std::optional<double> twips(const Json* value) {
    auto x = css_number(value);
    if (!x) return std::nullopt;
    // A twip is a twentieth of a point: "2em" gives 720, "10px" gives 150 and "12pt" gives 240.
    return *x * (ends_with(value, "em") ? 360 : ends_with(value, "px") ? 15 : 20);
}

// Sizes are in half-points: 32 pt for level 1 or no usable level, 25 pt for level 2, 21 pt for
// deeper ones.
int heading_size(const Json& attrs) {
    auto level = non_negative_integer(find_member(attrs, "level"));
    if (!level || *level == 1) return 64;
    return *level == 2 ? 50 : 42;
}

void append_body_line(std::string& out, const Json& node, std::size_t depth,
                      std::optional<std::string_view> marker, const FontList& fonts,
                      const ColorList& colors) {
    const Json& attrs = attrs_of(node);
    // \pard resets the paragraph formatting and \plain the character formatting, so nothing
    // carries over from the line before. The font and size must follow them, or they would be
    // reset too.
    out += "\\pard\\plain\\f";
    append_number(out, static_cast<std::int64_t>(font_index(attrs, fonts)));
    out += "\\fs";
    // The default of 36 half-points is 18 pt, the size that "em" lengths are based on.
    append_number(out, half_points(find_member(attrs, "fontSize")).value_or(36));
    out += alignment_control(attrs);
    if (auto spacing = css_number(find_member(attrs, "paragraphSpacing"))) {
        out += "\\sa";
        append_number(out, round_to_integer(*spacing * 20));
    }
    // A paragraph's own left indent adds to the indent of the lists and quotes around it.
    auto left = twips(find_member(attrs, "leftIndent"));
    if (depth > 0 || left) {
        out += "\\li";
        // Each nesting level adds 720 twips, half an inch. At depth 2 with a left indent of "1em"
        // this is 1440 + 360 = 1800.
        append_number(out, round_to_integer(static_cast<double>(depth) * 720 + left.value_or(0)));
    }
    if (auto indent = twips(find_member(attrs, "textIndent"))) {
        out += "\\fi";
        append_number(out, round_to_integer(*indent));
    }
    if (auto x = css_number(find_member(attrs, "lineHeight"))) {
        out += "\\sl";
        // With \slmult1 the value counts in 240ths of a single line, so a line height of 1.5
        // becomes \sl360.
        append_number(out, round_to_integer(*x * 240));
        out += "\\slmult1";
    }
    if (has_type(node, "heading")) {
        // Comes after the \fs above and so overrides it; a size set on a text run still wins
        // inside its group.
        out += "\\b\\fs";
        append_number(out, heading_size(attrs));
    }
    // This space ends the last control word and is not printed. Without it, text that starts with
    // a digit or letter would be read as part of the control.
    out += ' ';
    // The marker stands outside the groups of the text runs, so it takes the line's font and size
    // and none of their marks.
    if (marker) {
        append_escaped(out, *marker);
        out += "\\tab ";
    }
    append_inline(out, node, fonts, colors);
    out += "\\par\n";
}

void append_mark(std::string& out, const Json& mark, const FontList& fonts,
                 const ColorList& colors) {
    const std::string* type = string_member(mark, "type");
    if (!type) return;
    if (*type == "bold") {
        out += "\\b ";
    } else if (*type == "italic") {
        out += "\\i ";
    } else if (*type == "underline") {
        out += "\\ul ";
    } else if (*type == "strike") {
        out += "\\strike ";
    } else if (*type == "textStyle") {
        const Json& attrs = attrs_of(mark);
        // font_index answers 0 for a missing family, so without this test a style that sets only a
        // size or colour would switch the run to font 0.
        if (string_member(attrs, "fontFamily")) {
            out += "\\f";
            append_number(out, static_cast<std::int64_t>(font_index(attrs, fonts)));
            out += ' ';
        }
        if (auto size = half_points(find_member(attrs, "fontSize"))) {
            out += "\\fs";
            append_number(out, *size);
            out += ' ';
        }
        if (auto entry = color_entry(attrs, "color", colors)) {
            out += "\\cf" + std::to_string(*entry) + " ";
        }
        if (auto entry = color_entry(attrs, "backgroundColor", colors)) {
            out += "\\highlight" + std::to_string(*entry) + " ";
        }
    }
}

// Decimal text of start + offset without overflow, for lists numbered from huge starts.
std::string ordinal_text(std::uint64_t start, std::size_t offset) {
    // The wider type holds the sum even when 64 bits cannot: 18446744073709551615 + 1 gives
    // "18446744073709551616".
    unsigned __int128 value = static_cast<unsigned __int128>(start) + offset;
    std::string digits;
    // The body runs at least once, so a value of 0 still gives "0". Digits come out lowest first
    // and are therefore put in front.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

}  // namespace

void append_inline(std::string& out, const Json& node, const FontList& fonts,
                   const ColorList& colors) {
    if (has_type(node, "hardBreak")) {
        out += "\\line ";
        return;
    }
    if (has_type(node, "text")) {
        // The braces limit the marks to this run; at the closing one the line's own formatting
        // applies again.
        out += '{';
        for (const Json& mark : array_member(node, "marks")) append_mark(out, mark, fonts, colors);
        if (const std::string* text = string_member(node, "text")) append_escaped(out, *text);
        out += '}';
        return;
    }
    // Any other node writes nothing of its own, only what its children give.
    for (const Json& child : children_of(node)) append_inline(out, child, fonts, colors);
}

void append_block(std::string& out, const Json& node, std::size_t depth,
                  std::optional<std::string_view> marker, const FontList& fonts,
                  const ColorList& colors) {
    const std::string* type = string_member(node, "type");
    // A node without a type gets an empty kind and is treated as a plain container in the last
    // branch.
    std::string_view kind = type ? std::string_view(*type) : std::string_view();
    auto children = children_of(node);
    if (kind == "paragraph" || kind == "heading" || kind == "codeBlock") {
        append_body_line(out, node, depth, marker, fonts, colors);
    } else if (kind == "bulletList") {
        for (const Json& item : children)
            append_block(out, item, depth + 1, "\u2022", fonts, colors);
    } else if (kind == "orderedList") {
        auto start = non_negative_integer(find_member(attrs_of(node), "start")).value_or(1);
        for (std::size_t i = 0; i < children.size(); ++i) {
            // `marker` is a view, so this string must live until the recursive call returns. A
            // list starting at 3 numbers its items "3.", "4." and so on.
            std::string number = ordinal_text(start, i) + ".";
            append_block(out, children[i], depth + 1, number, fonts, colors);
        }
    } else if (kind == "listItem") {
        // Only the first child shows the marker. Later paragraphs of the item keep the same indent
        // without one, and a nested list makes its own markers one level deeper.
        for (std::size_t i = 0; i < children.size(); ++i)
            append_block(out, children[i], depth,
                         i == 0 ? marker : std::optional<std::string_view>(), fonts, colors);
    } else if (kind == "blockquote") {
        for (const Json& child : children)
            append_block(out, child, depth + 1, std::nullopt, fonts, colors);
    } else if (kind == "horizontalRule") {
        out += "\\pard --------------------\\par\n";
    } else {
        // Unknown containers add no indent, and a marker passed to one is dropped.
        for (const Json& child : children)
            append_block(out, child, depth, std::nullopt, fonts, colors);
    }
}

}  // namespace quenfall::manuscript_rtf
