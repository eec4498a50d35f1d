// The project overview on a large synthetic project (200 chapters, 20,000 reference
// files in nested category folders), beside `find` listing the same tree.
//
// Counters: `vs_find` is the time of one iteration divided by the time `find` takes
// to list the whole project folder (best of five runs); `first_ms` and
// `first_vs_find` are the same for the process's first overview, before the
// chapter listing remembers anything.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/project_commands.hpp"
#include "app/project_scan.hpp"
#include "app/project_state.hpp"
#include "manuscript/saving.hpp"
#include "support/json.hpp"
#include "support/tools.hpp"
#include "support/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using quenfall::support::Json;

constexpr int chapter_count = 200;
constexpr int categories = 10;
constexpr int folders_per_level = 10;
constexpr int files_per_folder = 20;  // 10 × 10 × 10 × 20 = 20,000 references

Json chapter_record(const std::string& id, int number) {
    Json content = Json::array();
    for (int p = 0; p < 30; ++p)
        content.push_back(
            {{"type", "paragraph"},
             {"content",
              Json::array({{{"type", "text"},
                            {"text", "Paragraph " + std::to_string(p) +
                                         " of a chapter long enough to be read like a real "
                                         "one, with a sentence or two of ordinary prose."}}})}});
    Json record = Json::object();
    record["version"] = 1;
    record["id"] = id;
    record["title"] = "Chapter " + std::to_string(number);
    record["updated"] = "2024-05-01T10:00:00.000Z";
    record["content"] = {{"type", "doc"}, {"content", content}};
    return record;
}

void touch(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot create " + path.string());
}

// Builds the project once per process, under the temporary folder.
class SyntheticProject {
public:
    SyntheticProject() {
        std::string templ = (fs::temp_directory_path() / "quenfall-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        root_ = fs::canonical(templ);
        for (int c = 0; c < categories; ++c)
            for (int a = 0; a < folders_per_level; ++a)
                for (int b = 0; b < folders_per_level; ++b) {
                    fs::path folder = root_ / ("Category " + std::to_string(c)) /
                                      ("Group " + std::to_string(a)) /
                                      ("Topic " + std::to_string(b));
                    fs::create_directories(folder);
                    for (int f = 0; f < files_per_folder; ++f)
                        touch(folder / ("Note " + std::to_string(f) + (f % 2 ? ".md" : ".pdf")));
                }
        write_chapters_in_child();
        find_seconds_ = time_find();
        cold_seconds_ = time_first_overview();
    }
    ~SyntheticProject() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    double find_seconds() const { return find_seconds_; }
    // The first overview in this process: nothing of the chapters is remembered yet.
    double cold_seconds() const { return cold_seconds_; }

    // `find` listing the whole project folder to /dev/null.
    void run_find() const { quenfall::bench::run_tool({"/usr/bin/find", root_.string()}); }

private:
    // The chapters are saved by another process, so that this one starts the way
    // the program does, knowing nothing of them.
    void write_chapters_in_child() const {
        pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("cannot fork");
        if (pid == 0) {
            for (int n = 1; n <= chapter_count; ++n) {
                auto saved = quenfall::manuscript::write_chapter(
                    root_, chapter_record(quenfall::support::new_uuid_v4(), n), std::nullopt);
                if (!saved) ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("cannot write the chapters");
    }
    double time_first_overview() const {
        quenfall::ProjectState projects;
        **projects.project_root.lock() = root_;
        auto start = std::chrono::steady_clock::now();
        auto overview = quenfall::project_overview(projects);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!overview || !*overview || (*overview)->chapters.size() != chapter_count)
            throw std::runtime_error("the first overview failed");
        return took.count();
    }
    double time_find() const {
        double best = 1e9;
        for (int run = 0; run < 5; ++run) {
            auto start = std::chrono::steady_clock::now();
            run_find();
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
        return best;
    }
    fs::path root_;
    double find_seconds_ = 0;
    double cold_seconds_ = 0;
};

SyntheticProject& project() {
    static SyntheticProject instance;
    return instance;
}

// Times each iteration of `body` itself, so that the ratio to `find` is exact.
template <class Body>
void timed(benchmark::State& state, Body body) {
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        body();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        total += took.count();
    }
    double per_iteration = total / static_cast<double>(state.iterations());
    state.counters["vs_find"] = per_iteration / project().find_seconds();
    state.counters["find_ms"] = project().find_seconds() * 1000;
}

// The whole command body: scan, chapter listing and the reference paths replaced.
void BM_ProjectOverview(benchmark::State& state) {
    quenfall::ProjectState projects;
    **projects.project_root.lock() = project().root();
    timed(state, [&] {
        auto overview = quenfall::project_overview(projects);
        if (!overview || !*overview || (*overview)->references.size() != 20'000 ||
            (*overview)->chapters.size() != chapter_count)
            state.SkipWithError(
                !overview    ? overview.error().c_str()
                : !*overview ? "no project"
                             : ("references " + std::to_string((*overview)->references.size()) +
                                ", chapters " + std::to_string((*overview)->chapters.size()) +
                                ", warnings " + std::to_string((*overview)->warnings.size()))
                                   .c_str());
        benchmark::DoNotOptimize(overview);
    });
    state.counters["first_ms"] = project().cold_seconds() * 1000;
    state.counters["first_vs_find"] = project().cold_seconds() / project().find_seconds();
}
BENCHMARK(BM_ProjectOverview)->Unit(benchmark::kMillisecond)->UseManualTime();

// The walk of the category folders alone, without the chapter listing.
void BM_ReferenceWalk(benchmark::State& state) {
    const fs::path root = project().root();
    timed(state, [&] {
        std::vector<quenfall::ReferenceEntry> references;
        std::vector<std::string> folders, warnings;
        for (int c = 0; c < categories; ++c) {
            std::string name = "Category " + std::to_string(c);
            quenfall::walk_reference_folder(root, root / name, name, 0, references, folders,
                                            warnings);
        }
        benchmark::DoNotOptimize(references);
    });
}
BENCHMARK(BM_ReferenceWalk)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_Find(benchmark::State& state) {
    timed(state, [] { project().run_find(); });
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
