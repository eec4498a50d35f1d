/*
 * Turns each step of a scenario into one line of JSON, passes the lines to a driver process and
 * reads back the snapshot files it leaves. The command helpers only return text, so nothing
 * happens until `run` receives it. The constructor must come first with project.json, which the
 * driver finds through XDG_DATA_HOME.
 */
#include "history_scenario.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quenfall::test {

namespace fs = std::filesystem;
using support::Json;

HistoryScenario::HistoryScenario() {
    fs::create_directories(project());
    // The file holds the project path as a bare JSON string, not an object.
    test::write_file(temp_ / "data/local.marbelune.editor/project.json",
                     Json(project().string()).dump());
}

fs::path HistoryScenario::rtf(const std::string& id) const {
    return project() / "Story" / (id + ".rtf");
}

fs::path HistoryScenario::history(const std::string& id) const {
    return project() / ".quenfall/history" / id;
}

std::vector<Json> HistoryScenario::run(const std::vector<std::string>& lines) const {
    return answers_of(run_driver(lines, {"XDG_DATA_HOME=" + (temp_ / "data").string()}));
}

void HistoryScenario::close_project() const {
    fs::remove(temp_ / "data/local.marbelune.editor/project.json");
}

std::string HistoryScenario::command(const std::string& name, const Json& args) {
    return Json{{"command", name}, {"args", args}}.dump();
}

std::string HistoryScenario::save(const Json& data, const Json& revision) {
    return command("save_chapter", {{"data", data}, {"revision", revision}});
}

std::string HistoryScenario::poll() {
    return command("poll_history");
}

std::string HistoryScenario::set_clock(std::uint64_t ms) {
    return Json{{"clock", {{"set", ms}}}}.dump();
}

std::string HistoryScenario::advance(std::uint64_t ms) {
    return Json{{"clock", {{"advance", ms}}}}.dump();
}

std::string HistoryScenario::write_file(const fs::path& path, const std::string& text) {
    return Json{{"write_file", {{"path", path.string()}, {"text", text}}}}.dump();
}

std::vector<std::pair<std::string, std::string>> HistoryScenario::snapshots(
    const std::string& id) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& name : list_names(history(id))) {
        // The state shares the folder with the snapshots but has no source or title of its own to
        // list.
        if (name == "state.json") continue;
        Json s = Json::parse(read_file(history(id) / name));
        out.emplace_back(s.at("source"), s.at("data").at("title"));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string replaced(std::string bytes, const std::string& from, const std::string& to) {
    auto at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // If `from` is absent, `at` is npos and `at + 1` wraps to 0, so this search also finds nothing
    // and only the check above fails; the bytes then come back unchanged.
    EXPECT_EQ(bytes.find(from, at + 1), std::string::npos) << from;
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
}

}  // namespace quenfall::test
