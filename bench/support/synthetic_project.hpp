// Synthetic writing projects for benchmarks: chapters of a chosen size with
// formatting and writing tags, saved through the program's own chapter save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace quenfall::bench {

struct ProjectSpec {
    std::size_t chapters = 200;
    std::size_t words_per_chapter = 3000;
    std::size_t tags_per_chapter = 4;
    std::uint64_t seed = 1;
};

struct SyntheticProject {
    std::filesystem::path root;
    std::vector<std::string> chapter_ids;  // in the order they were saved
    std::vector<std::string> revisions;    // each chapter's revision after its save
};

// A chapter record of about `words` words: paragraphs of varied length, a heading
// now and then, bold, italic and coloured runs, and `tags` writing tags.
support::Json make_chapter(const std::string& id, const std::string& title, std::size_t words,
                           std::size_t tags, std::uint64_t seed);

// Saves `spec.chapters` chapters titled "Chapter 1", "Chapter 2", … into `root`
// (an existing, empty folder) with manuscript::write_chapter.
std::expected<SyntheticProject, std::string> generate_project(const std::filesystem::path& root,
                                                              const ProjectSpec& spec);

// Saves one more chapter into an existing project; answers its revision.
std::expected<std::string, std::string> add_chapter(const std::filesystem::path& root,
                                                    const support::Json& chapter);

// A fresh folder under the temporary folder, removed with its contents at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace quenfall::bench
