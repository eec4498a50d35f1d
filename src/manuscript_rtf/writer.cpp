#include "manuscript_rtf/writer.hpp"

#include "manuscript_rtf/format.hpp"
#include "manuscript_rtf/private_group.hpp"
#include "support/canonical_form.hpp"
#include "support/sha256.hpp"

namespace quenfall::manuscript_rtf {

std::string write_chapter_rtf(const support::Json& document) {
    // The private copy needs sorted keys; the body is written from the same sorted
    // document, so a repeated key means its last value in both.
    support::Json sorted;
    const bool already_sorted = support::is_canonical(document);
    if (!already_sorted) sorted = support::canonical(document);
    const support::Json& content = already_sorted ? document : sorted;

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

    // The checksum covers the file as it would be without the group: text and "}".
    support::Sha256 digest;
    digest.update(rtf);
    digest.update("}");
    std::string base64 = private_data_base64(content, digest.finish_hex());

    rtf.reserve(rtf.size() + private_group_marker.size() + base64.size() + 2);
    rtf += private_group_marker;
    rtf += base64;
    rtf += "}}";
    return rtf;
}

}  // namespace quenfall::manuscript_rtf
