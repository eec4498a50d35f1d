/*
 * Checks exporting text to a file the user picks, and the turning of file URLs into paths. Two
 * tests script whole sessions through the driver: a queued dialog answer comes before the export
 * that will use it, and a "recorded" line asks for the dialogs opened so far. The size limit test
 * calls the export function directly with a recording host, and the last test calls the path
 * functions alone.
 */
#include "app/export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "app/app.hpp"
#include "app/dialogs.hpp"
#include "app/file_url.hpp"
#include "support/system_error.hpp"
#include "test_support.hpp"
#include "testing/recording_host.hpp"

namespace quenfall {
namespace {

namespace fs = std::filesystem;
using support::Json;
using test::dialog;
using test::read_file;
using test::TempDir;

// Building the request through Json escapes quotes and line breaks in the content, so even
// multi-line text stays on one driver line.
std::string export_line(const std::string& name, const std::string& content,
                        const std::string& extension) {
    return support::to_compact(
        Json{{"command", "export_file"},
             {"args", {{"name", name}, {"content", content}, {"extension", extension}}}});
}

struct Run {
    std::vector<Json> answers;
    Json dialogs;
};

// Each call gets a fresh data directory, so no state passes from one scripted session to another.
Run drive(const std::vector<std::string>& lines) {
    TempDir data;
    auto output = test::run_driver(lines, {"XDG_DATA_HOME=" + data.path().string()});
    return Run{test::answers_of(output), test::recorded_of(output)["dialogs"]};
}

TEST(ExportFile, WritesTheBytesUnchangedWhereTheUserChose) {
    TempDir dir;
    // Mixed line endings, a tab and non-ASCII characters would expose newline translation or
    // re-encoding on the way to disk.
    const std::string content = "{\\rtf1 caf\u00e9\r\nline\n\ttab \u2014 end}";
    fs::create_directories(dir / "out folder");
    // The old text is longer than its replacement, so writing in place without truncating would
    // leave a tail behind "new".
    test::write_file(dir / "existing.txt", "old content that is longer than the new one");
    auto run = drive({
        dialog((dir / "chapter.rtf").string()),
        export_line("Chapter 1.rtf", content, "rtf"),
        dialog((dir / "existing.txt").string()),
        export_line("Chapter 1.txt", "new", "txt"),
        dialog("file://" + dir.path().string() + "/out%20folder/%C3%A9t%C3%A9.html"),
        export_line("\u00e9t\u00e9.html", "<p>x</p>", "html"),
        dialog(std::nullopt),
        export_line("Chapter 1.json", "{}", "json"),
        R"({"recorded": true})",
    });
    // Four exports give four answers; the dialog and recorded lines are not counted among them.
    ASSERT_EQ(run.answers.size(), 4u);
    EXPECT_EQ(run.answers[0], Json({{"ok", (dir / "chapter.rtf").string()}}));
    EXPECT_EQ(read_file(dir / "chapter.rtf"), content);
    EXPECT_EQ(run.answers[1], Json({{"ok", (dir / "existing.txt").string()}}));
    EXPECT_EQ(read_file(dir / "existing.txt"), "new");
    // The chosen URL is percent-encoded: %20 becomes a space and the byte pair %C3%A9 becomes one
    // é.
    const fs::path decoded = dir / "out folder" / "\u00e9t\u00e9.html";
    EXPECT_EQ(run.answers[2], Json({{"ok", decoded.string()}}));
    EXPECT_EQ(read_file(decoded), "<p>x</p>");
    // A cancelled dialog is a success with a null path, not an error.
    EXPECT_EQ(run.answers[3], Json({{"ok", nullptr}}));
    EXPECT_EQ(run.dialogs, (Json{"save: Chapter export (rtf) Chapter 1.rtf",
                                 "save: Chapter export (txt) Chapter 1.txt",
                                 "save: Chapter export (html) \u00e9t\u00e9.html",
                                 "save: Chapter export (json) Chapter 1.json"}));
    // The exact listing also proves that no temporary file stays beside the saved ones.
    EXPECT_EQ(test::list_names(dir.path()),
              (std::vector<std::string>{"chapter.rtf", "existing.txt", "out folder"}));
}

TEST(ExportFile, RefusesBadRequestsBeforeAnyDialogAndBadLocationsBeforeWriting) {
    TempDir dir;
    test::write_file(dir / "locked.txt", "keep");
    ::chmod((dir / "locked.txt").c_str(), 0444);
    auto run = drive({
        export_line("a.rtf", "x", "RTF"),
        export_line("a.md", "x", "md"),
        export_line("a", "x", ""),
        export_line("a.txt", "x", ".txt"),
        R"({"recorded": true})",
        dialog("file://server/share/a.txt"),
        export_line("a.txt", "x", "txt"),
        dialog("file://" + dir.path().string() + "/a%2Fb.txt"),
        export_line("a.txt", "x", "txt"),
        dialog((dir / "locked.txt").string()),
        export_line("locked.txt", "new", "txt"),
        dialog((dir / "no folder/a.txt").string()),
        export_line("a.txt", "x", "txt"),
        dialog("sftp://host" + dir.path().string() + "/a.txt"),
        export_line("a.txt", "x", "txt"),
        dialog(""),
        export_line("a.txt", "x", "txt"),
    });
    // Four refused requests plus six with a dialog answer make ten, so indexes 0 to 3 precede the
    // recorded line and 4 to 9 follow it.
    ASSERT_EQ(run.answers.size(), 10u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run.answers[i], Json({{"error", "Invalid export"}}));
    // The recorded line sits right after the four refused requests, so an empty list shows they
    // opened nothing. Moved to the end, it would also report the later dialogs.
    EXPECT_EQ(run.dialogs, Json::array());
    // A place with no local path says what to choose instead; nothing is written.
    for (int i : {4, 5, 8, 9}) EXPECT_EQ(run.answers[i], Json({{"error", not_local_choice_text}}));
    // The directory is writable, so on POSIX a rename could still replace a 0444 file; the refusal
    // has to come from the file's own mode.
    EXPECT_EQ(run.answers[6],
              Json({{"error", "Could not replace '" + (dir / "locked.txt").string() +
                                  "' after 1 attempt(s): " + support::system_error_text(EACCES) +
                                  ". The destination file is read-only."}}));
    EXPECT_EQ(read_file(dir / "locked.txt"), "keep");
    EXPECT_TRUE(run.answers[7]["error"].get<std::string>().starts_with(
        "Could not create a temporary save file beside '" + (dir / "no folder/a.txt").string() +
        "': " + support::system_error_text(ENOENT)));
    // Failed saves must leave neither a new file nor a temporary one.
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"locked.txt"});
}

TEST(ExportFile, TheSizeLimitCountsUtf8Bytes) {
    testing::RecordingHost host;
    App app(host);
    TempDir dir;
    // The export runs on a worker thread while this thread pumps the host until the future is
    // ready, so the final get() does not wait.
    auto run = [&](const std::string& content) {
        host.queue_dialog_answer(std::nullopt);
        auto result = std::async(std::launch::async,
                                 [&] { return export_file(app, "a.txt", content, "txt"); });
        host.pump_until(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return result.get();
    };
    auto at_limit = run(std::string(max_export_bytes, 'a'));
    ASSERT_TRUE(at_limit);
    // The outer result holds a value, meaning no error, while the optional path inside it is
    // empty.
    EXPECT_FALSE(*at_limit);  // the dialog opened and was cancelled
    std::string two_byte_chars;
    // Each é takes two bytes, so this exceeds the limit in bytes with only about half as many
    // characters. With a limit of 10 it would be 6 characters and 12 bytes; a check that counted
    // characters would let it through.
    for (std::size_t i = 0; i < max_export_bytes / 2 + 1; ++i) two_byte_chars += "\u00e9";
    for (const std::string& over : {std::string(max_export_bytes + 1, 'a'), two_byte_chars}) {
        auto refused = run(over);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Invalid export");
    }
    // An answer was queued for all three runs, yet only the one at the limit opened a dialog; the
    // size is checked first.
    EXPECT_EQ(host.dialog_requests().size(), 1u);
}

TEST(FileUrlToPath, NamesLocalPathsOnly) {
    struct Case {
        std::string url;
        std::optional<std::string> path;
    };
    // An empty path marks a URL that must be refused. Dot segments are resolved even when encoded:
    // in /tmp/%2e%2E/etc/x the pair decodes to "..", which drops tmp and gives /etc/x, and
    // climbing above the root stops there. A stray percent sign is kept as it is. An encoded slash
    // or NUL is refused because neither can be part of a file name, and %FF because it is not
    // valid UTF-8.
    const Case cases[] = {
        {"file:///home/ann/My%20Novel/ch.rtf", "/home/ann/My Novel/ch.rtf"},
        {"file://localhost/tmp/a.txt", "/tmp/a.txt"},
        {"FILE://LocalHost/tmp/a.txt", "/tmp/a.txt"},
        {"file:/tmp/a.txt", "/tmp/a.txt"},
        {"file:///tmp/%e2%80%94.txt", "/tmp/\u2014.txt"},
        {"file:///tmp/a/../b/./c.txt", "/tmp/b/c.txt"},
        {"file:///tmp/%2e%2E/etc/x", "/etc/x"},
        {"file:///../../x", "/x"},
        {"file:///tmp/a.txt?query#frag", "/tmp/a.txt"},
        {"file:///tmp/100%.txt", "/tmp/100%.txt"},
        {"file:///tmp/C:/x.txt", "/tmp/C:/x.txt"},
        {"file:///", "/"},
        {"file://server/share/a.txt", std::nullopt},
        {"file://192.168.0.1/a.txt", std::nullopt},
        {"http://example.com/a.txt", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
        {"file:///tmp/a%2Fb.txt", std::nullopt},
        {"file:///tmp/a%00b.txt", std::nullopt},
        {"file:///tmp/%FF.txt", std::nullopt},
        {"no scheme", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = file_url_to_path(c.url);
        if (c.path) {
            ASSERT_TRUE(got) << c.url;
            EXPECT_EQ(got->string(), *c.path) << c.url;
        } else {
            // The message reads the path out of got, which is fine because it is only evaluated
            // when the assertion fails and got holds one.
            ASSERT_FALSE(got) << c.url << " gave " << got->string();
            EXPECT_EQ(got.error(), "URL is not a valid path");
        }
    }
    // Plain paths are used unchanged, never decoded.
    EXPECT_EQ(dialog_answer_path("/tmp/a%20b.txt")->string(), "/tmp/a%20b.txt");
    // Dot segments stay too, whereas the same path given as a file URL would become /tmp/y.
    EXPECT_EQ(dialog_answer_path("/tmp/x/../y")->string(), "/tmp/x/../y");
}

}  // namespace
}  // namespace quenfall
