#include "manuscript_rtf/writer.hpp"

#include "manuscript_rtf/format.hpp"
#include "manuscript_rtf/private_group.hpp"
#include "support/canonical_form.hpp"

namespace quenfall::manuscript_rtf {

namespace {

// The file for a document in canonical form, and the digest of all its bytes.
WrittenChapterRtf write_sorted(const support::Json& content) {
    FontList fonts;
    fonts.add("Georgia");
    ColorList colors;
    collect_fonts_and_colors(content, fonts, colors);

    std::string rtf(header_start);
    rtf += font_table(fonts);
    rtf += "}{\\colortbl;";
    rtf += color_table(colors);
    rtf += "}";
    rtf += generator_group;
    rtf += "\n";
    append_block(rtf, content, 0, std::nullopt, fonts, colors);

    // The checksum covers the file as it would be without the group: text and "}".
    // The file's own digest shares the text before the group, taken once for both.
    support::Sha256 digest;
    digest.update(rtf);
    support::Sha256 file_digest = digest.fork();
    digest.update("}");
    std::string base64 = private_data_base64(content, digest.finish_hex());

    rtf.reserve(rtf.size() + private_group_marker.size() + base64.size() + 2);
    const std::size_t group = rtf.size();
    rtf += private_group_marker;
    rtf += base64;
    rtf += "}}";
    file_digest.update(std::string_view(rtf).substr(group));
    return {std::move(rtf), std::move(file_digest)};
}

}  // namespace

std::string write_chapter_rtf(const support::Json& document) {
    // The private copy needs sorted keys; the body is written from the same sorted
    // document, so a repeated key means its last value in both.
    if (support::is_canonical(document)) return write_sorted(document).rtf;
    return write_sorted(support::canonical(document)).rtf;
}

WrittenChapterRtf write_canonical_chapter_rtf(const support::Json& document) {
    return write_sorted(document);
}

}  // namespace quenfall::manuscript_rtf
