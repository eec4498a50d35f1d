/*
 * Stages new contents for several files of a temporary project and checks that they are replaced
 * together or not at all. Most tests lead from staged temporary files, through a record in
 * `intents_folder` that names them, to the renames over the targets. Some go through
 * `FileChanges`; others build by hand what a commit cut off midway leaves on disk and then call
 * the recovery functions. The outcome is read back as a pair of file contents, along with a search
 * for anything left behind.
 */
#include "app/file_changes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "app/save_lock.hpp"
#include "support/json.hpp"
#include "support/unique_fd.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::read_file;
using test::write_file;

// Two minutes is enough for the cleaning to count a temporary file as left behind. One just
// written is taken for a save under way and stays, so tests that expect removal by age must call
// this first.
void make_old(const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));
}

// Each test gets a fresh fixture object and so a project folder of its own. The two files of
// `SetUp` lie in different folders, so a change to both cannot be had by swapping one folder.
class FileChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(root / "Story/a.rtf", "old a");
        write_file(root / ".quenfall/chapters/a.json", "old meta");
    }
    // The replaced sleep is global to the program, so it is put back here, which also runs after a
    // failed assertion or a skip in the test body.
    void TearDown() override { set_save_retry_sleep_for_tests(nullptr); }

    // Every temporary file in the project, and every intent record.
    std::vector<std::string> leftovers() {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string name = e.path().filename().string();
            // A temporary file counts wherever it lies, by its name; in the intents folder
            // whatever lies directly inside counts, whatever its name. An empty answer therefore
            // means that the record is gone too.
            if (is_temporary_file_name(name) || e.path().parent_path() == root / intents_folder)
                found.push_back(e.path().lexically_relative(root).string());
        }
        return found;
    }
    // A record as a commit writes it, for pairs staged beside their targets.
    void write_record(const std::vector<StagedFile>& staged) {
        // Both paths are stored relative to the project root. `lexically_relative` works on the
        // text alone, so neither file has to exist for it.
        Json files = Json::array();
        for (const StagedFile& s : staged)
            files.push_back({{"temporary", s.temporary.lexically_relative(root).string()},
                             {"target", s.target.lexically_relative(root).string()}});
        write_file(root / intents_folder / "cut.json",
                   support::to_compact(Json{{"version", 1}, {"files", files}}));
    }
    // The order matters to the callers: `staged[0]` is the story file and `staged[1]` its
    // metadata, and renaming `staged[0]` stands for the first step of a commit.
    std::vector<StagedFile> stage_pair() {
        return {*stage_file(root / "Story/a.rtf", "new a"),
                *stage_file(root / ".quenfall/chapters/a.json", "new meta")};
    }
    std::pair<std::string, std::string> contents() {
        return {read_file(root / "Story/a.rtf"), read_file(root / ".quenfall/chapters/a.json")};
    }

    // Declared before `root`, which is initialised from it: members are set up in the order of
    // their declaration.
    test::TempDir project;
    fs::path root = project.path();
    const std::pair<std::string, std::string> old_pair{"old a", "old meta"};
    const std::pair<std::string, std::string> new_pair{"new a", "new meta"};
};

TEST_F(FileChangesTest, ACommitReplacesEveryFileAndAChangeLeftUncommittedNothing) {
    {
        // Goes out of scope without a commit, which must take its temporary files away and leave
        // both targets as they were.
        FileChanges changes(root);
        ASSERT_TRUE(changes.stage(root / "Story/a.rtf", "never"));
        ASSERT_TRUE(changes.stage(root / ".quenfall/chapters/a.json", "never"));
    }
    EXPECT_EQ(contents(), old_pair);
    EXPECT_TRUE(leftovers().empty());

    FileChanges changes(root);
    ASSERT_TRUE(changes.stage(root / "Story/a.rtf", "new a"));
    ASSERT_TRUE(changes.stage(root / ".quenfall/chapters/a.json", "new meta"));
    // This target does not exist yet: a change may create files as well as replace them.
    ASSERT_TRUE(changes.stage(root / "Story/b.rtf", "new b"));
    EXPECT_EQ(contents(), old_pair);  // nothing is replaced before the commit
    ASSERT_TRUE(changes.commit());
    EXPECT_EQ(contents(), new_pair);
    EXPECT_EQ(read_file(root / "Story/b.rtf"), "new b");
    EXPECT_TRUE(leftovers().empty());
}

// A rename over a read-only file is governed by the folder's permissions and would go through, so
// the refusal has to come from a look at the file itself, made when it is staged and not at the
// commit. The message counts one attempt: this refusal is not retried.
TEST_F(FileChangesTest, AReadOnlyTargetIsRefusedBeforeAnythingIsWritten) {
    ::chmod((root / "Story/a.rtf").c_str(), 0444);
    FileChanges changes(root);
    ASSERT_TRUE(changes.stage(root / ".quenfall/chapters/a.json", "new meta"));
    auto refused = changes.stage(root / "Story/a.rtf", "new a");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Could not replace '" + (root / "Story/a.rtf").string() +
                                   "' after 1 attempt(s): Permission denied (os error 13). The "
                                   "destination file is read-only.");
}

// The three places a commit can be cut off, as the next opening finds them.
TEST_F(FileChangesTest, OpeningTheProjectFinishesACutOffChangeOrDropsItWhole) {
    struct Case {
        const char* cut;
        bool record;
        bool first_renamed;
        std::pair<std::string, std::string> expected;
    };
    // The record is the turning point. Without it the temporary files are mere leftovers and the
    // old pair stands; once it is written the change counts as decided, and opening carries out
    // whatever renames are still to do.
    const Case cases[] = {
        {"before the record", false, false, old_pair},
        {"after the record", true, false, new_pair},
        {"after the first rename", true, true, new_pair},
    };
    for (const Case& c : cases) {
        // The case before may have left the new pair, so both files are put back first.
        write_file(root / "Story/a.rtf", "old a");
        write_file(root / ".quenfall/chapters/a.json", "old meta");
        auto staged = stage_pair();
        if (c.record) write_record(staged);
        if (c.first_renamed) {
            // The temporary file is gone after this while the record still names it, so recovery
            // has to take a missing temporary file as a step already done.
            ASSERT_EQ(::rename(staged[0].temporary.c_str(), staged[0].target.c_str()), 0);
        }
        // Needed for the case without a record, where age alone lets the cleaning remove the
        // files. In the last case `staged[0]` has already been renamed away, hence the check that
        // it exists.
        for (const auto& s : staged)
            if (fs::exists(s.temporary)) make_old(s.temporary);
        tidy_project_files(root);
        EXPECT_EQ(contents(), c.expected) << c.cut;
        // `leftovers().front()` is evaluated only when the check fails, so it is not called on an
        // empty list.
        EXPECT_TRUE(leftovers().empty()) << c.cut << ": " << leftovers().front();
    }
}

// A record the previous version wrote (found identities, no digests of what it left),
// cut off after its first rename: it is finished while the file still to be replaced
// is as found, and given up, keeping the newer file, once that file was rewritten.
TEST_F(FileChangesTest, ARecordOfThePreviousVersionIsFinishedOnlyOverTheFilesItFound) {
    for (const bool rewritten : {false, true}) {
        write_file(root / "Story/a.rtf", "old a");
        write_file(root / ".quenfall/chapters/a.json", "old meta");
        auto staged = stage_pair();
        Json files = Json::array();
        Json found = Json::array();
        for (const StagedFile& s : staged) {
            const std::string target = s.target.lexically_relative(root).string();
            files.push_back({{"temporary", s.temporary.lexically_relative(root).string()},
                             {"target", target}});
            // Taken before any rename, so it describes the old file. After the first rename the
            // story file no longer matches its entry, and only the metadata file can still be
            // compared.
            const auto id = *file_identity(s.target);
            found.push_back({{"path", target},
                             {"identity", Json::array({id.device, id.inode, id.size, id.mode,
                                                       id.modified_ns, id.changed_ns})}});
        }
        write_file(root / intents_folder / "cut.json",
                   support::to_compact(Json{{"version", 1}, {"files", files}, {"found", found}}));
        ASSERT_EQ(::rename(staged[0].temporary.c_str(), staged[0].target.c_str()), 0);
        // The content grows from 8 to 23 bytes, so the identity differs by its size even if the
        // timestamps were too coarse to tell the two writes apart.
        if (rewritten) write_file(root / ".quenfall/chapters/a.json", "meta of another program");
        // The temporary files were not aged here, so in the rewritten round the one left over has
        // to go because its record is given up, not because it is old.
        tidy_project_files(root);
        const std::pair<std::string, std::string> kept_rewrite{"new a", "meta of another program"};
        // Giving up does not undo the rename already done: the story file stays new beside the
        // metadata of the other program.
        EXPECT_EQ(contents(), rewritten ? kept_rewrite : new_pair);
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    }
}

// An entry renamed with its records moved: cut off after the record, the next
// opening finishes the move, unless another entry took the new name before any
// step was done; then the change is dropped whole and the old entry keeps its record.
TEST_F(FileChangesTest, OpeningTheProjectFinishesARenameWithItsRecordsOrDropsItWhole) {
    struct Case {
        const char* cut;
        bool renamed;
        bool name_taken;
    };
    // What lies on disk tells the last two cases apart. With `x.txt` gone and `y.txt` there, the
    // rename was done and the rest follows; with both there, the new name belongs to another entry
    // and nothing may be overwritten.
    const Case cases[] = {
        {"after the record", false, false},
        {"after the rename", true, false},
        {"after the record, the new name taken since", false, true},
    };
    const std::string old_record = ".quenfall/reference-tags/old.json";
    const std::string new_record = ".quenfall/reference-tags/new.json";
    for (const Case& c : cases) {
        // Clears what the case before left, as a finished move leaves `y.txt` and the new record
        // behind.
        fs::remove_all(root / "Notes");
        fs::remove_all(root / ".quenfall/reference-tags");
        write_file(root / "Notes/x.txt", "x");
        write_file(root / old_record, "tags");
        if (c.name_taken) write_file(root / "Notes/y.txt", "other");
        auto staged = *stage_file(root / new_record, "moved tags");
        // Version 2 adds `renames` and `removals` to the files. The old record is listed for
        // removal because its content arrives at the new path through a staged file, not through a
        // rename.
        write_file(root / intents_folder / "cut.json",
                   support::to_compact(Json{
                       {"version", 2},
                       {"renames", Json::array({{{"from", "Notes/x.txt"}, {"to", "Notes/y.txt"}}})},
                       {"files", Json::array({{{"temporary",
                                                staged.temporary.lexically_relative(root).string()},
                                               {"target", new_record}}})},
                       {"removals", Json::array({old_record})}}));
        if (c.renamed) fs::rename(root / "Notes/x.txt", root / "Notes/y.txt");
        make_old(staged.temporary);
        tidy_project_files(root);
        if (c.name_taken) {
            EXPECT_EQ(read_file(root / "Notes/x.txt"), "x") << c.cut;
            EXPECT_EQ(read_file(root / "Notes/y.txt"), "other") << c.cut;
            EXPECT_EQ(read_file(root / old_record), "tags") << c.cut;
            EXPECT_FALSE(fs::exists(root / new_record)) << c.cut;
        } else {
            EXPECT_FALSE(fs::exists(root / "Notes/x.txt")) << c.cut;
            EXPECT_EQ(read_file(root / "Notes/y.txt"), "x") << c.cut;
            EXPECT_FALSE(fs::exists(root / old_record)) << c.cut;
            EXPECT_EQ(read_file(root / new_record), "moved tags") << c.cut;
        }
        EXPECT_TRUE(leftovers().empty()) << c.cut << ": " << leftovers().front();
    }
}

TEST_F(FileChangesTest, AChangeUnderWayIsNotFinishedByAnotherOpening) {
    auto staged = stage_pair();
    write_record(staged);
    for (const auto& s : staged) make_old(s.temporary);
    {
        // An exclusive lock on the record marks its change as under way. `flock` belongs to the
        // open file and not to the process, so the lock also shuts out a second opening of the
        // record within this same test. It ends when `held` closes the file at the end of the
        // block.
        support::UniqueFd held(::open((root / intents_folder / "cut.json").c_str(), O_RDONLY));
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        tidy_project_files(root);
        EXPECT_EQ(contents(), old_pair);
        // Its temporary files are named by its record: old as they are, they stay.
        for (const auto& s : staged) EXPECT_TRUE(fs::exists(s.temporary));
    }
    EXPECT_TRUE(finish_interrupted_changes(root));
    EXPECT_EQ(contents(), new_pair);
    EXPECT_TRUE(leftovers().empty());
}

// Finishing a change left by a program that ended is one step against the saves of
// the programs still running: while one of them holds the save lock, the change
// waits for the next opening or save instead.
TEST_F(FileChangesTest, AnInterruptedChangeIsFinishedOnlyUnderTheSaveLock) {
    auto staged = stage_pair();
    write_record(staged);
    {
        support::UniqueFd held = test::hold_save_lock(root);
        ASSERT_TRUE(held.valid());
        // The lock is not released while the call below runs, so that call can only wait until its
        // limit; 100 milliseconds keeps the test short.
        test::SaveLockWait short_wait(std::chrono::milliseconds(100));
        EXPECT_FALSE(finish_interrupted_changes(root));
        EXPECT_EQ(contents(), old_pair);
        EXPECT_TRUE(fs::exists(root / intents_folder / "cut.json"));
    }
    EXPECT_TRUE(finish_interrupted_changes(root));
    EXPECT_EQ(contents(), new_pair);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(FileChangesTest, ARecordIsNeverFollowedOutOfTheProject) {
    test::TempDir outside;
    write_file(outside / "victim.txt", "mine");
    fs::create_directory_symlink(outside.path(), root / "Linked");
    auto staged = *stage_file(root / "Story/a.rtf", "new a");
    auto linked = *stage_file(root / "Linked/victim.txt", "overwritten");
    // Three ways to name a wrong path: climbing out with `..`, passing through a linked folder,
    // and a `..` that would lead back to a file of the project. The last is refused as well,
    // though its target lies inside.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {staged.temporary.lexically_relative(root).string(), "../victim.txt"},
        {"Linked/" + linked.temporary.filename().string(), "Linked/victim.txt"},
        {staged.temporary.lexically_relative(root).string(), "Story/other/../a.rtf"},
    };
    for (const auto& [temporary, target] : bad) {
        Json files = Json::array({{{"temporary", temporary}, {"target", target}}});
        write_file(root / intents_folder / "bad.json",
                   support::to_compact(Json{{"version", 1}, {"files", files}}));
        EXPECT_FALSE(finish_interrupted_changes(root)) << target;
        EXPECT_EQ(read_file(outside / "victim.txt"), "mine") << target;
        EXPECT_EQ(read_file(root / "Story/a.rtf"), "old a") << target;
    }
}

TEST_F(FileChangesTest, OnlyOldTemporaryFilesOfTheSavesOwnPatternAreRemoved) {
    const fs::path folder = root / "Notes";
    const std::vector<std::string> kept = {".tmpYoung1", ".tmpAbC12",  ".tmpAbC1234", ".tmp-bC123",
                                           "notes.tmp",  ".tmpDir001", ".tmpLink01",  ".tmpNamed1"};
    // The only file that has to go: `.tmp` and exactly six letters or digits, a regular file, old,
    // and named by no record. Each of the others breaks one of these: `.tmpAbC12` has five
    // characters, `.tmpAbC1234` seven, `.tmp-bC123` a dash, and `.tmpDir001` is a folder.
    write_file(folder / ".tmpAbC123", "left by a save cut off");
    write_file(folder / ".tmpYoung1", "a save under way");
    for (const char* name : {".tmpAbC12", ".tmpAbC1234", ".tmp-bC123", "notes.tmp", ".tmpNamed1"})
        write_file(folder / name, "not a leftover");
    fs::create_directory(folder / ".tmpDir001");
    fs::create_symlink(folder / "notes.tmp", folder / ".tmpLink01");
    // `.tmpNamed1` fits the pattern and is old, so this record alone keeps it.
    write_file(root / intents_folder / "x.json",
               R"({"version":1,"files":[{"temporary":"Notes/.tmpNamed1","target":"Notes/n.md"}]})");
    // Links are passed over because setting the time follows a link and would change the file it
    // points to.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != ".tmpYoung1" && !e.is_symlink()) make_old(e.path());
    remove_stale_temporary_files(root, folder);
    EXPECT_EQ(test::list_names(folder),
              (std::vector<std::string>{".tmp-bC123", ".tmpAbC12", ".tmpAbC1234", ".tmpDir001",
                                        ".tmpLink01", ".tmpNamed1", ".tmpYoung1", "notes.tmp"}));
}

// A disk that fails a rename: the immutable attribute makes rename fail with EPERM.
TEST_F(FileChangesTest, ACommitCutShortByAFailingRenameIsGivenUpOrFinishedLater) {
    if (!test::running_as_root()) GTEST_SKIP() << "needs root to make a file immutable";
    // Failed renames are tried again after a pause; an empty sleep lets the attempts run out at
    // once.
    set_save_retry_sleep_for_tests([](unsigned) {});
    const fs::path meta = root / ".quenfall/chapters/a.json";
    if (std::system(("chattr +i '" + meta.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system has no immutable attribute";

    // The first rename fails: nothing was replaced, and the change is given up whole.
    {
        FileChanges changes(root);
        // Files are replaced in the order they were staged. With the immutable file first, the
        // commit fails before anything has changed and can still be given up.
        ASSERT_TRUE(changes.stage(meta, "new meta"));
        ASSERT_TRUE(changes.stage(root / "Story/a.rtf", "new a"));
        auto failed = changes.commit();
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().ends_with("another app or sync service is holding it open."))
            << failed.error();
    }
    EXPECT_EQ(contents(), old_pair);
    EXPECT_TRUE(leftovers().empty());

    // A later rename fails: the record stays and the next change finishes it first.
    {
        FileChanges changes(root);
        // The other order: the story file is replaced, then the metadata fails. With one file
        // already new the change can only go forward, so its record has to stay.
        ASSERT_TRUE(changes.stage(root / "Story/a.rtf", "new a"));
        ASSERT_TRUE(changes.stage(meta, "new meta"));
        auto failed = changes.commit();
        ASSERT_FALSE(failed);
        EXPECT_TRUE(
            failed.error().ends_with("The rest of this save is completed the next time "
                                     "Quenfall saves in or opens this project."))
            << failed.error();
    }
    EXPECT_EQ(contents(), (std::pair<std::string, std::string>{"new a", "old meta"}));
    std::system(("chattr -i '" + meta.string() + "'").c_str());
    // Nothing is staged here: creating the object is enough to finish the change left behind, now
    // that the attribute is off.
    FileChanges next(root);
    EXPECT_EQ(contents(), new_pair);
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace quenfall
