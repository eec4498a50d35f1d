// A chapter save on a nearly full disk: a small tmpfs, mounted in a mount
// namespace of its own (unshare -m), filled so that each level of free space stops
// the save at another of its writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <future>
#include <vector>

#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "chapter_fixtures.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::chapter;
using test::chapter_a;

// Each driver reads its own input file; the disk is filled between the two.
constexpr const char* script = R"(set -e
mount -t tmpfs -o size=4m tmpfs "$MNT"
mkdir "$MNT/project"
"$DRIVER" < "$IO/first.jsonl" > "$IO/first.out"
avail=$(df -B1 --output=avail "$MNT" | tail -n 1)
fill=$((avail - LEVEL))
if [ "$fill" -gt 0 ]; then head -c "$fill" /dev/zero > "$MNT/filler" 2>/dev/null || true; fi
"$DRIVER" < "$IO/second.jsonl" > "$IO/second.out"
)";

std::string line(const std::string& name, Json args) {
    return support::to_compact(Json{{"command", name}, {"args", std::move(args)}});
}

std::vector<Json> answers_in(const fs::path& file) {
    std::vector<Json> out;
    std::string text = test::read_file(file);
    for (std::size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
        out.push_back(Json::parse(text.substr(pos, end - pos)));
    return test::answers_of(out);
}

// Runs `<io>/script.sh` in a mount namespace of its own, where it mounts a small file
// system at `mount` filled to `level`; answers whether the script succeeded.
bool run_script(const fs::path& mount, const fs::path& io, std::size_t level,
                const fs::path& data) {
    const std::string command = "MNT='" + mount.string() + "' IO='" + io.string() + "' DRIVER='" +
                                QUENFALL_DRIVER_PATH + "' LEVEL=" + std::to_string(level) +
                                " XDG_DATA_HOME='" + data.string() + "' unshare -m sh '" +
                                (io / "script.sh").string() + "'";
    return std::system(command.c_str()) == 0;
}

bool namespaces_work() {
    return std::system("unshare -m true >/dev/null 2>&1") == 0;
}

// Runs `run_level` (free bytes -> whether the save went through, and what was wrong)
// for the levels 0, step, 2 step, ... up to `last`, four at a time. The levels reach
// from a disk too full for any write to one with room for all: some saves go
// through and several are refused.
template <typename Run>
void sweep_levels(std::size_t step, std::size_t last, Run run_level) {
    int saved = 0, refused = 0;
    constexpr std::size_t parallel = 4;
    for (std::size_t first_level = 0; first_level <= last; first_level += step * parallel) {
        std::vector<std::future<std::pair<bool, std::string>>> runs;
        for (std::size_t level = first_level;
             level <= last && level < first_level + step * parallel; level += step)
            runs.push_back(std::async(std::launch::async, run_level, level));
        for (auto& run : runs) {
            auto [ok, problem] = run.get();
            EXPECT_EQ(problem, "");
            (ok ? saved : refused) += 1;
        }
    }
    EXPECT_GT(saved, 0);
    EXPECT_GT(refused, 2);
}

TEST(FullDisk, ASaveAnswersAnErrorWithTheOldVersionOrSuccessWithTheNew) {
    if (!test::running_as_root() || !namespaces_work())
        GTEST_SKIP() << "mounting a tmpfs needs root and `unshare -m` (CI runs as root)";
    const Json v1 = chapter(chapter_a, "One", {std::string(40'000, 'a')});
    std::vector<std::string> long_text;
    for (int i = 0; i < 400; ++i)
        long_text.push_back("Paragraph " + std::to_string(i) + " " + std::string(300, 'b'));
    const Json v2 = chapter(chapter_a, "Two", long_text);

    // The revision of v1 depends on its bytes alone: taken from a save elsewhere.
    test::DriverProject elsewhere;
    auto first = elsewhere.run(
        {test::DriverProject::call("save_chapter", {{"data", v1}, {"revision", nullptr}})});
    ASSERT_TRUE(first.at(0).contains("ok")) << first[0];
    const Json r1 = first[0]["ok"];

    auto run_level = [&](std::size_t level) -> std::pair<bool, std::string> {
        test::TempDir io, mount_point, data;
        const fs::path project = mount_point / "project";
        const std::string where = "with " + std::to_string(level) + " bytes free: ";
        test::name_project(data.path(), project.string());
        test::write_file(io / "first.jsonl",
                         line("save_chapter", {{"data", v1}, {"revision", nullptr}}) + "\n");
        const std::string load = line("load_chapter", {{"id", chapter_a}});
        const Json free_space = {
            {"write_file", {{"path", (mount_point / "filler").string()}, {"text", ""}}}};
        test::write_file(io / "second.jsonl",
                         line("save_chapter", {{"data", v2}, {"revision", r1}}) + "\n" + load +
                             "\n" + support::to_compact(free_space) + "\n" + load + "\n" +
                             line("poll_history", Json::object()) + "\n");
        test::write_file(io / "script.sh", script);
        if (!run_script(mount_point.path(), io.path(), level, data.path()))
            return {false, where + "the script failed"};
        auto firsts = answers_in(io / "first.out");
        if (firsts.size() != 1 || firsts[0] != test::ok(r1))
            return {false, where + "the first save answered " + Json(firsts).dump()};
        auto answers = answers_in(io / "second.out");
        if (answers.size() != 4) return {false, where + "answers " + Json(answers).dump()};
        const bool saved = answers[0].contains("ok");
        const Json expected = support::canonical(saved ? v2 : v1);
        const Json revision = saved ? answers[0]["ok"] : r1;
        for (std::size_t i : {1u, 2u}) {
            if (!answers[i].contains("ok") || answers[i]["ok"]["data"] != expected ||
                answers[i]["ok"]["revision"] != revision)
                return {saved, where + (saved ? "saved" : "refused with " + answers[0].dump()) +
                                   ", then loaded " + answers[i].dump().substr(0, 300)};
        }
        if (answers[3] != test::ok(Json::array()))
            return {saved, where + "the poll answered " + answers[3].dump()};
        return {saved, ""};
    };

    sweep_levels(48'000, 960'000, run_level);
}

// A text reference with a tag record saved on a nearly full disk, with the levels a
// page apart from a disk that holds none of the save's new files to one that holds
// them all, so that one level stops the save at its intent record. Each level leaves
// the old text or the new one, and no temporary file anywhere.
constexpr const char* reference_script = R"(set -e
mount -t tmpfs -o size=2m tmpfs "$MNT"
mkdir -p "$MNT/project/Notes"
cp "$IO/old.txt" "$MNT/project/Notes/plan.txt"
"$DRIVER" < "$IO/first.jsonl" > "$IO/first.out"
avail=$(df -B1 --output=avail "$MNT" | tail -n 1)
fill=$((avail - LEVEL))
if [ "$fill" -gt 0 ]; then head -c "$fill" /dev/zero > "$MNT/filler" 2>/dev/null || true; fi
"$DRIVER" < "$IO/second.jsonl" > "$IO/second.out"
cp "$MNT/project/Notes/plan.txt" "$IO/plan.txt"
(cd "$MNT/project" && find . -name '.tmp*' | sort) > "$IO/left"
)";

TEST(FullDisk, AReferenceSaveLeavesTheOldOrTheNewTextAndNoTemporaryFile) {
    if (!test::running_as_root() || !namespaces_work())
        GTEST_SKIP() << "mounting a tmpfs needs root and `unshare -m` (CI runs as root)";
    const std::string path = "Notes/plan.txt";
    const std::string old_text(40'000, 'o');
    const std::string new_text(50'000, 'n');
    auto save = [&](const std::string& root, const std::string& text, const Json& revision) {
        return Json{{"root", root},
                    {"path", path},
                    {"text", text},
                    {"revision", revision},
                    {"tags", Json::array({test::plain_reference_tag(1, 2)})}};
    };

    // The revision after the first save depends on the bytes and the tags alone.
    test::DriverProject elsewhere;
    test::write_file(elsewhere.root / path, old_text);
    auto first = elsewhere.run({test::DriverProject::call(
        "save_reference_text", save(elsewhere.root_text, old_text, sha256_hex(old_text)))});
    ASSERT_TRUE(first.at(0).contains("ok")) << first[0];
    const Json r1 = first[0]["ok"]["revision"];

    auto run_level = [&](std::size_t level) -> std::pair<bool, std::string> {
        test::TempDir io, mount_point, data;
        const std::string root = (mount_point / "project").string();
        const std::string where = "with " + std::to_string(level) + " bytes free: ";
        test::name_project(data.path(), root);
        test::write_file(io / "old.txt", old_text);
        test::write_file(io / "first.jsonl",
                         line("save_reference_text", save(root, old_text, sha256_hex(old_text))) +
                             "\n");
        test::write_file(io / "second.jsonl",
                         line("save_reference_text", save(root, new_text, r1)) + "\n");
        test::write_file(io / "script.sh", reference_script);
        if (!run_script(mount_point.path(), io.path(), level, data.path()))
            return {false, where + "the script failed"};
        auto firsts = answers_in(io / "first.out");
        if (firsts.size() != 1 || !firsts[0].contains("ok") || firsts[0]["ok"]["revision"] != r1)
            return {false, where + "the first save answered " + Json(firsts).dump()};
        auto answers = answers_in(io / "second.out");
        if (answers.size() != 1) return {false, where + "answers " + Json(answers).dump()};
        const bool saved = answers[0].contains("ok");
        const std::string text = test::read_file(io / "plan.txt");
        if (text != (saved ? new_text : old_text))
            return {saved, where + (saved ? "saved" : "refused with " + answers[0].dump()) +
                               ", leaving " + std::to_string(text.size()) + " bytes"};
        if (const std::string left = test::read_file(io / "left"); !left.empty())
            return {saved, where + (saved ? "saved" : "refused with " + answers[0].dump()) +
                               ", leaving " + left};
        return {saved, ""};
    };

    constexpr std::size_t page = 4096;
    sweep_levels(page, 40 * page, run_level);
}

}  // namespace
}  // namespace quenfall
