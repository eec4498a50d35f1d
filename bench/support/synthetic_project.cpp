/*
 * Builds chapter records from a seeded random generator and hands them to
 * manuscript::write_chapter, so benchmarks work on files that went through a real save.
 * make_chapter first fills paragraphs until the word count is reached, then inserts writing tags
 * into the finished blocks. generate_project repeats this with a seed of its own for each chapter
 * and collects ids and revisions in step. A seed fixes the words, lengths and marks, but not the
 * tag ids, which are fresh UUIDs on each call.
 */
#include "support/synthetic_project.hpp"

#include <stdlib.h>

#include <array>
#include <random>
#include <stdexcept>

#include "manuscript/saving.hpp"
#include "support/uuid.hpp"

namespace quenfall::bench {

namespace fs = std::filesystem;
using support::Json;

namespace {

// The size must match the number of words: with fewer initialisers the rest would be null
// pointers, which make_chapter would append to a string. The accented and quoted entries put
// multi-byte characters into the text. Adding or reordering words changes what every seed
// produces.
constexpr std::array<const char*, 48> vocabulary = {"the",        "rain",
                                                    "had",        "not",
                                                    "stopped",    "since",
                                                    "morning",    "and",
                                                    "Mara",       "watched",
                                                    "it",         "from",
                                                    "window",     "of",
                                                    "library",    "where",
                                                    "old",        "maps",
                                                    "were",       "kept",
                                                    "river",      "lantern",
                                                    "quietly",    "across",
                                                    "harbour",    "letters",
                                                    "never",      "arrived",
                                                    "she",        "said",
                                                    "nothing",    "whisper",
                                                    "stone",      "bridge",
                                                    "winter",     "caf\u00e9",
                                                    "na\u00efve", "\u201cwait\u201d",
                                                    "under",      "beneath",
                                                    "a",          "ship",
                                                    "waited",     "for",
                                                    "tide",       "turned",
                                                    "slowly",     "north"};

// Takes one draw from the caller's generator, so an extra draw here would shift all the text that
// follows. Of twelve outcomes, three add a mark and nine leave the run plain. Json::array keeps a
// single mark a one-element list.
Json text_run(std::string text, std::mt19937_64& rng) {
    Json run = {{"type", "text"}, {"text", std::move(text)}};
    switch (rng() % 12) {
        case 0:
            run["marks"] = Json::array({{{"type", "bold"}}});
            break;
        case 1:
            run["marks"] = Json::array({{{"type", "italic"}}});
            break;
        case 2:
            run["marks"] = Json::array(
                {{{"type", "textStyle"},
                  {"attrs",
                   {{"color", "#8a2be2"}, {"fontFamily", "Georgia"}, {"fontSize", "14pt"}}}}});
            break;
        default:
            break;
    }
    return run;
}

}  // namespace

Json make_chapter(const std::string& id, const std::string& title, std::size_t words,
                  std::size_t tags, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Json blocks = Json::array();
    std::size_t written = 0;
    std::size_t paragraphs = 0;
    while (written < words) {
        // A draw gives 40 to 159 words, cut to what is still missing, so the total comes out at
        // exactly `words`. With 100 words and a first draw of 70, the second paragraph gets the
        // remaining 30.
        std::size_t length = std::min<std::size_t>(words - written, 40 + rng() % 120);
        Json inline_nodes = Json::array();
        std::string run;
        for (std::size_t w = 0; w < length; ++w) {
            if (!run.empty()) run += ' ';
            run += vocabulary[rng() % vocabulary.size()];
            // A run ends after about one word in nine, and at the last word so that none is left
            // over. It carries its own trailing space, or the closing full stop, because the next
            // run starts without one.
            if (rng() % 9 == 0 || w + 1 == length) {
                inline_nodes.push_back(text_run(run + (w + 1 == length ? "." : " "), rng));
                run.clear();
            }
        }
        // Blocks 0, 25, 50 and so on become headings, so a chapter with any words opens with one.
        bool heading = paragraphs % 25 == 0;
        Json block = {{"type", heading ? "heading" : "paragraph"}, {"content", inline_nodes}};
        block["attrs"] = heading ? Json{{"level", 2}, {"textAlign", nullptr}}
                                 : Json{{"textAlign", paragraphs % 10 == 3 ? "center" : "left"},
                                        {"lineHeight", "1.5"},
                                        {"textIndent", "2em"}};
        blocks.push_back(std::move(block));
        written += length;
        ++paragraphs;
    }
    // Tags spread evenly over the paragraphs, after their first run.
    for (std::size_t t = 0; t < tags && !blocks.empty(); ++t) {
        // Forty blocks and 4 tags give blocks 0, 10, 20 and 30. With more tags than blocks,
        // several share a block, and a later one lands before the earlier.
        Json& block = blocks[(t * blocks.size()) / tags];
        Json tag = {
            {"type", "writingTag"},
            {"attrs",
             {{"id", support::new_uuid_v4()}, {"remark", "Check this, #" + std::to_string(t)}}}};
        auto& content = block["content"].get_ref<Json::array_t&>();
        content.insert(content.begin() + (content.empty() ? 0 : 1), std::move(tag));
    }
    Json chapter = Json::object();
    chapter["version"] = 1;
    chapter["id"] = id;
    chapter["title"] = title;
    chapter["updated"] = "2024-05-01T10:00:00.000Z";
    chapter["content"] = {{"type", "doc"}, {"content", std::move(blocks)}};
    return chapter;
}

std::expected<std::string, std::string> add_chapter(const fs::path& root, const Json& chapter) {
    return manuscript::write_chapter(root, chapter, std::nullopt);
}

std::expected<SyntheticProject, std::string> generate_project(const fs::path& root,
                                                              const ProjectSpec& spec) {
    SyntheticProject project;
    project.root = root;
    for (std::size_t i = 0; i < spec.chapters; ++i) {
        std::string id = support::new_uuid_v4();
        // Seed 1 gives its chapters 1000, 1001 and so on; different seeds share no chapter text
        // seed up to 1,000 chapters.
        Json chapter = make_chapter(id, "Chapter " + std::to_string(i + 1), spec.words_per_chapter,
                                    spec.tags_per_chapter, spec.seed * 1000 + i);
        auto revision = add_chapter(root, chapter);
        // Stops at the first failed save; chapters already written stay in `root`.
        if (!revision) return std::unexpected(revision.error());
        project.chapter_ids.push_back(std::move(id));
        project.revisions.push_back(std::move(*revision));
    }
    return project;
}

ScratchDir::ScratchDir() {
    // mkdtemp replaces the X's in this buffer, so it must be writable and holds the real name
    // afterwards.
    std::string templ = (fs::temp_directory_path() / "quenfall-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(templ);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    fs::remove_all(path_, ec);
}

}  // namespace quenfall::bench
