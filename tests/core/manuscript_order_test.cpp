#include <gtest/gtest.h>

#include "chapter_fixtures.hpp"
#include "manuscript/listing.hpp"
#include "manuscript/saving.hpp"
#include "manuscript/title_order.hpp"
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
