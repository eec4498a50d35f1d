// Reference renames, group renames and removals cut off by SIGKILL just before
// each of their renames, flushes and unlinks, through the command driver run under
// strace. A fresh driver must find every reference together with its tags at the
// old path or at the new one, and leave no temporary file, tag record or intent
// record behind after its next use.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>

#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "reference_tags/store.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;

// Every reference path an operation below may leave a file at.
const std::vector<std::string> watched = {"Notes/plan.md",     "Notes/idea.md",
                                          "Notes/sub/deep.txt", "Ideas/plan.md",
                                          "Ideas/sub/deep.txt", "Other/keep.txt"};

Json call(const std::string& name, Json args) {
    return Json{{"command", name}, {"args", std::move(args)}};
}

Json plain_tag(int n, int offset) {
    std::string id = std::to_string(n);
    id = "00000000-0000-4000-8000-" + std::string(12 - id.size(), '0') + id;
    return Json{{"kind", "plain"}, {"id", id}, {"remark", "note " + id}, {"offset", offset}};
}

bool has_strace() {
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

std::vector<fs::path> temporary_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (is_temporary_file_name(e.path().filename().string())) found.push_back(e.path());
    return found;
}

// A copy of the template project with its own application-data folder.
class Trial {
public:
    explicit Trial(const fs::path& from) {
        if (!from.empty()) fs::copy(from, project.path(), fs::copy_options::recursive);
        root_text = path_text(project.path());
        test::write_file(data / (std::string(bundle_identifier) + "/project.json"),
                         support::to_compact(Json(root_text)));
    }
    std::vector<std::string> env() const { return {"XDG_DATA_HOME=" + data.path().string()}; }
    std::vector<std::string> lines(const std::vector<Json>& calls) const {
        std::vector<std::string> out;
        for (Json c : calls) {
            c["args"]["root"] = root_text;
            out.push_back(support::to_compact(c));
        }
        return out;
    }
    std::vector<Json> run(const std::vector<Json>& calls,
                          const std::vector<std::string>& wrapper = {}) const {
        return test::answers_of(test::run_driver_under(wrapper, lines(calls), env()).output);
    }
    void age_temporary_files() const {
        for (const fs::path& p : temporary_files(project.path()))
            fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    }

    // Each watched path's text and tags (or its error), and the tag files present.
    Json see() const {
        std::vector<Json> calls;
        for (const std::string& path : watched)
            calls.push_back(call("load_reference_text", {{"path", path}}));
        auto answers = run(calls);
        Json seen = Json::object();
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const Json& a = answers.at(i);
            seen[watched[i]] = a.contains("ok")
                                   ? Json{{"text", a["ok"]["text"]}, {"tags", a["ok"]["tags"]}}
                                   : Json("missing");
        }
        seen["tag files"] = test::list_names(project / reference_tags::tags_folder);
        return seen;
    }

    test::TempDir data;
    test::TempDir project;
    std::string root_text;
};

struct Operation {
    std::string name;
    Json call;
};

const char* traced = "trace=rename,renameat2,fsync,unlink,unlinkat";

std::map<std::string, int> count_calls(const fs::path& from, const Operation& op) {
    Trial trial(from);
    test::TempDir io;
    const fs::path log = io / "strace.txt";
    auto answers = trial.run({op.call}, {"strace", "-f", "-qq", "-e", traced, "-o", log.string()});
    for (const Json& a : answers) EXPECT_TRUE(a.contains("ok")) << op.name << ": " << a;
    std::map<std::string, int> counts;
    const std::string text = test::read_file(log);
    for (const std::string name : {"rename", "renameat2", "fsync", "unlink", "unlinkat"}) {
        const std::string c = " " + name + "(";
        for (std::size_t at = text.find(c); at != std::string::npos; at = text.find(c, at + 1))
            ++counts[name];
    }
    return counts;
}

TEST(InterruptedReferenceChanges, EveryCutFindsTheReferencesWithTheirTagsAtTheOldOrTheNewPath) {
    if (!has_strace()) GTEST_SKIP() << "strace is not installed (scripts/install-deps --test)";
    Trial base(fs::path{});
    std::vector<Json> setup_calls;
    for (const char* group : {"Notes", "Other"})
        setup_calls.push_back(
            call("create_reference", {{"parent", ""}, {"name", group}, {"folder", true}}));
    setup_calls.push_back(
        call("create_reference", {{"parent", "Notes"}, {"name", "sub"}, {"folder", true}}));
    int n = 0;
    for (const std::string path : {"Notes/plan.md", "Notes/sub/deep.txt", "Other/keep.txt"}) {
        const std::size_t slash = path.rfind('/');
        setup_calls.push_back(call("create_reference", {{"parent", path.substr(0, slash)},
                                                        {"name", path.substr(slash + 1)},
                                                        {"folder", false}}));
        setup_calls.push_back(call("save_reference_text",
                                   {{"path", path},
                                    {"text", "text of " + path},
                                    {"revision", sha256_hex("")},
                                    {"tags", Json::array({plain_tag(++n, 2), plain_tag(++n, 5)})}}));
    }
    setup_calls.push_back(call("reference_delete_revision", {{"path", "Notes/plan.md"}}));
    auto setup = base.run(setup_calls);
    for (const Json& a : setup) ASSERT_TRUE(a.contains("ok")) << a;
    const Json plan_revision = setup.back()["ok"];

    const std::vector<Operation> operations = {
        {"file rename",
         call("rename_reference", {{"path", "Notes/plan.md"}, {"name", "idea.md"}})},
        {"group rename", call("rename_reference", {{"path", "Notes"}, {"name", "Ideas"}})},
        {"removal", call("remove_reference", {{"path", "Notes/plan.md"},
                                              {"folder", false},
                                              {"revision", plan_revision}})},
    };

    struct Point {
        const Operation* op;
        std::string call;
        int k;
    };
    std::vector<Point> points;
    std::map<std::string, std::pair<Json, Json>> versions;  // before, after
    for (const Operation& op : operations) {
        auto counts = count_calls(base.project.path(), op);
        ASSERT_GT(counts["renameat2"] + counts["unlink"] + counts["unlinkat"], 0) << op.name;
        for (const auto& [name, count] : counts)
            for (int k = 1; k <= count; ++k) points.push_back({&op, name, k});
        Trial before(base.project.path());
        Trial after(base.project.path());
        auto done = after.run({op.call});
        ASSERT_TRUE(done.at(0).contains("ok")) << done.at(0);
        versions[op.name] = {before.see(), after.see()};
        ASSERT_NE(versions[op.name].first, versions[op.name].second) << op.name;
    }

    auto run_point = [&](const Point& p) -> std::string {
        Trial trial(base.project.path());
        const std::string inject = "inject=" + p.call + ":signal=KILL:when=" + std::to_string(p.k);
        auto cut = test::run_driver_under({"strace", "-f", "-qq", "-o", "/dev/null", "-e", inject},
                                          trial.lines({p.op->call}), trial.env());
        const std::string where = p.op->name + ", before " + p.call + " " + std::to_string(p.k);
        // A cut after the answer (the driver's own exit) must find the operation done.
        const bool answered = !test::answers_of(cut.output).empty();
        trial.age_temporary_files();

        const Json seen = trial.see();
        const auto& [before, after] = versions.at(p.op->name);
        if ((seen != before || answered) && seen != after)
            return where + ": found " + seen.dump() + "\nbefore " + before.dump() + "\nafter " +
                   after.dump();
        if (auto left = temporary_files(trial.project.path()); !left.empty())
            return where + ": left " + left.front().string();
        const fs::path intents = trial.project / intents_folder;
        if (fs::exists(intents) && !fs::is_empty(intents)) return where + ": an intent record stayed";
        return "";
    };
    std::vector<std::string> failures;
    const std::size_t parallel = 4;
    for (std::size_t i = 0; i < points.size(); i += parallel) {
        std::vector<std::future<std::string>> running;
        for (std::size_t j = i; j < std::min(points.size(), i + parallel); ++j)
            running.push_back(std::async(std::launch::async, run_point, points[j]));
        for (auto& r : running)
            if (auto failure = r.get(); !failure.empty()) failures.push_back(failure);
    }
    EXPECT_GE(points.size(), 15u);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << points.size()
                                  << " points failed; the first: " << failures.front();
}

}  // namespace
}  // namespace quenfall
