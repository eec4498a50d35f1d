/*
 * Exercises saving, path resolution, folder creation and hashing against real files in a temporary
 * folder. The save tests share a fixture that puts a recorder in place of the pause between
 * retries, so they can compare the exact waits without spending the time. Path tests lay symbolic
 * links inside a project root and check both the result or message and that nothing appeared
 * outside. Error texts are mostly compared in full, so changing the wording of a message breaks
 * these tests.
 */
#include "app/project_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using test::list_names;
using test::read_file;
using test::TempDir;
using test::write_file;

// Lives outside the fixture because the hook is given a plain function's address, which cannot
// carry a pointer to the fixture. SetUp empties it so that one test's waits do not reach the next.
std::vector<unsigned> waits;
void record_wait(unsigned ms) {
    waits.push_back(ms);
}

class SaveFile : public ::testing::Test {
protected:
    void SetUp() override {
        waits.clear();
        set_save_retry_sleep_for_tests(&record_wait);
    }
    // Takes the recorder out again, so saves made by later tests do not add to waits.
    void TearDown() override { set_save_retry_sleep_for_tests(nullptr); }
    // Temporary files are made beside the target, so looking through the names in the test folder
    // is enough to find one left behind.
    bool no_temp_files() {
        for (const auto& name : list_names(dir.path()))
            if (name.starts_with(".tmp")) return false;
        return true;
    }
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits. If stat
    // fails, the zeroed struct gives 0, which matches none of the expected modes.
    mode_t mode_of(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    TempDir dir;
};

TEST_F(SaveFile, CreatesAndReplacesKeepingTheModeAndLeavingNoTemporaryFile) {
    const fs::path target = dir / "chapter.rtf";
    ASSERT_TRUE(save_file_atomically(target, "first"));
    EXPECT_EQ(read_file(target), "first");
    ::chmod(target.c_str(), 0640);
    // The length is given because a bare literal would end at the NUL: 6 + 1 + 5 = 12 bytes must
    // reach the file.
    ASSERT_TRUE(save_file_atomically(target, std::string("second\0bytes", 12)));
    EXPECT_EQ(read_file(target), std::string("second\0bytes", 12));
    EXPECT_EQ(mode_of(target), 0640u);
    // Empty content is a valid save that empties the file, not an error.
    ASSERT_TRUE(save_file_atomically(target, ""));
    EXPECT_EQ(read_file(target), "");
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(no_temp_files());
}

TEST_F(SaveFile, NewFilesFollowTheUmask) {
    // The umask belongs to the whole process, so it is put back before the first assertion that
    // could leave the test. With 027, a new file's usual 0666 becomes 0640.
    mode_t old = ::umask(027);
    auto saved = save_file_atomically(dir / "new.txt", "x");
    ::umask(old);
    ASSERT_TRUE(saved);
    EXPECT_EQ(mode_of(dir / "new.txt"), 0640u);
}

// Neither error can pass with time, so both must end after one attempt with no wait. Renaming
// needs write permission on the folder and not on the target, so mode 0444 would not stop a rename
// by itself; the refusal has to come from the save.
TEST_F(SaveFile, StopsAtOnceForReadOnlyFilesAndFolders) {
    const fs::path readonly = dir / "locked.txt";
    write_file(readonly, "keep");
    ::chmod(readonly.c_str(), 0444);
    fs::create_directories(dir / "folder.txt");
    struct Case {
        fs::path target;
        std::string message;
    };
    const Case cases[] = {
        {readonly, "Could not replace '" + readonly.string() +
                       "' after 1 attempt(s): Permission denied (os error 13). The destination "
                       "file is read-only."},
        {dir / "folder.txt", "Could not replace '" + (dir / "folder.txt").string() +
                                 "' after 1 attempt(s): Is a directory (os error 21). Check the "
                                 "file's permissions and whether another app or sync service is "
                                 "holding it open."},
    };
    for (const auto& c : cases) {
        auto saved = save_file_atomically(c.target, "new");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.message);
    }
    EXPECT_EQ(read_file(readonly), "keep");
    EXPECT_TRUE(fs::is_directory(dir / "folder.txt"));
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(no_temp_files());
}

TEST_F(SaveFile, ReportsMissingParentsAndUnwritableFolders) {
    // std::filesystem gives "/" as its own parent path, so a test for an empty parent would not
    // catch this case.
    auto saved = save_file_atomically("/", "x");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Missing parent folder for '/'");

    saved = save_file_atomically(dir / "missing/file.txt", "x");
    ASSERT_FALSE(saved);
    // Only the start is compared, since the rest of the temporary file's name is not known here.
    EXPECT_TRUE(saved.error().starts_with("Could not create a temporary save file beside '" +
                                          (dir / "missing/file.txt").string() +
                                          "': No such file or directory (os error 2) at path \"" +
                                          (dir / "missing").string() + "/.tmp"))
        << saved.error();
}

TEST_F(SaveFile, RetriesBusyTargetsOnTheSchedule) {
    if (!test::running_as_root()) GTEST_SKIP() << "needs root to make a file immutable";
    // An immutable file makes rename fail with EPERM, a retried error, on every attempt.
    const fs::path target = dir / "held.txt";
    write_file(target, "keep");
    // Some file systems do not support the attribute even for root, so a failing chattr skips the
    // test.
    if (std::system(("chattr +i '" + target.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system has no immutable attribute";
    auto saved = save_file_atomically(target, "new");
    // Cleared before any assertion can leave the test, because an immutable file could not be
    // deleted with the temporary folder.
    std::system(("chattr -i '" + target.string() + "'").c_str());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().find("after 6 attempt(s): Operation not permitted (os error 1).") !=
                std::string::npos)
        << saved.error();
    // Six attempts have five gaps, each twice the last, 1550 ms in total. There is no wait after
    // the final failure.
    EXPECT_EQ(waits, (std::vector<unsigned>{50, 100, 200, 400, 800}));
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_TRUE(no_temp_files());
}

TEST(ResolveProjectPath, KeepsPathsInsideTheProject) {
    TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root / "a/b");
    fs::create_directories(dir / "outside");
    fs::create_symlink(dir / "outside", root / "escape");
    fs::create_symlink(root / "a", root / "inner");
    struct Case {
        std::string relative;
        bool ok;
        std::string expect;  // the path under root, or the message
    };
    // The text is checked before the disk: "a/../a" is refused although it would end inside, and a
    // leading "./" is refused while an inner "/./" is dropped. Links are then resolved, so
    // "inner/b" comes back as "a/b" and "escape" is refused for where it leads.
    const Case cases[] = {
        {"", true, ""},
        {"a/b", true, "a/b"},
        {"a//b/", true, "a/b"},
        {"a/./b", true, "a/b"},
        {"inner/b", true, "a/b"},
        {"./a", false, "Invalid project path"},
        {"a/../a", false, "Invalid project path"},
        {"..", false, "Invalid project path"},
        {"/etc", false, "Invalid project path"},
        {"a\\b", false, "Invalid project path"},
        {"escape", false, "Path leaves the project folder"},
        {"missing", false, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto got = resolve_project_path(root, c.relative);
        if (c.ok) {
            ASSERT_TRUE(got) << c.relative << ": " << got.error();
            // Appending an empty path would add a trailing slash and compare unequal, so the root
            // is compared directly.
            EXPECT_EQ(*got, c.expect.empty() ? root : root / c.expect) << c.relative;
        } else {
            ASSERT_FALSE(got) << c.relative;
            EXPECT_EQ(got.error(), c.expect) << c.relative;
        }
    }
}

TEST(EnsureProjectDirectory, CreatesOnlyInsideTheProject) {
    TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root);
    fs::create_directories(dir / "outside");
    fs::create_symlink(dir / "outside", root / "escape");

    auto made = ensure_project_directory(root, ".quenfall/history/abc");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, root / ".quenfall/history/abc");
    EXPECT_TRUE(ensure_project_directory(root, ".quenfall/history/abc"));  // existing is fine

    const std::pair<const char*, const char*> refused[] = {
        {"a/../../x", "Invalid project path"},
        {"../x", "Invalid project path"},
        {"a\\b", "Invalid project path"},
        {"escape/new", "Directory leaves the project folder"},
    };
    for (const auto& [relative, message] : refused) {
        auto got = ensure_project_directory(root, relative);
        ASSERT_FALSE(got) << relative;
        EXPECT_EQ(got.error(), message);
    }
    // Both "a/../../x" and "../x" would have landed here. The missing "a" below shows that the
    // refusal comes before the first folder is made.
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(root / "a"));
    EXPECT_TRUE(test::list_names(dir / "outside").empty());

    // A plain file in the middle of the path is reported as the system's own error and not
    // replaced.
    test::write_file(root / "file", "x");
    auto blocked = ensure_project_directory(root, "file/sub");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST(Sha256Hex, IsLowerCaseHex) {
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quenfall
