#include "manuscript_rtf/private_group.hpp"

#include "manuscript_rtf/document_access.hpp"
#include "manuscript_rtf/format.hpp"
#include "support/base64.hpp"
#include "support/sha256.hpp"

namespace quenfall::manuscript_rtf {

using support::Json;
using support::find_member;
using support::is_integer_one;
using support::string_member;

std::string private_data_base64(const Json& document, std::string_view checksum) {
    // The compact text of {"checksum", "content", "version"}, keys in sorted order,
    // written around the document rather than copying it into a new object.
    std::string data = R"({"checksum":")";
    data += checksum;
    data += R"(","content":)";
    data += support::to_compact(document);
    data += R"(,"version":1})";
    return support::base64_encode(data);
}

std::optional<Json> read_private_data(std::string_view text) {
    std::size_t start = text.find(private_group_marker);
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t payload = start + private_group_marker.size();
    std::size_t close = text.find('}', payload);
    if (close == std::string_view::npos) return std::nullopt;

    auto decoded = support::base64_decode(text.substr(payload, close - payload));
    if (!decoded) return std::nullopt;
    auto data = support::parse_free_form(*decoded);
    if (!data || !data->is_object()) return std::nullopt;

    if (!is_integer_one(find_member(*data, "version"))) return std::nullopt;
    Json* content = nullptr;
    if (auto it = data->find("content"); it != data->end()) content = &*it;
    if (!content || !has_type(*content, "doc")) return std::nullopt;
    const std::string* checksum = string_member(*data, "checksum");
    if (!checksum) return std::nullopt;
    // The checksum covers the file as it was before the group was put in.
    support::Sha256 digest;
    digest.update(text.substr(0, start));
    digest.update(text.substr(close + 1));
    if (digest.finish_hex() != *checksum) return std::nullopt;
    return std::move(*content);
}

}  // namespace quenfall::manuscript_rtf
