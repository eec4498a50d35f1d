// Separate programs saving one chapter and one text reference of one project, each
// against the revision it saw last: no two saves may be accepted against the same
// revision, and every refusal is the outside-change message.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <map>
#include <string>
#include <vector>

#include "app/file_changes.hpp"
#include "app/project_state.hpp"
#include "app/save_lock.hpp"
#include "chapter_fixtures.hpp"
#include "manuscript/reading.hpp"
#include "manuscript/saving.hpp"
#include "references/text.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;

struct Accepted {
    std::string from;
    std::string to;
    std::string by;
};

// What one program did: its accepted saves and the refusals that were not the
// outside-change message.
struct Outcome {
    std::vector<Accepted> chapter;
    std::vector<Accepted> reference;
    std::vector<std::string> faults;
    int refused = 0;
};

TEST(SavesAcrossProcesses, NoTwoSavesAreAcceptedAgainstOneRevision) {
    constexpr int programs = 4;
    constexpr int rounds = 25;
    test::TempDir project;
    const std::string root = path_text(project.path());
    const std::string reference = "Notes/plan.txt";
    test::write_file(project / reference, "The first plan.\n");
    {
        test::TempDir data;
        test::name_project(data.path(), root);
        test::LiveDriver first(data.path());
        const Json saved = first.call(
            "save_chapter",
            {{"data", test::chapter(test::chapter_a, "One", {"start"})}, {"revision", nullptr}});
        ASSERT_TRUE(saved.contains("ok")) << saved;
    }

    std::vector<std::unique_ptr<test::TempDir>> data;
    std::vector<std::unique_ptr<test::LiveDriver>> drivers;
    for (int p = 0; p < programs; ++p) {
        // Each program has a data folder of its own, as a second copy would.
        data.push_back(std::make_unique<test::TempDir>());
        test::name_project(data.back()->path(), root);
        // A pause between each change's last check and its first rename widens the
        // moment two programs race for: without one step across programs, two saves
        // against one revision both pass their checks in nearly every run.
        drivers.push_back(std::make_unique<test::LiveDriver>(data.back()->path(),
                                                       std::vector<std::string>{
                                                           "QUENFALL_SAVE_LOCK_PAUSE_MS=2"}));
    }

    std::latch start(programs);
    auto run = [&](int p) {
        Outcome outcome;
        test::LiveDriver& driver = *drivers[static_cast<std::size_t>(p)];
        const std::string who = "program " + std::to_string(p);
        auto chapter_revision = [&]() -> std::string {
            Json loaded = driver.call("load_chapter", {{"id", test::chapter_a}});
            if (!loaded.contains("ok")) throw std::runtime_error(loaded.dump());
            return loaded["ok"]["revision"].get<std::string>();
        };
        auto reference_revision = [&]() -> std::string {
            Json loaded = driver.call("load_reference_text", {{"root", root}, {"path", reference}});
            if (!loaded.contains("ok")) throw std::runtime_error(loaded.dump());
            return loaded["ok"]["revision"].get<std::string>();
        };
        std::string chapter_seen = chapter_revision();
        std::string reference_seen = reference_revision();
        start.arrive_and_wait();
        for (int round = 0; round < rounds; ++round) {
            const std::string words = who + " round " + std::to_string(round);
            Json saved = driver.call("save_chapter",
                                     {{"data", test::chapter(test::chapter_a, "One", {words})},
                                      {"revision", chapter_seen}});
            if (saved.contains("ok")) {
                const std::string now = saved["ok"].get<std::string>();
                outcome.chapter.push_back({chapter_seen, now, words});
                chapter_seen = now;
            } else {
                if (saved["error"] != manuscript::changed_outside_text)
                    outcome.faults.push_back(who + " chapter: " + saved.dump());
                ++outcome.refused;
                chapter_seen = chapter_revision();
            }
            saved = driver.call("save_reference_text", {{"root", root},
                                                        {"path", reference},
                                                        {"text", words + "\n"},
                                                        {"revision", reference_seen}});
            if (saved.contains("ok")) {
                const std::string now = saved["ok"]["revision"].get<std::string>();
                outcome.reference.push_back({reference_seen, now, words});
                reference_seen = now;
            } else {
                if (saved["error"] != references::changed_outside_text)
                    outcome.faults.push_back(who + " reference: " + saved.dump());
                ++outcome.refused;
                reference_seen = reference_revision();
            }
        }
        return outcome;
    };
    std::vector<std::future<Outcome>> running;
    for (int p = 0; p < programs; ++p) running.push_back(std::async(std::launch::async, run, p));

    std::map<std::string, std::string> chapter_from, reference_from;
    int accepted = 0, refused = 0;
    for (auto& r : running) {
        Outcome outcome = r.get();
        for (const std::string& fault : outcome.faults) ADD_FAILURE() << fault;
        refused += outcome.refused;
        for (const auto& [table, saves, what] :
             {std::tuple{&chapter_from, &outcome.chapter, "chapter"},
              std::tuple{&reference_from, &outcome.reference, "reference"}}) {
            for (const Accepted& save : *saves) {
                ++accepted;
                auto [it, first] = table->try_emplace(save.from, save.by);
                EXPECT_TRUE(first) << what << " saves \"" << save.by << "\" and \"" << it->second
                                   << "\" were both accepted against revision " << save.from;
            }
        }
    }
    // The programs did meet: some saves went through and some were refused.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// A program that hangs while it holds the lock costs the others one clear refusal
// after a bounded wait, with nothing written; the lock held no longer, they save.
TEST(SavesAcrossProcesses, ALockHeldTooLongEndsInARefusalThatChangesNothing) {
    test::TempDir project;
    const fs::path root = project.path();
    const std::string reference = "Notes/plan.txt";
    test::write_file(root / reference, "The first plan.\n");
    auto first = manuscript::write_chapter(root, test::chapter(test::chapter_a, "One", {"start"}),
                                           std::nullopt);
    ASSERT_TRUE(first) << first.error();
    auto loaded = references::load_text(root, reference);
    ASSERT_TRUE(loaded) << loaded.error();

    const Json second = test::chapter(test::chapter_a, "Two", {"later"});
    {
        // Another open file description of the lock file, as a hung program would hold.
        support::UniqueFd held = test::hold_save_lock(root);
        ASSERT_TRUE(held.valid());
        test::SaveLockWait short_wait(std::chrono::milliseconds(200));

        auto chapter_refused = manuscript::write_chapter(root, second, *first);
        auto reference_refused =
            references::save_text(root, reference, "Later.\n", loaded->revision, std::nullopt);
        ASSERT_FALSE(chapter_refused);
        EXPECT_EQ(chapter_refused.error(), save_lock_busy_text);
        ASSERT_FALSE(reference_refused);
        EXPECT_EQ(reference_refused.error(), save_lock_busy_text);
        auto on_disk = manuscript::read_chapter(root, test::chapter_a);
        ASSERT_TRUE(on_disk);
        EXPECT_EQ(on_disk->first, *first);
        EXPECT_EQ(test::read_file(root / reference), "The first plan.\n");
        EXPECT_EQ(test::temporary_files(root), std::vector<fs::path>{});
        EXPECT_EQ(test::list_names(root / intents_folder), std::vector<std::string>{});
    }
    EXPECT_TRUE(manuscript::write_chapter(root, second, *first));
    EXPECT_TRUE(references::save_text(root, reference, "Later.\n", loaded->revision, std::nullopt));
}

}  // namespace
}  // namespace quenfall
