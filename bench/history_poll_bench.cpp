// One poll_history of an unchanged 200-chapter project (5,000 words a chapter), as
// the main window runs it every 2 seconds, beside sha256sum over the same chapter
// files; and the poll's parts measured alone, to show where its time goes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "app/project_state.hpp"
#include "history/files.hpp"
#include "history/polling.hpp"
#include "manuscript/listing.hpp"
#include "manuscript/reading.hpp"
#include "support/synthetic_project.hpp"
#include "support/tools.hpp"

namespace {

using quenfall::bench::median_seconds;
using quenfall::bench::run_tool;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t project_chapters = 200;
constexpr std::size_t words_per_chapter = 5000;
// Only a divisor for the counter; nothing here waits for it. A poll of 40 ms gives a share of
// 0.02.
constexpr double polling_interval_seconds = 2.0;

// `ids` and `chapter_files` run in the same order, one path for each id. The ids drive the reading
// benchmarks, and the paths are the arguments of sha256sum.
struct Fixture {
    quenfall::bench::ScratchDir dir;
    quenfall::ProjectState state;
    std::vector<std::string> ids;
    std::vector<std::string> chapter_files;
    double sha256sum_seconds = 0;
};

// Does all the work that must not be timed: generating the project, a first poll and the sha256sum
// reference time. The static pointer lets the repeated calls of the benchmark functions share the
// result.
Fixture& fixture() {
    static Fixture* f = [] {
        auto* f = new Fixture;
        auto start = Clock::now();
        quenfall::bench::ProjectSpec spec;
        spec.chapters = project_chapters;
        spec.words_per_chapter = words_per_chapter;
        auto project = quenfall::bench::generate_project(f->dir.path(), spec);
        if (!project) {
            std::cerr << "Could not generate the project: " << project.error() << "\n";
            std::exit(1);
        }
        f->ids = project->chapter_ids;
        **f->state.project_root.lock() = f->dir.path();
        // The sum serves only the message below, where the integer division rounds down to whole
        // KiB.
        std::uintmax_t bytes = 0;
        for (const auto& id : f->ids) {
            fs::path file = f->dir.path() / "Story" / (id + ".rtf");
            bytes += fs::file_size(file);
            f->chapter_files.push_back(file.string());
        }
        std::cerr << "Generated " << project_chapters << " chapters of " << words_per_chapter
                  << " words in " << std::chrono::duration<double>(Clock::now() - start).count()
                  << " s; chapter files " << bytes / 1024 << " KiB in all\n";
        // Every chapter was saved, so it has its history; the poll finds nothing to do.
        auto first = quenfall::history::poll_history(f->state);
        // BM_PollHistory takes a reported status for a failure, so a project that does not start
        // out quiet is refused here, before anything is measured.
        if (!first || !first->empty()) {
            std::cerr << "The first poll did not answer an empty list.\n";
            std::exit(1);
        }
        // All paths go into one command, so the cost of starting the tool is paid once for 200
        // files and not once for each file.
        std::vector<std::string> args = {"sha256sum"};
        args.insert(args.end(), f->chapter_files.begin(), f->chapter_files.end());
        f->sha256sum_seconds = median_seconds(args, 15);
        return f;
    }();
    return *f;
}

// Times `body` per iteration and reports it as a share of the polling interval and
// as a multiple of sha256sum over the chapter files.
template <class Body>
void measure(benchmark::State& state, Body body) {
    // Fetched before the loop, so that the first benchmark to run does not count the building of
    // the project as part of its first iteration.
    Fixture& f = fixture();
    double total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // The body answers nothing on success and a message on failure. A failure returns before
        // the counters are set, so no ratio is worked out from a run that was cut short.
        if (auto failed = body(f)) {
            state.SkipWithError(failed->c_str());
            return;
        }
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // For example, 4 s over 100 iterations is 40 ms each, which is 0.02 of the interval. If
    // sha256sum takes 20 ms, the second counter shows 2.
    const double each = total / static_cast<double>(state.iterations());
    state.counters["share_of_2s_interval"] = each / polling_interval_seconds;
    state.counters["vs_sha256sum"] = each / f.sha256sum_seconds;
}

using Failure = std::optional<std::string>;

// Succeeds only when the poll works and its list is empty. A status would mean that the poll found
// something to report, and the time would no longer be that of an unchanged project.
void BM_PollHistory(benchmark::State& state) {
    measure(state, [](Fixture& f) -> Failure {
        auto statuses = quenfall::history::poll_history(f.state);
        if (!statuses) return statuses.error();
        if (!statuses->empty()) return "The poll reported a change in an unchanged project.";
        return std::nullopt;
    });
}

// The poll's parts, each over the whole project once.
void BM_ListChapters(benchmark::State& state) {
    measure(state, [](Fixture& f) -> Failure {
        // A new list in each iteration, so warnings do not pile up over the run. They are not
        // checked; only a failed listing stops the benchmark.
        std::vector<std::string> warnings;
        auto chapters = quenfall::manuscript::list_chapters(f.dir.path(), warnings);
        if (!chapters) return chapters.error();
        benchmark::DoNotOptimize(chapters->size());
        return std::nullopt;
    });
}

// One iteration reads all the chapters in turn, so its time compares directly with a whole poll.
// The first chapter that cannot be read ends the run with its error.
void BM_ReadEveryChapter(benchmark::State& state) {
    measure(state, [](Fixture& f) -> Failure {
        for (const auto& id : f.ids) {
            auto chapter = quenfall::manuscript::read_chapter(f.dir.path(), id);
            if (!chapter) return chapter.error();
            benchmark::DoNotOptimize(chapter->first);
        }
        return std::nullopt;
    });
}

void BM_ReadEveryState(benchmark::State& state) {
    measure(state, [](Fixture& f) -> Failure {
        for (const auto& id : f.ids) {
            auto read = quenfall::history::read_state(f.dir.path(), id);
            if (!read) return read.error();
            // The result has two layers: a failed read stops the run, while a successful read
            // without a state is accepted and counted like the others.
            benchmark::DoNotOptimize(read->has_value());
        }
        return std::nullopt;
    });
}

// Builds the same command as the fixture's reference time, but lets the framework measure it, so
// the tool gets its own row beside the poll and its parts.
void BM_Sha256sumOfTheChapterFiles(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<std::string> args = {"sha256sum"};
    args.insert(args.end(), f.chapter_files.begin(), f.chapter_files.end());
    for (auto _ : state) run_tool(args);
}

// The poll gets the longest minimum time, 5 seconds against 2 for its parts.
BENCHMARK(BM_PollHistory)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_ListChapters)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadEveryChapter)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadEveryState)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha256sumOfTheChapterFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
