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

constexpr auto call = test::DriverProject::call;
constexpr auto plain_tag = test::plain_reference_tag;
using test::has_strace;
using test::temporary_files;

// A copy of the template project with its own application-data folder; every call
// is given its root.
class Trial : public test::DriverProject {
public:
    explicit Trial(const fs::path& from) : test::DriverProject(from) {}
    // Takes the list by value, so the caller's calls stay without a root: one Operation's call is
    // run in several copies, each time with the root of that copy.
    std::vector<Json> with_root(std::vector<Json> calls) const {
        for (Json& c : calls) c["args"]["root"] = root_text;
        return calls;
    }
    std::vector<Json> run(const std::vector<Json>& calls,
                          const std::vector<std::string>& wrapper = {}) const {
        return test::answers_of(run_under(wrapper, with_root(calls)).output);
    }
    void age_temporary_files() const { test::age_temporary_files(root); }

    // Each watched path's text and tags (or its error), and the tag files present.
    Json see() const {
        std::vector<Json> calls;
        for (const std::string& path : watched)
            calls.push_back(call("load_reference_text", {{"path", path}}));
        auto answers = run(calls);
        Json seen = Json::object();
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const Json& a = answers.at(i);
            // An error is reduced to one word, so its wording plays no part when two states are
            // compared.
            seen[watched[i]] = a.contains("ok")
                                   ? Json{{"text", a["ok"]["text"]}, {"tags", a["ok"]["tags"]}}
                                   : Json("missing");
        }
        // Listed after the loads: they are the driver's first use after a cut, and the names must
        // show what that use left.
        seen["tag files"] = test::list_names(root / reference_tags::tags_folder);
        return seen;
    }
};

struct Operation {
    std::string name;
    Json call;
};

// Has to name the same calls as the list in count_calls: one that is counted but not traced would
// come out as zero and yield no cut points.
const char* traced = "trace=rename,renameat2,fsync,unlink,unlinkat";

// Runs the operation uncut in a copy of its own, so `from` keeps its state for later copies.
// Failures are expected, not asserted, because a gtest ASSERT can't be used in a function that
// returns a value.
std::map<std::string, int> count_calls(const fs::path& from, const Operation& op) {
    Trial trial(from);
    test::TempDir io;
    const fs::path log = io / "strace.txt";
    auto answers = trial.run({op.call}, {"strace", "-f", "-qq", "-e", traced, "-o", log.string()});
    for (const Json& a : answers) EXPECT_TRUE(a.contains("ok")) << op.name << ": " << a;
    return test::count_system_calls(test::read_file(log),
                                    {"rename", "renameat2", "fsync", "unlink", "unlinkat"});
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
        // Splits at the last slash, so "Notes/sub/deep.txt" is created as "deep.txt" under
        // "Notes/sub", a group made above.
        const std::size_t slash = path.rfind('/');
        setup_calls.push_back(call("create_reference", {{"parent", path.substr(0, slash)},
                                                        {"name", path.substr(slash + 1)},
                                                        {"folder", false}}));
        // The reference was just created, so the save gives the hash of empty text as the revision
        // it replaces. The braced list is evaluated left to right: plan.md gets tags 1 and 2,
        // deep.txt 3 and 4, keep.txt 5 and 6.
        setup_calls.push_back(call("save_reference_text",
                                   {{"path", path},
                                    {"text", "text of " + path},
                                    {"revision", sha256_hex("")},
                                    {"tags", Json::array({plain_tag(++n, 2), plain_tag(++n, 5)})}}));
    }
    // Asked last, so that setup.back() is its answer, and after the text and tags are saved, as
    // the removal must carry the revision of that state.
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
        // Points into `operations`, which is const and outlives the points.
        const Operation* op;
        std::string call;
        int k;
    };
    std::vector<Point> points;
    std::map<std::string, std::pair<Json, Json>> versions;  // before, after
    for (const Operation& op : operations) {
        auto counts = count_calls(base.root, op);
        ASSERT_GT(counts["renameat2"] + counts["unlink"] + counts["unlinkat"], 0) << op.name;
        // Names looked up above but absent from the trace stand at 0 and give no point; a count of
        // 3 gives k = 1, 2 and 3, counted from 1 as strace's `when` does.
        for (const auto& [name, count] : counts)
            for (int k = 1; k <= count; ++k) points.push_back({&op, name, k});
        Trial before(base.root);
        Trial after(base.root);
        auto done = after.run({op.call});
        ASSERT_TRUE(done.at(0).contains("ok")) << done.at(0);
        versions[op.name] = {before.see(), after.see()};
        // If the two states were equal, a cut could not be told from a finished operation and the
        // checks below would mean little.
        ASSERT_NE(versions[op.name].first, versions[op.name].second) << op.name;
    }

    auto run_point = [&](const Point& p) -> std::string {
        Trial trial(base.root);
        // For the second fsync this reads "inject=fsync:signal=KILL:when=2".
        const std::string inject = "inject=" + p.call + ":signal=KILL:when=" + std::to_string(p.k);
        auto cut = trial.run_under({"strace", "-f", "-qq", "-o", "/dev/null", "-e", inject},
                                   trial.with_root({p.op->call}));
        const std::string where = p.op->name + ", before " + p.call + " " + std::to_string(p.k);
        // A cut after the answer (the driver's own exit) must find the operation done.
        const bool answered = !test::answers_of(cut.output).empty();
        trial.age_temporary_files();

        const Json seen = trial.see();
        const auto& [before, after] = versions.at(p.op->name);
        // The old state passes only while nothing was answered; the new state passes either way.
        // With an answer and the old state found, the first half is true and `seen` differs from
        // `after`, so the point fails.
        if ((seen != before || answered) && seen != after)
            return where + ": found " + seen.dump() + "\nbefore " + before.dump() + "\nafter " +
                   after.dump();
        if (auto left = temporary_files(trial.root); !left.empty())
            return where + ": left " + left.front().string();
        const fs::path intents = trial.root / intents_folder;
        // is_empty throws for a path that doesn't exist, so a folder never made is let through
        // first.
        if (fs::exists(intents) && !fs::is_empty(intents)) return where + ": an intent record stayed";
        return "";
    };
    const std::vector<std::string> failures = test::failures_of(points, run_point);
    EXPECT_GE(points.size(), 15u);
    // The message is built only when the expectation fails, so front() isn't called on an empty
    // list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << points.size()
                                  << " points failed; the first: " << failures.front();
}

}  // namespace
}  // namespace quenfall
