// The reference library on large files: a 15,000,000-byte preview answered as a
// JSON array of numbers (read, convert, write out), the deletion token, and the
// load and save of a large text reference in UTF-8 and UTF-16, beside a plain
// read and SHA-256 of the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/project_state.hpp"
#include "references/entries.hpp"
#include "references/preview.hpp"
#include "references/text.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quenfall;

// Both the size of the preview file and the byte count behind the reported rates, so the two stay
// in step when it changes.
constexpr std::size_t preview_bytes = 15'000'000;
// A lower limit: whole lines are added until it is reached, so the text ends up longer by less
// than one line.
constexpr std::size_t text_bytes = 5'000'000;

// Holds the temporary project that all the benchmarks share. The constructor writes the three
// files and registers the preview file in the state, because read_reference goes through the
// state, while the text and deletion functions take only the root.
class Project {
public:
    Project() {
        // mkdtemp replaces the X characters in place, so the name has to be in a writable string.
        std::string templ = (fs::temp_directory_path() / "quenfall-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) std::abort();
        // Resolves symbolic links in the temporary path, so the root is the folder's real path.
        root = fs::canonical(templ);
        // The folder must exist before the first write, since opening an output file does not
        // create its parent.
        fs::create_directories(root / "Research");
        std::string bytes(preview_bytes, '\0');
        // Gives the values 0, 131, 11, 142 and so on, from 0 to 250, repeating after 251 bytes.
        // The JSON numbers therefore have one, two or three digits, as they would with real data.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
        write("Research/scan.pdf", bytes);
        std::string text;
        while (text.size() < text_bytes)
            text += "A line of notes about the harbour, café and 嵐.\r\n";
        write("Research/notes.md", text);
        std::string wide = "\xFF\xFE";
        for (char c : text) wide += {(c & 0x80) ? '?' : c, '\0'};
        write("Research/wide.txt", wide);
        **state.project_root.lock() = root;
        **state.reference_paths.lock() = {"Research/scan.pdf"};
    }
    ~Project() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the next step.
    void write(const char* path, const std::string& bytes) {
        std::ofstream(root / path, std::ios::binary).write(bytes.data(), bytes.size());
    }

    fs::path root;
    ProjectState state;
};

Project& project() {
    static Project p;
    return p;
}

void BM_PlainReadAndSha256(benchmark::State& s) {
    for (auto _ : s) {
        std::ifstream in(project().root / "Research/scan.pdf", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(support::sha256(bytes));
    }
    s.SetBytesProcessed(s.iterations() * preview_bytes);
}

// The file is read once before the loop, so only the conversion to a JSON array is timed. Set
// against BM_PreviewAnswer, this separates the conversion from the reading and writing out.
void BM_PreviewBytesToJson(benchmark::State& s) {
    auto bytes = references::read_reference(project().state, "Research/scan.pdf");
    if (!bytes) return s.SkipWithError(bytes.error().c_str());
    for (auto _ : s) benchmark::DoNotOptimize(support::byte_array(*bytes));
    s.SetBytesProcessed(s.iterations() * preview_bytes);
}

void BM_PreviewAnswer(benchmark::State& s) {
    for (auto _ : s) {
        auto bytes = references::read_reference(project().state, "Research/scan.pdf");
        if (!bytes) s.SkipWithError(bytes.error().c_str());
        benchmark::DoNotOptimize(support::to_compact(support::byte_array(*bytes)));
    }
    s.SetBytesProcessed(s.iterations() * preview_bytes);
}

// Asks about the same file in each iteration, and the rate counts the whole preview file.
void BM_DeleteRevision(benchmark::State& s) {
    for (auto _ : s)
        benchmark::DoNotOptimize(references::delete_revision(project().root, "Research/scan.pdf"));
    s.SetBytesProcessed(s.iterations() * preview_bytes);
}

// The path comes from BENCHMARK_CAPTURE, so the same body measures the UTF-8 and the UTF-16 file.
void BM_LoadText(benchmark::State& s, const char* path) {
    for (auto _ : s) {
        auto loaded = references::load_text(project().root, path);
        if (!loaded) s.SkipWithError(loaded.error().c_str());
        benchmark::DoNotOptimize(references::to_json_value(*loaded));
    }
}

// Each save changes the text, so it writes a backup, the text and prunes.
void BM_SaveChangedText(benchmark::State& s, const char* path) {
    // Loading first gives the file's present text and revision, which also holds when an earlier
    // call of this function has already saved new text.
    auto loaded = references::load_text(project().root, path);
    if (!loaded) return s.SkipWithError(loaded.error().c_str());
    std::string text = loaded->text;
    std::string revision = loaded->revision;
    for (auto _ : s) {
        // Switches the first character between "A" and "B", so the text differs from the last save
        // while its length stays the same. The text must not be empty, which the constructor's
        // lines ensure.
        text[0] = text[0] == 'A' ? 'B' : 'A';
        auto saved = references::save_text(project().root, path, text, revision, std::nullopt);
        if (!saved) return s.SkipWithError(saved.error().c_str());
        // The next save has to name the revision just written.
        revision = saved->revision;
    }
}

BENCHMARK(BM_PlainReadAndSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewBytesToJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteRevision)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadText, utf8_crlf, "Research/notes.md")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadText, utf16_le, "Research/wide.txt")->Unit(benchmark::kMillisecond);
// Registered after the loading benchmarks, which by default therefore run on the files as the
// constructor wrote them.
BENCHMARK_CAPTURE(BM_SaveChangedText, utf8_crlf, "Research/notes.md")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveChangedText, utf16_le, "Research/wide.txt")->Unit(benchmark::kMillisecond);

}  // namespace

// BENCHMARK_MAIN would leave no place for the first call. The first benchmark asks for the project
// inside its timed loop, so its first iteration would include building all the files.
int main(int argc, char** argv) {
    project();  // the files are made before any measurement
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
