// A project folder comes from archives, sync tools and shared folders: where the
// program keeps its own files there may be a FIFO, a folder or a link under a name it
// reads. Nothing may wait on such an entry (a FIFO's open waits for a writer that
// never comes), follow it, or remove it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "app/app.hpp"
#include "app/file_changes.hpp"
#include "app/open_project.hpp"
#include "app/project_scan.hpp"
#include "app/project_state.hpp"
#include "app/save_lock.hpp"
#include "chapter_fixtures.hpp"
#include "history/files.hpp"
#include "manuscript/reading.hpp"
#include "manuscript/saving.hpp"
#include "reference_tags/scan.hpp"
#include "support/file_bytes.hpp"
#include "test_support.hpp"
#include "testing/recording_host.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Json;
using test::chapter;
using test::chapter_a;
using test::chapter_b;

// Whether `call` returns within `bound`. It runs on a thread of its own; when it is
// late, the FIFOs in `fifos` are opened for writing until it returns, so that a read
// blocked in one ends and the test fails instead of hanging.
bool returns_within(const std::function<void()>& call, const std::vector<fs::path>& fifos,
                    std::chrono::seconds bound = 10s) {
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    std::thread running([&] {
        call();
        done.set_value();
    });
    const bool in_time = returned.wait_for(bound) == std::future_status::ready;
    while (returned.wait_for(50ms) != std::future_status::ready)
        for (const fs::path& fifo : fifos) {
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    running.join();
    return in_time;
}

void make_fifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

bool is_a_fifo(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

using test::EnvVar;

// A FIFO, a folder and a link named like intent records, in a project the program
// remembers: its start, the opening of the project and a save of a chapter each
// return, and leave the three entries as they were.
TEST(SpecialFiles, EntriesNamedLikeIntentRecordsHoldUpNoStartOpeningOrSave) {
    // Made by another process, so that this one's first save sweeps its folders.
    test::DriverProject project;
    const auto made = project.run({test::DriverProject::call(
        "save_chapter", {{"data", chapter(chapter_a, "One", {"First."})}, {"revision", nullptr}})});
    ASSERT_EQ(made.size(), 1u);
    ASSERT_TRUE(made[0].contains("ok")) << made[0];
    const fs::path root = project.root;
    const fs::path intents = root / intents_folder;
    test::TempDir outside;
    const fs::path fifo = intents / "a.json";
    const fs::path folder = intents / "b.json";
    const fs::path link = intents / "c.json";
    const fs::path elsewhere = outside / "elsewhere.json";
    make_fifo(fifo);
    fs::create_directories(folder);
    make_fifo(elsewhere);
    fs::create_symlink(elsewhere, link);
    const std::vector<fs::path> fifos{fifo, elsewhere};
    auto left_alone = [&] {
        EXPECT_TRUE(is_a_fifo(fifo));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), elsewhere);
        EXPECT_TRUE(is_a_fifo(elsewhere));
    };

    EnvVar xdg("XDG_DATA_HOME", project.data.path().c_str());
    testing::RecordingHost host;
    {
        App app(host);
        std::expected<void, std::string> started;
        EXPECT_TRUE(returns_within([&] { started = init_project_state(app); }, fifos))
            << "the start did not return";
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(current_project_root(*app.projects()), root);
        left_alone();
    }
    App app(host);
    app.manage(std::make_unique<ProjectState>(), project.data.path() / bundle_identifier);
    std::expected<ProjectOverview, std::string> opened;
    EXPECT_TRUE(returns_within([&] { opened = open_project(app, *app.projects(), root); }, fifos))
        << "opening the project did not return";
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(opened->chapters.size(), 1u);
    left_alone();

    std::expected<std::string, std::string> saved;
    EXPECT_TRUE(returns_within(
        [&] {
            saved = manuscript::write_chapter(root, chapter(chapter_a, "One", {"Second."}),
                                              made[0]["ok"].get<std::string>());
        },
        fifos))
        << "the save did not return";
    EXPECT_TRUE(saved) << saved.error();
    left_alone();
}

// The same class of entry in the program's other folders and in its data folder: each
// call returns, passes the entry over or refuses it in one sentence, and leaves it.
TEST(SpecialFiles, EntriesInTheProgramsOtherFoldersAreSkippedOrRefusedNeverWaitedOnOrRemoved) {
    struct Case {
        std::string name;
        // Places the entries; answers the FIFOs among them.
        std::function<std::vector<fs::path>(const fs::path& root, const fs::path& data)> place;
        // The call; answers what is wrong with its outcome, "" when it is right.
        std::function<std::string(const fs::path& root, const fs::path& data)> call;
    };
    const std::string metadata_b = std::string(".quenfall/chapters/") + chapter_b + ".json";
    const std::string history_a = std::string(".quenfall/history/") + chapter_a;
    auto save_a = [](const fs::path& root, const std::string& words) {
        auto revision = manuscript::read_chapter(root, chapter_a);
        if (!revision)
            return std::expected<std::string, std::string>(std::unexpected(revision.error()));
        return manuscript::write_chapter(root, chapter(chapter_a, "One", {words}), revision->first);
    };
    const std::vector<Case> cases = {
        {"project.json in the data folder is a FIFO",
         [](const fs::path&, const fs::path& data) {
             make_fifo(data / bundle_identifier / "project.json");
             return std::vector<fs::path>{data / bundle_identifier / "project.json"};
         },
         [](const fs::path&, const fs::path& data) -> std::string {
             EnvVar xdg("XDG_DATA_HOME", data.c_str());
             testing::RecordingHost host;
             App app(host);
             if (auto started = init_project_state(app); !started) return started.error();
             return current_project_root(*app.projects()) ? "a project was opened" : "";
         }},
        {"a chapter's metadata file is a FIFO",
         [&](const fs::path& root, const fs::path&) {
             make_fifo(root / metadata_b);
             return std::vector<fs::path>{root / metadata_b};
         },
         [](const fs::path& root, const fs::path&) -> std::string {
             auto overview = scan_project(root);
             if (!overview) return overview.error();
             // Chapter A is listed; B's metadata is refused with a warning.
             if (overview->chapters.empty() || overview->chapters[0].id != chapter_a)
                 return "chapter A is not listed";
             for (const std::string& w : overview->warnings)
                 if (w.find(support::not_regular_file_text) != std::string::npos) return "";
             return "no warning names the FIFO: " + Json(overview->warnings).dump();
         }},
        {"a FIFO and a folder named like snapshots in a chapter's history",
         [&](const fs::path& root, const fs::path&) {
             make_fifo(root / history_a / "0c1b3f1e-55b9-4b61-a1f1-1f2a3b4c5d6e.json");
             fs::create_directories(root / history_a / "1c1b3f1e-55b9-4b61-a1f1-1f2a3b4c5d6e.json");
             return std::vector<fs::path>{root / history_a /
                                          "0c1b3f1e-55b9-4b61-a1f1-1f2a3b4c5d6e.json"};
         },
         [](const fs::path& root, const fs::path&) -> std::string {
             auto entries = history::list_snapshot_entries(root, chapter_a);
             if (!entries) return entries.error();
             return entries->size() == 1 ? "" : "entries: " + std::to_string(entries->size());
         }},
        {"a FIFO named like a tag record",
         [](const fs::path& root, const fs::path&) {
             const fs::path record =
                 root / ".quenfall/reference-tags" / (std::string(64, 'a') + ".json");
             make_fifo(record);
             return std::vector<fs::path>{record};
         },
         [](const fs::path& root, const fs::path&) -> std::string {
             auto records = reference_tags::scan_records(root);
             if (!records) return records.error();
             return records->empty() ? "" : "a record was read";
         }},
        {"the save lock is a FIFO",
         [](const fs::path& root, const fs::path&) {
             fs::remove(root / save_lock_file);
             make_fifo(root / save_lock_file);
             return std::vector<fs::path>{root / save_lock_file};
         },
         [&](const fs::path& root, const fs::path&) -> std::string {
             auto saved = save_a(root, "Second.");
             const std::string refusal = "Could not use the project's save lock '" +
                                         (root / save_lock_file).string() +
                                         "', because it is not a regular file; remove it, then "
                                         "save again.";
             if (saved) return "the save went through";
             return saved.error() == refusal ? "" : saved.error();
         }},
        {"a FIFO and a folder named like backups, of a chapter the history sees first",
         [&](const fs::path& root, const fs::path&) {
             // The history imports the backups of a chapter it has not seen, and the
             // save prunes them to 30.
             fs::remove_all(root / history_a);
             const fs::path backups = root / ".quenfall/backups";
             for (int i = 0; i < 30; ++i)
                 test::write_file(backups / (std::string(chapter_a) + "-10000000000000000" +
                                             (i < 10 ? "0" : "") + std::to_string(i) + ".json"),
                                  "{}");
             make_fifo(backups / (std::string(chapter_a) + "-1.json"));
             fs::create_directories(backups / (std::string(chapter_a) + "-2.json"));
             return std::vector<fs::path>{backups / (std::string(chapter_a) + "-1.json")};
         },
         [&](const fs::path& root, const fs::path&) -> std::string {
             if (auto saved = save_a(root, "Second."); !saved) return saved.error();
             const fs::path backups = root / ".quenfall/backups";
             if (!fs::is_directory(backups / (std::string(chapter_a) + "-2.json")))
                 return "the folder was removed";
             int files = 0;
             for (const auto& e : fs::directory_iterator(backups))
                 files += e.symlink_status().type() == fs::file_type::regular;
             return files == 30 ? "" : std::to_string(files) + " backups are left";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir project, data;
        const fs::path root = project.path();
        ASSERT_TRUE(
            manuscript::write_chapter(root, chapter(chapter_a, "One", {"First."}), std::nullopt));
        test::write_file(root / "Story" / (std::string(chapter_b) + ".rtf"), "{\\rtf1 B}");
        const std::vector<fs::path> fifos = c.place(root, data.path());
        std::string wrong = "not run";
        EXPECT_TRUE(returns_within([&] { wrong = c.call(root, data.path()); }, fifos))
            << "the call did not return";
        EXPECT_EQ(wrong, "");
        for (const fs::path& fifo : fifos) EXPECT_TRUE(is_a_fifo(fifo)) << fifo;
    }
}

}  // namespace
}  // namespace quenfall
