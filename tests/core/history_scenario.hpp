// A project named in project.json and the command lines of the history scenarios,
// run through the command driver.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "test_support.hpp"

namespace quenfall::test {

class HistoryScenario {
public:
    HistoryScenario();

    std::filesystem::path project() const { return temp_ / "project"; }
    std::filesystem::path rtf(const std::string& id) const;
    std::filesystem::path history(const std::string& id) const;

    // One driver process; its answers in order.
    std::vector<support::Json> run(const std::vector<std::string>& lines) const;
    // No project open from now on.
    void close_project() const;

    static std::string command(const std::string& name,
                               const support::Json& args = support::Json::object());
    static std::string save(const support::Json& data,
                            const support::Json& revision = support::Json(nullptr));
    static std::string poll();
    static std::string set_clock(std::uint64_t ms);
    static std::string advance(std::uint64_t ms);
    // Another program rewriting `path` in place with `text`.
    static std::string write_file(const std::filesystem::path& path, const std::string& text);

    // The snapshot files' (source, title) in the chapter's history folder, sorted.
    std::vector<std::pair<std::string, std::string>> snapshots(const std::string& id) const;

private:
    TempDir temp_;
};

// `bytes` with the one occurrence of `from` replaced by `to`.
std::string replaced(std::string bytes, const std::string& from, const std::string& to);

}  // namespace quenfall::test
