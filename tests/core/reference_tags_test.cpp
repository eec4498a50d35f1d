/*
 * Covers the tag records kept for references, from JSON text to files on disk. The first tests
 * parse, serialise and validate records in memory; the fixture then writes, reads, scans, removes
 * and renames them under a temporary project root. A record's file name is the SHA-256 of its
 * reference path and its contents repeat that path, so reading and scanning can notice a mismatch.
 * The serialised form must stay byte-stable because the text revision hashes it. Renames are
 * staged into a FileChanges, which is then committed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "reference_tags/move.hpp"
#include "reference_tags/revision.hpp"
#include "reference_tags/scan.hpp"
#include "reference_tags/store.hpp"
#include "reference_tags/validate.hpp"
#include "reference_test_support.hpp"
#include "test_support.hpp"

namespace quenfall::reference_tags {
namespace {

namespace fs = std::filesystem;
using test::block_record;
using test::error_of;

// The validation table respells this UUID in other forms, and its duplicate check across letter
// case works only while both are the same value.
constexpr const char* id_a = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr const char* id_b = "6f1c0b8e-3d2a-4c5b-9e7f-8a9b0c1d2e3f";
constexpr const char* id_c = "c0ffee00-1234-4abc-8def-0123456789ab";

// Takes the offset before the remark, unlike Anchor::Plain, so that the remark can default to
// empty.
Anchor plain(std::string id, std::uint64_t offset, std::string remark = "") {
    return Anchor{Anchor::Plain{std::move(id), std::move(remark), offset}};
}

Anchor rich(std::string id, std::vector<std::uint64_t> path, std::uint64_t index) {
    return Anchor{Anchor::Rich{std::move(id), "", std::move(path), index}};
}

// Twelve hexadecimal digits and the terminating zero fill the 13-byte buffer. For i = 255 the last
// group is 0000000000ff, so the tests get distinct, well-formed UUIDs from consecutive indexes.
std::string numbered_uuid(std::size_t i) {
    char digits[13];
    std::snprintf(digits, sizeof digits, "%012zx", i);
    return std::string("00000000-0000-4000-8000-") + digits;
}

TEST(ReferenceTagRecords, TheReaderIsStrictAndNamesWhatItExpected) {
    const std::string tag =
        std::string(R"({"kind":"plain","id":")") + id_a + R"(","remark":"r","offset":3})";
    // Key order is free and unknown keys are ignored, but a repeated or missing known key is an
    // error. Numbers are refused by range as well as by type: 4294967296 is 2^32, one past the
    // largest u32.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version":1,"path":"A/b.txt","revision":"r","tags":[)" + tag + "]}", "ok"},
        {R"({"tags":[],"revision":"r","path":"A/b.txt","version":1,"extra":{"x":[1]}})", "ok"},
        {R"({"version":1,"path":"A/b.txt","tags":[]})", "missing field `revision`"},
        {R"({"version":1,"version":1,"path":"A/b.txt","revision":"r","tags":[]})",
         "duplicate field `version`"},
        {R"({"version":-1,"path":"A/b.txt","revision":"r","tags":[]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"version":4294967296,"path":"A/b.txt","revision":"r","tags":[]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"version":1,"path":7,"revision":"r","tags":[]})",
         "invalid type: integer `7`, expected a string"},
        {R"({"version":1,"path":"A/b.txt","revision":"r","tags":{}})",
         "invalid type: map, expected a sequence"},
        {R"("record")", "invalid type: string \"record\", expected struct Record"},
        {R"({"version":1,"path":"A","revision":"r","tags":[[1]]})",
         "invalid type: sequence, expected internally tagged enum Anchor"},
        {R"({"version":1,"path":"A","revision":"r","tags":[{"id":"x","remark":"","offset":1}]})",
         "missing field `kind`"},
        {R"({"version":1,"path":"A","revision":"r","tags":[{"kind":"plain","kind":"plain","id":"x","remark":"","offset":1}]})",
         "duplicate field `kind`"},
        {R"({"version":1,"path":"A","revision":"r","tags":[{"kind":"bold","id":"x"}]})",
         "unknown variant `bold`, expected `rich` or `plain`"},
        {R"({"version":1,"path":"A","revision":"r","tags":[{"kind":1,"id":"x"}]})",
         "invalid type: integer `1`, expected variant identifier"},
        {R"({"version":1,"path":"A","revision":"r","tags":[{"kind":"plain","id":"x","remark":""}]})",
         "missing field `offset`"},
        {R"({"version":1,"path":"A","revision":"r","tags":[{"kind":"plain","id":"x","remark":"","offset":1.5}]})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"version":1,"path":"A","revision":"r","tags":[{"kind":"rich","id":"x","remark":"","path":"0","index":1}]})",
         "invalid type: string \"0\", expected a sequence"},
        {R"({"version":1,"path":"A","revision":"r","tags":[{"kind":"rich","id":"x","remark":"","path":[0,-2],"index":1}]})",
         "invalid value: integer `-2`, expected u64"},
        {R"({"version":1,"path":"A","revision":"r","tags":[{"kind":"rich","id":"x","remark":"","path":[]}]})",
         "missing field `index`"},
    };
    for (const auto& [json, expected] : cases) {
        auto record = parse_record(json);
        EXPECT_EQ(record ? std::string("ok") : record.error(), expected) << json;
    }
    // Input cut off in the middle is a syntax error; only the failure is checked, not its wording.
    EXPECT_FALSE(parse_record("{\"version\":1,").has_value());
}

TEST(ReferenceTagRecords, RecordsAreWrittenCompactInDeclarationOrder) {
    Record record{1,
                  "Notes/\"Castle\".rtf",
                  "abc",
                  {rich(id_a, {0, 2}, 1), plain(id_b, 7, "line\nnext \xC3\xA9")}};
    // Inside these raw strings the backslashes are literal, so the quote and the newline are
    // expected as JSON escapes, while U+00E9 must come out as its two UTF-8 bytes. Each tag starts
    // with its kind, ahead of the id.
    const std::string expected =
        std::string(R"({"version":1,"path":"Notes/\"Castle\".rtf","revision":"abc","tags":[)") +
        R"({"kind":"rich","id":")" + id_a + R"(","remark":"","path":[0,2],"index":1},)" +
        R"({"kind":"plain","id":")" + id_b + R"(","remark":"line\nnext )" + "\xC3\xA9" +
        R"(","offset":7}]})";
    EXPECT_EQ(record_bytes(record), expected);
    // Reading it back gives the same bytes, whatever the key order it was read in.
    auto reread = parse_record(expected);
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(record_bytes(*reread), expected);
}

TEST(ReferenceTagRecords, TagsAreValidatedAgainstTheirReference) {
    // The ids are invalid too, so getting the too-many message shows that the count is checked
    // before the tags themselves.
    std::vector<Anchor> too_many(max_tags + 1, plain("not-a-uuid", 0));
    std::vector<Anchor> most;
    for (std::size_t i = 0; i < max_tags; ++i) most.push_back(plain(numbered_uuid(i), i));
    const std::string remark_4000(4000, 'x');
    std::string wide_4000;
    for (int i = 0; i < 4000; ++i) wide_4000 += "\xC3\xA9";  // 8,000 bytes, 4,000 characters
    // An id may be hyphenated, braced, a URN or bare digits, and duplicates are found by comparing
    // text: the upper-case form of id_a beside id_a passes. The remark limit is 4,000 characters,
    // so 8,000 bytes of two-byte characters fit. The extension, in any letter case, decides the
    // anchor kind: .rtf needs rich anchors and .txt plain ones. A rich path holds at most 64
    // steps, and each step, index and offset goes up to 15,000,000.
    const std::tuple<const char*, std::vector<Anchor>, std::string> cases[] = {
        {"A/b.txt", {}, "ok"},
        {"A/b.txt", most, "ok"},
        {"A/b.txt", too_many, too_many_tags_text},
        {"A/b.txt", {plain(id_a, 0), plain(id_a, 1)}, invalid_tag_text},
        {"A/b.txt", {plain("castle", 0)}, invalid_tag_text},
        {"A/b.txt", {plain("1B4E28BA-2FA1-41D2-883F-0016D3CCA427", 0), plain(id_a, 1)}, "ok"},
        {"A/b.txt", {plain("{1b4e28ba-2fa1-41d2-883f-0016d3cca427}", 0)}, "ok"},
        {"A/b.txt", {plain("urn:uuid:1b4e28ba-2fa1-41d2-883f-0016d3cca427", 0)}, "ok"},
        {"A/b.txt", {plain("1b4e28ba2fa141d2883f0016d3cca427", 0)}, "ok"},
        {"A/b.txt", {plain(id_a, 0, remark_4000)}, "ok"},
        {"A/b.txt", {plain(id_a, 0, wide_4000)}, "ok"},
        {"A/b.txt", {plain(id_a, 0, remark_4000 + "x")}, invalid_tag_text},
        {"A/b.txt", {plain(id_a, 15'000'000)}, "ok"},
        {"A/b.txt", {plain(id_a, 15'000'001)}, invalid_anchor_text},
        {"Research/Castle.RTF", {plain(id_a, 0)}, invalid_anchor_text},
        {"Research/castle.txt", {rich(id_a, {0}, 0)}, invalid_anchor_text},
        {"Research/Castle.RTF",
         {rich(id_a, std::vector<std::uint64_t>(64, 15'000'000), 15'000'000)},
         "ok"},
        {"Research/Castle.rtf",
         {rich(id_a, std::vector<std::uint64_t>(65, 0), 0)},
         invalid_anchor_text},
        {"Research/Castle.rtf", {rich(id_a, {15'000'001}, 0)}, invalid_anchor_text},
        {"Research/Castle.rtf", {rich(id_a, {0}, 15'000'001)}, invalid_anchor_text},
        // The first failing tag decides: an id fault before an anchor fault.
        {"Research/Castle.rtf", {plain(id_a, 0), plain("x", 0)}, invalid_anchor_text},
        {"Research/Castle.rtf", {rich("x", {0}, 0), plain(id_a, 0)}, invalid_tag_text},
    };
    for (const auto& [path, tags, expected] : cases)
        EXPECT_EQ(error_of(validate_tags(path, tags)), expected) << path << " " << tags.size();
}

class TagStore : public ::testing::Test {
protected:
    test::TempDir project;
    fs::path root = project.path();

    // Writes straight to the file where the record for this path belongs, without the checks in
    // write_record, so tests can plant damaged or mismatched contents.
    void put_file(std::string_view path, std::string_view bytes) {
        test::write_file(record_path(root, path), bytes);
    }
    static std::string record_json(std::string_view path, std::string_view extra = "") {
        return std::string(R"({"version":1,"path":")") + std::string(path) +
               R"(","revision":"r","tags":[])" + std::string(extra) + "}";
    }
    // Tells three outcomes apart: a failed read gives its error text, a successful read of an
    // absent file gives "none", and a present record gives "record".
    std::string read_error(std::string_view path) {
        auto record = read_record(root, path);
        return record ? (*record ? "record" : "none") : record.error();
    }
    std::vector<std::string> scanned_paths() {
        auto records = scan_records(root);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. A failed scan is reported here and then yields an empty
        // list.
        EXPECT_TRUE(records) << records.error();
        std::vector<std::string> paths;
        if (records)
            for (const auto& r : *records) paths.push_back(r.path);
        return paths;
    }
};

TEST_F(TagStore, AReferenceWithoutATagFileHasNoRecord) {
    EXPECT_EQ(read_error("A/b.txt"), "none");
    EXPECT_TRUE(remove_record(root, "A/b.txt"));
    // Without a record the revision is the plain hash of the reference's bytes.
    EXPECT_EQ(text_revision("bytes", std::nullopt), sha256_hex("bytes"));
    EXPECT_EQ(scanned_paths(), std::vector<std::string>{});
}

TEST_F(TagStore, WrittenRecordsReadBackAndCountInTheRevision) {
    ASSERT_TRUE(write_record(root, "A/b.txt", "rev", {plain(id_a, 4, "note")}));
    EXPECT_EQ(record_path(root, "A/b.txt").filename(), sha256_hex("A/b.txt") + ".json");
    auto record = read_record(root, "A/b.txt");
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->revision, "rev");
    ASSERT_EQ((*record)->tags.size(), 1u);
    EXPECT_EQ((*record)->tags[0].remark(), "note");
    const std::string stored = test::read_file(record_path(root, "A/b.txt"));
    // The record's bytes are appended to the text before hashing, so a change to the tags alone
    // also changes the revision.
    EXPECT_EQ(text_revision("bytes", *record), sha256_hex("bytes" + stored));

    // A write that breaks the rules writes nothing.
    EXPECT_EQ(error_of(write_record(root, "A/b.txt", "rev2", {plain("x", 0)})), invalid_tag_text);
    EXPECT_EQ(test::read_file(record_path(root, "A/b.txt")), stored);

    ASSERT_TRUE(remove_record(root, "A/b.txt"));
    EXPECT_FALSE(fs::exists(record_path(root, "A/b.txt")));
}

TEST_F(TagStore, TheRevisionIgnoresSpacingKeyOrderAndUnknownKeys) {
    put_file("A/b.txt", record_json("A/b.txt"));
    auto plain_form = read_record(root, "A/b.txt");
    put_file("A/b.txt",
             "{ \"tags\": [], \"revision\": \"r\", \"unknown\": true,\n \"path\": \"A/b.txt\", "
             "\"version\": 1 }");
    auto other_form = read_record(root, "A/b.txt");
    ASSERT_TRUE(plain_form && other_form);
    // Both reads came from the same path with different bytes on disk; equal revisions mean the
    // hash takes the reserialised record, not the file as stored.
    EXPECT_EQ(text_revision("x", *plain_form), text_revision("x", *other_form));
}

TEST_F(TagStore, DamagedOrForeignTagFilesAreRefused) {
    // (tag file content, what reading it gives, what the scan gives)
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {R"({"version":2,"path":"A/b.txt","revision":"r","tags":[]})", invalid_record_text,
         invalid_record_text},
        // Named after A/b.txt but holding another path: refused, and skipped by the scan.
        {record_json("a/B.txt"), invalid_record_text, "ok"},
        {R"({"version":1,"path":"A/b.txt","tags":[]})", "missing field `revision`",
         "missing field `revision`"},
        {R"({"version":1,"path":"A/b.txt","revision":"r","tags":[{"kind":"plain","id":"x","remark":"","offset":0}]})",
         invalid_tag_text, invalid_tag_text},
    };
    for (const auto& [bytes, read_expected, scan_expected] : cases) {
        put_file("A/b.txt", bytes);
        EXPECT_EQ(read_error("A/b.txt"), read_expected) << bytes;
        auto scan = scan_records(root);
        EXPECT_EQ(scan ? "ok" : scan.error(), scan_expected) << bytes;
    }
}

TEST_F(TagStore, TagFilesAreLimitedToTenMillionBytes) {
    std::string at_limit = record_json("A/b.txt");
    // Spaces after the closing brace are valid JSON, so the padding changes nothing but the size;
    // the later write adds one byte and crosses the limit.
    at_limit.resize(max_record_bytes, ' ');
    put_file("A/b.txt", at_limit);
    EXPECT_EQ(read_error("A/b.txt"), "record");
    EXPECT_EQ(scanned_paths(), std::vector<std::string>{"A/b.txt"});
    put_file("A/b.txt", at_limit + " ");
    EXPECT_EQ(read_error("A/b.txt"), record_too_large_text);
    auto scan = scan_records(root);
    EXPECT_EQ(scan ? "ok" : scan.error(), record_too_large_text);
}

TEST_F(TagStore, TheScanReadsOnlyWellNamedFilesAndSortsByPathBytes) {
    // Byte order sorts A (65), B (66) and a (97), so a.txt comes last although it is written
    // first.
    for (const char* path : {"a.txt", "B/x.txt", "A.txt"})
        ASSERT_TRUE(write_record(root, path, "r", {}));
    const fs::path folder = root / tags_folder;
    // This file is not JSON, so the scan can succeed only if it filters by name before parsing.
    test::write_file(folder / "readme.txt", "not json at all");
    // Upper-case digits, or a name that is not its record's path: parsed, then skipped.
    std::string upper = sha256_hex("C.txt");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    test::write_file(folder / (upper + ".json"), record_json("C.txt"));
    test::write_file(folder / (sha256_hex("D.txt") + ".json"), record_json("E.txt"));
    EXPECT_EQ(scanned_paths(), (std::vector<std::string>{"A.txt", "B/x.txt", "a.txt"}));

    // The file that was passed over a moment ago for its path now fails the whole scan: a
    // well-formed name commits the scan to parsing the contents before it can compare paths.
    test::write_file(folder / (sha256_hex("D.txt") + ".json"), "{broken");
    auto scan = scan_records(root);
    ASSERT_FALSE(scan);
}

TEST_F(TagStore, AGroupRenameMovesTheRecordsBelowIt) {
    ASSERT_TRUE(write_record(root, "Notes/a.txt", "ra", {plain(id_a, 1)}));
    ASSERT_TRUE(write_record(root, "Notes/sub/b.rtf", "rb", {rich(id_b, {1}, 0)}));
    // Shares the leading text Notes but is another group, so matching must end at a slash. The
    // lower-case notes group below differs by case and stays as well.
    ASSERT_TRUE(write_record(root, "Notes2/c.txt", "rc", {plain(id_c, 2)}));
    ASSERT_TRUE(write_record(root, "notes/d.txt", "rd", {}));

    FileChanges changes(root);
    ASSERT_TRUE(stage_record_moves(root, "Notes", "Ideas", changes));
    ASSERT_TRUE(changes.commit());
    EXPECT_EQ(scanned_paths(), (std::vector<std::string>{"Ideas/a.txt", "Ideas/sub/b.rtf",
                                                         "Notes2/c.txt", "notes/d.txt"}));
    auto moved = read_record(root, "Ideas/a.txt");
    ASSERT_TRUE(moved && *moved);
    // The stored revision moves unchanged, even though the record's path and file name are new.
    EXPECT_EQ((*moved)->revision, "ra");
    EXPECT_EQ((*moved)->tags[0].id(), id_a);
    EXPECT_EQ((*read_record(root, "Ideas/sub/b.rtf"))->revision, "rb");
    // The file name is a hash of the path, so a rename means a new file and the removal of the old
    // one.
    EXPECT_FALSE(fs::exists(record_path(root, "Notes/a.txt")));
    EXPECT_FALSE(fs::exists(record_path(root, "Notes/sub/b.rtf")));
}

TEST_F(TagStore, AFailedMoveLeavesTheOldRecordsComplete) {
    for (const char* path : {"Notes/a.txt", "Notes/b.txt", "Notes/c.txt"})
        ASSERT_TRUE(write_record(root, path, path, {}));
    // The second record's new tag file cannot be replaced: a read-only file holding
    // another path's record stands there, which the scan passes over.
    block_record(root, "Ideas/b.txt");
    FileChanges changes(root);
    auto moved = stage_record_moves(root, "Notes", "Ideas", changes);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().find("The destination file is read-only."), std::string::npos)
        << moved.error();
    // The changes object is still alive and was never committed, so the failed staging itself must
    // leave no new record behind: not a.txt, which comes before the blocked b.txt, nor c.txt after
    // it.
    EXPECT_FALSE(fs::exists(record_path(root, "Ideas/a.txt")));
    EXPECT_FALSE(fs::exists(record_path(root, "Ideas/c.txt")));
    for (const char* path : {"Notes/a.txt", "Notes/b.txt", "Notes/c.txt"})
        EXPECT_EQ(read_error(path), "record") << path;
}

}  // namespace
}  // namespace quenfall::reference_tags
