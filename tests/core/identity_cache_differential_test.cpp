// The caches that skip reading unchanged files must never change an answer. Two
// copies of one project take the same outside edits between commands (same-size
// rewrites within one timestamp tick, times set back, replacement by rename, files
// and folders swapped for links, removals); every command runs on the first copy
// with the caches on and on the second with them off, and every answer and every
// file must agree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "app/project_state.hpp"
#include "chapter_fixtures.hpp"
#include "history/polling.hpp"
#include "manuscript/context.hpp"
#include "manuscript/listing.hpp"
#include "manuscript/listing_cache.hpp"
#include "manuscript/reading.hpp"
#include "manuscript/saving.hpp"
#include "reference_tags/tag_list.hpp"
#include "support/file_identity.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;

const std::vector<std::string> chapter_ids = {test::chapter_a, test::chapter_b, test::chapter_c,
                                              "3f2504e0-4f89-41d3-9a0c-0305e82c3301"};
// Words of one length, so that swapping one for another keeps a file's size.
const std::vector<std::string> words = {"amber", "birch", "cedar", "delta", "ember"};

// This kernel gives every write after a stat a new change time, so a same-size
// rewrite within one timestamp tick happens only on coarser file systems; the
// tests make times coarse to meet it here too.
class CoarseTimes {
public:
    explicit CoarseTimes(std::int64_t granularity_ns) : granularity_(granularity_ns) {
        support::set_timestamp_granularity_for_tests(granularity_ns);
    }
    ~CoarseTimes() { support::set_timestamp_granularity_for_tests(0); }
    // Long enough for a file written before it to be trusted: the racy margin is
    // 100 ms plus the granularity.
    void wait_past_the_margin() const {
        std::this_thread::sleep_for(std::chrono::nanoseconds(granularity_ + 220'000'000));
    }
    // To just after the start of the next tick (the kernel's own clock for file
    // times may lag a few milliseconds), so that what follows shares one tick.
    void wait_for_the_next_tick() const {
        const std::int64_t into = support::file_clock_ns() % granularity_;
        std::this_thread::sleep_for(std::chrono::nanoseconds(granularity_ - into + 20'000'000));
    }

private:
    std::int64_t granularity_;
};

class CachesOff {
public:
    CachesOff() { support::set_identity_caches_enabled(false); }
    ~CachesOff() { support::set_identity_caches_enabled(true); }
};

struct Side {
    test::TempDir dir;
    ProjectState state;
    std::map<std::string, std::string> revisions;  // the last revision answered per chapter

    Side() { **state.project_root.lock() = dir.path(); }
    const fs::path& root() const { return dir.path(); }
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// An answer as text, the side's own root written as "<root>" and the parts whose
// order follows the folder listing put in a fixed order.
template <class T>
Json answer_of(const std::expected<T, std::string>& result, const fs::path& root,
               auto&& to_json) {
    Json out = result ? Json{{"ok", to_json(*result)}} : Json{{"error", result.error()}};
    return Json::parse(replace_all(out.dump(), root.string(), "<root>"));
}

Json chapter_record(const std::string& id, std::mt19937& rng) {
    std::string text;
    for (int i = 0; i < 6; ++i) text += words[rng() % words.size()] + " ";
    Json record = test::chapter(id, "Title " + std::to_string(rng() % 10), {text, "and " + text});
    record["content"]["content"][0]["content"].push_back(
        test::writing_tag("5d0c4a8e-1f64-4b5a-9f3c-8e7d6c5b4a3" + std::to_string(rng() % 10),
                          words[rng() % words.size()]));
    return record;
}

// Every file under the root by its relative path: its bytes, or where a link
// points. Snapshots are named by random keys, so each chapter's snapshots are
// compared as a sorted list of their contents without the key.
std::map<std::string, std::string> files_of(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::map<std::string, std::vector<std::string>> snapshots;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink()) {
            files[relative] =
                "link to " + replace_all(fs::read_symlink(it->path()).string(), root.string(), "<root>");
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::string bytes = test::read_file(it->path());
        const fs::path parent = it->path().parent_path();
        if (parent.parent_path().filename() == "history" && it->path().filename() != "state.json") {
            Json snapshot = Json::parse(bytes);
            snapshot.erase("key");
            snapshots[parent.filename().string()].push_back(snapshot.dump());
            continue;
        }
        files[relative] = replace_all(bytes, root.string(), "<root>");
    }
    for (auto& [chapter, list] : snapshots) {
        std::sort(list.begin(), list.end());
        for (std::size_t i = 0; i < list.size(); ++i)
            files[".quenfall/history/" + chapter + "/snapshot " + std::to_string(i)] = list[i];
    }
    return files;
}

// One outside edit, made alike in both copies.
class OutsideEdits {
public:
    void apply(const fs::path& root, int kind, const std::string& id, std::size_t a,
               std::size_t b) {
        const fs::path rtf = root / "Story" / (id + ".rtf");
        const fs::path metadata = root / ".quenfall/chapters" / (id + ".json");
        const fs::path state = root / ".quenfall/history" / id / "state.json";
        switch (kind) {
            case 0:  // the same size, within the tick of the last write
                swap_words(rtf, a, b);
                break;
            case 1: {  // the same size, then the modification time set back
                struct stat before {};
                if (::stat(rtf.c_str(), &before) != 0) break;
                swap_words(rtf, a, b);
                struct timespec times[2] = {before.st_atim, before.st_mtim};
                ::utimensat(AT_FDCWD, rtf.c_str(), times, 0);
                break;
            }
            case 2: {  // replaced by a renamed file
                if (!fs::exists(rtf)) break;
                std::string bytes = replace_all(test::read_file(rtf), words[a], words[b]);
                test::write_file(root / "Story/.incoming", bytes);
                fs::rename(root / "Story/.incoming", rtf);
                break;
            }
            case 3:  // the chapter file swapped for a link to a copy inside the project
                if (!fs::exists(rtf) || fs::is_symlink(rtf)) break;
                fs::create_directories(root / "Notes");
                fs::copy_file(rtf, root / "Notes" / (id + ".rtf"),
                              fs::copy_options::overwrite_existing);
                fs::remove(rtf);
                fs::create_symlink(root / "Notes" / (id + ".rtf"), rtf);
                break;
            case 4:  // a link put back as a file
                if (!fs::is_symlink(rtf)) break;
                fs::remove(rtf);
                fs::copy_file(root / "Notes" / (id + ".rtf"), rtf);
                break;
            case 5:  // the title changed in place, same size
                if (fs::exists(metadata))
                    test::write_file(metadata, replace_all(test::read_file(metadata), "Title ",
                                                           "Tytle "));
                break;
            case 6:  // a change flagged in the history state, same size
                if (fs::exists(state))
                    test::write_file(state, replace_all(test::read_file(state),
                                                        "\"pending_external\":false",
                                                        "\"pending_external\":true "));
                break;
            case 7:  // the chapter folder swapped for a link, and back
                if (fs::is_symlink(root / "Story")) {
                    fs::remove(root / "Story");
                    fs::rename(root / "Story-moved", root / "Story");
                } else if (fs::exists(root / "Story")) {
                    fs::rename(root / "Story", root / "Story-moved");
                    fs::create_directory_symlink(root / "Story-moved", root / "Story");
                }
                break;
            case 8:  // the metadata removed, or the chapter file truncated
                if (a % 2 == 0)
                    fs::remove(metadata);
                else if (fs::exists(rtf))
                    test::write_file(rtf, test::read_file(rtf).substr(0, 40));
                break;
            default:
                break;
        }
    }

private:
    void swap_words(const fs::path& file, std::size_t a, std::size_t b) {
        if (!fs::exists(file)) return;
        test::write_file(file, replace_all(test::read_file(file), words[a], words[b]));
    }
};

class IdentityCacheDifferential : public ::testing::Test {
protected:
    // Ticks of a second: most rewrites below fall within the tick of the write before.
    CoarseTimes coarse_{1'000'000'000};
    Side cached_;
    Side uncached_;
    test::ManualClockScope clock_;

    template <class Command>
    void both(const std::string& step, Command command) {
        Json with = command(cached_);
        Json without;
        {
            CachesOff off;
            without = command(uncached_);
        }
        ASSERT_EQ(with, without) << step;
    }

    static Json poll(Side& side) {
        auto statuses = history::poll_history(side.state);
        return answer_of(statuses, side.root(), [](const auto& list) {
            Json out = Json::array();
            std::vector<Json> unavailable;
            for (const auto& s : list) {
                if (s.status == "external")
                    out.push_back(history::to_json_value(s));
                else
                    unavailable.push_back(history::to_json_value(s));
            }
            // In the order the history folder lists them, which differs between copies.
            std::sort(unavailable.begin(), unavailable.end(),
                      [](const Json& x, const Json& y) { return x.dump() < y.dump(); });
            for (auto& s : unavailable) out.push_back(std::move(s));
            return out;
        });
    }

    static Json list(Side& side) {
        std::vector<std::string> warnings;
        auto entries = manuscript::list_chapters(side.root(), warnings);
        std::sort(warnings.begin(), warnings.end());
        Json out = answer_of(entries, side.root(), [](const auto& list) {
            Json out = Json::array();
            for (const auto& e : list) out.push_back(manuscript::to_json_value(e));
            return out;
        });
        out["warnings"] = Json::parse(replace_all(Json(warnings).dump(), side.root().string(), "<root>"));
        return out;
    }

    static Json tags(Side& side) {
        auto entries = reference_tags::project_tags(side.root());
        return answer_of(entries, side.root(), [](const auto& list) {
            Json out = Json::array();
            for (const auto& e : list) out.push_back(reference_tags::to_json_value(e));
            return out;
        });
    }

    static Json context(Side& side) {
        auto entries = manuscript::collect_context(side.root(), chapter_ids);
        return answer_of(entries, side.root(), [](const auto& list) { return Json(list); });
    }

    static Json load(Side& side, const std::string& id) {
        auto read = manuscript::read_chapter(side.root(), id);
        if (read) side.revisions[id] = read->first;
        return answer_of(read, side.root(),
                         [](const auto& r) { return Json{r.first, r.second}; });
    }

    static Json save(Side& side, const Json& record) {
        const std::string id = record["id"];
        auto known = side.revisions.find(id);
        std::optional<std::string> revision;
        if (known != side.revisions.end()) revision = known->second;
        auto saved = manuscript::write_chapter(side.root(), record, revision);
        if (saved) side.revisions[id] = *saved;
        return answer_of(saved, side.root(), [](const std::string& r) { return Json(r); });
    }

    void compare_files(const std::string& step) {
        ASSERT_EQ(files_of(cached_.root()), files_of(uncached_.root())) << step;
    }
};

TEST_F(IdentityCacheDifferential, AnswersAndFilesMatchARunWithoutCachesUnderOutsideEdits) {
    std::mt19937 rng(20261214);
    OutsideEdits edits;
    for (const std::string& id : chapter_ids) {
        Json record = chapter_record(id, rng);
        both("first save of " + id, [&](Side& side) { return save(side, record); });
    }
    const std::uint64_t hits_before = support::identity_cache_hits();

    for (int step = 0; step < 120; ++step) {
        const std::string id = chapter_ids[rng() % chapter_ids.size()];
        const std::string label = "step " + std::to_string(step);
        switch (rng() % 9) {
            case 0:
            case 1:
            case 8: {
                const int kind = static_cast<int>(rng() % 9);
                const std::size_t a = rng() % words.size(), b = rng() % words.size();
                edits.apply(cached_.root(), kind, id, a, b);
                edits.apply(uncached_.root(), kind, id, a, b);
                break;
            }
            case 2:
                if (rng() % 2) break;
                // Past the racy margin: files written before now may be trusted.
                coarse_.wait_past_the_margin();
                clock_.advance(1000);
                break;
            case 3:
            case 4:
                clock_.advance(rng() % 1500);
                both(label + " poll", poll);
                break;
            case 5:
                both(label + " list", list);
                both(label + " tags", tags);
                both(label + " context", context);
                break;
            case 6:
                both(label + " load " + id, [&](Side& side) { return load(side, id); });
                break;
            case 7: {
                Json record = chapter_record(id, rng);
                both(label + " save " + id, [&](Side& side) { return save(side, record); });
                break;
            }
        }
        if (HasFatalFailure()) return;
        if (step % 20 == 19) compare_files(label);
        if (HasFatalFailure()) return;
    }
    compare_files("the end");
    // The comparison means something only if the cached copy did skip reads.
    EXPECT_GT(support::identity_cache_hits(), hits_before + 10);
}

// The racy-clean rule on one chapter: each outside change below keeps the size and
// the inode, so only the file times can tell; the revision read must be the one a
// full read gives.
TEST(IdentityCache, ChangesThatKeepSizeAndInodeAreSeen) {
    const CoarseTimes coarse(200'000'000);
    test::TempDir dir;
    const fs::path root = dir.path();
    const std::string id = test::chapter_a;
    ASSERT_TRUE(manuscript::write_chapter(root, test::chapter(id, "One", {"amber amber"}),
                                          std::nullopt));
    const fs::path rtf = root / "Story" / (id + ".rtf");
    auto known_revision = [&] {
        ProjectFolders folders(root);
        auto known = manuscript::read_known_chapter(root, id, &folders);
        EXPECT_TRUE(known) << known.error();
        return known ? known->revision : std::string();
    };
    auto full_revision = [&] {
        auto read = manuscript::read_chapter(root, id);
        EXPECT_TRUE(read) << read.error();
        return read ? read->first : std::string();
    };
    auto settle = [&] { coarse.wait_past_the_margin(); };
    auto next_tick = [&] { coarse.wait_for_the_next_tick(); };

    struct Case {
        const char* name;
        bool settle_first;  // whether the read before the rewrite is trusted later
        bool set_time_back;
    };
    const Case cases[] = {
        {"rewritten within the tick of the write before the last read", false, false},
        {"rewritten after a trusted read", true, false},
        {"rewritten and its time set back", true, true},
    };
    const std::string original = test::read_file(rtf);
    std::size_t word = 0;  // each case writes another word in place of "amber"
    for (const Case& c : cases) {
        if (!c.settle_first) next_tick();
        test::write_file(rtf, original);
        if (c.settle_first) settle();
        const std::string before = known_revision();
        struct stat old {};
        ASSERT_EQ(::stat(rtf.c_str(), &old), 0);
        test::write_file(rtf, replace_all(original, "amber", words[++word]));
        if (c.set_time_back) {
            struct timespec times[2] = {old.st_atim, old.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, rtf.c_str(), times, 0), 0);
        }
        EXPECT_NE(known_revision(), before) << c.name;
        EXPECT_EQ(known_revision(), full_revision()) << c.name;
    }
    test::write_file(rtf, original);

    // An unchanged chapter read after the margin is answered without a read.
    settle();
    const std::string settled = known_revision();
    const std::uint64_t hits = support::identity_cache_hits();
    EXPECT_EQ(known_revision(), settled);
    EXPECT_EQ(support::identity_cache_hits(), hits + 1);
    // Not so with the caches off.
    {
        CachesOff off;
        EXPECT_EQ(known_revision(), settled);
    }
    EXPECT_EQ(support::identity_cache_hits(), hits + 1);
}

}  // namespace
}  // namespace quenfall
