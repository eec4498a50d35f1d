#include "chapter_fixtures.hpp"

namespace quenfall::test {

using support::Json;

Json paragraph(const std::string& text) {
    Json p = {{"type", "paragraph"}};
    if (!text.empty()) p["content"] = Json::array({{{"type", "text"}, {"text", text}}});
    return p;
}

Json document(std::vector<Json> blocks) {
    Json doc = {{"type", "doc"}};
    doc["content"] = Json::array();
    for (auto& b : blocks) doc["content"].push_back(std::move(b));
    return doc;
}

Json chapter(const std::string& id, const std::string& title,
             const std::vector<std::string>& paragraphs, const std::string& updated) {
    std::vector<Json> blocks;
    for (const auto& text : paragraphs) blocks.push_back(paragraph(text));
    if (blocks.empty()) blocks.push_back(paragraph(""));
    Json c = Json::object();
    c["version"] = 1;
    c["id"] = id;
    c["title"] = title;
    c["updated"] = updated;
    c["content"] = document(std::move(blocks));
    return c;
}

Json writing_tag(const std::string& id, const std::string& remark) {
    return {{"type", "writingTag"}, {"attrs", {{"id", id}, {"remark", remark}}}};
}

ManualClockScope::ManualClockScope(std::uint64_t system_millis) : clock_(system_millis) {
    support::set_clock(&clock_);
}

ManualClockScope::~ManualClockScope() {
    support::set_clock(nullptr);
}

}  // namespace quenfall::test
