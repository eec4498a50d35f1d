// Saving and loading a 10,000-word chapter in a 200-chapter project through the
// chapter commands, beside sha256sum and cp of the chapter file's bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "app/chapter_commands.hpp"
#include "app/project_state.hpp"
#include "support/synthetic_project.hpp"
#include "support/tools.hpp"

namespace {

using quenfall::bench::median_seconds;
using quenfall::bench::run_tool;

namespace fs = std::filesystem;
using quenfall::support::Json;
using Clock = std::chrono::steady_clock;

// The fixture generates project_chapters - 1 = 199 chapters of other_chapter_words each, then adds
// the target chapter as the 200th, so both sizes have to be changed with the total in mind.
constexpr std::size_t project_chapters = 200;
constexpr std::size_t other_chapter_words = 3000;
constexpr std::size_t target_words = 10000;

// One instance serves all four benchmarks, and saving changes it: `target` holds the text last
// passed to save_chapter and `revision` the answer of the last successful save. The two tool times
// are the divisors of the counters that report() sets.
struct Fixture {
    quenfall::bench::ScratchDir dir;
    quenfall::ProjectState state;
    Json target;
    std::string revision;
    fs::path rtf;
    double sha256sum_seconds = 0;
    double cp_seconds = 0;
};

// The framework may call a benchmark function several times while it settles the iteration count.
// The static pointer keeps one project for all those calls, and callers ask for it before their
// loop, so generating it is not timed.
Fixture& fixture() {
    static Fixture* f = [] {
        auto* f = new Fixture;
        auto start = Clock::now();
        quenfall::bench::ProjectSpec spec;
        spec.chapters = project_chapters - 1;
        spec.words_per_chapter = other_chapter_words;
        auto project = quenfall::bench::generate_project(f->dir.path(), spec);
        if (!project) {
            std::cerr << "Could not generate the project: " << project.error() << "\n";
            std::exit(1);
        }
        const std::string id = "5b1c8f7e-3d2a-4c6b-9e8f-0a1b2c3d4e5f";
        f->target = quenfall::bench::make_chapter(id, "Chapter 200", target_words, 8, 424242);
        auto revision = quenfall::bench::add_chapter(f->dir.path(), f->target);
        if (!revision) std::exit(1);
        f->revision = *revision;
        // The chapter's id is also its file name, so the path can be put together without asking
        // the project for it.
        f->rtf = f->dir.path() / "Story" / (id + ".rtf");
        **f->state.project_root.lock() = f->dir.path();
        std::cerr << "Generated " << project_chapters << " chapters in "
                  << std::chrono::duration<double>(Clock::now() - start).count()
                  << " s; the 10,000-word chapter file has " << fs::file_size(f->rtf) << " bytes\n";
        // Both tools are timed once, on the file as first added. The copy goes beside the Story
        // folder and not into it, so it does not lie among the chapter files.
        f->sha256sum_seconds = median_seconds({"sha256sum", f->rtf.string()}, 31);
        f->cp_seconds =
            median_seconds({"cp", f->rtf.string(), (f->dir.path() / "copy.rtf").string()}, 31);
        return f;
    }();
    return *f;
}

// Call it after the loop, when the iteration count is final. For example, 0.5 s over 100
// iterations is 5 ms each, and with a sha256sum time of 2 ms the counter shows 2.5.
void report(benchmark::State& state, double total_seconds, const Fixture& f) {
    double each = total_seconds / static_cast<double>(state.iterations());
    state.counters["vs_sha256sum"] = each / f.sha256sum_seconds;
    state.counters["vs_cp"] = each / f.cp_seconds;
}

void BM_SaveChapter(benchmark::State& state) {
    Fixture& f = fixture();
    // This is a reference into the target document, so assigning to it edits what save_chapter
    // receives. It needs a second block whose first node is a text node.
    Json& words = f.target["content"]["content"][1]["content"][0]["text"];
    // A copy is needed because the loop overwrites the node. The first save appends "x", the
    // second restores this text, and so on, so the text differs at each save but does not grow
    // during the loop.
    const std::string original = words;
    double total = 0;
    bool flip = false;
    for (auto _ : state) {
        // Each save changes one word, as an autosave after typing would.
        words = (flip = !flip) ? original + "x" : original;
        // The own clock starts after the word is changed, so the counters cover the save alone.
        auto start = Clock::now();
        auto revision = quenfall::save_chapter(f.state, f.target, f.revision);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        if (!revision) {
            state.SkipWithError(revision.error().c_str());
            break;
        }
        // The next save has to pass the revision this one produced. Keeping it in the fixture also
        // lets a later call of this function carry on from the file's current state.
        f.revision = *revision;
    }
    report(state, total, f);
}

// Loads by id through the same project state that the saves use. As in the save benchmark, only
// the command lies between the two clock readings.
void BM_LoadChapter(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string id = f.target["id"];
    double total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto loaded = quenfall::load_chapter(f.state, id);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(loaded->revision);
    }
    report(state, total, f);
}

void BM_Sha256sumOfTheChapterFile(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) run_tool({"sha256sum", f.rtf.string()});
}

void BM_CpOfTheChapterFile(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string copy = (f.dir.path() / "copy.rtf").string();
    for (auto _ : state) run_tool({"cp", f.rtf.string(), copy});
}

BENCHMARK(BM_SaveChapter)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_LoadChapter)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha256sumOfTheChapterFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpOfTheChapterFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
