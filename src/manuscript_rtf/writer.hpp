// Writing a chapter file: visible RTF that word processors open, followed by the
// private group that carries the exact editor document.
#pragma once

#include <string>

#include "manuscript_rtf/block_writer.hpp"
#include "manuscript_rtf/css.hpp"
#include "manuscript_rtf/escape.hpp"
#include "manuscript_rtf/tables.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"

namespace quenfall::manuscript_rtf {

// The whole file text for a tag-free editor document. Plain ASCII; it cannot fail.
std::string write_chapter_rtf(const support::Json& document);

// The same file for a document already in canonical form (support::is_canonical),
// with the SHA-256 digest of all its bytes, not yet finished.
struct WrittenChapterRtf {
    std::string rtf;
    support::Sha256 digest;
};
WrittenChapterRtf write_canonical_chapter_rtf(const support::Json& document);

}  // namespace quenfall::manuscript_rtf
