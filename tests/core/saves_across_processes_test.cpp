// Separate programs saving one chapter and one text reference of one project, each
// against the revision it saw last: no two saves may be accepted against the same
// revision, and every refusal is the outside-change message.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <optional>
#include <string>
#include <thread>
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

// Whether a name in `folder` passes `wanted`, asked again until `limit` has passed.
bool appears(const fs::path& folder, bool (*wanted)(const std::string&),
             std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (wanted(it->path().filename().string())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A program cut off in a save before its first rename (killed while it waits for the
// save lock, or right after its check), then another program's save against the
// revision both saw, or an outside rewrite, then a program opening the project: a
// save that never passed its check is never carried out, and a save that passed it
// but did nothing yet never undoes what came after it.
TEST(SavesAcrossProcesses, ASaveCutOffBeforeItsFirstStepNeverUndoesALaterSaveOrRewrite) {
    enum class Cut { waiting, checked };
    enum class Then { nothing, accepted_save, outside_rewrite };
    struct Kind {
        std::string name;
        std::string file;  // project-relative
        std::string outside;
        std::function<Json(const std::string& root)> load;
        std::function<Json(const std::string& root, const std::string& words,
                           const std::string& revision)>
            save;
        // What a load answered: what it shows, and its revision.
        std::function<std::pair<Json, std::string>(const Json&)> seen;
        // The revision a save answered.
        std::function<std::string(const Json&)> saved;
    };
    const std::string reference = "Notes/plan.txt";
    const std::vector<Kind> kinds = {
        {"chapter", std::string("Story/") + test::chapter_a + ".rtf",
         "{\\rtf1\\ansi Rewritten in a word processor.\\par}",
         [](const std::string&) {
             return Json{{"id", test::chapter_a}};
         },
         [](const std::string&, const std::string& words, const std::string& revision) {
             Json r = revision.empty() ? Json(nullptr) : Json(revision);
             return Json{{"data", test::chapter(test::chapter_a, words, {words + " words."})},
                         {"revision", r}};
         },
         [](const Json& a) {
             return std::pair{a["ok"]["data"]["title"], a["ok"]["revision"].get<std::string>()};
         },
         [](const Json& a) { return a["ok"].get<std::string>(); }},
        {"text reference with tags", reference, "Rewritten in a text editor.\n",
         [&](const std::string& root) {
             return Json{{"root", root}, {"path", reference}};
         },
         [&](const std::string& root, const std::string& words, const std::string& revision) {
             return Json{
                 {"root", root},
                 {"path", reference},
                 {"text", words + "\n"},
                 {"revision", revision},
                 {"tags",
                  Json::array({test::plain_reference_tag(static_cast<int>(words.size()), 1)})}};
         },
         [](const Json& a) {
             return std::pair{Json{{"text", a["ok"]["text"]}, {"tags", a["ok"]["tags"]}},
                              a["ok"]["revision"].get<std::string>()};
         },
         [](const Json& a) { return a["ok"]["revision"].get<std::string>(); }},
    };
    // What a load shows after a save of `words`.
    auto shown_as = [](const Kind& k, const std::string& words) {
        if (k.name == "chapter") return Json(words);
        return Json{
            {"text", words + "\n"},
            {"tags", Json::array({test::plain_reference_tag(static_cast<int>(words.size()), 1)})}};
    };
    auto load_command = [](const Kind& k) {
        return k.name == "chapter" ? "load_chapter" : "load_reference_text";
    };
    auto save_command = [](const Kind& k) {
        return k.name == "chapter" ? "save_chapter" : "save_reference_text";
    };

    // Each case starts three programs: four cases at a time.
    auto run_case = [&](const Kind& kind, Cut cut, Then then) {
        SCOPED_TRACE(
            kind.name +
            (cut == Cut::waiting ? ", cut off waiting for the lock" : ", cut off after its check") +
            (then == Then::nothing         ? ", nothing after"
             : then == Then::accepted_save ? ", another program's save after"
                                           : ", an outside rewrite after"));
        test::TempDir project;
        const fs::path root = project.path();
        const std::string root_text = path_text(root);
        test::write_file(root / reference, "The first plan.\n");
        test::TempDir other_data, cut_data, reopened_data;
        for (const test::TempDir* d : {&other_data, &cut_data, &reopened_data})
            test::name_project(d->path(), root_text);

        // Both programs have the project open and have loaded the same revision.
        test::LiveDriver other(other_data.path());
        std::string first_revision;
        if (kind.name != "chapter") {
            const Json loaded = other.call(load_command(kind), kind.load(root_text));
            ASSERT_TRUE(loaded.contains("ok")) << loaded;
            first_revision = loaded["ok"]["revision"].get<std::string>();
        }
        const Json started =
            other.call(save_command(kind), kind.save(root_text, "Start", first_revision));
        ASSERT_TRUE(started.contains("ok")) << started;
        const std::string before = kind.saved(started);
        support::UniqueFd held;
        if (cut == Cut::waiting) {
            held = test::hold_save_lock(root);
            ASSERT_TRUE(held.valid());
        }
        test::LiveDriver cut_off(cut_data.path(),
                                 cut == Cut::checked
                                     ? std::vector<std::string>{"QUENFALL_SAVE_LOCK_PAUSE_MS="
                                                                "60000"}
                                     : std::vector<std::string>{});
        ASSERT_EQ(kind.seen(cut_off.call(load_command(kind), kind.load(root_text))).second, before);
        cut_off.send(save_command(kind), kind.save(root_text, "Cut off", before));
        const fs::path intents = root / intents_folder;
        if (cut == Cut::waiting) {
            // Its files are written; it waits for the lock this test holds.
            ASSERT_TRUE(appears(intents, [](const std::string&) { return true; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } else {
            // Its record is there: it has passed its check and pauses before its
            // first rename.
            ASSERT_TRUE(
                appears(intents, [](const std::string& name) { return name.ends_with(".json"); }));
        }
        cut_off.kill();
        held.reset();

        std::string accepted;
        if (then == Then::accepted_save) {
            const Json saved =
                other.call(save_command(kind), kind.save(root_text, "Accepted", before));
            ASSERT_TRUE(saved.contains("ok")) << saved;
            accepted = kind.saved(saved);
        } else if (then == Then::outside_rewrite) {
            test::write_file(root / kind.file, kind.outside);
        }

        // A program that opens the project finishes or gives up what was cut off.
        test::LiveDriver reopened(reopened_data.path());
        const Json loaded = reopened.call(load_command(kind), kind.load(root_text));
        if (then == Then::outside_rewrite) {
            EXPECT_EQ(test::read_file(root / kind.file), kind.outside);
        } else {
            ASSERT_TRUE(loaded.contains("ok")) << loaded;
            const auto [shown, revision] = kind.seen(loaded);
            if (then == Then::accepted_save) {
                EXPECT_EQ(revision, accepted);
                EXPECT_EQ(shown, shown_as(kind, "Accepted"));
            } else if (cut == Cut::waiting) {
                EXPECT_EQ(revision, before);
                EXPECT_EQ(shown, shown_as(kind, "Start"));
            } else {
                // Decided before it was cut off: carried out whole.
                EXPECT_EQ(shown, shown_as(kind, "Cut off"));
            }
        }
        EXPECT_FALSE(appears(
            intents, [](const std::string& name) { return name.ends_with(".json"); },
            std::chrono::seconds(0)))
            << "a record stayed";
    };
    std::vector<std::future<void>> running;
    for (const Kind& kind : kinds)
        for (Cut cut : {Cut::waiting, Cut::checked})
            for (Then then : {Then::nothing, Then::accepted_save, Then::outside_rewrite}) {
                if (running.size() == 4) {
                    for (auto& r : running) r.get();
                    running.clear();
                }
                running.push_back(
                    std::async(std::launch::async, run_case, std::cref(kind), cut, then));
            }
    for (auto& r : running) r.get();
}

}  // namespace
}  // namespace quenfall
