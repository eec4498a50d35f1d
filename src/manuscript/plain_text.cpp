#include "manuscript/plain_text.hpp"

#include "app/project_files.hpp"
#include "manuscript_rtf/document_access.hpp"

namespace quenfall::manuscript {

using support::Json;

using manuscript_rtf::has_type;

void plain_text(const Json& node, std::string& out) {
    if (!node.is_object() || has_type(node, "writingTag")) return;
    if (auto text = node.find("text"); text != node.end() && text->is_string())
        out += text->get_ref<const std::string&>();
    if (has_type(node, "hardBreak")) out += '\n';
    if (auto content = node.find("content"); content != node.end() && content->is_array())
        for (const Json& child : *content) plain_text(child, out);
    if (has_type(node, "paragraph") || has_type(node, "heading")) out += "\n\n";
}

std::pair<std::string, std::string> text_fingerprint(const Json& document) {
    std::string text;
    plain_text(document, text);
    std::string fingerprint = sha256_hex(text);
    return {std::move(text), std::move(fingerprint)};
}

}  // namespace quenfall::manuscript
