#include "manuscript_rtf/writer.hpp"

#include "manuscript_rtf/format.hpp"
#include "manuscript_rtf/private_group.hpp"

namespace quenfall::manuscript_rtf {

std::string write_chapter_rtf(const support::Json& document) {
    // Sorted keys for the private copy; a repeated key keeps its last value in the
    // body too, so both describe the same document.
    support::Json content = support::canonical(document);

    FontList fonts;
    fonts.add("Georgia");
    ColorList colors;
    collect_fonts_and_colors(content, fonts, colors);

    std::string rtf(header_start);
    rtf += font_table(fonts);
    rtf += "}{\\colortbl;";
    rtf += color_table(colors);
    rtf += "}\n";
    append_block(rtf, content, 0, std::nullopt, fonts, colors);
    rtf += '}';

    std::string base64 = private_data_base64(content, rtf);
    rtf.pop_back();
    rtf.reserve(rtf.size() + private_group_marker.size() + base64.size() + 2);
    rtf += private_group_marker;
    rtf += base64;
    rtf += "}}";
    return rtf;
}

}  // namespace quenfall::manuscript_rtf
