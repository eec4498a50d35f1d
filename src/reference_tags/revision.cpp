#include "reference_tags/revision.hpp"

#include "support/sha256.hpp"

namespace quenfall::reference_tags {

std::string text_revision(std::string_view bytes, const std::optional<Record>& record) {
    support::Sha256 digest;
    digest.update(bytes);
    if (record) digest.update(record_bytes(*record));
    return digest.finish_hex();
}

}  // namespace quenfall::reference_tags
