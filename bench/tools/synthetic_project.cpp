// Makes a synthetic writing project for the benchmarks that run the desktop program
// (bench/*.py), through the same generator as the C++ benchmarks:
//   synthetic_project <empty folder> <chapters> <words per chapter> [tags] [seed]
// Prints one JSON object: {"root": …, "chapters": [{"id", "title", "revision"}, …]}.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "support/json.hpp"
#include "support/synthetic_project.hpp"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::cerr << "usage: synthetic_project <empty folder> <chapters> <words per chapter> "
                     "[tags per chapter] [seed]\n";
        return 2;
    }
    namespace fs = std::filesystem;
    quenfall::bench::ProjectSpec spec;
    spec.chapters = std::strtoull(argv[2], nullptr, 10);
    spec.words_per_chapter = std::strtoull(argv[3], nullptr, 10);
    if (argc > 4) spec.tags_per_chapter = std::strtoull(argv[4], nullptr, 10);
    if (argc > 5) spec.seed = std::strtoull(argv[5], nullptr, 10);
    std::error_code ec;
    fs::create_directories(argv[1], ec);
    fs::path root = fs::canonical(argv[1], ec);
    if (ec) {
        std::cerr << "Cannot use " << argv[1] << ": " << ec.message() << "\n";
        return 1;
    }
    auto project = quenfall::bench::generate_project(root, spec);
    if (!project) {
        std::cerr << "Could not generate the project: " << project.error() << "\n";
        return 1;
    }
    quenfall::support::Json chapters = quenfall::support::Json::array();
    for (std::size_t i = 0; i < project->chapter_ids.size(); ++i)
        chapters.push_back({{"id", project->chapter_ids[i]},
                            {"title", "Chapter " + std::to_string(i + 1)},
                            {"revision", project->revisions[i]}});
    std::cout << quenfall::support::to_compact({{"root", root.string()}, {"chapters", chapters}})
              << "\n";
    return 0;
}
