#include "manuscript_rtf/tables.hpp"

#include <vector>

#include "manuscript_rtf/document_access.hpp"
#include "manuscript_rtf/escape.hpp"

namespace quenfall::manuscript_rtf {
namespace {

using support::array_member;
using support::find_member;
using support::string_member;

std::uint32_t color_key(Rgb c) {
    return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

void collect_from_node(const support::Json& node, FontList& fonts, ColorList& colors) {
    if (const std::string* family = string_member(attrs_of(node), "fontFamily")) fonts.add(*family);
    for (const support::Json& mark : array_member(node, "marks")) {
        if (!has_type(mark, "textStyle")) continue;
        const support::Json& attrs = attrs_of(mark);
        if (const std::string* family = string_member(attrs, "fontFamily")) fonts.add(*family);
        for (std::string_view key : {"color", "backgroundColor"}) {
            const support::Json* value = find_member(attrs, key);
            if (!value) continue;
            if (auto color = parse_css_color(*value)) colors.add(*color);
        }
    }
}

}  // namespace

void FontList::add(std::string_view name) {
    auto [it, added] = positions_.try_emplace(std::string(name), names_.size());
    if (added) names_.emplace_back(name);
}

std::optional<std::size_t> FontList::index_of(std::string_view name) const {
    auto it = positions_.find(std::string(name));
    if (it == positions_.end()) return std::nullopt;
    return it->second;
}

void ColorList::add(Rgb color) {
    auto [it, added] = positions_.try_emplace(color_key(color), colors_.size());
    if (added) colors_.push_back(color);
}

std::optional<std::size_t> ColorList::index_of(Rgb color) const {
    auto it = positions_.find(color_key(color));
    if (it == positions_.end()) return std::nullopt;
    return it->second;
}

void collect_fonts_and_colors(const support::Json& node, FontList& fonts, ColorList& colors) {
    // Depth first with an explicit stack, children pushed in reverse so that they
    // are visited in document order.
    std::vector<const support::Json*> pending{&node};
    while (!pending.empty()) {
        const support::Json* current = pending.back();
        pending.pop_back();
        collect_from_node(*current, fonts, colors);
        auto children = children_of(*current);
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(&*it);
    }
}

std::string font_table(const FontList& fonts) {
    std::string out;
    std::size_t index = 0;
    for (const std::string& name : fonts.names()) {
        std::string plain;
        for (char c : name)
            if (c != ';') plain += c;
        out += "{\\f";
        out += std::to_string(index++);
        out += "\\fnil ";
        append_escaped(out, plain);
        out += ";}";
    }
    return out;
}

std::string color_table(const ColorList& colors) {
    std::string out;
    for (Rgb c : colors.colors()) {
        out += "\\red" + std::to_string(c.r) + "\\green" + std::to_string(c.g) + "\\blue" +
               std::to_string(c.b) + ";";
    }
    return out;
}

}  // namespace quenfall::manuscript_rtf
