// A chapter save and an unchanged poll at 200 and 1,000 chapters (5,000 words each),
// side by side with what the disk work alone costs: the files one save writes,
// each written atomically with its flushes, the same files through the staged
// multi-file change a save uses, and sha256sum over the chapter files. Both the
// save and the poll are measured again with the identity caches off, and list_tags
// is timed after a one-chapter save and on the unchanged project. Medians;
// wall time and this process's CPU time (the machine may be shared).
//
//   save_poll_scaling_bench [chapters...]     (default: 200 1000)
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/chapter_commands.hpp"
#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "history/polling.hpp"
#include "manuscript/backups.hpp"
#include "manuscript/listing.hpp"
#include "manuscript/metadata.hpp"
#include "manuscript/reading.hpp"
#include "manuscript/writing_tags.hpp"
#include "manuscript_rtf/writer.hpp"
#include "reference_tags/tag_list.hpp"
#include "support/file_bytes.hpp"
#include "support/file_identity.hpp"
#include "support/synthetic_project.hpp"
#include "support/tools.hpp"
#include "support/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using quenfall::support::Json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t words_per_chapter = 5000;
constexpr std::size_t saved_words = 10000;
constexpr int runs = 15;
// As many as a save keeps per chapter: a project in long use has them for every
// chapter, all in one folder.
constexpr int backups_per_chapter = 30;

struct Times {
    double wall_ms = 0;
    double cpu_ms = 0;
};

double cpu_now_ms() {
    struct timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The median of `runs` runs of `body`, which answers false on failure; `before`,
// untimed, runs ahead of each.
template <class Body, class Before>
Times measure(Body body, Before before) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        if (!before()) {
            std::cerr << "A step before a measured run failed.\n";
            std::exit(1);
        }
        const double c0 = cpu_now_ms();
        const auto w0 = Clock::now();
        if (!body()) {
            std::cerr << "A measured run failed.\n";
            std::exit(1);
        }
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - w0).count());
        cpu.push_back(cpu_now_ms() - c0);
    }
    return {median(wall), median(cpu)};
}

template <class Body>
Times measure(Body body) {
    return measure(body, [] { return true; });
}

void fail(const std::string& message) {
    std::cerr << message << "\n";
    std::exit(1);
}

// Writes the chapter's files as a save leaves them, without the save's listing:
// generating 1,000 chapters through saves would take most of an hour.
void write_chapter_files(const fs::path& root, const Json& record) {
    Json document = quenfall::support::canonical(record["content"]);
    Json tags = Json::array();
    std::vector<std::uint64_t> path;
    quenfall::manuscript::extract_writing_tags(document, path, tags);
    const std::string id = record["id"];
    Json metadata =
        quenfall::manuscript::build_metadata(id, record["title"].get<std::string>(),
                                             record["updated"].get<std::string>(), std::move(tags));
    auto rtf = quenfall::save_file_atomically(
        root / "Story" / (id + ".rtf"), quenfall::manuscript_rtf::write_chapter_rtf(document));
    auto meta = quenfall::save_file_atomically(root / ".quenfall/chapters" / (id + ".json"),
                                               quenfall::manuscript::metadata_text(metadata));
    if (!rtf || !meta) fail("Could not write a chapter.");
    const fs::path backups = root / ".quenfall/backups";
    for (int i = 0; i < backups_per_chapter; ++i) {
        const fs::path backup = backups / (id + "-17000000000" + std::to_string(10000000 + i) + ".json");
        int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || !quenfall::support::write_all(fd, "{}")) fail("Could not write a backup.");
        ::close(fd);
    }
}

// The same bytes as `sources`, each written to a file of its own beside them with
// a temporary file, a flush, a rename and a flush of the folder.
bool raw_atomic_writes(const std::vector<std::pair<fs::path, std::string>>& sources) {
    for (const auto& [target, bytes] : sources) {
        const fs::path folder = target.parent_path();
        const fs::path temporary = folder / ".raw-temporary";
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || !quenfall::support::write_all(fd, bytes) || ::fsync(fd) != 0) return false;
        ::close(fd);
        if (::rename(temporary.c_str(), target.c_str()) != 0) return false;
        int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// The same files through the staged change a save makes: the backup alone, the
// other three together with their intent record.
bool staged_writes(const fs::path& root,
                   const std::vector<std::pair<fs::path, std::string>>& sources) {
    if (!quenfall::save_file_atomically(sources[0].first, sources[0].second)) return false;
    quenfall::FileChanges changes(root);
    for (std::size_t i = 1; i < sources.size(); ++i)
        if (!changes.stage(sources[i].first, sources[i].second)) return false;
    return changes.commit().has_value();
}

struct Row {
    std::size_t chapters = 0;
    Times save, save_uncached, raw_writes, staged, poll, poll_uncached;
    // list_tags right after a one-chapter save, and of the unchanged project.
    Times tags_after_save, tags_unchanged;
    // Parts of a save measured alone: keeping the order file, the full listing it
    // used to run, and reading the saved chapter back (its RTF parsed).
    Times order, listing, read_back, prune;
    double sha256sum_ms = 0;
    std::size_t written_bytes = 0;
};

Row run_project(std::size_t chapters) {
    Row row;
    row.chapters = chapters;
    quenfall::bench::ScratchDir dir;
    const fs::path& root = dir.path();
    fs::create_directories(root / "Story");
    fs::create_directories(root / ".quenfall/chapters");
    fs::create_directories(root / ".quenfall/backups");
    const auto start = Clock::now();
    std::vector<std::string> ids, files;
    Json order = Json::array();
    for (std::size_t i = 0; i + 1 < chapters; ++i) {
        std::string id = quenfall::support::new_uuid_v4();
        write_chapter_files(root,
                            quenfall::bench::make_chapter(id, "Chapter " + std::to_string(i + 1),
                                                          words_per_chapter, 4, 1000 + i));
        order.push_back(id);
        files.push_back((root / "Story" / (id + ".rtf")).string());
        ids.push_back(std::move(id));
    }
    if (!quenfall::save_file_atomically(root / ".quenfall/manuscript-order.json",
                                        quenfall::support::to_pretty(order)))
        fail("Could not write the order file.");

    quenfall::ProjectState state;
    **state.project_root.lock() = root;
    // The first poll gives every chapter its history, as saves would have.
    if (auto first = quenfall::history::poll_history(state); !first || !first->empty())
        fail("The first poll did not answer an empty list.");

    const std::string id = "5b1c8f7e-3d2a-4c6b-9e8f-0a1b2c3d4e5f";
    Json target = quenfall::bench::make_chapter(id, "Chapter " + std::to_string(chapters),
                                                saved_words, 8, 424242);
    auto revision = quenfall::save_chapter(state, target, std::nullopt);
    if (!revision) fail("Could not save the chapter: " + revision.error());
    files.push_back((root / "Story" / (id + ".rtf")).string());
    std::cerr << chapters << " chapters generated in "
              << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";

    Json& word = target["content"]["content"][1]["content"][0]["text"];
    const std::string original = word;
    bool flip = false;
    auto one_save = [&] {
        // Each save changes one word, as an autosave after typing would.
        word = (flip = !flip) ? original + "x" : original;
        auto saved = quenfall::save_chapter(state, target, *revision);
        if (!saved) std::cerr << saved.error() << "\n";
        if (saved) revision = *saved;
        return saved.has_value();
    };
    auto one_poll = [&] {
        auto statuses = quenfall::history::poll_history(state);
        return statuses && statuses->empty();
    };
    // Past the racy margin, so that unchanged files count as unchanged.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    one_poll();
    row.save = measure(one_save);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    row.poll = measure(one_poll);
    auto one_tag_list = [&] {
        auto tags = quenfall::reference_tags::list_tags(state);
        if (!tags) std::cerr << tags.error() << "\n";
        return tags.has_value();
    };
    row.tags_after_save = measure(one_tag_list, one_save);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    row.tags_unchanged = measure(one_tag_list);

    // What one save wrote: the newest backup, the metadata, the chapter and its state.
    std::vector<std::pair<fs::path, std::string>> written;
    fs::path newest;
    for (const auto& entry : fs::directory_iterator(root / ".quenfall/backups"))
        if (entry.path().filename().native().starts_with(id) &&
            (newest.empty() || entry.path().filename() > newest.filename()))
            newest = entry.path();
    const fs::path scratch = root / "scratch";
    fs::create_directories(scratch / "backups");
    fs::create_directories(scratch / "chapters");
    fs::create_directories(scratch / "Story");
    fs::create_directories(scratch / "history");
    for (auto [from, to] : std::vector<std::pair<fs::path, fs::path>>{
             {newest, scratch / "backups/b.json"},
             {root / ".quenfall/chapters" / (id + ".json"), scratch / "chapters/m.json"},
             {root / "Story" / (id + ".rtf"), scratch / "Story/c.rtf"},
             {root / ".quenfall/history" / id / "state.json", scratch / "history/state.json"}}) {
        auto bytes = quenfall::support::read_file_bytes(from);
        if (!bytes) fail("Could not read " + from.string());
        row.written_bytes += bytes->size();
        written.emplace_back(to, std::move(*bytes));
    }
    row.order =
        measure([&] { return quenfall::manuscript::ensure_in_order(root, id).has_value(); });
    row.listing = measure([&] {
        std::vector<std::string> warnings;
        return quenfall::manuscript::list_chapters(root, warnings).has_value();
    });
    row.read_back =
        measure([&] { return quenfall::manuscript::read_chapter(root, id).has_value(); });
    row.prune = measure([&] {
        quenfall::manuscript::prune_backups(root, id);
        return true;
    });
    row.raw_writes = measure([&] { return raw_atomic_writes(written); });
    row.staged = measure([&] { return staged_writes(root, written); });

    std::vector<std::string> args = {"sha256sum"};
    args.insert(args.end(), files.begin(), files.end());
    row.sha256sum_ms = quenfall::bench::median_seconds(args, runs) * 1e3;

    quenfall::support::set_identity_caches_enabled(false);
    row.save_uncached = measure(one_save);
    row.poll_uncached = measure(one_poll);
    quenfall::support::set_identity_caches_enabled(true);
    return row;
}

void print_times(const char* name, const Times& t, double reference, const char* against) {
    std::printf("  %-34s %9.2f ms wall %9.2f ms cpu   %6.2fx %s\n", name, t.wall_ms, t.cpu_ms,
                t.wall_ms / reference, against);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {200, 1000};
    std::vector<Row> rows;
    for (std::size_t n : sizes) rows.push_back(run_project(n));

    for (const Row& r : rows) {
        std::printf("%zu chapters of %zu words; a %zu-word chapter saved (%zu bytes written)\n",
                    r.chapters, words_per_chapter, saved_words, r.written_bytes);
        print_times("save", r.save, r.raw_writes.wall_ms, "raw atomic writes");
        print_times("save, caches off", r.save_uncached, r.raw_writes.wall_ms, "raw atomic writes");
        print_times("raw atomic writes of its 4 files", r.raw_writes, r.raw_writes.wall_ms,
                    "raw atomic writes");
        print_times("the same, staged with intent record", r.staged, r.raw_writes.wall_ms,
                    "raw atomic writes");
        print_times("part: keeping the order file", r.order, r.raw_writes.wall_ms,
                    "raw atomic writes");
        print_times("part: a full chapter listing", r.listing, r.raw_writes.wall_ms,
                    "raw atomic writes");
        print_times("part: reading the chapter back", r.read_back, r.raw_writes.wall_ms,
                    "raw atomic writes");
        print_times("list_tags after a one-chapter save", r.tags_after_save, r.sha256sum_ms,
                    "sha256sum");
        print_times("list_tags, unchanged project", r.tags_unchanged, r.sha256sum_ms, "sha256sum");
        print_times("part: pruning its backups", r.prune, r.raw_writes.wall_ms,
                    "raw atomic writes");
        print_times("unchanged poll", r.poll, r.sha256sum_ms, "sha256sum");
        print_times("unchanged poll, caches off", r.poll_uncached, r.sha256sum_ms, "sha256sum");
        std::printf("  %-34s %9.2f ms wall\n", "sha256sum of the chapter files", r.sha256sum_ms);
        std::printf("  poll share of the 2 s interval: %.2f %%\n", r.poll.wall_ms / 20.0);
    }
    if (rows.size() >= 2) {
        const Row& a = rows.front();
        const Row& b = rows.back();
        const double extra = static_cast<double>(b.chapters - a.chapters);
        std::printf(
            "per chapter, from %zu to %zu: save %+.4f ms wall %+.4f ms cpu; poll %+.4f ms "
            "wall %+.4f ms cpu; keeping the order %+.4f ms cpu\n",
            a.chapters, b.chapters, (b.save.wall_ms - a.save.wall_ms) / extra,
            (b.save.cpu_ms - a.save.cpu_ms) / extra, (b.poll.wall_ms - a.poll.wall_ms) / extra,
            (b.poll.cpu_ms - a.poll.cpu_ms) / extra, (b.order.cpu_ms - a.order.cpu_ms) / extra);
    }
    return 0;
}
