#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "chapter_fixtures.hpp"
#include "manuscript/listing.hpp"
#include "manuscript/saving.hpp"
#include "manuscript/title_order.hpp"
#include "support/file_identity.hpp"
#include "support/uuid.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;

TEST(TitleSortKey, ClassifiesProloguesNumberedChaptersAndEpilogues) {
    struct Case {
        std::string title;
        int rank;
        std::uint64_t number;
    } cases[] = {
        {"Chapter 3: The Storm", 1, 3},
        {"chapter  012", 1, 12},
        {"Chapter \u2003 7", 1, 7},  // any white space after the first space
        {"  CHAPTER 18446744073709551615", 1, 18446744073709551615u},
        {"Chapter 18446744073709551616", 2, 0},
        {"Chapter 99999999999999999999", 2, 0},
        {"Chapter Three", 2, 0},
        {"Chapter\t4", 2, 0},
        {"Chapters 5", 2, 0},
        {"Chapter ", 2, 0},
        {"Prologue - Before", 0, 0},
        {"PROLOGUE", 0, 0},
        {"Prologue:x", 0, 0},
        {"Prologues", 2, 0},
        {"Epilogue: After", 3, 0},
        {"\u00a0epilogue\n", 3, 0},
        {"Interlude", 2, 0},
    };
    for (const auto& c : cases) {
        auto key = manuscript::title_sort_key(c.title);
        EXPECT_EQ(key.rank, c.rank) << c.title;
        EXPECT_EQ(key.number, c.number) << c.title;
    }
    EXPECT_EQ(manuscript::title_sort_key("  \u0130stanbul ").lowered, "i\u0307stanbul");
}

TEST(CompareChapters, NamedFirstThenTitlesThenIds) {
    using manuscript::ChapterEntry;
    const std::vector<std::string> order = {"b", "x", "a", "b"};
    ChapterEntry a{"a", "Epilogue", ""}, b{"b", "Zebra", ""}, c{"c", "Prologue", ""},
        d{"d", "chapter 1", ""}, e{"e", "Chapter 1", ""};
    EXPECT_TRUE(manuscript::compare_chapters(order, b, a) < 0);  // first occurrence counts
    EXPECT_TRUE(manuscript::compare_chapters(order, a, c) < 0);  // named before unnamed
    EXPECT_TRUE(manuscript::compare_chapters(order, c, a) > 0);
    EXPECT_TRUE(manuscript::compare_chapters(order, c, d) < 0);
    EXPECT_TRUE(manuscript::compare_chapters(order, d, e) < 0);  // equal keys: by id
    EXPECT_TRUE(manuscript::compare_chapters(order, d, d) == 0);
}

class Manuscript : public ::testing::Test {
protected:
    std::string save(const std::string& id, const std::string& title) {
        auto revision =
            manuscript::write_chapter(dir.path(), test::chapter(id, title, {title}), std::nullopt);
        EXPECT_TRUE(revision) << revision.error();
        return revision.value_or("");
    }
    std::vector<std::string> titles(std::vector<std::string>* warnings = nullptr) {
        std::vector<std::string> ignored;
        auto listed = manuscript::list_chapters(dir.path(), warnings ? *warnings : ignored);
        EXPECT_TRUE(listed) << listed.error();
        std::vector<std::string> out;
        for (const auto& e : *listed) out.push_back(e.title);
        return out;
    }
    std::string order_file() { return test::read_file(dir / ".quenfall/manuscript-order.json"); }
    std::string ids_text(const std::vector<std::string>& ids) {
        return support::to_pretty(Json(ids));
    }
    test::TempDir dir;
    test::ManualClockScope clock;
};

TEST_F(Manuscript, ListsNothingWithoutChapterFiles) {
    std::vector<std::string> warnings;
    EXPECT_TRUE(titles(&warnings).empty());
    test::write_file(dir / "Story/readme.txt", "x");
    test::write_file(dir / "Story/sub/67e55044-10b1-426f-9247-bb680e5fe0c8.rtf", "{\\rtf1 x}");
    test::write_file(dir / "Story/67e55044-10b1-426f-9247-bb680e5fe0c8.RTF", "{\\rtf1 x}");
    test::write_file(dir / "Story/.rtf", "{\\rtf1 x}");
    EXPECT_TRUE(titles(&warnings).empty());
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Manuscript, UnreadableChaptersAndOrderFilesBecomeWarnings) {
    save(test::chapter_a, "One");
    test::write_file(dir / "Story/notes.rtf", "{\\rtf1 notes}");
    test::write_file(dir / ".quenfall/manuscript-order.json", R"({"a": 1})");
    std::vector<std::string> warnings;
    EXPECT_EQ(titles(&warnings), std::vector<std::string>{"One"});
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Could not read chapter notes.rtf: Invalid chapter identifier");
    EXPECT_EQ(warnings[1],
              "Could not read manuscript order: invalid type: map, expected a sequence");
    // The next save replaces the order file with a valid array.
    save(test::chapter_b, "Two");
    EXPECT_EQ(order_file(), ids_text({test::chapter_a, test::chapter_b}));
}

TEST_F(Manuscript, ListingFollowsEveryChangeMadeOutside) {
    save(test::chapter_a, "One");
    EXPECT_EQ(titles(), std::vector<std::string>{"One"});
    const auto metadata = dir / (".quenfall/chapters/" + std::string(test::chapter_a) + ".json");
    const auto rtf = dir / ("Story/" + std::string(test::chapter_a) + ".rtf");
    std::string meta = test::read_file(metadata);
    meta.replace(meta.find("\"One\""), 5, "\"Renamed\"");
    test::write_file(metadata, meta);
    EXPECT_EQ(titles(), std::vector<std::string>{"Renamed"});

    const std::string good = test::read_file(rtf);
    for (int i = 0; i < 2; ++i) {  // a damaged file stays damaged, however often it is listed
        test::write_file(rtf, "{\\rtf1 {\\pict x}}");
        std::vector<std::string> warnings;
        EXPECT_TRUE(titles(&warnings).empty());
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(
            warnings[0].starts_with("Could not read chapter " + std::string(test::chapter_a)))
            << warnings[0];
    }
    test::write_file(rtf, good);
    EXPECT_EQ(titles(), std::vector<std::string>{"Renamed"});
}

TEST_F(Manuscript, WithoutAnOrderFileTitlesDecide) {
    for (const char* title : {"Epilogue", "Chapter 10", "Interlude", "Chapter 2", "Prologue"})
        save(support::new_uuid_v4(), title);
    fs::remove(dir / ".quenfall/manuscript-order.json");
    EXPECT_EQ(titles(), (std::vector<std::string>{"Prologue", "Chapter 2", "Chapter 10",
                                                  "Interlude", "Epilogue"}));
}

TEST_F(Manuscript, TheOrderFileNamesComeFirstAndNewChaptersGoLast) {
    save(test::chapter_a, "Chapter 2");
    EXPECT_EQ(order_file(), ids_text({test::chapter_a}));
    save(test::chapter_b, "Prologue");  // appended, although its title sorts earlier
    EXPECT_EQ(order_file(), ids_text({test::chapter_a, test::chapter_b}));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Chapter 2", "Prologue"}));

    // B then A, with chapters the file does not name after them by title.
    test::write_file(dir / ".quenfall/manuscript-order.json",
                     ids_text({test::chapter_b, "gone", test::chapter_a}));
    auto c = support::new_uuid_v4();
    auto d = support::new_uuid_v4();
    test::TempDir elsewhere;
    for (const auto& [id, title] : {std::pair{c, "Epilogue"}, std::pair{d, "Chapter 1"}}) {
        ASSERT_TRUE(manuscript::write_chapter(elsewhere.path(), test::chapter(id, title, {}),
                                              std::nullopt));
        fs::copy_file(elsewhere / ("Story/" + id + ".rtf"), dir / ("Story/" + id + ".rtf"));
        fs::copy_file(elsewhere / (".quenfall/chapters/" + id + ".json"),
                      dir / (".quenfall/chapters/" + id + ".json"));
    }
    EXPECT_EQ(titles(),
              (std::vector<std::string>{"Prologue", "Chapter 2", "Chapter 1", "Epilogue"}));

    // A save rewrites the file as the manuscript order: the unnamed take their title
    // places, the gone id drops out.
    auto before = fs::last_write_time(dir / ".quenfall/manuscript-order.json");
    ASSERT_TRUE(manuscript::ensure_in_order(dir.path(), test::chapter_a));
    EXPECT_EQ(order_file(), ids_text({test::chapter_b, test::chapter_a, d, c}));
    EXPECT_NE(fs::last_write_time(dir / ".quenfall/manuscript-order.json"), before);

    // Unchanged order: nothing is written.
    fs::last_write_time(dir / ".quenfall/manuscript-order.json", before);
    ASSERT_TRUE(manuscript::ensure_in_order(dir.path(), test::chapter_a));
    EXPECT_EQ(fs::last_write_time(dir / ".quenfall/manuscript-order.json"), before);
}

TEST_F(Manuscript, AChapterThatCannotBeReadJustNowKeepsItsPlace) {
    save(test::chapter_a, "One");
    save(test::chapter_b, "Two");
    save(test::chapter_c, "Three");
    EXPECT_EQ(order_file(), ids_text({test::chapter_a, test::chapter_b, test::chapter_c}));
    // B's metadata is being repaired; its file still exists.
    fs::rename(dir / (std::string(".quenfall/chapters/") + test::chapter_b + ".json"),
               dir / "b.json");
    auto d = support::new_uuid_v4();
    save(d, "Four");
    EXPECT_EQ(order_file(), ids_text({test::chapter_a, test::chapter_b, test::chapter_c, d}));
    // A chapter whose file is gone drops out at the next save.
    fs::remove(dir / (std::string("Story/") + test::chapter_c + ".rtf"));
    ASSERT_TRUE(manuscript::ensure_in_order(dir.path(), d));
    EXPECT_EQ(order_file(), ids_text({test::chapter_a, test::chapter_b, d}));
}

// Keeping the order reads only the chapters the file does not name; the result must
// still be what a full listing gives, whichever chapters are damaged just now.
TEST_F(Manuscript, KeepingTheOrderMatchesTheListingThroughDamageAndRepair) {
    save(test::chapter_a, "Chapter 2");
    save(test::chapter_b, "Chapter 1");
    const auto c = support::new_uuid_v4();
    const auto d = support::new_uuid_v4();
    test::TempDir elsewhere;
    for (const auto& [id, title] : {std::pair{c, "Epilogue"}, std::pair{d, "Prologue"}}) {
        ASSERT_TRUE(manuscript::write_chapter(elsewhere.path(), test::chapter(id, title, {}),
                                              std::nullopt));
        fs::copy_file(elsewhere / ("Story/" + id + ".rtf"), dir / ("Story/" + id + ".rtf"));
        fs::copy_file(elsewhere / (".quenfall/chapters/" + id + ".json"),
                      dir / (".quenfall/chapters/" + id + ".json"));
    }
    const auto rtf = [&](const std::string& id) { return dir / ("Story/" + id + ".rtf"); };
    const std::string damaged = "{\\rtf1 {\\pict x}}";
    const std::string good_d = test::read_file(rtf(d));
    const std::string good_a = test::read_file(rtf(test::chapter_a));
    auto listed_ids = [&] {
        std::vector<std::string> warnings;
        auto listed = manuscript::list_chapters(dir.path(), warnings);
        EXPECT_TRUE(listed) << listed.error();
        std::vector<std::string> ids;
        for (const auto& entry : listed.value_or(std::vector<manuscript::ChapterEntry>{}))
            ids.push_back(entry.id);
        return ids;
    };

    // An unnamed chapter that cannot be read stays out; a repeated id counts once and
    // an id whose file is gone drops out.
    test::write_file(rtf(d), damaged);
    test::write_file(dir / ".quenfall/manuscript-order.json",
                     ids_text({test::chapter_b, "gone", test::chapter_a, test::chapter_b}));
    ASSERT_TRUE(manuscript::ensure_in_order(dir.path(), test::chapter_a));
    EXPECT_EQ(order_file(), ids_text({test::chapter_b, test::chapter_a, c}));
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{test::chapter_b, test::chapter_a, c}));

    // Repaired, it joins after the named chapters; a named chapter damaged
    // meanwhile keeps its place in the file though the listing leaves it out.
    test::write_file(rtf(d), good_d);
    test::write_file(rtf(test::chapter_a), damaged);
    ASSERT_TRUE(manuscript::ensure_in_order(dir.path(), test::chapter_b));
    EXPECT_EQ(order_file(), ids_text({test::chapter_b, test::chapter_a, c, d}));
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{test::chapter_b, c, d}));

    // Unnamed chapters take their title order; an id without a file goes last.
    test::write_file(rtf(test::chapter_a), good_a);
    test::write_file(dir / ".quenfall/manuscript-order.json", ids_text({test::chapter_a}));
    const auto e = support::new_uuid_v4();
    ASSERT_TRUE(manuscript::ensure_in_order(dir.path(), e));
    EXPECT_EQ(order_file(), ids_text({test::chapter_a, d, test::chapter_b, c, e}));
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{test::chapter_a, d, test::chapter_b, c}));
}

// Saves remember the order file by its identity. Whatever another program does to
// it or to the chapter folder between two saves, the next save must keep the order
// that file and folder now give. The order file's changes below keep its size (and,
// in place, its inode), so only its times can tell them apart.
TEST_F(Manuscript, SavesFollowOrderFilesAndChaptersChangedByAnotherProgram) {
    // Coarse file times, as some file systems keep them; the racy margin is 100 ms
    // plus this granularity.
    support::set_timestamp_granularity_for_tests(200'000'000);
    struct FineTimesAgain {
        ~FineTimesAgain() { support::set_timestamp_granularity_for_tests(0); }
    } fine_times_again;
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(420)); };
    auto next_tick = [] {
        const std::int64_t into = support::file_clock_ns() % 200'000'000;
        std::this_thread::sleep_for(std::chrono::nanoseconds(200'000'000 - into + 20'000'000));
    };
    const std::string a = test::chapter_a, b = test::chapter_b;
    std::map<std::string, std::string> revisions;
    revisions[a] = save(a, "One");
    revisions[b] = save(b, "Two");
    auto save_again = [&](const std::string& id, const std::string& title) {
        auto saved = manuscript::write_chapter(dir.path(), test::chapter(id, title, {title}),
                                               revisions[id]);
        ASSERT_TRUE(saved) << saved.error();
        revisions[id] = *saved;
    };
    const fs::path order = dir / ".quenfall/manuscript-order.json";
    std::vector<std::string> ids = {a, b};
    ASSERT_EQ(order_file(), ids_text(ids));
    // After each change another save adds a chapter, so the order file is written
    // from what the save took it to hold.
    auto add_chapter = [&] {
        const std::string id = support::new_uuid_v4();
        revisions[id] = save(id, "New");
        ids.push_back(id);
    };

    enum How { in_place, in_place_time_set_back, renamed_over, same_tick_as_last_read };
    const std::pair<const char*, How> cases[] = {
        {"rewritten in place", in_place},
        {"rewritten in place, its time set back", in_place_time_set_back},
        {"replaced by a renamed file", renamed_over},
        {"rewritten within the tick of the write before the last read", same_tick_as_last_read},
    };
    for (const auto& [name, how] : cases) {
        // Two ids swapped: the same size.
        std::swap(ids[0], ids[1]);
        if (how == same_tick_as_last_read) {
            // Written by another program and read by a save within one tick, then
            // written again: the identity read then is not trusted.
            next_tick();
            std::vector<std::string> first = ids;
            std::swap(first[0], first[1]);
            test::write_file(order, ids_text(first));
            save_again(a, "One");
            test::write_file(order, ids_text(ids));
        } else {
            // Read by a save once past the margin, and then answered from memory.
            settle();
            save_again(a, "One");
            const std::uint64_t hits = support::identity_cache_hits();
            save_again(a, "One");
            EXPECT_GT(support::identity_cache_hits(), hits) << name;

            struct stat old {};
            ASSERT_EQ(::stat(order.c_str(), &old), 0);
            if (how == renamed_over) {
                test::write_file(dir / ".quenfall/incoming", ids_text(ids));
                fs::rename(dir / ".quenfall/incoming", order);
            } else {
                test::write_file(order, ids_text(ids));
            }
            if (how == in_place_time_set_back) {
                struct timespec times[2] = {old.st_atim, old.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, order.c_str(), times, 0), 0);
            }
        }
        add_chapter();
        EXPECT_EQ(order_file(), ids_text(ids)) << name;
    }

    // A chapter added by another program joins the order at the next save, and one
    // it removed leaves it, while the order file itself stays as remembered.
    settle();
    save_again(a, "One");
    const std::string c = test::chapter_c;
    test::TempDir elsewhere;
    ASSERT_TRUE(manuscript::write_chapter(elsewhere.path(), test::chapter(c, "Three", {"x"}),
                                          std::nullopt));
    fs::copy_file(elsewhere / ("Story/" + c + ".rtf"), dir / ("Story/" + c + ".rtf"));
    fs::copy_file(elsewhere / (".quenfall/chapters/" + c + ".json"),
                  dir / (".quenfall/chapters/" + c + ".json"));
    save_again(a, "One");
    ids.push_back(c);
    EXPECT_EQ(order_file(), ids_text(ids));

    settle();
    save_again(a, "One");
    fs::remove(dir / ("Story/" + b + ".rtf"));
    save_again(a, "One");
    ids.erase(std::find(ids.begin(), ids.end(), b));
    EXPECT_EQ(order_file(), ids_text(ids));
    std::vector<std::string> listed_titles;
    for (const std::string& id : ids) listed_titles.push_back(id == a ? "One" : id == c ? "Three" : "New");
    EXPECT_EQ(titles(), listed_titles);
}

TEST_F(Manuscript, ChaptersDifferingOnlyInCaseListByIds) {
    save(test::chapter_b, "chapter 1");
    save(test::chapter_a, "Chapter 1");
    fs::remove(dir / ".quenfall/manuscript-order.json");
    std::vector<std::string> warnings;
    auto listed = manuscript::list_chapters(dir.path(), warnings);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, test::chapter_b);  // "0f8f…" before "67e5…"
    EXPECT_EQ(support::to_compact(manuscript::to_json_value((*listed)[1])),
              std::string(R"({"id":")") + test::chapter_a +
                  R"(","title":"Chapter 1","updated":"2024-05-01T10:00:00.000Z"})");
}

}  // namespace
}  // namespace quenfall
