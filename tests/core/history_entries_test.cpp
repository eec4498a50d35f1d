// The history dialog's listing: what list_history gives without the chapters,
// kept by file identity so that unchanged snapshots are not read again, and one
// version read by its key.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/commands.hpp"
#include "app/project_state.hpp"
#include "chapter_fixtures.hpp"
#include "history/commands.hpp"
#include "history_scenario.hpp"
#include "manuscript/saving.hpp"
#include "support/clock.hpp"
#include "support/file_identity.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::chapter;
using test::chapter_a;
using test::chapter_b;

// Moves on by one millisecond at every reading, so snapshots get distinct times.
class TickingClock final : public support::Clock {
public:
    // The multiplication turns milliseconds into nanoseconds, and the post-increment gives the
    // first reading 1,700,000,000,000 ms and the second 1,700,000,000,001 ms. Distinct creation
    // times keep the newest-first order of the versions certain.
    std::uint64_t system_nanos() override { return (1'700'000'000'000 + ticks_++) * 1'000'000; }
    std::uint64_t monotonic_millis() override { return 1; }

private:
    std::uint64_t ticks_ = 0;
};

class HistoryEntries : public ::testing::Test {
protected:
    HistoryEntries() {
        support::set_clock(&clock_);
        **state_.project_root.lock() = dir_.path();
    }
    // This body runs before clock_ is destroyed, so the pointer is taken back while the object
    // still exists.
    ~HistoryEntries() override { support::set_clock(nullptr); }

    fs::path folder(const std::string& id = chapter_a) const {
        return dir_.path() / ".quenfall/history" / id;
    }

    // Returns void because ASSERT_TRUE leaves the function by a plain return. The chapter ends up
    // with one version more than the checkpoints asked for: 3 give 4 in the first test, 1 gives 2
    // in the second.
    void write_versions(const std::string& id, int checkpoints) {
        const Json v1 = chapter(id, "One", {"first words"});
        ASSERT_TRUE(manuscript::write_chapter(dir_.path(), v1, std::nullopt));
        for (int n = 0; n < checkpoints; ++n)
            ASSERT_TRUE(history::create_checkpoint(state_, v1, "Checkpoint " + std::to_string(n)));
    }

    // Both listings of chapter A, which must agree: the dialog's is the full one
    // without each version's chapter, or the same failure.
    Json agreed() {
        // Failures come back as a JSON string and not as an array, so a caller tells the two apart
        // with is_string().
        auto full = history::list_history(state_, chapter_a);
        auto light = history::list_history_entries(state_, chapter_a);
        if (!full || !light) {
            // If just one listing failed, this check reports it, and the choice below takes the
            // error from a side that has one.
            EXPECT_EQ(full.has_value(), light.has_value());
            if (!full && !light) EXPECT_EQ(full.error(), light.error());
            return Json("failed: " + (full ? light.error() : full.error()));
        }
        Json stripped = Json::array();
        for (const auto& snapshot : *full) {
            Json entry = history::to_json_value(snapshot);
            entry.erase("data");
            stripped.push_back(std::move(entry));
        }
        EXPECT_EQ(to_json_value(*light), stripped);
        return stripped;
    }

    // Past the margin after which a file's identity stands for its bytes.
    static void wait_past_the_margin() { std::this_thread::sleep_for(std::chrono::milliseconds(350)); }

    test::TempDir dir_;
    TickingClock clock_;
    ProjectState state_;
};

TEST_F(HistoryEntries, AreTheFullListingWithoutChaptersAndSeeEveryOutsideChange) {
    write_versions(chapter_a, 3);
    write_versions(chapter_b, 0);
    ASSERT_EQ(agreed().size(), 4u);

    wait_past_the_margin();
    agreed();
    // The listing before this line remembered the files after the margin had passed; the next one
    // must add at least one hit for each of the four versions.
    const std::uint64_t hits = support::identity_cache_hits();
    ASSERT_EQ(agreed().size(), 4u);
    // The second listing of unchanged files read none of them.
    EXPECT_GE(support::identity_cache_hits(), hits + 4);

    const Json listed = agreed();
    // The newest version comes first, so this is the last checkpoint written, labelled Checkpoint
    // 2.
    const std::string first = listed[0]["key"];
    const fs::path first_file = folder() / (first + ".json");
    const std::string other_key = history::list_history(state_, chapter_b)->front().key;
    // Each change comes after the listing has remembered every file.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"a label rewritten in place at the same size",
         [&] {
             // Both labels have 12 characters, so the file's size cannot give the change away.
             test::write_file(first_file,
                              test::replaced(test::read_file(first_file), "Checkpoint 2",
                                             "Checkpoint X"));
         }},
        {"a snapshot cut short", [&] {
             // Thirty bytes end in the middle of the JSON, so neither listing can read the
             // snapshot and both must fail alike.
             test::write_file(first_file, test::read_file(first_file).substr(0, 30));
         }},
        {"the cut snapshot removed", [&] { fs::remove(first_file); }},
        {"another chapter's snapshot put among these", [&] {
             // The file is a valid snapshot under its own key; only the chapter named in its data
             // does not belong in this folder.
             fs::copy_file(folder(chapter_b) / (other_key + ".json"),
                           folder() / (other_key + ".json"));
         }},
        {"that snapshot removed again", [&] { fs::remove(folder() / (other_key + ".json")); }},
    };
    // The changes build on each other in this order, and each removal makes the folder readable
    // again: the listing goes from 4 versions to a failure, 3 versions, a failure and 3 again.
    std::vector<Json> seen;
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        wait_past_the_margin();
        agreed();
        change();
        seen.push_back(agreed());
    }
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0][0]["label"], "Checkpoint X");
    EXPECT_TRUE(seen[1].is_string());
    EXPECT_EQ(seen[2].size(), 3u);
    EXPECT_TRUE(seen[3].is_string());
    EXPECT_EQ(seen[4], seen[2]);
}

TEST_F(HistoryEntries, AVersionIsReadByItsChapterAndKeyOnly) {
    write_versions(chapter_a, 1);
    write_versions(chapter_b, 0);
    auto listed = history::list_history(state_, chapter_a);
    ASSERT_TRUE(listed && listed->size() == 2u);
    for (const auto& snapshot : *listed) {
        auto read = history::read_history_version(state_, chapter_a, snapshot.key);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(history::to_json_value(*read), history::to_json_value(snapshot));
    }

    const std::string other_key = history::list_history(state_, chapter_b)->front().key;
    // The first key climbs out of the chapter's folder and the second names the state file lying
    // beside the snapshots; neither may be read as a version.
    const std::pair<std::string, std::string> refused[] = {
        {chapter_a, "../" + std::string(chapter_b) + "/state"},
        {chapter_a, "state"},
        {chapter_a, "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},  // no such version
        {chapter_a, other_key},                               // another chapter's version
        {"not-a-chapter", listed->front().key},
    };
    for (const auto& [id, key] : refused) {
        SCOPED_TRACE(id + " " + key);
        auto read = history::read_history_version(state_, id, key);
        EXPECT_FALSE(read);
        if (!read) EXPECT_FALSE(read.error().empty());
    }
}

}  // namespace
}  // namespace quenfall
