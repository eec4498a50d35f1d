#include "manuscript_rtf/visible_rtf.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "manuscript_rtf/code_pages.hpp"
#include "support/unicode.hpp"

namespace quenfall::manuscript_rtf {
namespace {

using support::Json;

constexpr std::string_view refused_content_message =
    "This RTF contains unsupported embedded or page content. Your draft is retained; edit that "
    "content externally.";
constexpr std::string_view damaged_message = "Invalid RTF chapter";
constexpr std::string_view tracked_deletion_message =
    "This RTF contains tracked deletions; accept or reject the tracked changes in the program "
    "that made them.";

// Control words have at most 32 letters; a longer one is damage, not a word.
constexpr std::size_t longest_word = 32;

enum class Word {
    refused,
    refused_in_text,
    tracked_deletion,
    columns,
    destination,
    font_table,
    font,
    font_charset,
    default_font,
    code_page,
    bold,
    italic,
    underline,
    strike,
    underline_none,
    plain,
    unicode,
    unicode_skip,
    align_left,
    align_center,
    align_right,
    align_justify,
    paragraph_defaults,
    paragraph_end,
    line,
    tab,
    em_dash,
    en_dash,
    bullet,
    left_quote,
    right_quote,
    left_double_quote,
    right_double_quote,
    en_space,
    em_space,
    quarter_em_space,
    zero_width_joiner,
    zero_width_non_joiner,
    left_to_right_mark,
    right_to_left_mark,
    right_to_left_chars,
    left_to_right_chars,
};

std::optional<Word> lookup_word(std::string_view name) {
    static const std::unordered_map<std::string_view, Word> words = {
        // Content the editor cannot keep: refused wherever it stands.
        {"pict", Word::refused},
        {"shp", Word::refused},
        {"bin", Word::refused},
        {"object", Word::refused},
        {"trowd", Word::refused},
        {"header", Word::refused},
        {"footer", Word::refused},
        {"footnote", Word::refused},
        {"endnote", Word::refused},
        {"annotation", Word::refused},
        {"field", Word::refused},
        // Headers and footers of left, right and first pages, and index and contents
        // entries, whose text would otherwise run into the chapter.
        {"headerl", Word::refused},
        {"headerr", Word::refused},
        {"headerf", Word::refused},
        {"footerl", Word::refused},
        {"footerr", Word::refused},
        {"footerf", Word::refused},
        {"xe", Word::refused},
        {"tc", Word::refused},
        // Raised or lowered text and page breaks, which a save would lose; a style sheet
        // may still define them, and a parameter of 0 turns them off.
        {"super", Word::refused_in_text},
        {"sub", Word::refused_in_text},
        {"up", Word::refused_in_text},
        {"dn", Word::refused_in_text},
        {"page", Word::refused_in_text},
        {"pagebb", Word::refused_in_text},
        // Hidden text would be saved as visible text, and section and column breaks
        // would vanish or run two paragraphs together.
        {"v", Word::refused_in_text},
        {"sect", Word::refused_in_text},
        {"column", Word::refused_in_text},
        {"cols", Word::columns},
        // Words another program keeps as tracked deletions (moved-away text included):
        // read as text they would come back, and the next save would make that final.
        // Tracked insertions and formatting changes are text as it now reads.
        {"deleted", Word::tracked_deletion},
        {"mvf", Word::tracked_deletion},
        // Right-to-left paragraphs, sections and documents: the chapter has no direction
        // to keep them in. Right-to-left runs (\rtlch) are refused when they hold text.
        {"rtlpar", Word::refused_in_text},
        {"rtlsect", Word::refused_in_text},
        {"rtldoc", Word::refused_in_text},
        {"rtlrow", Word::refused_in_text},
        {"rtlch", Word::right_to_left_chars},
        {"ltrch", Word::left_to_right_chars},
        // Destinations whose text is never chapter text.
        {"fonttbl", Word::font_table},
        {"colortbl", Word::destination},
        {"stylesheet", Word::destination},
        {"info", Word::destination},
        {"listtable", Word::destination},
        {"listoverridetable", Word::destination},
        {"generator", Word::destination},
        // The authors of tracked changes, and the formatting a tracked change replaced.
        {"revtbl", Word::destination},
        {"oldcprops", Word::destination},
        {"oldpprops", Word::destination},
        {"oldsprops", Word::destination},
        {"oldtprops", Word::destination},
        // The label a list shows before its paragraph ("1.", a bullet and a tab): the
        // list draws it, so it is never the paragraph's text.
        {"listtext", Word::destination},
        {"pntext", Word::destination},
        {"pn", Word::destination},
        {"pntxta", Word::destination},
        {"pntxtb", Word::destination},
        {"f", Word::font},
        {"fcharset", Word::font_charset},
        {"deff", Word::default_font},
        {"ansicpg", Word::code_page},
        {"b", Word::bold},
        {"i", Word::italic},
        {"ul", Word::underline},
        {"strike", Word::strike},
        {"ulnone", Word::underline_none},
        {"plain", Word::plain},
        {"u", Word::unicode},
        {"uc", Word::unicode_skip},
        {"ql", Word::align_left},
        {"qc", Word::align_center},
        {"qr", Word::align_right},
        {"qj", Word::align_justify},
        {"pard", Word::paragraph_defaults},
        {"par", Word::paragraph_end},
        {"line", Word::line},
        {"tab", Word::tab},
        {"emdash", Word::em_dash},
        {"endash", Word::en_dash},
        {"bullet", Word::bullet},
        {"lquote", Word::left_quote},
        {"rquote", Word::right_quote},
        {"ldblquote", Word::left_double_quote},
        {"rdblquote", Word::right_double_quote},
        {"enspace", Word::en_space},
        {"emspace", Word::em_space},
        {"qmspace", Word::quarter_em_space},
        {"zwj", Word::zero_width_joiner},
        {"zwnj", Word::zero_width_non_joiner},
        {"ltrmark", Word::left_to_right_mark},
        {"rtlmark", Word::right_to_left_mark},
    };
    auto it = words.find(name);
    if (it == words.end()) return std::nullopt;
    return it->second;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_control_unit(char16_t unit) {
    return unit < u' ' && unit != u'\t';
}

int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

const char* alignment_name(Alignment alignment) {
    switch (alignment) {
        case Alignment::left:
            return "left";
        case Alignment::center:
            return "center";
        case Alignment::right:
            return "right";
        case Alignment::justify:
            return "justify";
        case Alignment::none:
            break;
    }
    return nullptr;
}

void append_code_point(std::u16string& run, char32_t c) {
    if (c > 0xFFFF) {
        run += static_cast<char16_t>(U16_LEAD(c));
        run += static_cast<char16_t>(U16_TRAIL(c));
    } else {
        run += static_cast<char16_t>(c);
    }
}

// Walks the text once, left to right, with an explicit group stack: no recursion,
// however deeply a file nests its groups.
class VisibleParser {
  public:
    explicit VisibleParser(std::string_view text) : text_(text) {}

    std::expected<Json, std::string> parse() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (ended_) {
                if (auto fault = after_document(c)) return std::unexpected(std::move(*fault));
            } else if (c == '\n' || c == '\r') {
                ++pos_;
            } else if (c == '{') {
                ++pos_;
                finish_bytes();
                open_group();
            } else if (c == '}') {
                ++pos_;
                finish_bytes();
                if (!close_group()) return std::unexpected("Unbalanced RTF groups");
            } else if (c == '\\') {
                ++pos_;
                if (auto fault = control()) return std::unexpected(std::move(*fault));
            } else {
                plain_character(next_character());
            }
            if (fault_) return std::unexpected(std::move(*fault_));
        }
        if (!state_.stack.empty()) return std::unexpected("Incomplete RTF chapter");
        finish_bytes();
        flush();
        if (fault_) return std::unexpected(std::move(*fault_));
        if (!state_.paragraph.empty() || state_.paragraphs.empty()) close_paragraph(state_);
        Json doc = Json::object();
        doc["content"] = std::move(state_.paragraphs);
        doc["type"] = "doc";
        return doc;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    ParseState state_;
    bool ended_ = false;                // the outer group has closed
    std::optional<std::string> fault_;  // a refusal found while collecting text
    ByteDecoder decoder_;
    // \ansicpg when it names a known code page, else windows-1252.
    std::int32_t document_code_page_ = ansi_code_page;
    std::int32_t default_font_ = -1;             // \deff
    std::optional<std::int32_t> defining_font_;  // the font table entry being read
    // Each font's code page from its \fcharset: a known one, or 0 for the document's.
    std::unordered_map<std::int32_t, std::int32_t> font_code_pages_;

    // The code page of escaped bytes here: the font's, else the document's. Both were
    // checked when named, as this runs for every escaped byte.
    std::int32_t code_page_in_force() const {
        std::int32_t font = state_.group.font >= 0 ? state_.group.font : default_font_;
        auto it = font_code_pages_.find(font);
        if (it != font_code_pages_.end() && it->second != 0) return it->second;
        return document_code_page_;
    }

    // Anything but another escaped byte ends a double-byte character.
    void finish_bytes() { decoder_.finish(state_.run); }

    // The character at the position, as one code point; a byte that starts no valid
    // UTF-8 sequence counts as U+FFFD.
    char32_t next_character() {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text_.data());
        auto i = static_cast<std::ptrdiff_t>(pos_);
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, static_cast<std::ptrdiff_t>(text_.size()), c);
        pos_ = static_cast<std::size_t>(i);
        return static_cast<char32_t>(c);
    }

    // Emits the run. Text read as right-to-left is refused, since the chapter cannot
    // carry its direction, and so are control characters other than the tab, however
    // written: the editor shows none of them and a save would drop them.
    void flush() {
        if (!state_.run.empty() && !fault_ &&
            (state_.group.right_to_left || std::ranges::any_of(state_.run, is_control_unit)))
            fault_ = std::string(refused_content_message);
        flush_run(state_);
    }

    // After the outer group only line ends, spaces and the NUL bytes some writers pad
    // files with may follow; anything else means the file is damaged.
    std::optional<std::string> after_document(char c) {
        ++pos_;
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '\0') return std::nullopt;
        if (c == '}') return "Unbalanced RTF groups";
        return std::string(damaged_message);
    }

    void open_group() {
        flush();
        state_.stack.push_back(state_.group);
    }

    bool close_group() {
        flush();
        if (state_.stack.empty()) return false;
        state_.group = state_.stack.back();
        state_.stack.pop_back();
        if (state_.stack.empty()) ended_ = true;
        return true;
    }

    // A character of the text as written. One from the ASCII range may be the trail
    // byte of a double-byte character whose lead byte was escaped.
    void plain_character(char32_t c) {
        if (decoder_.waiting() && c < 0x80) {
            decoder_.add(static_cast<std::uint8_t>(c), code_page_in_force(), state_.run);
            return;
        }
        finish_bytes();
        text_character(c);
    }

    void text_character(char32_t c) {
        if (state_.pending_fallback > 0) {
            --state_.pending_fallback;
            return;
        }
        if (state_.group.skip) return;
        append_code_point(state_.run, c);
    }

    // Text that a control word or symbol stands for: it neither waits for nor uses up
    // a pending fallback.
    void append_special(char16_t unit) {
        if (!state_.group.skip) state_.run += unit;
    }

    // After a backslash. Returns the message of a fault, if any.
    std::optional<std::string> control() {
        if (pos_ >= text_.size()) return "Incomplete RTF control";
        char c = text_[pos_];
        if (c == '\'') {
            ++pos_;
            return hex_escape();
        }
        finish_bytes();
        if (is_ascii_letter(c)) return control_word();
        if (c == '*') {
            ++pos_;
            state_.group.skip = true;
        } else if (c == '\\' || c == '{' || c == '}') {
            ++pos_;
            text_character(static_cast<char32_t>(c));
        } else if (c == '~') {
            ++pos_;
            append_special(u'\u00A0');
        } else if (c == '_') {
            ++pos_;
            append_special(u'\u2011');
        } else if (c == '-') {
            ++pos_;
            append_special(u'\u00AD');  // the soft hyphen, written back as \u173
        } else if (c == '\n' || c == '\r') {
            // A backslash before a line break is the old spelling of \par.
            ++pos_;
            if (!state_.group.skip) apply(Word::paragraph_end, std::nullopt);
        } else {
            // Other control symbols (\: and the like) carry nothing we keep.
            next_character();
        }
        return std::nullopt;
    }

    std::optional<std::string> hex_escape() {
        if (pos_ >= text_.size()) return "Invalid RTF escape";
        char32_t high = next_character();
        if (pos_ >= text_.size()) return "Invalid RTF escape";
        char32_t low = next_character();
        int h = hex_value(high);
        int l = hex_value(low);
        if (h < 0 || l < 0) return "Invalid RTF escape";
        // A byte of a \u escape's fallback is dropped, like a fallback character.
        if (state_.pending_fallback > 0) {
            --state_.pending_fallback;
        } else if (!state_.group.skip) {
            decoder_.add(static_cast<std::uint8_t>(h * 16 + l), code_page_in_force(), state_.run);
        }
        return std::nullopt;
    }

    // The optional signed parameter after a control word's name; a bare "-" counts as
    // absent. Word processors write values of up to 32 bits; a larger one is damage.
    std::expected<std::optional<std::int32_t>, std::string> parameter() {
        bool negative = pos_ < text_.size() && text_[pos_] == '-';
        if (negative) ++pos_;
        bool any_digit = false;
        std::int64_t magnitude = 0;
        constexpr std::int64_t ceiling = std::int64_t{1} << 32;
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            any_digit = true;
            magnitude = std::min(ceiling, magnitude * 10 + (text_[pos_] - '0'));
            ++pos_;
        }
        if (!any_digit) return std::nullopt;
        std::int64_t value = negative ? -magnitude : magnitude;
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max())
            return std::unexpected(std::string(damaged_message));
        return static_cast<std::int32_t>(value);
    }

    std::optional<std::string> control_word() {
        std::size_t start = pos_;
        while (pos_ < text_.size() && is_ascii_letter(text_[pos_])) ++pos_;
        if (pos_ - start > longest_word) return std::string(damaged_message);
        std::string_view name = text_.substr(start, pos_ - start);
        auto read_param = parameter();
        if (!read_param) return std::move(read_param.error());
        std::optional<std::int32_t> param = *read_param;
        if (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
        // \u names one UTF-16 unit, written signed or unsigned; beyond that the escape
        // is damaged, even where its text is not kept.
        if (name == "u" && param && (*param < -32768 || *param > 65535))
            return "Invalid RTF escape";

        std::optional<Word> word = lookup_word(name);
        if (!word) return std::nullopt;
        if (*word == Word::refused) return std::string(refused_content_message);
        if (*word == Word::destination || *word == Word::font_table) {
            state_.group.skip = true;
            if (*word == Word::font_table) state_.group.font_table = true;
            return std::nullopt;
        }
        if (state_.group.font_table) {
            define_font(*word, param);
            return std::nullopt;
        }
        if (state_.group.skip) return std::nullopt;
        if (*word == Word::refused_in_text) {
            if (param && *param == 0) return std::nullopt;
            return std::string(refused_content_message);
        }
        if (*word == Word::tracked_deletion) {
            if (param && *param == 0) return std::nullopt;
            return std::string(tracked_deletion_message);
        }
        // One column is the page as the editor shows it.
        if (*word == Word::columns) {
            if (!param || *param <= 1) return std::nullopt;
            return std::string(refused_content_message);
        }
        apply(*word, param);
        return std::nullopt;
    }

    // A word of the font table: "\fN" starts the entry of font N, "\fcharsetN" gives
    // its character set.
    void define_font(Word word, std::optional<std::int32_t> param) {
        if (!param) return;
        if (word == Word::font) {
            defining_font_ = *param >= 0 ? param : std::nullopt;
        } else if (word == Word::font_charset && defining_font_) {
            font_code_pages_[*defining_font_] = code_page_of_charset(*param);
        }
    }

    void set_style(bool& flag, std::optional<std::int32_t> param) {
        flush();
        flag = !(param && *param == 0);
    }

    void apply(Word word, std::optional<std::int32_t> param) {
        GroupState& group = state_.group;
        switch (word) {
            case Word::bold:
                return set_style(group.bold, param);
            case Word::italic:
                return set_style(group.italic, param);
            case Word::underline:
                return set_style(group.underline, param);
            case Word::strike:
                return set_style(group.strike, param);
            case Word::underline_none:
                flush();
                group.underline = false;
                return;
            case Word::plain:
                flush();
                group.bold = group.italic = group.underline = group.strike = false;
                group.font = -1;
                return;
            case Word::font:
                if (param && *param >= 0) group.font = *param;
                return;
            case Word::default_font:
                if (param && *param >= 0) default_font_ = *param;
                return;
            case Word::code_page:
                document_code_page_ = param && is_known_code_page(*param) ? *param : ansi_code_page;
                return;
            case Word::unicode:
                if (param) {
                    // Negative values stand for the units from 32768 up.
                    state_.run +=
                        static_cast<char16_t>(static_cast<std::uint32_t>(*param) & 0xFFFF);
                    state_.pending_fallback = group.uc;
                }
                return;
            case Word::unicode_skip:
                group.uc = param ? std::max<std::int32_t>(*param, 0) : 1;
                return;
            case Word::align_left:
                group.alignment = Alignment::left;
                return;
            case Word::align_center:
                group.alignment = Alignment::center;
                return;
            case Word::align_right:
                group.alignment = Alignment::right;
                return;
            case Word::align_justify:
                group.alignment = Alignment::justify;
                return;
            case Word::paragraph_defaults:
                group.alignment = Alignment::none;
                return;
            case Word::paragraph_end:
                flush();
                close_paragraph(state_);
                return;
            case Word::line:
                flush();
                state_.paragraph.push_back(Json{{"type", "hardBreak"}});
                return;
            case Word::tab:
                return append_special(u'\t');
            case Word::em_dash:
                return append_special(u'\u2014');
            case Word::en_dash:
                return append_special(u'\u2013');
            case Word::bullet:
                return append_special(u'\u2022');
            case Word::left_quote:
                return append_special(u'\u2018');
            case Word::right_quote:
                return append_special(u'\u2019');
            case Word::left_double_quote:
                return append_special(u'\u201C');
            case Word::right_double_quote:
                return append_special(u'\u201D');
            case Word::en_space:
                return append_special(u'\u2002');
            case Word::em_space:
                return append_special(u'\u2003');
            case Word::quarter_em_space:
                return append_special(u'\u2005');
            case Word::zero_width_joiner:
                return append_special(u'\u200D');
            case Word::zero_width_non_joiner:
                return append_special(u'\u200C');
            case Word::left_to_right_mark:
                return append_special(u'\u200E');
            case Word::right_to_left_mark:
                return append_special(u'\u200F');
            case Word::right_to_left_chars:
                flush();
                group.right_to_left = true;
                return;
            case Word::left_to_right_chars:
                flush();
                group.right_to_left = false;
                return;
            case Word::refused:
            case Word::refused_in_text:
            case Word::tracked_deletion:
            case Word::columns:
            case Word::destination:
            case Word::font_table:
            case Word::font_charset:
                return;
        }
    }
};

const Json& mark(const char* type) {
    static const Json bold{{"type", "bold"}};
    static const Json italic{{"type", "italic"}};
    static const Json underline{{"type", "underline"}};
    static const Json strike{{"type", "strike"}};
    std::string_view t(type);
    if (t == "bold") return bold;
    if (t == "italic") return italic;
    if (t == "underline") return underline;
    return strike;
}

}  // namespace

void flush_run(ParseState& state) {
    if (state.run.empty()) return;
    const GroupState& group = state.group;
    Json node = Json::object();
    if (group.bold || group.italic || group.underline || group.strike) {
        Json marks = Json::array();
        if (group.bold) marks.push_back(mark("bold"));
        if (group.italic) marks.push_back(mark("italic"));
        if (group.underline) marks.push_back(mark("underline"));
        if (group.strike) marks.push_back(mark("strike"));
        node["marks"] = std::move(marks);
    }
    // Unpaired surrogates become U+FFFD.
    node["text"] = support::utf16_to_utf8(state.run);
    node["type"] = "text";
    state.paragraph.push_back(std::move(node));
    state.run.clear();
}

void close_paragraph(ParseState& state) {
    Json node = Json::object();
    if (const char* align = alignment_name(state.group.alignment))
        node["attrs"] = Json{{"textAlign", align}};
    node["content"] = std::move(state.paragraph);
    node["type"] = "paragraph";
    state.paragraphs.push_back(std::move(node));
    state.paragraph = Json::array();
}

std::expected<Json, std::string> parse_visible_rtf(std::string_view text) {
    return VisibleParser(text).parse();
}

}  // namespace quenfall::manuscript_rtf
