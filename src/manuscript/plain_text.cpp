#include "manuscript/plain_text.hpp"

#include "app/project_files.hpp"

namespace quenfall::manuscript {

using support::Json;

namespace {

bool type_is(const Json& node, std::string_view type) {
    auto it = node.find("type");
    return it != node.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

}  // namespace

void plain_text(const Json& node, std::string& out) {
    if (!node.is_object() || type_is(node, "writingTag")) return;
    if (auto text = node.find("text"); text != node.end() && text->is_string())
        out += text->get_ref<const std::string&>();
    if (type_is(node, "hardBreak")) out += '\n';
    if (auto content = node.find("content"); content != node.end() && content->is_array())
        for (const Json& child : *content) plain_text(child, out);
    if (type_is(node, "paragraph") || type_is(node, "heading")) out += "\n\n";
}

std::pair<std::string, std::string> text_fingerprint(const Json& document) {
    std::string text;
    plain_text(document, text);
    std::string fingerprint = sha256_hex(text);
    return {std::move(text), std::move(fingerprint)};
}

}  // namespace quenfall::manuscript
