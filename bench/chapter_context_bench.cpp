// `chapter_context` over every chapter of a 200-chapter project of 3,000-word chapters
// (the core's part of what bench/chapter_context.py measures through the page),
// beside `project_overview` of the same project in the same run, which also looks
// at every chapter. The counter `vs_overview` is the ratio of the two medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <vector>

#include "app/chapter_commands.hpp"
#include "app/project_commands.hpp"
#include "app/project_state.hpp"
#include "support/synthetic_project.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Both benchmarks read the same project: `state` is the open project for the commands, while
// `root_text` and `ids` are the further arguments that chapter_context takes.
struct Fixture {
    quenfall::bench::ScratchDir dir;
    quenfall::ProjectState state;
    std::vector<std::string> ids;
    std::string root_text;
};

// The static pointer makes the first caller build the project and later calls reuse it. Both
// benchmarks call this before their timed loop, so the generation is left out of the results.
Fixture& fixture() {
    static Fixture* f = [] {
        auto* f = new Fixture;
        const auto start = Clock::now();
        quenfall::bench::ProjectSpec spec;
        spec.chapters = 200;
        spec.words_per_chapter = 3000;
        auto project = quenfall::bench::generate_project(f->dir.path(), spec);
        if (!project) {
            std::cerr << "Could not generate the project: " << project.error() << "\n";
            std::exit(1);
        }
        f->ids = project->chapter_ids;
        **f->state.project_root.lock() = f->dir.path();
        f->root_text = quenfall::path_text(f->dir.path());
        std::cerr << "Generated 200 chapters in "
                  << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
        return f;
    }();
    return *f;
}

// Carries the median from BM_ProjectOverview to BM_ChapterContext. It stays 0 when the overview
// benchmark has not run, for example because a filter left it out, and then no ratio is reported.
double overview_ms = 0;

// Measures each call of `body` itself and hands the seconds to the framework, which uses them only
// for benchmarks registered with UseManualTime. The median it returns is in milliseconds.
template <class Body>
double timed_median(benchmark::State& state, Body body) {
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        body();
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        times.push_back(took * 1e3);
    }
    // With an even count this picks the upper of the two middle values: of four sorted times it
    // takes index 2, the third. An empty list gives 0 and does not index the vector.
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}

void BM_ProjectOverview(benchmark::State& state) {
    Fixture& f = fixture();
    overview_ms = timed_median(state, [&] {
        auto overview = quenfall::project_overview(f.state);
        // There are two ways to have no overview: the command failed, or it succeeded without a
        // value. Both end the benchmark with an error.
        if (!overview || !*overview) state.SkipWithError("no overview");
        benchmark::DoNotOptimize(overview);
    });
    state.counters["median_ms"] = overview_ms;
}
BENCHMARK(BM_ProjectOverview)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

void BM_ChapterContext(benchmark::State& state) {
    Fixture& f = fixture();
    const double median = timed_median(state, [&] {
        auto context = quenfall::chapter_context(f.state, f.root_text, f.ids);
        // All ids go in one call, and the answer must have as many entries as there are ids, so a
        // shorter answer cannot pass as a fast one.
        if (!context || context->size() != f.ids.size()) state.SkipWithError("no context");
        benchmark::DoNotOptimize(context);
    });
    state.counters["median_ms"] = median;
    if (overview_ms > 0) state.counters["vs_overview"] = median / overview_ms;
}
// Registered after the overview because benchmarks run in registration order by default, and the
// ratio needs overview_ms to be set already.
BENCHMARK(BM_ChapterContext)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
