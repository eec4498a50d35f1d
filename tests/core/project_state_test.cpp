#include "app/project_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "app/app.hpp"
#include "chapter_fixtures.hpp"
#include "test_support.hpp"
#include "testing/recording_host.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(ReadLastProject, OnlyOneStringNamingAFolderGivesAProject) {
    TempDir dir;
    fs::create_directories(dir / "project");
    fs::create_symlink(dir / "project", dir / "link");
    write_file(dir / "file.txt", "x");
    const std::string folder = (dir / "project").string();
    struct Case {
        std::string content;
        bool opens;
    };
    const Case cases[] = {
        {"\"" + folder + "\"", true},
        {" \r\n\t\"" + folder + "\"\n", true},
        {"\"" + (dir / "link").string() + "\"", true},  // canonical form comes back
        {"\"" + (dir / "file.txt").string() + "\"", false},
        {"\"" + (dir / "gone").string() + "\"", false},
        {"42", false},
        {"\"" + folder + "\" \"" + folder + "\"", false},
        {"\"" + folder + "\"x", false},
        {"", false},
        {"\"\"", false},
        {"\"" + folder + "\\u0000\"", false},
    };
    for (const auto& c : cases) {
        write_file(dir / "project.json", c.content);
        auto got = read_last_project(dir / "project.json");
        if (c.opens) {
            ASSERT_TRUE(got) << c.content;
            EXPECT_EQ(*got, dir / "project") << c.content;
        } else {
            EXPECT_FALSE(got) << c.content;
        }
    }
    EXPECT_FALSE(read_last_project(dir / "missing.json"));
}

using test::EnvVar;

TEST(InitProjectState, ReopensTheLastProjectFromTheDataFolder) {
    TempDir dir;
    fs::create_directories(dir / "novel");
    write_file(dir / "data/local.marbelune.editor/project.json",
               "\"" + (dir / "novel").string() + "\"");
    EnvVar xdg("XDG_DATA_HOME", (dir / "data").c_str());
    testing::RecordingHost host;
    App app(host);
    ASSERT_TRUE(init_project_state(app));
    ASSERT_NE(app.projects(), nullptr);
    EXPECT_EQ(app.data_dir(), dir / "data/local.marbelune.editor");
    auto root = current_project_root(*app.projects());
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, dir / "novel");
}

TEST(InitProjectState, UsesHomeWhenNoDataHomeIsSetAndStartsEmptyWithoutProjectFile) {
    TempDir dir;
    EnvVar xdg("XDG_DATA_HOME", nullptr);
    EnvVar home("HOME", dir.path().c_str());
    EXPECT_EQ(*application_data_dir(), dir / ".local/share/local.marbelune.editor");
    EnvVar relative("XDG_DATA_HOME", "relative/dir");  // ignored, as the standard says
    EXPECT_EQ(*application_data_dir(), dir / ".local/share/local.marbelune.editor");
    testing::RecordingHost host;
    App app(host);
    ASSERT_TRUE(init_project_state(app));
    auto root = current_project_root(*app.projects());
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error(), "Create or open a project first.");
    EXPECT_FALSE(fs::exists(dir / ".local"));  // the folder is not created at start
}

TEST(LockMatchingRoot, ComparesTheRootTextByteForByte) {
    TempDir dir;
    fs::create_directories(dir / "Novel");
    ProjectState state;
    {
        auto held = lock_matching_root(state, (dir / "Novel").string());
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error(), "Create or open a project first.");
    }
    **state.project_root.lock() = dir / "Novel";
    const std::pair<std::string, bool> cases[] = {
        {(dir / "Novel").string(), true},
        {(dir / "novel").string(), false},
        {(dir / "Novel").string() + "/", false},
        {dir.path().string() + "//Novel", false},
        {"", false},
    };
    for (const auto& [root, matches] : cases) {
        auto held = lock_matching_root(state, root);
        if (matches) {
            ASSERT_TRUE(held) << root;
            EXPECT_EQ(held->path(), dir / "Novel");
        } else {
            ASSERT_FALSE(held) << root;
            EXPECT_EQ(held.error(), "The project changed. Select the reference again.");
        }
    }
}

TEST(LockMatchingRoot, HoldsTheRootUntilReleasedAndReportsPoisoning) {
    ProjectState state;
    **state.project_root.lock() = fs::path("/tmp");
    std::atomic<bool> got{false};
    std::thread other;
    {
        auto held = lock_matching_root(state, "/tmp");
        ASSERT_TRUE(held);
        other = std::thread([&] { got = current_project_root(state).has_value(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(got);  // still waiting for the held root
    }
    other.join();
    EXPECT_TRUE(got);
    try {
        auto held = lock_matching_root(state, "/tmp");
        throw std::runtime_error("a body failed while holding the root");
    } catch (const std::runtime_error&) {
    }
    for (auto result :
         {current_project_root(state).error(), lock_matching_root(state, "/tmp").error()})
        EXPECT_EQ(result, "poisoned lock: another task failed inside");
}


// A project folder removed while the program has it open: every command that needs
// the folder answers the one sentence that says so, not the error of its first
// failing file operation.
TEST(ProjectFolderGone, EveryCommandThatNeedsTheFolderSaysItIsNoLongerThere) {
    using support::Json;
    TempDir data, parent;
    const fs::path root = parent / "Novel";
    fs::create_directories(root / "Notes");
    write_file(root / "Notes/plan.txt", "A plan.");
    const std::string root_text = path_text(root);
    test::name_project(data.path(), root_text);
    test::LiveDriver driver(data.path());
    const Json chapter = test::chapter(test::chapter_a, "One", {"Words."});
    const Json saved = driver.call("save_chapter", {{"data", chapter}, {"revision", nullptr}});
    ASSERT_TRUE(saved.contains("ok")) << saved;
    const Json listed = driver.call("project_overview", Json::object());
    ASSERT_TRUE(listed.contains("ok")) << listed;
    const Json revision = saved["ok"];
    const std::string key = "4f0c5a83-0b3c-4f4e-9a8d-2a1f8c1d2e3f";
    const std::string path = "Notes/plan.txt";

    fs::remove_all(root);
    const std::vector<std::pair<std::string, Json>> commands = {
        {"project_overview", Json::object()},
        {"load_chapter", {{"id", test::chapter_a}}},
        {"save_chapter", {{"data", chapter}, {"revision", revision}}},
        {"chapter_context", {{"root", root_text}, {"ids", {test::chapter_a}}}},
        {"save_chapter_summary",
         {{"root", root_text}, {"id", test::chapter_a}, {"fingerprint", "f"}, {"text", "S"}}},
        {"poll_history", Json::object()},
        {"list_history", {{"id", test::chapter_a}}},
        {"list_history_entries", {{"id", test::chapter_a}}},
        {"read_history_version", {{"id", test::chapter_a}, {"key", key}}},
        {"restore_history",
         {{"id", test::chapter_a}, {"key", key}, {"current", chapter}, {"revision", revision}}},
        {"create_checkpoint", {{"data", chapter}, {"label", "Before"}}},
        {"history_settings", Json::object()},
        {"set_history_settings", {{"settings", {{"enabled", true}, {"minutes", 5}}}}},
        {"list_tags", Json::object()},
        {"read_reference", {{"path", path}}},
        {"create_reference",
         {{"root", root_text}, {"parent", "Notes"}, {"name", "new.txt"}, {"folder", false}}},
        {"rename_reference", {{"root", root_text}, {"path", path}, {"name", "idea.txt"}}},
        {"remove_reference",
         {{"root", root_text}, {"path", path}, {"folder", false}, {"revision", "r"}}},
        {"reference_group_empty", {{"root", root_text}, {"path", "Notes"}}},
        {"reference_delete_revision", {{"root", root_text}, {"path", path}}},
        {"load_reference_text", {{"root", root_text}, {"path", path}}},
        {"save_reference_text",
         {{"root", root_text}, {"path", path}, {"text", "New."}, {"revision", "r"}}},
    };
    for (const auto& [name, args] : commands)
        EXPECT_EQ(driver.call(name, args), test::error(project_folder_gone_text)) << name;
    // Nothing was made where the folder was.
    EXPECT_FALSE(fs::exists(root));

    // A folder put back is the project again.
    fs::create_directories(root);
    EXPECT_EQ(driver.call("history_settings", Json::object()),
              test::ok({{"enabled", true}, {"minutes", 5}}));
}

}  // namespace
}  // namespace quenfall
