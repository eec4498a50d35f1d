// The reference commands through the command driver, on a project opened the
// way the program reopens the last one.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/project_files.hpp"
#include "app/project_scan.hpp"
#include "app/project_state.hpp"
#include "reference_tags/store.hpp"
#include "reference_test_support.hpp"
#include "references/backups.hpp"
#include "references/names.hpp"
#include "test_support.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using support::Json;

constexpr const char* id_a = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

using test::error;
using test::ok;

class ReferenceCommands : public ::testing::Test, public test::DriverProject {
protected:
    // Adds the open root to `args`.
    Json with_root(Json args) const {
        args["root"] = root_text;
        return args;
    }
    Json run_one(const Json& line) {
        auto answers = run({line});
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? Json() : answers[0];
    }
    std::string bytes_of(std::string_view path) { return test::read_file(root / path); }
};

TEST_F(ReferenceCommands, GroupsAndFilesAreCreatedAndRenamedWithTheirTags) {
    const Json tags =
        Json::array({Json{{"kind", "plain"}, {"id", id_a}, {"remark", "castle"}, {"offset", 2}}});
    auto answers = run({
        call("create_reference",
             with_root({{"parent", ""}, {"name", "Research"}, {"folder", true}})),
        call("create_reference",
             with_root({{"parent", "Research"}, {"name", "Notes.md"}, {"folder", false}})),
        call("save_reference_text", with_root({{"path", "Research/Notes.md"},
                                               {"text", "hello"},
                                               {"revision", sha256_hex("")},
                                               {"tags", tags}})),
        call("rename_reference", with_root({{"path", "Research/Notes.md"}, {"name", "Ideas.md"}})),
        call("rename_reference", with_root({{"path", "Research"}, {"name", "Sources"}})),
        call("load_reference_text", with_root({{"path", "Sources/Ideas.md"}})),
    });
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[0], ok("Research"));
    EXPECT_EQ(answers[1], ok("Research/Notes.md"));
    ASSERT_TRUE(answers[2].contains("ok")) << answers[2];
    EXPECT_EQ(answers[2]["ok"]["fileRevision"], sha256_hex("hello"));
    EXPECT_EQ(answers[3], ok("Research/Ideas.md"));
    EXPECT_EQ(answers[4], ok("Sources"));
    ASSERT_TRUE(answers[5].contains("ok")) << answers[5];
    const Json& loaded = answers[5]["ok"];
    EXPECT_EQ(support::to_compact(loaded),
              support::to_compact(Json{{"text", "hello"},
                                       {"revision", loaded["revision"]},
                                       {"fileRevision", sha256_hex("hello")},
                                       {"tags", tags},
                                       {"tagsStale", false}}));
    EXPECT_EQ(bytes_of("Sources/Ideas.md"), "hello");
    EXPECT_TRUE(fs::exists(reference_tags::record_path(root, "Sources/Ideas.md")));
    EXPECT_FALSE(fs::exists(reference_tags::record_path(root, "Research/Notes.md")));
    EXPECT_FALSE(fs::exists(reference_tags::record_path(root, "Research/Ideas.md")));
}

TEST_F(ReferenceCommands, NamesThatOnlyLinuxAllowsWorkWhileTypedNamesKeepTheRules) {
    const std::string odd = "Research/Act 1: Notes.md";
    test::write_file(root / odd, "draft");
    test::write_file(root / "Research/Scene?.txt", "scene");
    fs::create_directories(root / "Part: One");
    // Cannot be opened as a project path, so it is left out of the library.
    test::write_file(root / "Research/sub\\dir/n.md", "hidden");
    const Json tags =
        Json::array({Json{{"kind", "plain"}, {"id", id_a}, {"remark", "act"}, {"offset", 1}}});
    const std::string renamed = "Research/Act 1 Notes.md";
    auto answers = run({
        call("project_overview", Json::object()),
        call("read_reference", {{"path", odd}}),
        call("load_reference_text", with_root({{"path", odd}})),
        call("save_reference_text", with_root({{"path", odd},
                                               {"text", "draft two"},
                                               {"revision", sha256_hex("draft")},
                                               {"tags", tags}})),
        call("list_tags", Json::object()),
        call("rename_reference", with_root({{"path", odd}, {"name", "Act 1 Notes.md"}})),
        call("load_reference_text", with_root({{"path", renamed}})),
        call("remove_reference",
             with_root({{"path", renamed}, {"folder", false}, {"revision", sha256_hex("draft two")}})),
        call("remove_reference", with_root({{"path", "Research/Scene?.txt"},
                                            {"folder", false},
                                            {"revision", sha256_hex("scene")}})),
        call("reference_group_empty", with_root({{"path", "Part: One"}})),
        call("remove_reference", with_root({{"path", "Part: One"}, {"folder", true}})),
        // Names the user types keep every rule.
        call("create_reference", with_root({{"parent", "Research"}, {"name", "a:b"}, {"folder", true}})),
        call("create_reference",
             with_root({{"parent", "Research"}, {"name", "a:b.md"}, {"folder", false}})),
        call("rename_reference", with_root({{"path", "Research"}, {"name", "Re:search"}})),
    });
    ASSERT_EQ(answers.size(), 14u);
    ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
    const Json& overview = answers[0]["ok"];
    EXPECT_EQ(overview["references"],
              (Json{{{"name", "Act 1: Notes"}, {"path", odd}, {"category", "Research"}},
                    {{"name", "Scene?"}, {"path", "Research/Scene?.txt"}, {"category", "Research"}}}));
    EXPECT_EQ(overview["categories"], (Json{"Part: One", "Research"}));
    EXPECT_EQ(overview["warnings"],
              Json{(root / "Research/sub\\dir").string() + ": " + backslash_left_out_text});
    EXPECT_EQ(support::to_compact(answers[1]), R"({"ok":[100,114,97,102,116]})");
    ASSERT_TRUE(answers[2].contains("ok")) << answers[2];
    EXPECT_EQ(answers[2]["ok"]["text"], "draft");
    ASSERT_TRUE(answers[3].contains("ok")) << answers[3];
    EXPECT_EQ(answers[4], ok(Json::array({Json{{"id", id_a},
                                               {"remark", "act"},
                                               {"referencePath", odd},
                                               {"referenceTitle", odd},
                                               {"ordinal", 1}}})));
    EXPECT_EQ(answers[5], ok(renamed));
    ASSERT_TRUE(answers[6].contains("ok")) << answers[6];
    EXPECT_EQ(answers[6]["ok"]["text"], "draft two");
    EXPECT_EQ(answers[6]["ok"]["tags"], tags);
    EXPECT_EQ(answers[7], ok(renamed));
    EXPECT_EQ(answers[8], ok("Research/Scene?.txt"));
    EXPECT_EQ(answers[9], ok(true));
    EXPECT_EQ(answers[10], ok("Part: One"));
    const Json refused = error(references::invalid_name_text);
    EXPECT_EQ(answers[11], refused);
    EXPECT_EQ(answers[12], refused);
    EXPECT_EQ(answers[13], refused);
    EXPECT_EQ(test::list_names(root / "Research"), std::vector<std::string>{"sub\\dir"});
    EXPECT_FALSE(fs::exists(root / "Part: One"));
    EXPECT_FALSE(fs::exists(reference_tags::record_path(root, renamed)));
    EXPECT_FALSE(fs::exists(reference_tags::record_path(root, odd)));
}

TEST_F(ReferenceCommands, ARenameOntoAnExistingNameOverwritesNothing) {
    test::write_file(root / "Research/a.md", "alpha");
    test::write_file(root / "Research/b.md", "beta");
    EXPECT_EQ(
        run_one(call("rename_reference", with_root({{"path", "Research/a.md"}, {"name", "b.md"}}))),
        error("A file or group with this name already exists."));
    EXPECT_EQ(bytes_of("Research/a.md"), "alpha");
    EXPECT_EQ(bytes_of("Research/b.md"), "beta");
}

TEST_F(ReferenceCommands, AFailedTagMoveUndoesTheRenameAndKeepsTheOldRecords) {
    for (const char* path : {"Notes/a.txt", "Notes/b.txt"}) {
        test::write_file(root / path, path);
        ASSERT_TRUE(reference_tags::write_record(root, path, sha256_hex(path), {}));
    }
    const std::string record_a = test::read_file(reference_tags::record_path(root, "Notes/a.txt"));
    // The second new record cannot be written: a read-only tag file of another path
    // stands in its place.
    test::block_record(root, "Ideas/b.txt");

    auto answer =
        run_one(call("rename_reference", with_root({{"path", "Notes"}, {"name", "Ideas"}})));
    ASSERT_TRUE(answer.contains("error")) << answer;
    EXPECT_NE(answer["error"].get<std::string>().find("read-only"), std::string::npos) << answer;
    EXPECT_EQ(bytes_of("Notes/a.txt"), "Notes/a.txt");
    EXPECT_FALSE(fs::exists(root / "Ideas"));
    EXPECT_EQ(test::read_file(reference_tags::record_path(root, "Notes/a.txt")), record_a);
    EXPECT_TRUE(fs::exists(reference_tags::record_path(root, "Notes/b.txt")));
    EXPECT_FALSE(fs::exists(reference_tags::record_path(root, "Ideas/a.txt")));
}

TEST_F(ReferenceCommands, UnchangedTextRoundTripsByteForByteInEveryEncoding) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::pair<const char*, std::string> files[] = {
        {"R/le.txt", "\xFF\xFEo\0n\0e\0\r\0\n\0\x3D\xD8\x00\xDE"s},
        {"R/be.txt", "\xFE\xFF\0o\0n\0e\0\r\0\n\xD8\x3D\xDE\x00"s},
        {"R/bom.md", "\xEF\xBB\xBFone\n"s + emoji},
        {"R/crlf.csv", "a,b\r\nc,"s + emoji + "\r\n"},
    };
    std::vector<Json> loads;
    for (const auto& [path, bytes] : files) {
        test::write_file(root / path, bytes);
        loads.push_back(call("load_reference_text", with_root({{"path", path}})));
    }
    auto loaded = run(loads);
    ASSERT_EQ(loaded.size(), std::size(files));
    EXPECT_EQ(loaded[0]["ok"]["text"], "one\r\n" + emoji);
    EXPECT_EQ(loaded[1]["ok"]["text"], "one\r\n" + emoji);
    EXPECT_EQ(loaded[2]["ok"]["text"], "one\n" + emoji);

    std::vector<Json> saves;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        ASSERT_TRUE(loaded[i].contains("ok")) << loaded[i];
        saves.push_back(
            call("save_reference_text", with_root({{"path", files[i].first},
                                                   {"text", loaded[i]["ok"]["text"]},
                                                   {"revision", loaded[i]["ok"]["revision"]},
                                                   {"tags", nullptr}})));
    }
    auto saved = run(saves);
    ASSERT_EQ(saved.size(), std::size(files));
    for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(saved[i], ok(Json{{"revision", loaded[i]["ok"]["revision"]},
                                    {"fileRevision", loaded[i]["ok"]["fileRevision"]}}))
            << files[i].first;
        EXPECT_EQ(bytes_of(files[i].first), files[i].second) << files[i].first;
    }
    EXPECT_FALSE(fs::exists(root / references::backups_folder));
}

TEST_F(ReferenceCommands, StaleRevisionsAndTokensAreRefused) {
    test::write_file(root / "R/notes.md", "mine");
    auto answers = run({
        call("save_reference_text",
             with_root(
                 {{"path", "R/notes.md"}, {"text", "theirs"}, {"revision", sha256_hex("older")}})),
        call("reference_delete_revision", with_root({{"path", "R/notes.md"}})),
    });
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], error("This reference changed outside Quenfall. Your draft is kept in "
                                "the editor. Copy it before reopening the file to review the "
                                "external version."));
    EXPECT_EQ(answers[1], ok(sha256_hex("mine")));
    EXPECT_EQ(bytes_of("R/notes.md"), "mine");

    test::write_file(root / "R/notes.md", "mine, edited elsewhere");
    const std::string changed =
        "This file changed since deletion was requested. Review it and try again.";
    answers = run({
        call(
            "remove_reference",
            with_root({{"path", "R/notes.md"}, {"folder", false}, {"revision", answers[1]["ok"]}})),
        call("remove_reference", with_root({{"path", "R/notes.md"}, {"folder", false}})),
    });
    EXPECT_EQ(answers, (std::vector<Json>{error(changed), error(changed)}));
    EXPECT_EQ(bytes_of("R/notes.md"), "mine, edited elsewhere");
}

TEST_F(ReferenceCommands, ThirtyOneSavesLeaveThirtyBackups) {
    test::write_file(root / "R/notes.md", "v0");
    std::vector<Json> lines;
    for (int i = 1; i <= 31; ++i) {
        lines.push_back(Json{{"clock", Json{{"advance", 1}}}});
        lines.push_back(call("save_reference_text",
                             with_root({{"path", "R/notes.md"},
                                        {"text", "v" + std::to_string(i)},
                                        {"revision", sha256_hex("v" + std::to_string(i - 1))}})));
    }
    auto answers = run(lines);
    ASSERT_EQ(answers.size(), 31u);
    for (const Json& answer : answers) EXPECT_TRUE(answer.contains("ok")) << answer;
    auto names = test::list_names(root / references::backups_folder);
    ASSERT_EQ(names.size(), 30u);
    EXPECT_EQ(test::read_file(root / references::backups_folder / names.front()), "v1");
    EXPECT_EQ(bytes_of("R/notes.md"), "v31");
}

TEST_F(ReferenceCommands, PreviewsServeOnlyTheLastScansPaths) {
    test::write_file(root / "R/notes.md", "{\\r");
    auto answers = run({
        call("read_reference", {{"path", "R/notes.md"}}),
        call("project_overview", Json::object()),
        call("read_reference", {{"path", "R/notes.md"}}),
        call("create_reference",
             with_root({{"parent", "R"}, {"name", "new.md"}, {"folder", false}})),
        call("read_reference", {{"path", "R/new.md"}}),
        call("project_overview", Json::object()),
        call("read_reference", {{"path", "R/new.md"}}),
    });
    ASSERT_EQ(answers.size(), 7u);
    const Json not_listed = error("Select a file from the reference library.");
    EXPECT_EQ(answers[0], not_listed);
    ASSERT_TRUE(answers[1].contains("ok")) << answers[1];
    EXPECT_EQ(support::to_compact(answers[2]), R"({"ok":[123,92,114]})");
    EXPECT_EQ(answers[3], ok("R/new.md"));
    EXPECT_EQ(answers[4], not_listed);  // until the overview is refreshed
    EXPECT_EQ(answers[6], ok(Json::array()));
}

TEST_F(ReferenceCommands, TheRootCheckComesFirst) {
    test::write_file(root / "R/notes.md", "x");
    std::string other_case = root_text;
    for (char& c : other_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto answers = run({
        call("reference_group_empty", {{"root", other_case}, {"path", "R"}}),
        call("reference_group_empty", with_root({{"path", "R"}})),
        call("create_reference",
             with_root({{"parent", "R"}, {"name", "x.md"}, {"folder", "false"}})),
        call("save_reference_text", with_root({{"path", "R/notes.md"},
                                               {"text", "x"},
                                               {"revision", sha256_hex("x")},
                                               {"tags", Json::array({Json{{"id", id_a}}})}})),
        call("rename_reference", with_root({{"path", "R/notes.md"}})),
    });
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0], error("The project changed. Select the reference again."));
    EXPECT_EQ(answers[1], ok(false));
    EXPECT_EQ(answers[2], error("invalid args `folder` for command `create_reference`: invalid "
                                "type: string \"false\", expected a boolean"));
    EXPECT_EQ(answers[3], error("invalid args `tags` for command `save_reference_text`: missing "
                                "field `kind`"));
    EXPECT_EQ(answers[4], error("invalid args `name` for command `rename_reference`: command "
                                "rename_reference missing required key name"));

    close_project();
    EXPECT_EQ(run_one(call("load_reference_text", with_root({{"path", "R/notes.md"}}))),
              error("Create or open a project first."));
}

}  // namespace
}  // namespace quenfall
