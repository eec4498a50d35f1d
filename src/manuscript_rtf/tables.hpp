// The font and colour tables of a chapter file: collecting the document's fonts and
// colours, and writing the table entries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "manuscript_rtf/css.hpp"
#include "support/json.hpp"

namespace quenfall::manuscript_rtf {

// Distinct font names in order of first addition; the position is the RTF \f index.
class FontList {
  public:
    void add(std::string_view name);
    std::optional<std::size_t> index_of(std::string_view name) const;
    const std::vector<std::string>& names() const { return names_; }

  private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::size_t> positions_;
};

// Distinct colours in order of first addition; colour i is colour-table entry i + 1,
// entry 0 being the automatic colour.
class ColorList {
  public:
    void add(Rgb color);
    std::optional<std::size_t> index_of(Rgb color) const;
    const std::vector<Rgb>& colors() const { return colors_; }

  private:
    std::vector<Rgb> colors_;
    std::unordered_map<std::uint32_t, std::size_t> positions_;
};

// Adds the font names and colours of `node` and its descendants, parents before
// children, skipping ones already listed.
void collect_fonts_and_colors(const support::Json& node, FontList& fonts, ColorList& colors);

// The concatenated entries "{\fi\fnil Name;}" of the font table.
std::string font_table(const FontList& fonts);
// The concatenated entries "\redR\greenG\blueB;" of the colour table, without the
// leading ";" of the automatic colour.
std::string color_table(const ColorList& colors);

}  // namespace quenfall::manuscript_rtf
