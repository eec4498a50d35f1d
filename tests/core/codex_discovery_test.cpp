/*
 * Checks which program find_codex picks from a colon-separated path list and an optional data
 * folder. Each test plants a small file tree in a temporary folder, runs the search and mostly
 * compares the result relative to that folder. Together the tests fix the ranking: earlier entries
 * win over later ones, a program directly in an entry wins over the packaged layouts, and the data
 * folder comes last.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "codex/discovery.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using codex::find_codex;
using codex::SearchPlaces;

// Both constants are relative to a search entry and stop short of the program, so a test can add
// /bin/codex or /codex/codex.
const char* const x64_native =
    "node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl";
const char* const arm_native =
    "node_modules/@openai/codex-linux-arm64/vendor/aarch64-unknown-linux-musl";

// GoogleTest builds a new fixture object for each test, so files planted by one test are not seen
// by another.
class Discovery : public ::testing::Test {
protected:
    test::TempDir dir;

    fs::path file(const std::string& rel) {
        test::write_file(dir / rel, "#!/bin/sh\n");
        return dir / rel;
    }
    // The result is made relative by text alone, without following links, so a linked program is
    // reported under the link's name.
    std::optional<std::string> found(const std::string& path_list,
                                     std::optional<fs::path> data_home = std::nullopt) {
        auto program = find_codex(SearchPlaces{path_list, std::move(data_home)});
        if (!program) return std::nullopt;
        return program->lexically_relative(dir.path()).string();
    }
    std::string entry(const std::string& rel) { return (dir / rel).string(); }
};

TEST_F(Discovery, PathEntriesAreSearchedInOrderWithTheProgramBeforeThePackages) {
    file("a/" + std::string(x64_native) + "/bin/codex");
    file("b/codex");
    file("a/codex");
    EXPECT_EQ(found(entry("a") + ":" + entry("b")), "a/codex");
    fs::remove(dir / "a/codex");
    // Entry order outweighs the kind of layout: "a" now has only the packaged program, yet still
    // wins over the plain one in "b".
    EXPECT_EQ(found(entry("a") + ":" + entry("b")), "a/" + std::string(x64_native) + "/bin/codex");
    EXPECT_EQ(found(entry("b") + ":" + entry("a")), "b/codex");
}

// The machine's own build comes first, so on x86_64 the arm64 layout comes last.
#if !defined(__aarch64__)
TEST_F(Discovery, PackageLayoutsFollowTheirOrder) {
    // Each row adds a layout that comes before all the earlier rows' layouts.
    const std::vector<std::string> rows = {
        std::string(arm_native) + "/bin/codex",
        std::string(x64_native) + "/codex/codex",
        std::string(x64_native) + "/bin/codex",
        "node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/"
        "x86_64-unknown-linux-musl/codex/codex",
        "node_modules/@openai/codex/vendor/x86_64-unknown-linux-musl/bin/codex",
    };
    // Files stay in place between passes, so the third pass sees three layouts and must choose the
    // one just added. A new layout belongs at its rank in the table, not simply at the end.
    for (const std::string& rel : rows) {
        file("e/" + rel);
        EXPECT_EQ(found(entry("e")), "e/" + rel) << rel;
    }
}
#endif

TEST_F(Discovery, AGlobalInstallBesideABinEntryIsFound) {
    const std::string rel =
        "usr/lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/"
        "x86_64-unknown-linux-musl/bin/codex";
    file(rel);
    fs::create_directories(dir / "usr/bin");
    // The packages lie in usr/lib, beside the entry and not under it. The expected path holds no
    // "..", so the search must return it in that plain form.
    EXPECT_EQ(found(entry("usr/bin")), rel);
    // The same usr/lib is also beside usr/sbin, but the rule applies to an entry named bin, so
    // nothing is found.
    fs::create_directories(dir / "usr/sbin");
    EXPECT_EQ(found(entry("usr/sbin")), std::nullopt);
}

TEST_F(Discovery, FoldersRelativeAndEmptyEntriesAreNoCandidates) {
    // A folder named codex stands where the program would be; the search must pass over it and go
    // on to the packages of the same entry.
    fs::create_directories(dir / "a/codex");
    file("a/" + std::string(x64_native) + "/bin/codex");
    EXPECT_EQ(found(entry("a")), "a/" + std::string(x64_native) + "/bin/codex");

    // Only absolute entries count: the current folder holds a codex that must not be used.
    file("cwd/codex");
    // The current folder belongs to the whole process, so it is put back before the result is
    // checked.
    fs::path before = fs::current_path();
    fs::current_path(dir / "cwd");
    // Splits into two empty entries, "." and "cwd". POSIX shells read an empty entry as the
    // current folder, but this search must not.
    auto from_relative = find_codex(SearchPlaces{std::string("::.:cwd"), std::nullopt});
    fs::current_path(before);
    EXPECT_EQ(from_relative, std::nullopt);
}

TEST_F(Discovery, LinksAreFollowedAndBrokenOnesAreAbsent) {
    file("real/codex");
    fs::create_directories(dir / "linked");
    fs::create_symlink(dir / "real/codex", dir / "linked/codex");
    fs::create_directories(dir / "broken");
    fs::create_symlink(dir / "nowhere", dir / "broken/codex");
    // The broken link is listed first, so the search has to move on from it instead of stopping.
    EXPECT_EQ(found(entry("broken") + ":" + entry("linked")), "linked/codex");
}

TEST_F(Discovery, TheInstallFolderGivesItsNewestVersionAfterPath) {
    const fs::path bin = dir / "data/OpenAI/Codex/bin";
    auto version = [&](const std::string& name, int age_hours, bool with_program) {
        fs::create_directories(bin / name);
        if (with_program) file("data/OpenAI/Codex/bin/" + name + "/codex");
        // The time is set last, because creating a file inside the folder would update the
        // folder's own modification time.
        fs::last_write_time(bin / name,
                            fs::file_time_type::clock::now() - std::chrono::hours(age_hours));
    };
    version("1.0", 30, true);
    version("2.0", 20, true);
    version("3.0-broken", 1, false);  // newer, but without the program
    // A plain file newer than all the version folders must not be taken for a version or end the
    // search.
    file("data/OpenAI/Codex/bin/notes.txt");
    fs::last_write_time(bin / "notes.txt", fs::file_time_type::clock::now());

    fs::create_directories(dir / "empty");
    // From newest to oldest the entries are notes.txt, 3.0-broken, 2.0 and 1.0; the first that
    // holds a program is 2.0.
    EXPECT_EQ(found(entry("empty"), dir / "data"), "data/OpenAI/Codex/bin/2.0/codex");
    // PATH comes first.
    file("first/codex");
    EXPECT_EQ(found(entry("first"), dir / "data"), "first/codex");
}

TEST_F(Discovery, NothingFoundWithoutPlacesOrPrograms) {
    EXPECT_EQ(find_codex(SearchPlaces{}), std::nullopt);
    // A version folder without a program and a path entry that does not exist both give an empty
    // result, not an error.
    fs::create_directories(dir / "data/OpenAI/Codex/bin/1.0");
    EXPECT_EQ(found(entry("nowhere"), dir / "data"), std::nullopt);
}

}  // namespace
}  // namespace quenfall
